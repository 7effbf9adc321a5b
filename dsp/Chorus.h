#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace Vesk
{
// Two-tap chorus on one delay line: tap 1 sweeps 10..10 + depth ms, tap 2 20..20 + depth ms,
// each under its own slow sine LFO; only tap 1 is fed back, through a tanh limiter.
struct Chorus
{
    std::vector<float> line; // circular, 0.2 s + 4 samples
    int32_t writeIndex = 0;
    float phase1 = 0.0f;     // LFO phases in [0, 1), a quarter cycle apart at construction
    float phase2 = 0.25f;
    float feedback = 0.0f;   // last tap-1 output
    double sampleRate = 44100.0;
    bool wide = true;         // run the Highway build of process (same results)
    int64_t quietWrites = 0;  // samples in a row written as +0: once the line length, the line is +0
    bool skipSilence = true;  // false runs the line on known silence too
    float cachedRate1 = NAN, cachedRate2 = NAN, cachedRate = NAN; // the LFO steps' rates and sr
    float cachedInc1 = 0.0f, cachedInc2 = 0.0f;

    // Sizes and clears the line; the LFO phases keep running.
    void prepare(double sr);

    // Writes the two taps for in[0..n-1]. sr is the block's sample rate; bank units: rate1
    // and rate2 -10..-4 (440 * 2^(rate - 5) Hz), depth 0.01..70 ms, intensity 0..6
    // (feedback 0.1 intensity). Input of +0 into a line of +0 with no feedback gives taps of
    // +0 and leaves the line at +0: then only the LFOs and the write index move on.
    void process(const float* in, float* tap1, float* tap2, int n, float sr,
                 float rate1, float rate2, float depth, float intensity) noexcept;

    // The feedback limiter: tanhFloat (within 1.33 units in the last place of tanh); the
    // wide loop's TanhFloat gives the same bits. |tanh x| <= |x| and the feedback is at
    // most 0.6 of tap 1, so the error it leaves in the line stays below 1e-7 of that tap.
    static float limit(float x) noexcept;

    // The portable loop; process takes its Highway build (runs of 64, see Chorus.cpp) where
    // every delay is longer than a run.
    void processPortable(const float* in, float* tap1, float* tap2, int n, float inc1, float inc2, float fbGain,
                         float depth) noexcept;
};
} // namespace Vesk
