#include "dsp/Phaser.h"
#include "EffectsMeasure.h"
#include "support/HwyTargets.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace effects_test;

namespace
{
struct PhaserSettings
{
    float rate = -8.0f, modAmount = 0.0f, width = 0.1f, amount = 10.0f;
};

std::vector<float> runPhaser(Vesk::Phaser& phaser, std::vector<float> s, const PhaserSettings& p, int block = 512)
{
    for (int start = 0; start < (int) s.size(); start += block)
        phaser.process(s.data() + start, std::min(block, (int) s.size() - start), p.rate, p.modAmount, p.width, p.amount);
    return s;
}

// Gain in dB of a sine at hz through a freshly prepared phaser, measured over the second half of 2 s.
double phaserGainDb(double hz, double sr, const PhaserSettings& p)
{
    Vesk::Phaser phaser;
    phaser.prepare(sr);
    const int n = (int) (2 * sr);
    const auto out = runPhaser(phaser, sine(hz, sr, n), p);
    return dB(amplitudeAt(out, hz, sr, n / 2, n / 2));
}

// With no modulation and width 0.1 all four break frequencies lie below 20 Hz and are held
// at the 20 Hz floor. Each section then turns the phase by -2 atan(tan(pi f / sr) / tan(pi 20 / sr)):
// -90 degrees at 20 Hz (sum -360: the wet path adds in phase, +6 dB at full amount) and
// -135 degrees where tan(pi f / sr) = tan(67.5 deg) tan(pi 20 / sr) (sum -540: a notch).
double notchHz(double sr)
{
    return sr / pi * std::atan(std::tan(67.5 * pi / 180.0) * std::tan(pi * 20.0 / sr));
}
} // namespace

TEST(Phaser, AmountZeroLeavesSignalUnchanged)
{
    Vesk::Phaser phaser;
    phaser.prepare(48000.0);
    const auto in = noise(4096);
    const auto out = runPhaser(phaser, in, { -3.0f, 10.0f, 4.0f, 0.0f });
    EXPECT_EQ(in, out);
}

TEST(Phaser, FixedSectionsAtTwentyHzFloor)
{
    const double sr = 48000.0;
    const PhaserSettings full;
    EXPECT_NEAR(phaserGainDb(20.0, sr, full), 6.02, 0.2);
    EXPECT_LT(phaserGainDb(notchHz(sr), sr, full), -30.0);
    EXPECT_NEAR(phaserGainDb(5000.0, sr, full), 6.02, 0.2); // far above: sections near -180 each

    PhaserSettings half = full;
    half.amount = 5.0f; // notch depth 1 - 0.5
    EXPECT_NEAR(phaserGainDb(notchHz(sr), sr, half), dB(0.5), 0.3);
}

TEST(Phaser, ModulationMovesTheNotch)
{
    // A 1 kHz sine under a 3.4 Hz LFO over 0..10 octaves: the level swings by far more than
    // it would with fixed sections.
    const double sr = 48000.0;
    Vesk::Phaser phaser;
    phaser.prepare(sr);
    const int n = (int) sr;
    const auto out = runPhaser(phaser, sine(1000.0, sr, n), { -2.0f, 10.0f, 1.0f, 10.0f });
    double lo = 1e9, hi = 0.0;
    for (int start = n / 4; start + 480 <= n; start += 480)
    {
        const double a = amplitudeAt(out, 1000.0, sr, start, 480);
        lo = std::min(lo, a);
        hi = std::max(hi, a);
    }
    EXPECT_GT(dB(hi / lo), 12.0);
}

TEST(Phaser, PrepareAfterUseEqualsFreshInstance)
{
    const PhaserSettings p { -2.0f, 7.0f, 2.0f, 6.0f };
    Vesk::Phaser used;
    used.prepare(44100.0);
    runPhaser(used, noise(5000, 7), p);
    used.prepare(48000.0);

    Vesk::Phaser fresh;
    fresh.prepare(48000.0);
    const auto in = noise(3000, 99);
    EXPECT_EQ(runPhaser(used, in, p, 100), runPhaser(fresh, in, p, 100));
}

TEST(Phaser, FiniteAtExtremesAndSampleRates)
{
    const PhaserSettings extremes[] = { { -10.0f, 0.0f, 0.1f, 0.0f }, { -2.0f, 10.0f, 4.0f, 10.0f },
                                        { -10.0f, 10.0f, 4.0f, 10.0f }, { -2.0f, 0.0f, 0.1f, 10.0f } };
    for (double sr : { 8000.0, 22050.0, 44100.0, 96000.0, 192000.0 })
        for (const auto& p : extremes)
        {
            Vesk::Phaser phaser;
            phaser.prepare(sr);
            const auto out = runPhaser(phaser, noise((int) (sr / 2)), p, 333);
            for (float y : out)
                ASSERT_TRUE(std::isfinite(y) && std::abs(y) < 20.0f) << "sr " << sr << " y " << y;
        }
}

TEST(Phaser, WideCoefficientsGiveTheSameBitsAsThePortableOnesOnEveryTarget)
{
    // Sweeps from the 20 Hz floor to the 0.45 sr ceiling, rates that wrap the LFO inside a
    // run, and blocks that end inside a control interval.
    struct Case { double sr; PhaserSettings p; int block; };
    const Case cases[] { { 48000.0, { -2.0f, 10.0f, 4.0f, 10.0f }, 64 }, { 44100.0, { -8.16f, 1.95f, 2.32f, 2.45f }, 37 },
                         { 8000.0, { -2.0f, 10.0f, 1.0f, 6.0f }, 1 }, { 192000.0, { -5.0f, 7.0f, 0.1f, 10.0f }, 333 } };
    for (int64_t target : VeskTest::dispatchTargets())
        for (const Case& c : cases)
        {
            VeskTest::ForcedTarget forced(target);
            SCOPED_TRACE(VeskTest::targetName(target));
            Vesk::Phaser phasers[2];
            std::vector<float> outs[2];
            for (int e = 0; e < 2; ++e)
            {
                phasers[e].prepare(c.sr);
                phasers[e].wide = e == 1;
                outs[e] = runPhaser(phasers[e], noise((int) c.sr / 2, 21), c.p, c.block);
            }
            EXPECT_EQ(outs[0], outs[1]) << c.sr;
            EXPECT_EQ(phasers[0].lfoPhase, phasers[1].lfoPhase) << c.sr;
            EXPECT_EQ(phasers[0].allpassState, phasers[1].allpassState) << c.sr;
            EXPECT_EQ(phasers[0].allpassCoef, phasers[1].allpassCoef) << c.sr;
        }
}
