#pragma once

#include <juce_graphics/juce_graphics.h>

// The skin's palette and the few drawing helpers that every picture shares. Everything is
// drawn with the software renderer into ARGB images, so the output depends only on the code,
// the framework and the installed font files.
namespace VeskSkin
{
namespace Palette
{
inline const juce::Colour panelTop { 0xff1d2023 };
inline const juce::Colour panelBottom { 0xff141618 };
inline const juce::Colour sectionFill { 0xff25282c };
inline const juce::Colour sectionEdge { 0xff3d4248 };
inline const juce::Colour sectionShade { 0xff0d0e10 };
inline const juce::Colour label { 0xffdce0e5 };      // control names; stays below the box white
inline const juce::Colour groupText { 0xff9ca3ab };  // group headings
inline const juce::Colour groupLine { 0xff3b4046 };
inline const juce::Colour well { 0xff141618 };       // recesses: slots, screens, button faces
inline const juce::Colour accent { 0xffff9d2e };     // lit parts of knobs, bars, switches
inline const juce::Colour s3 { 0xff63c6ea };
inline const juce::Colour pluck { 0xffeaa64c };
inline const juce::Colour effects { 0xff93d36e };
inline const juce::Colour arp { 0xffc391ec };
inline const juce::Colour keyboard { 0xffb4b9bf };
inline const juce::Colour boxWhite { 0xffeef0f2 };   // outline of a printed text box
inline const juce::Colour boxInside { 0xff101010 };
} // namespace Palette

// Liberation Sans (the Arial-metric face of fonts-liberation) at the given height.
juce::Font font(float height, bool bold = true);

// One line of text fitted into area (squeezed down to minScale of its width before it is cut).
void text(juce::Graphics& g, const juce::String& s, juce::Rectangle<float> area, float height,
          juce::Colour colour, juce::Justification just = juce::Justification::centred, bool bold = true,
          float minScale = 0.7f);

// Width of s in the skin font.
float textWidth(const juce::String& s, float height, bool bold = true);

// A blank ARGB image, fully transparent, for a w x h design-pixel picture drawn at scale
// (1: design size, 2: twice it).
juce::Image blank(int w, int h, int scale = 1);

// A Graphics on the picture that draws in design pixels at the picture's scale.
struct Canvas
{
    Canvas(juce::Image& image, int scale) : g(image) { g.addTransform(juce::AffineTransform::scale((float) scale)); }
    juce::Graphics g;
};
} // namespace VeskSkin
