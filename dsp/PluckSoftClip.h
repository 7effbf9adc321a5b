#pragma once

#include "FastMath.h"
#include "SimdSupport.h"

#if VESK_HAS_AVX2_PATHS
#include <immintrin.h>
#endif

namespace Vesk
{
// The string loop's soft clip, 10 tanh(x), over a short array: n values from in to out.
inline void softClipTimesTen(const float* in, float* out, int n) noexcept
{
    for (int k = 0; k < n; ++k)
        out[k] = 10.0f * tanhOf(in[k]);
}

#if VESK_HAS_AVX2_PATHS
// tanhOf four lanes at a time in double: the same operations in the same order, each
// lane's branch worked out and the one tanhOf would take kept, then times ten as floats.
// Only for a processor with AVX2; no FMA, so every product is rounded as in tanhOf.
__attribute__((target("avx2"))) inline __m128 softClipTimesTen4(__m128 xf) noexcept
{
    const __m256d x = _mm256_cvtps_pd(xf);
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d ax = _mm256_andnot_pd(signBit, x);

    // Each method is worked out only when some lane takes it.
    const __m256d small = _mm256_cmp_pd(ax, _mm256_set1_pd(0.0625), _CMP_LT_OQ);
    const int smallLanes = _mm256_movemask_pd(small);
    const __m256d one = _mm256_set1_pd(1.0);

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

    __m256d viaExp = one;
    if (smallLanes != 15)
    {
        const __m256d y = _mm256_mul_pd(_mm256_set1_pd(2.0 * 1.4426950408889634074), ax);
        const __m128i k = _mm256_cvttpd_epi32(y);
        const __m256d f = _mm256_mul_pd(_mm256_sub_pd(y, _mm256_cvtepi32_pd(k)), _mm256_set1_pd(0.69314718055994530942));
        __m256d e = _mm256_set1_pd(1.0 / 479001600.0);
        e = _mm256_add_pd(_mm256_mul_pd(e, f), _mm256_set1_pd(1.0 / 39916800.0));
        e = _mm256_add_pd(_mm256_mul_pd(e, f), _mm256_set1_pd(1.0 / 3628800.0));
        e = _mm256_add_pd(_mm256_mul_pd(e, f), _mm256_set1_pd(1.0 / 362880.0));
        e = _mm256_add_pd(_mm256_mul_pd(e, f), _mm256_set1_pd(1.0 / 40320.0));
        e = _mm256_add_pd(_mm256_mul_pd(e, f), _mm256_set1_pd(1.0 / 5040.0));
        e = _mm256_add_pd(_mm256_mul_pd(e, f), _mm256_set1_pd(1.0 / 720.0));
        e = _mm256_add_pd(_mm256_mul_pd(e, f), _mm256_set1_pd(1.0 / 120.0));
        e = _mm256_add_pd(_mm256_mul_pd(e, f), _mm256_set1_pd(1.0 / 24.0));
        e = _mm256_add_pd(_mm256_mul_pd(e, f), _mm256_set1_pd(1.0 / 6.0));
        e = _mm256_add_pd(_mm256_mul_pd(e, f), _mm256_set1_pd(0.5));
        e = _mm256_add_pd(_mm256_mul_pd(e, f), _mm256_set1_pd(1.0));
        e = _mm256_add_pd(_mm256_mul_pd(e, f), _mm256_set1_pd(1.0));
        const __m256i bits = _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm_add_epi32(k, _mm_set1_epi32(1023))), 52);
        e = _mm256_mul_pd(e, _mm256_castsi256_pd(bits));
        viaExp = _mm256_sub_pd(one, _mm256_div_pd(_mm256_set1_pd(2.0), _mm256_add_pd(e, one)));
    }

    __m256d t = _mm256_blendv_pd(viaExp, series, small);
    t = _mm256_blendv_pd(one, t, _mm256_cmp_pd(ax, _mm256_set1_pd(9.1), _CMP_LT_OQ));
    t = _mm256_xor_pd(t, _mm256_and_pd(signBit, _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_LT_OQ)));

    const __m128 r = _mm_blendv_ps(_mm256_cvtpd_ps(t), xf, _mm_cmpunord_ps(xf, xf)); // NaN in, NaN out
    return _mm_mul_ps(_mm_set1_ps(10.0f), r);
}

// softClipTimesTen four at a time: in and out must hold n rounded up to a multiple of 4.
__attribute__((target("avx2"))) inline void softClipTimesTenAvx2(const float* in, float* out, int n) noexcept
{
    for (int k = 0; k < n; k += 4)
        _mm_storeu_ps(out + k, softClipTimesTen4(_mm_loadu_ps(in + k)));
}
#endif
} // namespace Vesk
