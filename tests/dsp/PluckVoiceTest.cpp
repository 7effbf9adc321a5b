#include "dsp/PluckVoice.h"
#include "dsp/WaveBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
using Vesk::PluckState;
using Vesk::PluckVoice;

constexpr double twoPi = 6.283185307179586;

// A Pluck state with its three modulation buffers, long enough for a whole test render.
// The exciter is white noise of about the shared exciter's size, the vibrato is off and
// the harmonics source is a 1 kHz sine of amplitude 5.
struct Rig
{
    PluckState state;
    std::vector<float> vibrato, exciter, harmonics;

    explicit Rig(double sampleRate, double seconds = 1.0)
    {
        const auto n = (size_t) (sampleRate * seconds) + 64;
        vibrato.assign(n, 0.0f);
        exciter.resize(n);
        harmonics.resize(n);
        uint32_t seed = 12345;
        for (size_t i = 0; i < n; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            exciter[i] = 3.0f * ((float) (seed >> 8) / 8388608.0f - 1.0f);
            harmonics[i] = 5.0f * (float) std::sin(twoPi * 1000.0 * (double) i / sampleRate);
        }

        // A bright held pluck: full volume at any velocity, sustain at full level,
        // pre-filter off, post-filter wide open.
        state.sampleRate = sampleRate;
        state.harshTone = 5.0f;
        state.velocityToVolume = 10.0f;
        state.preFilterActive = false;
        state.decay = 10.0f;
        state.sustain = 10.0f;
        state.postFilterCutoff = 10.0f;
        state.vibrato = vibrato.data();
        state.exciter = exciter.data();
        state.harmonicsLfo = harmonics.data();
    }

    int length() const { return (int) vibrato.size() - 64; }
};

PluckVoice preparedVoice(double sampleRate)
{
    PluckVoice v;
    v.prepare(sampleRate);
    return v;
}

// Renders samples [from, to) of the rig's buffers in 32-sample sub-blocks, as the block
// loop does, while the voice is active.
void renderSpan(PluckVoice& v, Rig& rig, std::vector<float>& out, int from, int to)
{
    if ((int) out.size() < to)
        out.resize((size_t) to, 0.0f);
    for (int start = from; start < to && v.active; start += 32)
        v.render(out.data(), start, std::min(32, to - start), rig.state);
}

std::vector<float> renderNote(PluckVoice& v, Rig& rig, int note, float velocity, int samples)
{
    std::vector<float> out((size_t) samples, 0.0f);
    v.begin(note, velocity, rig.state, -100.0f);
    renderSpan(v, rig, out, 0, samples);
    return out;
}

// Period in samples of a (possibly decaying) periodic signal: the normalised
// autocorrelation peak near `periods` whole periods, refined by a parabola, divided by
// the number of periods. Precise to a small fraction of a sample.
double measurePeriod(const std::vector<float>& x, double expectedPeriod, int periods)
{
    const auto corr = [&](int lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (size_t n = 0; n + (size_t) lag < x.size(); ++n)
        {
            xy += (double) x[n] * x[n + (size_t) lag];
            xx += (double) x[n] * x[n];
            yy += (double) x[n + (size_t) lag] * x[n + (size_t) lag];
        }
        return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
    };
    const int centre = (int) std::lround(expectedPeriod * periods);
    const int reach = std::max(2, (int) (0.4 * expectedPeriod));
    int best = centre;
    double bestValue = -2.0;
    for (int lag = centre - reach; lag <= centre + reach; ++lag)
    {
        const double c = corr(lag);
        if (c > bestValue)
        {
            bestValue = c;
            best = lag;
        }
    }
    const double a = corr(best - 1), b = bestValue, c = corr(best + 1);
    const double denom = a - 2.0 * b + c;
    const double shift = denom != 0.0 ? 0.5 * (a - c) / denom : 0.0;
    return ((double) best + shift) / periods;
}

double cents(double frequency, double reference) { return 1200.0 * std::log2(frequency / reference); }

// The string's recent output: the delay line unrolled from its oldest to its newest sample.
std::vector<float> stringHistory(const PluckVoice& v)
{
    std::vector<float> h;
    const size_t size = v.delayLine.size();
    for (size_t k = 0; k < size; ++k)
        h.push_back(v.delayLine[((size_t) v.writeIndex + k) % size]);
    return h;
}

// Magnitude of frequency f in x[from .. from + length) (a DFT bin when length holds a
// whole number of cycles).
double magnitudeAt(const std::vector<float>& x, int from, int length, double f, double sampleRate)
{
    double re = 0.0, im = 0.0;
    for (int n = 0; n < length; ++n)
    {
        const double ph = twoPi * f * n / sampleRate;
        re += x[(size_t) (from + n)] * std::cos(ph);
        im -= x[(size_t) (from + n)] * std::sin(ph);
    }
    return 2.0 * std::sqrt(re * re + im * im) / length;
}

double energy(const std::vector<float>& x, int from, int length)
{
    double e = 0.0;
    for (int n = from; n < from + length; ++n)
        e += (double) x[(size_t) n] * x[(size_t) n];
    return e;
}

double dB(double ratio) { return 20.0 * std::log10(ratio); }

float controlTime(float x)
{
    const float p = std::max(x, 0.0f);
    return p * p * p / 200.0f + 0.002f;
}

// Time constant in seconds of an exponentially decaying sine with a period of exactly
// `period` samples, from the energies of two one-period windows.
double timeConstant(const std::vector<float>& x, int from, int to, int period, double sampleRate)
{
    const double e1 = energy(x, from, period), e2 = energy(x, to, period);
    return -2.0 * (to - from) / sampleRate / std::log(e2 / e1);
}

