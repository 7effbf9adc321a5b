#include "dsp/Chorus.h"
#include "EffectsMeasure.h"
#include "support/HwyTargets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace effects_test;

namespace
{
struct ChorusSettings
{
    float rate1 = -10.0f, rate2 = -10.0f, depth = 0.01f, intensity = 0.0f;
};

struct Taps
{
    std::vector<float> t1, t2;
};

Taps runChorus(Vesk::Chorus& chorus, const std::vector<float>& in, double sr, const ChorusSettings& p, int block = 256)
{
    Taps taps { std::vector<float>(in.size()), std::vector<float>(in.size()) };
    for (int start = 0; start < (int) in.size(); start += block)
    {
        const int len = std::min(block, (int) in.size() - start);
        chorus.process(in.data() + start, taps.t1.data() + start, taps.t2.data() + start, len, (float) sr,
                       p.rate1, p.rate2, p.depth, p.intensity);
    }
    return taps;
}

int peakIndex(const std::vector<float>& y, int first, int last)
{
    return (int) (std::max_element(y.begin() + first, y.begin() + last,
                                   [](float a, float b) { return std::abs(a) < std::abs(b); })
                  - y.begin());
}
} // namespace

TEST(Chorus, LineLengthIsTwoHundredMilliseconds)
{
    Vesk::Chorus chorus;
    chorus.prepare(44100.0);
    EXPECT_EQ(chorus.line.size(), 8824u);
}

TEST(Chorus, TapsSitAtTenAndTwentyMilliseconds)
{
    // Depth 0.01 ms and the slowest LFOs: over 50 ms the taps stay where the start phases put
    // them, tap 1 at LFO 0.5 (10.005 ms), tap 2 at LFO 1 (10 ms later plus the full 0.01 ms).
    // At 192 kHz that 0.01 ms is already two samples, so the expected delay includes it.
    const ChorusSettings p;
    for (double sr : { 48000.0, 8000.0, 192000.0 })
    {
        Vesk::Chorus chorus;
        chorus.prepare(sr);
        std::vector<float> in((size_t) (0.05 * sr), 0.0f);
        in[0] = 1.0f;
        const auto taps = runChorus(chorus, in, sr, p);
        const double ms = 0.001 * sr;
        const int tap1 = (int) std::lround((0.5 * p.depth + 10.0) * ms);
        const int tap2 = (int) std::lround((1.0 * p.depth + 20.0) * ms);
        EXPECT_EQ(peakIndex(taps.t1, 0, (int) in.size()), tap1) << sr;
        EXPECT_EQ(peakIndex(taps.t2, 0, (int) in.size()), tap2) << sr;
        EXPECT_GT(std::abs(taps.t1[(size_t) tap1]), 0.49f) << sr;
        EXPECT_GT(std::abs(taps.t2[(size_t) tap2]), 0.49f) << sr;
    }
}

TEST(Chorus, OnlyTheFirstTapIsFedBackThroughTanh)
{
    const double sr = 48000.0;
    Vesk::Chorus chorus;
    chorus.prepare(sr);
    std::vector<float> in(2000, 0.0f);
    in[0] = 1.0f;
    const auto taps = runChorus(chorus, in, sr, { -10.0f, -10.0f, 0.01f, 6.0f });
    // The impulse comes back on tap 1 near 10 ms, is written again as tanh(t1 * 0.6), and
    // returns near 20 ms; tap 2 sees the original at 20 ms and that repeat at 30 ms.
    const float first = taps.t1[(size_t) peakIndex(taps.t1, 400, 560)];
    const float second = taps.t1[(size_t) peakIndex(taps.t1, 880, 1040)];
    float written = 0.0f;
    for (int i = 400; i < 560; ++i)
        written += std::tanh(0.6f * taps.t1[(size_t) i]);
    float returned = 0.0f;
    for (int i = 880; i < 1040; ++i)
        returned += taps.t1[(size_t) i];
    EXPECT_GT(first, 0.49f);
    EXPECT_GT(second, 0.1f);
    EXPECT_NEAR(returned, written, 0.01f); // interpolation keeps the area of a pulse
    float onTap2 = 0.0f;
    for (int i = 1380; i < 1520; ++i)
        onTap2 += taps.t2[(size_t) i];
    EXPECT_NEAR(onTap2, written, 0.01f); // tap 2 reads the same line 10 ms later
}

TEST(Chorus, FeedbackLimiterIsTanhWithinOneAndAHalfUnitsInTheLastPlace)
{
    // Every 997th float up to 10 (the polynomial below 0.625, the exponential form up to
    // 9.1, 1 beyond), both signs, against the long double tanh: the largest error over every
    // normal float is 1.33 units in the last place, so allow 1.5.
    double worst = 0.0;
    for (uint32_t b = 1; b <= 0x41200000u; b += 997)
        for (float sign : { 1.0f, -1.0f })
        {
            float x;
            std::memcpy(&x, &b, sizeof x);
            x *= sign;
            const long double exact = tanhl((long double) x);
            const float rounded = (float) exact;
            const double ulp = (double) (std::nextafter(std::fabs(rounded), 2.0f) - std::fabs(rounded));
            worst = std::max(worst, (double) fabsl((long double) Vesk::Chorus::limit(x) - exact) / ulp);
        }
    EXPECT_LE(worst, 1.5);
    EXPECT_GT(worst, 0.5); // the sweep did reach results off the rounded ones

    struct Case { float x, expected; };
    for (const Case c : { Case { 0.0f, 0.0f }, Case { -0.0f, 0.0f }, Case { 9.1f, 1.0f }, Case { -40.0f, -1.0f },
                          Case { INFINITY, 1.0f }, Case { 1e-30f, 1e-30f } })
    {
        const float y = Vesk::Chorus::limit(c.x);
        EXPECT_EQ(0, std::memcmp(&y, &c.expected, sizeof y)) << c.x; // +0 for -0: the line's silence test counts +0 only
    }
    EXPECT_TRUE(std::isnan(Vesk::Chorus::limit(std::nanf(""))));
}

