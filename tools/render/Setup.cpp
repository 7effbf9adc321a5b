#include "Setup.h"

#include "processor/PluginProcessor.h"

namespace VeskRender
{
bool setParameter(VeskProcessor& processor, const juce::String& name, const juce::String& value, juce::String& error)
{
    if (name == Vesk::arpClockId)
    {
        int index = value == "Free" ? 0 : value == "Sync" ? 1 : -1;
        double v = 0.0;
        if (index < 0 && parseNumber(value, v) && (v == 0.0 || v == 1.0))
            index = (int) v;
        if (index < 0)
        {
            error = "arpClock takes Free, Sync, 0 or 1, not \"" + value + "\"";
            return false;
        }
        auto* p = processor.state.getParameter(Vesk::arpClockId);
        p->setValueNotifyingHost(p->convertTo0to1((float) index));
        return true;
    }

    const int row = Vesk::require(name);
    if (row < 0)
    {
        error = "unknown parameter name \"" + name + "\"";
        return false;
    }

    double v = 0.0;
    if (! parseNumber(value, v))
    {
        error = "--set " + name + " needs a number in bank units, not \"" + value + "\"";
        return false;
    }

    auto* p = processor.state.getParameter(Vesk::paramId(row));
    const float paramValue = Vesk::bankToParam(row, (float) v);
    p->setValueNotifyingHost(p->convertTo0to1(paramValue));
    return true;
}

bool applyProgramAndSets(VeskProcessor& processor, const Options& options, juce::String& error)
{
    if (options.program < 0 || options.program >= processor.getNumPrograms())
    {
        error = "program " + juce::String(options.program) + " is out of range (0 to "
                + juce::String(processor.getNumPrograms() - 1) + ")";
        return false;
    }
    processor.setCurrentProgram(options.program);

    for (const auto& [name, value] : options.sets)
        if (! setParameter(processor, name, value, error))
            return false;

    return true;
}
} // namespace VeskRender
