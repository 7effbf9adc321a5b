/*
 * Paints the panel's base picture in layers, back to front, so each later step may cover an
 * earlier one. Constant tables hold the fixed sections, headings, names and printed boxes;
 * drawBackground lays down panel, sections and headings first, then walks Vesk::controlDefs and
 * places each name relative to that control's rectangle. Fixed captions follow, and the rows below
 * the visible panel are painted flat. Coordinates are design pixels throughout, and the Canvas
 * transform turns them into picture pixels. The box table serves drawing, name placement,
 * printedBoxes() and the closing check for stray white, so a box moved there moves in all of them.
 */
#include "Background.h"

#include "Draw.h"
#include "Strips.h"

#include "dsp/WaveBank.h"
#include "editor/ControlDefs.h"
#include "params/Params.h"

#include <map>

namespace VeskSkin
{
namespace
{
using juce::Rectangle;

// Where a control's name goes, relative to its layout rectangle.
enum class Place
{
    above,    // in the strip above the knob, bar or switch frame
    below,    // under the knob frame
    right,    // to the right of the control (or of its printed box)
    listTop,  // left-aligned over the box a list draws for itself
};

// One row of the label table. The pointers refer to string literals, and drawBackground keeps
// pointers to whole rows, so the table has to stay at namespace scope. The parameter name is
// matched exactly, including odd hyphens such as the one in "Osc1Rvb-Damp".
struct Name
{
    const char* param;
    const char* text;
    Place place;
};

// Short names by parameter. The gate steps and the wave buttons are named from their
// parameter (step number, choice label) instead.
const Name names[] = {
    // S3 engine
    { "Osc1Octave", "Octave", Place::above },
    { "Osc1DetuneWidth", "Width", Place::above },
    { "Osc1WaveMovement", "Move", Place::above },
    { "Osc1DetuneAmt", "Amt", Place::above },
    { "Osc1NoiseTone", "Tone", Place::above },
    { "Osc1NoiseAmt", "Level", Place::above },
    { "Osc1Attack", "Att", Place::above },
    { "Osc1Decay", "Dec", Place::above },
    { "Osc1Sustain", "Sus", Place::above },
    { "Osc1Release", "Rel", Place::above },
    { "Osc1VibDelay", "Delay", Place::above },
    { "Osc1VibRate", "Rate", Place::above },
    { "Osc1VibAmt", "Depth", Place::above },
    { "Osc1Velocity", "Velocity", Place::above },
    { "Osc1Volume", "Volume", Place::above },
    { "Osc1MonophonicPortamento", "Glide", Place::above },
    { "Osc1MonoPoly", "Mono", Place::above },
    { "Osc1BendRange", "Bend", Place::above },
    { "Osc1MonoRetrigger", "Retrig", Place::above },
    { "Osc1Hipass", "HPF", Place::right },
    { "Osc1Lowpass", "LPF", Place::right },
    // S3 effects
    { "Osc1PhaseAmt", "Phase", Place::above },
    { "Osc1RvbAmt", "Verb", Place::above },
    { "Osc1EnsembleAmt", "Ens", Place::above },
    { "Osc1EchoAmt", "Echo", Place::above },
    { "Osc1EchoDelay", "Time", Place::below },
    { "Osc1EchoRepeat", "Repeat", Place::below },
    { "Osc1EnsembleRate1", "Rate 1", Place::below },
    { "Osc1EnsembleRate2", "Rate 2", Place::below },
    { "Osc1RvbSize", "Size", Place::below },
    { "Osc1RvbWidth", "Width", Place::below },
    { "Osc1Rvb-Damp", "Damp", Place::below },
    { "Osc1PhaseRate", "Rate", Place::below },
    { "Osc1PhaseModAmt", "Mod", Place::below },
    { "Osc1PhaseWidth", "Width", Place::below },
    // Pluck engine
    { "Osc2AliasAmt", "Alias", Place::above },
    { "Osc2BendRange", "Bend", Place::above },
    { "Osc2MonophonicPortamento", "Glide", Place::above },
    { "Osc2Mono", "Mono", Place::above },
    { "Osc2Retrigger", "Retrig", Place::right },
    { "Osc2BasePitch", "Octave", Place::above },
    { "Osc2HarshTone", "Harsh", Place::above },
    { "Osc2NoteSwell", "Swell", Place::above },
    { "Osc2PreFltCutoff", "Cutoff", Place::above },
    { "Osc2PreFltEnvAmt", "Env", Place::above },
    { "Osc2PreFltRes", "Res", Place::above },
    { "Osc2PreFltOn", "On", Place::above },
    { "Osc2EnvelopeDelay", "Del", Place::above },
    { "Osc2Attack", "Att", Place::above },
    { "Osc2Decay", "Dec", Place::above },
    { "Osc2Sustain", "Sus", Place::above },
    { "Osc2Release", "Rel", Place::above },
    { "Osc2VelocitytoTone", "Tone", Place::above },
    { "Osc2VelocitytoVolume", "Level", Place::above },
    { "Osc2HarmonicsPitch", "Pitch", Place::above },
    { "Osc2HarmonicsAmt", "Amt", Place::above },
    { "Osc2HarmonicsKeyFollow", "Follow", Place::above },
    { "Osc2HarmonicsLength", "Length", Place::above },
    { "Osc2HarmonicsKeyTrackReverse", "Dir", Place::right },
    { "Osc2HarmonicsKeyTrackShape", "Shape", Place::right },
    { "Osc2NoteDetune", "Coarse", Place::above },
    { "Osc2FineDetune", "Fine", Place::above },
    { "Osc2VibDelay", "Delay", Place::above },
    { "Osc2VibRate", "Rate", Place::above },
    { "Osc2VibAmt", "Depth", Place::above },
    { "Osc2TransientsAttack", "Attack", Place::above },
    { "Osc2TransientsDecay", "Decay", Place::above },
    { "Osc2TransientsAmt", "Level", Place::above },
    { "Osc2PostFltCutoff", "Cutoff", Place::above },
    { "Osc2PostFltRes", "Res", Place::above },
    { "Osc2PostFltTrackShape", "Key Track", Place::right },
    // Pluck effects and the mix
    { "Osc1Pan", "S3 Pan", Place::above },
    { "Osc2Pan", "Pluck Pan", Place::above },
    { "Osc2Rvb-Size", "Size", Place::above },
    { "Osc2Rvb-Width", "Width", Place::above },
    { "Osc2Rvb-Damp", "Damp", Place::above },
    { "Osc2Rvb-Mix", "Mix", Place::above },
    { "Osc2ChorusRate-1", "Rate 1", Place::above },
    { "Osc2ChorusRate-2", "Rate 2", Place::above },
    { "Osc2ChorusDepth", "Depth", Place::above },
    { "Osc2ChorusIntens", "Intensity", Place::above },
    { "Osc2ChorusDry/Wet", "Mix", Place::above },
    { "Osc2ChorusOn", "On", Place::above },
    { "Osc2Vol", "Volume", Place::above },
    // Arpeggiators
    { "Arpeg1Octave", "Oct", Place::listTop },
    { "Arpeg1Direction", "Direction", Place::listTop },
    { "Arpeg1ClockDivide", "Div", Place::listTop },
    { "Arpeg1GateOnoff", "Mode", Place::listTop },
    { "Arpeg1Latch", "Latch", Place::listTop },
    { "Arpeg2Octave", "Oct", Place::listTop },
    { "Arpeg2Direction", "Direction", Place::listTop },
    { "Arpeg2ClockDivide", "Div", Place::listTop },
    { "Arpeg2GateOnOff", "Mode", Place::listTop },
    { "Arpeg2Latch", "Latch", Place::listTop },
};

constexpr float labelHeight = 11.5f; // fills the 12-pixel strip a knob or bar leaves for its name
constexpr float groupHeight = 9.0f;
constexpr float titleHeight = 11.0f;

// A framed area of the panel. A null title gives the frame and its coloured rule but no tab, as
// for the keyboard section; other titles are read as UTF-8.
struct Section
{
    Rectangle<float> area;
    const char* title;
    juce::Colour colour;
};

// The bytes \xc2\xb7 are a middle dot in UTF-8. The space after them also ends the hex escape: a
// letter A to F placed directly behind it would be read as part of the number.
const Section sections[] = {
    { { 4.0f, 7.0f, 682.0f, 192.0f }, "S3 ENGINE", Palette::s3 },
    { { 4.0f, 207.0f, 682.0f, 203.0f }, "PLUCK ENGINE", Palette::pluck },
    { { 4.0f, 418.0f, 682.0f, 66.0f }, "PLUCK EFFECTS  \xc2\xb7  MIX", Palette::effects },
    { { 4.0f, 490.0f, 380.0f, 68.0f }, "ARPEGGIATOR 1  \xc2\xb7  S3", Palette::arp },
    { { 388.0f, 490.0f, 298.0f, 68.0f }, "ARPEGGIATOR 2  \xc2\xb7  PLUCK", Palette::arp },
    { { 4.0f, 561.0f, 682.0f, 89.0f }, nullptr, Palette::keyboard },
};

// Group headings: a small title centred over x0..x1 with a rule on either side.
struct Group
{
    // y is the top of the 10-pixel text line; the rules run 5 pixels lower, through the middle of
    // the letters.
    float x0, x1, y;
    const char* title;
    bool onEdge = false; // sits on a section's top edge, as a tab without rules
};

const Group groups[] = {
    // S3 engine, over the strip of names above the bars
    { 62.0f, 146.0f, 12.0f, "DETUNE" },
    { 158.0f, 214.0f, 12.0f, "NOISE" },
    { 218.0f, 330.0f, 12.0f, "ENVELOPE" },
    { 337.0f, 421.0f, 12.0f, "VIBRATO" },
    // S3 effects
    { 11.0f, 88.0f, 136.0f, "ECHO" },
    { 98.0f, 178.0f, 136.0f, "ENSEMBLE" },
    { 188.0f, 307.0f, 136.0f, "REVERB" },
    { 315.0f, 427.0f, 136.0f, "PHASER" },
    { 454.0f, 568.0f, 109.0f, "EFFECT AMOUNT" },
    // Pluck engine
    { 202.0f, 266.0f, 209.0f, "PRE-FILTER" },
    { 274.0f, 398.0f, 224.0f, "ENVELOPE" },
    { 408.0f, 456.0f, 209.0f, "VELOCITY" },
    { 468.0f, 592.0f, 209.0f, "HARMONICS" },
    { 618.0f, 670.0f, 209.0f, "DETUNE" },
    { 108.0f, 252.0f, 337.0f, "VIBRATO" },
    { 260.0f, 404.0f, 337.0f, "TRANSIENTS" },
    { 428.0f, 592.0f, 337.0f, "POST-FILTER" },
    // Pluck effects
    { 120.0f, 312.0f, 413.0f, "REVERB", true },
    { 334.0f, 606.0f, 413.0f, "CHORUS", true },
    // Arpeggiator clock, shared by both
    { 318.0f, 382.0f, 519.0f, "CLOCK" },
};

// Each rectangle includes its outline, so 40 by 17 leaves 38 by 15 inside. The two harmonics boxes
// share a line on purpose of their coordinates: the first ends on row 291 + 17 - 1 = 307, where
// the second begins.
const std::vector<PrintedBox> boxes = {
    { "Osc1Octave", { 15, 51, 40, 17 } },
    { "Osc2HarmonicsKeyTrackReverse", { 546, 291, 40, 17 } },
    { "Osc2HarmonicsKeyTrackShape", { 546, 307, 40, 17 } },
    { "Osc2PostFltTrackShape", { 546, 367, 40, 17 } },
};

// Returns a pointer into the box table, or null when the control has no printed box. The caller
// uses null to fall back to placing the name by the control's own rectangle.
const PrintedBox* boxFor(const juce::String& param)
{
    for (const auto& b : boxes)
        if (param == b.param)
            return &b;
    return nullptr;
}

// Has to run first: the picture starts out transparent, and this fill makes all of it opaque. The
// gradient ends at row 690, so rows below that take its last colour.
void drawPanel(juce::Graphics& g)
{
    g.setGradientFill(juce::ColourGradient(Palette::panelTop, 0.0f, 0.0f, Palette::panelBottom, 0.0f, 690.0f, false));
    g.fillRect(0, 0, backgroundWidth, backgroundHeight);
    // The strip behind the panel's text buttons.
    g.setColour(juce::Colour(0xff101113));
    g.fillRect(0, 652, backgroundWidth, backgroundHeight - 652);
    g.setColour(juce::Colour(0xff2a2e33));
    g.fillRect(0, 652, backgroundWidth, 1);
}

void drawSection(juce::Graphics& g, const Section& s)
{
    // The shade goes down first, 1.5 pixels lower than the frame, so that after the fill only a
    // thin lip of it remains visible under the bottom edge.
    g.setColour(Palette::sectionShade);
    g.fillRoundedRectangle(s.area.translated(0.0f, 1.5f), 5.0f);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff2a2d32), 0.0f, s.area.getY(),
                                           Palette::sectionFill, 0.0f, s.area.getBottom(), false));
    g.fillRoundedRectangle(s.area, 5.0f);
    g.setColour(Palette::sectionEdge);
    // Pulling the rectangle in by half a pixel puts the centre of the one-pixel stroke on pixel
    // centres. For x = 4 the line runs at 4.5 and covers exactly 4 to 5; without this it would
    // blur over two columns.
    g.drawRoundedRectangle(s.area.reduced(0.5f), 5.0f, 1.0f);
    // A coloured rule along the top edge ties the section to its title.
    g.setColour(s.colour.withAlpha(0.55f));
    // The rule is 5 pixels shorter at either end, which is the corner radius, so it does not stick
    // out past the rounded corners.
    g.fillRect(Rectangle<float>(s.area.getX() + 5.0f, s.area.getY(), s.area.getWidth() - 10.0f, 1.0f));

    if (s.title == nullptr)
        return;
    // The explicit UTF-8 pointer is needed for the middle dots; String's plain char constructor
    // expects ASCII.
    const juce::String title(juce::CharPointer_UTF8(s.title));
    const float w = textWidth(title, titleHeight) + 12.0f;
    // Centred on the top edge; the first section starts 7 pixels from the top of the
    // picture, so the tab is 13 high and its outline stays inside the picture.
    const Rectangle<float> tab(s.area.getX() + 8.0f, s.area.getY() - 6.0f, w, 13.0f);
    g.setColour(juce::Colour(0xff17191c));
    g.fillRoundedRectangle(tab, 3.0f);
    g.setColour(s.colour.withAlpha(0.8f));
    g.drawRoundedRectangle(tab.reduced(0.5f), 3.0f, 1.0f);
    text(g, title, tab, titleHeight, s.colour);
}

