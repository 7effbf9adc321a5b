#pragma once

#include <juce_graphics/juce_graphics.h>

// The filmstrips and the keyboard strip. Frame k of an N-frame strip lies in rows
// k * frameHeight .. (k + 1) * frameHeight - 1; frame 0 is the minimum.
namespace VeskSkin
{
constexpr int stripFrames = 61;             // knob and bar: one frame per sixtieth of the range
constexpr float knobSweepDegrees = 270.0f;  // pointer travel from minimum to maximum
constexpr int knobSize = 40;
constexpr int barWidth = 24, barHeight = 64;
constexpr int toggleWidth = 16, toggleHeight = 15;
constexpr int buttonWidth = 30, buttonHeight = 15;
constexpr int keysWidth = 616, keysHeight = 80;

// Keyboard geometry shared with the background: 128 notes over the key-range bars' 601
// pixels, starting 6 pixels into the keys picture.
constexpr int keysLeft = 6;
constexpr int keysSpan = 601;
constexpr int rangeTrackTop = 0, rangeTrackHeight = 11;   // upper (S3) key-range track
constexpr int whiteTop = 13, whiteHeight = 43;
constexpr int lowerTrackTop = 57, lowerTrackHeight = 11;  // lower (Pluck) key-range track

// Each picture is drawn in design pixels at scale 1 (design size) or 2 (twice it, for
// high-resolution screens and enlarged windows).
juce::Image drawKnobStrip(int scale);
juce::Image drawBarStrip(int scale);
juce::Image drawToggleStrip(int scale);
juce::Image drawButtonStrip(int scale);
juce::Image drawKeys(int scale);
} // namespace VeskSkin
