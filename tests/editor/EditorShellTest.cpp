/*
 * Checks the editor window from outside: control placement, scaling, resize limits, hit testing,
 * painting and the search for boxes printed on the background. The fixture builds a new processor
 * and editor for each test, so a size set in one test doesn't reach the next. The window ranges
 * from 345 to 1380 pixels, while the panel inside keeps its 690 pixel design coordinates and is
 * scaled by a transform. Table positions are design pixels and must be multiplied by the scale
 * before they are used on the editor itself.
 */
#include "EditorFixture.h"

#include "VeskAssets.h"
#include "editor/Assets.h"
#include "editor/ControlDefs.h"

using namespace EditorTest;

namespace
{
class EditorShellTest : public EditorFixture
{
};

TEST_F(EditorShellTest, OpensAtDesignSizeWithEveryControlInPlace)
{
    EXPECT_EQ(editor->getWidth(), 690);
    EXPECT_EQ(editor->getHeight(), 690);
    EXPECT_TRUE(editor->isResizable());
    ASSERT_EQ(panel().controls.size(), Vesk::numControls);
    for (int row = 0; row < Vesk::numControls; ++row)
    {
        const auto& def = Vesk::controlDefs[row];
        EXPECT_EQ(control(row).getBounds(), juce::Rectangle<int>(def.x, def.y, def.w, def.h)) << "row " << row;
        EXPECT_EQ(control(row).kind, juce::String(def.kind)) << "row " << row;
        EXPECT_EQ(control(row).getParentComponent(), &panel());
    }
    EXPECT_EQ(panel().arpButton.getBounds(), juce::Rectangle<int>(320, 532, 60, 19));
    // This test doesn't call timerCallback, so the name must already be set when the editor is
    // built.
    EXPECT_EQ(panel().lastName, processor.getProgramName(processor.getCurrentProgram()));
}

TEST_F(EditorShellTest, OpensAtEveryScaleAsASquare)
{
    for (const float scale : { 0.5f, 1.0f, 2.0f })
    {
        const int side = juce::roundToInt(690 * scale);
        editor->setSize(side, side);
        editor->addToDesktop(0);
        editor->setVisible(true);
        ASSERT_NE(editor->getPeer(), nullptr) << scale;
        EXPECT_EQ(editor->getPeer()->getBounds().getWidth(), side) << scale;

        EXPECT_EQ(panel().getBounds(), juce::Rectangle<int>(0, 0, 690, 690)) << scale;
        EXPECT_EQ(panel().getTransform(), juce::AffineTransform::scale(scale)) << scale;

        // Design pixels reach the right control at every scale.
        const auto& knob = Vesk::controlDefs[0];
        // Row 0 starts at (496, 14), so its probe point (516, 44) becomes (258, 22) at half size
        // and (1032, 88) at double size.
        const auto at = juce::Point<int>(juce::roundToInt((knob.x + 20) * scale), juce::roundToInt((knob.y + 30) * scale));
        EXPECT_EQ(editor->getComponentAt(at), &control(0)) << scale;
        const auto inPanel = panel().getLocalPoint(editor.get(), at.toFloat());
        // Rounding shifts the point by at most half a window pixel, which is one design pixel at
        // half scale, hence the tolerance.
        EXPECT_NEAR(inPanel.x, knob.x + 20, 1.0f) << scale;

        // The panel is painted scaled: a text button's dark fill at its scaled place.
        const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
        ASSERT_EQ(image.getWidth(), side);
        const auto fill = image.getPixelAt(juce::roundToInt(52 * scale), juce::roundToInt(658 * scale));
        EXPECT_EQ(fill.getARGB(), Vesk::boxColour.getARGB()) << scale;

        // The window has to go before the next size, so that each pass opens a new peer.
        editor->removeFromDesktop();
    }
}

TEST_F(EditorShellTest, ResizingKeepsTheLimitsAndASquare)
{
    struct Case
    {
        int w, h;
        // -1 means that the case doesn't fix the side; only the square shape and the limits are
        // checked.
        int side;
    };
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    for (const auto c : { Case { 345, 345, 345 }, Case { 1380, 1380, 1380 }, Case { 200, 200, 345 },
                          Case { 3000, 3000, 1380 }, Case { 800, 600, -1 } })
    {
        // The last two flags say that the bottom and right edges are being dragged, as with a
        // corner resizer. Going through the constrainer matters, because a plain setSize would not
        // apply its limits: 200 is raised to 345 and 3000 is cut to 1380.
        constrainer->setBoundsForComponent(editor.get(), { 0, 0, c.w, c.h }, false, false, true, true);
        EXPECT_EQ(editor->getWidth(), editor->getHeight()) << c.w << " x " << c.h;
        if (c.side > 0)
        {
            EXPECT_EQ(editor->getWidth(), c.side) << c.w << " x " << c.h;
        }
        EXPECT_GE(editor->getWidth(), 345);
        EXPECT_LE(editor->getWidth(), 1380);
        EXPECT_FLOAT_EQ(panel().getTransform().mat00, (float) editor->getWidth() / 690.0f);
        EXPECT_FLOAT_EQ(panel().getTransform().mat11, (float) editor->getWidth() / 690.0f);
        EXPECT_EQ(panel().getWidth(), 690);
    }
}

TEST_F(EditorShellTest, RangesTakeTheClicksOverTheKeyboard)
{
    struct Case
    {
        juce::Point<int> at;
        int row; // -1: the panel itself
    };
    // The first two points lie on range bars that overlap the keyboard of row 143. Stacked in row
    // order, the keyboard would cover row 142, so the bars have to be in front. At the last two
    // points no child may claim the click.
    const Case cases[] = { { { 343, 569 }, 142 }, { { 343, 620 }, 144 }, { { 100, 597 }, -1 }, { { 36, 79 }, -1 } };
    for (const auto& c : cases)
    {
        auto* hit = panel().getComponentAt(c.at);
        // The cast gives both branches a common pointer type, as the two classes only meet in
        // Component.
        EXPECT_EQ(hit, c.row >= 0 ? static_cast<juce::Component*>(&control(c.row)) : &panel())
            << c.at.x << ", " << c.at.y;
    }
    EXPECT_EQ(panel().getComponentAt(juce::Point<int>(350, 540)), &panel().arpButton);
}

TEST_F(EditorShellTest, PaintsWithoutAWindow)
{
    // Offscreen rendering works on a fresh editor at any size, whatever images exist.
    for (const int side : { 345, 690, 1380 })
    {
        // The editor is never put on the desktop here, so the snapshot has to work without a peer.
        editor->setSize(side, side);
        const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
        EXPECT_EQ(image.getWidth(), side);
        EXPECT_EQ(image.getHeight(), side);
    }
}

TEST_F(EditorShellTest, ResourceLookupByName)
{
    struct Case
    {
        const char* name;
        bool exists;
    };
    for (const auto c : { Case { "factory_csv", true }, Case { "trims_txt", true }, Case { "", false },
                          Case { "no_such_png", false } })
    {
        // Starts at -1 so that a found resource must write a real size to pass.
        int size = -1;
        const char* data = VeskAssets::getNamedResource(c.name, size);
        EXPECT_EQ(data != nullptr, c.exists) << c.name;
        EXPECT_EQ(size > 0, c.exists) << c.name;
    }
    int size = -1;
    EXPECT_EQ(VeskAssets::getNamedResource(nullptr, size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(asset("no_such_png").isValid());
}

// A dark picture with white one-pixel box outlines, for the printed-box search.
juce::Image boxesPicture(std::initializer_list<juce::Rectangle<int>> boxes)
{
    juce::Image image(juce::Image::ARGB, 200, 120, true);
    image.clear(image.getBounds(), juce::Colour(0xff202020));
    for (const auto& b : boxes)
    {
        for (int x = b.getX(); x < b.getRight(); ++x)
        {
            image.setPixelAt(x, b.getY(), juce::Colours::white);
            // getRight and getBottom are one past the box, hence the -1: a box at (20, 30) of 41 x
            // 17 gets its lower edge on row 46 and its right edge on column 60.
            image.setPixelAt(x, b.getBottom() - 1, juce::Colours::white);
        }
        for (int y = b.getY(); y < b.getBottom(); ++y)
        {
            image.setPixelAt(b.getX(), y, juce::Colours::white);
            image.setPixelAt(b.getRight() - 1, y, juce::Colours::white);
        }
    }
    return image;
}

TEST(PrintedBox, FindsTheOutlineNearTheArea)
{
    struct Case
    {
        const char* what;
        std::initializer_list<juce::Rectangle<int>> boxes;
        juce::Rectangle<int> area;
        juce::Rectangle<int> expected;
    };
    // With the area at x 22, corners in columns 20 and 26 are found, while 18 and 27 are out of
    // reach. A box needs at least 21 x 11 pixels, so 20 wide or 10 high is refused, and a miss
    // gives an empty rectangle.
    const Case cases[] = {
        { "box with its corner in the searched columns", { { 20, 30, 41, 17 } }, { 22, 25, 46, 31 }, { 20, 30, 41, 17 } },
        { "smallest box, 21 x 11", { { 26, 30, 21, 11 } }, { 22, 25, 46, 31 }, { 26, 30, 21, 11 } },
        { "one pixel too narrow", { { 20, 30, 20, 17 } }, { 22, 25, 46, 31 }, {} },
        { "one pixel too low", { { 20, 30, 41, 10 } }, { 22, 25, 46, 31 }, {} },
        { "corner left of the columns", { { 18, 30, 41, 17 } }, { 22, 25, 46, 31 }, {} },
        { "corner right of the columns", { { 27, 30, 41, 17 } }, { 22, 25, 46, 31 }, {} },
        { "corner below the searched rows", { { 20, 48, 41, 17 } }, { 22, 25, 31, 31 }, {} },
        { "area too low to search", { { 20, 30, 41, 17 } }, { 22, 30, 46, 8 }, {} },
        { "the upper of two boxes wins", { { 21, 60, 41, 17 }, { 20, 40, 41, 17 } }, { 22, 25, 46, 60 }, { 20, 40, 41, 17 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(printedBoxIn(boxesPicture(c.boxes), c.area), c.expected) << c.what;
    EXPECT_EQ(printedBoxIn(juce::Image(), { 22, 25, 46, 31 }), juce::Rectangle<int>()) << "no picture";
}

TEST_F(EditorShellTest, ListsKeepTheirPrintedBoxRelativeToThemselves)
{
    for (int row = 0; row < Vesk::numControls; ++row)
    {
        const auto& def = Vesk::controlDefs[row];
        if (juce::String(def.kind) != Vesk::Kind::list)
            continue;
        const auto found = printedBox({ def.x, def.y, def.w, def.h });
        // An empty result isn't translated, because a moved empty rectangle keeps its offset and
        // would not equal the default one.
        const auto expected = found.isEmpty() ? juce::Rectangle<int>() : found.translated(-def.x, -def.y);
        EXPECT_EQ(control(row).box, expected) << "row " << row;
    }
}
} // namespace

namespace
{
TEST(ShippedBackground, FourListsFindTheirPrintedBoxes)
{
    if (! asset("background_png").isValid())
        GTEST_SKIP() << "no background picture embedded yet";

    struct Case
    {
        int row;
        juce::Rectangle<int> box; // panel coordinates; empty: the list draws its own
    };
    const Case cases[] = { { 16, { 15, 51, 40, 17 } },   { 71, { 546, 291, 40, 17 } }, { 74, { 546, 307, 40, 17 } },
                           { 85, { 546, 367, 40, 17 } }, { 132, {} }, { 133, {} }, { 134, {} }, { 135, {} },
                           { 136, {} }, { 137, {} }, { 138, {} }, { 139, {} }, { 140, {} }, { 141, {} } };
    for (const auto& c : cases)
    {
        const auto& def = Vesk::controlDefs[c.row];
        // Stops the test if a row number no longer points at a list, since its expected box would
        // then mean nothing.
        ASSERT_EQ(juce::String(def.kind), Vesk::Kind::list);
        EXPECT_EQ(printedBox({ def.x, def.y, def.w, def.h }), c.box) << "row " << c.row;
    }
}
} // namespace
