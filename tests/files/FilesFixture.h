/*
 * Gives file tests a processor, a scratch folder and a way to prove that nothing changed. SetUp
 * creates the folder and starts listening for program notices, and TearDown undoes both. Tests
 * write input through fileWith or textFile, move parameters with setLive, and compare two results
 * of snapshot around the call under test. Floats enter a snapshot as bit patterns, so the
 * comparison is exact.
 */
#pragma once

#include "files/BankFile.h"
#include "files/PatchFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

// Counts the host notices that say the program changed.
struct ProgramNotices : juce::AudioProcessorListener
{
    int count = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.programChanged)
            ++count;
    }
};

// A fresh processor and an empty scratch folder per test.
class FilesTest : public ::testing::Test
{
protected:
    // The listener is declared after the processor and is therefore destroyed first, which is why
    // TearDown has to unregister it while both still exist.
    std::unique_ptr<VeskProcessor> proc = std::make_unique<VeskProcessor>();
    ProgramNotices notices;
    juce::File dir;

    void SetUp() override
    {
        // The random 64-bit suffix keeps test processes that run at the same time out of each
        // other's folders.
        dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                  .getChildFile("vesk-files-" + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()));
        // A failed assertion leaves SetUp at once, and GoogleTest then skips the test body.
        ASSERT_TRUE(dir.createDirectory().wasOk());
        proc->programChanged.store(false);
        proc->addListener(&notices);
    }

    void TearDown() override
    {
        proc->removeListener(&notices);
        dir.deleteRecursively();
    }

    juce::File fileWith(const juce::String& name, const void* data, size_t size)
    {
        auto f = dir.getChildFile(name);
        // JUCE's replaceWithData deletes the file when given zero bytes, so an empty file has to
        // be created explicitly. Deleting first matters because create leaves the content of an
        // existing file alone. Data is not touched here and may be null.
        if (size == 0)
        {
            f.deleteFile();
            EXPECT_TRUE(f.create().wasOk());
        }
        else
        {
            EXPECT_TRUE(f.replaceWithData(data, size));
        }
        return f;
    }

    juce::File fileWith(const juce::String& name, const std::vector<uint8_t>& bytes)
    {
        return fileWith(name, bytes.data(), bytes.size());
    }

    juce::File textFile(const juce::String& name, const juce::String& text)
    {
        return fileWith(name, text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    juce::RangedAudioParameter& param(int row) { return *proc->state.getParameter(Vesk::paramId(row)); }
    float live(int row) const { return proc->rawValues[(size_t) row]->load(); }
    // Takes the value in the parameter's own units and normalises it for the host call. For a
    // choice parameter that unit is the index, not the label.
    void setLive(int row, float parameterValue)
    {
        auto& p = param(row);
        p.setValueNotifyingHost(p.convertTo0to1(parameterValue));
    }

    // As bits, a NaN equals itself and -0.0 differs from 0.0, neither of which holds for a float
    // comparison.
    static uint32_t bits(float f)
    {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        return u;
    }

    // Everything a failed load or import must leave as it was.
    struct Snapshot
    {
        // Names, values and trims share the program index; live is indexed by parameter row.
        std::vector<juce::String> names;
        std::vector<std::vector<uint32_t>> values;
        std::vector<uint32_t> trims;
        std::vector<uint32_t> live;
        juce::String bankName;
        bool bankModified = false;
        int currentProgram = 0;
        uint32_t currentTrim = 0;
        bool programChanged = false;
        int programNotices = 0;

        bool operator==(const Snapshot& o) const
        {
            return names == o.names && values == o.values && trims == o.trims && live == o.live
                && bankName == o.bankName && bankModified == o.bankModified && currentProgram == o.currentProgram
                && currentTrim == o.currentTrim && programChanged == o.programChanged
                && programNotices == o.programNotices;
        }
    };

    Snapshot snapshot() const
    {
        Snapshot s;
        for (const auto& p : proc->patches)
        {
            s.names.push_back(p.name);
            std::vector<uint32_t> v;
            for (float x : p.values)
                v.push_back(bits(x));
            s.values.push_back(v);
            s.trims.push_back(bits(p.trim));
        }
        for (int row = 0; row < Vesk::numParams; ++row)
            s.live.push_back(bits(live(row)));
        s.bankName = proc->bankName;
        s.bankModified = proc->bankModified;
        s.currentProgram = proc->currentProgram.load();
        s.currentTrim = bits(proc->currentTrim.load());
        s.programChanged = proc->programChanged.load();
        s.programNotices = notices.count;
        return s;
    }
};
