#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class VeskProcessor;

// One control of the skinned editor: a layout row's kind, rectangle and parameter(s). It
// draws from the parameter's value (a filmstrip frame, a text box, a bar or a waveform)
// and edits it only through parameter attachments, so the host sees proper gestures and
// the control follows automation and program changes.
class ArtControl : public juce::Component, public juce::SettableTooltipClient
{
public:
    ArtControl(VeskProcessor& processor, const juce::String& kind, int param, int param2, juce::Rectangle<int> bounds);
    ~ArtControl() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;

    // Tooltip from the current values: "name: value text", or the key range as note names.
    void updateTip();
    // The value part of it: the parameter's value text, or for a range its two notes.
    juce::String valueText() const;

    // Told while a drag is open (true, after every change) and when it ends (false), so the
    // panel can show the value beside the control.
    std::function<void(ArtControl&, bool dragging)> onDrag;
    // What the shown value sits beside, in the parent's coordinates: the control, or for a
    // range the end being dragged.
    juce::Rectangle<int> dragSpot() const;

    // The list's choice menu: one item per label (ID = index + 1), the current one ticked.
    juce::PopupMenu choiceMenu() const;
    // Result of the choice menu: r > 0 selects choice r - 1, 0 (dismissed) does nothing.
    void choiceChosen(int result);

    // Frame of the filmstrip that the current value shows (knob, knob40, bar, toggle, button).
    int frameIndex() const;

    const juce::String kind;
    const int param;
    const int param2;
    juce::RangedAudioParameter* parameter = nullptr;      // lower parameter of a range
    juce::RangedAudioParameter* upperParameter = nullptr; // range only
    VeskProcessor& processor;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    std::unique_ptr<juce::ParameterAttachment> upperAttachment;
    juce::Image strip;       // the filmstrip at design size: frames and sizes come from it
    juce::Image sharpStrip;  // the same strip drawn at twice the size, null if missing
    int frames = 1;
    int frameW = 0, frameH = 0;
    int imageX = 0, imageY = 0;
    juce::Rectangle<int> box;  // list: printed text box, relative to the control
    float dragStart = 0.0f;    // normalised (reversed where set) at mouse-down
    bool dragging = false;
    bool reversed = false;
    bool upperThumb = false;   // range: this drag moves the upper parameter

private:
    bool isDial() const noexcept; // knob, knob40, bar: dragged, wheeled, double-clicked
    float normalised() const noexcept;
    float value() const noexcept;
    float upperValue() const noexcept;
    void rangeTo(float x);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ArtControl)
};
