#include "GrainShifter.h"

#include "DelayRead.h"

#include <cmath>

namespace Vesk
{
namespace
{
constexpr float pi = 3.14159265358979f;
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
        const float u = readBehind(buffer.data(), size, writeIndex, p * n + 1.0f);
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
} // namespace Vesk
