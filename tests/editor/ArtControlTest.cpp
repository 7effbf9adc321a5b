/*
 * Moves a simulated mouse over the editor's controls and checks three results: the parameter's
 * value, the number of gestures the host is told of, and the frame or pixels drawn. A test picks a
 * control by its row in Vesk::controlDefs, and that row leads to the parameter and its definition.
 * The starting value is set first and the GestureLog made after it, so the log counts just what
 * the mouse does. The later tests paint controls into images and follow the panel's value bubble
 * through a drag.
 */
#include "EditorFixture.h"

#include "editor/ControlDefs.h"

#include <cmath>
#include <ostream>
#include <vector>

using namespace EditorTest;

namespace
{
// Layout rows used below.
constexpr int knobRow = 0;          // Osc1MonophonicPortamento
constexpr int barRow = 3;           // Osc1DetuneWidth
constexpr int knob40Row = 15;       // Osc1Hipass
constexpr int waveDisplayRow = 18;  // Osc1WaveType
constexpr int toggleRow = 19;       // Osc1MonoRetrigger
constexpr int waveButton2Row = 24;  // Osc1WaveType choice 2
constexpr int phaseWidthRow = 46;   // Osc1PhaseWidth
constexpr int mono2Row = 84;        // Osc2Mono, reversed
constexpr int pan1Row = 87;         // Osc1Pan, reversed
constexpr int clockDivideRow = 134; // Arpeg1ClockDivide
constexpr int latchRow = 136;       // Arpeg1Latch
// A range row edits two parameters: param is the lower end and param2 the upper.
constexpr int s3RangeRow = 142;
constexpr int keysRow = 143;
constexpr int pluckRangeRow = 144;

// Rows and parameter numbers are separate indices: controlDefs takes a row, while paramDefs and
// param() take the number returned here. If the order of controlDefs changes, the row constants
// above have to change with it.
int paramOf(int row) { return Vesk::controlDefs[row].param; }

class ArtControlTest : public EditorFixture
{
};

// ---- dragging knobs and bars ----

struct DragCase
{
    const char* what;
    int row;
    std::vector<float> path; // pixels moved upwards at each drag event; the last one counts
    bool shift;
    float expected;          // normalised value as the control shows it (reversed where set)
};

std::ostream& operator<<(std::ostream& out, const DragCase& c)
{
    return out << c.what;
}

// Joins the editor fixture with a DragCase, so each case in the list below runs as its own test
// with a newly built fixture.
class DialDrag : public ArtControlTest, public ::testing::WithParamInterface<DragCase>
{
};

TEST_P(DialDrag, TotalDistanceSetsTheValueInOneGesture)
{
    const auto& c = GetParam();
    const int p = paramOf(c.row);
    const bool reversed = Vesk::paramDefs[p].reversed;
    // A reversed control shows 1 minus the normalised value, so its shown minimum is a parameter
    // value of 1. Starting there lets reversed and plain rows share the same expected numbers.
    setNormalised(p, reversed ? 1.0f : 0.0f); // shown at its minimum

    auto& dial = control(c.row);
    GestureLog log(param(p));
    Mouse mouse(dial);
    const juce::Point<float> start(20.0f, 200.0f);
    const auto mods = c.shift ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier)
                              : juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
    mouse.press(start, mods);
    juce::Point<float> at = start;
    for (float up : c.path)
    {
        // Each position is measured from the press, not from the previous event, and y grows
        // downwards, so up is subtracted. The path 50, 120, 32 therefore ends 32 px above the
        // start, and a bar shows 32 / 64 = 0.5.
        at = start.translated(0.0f, -up);
        mouse.drag(at);
    }
    mouse.release(at);

    const float shown = reversed ? 1.0f - param(p).getValue() : param(p).getValue();
    EXPECT_NEAR(shown, c.expected, 1.0e-5f) << c.what;
    // One gesture is expected however many drag events there are, and also in the case that drags
    // down from the minimum, where the value stays where it was.
    EXPECT_EQ(log.begins, 1) << c.what;
    EXPECT_EQ(log.ends, 1) << c.what;
    EXPECT_FALSE(dial.dragging);
}

