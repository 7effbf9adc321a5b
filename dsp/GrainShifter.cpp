#include "GrainShifter.h"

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
        float q = (float) writeIndex - (p * n + 1.0f);
        if (q < 0.0f)
            q += (float) size;
        // The fraction comes from q before the wrap: a q that rounds up to size reads
        // sample 0 with fraction 0, not sample 0 with fraction size.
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
} // namespace Vesk
