#pragma once

#include "Score.h"

namespace VeskRender
{
juce::StringArray phraseNames();
bool isPhraseName(const juce::String& name);

// The built-in phrase of this name, timed in seconds (independent of the tempo), with a
// constant tempo map at bpm for the play head.
Score buildPhrase(const juce::String& name, double bpm);
} // namespace VeskRender