// The full range is 64 px for a bar and 150 px for a knob; Shift makes a knob five times finer,
// 750 px, so 150 px then gives 150 / 750 = 0.2.
INSTANTIATE_TEST_SUITE_P(
    Editor, DialDrag,
    ::testing::Values(DragCase { "bar, 64 px up reaches the maximum", barRow, { 20, 40, 64 }, false, 1.0f },
                      DragCase { "bar, 63 px is one pixel short", barRow, { 63 }, false, 63.0f / 64.0f },
                      DragCase { "bar, overshoot and back counts only the total", barRow, { 50, 120, 32 }, false, 0.5f },
                      DragCase { "knob, 150 px up reaches the maximum", knobRow, { 75, 150 }, false, 1.0f },
                      DragCase { "knob, 75 px is half way", knobRow, { 75 }, false, 0.5f },
                      DragCase { "knob40 like a knob", knob40Row, { 150 }, false, 1.0f },
                      DragCase { "knob with shift needs 750 px", knobRow, { 300, 750 }, true, 1.0f },
                      DragCase { "knob with shift, 150 px is a fifth", knobRow, { 150 }, true, 0.2f },
                      DragCase { "reversed knob: up raises the shown value", pan1Row, { 150 }, false, 1.0f },
                      DragCase { "dragging down from the minimum stays there", barRow, { -40 }, false, 0.0f }));

TEST_F(ArtControlTest, ReversedKnobDraggedUpLowersTheParameter)
{
    const int p = paramOf(pan1Row);
    setNormalised(p, 1.0f);
    Mouse mouse(control(pan1Row));
    mouse.press({ 20, 100 });
    // 75 px up is half of a knob's 150, and on this reversed row it takes the raw parameter from
    // 1.0 down to 0.5.
    mouse.drag({ 20, 25 });
    mouse.release({ 20, 25 });
    EXPECT_NEAR(param(p).getValue(), 0.5f, 1.0e-5f);
}

TEST_F(ArtControlTest, FrameFollowsTheValue)
{
    struct Case
    {
        int row;
        float value; // parameter value (normalised for knobs and bars)
        bool normalised;
        int frame;
    };
    // Knobs and bars have frames 0 to 60: 0.5 gives 30, and the reversed pan at 0.25 gives (1 -
    // 0.25) * 60 = 45. A switch changes at 5, with 5.0 itself counting as on, and the reversed one
    // is lit below that. A wave button is lit just when the value equals its own choice.
    const Case cases[] = {
        { knobRow, 0.5f, true, 30 },   { knobRow, 0.0f, true, 0 },    { barRow, 1.0f, true, 60 },
        { pan1Row, 0.25f, true, 45 },  { pan1Row, 1.0f, true, 0 },    { toggleRow, 5.0f, false, 1 },
        { toggleRow, 4.9f, false, 0 }, { mono2Row, 0.0f, false, 1 },  { mono2Row, 4.99f, false, 1 },
        { mono2Row, 5.0f, false, 0 },  { waveButton2Row, 2.0f, false, 1 }, { waveButton2Row, 3.0f, false, 0 },
    };
    for (const auto& c : cases)
    {
        const int p = paramOf(c.row);
        if (c.normalised)
            setNormalised(p, c.value);
        else
            setValue(p, c.value);
        EXPECT_EQ(control(c.row).frameIndex(), c.frame) << "row " << c.row << " at " << c.value;
    }
}

// ---- clicks ----

TEST_F(ArtControlTest, ToggleClickSwitchesBetweenTheEnds)
{
    struct Case
    {
        int row;
        // A click goes to the far end of 0 to 10, not by a fixed amount: 7 counts as on, so it
        // lands on 0.
        float from, to;
        int frameAfter;
    };
    // Osc2Mono is reversed: lit below 5, so switching it on from 0 darkens it.
    const Case cases[] = { { mono2Row, 0.0f, 10.0f, 0 }, { mono2Row, 10.0f, 0.0f, 1 },
                           { toggleRow, 0.0f, 10.0f, 1 }, { toggleRow, 7.0f, 0.0f, 0 } };
    for (const auto& c : cases)
    {
        const int p = paramOf(c.row);
        setValue(p, c.from);
        GestureLog log(param(p));
        Mouse(control(c.row)).click({ 8, 20 });
        EXPECT_FLOAT_EQ(value(p), c.to) << "row " << c.row;
        EXPECT_EQ(control(c.row).frameIndex(), c.frameAfter) << "row " << c.row;
        EXPECT_EQ(log.begins, 1);
        EXPECT_EQ(log.ends, 1);
    }
}

