#pragma once

#include <cstdint>
#include <vector>

namespace Vesk
{
// Delay-line pitch shifter: two taps half a cycle apart slide through a delay of 1..N+1
// samples at (1 - r) samples per sample, so each reads the input at r times its speed.
// A sin^2 window hides each tap where its delay jumps; the two windows sum to 1.
struct GrainShifter
{
    std::vector<float> buffer; // circular, 2N + 4 samples
    int32_t writeIndex = 0;
    int32_t span = 1;          // N, the largest tap delay minus one
    float phase = 0.0f;        // [0, 1)

    // Line of 2n + 4 zeroed samples, span n, write index 0.
    void prepare(int32_t n, float startPhase);

    // One sample through the shifter with ratio r (above 1 shifts up). Needs a prepared line.
    float step(float x, float ratio) noexcept;
};
} // namespace Vesk
