/*
 * Implements every kind of control on the skinned panel in one component, with the kind string
 * choosing the branch in painting and mouse handling. Mouse edits go to a parameter attachment;
 * its callback then updates the tooltip, repaints and, during a drag, reports through onDrag.
 * Range, knob and bar drags open a gesture in mouseDown, write inside it in mouseDrag and close it
 * in mouseUp, while other edits are sent as one complete gesture. A reversed parameter is flipped
 * on the way in and out, so that dragging up still moves the picture towards its last frame.
 */
#include "ArtControl.h"

#include "Assets.h"
#include "ControlDefs.h"
#include "PanelFont.h"
#include "TextWidth.h"

#include "../dsp/WaveBank.h"
#include "../processor/PluginProcessor.h"

#include <cmath>

namespace
{
constexpr int filmstripFrames = 61; // knob and bar strips: minimum to maximum
constexpr int barPixels = 64;       // drag distance over a bar's full range
constexpr int knobPixels = 150;     // drag distance over a knob's full range
constexpr float fineScale = 0.2f;   // shift held: five times finer
constexpr float wheelStep = 1.0f / 60.0f; // one frame of a 61-frame strip

// The attachment writes only when the normalised value moves by more than rounding noise,
// so a click or a wheel step that changes nothing sends no gesture at all.
bool changes(const juce::RangedAudioParameter& p, float newValue)
{
    return ! juce::approximatelyEqual(p.getValue(), p.convertTo0to1(newValue));
}

// newValue is in the parameter's own units, not 0..1. Either pointer may be null, and then nothing
// is sent.
void setComplete(juce::ParameterAttachment* a, const juce::RangedAudioParameter* p, float newValue)
{
    if (a != nullptr && p != nullptr && changes(*p, newValue))
        a->setValueAsCompleteGesture(newValue);
}

// Call only between beginGesture and endGesture on the same attachment.
void setInGesture(juce::ParameterAttachment* a, const juce::RangedAudioParameter* p, float newValue)
{
    if (a != nullptr && p != nullptr && changes(*p, newValue))
        a->setValueAsPartOfGesture(newValue);
}

// Keyboard-range value (0..10 over the 128 keys) as a note name: C4 is key 60.
juce::String keyName(float v)
{
    // 5.0 gives key 64, E4. The top value 10.0 gives 128, one past the last key, so it is limited
    // to 127.
    const int n = juce::jlimit(0, 127, (int) std::floor(v * 12.8f));
    return juce::MidiMessage::getMidiNoteName(n, true, true, 4);
}

const SkinPicture& keysImage()
{
    // Loaded at the first call and then shared by the controls that draw the keys.
    static const SkinPicture picture = SkinPicture::load("keys_png");
    return picture;
}
} // namespace

