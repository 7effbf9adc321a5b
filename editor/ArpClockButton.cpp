/*
 * Draws a small text button for the arpeggiator clock and flips the clock parameter when clicked.
 * The processor's live value decides the mode, and isFree only remembers what was last shown, so
 * that refresh() can skip needless repaints. The button does not listen for changes itself: one
 * made elsewhere appears at the next refresh().
 */
#include "ArpClockButton.h"

#include "ControlDefs.h"
#include "PanelFont.h"

#include "../processor/PluginProcessor.h"

namespace
{
bool liveIsFree(const VeskProcessor& processor)
{
    // Index 0 of arpClock is Free.
    return processor.arpClockValue->load() < 0.5f;
}
} // namespace

ArpClockButton::ArpClockButton(VeskProcessor& p) : processor(p)
{
    refresh();
}

ArpClockButton::~ArpClockButton() = default;

void ArpClockButton::refresh()
{
    const bool free = liveIsFree(processor);
    // isFree starts as true, so in FREE mode the first call would stop here without a tooltip; the
    // empty-tooltip test lets it through.
    if (free == isFree && getTooltip().isNotEmpty())
        return;
    isFree = free;
    setTooltip(free ? "Arpeggiators: FREE. With the transport stopped they run at the DAW's tempo while you hold keys. Click for SYNC."
                    : "Arpeggiators: SYNC. They play only while the DAW's transport runs. Click for FREE.");
    repaint();
}

void ArpClockButton::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour(Vesk::boxColour);
    g.fillRoundedRectangle(bounds, 3.0f);
    // Inset by half a pixel so the one-pixel outline stays inside the bounds; jmax keeps the size
    // from going negative.
    const auto edge = juce::Rectangle<float>(bounds.getX() + 0.5f, bounds.getY() + 0.5f,
                                             juce::jmax(bounds.getWidth() - 1.0f, 0.0f),
                                             juce::jmax(bounds.getHeight() - 1.0f, 0.0f));
    g.setColour(juce::Colour(0xff6a6a6a));
    g.drawRoundedRectangle(edge, 3.0f, 1.0f);
    g.setFont(panelFont(10.5f));
    g.setColour(Vesk::textColour);
    g.drawText(isFree ? "ARP: FREE" : "ARP: SYNC", getLocalBounds(), juce::Justification::centred, true);
}

void ArpClockButton::mouseDown(const juce::MouseEvent&)
{
    if (auto* clock = processor.state.getParameter(Vesk::arpClockId))
    {
        // Read afresh rather than taken from isFree, which may be out of date.
        const bool free = liveIsFree(processor);
        clock->beginChangeGesture();
        clock->setValueNotifyingHost(free ? 1.0f : 0.0f);
        clock->endChangeGesture();
    }
    refresh();
}
