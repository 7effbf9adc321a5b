#include "GrainShifter.h"

#include <cstring>

#if VESK_HAS_AVX2_PATHS
#include <immintrin.h>
#endif

namespace Vesk
{
void GrainShifter::prepare(int32_t n, float startPhase)
{
    buffer.assign((size_t) (2 * n + 4), 0.0f);
    writeIndex = 0;
    span = n;
    phase = startPhase;
}

#if VESK_HAS_AVX2_PATHS
namespace
{
// sinOfHalfTurn of pi * t for eight phases t in [0, 1): the float product, then the
// series of sinNear0 in double, four at a time, rounded back to float.
__attribute__((target("avx2"))) inline __m128 sineOfQuarter(__m128 a) noexcept
{
    const __m256d pi = _mm256_set1_pd(3.14159265358979323846);
    const __m256d r = _mm256_cvtps_pd(a);
    const __m256d x = _mm256_min_pd(r, _mm256_sub_pd(pi, r)); // r < pi - r ? r : pi - r
    const __m256d x2 = _mm256_mul_pd(x, x);
    __m256d p = _mm256_set1_pd(-1.0 / 1307674368000.0);
    p = _mm256_add_pd(_mm256_mul_pd(p, x2), _mm256_set1_pd(1.0 / 6227020800.0));
    p = _mm256_sub_pd(_mm256_mul_pd(p, x2), _mm256_set1_pd(1.0 / 39916800.0));
    p = _mm256_add_pd(_mm256_mul_pd(p, x2), _mm256_set1_pd(1.0 / 362880.0));
    p = _mm256_sub_pd(_mm256_mul_pd(p, x2), _mm256_set1_pd(1.0 / 5040.0));
    p = _mm256_add_pd(_mm256_mul_pd(p, x2), _mm256_set1_pd(1.0 / 120.0));
    p = _mm256_sub_pd(_mm256_mul_pd(p, x2), _mm256_set1_pd(1.0 / 6.0));
    return _mm256_cvtpd_ps(_mm256_add_pd(x, _mm256_mul_pd(_mm256_mul_pd(x, x2), p)));
}

__attribute__((target("avx2"))) inline __m256 windowSine(__m256 t) noexcept
{
    const __m256 a = _mm256_mul_ps(_mm256_set1_ps(3.14159265358979f), t);
    return _mm256_set_m128(sineOfQuarter(_mm256_extractf128_ps(a, 1)), sineOfQuarter(_mm256_castps256_ps128(a)));
}

// readBehind for eight taps at delay t n + 1 behind the write positions wi.
__attribute__((target("avx2"))) inline __m256 readTaps(const float* line, __m256i size, __m256 sizeF, __m256i wi,
                                                       __m256 t, __m256 n) noexcept
{
    const __m256 delay = _mm256_add_ps(_mm256_mul_ps(t, n), _mm256_set1_ps(1.0f));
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
} // namespace

__attribute__((target("avx2"))) void GrainShifter::runAvx2(const float* in, float* out, int m, const float* taps1,
                                                           const float* taps2) noexcept
{
    float* const line = buffer.data();
    const int32_t size = (int32_t) buffer.size();
    const __m256i sizeV = _mm256_set1_epi32(size);
    const __m256 sizeF = _mm256_set1_ps((float) size);
    const __m256 n = _mm256_set1_ps((float) span);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const int32_t w = writeIndex;

    const int head = size - w < m ? size - w : m;
    std::memmove(line + w, in, (size_t) head * sizeof(float));
    std::memmove(line, in + head, (size_t) (m - head) * sizeof(float));

    for (int i = 0; i < m; i += 8)
    {
        __m256i wi = _mm256_add_epi32(_mm256_set1_epi32(w + i), lanes);
        wi = _mm256_sub_epi32(wi, _mm256_and_si256(sizeV, _mm256_cmpgt_epi32(wi, _mm256_sub_epi32(sizeV, _mm256_set1_epi32(1)))));
        const __m256 t1 = _mm256_load_ps(taps1 + i);
        const __m256 t2 = _mm256_load_ps(taps2 + i);
        const __m256 s1 = windowSine(t1);
        const __m256 s2 = windowSine(t2);
        const __m256 u1 = readTaps(line, sizeV, sizeF, wi, t1, n);
        const __m256 u2 = readTaps(line, sizeV, sizeF, wi, t2, n);
        const __m256 y = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(u1, s1), s1), _mm256_mul_ps(_mm256_mul_ps(u2, s2), s2));
        if (m - i >= 8)
            _mm256_storeu_ps(out + i, y);
        else
        {
            alignas(32) float rest[8];
            _mm256_store_ps(rest, y);
            for (int k = 0; k < m - i; ++k)
                out[i + k] = rest[k];
        }
    }
    writeIndex = w + m < size ? w + m : w + m - size;
}

__attribute__((target("avx2"))) void GrainShifter::processAvx2(const float* in, float* out, int count,
                                                               float stepPerSample) noexcept
{
    constexpr int run = 64;
    float p1 = phase;

    // A short run is padded with phase 0.
    alignas(32) float taps1[run], taps2[run];
    for (int start = 0; start < count; start += run)
    {
        const int m = count - start < run ? count - start : run;

        for (int i = 0; i < m; ++i)
        {
            const float up = p1 + 0.5f;
            const float down = p1 - 0.5f;
            taps1[i] = p1;
            taps2[i] = up < 1.0f ? up : down;
            p1 += stepPerSample;
            if (p1 >= 1.0f)
                p1 -= 1.0f;
            else if (p1 < 0.0f)
                p1 += 1.0f;
        }
        for (int i = m; i < ((m + 7) & ~7); ++i)
            taps1[i] = taps2[i] = 0.0f;
        runAvx2(in + start, out + start, m, taps1, taps2);
    }
    phase = p1;
}
#endif
} // namespace Vesk
