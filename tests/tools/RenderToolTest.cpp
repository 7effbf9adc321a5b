// Runs the built vesk-render binary: error paths and one checked render.

#include "RenderToolFixture.h"

#include "LoudnessMeter.h"

#include "files/BankFile.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <utility>

#include <sys/stat.h>

namespace
{
// Each bad command line: exit status 2, exactly one line on stderr naming the fault,
// nothing on stdout and no file left behind (the output and its temporary file).
struct ErrorCase
{
    const char* what;
    juce::StringArray args;
    const char* mention; // a word the message must contain
};

// All cases run against one folder of prepared inputs. No case may add or remove a file, so the
// rows don't depend on their order, and a leftover from one row shows in its own listing check and
// in those of the rows after it.
TEST_F(RenderTool, EveryBadInputExitsTwoWithOneLineAndWritesNothing)
{
    writeMidi("garbage.mid", 1, 480);
    // The text starts with the four letters of a MIDI header chunk, so a reader that trusted the
    // tag alone would accept it. What follows the tag is no valid header, and the tool has to
    // notice that.
    file("garbage.mid").replaceWithText("MThd this is not a MIDI file at all");
    writeMidi("cut.mid", 1, 480, true);
    writeMidi("type2.mid", 2, 480);
    // These two folders hold the names of output files, and the tool must refuse to replace them.
    // The second is reached with the argument bankdir, to which --export-bank adds .fxb, so the
    // check has to use the completed name.
    file("folder.wav").createDirectory();
    file("bankdir.fxb").createDirectory();
    file("junk.veskpatch").replaceWithText("<notxml");
    file("junk.fxb").replaceWithText(juce::String::repeatedString("not a bank ", 30));
    {
        // The inner block ends the processor's life before the tool is run; it is needed only to
        // supply real patches for the bank.
        VeskProcessor processor;
        juce::Array<VeskProcessor::Patch> two { processor.patches[0], processor.patches[1] };
        // Two patches make programs 0 and 1 the valid ones, so the row that asks for program 2 of
        // this bank expects the range "0 to 1" in the message.
        const auto bytes = Vesk::writeBank(two, 0);
        ASSERT_TRUE(file("two.fxb").replaceWithData(bytes.getData(), bytes.getSize()));
    }

    // Two rows are easy to misread. The tempo 12O ends in the letter O, so a parser that stopped
    // quietly at 12 would fail the row. The row with both --midi and --phrase names the cut file
    // yet expects --phrase in the message, so the clash of options has to be reported ahead of the
    // damage in the file.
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
        { "seed not a whole number", { "--seed", "1.5", "--out", "x.wav" }, "--seed" },
        { "negative seed", { "--seed", "-3", "--out", "x.wav" }, "--seed" },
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
        { "missing patch file", { "--patch", "absent.veskpatch", "--out", "x.wav" }, "absent.veskpatch" },
        { "damaged patch file", { "--patch", "junk.veskpatch", "--out", "x.wav" }, "This is not an VESk patch file." },
        { "missing bank file", { "--bank", "absent.fxb", "--out", "x.wav" }, "absent.fxb" },
        { "damaged bank file", { "--bank", "junk.fxb", "--out", "x.wav" }, "This is not a SynthEdit bank (.fxb) file." },
        { "program beyond an imported bank", { "--bank", "two.fxb", "--program", "2", "--out", "x.wav" }, "0 to 1" },
        { "scale without a snapshot", { "--scale", "2", "--out", "x.wav" }, "--scale" },
        { "scale of zero", { "--snapshot", "s.png", "--scale", "0" }, "--scale" },
        { "snapshot folder missing", { "--snapshot", "nowhere/s.png" }, "nowhere" },
        { "saved patch folder missing", { "--save-patch", "nowhere/p.veskpatch" }, "nowhere" },
        { "exported bank would replace a folder", { "--export-bank", "bankdir" }, "bankdir.fxb" },
        { "bad set before a patch is saved", { "--save-patch", "p", "--set", "Nope=1" }, "Nope" },
        // /proc takes no new files, even from root: the render fails after the patch and the
        // snapshot are complete, and neither may appear.
        { "output where no file can be made", { "--save-patch", "p", "--snapshot", "s.png", "--seconds", "0.1", "--out", "/proc/vesk-render.wav" }, "/proc/vesk-render.wav" },
        { "bad program before a bank is exported", { "--export-bank", "b", "--snapshot", "s.png", "--program", "999" }, "999" },
    };