TEST_F(ArtControlTest, WaveButtonSelectsItsChoiceOnce)
{
    const int p = paramOf(waveButton2Row);
    setValue(p, 0.0f);
    GestureLog log(param(p));
    Mouse(control(waveButton2Row)).click({ 15, 7 });
    EXPECT_EQ(juce::roundToInt(value(p)), 2);
    EXPECT_EQ(control(waveButton2Row).frameIndex(), 1);
    // The control one row earlier has to stay dark, so that the click does not light both.
    EXPECT_EQ(control(waveButton2Row - 1).frameIndex(), 0);
    Mouse(control(waveButton2Row)).click({ 15, 7 }); // already selected: nothing to tell the host
    // The log spans both clicks, so a count of 1 shows that the second one opened no gesture.
    EXPECT_EQ(log.begins, 1);
    EXPECT_EQ(log.ends, 1);
}

TEST_F(ArtControlTest, PlainListClickStepsAndWraps)
{
    struct Case
    {
        int row;
        int from, to;
    };
    // The clock divide list has eleven choices, 0 to 10, so a click at 10 wraps to 0. Latch has
    // two and just alternates.
    const Case cases[] = { { latchRow, 0, 1 }, { latchRow, 1, 0 }, { clockDivideRow, 3, 4 }, { clockDivideRow, 10, 0 } };
    for (const auto& c : cases)
    {
        const int p = paramOf(c.row);
        setValue(p, (float) c.from);
        GestureLog log(param(p));
        Mouse(control(c.row)).click({ 10, 20 });
        EXPECT_EQ(juce::roundToInt(value(p)), c.to) << "row " << c.row << " from " << c.from;
        EXPECT_EQ(log.begins, 1);
        EXPECT_EQ(log.ends, 1);
    }
}

TEST_F(ArtControlTest, ListMenuListsTheChoicesWithTheCurrentTicked)
{
    const int p = paramOf(clockDivideRow);
    setValue(p, 3.0f);

    // A right-click opens the menu instead of stepping.
    Mouse(control(clockDivideRow)).click({ 10, 20 }, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ(juce::roundToInt(value(p)), 3);
    // The right-click left a real menu open. It is closed here, and the contents are checked on a
    // menu taken straight from choiceMenu.
    juce::PopupMenu::dismissAllActiveMenus();

    const auto menu = control(clockDivideRow).choiceMenu();
    juce::StringArray texts;
    juce::StringArray ticked;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        // Item IDs are the choice index plus one, because PopupMenu reports 0 for a menu closed
        // without a choice. texts has not grown yet at this point, so its size is the index of the
        // current item.
        EXPECT_EQ(item.itemID, texts.size() + 1);
        texts.add(item.text);
        if (item.isTicked)
            ticked.add(item.text);
    }
    EXPECT_EQ(texts, juce::StringArray({ "64", "32", "24", "16", "12", "8", "6", "4", "3", "2", "1" }));
    EXPECT_EQ(ticked, juce::StringArray({ "16" }));

    GestureLog log(param(p));
    // ID 6 means choice 5, the sixth text in the list. The call with 0 further down must neither
    // change the value nor open a gesture, so the log ends at one.
    control(clockDivideRow).choiceChosen(6); // "8"
    EXPECT_EQ(juce::roundToInt(value(p)), 5);
    control(clockDivideRow).choiceChosen(0); // dismissed
    EXPECT_EQ(juce::roundToInt(value(p)), 5);
    EXPECT_EQ(log.begins, 1);
    EXPECT_EQ(log.ends, 1);
}

// ---- key ranges ----

