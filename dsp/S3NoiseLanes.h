#pragma once

#include <cstdint>

namespace Vesk
{
// The noise bands of several S3 voices side by side, one voice a lane: two band-pass stages
// in series (Svf::processBandPass twice) over the pink noise every voice hears. Each voice's
// chain waits on its own last result, some twelve cycles a sample; in lanes the twelve
// voices wait once. Every lane gives the bits of the voice's own Svf steps.
namespace S3NoiseLanes
{
constexpr int maxLanes = 16;
constexpr int maxCount = 32;

struct Block
{
    int lanes = 0; // voices, 1 .. maxLanes; lanes from here to maxLanes are not read
    int count = 0; // samples, 1 .. maxCount
    const float* input = nullptr; // count samples, the input of every lane

    // Coefficients (Svf a1, a2, a3) of both stages, which change only at the voices' control
    // updates: lane l takes set 0 from sample 0, set 1 from sample from[0][l] on and set 2
    // from sample from[1][l] on (from[0] < from[1]; count or more: never). k per lane.
    alignas(64) float a1[3][maxLanes];
    alignas(64) float a2[3][maxLanes];
    alignas(64) float a3[3][maxLanes];
    alignas(64) int32_t from[2][maxLanes];
    alignas(64) float k[maxLanes];

    // Integrator states of the two stages (Svf ic1eq, ic2eq), advanced in place.
    alignas(64) float ic1[2][maxLanes];
    alignas(64) float ic2[2][maxLanes];

    // Written: each stage's outputs after the last sample (Svf low, band, high) and the
    // second stage's band-pass output of every sample.
    alignas(64) float low[2][maxLanes];
    alignas(64) float band[2][maxLanes];
    alignas(64) float high[2][maxLanes];
    alignas(64) float out[maxCount][maxLanes];
};

// One lane at a time through Svf itself: the reference.
void portable(Block& block) noexcept;

// On the dispatch target (the best the processor runs, or the one a test forces).
void wide(Block& block) noexcept;

// The voices' output into the mix: for each sample j, out[j] += ((y + noiseLevel * band)
// * e) * g of lane 0, then lane 1, and so on (the order of the voices), each lane only up
// to its done. Without a noise band (band nullptr) the sum is y + 0, as a voice's own
// render makes it.
struct Mix
{
    int lanes = 0;
    int count = 0;
    float noiseLevel = 0.0f;
    alignas(64) float y[maxCount][maxLanes];
    const float (*band)[maxLanes] = nullptr;
    const float (*e)[maxLanes] = nullptr;
    const float (*g)[maxLanes] = nullptr;
    const int32_t* done = nullptr;
};

void mixPortable(const Mix& mix, float* out) noexcept;
void mixWide(const Mix& mix, float* out) noexcept;

// The voices' signals into the mix, given a voice a row as their runs make them:
// mix.y[j][l] = scale * rows[l][j] for l < mix.lanes, j < mix.count. The wide one moves
// whole squares of lanes and samples, so other elements of mix.y may change too.
void fillPortable(Mix& mix, const float (*rows)[maxCount], float scale) noexcept;
void fillWide(Mix& mix, const float (*rows)[maxCount], float scale) noexcept;

// The noise bands and the mix of their output (mix.band is set to block.out): portable
// then mixPortable, the reference, or one pass on the dispatch target, to the same bits.
void runAndMixPortable(Block& block, Mix& mix, float* out) noexcept;
void runAndMixWide(Block& block, Mix& mix, float* out) noexcept;

// The noise bands' coefficients of count voices (1 .. maxLanes) from their centre
// frequencies fn[0 .. count - 1] in Hz at sample rate sr: the gain g = tanPrewarp(w / sr) of
// w = pi min(0.45 sr, fn) (10 pi below 10 Hz) and Svf::setGain(g, k)'s a1, a2, a3, worked
// out at every control update of every voice. The wide one takes the voices side by side
// (their divisions overlap) to the bits of the portable one, which is those steps in turn.
struct Coefficients
{
    alignas(64) float g[maxLanes];
    alignas(64) float a1[maxLanes];
    alignas(64) float a2[maxLanes];
    alignas(64) float a3[maxLanes];
};
void coefficientsPortable(const float* fn, int count, float sr, float k, Coefficients& out) noexcept;
void coefficientsWide(const float* fn, int count, float sr, float k, Coefficients& out) noexcept;
} // namespace S3NoiseLanes
} // namespace Vesk
