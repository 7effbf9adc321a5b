#include "dsp/Ensemble.h"
#include "EffectsMeasure.h"
#include "support/HwyTargets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace effects_test;

TEST(Ensemble, LineLengthFollowsSampleRateWithFloor)
{
    struct Case { double sr; int32_t n; };
    // The span is 0.06 s of samples: 0.06 * 44100 = 2646. At 1000 Hz that would be 60, so the
    // floor of 64 applies.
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
        // The rate is in octaves: 0.1 gives a ratio of about 1.072, and its reciprocal, about
        // 0.933, shifts down by the same interval.
        const float r = std::exp2(rate);
        // One line at 48 kHz is 2 * 2880 + 4 = 5764 samples. The stages fill one after another, so
        // it takes three lines, 17292 samples, before no leftover zeros can pull the level down.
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
    // 96 kHz gives spans of 5760, longer than the 2646 at 44.1 kHz, so the second prepare has to
    // resize the lines as well as clear them and restart the phases.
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
                // While the weights sum to 1 and none is negative, the output is a weighted mean
                // of past input and cannot exceed the noise's peak of 1.
                ASSERT_TRUE(std::isfinite(a) && std::abs(a) <= 1.0f) << sr << " " << a;
            }
        }
}

TEST(Ensemble, PassingSilenceQuicklyGivesTheSameBits)
{
    // Once the input has been zero for as long as the three stages' lines take to empty,
    // the lattices are not run; the phases and lines must still move on as if they had
    // been. Silences shorter than, between and beyond the one-, two- and three-stage
    // lengths, negative zeros, and sound after each.
    const double sr = 8000.0; // lines of 964 samples
    // 2 * 480 + 4 = 964, so the silences of 974, 1958 and 3092 samples end just past one, two and
    // three lines.
    const int line = 2 * 480 + 4;
    struct Piece { int samples; bool sound; };
    const std::vector<std::vector<Piece>> passages {
        { { 500, true }, { 3 * line + 200, false }, { 700, true } },
        { { 500, true }, { line + 10, false }, { 300, true }, { 2 * line + 30, false }, { 300, true } },
        { { 3 * line + 64, false }, { 100, true }, { 10 * line, false }, { 1, true }, { 4 * line, false }, { 900, true } },
    };
    for (size_t k = 0; k < passages.size(); ++k)
    {
        std::vector<std::vector<float>> outs;
        for (bool skip : { true, false })
        {
            Vesk::Ensemble ensemble;
            ensemble.prepare(sr);
            ensemble.skipSilence = skip;
            std::vector<float> in;
            // Restarting the seed here gives both runs the same input, while seed++ below gives
            // each sounding piece its own noise.
            uint32_t seed = 3;
            for (const Piece& piece : passages[k])
            {
                auto part = piece.sound ? noise(piece.samples, seed++) : std::vector<float>((size_t) piece.samples, 0.0f);
                if (! piece.sound)
                    for (size_t i = 0; i < part.size(); i += 5)
                        part[i] = -0.0f;
                in.insert(in.end(), part.begin(), part.end());
            }
            const float r1 = std::exp2(0.08f), r2 = std::exp2(0.03f);
            std::vector<float> out(2 * in.size());
            std::vector<float> a(64), b(64);
            for (size_t start = 0; start < in.size(); start += 64)
            {
                const int m = (int) std::min<size_t>(64, in.size() - start);
                // Pieces do not end on block borders: the first 500 samples are seven blocks and
                // 52 samples, so one block holds both sound and silence.
                ensemble.process(in.data() + start, a.data(), b.data(), m, r1, r2);
                std::copy_n(a.begin(), m, out.begin() + (long) start);
                std::copy_n(b.begin(), m, out.begin() + (long) (in.size() + start));
            }
            outs.push_back(std::move(out));
        }
        EXPECT_EQ(0, std::memcmp(outs[0].data(), outs[1].data(), outs[0].size() * sizeof(float))) << k;
    }
}

