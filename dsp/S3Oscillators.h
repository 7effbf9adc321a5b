#pragma once

#include "Svf.h"

namespace Vesk
{
// The eight-oscillator bank of an S3 voice over one run between control updates, where
// the table, the crossfade and the increments hold still. Each sample reads every
// oscillator at x = phase * 2048 (index held to 0 .. 2047, NaN to 0) by linear
// interpolation, crossfades into the next band-limit level when blend > 0, sums the eight
// readings in oscillator order (0 + v0 + v1 + ... + v7) and then advances the phases.
//
// Two kernels: a portable one, and a wide one built for every Highway target, the best the
// processor runs chosen at run time: eight oscillators a vector (two vectors of four on
// 128-bit targets), or on sixteen lanes two samples of the eight a vector. They step the
// phases to the same bits. The sums are the same bits too but on eight lanes, where the
// interpolation is t[i] (1 - f) + t[i + 1] f and the sum a tree: there they differ by at
// most 32 units of 2^-24 of the sum of the magnitudes read.
namespace S3Oscillators
{
constexpr int numOscillators = 8;
constexpr int maxRun = 16;

// One run of the bank. The kernel advances phase (numOscillators values) by count
// (1 .. maxRun) samples and writes each sample's oscillator sum to sums[0 .. count - 1].
// table and nextTable are band-limit levels of the wave bank (cycle plus guard sample);
// nextTable is read only when blend > 0. The x86 builds load up to 16 bytes at an index, up
// to WaveBank::loadSlack floats past a level's guard sample: the bank has room for them.
//
// With noiseStages set, the same loop also runs the voice's noise band, two band-pass
// stages in series, over noiseIn[0 .. count - 1] into noiseOut: the filter chain waits on
// its own results, and beside the oscillators that wait costs nothing.
struct Run
{
    float* phase = nullptr;
    const float* increment = nullptr;
    const float* table = nullptr;
    const float* nextTable = nullptr;
    // The same two levels interleaved (WaveBank::levelPair), or nullptr. The sixteen-lane
    // build reads these (without them it takes the eight-lane path), the other x86 builds
    // when crossfading (both levels' samples in one load an oscillator).
    const float* pairs = nullptr;
    float blend = 0.0f;
    int count = 0;
    float* sums = nullptr;
    Svf* noiseStages = nullptr; // two stages, or nullptr for no noise band
    const float* noiseIn = nullptr;
    float* noiseOut = nullptr;
};

using Kernel = void (*)(const Run& run) noexcept;

void portable(const Run& run) noexcept;

// The wide kernel on the dispatch target (the best the processor runs, or the one a test
// forces through Highway's target mask).
void wide(const Run& run) noexcept;

// wide(a) then wide(b), to the same bits. On AVX2, two banks over the same count, alike in
// crossfading, without noise bands and on the unclamped eight-lane path run in one loop side
// by side: two phase chains (7 cycles a step on Zen 3) in flight and one call's overhead
// for the two, about a sixth less time a voice's sample; others run one after the other.
void widePair(const Run& a, const Run& b) noexcept;

// The kernel the voices use: wide unless forced to the portable one.
Kernel kernel() noexcept;

// Makes every voice use the portable kernel (true) or the wide one again (false), so that
// the two can be compared on whole renders.
void forcePortable(bool portableOnly) noexcept;

// Advances phase by steps samples exactly as the kernels do.
void advance(float* phase, const float* increment, int steps) noexcept;

// Runs the two noise stages over steps samples of input exactly as the kernels do.
void advanceNoise(Svf* stages, const float* input, int steps) noexcept;
} // namespace S3Oscillators
} // namespace Vesk
