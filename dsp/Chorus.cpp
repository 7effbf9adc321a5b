#include "Chorus.h"

#include "DelayRead.h"
#include "FastMath.h"
#include "SimdMath.h"

#include <algorithm>
#include <cmath>

namespace Vesk
{
namespace
{
constexpr float twoPi = 6.28318530717959f;
} // namespace

void Chorus::prepare(double sr)
{
    sampleRate = sr;
    line.assign((size_t) (int32_t) (0.2 * sr) + 4, 0.0f);
    writeIndex = 0;
    feedback = 0.0f;
}

void Chorus::process(const float* in, float* tap1, float* tap2, int n, float sr,
                     float rate1, float rate2, float depth, float intensity) noexcept
{
    const int32_t size = (int32_t) line.size();
    if (size < 8)
    {
        // Not prepared: no taps.
        std::fill(tap1, tap1 + n, 0.0f);
        std::fill(tap2, tap2 + n, 0.0f);
        return;
    }

    const float inc1 = 440.0f * std::exp2(rate1 - 5.0f) / sr;
    const float inc2 = 440.0f * std::exp2(rate2 - 5.0f) / sr;
    const float fbGain = 0.1f * intensity;
#if VESK_HAS_AVX2_PATHS
    // Delays never fall below 10 ms (the LFOs are at least 0), nor does the longest one,
    // so the wide loop's runs of 64 stay shorter than every delay where both exceed 65.
    const float ms = 0.001f * (float) sampleRate;
    if (wide && depth >= 0.0f && 10.0f * ms > 65.0f && (float) (size - 4) > 65.0f)
    {
        processAvx2(in, tap1, tap2, n, inc1, inc2, fbGain, depth);
        return;
    }
#endif
    processPortable(in, tap1, tap2, n, inc1, inc2, fbGain, depth);
}

void Chorus::processPortable(const float* in, float* tap1, float* tap2, int n, float inc1, float inc2, float fbGain,
                             float depth) noexcept
{
    const int32_t size = (int32_t) line.size();
    const float ms = 0.001f * (float) sampleRate;
    const float dmax = (float) (size - 4);

    // The state runs in locals: the stores into the line cannot touch it.
    float* const buffer = line.data();
    int32_t w = writeIndex;
    float ph1 = phase1, ph2 = phase2, fbSample = feedback;

    // Delays stay below size - 4 samples, so one wrap of the read position suffices.
    auto read = [&](float d) { return readBehind(buffer, size, w, d); };

    for (int i = 0; i < n; ++i)
    {
        const float l1 = 0.5f * sinOf(twoPi * ph1) + 0.5f;
        const float l2 = 0.5f * sinOf(twoPi * ph2) + 0.5f;
        ph1 += inc1;
        if (ph1 >= 1.0f)
            ph1 -= 1.0f;
        ph2 += inc2;
        if (ph2 >= 1.0f)
            ph2 -= 1.0f;

        buffer[w] = tanhOf(fbSample * fbGain) + in[i];

        const float t1 = read(std::min(dmax, (l1 * depth + 10.0f) * ms));
        const float t2 = read(std::min(dmax, (l2 * depth + 20.0f) * ms));
        tap1[i] = t1;
        tap2[i] = t2;

        fbSample = t1;
        if (++w >= size)
            w = 0;
    }
    writeIndex = w;
    phase1 = ph1;
    phase2 = ph2;
    feedback = fbSample;
}

#if VESK_HAS_AVX2_PATHS
__attribute__((target("avx2"))) void Chorus::processAvx2(const float* in, float* tap1, float* tap2, int n, float inc1,
                                                         float inc2, float fbGain, float depth) noexcept
{
    constexpr int run = 64;
    const int32_t size = (int32_t) line.size();
    const float ms = 0.001f * (float) sampleRate;
    const __m256i sizeV = _mm256_set1_epi32(size);
    const __m256 sizeF = _mm256_set1_ps((float) size);
    const __m256 dmax = _mm256_set1_ps((float) (size - 4));
    float* const buffer = line.data();
    int32_t w = writeIndex;
    float ph1 = phase1, ph2 = phase2, fbSample = feedback;

    alignas(32) float a1[run], a2[run], t1[run], t2[run], fed[run];
    for (int start = 0; start < n; start += run)
    {
        const int m = n - start < run ? n - start : run;
        for (int i = 0; i < m; ++i)
        {
            a1[i] = twoPi * ph1;
            a2[i] = twoPi * ph2;
            ph1 += inc1;
            if (ph1 >= 1.0f)
                ph1 -= 1.0f;
            ph2 += inc2;
            if (ph2 >= 1.0f)
                ph2 -= 1.0f;
        }
        for (int i = m; i < ((m + 7) & ~7); ++i)
            a1[i] = a2[i] = 0.0f;

        // (l depth + base) ms, held to the longest delay: std::min(dmax, d) is d < dmax ? d : dmax.
        auto delayOf = [&](__m128 sine, float base) {
            const __m128 l = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.5f), sine), _mm_set1_ps(0.5f));
            return _mm_mul_ps(_mm_add_ps(_mm_mul_ps(l, _mm_set1_ps(depth)), _mm_set1_ps(base)), _mm_set1_ps(ms));
        };
        for (int i = 0; i < m; i += 8)
        {
            const __m256 d1 = _mm256_set_m128(delayOf(Avx2::sinOf(_mm_load_ps(a1 + i + 4)), 10.0f),
                                              delayOf(Avx2::sinOf(_mm_load_ps(a1 + i)), 10.0f));
            const __m256 d2 = _mm256_set_m128(delayOf(Avx2::sinOf(_mm_load_ps(a2 + i + 4)), 20.0f),
                                              delayOf(Avx2::sinOf(_mm_load_ps(a2 + i)), 20.0f));
            const __m256i wi = Avx2::positions(w + i < size ? w + i : w + i - size, sizeV);
            _mm256_store_ps(t1 + i, Avx2::readBehind(buffer, sizeV, sizeF, wi, _mm256_min_ps(d1, dmax)));
            _mm256_store_ps(t2 + i, Avx2::readBehind(buffer, sizeV, sizeF, wi, _mm256_min_ps(d2, dmax)));
        }

        // The run's input with the limited feedback of each previous tap-1 sample.
        fed[0] = fbSample;
        std::copy(t1, t1 + m - 1, fed + 1);
        int i = 0;
        for (; i + 4 <= m; i += 4)
            _mm_store_ps(fed + i, _mm_add_ps(Avx2::tanhOf(_mm_mul_ps(_mm_load_ps(fed + i), _mm_set1_ps(fbGain))),
                                             _mm_loadu_ps(in + start + i)));
        for (; i < m; ++i)
            fed[i] = tanhOf(fed[i] * fbGain) + in[start + i];
        const int head = size - w < m ? size - w : m;
        std::copy(fed, fed + head, buffer + w);
        std::copy(fed + head, fed + m, buffer);
        w = w + m < size ? w + m : w + m - size;
        fbSample = t1[m - 1];
        std::copy(t1, t1 + m, tap1 + start);
        std::copy(t2, t2 + m, tap2 + start);
    }
    writeIndex = w;
    phase1 = ph1;
    phase2 = ph2;
    feedback = fbSample;
}
#endif
} // namespace Vesk
