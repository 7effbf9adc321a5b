#pragma once

#include <juce_graphics/juce_graphics.h>

// The embedded image of this resource name ("knob_png", "background_png", ...), decoded once
// through the image cache; a null image when there is no such resource.
juce::Image asset(const char* name);