    // Taken after the inputs are in place, so an equal listing later means that the run neither
    // added a file nor removed one.
    const auto before = listing();
    for (const auto& c : cases)
    {
        // Puts the row's description into the failure text, since the checks below sit on the same
        // lines for the whole table.
        SCOPED_TRACE(c.what);
        const auto r = run(c.args);
        EXPECT_EQ(r.status, 2);
        // A wrong line count ends the whole test, because the next two checks read the first line.
        ASSERT_EQ(r.errLines.size(), 1) << r.errLines.joinIntoString("\n");
        EXPECT_TRUE(r.errLines[0].startsWith("vesk-render: ")) << r.errLines[0];
        // The status is 2 for all these faults, so only the mention shows that the run was refused
        // for the intended reason and not for another one.
        EXPECT_TRUE(r.errLines[0].contains(c.mention)) << r.errLines[0];
        EXPECT_TRUE(r.out.isEmpty()) << r.out;
        EXPECT_EQ(listing(), before);
    }
}

// A successful render would replace keep.wav. A run that fails must not have emptied, truncated or
// deleted it beforehand, so the old text has to survive.
TEST_F(RenderTool, FailureLeavesAnExistingOutputAsItWas)
{
    const auto target = file("keep.wav");
    ASSERT_TRUE(target.replaceWithText("previous content"));

    // The unknown parameter name is the only fault; the output path itself is usable.
    const auto r = run({ "--set", "NoSuchParameter=1", "--out", "keep.wav" });

    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(target.loadFileAsString(), "previous content");
}

// Here the arguments are valid and the failure comes from the file system, so it checks the path
// where the output can't be created.
TEST_F(RenderTool, UnwritableFolderExitsTwo)
{
    const auto locked = file("locked");
    ASSERT_TRUE(locked.createDirectory());
    ASSERT_TRUE(locked.setReadOnly(true));
    // Root can write into a read-only folder, and then the tool would rightly succeed. Creating a
    // probe file finds that out by trying, which is surer than comparing user ids.
    if (locked.getChildFile("probe").create().wasOk())
        GTEST_SKIP() << "running with rights that ignore folder permissions";

    // A tenth of a second keeps the run short should the tool render before it finds the folder
    // locked.
    const auto r = run({ "--seconds", "0.1", "--out", "locked/x.wav" });

    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.errLines.size(), 1);
    EXPECT_EQ(locked.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 0);
    // Gives back the write permission taken above, so the folder is an ordinary one again when the
    // test ends.
    locked.setReadOnly(false);
}

// Format and samples of a WAV file as read back from disk. The defaults describe no audio at all:
// zero rate, zero channels and an empty buffer.
struct Wav
{
    double rate = 0.0;
    int channels = 0, bits = 0;
    bool isFloat = false;
    juce::AudioBuffer<float> audio;
};

