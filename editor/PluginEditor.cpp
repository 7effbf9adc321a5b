#include "../processor/PluginProcessor.h"

// Placeholder until the skinned editor lands.
juce::AudioProcessorEditor* VeskProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}
