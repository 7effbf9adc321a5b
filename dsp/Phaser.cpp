#include "Phaser.h"

#include "FastMath.h"
#include "FastTan.h"
#include "GrainShifter.h"

#include "Silence.h"

#include <cmath>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/Phaser.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace Vesk::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// allpassOfPrewarp of the prewarp angles x[0 .. count) (count a multiple of 4, every angle
// in [0, 1.5]) into out, the double lanes with the scalar's operations in its order (no
// fused multiply-adds), so the same bits: the four stages' divisions of a set in one or
// two vector divisions instead of four scalar ones.
void AllpassOfPrewarp(const float* x, float* out, int count)
{
    const hn::CappedTag<double, 4> dd;
    const hn::Rebind<float, decltype(dd)> df;
    const int lanes = (int) hn::Lanes(dd);
    for (int i = 0; i < count; i += lanes)
    {
        const auto r = hn::PromoteTo(dd, hn::LoadU(df, x + i));
        const auto z = hn::Mul(r, r);
        auto p = hn::Add(hn::Mul(hn::Set(dd, -36.0), z), hn::Set(dd, 6930.0));
        p = hn::Sub(hn::Mul(p, z), hn::Set(dd, 270270.0));
        p = hn::Add(hn::Mul(p, z), hn::Set(dd, 2027025.0));
        const auto num = hn::Mul(r, p);
        auto q = hn::Sub(z, hn::Set(dd, 630.0));
        q = hn::Add(hn::Mul(q, z), hn::Set(dd, 51975.0));
        q = hn::Sub(hn::Mul(q, z), hn::Set(dd, 945945.0));
        const auto den = hn::Add(hn::Mul(q, z), hn::Set(dd, 2027025.0));
        hn::StoreU(hn::DemoteTo(df, hn::Div(hn::Sub(num, den), hn::Add(num, den))), df, out + i);
    }
}
} // namespace Vesk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vesk
{
HWY_EXPORT(AllpassOfPrewarp);

namespace
{
constexpr float pi = 3.14159265358979f;

// The phase after `count` LFO steps (each sum rounded, wrapped into [0, 1)): the serial
// steps' exact sum at once where they stay inside one binade.
float stepped(float phase, float increment, int count) noexcept
{
    float d1;
    if (count > 0 && stepsInOneBinade(phase, increment, count, d1))
        return phase + (float) count * d1;
    for (int i = 0; i < count; ++i)
    {
        phase += increment;
        if (phase >= 1.0f)
            phase -= 1.0f;
    }
    return phase;
}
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
        lfoPhase = stepped(lfoPhase, increment, n);
        return;
    }

    processFrom(s, n, rate, modAmount, width, amount, [](float x) { return x; });
}

std::array<float, 4> Phaser::spreadOf(float width) noexcept
{
    return { 1.0f, std::exp2(width), std::exp2(2.0f * width), std::exp2(3.0f * width) };
}

// LFO sweeps the first break frequency over 0..depth octaves above 13.75 Hz; each further
// stage sits `width` octaves higher (spread). Floor 20 Hz, ceiling 0.45 sr, so the prewarp
// angle pi f / sr stays in [0, 0.45 pi], inside allpassOfPrewarp's range.
void Phaser::updateCoefficients(std::array<float, 4>& coef, float phase, float depth,
                                const std::array<float, 4>& spread) const noexcept
{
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

float Phaser::runCoefficients(float (*coefs)[4], float phase, float increment, int m, float depth,
                              const std::array<float, 4>& spread) const noexcept
{
    constexpr int controlInterval = 16;
    const int sets = (m + controlInterval - 1) / controlInterval;
    if (! wide)
    {
        for (int j = 0; j < sets; ++j)
        {
            std::array<float, 4> coef {};
            updateCoefficients(coef, phase, depth, spread);
            for (size_t k = 0; k < 4; ++k)
                coefs[j][k] = coef[k];
            phase = stepped(phase, increment, m - controlInterval * j < controlInterval ? m - controlInterval * j
                                                                                          : controlInterval);
        }
        return phase;
    }

    // updateCoefficients's angles for every set, then their all-pass coefficients at once.
    const float sr = (float) sampleRate;
    const float top = 0.45f * sr;
    const float radiansPerHz = pi / sr;
    alignas(32) float angles[4 * 4];
    bool inRange = true;
    for (int j = 0; j < sets; ++j)
    {
        const float mod = (5.0f * sinOf(2.0f * pi * phase) + 5.0f) * depth * 0.1f;
        const float first = 13.75f * std::exp2(mod);
        for (size_t k = 0; k < 4; ++k)
        {
            const float fk = first * spread[k];
            const float f = fk < 20.0f ? 20.0f : (fk < top ? fk : top);
            const float x = f * radiansPerHz;
            angles[4 * j + (int) k] = x;
            inRange = inRange && x >= 0.0f && x <= 1.5f;
        }
        phase = stepped(phase, increment,
                        m - controlInterval * j < controlInterval ? m - controlInterval * j : controlInterval);
    }
    if (inRange)
        HWY_DYNAMIC_DISPATCH(AllpassOfPrewarp)(angles, &coefs[0][0], 4 * sets);
    else
        for (int i = 0; i < 4 * sets; ++i)
            coefs[i / 4][i % 4] = allpassOfPrewarp(angles[i]);
    return phase;
}
} // namespace Vesk
#endif // HWY_ONCE
