#include "PluginProcessor.h"

#include <hwy/targets.h>

namespace
{
constexpr int subBlock = 32; // events take effect at the start of each 32-sample run

// Key range of an engine from its two range parameters (0..10 bank units): 12.8 units
// per note, so 10 is note 127 after the clamp and 5 is note 64.
int rangeNote(float bankValue)
{
    return juce::jlimit(0, 127, (int) std::floor(12.8f * bankValue));
}
} // namespace

void VeskProcessor::ensureScratch(int numSamples)
{
    if (s3Mix.getNumSamples() >= numSamples)
        return;

    s3Mix.setSize(1, numSamples, false, false, false);
    pluckMix.setSize(1, numSamples, false, false, false);
    fxScratch.setSize(4, numSamples, false, false, false);
    modScratch.setSize(12, numSamples, false, false, false);
}

void VeskProcessor::silenceAll()
{
    silenceVoices();
    resetArps();
}

void VeskProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Hosts set the rate before calling this, but a direct caller (an offline renderer, a
    // test) may not: the block loop, the arpeggiator note length and every chain read
    // getSampleRate(), and a rate of 0 would turn the first block into NaNs.
    setRateAndBufferSizeDetails(sampleRate, maximumExpectedSamplesPerBlock);

    // The SIMD kernels' dispatch asks the processor which targets it runs (CPUID, which
    // traps to the hypervisor on virtual machines) on its first call unless the choice is
    // made already: make it here, not in the first block.
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());

    prepareVoices(sampleRate);
    resetArps();
    resetArpClock();
    wasPlaying = false;
    ensureScratch(juce::jmax(maximumExpectedSamplesPerBlock, subBlock));
    prepareEffects(sampleRate);
    updateStates(sampleRate);
    announceToLv2Host(); // the LV2 wrapper prepares once, right after instantiation
}

bool VeskProcessor::engineHolds(int engine, int note) const noexcept
{
    const int low = rangeNote(param(engine == 0 ? Vesk::Role::Osc1LowerRange : Vesk::Role::Osc2LowerRange));
    const int high = rangeNote(param(engine == 0 ? Vesk::Role::Osc1UpperRange : Vesk::Role::Osc2UpperRange));
    return low <= note && note <= high;
}

void VeskProcessor::handleMidi(const juce::MidiMessageMetadata& event)
{
    const auto* bytes = event.data;
    if (event.numBytes < 1 || event.numBytes > 3)
        return; // system exclusive and other long messages are ignored

    const int status = bytes[0] & 0xf0;
    const int data1 = event.numBytes > 1 ? bytes[1] & 0x7f : 0;
    const int data2 = event.numBytes > 2 ? bytes[2] & 0x7f : 0;

    // A played key always reaches the engine's voices; its arpeggiator collects the same
    // key and plays its pattern on top. The arpeggiator's own notes are not range-tested.
    if (status == 0x90 && data2 != 0)
    {
        const float velocity = (float) data2 / 127.0f;
        for (int engine = 0; engine < 2; ++engine)
        {
            if (engineHolds(engine, data1))
            {
                engineNoteOn(engine, data1, velocity);
                arps[(size_t) engine].noteOn(data1, velocity, arpSettings[(size_t) engine]);
            }
        }
    }
    else if (status == 0x80 || status == 0x90)
    {
        for (int engine = 0; engine < 2; ++engine)
        {
            if (engineHolds(engine, data1))
            {
                engineNoteOff(engine, data1);
                arps[(size_t) engine].noteOff(data1);
            }
        }
    }
    else if (status == 0xe0)
    {
        applyPitchWheel((float) ((data2 * 128 + data1) - 8192) / 8192.0f);
    }
    else if (status == 0xb0 && (data1 == 120 || data1 == 123))
    {
        silenceAll();
    }
}

namespace
{
template <class Voices>
bool anyActive(const Voices& voices) noexcept
{
    for (const auto& voice : voices)
        if (voice.active)
            return true;
    return false;
}
} // namespace

bool VeskProcessor::anyVoiceActive() const noexcept
{
    return anyActive(s3Part.voices) || anyActive(pluckPart.voices);
}

void VeskProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const double sr = getSampleRate();

    (void) Vesk::ids();
    ensureScratch(n);
    buffer.clear();

    if (programChanged.exchange(false))
        silenceAll();
    reloadGuard.store(false, std::memory_order_relaxed); // a program picked from now on is meant

    updateStates(sr);
    startModulationBuffers(n);
    if (! lazyModulation)
        finishModulationBuffers();

    // Transport, read once per block.
    double tempo = fallbackTempo, ppq = 0.0;
    bool playing = false, hasPosition = false;
    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            hasPosition = true;
            if (const auto bpm = position->getBpm())
                tempo = *bpm;
            if (const auto q = position->getPpqPosition())
                ppq = *q;
            playing = position->getIsPlaying();
        }
    }
    if (playing && ! wasPlaying)
        restartArpSteps();
    wasPlaying = playing;
    const double beatsPerSample = sr > 0.0 ? tempo / 60.0 / sr : 0.0;

    updateBendRanges();

    s3Mix.clear(0, 0, n);
    pluckMix.clear(0, 0, n);

    auto event = midi.cbegin();
    const auto end = midi.cend();

    for (int start = 0; start < n; start += subBlock)
    {
        const int length = juce::jmin(subBlock, n - start);

        for (; event != end && (*event).samplePosition < start + length; ++event)
            handleMidi(*event);

        runArps(start, length, beatsPerSample, ppq, playing, hasPosition);
        // Each engine's sines once one of its voices sounds in the block.
        if (modulation.pendingSines > 0)
            finishModulationBuffers(anyActive(s3Part.voices), anyActive(pluckPart.voices));
        renderVoices(start, length);
    }

    midi.clear();

    if (n > 0)
        runChains(buffer, n);
}
