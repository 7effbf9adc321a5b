/*
 * Draws the controls as vertical filmstrips, one frame per state, and the keyboard as a single
 * picture. Each strip function makes an image sized in design pixels, draws through a canvas given
 * the same scale, and moves each frame down by its index times the frame height. The drawing
 * coordinates never depend on the scale. Nothing clips a frame here, so its shapes must stay
 * inside their own cell or they would show in the neighbouring state.
 */
#include "Strips.h"

#include "Draw.h"

#include <cmath>

namespace VeskSkin
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

// Clockwise from 12 o'clock, as the framework's arcs count angles.
float knobAngle(int frame)
{
    const float sweep = juce::degreesToRadians(knobSweepDegrees);
    return -0.5f * sweep + sweep * (float) frame / (float) (stripFrames - 1);
}

// Image y grows downwards, so the cosine is subtracted: angle 0 lands above the centre and a
// quarter turn to its right. This matches the arc angles, which keeps the pointer in line with the
// end of the lit ring.
juce::Point<float> polar(float cx, float cy, float radius, float angle)
{
    return { cx + radius * std::sin(angle), cy - radius * std::cos(angle) };
}

void drawKnob(juce::Graphics& g, float cx, float cy, int frame)
{
    const float sweep = juce::degreesToRadians(knobSweepDegrees);
    const float start = -0.5f * sweep;
    const float angle = knobAngle(frame);
    // Butt ends stop the ring exactly at its angle, where rounded ones would overshoot the value.
    // At radius 16.5 and width 3 it covers 15 to 18 pixels from the centre, inside the 20
    // available in a 40 pixel cell.
    const juce::PathStrokeType ring(3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);

    juce::Path track;
    track.addCentredArc(cx, cy, 16.5f, 16.5f, 0.0f, start, start + sweep, true);
    g.setColour(juce::Colour(0xff33373c));
    g.strokePath(track, ring);

    // At frame 0 the start and end angles coincide, so there is no arc to light.
    if (frame > 0)
    {
        juce::Path value;
        value.addCentredArc(cx, cy, 16.5f, 16.5f, 0.0f, start, angle, true);
        g.setColour(Palette::accent);
        g.strokePath(value, ring);
    }

    // Body: a soft drop shadow, a lit top edge and a darker cap.
    g.setColour(juce::Colours::black.withAlpha(0.55f));
    // Same size as the body but centred 1.5 pixels lower. Its lowest point is 14 pixels below the
    // centre, just short of the ring's inner edge at 15.
    g.fillEllipse(cx - 12.5f, cy - 11.0f, 25.0f, 25.0f);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff5c6167), cx, cy - 12.5f,
                                           juce::Colour(0xff222528), cx, cy + 12.5f, false));
    g.fillEllipse(cx - 12.5f, cy - 12.5f, 25.0f, 25.0f);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff3a3e43), cx, cy - 10.0f,
                                           juce::Colour(0xff2c2f33), cx, cy + 10.0f, false));
    g.fillEllipse(cx - 10.0f, cy - 10.0f, 20.0f, 20.0f);
    g.setColour(juce::Colour(0xff0b0c0d));
    g.drawEllipse(cx - 12.5f, cy - 12.5f, 25.0f, 25.0f, 1.0f);

    g.setColour(juce::Colour(0xfff4f4f4));
    // The pointer runs past the cap's edge at 10 pixels onto the rim, and ends before the body
    // does at 12.5.
    g.drawLine(juce::Line<float>(polar(cx, cy, 3.5f, angle), polar(cx, cy, 11.5f, angle)), 2.4f);
}