// Reads the whole file into memory. If the data can't be opened as a WAV, the default Wav comes
// back, and the callers' checks on rate, channel count or length then fail.
Wav readWav(const juce::File& f)
{
    Wav w;
    juce::WavAudioFormat format;
    // Ownership of the stream passes to the format through release(). The reader deletes it when
    // it is destroyed, and the argument true has it deleted when no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(f.createInputStream().release(), true));
    if (reader == nullptr)
        return w;
    w.rate = reader->sampleRate;
    w.channels = (int) reader->numChannels;
    w.bits = (int) reader->bitsPerSample;
    w.isFloat = reader->usesFloatingPointData;
    // The buffer must have its full size before the read, which fills the samples that are there
    // and doesn't enlarge it.
    w.audio.setSize(w.channels, (int) reader->lengthInSamples);
    reader->read(&w.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return w;
}

// The numbers are chosen so that the length is no whole number of blocks: 0.75 s at 44100 Hz is
// 33075 samples, which is 330 blocks of 100 and 75 samples over. Rounding up to a block would give
// 33100 and fail.
TEST_F(RenderTool, FixedLengthRenderIsAFloatStereoWavOfThatLength)
{
    const auto r = run({ "--phrase", "melody", "--rate", "44100", "--block", "100", "--seconds", "0.75", "--out", "m.wav" });

    ASSERT_EQ(r.status, 0) << r.errLines.joinIntoString("\n");
    EXPECT_TRUE(r.errLines.isEmpty()) << r.errLines.joinIntoString("\n");
    EXPECT_TRUE(r.out.startsWith("peak ")) << r.out;
    // The printed length must agree with the file: 33075 / 44100 = 0.750.
    EXPECT_TRUE(r.out.contains("length 0.750 s")) << r.out;

    const auto w = readWav(file("m.wav"));
    EXPECT_EQ(w.rate, 44100.0);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.bits, 32);
    EXPECT_TRUE(w.isFloat);
    EXPECT_EQ(w.audio.getNumSamples(), 33075);
    // The WAV is the only file in the folder, so the temporary file it was written through is gone
    // after a success too.
    EXPECT_EQ(listing(), juce::StringArray({ "m.wav" }));
}

// The S3 start phases and the noise are random per run; a seed makes the bytes repeatable.
TEST_F(RenderTool, SameSeedRendersTheSameBytesAnotherSeedDoesNot)
{
    // The noise amount is raised so that the random source is surely heard; without it the seed
    // would have less to act on.
    const juce::StringArray common { "--phrase", "stress", "--seconds", "0.5", "--set", "Osc1NoiseAmt=2" };
    // The first two runs differ only in the output name and the third also in the seed, so a
    // difference between a and c can't come from another option.
    for (const auto& [seed, name] : { std::pair { "5", "a.wav" }, { "5", "b.wav" }, { "6", "c.wav" } })
    {
        // A fresh copy per run, since the seed and the name are appended to it.
        auto args = common;
        args.addArray({ "--seed", seed, "--out", name });
        const auto r = run(args);
        ASSERT_EQ(r.status, 0) << r.errLines.joinIntoString("\n");
    }

    juce::MemoryBlock a, b, c;
    ASSERT_TRUE(file("a.wav").loadFileAsData(a));
    ASSERT_TRUE(file("b.wav").loadFileAsData(b));
    ASSERT_TRUE(file("c.wav").loadFileAsData(c));
    // Guards the comparisons below against empty or header-only files, which would be equal for no
    // good reason. Half a second of stereo float at 48000 Hz is 24000 * 2 * 4 = 192000 bytes of
    // samples, well above the limit.
    EXPECT_GT(a.getSize(), 48000u);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
}

