#pragma once

// AVX2 builds of the FastMath sines, four doubles at a time with exactly the scalar
// operations, for the effects' and modulation generators' AVX2 loops. Include only from
// code built where VESK_HAS_AVX2_PATHS is set; call only from target("avx2") functions.

#include "SimdSupport.h"

#if VESK_HAS_AVX2_PATHS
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

#undef VESK_AVX2
} // namespace Vesk::Avx2
#endif
