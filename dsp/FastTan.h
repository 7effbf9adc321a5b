#pragma once

#include <cmath>

namespace Vesk
{
// tan(x) for the prewarped gains of the filters, x = pi fc / sr in [0, 1.5] (fc up to
// 0.477 sr), inline instead of the library's call: the continued fraction
// x / (1 - x^2 / (3 - x^2 / (5 - ... / 15))) as one ratio of polynomials in x^2, in double
// (truncation below 1.8e-10 relative over the range), one division, one rounding to float.
// Over every float in the range (1.07e9 of them) the largest relative error against tan is
// 6.0e-8 (half a unit in the last place), and all but 915 results are the correctly
// rounded float (those one unit away); the library's tanf is one unit away on 0.1 % of
// them (largest relative error 7.4e-8). Outside the range (or NaN) it is the library's tan.
inline float tanPrewarp(float x) noexcept
{
    if (! (x >= 0.0f && x <= 1.5f))
        return std::tan(x);
    const double r = (double) x;
    const double z = r * r;
    const double num = ((-36.0 * z + 6930.0) * z - 270270.0) * z + 2027025.0;
    const double den = (((z - 630.0) * z + 51975.0) * z - 945945.0) * z + 2027025.0;
    return (float) (r * num / den);
}

// (tan x - 1) / (tan x + 1), the first-order all-pass coefficient of a prewarped break
// frequency, for x in [0, 1.5] as tanPrewarp: with tan x = x num / den it is
// (x num - den) / (x num + den), one division in double and one rounding to float (no float
// tan, no second division). The result lies in [-1, 0.87]; the largest error against the
// exact value is 6.0e-8 absolute (half a unit in the last place of the larger results;
// see FastTanTest). Outside the range it is the library's.
inline float allpassOfPrewarp(float x) noexcept
{
    if (! (x >= 0.0f && x <= 1.5f))
    {
        const float g = std::tan(x);
        return (g - 1.0f) / (g + 1.0f);
    }
    const double r = (double) x;
    const double z = r * r;
    const double num = r * (((-36.0 * z + 6930.0) * z - 270270.0) * z + 2027025.0);
    const double den = (((z - 630.0) * z + 51975.0) * z - 945945.0) * z + 2027025.0;
    return (float) ((num - den) / (num + den));
}
} // namespace Vesk
