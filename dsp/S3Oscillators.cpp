#include "S3Oscillators.h"

#include "SimdSupport.h"
#include "WaveBank.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#if VESK_HAS_AVX2_PATHS
#include <immintrin.h>
#endif

namespace Vesk::S3Oscillators
{
namespace
{
constexpr int n = numOscillators;

bool allBelowOne(const float* increment) noexcept
{
    bool belowOne = true;
    for (int k = 0; k < n; ++k)
        belowOne = belowOne && increment[k] < 1.0f;
    return belowOne;
}

// With phase in [0, 1) and an increment below one cycle, p is below 2 and one subtraction
// is the exact wrap (written as a select, which vectorises); faster oscillators take the
// whole part away.
inline void step(float* ph, const float* inc, bool belowOne) noexcept
{
    if (belowOne)
    {
        for (int k = 0; k < n; ++k)
        {
            const float p = ph[k] + inc[k];
            const float q = p - 1.0f;
            ph[k] = q < 0.0f ? p : q;
        }
    }
    else
    {
        for (int k = 0; k < n; ++k)
        {
            const float p = ph[k] + inc[k];
            ph[k] = p - std::floor(p);
        }
    }
}

// One sample of the noise band: two band-pass stages in series.
inline float noiseStep(Svf& s0, Svf& s1, float x) noexcept
{
    return s1.processBandPass(s0.processBandPass(x));
}

void filterNoise(Svf* stages, const float* input, int steps, float* output) noexcept
{
    Svf s0 = stages[0], s1 = stages[1];
    for (int j = 0; j < steps; ++j)
        output[j] = noiseStep(s0, s1, input[j]);
    stages[0] = s0;
    stages[1] = s1;
}

#if VESK_HAS_AVX2_PATHS
// Eight samples of eight oscillators, one row per sample, turned into one vector per
// oscillator across the samples and summed in oscillator order.
__attribute__((target("avx2"))) inline __m256 sumRows(const float (*rows)[n]) noexcept
{
    const __m256 r0 = _mm256_load_ps(rows[0]), r1 = _mm256_load_ps(rows[1]);
    const __m256 r2 = _mm256_load_ps(rows[2]), r3 = _mm256_load_ps(rows[3]);
    const __m256 r4 = _mm256_load_ps(rows[4]), r5 = _mm256_load_ps(rows[5]);
    const __m256 r6 = _mm256_load_ps(rows[6]), r7 = _mm256_load_ps(rows[7]);

    const __m256 a0 = _mm256_unpacklo_ps(r0, r1), a1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 a2 = _mm256_unpacklo_ps(r2, r3), a3 = _mm256_unpackhi_ps(r2, r3);
    const __m256 a4 = _mm256_unpacklo_ps(r4, r5), a5 = _mm256_unpackhi_ps(r4, r5);
    const __m256 a6 = _mm256_unpacklo_ps(r6, r7), a7 = _mm256_unpackhi_ps(r6, r7);

    // bK: oscillator K of samples 0..3 in the low half, oscillator K + 4 in the high half.
    const __m256 b0 = _mm256_shuffle_ps(a0, a2, 0x44), b1 = _mm256_shuffle_ps(a0, a2, 0xEE);
    const __m256 b2 = _mm256_shuffle_ps(a1, a3, 0x44), b3 = _mm256_shuffle_ps(a1, a3, 0xEE);
    const __m256 c0 = _mm256_shuffle_ps(a4, a6, 0x44), c1 = _mm256_shuffle_ps(a4, a6, 0xEE);
    const __m256 c2 = _mm256_shuffle_ps(a5, a7, 0x44), c3 = _mm256_shuffle_ps(a5, a7, 0xEE);

    __m256 sum = _mm256_add_ps(_mm256_setzero_ps(), _mm256_permute2f128_ps(b0, c0, 0x20));
    sum = _mm256_add_ps(sum, _mm256_permute2f128_ps(b1, c1, 0x20));
    sum = _mm256_add_ps(sum, _mm256_permute2f128_ps(b2, c2, 0x20));
    sum = _mm256_add_ps(sum, _mm256_permute2f128_ps(b3, c3, 0x20));
    sum = _mm256_add_ps(sum, _mm256_permute2f128_ps(b0, c0, 0x31));
    sum = _mm256_add_ps(sum, _mm256_permute2f128_ps(b1, c1, 0x31));
    sum = _mm256_add_ps(sum, _mm256_permute2f128_ps(b2, c2, 0x31));
    sum = _mm256_add_ps(sum, _mm256_permute2f128_ps(b3, c3, 0x31));
    return sum;
}

// Interpolated reading of eight oscillators from one level: both neighbouring samples of
// an oscillator come in one 64-bit load, and two shuffles sort the pairs into the first
// and second samples in oscillator order.
__attribute__((target("avx2"))) inline __m256 readLevel(const float* t, const int* idx, __m256 fr) noexcept
{
    const auto pair = [t](int i) { return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + i))); };
    const auto high = [t](__m128 low, int i) { return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(t + i)); };
    const __m128 p01 = high(pair(idx[0]), idx[1]);
    const __m128 p23 = high(pair(idx[2]), idx[3]);
    const __m128 p45 = high(pair(idx[4]), idx[5]);
    const __m128 p67 = high(pair(idx[6]), idx[7]);
    const __m256 g0 = _mm256_insertf128_ps(_mm256_castps128_ps256(p01), p45, 1);
    const __m256 g1 = _mm256_insertf128_ps(_mm256_castps128_ps256(p23), p67, 1);
    const __m256 a = _mm256_shuffle_ps(g0, g1, 0x88);
    const __m256 b = _mm256_shuffle_ps(g0, g1, 0xDD);
    return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), fr));
}

