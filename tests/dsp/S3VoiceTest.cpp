#include "dsp/FastTan.h"
#include "dsp/S3Voice.h"
#include "dsp/WaveBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using Vesk::Envelope;
using Vesk::S3State;
using Vesk::S3Voice;

// An S3 state with its modulation buffers: vibrato, noise and detune LFOs held at given
// constants (0 by default), long enough for the whole render.
struct Rig
{
    // The state holds raw pointers into the vectors below, so the Rig must outlive each render and
    // the vectors must keep their storage once the constructor has run.
    S3State state;
    std::vector<float> vibrato, noise;
    std::array<std::vector<float>, 6> lfo;

    explicit Rig(double sampleRate, double seconds = 1.0, float vibratoValue = 0.0f, float lfoValue = 0.0f)
    {
        // The 64 spare samples keep reads near the end of a render inside the buffers; length()
        // takes them off again. One second at 48000 Hz gives 48064 values and a length of 48000.
        const auto n = (size_t) (sampleRate * seconds) + 64;
        vibrato.assign(n, vibratoValue);
        noise.resize(n);
        // A fixed seed gives two Rigs of the same length identical noise, so their renders don't
        // differ through the buffer.
        uint32_t seed = 987654321u;
        for (auto& x : noise)
        {
            // The 32-bit product wraps, which is well defined for unsigned values. The top 24 bits
            // convert to float exactly, run from 0 to just under 2 after the division, and end up
            // within +-0.3.
            seed = seed * 1664525u + 1013904223u;
            x = 0.3f * ((float) (seed >> 8) / 8388608.0f - 1.0f);
        }
        state.sampleRate = sampleRate;
        state.sustain = 10.0f; // held notes stay at full level
        state.vibrato = vibrato.data();
        state.noise = noise.data();
        for (size_t k = 0; k < 6; ++k)
        {
            lfo[k].assign(n, lfoValue);
            state.detuneLfo[k] = lfo[k].data();
        }
    }

    int length() const { return (int) vibrato.size() - 64; }

    // Renders [from, to) in 32-sample runs, as the block loop does, while the voice sounds.
    void render(S3Voice& v, std::vector<float>& out, int from, int to) const
    {
        // The vector grows but does not shrink, so successive calls build one continuous
        // recording. Samples past the point where the voice stops stay at 0.
        out.resize(std::max(out.size(), (size_t) to), 0.0f);
        // The last run is cut to fit: rendering 0 to 100 makes runs of 32, 32, 32 and 4.
        for (int start = from; start < to && v.active; start += 32)
            v.render(out.data(), start, std::min(32, to - start), state);
    }
};

// Frequency from the upward zero crossings of x[from, to), linearly interpolated.
double zeroCrossingHz(const std::vector<float>& x, int from, double sr, int to = 1 << 30)
{
    // A negative time marks that no crossing has been found yet.
    double first = -1.0, last = -1.0;
    int count = 0;
    for (size_t i = (size_t) from + 1; i < std::min(x.size(), (size_t) to); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // The left sample is negative and the right one is not, so the divisor can't be zero
            // and the fraction lies between 0 and 1. Samples of -0.2 and 0.6 give -0.2 / -0.8 =
            // 0.25 of a sample after i - 1.
            const double t = (double) (i - 1) + x[i - 1] / (double) (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++count;
        }
    // N crossings enclose N - 1 periods. With fewer than two there is no period to measure, and
    // the 0 returned fails the callers' comparisons.
    return count > 1 ? (count - 1) * sr / (last - first) : 0.0;
}

// Amplitude of the component at hz in x[from, to), Hann-windowed.
double amplitudeAt(const std::vector<float>& x, int from, int to, double hz, double sr)
{
    const double pi = 3.14159265358979323846;
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (int i = from; i < to; ++i)
    {
        // The window fades both ends to zero, so a strong neighbour leaks little into the measured
        // bin. Over 2 s its main lobe reaches 1 Hz to either side, which sets how close two
        // oscillators may lie.
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * (i - from) / (to - from));
        const double a = 2.0 * pi * hz * i / sr;
        re += w * x[(size_t) i] * std::cos(a);
        im -= w * x[(size_t) i] * std::sin(a);
        wsum += w;
    }
    // Multiplying a sine of amplitude A by a matching cosine and sine leaves A / 2 times the
    // window's sum, hence the factor 2. Taking the magnitude makes the start phase irrelevant.
    return 2.0 * std::hypot(re, im) / wsum;
}

