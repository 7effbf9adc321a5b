#include "dsp/Ensemble.h"
#include "EffectsMeasure.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace effects_test;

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
