#pragma once

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace EditorTest
{
// Counts what the host would see of one parameter: gestures opened and closed, and value
// changes.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    explicit GestureLog(juce::AudioProcessorParameter& p) : parameter(p) { parameter.addListener(this); }
    ~GestureLog() override { parameter.removeListener(this); }

    void parameterValueChanged(int, float) override { ++changes; }
    void parameterGestureChanged(int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, changes = 0;
};

// Synthetic mouse events delivered straight to a component, positions in its own
// coordinates. A press remembers where it went down, as the framework's events do.
class Mouse
{
public:
    explicit Mouse(juce::Component& target) : component(target) {}

    void press(juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
    {
        downAt = p;
        buttons = mods;
        component.mouseDown(event(p, clicks, false));
    }
    void drag(juce::Point<float> p) { component.mouseDrag(event(p, 1, true)); }
    void release(juce::Point<float> p) { component.mouseUp(event(p, 1, p != downAt)); }
    void click(juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        press(p, mods);
        release(p);
    }
    // As the framework sends it: the second release is followed by the double-click.
    void doubleClick(juce::Point<float> p)
    {
        click(p);
        press(p, juce::ModifierKeys::leftButtonModifier, 2);
        component.mouseUp(event(p, 2, false));
        component.mouseDoubleClick(event(p, 2, false));
    }
    void wheel(juce::Point<float> p, float deltaY)
    {
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        downAt = p;
        buttons = {};
        component.mouseWheelMove(event(p, 0, false), details);
    }

private:
    juce::MouseEvent event(juce::Point<float> p, int clicks, bool dragged) const
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, buttons,
                                juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                                now, downAt, now, clicks, dragged);
    }

    juce::Component& component;
    juce::Point<float> downAt;
    juce::ModifierKeys buttons;
};

// A processor with its editor, as the host shows it.
class EditorFixture : public ::testing::Test
{
protected:
    EditorFixture() : editor(std::make_unique<VeskEditor>(processor)) {}

    VeskPanel& panel() { return editor->panel; }
    ArtControl& control(int row) { return *panel().controls[row]; }

    juce::RangedAudioParameter& param(int row) { return *processor.state.getParameter(Vesk::paramDefs[row].id); }
    float value(int row) { auto& p = param(row); return p.convertFrom0to1(p.getValue()); }
    void setValue(int row, float v) { auto& p = param(row); p.setValueNotifyingHost(p.convertTo0to1(v)); }
    void setNormalised(int row, float n) { param(row).setValueNotifyingHost(n); }

    VeskProcessor processor;
    std::unique_ptr<VeskEditor> editor;
};

// The modal component of the moment (a dialog or an alert), or null.
inline juce::Component* topModal()
{
    auto* manager = juce::ModalComponentManager::getInstance();
    return manager->getNumModalComponents() > 0 ? manager->getModalComponent(0) : nullptr;
}
} // namespace EditorTest
