// The built VST3 and LV2 bundles loaded through the framework's own hosting classes, as a
// host built on it loads them: programs, parameters, state, processing and the editor.
// Nothing of the shared code is linked; the plug-ins are the bundles in the build tree.
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
const juce::String lv2Uri = "https://vesk.invalid/plugins/vesk";

struct Format
{
    const char* name;
    juce::String identifier; // the bundle or the URI, as the format's scan wants it
};

std::vector<Format> formats()
{
    return { { "VST3", juce::String(VESK_VST3_BUNDLE) }, { "LV2", lv2Uri } };
}

// The factory program names, from the bank asset the plug-ins embed.
juce::StringArray factoryNames()
{
    juce::StringArray names;
    for (const auto& line : juce::StringArray::fromLines(juce::File(VESK_SOURCE_DIR "/assets/factory.csv").loadFileAsString()))
        if (line.trim().isNotEmpty())
            names.add(line.upToFirstOccurrenceOf(",", false, false));
    return names;
}

class PluginHost : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        formatManager.addDefaultFormats();
        for (auto* f : formatManager.getFormats())
            if (f->getName() == GetParam().name)
                format = f;
        ASSERT_NE(format, nullptr);
        // The framework's LV2 host reads only its default folders when it starts: show it ours.
        format->searchPathsForPlugins(juce::FileSearchPath(VESK_LV2_DIR), true, false);
        format->findAllTypesForFile(descriptions, GetParam().identifier);
        ASSERT_EQ(descriptions.size(), 1) << "no single VESk in " << GetParam().identifier;
    }

    std::unique_ptr<juce::AudioPluginInstance> load(double rate = 48000.0, int block = 512)
    {
        juce::String error;
        auto plugin = formatManager.createPluginInstance(*descriptions[0], rate, block, error);
        EXPECT_NE(plugin, nullptr) << error;
        if (plugin != nullptr)
        {
            plugin->setPlayConfigDetails(0, 2, rate, block);
            plugin->prepareToPlay(rate, block);
        }
        return plugin;
    }

    // LV2 reports program and parameter changes with the next block; VST3 changes made by the
    // host arrive at the plug-in with the next block too. Run a few, pumping the message loop.
    static void settle(juce::AudioPluginInstance& plugin, int blocks = 4)
    {
        juce::AudioBuffer<float> buffer(2, plugin.getBlockSize());
        juce::MidiBuffer midi;
        for (int i = 0; i < blocks; ++i)
        {
            buffer.clear();
            plugin.processBlock(buffer, midi);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        }
    }

    static juce::AudioProcessorParameter* byName(juce::AudioPluginInstance& plugin, const juce::String& name)
    {
        for (auto* p : plugin.getParameters())
            if (p->getName(64) == name)
                return p;
        return nullptr;
    }

    // The plug-in's own parameters: the framework's hosts add a bypass, and its VST3 wrapper a
    // program-change parameter and hidden ones that stand for MIDI controllers.
    static juce::Array<juce::AudioProcessorParameter*> ownParameters(juce::AudioPluginInstance& plugin)
    {
        juce::Array<juce::AudioProcessorParameter*> list;
        for (auto* p : plugin.getParameters())
            if (p != plugin.getBypassParameter() && p->getName(64) != "Program" && ! p->getName(64).startsWith("MIDI CC "))
                list.add(p);
        return list;
    }

    static std::unique_ptr<juce::AudioPluginInstance> transfer(PluginHost& self, juce::AudioPluginInstance& from)
    {
        juce::MemoryBlock state;
        from.getStateInformation(state);
        auto to = self.load();
        if (to != nullptr)
        {
            to->setStateInformation(state.getData(), (int) state.getSize());
            settle(*to);
        }
        return to;
    }

    // The host's number for a factory program (the LV2 host numbers the presets its own way).
    static int hostIndexOf(juce::AudioPluginInstance& plugin, int factoryProgram)
    {
        for (int i = 0; i < plugin.getNumPrograms(); ++i)
            if (plugin.getProgramName(i) == factoryNames()[factoryProgram])
                return i;
        return -1;
    }

    static void expectSameValues(juce::AudioPluginInstance& a, juce::AudioPluginInstance& b)
    {
        const auto pa = ownParameters(a), pb = ownParameters(b);
        ASSERT_EQ(pa.size(), pb.size());
        for (int i = 0; i < pa.size(); ++i)
            EXPECT_NEAR(pa[i]->getValue(), pb[i]->getValue(), 1e-5f) << pa[i]->getName(64);
    }

    juce::AudioPluginFormatManager formatManager;
    juce::AudioPluginFormat* format = nullptr;
    juce::OwnedArray<juce::PluginDescription> descriptions;
};

