/*
 * Handles a phaser block: over silence with settled all-passes process moves only the LFO on,
 * otherwise processFrom filters the samples and calls updateCoefficients every 16 of them for the
 * swept break frequencies.
 */
#include "Phaser.h"

#include "FastMath.h"

#include "Silence.h"

#include <cmath>

namespace Vesk
{
namespace
{
constexpr float pi = 3.14159265358979f;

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

    if (skipSilence && allPositiveZero(allpassState.data(), 4) && allPositiveZero(s, n))
    {
        float phase = lfoPhase;
        // Stepped one sample at a time as in processFrom, so the phase rounds to the same value as
        // in a block that runs.
        for (int i = 0; i < n; ++i)
        {
            phase += increment;
            if (phase >= 1.0f)
                phase -= 1.0f;
        }
        lfoPhase = phase;
        return;
    }

    processFrom(s, n, rate, modAmount, width, amount, [](float x) { return x; });
}

void Phaser::updateCoefficients(std::array<float, 4>& coef, float phase, float depth, float width) const noexcept
{
    // LFO sweeps the first break frequency over 0..depth octaves above 13.75 Hz; each
    // further stage sits `width` octaves higher. Floor 20 Hz, ceiling 0.45 sr.
    const float sr = (float) sampleRate;
    const float m = (5.0f * sinOf(2.0f * pi * phase) + 5.0f) * depth * 0.1f;
    for (int k = 0; k < 4; ++k)
    {
        const float fk = 440.0f * std::exp2(m + (float) k * width - 5.0f);
        // The ceiling keeps w / sr at or below 0.45 pi, short of the pole of tan at pi / 2, so g
        // stays finite and positive.
        const float w = fk < 20.0f ? 20.0f * pi : pi * std::fmin(0.45f * sr, fk);
        const float g = std::tan(w / sr);
        coef[(size_t) k] = (g - 1.0f) / (g + 1.0f);
    }
}
} // namespace Vesk
