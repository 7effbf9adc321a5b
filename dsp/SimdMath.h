#pragma once

// AVX2 builds of the FastMath sine and tanh, four doubles at a time with exactly the scalar
// operations, for the voices', effects' and modulation generators' AVX2 loops. Include only from
// code built where VESK_HAS_AVX2_PATHS is set; call only from target("avx2") functions.

#include "SimdSupport.h"

#if VESK_HAS_AVX2_PATHS
#include <cstdint>
#include <immintrin.h>

namespace Vesk::Avx2
{
#define VESK_AVX2 __attribute__((target("avx2"))) inline

// sinNear0 of four arguments.
VESK_AVX2 __m256d sinNear0(__m256d r) noexcept
{
    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d p = _mm256_set1_pd(-1.0 / 1307674368000.0);
    p = _mm256_add_pd(_mm256_mul_pd(p, r2), _mm256_set1_pd(1.0 / 6227020800.0));
    p = _mm256_sub_pd(_mm256_mul_pd(p, r2), _mm256_set1_pd(1.0 / 39916800.0));
    p = _mm256_add_pd(_mm256_mul_pd(p, r2), _mm256_set1_pd(1.0 / 362880.0));
    p = _mm256_sub_pd(_mm256_mul_pd(p, r2), _mm256_set1_pd(1.0 / 5040.0));
    p = _mm256_add_pd(_mm256_mul_pd(p, r2), _mm256_set1_pd(1.0 / 120.0));
    p = _mm256_sub_pd(_mm256_mul_pd(p, r2), _mm256_set1_pd(1.0 / 6.0));
    return _mm256_add_pd(r, _mm256_mul_pd(_mm256_mul_pd(r, r2), p));
}

// sinOfHalfTurn of four floats.
VESK_AVX2 __m128 sinOfHalfTurn(__m128 a) noexcept
{
    const __m256d pi = _mm256_set1_pd(3.14159265358979323846);
    const __m256d r = _mm256_cvtps_pd(a);
    return _mm256_cvtpd_ps(sinNear0(_mm256_min_pd(r, _mm256_sub_pd(pi, r)))); // r < pi - r ? r : pi - r
}

// sinOf of four floats, every branch of the scalar one as a select.
VESK_AVX2 __m128 sinOf(__m128 a) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    const __m256d piV = _mm256_set1_pd(pi), twoPi = _mm256_set1_pd(2.0 * pi);
    __m256d r = _mm256_cvtps_pd(a);
    r = _mm256_blendv_pd(r, _mm256_sub_pd(r, twoPi), _mm256_cmp_pd(r, piV, _CMP_GT_OQ));
    const __m256d outside = _mm256_or_pd(_mm256_cmp_pd(r, piV, _CMP_GT_OQ), _mm256_cmp_pd(r, _mm256_set1_pd(-pi), _CMP_LT_OQ));
    const __m256d turns = _mm256_floor_pd(_mm256_div_pd(_mm256_add_pd(r, piV), twoPi));
    r = _mm256_blendv_pd(r, _mm256_sub_pd(r, _mm256_mul_pd(twoPi, turns)), outside);
    const __m256d above = _mm256_cmp_pd(r, _mm256_set1_pd(0.5 * pi), _CMP_GT_OQ);
    const __m256d below = _mm256_cmp_pd(r, _mm256_set1_pd(-0.5 * pi), _CMP_LT_OQ);
    r = _mm256_blendv_pd(_mm256_blendv_pd(r, _mm256_sub_pd(_mm256_set1_pd(-pi), r), below), _mm256_sub_pd(piV, r), above);
    return _mm256_cvtpd_ps(sinNear0(r));
}

// sinFullTurnWide of four floats (before the rounding to float).
VESK_AVX2 __m256d sinFullTurnWide(__m128 a) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    const __m256d piV = _mm256_set1_pd(pi);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d r = _mm256_cvtps_pd(a);
    const __m256d fromPi = _mm256_sub_pd(piV, r);
    const __m256d toPi = _mm256_andnot_pd(sign, fromPi);
    const __m256d toTwoPi = _mm256_sub_pd(_mm256_set1_pd(2.0 * pi), r);
    const __m256d d = _mm256_min_pd(_mm256_min_pd(r, toPi), toTwoPi);
    const __m256d s = sinNear0(d);
    return _mm256_or_pd(_mm256_andnot_pd(sign, s), _mm256_and_pd(sign, fromPi)); // copysign(s, pi - r)
}

