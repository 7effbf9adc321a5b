#include "Phaser.h"

#include "FastMath.h"

#include "Silence.h"

#include <cmath>

namespace Vesk
{
namespace
{
constexpr float pi = 3.14159265358979f;
constexpr int controlInterval = 16;

} // namespace

void Phaser::prepare(double sr) noexcept
{
    sampleRate = sr;
    reset();
}

void Phaser::reset() noexcept
{
    lfoPhase = 0.0f;
    allpassState = {};
    allpassCoef = {};
}

void Phaser::process(float* s, int n, float rate, float modAmount, float width, float amount) noexcept
{
    const float sr = (float) sampleRate;
    const float increment = 440.0f * std::exp2(rate - 5.0f) / sr;
    const float depth = modAmount;
    const float mix = 0.1f * amount;

    if (skipSilence && allPositiveZero(allpassState.data(), 4) && allPositiveZero(s, n))
    {
        float phase = lfoPhase;
        for (int i = 0; i < n; ++i)
        {
            phase += increment;
            if (phase >= 1.0f)
                phase -= 1.0f;
        }
        lfoPhase = phase;
        return;
    }

    // The state runs in locals: the stores into s cannot touch it. The coefficients are
    // set at the start of every control interval, then the interval's samples run through
    // the four all-passes with nothing else in the loop.
    float phase = lfoPhase;
    std::array<float, 4> state = allpassState, coef = allpassCoef;
    for (int start = 0; start < n; start += controlInterval)
    {
        // LFO sweeps the first break frequency over 0..depth octaves above 13.75 Hz; each
        // further stage sits `width` octaves higher. Floor 20 Hz, ceiling 0.45 sr.
        const float m = (5.0f * sinOf(2.0f * pi * phase) + 5.0f) * depth * 0.1f;
        for (int k = 0; k < 4; ++k)
        {
            const float fk = 440.0f * std::exp2(m + (float) k * width - 5.0f);
            const float w = fk < 20.0f ? 20.0f * pi : pi * std::fmin(0.45f * sr, fk);
            const float g = std::tan(w / sr);
            coef[(size_t) k] = (g - 1.0f) / (g + 1.0f);
        }

        const int end = n - start < controlInterval ? n : start + controlInterval;
        const float c0 = coef[0], c1 = coef[1], c2 = coef[2], c3 = coef[3];
        float s0 = state[0], s1 = state[1], s2 = state[2], s3 = state[3];
        for (int i = start; i < end; ++i)
        {
            phase += increment;
            if (phase >= 1.0f)
                phase -= 1.0f;

            const float x = s[i];
            const float y0 = c0 * x + s0;
            s0 = x - c0 * y0;
            const float y1 = c1 * y0 + s1;
            s1 = y0 - c1 * y1;
            const float y2 = c2 * y1 + s2;
            s2 = y1 - c2 * y2;
            const float y3 = c3 * y2 + s3;
            s3 = y2 - c3 * y3;
            s[i] = x + mix * y3;
        }
        state = { s0, s1, s2, s3 };
    }
    lfoPhase = phase;
    allpassState = state;
    allpassCoef = coef;
}
} // namespace Vesk
