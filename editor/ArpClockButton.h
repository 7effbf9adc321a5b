#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VeskProcessor;

// Shows and switches the arpeggiators' clock mode: FREE (runs while keys are held) or SYNC
// (follows the host's transport). One click flips the arpClock parameter in one gesture.
class ArpClockButton : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit ArpClockButton(VeskProcessor& processor);
    ~ArpClockButton() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    // Follows the live clock mode: new tooltip and repaint when it changed.
    void refresh();

    VeskProcessor& processor;
    bool isFree = true; // the mode last shown

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ArpClockButton)
};
