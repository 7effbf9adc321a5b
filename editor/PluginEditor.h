#pragma once

#include "VeskPanel.h"

#include <juce_audio_processors/juce_audio_processors.h>

class VeskProcessor;

// The editor window: the 690 x 690 panel scaled uniformly to the window, which the host may
// resize from half to double size (always square).
class VeskEditor : public juce::AudioProcessorEditor
{
public:
    explicit VeskEditor(VeskProcessor& processor);
    ~VeskEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    VeskPanel panel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VeskEditor)
};