// Run without any option but the output, so it pins the defaults: the chord phrase, 48000 Hz,
// blocks of 512 and an end on silence.
TEST_F(RenderTool, DefaultChordRenderCoversThePhraseAndIsBounded)
{
    const auto r = run({ "--out", "chord.wav" });

    ASSERT_EQ(r.status, 0) << r.errLines.joinIntoString("\n");
    const auto w = readWav(file("chord.wav"));
    ASSERT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 48000.0);

    // The held chord lasts 2 s: its note-offs fall on sample 96000. The tail then ends on
    // 0.1 s of silence at a block boundary, or 8 s (the processor's tail length) later.
    const int n = w.audio.getNumSamples();
    // To hold the note-offs at sample 96000 the file needs 96001 samples. With the tail of 8 *
    // 48000 = 384000 the upper limit is 480001.
    const int longest = 96001 + 8 * 48000;
    ASSERT_GE(n, 96001);
    ASSERT_LE(n, longest);
    // A render that reached the limit was cut there, so neither the whole last block nor the
    // silence can be expected of it.
    if (n < longest)
    {
        EXPECT_EQ(n % 512, 0) << "a render that ends on silence ends with a whole block";
        // The last 4800 samples are the 0.1 s of silence that ended the render. The threshold of
        // 1.6e-5 is about -96 dBFS. The start index can't be negative, because n is at least 96001
        // here.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = n - 4800; i < n; ++i)
                ASSERT_LE(std::abs(w.audio.getSample(ch, i)), 1.6e-5f) << "sample " << i;
    }

    // One pass over the samples gathers the peak of the whole file and the energy of the held
    // part, across both channels.
    double peak = 0.0, heldSquares = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
        {
            const float x = w.audio.getSample(ch, i);
            // The finite check comes first so that a NaN or an infinity is named as the fault. The
            // message gives the place of the first bad sample, as the assertion stops the test
            // there.
            ASSERT_TRUE(std::isfinite(x) && std::abs(x) <= 1.0f) << "channel " << ch << " sample " << i << " = " << x;
            peak = std::max(peak, (double) std::abs(x));
            // The first 0.1 s is left out so that a slow attack doesn't lower the mean. What
            // remains is 96000 - 4800 = 91200 samples per channel, the count the mean below
            // divides by.
            if (i >= 4800 && i < 2 * 48000)
                heldSquares += (double) x * x;
        }

    // While the chord is held (from 0.1 s to its end) it sounds.
    const double heldRms = std::sqrt(heldSquares / (2.0 * (2 * 48000 - 4800)));
    // The tiny addend keeps the logarithm finite for a silent file: it gives about -600 dB, which
    // fails the check with a readable number.
    EXPECT_GT(20.0 * std::log10(heldRms + 1e-30), -50.0);

    // The summary line reports the file's own peak.
    const auto reported = r.out.fromFirstOccurrenceOf("peak ", false, false).upToFirstOccurrenceOf(" dBFS", false, false);
    // Text that is no number would be converted to 0 and compared as 0 dBFS, so the characters are
    // checked before the conversion.
    ASSERT_TRUE(reported.containsOnly("-.0123456789")) << r.out;
    // The tolerance leaves room for the rounding of the printed figure, while the peak measured
    // here is exact.
    EXPECT_NEAR(reported.getDoubleValue(), 20.0 * std::log10(peak), 0.01) << r.out;
}

