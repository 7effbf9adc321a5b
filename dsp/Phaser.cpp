#include "Phaser.h"

#include "FastMath.h"
#include "FastTan.h"
#include "GrainShifter.h"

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
    const float increment = incrementFor(rate);

    if (skipSilence && allPositiveZero(allpassState.data(), 4) && allPositiveZero(s, n))
    {
        // The LFO's serial steps; their exact sum at once where they stay inside one
        // binade (no wrap).
        float phase = lfoPhase, d1;
        if (n > 0 && stepsInOneBinade(phase, increment, n, d1))
            phase = phase + (float) n * d1;
        else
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

std::array<float, 4> Phaser::spreadOf(float width) noexcept
{
    return { 1.0f, std::exp2(width), std::exp2(2.0f * width), std::exp2(3.0f * width) };
}

void Phaser::updateCoefficients(std::array<float, 4>& coef, float phase, float depth,
                                const std::array<float, 4>& spread) const noexcept
{
    // LFO sweeps the first break frequency over 0..depth octaves above 13.75 Hz; each
    // further stage sits `width` octaves higher (spread). Floor 20 Hz, ceiling 0.45 sr, so
    // the prewarp angle pi f / sr stays in [0, 0.45 pi], inside allpassOfPrewarp's range.
    const float sr = (float) sampleRate;
    const float m = (5.0f * sinOf(2.0f * pi * phase) + 5.0f) * depth * 0.1f;
    const float first = 13.75f * std::exp2(m);
    const float top = 0.45f * sr;
    // The prewarp angle pi f / sr as f (pi / sr): a product instead of a division.
    const float radiansPerHz = pi / sr;
    for (size_t k = 0; k < 4; ++k)
    {
        const float fk = first * spread[k];
        const float f = fk < 20.0f ? 20.0f : (fk < top ? fk : top); // fmin(top, fk): fk is no NaN
        coef[k] = allpassOfPrewarp(f * radiansPerHz);
    }
}
} // namespace Vesk
