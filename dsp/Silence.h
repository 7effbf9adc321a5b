#pragma once

#include <cstdint>
#include <cstring>

namespace Vesk
{
// True when every value is exactly +0 (no -0, nothing else). A stage whose state is all +0
// and whose input is all +0 gives +0 and keeps its state: the skips of known silence ask
// this, bit for bit, so that a skip never changes the sign of a zero.
inline bool allPositiveZero(const float* x, int n) noexcept
{
    uint32_t bits = 0;
    for (int i = 0; i < n; ++i)
    {
        uint32_t b;
        std::memcpy(&b, x + i, sizeof b);
        bits |= b;
    }
    return bits == 0;
}

inline uint32_t bitsOf(float x) noexcept
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
} // namespace Vesk