template <bool crossfade, bool belowOne, bool noisy>
__attribute__((target("avx2"))) void runAvx2(const Run& run) noexcept
{
    alignas(32) float rows[maxRun][n];
    const float* const t0 = run.table;
    const float* const t1 = run.nextTable;
    const int count = run.count;

    const __m256 inc = _mm256_loadu_ps(run.increment);
    const __m256 length = _mm256_set1_ps((float) WaveBank::cycleLength);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 last = _mm256_set1_ps((float) (WaveBank::cycleLength - 1));
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 b = _mm256_set1_ps(run.blend);
    __m256 ph = _mm256_loadu_ps(run.phase);

    Svf s0, s1;
    if constexpr (noisy)
    {
        s0 = run.noiseStages[0];
        s1 = run.noiseStages[1];
    }

    for (int j = 0; j < count; ++j)
    {
        const __m256 x = _mm256_mul_ps(ph, length);
        // maxps / minps return their second operand unless the first compares greater /
        // less, which is the select of cycleIndex: NaN goes to 0.
        const __m256 held = _mm256_min_ps(_mm256_max_ps(x, zero), last);
        const __m256i idx = _mm256_cvttps_epi32(held);
        const __m256 fr = _mm256_sub_ps(x, _mm256_cvtepi32_ps(idx));
        alignas(32) int index[n];
        _mm256_store_si256(reinterpret_cast<__m256i*>(index), idx);

        __m256 v = readLevel(t0, index, fr);
        if constexpr (crossfade)
        {
            const __m256 w = readLevel(t1, index, fr);
            v = _mm256_add_ps(v, _mm256_mul_ps(_mm256_sub_ps(w, v), b));
        }
        _mm256_store_ps(rows[j], v);

        const __m256 p = _mm256_add_ps(ph, inc);
        if constexpr (belowOne)
        {
            const __m256 q = _mm256_sub_ps(p, one);
            ph = _mm256_blendv_ps(q, p, _mm256_cmp_ps(q, zero, _CMP_LT_OQ));
        }
        else
        {
            ph = _mm256_sub_ps(p, _mm256_floor_ps(p));
        }

        if constexpr (noisy)
            run.noiseOut[j] = noiseStep(s0, s1, run.noiseIn[j]);
    }
    _mm256_storeu_ps(run.phase, ph);
    if constexpr (noisy)
    {
        run.noiseStages[0] = s0;
        run.noiseStages[1] = s1;
    }

    float* const sums = run.sums;
    int j = 0;
    for (; j + 8 <= count; j += 8)
        _mm256_storeu_ps(sums + j, sumRows(rows + j));
    for (; j < count; ++j)
    {
        float sum = 0.0f;
        for (int k = 0; k < n; ++k)
            sum += rows[j][k];
        sums[j] = sum;
    }
}