// At 44000 Hz one period of A4 is exactly 100 samples, so window energies of a decaying
// sine follow its envelope exactly.
constexpr double evenRate = 44000.0;
constexpr int evenPeriod = 100;

// ---------------------------------------------------------------------------------------

class PluckPitch : public ::testing::TestWithParam<double>
{
};

TEST_P(PluckPitch, Note69SoundsAt440HzWithItsStringTunedToo)
{
    const double sr = GetParam();
    Rig rig(sr, 0.5);
    auto v = preparedVoice(sr);
    const auto out = renderNote(v, rig, 69, 0.8f, rig.length());
    ASSERT_TRUE(v.active);

    const double expected = sr / 440.0;
    // The string has rung for 0.3 s after its excitation has died away.
    EXPECT_NEAR(cents(sr / measurePeriod(stringHistory(v), expected, 40), 440.0), 0.0, 1.0);

    const std::vector<float> tail(out.begin() + out.size() / 2, out.end());
    EXPECT_NEAR(cents(sr / measurePeriod(tail, expected, 40), 440.0), 0.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P(PluckRates, PluckPitch, ::testing::Values(8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0));

TEST(PluckVoice, StringTuningFollowsTheNoteAndTheDetune)
{
    struct Case
    {
        int note;
        float detune; // octaves
        double hz;
    };
    const Case cases[] = { { 45, 0.0f, 110.0 }, { 57, 0.0f, 220.0 }, { 81, 0.0f, 880.0 },
                           { 69, 1.0f / 12.0f, 466.1637615 }, { 69 + 128, 0.0f, 440.0 } };
    for (const auto& c : cases)
    {
        Rig rig(48000.0, 0.5);
        rig.state.noteDetune = c.detune;
        auto v = preparedVoice(48000.0);
        renderNote(v, rig, c.note, 0.8f, rig.length());
        const int periods = (int) std::min(40.0, 0.4 * 9608 * c.hz / 48000.0);
        EXPECT_NEAR(cents(48000.0 / measurePeriod(stringHistory(v), 48000.0 / c.hz, periods), c.hz), 0.0, 1.0)
            << "note " << c.note;
        EXPECT_EQ(v.note, c.note);
    }
}

TEST(PluckVoice, ArpeggioNoteSoundsLikeItsKey)
{
    Rig rig(44100.0, 0.3);
    auto a = preparedVoice(44100.0), b = preparedVoice(44100.0);
    const auto key = renderNote(a, rig, 60, 0.7f, rig.length());
    const auto arp = renderNote(b, rig, 60 + 128, 0.7f, rig.length());
    EXPECT_EQ(b.note, 188);
    EXPECT_EQ(key, arp);
}

TEST(PluckVoice, LegatoRetargetKeepsTheStringRingingAtTheNewPitch)
{
    const double sr = 48000.0;
    Rig rig(sr, 0.6);
    auto v = preparedVoice(sr);
    std::vector<float> out;
    v.begin(69, 0.8f, rig.state, -100.0f);
    renderSpan(v, rig, out, 0, 4800);

    // What the allocator writes for a legato change without portamento.
    v.note = 81;
    v.targetPitch = (81 - 69) / 12.0f + 5.0f;
    v.pitch = v.targetPitch;
    renderSpan(v, rig, out, 4800, rig.length());

    EXPECT_NEAR(cents(sr / measurePeriod(stringHistory(v), sr / 880.0, 40), 880.0), 0.0, 1.0);
    // No new excitation: the exciter envelope died out long before.
    EXPECT_EQ(v.exciterEnv.stage, 0);
}

TEST(PluckVoice, PortamentoGlidesFromTheGivenPitch)
{
    const double sr = 44100.0;
    Rig rig(sr, 1.0);
    rig.state.portamento = 5.0f; // time constant 0.25 s
    auto v = preparedVoice(sr);
    v.begin(69, 0.8f, rig.state, 4.0f);
    EXPECT_FLOAT_EQ(v.pitch, 4.0f);
    std::vector<float> out;
    renderSpan(v, rig, out, 0, (int) (0.25 * sr));
    // One time constant: 1 - 1/e of the way from 4 to 5 octaves.
    EXPECT_NEAR(v.pitch, 5.0f - std::exp(-1.0f), 0.01f);

    auto still = preparedVoice(sr);
    rig.state.portamento = 0.0f;
    still.begin(69, 0.8f, rig.state, 4.0f);
    EXPECT_FLOAT_EQ(still.pitch, 5.0f);
}

// ---------------------------------------------------------------------------------------
// Amplitude envelope, measured on a velocity-0 note (no phase modulation: a plain
// sine of amplitude 4 shaped by the envelope).

TEST(PluckVoice, DecayTimeConstantAndEndOfNote)
{
    for (float decay : { 0.0f, 3.0f, 6.0f })
    {
        Rig rig(evenRate, 4.0);
        rig.state.decay = decay;
        rig.state.sustain = 0.0f;
        auto v = preparedVoice(evenRate);
        const auto out = renderNote(v, rig, 69, 0.0f, rig.length());

        const double tau = 0.4 * controlTime(decay) + 0.03;
        const int from = 1000;
        const int to = from + evenPeriod * (int) std::lround(1.5 * tau * evenRate / evenPeriod);
        EXPECT_NEAR(timeConstant(out, from, to, evenPeriod, evenRate) / tau, 1.0, 0.01) << "decay " << decay;

        // The note ends by itself, held key or not, when the level reaches 0.0005.
        EXPECT_FALSE(v.active);
        int last = (int) out.size() - 1;
        while (last > 0 && out[(size_t) last] == 0.0f)
            --last;
        const double expectedEnd = 0.002 + tau * std::log(2000.0);
        EXPECT_NEAR(last / evenRate / expectedEnd, 1.0, 0.01) << "decay " << decay;
    }
}

TEST(PluckVoice, SustainHoldsItsLevelUntilRelease)
{
    Rig rig(evenRate, 1.0);
    rig.state.decay = 0.0f;
    rig.state.sustain = 5.0f;
    auto v = preparedVoice(evenRate);
    const auto out = renderNote(v, rig, 69, 0.0f, rig.length());
    EXPECT_TRUE(v.active);
    // Amplitude 4 at full level (sine 1 * 5 * volume 10 * 0.1 * 0.8), half of it sustained.
    const double amplitude = std::sqrt(2.0 * energy(out, 40000, evenPeriod) / evenPeriod);
    EXPECT_NEAR(amplitude, 2.0, 0.01);
}

TEST(PluckVoice, ReleaseTimeConstantAndEndOfNote)
{
    for (float release : { 0.0f, 3.0f, 6.0f })
    {
        Rig rig(evenRate, 6.0);
        rig.state.release = release;
        auto v = preparedVoice(evenRate);
        std::vector<float> out;
        const int hold = 8800;
        v.begin(69, 0.0f, rig.state, -100.0f);
        renderSpan(v, rig, out, 0, hold);
        v.release();
        renderSpan(v, rig, out, hold, rig.length());

        const double tau = 0.4 * controlTime(release) + 0.01;
        const int from = hold + 200;
        const int to = from + evenPeriod * std::max(1, (int) std::lround(1.5 * tau * evenRate / evenPeriod));
        EXPECT_NEAR(timeConstant(out, from, to, evenPeriod, evenRate) / tau, 1.0, 0.01) << "release " << release;

        EXPECT_FALSE(v.active);
        int last = (int) out.size() - 1;
        while (last > 0 && out[(size_t) last] == 0.0f)
            --last;
        EXPECT_NEAR((last - hold) / evenRate / (tau * std::log(5000.0)), 1.0, 0.01) << "release " << release;
    }
}

TEST(PluckVoice, AttackRisesLinearlyOverItsTime)
{
    for (float attack : { 5.0f, 7.0f })
    {
        Rig rig(evenRate, 4.0);
        rig.state.attack = attack;
        auto v = preparedVoice(evenRate);
        const auto out = renderNote(v, rig, 69, 0.0f, rig.length());
        const double ta = controlTime(attack);
        // Amplitude over one period centred at a quarter and at half the attack time.
        const auto amplitudeAt = [&](double t)
        {
            const int from = evenPeriod * (int) (t * evenRate / evenPeriod);
            return std::sqrt(2.0 * energy(out, from, evenPeriod) / evenPeriod) / 4.0;
        };
        EXPECT_NEAR(amplitudeAt(0.25 * ta), 0.25, 0.01) << "attack " << attack;
        EXPECT_NEAR(amplitudeAt(0.5 * ta), 0.5, 0.01) << "attack " << attack;
        EXPECT_NEAR(amplitudeAt(ta + 0.05), 1.0, 0.01) << "attack " << attack;
    }
}

TEST(PluckVoice, NegativeAttacksBehaveAsZero)
{
    struct Case
    {
        float PluckState::*field;
        float below;
    };
    const Case cases[] = { { &PluckState::attack, -2.0f }, { &PluckState::transientsAttack, -3.0f },
                           { &PluckState::noteSwell, -3.0f } };
    for (const auto& c : cases)
    {
        Rig rig(44100.0, 0.2);
        rig.state.transientsAmount = 0.06f;
        rig.state.transientsDecay = 3.0f;
        auto a = preparedVoice(44100.0), b = preparedVoice(44100.0);
        rig.state.*c.field = 0.0f;
        const auto atZero = renderNote(a, rig, 60, 0.9f, rig.length());
        rig.state.*c.field = c.below;
        const auto belowZero = renderNote(b, rig, 60, 0.9f, rig.length());
        EXPECT_EQ(atZero, belowZero);
    }
}

TEST(PluckVoice, HarmonicsLengthBelowOneBehavesAsOne)
{
    Rig rig(44100.0, 0.3);
    rig.state.harmonicsAmount = 4.0f;
    rig.state.decay = 4.0f;
    auto a = preparedVoice(44100.0), b = preparedVoice(44100.0);
    rig.state.harmonicsLength = 1.0f;
    const auto one = renderNote(a, rig, 60, 0.9f, rig.length());
    rig.state.harmonicsLength = 0.25f;
    const auto below = renderNote(b, rig, 60, 0.9f, rig.length());
    EXPECT_EQ(one, below);
}

// ---------------------------------------------------------------------------------------

TEST(PluckVoice, EnvelopeDelayKeepsTheVoiceSilentAndAliveThenSounds)
{
    const double sr = 44100.0;
    Rig rig(sr, 0.3);
    rig.state.envelopeDelaySamples = 4410; // 100 ms
    auto v = preparedVoice(sr);
    std::vector<float> out;
    v.begin(69, 0.8f, rig.state, -100.0f);
    EXPECT_TRUE(v.envDelayPending);
    renderSpan(v, rig, out, 0, 4409);
    EXPECT_TRUE(v.active);
    EXPECT_EQ(energy(out, 0, 4409), 0.0);

    // The envelopes start on the 4410th sample; the note is then clearly heard.
    renderSpan(v, rig, out, 4409, rig.length());
    EXPECT_TRUE(v.active);
    EXPECT_NE(out[4409 + 20], 0.0f);
    EXPECT_GT(std::sqrt(energy(out, 4409 + 441, 441) / 441), 0.5);
}

TEST(PluckVoice, NoteOffDuringEnvelopeDelayNeverSounds)
{
    Rig rig(44100.0, 0.3);
    rig.state.envelopeDelaySamples = 4410;
    auto v = preparedVoice(44100.0);
    std::vector<float> out;
    v.begin(69, 0.8f, rig.state, -100.0f);
    renderSpan(v, rig, out, 0, 1000);
    v.release();
    EXPECT_FALSE(v.envDelayPending);
    out.resize(1001, 0.0f);
    v.render(out.data(), 1000, 1, rig.state);
    EXPECT_FALSE(v.active);
    EXPECT_EQ(energy(out, 0, 1001), 0.0);
}

// ---------------------------------------------------------------------------------------
// Steal with fade-out, as the allocator writes it: note, gate, pending fields and a
// fade of max(1, truncate(0.004 sr)) samples.

void steal(PluckVoice& v, int note, float velocity, const PluckState& state)
{
    v.note = note;
    v.gate = true;
    v.pendingNote = note;
    v.pendingVelocity = velocity;
    v.pendingGlideFrom = -100.0f;
    v.pendingRelease = false;
    v.fadeLeft = v.fadeLength = std::max(1, (int) (0.004 * state.sampleRate));
}

TEST(PluckVoice, StealFadesTheOldNoteLinearlyThenBeginsTheNewOne)
{
    const double sr = 44100.0;
    Rig rig(sr, 0.5);
    auto v = preparedVoice(sr);
    std::vector<float> warm;
    v.begin(57, 0.9f, rig.state, -100.0f);
    renderSpan(v, rig, warm, 0, 4410);

    // The old note as it would go on without the steal.
    auto unstolen = v;
    std::vector<float> reference(8820, 0.0f), out(8820, 0.0f);
    unstolen.render(reference.data(), 4410, 175, rig.state);

    steal(v, 64, 0.5f, rig.state);
    EXPECT_EQ(v.fadeLength, 176);
    v.render(out.data(), 4410, 175, rig.state);
    for (int k = 0; k < 175; ++k)
        ASSERT_NEAR(out[(size_t) (4410 + k)], reference[(size_t) (4410 + k)] * (175 - k) / 176.0f, 1e-6f) << k;
    EXPECT_EQ(v.targetPitch, 5.0f - 1.0f); // still the old note (57) during the fade
    EXPECT_EQ(v.fadeLeft, 1);

    // The 176th sample begins the new note at full gain: from here the voice matches one
    // that began note 64 on the faded voice's state.
    auto expectedVoice = v;
    expectedVoice.fadeLeft = 0;
    expectedVoice.begin(64, 0.5f, rig.state, -100.0f);
    std::vector<float> expected(8820, 0.0f);
    expectedVoice.render(expected.data(), 4585, 4000, rig.state);
    v.render(out.data(), 4585, 4000, rig.state);
    EXPECT_EQ(v.fadeLeft, 0);
    EXPECT_FLOAT_EQ(v.targetPitch, (64 - 69) / 12.0f + 5.0f);
    for (int k = 4585; k < 8585; ++k)
        ASSERT_EQ(out[(size_t) k], expected[(size_t) k]) << k;
}

TEST(PluckVoice, NoteOffDuringTheFadeStartsTheNewNoteReleased)
{
    Rig rig(44100.0, 0.3);
    auto v = preparedVoice(44100.0);
    std::vector<float> out;
    v.begin(57, 0.9f, rig.state, -100.0f);
    renderSpan(v, rig, out, 0, 4410);
    steal(v, 64, 0.5f, rig.state);
    v.release(); // what the allocator does for a note-off during a fade
    EXPECT_TRUE(v.pendingRelease);
    EXPECT_EQ(v.ampEnv.stage, Vesk::Envelope::sustain); // the fading note is not released
    renderSpan(v, rig, out, 4410, 4410 + 175);
    EXPECT_TRUE(v.active);
    // On the 176th sample the new note begins in its release from level 0 and ends at once.
    renderSpan(v, rig, out, 4585, 8000);
    EXPECT_FALSE(v.active);
    EXPECT_FALSE(v.gate);
    EXPECT_EQ(v.note, 64);
}

TEST(PluckVoice, OldNoteEndingDuringTheFadeStillLetsTheNewNoteBegin)
{
    const double sr = 44100.0;
    Rig rig(sr, 1.0);
    rig.state.decay = 0.0f;
    rig.state.sustain = 0.0f;
    auto v = preparedVoice(sr);
    v.begin(57, 0.9f, rig.state, -100.0f);

    // Find where the note ends by itself, then steal it 50 samples before that.
    auto probe = v;
    int end = 0;
    while (probe.active && end < rig.length())
    {
        probe.render(std::vector<float>(1).data(), 0, 1, rig.state);
        ++end;
    }
    ASSERT_LT(end, rig.length());
    std::vector<float> out;
    renderSpan(v, rig, out, 0, end - 50);
    steal(v, 64, 0.5f, rig.state);
    renderSpan(v, rig, out, end - 50, end + 100);
    EXPECT_TRUE(v.active);
    EXPECT_EQ(v.fadeLeft, 0);
    EXPECT_FLOAT_EQ(v.targetPitch, (64 - 69) / 12.0f + 5.0f);
    EXPECT_GT(energy(out, end, 100), 0.0);
}

TEST(PluckVoice, FadeIsAtLeastOneSampleAtLowRates)
{
    // 0.004 * 200 Hz is below one sample: the new note begins on the next sample.
    Rig rig(8000.0, 0.2);
    auto v = preparedVoice(8000.0);
    std::vector<float> out;
    v.begin(57, 0.9f, rig.state, -100.0f);
    renderSpan(v, rig, out, 0, 800);
    steal(v, 64, 0.5f, rig.state);
    v.fadeLeft = v.fadeLength = 1;
    out.resize(801, 0.0f);
    v.render(out.data(), 800, 1, rig.state);
    EXPECT_EQ(v.fadeLeft, 0);
    EXPECT_FLOAT_EQ(v.targetPitch, (64 - 69) / 12.0f + 5.0f);
}

// ---------------------------------------------------------------------------------------
// Timbre, measured on held notes at 44000 Hz over whole periods of A4.

struct Spectrum
{
    double h1, h2, h3;
};

Spectrum spectrumOf(const std::vector<float>& out)
{
    const int from = 22000, length = 100 * evenPeriod;
    return { magnitudeAt(out, from, length, 440.0, evenRate), magnitudeAt(out, from, length, 880.0, evenRate),
             magnitudeAt(out, from, length, 1320.0, evenRate) };
}

TEST(PluckVoice, WaveTypesPlayTheirTablesAndRampIsInvertedSaw)
{
    struct Case
    {
        int waveType;
        double h2, h3; // dB relative to the fundamental; below -60 means absent
    };
    const Case cases[] = { { 0, -100.0, -100.0 }, { 1, dB(1.0 / 2), dB(1.0 / 3) }, { 2, dB(1.0 / 2), dB(1.0 / 3) },
                           { 3, -100.0, dB(1.0 / 9) } };
    for (const auto& c : cases)
    {
        Rig rig(evenRate, 1.0);
        rig.state.waveType = c.waveType;
        auto v = preparedVoice(evenRate);
        const auto s = spectrumOf(renderNote(v, rig, 69, 0.0f, rig.length()));
        for (auto [measured, expected] : { std::pair { s.h2, c.h2 }, std::pair { s.h3, c.h3 } })
        {
            if (expected < -60.0)
                EXPECT_LT(dB(measured / s.h1), -60.0) << "wave " << c.waveType;
            else
                EXPECT_NEAR(dB(measured / s.h1), expected, 0.2) << "wave " << c.waveType;
        }
    }

    Rig rig(evenRate, 0.3);
    auto saw = preparedVoice(evenRate), ramp = preparedVoice(evenRate);
    rig.state.waveType = 1;
    const auto a = renderNote(saw, rig, 69, 0.8f, rig.length());
    rig.state.waveType = 2;
    const auto b = renderNote(ramp, rig, 69, 0.8f, rig.length());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(b[i], -a[i]) << i;
}

TEST(PluckVoice, VelocityZeroPlaysThePlainTableAndVelocityModulatesIt)
{
    Rig rig(evenRate, 1.0);
    auto quiet = preparedVoice(evenRate), hard = preparedVoice(evenRate);
    const auto plain = spectrumOf(renderNote(quiet, rig, 69, 0.0f, rig.length()));
    EXPECT_NEAR(plain.h1, 4.0, 0.01);
    EXPECT_LT(dB(plain.h2 / plain.h1), -60.0);
    const auto modulated = spectrumOf(renderNote(hard, rig, 69, 1.0f, rig.length()));
    EXPECT_GT(dB(modulated.h2 / modulated.h1), -30.0);
}

TEST(PluckVoice, PreFilterTakesTheStringOutOfTheModulationWhenTunedAway)
{
    // A narrow band-pass at 110 Hz removes the 440 Hz string from the modulation; with the
    // pre-filter off the string modulates the sine into a rich spectrum.
    Rig rig(evenRate, 1.0);
    rig.state.preFilterCutoff = 3.0f;
    rig.state.preFilterResonance = 9.0f;
    auto on = preparedVoice(evenRate), off = preparedVoice(evenRate);
    rig.state.preFilterActive = true;
    const auto filtered = spectrumOf(renderNote(on, rig, 69, 1.0f, rig.length()));
    rig.state.preFilterActive = false;
    const auto unfiltered = spectrumOf(renderNote(off, rig, 69, 1.0f, rig.length()));
    EXPECT_LT(dB(filtered.h2 / filtered.h1), dB(unfiltered.h2 / unfiltered.h1) - 20.0);
}

TEST(PluckVoice, PreFilterSwitchedOnMidPeriodTakesTheLastControlUpdatesTuning)
{
    // The band-pass follows the amplitude envelope; switched on between control updates
    // it must use the tuning of the last update, worked out while it was off, exactly as
    // a voice whose filter ran all along has it.
    Rig rig(evenRate, 0.5);
    rig.state.preFilterCutoff = 5.5f;
    rig.state.preFilterResonance = 4.0f;
    rig.state.preFilterEnvAmount = 10.0f;
    rig.state.decay = 3.0f;
    rig.state.sustain = 2.0f;
    for (const int switchAt : { 1000, 1005, 1016, 3333 })
    {
        auto late = preparedVoice(evenRate), always = preparedVoice(evenRate);
        std::vector<float> a(4000, 0.0f), b(4000, 0.0f);
        late.begin(60, 0.8f, rig.state, -100.0f);
        always.begin(60, 0.8f, rig.state, -100.0f);
        rig.state.preFilterActive = false;
        late.render(a.data(), 0, switchAt, rig.state);
        rig.state.preFilterActive = true;
        always.render(b.data(), 0, switchAt, rig.state);
        late.render(a.data(), switchAt, 1, rig.state);
        always.render(b.data(), switchAt, 1, rig.state);
        EXPECT_EQ(late.preFilter.g, always.preFilter.g) << switchAt;
        EXPECT_EQ(late.preFilter.k, always.preFilter.k) << switchAt;
        EXPECT_EQ(late.preFilter.a1, always.preFilter.a1) << switchAt;
        EXPECT_EQ(late.preFilter.a3, always.preFilter.a3) << switchAt;
        EXPECT_GT(late.preFilter.g, 0.0f);
    }
}

TEST(PluckVoice, HarmonicsSineAddsSidebandsThatDecayWithTheHarmonicsEnvelope)
{
    Rig rig(evenRate, 1.0);
    rig.state.harmonicsAmount = 6.0f;
    rig.state.decay = 3.0f; // harmonics time constant 0.4 * 0.137 + 0.01 = 65 ms
    rig.state.sustain = 10.0f;
    std::vector<float> silentExciter(rig.vibrato.size(), 0.0f);
    rig.state.exciter = silentExciter.data(); // no string: only the harmonics modulate
    auto v = preparedVoice(evenRate);
    const auto out = renderNote(v, rig, 69, 1.0f, rig.length());
    // 1 kHz modulating 440 Hz: first sideband at 1440 Hz.
    const double early = magnitudeAt(out, 440, 1100, 1440.0, evenRate) / magnitudeAt(out, 440, 1100, 440.0, evenRate);
    const double late = magnitudeAt(out, 33000, 1100, 1440.0, evenRate) / magnitudeAt(out, 33000, 1100, 440.0, evenRate);
    EXPECT_GT(dB(early), -20.0);
    EXPECT_LT(dB(late), -60.0);
}

TEST(PluckVoice, PostFilterTracksTheKey)
{
    // Two-pole low-pass with damping k, frequencies prewarped as the filter does.
    const auto lowPass = [](double f, double fc, double k)
    {
        const double x = std::tan(M_PI * f / evenRate) / std::tan(M_PI * fc / evenRate);
        return 1.0 / std::sqrt((1.0 - x * x) * (1.0 - x * x) + k * k * x * x);
    };
    struct Case
    {
        float cutoff;
        int shape;
        int note;
        double cutoffPitch; // octaves
    };
    const Case cases[] = {
        { 0.0f, 0, 69, 5.0 },            // cutoff at the played pitch
        { 0.0f, 0, 81, 6.0 },
        { 5.0f, 0, 69, 7.5 },            // 5 * 0.5 + 5
        { 0.0f, 1, 69, 2.5 },            // Exp: 0.1 * 5^2
        { 0.0f, 2, 69, 7.5 },            // Inv: 10 - 0.1 * 5^2
    };
    for (const auto& c : cases)
    {
        Rig rig(evenRate, 1.0);
        rig.state.postFilterCutoff = c.cutoff;
        rig.state.postFilterTrackShape = c.shape;
        auto v = preparedVoice(evenRate);
        const auto out = renderNote(v, rig, c.note, 0.0f, rig.length());
        const double f = 440.0 * std::pow(2.0, (c.note - 69) / 12.0);
        const double fc = 440.0 * std::pow(2.0, c.cutoffPitch - 5.0);
        const double measured = magnitudeAt(out, 22000, 11000, f, evenRate) / 5.0 / 0.8;
        EXPECT_NEAR(dB(measured), dB(lowPass(f, fc, 2.0)), 0.1) << "cutoff " << c.cutoff << " shape " << c.shape;
    }
}

// ---------------------------------------------------------------------------------------

TEST(PluckVoice, BeginForgetsEverythingOfTheVoicesPast)
{
    // A used voice that begins a note sounds exactly like a fresh one with the same
    // oscillator phase (the phase is the only thing a note start keeps).
    const double sr = 44100.0;
    Rig rig(sr, 0.6);
    auto used = preparedVoice(sr);
    rig.state.waveType = 3;
    rig.state.preFilterActive = true;
    rig.state.harmonicsAmount = 5.0f;
    rig.state.transientsAmount = 0.06f;
    rig.state.postFilterResonance = 7.0f;
    std::vector<float> scratch;
    used.begin(40, 1.0f, rig.state, -100.0f);
    renderSpan(used, rig, scratch, 0, 10000);
    steal(used, 50, 0.3f, rig.state);
    renderSpan(used, rig, scratch, 10000, 10050);

    Rig fresh(sr, 0.6);
    auto clean = preparedVoice(sr);
    clean.oscPhase = used.oscPhase;
    used.fadeLeft = 0;
    const auto a = renderNote(used, fresh, 69, 0.8f, fresh.length());
    const auto b = renderNote(clean, fresh, 69, 0.8f, fresh.length());
    EXPECT_EQ(a, b);
}

TEST(PluckVoice, NoteTakesTheEnvelopeTimesOfItsOwnStart)
{
    // A voice that played a note under other settings begins the next one with the same
    // envelope rates as a fresh voice: nothing of the last note's times may stay behind.
    struct Change
    {
        const char* name;
        void (*set)(PluckState&);
        double sampleRate;
    };
    const Change changes[] {
        { "decay", [](PluckState& s) { s.decay = 3.0f; }, 44100.0 },
        { "release", [](PluckState& s) { s.release = 7.0f; }, 44100.0 },
        { "harmonics length", [](PluckState& s) { s.harmonicsLength = 4.0f; }, 44100.0 },
        { "transients decay", [](PluckState& s) { s.transientsDecay = 6.0f; }, 44100.0 },
        { "swell and attack", [](PluckState& s) { s.noteSwell = 5.0f; s.attack = 4.0f; }, 44100.0 },
        { "sample rate", [](PluckState&) {}, 96000.0 },
    };
    for (const auto& c : changes)
    {
        SCOPED_TRACE(c.name);
        Rig before(44100.0, 0.3);
        auto used = preparedVoice(44100.0);
        std::vector<float> scratch;
        used.begin(45, 0.9f, before.state, -100.0f);
        renderSpan(used, before, scratch, 0, 3000);
        used.release();
        renderSpan(used, before, scratch, 3000, 6000);

        Rig after(c.sampleRate, 0.3);
        c.set(after.state);
        if (c.sampleRate != 44100.0)
            used.prepare(c.sampleRate);
        auto clean = preparedVoice(c.sampleRate);
        clean.oscPhase = used.oscPhase;
        used.begin(52, 0.7f, after.state, -100.0f);
        clean.begin(52, 0.7f, after.state, -100.0f);
        const std::pair<const Vesk::Envelope*, const Vesk::Envelope*> envelopes[] {
            { &used.exciterEnv, &clean.exciterEnv }, { &used.ampEnv, &clean.ampEnv },
            { &used.harmonicsEnv, &clean.harmonicsEnv }, { &used.transientEnv, &clean.transientEnv } };
        for (const auto& [u, f] : envelopes)
        {
            EXPECT_EQ(u->attackStep, f->attackStep);
            EXPECT_EQ(u->decayCoef, f->decayCoef);
            EXPECT_EQ(u->releaseCoef, f->releaseCoef);
            EXPECT_EQ(u->sustainLevel, f->sustainLevel);
        }
        std::vector<float> a, b;
        renderSpan(used, after, a, 0, 6000);
        renderSpan(clean, after, b, 0, 6000);
        EXPECT_EQ(a, b);
    }
}

TEST(PluckVoice, PrepareSizesTheStringAndStopsTheVoice)
{
    struct Case
    {
        double sr;
        size_t size;
    };
    for (const auto& c : { Case { 44100.0, 8828 }, Case { 48000.0, 9608 }, Case { 8000.0, 1608 }, Case { 192000.0, 38408 } })
    {
        Rig rig(44100.0, 0.1);
        auto v = preparedVoice(44100.0);
        renderNote(v, rig, 60, 1.0f, 2000);
        v.prepare(c.sr);
        EXPECT_EQ(v.delayLine.size(), c.size);
        EXPECT_EQ(v.writeIndex, 0);
        EXPECT_FALSE(v.active);
        EXPECT_EQ(v.fadeLeft, 0);
        EXPECT_EQ(v.ampEnv.stage, 0);
        EXPECT_TRUE(std::all_of(v.delayLine.begin(), v.delayLine.end(), [](float x) { return x == 0.0f; }));
    }
}

TEST(PluckVoice, RenderWithNoSamplesChangesNothing)
{
    Rig rig(44100.0, 0.1);
    auto v = preparedVoice(44100.0);
    renderNote(v, rig, 60, 1.0f, 1000);
    const auto before = v;
    float sample = 0.0f;
    v.render(&sample, 0, 0, rig.state);
    v.render(&sample, 0, -5, rig.state);
    EXPECT_EQ(sample, 0.0f);
    EXPECT_EQ(v.writeIndex, before.writeIndex);
    EXPECT_EQ(v.controlCounter, before.controlCounter);
    EXPECT_EQ(v.delayLine, before.delayLine);
}

// Every control at one end of its range, every note, every sample rate: the output stays
// finite and bounded, and a released note ends.
struct Extreme
{
    const char* name;
    void (*apply)(PluckState&);
    float bound;
};

void allLow(PluckState& s)
{
    s.waveType = 0;
    s.basePitch = -2.0f;
    s.harshTone = 0.0f;
    s.noteSwell = -3.0f;
    s.velocityToTone = 0.0f;
    s.velocityToVolume = 0.0f;
    s.preFilterCutoff = 3.0f;
    s.preFilterResonance = 0.0f;
    s.preFilterEnvAmount = 0.0f;
    s.preFilterActive = true;
    s.attack = -2.0f;
    s.decay = 0.0f;
    s.sustain = 0.0f;
    s.release = 0.0f;
    s.harmonicsAmount = 0.0f;
    s.harmonicsKeyFollow = 0.0f;
    s.harmonicsLength = 1.0f;
    s.noteDetune = -1.0f;
    s.pitchBend = -1.0f;
    s.transientsAttack = -3.0f;
    s.transientsDecay = 0.0f;
    s.transientsAmount = 0.0f;
    s.postFilterCutoff = 0.0f;
    s.postFilterResonance = 0.0f;
    s.postFilterTrackShape = 1;
    s.harmonicsKeyTrackShape = 1;
}

void allHigh(PluckState& s)
{
    s.waveType = 3;
    s.basePitch = 2.0f;
    s.harshTone = 15.0f;
    s.noteSwell = 4.0f;
    s.velocityToTone = 10.0f;
    s.velocityToVolume = 10.0f;
    s.preFilterCutoff = 8.0f;
    s.preFilterResonance = 9.0f;
    s.preFilterEnvAmount = 10.0f;
    s.preFilterActive = true;
    s.attack = 1.0f;
    s.decay = 10.0f;
    s.sustain = 10.0f;
    s.release = 1.0f;
    s.harmonicsAmount = 6.0f;
    s.harmonicsKeyFollow = 6.0f;
    s.harmonicsLength = 4.0f;
    s.harmonicsKeyTrackInverted = true;
    s.harmonicsKeyTrackShape = 2;
    s.noteDetune = 1.0f;
    s.pitchBend = 1.0f;
    s.transientsAttack = 6.0f;
    s.transientsDecay = 10.0f;
    s.transientsAmount = 0.06f;
    s.postFilterCutoff = 10.0f;
    s.postFilterResonance = 9.0f;
    s.postFilterTrackShape = 2;
    s.portamento = 10.0f;
    s.vibratoDelay = 0.0f;
}

void resonantLow(PluckState& s)
{
    allLow(s);
    s.waveType = 2;
    s.preFilterResonance = 9.0f;
    s.postFilterResonance = 9.0f;
    s.velocityToVolume = 10.0f;
    s.harshTone = 15.0f;
}

TEST(PluckVoice, ExtremesStayFiniteAndBounded)
{
    // Sine, band-limited triangle and saw peak near 1; times 5, volume 10 * 0.1 and 0.8
    // that is 4, raised by the post-filter's resonance peak (Q up to 33) when it is on.
    const Extreme extremes[] = { { "all low", allLow, 6.0f }, { "all high", allHigh, 200.0f },
                                 { "resonant low", resonantLow, 200.0f } };
    for (double sr : { 8000.0, 44100.0, 192000.0 })
        for (const auto& e : extremes)
            for (int note : { 0, 64, 127, 255 })
            {
                Rig rig(sr, 0.6);
                e.apply(rig.state);
                // Full-depth vibrato and the loudest exciter.
                for (size_t i = 0; i < rig.vibrato.size(); ++i)
                {
                    rig.vibrato[i] = 0.045f * (float) std::sin(twoPi * 6.9 * (double) i / sr);
                    rig.exciter[i] *= 1.6f;
                }
                auto v = preparedVoice(sr);
                std::vector<float> out;
                v.begin(note, 1.0f, rig.state, 3.0f);
                renderSpan(v, rig, out, 0, (int) (0.3 * sr));
                v.release();
                renderSpan(v, rig, out, (int) (0.3 * sr), rig.length());
                float peak = 0.0f;
                bool finite = true;
                for (float x : out)
                {
                    finite = finite && std::isfinite(x);
                    peak = std::max(peak, std::abs(x));
                }
                EXPECT_TRUE(finite) << e.name << " note " << note << " sr " << sr;
                EXPECT_LT(peak, e.bound) << e.name << " note " << note << " sr " << sr;
                EXPECT_FALSE(v.active) << e.name << " note " << note << " sr " << sr;
                EXPECT_GE(v.oscPhase, 0.0f);
                EXPECT_LT(v.oscPhase, 1.0f);
            }
}

TEST(PluckVoice, StringLengthHeldInsideItsLine)
{
    // Far below 5 Hz the string is held at the line size minus 4 samples; far above the
    // Nyquist frequency at 2 samples. Both keep sounding without reading outside the line.
    Rig rig(44100.0, 0.3);
    rig.state.pitchBend = -2.0f; // note 0 two octaves down: about 2 Hz
    auto low = preparedVoice(44100.0);
    renderNote(low, rig, 0, 1.0f, rig.length());
    EXPECT_FLOAT_EQ(low.delayLength, 8828.0f - 4.0f);

    rig.state.pitchBend = 2.0f; // note 127 two octaves up: about 50 kHz
    auto high = preparedVoice(44100.0);
    const auto out = renderNote(high, rig, 127, 1.0f, rig.length());
    EXPECT_FLOAT_EQ(high.delayLength, 2.0f);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x); }));
}
} // namespace