TEST(Ensemble, WidePathFollowsThePortableOneOnEveryTarget)
{
    // The wide path evaluates each window's polynomial, each tap's interpolation and each
    // shifter's mix of its taps in fused multiply-adds where the target has them, and mixes
    // a shifter's taps as u2 + (u1 - u2) w: the same phases and write positions, values
    // within a bound. For input in [-1, 1) every sample stays in [-1, 1] (taps, windows
    // and means are convex combinations), and per stage the two builds differ by at most
    // 1.4e-6: the two windows differ by at most 3.6e-7 (measured over every float phase in
    // [0, 1)), on taps that differ by at most 2; 2.4e-7 of each tap's roundings, 2.4e-7 and
    // 1.8e-7 of the two mixes' roundings, 6e-8 of the mean's. A stage passes its input's error on at a gain
    // of at most 1, so the three stages stay within 4.5e-6.
    constexpr float bound = 4.5e-6f;
    const auto largestGap = [](const std::vector<float>& x, const std::vector<float>& y) {
        float gap = 0.0f;
        for (size_t i = 0; i < x.size(); ++i)
            gap = std::max(gap, std::abs(x[i] - y[i]));
        return gap;
    };
    // Sample rates from the line floor up, the slowest and fastest ratios, and block
    // lengths that leave short runs.
    struct Case { double sr; float rate1; float rate2; int block; };
    const Case cases[] { { 48000.0, 0.011f, 0.018f, 64 }, { 1000.0, 0.1f, 0.001f, 37 },
                         { 8000.0, 0.1f, 0.1f, 1 }, { 192000.0, 0.05f, 0.002f, 300 } };
    for (int64_t target : VeskTest::dispatchTargets())
    for (const Case& c : cases)
    {
        VeskTest::ForcedTarget forced(target);
        SCOPED_TRACE(VeskTest::targetName(target));
        const auto in = noise((int) (0.5 * c.sr) + 1000, 9);
        const float r1 = std::exp2(c.rate1), r2 = std::exp2(c.rate2);
        std::vector<std::vector<float>> outs;
        std::vector<Vesk::Ensemble> ensembles(2);
        for (size_t e = 0; e < 2; ++e)
        {
            auto& ensemble = ensembles[e];
            ensemble.prepare(c.sr);
            ensemble.wide = e == 1;
            for (auto* lattice : { &ensemble.latticeA, &ensemble.latticeB })
                for (auto& s : *lattice)
                    s.wide = e == 1;
            std::vector<float> out(2 * in.size()), a((size_t) c.block), b((size_t) c.block);
            for (size_t start = 0; start < in.size(); start += (size_t) c.block)
            {
                const int m = (int) std::min<size_t>((size_t) c.block, in.size() - start);
                ensemble.process(in.data() + start, a.data(), b.data(), m, r1, r2);
                std::copy_n(a.begin(), m, out.begin() + (long) start);
                std::copy_n(b.begin(), m, out.begin() + (long) (in.size() + start));
            }
            outs.push_back(std::move(out));
        }
        EXPECT_LE(largestGap(outs[0], outs[1]), bound) << c.sr;
        for (size_t k = 0; k < 6; ++k)
            for (auto lattice : { &Vesk::Ensemble::latticeA, &Vesk::Ensemble::latticeB })
            {
                const auto& portable = (ensembles[0].*lattice)[k];
                const auto& wide = (ensembles[1].*lattice)[k];
                EXPECT_EQ(portable.phase, wide.phase) << c.sr << " " << k;
                EXPECT_EQ(portable.writeIndex, wide.writeIndex) << c.sr << " " << k;
                EXPECT_LE(largestGap(portable.buffer, wide.buffer), bound) << c.sr << " " << k;
                if (k < 2)
                {
                    EXPECT_EQ(portable.buffer, wide.buffer) << c.sr << " " << k; // the input itself
                }
            }
    }
}
