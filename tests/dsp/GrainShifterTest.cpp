#include "dsp/GrainShifter.h"
#include "EffectsMeasure.h"
#include "support/HwyTargets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace effects_test;

namespace
{
std::vector<float> runShifter(Vesk::GrainShifter& shifter, const std::vector<float>& in, float ratio)
{
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = shifter.step(in[i], ratio);
    return out;
}
} // namespace

TEST(GrainShifter, MovesASineByItsRatio)
{
    // 1 kHz in: the strongest component comes out at r kHz (0.1 octave is about 1.2 semitones).
    const double sr = 48000.0;
    const int n = 4 * 48000;
    const auto in = sine(1000.0, sr, n);
    for (float rate : { 0.1f, -0.1f })
    {
        const float r = std::exp2(rate);
        Vesk::GrainShifter shifter;
        shifter.prepare(2880, 0.0f);
        const auto out = runShifter(shifter, in, r);
        const double shifted = amplitudeAt(out, 1000.0 * r, sr, n / 4, 3 * n / 4);
        const double original = amplitudeAt(out, 1000.0, sr, n / 4, 3 * n / 4);
        EXPECT_GT(shifted, 0.5) << rate;
        EXPECT_GT(dB(shifted / original), 20.0) << rate;
    }
}

TEST(GrainShifter, UnitRatioIsAFixedDelay)
{
    // With r = 1 the taps stand still at 1 and N/2 + 1 samples: an impulse comes out at both, weighted
    // by the windows sin^2(0) = 0 and sin^2(pi/2) = 1.
    Vesk::GrainShifter shifter;
    shifter.prepare(64, 0.0f);
    std::vector<float> in(200, 0.0f);
    in[0] = 1.0f;
    const auto out = runShifter(shifter, in, 1.0f);
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_NEAR(out[i], i == 33 ? 1.0f : 0.0f, 1e-6f) << i;
}

TEST(GrainShifter, WidePathGivesTheSameBitsAsThePortableOneOnEveryTarget)
{
    // Spans from the floor of the wide path up, ratios that wrap the phase often and
    // rarely, block lengths that leave short runs, and in-place processing. The last
    // cases set the phase step itself (0 takes the ratio's): steps that fall exactly half
    // an ulp between floats of the phase's binade, so that every rounded sum is a tie
    // (3/2 ulp in [0.5, 1), 5/2 ulp in [0.25, 0.5), up and down, from an odd multiple of
    // the ulp, where the first sum rounds the other way from the rest), a step far below the
    // phase's ulp, and phases that start near zero, where the binades are narrow.
    struct Case { int32_t span; float ratio; int block; float startPhase; bool inPlace; float step; };
    const Case cases[] {
        { 2880, 1.0352649238f, 64, 0.13f, false, 0.0f },
        { 2880, 0.9330329915f, 37, 0.92f, true, 0.0f },
        { 64, 1.5f, 200, 0.0f, false, 0.0f },
        { 64, 0.6f, 1, 0.5f, true, 0.0f },
        { 480, 1.0006933874f, 129, 0.99f, false, 0.0f },
        { 9600, 1.0f, 64, 0.75f, true, 0.0f },
        { 2880, 1.0f, 64, 0x1.800002p-1f, false, -0x3p-25f },
        { 2880, 1.0f, 61, 0x1.000002p-2f, false, 0x5p-27f },
        { 2880, 1.0f, 64, 0.4999f, true, -0x5p-27f },
        { 2880, 1.0f, 64, 0.6f, false, 0x1p-30f },
        { 2880, 1.0f, 64, 1e-6f, false, -0x1p-24f },
        { 480, 1.0f, 64, 3e-7f, false, 0x1p-22f },
    };
    for (int64_t target : VeskTest::dispatchTargets())
    for (const Case& c : cases)
    {
        VeskTest::ForcedTarget forced(target);
        SCOPED_TRACE(VeskTest::targetName(target));
        Vesk::GrainShifter portable, wide;
        portable.prepare(c.span, c.startPhase);
        wide.prepare(c.span, c.startPhase);
        portable.wide = false;
        wide.wide = true;
        const float step = c.step != 0.0f ? c.step : portable.phaseStep(c.ratio);

        auto in = noise(4 * (2 * c.span + 4) + 77);
        std::fill(in.begin() + (long) in.size() / 3, in.begin() + (long) in.size() / 2, 0.0f);
        std::vector<float> a(in.size()), b(in.size());
        for (size_t start = 0; start < in.size(); start += (size_t) c.block)
        {
            const int m = (int) std::min((size_t) c.block, in.size() - start);
            if (c.inPlace)
            {
                std::copy(in.begin() + (long) start, in.begin() + (long) start + m, a.begin() + (long) start);
                std::copy(in.begin() + (long) start, in.begin() + (long) start + m, b.begin() + (long) start);
                portable.process(a.data() + start, a.data() + start, m, step);
                wide.process(b.data() + start, b.data() + start, m, step);
            }
            else
            {
                portable.process(in.data() + start, a.data() + start, m, step);
                wide.process(in.data() + start, b.data() + start, m, step);
            }
        }
        ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << c.span << " " << c.ratio;
        EXPECT_EQ(portable.phase, wide.phase) << c.span;
        EXPECT_EQ(portable.writeIndex, wide.writeIndex) << c.span;
        EXPECT_EQ(portable.buffer, wide.buffer) << c.span;
    }
}

TEST(GrainShifter, StepsInsideOneBinadeAreTheSerialSumsExactly)
{
    // Where stepsInOneBinade says so, p + i d1 must be the serial sums' bits for every i up
    // to the count (the shifters, the chorus and the phaser take it instead of the steps);
    // where a step would cross a binade's edge, wrap, start at zero or round a tie the
    // other way next time, it must say no.
    const float ulp = std::ldexp(1.0f, -24); // in [0.5, 1)
    struct Case { const char* what; float p, step; int count; bool taken; };
    const Case cases[] = {
        { "shifter step up", 0.3f, 2.7e-6f, 64, true },
        { "shifter step down", 0.3f, -2.7e-6f, 64, true },
        { "long block, slow LFO", 0.6f, 1e-7f, 4096, true },
        { "step below half a unit", 0.7f, 1e-9f, 64, true },
        { "tie rounding to even each time", 0.75f, 1.5f * ulp, 64, true },
        { "tie rounding the other way next", 0.75f + ulp, 1.5f * ulp, 64, false },
        { "crosses 0.5 going up", 0.49999f, 2.7e-6f, 64, false },
        { "crosses 0.25 going down", 0.25001f, -2.7e-6f, 64, false },
        { "wraps past 1", 0.9999f, 1e-5f, 64, false },
        { "starts at zero", 0.0f, 1e-5f, 64, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        float d1 = 0.0f;
        const bool taken = Vesk::stepsInOneBinade(c.p, c.step, c.count, d1);
        EXPECT_EQ(taken, c.taken);
        if (! taken)
            continue;
        float serial = c.p;
        for (int i = 1; i <= c.count; ++i)
        {
            serial += c.step;
            if (serial >= 1.0f)
                serial -= 1.0f;
            else if (serial < 0.0f)
                serial += 1.0f;
            const float summed = c.p + (float) i * d1;
            ASSERT_EQ(0, std::memcmp(&summed, &serial, sizeof serial)) << i;
        }
    }
}
