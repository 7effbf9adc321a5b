#pragma once

#include "ProcessorFixture.h"

#include <utility>
#include <vector>

// A host's transport as the block loop reads it: tempo, song position, playing flag.
struct TestPlayHead : juce::AudioPlayHead
{
    bool hasPosition = true;
    bool playing = false;
    double bpm = 120.0;
    double ppq = 0.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        PositionInfo info;
        info.setBpm(bpm);
        info.setPpqPosition(ppq);
        info.setIsPlaying(playing);
        return info;
    }
};

// A prepared processor played block by block, with parameters set by role slot.
class PlayTest : public ProcessorTest
{
protected:
    static constexpr double rate = 44100.0;

    void SetUp() override { proc->prepareToPlay(rate, 512); }

    void role(int slot, float value) { setLive(Vesk::ids()[slot], value); }

    // Key range of an engine in bank units (12.8 units per note).
    void range(int engine, float low, float high)
    {
        role(engine == 0 ? Vesk::Role::Osc1LowerRange : Vesk::Role::Osc2LowerRange, low);
        role(engine == 0 ? Vesk::Role::Osc1UpperRange : Vesk::Role::Osc2UpperRange, high);
    }
    void engineOff(int engine) { range(engine, 10.0f, 0.0f); }

    // The S3 engine as a plain held sine: no detune, vibrato, noise, glide or effects.
    void plainS3()
    {
        using namespace Vesk::Role;
        for (const auto& [slot, value] : std::vector<std::pair<int, float>> {
                 { Osc1WaveType, 0.0f }, { Osc1DetuneWidth, 0.0f }, { Osc1DetuneAmt, 0.0f }, { Osc1NoiseAmt, 0.0f },
                 { Osc1VibAmt, 0.0f }, { Osc1Octave, 2.0f }, { Osc1MonophonicPortamento, 0.0f }, { Osc1Attack, 0.0f },
                 { Osc1Sustain, 10.0f }, { Osc1Release, 0.0f }, { Osc1MonoPoly, 10.0f }, { Osc1EchoAmt, 0.0f },
                 { Osc1EnsembleAmt, 0.0f }, { Osc1PhaseAmt, 0.0f }, { Osc1RvbAmt, -5.0f }, { Osc1Lowpass, 10.0f },
                 { Osc1Hipass, 0.0f }, { Osc1Pan, 5.0f }, { Osc1Volume, 1.0f }, { Osc1Velocity, 0.0f } })
            role(slot, value);
    }

    // The Pluck engine without glide, vibrato, detune, chorus or reverb.
    void plainPluck()
    {
        using namespace Vesk::Role;
        for (const auto& [slot, value] : std::vector<std::pair<int, float>> {
                 { Osc2WaveType, 0.0f }, { Osc2BasePitch, 0.0f }, { Osc2NoteDetune, 0.0f }, { Osc2FineDetune, 0.0f },
                 { Osc2VibAmt, 0.0f }, { Osc2MonophonicPortamento, 0.0f }, { Osc2Mono, 10.0f }, { Osc2ChorusOn, 0.0f },
                 { Osc2Rvb_Mix, -5.0f }, { Osc2Pan, 5.0f }, { Osc2EnvelopeDelay, 0.0f }, { Osc2Attack, -2.0f },
                 { Osc2Sustain, 10.0f }, { Osc2Decay, 10.0f }, { Osc2TransientsAmt, 0.0f }, { Osc2PreFltOn, 10.0f } })
            role(slot, value);
    }

    // One block of n samples with the given (sample position, message) events.
    juce::AudioBuffer<float> play(int n, const std::vector<std::pair<int, juce::MidiMessage>>& events = {})
    {
        juce::AudioBuffer<float> buffer(2, n);
        juce::MidiBuffer midi;
        for (const auto& [position, message] : events)
            midi.addEvent(message, position);
        proc->processBlock(buffer, midi);
        return buffer;
    }

    static juce::MidiMessage on(int note, int velocity = 100, int channel = 1)
    {
        return juce::MidiMessage::noteOn(channel, note, (juce::uint8) velocity);
    }
    static juce::MidiMessage off(int note, int channel = 1) { return juce::MidiMessage::noteOff(channel, note); }

    // Voices of an engine that hold (gate on) a note number, arpeggio notes being note + 128.
    template <typename PartType>
    static int gated(const PartType& part, int note)
    {
        int count = 0;
        for (const auto& v : part.voices)
            count += v.active && v.gate && v.note == note ? 1 : 0;
        return count;
    }
};