// tanhOf of four floats in double, the same operations in the same order as the scalar one;
// the series and the exponential are each worked out only when some lane needs it, and
// each lane keeps the one tanhOf would take.
VESK_AVX2 __m128 tanhOf(__m128 x) noexcept
{
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d ax = _mm256_andnot_pd(sign, _mm256_cvtps_pd(x));
    const __m256d small = _mm256_cmp_pd(ax, _mm256_set1_pd(0.0625), _CMP_LT_OQ);
    const int smallLanes = _mm256_movemask_pd(small);

    __m256d series = one;
    if (smallLanes != 0)
    {
        const __m256d x2 = _mm256_mul_pd(ax, ax);
        __m256d p = _mm256_set1_pd(-1382.0 / 155925.0);
        p = _mm256_add_pd(_mm256_mul_pd(p, x2), _mm256_set1_pd(62.0 / 2835.0));
        p = _mm256_sub_pd(_mm256_mul_pd(p, x2), _mm256_set1_pd(17.0 / 315.0));
        p = _mm256_add_pd(_mm256_mul_pd(p, x2), _mm256_set1_pd(2.0 / 15.0));
        p = _mm256_sub_pd(_mm256_mul_pd(p, x2), _mm256_set1_pd(1.0 / 3.0));
        series = _mm256_add_pd(ax, _mm256_mul_pd(_mm256_mul_pd(ax, x2), p));
    }

    __m256d expo = one;
    if (smallLanes != 15)
    {
        const __m256d y = _mm256_mul_pd(_mm256_set1_pd(2.0 * 1.4426950408889634074), ax);
        const __m128i k = _mm256_cvttpd_epi32(y);
        const __m256d f = _mm256_mul_pd(_mm256_sub_pd(y, _mm256_cvtepi32_pd(k)), _mm256_set1_pd(0.69314718055994530942));
        __m256d q = _mm256_set1_pd(1.0 / 479001600.0);
        q = _mm256_add_pd(_mm256_mul_pd(q, f), _mm256_set1_pd(1.0 / 39916800.0));
        q = _mm256_add_pd(_mm256_mul_pd(q, f), _mm256_set1_pd(1.0 / 3628800.0));
        q = _mm256_add_pd(_mm256_mul_pd(q, f), _mm256_set1_pd(1.0 / 362880.0));
        q = _mm256_add_pd(_mm256_mul_pd(q, f), _mm256_set1_pd(1.0 / 40320.0));
        q = _mm256_add_pd(_mm256_mul_pd(q, f), _mm256_set1_pd(1.0 / 5040.0));
        q = _mm256_add_pd(_mm256_mul_pd(q, f), _mm256_set1_pd(1.0 / 720.0));
        q = _mm256_add_pd(_mm256_mul_pd(q, f), _mm256_set1_pd(1.0 / 120.0));
        q = _mm256_add_pd(_mm256_mul_pd(q, f), _mm256_set1_pd(1.0 / 24.0));
        q = _mm256_add_pd(_mm256_mul_pd(q, f), _mm256_set1_pd(1.0 / 6.0));
        q = _mm256_add_pd(_mm256_mul_pd(q, f), _mm256_set1_pd(0.5));
        q = _mm256_add_pd(_mm256_mul_pd(q, f), _mm256_set1_pd(1.0));
        q = _mm256_add_pd(_mm256_mul_pd(q, f), _mm256_set1_pd(1.0));
        const __m256d scale = _mm256_castsi256_pd(
            _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm_add_epi32(k, _mm_set1_epi32(1023))), 52));
        const __m256d e = _mm256_mul_pd(q, scale);
        expo = _mm256_sub_pd(one, _mm256_div_pd(_mm256_set1_pd(2.0), _mm256_add_pd(e, one)));
    }

    const __m256d big = _mm256_cmp_pd(ax, _mm256_set1_pd(9.1), _CMP_NLT_UQ); // ! (ax < 9.1)
    const __m256d t = _mm256_blendv_pd(_mm256_blendv_pd(expo, series, small), one, big);
    const __m128 r = _mm256_cvtpd_ps(t);
    const __m128 signed_ = _mm_blendv_ps(r, _mm_xor_ps(r, _mm_set1_ps(-0.0f)), _mm_cmplt_ps(x, _mm_setzero_ps()));
    return _mm_blendv_ps(signed_, x, _mm_cmpunord_ps(x, x)); // NaN in, NaN out
}

// readBehind for eight delays behind eight write positions wi in [0, size); sizeF is
// (float) size. Every delay must lie in [0, size).
VESK_AVX2 __m256 readBehind(const float* line, __m256i size, __m256 sizeF, __m256i wi, __m256 delay) noexcept
{
    const __m256 q0 = _mm256_sub_ps(_mm256_cvtepi32_ps(wi), delay);
    const __m256 q = _mm256_blendv_ps(q0, _mm256_add_ps(q0, sizeF), _mm256_cmp_ps(q0, _mm256_setzero_ps(), _CMP_LT_OQ));
    __m256i j = _mm256_cvttps_epi32(q);
    const __m256 f = _mm256_sub_ps(q, _mm256_cvtepi32_ps(j));
    const __m256i one = _mm256_set1_epi32(1);
    j = _mm256_sub_epi32(j, _mm256_and_si256(size, _mm256_cmpgt_epi32(j, _mm256_sub_epi32(size, one))));
    const __m256i next = _mm256_add_epi32(j, one);
    const __m256i j1 = _mm256_and_si256(next, _mm256_cmpgt_epi32(size, next));
    const __m256 a = _mm256_i32gather_ps(line, j, 4);
    const __m256 b = _mm256_i32gather_ps(line, j1, 4);
    return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), f));
}

// Write positions w + 0 .. w + 7 wrapped into [0, size), for w + 7 < 2 size.
VESK_AVX2 __m256i positions(int32_t w, __m256i size) noexcept
{
    const __m256i wi = _mm256_add_epi32(_mm256_set1_epi32(w), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    return _mm256_sub_epi32(wi, _mm256_and_si256(size, _mm256_cmpgt_epi32(wi, _mm256_sub_epi32(size, _mm256_set1_epi32(1)))));
}

#undef VESK_AVX2
} // namespace Vesk::Avx2
#endif