double rms(const std::vector<float>& x, int from)
{
    // Summed in double so that long renders don't lose small squares. The start must lie before
    // the end of x, or the mean divides by zero.
    double sum = 0.0;
    for (size_t i = (size_t) from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt(sum / (double) (x.size() - (size_t) from));
}
} // namespace

TEST(S3Voice, FundamentalFollowsNoteOctaveAndBend)
{
    struct Case
    {
        int note;
        float octave, bend; // octaves
        double sr, hz;
    };
    const Case cases[] = {
        { 69, 0.0f, 0.0f, 48000.0, 440.0 },
        { 69, 0.0f, 0.0f, 8000.0, 440.0 },
        { 69 + 128, 0.0f, 0.0f, 44100.0, 440.0 }, // an arpeggio note sounds at its key's pitch
        { 81, -1.0f, 0.0f, 44100.0, 440.0 },
        { 57, 0.0f, 0.0f, 96000.0, 220.0 },
        { 69, 0.0f, 1.0f / 12.0f, 48000.0, 466.16376 },
        { 60, 1.0f, 0.0f, 192000.0, 523.25113 },
        { 21, -2.0f, 0.0f, 44100.0, 6.875 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "note " << c.note << " sr " << c.sr);
        // At 6.875 Hz one second holds fewer than seven periods; three seconds leave about twenty
        // after the first 0.1 s is skipped.
        Rig rig(c.sr, c.hz < 20.0 ? 3.0 : 1.0);
        rig.state.octave = c.octave;
        rig.state.pitchBend = c.bend;
        S3Voice v;
        v.seed = 0x1234ABCD5678ULL; // start phases whose sum does not cancel
        v.start(c.note, 1.0f, rig.state, -100.0f, false);
        // The stored note is the number passed in, so 197 stays 197 although it sounds at the
        // pitch of 69.
        EXPECT_EQ(v.note, c.note);

        std::vector<float> out;
        rig.render(v, out, 0, rig.length());
        const int from = (int) (0.1 * c.sr);
        // A near-silent sum would make the crossings meaningless, so the level is checked before
        // the pitch.
        ASSERT_GT(rms(out, from), 0.05);
        // A cent is 1/1200 of an octave, so the limit allows about 0.25 Hz at 440 Hz.
        const double cents = 1200.0 * std::log2(zeroCrossingHz(out, from, c.sr) / c.hz);
        EXPECT_LT(std::abs(cents), 1.0);
    }
}

TEST(S3Voice, EachDetuneLfoMovesItsOwnOscillator)
{
    // Only one LFO buffer is non-zero (at +5): one oscillator moves to
    // (8 * 5 * 0.1 * c * 0.1 + 1) * 440 Hz, the other seven stay at 440 Hz.
    struct Case
    {
        int lfo; // 0 = L1
        double coef;
    };
    // With c = -0.04 the factor is 1 - 0.016, which puts the oscillator at 432.96 Hz. The smallest
    // shift, for 0.02, is 3.52 Hz and still clear of the window's lobe around 440 Hz.
    const Case cases[] = { { 0, -0.04 }, { 1, 0.02 }, { 2, 0.03 }, { 3, 0.04 }, { 4, -0.03 }, { 5, -0.02 } };
    const double sr = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "L" << c.lfo + 1);
        Rig rig(sr, 2.1);
        std::fill(rig.lfo[(size_t) c.lfo].begin(), rig.lfo[(size_t) c.lfo].end(), 5.0f);
        rig.state.detuneAmount = 8.0f;
        S3Voice v;
        v.start(69, 1.0f, rig.state, -100.0f, false);
        std::vector<float> out;
        rig.render(v, out, 0, rig.length());
        const int from = (int) (0.05 * sr), to = from + (int) (2.0 * sr);
        // The expected 0.16 is the amplitude of one oscillator alone, so an LFO that moved none,
        // or moved it by another coefficient, would miss it.
        EXPECT_NEAR(amplitudeAt(out, from, to, 440.0 * (1.0 + 0.4 * c.coef), sr), 0.16, 0.02);
    }
}

