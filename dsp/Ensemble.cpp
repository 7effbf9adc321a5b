#include "Ensemble.h"

#include <algorithm>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/Ensemble.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "GrainShifterRun-inl.h"

HWY_BEFORE_NAMESPACE();
namespace Vesk::HWY_NAMESPACE
{
// Both lattices: the twelve shifters' tap phases side by side (a vector of shifters at a
// time, GrainShifter::process's phase steps lane by lane), turned into one column per
// shifter, then each stage's shifters over the run with those phases.
void ProcessLattices(Ensemble& e, const float* in, float* outA, float* outB, int n, float r1, float r2)
{
    constexpr int run = 64;
    constexpr int slots = 16; // twelve shifters padded to whole vectors
    const hn::ScalableTag<float> d;
    const int lanes = (int) hn::Lanes(d);

    GrainShifter* shifters[12];
    alignas(64) float steps[slots] {}, phases[slots] {};
    const float inverse1 = 1.0f / r1, inverse2 = 1.0f / r2;
    for (size_t k = 0; k < 6; ++k)
    {
        shifters[k] = &e.latticeA[k];
        shifters[6 + k] = &e.latticeB[k];
        steps[k] = e.latticeA[k].phaseStep(k % 2 == 0 ? r1 : inverse1);
        steps[6 + k] = e.latticeB[k].phaseStep(k % 2 == 0 ? r2 : inverse2);
    }
    for (int k = 0; k < 12; ++k)
        phases[k] = shifters[k]->phase;

    const auto one = hn::Set(d, 1.0f), half = hn::Set(d, 0.5f), zero = hn::Zero(d);
    alignas(64) float rows1[run][slots], rows2[run][slots];
    alignas(64) float taps1[12][run], taps2[12][run];
    alignas(64) float a[run], b[run], x[run];
    for (int start = 0; start < n; start += run)
    {
        const int m = n - start < run ? n - start : run;
        const int padded = (m + maxFloatLanes - 1) & ~(maxFloatLanes - 1);
        for (int k = 0; k < 12; k += lanes)
        {
            auto p = hn::Load(d, phases + k);
            const auto step = hn::Load(d, steps + k);
            for (int i = 0; i < m; ++i)
            {
                const auto up = hn::Add(p, half), down = hn::Sub(p, half);
                hn::Store(p, d, rows1[i] + k);
                hn::Store(hn::IfThenElse(hn::Lt(up, one), up, down), d, rows2[i] + k);
                const auto q = hn::Add(p, step);
                p = hn::IfThenElse(hn::Ge(q, one), hn::Sub(q, one), hn::IfThenElse(hn::Lt(q, zero), hn::Add(q, one), q));
            }
            hn::Store(p, d, phases + k);
        }
        for (int k = 0; k < 12; ++k)
        {
            for (int i = 0; i < m; ++i)
            {
                taps1[k][i] = rows1[i][k];
                taps2[k][i] = rows2[i][k];
            }
            for (int i = m; i < padded; ++i)
                taps1[k][i] = taps2[k][i] = 0.0f;
        }

        for (int lattice = 0; lattice < 2; ++lattice)
        {
            const int first = 6 * lattice;
            float* const out = (lattice == 0 ? outA : outB) + start;
            const float* src = in + start;
            for (int stage = 0; stage < 3; ++stage)
            {
                const int k = first + 2 * stage;
                RunShifter(*shifters[k], src, a, m, taps1[k], taps2[k]);
                RunShifter(*shifters[k + 1], src, b, m, taps1[k + 1], taps2[k + 1]);
                float* dst = stage == 2 ? out : x;
                for (int i = 0; i < m; ++i)
                    dst[i] = 0.5f * (a[i] + b[i]);
                src = x;
            }
        }
    }

    for (int k = 0; k < 12; ++k)
        shifters[k]->phase = phases[k];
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
