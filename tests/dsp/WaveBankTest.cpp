#include "dsp/WaveBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using Vesk::WaveBank;

namespace
{
struct Reference
{
    const char* name;
    double scale;      // 1 / peak of level 0
    double quarter;    // level 0, sample 512, after scaling
};

// Computed from the harmonic formulas in double precision.
const Reference references[WaveBank::numTables] = {
    { "Sine", 1.000000, 1.000000 },      { "Saw", 0.540423, 0.424183 },
    { "Ramp", 0.234052, 0.176310 },      { "Soft Ramp", 0.959736, 0.852103 },
    { "Peak Ramp", 0.258390, 0.200250 }, { "Square", 1.079950, 0.847663 },
    { "Triangle", 0.810890, 1.000000 },  { "Peak", 0.279014, 0.053831 },
    { "Octava", 0.277311, 0.217664 },    { "Cluster1", 0.778708, 0.575341 },
    { "Cluster2", 0.514937, 0.297555 },
};
} // namespace

TEST(WaveBank, ScaleAndQuarterCycleMatchReferences)
{
    const auto& bank = WaveBank::get();
    for (int t = 0; t < WaveBank::numTables; ++t)
    {
        SCOPED_TRACE(references[t].name);
        EXPECT_NEAR(bank.scales[(size_t) t], references[t].scale, 2e-6 * references[t].scale + 1e-6);
        EXPECT_NEAR(bank.sample(t, 0, 512), references[t].quarter, 1e-5);
    }
}

TEST(WaveBank, LevelZeroPeaksAtOneAndGuardRepeatsFirstSample)
{
    const auto& bank = WaveBank::get();
    for (int t = 0; t < WaveBank::numTables; ++t)
    {
        float peak = 0.0f;
        for (int n = 0; n < WaveBank::cycleLength; ++n)
            peak = std::max(peak, std::abs(bank.sample(t, 0, n)));
        EXPECT_NEAR(peak, 1.0f, 1e-6f) << "table " << t;

        for (int j = 0; j < WaveBank::numLevels; ++j)
            EXPECT_EQ(bank.sample(t, j, WaveBank::cycleLength), bank.sample(t, j, 0)) << t << "/" << j;
    }
}

TEST(WaveBank, LevelNineIsTheFundamentalSineScaled)
{
    const auto& bank = WaveBank::get();
    for (int t = 0; t < WaveBank::numTables; ++t)
    {
        const double amplitude = (double) WaveBank::harmonicAmplitude(t, 1) * bank.scales[(size_t) t];
        double worst = 0.0;
        for (int n = 0; n < WaveBank::cycleLength; ++n)
            worst = std::max(worst, std::abs(bank.sample(t, 9, n) - amplitude * std::sin(2.0 * M_PI * n / 2048.0)));
        EXPECT_LT(worst, 2e-6) << "table " << t;
    }
}

TEST(WaveBank, SineIsTheSameAtEveryLevel)
{
    const auto& bank = WaveBank::get();
    for (int j = 1; j < WaveBank::numLevels; ++j)
        for (int n = 0; n <= WaveBank::cycleLength; n += 7)
            EXPECT_NEAR(bank.sample(0, j, n), bank.sample(0, 0, n), 1e-6f) << "level " << j;
}

// Each level holds exactly harmonics 1 .. 1023 >> j: a DFT of the stored cycle finds the
// formula's amplitudes below the limit and nothing above it.
TEST(WaveBank, LevelsHoldTheirHarmonicsAndNoMore)
{
    const auto& bank = WaveBank::get();
    const int t = 1; // Saw: every harmonic present
    for (int j : { 3, 5, 7 })
    {
        const int limit = 1023 >> j;
        for (int h : { 1, 2, limit, limit + 1, 2 * limit + 1 })
        {
            double re = 0.0, im = 0.0;
            for (int n = 0; n < WaveBank::cycleLength; ++n)
            {
                re += bank.sample(t, j, n) * std::cos(2.0 * M_PI * h * n / 2048.0);
                im += bank.sample(t, j, n) * std::sin(2.0 * M_PI * h * n / 2048.0);
            }
            const double amplitude = std::hypot(re, im) * 2.0 / 2048.0;
            const double expected = h <= limit ? bank.scales[(size_t) t] / h : 0.0;
            EXPECT_NEAR(amplitude, expected, 1e-5) << "level " << j << " harmonic " << h;
        }
    }
}

// Level choice: m = 0.5 sr / max(1, 1.05 f) harmonics fit; the level is the octave band
// of m, and within the second half of each band the read fades into the next level.
TEST(WaveBank, SelectLevelAtNamedFrequencies)
{
    struct Case { float f, sr; int level, next; double blend; };
    const Case cases[] = {
        { 440.0f, 44100.0f, 5, 6, 0.0 },      // m 47.73, o 4.42: first half of the band
        { 600.0f, 44100.0f, 5, 6, 0.7414 },   // m 35.0, o 4.87
        { 10.0f, 44100.0f, 0, 1, 0.0 },       // m 2100: full band
        { 17.5f, 44100.0f, 0, 1, 0.5424 },    // m 1200: fading towards level 1
        { 5000.0f, 44100.0f, 8, 9, 0.8592 },  // m 4.2: three harmonics fading to one
        { 6000.0f, 44100.0f, 9, 9, 0.0 },     // m 3.5, below 4: pure sine
        { 1.0e9f, 44100.0f, 9, 9, 0.0 },
        { 0.0f, 8000.0f, 0, 1, 0.0 },         // frequencies below 1 Hz count as 1 Hz
        { 440.0f, 192000.0f, 3, 4, 0.0 },     // m 207.8, o 2.30
    };

    for (const auto& c : cases)
    {
        const auto r = WaveBank::selectLevel(c.f, c.sr);
        EXPECT_EQ(r.level, c.level) << c.f << " Hz at " << c.sr;
        EXPECT_EQ(r.next, c.next) << c.f << " Hz at " << c.sr;
        EXPECT_NEAR(r.blend, c.blend, 2e-4) << c.f << " Hz at " << c.sr;
    }
}

