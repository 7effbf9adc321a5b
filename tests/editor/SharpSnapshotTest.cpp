// The editor's picture at every size comes from the picture set that suits it: the design-
// size set where a design pixel covers at most one device pixel, the set drawn at twice the
// size above that, so that text stays sharp in enlarged windows and on high-DPI screens.

#include "EditorFixture.h"

#include "editor/Assets.h"

#include <cmath>

using namespace EditorTest;

namespace
{
// Parts of the background with text and no control over them: the S3 and Pluck section
// tags, the DETUNE heading, the S3 wave names and the wordmark (design pixels).
const juce::Rectangle<int> labelAreas[] = {
    { 12, 1, 80, 13 }, { 12, 201, 90, 13 }, { 62, 12, 84, 10 }, { 63, 119, 350, 16 }, { 576, 124, 104, 60 },
};

double luminance(juce::Colour c)
{
    return (c.getRed() + c.getGreen() + c.getBlue()) / 3.0;
}

// The background alone, drawn from one picture set as the panel draws it at this scale.
juce::Image drawnFrom(const juce::Image& picture, int pictureScale, float scale)
{
    const int side = juce::roundToInt(690.0f * scale);
    juce::Image out(juce::Image::ARGB, side, side, true);
    juce::Graphics g(out);
    g.addTransform(juce::AffineTransform::scale(scale));
    g.drawImage(picture, 0, 0, 690, 690, 0, 0, 690 * pictureScale, 690 * pictureScale);
    return out;
}

juce::Rectangle<int> scaled(juce::Rectangle<int> r, float scale)
{
    return r.toFloat().transformedBy(juce::AffineTransform::scale(scale)).getSmallestIntegerContainer().reduced(1);
}

// Mean absolute luminance difference over the label areas.
double difference(const juce::Image& a, const juce::Image& b, float scale)
{
    double sum = 0.0;
    int n = 0;
    for (const auto& area : labelAreas)
    {
        const auto r = scaled(area, scale);
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x, ++n)
                sum += std::abs(luminance(a.getPixelAt(x, y)) - luminance(b.getPixelAt(x, y)));
    }
    return sum / n;
}

// High-frequency energy over the label areas: the mean square of the luminance Laplacian,
// large where glyph edges are crisp, small where they are smeared over several pixels.
double sharpness(const juce::Image& image, float scale)
{
    double sum = 0.0;
    int n = 0;
    for (const auto& area : labelAreas)
    {
        const auto r = scaled(area, scale);
        for (int y = r.getY() + 1; y < r.getBottom() - 1; ++y)
            for (int x = r.getX() + 1; x < r.getRight() - 1; ++x, ++n)
            {
                const double l = 4.0 * luminance(image.getPixelAt(x, y)) - luminance(image.getPixelAt(x - 1, y))
                               - luminance(image.getPixelAt(x + 1, y)) - luminance(image.getPixelAt(x, y - 1))
                               - luminance(image.getPixelAt(x, y + 1));
                sum += l * l;
            }
    }
    return sum / n;
}

class SharpSnapshotTest : public EditorFixture
{
};