// The heading is centred between x0 and x1, and the rules fill what the text leaves over. gap is
// measured from the middle: half the text width plus 4 pixels of air.
void drawGroup(juce::Graphics& g, const Group& gr)
{
    const juce::String title(gr.title);
    const float w = textWidth(title, groupHeight);
    const float mid = 0.5f * (gr.x0 + gr.x1);
    const float y = gr.y + 5.0f;
    g.setColour(Palette::groupLine);
    const float gap = 0.5f * w + 4.0f;
    if (gr.onEdge)
    {
        // The tab is 10 pixels high, so y must be 5 less than the section's top for it to sit
        // centred on the edge: 413 for the effects section that starts at 418.
        const Rectangle<float> tab(mid - gap, gr.y, 2.0f * gap, 10.0f);
        g.setColour(juce::Colour(0xff17191c));
        g.fillRoundedRectangle(tab, 3.0f);
        g.setColour(Palette::groupLine);
        g.drawRoundedRectangle(tab.reduced(0.5f), 3.0f, 1.0f);
    }
    else if (mid - gap > gr.x0 + 2.0f)
    {
        // The rules are drawn only when more than 2 pixels remain beside the text. Testing the
        // left side is enough because the text is centred. For x0 = 408 and x1 = 456 the middle is
        // 432, so gap must be under 22 and the text narrower than 36 pixels. The 3-pixel ticks
        // turn the outer ends downwards.
        g.fillRect(Rectangle<float>(gr.x0, y, mid - gap - gr.x0, 1.0f));
        g.fillRect(Rectangle<float>(gr.x0, y, 1.0f, 3.0f));
        g.fillRect(Rectangle<float>(mid + gap, y, gr.x1 - mid - gap, 1.0f));
        g.fillRect(Rectangle<float>(gr.x1 - 1.0f, y, 1.0f, 3.0f));
    }
    text(g, title, { mid - 0.5f * w - 2.0f, gr.y, w + 4.0f, 10.0f }, groupHeight, Palette::groupText);
}