// Below 1 / 1.05 Hz m is half the rate, so a rate of 2 m puts m exactly on a band edge: a limit that
// m reaches is taken, one it misses by a hair is not.
TEST(WaveBank, SelectLevelAtBandEdges)
{
    struct Case { float m; int level; };
    const Case cases[] = {
        { 1024.0f, 0 }, { 1023.9999f, 1 }, { 512.0f, 1 }, { 511.99997f, 2 }, { 256.0f, 2 },
        { 64.0f, 4 },   { 8.0f, 7 },       { 4.0f, 8 },   { 3.9999998f, 9 }, { 0.5f, 9 },
        { std::numeric_limits<float>::quiet_NaN(), 9 },
    };
    for (const auto& c : cases)
    {
        const auto r = WaveBank::selectLevel(0.5f, 2.0f * c.m);
        EXPECT_EQ(r.level, c.level) << "m " << c.m;
        EXPECT_EQ(r.next, std::min(c.level, 8) + 1) << "m " << c.m;
    }
}

// The crossfade to the bit, against the logarithm worked out every time: through every band
// (m from 2048 down to 4, as the rate passes 2 m below 1 Hz) and in float steps across each
// band's halfway point, where the blend starts to rise from 0.
TEST(WaveBank, SelectLevelBlendIsTheLogarithmsToTheBit)
{
    const auto reference = [](float m, int level) {
        const float o = std::log2(1024.0f / m);
        const float b = 2.0f * (o - (float) (level - 1)) - 1.0f;
        return b < 0.0f ? 0.0f : (b > 1.0f ? 1.0f : b);
    };
    std::vector<float> ms;
    for (float m = 2048.0f; m > 3.5f; m *= 0.9993f)
        ms.push_back(m);
    for (int level = 0; level <= 8; ++level)
    {
        float m = (float) (1024.0 / std::pow(2.0, level - 0.5)); // the halfway point of the band
        for (int k = 0; k < 200; ++k)
            m = std::nextafter(m, 0.0f);
        for (int k = 0; k < 400; ++k, m = std::nextafter(m, 2048.0f))
            ms.push_back(m);
    }
    int blending = 0;
    for (float m : ms)
    {
        const auto r = WaveBank::selectLevel(0.5f, 2.0f * m);
        if (r.level > 8)
            continue;
        const float want = reference(m, r.level);
        uint32_t a, b;
        std::memcpy(&a, &r.blend, sizeof a);
        std::memcpy(&b, &want, sizeof b);
        EXPECT_EQ(a, b) << "m " << m << " level " << r.level;
        blending += want > 0.0f ? 1 : 0;
    }
    EXPECT_GT(blending, 1000);
}

// The harmonics that a chosen level holds stay below Nyquist over the whole audio range.
TEST(WaveBank, ChosenLevelsStayBelowNyquist)
{
    for (float sr : { 8000.0f, 44100.0f, 192000.0f })
        for (float f = 20.0f; f < 0.5f * sr; f *= 1.01f)
        {
            const auto r = WaveBank::selectLevel(f, sr);
            const int top = std::max(1023 >> r.level, r.blend > 0.0f ? 1023 >> r.next : 0);
            if (top > 1)
            {
                EXPECT_LT(top * f, 0.5f * sr) << f << " Hz at " << sr;
            }
        }
}

TEST(WaveBank, ReadSampleInterpolatesAndCrossfades)
{
    const auto& bank = WaveBank::get();
    const float* saw0 = bank.level(1, 0);
    const float* saw5 = bank.level(1, 5);

    const float phase = 100.25f / 2048.0f;
    const float v0 = saw0[100] + 0.25f * (saw0[101] - saw0[100]);
    const float v5 = saw5[100] + 0.25f * (saw5[101] - saw5[100]);
    EXPECT_FLOAT_EQ(WaveBank::readSample(saw0, saw5, 0.0f, phase), v0);
    EXPECT_FLOAT_EQ(WaveBank::readSample(saw0, saw5, 1.0f, phase), v5);
    EXPECT_FLOAT_EQ(WaveBank::readSample(saw0, saw5, 0.3f, phase), v0 + 0.3f * (v5 - v0));

    // The last sample of the cycle interpolates into the guard sample.
    const float last = WaveBank::readSample(saw0, saw0, 0.0f, 0.99999994f);
    EXPECT_NEAR(last, saw0[2047] + (saw0[2048] - saw0[2047]) * (0.99999994f * 2048.0f - 2047.0f), 1e-6f);
}

// Phases outside [0, 1) are held to the cycle's index range (no read beyond the guard).
TEST(WaveBank, ReadSampleHoldsTheIndexForPhasesOutsideTheCycle)
{
    const float* saw = WaveBank::get().level(1, 0);
    EXPECT_FLOAT_EQ(WaveBank::readSample(saw, saw, 0.0f, 1.0f), saw[2048]);
    for (float phase : { -0.5f, 1.5f, 7.0f })
        EXPECT_TRUE(std::isfinite(WaveBank::readSample(saw, saw, 0.5f, phase))) << phase;
}