// The result line's loudness and true peak are those of the file written: measured again
// from the WAV, they agree, and a silent render reads -inf for both.
TEST_F(RenderTool, ResultLineCarriesTheFilesLoudnessAndTruePeak)
{
    struct Case
    {
        // Options added to the common ones; they choose the phrase and, for the silent case, turn
        // both oscillators down.
        juce::StringArray extra;
        bool silent;
    };
    const Case cases[] = {
        { { "--phrase", "melody" }, false },
        { { "--phrase", "chord", "--set", "Osc1Volume=0", "--set", "Osc2Vol=0" }, true },
    };
    for (const auto& c : cases)
    {
        // A fixed length gives both cases three seconds to measure, and the silent one doesn't
        // depend on when silence is detected. Both write m.wav, so the second replaces the first.
        juce::StringArray args { "--seed", "3", "--seconds", "3", "--out", "m.wav" };
        args.addArray(c.extra);
        const auto r = run(args);
        ASSERT_EQ(r.status, 0) << r.errLines.joinIntoString("\n");

        // Cuts out the text between two markers, from the first place where the leading one
        // occurs. Asking for "peak " finds the sample peak and not the true peak, because the line
        // starts with the sample peak.
        const auto figure = [&r](const char* before, const char* after) {
            return r.out.fromFirstOccurrenceOf(before, false, false).upToFirstOccurrenceOf(after, false, false);
        };
        const auto lufs = figure("loudness ", " LUFS,"), dbtp = figure("true peak ", " dBTP,");
        if (c.silent)
        {
            // Silence has no finite level in decibels, so the exact text is compared and the
            // numeric checks below are skipped.
            EXPECT_EQ(lufs, "-inf") << r.out;
            EXPECT_EQ(dbtp, "-inf") << r.out;
            continue;
        }
        // Both tests are needed: an empty string, which is what a missing marker can leave,
        // contains no forbidden character either.
        ASSERT_TRUE(lufs.containsOnly("-.0123456789") && lufs.isNotEmpty()) << r.out;
        ASSERT_TRUE(dbtp.containsOnly("-.0123456789") && dbtp.isNotEmpty()) << r.out;

        const auto w = readWav(file("m.wav"));
        // The meter is given the rate read from the file, so its figures rest on what was written
        // and not on what the run was asked for.
        Vesk::LoudnessMeter meter(w.rate);
        meter.add(w.audio.getArrayOfReadPointers(), w.audio.getNumSamples());
        // A figure rounded to one decimal is off by up to 0.05; the extra 0.001 covers
        // floating-point error at that edge.
        EXPECT_NEAR(lufs.getDoubleValue(), meter.integratedLufs(), 0.051) << r.out;
        EXPECT_NEAR(dbtp.getDoubleValue(), meter.truePeakDb(), 0.051) << r.out;

        const auto peak = figure("peak ", " dBFS").getDoubleValue();
        // The true peak also looks between the samples, so it can only be equal or higher. The
        // slack of 0.05 is for the rounding of the printed figures.
        EXPECT_GE(dbtp.getDoubleValue(), peak - 0.05) << "true peak is never below the sample peak: " << r.out;
        // Agreement alone would also hold for a file that is nearly silent, so the melody must be
        // clearly audible as well.
        EXPECT_GT(lufs.getDoubleValue(), -60.0) << r.out;
    }
}

// Takes the path where notes come from a file, the host reports that it is playing and the tempo
// is set on the command line.
TEST_F(RenderTool, RendersAMidiFileWithAPlayingTransport)
{
    writeMidi("two.mid", 1, 96);

    const auto r = run({ "--midi", "two.mid", "--transport", "playing", "--tempo", "90", "--out", "two.wav" });

    ASSERT_EQ(r.status, 0) << r.errLines.joinIntoString("\n");
    const auto w = readWav(file("two.wav"));
    // The note ends after one quarter at 90 BPM (0.667 s).
    EXPECT_GE(w.audio.getNumSamples(), 32000);
    // At 48000 Hz the quarter lasts 32000 samples. The limit adds the longest tail of 8 s and one
    // block of 512, since the end may be rounded up to a whole block.
    EXPECT_LE(w.audio.getNumSamples(), 32000 + 8 * 48000 + 512);
}
} // namespace

