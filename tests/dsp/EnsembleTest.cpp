#include "dsp/Ensemble.h"
#include "EffectsMeasure.h"

#include <gtest/gtest.h>

#include <cmath>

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

TEST(Ensemble, LineLengthFollowsSampleRateWithFloor)
{
    struct Case { double sr; int32_t n; };
    for (const Case c : { Case { 44100.0, 2646 }, Case { 48000.0, 2880 }, Case { 8000.0, 480 }, Case { 1000.0, 64 } })
    {
        Vesk::Ensemble ensemble;
        ensemble.prepare(c.sr);
        for (const auto* lattice : { &ensemble.latticeA, &ensemble.latticeB })
            for (const auto& s : *lattice)
            {
                EXPECT_EQ(s.span, c.n) << c.sr;
                EXPECT_EQ((int32_t) s.buffer.size(), 2 * c.n + 4) << c.sr;
            }
    }
}

TEST(Ensemble, ConstantInputKeepsItsLevelThroughEachLattice)
{
    // The two windows of a shifter sum to 1 and each stage averages its pair, so once the
    // lines are full a constant comes out at the same level, whatever the ratios.
    for (float rate : { 0.001f, 0.05f, 0.1f })
    {
        Vesk::Ensemble ensemble;
        ensemble.prepare(48000.0);
        const float r = std::exp2(rate);
        const int fill = 3 * (2 * 2880 + 4);
        for (int i = 0; i < fill; ++i)
        {
            Vesk::Ensemble::processLattice(ensemble.latticeA, 0.7f, r, 1.0f / r);
            Vesk::Ensemble::processLattice(ensemble.latticeB, 0.7f, r, 1.0f / r);
        }
        for (int i = 0; i < 20000; ++i)
        {
            ASSERT_NEAR(Vesk::Ensemble::processLattice(ensemble.latticeA, 0.7f, r, 1.0f / r), 0.7f, 1e-4f) << rate;
            ASSERT_NEAR(Vesk::Ensemble::processLattice(ensemble.latticeB, 0.7f, r, 1.0f / r), 0.7f, 1e-4f) << rate;
        }
    }
}

TEST(Ensemble, ShifterMovesASineByItsRatio)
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

TEST(Ensemble, UnitRatioIsAFixedDelay)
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

TEST(Ensemble, PrepareAfterUseEqualsFreshInstance)
{
    const float r1 = std::exp2(0.07f), r2 = std::exp2(0.02f);
    Vesk::Ensemble used;
    used.prepare(96000.0);
    for (float x : noise(10000))
    {
        Vesk::Ensemble::processLattice(used.latticeA, x, r1, 1.0f / r1);
        Vesk::Ensemble::processLattice(used.latticeB, x, r2, 1.0f / r2);
    }
    used.prepare(44100.0);

    Vesk::Ensemble fresh;
    fresh.prepare(44100.0);
    for (float x : noise(6000, 5))
    {
        ASSERT_EQ(Vesk::Ensemble::processLattice(used.latticeA, x, r1, 1.0f / r1),
                  Vesk::Ensemble::processLattice(fresh.latticeA, x, r1, 1.0f / r1));
        ASSERT_EQ(Vesk::Ensemble::processLattice(used.latticeB, x, r2, 1.0f / r2),
                  Vesk::Ensemble::processLattice(fresh.latticeB, x, r2, 1.0f / r2));
    }
}

TEST(Ensemble, BoundedAtExtremeRatiosAndSampleRates)
{
    for (double sr : { 8000.0, 192000.0 })
        for (float rate : { 0.001f, 0.1f })
        {
            Vesk::Ensemble ensemble;
            ensemble.prepare(sr);
            const float r = std::exp2(rate);
            for (float x : noise((int) sr))
            {
                const float a = Vesk::Ensemble::processLattice(ensemble.latticeA, x, r, 1.0f / r);
                ASSERT_TRUE(std::isfinite(a) && std::abs(a) <= 1.0f) << sr << " " << a;
            }
        }
}
