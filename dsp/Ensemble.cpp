#include "Ensemble.h"

#include <algorithm>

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