TEST_F(ArtControlTest, RangeClickMovesTheNearerEndAndNeverCrosses)
{
    auto& range = control(s3RangeRow);
    const int lo = Vesk::controlDefs[s3RangeRow].param;
    const int hi = Vesk::controlDefs[s3RangeRow].param2;
    const float w = (float) range.getWidth();
    // Turns a value from 0 to 10 into a pixel across the control's width: 5.0 on 601 px is x =
    // 300.5.
    auto xOf = [w](float v) { return v * w / 10.0f; };

    // Ends whose positions (150.25 and 450.75 of 601 px) and midpoint are exact in floats.
    setValue(lo, 2.5f);
    setValue(hi, 7.5f);
    {
        // Exactly half way: the lower end takes it, and jumps to the click.
        GestureLog lower(param(lo)), upper(param(hi));
        Mouse mouse(range);
        mouse.press({ xOf(5.0f), 10 });
        EXPECT_FALSE(range.upperThumb);
        EXPECT_NEAR(value(lo), 5.0f, 1.0e-4f);
        mouse.drag({ xOf(9.5f), 10 }); // past the upper end
        // The pointer is at 9.5, but the lower end stops at the upper one, 7.5. The thumb chosen
        // at the press is kept for the whole drag, so the upper end does not move.
        EXPECT_NEAR(value(lo), 7.5f, 1.0e-4f);
        mouse.release({ xOf(9.5f), 10 });
        EXPECT_NEAR(value(hi), 7.5f, 1.0e-4f);
        EXPECT_EQ(lower.begins, 1);
        EXPECT_EQ(lower.ends, 1);
        // Adding up all three counters checks in one go that the other end had no gesture and no
        // change of value.
        EXPECT_EQ(upper.begins + upper.ends + upper.changes, 0);
    }

    setValue(lo, 2.0f);
    setValue(hi, 8.0f);
    {
        GestureLog lower(param(lo)), upper(param(hi));
        Mouse mouse(range);
        mouse.press({ xOf(7.0f), 10 });
        // A press at 7 is 1 away from the upper end at 8 and 5 away from the lower end at 2, so
        // the upper end takes it.
        EXPECT_TRUE(range.upperThumb);
        EXPECT_NEAR(value(hi), 7.0f, 1.0e-4f);
        mouse.drag({ -30.0f, 10 }); // off the left end, below the lower end
        mouse.release({ -30.0f, 10 });
        EXPECT_NEAR(value(hi), 2.0f, 1.0e-4f);
        EXPECT_NEAR(value(lo), 2.0f, 1.0e-4f);
        EXPECT_EQ(upper.begins, 1);
        EXPECT_EQ(upper.ends, 1);
        EXPECT_EQ(lower.begins + lower.ends + lower.changes, 0);
    }
}

TEST_F(ArtControlTest, RangeTooltipsNameTheKeys)
{
    struct Case
    {
        int row;
        float lo, hi;
        const char* tip;
    };
    // A value becomes a key as floor(v * 12.8), held to 0..127. So 4.6875 gives 60 (C4), 0.1 gives
    // 1.28 and then 1 (C#-1), 5.0 gives 64 (E4), and 10.0 gives 128, which is cut to 127 (G9).
    const Case cases[] = {
        { s3RangeRow, 0.0f, 10.0f, "S3 keys: C-1 to G9" },
        { pluckRangeRow, 0.0f, 10.0f, "Pluck keys: C-1 to G9" },
        { s3RangeRow, 4.6875f, 9.953272819519043f, "S3 keys: C4 to G9" },
        { pluckRangeRow, 0.1f, 5.0f, "Pluck keys: C#-1 to E4" },
    };
    for (const auto& c : cases)
    {
        setValue(Vesk::controlDefs[c.row].param, c.lo);
        setValue(Vesk::controlDefs[c.row].param2, c.hi);
        EXPECT_EQ(control(c.row).getTooltip(), juce::String(c.tip));
    }
}

TEST_F(ArtControlTest, RangeTooltipIsThereFromTheStart)
{
    // No value is set beforehand, so the text has to be there without waiting for a parameter
    // change.
    EXPECT_TRUE(control(s3RangeRow).getTooltip().startsWith("S3 keys: "));
    EXPECT_TRUE(control(pluckRangeRow).getTooltip().startsWith("Pluck keys: "));
}

TEST_F(ArtControlTest, TooltipShowsNameAndValueText)
{
    const int p = paramOf(phaseWidthRow);
    setValue(p, 2.32f);
    const auto tip = control(phaseWidthRow).getTooltip();
    EXPECT_EQ(tip, "Osc1PhaseWidth: " + param(p).getCurrentValueAsText());
    // Just the first digits are fixed, which leaves the number of decimals to the parameter's own
    // text.
    EXPECT_TRUE(tip.startsWith("Osc1PhaseWidth: 2.3")) << tip;
    EXPECT_TRUE(control(keysRow).getTooltip().isEmpty());
}

// ---- wheel and double-click ----