namespace
{
// A file that can't be read gives an empty block, so an input that was deleted differs from its
// stored bytes and is noticed by the comparison.
juce::MemoryBlock contentOf(const juce::File& f)
{
    juce::MemoryBlock block;
    f.loadFileAsData(block);
    return block;
}

// Inputs that used to hang the renderer, read without bound, write over an input or lose an
// output, and arguments that broke the one-line message: each exits 2 with one line and
// leaves every file as it was.
TEST_F(RenderTool, InputsThatWouldHangOverreadOrOverwriteAreRefused)
{
    writeMidi("in.mid", 1, 96);
    // One good run makes a WAV, a patch and a bank under the name seed. The rows below use the
    // patch and the bank as inputs that must not be overwritten, so the test can't go on without
    // them.
    const auto seeded = run({ "--phrase", "chord", "--seconds", "0.1", "--out", "seed.wav", "--save-patch", "seed", "--export-bank", "seed" });
    ASSERT_EQ(seeded.status, 0) << seeded.errLines.joinIntoString("\n");
    // A hard link is a second name for the same data, and no comparison of paths can tell; the
    // tool has to compare the files themselves. The symbolic link after it is the case where the
    // path must be followed.
    ASSERT_EQ(::link(file("in.mid").getFullPathName().toRawUTF8(), file("hard.mid").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE(file("in.mid").createSymbolicLink(file("soft.mid"), true));
    // Opening a FIFO for reading waits for a writer, and there is none here. The tool must look at
    // the kind of file before it opens it, or the run would never return.
    ASSERT_EQ(::mkfifo(file("fifo.fxb").getFullPathName().toRawUTF8(), 0600), 0);
    // /dev/zero never reaches an end, so reading it whole would fill the memory. The link gives it
    // the name of an ordinary patch file.
    ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(file("zero.veskpatch"), true));
    {
        const auto huge = file("huge.mid");
        ASSERT_TRUE(huge.create().wasOk());
        // 64 << 20 is 67108864 bytes. They take hardly any disk space, but the reported size is
        // what the tool has to refuse.
        ASSERT_EQ(::truncate(huge.getFullPathName().toRawUTF8(), 64 << 20), 0); // sparse
    }
    const auto fixtures = juce::File(VESK_SOURCE_DIR).getChildFile("tests/tools/fixtures");
    for (const char* name : { "midi-endless-render.mid", "midi-smpte-zero-ticks.mid" })
        ASSERT_TRUE(fixtures.getChildFile(name).copyFileTo(file(name)));

    // In the rows where two options meet on one file, the mention is one of the two options. The
    // last three rows put control characters into arguments; the message must show them as visible
    // escapes such as \n, since a raw newline would split it into two lines.
    const std::vector<ErrorCase> cases {
        { "WAV over its MIDI file", { "--midi", "in.mid", "--out", "in.mid" }, "--midi" },
        { "WAV over its MIDI file, another spelling", { "--midi", "./in.mid", "--out", "../" + dir.getFileName() + "/in.mid" }, "--midi" },
        { "WAV over a hard link to its MIDI file", { "--midi", "in.mid", "--out", "hard.mid" }, "--midi" },
        { "WAV over a symbolic link to its MIDI file", { "--midi", "in.mid", "--out", "soft.mid" }, "--midi" },
        { "WAV over its patch", { "--patch", "seed.veskpatch", "--out", "seed.veskpatch" }, "--patch" },
        { "patch saved over the patch it loads", { "--patch", "seed.veskpatch", "--save-patch", "seed" }, "--save-patch" },
        { "bank exported over the bank it imports", { "--bank", "seed.fxb", "--export-bank", "seed.fxb" }, "--export-bank" },
        { "WAV and bank to one file", { "--out", "x.fxb", "--export-bank", "x.fxb" }, "--export-bank" },
        { "WAV and snapshot to one file", { "--out", "x.png", "--snapshot", "x.png" }, "--snapshot" },
        { "patch and snapshot to one file", { "--save-patch", "p", "--snapshot", "p.veskpatch" }, "--save-patch" },
        { "bank from a FIFO", { "--bank", "fifo.fxb", "--out", "o.wav" }, "not a regular file" },
        { "patch from a FIFO", { "--patch", "fifo.fxb", "--out", "o.wav" }, "not a regular file" },
        { "MIDI from a FIFO", { "--midi", "fifo.fxb", "--out", "o.wav" }, "not a regular file" },
        { "patch from /dev/zero", { "--patch", "zero.veskpatch", "--out", "o.wav" }, "not a regular file" },
        { "bank from /dev/zero", { "--bank", "zero.veskpatch", "--out", "o.wav" }, "not a regular file" },
        { "MIDI file of 64 MB", { "--midi", "huge.mid", "--out", "o.wav" }, "larger than" },
        { "SMPTE time with 0 ticks per frame", { "--midi", "midi-smpte-zero-ticks.mid", "--out", "o.wav" }, "0 ticks per frame" },
        { "a note 4.5e9 s in", { "--midi", "midi-endless-render.mid", "--out", "o.wav" }, "one hour" },
        { "newline in a number", { "--rate", "48000\nx", "--out", "o.wav" }, "48000\\nx" },
        { "newline and a tab in a phrase", { "--phrase", "a\nb\tc", "--out", "o.wav" }, "a\\nb\\tc" },
        { "escape character in a file name", { "--midi", "absent\x1b[2J.mid", "--out", "o.wav" }, "absent\\x1b[2J.mid" },
    };

    const auto before = listing();
    // The hard and the symbolic link lead to the data of in.mid, so checking in.mid covers writes
    // through them as well.
    const juce::StringArray inputs { "in.mid", "seed.veskpatch", "seed.fxb", "seed.wav" };
    std::vector<juce::MemoryBlock> contents;
    for (const auto& name : inputs)
        contents.push_back(contentOf(file(name)));

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.errLines.size(), 1) << r.errLines.joinIntoString("\n");
        // Goes on with the next row instead of ending the test, so one bad row doesn't hide the
        // results of the others.
        if (r.errLines.size() != 1)
            continue;
        EXPECT_TRUE(r.errLines[0].startsWith("vesk-render: ")) << r.errLines[0];
        EXPECT_TRUE(r.errLines[0].contains(c.mention)) << r.errLines[0];
        EXPECT_TRUE(r.out.isEmpty()) << r.out;
        // Joined into one string so that a failure prints the names of the files that came or
        // went.
        EXPECT_EQ(listing().joinIntoString(" "), before.joinIntoString(" "));
        // The listing shows only names, so the bytes are compared too; an input overwritten in
        // place would keep its name.
        for (int i = 0; i < inputs.size(); ++i)
            EXPECT_TRUE(contentOf(file(inputs[i])) == contents[(size_t) i]) << inputs[i];
    }
}

