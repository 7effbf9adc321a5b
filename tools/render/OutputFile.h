#pragma once

#include "Interrupt.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace VeskRender
{
// A 32-bit float stereo WAV written to a hidden temporary file beside the target and moved
// into place by commit(). Until then the target is untouched; the temporary file is removed
// when the object goes away without a commit, or when a signal stops the program.
class OutputFile
{
public:
    // Checks that the target can be written: its folder exists and it is not a folder.
    static bool checkTarget(const juce::File& target, juce::String& error);

    bool open(const juce::File& target, double sampleRate, juce::String& error);
    bool write(const juce::AudioBuffer<float>& buffer, int numSamples);
    bool commit(juce::String& error);

private:
    juce::File file;
    std::unique_ptr<SignalGuard> guard; // outlives the file it removes
    std::unique_ptr<juce::TemporaryFile> temp;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};
} // namespace VeskRender
