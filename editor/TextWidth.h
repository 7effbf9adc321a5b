#pragma once

#include <juce_graphics/juce_graphics.h>

// Width of one line of text laid out in a font, from the glyphs' bounding box (whitespace
// included), as the list boxes size themselves.
inline float textWidth(const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox(0, -1, true).getWidth();
}
