#pragma once

#include <cstdint>
#include <vector>

namespace Vesk
{
// Stereo echo with one shared delay that glides (50 ms time constant) towards its target,
// so a change of the delay time bends the pitch of the repeats instead of jumping.
struct Echo
{
    std::vector<float> left;  // circular lines of equal length N = 2.2 s + 4 samples
    std::vector<float> right;
    int32_t writeIndex = 0;
    float delay = -1.0f;      // current delay in samples; -1 until the first block
    double sampleRate = 44100.0;
    int64_t quietWrites = 0;  // samples in a row written as +0: once the line length, both lines are +0
    bool skipSilence = true;  // false runs the lines on known silence too
    bool wide = true;         // run the Highway build of the loop (same results)
    float glideStep = 0.0f;   // the glide's 1 - e^(-1 / (0.05 sr)), worked out for glideRate
    double glideRate = 0.0;

    void prepare(double sr);
    void reset() noexcept; // lines zeroed, index 0, delay -1

    // In place on both channels. Input of +0 into lines of +0 comes out as +0 and leaves
    // +0 in the lines: then only the write index and the glide move on. Bank units: delaySeconds 0..2, repeat 0..6 (feedback
    // 0.1 repeat), amount 0..5 (wet 0.1 amount, dry 1 - wet).
    void process(float* l, float* r, int n, float delaySeconds, float repeat, float amount) noexcept;
};
} // namespace Vesk
