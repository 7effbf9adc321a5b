#pragma once

#include <array>
#include <cmath>

namespace Vesk
{
// Two first-order DC blockers (one per channel or engine): y = (x - x1) + R y1.
// With R = 1 - 2 pi fc / sr the corner sits near fc; R = 0.9995 puts it near 3.8 Hz at 48k.
struct DcBlocker
{
    std::array<float, 2> x1 {};
    std::array<float, 2> y1 {};

    // Always inlined: the SIMD kernels built for other instruction sets would otherwise
    // call it once a sample.
    __attribute__((always_inline)) float process(int index, float x, float r) noexcept
    {
        const float y = (x - x1[(size_t) index]) + r * y1[(size_t) index];
        x1[(size_t) index] = x;
        y1[(size_t) index] = y;
        return y;
    }

    void reset() noexcept
    {
        x1 = {};
        y1 = {};
    }
};

// Engine input guard: a NaN or infinite voice sum becomes silence, a runaway one is held
// to +-50 so it cannot poison the filters, delay lines and reverbs behind it.
inline float guardSample(float x) noexcept
{
    if (! std::isfinite(x))
        return 0.0f;
    return x < -50.0f ? -50.0f : (x > 50.0f ? 50.0f : x);
}
} // namespace Vesk
