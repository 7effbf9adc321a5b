#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The value of the control being dragged, in a small box beside it. It takes no clicks.
class ValueBubble : public juce::Component
{
public:
    ValueBubble();

    // Shows text beside target (panel coordinates), to its right where there is room in
    // area, else to its left, never over it.
    void showBeside(const juce::String& text, juce::Rectangle<int> target, juce::Rectangle<int> area);
    void hide() { setVisible(false); }

    const juce::String& text() const noexcept { return shown; }
    void paint(juce::Graphics& g) override;

private:
    juce::String shown;
};