void drawPrintedBox(juce::Graphics& g, Rectangle<int> b)
{
    // Hard one-pixel lines: the editor looks for exactly these pixels.
    g.setColour(Palette::boxInside);
    // The inside is filled over the whole rectangle before the edges, so the four lines must come
    // after it. Integer rectangles keep them free of blending, and this also lets a box repaint
    // the row it shares with the box above.
    g.fillRect(b);
    g.setColour(Palette::boxWhite);
    g.fillRect(b.getX(), b.getY(), b.getWidth(), 1);
    g.fillRect(b.getX(), b.getBottom() - 1, b.getWidth(), 1);
    g.fillRect(b.getX(), b.getY(), 1, b.getHeight());
    g.fillRect(b.getRight() - 1, b.getY(), 1, b.getHeight());
}

// Builds a recess from three fills that must keep this order: a lighter lip showing one pixel
// below, a dark rim, then the inside, one pixel smaller on each side.
void drawWell(juce::Graphics& g, Rectangle<float> r, float corner)
{
    g.setColour(juce::Colour(0xff3a3f45));
    g.fillRoundedRectangle(r.translated(0.0f, 1.0f), corner);
    g.setColour(juce::Colour(0xff08090a));
    g.fillRoundedRectangle(r, corner);
    g.setColour(Palette::well);
    g.fillRoundedRectangle(r.reduced(1.0f), corner);
}

