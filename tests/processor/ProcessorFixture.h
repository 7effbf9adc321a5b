/*
 * Gives each test its own processor and reaches parameters by table row, in parameter units rather
 * than the host's 0 to 1.
 */
#pragma once

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>

// A fresh processor per test.
class ProcessorTest : public ::testing::Test
{
protected:
    std::unique_ptr<VeskProcessor> proc = std::make_unique<VeskProcessor>();

    juce::RangedAudioParameter& param(int row) { return *proc->state.getParameter(Vesk::paramId(row)); }
    float live(int row) const { return proc->rawValues[(size_t) row]->load(); }
    void setLive(int row, float parameterValue)
    {
        // The host call takes a normalised value, hence the conversion; for a choice parameter the
        // value passed in is the list index, so 3.0f picks index 3.
        auto& p = param(row);
        p.setValueNotifyingHost(p.convertTo0to1(parameterValue));
    }

    juce::MemoryBlock saveState()
    {
        juce::MemoryBlock block;
        proc->getStateInformation(block);
        return block;
    }

    static std::unique_ptr<juce::XmlElement> stateXml(const juce::MemoryBlock& block)
    {
        return juce::AudioProcessor::getXmlFromBinary(block.getData(), (int) block.getSize());
    }
};
