#pragma once

#include <cmath>

namespace Vesk
{
// tanh(x) for the string loop as a rational function in float: x p(x^2) / q(x^2), the
// argument held to |x| <= 7.9053 (tanh is 1 - 2.7e-7 there), and x itself below 0.0004
// (tanh x = x - x^3/3 there). Measured against tanh in double over every float: at most
// 4.1e-7 off, 6.9 units in the last place of the result (0.75 below 0.0004, 4.4 up to
// |x| = 1.5, where the string's arguments lie); never above 1. Mul then add, never fused, in this order: the
// vector form (PluckSoftClip-inl.h) does the same operations and gives the same bits.
// A NaN argument gives NaN.
namespace pluckTanh
{
constexpr float clamp = 7.90531110763549805f, tiny = 0.0004f;
constexpr float n13 = -2.76076847742355e-16f, n11 = 2.00018790482477e-13f, n9 = -8.60467152213735e-11f;
constexpr float n7 = 5.12229709037114e-08f, n5 = 1.48572235717979e-05f, n3 = 6.37261928875436e-04f;
constexpr float n1 = 4.89352455891786e-03f;
constexpr float d6 = 1.19825839466702e-06f, d4 = 1.18534705686654e-04f, d2 = 2.26843463243900e-03f;
constexpr float d0 = 4.89352518554385e-03f;
} // namespace pluckTanh

inline float stringTanh(float x) noexcept
{
    using namespace pluckTanh;
    const float ax = std::fabs(x);
    if (! (ax >= tiny))
        return x; // small, or NaN
    const float c = ax < clamp ? ax : clamp;
    const float x2 = c * c;
    float p = n13;
    p = p * x2 + n11;
    p = p * x2 + n9;
    p = p * x2 + n7;
    p = p * x2 + n5;
    p = p * x2 + n3;
    p = p * x2 + n1;
    float q = d6;
    q = q * x2 + d4;
    q = q * x2 + d2;
    q = q * x2 + d0;
    const float t = (p * c) / q;
    return x < 0.0f ? -t : t;
}

// The string loop's soft clip, 10 tanh(x), over a short array: n values from in to out.
inline void softClipTimesTen(const float* in, float* out, int n) noexcept
{
    for (int k = 0; k < n; ++k)
        out[k] = 10.0f * stringTanh(in[k]);
}

// The same through the Pluck voice's wide soft clip, on the dispatch target the voices use:
// n must be a multiple of 16.
void softClipTimesTenWide(const float* in, float* out, int n) noexcept;

} // namespace Vesk