// Screen behind the S3 wave display: its line is drawn 14..26 pixels into the control.
void drawWaveScreen(juce::Graphics& g, const Vesk::ControlDef& d)
{
    // The screen covers 5 to 28 pixels below the control's top, which leaves room around the
    // wave's 14 to 26. The horizontal line at 20 is the middle of that range.
    const Rectangle<float> screen((float) d.x - 1.0f, (float) d.y + 5.0f, (float) d.w + 2.0f, 23.0f);
    drawWell(g, screen, 2.0f);
    g.setColour(juce::Colour(0xff0c1a0e));
    g.fillRect(screen.reduced(2.0f));
    g.setColour(juce::Colour(0xff1d3a21));
    g.fillRect(Rectangle<float>(screen.getX() + 2.0f, (float) d.y + 20.0f, screen.getWidth() - 4.0f, 1.0f));
    // Three upright grid lines at a quarter, a half and three quarters of the inner width; the
    // ends need none because the rim is there.
    for (int i = 1; i < 4; ++i)
        g.fillRect(Rectangle<float>(screen.getX() + 2.0f + (screen.getWidth() - 4.0f) * (float) i / 4.0f, screen.getY() + 2.0f, 1.0f, screen.getHeight() - 4.0f));
}

// Plots one cycle of a table scaled to its own peak, so quiet and loud waves fill the same height.
// The area must be at least one pixel wide, as steps divides the sample index.
void drawWaveIcon(juce::Graphics& g, Rectangle<float> area, int table, int scale)
{
    const auto& bank = Vesk::WaveBank::get();
    const float* t = bank.level(table, 3);
    // Starting above zero keeps the division by peak valid for a table that is all zeros, which
    // then draws as a flat line.
    float peak = 0.001f;
    for (int k = 0; k < Vesk::WaveBank::cycleLength; ++k)
        peak = std::max(peak, std::abs(t[k]));
    juce::Path p;
    const int steps = (int) area.getWidth() * scale; // one point per pixel of the picture
    for (int j = 0; j <= steps; ++j)
    {
        // Multiplying before the integer division spreads the points over the cycle and makes the
        // last one, j = steps, land exactly on sample cycleLength - 1.
        const float s = t[(Vesk::WaveBank::cycleLength - 1) * j / steps];
        // Dividing by scale returns to design pixels: a 20-pixel area at scale 2 gets 40 steps of
        // half a pixel each. The sample is subtracted because y grows downwards.
        const juce::Point<float> pt(area.getX() + (float) j / (float) scale,
                                    area.getCentreY() - 0.5f * area.getHeight() * s / peak);
        if (j == 0)
            p.startNewSubPath(pt);
        else
            p.lineTo(pt);
    }
    g.setColour(juce::Colour(0xffa9b0b8));
    g.strokePath(p, juce::PathStrokeType(1.0f));
}

