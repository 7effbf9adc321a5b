#pragma once

#include <cstdint>
#include <vector>

namespace Vesk
{
// Stereo reverb of eight parallel damped combs into four series all-passes per channel, the
// right channel's lines 23 samples (at 44.1 kHz) longer than the left's. It computes exactly
// what juce::Reverb of JUCE 7.0.5 computes, to the bit, with the same parameters, gain
// ramps and denormal guards; only the order of the work differs.
//
// Every line is longer than a run (at most runLength samples), so within a run no line reads
// what it writes: each line is read and written contiguously, the combs' outputs are known
// before their feedback is worked out, the all-passes run as vector operations along the
// samples, and the sixteen comb feedback chains (the only serial part) step side by side in
// vector lanes while the next samples' comb sums and all-passes fill the time they wait.
struct StereoReverb
{
    static constexpr int numCombs = 8, numAllPasses = 4, numChannels = 2;
    static constexpr int numLanes = numChannels * numCombs; // comb lane l: channel l / 8, comb l % 8
    static constexpr int maxRun = 256;                      // scratch length in samples

    struct Parameters
    {
        float roomSize = 0.5f;   // 0..1
        float damping = 0.5f;    // 0..1
        float wetLevel = 0.33f;  // 0..1
        float dryLevel = 0.4f;   // 0..1
        float width = 1.0f;      // 0..1
        float freezeMode = 0.0f; // >= 0.5: no input, no damping, feedback 1 (endless tail)
    };

    // A linear ramp to the target over `steps` samples, restarted from where it stands at each
    // new target; with steps 0 a new target is taken at once.
    struct Ramp
    {
        float current = 0.0f, target = 0.0f, step = 0.0f;
        int32_t countdown = 0, steps = 0;

        void setSteps(int32_t n) noexcept { steps = n; current = target; countdown = 0; }
        void setTarget(float v) noexcept;
        float next() noexcept;
        void fill(float* out, int n) noexcept; // the next n values of next()
    };

    // A circular delay line of `size` samples: the output is slot index, which then takes
    // the new value, and index moves on. A run that reaches past the end works on past it,
    // into copies of the first slots made before, and its writes there go back after: so
    // each run reads and writes every line contiguously.
    struct Line
    {
        std::vector<float> buffer; // size + runLength + pad slots
        int32_t size = 0, index = 0;
    };
    static constexpr int pad = 16;      // slots whole vectors may read past a run
    // No line is shorter. Below 6.3 kHz juce::Reverb's shortest all-passes are, the one place
    // where the two differ.
    static constexpr int minLength = 2 * pad;

    Parameters parameters;
    float gain = 0.015f; // input gain, 0 when frozen
    Ramp damping, feedback, dryGain, wetGain1, wetGain2;
    Line comb[numChannels][numCombs];
    Line allPass[numChannels][numAllPasses];
    alignas(64) float last[numLanes] {}; // each comb's one-pole state, lane order
    int32_t runLength = 1;               // longest run: at most maxRun, pad less than the shortest line

    // Work space of one run, written and read by processStereo only.
    struct Scratch
    {
        alignas(64) float tile[4][8 * numLanes]; // up to 8 samples of comb lanes, sample-major
        alignas(64) float input[maxRun + pad];
        alignas(64) float damp[maxRun + pad];
        alignas(64) float undamped[maxRun + pad]; // 1 - damp
        alignas(64) float feedback[maxRun + pad];
        alignas(64) float dry[maxRun + pad];
        alignas(64) float wet1[maxRun + pad];
        alignas(64) float wet2[maxRun + pad];
    };
    Scratch scratch {};

    StereoReverb(); // default parameters at 44.1 kHz, as juce::Reverb's constructor

    // Line lengths for the rate, every line and comb state cleared, and the ramps' length
    // set to 10 ms, each ramp jumping to its target (juce::Reverb::setSampleRate). Allocates.
    void prepare(double sampleRate);

    // Lines and comb states cleared; the ramps stay (juce::Reverb::reset).
    void reset() noexcept;

    // New targets for the gain ramps; a ramp restarts only where its target changes.
    void setParameters(const Parameters& p) noexcept;
    const Parameters& getParameters() const noexcept { return parameters; }

    // In place on both channels, on the dispatch target.
    void processStereo(float* left, float* right, int n) noexcept;
};
} // namespace Vesk