TEST(Chorus, DepthSweepsTheDelay)
{
    // 0.86 Hz LFOs over 70 ms: a 1 kHz sine through tap 1 is pitch-modulated, so its level at
    // 1 kHz over a short window changes along the sweep while the fixed-delay case stays put.
    const double sr = 48000.0;
    auto spread = [&](float depth) {
        Vesk::Chorus chorus;
        chorus.prepare(sr);
        const auto taps = runChorus(chorus, sine(1000.0, sr, (int) sr), sr, { -4.0f, -4.0f, depth, 0.0f });
        double lo = 1e9, hi = 0.0;
        for (int start = 4800; start + 480 <= (int) sr; start += 480)
        {
            const double a = amplitudeAt(taps.t1, 1000.0, sr, start, 480);
            lo = std::min(lo, a);
            hi = std::max(hi, a);
        }
        return hi - lo;
    };
    EXPECT_LT(spread(0.01f), 0.01);
    EXPECT_GT(spread(70.0f), 0.3);
}

TEST(Chorus, PrepareClearsTheLineButKeepsTheLfoPhases)
{
    const double sr = 44100.0;
    const ChorusSettings p { -5.0f, -6.0f, 40.0f, 4.0f };
    Vesk::Chorus used;
    used.prepare(sr);
    runChorus(used, noise(30000), sr, p);
    const float phase1 = used.phase1, phase2 = used.phase2;
    EXPECT_NE(phase1, 0.0f);
    used.prepare(sr);
    EXPECT_EQ(used.phase1, phase1);
    EXPECT_EQ(used.phase2, phase2);

    // Apart from the running LFOs it behaves like a fresh chorus.
    Vesk::Chorus fresh;
    fresh.prepare(sr);
    fresh.phase1 = phase1;
    fresh.phase2 = phase2;
    const auto in = noise(5000, 77);
    const auto a = runChorus(used, in, sr, p), b = runChorus(fresh, in, sr, p);
    EXPECT_EQ(a.t1, b.t1);
    EXPECT_EQ(a.t2, b.t2);
}

TEST(Chorus, FiniteAtExtremesAndSampleRates)
{
    const ChorusSettings extremes[] = { { -10.0f, -10.0f, 0.01f, 0.0f }, { -4.0f, -4.0f, 70.0f, 6.0f } };
    for (double sr : { 8000.0, 44100.0, 192000.0 })
        for (const auto& p : extremes)
        {
            Vesk::Chorus chorus;
            chorus.prepare(sr);
            const auto taps = runChorus(chorus, noise((int) sr), sr, p, 500);
            for (size_t i = 0; i < taps.t1.size(); ++i)
                ASSERT_TRUE(std::isfinite(taps.t1[i]) && std::isfinite(taps.t2[i]) && std::abs(taps.t1[i]) < 3.0f) << sr;
        }
}

TEST(Chorus, WidePathGivesTheSameBitsAsThePortableOneOnEveryTarget)
{
    // Rates where the wide loop's runs fit inside the shortest delay and one (6 kHz) where
    // they do not, shallow and deep sweeps, feedback from none to the most, inputs loud
    // enough to drive the feedback limiter into each of its ranges, odd block lengths.
    struct Case { double sr; ChorusSettings settings; float level; int block; };
    const Case cases[] {
        { 48000.0, { -9.37f, -8.53f, 55.99f, 6.0f }, 0.5f, 64 },
        { 44100.0, { -4.0f, -4.0f, 70.0f, 6.0f }, 40.0f, 37 },
        { 8000.0, { -10.0f, -6.0f, 0.01f, 3.0f }, 2.0f, 1 },
        { 6000.0, { -5.0f, -7.0f, 30.0f, 6.0f }, 1.0f, 300 },
        { 192000.0, { -6.0f, -9.0f, 12.0f, 0.0f }, 0.01f, 4096 },
    };
    for (int64_t target : VeskTest::dispatchTargets())
    for (const Case& c : cases)
    {
        VeskTest::ForcedTarget forced(target);
        SCOPED_TRACE(VeskTest::targetName(target));
        auto in = noise((int) (0.6 * c.sr), 21);
        for (auto& x : in)
            x *= c.level;
        std::fill(in.begin() + (long) in.size() / 2, in.begin() + (long) in.size() * 3 / 4, 0.0f);
        Vesk::Chorus portable, wide;
        portable.prepare(c.sr);
        wide.prepare(c.sr);
        portable.wide = false;
        wide.wide = true;
        const auto a = runChorus(portable, in, c.sr, c.settings, c.block);
        const auto b = runChorus(wide, in, c.sr, c.settings, c.block);
        EXPECT_EQ(0, std::memcmp(a.t1.data(), b.t1.data(), a.t1.size() * sizeof(float))) << c.sr;
        EXPECT_EQ(0, std::memcmp(a.t2.data(), b.t2.data(), a.t2.size() * sizeof(float))) << c.sr;
        EXPECT_EQ(portable.line, wide.line) << c.sr;
        EXPECT_EQ(portable.feedback, wide.feedback) << c.sr;
        EXPECT_EQ(portable.phase1, wide.phase1) << c.sr;
        EXPECT_EQ(portable.writeIndex, wide.writeIndex) << c.sr;
    }
}
