/*
 * Finds the embedded skin pictures and draws them at the resolution the screen needs. Callers give
 * rectangles in design-size pixels, and drawPicture alone converts them for the double-size set,
 * falling back to the normal one when no matching sharp picture exists.
 */
#include "Assets.h"

#include "VeskAssets.h"

juce::Image asset(const char* name)
{
    int size = 0;
    const char* data = VeskAssets::getNamedResource(name, size);
    if (data == nullptr || size <= 0)
        return {};
    return juce::ImageCache::getFromMemory(data, size);
}

juce::Image sharpAsset(const char* name)
{
    const juce::String normalName(name);
    if (! normalName.endsWith("_png"))
        return {};
    const auto normal = asset(name);
    // "knob_png" loses its last four characters and becomes "knob_2x_png".
    const auto sharp = asset((normalName.dropLastCharacters(4) + "_2x_png").toRawUTF8());
    // Two null images would pass the size test, both being 0 wide, hence the separate validity
    // check.
    if (! normal.isValid() || sharp.getWidth() != 2 * normal.getWidth() || sharp.getHeight() != 2 * normal.getHeight())
        return {};
    return sharp;
}

bool drawsSharp(juce::Graphics& g)
{
    // A little above 1, so that rounding in a 1:1 transform does not switch sets.
    return g.getInternalContext().getPhysicalPixelScaleFactor() > 1.001f;
}

void drawPicture(juce::Graphics& g, const SkinPicture& picture, juce::Rectangle<int> dest, juce::Rectangle<int> source)
{
    if (picture.sharp.isValid() && drawsSharp(g))
    {
        // Only the source is doubled: a frame at y = 34 is read from y = 68, and dest stays as it
        // is.
        const auto s = source * 2;
        g.drawImage(picture.sharp, dest.getX(), dest.getY(), dest.getWidth(), dest.getHeight(), s.getX(), s.getY(),
                    s.getWidth(), s.getHeight());
        return;
    }
    if (picture.normal.isValid())
        g.drawImage(picture.normal, dest.getX(), dest.getY(), dest.getWidth(), dest.getHeight(), source.getX(),
                    source.getY(), source.getWidth(), source.getHeight());
}