TEST_P(PluginHost, ListsTheFactoryProgramsAndTheParameters)
{
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);

    const auto expected = factoryNames();
    ASSERT_EQ(expected.size(), 128);
    ASSERT_EQ(plugin->getNumPrograms(), 128);
    juce::StringArray names;
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        names.add(plugin->getProgramName(i));
    if (juce::String(GetParam().name) == "VST3")
        EXPECT_EQ(names, expected);
    else
        for (const auto& n : expected) // LV2 hosts list the program presets in no set order
            EXPECT_TRUE(names.contains(n)) << n;

    const auto params = ownParameters(*plugin);
    EXPECT_EQ(params.size(), 151);
    juce::StringArray paramNames;
    for (auto* p : params)
        paramNames.addIfNotAlreadyThere(p->getName(64));
    EXPECT_EQ(paramNames.size(), 151) << "parameter names are not distinct";
    for (const char* n : { "Osc1PhaseWidth", "Osc1Release", "Arpeg2GatePosition12", "Osc2VelocitytoVolume", "Arp Clock" })
        EXPECT_TRUE(paramNames.contains(n)) << n;
}

// Osc1Release (range 0..10) of a factory program, normalised, from the bank asset.
float factoryRelease(int program)
{
    const auto lines = juce::StringArray::fromLines(juce::File(VESK_SOURCE_DIR "/assets/factory.csv").loadFileAsString());
    return juce::StringArray::fromTokens(lines[program], ",", "")[8].getFloatValue() / 10.0f;
}

TEST_P(PluginHost, ReportsVersionAndTail)
{
    if (juce::String(GetParam().name) == "LV2")
        GTEST_SKIP() << "LV2 describes no tail, and the framework's LV2 host reads no version "
                        "(the LV2 test checks the version through lilv)";
    EXPECT_EQ(descriptions[0]->version, "1.0.0");
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    EXPECT_NEAR(plugin->getTailLengthSeconds(), 8.0, 1e-3);
}

TEST_P(PluginHost, StateCarriesValuesAndProgramToASecondInstance)
{
    auto source = load();
    ASSERT_NE(source, nullptr);
    auto* release = byName(*source, "Osc1Release");
    ASSERT_NE(release, nullptr);

    struct Step
    {
        const char* what;
        int program;          // chosen by the host first
        float edit;           // then Osc1Release set to this, normalised; < 0 leaves it
    };
    const Step steps[] = {
        { "a program and an edit", 7, 0.25f },
        { "a host program change after that", 12, -1.0f },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        const int hostIndex = hostIndexOf(*source, step.program);
        source->setCurrentProgram(hostIndex);
        settle(*source);
        if (step.edit >= 0.0f)
        {
            release->setValueNotifyingHost(step.edit);
            settle(*source);
        }

        auto copy = transfer(*this, *source);
        ASSERT_NE(copy, nullptr);
        const float expected = step.edit >= 0.0f ? step.edit : factoryRelease(step.program);
        EXPECT_NEAR(byName(*copy, "Osc1Release")->getValue(), expected, 1e-5f);
        if (juce::String(GetParam().name) == "VST3") // the LV2 host keeps no current program
            EXPECT_EQ(copy->getCurrentProgram(), hostIndex);
        // The framework's VST3 host does not follow values that the plug-in changes itself
        // (a program it was told to select), so its view of the source is stale there; a
        // second transfer compares two views that both come from a restored state.
        if (juce::String(GetParam().name) == "LV2")
            expectSameValues(*source, *copy);
        auto second = transfer(*this, *copy);
        ASSERT_NE(second, nullptr);
        expectSameValues(*copy, *second);
    }
}

