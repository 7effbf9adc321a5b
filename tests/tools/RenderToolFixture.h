#pragma once

// Runs the built vesk-render binary in a folder of its own and collects what it prints.

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

struct RunResult
{
    int status = -1;
    juce::String out;
    juce::StringArray errLines; // stderr without JUCE's version banner of debug builds
};

class RenderTool : public ::testing::Test
{
protected:
    juce::File dir;

    // One folder per test and process, so that parallel test processes never share a path.
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                  .getChildFile("vesk-render-" + juce::String(info->name()) + "-" + juce::String((int) ::getpid()));
        dir.deleteRecursively();
        ASSERT_TRUE(dir.createDirectory());
    }

    void TearDown() override
    {
        dir.setReadOnly(false, true);
        dir.deleteRecursively();
        juce::File(dir.getFullPathName() + ".stdout").deleteFile();
        juce::File(dir.getFullPathName() + ".stderr").deleteFile();
    }

    juce::File file(const juce::String& name) const { return dir.getChildFile(name); }

    static juce::String quoted(const juce::String& s) { return "'" + s.replace("'", "'\\''") + "'"; }

    RunResult run(const juce::StringArray& args) const
    {
        // Beside the folder, not in it: the tests compare the folder's listing.
        const juce::File outFile(dir.getFullPathName() + ".stdout"), errFile(dir.getFullPathName() + ".stderr");

        // A run that hangs (on a FIFO, say) fails its test instead of stopping the suite.
        juce::String command = "timeout 60 " + quoted(VESK_RENDER_PATH);
        for (const auto& a : args)
            command << " " << quoted(a);
        command << " >" << quoted(outFile.getFullPathName()) << " 2>" << quoted(errFile.getFullPathName());
        command = "cd " + quoted(dir.getFullPathName()) + " && " + command;

        RunResult r;
        const int raw = std::system(command.toRawUTF8());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = outFile.loadFileAsString();
        for (const auto& line : juce::StringArray::fromLines(errFile.loadFileAsString()))
            if (line.isNotEmpty() && ! line.startsWith("JUCE v"))
                r.errLines.add(line);
        outFile.deleteFile();
        errFile.deleteFile();
        return r;
    }

    // A one-note MIDI file of the given type (0, 1 or 2) and ticks per quarter note,
    // optionally cut short.
    void writeMidi(const juce::String& name, int type, int division, bool truncate = false) const
    {
        juce::MidiMessageSequence track;
        track.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
        track.addEvent(juce::MidiMessage::noteOff(1, 60), division);
        track.addEvent(juce::MidiMessage::endOfTrack(), division);

        juce::MidiFile midi;
        midi.setTicksPerQuarterNote(division);
        midi.addTrack(track);
        if (type != 0)
            midi.addTrack(track);

        juce::MemoryOutputStream stream;
        ASSERT_TRUE(midi.writeTo(stream, type));
        juce::MemoryBlock data = stream.getMemoryBlock();
        if (truncate)
            data.setSize(data.getSize() - 5);
        ASSERT_TRUE(file(name).replaceWithData(data.getData(), data.getSize()));
    }

    // Names of everything in the test folder, hidden temporary files included.
    juce::StringArray listing() const
    {
        juce::StringArray names;
        for (const auto& f : dir.findChildFiles(juce::File::findFilesAndDirectories, false))
            names.add(f.getFileName());
        names.sort(false);
        return names;
    }
};
