#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// Single-precision sine and tanh for the per-sample paths, each with a stated maximum
// error; SimdMath-inl.h holds their vector copies, the same operations in the same order.
namespace Vesk
{
// sin(a) in single precision for a float angle a in [0, 2 pi) (2 pi times a phase): the
// nearest quarter turn q taken off in three parts (q times the first two is exact, q below
// 5), then the sine or cosine polynomial of the rest, |r| <= pi / 4, by q's quadrant. No
// fused multiply-adds, so the vector copy (SinTurn) gives the same bits on every target.
// Measured over every float in [0, 2 pi]: within 7.0e-8 of sin(a) (1.52 ulp at most); the
// sign is + below float(pi) and - from it on (as sinOf's, which ZeroDepthSine reads). It
// differs from sin(a) rounded once to float in 0.4 % of the angles, by an ulp.
namespace floatMath
{
constexpr float quarterTurns = 0.63661975f; // 2 / pi
constexpr float quarter1 = 1.5703125f, quarter2 = 4.837512969970703125e-4f, quarter3 = 7.54978995489188216e-8f;
constexpr float sin3 = -1.6666654611e-1f, sin5 = 8.3321608736e-3f, sin7 = -1.9515295891e-4f;
constexpr float cos4 = 4.166664568298827e-2f, cos6 = -1.388731625493765e-3f, cos8 = 2.443315711809948e-5f;
} // namespace floatMath

inline float sinTurn(float a) noexcept
{
    using namespace floatMath;
    const float q = std::nearbyint(a * quarterTurns);
    const float r = ((a - q * quarter1) - q * quarter2) - q * quarter3;
    const float z = r * r;
    const float s = ((sin7 * z + sin5) * z + sin3) * z * r + r;
    const float c = ((cos8 * z + cos6) * z + cos4) * z * z - 0.5f * z + 1.0f;
    const int quadrant = (int) q;
    const float v = (quadrant & 1) != 0 ? c : s;
    return (quadrant & 2) != 0 ? -v : v;
}

// tanh in single precision: below 0.625 the odd polynomial x + x^3 P(x^2), from there
// 1 - 2 / (e^2|x| + 1) with e^y = 2^n p(r), y = n ln 2 + r (ln 2 in two parts, the first
// times n exact), and 1 from 9.1 on, where tanh is within 2.5e-8 of it; NaN stays NaN. No
// fused multiply-adds, so the vector copy (TanhFloat) gives the same bits on every
// target. Measured over every normal float in (0, 9.5]: within 8.0e-8 of tanh (1.33 ulp at
// most).
namespace floatMath
{
constexpr float tanhSmall = 0.625f, tanhFlat = 9.1f;
constexpr float tanh3 = -3.33332819422e-1f, tanh5 = 1.33314422036e-1f, tanh7 = -5.37397155531e-2f,
                tanh9 = 2.06390887954e-2f, tanh11 = -5.70498872745e-3f;
constexpr float log2e = 1.44269504088896341f, ln2Hi = 0.693359375f, ln2Lo = -2.12194440e-4f;
constexpr float exp2c = 5.0000001201e-1f, exp3 = 1.6666665459e-1f, exp4 = 4.1665795894e-2f, exp5 = 8.3334519073e-3f,
                exp6 = 1.3981999507e-3f, exp7 = 1.9875691500e-4f;
} // namespace floatMath

inline float tanhFloat(float x) noexcept
{
    using namespace floatMath;
    if (x != x)
        return x;
    const float ax = std::fabs(x);
    float t = 1.0f;
    if (ax < tanhSmall)
    {
        const float z = ax * ax;
        t = ((((tanh11 * z + tanh9) * z + tanh7) * z + tanh5) * z + tanh3) * z * ax + ax;
    }
    else if (ax < tanhFlat)
    {
        const float y = 2.0f * ax;
        const float n = std::nearbyint(y * log2e);
        const float r = (y - n * ln2Hi) - n * ln2Lo;
        const float p = (((((exp7 * r + exp6) * r + exp5) * r + exp4) * r + exp3) * r + exp2c) * (r * r) + r + 1.0f;
        const uint32_t bits = (uint32_t) ((int) n + 127) << 23; // 2^n, n in [1, 27]
        float scale;
        std::memcpy(&scale, &bits, sizeof scale);
        t = 1.0f - 2.0f / (p * scale + 1.0f);
    }
    return x < 0.0f ? -t : t;
}
} // namespace Vesk