TEST_F(SharpSnapshotTest, EverySizeDrawsFromTheSetThatSuitsIt)
{
    const auto normal = asset("background_png");
    const auto sharp = sharpAsset("background_png");
    ASSERT_TRUE(normal.isValid());
    ASSERT_TRUE(sharp.isValid()) << "the 2x background is embedded and twice the size";

    struct Case
    {
        int window;     // editor side in screen pixels (window scale x 690)
        float display;  // the display's (or the snapshot's) scale
        bool fromSharp; // window scale x display scale above 1
    };
    const Case cases[] = {
        { 690, 0.5f, false }, { 690, 1.0f, false }, { 690, 1.5f, true }, { 690, 2.0f, true },
        { 345, 2.0f, false }, // half-size window on a 2x display: one device pixel per design pixel
        { 1035, 1.0f, true }, { 1380, 1.0f, true }, { 345, 1.0f, false },
    };
    for (const auto& c : cases)
    {
        const float scale = (float) c.window / 690.0f * c.display;
        SCOPED_TRACE("window " + std::to_string(c.window) + ", display " + std::to_string(c.display));
        editor->setSize(c.window, c.window);
        const auto shot = editor->createComponentSnapshot(editor->getLocalBounds(), true, c.display);
        ASSERT_EQ(shot.getWidth(), juce::roundToInt(690.0f * scale));

        const auto fromNormal = drawnFrom(normal, 1, scale), fromSharp = drawnFrom(sharp, 2, scale);
        const double toNormal = difference(shot, fromNormal, scale), toSharp = difference(shot, fromSharp, scale);
        // The picture matches the set it should come from (to rounding) and not the other.
        EXPECT_LT(c.fromSharp ? toSharp : toNormal, 0.5) << "normal " << toNormal << ", sharp " << toSharp;
        EXPECT_GT(c.fromSharp ? toNormal : toSharp, 2.0) << "normal " << toNormal << ", sharp " << toSharp;

        // Where the 2x set is used its text is measurably crisper than the design-size
        // picture blown up, which is what the editor showed before.
        if (c.fromSharp)
        {
            const double crisp = sharpness(shot, scale), blown = sharpness(fromNormal, scale);
            EXPECT_GT(crisp, 2.0 * blown) << "sharpness " << crisp << " against " << blown;
        }
    }
    // Positions stay in design pixels: the panel and its controls keep their bounds.
    EXPECT_EQ(panel().getBounds(), juce::Rectangle<int>(0, 0, 690, 690));
    EXPECT_EQ(control(0).getBounds(), juce::Rectangle<int>(496, 14, 40, 52));
}

TEST_F(SharpSnapshotTest, FilmstripsAndKeysAlsoComeFromTheSharpSet)
{
    // A knob frame and the keyboard strip at double size equal the 2x pictures' pixels.
    const auto knob = SkinPicture::load("knob_png"), keys = SkinPicture::load("keys_png");
    ASSERT_TRUE(knob.sharp.isValid());
    ASSERT_TRUE(keys.sharp.isValid());
    setNormalised(control(15).param, 0.0f); // the knob40 of row 15 (Osc1Hipass) at frame 0
    const auto shot = editor->createComponentSnapshot(editor->getLocalBounds(), true, 2.0f);

    struct Case
    {
        const char* what;
        juce::Rectangle<int> design; // where the picture lands, design pixels
        const juce::Image& picture;
        juce::Point<int> origin;     // of that part in the 2x picture
    };
    const auto& k40 = control(15);
    const auto& keysCtl = control(143);
    const Case cases[] = {
        { "knob40 frame 0", { k40.getX(), k40.getY(), 40, 40 }, knob.sharp, { 0, 0 } },
        // the keys strip's middle rows, clear of the two range bars that lie over it
        { "keys strip", { keysCtl.getX(), keysCtl.getY() + 14, 616, 40 }, keys.sharp, { 0, 28 } },
    };
    for (const auto& c : cases)
    {
        int differing = 0, n = 0;
        for (int y = 0; y < c.design.getHeight() * 2; ++y)
            for (int x = 0; x < c.design.getWidth() * 2; ++x, ++n)
            {
                const auto want = c.picture.getPixelAt(c.origin.x + x, c.origin.y + y);
                if (want.getAlpha() < 255)
                    continue; // blended over the background
                const auto got = shot.getPixelAt(c.design.getX() * 2 + x, c.design.getY() * 2 + y);
                differing += std::abs(luminance(got) - luminance(want)) > 2.0 ? 1 : 0;
            }
        EXPECT_LT(differing, n / 100) << c.what << ": " << differing << " of " << n << " pixels differ";
    }
}
} // namespace
