#include "PluginProcessor.h"

// Placeholder bodies: the engine effect chains and the output stage land here.
void VeskProcessor::prepareEffects(double) {}
void VeskProcessor::runChains(juce::AudioBuffer<float>&, int) {}
