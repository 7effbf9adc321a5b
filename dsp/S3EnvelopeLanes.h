#pragma once

#include <cstdint>

namespace Vesk
{
// The amplitude envelopes and velocity-gain slews of several S3 voices side by side, one
// voice a lane. A decaying envelope waits on its own last level, some nine cycles a sample;
// in lanes the voices wait once. Every lane gives the bits of Envelope::step() and of the
// voice's gain slew, and stops where its envelope ends.
namespace S3EnvelopeLanes
{
constexpr int maxLanes = 16;
constexpr int maxCount = 32;

struct Block
{
    int lanes = 0; // voices, 1 .. maxLanes; lanes from here to maxLanes are not read
    int count = 0; // samples, 1 .. maxCount

    // Envelope (Envelope's fields) and gain slew of each lane, advanced in place.
    alignas(64) int32_t stage[maxLanes];
    alignas(64) float level[maxLanes];
    alignas(64) float attackStep[maxLanes];
    alignas(64) float decayCoef[maxLanes];
    alignas(64) float releaseCoef[maxLanes];
    alignas(64) float sustainLevel[maxLanes];
    alignas(64) float gain[maxLanes];
    alignas(64) float gainStep[maxLanes];
    alignas(64) float gainTarget[maxLanes];

    // Written: each sample's envelope level and gain, and the samples each lane renders
    // (count, or fewer: its envelope ended on the last of them).
    alignas(64) float e[maxCount][maxLanes];
    alignas(64) float g[maxCount][maxLanes];
    alignas(64) int32_t done[maxLanes];
};

// One lane at a time through Envelope itself: the reference.
void portable(Block& block) noexcept;

// On the dispatch target (the best the processor runs, or the one a test forces).
void wide(Block& block) noexcept;
} // namespace S3EnvelopeLanes
} // namespace Vesk
