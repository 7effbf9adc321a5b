#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace Vesk
{
// Inline sine and tanh for the per-sample paths. Both take a float, work in double and
// round once at the end, so the result is the correctly rounded float in all but rare
// near-tie cases (then one unit in the last place away): the same values the library's
// float functions give, without a call per sample. A NaN argument gives NaN.

// sin(r) for r in [-pi/2, pi/2], Taylor series to r^15: truncation below 7e-12.
inline double sinNear0(double r) noexcept
{
    const double r2 = r * r;
    double p = -1.0 / 1307674368000.0;
    p = p * r2 + 1.0 / 6227020800.0;
    p = p * r2 - 1.0 / 39916800.0;
    p = p * r2 + 1.0 / 362880.0;
    p = p * r2 - 1.0 / 5040.0;
    p = p * r2 + 1.0 / 120.0;
    p = p * r2 - 1.0 / 6.0;
    return r + r * r2 * p;
}

// e^t for t in [0, ln 2], Taylor series to t^12 in Horner's order: truncation below 2e-12.
// 2^f for f in [0, 1) is expNear0(f ln 2).
inline double expNear0(double t) noexcept
{
    double q = 1.0 / 479001600.0;
    for (double c : { 1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0, 1.0 / 40320.0, 1.0 / 5040.0, 1.0 / 720.0, 1.0 / 120.0,
                      1.0 / 24.0, 1.0 / 6.0, 0.5, 1.0, 1.0 })
        q = q * t + c;
    return q;
}

// sin(a) for |a| up to a few turns (the LFO and window phases: 0 .. 2 pi).
inline float sinOf(float a) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    double r = (double) a;
    if (r > pi)
        r -= 2.0 * pi;
    if (r > pi || r < -pi)
        r -= 2.0 * pi * std::floor((r + pi) / (2.0 * pi));
    if (r > 0.5 * pi)
        r = pi - r;
    else if (r < -0.5 * pi)
        r = -pi - r;
    return (float) sinNear0(r);
}

// sin(a) for a in [0, pi], before the rounding to float: no branches, so a loop of these
// into a double array vectorises.
inline double sinHalfTurnWide(float a) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    const double r = (double) a;
    const double q = pi - r;
    return sinNear0(r < q ? r : q);
}

inline float sinOfHalfTurn(float a) noexcept { return (float) sinHalfTurnWide(a); }

// sin(a) for a in [0, 2 pi], before the rounding to float, without branches: |sin a| is
// sin of the distance from a to the nearest of 0, pi and 2 pi; the sign is that of pi - a.
inline double sinFullTurnWide(float a) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    const double r = (double) a;
    const double toPi = std::fabs(pi - r);
    const double toTwoPi = 2.0 * pi - r;
    double d = r < toPi ? r : toPi;
    d = d < toTwoPi ? d : toTwoPi;
    return std::copysign(sinNear0(d), pi - r);
}

// The grain windows sin^2(pi t) for t in [0, 1], in float: r = min(t, 1 - t) in [0, 1/2],
// sin(pi r) by its odd Taylor polynomial to r^13 (truncation below 7e-10), squared. Largest
// error against the exact window over every float t in [0, 1): 4.4e-7 (near t = 1/2, where
// the window is 1). The window half a cycle on is 1 - windowOf(t).
constexpr float windowCoefs[7] = { 0.00046630280576761234f, -0.007370430945714348f, 0.08214588661112819f,
                                   -0.5992645293207919f,     2.550164039877345f,    -5.167712780049969f,
                                   3.141592653589793f };

inline float windowOf(float t) noexcept
{
    const float u = 1.0f - t;
    const float r = t < u ? t : u;
    const float r2 = r * r;
    float p = windowCoefs[0];
    for (int k = 1; k < 7; ++k)
        p = p * r2 + windowCoefs[k];
    const float s = r * p;
    return s * s;
}

// tanh(x). Beyond |x| = 9.1 the float result is +-1 exactly.
inline float tanhOf(float x) noexcept
{
    const double ax = std::fabs((double) x);
    double t;
    if (! (ax < 9.1))
    {
        if (x != x)
            return x;
        t = 1.0;
    }
    else if (ax < 0.0625)
    {
        // Series to x^11: truncation below 1e-14 relative.
        const double x2 = ax * ax;
        double p = -1382.0 / 155925.0;
        p = p * x2 + 62.0 / 2835.0;
        p = p * x2 - 17.0 / 315.0;
        p = p * x2 + 2.0 / 15.0;
        p = p * x2 - 1.0 / 3.0;
        t = ax + ax * x2 * p;
    }
    else
    {
        // e = exp(2 ax) = 2^k 2^f, f in [0, 1); 2^f by its series to f^12 (below 2e-12).
        const double y = 2.0 * 1.4426950408889634074 * ax;
        const int k = (int) y;
        const double f = (y - (double) k) * 0.69314718055994530942;
        const double p = expNear0(f);
        uint64_t bits = (uint64_t) (1023 + k) << 52;
        double scale;
        std::memcpy(&scale, &bits, sizeof scale);
        const double e = p * scale;
        t = 1.0 - 2.0 / (e + 1.0);
    }
    return (float) (x < 0.0f ? -t : t);
}
} // namespace Vesk