namespace
{
// A note begun on a string that has just rung with another note sounds exactly as on a
// string zeroed before it began, on every render path, also when its pitch falls so far that its reads reach
// back over most of the line (the old note's samples must never be heard).
TEST(PluckVoice, NoteOnAUsedStringSoundsAsOnAZeroedOne)
{
    struct Case
    {
        const char* what;
        int note;
        float glideFrom;   // pitch in octaves, below -50: no glide
        float portamento;
        float bendAfter;   // octaves of pitch wheel from a quarter of the note on
    };
    const Case cases[] {
        { "plain low note", 28, -100.0f, 0.0f, 0.0f },
        { "glide down from high", 24, 8.0f, 6.0f, 0.0f },
        { "wheel three octaves down: the string at the line's length", 24, -100.0f, 0.0f, -3.0f },
        { "short string, wheel down", 96, -100.0f, 0.0f, -4.0f },
    };

    std::vector<PluckVoice::Path> paths { PluckVoice::Path::perSample, PluckVoice::Path::staged, PluckVoice::Path::wide };

    const double sr = 48000.0;
    for (const auto& c : cases)
        for (auto path : paths)
        {
            SCOPED_TRACE(std::string(c.what) + ", path " + std::to_string((int) path));
            Rig rig(sr, 1.0);
            rig.state.portamento = c.portamento;
            const int n = rig.length() / 2;

            auto play = [&](PluckVoice& v) {
                std::vector<float> out((size_t) n, 0.0f);
                rig.state.pitchBend = 0.0f;
                v.begin(c.note, 1.0f, rig.state, c.glideFrom);
                for (int start = 0; start < n && v.active; start += 32)
                {
                    if (start >= n / 4)
                        rig.state.pitchBend = c.bendAfter;
                    v.renderWith(path, out.data(), start, std::min(32, n - start), rig.state);
                }
                return out;
            };

            PluckVoice used = preparedVoice(sr);
            // A loud note fills the whole line (longer than the line, 0.2 s) with signal.
            {
                std::vector<float> scratch((size_t) n, 0.0f);
                used.begin(40, 1.0f, rig.state, -100.0f);
                for (int start = 0; start < n; start += 32)
                    used.renderWith(path, scratch.data(), start, std::min(32, n - start), rig.state);
                float loudest = 0.0f;
                for (float x : used.delayLine)
                    loudest = std::max(loudest, std::abs(x));
                ASSERT_GT(loudest, 0.1f);
            }

            PluckVoice zeroed = used;
            std::fill(zeroed.delayLine.begin(), zeroed.delayLine.end(), 0.0f);
            const auto expected = play(zeroed);
            const auto got = play(used);
            float peak = 0.0f;
            for (float x : expected)
                peak = std::max(peak, std::abs(x));
            EXPECT_GT(peak, 1e-3f);
            size_t firstDiff = got.size();
            for (size_t k = 0; k < got.size() && firstDiff == got.size(); ++k)
                if (got[k] != expected[k])
                    firstDiff = k;
            EXPECT_EQ(firstDiff, got.size()) << "first sample that differs";
        }
}
} // namespace
