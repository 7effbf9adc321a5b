#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's layout: one row per art control, in creation (and stacking) order, with
// bounds in design pixels of the 690 x 690 panel.
namespace Vesk
{
// Kind texts of the layout rows; controls compare them by exact equality.
namespace Kind
{
inline constexpr const char* knob = "knob";               // 40 x 52: 34 x 34 knob frame at y 12
inline constexpr const char* knob40 = "knob40";           // 40 x 40 knob frame at (0, 0)
inline constexpr const char* bar = "bar";                 // 24 x 64 bar frame at y 12
inline constexpr const char* toggle = "toggle";           // 16 x 15 switch frame at y 12
inline constexpr const char* button = "button";           // 30 x 15 wave button, selects choice param2
inline constexpr const char* list = "list";               // choice label in a text box
inline constexpr const char* range = "range";             // key-range bar, param lower / param2 upper
inline constexpr const char* keys = "keys";               // the keyboard picture
inline constexpr const char* waveDisplay = "waveDisplay"; // the S3 wave's cycle
} // namespace Kind

struct ControlDef
{
    const char* kind;
    int x, y, w, h;
    int param;  // parameter-table index, or -1
    int param2; // button: choice index it selects; range: upper-range row; else -1
};

constexpr int numControls = 145;

extern const ControlDef controlDefs[numControls];

// Shared editor colours.
inline const juce::Colour textColour { 0xffe8e8e8 };  // all text
inline const juce::Colour boxColour { 0xff101010 };   // fill of text boxes and buttons
inline const juce::Colour rangeColour { 0xffdddddd }; // keyboard-range bar, drawn at alpha 0xd9
} // namespace Vesk

// The printed text box (one-pixel white outline around a dark interior) that the background
// holds near area, in panel coordinates; an empty rectangle at (0, 0) when there is none.
juce::Rectangle<int> printedBox(juce::Rectangle<int> area);

// The same search in any picture.
juce::Rectangle<int> printedBoxIn(const juce::Image& image, juce::Rectangle<int> area);
