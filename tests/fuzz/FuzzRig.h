#pragma once

#include "processor/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

// What every fuzz target shares: one prepared processor for the whole run, put back to the
// factory state before each input, a fingerprint of everything a failed load must leave as
// it was, and a short render whose every sample must be finite and inside (-1, 1).
namespace VeskFuzz
{
[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

inline void check(bool ok, const char* what)
{
    if (! ok)
        fail(what);
}

// Two fingerprints must agree; when they do not, the first place where they part is shown.
inline void checkSame(const std::string& a, const std::string& b, const char* what)
{
    if (a == b)
        return;
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    const size_t from = i > 60 ? i - 60 : 0;
    std::fprintf(stderr, "sizes %zu and %zu, first difference at %zu:\n  %s\n  %s\n", a.size(), b.size(), i,
                 juce::String(a.substr(from, 120)).toRawUTF8(), juce::String(b.substr(from, 120)).toRawUTF8());
    fail(what);
}

struct Rig
{
    juce::ScopedJuceInitialiser_GUI juce;
    VeskProcessor proc;
    juce::MemoryBlock factoryState;
    juce::AudioBuffer<float> buffer { 2, 64 };

    std::string baseline; // the fingerprint right after reset()
    bool dirty = false;   // an accepted input may have changed the processor since

    Rig()
    {
        proc.prepareToPlay(48000.0, 64);
        proc.getStateInformation(factoryState);
        reset();
        baseline = fingerprint();
    }

    // The factory bank, program 0 applied, no bank changes, silence.
    void reset()
    {
        proc.loadPatches();
        proc.bankName = "VESk factory";
        proc.bankModified = false;
        proc.setCurrentProgram(0);
        proc.setStateInformation(factoryState.getData(), (int) factoryState.getSize());
        proc.silenceAll();
        dirty = false;
    }

    // Back to the baseline when an earlier input was accepted; refused inputs are checked to
    // have left it as it was, so the fingerprint need not be made again.
    void begin()
    {
        if (dirty)
            reset();
    }

    // Everything a load can change: the saved state (parameters, program, trim, the bank
    // text when modified), and the program list and bank name in memory.
    std::string fingerprint()
    {
        juce::MemoryBlock block;
        proc.getStateInformation(block);
        std::string s(static_cast<const char*>(block.getData()), block.getSize());
        s += '\n' + proc.bankName.toStdString() + (proc.bankModified ? "+" : "-");
        s += std::to_string(proc.getCurrentProgram()) + "/" + std::to_string(proc.getNumPrograms());
        for (const auto& patch : proc.patches)
        {
            s += '\n' + patch.name.toStdString();
            s.append(reinterpret_cast<const char*>(&patch.trim), sizeof patch.trim);
            s.append(reinterpret_cast<const char*>(patch.values.data()), patch.values.size() * sizeof(float));
        }
        return s;
    }

    // A few blocks with a note for each engine's usual range.
    void renderChecked()
    {
        juce::MidiBuffer midi;
        for (int block = 0; block < 6; ++block)
        {
            midi.clear();
            if (block == 0)
            {
                midi.addEvent(juce::MidiMessage::noteOn(1, 48, (juce::uint8) 100), 0);
                midi.addEvent(juce::MidiMessage::noteOn(1, 72, (juce::uint8) 100), 7);
            }
            if (block == 4)
                midi.addEvent(juce::MidiMessage::noteOff(1, 48), 3);
            buffer.clear();
            proc.processBlock(buffer, midi);
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                {
                    const float x = buffer.getSample(ch, i);
                    check(std::isfinite(x) && x > -1.0f && x < 1.0f, "rendered sample not finite or outside (-1, 1)");
                }
        }
    }
};

inline Rig& rig()
{
    static Rig r;
    return r;
}

// A scratch file of this process for the handlers that read files; the folder goes when
// the process ends normally.
inline juce::File scratchFile(const char* extension)
{
    struct Folder
    {
        juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                             .getChildFile("vesk-fuzz-" + juce::String((int) getpid()));
        Folder() { dir.createDirectory(); }
        ~Folder() { dir.deleteRecursively(); }
    };
    static Folder folder;
    return folder.dir.getChildFile(juce::String("input") + extension);
}

} // namespace VeskFuzz
