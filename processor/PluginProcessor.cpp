/*
 * Sets up the processor: caches pointers to the parameters' live values, then loads the program
 * list and selects program 0, and accepts only a stereo main output.
 */
#include "PluginProcessor.h"

VeskProcessor::VeskProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      state(*this, nullptr, "VESk", Vesk::createParameterLayout())
{
    for (int row = 0; row < Vesk::numParams; ++row)
        rawValues[(size_t) row] = state.getRawParameterValue(Vesk::paramId(row));
    // Copies pointers out of rawValues, so the loop above must run first.
    for (int slot = 0; slot < Vesk::Role::count; ++slot)
        roleValues[(size_t) slot] = rawValues[(size_t) Vesk::ids()[slot]];
    arpClockValue = state.getRawParameterValue(Vesk::arpClockId);

    loadPatches();
    // Needs the list loaded: an index outside it is ignored.
    setCurrentProgram(0);
}

VeskProcessor::~VeskProcessor() = default;

bool VeskProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VeskProcessor();
}