template <bool crossfade, bool belowOne>
void pickNoise(const Run& run) noexcept
{
    if (run.noiseStages != nullptr)
        runAvx2<crossfade, belowOne, true>(run);
    else
        runAvx2<crossfade, belowOne, false>(run);
}

void avx2(const Run& run) noexcept
{
    const bool belowOne = allBelowOne(run.increment);
    if (run.blend > 0.0f)
    {
        if (belowOne)
            pickNoise<true, true>(run);
        else
            pickNoise<true, false>(run);
    }
    else
    {
        if (belowOne)
            pickNoise<false, true>(run);
        else
            pickNoise<false, false>(run);
    }
}
#endif

std::atomic<Kernel> selected { nullptr };
} // namespace

void portable(const Run& run) noexcept
{
    float ph[n];
    float inc[n];
    for (int k = 0; k < n; ++k)
    {
        ph[k] = run.phase[k];
        inc[k] = run.increment[k];
    }
    const bool belowOne = allBelowOne(inc);
    const float* const t0 = run.table;
    const float* const t1 = run.nextTable;
    const float blend = run.blend;

    for (int j = 0; j < run.count; ++j)
    {
        float x[n];
        int idx[n];
        for (int k = 0; k < n; ++k)
        {
            x[k] = ph[k] * (float) WaveBank::cycleLength;
            idx[k] = WaveBank::cycleIndex(x[k]);
        }

        float v[n];
        for (int k = 0; k < n; ++k)
        {
            const float fr = x[k] - (float) idx[k];
            v[k] = t0[idx[k]] + (t0[idx[k] + 1] - t0[idx[k]]) * fr;
        }
        if (blend > 0.0f)
        {
            for (int k = 0; k < n; ++k)
            {
                const float fr = x[k] - (float) idx[k];
                const float w = t1[idx[k]] + (t1[idx[k] + 1] - t1[idx[k]]) * fr;
                v[k] = v[k] + (w - v[k]) * blend;
            }
        }

        // Summed in oscillator order, as one running sum.
        float sum = 0.0f;
        for (int k = 0; k < n; ++k)
            sum += v[k];
        run.sums[j] = sum;

        step(ph, inc, belowOne);
    }

    for (int k = 0; k < n; ++k)
        run.phase[k] = ph[k];

    if (run.noiseStages != nullptr)
        filterNoise(run.noiseStages, run.noiseIn, run.count, run.noiseOut);
}

void advance(float* phase, const float* increment, int steps) noexcept
{
    const bool belowOne = allBelowOne(increment);
    for (int j = 0; j < steps; ++j)
        step(phase, increment, belowOne);
}

void advanceNoise(Svf* stages, const float* input, int steps) noexcept
{
    float unused[maxRun];
    for (int j = 0; j < steps; j += maxRun)
        filterNoise(stages, input + j, std::min(maxRun, steps - j), unused);
}

Kernel fastest() noexcept
{
#if VESK_HAS_AVX2_PATHS
    if (cpuHasAvx2())
        return avx2;
#endif
    return portable;
}

Kernel kernel() noexcept
{
    // Chosen on first use; a race only stores the same pointer twice.
    Kernel k = selected.load(std::memory_order_relaxed);
    if (k == nullptr)
    {
        k = fastest();
        selected.store(k, std::memory_order_relaxed);
    }
    return k;
}

void forcePortable(bool portableOnly) noexcept
{
    selected.store(portableOnly ? portable : fastest(), std::memory_order_relaxed);
}
} // namespace Vesk::S3Oscillators
