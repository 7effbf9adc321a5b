#include "GrainShifter.h"
#include "SimdMath.h"

#include <cstring>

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
// The windows sin(pi t) of eight phases t in [0, 1): the float product, then sinOfHalfTurn.
__attribute__((target("avx2"))) inline __m256 windowSine(__m256 t) noexcept
{
    const __m256 a = _mm256_mul_ps(_mm256_set1_ps(3.14159265358979f), t);
    return _mm256_set_m128(Avx2::sinOfHalfTurn(_mm256_extractf128_ps(a, 1)), Avx2::sinOfHalfTurn(_mm256_castps256_ps128(a)));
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
    const __m256 one = _mm256_set1_ps(1.0f);
    const int32_t w = writeIndex;

    const int head = size - w < m ? size - w : m;
    std::memmove(line + w, in, (size_t) head * sizeof(float));
    std::memmove(line, in + head, (size_t) (m - head) * sizeof(float));

    for (int i = 0; i < m; i += 8)
    {
        // Taps at t N + 1 samples behind the write positions.
        const __m256i wi = Avx2::positions(w + i, sizeV);
        const __m256 t1 = _mm256_load_ps(taps1 + i);
        const __m256 t2 = _mm256_load_ps(taps2 + i);
        const __m256 s1 = windowSine(t1);
        const __m256 s2 = windowSine(t2);
        const __m256 u1 = Avx2::readBehind(line, sizeV, sizeF, wi, _mm256_add_ps(_mm256_mul_ps(t1, n), one));
        const __m256 u2 = Avx2::readBehind(line, sizeV, sizeF, wi, _mm256_add_ps(_mm256_mul_ps(t2, n), one));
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
