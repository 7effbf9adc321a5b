#include "PluginProcessor.h"

// Placeholder bodies: the voice-state records and modulation buffers land here.
void VeskProcessor::updateStates(double) {}
void VeskProcessor::fillModulationBuffers(int) {}
void VeskProcessor::updateBendRanges() {}
void VeskProcessor::applyPitchWheel(float) {}
