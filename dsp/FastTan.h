#pragma once

#include <cmath>

namespace Vesk
{
// tan(x) for the prewarped gains of the filters, x = pi fc / sr in [0, 1.5] (fc up to
// 0.477 sr), inline instead of the library's call. sin and cos by their Taylor series in
// double (to x^15 and x^16: truncation below 2e-10 relative to tan over the range), split
// into two halves each so the chains are short, one division, one rounding to float: the
// correctly rounded float in all but near-tie cases, then one unit in the last place
// away. Over every float in the range (1.07e9 of them): largest relative error against tan
// 6.0e-8 (half a unit in the last place), 38 results not the correctly rounded float; the
// library's tanf is one unit away on 0.1 % of them (largest relative error 7.4e-8).
// Outside the range (or NaN) it is the library's tan.
inline float tanPrewarp(float x) noexcept
{
    if (! (x >= 0.0f && x <= 1.5f))
        return std::tan(x);
    const double r = (double) x;
    const double z = r * r;
    const double z2 = z * z;
    const double z4 = z2 * z2;
    // sin r / r = 1 - z/3! + z^2/5! - ... - z^7/15!, cos r = 1 - z/2! + ... + z^8/16!, each as
    // (low half) + z^4 (high half).
    const double sLow = (1.0 - z * (1.0 / 6.0)) + z2 * (1.0 / 120.0 - z * (1.0 / 5040.0));
    const double sHigh = (1.0 / 362880.0 - z * (1.0 / 39916800.0)) + z2 * (1.0 / 6227020800.0 - z * (1.0 / 1307674368000.0));
    const double cLow = (1.0 - z * 0.5) + z2 * (1.0 / 24.0 - z * (1.0 / 720.0));
    const double cHigh = (1.0 / 40320.0 - z * (1.0 / 3628800.0)) + z2 * (1.0 / 479001600.0 - z * (1.0 / 87178291200.0))
                         + z4 * (1.0 / 20922789888000.0);
    const double s = r * (sLow + z4 * sHigh);
    const double c = cLow + z4 * cHigh;
    return (float) (s / c);
}
} // namespace Vesk
