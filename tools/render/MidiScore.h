#pragma once

#include "Score.h"

namespace VeskRender
{
// Reads a Standard MIDI File of type 0 or 1. Every channel message of every track is kept
// (meta and system exclusive events are dropped), timed in seconds through the file's tempo
// map; bpm is the tempo before the file's first tempo event. Files timed in SMPTE frames get
// a constant tempo map at bpm. On failure returns false with a one-line message in error.
bool loadMidiScore(const juce::File& file, double bpm, Score& score, juce::String& error);
} // namespace VeskRender