TEST(S3Voice, DetuneWidthSpreadsTheEightOscillators)
{
    const double sr = 48000.0;
    Rig rig(sr, 2.1);
    rig.state.detuneWidth = 10.0f; // oscillator k at (1 + c_k) times the note
    S3Voice v;
    v.start(69, 1.0f, rig.state, -100.0f, false);
    std::vector<float> out;
    rig.render(v, out, 0, rig.length());
    const int from = (int) (0.05 * sr), to = from + (int) (2.0 * sr);
    // Neighbouring oscillators are at least 0.01 * 440 = 4.4 Hz apart, so each peak is measured
    // without its neighbours.
    for (double c : { 0.0, 0.02, 0.03, 0.04, -0.04, -0.03, -0.02, -0.01 })
        EXPECT_NEAR(amplitudeAt(out, from, to, 440.0 * (1.0 + c), sr), 0.16, 0.02) << c;
    // The in-between points lie 2.2 Hz from the nearest oscillator, outside the 1 Hz lobe, so what
    // remains there is leakage.
    for (double c : { 0.005, 0.015, -0.035, 0.06 }) // between and beyond the oscillators
        EXPECT_LT(amplitudeAt(out, from, to, 440.0 * (1.0 + c), sr), 0.02) << c;
}

TEST(S3Voice, VibratoWaitsForItsDelayThenFadesIn)
{
    // The vibrato buffer held at +0.02 octave: after 0.1 s of delay and 0.15 s of fade the
    // note sits 24 cents sharp.
    const double sr = 48000.0;
    Rig rig(sr, 1.0, 0.02f);
    rig.state.vibratoDelay = 1.0f;
    S3Voice v;
    v.seed = 0x1234ABCD5678ULL;
    v.start(69, 1.0f, rig.state, -100.0f, false);
    std::vector<float> out;
    rig.render(v, out, 0, rig.length());
    // The window closes at 95 ms, just before the 100 ms delay ends, so the pitch must still be
    // unbent.
    EXPECT_NEAR(zeroCrossingHz(out, (int) (0.01 * sr), sr, (int) (0.095 * sr)), 440.0, 0.1);
    // From 0.3 s the fade is over, and 440 * 2^0.02 is about 446.1 Hz.
    EXPECT_NEAR(zeroCrossingHz(out, (int) (0.3 * sr), sr), 440.0 * std::exp2(0.02), 0.1);
    // This stretch covers 40 to 60 % of the fade. Half the bend would be about 443.1 Hz, and the
    // bounds accept a rise around that while rejecting both a jump and no movement.
    const double middle = zeroCrossingHz(out, (int) (0.16 * sr), sr, (int) (0.19 * sr));
    EXPECT_GT(middle, 441.0);
    EXPECT_LT(middle, 445.0);
}

TEST(S3Voice, EnvelopeTimesFollowTheirControls)
{
    // Samples to the top of the attack, or to 1/e of the way down in decay and release.
    // Single-precision coefficients near 1 put the long times out by up to about 0.3 %.
    enum Stage { attack, decay, release };
    struct Case
    {
        Stage stage;
        float control, seconds;
    };
    // Out-of-range and low controls are held to a shortest time: an attack of -3 equals 0, and a
    // release of 0 equals 1. The curve is steep, as half the attack control adds 0.625 s to the
    // 0.002 s floor where the full control adds 5 s.
    const Case cases[] = {
        { attack, 0.0f, 0.002f },  { attack, -3.0f, 0.002f }, { attack, 5.0f, 0.627f },
        { attack, 10.0f, 5.002f }, { decay, 0.0f, 0.061f },   { decay, 10.0f, 2.561f },
        { release, 0.0f, 0.003f }, { release, 1.0f, 0.003f }, { release, 2.0f, 0.0147f },
        { release, 10.0f, 1.7507f },
    };
    const double sr = 44100.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "stage " << c.stage << " control " << c.control);
        Rig rig(sr, 0.01);
        // With no sustain the decay heads for zero, so reaching 1/e of the top takes one time
        // constant.
        rig.state.sustain = 0.0f;
        rig.state.attack = c.stage == attack ? c.control : 0.0f;
        rig.state.decay = c.stage == decay ? c.control : 0.0f;
        rig.state.release = c.stage == release ? c.control : 0.0f;
        S3Voice v;
        v.start(60, 1.0f, rig.state, -100.0f, false);

        int samples = 0;
        if (c.stage == attack)
        {
            // The cap ends the loop if the attack doesn't finish; the longest case needs about
            // 220588 steps. The qualified name matters because the plain one is the local
            // enumerator.
            while (v.env.stage == Envelope::attack && samples < 1000000)
                v.env.step(), ++samples;
            // One sample covers rounding to whole steps and 0.5 % covers the coefficients' error:
            // the 0.002 s attack is 88.2 samples, give or take 1.44.
            EXPECT_NEAR(samples, c.seconds * sr, 1.0 + 0.005 * c.seconds * sr);
            continue;
        }
        // The attack is run out first and not counted, so decay and release are timed from the
        // top.
        while (v.env.stage == Envelope::attack)
            v.env.step();
        if (c.stage == release)
            v.release();
        while (v.env.level > 0.36787944f && samples < 1000000)
            v.env.step(), ++samples;
        EXPECT_NEAR(samples, c.seconds * sr, 1.0 + 0.005 * c.seconds * sr);
    }
}

