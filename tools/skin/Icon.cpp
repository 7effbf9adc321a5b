#include "Icon.h"

#include "Draw.h"

// A dark panel tile with one of the editor's knobs, its arc lit in the accent colour, over two
// short bars in the engines' colours (S3 above, Pluck below). Every shape is drawn afresh at
// each size, so the small icons stay sharp instead of being scaled down.
namespace VeskSkin
{
namespace
{
juce::Image drawIcon(int size)
{
    auto image = blank(size, size);
    juce::Graphics g(image);
    const float s = (float) size;
    const auto tile = juce::Rectangle<float>(0.0f, 0.0f, s, s).reduced(s * 0.04f);
    const float corner = s * 0.18f;

    g.setGradientFill(juce::ColourGradient(Palette::panelTop, tile.getX(), tile.getY(),
                                           Palette::panelBottom, tile.getX(), tile.getBottom(), false));
    g.fillRoundedRectangle(tile, corner);
    g.setColour(Palette::sectionEdge);
    g.drawRoundedRectangle(tile.reduced(s * 0.01f), corner, juce::jmax(1.0f, s * 0.02f));

    // The knob: a well, an unlit track, the lit arc to seven tenths and the pointer.
    const float cx = s * 0.5f, cy = s * 0.43f, radius = s * 0.25f;
    const float start = juce::degreesToRadians(-135.0f), end = juce::degreesToRadians(135.0f);
    const float lit = start + 0.7f * (end - start);
    g.setColour(Palette::well);
    g.fillEllipse(cx - radius, cy - radius, radius * 2.0f, radius * 2.0f);
    const float track = juce::jmax(1.5f, s * 0.055f);
    juce::Path arc;
    arc.addCentredArc(cx, cy, radius * 0.8f, radius * 0.8f, 0.0f, start, end, true);
    g.setColour(Palette::sectionEdge);
    g.strokePath(arc, juce::PathStrokeType(track, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    juce::Path litArc;
    litArc.addCentredArc(cx, cy, radius * 0.8f, radius * 0.8f, 0.0f, start, lit, true);
    g.setColour(Palette::accent);
    g.strokePath(litArc, juce::PathStrokeType(track, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    const auto tip = juce::Point<float>(cx, cy).getPointOnCircumference(radius * 0.55f, lit);
    g.setColour(Palette::label);
    g.drawLine({ { cx, cy }, tip }, juce::jmax(1.5f, s * 0.045f));

    // The two engines.
    const float barW = s * 0.56f, barH = juce::jmax(2.0f, s * 0.07f), barX = (s - barW) * 0.5f;
    g.setColour(Palette::s3);
    g.fillRoundedRectangle(barX, s * 0.74f, barW, barH, barH * 0.5f);
    g.setColour(Palette::pluck);
    g.fillRoundedRectangle(barX, s * 0.74f + barH * 1.7f, barW * 0.7f, barH, barH * 0.5f);
    return image;
}
} // namespace

std::vector<Picture> drawIcons()
{
    std::vector<Picture> icons;
    for (int size : { 48, 64, 128, 256 })
        icons.push_back({ "vesk-" + juce::String(size) + ".png", drawIcon(size) });
    return icons;
}
} // namespace VeskSkin
