// The committed skin, read the way the editor reads it: through the embedded resources.

#include "editor/Assets.h"
#include "editor/ControlDefs.h"
#include "params/ParamDef.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

namespace
{
bool isWhite(juce::Colour c)
{
    return c.getRed() > 230 && c.getGreen() > 230 && c.getBlue() > 230;
}

// The lit parts of knobs, bars and switches are orange: strong red, little blue.
bool isLit(juce::Colour c)
{
    return c.getAlpha() > 128 && c.getRed() > 150 && c.getRed() - c.getBlue() > 90;
}

juce::Image frame(const juce::Image& strip, int frames, int k)
{
    const int h = strip.getHeight() / frames;
    return strip.getClippedImage({ 0, k * h, strip.getWidth(), h });
}

TEST(SkinPictures, HaveTheSizesAndFramesTheControlsExpect)
{
    struct Case
    {
        const char* name;
        int width, height, frames;
    };
    const Case cases[] = {
        { "background_png", 690, 800, 1 }, { "knob_png", 40, 2440, 61 }, { "bar_png", 24, 3904, 61 },
        { "toggle_png", 16, 30, 2 },       { "button_png", 30, 30, 2 },  { "keys_png", 616, 80, 1 },
        // the same pictures drawn at twice the size, for enlarged windows and high-DPI screens
        { "background_2x_png", 1380, 1600, 1 }, { "knob_2x_png", 80, 4880, 61 }, { "bar_2x_png", 48, 7808, 61 },
        { "toggle_2x_png", 32, 60, 2 },         { "button_2x_png", 60, 60, 2 },  { "keys_2x_png", 1232, 160, 1 },
    };
    for (const auto& c : cases)
    {
        const auto image = asset(c.name);
        ASSERT_TRUE(image.isValid()) << c.name;
        EXPECT_EQ(image.getWidth(), c.width) << c.name;
        EXPECT_EQ(image.getHeight(), c.height) << c.name;
        // Every frame of a strip must show something different from its neighbour, or the
        // strip holds fewer steps than the control will pick from.
        for (int k = 0; k + 1 < c.frames; ++k)
        {
            const auto a = frame(image, c.frames, k), b = frame(image, c.frames, k + 1);
            bool differ = false;
            for (int y = 0; y < a.getHeight() && ! differ; ++y)
                for (int x = 0; x < a.getWidth() && ! differ; ++x)
                    differ = a.getPixelAt(x, y) != b.getPixelAt(x, y);
            EXPECT_TRUE(differ) << c.name << " frames " << k << " and " << k + 1 << " are the same";
        }
    }
    // The shown part of the background is opaque: the panel draws it over nothing.
    for (const auto& [name, side] : { std::pair<const char*, int> { "background_png", 690 }, { "background_2x_png", 1380 } })
    {
        const auto background = asset(name);
        for (int y = 0; y < side; y += 3)
            for (int x = 0; x < side; x += 3)
                ASSERT_EQ(background.getPixelAt(x, y).getAlpha(), 255) << name << " " << x << ", " << y;
    }
}

TEST(SkinPictures, BackgroundPrintsBoxesForExactlyFourLists)
{
    const std::map<int, juce::Rectangle<int>> expected = {
        { 16, { 15, 51, 40, 17 } },
        { 71, { 546, 291, 40, 17 } },
        { 74, { 546, 307, 40, 17 } },
        { 85, { 546, 367, 40, 17 } },
    };
    int lists = 0;
    for (int row = 0; row < Vesk::numControls; ++row)
    {
        const auto& d = Vesk::controlDefs[row];
        if (juce::String(d.kind) != Vesk::Kind::list)
            continue;
        ++lists;
        const auto found = printedBox({ d.x, d.y, d.w, d.h });
        const auto want = expected.count(row) != 0 ? expected.at(row) : juce::Rectangle<int>();
        EXPECT_EQ(found, want) << "list row " << row << " (" << Vesk::paramDefs[d.param].name << ")";
    }
    EXPECT_EQ(lists, 14);

    // No white outside those outlines: nothing else in the art can pass for a box.
    const auto background = asset("background_png");
    for (int y = 0; y < background.getHeight(); ++y)
        for (int x = 0; x < background.getWidth(); ++x)
        {
            if (! isWhite(background.getPixelAt(x, y)))
                continue;
            bool onOutline = false;
            for (const auto& [row, box] : expected)
                onOutline = onOutline || (box.contains(x, y) && ! box.reduced(1).contains(x, y));
            ASSERT_TRUE(onOutline) << "white pixel at " << x << ", " << y;
        }
}

// Angle of the knob's pointer, clockwise from 12 o'clock in degrees: the centroid of the
// near-white pointer pixels seen from the knob's centre.
double pointerAngle(const juce::Image& knob)
{
    double sx = 0.0, sy = 0.0;
    int n = 0;
    for (int y = 0; y < knob.getHeight(); ++y)
        for (int x = 0; x < knob.getWidth(); ++x)
        {
            const auto c = knob.getPixelAt(x, y);
            if (c.getAlpha() > 200 && isWhite(c))
            {
                sx += x + 0.5 - 20.0;
                sy += y + 0.5 - 20.0;
                ++n;
            }
        }
    if (n == 0)
        return std::nan("");
    return juce::radiansToDegrees(std::atan2(sx / n, -sy / n));
}

TEST(SkinPictures, KnobPointerSweeps270DegreesFromMinimumToMaximum)
{
    const auto strip = asset("knob_png");
    ASSERT_TRUE(strip.isValid());
    for (int k : { 0, 10, 20, 30, 40, 50, 60 })
    {
        const double expected = -135.0 + 270.0 * k / 60.0;
        EXPECT_NEAR(pointerAngle(frame(strip, 61, k)), expected, 6.0) << "frame " << k;
    }
    // The lit value arc grows with the frame: none at the minimum, most at the maximum.
    auto litCount = [&](int k) {
        const auto f = frame(strip, 61, k);
        int n = 0;
        for (int y = 0; y < f.getHeight(); ++y)
            for (int x = 0; x < f.getWidth(); ++x)
                n += isLit(f.getPixelAt(x, y)) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(litCount(0), 0);
    EXPECT_LT(litCount(20), litCount(40));
    EXPECT_LT(litCount(40), litCount(60));
}

TEST(SkinPictures, BarFillsFromTheBottom)
{
    const auto strip = asset("bar_png");
    ASSERT_TRUE(strip.isValid());
    // Lit rows of the centre column: one run, always ending at the same bottom row.
    struct Run
    {
        int top = -1, bottom = -1, count = 0;
    };
    auto run = [&](int k) {
        const auto f = frame(strip, 61, k);
        Run r;
        for (int y = 0; y < f.getHeight(); ++y)
            if (isLit(f.getPixelAt(12, y)))
            {
                if (r.top < 0)
                    r.top = y;
                r.bottom = y;
                ++r.count;
            }
        EXPECT_TRUE(r.count == 0 || r.count == r.bottom - r.top + 1) << "frame " << k << " has gaps";
        return r;
    };
    EXPECT_EQ(run(0).count, 0) << "an empty bar shows no fill";
    const auto full = run(60);
    ASSERT_GT(full.count, 40) << "a full bar fills most of its frame";
    for (int k = 1; k < 61; ++k)
    {
        const auto r = run(k);
        if (k > 1)
        {
            EXPECT_GT(r.count, 0) << "frame " << k << " shows no fill";
        }
        if (r.count > 0)
        {
            EXPECT_EQ(r.bottom, full.bottom) << "frame " << k << " does not rise from the bottom";
        }
        EXPECT_NEAR(r.count, full.count * k / 60.0, 1.5) << "frame " << k;
    }
}

TEST(SkinPictures, SwitchesAndWaveButtonsLightWhenOn)
{
    for (const char* name : { "toggle_png", "button_png" })
    {
        const auto strip = asset(name);
        ASSERT_TRUE(strip.isValid()) << name;
        auto lit = [&](int k) {
            const auto f = frame(strip, 2, k);
            int n = 0;
            for (int y = 0; y < f.getHeight(); ++y)
                for (int x = 0; x < f.getWidth(); ++x)
                    n += isLit(f.getPixelAt(x, y)) ? 1 : 0;
            return n;
        };
        EXPECT_EQ(lit(0), 0) << name << ": the off frame must not glow";
        EXPECT_GT(lit(1), 40) << name << ": the on frame must glow";
    }
}

TEST(SkinPictures, KeyboardLinesUpWithTheKeyRangeBars)
{
    // The range bars put note n at 6 + n * 601 / 128 in the keys picture; the left edge of
    // every C key must be there within a pixel.
    const auto keys = asset("keys_png");
    ASSERT_TRUE(keys.isValid());
    const int y = 50; // below the black keys
    std::vector<int> edges;
    for (int x = 0; x < keys.getWidth(); ++x)
    {
        const auto c = keys.getPixelAt(x, y);
        const bool dark = c.getBrightness() < 0.5f;
        const bool leftIsWhiteKey = x > 0 && keys.getPixelAt(x - 1, y).getBrightness() > 0.6f;
        const bool rightIsWhiteKey = x + 1 < keys.getWidth() && keys.getPixelAt(x + 1, y).getBrightness() > 0.6f;
        if (dark && (leftIsWhiteKey || rightIsWhiteKey))
            if (edges.empty() || x - edges.back() > 2)
                edges.push_back(x);
    }
    ASSERT_EQ(edges.size(), 76u) << "75 white keys, C-1 to G9";
    for (int octave = 0; octave <= 10; ++octave)
        EXPECT_NEAR(edges[(size_t) octave * 7], 6.0 + octave * 12 * 601.0 / 128.0, 1.0) << "C of octave " << octave - 1;
}
} // namespace