ArtControl::ArtControl(VeskProcessor& p, const juce::String& kind_, int param_, int param2_, juce::Rectangle<int> bounds)
    : kind(kind_), param(param_), param2(param2_), processor(p)
{
    const char* resource = nullptr;
    if (kind == Vesk::Kind::knob || kind == Vesk::Kind::knob40)
    {
        resource = "knob_png";
        frames = filmstripFrames;
    }
    else if (kind == Vesk::Kind::bar)
    {
        resource = "bar_png";
        frames = filmstripFrames;
    }
    else if (kind == Vesk::Kind::toggle)
    {
        resource = "toggle_png";
        frames = 2;
    }
    else if (kind == Vesk::Kind::button)
    {
        resource = "button_png";
        frames = 2;
    }

    // Frames are stacked vertically, so the height of one is the strip's height divided by their
    // number. If the image is missing, the sizes are 0 and paint() draws no frame.
    if (resource != nullptr)
    {
        strip = asset(resource);
        sharpStrip = sharpAsset(resource);
        frameW = strip.getWidth();
        frameH = strip.getHeight() / frames;
    }
    if (kind == Vesk::Kind::knob || kind == Vesk::Kind::bar || kind == Vesk::Kind::toggle)
        imageY = 12;

    setBounds(bounds);

    if (kind == Vesk::Kind::list)
    {
        // printedBox works from the panel position, while paint() needs the box relative to this
        // control. An empty answer leaves box empty, and paint() then draws a box of its own.
        const auto found = printedBox(bounds);
        if (! found.isEmpty())
            box = found.translated(-bounds.getX(), -bounds.getY());
    }

    // Both attachments get a copy of this callback, so a change from the host and one from the
    // mouse take the same path. The tooltip is renewed before onDrag runs.
    auto changed = [this](float)
    {
        updateTip();
        repaint();
        if (dragging && onDrag)
            onDrag(*this, true);
    };

    // A negative param means a control without a parameter. parameter and attachment are set
    // together, so later code may test parameter and then use attachment.
    if (param >= 0)
    {
        reversed = Vesk::paramDefs[param].reversed;
        parameter = processor.state.getParameter(Vesk::paramDefs[param].id);
        if (parameter != nullptr)
            attachment = std::make_unique<juce::ParameterAttachment>(*parameter, changed);
    }
    // Only a range treats param2 as a second parameter; for a button it is the choice value that
    // the button selects.
    if (kind == Vesk::Kind::range && param2 >= 0)
    {
        upperParameter = processor.state.getParameter(Vesk::paramDefs[param2].id);
        if (upperParameter != nullptr)
            upperAttachment = std::make_unique<juce::ParameterAttachment>(*upperParameter, changed);
    }
    // Sent once both ends are attached, so a range starts with its key-range tooltip.
    if (attachment != nullptr)
        attachment->sendInitialUpdate();

    // Keys and the wave display are only pictures, so clicks pass through to whatever lies behind
    // them.
    if (kind == Vesk::Kind::keys || kind == Vesk::Kind::waveDisplay)
        setInterceptsMouseClicks(false, false);
    else
        setInterceptsMouseClicks(true, false);
}

ArtControl::~ArtControl() = default;

bool ArtControl::isDial() const noexcept
{
    return kind == Vesk::Kind::knob || kind == Vesk::Kind::knob40 || kind == Vesk::Kind::bar;
}

float ArtControl::normalised() const noexcept
{
    // Without a parameter, 0 stands in here and in the two methods below, so painting needs no
    // extra check.
    return parameter != nullptr ? parameter->getValue() : 0.0f;
}

float ArtControl::value() const noexcept
{
    return parameter != nullptr ? parameter->convertFrom0to1(parameter->getValue()) : 0.0f;
}

float ArtControl::upperValue() const noexcept
{
    return upperParameter != nullptr ? upperParameter->convertFrom0to1(upperParameter->getValue()) : 0.0f;
}

void ArtControl::updateTip()
{
    if (parameter == nullptr)
        return;

    if (kind == Vesk::Kind::range && upperParameter != nullptr)
    {
        const juce::String prefix = param == Vesk::ids()[Vesk::Role::Osc1LowerRange] ? "S3 keys: " : "Pluck keys: ";
        setTooltip(prefix + valueText());
        return;
    }
    setTooltip(parameter->getName(64) + ": " + valueText());
}

juce::Rectangle<int> ArtControl::dragSpot() const
{
    if (kind != Vesk::Kind::range)
        return getBounds();
    // The range runs from 0 to 10 across the width: at 200 pixels wide, 2.5 lies 50 pixels from
    // the left edge. The result is a strip two pixels wide around that end.
    const float v = upperThumb ? upperValue() : value();
    const int x = getX() + juce::roundToInt(v * (float) getWidth() / 10.0f);
    return { x - 1, getY(), 2, getHeight() };
}

juce::String ArtControl::valueText() const
{
    if (parameter == nullptr)
        return {};
    if (kind == Vesk::Kind::range && upperParameter != nullptr)
        return keyName(value()) + " to " + keyName(upperValue());
    return parameter->getCurrentValueAsText();
}