void drawButtonFace(juce::Graphics& g, const Vesk::ControlDef& d)
{
    const Rectangle<float> face((float) d.x, (float) d.y, (float) d.w, (float) d.h);
    g.setColour(juce::Colour(0xff08090a));
    g.fillRoundedRectangle(face.translated(0.0f, 1.0f), 2.5f);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff24272b), 0.0f, face.getY(),
                                           juce::Colour(0xff17191c), 0.0f, face.getBottom(), false));
    g.fillRoundedRectangle(face, 2.5f);
}

// An S3 wave's name under its button. A two-word name that would have to be squeezed
// ("Soft Ramp", "Peak Ramp" beside each other) goes on two lines instead, so that the
// neighbouring names keep a gap between them.
void waveName(juce::Graphics& g, const juce::String& label, Rectangle<float> area)
{
    constexpr float height = 9.5f;
    // A name without a space has no place to break, so it stays on one line even when too wide and
    // is squeezed, down to 0.75 of its width.
    if (textWidth(label, height) <= area.getWidth() || ! label.containsChar(' '))
    {
        text(g, label, area, height, Palette::label, juce::Justification::centred, true, 0.75f);
        return;
    }
    // The lines are 9 pixels high but only 8 apart, so they overlap by one. The second reaches
    // 16.5 pixels below the area's top, further than the 11-pixel area passed in, so the room
    // under the button has to allow for it.
    constexpr float small = 8.5f, pitch = 8.0f;
    text(g, label.upToFirstOccurrenceOf(" ", false, false), area.withHeight(9.0f).translated(0.0f, -0.5f), small,
         Palette::label, juce::Justification::centred, true, 0.9f);
    // Everything behind the first space goes here, so a name of three words would keep its last
    // two together.
    text(g, label.fromFirstOccurrenceOf(" ", false, false), area.withHeight(9.0f).translated(0.0f, pitch - 0.5f), small,
         Palette::label, juce::Justification::centred, true, 0.9f);
}