// What a host does when it reloads a session: it selects the program it remembers, before
// restoring the saved state (Ardour's VST3 host) or after it, then processes and takes back
// the values the plug-in reports. The restored edit must survive all of it.
TEST_P(PluginHost, SessionReloadKeepsARestoredEdit)
{
    auto saved = load();
    ASSERT_NE(saved, nullptr);
    const int four = hostIndexOf(*saved, 4);
    saved->setCurrentProgram(four);
    settle(*saved);
    byName(*saved, "Osc1Release")->setValueNotifyingHost(0.25f);
    settle(*saved);
    juce::MemoryBlock state;
    saved->getStateInformation(state);

    auto reloaded = load();
    ASSERT_NE(reloaded, nullptr);
    const int remembered = hostIndexOf(*reloaded, 4); // each LV2 instance lists its presets anew
    reloaded->setCurrentProgram(remembered);
    reloaded->setStateInformation(state.getData(), (int) state.getSize());
    reloaded->setCurrentProgram(remembered);
    settle(*reloaded, 8);

    auto check = transfer(*this, *reloaded);
    ASSERT_NE(check, nullptr);
    EXPECT_NEAR(byName(*reloaded, "Osc1Release")->getValue(), 0.25f, 1e-6f) << "the host's view";
    EXPECT_NEAR(byName(*check, "Osc1Release")->getValue(), 0.25f, 1e-6f) << "what the plug-in holds";

    // Later the user picks the program again from the host's list: the LV2 plug-in reverts
    // to it. (The framework's VST3 wrapper passes on no selection of the current program.)
    if (juce::String(GetParam().name) == "LV2")
    {
        reloaded->setCurrentProgram(remembered);
        settle(*reloaded);
        EXPECT_NEAR(byName(*reloaded, "Osc1Release")->getValue(), factoryRelease(4), 1e-5f);
    }
}

TEST_P(PluginHost, ProcessesAtEveryRateAndBlockSize)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 1, 7, 64, 441, 512, 4096 })
        {
            SCOPED_TRACE(juce::String(rate) + " Hz, " + juce::String(block) + " samples");
            auto plugin = load(rate, block);
            ASSERT_NE(plugin, nullptr);
            juce::AudioBuffer<float> buffer(2, block);
            const int total = (int) (rate * 0.3);
            float peak = 0.0f;
            bool finite = true;
            for (int done = 0; done < total; done += block)
            {
                juce::MidiBuffer midi;
                if (done == 0)
                    for (int note : { 48, 60, 64, 67, 72, 84 })
                        midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 127), 0);
                if (done <= total / 2 && total / 2 < done + block)
                    midi.addEvent(juce::MidiMessage::allNotesOff(1), total / 2 - done);
                buffer.clear();
                plugin->processBlock(buffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                    {
                        const float v = buffer.getSample(c, i);
                        finite = finite && std::isfinite(v);
                        peak = std::max(peak, std::abs(v));
                    }
            }
            EXPECT_TRUE(finite);
            EXPECT_LT(peak, 1.0f);
            EXPECT_GT(peak, 1e-3f) << "no sound";
        }
}

TEST_P(PluginHost, ChangesProgramsWhileProcessing)
{
    auto plugin = load(48000.0, 256);
    ASSERT_NE(plugin, nullptr);
    std::atomic<bool> running { true }, finite { true };
    std::atomic<float> peak { 0.0f };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        int n = 0;
        while (running.load())
        {
            juce::MidiBuffer midi;
            if (n++ % 50 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 60 + n % 12, (juce::uint8) 110), 0);
            buffer.clear();
            plugin->processBlock(buffer, midi);
            const auto range = buffer.findMinMax(0, 0, 256);
            finite = finite.load() && std::isfinite(range.getStart()) && std::isfinite(range.getEnd());
            peak = std::max(peak.load(), std::max(std::abs(range.getStart()), std::abs(range.getEnd())));
        }
    });
    for (int i = 0; i < 24; ++i)
    {
        plugin->setCurrentProgram((i * 37) % 128);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(15);
    }
    running = false;
    audio.join();
    EXPECT_TRUE(finite.load());
    EXPECT_LT(peak.load(), 1.0f);
    EXPECT_EQ(plugin->getProgramName(plugin->getCurrentProgram()), plugin->getProgramName((23 * 37) % 128));
}

TEST_P(PluginHost, EditorOpensAndCloses)
{
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->hasEditor());
    for (int round = 0; round < 2; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        juce::DocumentWindow window("VESk", juce::Colours::black, 0);
        window.setContentNonOwned(editor.get(), true);
        window.setVisible(true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
        EXPECT_GT(editor->getWidth(), 300);
        EXPECT_GT(editor->getHeight(), 300);
        window.clearContentComponent();
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    }
}

INSTANTIATE_TEST_SUITE_P(Bundles, PluginHost, ::testing::ValuesIn(formats()),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