TEST(S3Voice, ZeroSustainFreesTheVoiceWhileTheKeyIsHeld)
{
    Rig rig(44100.0);
    rig.state.sustain = 0.0f;
    S3Voice v;
    v.start(60, 1.0f, rig.state, -100.0f, false);
    std::vector<float> out;
    rig.render(v, out, 0, rig.length());
    EXPECT_FALSE(v.active);
    // Nothing released the key, so the gate stays set even though the envelope has ended the
    // voice.
    EXPECT_TRUE(v.gate);
    // The decay (0.061 s time constant) ends near 7.6 time constants; nothing after it.
    int lastSound = 0;
    // The whole buffer is scanned for its last non-zero sample, because a waveform may pass
    // through exact zero while it still sounds.
    for (int i = 0; i < (int) out.size(); ++i)
        if (out[(size_t) i] != 0.0f)
            lastSound = i;
    // Attack plus ln(2000) = 7.6 time constants gives 0.002 + 0.464, about 0.466 s.
    EXPECT_NEAR(lastSound / 44100.0, 0.002 + 0.061 * std::log(1.0 / 0.0005), 0.01);
}

TEST(S3Voice, RetriggerKeepsPhasesAndGlidesTheGain)
{
    const double sr = 48000.0;
    Rig rig(sr);
    // At this setting the gain equals the velocity, so the second start has to move it from 1 to
    // 0.5.
    rig.state.velocitySensitivity = 10.0f;
    rig.state.sustain = 5.0f;
    S3Voice v;
    v.start(60, 1.0f, rig.state, -100.0f, false);
    std::vector<float> out;
    const int settled = 28800; // the decay reaches the sustain level after about 0.42 s
    rig.render(v, out, 0, settled);
    ASSERT_EQ(v.env.stage, Envelope::sustain);

    const auto phases = v.phase;
    v.start(64, 0.5f, rig.state, -100.0f, false);
    EXPECT_EQ(v.phase, phases);
    EXPECT_EQ(v.env.stage, Envelope::attack);
    EXPECT_FLOAT_EQ(v.env.level, 0.5f); // the attack climbs from where it was
    EXPECT_FLOAT_EQ(v.gain, 1.0f);

    const int slew = (int) (0.003 * sr); // 144 samples
    // After 72 of the 144 samples the gain is halfway from 1 to 0.5, at 0.75.
    rig.render(v, out, settled, settled + slew / 2);
    EXPECT_NEAR(v.gain, 0.75f, 0.01f);
    rig.render(v, out, settled + slew / 2, settled + slew + 32);
    // The render runs 32 samples past the ramp, so a ramp that failed to stop would overshoot. The
    // gain must land on its target and the step go back to 0.
    EXPECT_FLOAT_EQ(v.gain, 0.5f);
    EXPECT_EQ(v.gainStep, 0.0f);
}

TEST(S3Voice, LegatoOnlyChangesThePitch)
{
    Rig rig(44100.0, 1.2);
    rig.state.portamento = 3.0f;
    rig.state.sustain = 7.0f;
    S3Voice v;
    v.start(60, 0.8f, rig.state, -100.0f, false);
    std::vector<float> out;
    rig.render(v, out, 0, 4410);

    const S3Voice before = v;
    // The new velocity of 0.2 must be ignored in a legato start, which the gain and its target
    // show below.
    v.start(72, 0.2f, rig.state, v.pitch, true);
    EXPECT_EQ(v.note, 72);
    // Pitch counts in octaves with 5 at note 69, so note 72 is 5 + 3 / 12.
    EXPECT_FLOAT_EQ(v.targetPitch, 5.25f);
    EXPECT_EQ(v.pitch, before.pitch); // glides from where it was
    EXPECT_EQ(v.env.stage, before.env.stage);
    EXPECT_EQ(v.env.level, before.env.level);
    EXPECT_EQ(v.gain, before.gain);
    EXPECT_EQ(v.gainTarget, before.gainTarget);
    EXPECT_EQ(v.phase, before.phase);

    // The glide closes in on the new pitch with a time constant of 0.09 s.
    rig.render(v, out, 4410, 4410 + 44100);
    // The glide starts one octave away, and after 1 s it has e^-11.1 of that left, about 0.000015.
    EXPECT_NEAR(v.pitch, 5.25f, 1e-3f);
}