// Here top is the first row of the frame, not a centre as in drawKnob.
void drawBar(juce::Graphics& g, float top, int frame)
{
    // Recessed slot with scale ticks on both sides.
    const juce::Rectangle<float> slot(4.0f, top + 1.0f, 16.0f, 62.0f);
    g.setColour(juce::Colour(0xff3a3f45));
    // A lighter copy one pixel lower leaves a thin lit edge under the slot. It ends at top + 64,
    // exactly the frame's last row.
    g.fillRoundedRectangle(slot.translated(0.0f, 1.0f), 2.0f);
    g.setColour(juce::Colour(0xff0a0b0c));
    g.fillRoundedRectangle(slot, 2.0f);
    g.setColour(Palette::well);
    g.fillRoundedRectangle(slot.reduced(1.0f), 1.5f);

    const float fillTop = top + 2.0f, fillHeight = 60.0f; // one pixel per frame step
    for (int t = 0; t <= 10; ++t)
    {
        // Rounding first and then moving up half a pixel centres each tick on the level edge it
        // marks. Tick 5 is at top + 31.5 and one pixel high, so it straddles the half level edge
        // at top + 32.
        const float y = std::round(fillTop + fillHeight - fillHeight * (float) t / 10.0f) - 0.5f;
        const float length = (t % 5 == 0) ? 3.0f : 2.0f;
        g.setColour(juce::Colour(t % 5 == 0 ? 0xff6a7078 : 0xff464b52));
        // Long ticks reach the picture's sides, 0 to 3 on the left and 21 to 24 on the right. The
        // slot spans 4 to 20, which leaves a one pixel gap on both sides.
        g.fillRect(juce::Rectangle<float>(3.0f - length, y, length, 1.0f));
        g.fillRect(juce::Rectangle<float>(21.0f, y, length, 1.0f));
    }

    // Whole pixels: each frame's level edge is crisp, one step is about one pixel.
    const float h = std::round(fillHeight * (float) frame / (float) (stripFrames - 1));
    // Frame 0 has height 0 and must skip the fill, or the bright line below would still appear in
    // an empty bar.
    if (h > 0.0f)
    {
        const juce::Rectangle<float> fill(6.0f, fillTop + fillHeight - h, 12.0f, h);
        // The gradient spans the full 60 pixels rather than the current fill, so a given height
        // keeps its colour in all frames and a rising level uncovers brighter tones.
        g.setGradientFill(juce::ColourGradient(juce::Colour(0xffc9651a), 0.0f, fillTop + fillHeight,
                                               juce::Colour(0xffffa640), 0.0f, fillTop, false));
        g.fillRect(fill);
        g.setColour(juce::Colour(0xffffc878));
        // withHeight keeps the top edge, so this line marks the level itself. At frame 1 it covers
        // the whole fill.
        g.fillRect(fill.withHeight(1.0f));
    }
}
} // namespace

juce::Image drawKnobStrip(int scale)
{
    auto image = blank(knobSize, knobSize * stripFrames, scale);
    Canvas canvas(image, scale);
    auto& g = canvas.g;
    // Centres are 40 pixels apart, from y = 20 for frame 0 to y = 2420 for frame 60 in a strip
    // 2440 high.
    for (int k = 0; k < stripFrames; ++k)
        drawKnob(g, 20.0f, 20.0f + (float) (k * knobSize), k);
    return image;
}

juce::Image drawBarStrip(int scale)
{
    auto image = blank(barWidth, barHeight * stripFrames, scale);
    Canvas canvas(image, scale);
    auto& g = canvas.g;
    for (int k = 0; k < stripFrames; ++k)
        drawBar(g, (float) (k * barHeight), k);
    return image;
}