TEST_F(ArtControlTest, WheelStepsOneFrame)
{
    struct Case
    {
        int row;
        float start; // normalised
        float delta;
        float expected;
        int gestures;
    };
    const float step = 1.0f / 60.0f;
    // The size of the delta does not matter, only its sign: -0.3 moves a full 1/60, and 0 counts
    // as downwards. At an end, where the value cannot move, no gesture is opened. On the reversed
    // pan, wheel up lowers the raw parameter.
    const Case cases[] = {
        { knobRow, 0.5f, 1.0f, 0.5f + step, 1 },  { knobRow, 0.5f, -0.3f, 0.5f - step, 1 },
        { knobRow, 0.5f, 0.0f, 0.5f - step, 1 },  { knobRow, 1.0f, 1.0f, 1.0f, 0 },
        { barRow, 0.0f, -1.0f, 0.0f, 0 },         { pan1Row, 0.5f, 1.0f, 0.5f - step, 1 },
    };
    for (const auto& c : cases)
    {
        const int p = paramOf(c.row);
        setNormalised(p, c.start);
        GestureLog log(param(p));
        Mouse(control(c.row)).wheel({ 20, 30 }, c.delta);
        EXPECT_NEAR(param(p).getValue(), c.expected, 1.0e-5f) << "row " << c.row;
        EXPECT_EQ(log.begins, c.gestures) << "row " << c.row;
        EXPECT_EQ(log.ends, c.gestures) << "row " << c.row;
    }
}

TEST_F(ArtControlTest, DoubleClickRestoresTheDefault)
{
    const int p = paramOf(knobRow);
    setNormalised(p, 0.9f);
    Mouse(control(knobRow)).doubleClick({ 20, 30 });
    EXPECT_NEAR(value(p), Vesk::paramDefs[p].defaultValue, 1.0e-4f);
}

TEST_F(ArtControlTest, ControlsFollowHostChanges)
{
    const int p = paramOf(knobRow);
    setNormalised(p, 1.0f);
    // The value was set without the mouse, so the control has to pick the change up from the
    // parameter to reach its last frame, 60.
    EXPECT_EQ(control(knobRow).frameIndex(), 60);
    EXPECT_TRUE(control(knobRow).getTooltip().startsWith(Vesk::paramDefs[p].name + juce::String(": ")));
}

// ---- painting ----

juce::Image snapshot(juce::Component& c)
{
    // The scale of 1.0 makes image pixels equal component coordinates on every display, and the
    // pixel positions in the tests below depend on that.
    return c.createComponentSnapshot(c.getLocalBounds(), false, 1.0f);
}

TEST_F(ArtControlTest, WaveDisplayDrawsOneCycleAroundTheMiddleLine)
{
    for (int wave = 0; wave < 11; ++wave)
    {
        setValue(paramOf(waveDisplayRow), (float) wave);
        const auto image = snapshot(control(waveDisplayRow));
        // The limits start outside the picture, so the first lit pixel replaces them all. If
        // nothing is drawn, they keep values that also fail the checks on minX's partner counts
        // below.
        int lit = 0, minX = 1000, maxX = -1, minY = 1000, maxY = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt(x, y).getGreen() > 60)
                {
                    ++lit;
                    minX = juce::jmin(minX, x), maxX = juce::jmax(maxX, x);
                    minY = juce::jmin(minY, y), maxY = juce::jmax(maxY, y);
                }
        EXPECT_GT(lit, 20) << "wave " << wave;
        EXPECT_GE(minX, 1) << "wave " << wave;
        EXPECT_LE(maxX, 35) << "wave " << wave;
        // y = 20 -/+ 6 at the peaks, plus the stroke and the mitres of sharp corners.
        EXPECT_GE(minY, 11) << "wave " << wave;
        EXPECT_LE(maxY, 29) << "wave " << wave;
    }
}

TEST_F(ArtControlTest, CollapsedRangeIsDrawnTwoPixelsWide)
{
    auto& range = control(s3RangeRow);
    setValue(range.param2, 5.0f);
    setValue(range.param, 5.0f);
    const auto image = snapshot(range);
    int widest = 0;
    // One row of pixels through the middle is enough, since the bar is upright; pixels with any
    // alpha count, so the outline is included.
    const int y = range.getHeight() / 2;
    for (int x = 0; x < image.getWidth(); ++x)
        if (image.getPixelAt(x, y).getAlpha() > 0)
            ++widest;
    // The bar and its one-pixel outline: a few pixels around x = W / 2, not nothing.
    EXPECT_GE(widest, 2);
    EXPECT_LE(widest, 4);
    EXPECT_GT(image.getPixelAt(range.getWidth() / 2, y).getAlpha(), 0);
}

