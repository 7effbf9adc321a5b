#include "dsp/GrainShifter.h"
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
