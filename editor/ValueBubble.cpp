/*
 * Shows a short text in a box sized to fit it: showBeside stores the text, places and raises the
 * box, and paint draws it with the same font that was measured.
 */
#include "ValueBubble.h"

#include "ControlDefs.h"
#include "PanelFont.h"
#include "TextWidth.h"

#include <cmath>

namespace
{
constexpr float fontHeight = 11.0f;
constexpr int height = 16, padding = 5, gap = 2;
const juce::Colour edgeColour { 0xffff9d2e }; // the lit orange of the knobs and bars
} // namespace

ValueBubble::ValueBubble()
{
    setInterceptsMouseClicks(false, false);
    setVisible(false);
}

void ValueBubble::showBeside(const juce::String& text, juce::Rectangle<int> target, juce::Rectangle<int> area)
{
    shown = text;
    const int w = (int) std::ceil(textWidth(panelFont(fontHeight), text)) + 2 * padding;
    // The inner jmax keeps the upper limit from dropping below the lower one, which jlimit
    // requires, when area is under 16 pixels high.
    const int y = juce::jlimit(area.getY(), juce::jmax(area.getY(), area.getBottom() - height), target.getCentreY() - height / 2);
    int x = target.getRight() + gap;
    // With area ending at 690, a target spanning 628 to 668 and w 30, 670 + 30 is too far, so x
    // becomes 596.
    if (x + w > area.getRight())
        x = target.getX() - gap - w;
    setBounds(juce::jmax(area.getX(), x), y, w, height);
    setVisible(true);
    toFront(false);
    repaint();
}

void ValueBubble::paint(juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat();
    g.setColour(Vesk::boxColour.withAlpha(0.92f));
    g.fillRoundedRectangle(r, 3.0f);
    g.setColour(edgeColour);
    g.drawRoundedRectangle(r.reduced(0.5f), 3.0f, 1.0f);
    g.setColour(Vesk::textColour);
    g.setFont(panelFont(fontHeight));
    g.drawText(shown, getLocalBounds(), juce::Justification::centred, false);
}
