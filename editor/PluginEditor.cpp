/*
 * Hosts the panel in a resizable square window: the panel's own layout stays fixed, and resized
 * only changes the scale it is drawn and clicked at.
 */
#include "PluginEditor.h"

#include "../processor/PluginProcessor.h"

VeskEditor::VeskEditor(VeskProcessor& p) : juce::AudioProcessorEditor(p), panel(p)
{
    addAndMakeVisible(panel);
    setResizable(true, true);
    setResizeLimits(VeskPanel::designSize / 2, VeskPanel::designSize / 2, VeskPanel::designSize * 2, VeskPanel::designSize * 2);
    getConstrainer()->setFixedAspectRatio(1.0);
    // This calls resized, which sets the panel's first bounds and a scale of 1; at the lower limit
    // of 345 pixels the scale is 0.5.
    setSize(VeskPanel::designSize, VeskPanel::designSize);
}

VeskEditor::~VeskEditor() = default;

void VeskEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
}

void VeskEditor::resized()
{
    // The panel keeps its design size; only its transform follows the window.
    panel.setBounds(0, 0, VeskPanel::designSize, VeskPanel::designSize);
    panel.setTransform(juce::AffineTransform::scale((float) getWidth() / (float) VeskPanel::designSize));
}

juce::AudioProcessorEditor* VeskProcessor::createEditor()
{
    return new VeskEditor(*this);
}
