// Runs the built vesk-render binary: error paths and one checked render.

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <sys/wait.h>

namespace
{
struct RunResult
{
    int status = -1;
    juce::String out;
    juce::StringArray errLines; // stderr without JUCE's version banner of debug builds
};

juce::String quoted(const juce::String& s)
{
    return "'" + s.replace("'", "'\\''") + "'";
}

class RenderTool : public ::testing::Test
{
protected:
    juce::File dir;

    void SetUp() override
    {
        dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                  .getNonexistentChildFile("vesk-render-test", "", false);
        ASSERT_TRUE(dir.createDirectory());
    }

    void TearDown() override { dir.deleteRecursively(); }

    juce::File file(const juce::String& name) const { return dir.getChildFile(name); }

    RunResult run(const juce::StringArray& args) const
    {
        const auto outFile = dir.getParentDirectory().getNonexistentChildFile("vesk-render-stdout", ".txt", false);
        const auto errFile = dir.getParentDirectory().getNonexistentChildFile("vesk-render-stderr", ".txt", false);

        juce::String command = quoted(VESK_RENDER_PATH);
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

    // Names of everything in the test folder, hidden temporary files included.
    juce::StringArray listing() const
    {
        juce::StringArray names;
        for (const auto& f : dir.findChildFiles(juce::File::findFilesAndDirectories, false))
            names.add(f.getFileName());
        names.sort(false);
        return names;
    }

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
};

// Each bad command line: exit status 2, exactly one line on stderr naming the fault,
// nothing on stdout and no file left behind (the output and its temporary file).
struct ErrorCase
{
    const char* what;
    juce::StringArray args;
    const char* mention; // a word the message must contain
};

TEST_F(RenderTool, EveryBadInputExitsTwoWithOneLineAndWritesNothing)
{
    writeMidi("garbage.mid", 1, 480);
    file("garbage.mid").replaceWithText("MThd this is not a MIDI file at all");
    writeMidi("cut.mid", 1, 480, true);
    writeMidi("type2.mid", 2, 480);
    file("folder.wav").createDirectory();

    const std::vector<ErrorCase> cases {
        { "unknown option", { "--volume", "3", "--out", "x.wav" }, "--volume" },
        { "stray argument", { "chord", "--out", "x.wav" }, "chord" },
        { "option without its value", { "--out", "x.wav", "--rate" }, "--rate" },
        { "rate not a number", { "--rate", "fast", "--out", "x.wav" }, "--rate" },
        { "rate out of range", { "--rate", "1000", "--out", "x.wav" }, "--rate" },
        { "block of zero", { "--block", "0", "--out", "x.wav" }, "--block" },
        { "tempo not a number", { "--tempo", "12O", "--out", "x.wav" }, "--tempo" },
        { "seconds of zero", { "--seconds", "0", "--out", "x.wav" }, "--seconds" },
        { "unknown transport", { "--transport", "rolling", "--out", "x.wav" }, "--transport" },
        { "unknown phrase", { "--phrase", "fugue", "--out", "x.wav" }, "fugue" },
        { "program out of range", { "--program", "128", "--out", "x.wav" }, "128" },
        { "negative program", { "--program", "-1", "--out", "x.wav" }, "-1" },
        { "unknown parameter name", { "--set", "Osc1Loudness=3", "--out", "x.wav" }, "Osc1Loudness" },
        { "set without a value", { "--set", "Osc1Attack", "--out", "x.wav" }, "NAME=VALUE" },
        { "set to a non-number", { "--set", "Osc1Attack=soft", "--out", "x.wav" }, "soft" },
        { "arp clock not a mode", { "--set", "arpClock=Half", "--out", "x.wav" }, "arpClock" },
        { "midi and phrase together", { "--midi", "cut.mid", "--phrase", "chord", "--out", "x.wav" }, "--phrase" },
        { "seconds and until-silent together", { "--seconds", "1", "--until-silent", "--out", "x.wav" }, "--until-silent" },
        { "missing MIDI file", { "--midi", "absent.mid", "--out", "x.wav" }, "absent.mid" },
        { "damaged MIDI file", { "--midi", "garbage.mid", "--out", "x.wav" }, "garbage.mid" },
        { "truncated MIDI file", { "--midi", "cut.mid", "--out", "x.wav" }, "cut.mid" },
        { "MIDI file of type 2", { "--midi", "type2.mid", "--out", "x.wav" }, "type 2" },
        { "no output given", { "--phrase", "chord" }, "--out" },
        { "output folder missing", { "--out", "nowhere/x.wav" }, "nowhere" },
        { "output is a folder", { "--out", "folder.wav" }, "folder.wav" },
    };

    const auto before = listing();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto r = run(c.args);
        EXPECT_EQ(r.status, 2);
        ASSERT_EQ(r.errLines.size(), 1) << r.errLines.joinIntoString("\n");
        EXPECT_TRUE(r.errLines[0].startsWith("vesk-render: ")) << r.errLines[0];
        EXPECT_TRUE(r.errLines[0].contains(c.mention)) << r.errLines[0];
        EXPECT_TRUE(r.out.isEmpty()) << r.out;
        EXPECT_EQ(listing(), before);
    }
}

TEST_F(RenderTool, FailureLeavesAnExistingOutputAsItWas)
{
    const auto target = file("keep.wav");
    ASSERT_TRUE(target.replaceWithText("previous content"));

    const auto r = run({ "--set", "NoSuchParameter=1", "--out", "keep.wav" });

    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(target.loadFileAsString(), "previous content");
}

TEST_F(RenderTool, UnwritableFolderExitsTwo)
{
    const auto locked = file("locked");
    ASSERT_TRUE(locked.createDirectory());
    ASSERT_TRUE(locked.setReadOnly(true));
    if (locked.getChildFile("probe").create().wasOk())
        GTEST_SKIP() << "running with rights that ignore folder permissions";

    const auto r = run({ "--seconds", "0.1", "--out", "locked/x.wav" });

    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.errLines.size(), 1);
    EXPECT_EQ(locked.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 0);
    locked.setReadOnly(false);
}