juce::Image drawToggleStrip(int scale)
{
    // Frame 0 a dark pad with an unlit lamp, frame 1 a glowing one.
    auto image = blank(toggleWidth, 2 * toggleHeight, scale);
    Canvas canvas(image, scale);
    auto& g = canvas.g;
    for (int f = 0; f < 2; ++f)
    {
        const float top = (float) (f * toggleHeight);
        const juce::Rectangle<float> pad(1.5f, top + 1.5f, 13.0f, 12.0f);
        g.setColour(juce::Colours::black.withAlpha(0.6f));
        // The shadow ends at top + 14.5, still within the 15 pixel frame.
        g.fillRoundedRectangle(pad.translated(0.0f, 1.0f), 2.0f);
        if (f == 0)
            g.setGradientFill(juce::ColourGradient(juce::Colour(0xff454a50), 0.0f, pad.getY(),
                                                   juce::Colour(0xff26292d), 0.0f, pad.getBottom(), false));
        else
            g.setGradientFill(juce::ColourGradient(juce::Colour(0xffffc670), 0.0f, pad.getY(),
                                                   juce::Colour(0xffff8418), 0.0f, pad.getBottom(), false));
        g.fillRoundedRectangle(pad, 2.0f);
        g.setColour(juce::Colour(f == 0 ? 0xff0b0c0d : 0xff6a3300));
        g.drawRoundedRectangle(pad, 2.0f, 1.0f);
        g.setColour(juce::Colour(f == 0 ? 0xff1a1b1d : 0xfffff6e6));
        g.fillRoundedRectangle(juce::Rectangle<float>(4.5f, top + 6.0f, 7.0f, 3.0f), 1.0f);
    }
    return image;
}

juce::Image drawButtonStrip(int scale)
{
    // The face and the name are printed on the background; the button only adds its rim and,
    // when selected, a translucent glow over the print, so the name stays readable.
    auto image = blank(buttonWidth, 2 * buttonHeight, scale);
    Canvas canvas(image, scale);
    auto& g = canvas.g;
    for (int f = 0; f < 2; ++f)
    {
        const float top = (float) (f * buttonHeight);
        // Half pixel offsets let a one pixel outline, centred on this rectangle, fill whole pixels
        // along the frame's border.
        const juce::Rectangle<float> rim(0.5f, top + 0.5f, 29.0f, 14.0f);
        if (f == 0)
        {
            g.setColour(juce::Colour(0xff4e545a));
            g.drawRoundedRectangle(rim, 2.5f, 1.0f);
            g.setColour(juce::Colours::white.withAlpha(0.08f));
            g.fillRect(juce::Rectangle<float>(2.0f, top + 1.0f, 26.0f, 1.0f));
        }
        else
        {
            g.setColour(Palette::accent.withAlpha(0.42f));
            g.fillRoundedRectangle(rim, 2.5f);
            g.setColour(juce::Colour(0xffffb54d));
            // The 1.4 pixel line reaches 0.7 outwards from a rectangle inset by 0.7, so its outer
            // edge meets the frame's edge and does not spill into frame 0 above.
            g.drawRoundedRectangle(rim.reduced(0.2f), 2.5f, 1.4f);
            g.setColour(juce::Colour(0xfffff0d8).withAlpha(0.55f));
            g.fillRect(juce::Rectangle<float>(2.5f, top + 1.5f, 25.0f, 1.0f));
        }
    }
    return image;
}

