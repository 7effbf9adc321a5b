#pragma once

#include "FastMath.h"
#include "SimdMath.h"

namespace Vesk
{
// The string loop's soft clip, 10 tanh(x), over a short array: n values from in to out.
inline void softClipTimesTen(const float* in, float* out, int n) noexcept
{
    for (int k = 0; k < n; ++k)
        out[k] = 10.0f * tanhOf(in[k]);
}

#if VESK_HAS_AVX2_PATHS
// softClipTimesTen four at a time: in and out must hold n rounded up to a multiple of 4.
__attribute__((target("avx2"))) inline void softClipTimesTenAvx2(const float* in, float* out, int n) noexcept
{
    for (int k = 0; k < n; k += 4)
        _mm_storeu_ps(out + k, _mm_mul_ps(_mm_set1_ps(10.0f), Avx2::tanhOf(_mm_loadu_ps(in + k))));
}
#endif
} // namespace Vesk
