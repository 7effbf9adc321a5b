/*
 * Checks when and where MIDI events take effect, and that the sound has the right pitch. The tests
 * play short blocks with events at chosen positions, then look at the output samples, at the
 * number of gated voices for a note in each engine, and at the notes its arpeggiator holds. Index
 * 0 is the S3 engine and index 1 the Pluck engine throughout. Tests that need a clean start for
 * each case replace the processor and run SetUp again by hand.
 */
#include "PlayRig.h"

#include <cmath>
#include <complex>

namespace
{
// Returns the index of the first frame in which either channel is not exactly zero, or -1 if the
// whole buffer is silent.
int firstSounding(const juce::AudioBuffer<float>& buffer)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (buffer.getSample(0, i) != 0.0f || buffer.getSample(1, i) != 0.0f)
            return i;
    return -1;
}

// Hann-windowed spectrum magnitude of x at frequency f (Hz).
double magnitudeAt(const std::vector<float>& x, double f, double sr)
{
    std::complex<double> sum {};
    const double n = (double) x.size();
    const double w = 2.0 * juce::MathConstants<double>::pi * f / sr;
    for (size_t i = 0; i < x.size(); ++i)
    {
        // The weight is 0 at the first sample and 1 in the middle. Without this fade, the cut ends
        // of the recording would spread energy over other frequencies and blur the peak.
        const double window = 0.5 - 0.5 * std::cos(2.0 * juce::MathConstants<double>::pi * (double) i / n);
        // Each sample is turned back by the phase a tone at f would have reached, so a tone at f
        // adds up while others cancel. Any f works, not just the bins of an FFT.
        sum += window * (double) x[i] * std::polar(1.0, -w * (double) i);
    }
    return std::abs(sum);
}

// Strongest frequency between lo and hi: a coarse scan, then a fine one around its peak.
double peakFrequency(const std::vector<float>& x, double sr, double lo, double hi)
{
    auto scan = [&](double from, double to, double step) {
        // Starting at -1 lets the first frequency win even when its magnitude is 0.
        double best = from, bestMagnitude = -1.0;
        for (double f = from; f <= to; f += step)
            if (const double m = magnitudeAt(x, f, sr); m > bestMagnitude)
            {
                bestMagnitude = m;
                best = f;
            }
        return best;
    };
    // The step has to be narrower than the peak or the scan could jump over it. For 16384 samples
    // at 48 kHz, a Hann peak is about 11.7 Hz wide between its zeros, so 2 Hz is fine enough.
    const double coarse = scan(lo, hi, 2.0);
    // Reaching 3 Hz to each side covers more than a full coarse step. At 440 Hz a step of 0.02 Hz
    // is about 0.08 cents, well below the 1 cent the pitch test allows.
    return scan(coarse - 3.0, coarse + 3.0, 0.02);
}
} // namespace

TEST_F(PlayTest, eventsTakeEffectAtTheStartOfTheirSubBlock)
{
    struct Case
    {
        std::vector<int> positions;
        int soundsFrom;
    };
    // Sub-blocks are 32 samples long and an event counts from the start of the one it falls in: 31
    // gives 0, 32 and 40 give 32, and 95 gives 64.
    const Case cases[] { { { 3, 30 }, 0 }, { { 0 }, 0 }, { { 31 }, 0 }, { { 32 }, 32 }, { { 40 }, 32 }, { { 95 }, 64 } };
    for (const auto& c : cases)
    {
        proc = std::make_unique<VeskProcessor>();
        // Google Test ran SetUp for the processor that was just replaced, so the new one needs it
        // again.
        SetUp();
        plainS3();
        engineOff(1);

        std::vector<std::pair<int, juce::MidiMessage>> events;
        // The positions get notes 60, 61 and so on in order, which is how the gate checks below
        // know what to look for.
        int note = 60;
        for (const int p : c.positions)
            events.emplace_back(p, on(note++));
        const auto out = play(128, events);

        EXPECT_EQ(firstSounding(out), c.soundsFrom) << c.positions.front();
        EXPECT_EQ(gated(proc->s3Part, 60), 1);
        if (c.positions.size() > 1)
        {
            EXPECT_EQ(gated(proc->s3Part, 61), 1); // both notes of the sub-block sound
        }
    }
}

TEST_F(PlayTest, eventsAtOrBeyondTheBlockEndAreDropped)
{
    plainS3();
    engineOff(1);
    // Valid positions in a block of 40 are 0 to 39, so 40 is the first one outside.
    const auto out = play(40, { { 40, on(60) }, { 100, on(62) } });
    EXPECT_EQ(firstSounding(out), -1);
    EXPECT_EQ(gated(proc->s3Part, 60) + gated(proc->s3Part, 62), 0);
    // A second block is played in case the late events had been kept for it.
    play(40);
    EXPECT_EQ(gated(proc->s3Part, 60), 0); // not handled later either
}