// Keeps what follows "GatePosition", so a name ending in GatePosition7 prints as 7.
juce::String gateStep(const juce::String& name)
{
    return name.fromLastOccurrenceOf("GatePosition", false, false);
}

// All three channels must exceed 230. The box outline (238, 240, 242) passes, while the label
// colour (220, 224, 229) stays just below; a brighter label colour would make the final check
// fail.
bool isWhite(juce::Colour c)
{
    return c.getRed() > 230 && c.getGreen() > 230 && c.getBlue() > 230;
}
} // namespace

// Hands out the same table the picture is drawn from, by reference, so the caller need not copy
// it.
const std::vector<PrintedBox>& printedBoxes()
{
    return boxes;
}

juce::Image drawBackground(juce::String& error, int scale)
{
    // Index from parameter name to label row. If a parameter were listed twice, the later row
    // would win.
    std::map<juce::String, const Name*> byParam;
    for (const auto& n : names)
        byParam[n.param] = &n;

    auto image = blank(backgroundWidth, backgroundHeight, scale);
    Canvas canvas(image, scale);
    auto& g = canvas.g;
    // Panel, sections, headings, in this order: the section fills would otherwise hide the
    // headings lying on them.
    drawPanel(g);
    for (const auto& s : sections)
        drawSection(g, s);
    for (const auto& gr : groups)
        drawGroup(g, gr);

    const auto& choices = Vesk::choices();

    for (int row = 0; row < Vesk::numControls; ++row)
    {
        const auto& d = Vesk::controlDefs[row];
        const juce::String kind(d.kind);
        const float x = (float) d.x, y = (float) d.y, w = (float) d.w, h = (float) d.h;
        // Rows without a parameter have no name to look up, and a negative value must not reach
        // the paramDefs index below.
        if (d.param < 0)
            continue;
        const juce::String param(Vesk::paramDefs[d.param].name);

        // Kinds that are finished or skipped before the table lookup need no row in names; any
        // other kind with a parameter does, or drawing fails.
        if (kind == Vesk::Kind::range || kind == Vesk::Kind::keys)
            continue;
        if (kind == Vesk::Kind::waveDisplay)
        {
            drawWaveScreen(g, d);
            continue;
        }
        if (kind == Vesk::Kind::button)
        {
            drawButtonFace(g, d);
            // A button row stands for one choice of its parameter: param2 selects the label here
            // and, for the S3 waves, also the wave table drawn on the face.
            const auto label = choices[(size_t) d.param].labels[d.param2].trim();
            if (param.startsWith("Osc1"))
            {
                // S3: the wave's own cycle on the face, its name underneath.
                drawWaveIcon(g, { x + 4.0f, y + 3.0f, w - 8.0f, h - 6.0f }, d.param2, scale);
                // The name starts one pixel below the face and is exactly as wide as the button,
                // which is the width waveName tests against.
                waveName(g, label, { x, y + h + 1.0f, w, 11.0f });
            }
            else
            {
                text(g, label, { x + 1.0f, y + 0.5f, w - 2.0f, h }, 9.5f, Palette::label);
            }
            continue;
        }
        if (kind == Vesk::Kind::toggle && param.contains("GatePosition"))
        {
            text(g, gateStep(param), { x - 2.0f, y + 1.0f, w + 4.0f, 11.0f }, 10.0f, Palette::groupText);
            continue;
        }

        // A missing name stops the drawing instead of leaving a gap, so a newly added control
        // shows up as an error giving its row and parameter.
        const auto found = byParam.find(param);
        if (found == byParam.end())
        {
            error = "no name for control " + juce::String(row) + " (" + param + ")";
            return {};
        }
        const Name& n = *found->second;
        // A printed box has its own fixed position, independent of the control's rectangle, so
        // below the name follows the box wherever there is one.
        const auto* printed = boxFor(param);
        if (printed != nullptr)
            drawPrintedBox(g, printed->box);

        Rectangle<float> area;
        auto just = juce::Justification::centred;
        switch (n.place)
        {
            case Place::above:
                // Directly over the box: for the octave box at y = 51 the name occupies 40 to 51.
                // Other controls keep the name in the top 12 pixels of their own rectangle.
                if (kind == Vesk::Kind::list && printed != nullptr)
                    area = printed->box.toFloat().withHeight(11.0f).translated(0.0f, -11.0f);
                else if (kind == Vesk::Kind::bar)
                    area = { x - 2.0f, y, w + 4.0f, 12.0f };
                else
                    area = { x - 4.0f, y, w + 8.0f, 12.0f };
                break;
            case Place::below:
                area = { x - 4.0f, y + 47.0f, w + 8.0f, 12.0f };
                break;
            case Place::right:
                // For the box at 546, 307 the name starts at 546 + 40 + 2 = 588 and takes the
                // box's full height, which centres it vertically on the box.
                if (printed != nullptr)
                    area = { (float) printed->box.getRight() + 2.0f, (float) printed->box.getY(), 60.0f, (float) printed->box.getHeight() };
                else if (kind == Vesk::Kind::toggle)
                    area = { x + w + 1.0f, y + 12.0f, 40.0f, 15.0f };
                else
                    area = { x + w + 1.0f, y + 0.5f * h - 6.0f, 30.0f, 12.0f };
                just = juce::Justification::centredLeft;
                break;
            case Place::listTop:
                area = { x + 1.0f, y + 1.0f, w, 12.0f };
                just = juce::Justification::centredLeft;
                break;
        }
        const float height = kind == Vesk::Kind::bar ? 10.0f : n.place == Place::listTop ? 10.5f : labelHeight;
        text(g, n.text, area, height, Palette::label, just);
    }

    // The wordmark in the free corner of the S3 section.
    text(g, "VESk", { 576.0f, 124.0f, 104.0f, 36.0f }, 34.0f, juce::Colour(0xffd7dbe0));
    text(g, "S3  +  PLUCK", { 576.0f, 160.0f, 104.0f, 12.0f }, 8.5f, Palette::groupText);
    text(g, "TWO-ENGINE SYNTHESIZER", { 576.0f, 172.0f, 104.0f, 12.0f }, 7.0f, Palette::groupText);

    // The Pluck wave buttons' column.
    text(g, "Wave", { 68.0f, 239.0f, 40.0f, 12.0f }, labelHeight, Palette::label);

    // Key-range captions beside the keyboard, in the colours of their engines.
    text(g, "S3", { 6.0f, 561.0f, 30.0f, 12.0f }, 9.0f, Palette::s3);
    text(g, "PLUCK", { 5.0f, 618.0f, 32.0f, 12.0f }, 8.0f, Palette::pluck);
    {
        // Restores the unrotated transform at the end of this block; without it the fill that
        // follows would be turned as well.
        juce::Graphics::ScopedSaveState saved(g);
        // The pivot 670, 605 is the centre of the text rectangle below (630 + 40, 599 + 6), so the
        // word turns in place. A quarter turn anticlockwise makes it read upwards, spanning y 565
        // to 645, inside the keyboard section's 561 to 650.
        g.addTransform(juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi, 670.0f, 605.0f));
        text(g, "KEYBOARD", { 630.0f, 599.0f, 80.0f, 12.0f }, 9.5f, Palette::keyboard);
    }

    g.setColour(Palette::panelBottom);
    // Covers the rest of the button strip that drawPanel ran down to the bottom, so rows 690 to
    // 799 are one plain colour.
    g.fillRect(0, 690, backgroundWidth, backgroundHeight - 690);

    // The box table is in design pixels, so it matches the picture's pixels only at scale 1; the
    // check below would compare the wrong places in a larger picture.
    if (scale != 1)
        return image;

    // Only the printed boxes may hold white pixels; anything else would look like a box.
    for (int py = 0; py < backgroundHeight; ++py)
        for (int px = 0; px < backgroundWidth; ++px)
            if (isWhite(image.getPixelAt(px, py)))
            {
                bool onOutline = false;
                // A pixel is on an outline when it lies in the box but not in the box shrunk by
                // one. For the box at 15, 51 the pixel 15, 51 counts and 16, 52 does not, so white
                // inside a box is refused too.
                for (const auto& b : boxes)
                    onOutline = onOutline
                        || (b.box.contains(px, py) && ! b.box.reduced(1).contains(px, py));
                if (! onOutline)
                {
                    // The scan goes row by row and stops at the first hit, so the position
                    // reported is the topmost one, and a null image is returned although drawing
                    // had finished.
                    error = "stray white pixel at " + juce::String(px) + ", " + juce::String(py);
                    return {};
                }
            }
    return image;
}
} // namespace VeskSkin