int ArtControl::frameIndex() const
{
    if (kind == Vesk::Kind::toggle)
    {
        // Matches what a value of 0 would show.
        if (parameter == nullptr)
            return reversed ? 1 : 0;
        // mouseDown() splits at the same 5.0; the two must agree, or a click could leave the
        // picture unchanged.
        const bool high = value() >= 5.0f;
        return (reversed ? ! high : high) ? 1 : 0;
    }
    // Lit when the parameter holds this button's own choice, so buttons sharing a parameter light
    // one at a time if their param2 values differ.
    if (kind == Vesk::Kind::button)
        return parameter != nullptr && juce::roundToInt(value()) == param2 ? 1 : 0;

    float v = normalised();
    if (reversed)
        v = 1.0f - v;
    // With 61 frames, 0.25 gives frame 15, or frame 45 when reversed.
    const int f = (int) std::nearbyint(v * (float) (frames - 1));
    return juce::jlimit(0, frames - 1, f);
}

void ArtControl::paint(juce::Graphics& g)
{
    if (kind == Vesk::Kind::keys)
    {
        const auto& keys = keysImage();
        if (keys.isValid())
        {
            const auto area = keys.normal.getBounds();
            drawPicture(g, keys, area, area);
        }
        return;
    }

    if (kind == Vesk::Kind::list)
    {
        if (parameter == nullptr)
            return;
        const auto& labels = Vesk::choices()[(size_t) param].labels;
        const juce::Font font = panelFont(10.0f);
        g.setFont(font);
        g.setColour(Vesk::textColour);

        juce::Rectangle<int> area;
        // No printed box in the background: draw one wide enough for the longest label, so its
        // width stays the same whichever choice is shown, but no wider than the control.
        if (box.getWidth() <= 0 || box.getHeight() <= 0)
        {
            int widest = 0;
            for (const auto& label : labels)
                widest = juce::jmax(widest, (int) std::ceil(textWidth(font, label)));
            const int boxW = juce::jmin(widest + 12, getWidth());
            g.setColour(Vesk::boxColour);
            g.fillRect(juce::Rectangle<int>(0, 13, boxW, 15));
            g.setColour(juce::Colour(0xff5a5a5a));
            g.drawRect(juce::Rectangle<float>(0.0f, 13.0f, (float) boxW, 15.0f), 1.0f);
            g.setColour(Vesk::textColour);
            area = { 2, 13, juce::jmax(boxW - 4, 0), 15 };
        }
        else
        {
            // Keeps the text three pixels clear of the printed box at the left and right, and one
            // pixel at the top and bottom.
            area = { box.getX() + 3, box.getY() + 1,
                     juce::jmax(juce::jmax(box.getWidth() - 2, 0) - 4, 0), juce::jmax(box.getHeight() - 2, 0) };
        }

        const int i = juce::roundToInt(value());
        // An index outside the list shows an empty box instead of reading past the labels.
        const juce::String text = i >= 0 && i < labels.size() ? labels[i] : juce::String();
        g.drawFittedText(text, area, juce::Justification::centred, 1, 0.7f);
        return;
    }

    if (kind == Vesk::Kind::waveDisplay)
    {
        // A missing parameter shows table 0, and an index beyond the last table is held to it.
        const int n = juce::jlimit(0, Vesk::WaveBank::numTables - 1, parameter != nullptr ? juce::roundToInt(value()) : 0);
        // Level 3 holds 127 harmonics, enough for a small drawing.
        const float* t = Vesk::WaveBank::get().level(n, 3);
        // Level 3 is scaled by level 0's peak, so its own peak is measured here. The floor of
        // 0.001 rules out a division by zero.
        float peak = 0.001f;
        for (int k = 0; k < Vesk::WaveBank::cycleLength; ++k)
            peak = juce::jmax(peak, std::abs(t[k]));

        // Centred on y = 20, the curve spans 14 to 26, with positive samples drawn upwards.
        auto y = [peak](float s) { return 20.0f - 6.0f * s / peak; };
        // Leaves two pixels free on each side. At a width of exactly 4 the count is 0 and the loop
        // does not run, so it never divides by zero.
        const int count = getWidth() - 4;
        if (count >= 0)
        {
            juce::Path path;
            path.startNewSubPath(2.0f, y(t[0]));
            // The last step, j = count, lands on sample 2047, the end of the cycle.
            for (int j = 1; j <= count; ++j)
                path.lineTo((float) (j + 2), y(t[(2047 * j) / count]));
            g.setColour(juce::Colour(0xff60ff60));
            g.strokePath(path, juce::PathStrokeType(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        }
        return;
    }

    if (kind == Vesk::Kind::range)
    {
        if (upperParameter == nullptr)
            return;
        const float w = (float) getWidth();
        const float lo = value() * w / 10.0f;
        const float hi = upperValue() * w / 10.0f;
        // At least two pixels wide, so the bar stays visible when both ends meet.
        const juce::Rectangle<float> bar(lo, 6.0f, juce::jmax(hi - lo, 2.0f), (float) getHeight() - 12.0f);
        g.setColour(Vesk::rangeColour.withAlpha((juce::uint8) 0xd9));
        g.fillRect(bar);
        g.setColour(juce::Colours::black);
        g.drawRect(bar, 1.0f);
        return;
    }

    if (! strip.isValid())
        return;

    const int f = frameIndex();
    // In design-size pixels; drawPicture doubles it when it uses the sharp strip.
    const juce::Rectangle<int> frame(0, f * frameH, frameW, frameH);
    // The 2x strip is used only alongside the design-size one it was drawn with.
    const SkinPicture picture { strip, sharpStrip };
    // A knob is drawn 34 pixels square and centred across the control, whatever its frame size;
    // the other kinds keep their frame's own size.
    if (kind == Vesk::Kind::knob)
        drawPicture(g, picture, { (getWidth() - 34) / 2, imageY, 34, 34 }, frame);
    else
        drawPicture(g, picture, { imageX, imageY, frameW, frameH }, frame);
}

juce::PopupMenu ArtControl::choiceMenu() const
{
    juce::PopupMenu menu;
    if (param < 0)
        return menu;
    const auto& labels = Vesk::choices()[(size_t) param].labels;
    const int cur = juce::roundToInt(value());
    // IDs start at 1 because a popup menu reports 0 when it is dismissed.
    for (int i = 0; i < labels.size(); ++i)
        menu.addItem(i + 1, labels[i], true, i == cur);
    return menu;
}

void ArtControl::choiceChosen(int result)
{
    if (result > 0)
        setComplete(attachment.get(), parameter, (float) (result - 1));
}

// x is in pixels from the control's left edge. The ends cannot cross: at 200 pixels wide, x = 150
// means 7.5, but a lower end below an upper end at 6 stops at 6. The caller must have opened the
// gesture on the end that upperThumb names.
void ArtControl::rangeTo(float x)
{
    const float v = juce::jlimit(0.0f, 10.0f, x / (float) getWidth() * 10.0f);
    if (upperThumb)
        setInGesture(upperAttachment.get(), upperParameter, juce::jmax(v, value()));
    else
        setInGesture(attachment.get(), parameter, juce::jmin(v, upperValue()));
}

void ArtControl::mouseDown(const juce::MouseEvent& e)
{
    if (parameter == nullptr)
        return;

    if (kind == Vesk::Kind::list)
    {
        const auto& labels = Vesk::choices()[(size_t) param].labels;
        // The step to the next choice below takes a remainder by the label count, which must not
        // be 0.
        if (labels.isEmpty())
            return;
        if (e.mods.isPopupMenu())
        {
            // The menu answers later, when the editor may already be closed, so the callback holds
            // a SafePointer and checks it before use.
            choiceMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this),
                                       [safe = juce::Component::SafePointer<ArtControl>(this)](int r)
                                       {
                                           if (r > 0 && safe != nullptr)
                                               safe->choiceChosen(r);
                                       });
            return;
        }
        const int cur = juce::roundToInt(value());
        // Steps to the next choice and wraps: with three labels, index 2 goes back to 0.
        setComplete(attachment.get(), parameter, (float) ((cur + 1) % labels.size()));
        return;
    }

    if (kind == Vesk::Kind::button)
    {
        // Pressing the button that is already selected sends nothing, since setComplete skips
        // unchanged values.
        setComplete(attachment.get(), parameter, (float) param2);
        return;
    }

    if (kind == Vesk::Kind::toggle)
    {
        const auto& def = Vesk::paramDefs[param];
        setComplete(attachment.get(), parameter, value() < 5.0f ? def.maxValue : def.minValue);
        return;
    }

    if (kind == Vesk::Kind::range)
    {
        if (upperParameter == nullptr)
            return;
        const float w = (float) getWidth();
        const float x = e.position.x;
        const float dLo = std::abs(x - value() * w / 10.0f);
        const float dHi = std::abs(x - upperValue() * w / 10.0f);
        // The nearer end is chosen once and kept for the whole drag, so mouseDrag and mouseUp work
        // on the attachment whose gesture is opened here.
        upperThumb = dLo > dHi;
        (upperThumb ? upperAttachment : attachment)->beginGesture();
        dragging = true;
        // Called before the first write, because a press that changes no value triggers no
        // callback and the readout would not appear.
        if (onDrag)
            onDrag(*this, true);
        rangeTo(x);
        return;
    }

    if (isDial())
    {
        // The press alone changes nothing; mouseDrag measures from dragStart, which is stored in
        // the direction the picture moves.
        attachment->beginGesture();
        dragging = true;
        if (onDrag)
            onDrag(*this, true);
        dragStart = reversed ? 1.0f - normalised() : normalised();
    }
}