TEST_F(PlayTest, keyRangesRouteEachNote)
{
    struct Case
    {
        float s3Low, s3High, pluckLow, pluckHigh;
        int note;
        bool s3, pluck;
    };
    // The cases agree with 12.8 notes per unit: 5 gives 64, 10 gives 128 and is held at 127, and
    // 9.953273 gives about 127.4, so 127. Both ends belong to the range, which is why 0 to 0 still
    // covers note 0.
    const Case cases[] {
        { 0.0f, 5.0f, 5.0f, 10.0f, 64, true, true },   // 5 units is note 64 on both sides
        { 0.0f, 5.0f, 5.0f, 10.0f, 63, true, false },
        { 0.0f, 5.0f, 5.0f, 10.0f, 65, false, true },
        { 0.0f, 10.0f, 0.0f, 10.0f, 127, true, true }, // 10 units clamp to 127
        { 0.0f, 9.953273f, 0.0f, 0.0f, 127, true, false }, // the default S3 top reaches 127
        { 0.0f, 10.0f, 0.0f, 0.0f, 0, true, true },
        { 6.0f, 4.0f, 0.0f, 10.0f, 64, false, true },  // lower above upper: engine silent
    };
    for (const auto& c : cases)
    {
        proc = std::make_unique<VeskProcessor>();
        SetUp();
        range(0, c.s3Low, c.s3High);
        range(1, c.pluckLow, c.pluckHigh);
        play(64, { { 0, on(c.note) } });
        EXPECT_EQ(gated(proc->s3Part, c.note), c.s3 ? 1 : 0) << c.note << " s3 " << c.s3Low << ".." << c.s3High;
        EXPECT_EQ(gated(proc->pluckPart, c.note), c.pluck ? 1 : 0) << c.note << " pluck " << c.pluckLow << ".." << c.pluckHigh;
        // The held list follows the same range as the voices, so a note outside an engine's range
        // is missing from its arpeggiator too.
        EXPECT_EQ(proc->arps[0].held.size(), c.s3 ? 1u : 0u);
        EXPECT_EQ(proc->arps[1].held.size(), c.pluck ? 1u : 0u);
    }
}

TEST_F(PlayTest, noteOffOutsideTheRangeDoesNotReachTheEngine)
{
    range(0, 0.0f, 10.0f);
    engineOff(1);
    play(32, { { 0, on(70) } });
    range(0, 0.0f, 5.0f); // 70 is no longer covered
    // A note-off passes the same range check as a note-on. With the top now at note 64, this one
    // for 70 is filtered out, and both the voice and the held note stay.
    play(32, { { 0, off(70) } });
    EXPECT_EQ(gated(proc->s3Part, 70), 1);
    EXPECT_EQ(proc->arps[0].held.size(), 1u);
}

TEST_F(PlayTest, noteOnWithVelocityZeroOnAnyChannelIsANoteOff)
{
    range(0, 0.0f, 10.0f);
    engineOff(1);
    play(32, { { 0, on(60, 90, 3) } });
    ASSERT_EQ(gated(proc->s3Part, 60), 1);
    EXPECT_FLOAT_EQ(proc->arps[0].held[0].second, 90.0f / 127.0f);
    // The release comes on channel 11 although the note began on channel 3, so notes are matched
    // by number alone.
    play(32, { { 0, on(60, 0, 11) } });
    EXPECT_EQ(gated(proc->s3Part, 60), 0);
    EXPECT_TRUE(proc->arps[0].held.empty());
}

TEST_F(PlayTest, panicControllersStopEveryVoiceAtOnce)
{
    for (const int controller : { 120, 123 })
    {
        range(0, 0.0f, 10.0f);
        range(1, 0.0f, 10.0f);
        play(32, { { 0, on(60) }, { 0, on(64) } });
        // One gated voice in each engine makes 2, which proves that there is something to stop
        // before the controller is sent.
        ASSERT_EQ(gated(proc->s3Part, 64) + gated(proc->pluckPart, 64), 2);
        play(32, { { 5, juce::MidiMessage::controllerEvent(9, controller, 0) } });
        // The check looks at active and not at the gate: a voice that was merely released and
        // still fading would fail it.
        for (const auto& v : proc->s3Part.voices)
            EXPECT_FALSE(v.active) << controller;
        for (const auto& v : proc->pluckPart.voices)
            EXPECT_FALSE(v.active) << controller;
        EXPECT_TRUE(proc->arps[0].held.empty());
        EXPECT_TRUE(proc->arps[1].held.empty());
    }
}

TEST_F(PlayTest, noteSixtyNineSoundsAt440Hz)
{
    // Through the whole processor: voices, engine chain and output stage.
    for (const int engine : { 0, 1 })
    {
        proc = std::make_unique<VeskProcessor>();
        SetUp();
        if (engine == 0)
        {
            plainS3();
            engineOff(1);
        }
        else
        {
            plainPluck();
            engineOff(0);
        }
        play(512, { { 0, on(69) } });
        // Eight blocks of 512 are 4096 samples, played and thrown away before the recording
        // starts.
        for (int b = 0; b < 8; ++b)
            play(512); // past the attack

        std::vector<float> x;
        // 32 blocks give 16384 samples in a row. A longer recording makes the spectral peak
        // narrower and the pitch reading finer.
        for (int b = 0; b < 32; ++b)
        {
            const auto out = play(512);
            for (int i = 0; i < 512; ++i)
                x.push_back(out.getSample(0, i) + out.getSample(1, i));
        }

        double energy = 0.0;
        for (const float s : x)
            energy += (double) s * s;
        // In silence the peak search would return a frequency that means nothing, so the test
        // stops here first. A mean square of 1e-8 is a level of about -80 dB.
        ASSERT_GT(energy / (double) x.size(), 1e-8) << engine; // it sounds at all

        // The wide search range lets a wrong octave or a harmonic stronger than the fundamental
        // show up as an error instead of being left out.
        const double f = peakFrequency(x, rate, 50.0, 4000.0);
        // 100 cents make a semitone. At 440 Hz the allowed 1 cent is about 0.25 Hz.
        const double cents = 1200.0 * std::log2(f / 440.0);
        EXPECT_LT(std::abs(cents), 1.0) << (engine == 0 ? "S3 " : "Pluck ") << f << " Hz";
    }
}
