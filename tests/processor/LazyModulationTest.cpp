#include "PlayRig.h"

#include <cstring>

namespace
{
using namespace Vesk::Role;

// The modulation buffers' sines are worked out only once a voice sounds in a block. Voices
// that start in a later sub-block of a silent block (from a key or an arpeggio step), notes
// in both engines, and blocks that end in silence must sound exactly as with the sines
// worked out in every block.
TEST(LazyModulation, SoundsAsWithTheSinesInEveryBlock)
{
    struct Note { int block; int position; int note; bool on; };
    struct Case { const char* what; int blockSize; bool arp; std::vector<Note> notes; };
    const Case cases[] {
        { "S3 and Pluck keys in later sub-blocks", 256,
          false, { { 2, 100, 60, true }, { 2, 200, 30, true }, { 5, 10, 60, false }, { 5, 10, 30, false }, { 40, 33, 72, true } } },
        { "one-sample blocks", 1, false, { { 300, 0, 64, true }, { 2000, 0, 64, false } } },
        { "arpeggio notes after a silent start", 512, true, { { 3, 400, 48, true }, { 20, 0, 48, false } } },
    };
    for (const Case& c : cases)
    {
        std::vector<std::vector<float>> outs;
        for (bool lazy : { true, false })
        {
            auto proc = std::make_unique<VeskProcessor>();
            proc->prepareToPlay(44100.0, 512);
            proc->lazyModulation = lazy;
            proc->modulation.noiseSeed = 0x123456789ULL;
            uint64_t seed = 77;
            for (auto& voice : proc->s3Part.voices)
                voice.seed = seed++ * 0x9E3779B9ULL & ((uint64_t(1) << 48) - 1);
            auto set = [&](int slot, float value) {
                auto& p = *proc->state.getParameter(Vesk::paramId(Vesk::ids()[slot]));
                p.setValueNotifyingHost(p.convertTo0to1(value));
            };
            set(Osc1VibAmt, 0.05f);  // vibrato, noise and harmonics all read their buffers
            set(Osc2VibAmt, 0.08f);
            set(Osc1NoiseAmt, 2.0f);
            set(Osc1DetuneAmt, 8.0f);
            set(Osc2HarmonicsAmt, 4.0f);
            set(Osc1LowerRange, 0.0f);
            set(Osc1UpperRange, 5.0f); // S3 below about note 64, Pluck above
            set(Osc2LowerRange, 5.0f);
            set(Osc2UpperRange, 10.0f);
            if (c.arp)
            {
                set(arp1 + arpDirection, 1.0f); // Forward
                set(arp2 + arpDirection, 1.0f);
            }

            std::vector<float> out;
            const int blocks = 100 * 256 / c.blockSize;
            for (int b = 0; b < blocks; ++b)
            {
                juce::AudioBuffer<float> buffer(2, c.blockSize);
                juce::MidiBuffer midi;
                for (const Note& note : c.notes)
                    if (note.block == b)
                        midi.addEvent(note.on ? juce::MidiMessage::noteOn(1, note.note, (juce::uint8) 100)
                                              : juce::MidiMessage::noteOff(1, note.note),
                                      note.position);
                proc->processBlock(buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    out.insert(out.end(), buffer.getReadPointer(ch), buffer.getReadPointer(ch) + c.blockSize);
            }
            outs.push_back(std::move(out));
        }
        float peak = 0.0f;
        for (float x : outs[1])
            peak = std::max(peak, std::abs(x));
        EXPECT_GT(peak, 1e-3f) << c.what; // the case plays something
        ASSERT_EQ(outs[0].size(), outs[1].size());
        EXPECT_EQ(0, std::memcmp(outs[0].data(), outs[1].data(), outs[0].size() * sizeof(float))) << c.what;
    }
}
} // namespace
