#pragma once

#include "GrainShifter.h"

#include <array>

namespace Vesk
{
// Two three-stage lattices of pitch shifters (up and down by the same ratio at every
// stage) that turn the S3 signal into a dense chorus.
struct Ensemble
{
    std::array<GrainShifter, 6> latticeA;
    std::array<GrainShifter, 6> latticeB;

    // Input samples in a row that were all zero (held at a ceiling). Once it covers the
    // three stages' lines, every line holds only zeros and the lattices give +0.
    int64_t quietRun = 0;
    bool skipSilence = true; // false runs the lattices on known silence too
    bool wide = true;         // both lattices through their Highway build (fused multiply-adds: within 4.5e-6 of the portable one)

    // Sizes every line to 60 ms (at least 64 samples) and restores the start phases.
    void prepare(double sampleRate);
    bool ready() const noexcept { return ! latticeA[0].buffer.empty(); }

    // One input sample through a lattice: shifters 0, 2, 4 by ratioA, 1, 3, 5 by ratioB;
    // each stage averages its pair.
    static float processLattice(std::array<GrainShifter, 6>& lattice, float input, float ratioA, float ratioB) noexcept;

    // The same for n samples at fixed ratios, a stage at a time; out may be in.
    // Both lattices over one input: lattice A at ratio r1 into outA, lattice B at r2 into
    // outB (its stages by r and 1 / r as above); the same as processLatticeBlock on each.
    // Neither output may be the input.
    void process(const float* in, float* outA, float* outB, int n, float r1, float r2) noexcept;

    static void processLatticeBlock(std::array<GrainShifter, 6>& lattice, const float* in, float* out, int n,
                                    float ratioA, float ratioB) noexcept;
};
} // namespace Vesk
