#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "FastMath.h"

namespace Vesk::pluckTuning
{
constexpr float pi = 3.14159265358979323846f;
constexpr double ln2 = 0.69314718055994530942;

// 2^x rounded once to float: 2^f by its series in double (f = x - floor x, to f^12:
// truncation below 2e-12) times 2^floor x from its bits. The correctly rounded power but
// for rare near-ties. x is held to [-150, 150] (the float result is 0 or infinity beyond
// either way); NaN gives NaN. The Pluck lanes' vector form does the same operations.
inline float exp2Of(float x) noexcept
{
    if (x != x)
        return x;
    const double y = std::min(150.0, std::max(-150.0, (double) x));
    const double k = std::floor(y);
    const double t = (y - k) * ln2;
    const double q = expNear0(t);
    const uint64_t bits = (uint64_t) ((int64_t) k + 1023) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return (float) (q * scale);
}

// tan(w) for w in [0, 0.45 pi], as sin / cos by their series in double (to w^15 and w^16:
// truncation below 1e-12 of the result over the range), rounded once to float: the
// correctly rounded tangent but for rare near-ties (then one unit in the last place off),
// without the library's argument reduction, which these angles never need.
inline float tanOfSmallAngle(float angle) noexcept
{
    const double w = (double) angle, w2 = w * w;
    double s = 1.0 / 1307674368000.0;
    s = s * w2 - 1.0 / 6227020800.0;
    s = s * w2 + 1.0 / 39916800.0;
    s = s * w2 - 1.0 / 362880.0;
    s = s * w2 + 1.0 / 5040.0;
    s = s * w2 - 1.0 / 120.0;
    s = s * w2 + 1.0 / 6.0;
    s = w - w * w2 * s;
    double c = 1.0 / 20922789888000.0;
    c = c * w2 - 1.0 / 87178291200.0;
    c = c * w2 + 1.0 / 479001600.0;
    c = c * w2 - 1.0 / 3628800.0;
    c = c * w2 + 1.0 / 40320.0;
    c = c * w2 - 1.0 / 720.0;
    c = c * w2 + 1.0 / 24.0;
    c = c * w2 - 0.5;
    c = 1.0 + w2 * c;
    return (float) (s / c);
}

// The prewarped angle of a cutoff fc at sample rate sr: fc held at 10 Hz below and 0.45 sr
// above (the comparisons in this order, as the vector form's Min).
inline float angleFor(float fc, float sr) noexcept
{
    const float w = fc < 10.0f ? 10.0f * pi : pi * (fc < 0.45f * sr ? fc : 0.45f * sr);
    return w / sr;
}

// The band-pass gain for a pitch in octaves (5 = 440 Hz), worked out at every control
// update as the amplitude envelope moves it.
inline float preFilterGain(float pitch, float sr) noexcept
{
    return tanOfSmallAngle(angleFor(440.0f * exp2Of(pitch - 5.0f), sr));
}
} // namespace Vesk::pluckTuning