TEST(S3Voice, EmptyRenderChangesNothing)
{
    Rig rig(44100.0);
    S3Voice v;
    v.start(60, 1.0f, rig.state, -100.0f, false);
    std::vector<float> out;
    rig.render(v, out, 0, 100);
    const auto copy = out;
    const S3Voice before = v;
    // The voice is called directly here, since Rig's loop would skip an empty range. Neither a
    // zero nor a negative count may write samples or advance any state.
    for (int count : { 0, -5 })
        v.render(out.data(), 50, count, rig.state);
    EXPECT_EQ(out, copy);
    EXPECT_EQ(v.phase, before.phase);
    EXPECT_EQ(v.env.level, before.env.level);
    // A moved counter would shift the next control update, even with no sample rendered.
    EXPECT_EQ(v.controlCounter, before.controlCounter);
    EXPECT_EQ(v.active, before.active);
}

TEST(S3Voice, NoiseFiltersIdleWithoutNoiseButFollowThePitch)
{
    Rig rig(44100.0);
    S3Voice v;
    v.start(60, 1.0f, rig.state, -100.0f, false);
    std::vector<float> out;
    rig.render(v, out, 0, 64);
    // The filter is tuned even with no noise mixed in, while its integrators stay at exactly 0
    // because no noise has reached them.
    EXPECT_GT(v.noiseFilter[0].g, 0.0f);
    EXPECT_EQ(v.noiseFilter[0].ic1eq, 0.0f);
    EXPECT_EQ(v.noiseFilter[1].ic1eq, 0.0f);

    // With noise the same note renders something else.
    Rig noisy(44100.0);
    noisy.state.noiseAmount = 3.0f;
    S3Voice w;
    w.seed = v.seed = 42;
    v.start(60, 1.0f, rig.state, -100.0f, false);
    std::vector<float> quiet, loud;
    v.env.level = 0.0f;
    v.start(60, 1.0f, rig.state, -100.0f, false);
    w.start(60, 1.0f, noisy.state, -100.0f, false);
    rig.render(v, quiet, 0, 2000);
    noisy.render(w, loud, 0, 2000);
    EXPECT_NE(quiet, loud);
    EXPECT_NE(w.noiseFilter[1].ic1eq, 0.0f);
}

TEST(S3Voice, FormantResonatorsIgnoreTheNote)
{
    // At 6000 Hz the ceiling of 0.45 * 6000 = 2700 Hz takes hold of the third resonator, whose own
    // frequency is 3172.4 Hz. Without it the angle would pass pi / 2, where the tangent turns
    // negative.
    for (double sr : { 44100.0, 96000.0, 6000.0 })
    {
        Rig rig(sr, 0.1);
        rig.state.waveType = 2;
        S3Voice low, high;
        low.start(30, 1.0f, rig.state, -100.0f, false);
        high.start(100, 1.0f, rig.state, -100.0f, false);
        std::vector<float> a, b;
        rig.render(low, a, 0, 32);
        rig.render(high, b, 0, 32);
        const double fc[3] = { 75.13222, 1586.2007, 3172.4014 };
        for (size_t k = 0; k < 3; ++k)
        {
            EXPECT_EQ(low.formant[k].g, high.formant[k].g);
            EXPECT_NEAR(low.formant[k].g, std::tan(3.14159265358979 * std::min(0.45 * sr, fc[k]) / sr), 1e-5)
                << sr << " " << k;
        }
    }
}