TEST_F(ArtControlTest, MissingFilmstripDrawsNothingButStillEdits)
{
    auto& knob = control(knobRow);
    // An empty image stands for a filmstrip that could not be loaded. Painting must then leave
    // each pixel transparent, while the drag below still works: 75 px of 150 takes 0.5 to 1.0.
    knob.strip = {};
    setNormalised(paramOf(knobRow), 0.5f);
    const auto image = snapshot(knob);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ(image.getPixelAt(x, y).getAlpha(), 0) << x << ", " << y;

    Mouse mouse(knob);
    mouse.press({ 20, 100 });
    mouse.drag({ 20, 25 });
    mouse.release({ 20, 25 });
    EXPECT_NEAR(param(paramOf(knobRow)).getValue(), 1.0f, 1.0e-5f);
}

TEST_F(ArtControlTest, ListWithoutPrintedBoxDrawsItsOwn)
{
    auto& list = control(latchRow);
    // Without a box image the control has to paint the box itself, in boxColour.
    list.box = {};
    const auto image = snapshot(list);
    // The box fill sits at y 13..27 from x 0; above it nothing is drawn.
    EXPECT_EQ(image.getPixelAt(5, 5).getAlpha(), 0);
    const auto fill = image.getPixelAt(4, 16);
    EXPECT_EQ(fill.getAlpha(), 255);
    EXPECT_EQ(fill.getRed(), Vesk::boxColour.getRed());
    // The box is as wide as the widest label plus 12, so it ends well inside the control.
    EXPECT_EQ(image.getPixelAt(list.getWidth() - 1, 20).getAlpha(), 0);
}
} // namespace

namespace
{
TEST_F(ArtControlTest, DraggedControlShowsItsValueBesideIt)
{
    struct Case
    {
        int row;
        juce::Point<float> from, to; // in the control
    };
    // The bubble needs a press that starts a drag on each kind of control. On the range, x = 0
    // picks the lower end and 300.5 of 601 px takes it to 5.0.
    const Case cases[] = {
        { knobRow, { 20, 30 }, { 20, 45 } },
        { knob40Row, { 20, 20 }, { 20, 0 } }, // by the panel's right edge: the box goes left
        { barRow, { 12, 40 }, { 12, 20 } },
        { s3RangeRow, { 0, 10 }, { 300.5f, 10 } }, // the lower end, dragged to the middle
    };
    // Repeats the range's own conversion from value to key, with sharps, the octave number, and
    // middle C written as C4: 5.0 gives floor(64.0) = 64, E4.
    auto note = [](float v) { return juce::MidiMessage::getMidiNoteName(juce::jlimit(0, 127, (int) std::floor(v * 12.8f)), true, true, 4); };
    auto& bubble = panel().valueBubble;
    for (const auto& c : cases)
    {
        auto& ctl = control(c.row);
        // Checked on each pass, so it also catches a bubble left over from the previous control.
        EXPECT_FALSE(bubble.isVisible()) << c.row;
        Mouse mouse(ctl);
        mouse.press(c.from);
        EXPECT_TRUE(bubble.isVisible()) << "shown from the press on, row " << c.row;
        mouse.drag(c.to);
        ASSERT_TRUE(bubble.isVisible()) << c.row;
        // The value as it is after the drag: the host's text, or the range's two notes.
        const juce::String expected = c.row == s3RangeRow ? note(value(ctl.param)) + " to " + note(value(ctl.param2))
                                                          : ctl.parameter->getCurrentValueAsText();
        EXPECT_EQ(bubble.text(), expected) << c.row;
        EXPECT_TRUE(ctl.getTooltip().endsWith(": " + expected)) << ctl.getTooltip();
        // Beside the control (or the dragged end), inside the panel, not over it.
        const auto box = bubble.getBounds();
        EXPECT_TRUE(panel().getLocalBounds().contains(box)) << c.row << " " << box.toString();
        EXPECT_FALSE(box.intersects(ctl.dragSpot())) << c.row << " " << box.toString();
        // The centres may differ by one pixel, because halving whole-number heights rounds.
        EXPECT_LE(std::abs(box.getCentreY() - ctl.dragSpot().getCentreY()), 1) << c.row;
        mouse.release(c.to);
        EXPECT_FALSE(bubble.isVisible()) << "gone after the release, row " << c.row;
    }
    // Makes sure the range case really moved its end; otherwise the text comparison above could
    // pass on an unchanged value.
    EXPECT_NE(value(control(s3RangeRow).param), 0.0f) << "the range drag moved the lower end";

    // A click on a switch is no drag and shows nothing.
    Mouse mouse(control(toggleRow));
    mouse.click({ 8, 18 });
    EXPECT_FALSE(bubble.isVisible());
}
} // namespace
