#pragma once

#include <juce_graphics/juce_graphics.h>

// The panel's bold text face. The layout is measured for Arial; where Arial is not installed
// (a stock Linux desktop) Liberation Sans, the face with Arial's metrics, stands in by name,
// so the text neither falls back to a regular weight nor changes width from one machine to
// the next.
inline juce::Font panelFont(float height)
{
    static const juce::String family = []
    {
        const auto names = juce::Font::findAllTypefaceNames();
        if (names.contains("Arial") || ! names.contains("Liberation Sans"))
            return juce::String("Arial");
        return juce::String("Liberation Sans");
    }();
    return juce::Font(family, "Bold", height);
}