// A render stopped by a signal removes its hidden temporary files and ends by that signal.
TEST_F(RenderTool, SignalledRenderLeavesNoTemporaryFile)
{
    // Both signals must be handled alike. The second round also needs the first to have left an
    // empty folder, as it waits for exactly two files.
    for (int sig : { SIGTERM, SIGINT })
    {
        SCOPED_TRACE(sig);
        // Started by hand and not through run(), because the test needs the process id while the
        // render is still going.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child may only prepare and start the renderer. It leaves through _exit so that it
        // never runs the test program's own cleanup; 100 and 101 mark a failed chdir and a failed
        // exec. An hour of audio keeps the render busy until the signal arrives.
        if (pid == 0)
        {
            if (::chdir(dir.getFullPathName().toRawUTF8()) != 0)
                ::_exit(100);
            ::freopen("/dev/null", "w", stdout);
            ::freopen("/dev/null", "w", stderr);
            ::execl(VESK_RENDER_PATH, VESK_RENDER_PATH, "--seconds", "3600", "--save-patch", "p", "--out", "long.wav",
                    (char*) nullptr);
            ::_exit(101);
        }

        // Both stand-ins exist once the render has started.
        for (int tries = 0; tries < 400 && listing().size() < 2; ++tries)
            ::usleep(25000);
        // The wait lasts at most 400 * 25 ms = 10 s. This check is not fatal, so the child is
        // still signalled and collected if the files never appeared.
        EXPECT_EQ(listing().size(), 2) << listing().joinIntoString(" ");
        ::kill(pid, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The process must die of the signal itself and not exit with a code after its cleanup, so
        // that a calling shell or script can see that it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        // Neither a temporary file nor a finished patch or WAV may remain.
        EXPECT_EQ(listing().joinIntoString(" "), "");
    }
}
} // namespace
