/*
 * Collects the pictures for both scales in one list and converts images to PNG bytes and back.
 * Comparison works on decoded images, so two PNGs that pack the same pixels differently count as
 * equal. An empty result carries the outcome: no pictures mean failure, and no text means no
 * difference.
 */
#include "Skin.h"

#include "Background.h"
#include "Strips.h"

namespace VeskSkin
{
std::vector<Picture> drawAll(juce::String& error)
{
    std::vector<Picture> pictures;
    for (int scale : { 1, 2 })
    {
        // The background goes first because it alone reports failure through error. A failure at
        // scale 2 also discards the six pictures already drawn at scale 1, so the caller gets
        // twelve or none.
        auto background = drawBackground(error, scale);
        if (! background.isValid())
            return {};
        const juce::String suffix = scale == 1 ? ".png" : "_2x.png";
        pictures.push_back({ "background" + suffix, background });
        pictures.push_back({ "knob" + suffix, drawKnobStrip(scale) });
        pictures.push_back({ "bar" + suffix, drawBarStrip(scale) });
        pictures.push_back({ "toggle" + suffix, drawToggleStrip(scale) });
        pictures.push_back({ "button" + suffix, drawButtonStrip(scale) });
        pictures.push_back({ "keys" + suffix, drawKeys(scale) });
    }
    return pictures;
}

juce::MemoryBlock encode(const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat png;
    png.writeImageToStream(image, out);
    return out.getMemoryBlock();
}

juce::Image decode(const void* data, size_t size)
{
    juce::MemoryInputStream in(data, size, false);
    juce::PNGImageFormat png;
    if (! png.canUnderstand(in))
        return {};
    // The format test has consumed the header bytes, so decoding must start again from the
    // beginning.
    in.setPosition(0);
    return png.decodeImage(in);
}

juce::String difference(const juce::Image& expected, const juce::Image& actual)
{
    // Two null images also count as a difference, and neither may reach the pixel access below.
    if (! expected.isValid() || ! actual.isValid())
        return "unreadable image";
    if (expected.getWidth() != actual.getWidth() || expected.getHeight() != actual.getHeight())
        return "size " + juce::String(actual.getWidth()) + " x " + juce::String(actual.getHeight())
             + ", expected " + juce::String(expected.getWidth()) + " x " + juce::String(expected.getHeight());
    // The sizes match by now, so the bounds of one image serve both.
    const juce::Image::BitmapData a(expected, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b(actual, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.getPixelColour(x, y).getARGB() != b.getPixelColour(x, y).getARGB())
                return "pixel " + juce::String(x) + ", " + juce::String(y) + " is "
                     + b.getPixelColour(x, y).toDisplayString(true) + ", expected "
                     + a.getPixelColour(x, y).toDisplayString(true);
    return {};
}
} // namespace VeskSkin
