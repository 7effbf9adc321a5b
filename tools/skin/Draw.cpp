#include "Draw.h"

namespace VeskSkin
{
juce::Font font(float height, bool bold)
{
    // Named directly: "Arial" reaches Liberation Sans only through the framework's fallback
    // face, which is always the Regular style and depends on which other sans faces exist.
    return juce::Font("Liberation Sans", bold ? "Bold" : "Regular", height);
}

void text(juce::Graphics& g, const juce::String& s, juce::Rectangle<float> area, float height,
          juce::Colour colour, juce::Justification just, bool bold, float minScale)
{
    g.setColour(colour);
    g.setFont(font(height, bold));
    g.drawFittedText(s, area.getSmallestIntegerContainer(), just, 1, minScale);
}

float textWidth(const juce::String& s, float height, bool bold)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font(height, bold), s, 0.0f, 0.0f);
    return glyphs.getBoundingBox(0, -1, true).getWidth();
}

juce::Image blank(int w, int h, int scale)
{
    // Software image: the same pixels on every machine, no native back end involved.
    juce::Image image(juce::Image::ARGB, w * scale, h * scale, true, juce::SoftwareImageType());
    return image;
}
} // namespace VeskSkin
