#pragma once

#include <array>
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

    void prepare(int32_t n, float startPhase);
    float step(float x, float ratio) noexcept;
};

// Two three-stage lattices of pitch shifters (up and down by the same ratio at every
// stage) that turn the S3 signal into a dense chorus.
struct Ensemble
{
    std::array<GrainShifter, 6> latticeA;
    std::array<GrainShifter, 6> latticeB;

    // Sizes every line to 60 ms (at least 64 samples) and restores the start phases.
    void prepare(double sampleRate);
    bool ready() const noexcept { return ! latticeA[0].buffer.empty(); }

    // One input sample through a lattice: shifters 0, 2, 4 by ratioA, 1, 3, 5 by ratioB;
    // each stage averages its pair.
    static float processLattice(std::array<GrainShifter, 6>& lattice, float input, float ratioA, float ratioB) noexcept;
};
} // namespace Vesk
