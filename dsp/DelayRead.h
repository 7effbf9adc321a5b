#pragma once

#include <cstdint>

namespace Vesk
{
// Linear-interpolated read of a circular line of `size` samples, `delay` samples behind
// `writeIndex` (0 <= delay < size). The fraction is taken before the index wraps, so a
// position that rounds up to `size` reads sample 0 with fraction 0, not fraction `size`.
inline float readBehind(const float* line, int32_t size, int32_t writeIndex, float delay) noexcept
{
    float q = (float) writeIndex - delay;
    if (q < 0.0f)
        q += (float) size;
    int32_t j = (int32_t) q;
    const float f = q - (float) j;
    if (j >= size)
        j -= size;
    const int32_t j1 = j + 1 < size ? j + 1 : 0;
    return line[j] + (line[j1] - line[j]) * f;
}
} // namespace Vesk
