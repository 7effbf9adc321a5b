#include "PluginProcessor.h"

// Placeholder bodies: the arpeggiators and their clock land here.
void VeskProcessor::updateArpSettings() {}
void VeskProcessor::resetArps() {}
void VeskProcessor::resetArpClock() {}
void VeskProcessor::restartArpSteps() {}
void VeskProcessor::runArps(int, int, double, double, bool, bool) {}
