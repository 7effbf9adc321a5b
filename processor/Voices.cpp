#include "PluginProcessor.h"

// Placeholder bodies: voice allocation of both engines lands here.
void VeskProcessor::prepareVoices(double) {}
void VeskProcessor::silenceVoices() {}
void VeskProcessor::engineNoteOn(int, int, float) {}
void VeskProcessor::engineNoteOff(int, int) {}
void VeskProcessor::renderVoices(int, int) {}
