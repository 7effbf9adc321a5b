#pragma once

#include <juce_core/juce_core.h>

class VeskProcessor;

namespace VeskRender
{
// Paints the editor for the processor's current program into a PNG of 690 * scale pixels
// square. The editor is built off screen: it is never put on the desktop, so no window is
// opened. Returns false with a one-line message in error when the file cannot be written.
bool writeSnapshot(VeskProcessor& processor, const juce::File& target, double scale, juce::String& error);
} // namespace VeskRender
