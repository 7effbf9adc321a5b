#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace VeskSkin
{
constexpr int backgroundWidth = 690, backgroundHeight = 800; // only the top 690 rows are shown

// A text field printed for a list control: a one-pixel near-white outline around a dark
// inside, which the editor finds in the picture and writes the list's text into.
struct PrintedBox
{
    const char* param;       // the list's parameter name
    juce::Rectangle<int> box; // outline, panel coordinates
};

const std::vector<PrintedBox>& printedBoxes();

// The panel picture: section frames with their headings, every control's name, the wave
// buttons' faces, the screen behind the wave display and the printed boxes, drawn at scale
// 1 or 2 (the printed boxes are searched for in the design-size picture only). Fails (null
// image, reason in error) when a control has no name in the label table.
juce::Image drawBackground(juce::String& error, int scale);
} // namespace VeskSkin
