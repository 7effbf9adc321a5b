/*
 * Drives the two arpeggiators, one per engine, and passes the notes they produce to the engines.
 * Settings are copied from the parameters into arpSettings, which both key handling and runArps()
 * use, while lastStep, freeBeat and freeRunning keep each arpeggiator's place between calls.
 * resetArpClock() belongs in preparation, before the first run; after that runArps() is called
 * once per sub-block, following its MIDI and ahead of rendering.
 */
#include "PluginProcessor.h"

#include <cmath>

namespace
{
// Choice parameters hold whole indices; ties go to even like the host's rounding.
int nearest(float value)
{
    return (int) std::nearbyint(value);
}

int arpGroup(int k)
{
    return k == 0 ? Vesk::Role::arp1 : Vesk::Role::arp2;
}
} // namespace

void VeskProcessor::updateArpSettings()
{
    for (int k = 0; k < 2; ++k)
    {
        const int group = arpGroup(k);
        auto& settings = arpSettings[(size_t) k];
        settings.direction = nearest(param(group + Vesk::Role::arpDirection));
        // Direction stays a choice index, but the span is the number the chosen entry stands for.
        settings.octaveSpan = (int) Vesk::choiceNumber(Vesk::ids()[group + Vesk::Role::arpOctave],
                                                       nearest(param(group + Vesk::Role::arpOctave)));
        settings.latch = nearest(param(group + Vesk::Role::arpLatch)) == 1;
    }
}

void VeskProcessor::resetArps()
{
    for (auto& arp : arps)
        arp.reset();
}

void VeskProcessor::resetArpClock()
{
    lastStep = { -1, -1 };
    freeBeat = { 0.0, 0.0 };
    freeRunning = { false, false };
    arpEvents.clear();
    // Reserved here so that filling the list during a block need not allocate; clear() keeps the
    // capacity.
    arpEvents.reserve(Vesk::Arpeggiator::eventCapacity);
}

void VeskProcessor::restartArpSteps()
{
    lastStep = { -1, -1 };
}

void VeskProcessor::runArps(int start, int length, double beatsPerSample, double ppq, bool playing, bool hasPosition)
{
    Vesk::Arpeggiator::Clock clock;
    clock.start = start;
    clock.length = length;
    clock.beatsPerSample = beatsPerSample;
    clock.ppq = ppq;
    clock.sampleRate = getSampleRate();
    clock.playing = playing;
    clock.hasPosition = hasPosition;
    clock.syncWhenStopped = arpClockValue->load(std::memory_order_relaxed) >= 0.5f;

    for (int k = 0; k < 2; ++k)
    {
        const int group = arpGroup(k);
        const int divideRow = Vesk::ids()[group + Vesk::Role::arpClockDivide];
        // A clock division of 16 gives 16 * 0.25 = 4 steps per beat, and 4 gives one.
        clock.stepsPerBeat = Vesk::choiceNumber(divideRow, nearest(param(group + Vesk::Role::arpClockDivide))) * 0.25;
        clock.gated = nearest(param(group + Vesk::Role::arpGateOnOff)) == 1;
        for (int g = 0; g < 16; ++g)
            clock.gateOn[(size_t) g] = param(group + Vesk::Role::arpGatePosition1 + g) >= 5.0f;

        // Both arpeggiators share this list; without clearing it, the first one's events would
        // also play on the second engine.
        arpEvents.clear();
        arps[(size_t) k].run(clock, arpSettings[(size_t) k], lastStep[(size_t) k], freeBeat[(size_t) k],
                             freeRunning[(size_t) k], arpEvents);

        // The offsets only order the events: all of them take effect before the sub-block
        // renders. Arpeggio notes are raised by 128 so that a key's note-off never ends one.
        for (const auto& event : arpEvents)
        {
            // Key 60 from the arpeggiator is note 188, outside the 0 to 127 of played keys.
            // Note-on and note-off must add the same offset to match.
            if (event.on)
                engineNoteOn(k, event.note + 128, event.velocity);
            else
                engineNoteOff(k, event.note + 128);
        }
    }
}
