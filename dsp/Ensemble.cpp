#include "Ensemble.h"

#include <algorithm>
#include <cmath>

namespace Vesk
{
namespace
{
constexpr float pi = 3.14159265358979f;

constexpr std::array<float, 6> startPhasesA { 0.0f, 0.13f, 0.26f, 0.39f, 0.52f, 0.65f };
constexpr std::array<float, 6> startPhasesB { 0.07f, 0.24f, 0.41f, 0.58f, 0.75f, 0.92f };
} // namespace

void GrainShifter::prepare(int32_t n, float startPhase)
{
    buffer.assign((size_t) (2 * n + 4), 0.0f);
    writeIndex = 0;
    span = n;
    phase = startPhase;
}

float GrainShifter::step(float x, float ratio) noexcept
{
    const int32_t size = (int32_t) buffer.size();
    const float n = (float) span;
    buffer[(size_t) writeIndex] = x;

    const float p1 = phase;
    const float p2 = p1 + 0.5f < 1.0f ? p1 + 0.5f : p1 - 0.5f;

    auto tap = [&](float p) {
        float q = (float) writeIndex - (p * n + 1.0f);
        if (q < 0.0f)
            q += (float) size;
        int32_t j = (int32_t) q;
        const float f = q - (float) j;
        if (j >= size)
            j -= size;
        const int32_t j1 = j + 1 < size ? j + 1 : 0;
        const float a = buffer[(size_t) j];
        const float u = a + (buffer[(size_t) j1] - a) * f;
        const float s = std::sin(pi * p);
        return u * s * s;
    };

    const float out = tap(p1) + tap(p2);

    phase += (1.0f - ratio) / n;
    if (phase >= 1.0f)
        phase -= 1.0f;
    else if (phase < 0.0f)
        phase += 1.0f;

    if (++writeIndex >= size)
        writeIndex = 0;

    return out;
}

void Ensemble::prepare(double sampleRate)
{
    const int32_t n = std::max(64, (int32_t) (0.06 * sampleRate));
    for (size_t k = 0; k < 6; ++k)
    {
        latticeA[k].prepare(n, startPhasesA[k]);
        latticeB[k].prepare(n, startPhasesB[k]);
    }
}

float Ensemble::processLattice(std::array<GrainShifter, 6>& lattice, float input, float ratioA, float ratioB) noexcept
{
    const float x1 = 0.5f * (lattice[0].step(input, ratioA) + lattice[1].step(input, ratioB));
    const float x2 = 0.5f * (lattice[2].step(x1, ratioA) + lattice[3].step(x1, ratioB));
    return 0.5f * (lattice[4].step(x2, ratioA) + lattice[5].step(x2, ratioB));
}
} // namespace Vesk
