#pragma once

#include "FastMath.h"

namespace Vesk
{
// The string loop's soft clip, 10 tanh(x), over a short array: n values from in to out.
inline void softClipTimesTen(const float* in, float* out, int n) noexcept
{
    for (int k = 0; k < n; ++k)
        out[k] = 10.0f * tanhOf(in[k]);
}

// The same through the Pluck voice's wide soft clip, on the dispatch target the voices use:
// n must be a multiple of 16.
void softClipTimesTenWide(const float* in, float* out, int n) noexcept;

} // namespace Vesk