struct Wav
{
    double rate = 0.0;
    int channels = 0, bits = 0;
    bool isFloat = false;
    juce::AudioBuffer<float> audio;
};

Wav readWav(const juce::File& f)
{
    Wav w;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(f.createInputStream().release(), true));
    if (reader == nullptr)
        return w;
    w.rate = reader->sampleRate;
    w.channels = (int) reader->numChannels;
    w.bits = (int) reader->bitsPerSample;
    w.isFloat = reader->usesFloatingPointData;
    w.audio.setSize(w.channels, (int) reader->lengthInSamples);
    reader->read(&w.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return w;
}

TEST_F(RenderTool, FixedLengthRenderIsAFloatStereoWavOfThatLength)
{
    const auto r = run({ "--phrase", "melody", "--rate", "44100", "--block", "100", "--seconds", "0.75", "--out", "m.wav" });

    ASSERT_EQ(r.status, 0) << r.errLines.joinIntoString("\n");
    EXPECT_TRUE(r.errLines.isEmpty()) << r.errLines.joinIntoString("\n");
    EXPECT_TRUE(r.out.startsWith("peak ")) << r.out;
    EXPECT_TRUE(r.out.contains("length 0.750 s")) << r.out;

    const auto w = readWav(file("m.wav"));
    EXPECT_EQ(w.rate, 44100.0);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.bits, 32);
    EXPECT_TRUE(w.isFloat);
    EXPECT_EQ(w.audio.getNumSamples(), 33075);
    EXPECT_EQ(listing(), juce::StringArray({ "m.wav" }));
}

TEST_F(RenderTool, DefaultChordRenderCoversThePhraseAndIsBounded)
{
    const auto r = run({ "--out", "chord.wav" });

    ASSERT_EQ(r.status, 0) << r.errLines.joinIntoString("\n");
    const auto w = readWav(file("chord.wav"));
    ASSERT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 48000.0);

    // The held chord lasts 2 s; the tail ends on silence and at most 8 s later.
    const int n = w.audio.getNumSamples();
    EXPECT_GE(n, 2 * 48000);
    EXPECT_LE(n, 10 * 48000 + 512);
    EXPECT_EQ(n % 512, 0) << "whole blocks unless the length is fixed";

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
        {
            const float x = w.audio.getSample(ch, i);
            ASSERT_TRUE(std::isfinite(x) && std::abs(x) <= 1.0f) << "channel " << ch << " sample " << i << " = " << x;
        }
}

TEST_F(RenderTool, RendersAMidiFileWithAPlayingTransport)
{
    writeMidi("two.mid", 1, 96);

    const auto r = run({ "--midi", "two.mid", "--transport", "playing", "--tempo", "90", "--out", "two.wav" });

    ASSERT_EQ(r.status, 0) << r.errLines.joinIntoString("\n");
    const auto w = readWav(file("two.wav"));
    // The note ends after one quarter at 90 BPM (0.667 s).
    EXPECT_GE(w.audio.getNumSamples(), 32000);
    EXPECT_LE(w.audio.getNumSamples(), 32000 + 8 * 48000 + 512);
}
} // namespace
