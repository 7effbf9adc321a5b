#pragma once

#include <array>

namespace Vesk
{
// Four first-order allpass sections in series under a sine LFO, mixed back onto the dry
// signal: s + amount * allpass4(s). The break frequencies are refreshed every 16 samples.
struct Phaser
{
    double sampleRate = 44100.0;
    float lfoPhase = 0.0f;
    std::array<float, 4> allpassState {};
    std::array<float, 4> allpassCoef {};
    bool skipSilence = true; // false runs the all-passes on known silence too

    void prepare(double sr) noexcept;
    void reset() noexcept; // LFO phase, states and coefficients to 0

    // Runs in place over s[0..n-1]. A block of +0 into all-passes at +0 comes out as it went
    // in, and the states stay +0: then only the LFO moves on (the coefficients are worked
    // out again at the start of every block that runs). Bank units: rate -10..-2 (440 * 2^(rate - 5) Hz,
    // 0.013..3.4 Hz), modAmount 0..10, width 0.1..4 (octaves between stages), amount 0..10.
    void process(float* s, int n, float rate, float modAmount, float width, float amount) noexcept;
};
} // namespace Vesk