TEST(S3Voice, ExtremeNotesStayFiniteAtEveryRate)
{
    const auto& bank = Vesk::WaveBank::get();
    for (double sr : { 8000.0, 22050.0, 44100.0, 96000.0, 192000.0 })
        for (int note : { 0, 127 })
            for (int waveType : { 0, 2, 9 })
            {
                // The sign pushes octave, bend, vibrato and detune the same way as the note, to
                // reach both ends of the range at once.
                const float up = note == 127 ? 1.0f : -1.0f;
                SCOPED_TRACE(testing::Message() << "sr " << sr << " note " << note << " wave " << waveType);
                Rig rig(sr, 0.1, 0.02f * up, 5.0f * up);
                rig.state.waveType = waveType;
                rig.state.octave = 2.0f * up;
                rig.state.pitchBend = up; // a full 12-semitone bend
                rig.state.noiseAmount = 3.0f;
                rig.state.noiseTone = 3.0f;
                rig.state.detuneWidth = 10.0f;
                rig.state.detuneAmount = 8.0f;
                S3Voice v;
                v.start(note, 1.0f, rig.state, -100.0f, false);
                std::vector<float> out;
                rig.render(v, out, 0, rig.length());
                for (float x : out)
                    ASSERT_TRUE(std::isfinite(x));
                // Before vibrato and detune, note 127 is raised to about 100 kHz, over 12 cycles
                // per sample at 8 kHz. The phase must still end inside [0, 1), since it indexes
                // the table.
                for (float p : v.phase)
                {
                    EXPECT_GE(p, 0.0f);
                    EXPECT_LT(p, 1.0f);
                }
                if (note == 127)
                {
                    EXPECT_EQ(v.table, bank.level(waveType, 9)); // a single harmonic
                }
            }
}

TEST(S3Voice, ControlUpdatesFollowEveryChangedInput)
{
    // A held note, then one input changed between blocks: from the next control update on,
    // the increments, the band limit and the filter gains are those of the new input, never
    // ones kept from before the change.
    struct Case
    {
        const char* what;
        void (*change)(S3State&);
    };
    const Case cases[] = {
        { "bend", [](S3State& s) { s.pitchBend = 0.25f; } },
        { "octave", [](S3State& s) { s.octave = -1.0f; } },
        { "noise tone", [](S3State& s) { s.noiseTone = 2.5f; } },
        { "sample rate", [](S3State& s) { s.sampleRate = 96000.0; } },
        { "wave type", [](S3State& s) { s.waveType = 2; } },
        { "formants at another rate", [](S3State& s) { s.waveType = 2; s.sampleRate = 22050.0; } },
    };
    const auto& bank = Vesk::WaveBank::get();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Rig rig(44100.0, 0.2);
        rig.state.waveType = 2; // formants set up at the first rate, then maybe changed
        rig.state.noiseAmount = 2.0f;
        S3Voice v;
        v.start(64, 1.0f, rig.state, -100.0f, false);
        std::vector<float> out;
        rig.render(v, out, 0, 256);
        rig.state.waveType = 1;
        rig.render(v, out, 256, 512);
        c.change(rig.state);
        rig.render(v, out, 512, 1024);

        const S3State& s = rig.state;
        const float sr = (float) s.sampleRate;
        const float d = v.pitch + s.octave + s.pitchBend;
        const float f = 440.0f * std::exp2(d - 5.0f);
        EXPECT_EQ(v.increment[0], f / sr);
        const auto band = Vesk::WaveBank::selectLevel(f, sr);
        EXPECT_EQ(v.table, bank.level(s.waveType, band.level));
        EXPECT_EQ(v.blend, band.blend);

        // The noise band's centre is the note's frequency times 2^noiseTone (within two units
        // in the last place, 2.4e-7), the float steps to w = pi fn / sr add a unit (1.2e-7)
        // and the inline tan half of one (6e-8); at these small w the tan passes relative
        // errors on as they are. So its gain lies within 4.5e-7 of tan(pi fn / sr) in double.
        const double fn = (double) f * std::exp2((double) s.noiseTone);
        const double gExact = std::tan(3.14159265358979323846 * std::min(0.45 * (double) sr, fn) / (double) sr);
        EXPECT_NEAR(v.noiseFilter[1].g, gExact, 4.5e-7 * gExact);
        // Both stages' coefficients are those of that gain, not kept from before.
        for (const auto& stage : v.noiseFilter)
        {
            Vesk::Svf expected;
            expected.setGain(v.noiseFilter[1].g, stage.k);
            EXPECT_EQ(stage.g, expected.g);
            EXPECT_EQ(stage.a1, expected.a1);
            EXPECT_EQ(stage.a2, expected.a2);
            EXPECT_EQ(stage.a3, expected.a3);
        }
        if (s.waveType == 2)
        {
            EXPECT_EQ(v.formant[2].g, std::tan((float) (3.14159265358979323846 * 3172.4014 / s.sampleRate)));
        }
    }
}
