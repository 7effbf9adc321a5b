#include "Ensemble.h"

#include <algorithm>

#if VESK_HAS_AVX2_PATHS
#include <immintrin.h>
#endif

namespace Vesk
{
namespace
{
constexpr std::array<float, 6> startPhasesA { 0.0f, 0.13f, 0.26f, 0.39f, 0.52f, 0.65f };
constexpr std::array<float, 6> startPhasesB { 0.07f, 0.24f, 0.41f, 0.58f, 0.75f, 0.92f };
} // namespace

void Ensemble::prepare(double sampleRate)
{
    const int32_t n = std::max(64, (int32_t) (0.06 * sampleRate));
    for (size_t k = 0; k < 6; ++k)
    {
        latticeA[k].prepare(n, startPhasesA[k]);
        latticeB[k].prepare(n, startPhasesB[k]);
    }
    quietRun = 0;
}

void Ensemble::process(const float* in, float* outA, float* outB, int n, float r1, float r2) noexcept
{
    bool quiet = true;
    for (int i = 0; i < n; ++i)
        quiet = quiet && in[i] == 0.0f;

    // Every line is zero once the input has been zero for as long as the three stages'
    // lines, one after the other, take to fill.
    const int64_t settle = 3 * (int64_t) latticeA[0].buffer.size();
    if (skipSilence && quiet && quietRun >= settle)
    {
        std::fill(outA, outA + n, 0.0f);
        std::fill(outB, outB + n, 0.0f);
        for (auto* lattice : { &latticeA, &latticeB })
        {
            const float ratio = lattice == &latticeA ? r1 : r2;
            const float inverse = 1.0f / ratio;
            for (size_t k = 0; k < 6; ++k)
            {
                auto& s = (*lattice)[k];
                s.passSilence(k < 2 ? in : outA, n, s.phaseStep(k % 2 == 0 ? ratio : inverse));
            }
        }
    }
#if VESK_HAS_AVX2_PATHS
    else if (wide && latticeA[0].span >= 64)
    {
        processAvx2(in, outA, outB, n, r1, r2);
    }
#endif
    else
    {
        processLatticeBlock(latticeA, in, outA, n, r1, 1.0f / r1);
        processLatticeBlock(latticeB, in, outB, n, r2, 1.0f / r2);
    }
    quietRun = quiet ? std::min(quietRun + n, settle) : 0;
}

#if VESK_HAS_AVX2_PATHS
namespace
{
constexpr int latticeRun = 64;

// Rows i .. i + 7 of a sample-by-shifter table (shifters in lanes 0..11) into eight
// samples of each shifter's column.
__attribute__((target("avx2"))) inline void transposeRows(const float (*rows)[16], int i, float (*columns)[latticeRun]) noexcept
{
    __m256 r[8];
    for (int q = 0; q < 8; ++q)
        r[q] = _mm256_load_ps(rows[i + q]);
    __m256 t[8], u[8];
    for (int q = 0; q < 4; ++q)
    {
        t[2 * q] = _mm256_unpacklo_ps(r[2 * q], r[2 * q + 1]);
        t[2 * q + 1] = _mm256_unpackhi_ps(r[2 * q], r[2 * q + 1]);
    }
    for (int h = 0; h < 2; ++h)
    {
        u[4 * h + 0] = _mm256_shuffle_ps(t[4 * h + 0], t[4 * h + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[4 * h + 1] = _mm256_shuffle_ps(t[4 * h + 0], t[4 * h + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[4 * h + 2] = _mm256_shuffle_ps(t[4 * h + 1], t[4 * h + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[4 * h + 3] = _mm256_shuffle_ps(t[4 * h + 1], t[4 * h + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int k = 0; k < 4; ++k)
    {
        _mm256_store_ps(columns[k] + i, _mm256_permute2f128_ps(u[k], u[4 + k], 0x20));
        _mm256_store_ps(columns[4 + k] + i, _mm256_permute2f128_ps(u[k], u[4 + k], 0x31));
    }
    for (int h = 0; h < 8; h += 4)
    {
        __m128 a0 = _mm_load_ps(rows[i + h] + 8), a1 = _mm_load_ps(rows[i + h + 1] + 8);
        __m128 a2 = _mm_load_ps(rows[i + h + 2] + 8), a3 = _mm_load_ps(rows[i + h + 3] + 8);
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
        _mm_store_ps(columns[8] + i + h, a0);
        _mm_store_ps(columns[9] + i + h, a1);
        _mm_store_ps(columns[10] + i + h, a2);
        _mm_store_ps(columns[11] + i + h, a3);
    }
}
} // namespace

__attribute__((target("avx2"))) void Ensemble::processAvx2(const float* in, float* outA, float* outB, int n, float r1,
                                                           float r2) noexcept
{
    constexpr int run = latticeRun;
    GrainShifter* shifters[12];
    alignas(32) float steps[16] {}, phases[16] {};
    const float inverse1 = 1.0f / r1, inverse2 = 1.0f / r2;
    for (size_t k = 0; k < 6; ++k)
    {
        shifters[k] = &latticeA[k];
        shifters[6 + k] = &latticeB[k];
        steps[k] = latticeA[k].phaseStep(k % 2 == 0 ? r1 : inverse1);
        steps[6 + k] = latticeB[k].phaseStep(k % 2 == 0 ? r2 : inverse2);
    }
    for (int k = 0; k < 12; ++k)
        phases[k] = shifters[k]->phase;

    // Shifters 0..7 in one vector, 8..11 in another; the phase steps of GrainShifter::process
    // lane by lane.
    __m256 pLo = _mm256_load_ps(phases);
    __m128 pHi = _mm_load_ps(phases + 8);
    const __m256 stepLo = _mm256_load_ps(steps);
    const __m128 stepHi = _mm_load_ps(steps + 8);
    const __m256 oneLo = _mm256_set1_ps(1.0f), halfLo = _mm256_set1_ps(0.5f), zeroLo = _mm256_setzero_ps();
    const __m128 oneHi = _mm_set1_ps(1.0f), halfHi = _mm_set1_ps(0.5f), zeroHi = _mm_setzero_ps();

    alignas(32) float rows1[run][16], rows2[run][16];
    alignas(32) float taps1[12][run], taps2[12][run];
    alignas(32) float a[run], b[run], x[run];
    for (int start = 0; start < n; start += run)
    {
        const int m = n - start < run ? n - start : run;
        const int padded = (m + 7) & ~7;
        for (int i = 0; i < m; ++i)
        {
            const __m256 upLo = _mm256_add_ps(pLo, halfLo), downLo = _mm256_sub_ps(pLo, halfLo);
            const __m128 upHi = _mm_add_ps(pHi, halfHi), downHi = _mm_sub_ps(pHi, halfHi);
            _mm256_store_ps(rows1[i], pLo);
            _mm_store_ps(rows1[i] + 8, pHi);
            _mm256_store_ps(rows2[i], _mm256_blendv_ps(downLo, upLo, _mm256_cmp_ps(upLo, oneLo, _CMP_LT_OQ)));
            _mm_store_ps(rows2[i] + 8, _mm_blendv_ps(downHi, upHi, _mm_cmplt_ps(upHi, oneHi)));

            const __m256 qLo = _mm256_add_ps(pLo, stepLo);
            const __m128 qHi = _mm_add_ps(pHi, stepHi);
            pLo = _mm256_blendv_ps(_mm256_blendv_ps(qLo, _mm256_add_ps(qLo, oneLo), _mm256_cmp_ps(qLo, zeroLo, _CMP_LT_OQ)),
                                   _mm256_sub_ps(qLo, oneLo), _mm256_cmp_ps(qLo, oneLo, _CMP_GE_OQ));
            pHi = _mm_blendv_ps(_mm_blendv_ps(qHi, _mm_add_ps(qHi, oneHi), _mm_cmplt_ps(qHi, zeroHi)),
                                _mm_sub_ps(qHi, oneHi), _mm_cmpge_ps(qHi, oneHi));
        }
        for (int i = m; i < padded; ++i)
            for (int k = 0; k < 16; ++k)
                rows1[i][k] = rows2[i][k] = 0.0f;
        for (int i = 0; i < padded; i += 8)
        {
            transposeRows(rows1, i, taps1);
            transposeRows(rows2, i, taps2);
        }

        for (int lattice = 0; lattice < 2; ++lattice)
        {
            const int first = 6 * lattice;
            float* const out = (lattice == 0 ? outA : outB) + start;
            const float* src = in + start;
            for (int stage = 0; stage < 3; ++stage)
            {
                const int k = first + 2 * stage;
                shifters[k]->runAvx2(src, a, m, taps1[k], taps2[k]);
                shifters[k + 1]->runAvx2(src, b, m, taps1[k + 1], taps2[k + 1]);
                float* dst = stage == 2 ? out : x;
                for (int i = 0; i < m; ++i)
                    dst[i] = 0.5f * (a[i] + b[i]);
                src = x;
            }
        }
    }

    _mm256_store_ps(phases, pLo);
    _mm_store_ps(phases + 8, pHi);
    for (int k = 0; k < 12; ++k)
        shifters[k]->phase = phases[k];
}
#endif

float Ensemble::processLattice(std::array<GrainShifter, 6>& lattice, float input, float ratioA, float ratioB) noexcept
{
    const float x1 = 0.5f * (lattice[0].step(input, ratioA) + lattice[1].step(input, ratioB));
    const float x2 = 0.5f * (lattice[2].step(x1, ratioA) + lattice[3].step(x1, ratioB));
    return 0.5f * (lattice[4].step(x2, ratioA) + lattice[5].step(x2, ratioB));
}

void Ensemble::processLatticeBlock(std::array<GrainShifter, 6>& lattice, const float* in, float* out, int n,
                                   float ratioA, float ratioB) noexcept
{
    constexpr int chunk = 64;
    std::array<float, 6> steps {};
    for (size_t k = 0; k < 6; ++k)
        steps[k] = lattice[k].phaseStep(k % 2 == 0 ? ratioA : ratioB);

    float a[chunk], b[chunk], x[chunk];
    for (int start = 0; start < n; start += chunk)
    {
        const int m = std::min(chunk, n - start);
        const float* src = in + start;
        for (size_t stage = 0; stage < 3; ++stage)
        {
            lattice[2 * stage].process(src, a, m, steps[2 * stage]);
            lattice[2 * stage + 1].process(src, b, m, steps[2 * stage + 1]);
            float* dst = stage == 2 ? out + start : x;
            for (int i = 0; i < m; ++i)
                dst[i] = 0.5f * (a[i] + b[i]);
            src = x;
        }
    }
}
} // namespace Vesk
