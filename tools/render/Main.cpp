// vesk-render: plays a Standard MIDI File or a built-in phrase through VeskProcessor and
// writes a 32-bit float stereo WAV file; it can also load and save patch and bank files and
// paint the editor into a PNG. Bad input gives one line on stderr, exit status 2, and
// leaves every output path untouched.

#include "DistinctFiles.h"
#include "Interrupt.h"
#include "MidiScore.h"
#include "Options.h"
#include "OutputFile.h"
#include "Phrases.h"
#include "Render.h"
#include "Setup.h"
#include "Snapshot.h"

#include "LoudnessMeter.h"

#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
// Control characters (a newline in an argument, say) are printed escaped, so that every
// message stays one line.
juce::String escaped(const juce::String& text)
{
    juce::String out;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const juce::juce_wchar c = *p;
        if (c == '\n')
            out << "\\n";
        else if (c == '\r')
            out << "\\r";
        else if (c == '\t')
            out << "\\t";
        else if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029)
            out << "\\x" << juce::String::toHexString((int) c).paddedLeft('0', 2);
        else
            out << juce::String::charToString(c);
    }
    return out;
}

int fail(const juce::String& message)
{
    std::fprintf(stderr, "vesk-render: %s\n", escaped(message).toRawUTF8());
    return 2;
}

juce::String dbfs(double level)
{
    return level > 0.0 ? juce::String(20.0 * std::log10(level), 2) : juce::String("-inf");
}

// A figure already in decibels, one decimal; silence reads -inf.
juce::String decibels(double db)
{
    return std::isfinite(db) ? juce::String(db, 1) : juce::String("-inf");
}

// Every file the command line will write must be writable before anything is written.
bool checkTargets(const VeskRender::Options& options, juce::String& error)
{
    using namespace VeskRender;
    const std::pair<const juce::String&, juce::File (*)(const juce::File&)> targets[] {
        { options.outPath, nullptr },
        { options.snapshotPath, nullptr },
        { options.savePatchPath, savedPatchFile },
        { options.exportBankPath, exportedBankFile },
    };
    for (const auto& [path, rename] : targets)
    {
        if (path.isEmpty())
            continue;
        const auto file = rename != nullptr ? rename(resolvePath(path)) : resolvePath(path);
        if (! OutputFile::checkTarget(file, error))
            return false;
    }
    return true;
}

int run(const juce::StringArray& args)
{
    using namespace VeskRender;

    Options options;
    juce::String error;
    if (! parseOptions(args, options, error))
        return fail(error);

    if (options.help)
    {
        std::fputs(usageText(), stdout);
        return 0;
    }

    if (! checkDistinctFiles(options, error) || ! checkTargets(options, error))
        return fail(error);

    const bool rendering = options.outPath.isNotEmpty();
    Score score;
    if (rendering && options.midiPath.isNotEmpty())
    {
        if (! loadMidiScore(resolvePath(options.midiPath), options.tempo, score, error))
            return fail(error);
        if (score.endSeconds() > maxRenderSeconds)
            return fail("the MIDI file lasts " + juce::String((juce::int64) score.endSeconds()) + " s; a render is at most "
                        + juce::String(maxRenderSeconds, 0) + " s (one hour): " + resolvePath(options.midiPath).getFullPathName());
    }
    else if (rendering)
    {
        score = buildPhrase(options.phrase, options.tempo);
    }

    VeskProcessor processor;
    if (! setUpProcessor(processor, options, error))
        return fail(error);

    // Every file is written to a hidden stand-in beside its target; only when all of them
    // are complete are they moved into place, so a failure leaves every target as it was.
    std::vector<std::unique_ptr<SignalGuard>> guards; // outlive the files they remove
    std::vector<std::unique_ptr<juce::TemporaryFile>> staged;
    const auto stage = [&staged, &guards](const juce::File& target) {
        staged.push_back(std::make_unique<juce::TemporaryFile>(target, juce::TemporaryFile::useHiddenFile));
        guards.push_back(std::make_unique<SignalGuard>(staged.back()->getFile()));
        return staged.back()->getFile();
    };

    if (! writeProgramFiles(processor, options, stage, error))
        return fail(error);

    if (options.snapshotPath.isNotEmpty()
        && ! writeSnapshot(processor, stage(resolvePath(options.snapshotPath)), options.scale, error))
        return fail(error);

    OutputFile out;
    RenderStats stats;
    Vesk::LoudnessMeter meter(options.rate);
    if (rendering)
    {
        const auto outFile = resolvePath(options.outPath);
        if (! out.open(outFile, options.rate, error))
            return fail(error);

        Length length;
        if (options.seconds > 0.0)
            length.fixedSamples = juce::jmax<juce::int64>(1, (juce::int64) std::llround(options.seconds * options.rate));
        else if (options.untilSilent)
            length.tailLimitSeconds = 300.0;
        else
            length.tailLimitSeconds = processor.getTailLengthSeconds();

        const bool written = renderScore(processor, score, options, length,
                                         [&out, &meter](const juce::AudioBuffer<float>& b, int n) {
                                             meter.add(b.getArrayOfReadPointers(), n);
                                             return out.write(b, n);
                                         }, stats);
        if (! written)
            return fail("cannot write " + outFile.getFullPathName() + " (disk full?)");
    }

    for (const auto& file : staged)
        if (! file->overwriteTargetFileWithTemporary())
            return fail("cannot write " + file->getTargetFile().getFullPathName());
    if (rendering && ! out.commit(error))
        return fail(error);

    if (! rendering)
        return 0;

    const double seconds = (double) stats.samples / options.rate;
    const double rms = stats.samples > 0 ? std::sqrt(stats.sumSquares / (2.0 * (double) stats.samples)) : 0.0;
    const double speed = stats.processSeconds > 0.0 ? seconds / stats.processSeconds : 0.0;

    juce::String line;
    line << "peak " << dbfs(stats.peak) << " dBFS, rms " << dbfs(rms) << " dBFS, loudness "
         << decibels(meter.integratedLufs()) << " LUFS, true peak " << decibels(meter.truePeakDb()) << " dBTP, length "
         << juce::String(seconds, 3) << " s, speed " << juce::String(speed, 1) << "x real time";
    if (! stats.finite)
        line << ", NON-FINITE SAMPLES";
    std::printf("%s\n", line.toRawUTF8());
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    VeskRender::removeTemporariesOnSignal();
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));

    return run(args);
}
