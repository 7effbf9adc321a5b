#pragma once

#include "Options.h"

class VeskProcessor;

namespace VeskRender
{
// Selects the program, then applies every --set in order. On failure returns false with a
// one-line message in error.
bool applyProgramAndSets(VeskProcessor& processor, const Options& options, juce::String& error);

// Sets one parameter by its table name to a value in bank units (choice rows take their
// choice value, for example a clock division of 16; continuous rows clamp to their range).
// "arpClock" takes Free, Sync, 0 or 1.
bool setParameter(VeskProcessor& processor, const juce::String& name, const juce::String& value, juce::String& error);
} // namespace VeskRender
