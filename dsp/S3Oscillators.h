#pragma once

namespace Vesk
{
// The eight-oscillator bank of an S3 voice over one run between control updates, where
// the table, the crossfade and the increments hold still. Each sample reads every
// oscillator at x = phase * 2048 (index held to 0 .. 2047, NaN to 0) by linear
// interpolation, crossfades into the next band-limit level when blend > 0, sums the eight
// readings in oscillator order (0 + v0 + v1 + ... + v7) and then advances the phases.
//
// Two kernels give the same bits: a portable one, and one using AVX2 gathers that is
// chosen once at run time where the processor has them.
namespace S3Oscillators
{
constexpr int numOscillators = 8;
constexpr int maxRun = 16;

// Advances phase (numOscillators values) by count (1 .. maxRun) samples and writes each
// sample's oscillator sum to sums[0 .. count - 1]. table and nextTable are band-limit
// levels of the wave bank (cycle plus guard sample); nextTable is read only when blend > 0.
using Kernel = void (*)(float* phase, const float* increment, const float* table, const float* nextTable,
                        float blend, int count, float* sums) noexcept;

void portable(float* phase, const float* increment, const float* table, const float* nextTable, float blend,
              int count, float* sums) noexcept;

// The AVX2 kernel where the processor has it, otherwise the portable one.
Kernel fastest() noexcept;

// The kernel the voices use: fastest() unless forced to the portable one.
Kernel kernel() noexcept;

// Makes every voice use the portable kernel (true) or the fastest again (false), so that
// the two can be compared on whole renders.
void forcePortable(bool portableOnly) noexcept;

// Advances phase by steps samples exactly as the kernels do.
void advance(float* phase, const float* increment, int steps) noexcept;
} // namespace S3Oscillators
} // namespace Vesk