void ArtControl::mouseDrag(const juce::MouseEvent& e)
{
    if (! dragging)
        return;

    if (kind == Vesk::Kind::range)
    {
        rangeTo(e.position.x);
        return;
    }

    const int d = juce::roundToInt(e.position.y - e.mouseDownPosition.y);
    const float pixels = (float) (kind == Vesk::Kind::bar ? barPixels : knobPixels);
    const float k = e.mods.isShiftDown() ? fineScale : 1.0f;
    // Measured from the press, not from the last event, so rounding does not add up. Upward
    // movement makes d negative and raises the value: 75 pixels up on a knob adds 0.5, or 0.1 with
    // shift, and 32 on a bar adds 0.5.
    float n = juce::jlimit(0.0f, 1.0f, dragStart - (float) d / pixels * k);
    if (reversed)
        n = 1.0f - n;
    setInGesture(attachment.get(), parameter, parameter->convertFrom0to1(n));
}

void ArtControl::mouseUp(const juce::MouseEvent&)
{
    // Lists, buttons and toggles open no gesture in mouseDown, so there is none to close.
    if (! dragging)
        return;
    // Must close the same attachment that mouseDown opened, or the host would see an unfinished
    // gesture.
    if (kind == Vesk::Kind::range && upperThumb)
        upperAttachment->endGesture();
    else
        attachment->endGesture();
    dragging = false;
    if (onDrag)
        onDrag(*this, false);
}

void ArtControl::mouseDoubleClick(const juce::MouseEvent&)
{
    if (parameter == nullptr || ! isDial())
        return;
    // getDefaultValue() is normalised, while setComplete expects the parameter's own units.
    setComplete(attachment.get(), parameter, parameter->convertFrom0to1(parameter->getDefaultValue()));
}

void ArtControl::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (parameter == nullptr || ! isDial())
        return;
    float v = normalised();
    if (reversed)
        v = 1.0f - v;
    // One event moves one sixtieth of the range whatever the size of its delta. At either end the
    // limit leaves the value unchanged and nothing is sent.
    v = juce::jlimit(0.0f, 1.0f, v + (wheel.deltaY > 0.0f ? wheelStep : -wheelStep));
    if (reversed)
        v = 1.0f - v;
    setComplete(attachment.get(), parameter, parameter->convertFrom0to1(v));
}
