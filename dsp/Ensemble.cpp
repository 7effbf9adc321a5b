#include "Ensemble.h"

#include <algorithm>
#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/Ensemble.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "GrainShifterRun-inl.h"

HWY_BEFORE_NAMESPACE();
namespace Vesk::HWY_NAMESPACE
{
// Both lattices, a run of up to 64 samples at a time: each stage's two shifters over the
// run (their tap phases worked out a vector of samples at a time), then the stage's mean.
void ProcessLattices(Ensemble& e, const float* in, float* outA, float* outB, int n, float r1, float r2)
{
    constexpr int run = 64;
    float steps[12];
    const float inverse1 = 1.0f / r1, inverse2 = 1.0f / r2;
    for (size_t k = 0; k < 6; ++k)
    {
        steps[k] = e.latticeA[k].phaseStep(k % 2 == 0 ? r1 : inverse1);
        steps[6 + k] = e.latticeB[k].phaseStep(k % 2 == 0 ? r2 : inverse2);
    }

    alignas(64) float a[run], b[run], x[run];
    for (int start = 0; start < n; start += run)
    {
        const int m = n - start < run ? n - start : run;
        for (int lattice = 0; lattice < 2; ++lattice)
        {
            auto& shifters = lattice == 0 ? e.latticeA : e.latticeB;
            const float* step = steps + 6 * lattice;
            float* const out = (lattice == 0 ? outA : outB) + start;
            const float* src = in + start;
            for (size_t stage = 0; stage < 3; ++stage)
            {
                const size_t k = 2 * stage;
                RunShifter(shifters[k], src, a, m, step[k]);
                RunShifter(shifters[k + 1], src, b, m, step[k + 1]);
                float* dst = stage == 2 ? out : x;
                for (int i = 0; i < m; ++i)
                    dst[i] = 0.5f * (a[i] + b[i]);
                src = x;
            }
        }
    }
}
} // namespace Vesk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vesk
{
HWY_EXPORT(ProcessLattices);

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
    // in[i] == 0 for every sample (either zero; NaN is not): the OR of the bits without
    // the sign, a loop with no early exit that the compiler vectorises.
    uint32_t magnitudes = 0;
    for (int i = 0; i < n; ++i)
    {
        uint32_t u;
        std::memcpy(&u, in + i, sizeof u);
        magnitudes |= u & 0x7fffffffu;
    }
    const bool quiet = magnitudes == 0;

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
                s.passSilence(n, s.phaseStep(k % 2 == 0 ? ratio : inverse));
            }
        }
    }
    else if (wide && latticeA[0].span >= 64)
    {
        HWY_DYNAMIC_DISPATCH(ProcessLattices)(*this, in, outA, outB, n, r1, r2);
    }
    else
    {
        processLatticeBlock(latticeA, in, outA, n, r1, 1.0f / r1);
        processLatticeBlock(latticeB, in, outB, n, r2, 1.0f / r2);
    }
    quietRun = quiet ? std::min(quietRun + n, settle) : 0;
}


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
#endif // HWY_ONCE
