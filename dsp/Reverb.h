#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace Vesk
{
// The framework's stereo reverb (eight damped combs in parallel, four all-passes in series
// per channel, the right channel 23 samples longer), worked out to the same values with
// the filter state in locals over the block and the line indices wrapped by comparison
// rather than division. Lines are sized by setSampleRate (allocates: call only while
// audio is stopped).
class Reverb
{
public:
    using Parameters = juce::Reverb::Parameters;

    Reverb();

    const Parameters& getParameters() const noexcept { return parameters; }
    void setParameters(const Parameters& newParams) noexcept;
    void setSampleRate(double sampleRate);
    void reset() noexcept;
    void processStereo(float* left, float* right, int numSamples) noexcept;

private:
    struct Line
    {
        std::vector<float> buffer;
        int index = 0;
        float last = 0.0f; // comb low-pass state
    };

    static void setSize(Line& line, int size);

    Parameters parameters;
    float gain = 0.015f;
    std::array<std::array<Line, 8>, 2> combs;
    std::array<std::array<Line, 4>, 2> allPasses;
    juce::SmoothedValue<float> damping, feedback, dryGain, wetGain1, wetGain2;
};
} // namespace Vesk