juce::Image drawKeys(int scale)
{
    auto image = blank(keysWidth, keysHeight, scale);
    Canvas canvas(image, scale);
    auto& g = canvas.g;
    g.fillAll(juce::Colour(0xff0f1012));

    // Maps a note to the left edge of its 128th of the span: note 0 gives 6, note 60 about 287.7,
    // and 128, one past the last note, gives the right end at 607.
    const auto noteX = [](int note) { return (float) keysLeft + (float) keysSpan * (float) note / 128.0f; };

    // The two key-range tracks with a tick at every C.
    for (int top : { rangeTrackTop, lowerTrackTop })
    {
        const juce::Rectangle<float> track((float) keysLeft, (float) top + 1.0f, (float) keysSpan, (float) rangeTrackHeight - 1.0f);
        g.setColour(juce::Colour(0xff1b1d20));
        g.fillRect(track);
        g.setColour(juce::Colour(0xff2c3035));
        g.drawRect(track, 1.0f);
        for (int note = 0; note < 128; note += 12)
        {
            g.setColour(juce::Colour(note == 60 ? 0xff8a9098 : 0xff464b52));
            g.fillRect(juce::Rectangle<float>(std::round(noteX(note)), track.getBottom() - 4.0f, 1.0f, 3.0f));
        }
    }

    // 75 white keys, C-1 .. G9. Every C sits exactly where the range bars put it; the seven
    // white keys of an octave share its width (the five of the last, shorter octave share
    // what is left of the span).
    constexpr int whites = 75;
    // Left edge of white key i, also valid for i = 75, which gives the right end of the last key.
    // Key 35 starts octave 5 and so falls on note 60. Keys are about 8.05 pixels wide in full
    // octaves and 7.51 in the last one.
    const auto whiteX = [&](int i) {
        const int octave = std::min(i / 7, 10);
        const float c = noteX(octave * 12);
        const float next = octave < 10 ? noteX(octave * 12 + 12) : (float) (keysLeft + keysSpan);
        const int inOctave = octave < 10 ? 7 : 5;
        return c + (next - c) * (float) (i - octave * 7) / (float) inOctave;
    };
    const float top = (float) whiteTop, bottom = (float) (whiteTop + whiteHeight);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xffe9e9e6), 0.0f, top,
                                           juce::Colour(0xffc9c9c4), 0.0f, bottom, false));
    g.fillRect(juce::Rectangle<float>(whiteX(0), top, (float) keysSpan, bottom - top));
    g.setColour(juce::Colour(0xff5b5e62));
    // Runs one past the last key to close the keyboard on the right. That final line moves one
    // pixel left, to 606, so it stays inside the span.
    for (int i = 0; i <= whites; ++i)
        g.fillRect(juce::Rectangle<float>(std::round(whiteX(i)) - (i == whites ? 1.0f : 0.0f), top, 1.0f, bottom - top));
    g.setColour(juce::Colours::black.withAlpha(0.35f));
    g.fillRect(juce::Rectangle<float>(whiteX(0), top, (float) keysSpan, 2.0f));

    // Middle C (note 60, white key 35) carries a small mark.
    g.setColour(Palette::accent);
    g.fillEllipse(juce::Rectangle<float>(3.0f, 3.0f).withCentre({ (whiteX(35) + whiteX(36)) * 0.5f, bottom - 5.0f }));

    // Black keys after C, D, F, G and A of every octave.
    const float blackW = 5.0f, blackH = 26.0f;
    // A black key straddles the border between white keys i and i + 1, so the last white key has
    // none. They are drawn after the separators in order to cover them.
    for (int i = 0; i + 1 < whites; ++i)
    {
        const int degree = i % 7;
        // Degrees count from C, so 2 is E and 6 is B, which have no black key above them.
        if (degree == 2 || degree == 6)
            continue;
        const float x = whiteX(i + 1) - blackW * 0.5f;
        const juce::Rectangle<float> key(x, top, blackW, blackH);
        g.setGradientFill(juce::ColourGradient(juce::Colour(0xff2e3135), 0.0f, top,
                                               juce::Colour(0xff0c0d0e), 0.0f, top + blackH, false));
        g.fillRect(key);
        g.setColour(juce::Colour(0xff505458));
        g.fillRect(juce::Rectangle<float>(x + 1.0f, top + blackH - 4.0f, blackW - 2.0f, 1.0f));
    }

    // Octave names under the keyboard, at each C.
    for (int octave = 0; octave <= 10; ++octave)
    {
        // Octave 0 starts at note 0 and is labelled C-1, which makes note 60 C4. The text begins
        // at y = 69, just below the lower track's end at 68.
        const float x = whiteX(octave * 7);
        text(g, "C" + juce::String(octave - 1), { x - 1.0f, 69.0f, 24.0f, 10.0f }, 8.5f,
             juce::Colour(0xff8d949c), juce::Justification::centredLeft);
    }
    return image;
}
} // namespace VeskSkin
