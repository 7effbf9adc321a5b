/*
 * Brings a VeskProcessor into the state the options ask for, and writes its patch and bank to
 * files. setUpProcessor runs its steps in a fixed order, each working on the result of the one
 * before, and stops at the first failure without undoing the earlier steps. The file handlers
 * report by message, where an empty string means success, and the code here adds the full path to
 * a failure.
 */
#include "Setup.h"

#include "files/BankFile.h"
#include "files/InputFile.h"
#include "files/PatchFile.h"
#include "processor/PluginProcessor.h"

namespace VeskRender
{
bool setParameter(VeskProcessor& processor, const juce::String& name, const juce::String& value, juce::String& error)
{
    if (name == Vesk::arpClockId)
    {
        // Free and Sync must match in case. Other text is then tried as a number, so "1" and "1.0"
        // both select Sync, while "0.5" leaves index at -1 and is refused.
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

    // An unknown name comes back as a negative row, which must not reach paramId or bankToParam
    // below.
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
    // Two conversions are needed: from bank units to the parameter's own range, then to the 0 to 1
    // range that setValueNotifyingHost takes.
    const float paramValue = Vesk::bankToParam(row, (float) v);
    p->setValueNotifyingHost(p->convertTo0to1(paramValue));
    return true;
}

juce::File resolvePath(const juce::String& path)
{
    // An absolute path comes through as it is; only a relative one is joined to the working
    // directory.
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

juce::File savedPatchFile(const juce::File& given)
{
    // Replaces an extension that is already there: lead.wav becomes lead.veskpatch, and a bare
    // lead gets the extension added.
    return given.withFileExtension(".veskpatch");
}

juce::File exportedBankFile(const juce::File& given)
{
    // The file written can differ from the name typed, so a check of the target has to use this
    // result.
    return given.withFileExtension(".fxb");
}

namespace
{
// The handlers do nothing for a file that is not there (a cancelled dialog); here that is
// an error of its own.
bool loadWith(juce::String (*handler)(VeskProcessor&, const juce::File&), VeskProcessor& processor,
              const char* what, size_t maxBytes, const juce::String& path, juce::String& error)
{
    const auto file = resolvePath(path);
    const auto check = Vesk::checkInputFile(file, maxBytes);
    if (check == Vesk::InputFileResult::missing)
    {
        error = juce::String(what) + " not found: " + file.getFullPathName();
        return false;
    }
    if (check != Vesk::InputFileResult::ok)
    {
        error = "cannot read " + juce::String(what) + " " + file.getFullPathName() + ": " + Vesk::describe(check, maxBytes);
        return false;
    }
    const auto message = handler(processor, file);
    if (message.isNotEmpty())
    {
        error = message + " (" + file.getFullPathName() + ")";
        return false;
    }
    return true;
}
} // namespace

bool setUpProcessor(VeskProcessor& processor, const Options& options, juce::String& error)
{
    if (options.bankPath.isNotEmpty() && ! loadWith(Vesk::importBankFile, processor, "bank file", Vesk::maxBankFileBytes, options.bankPath, error))
        return false;

    // Checked after the bank import, so the range is that of the programs loaded by then.
    if (options.program < 0 || options.program >= processor.getNumPrograms())
    {
        error = "program " + juce::String(options.program) + " is out of range (0 to "
                + juce::String(processor.getNumPrograms() - 1) + ")";
        return false;
    }
    processor.setCurrentProgram(options.program);

    if (options.patchPath.isNotEmpty() && ! loadWith(Vesk::loadPatchFile, processor, "patch file", Vesk::maxPatchFileBytes, options.patchPath, error))
        return false;

    // Applied in command-line order, so of two values for the same name the later one stays.
    for (const auto& [name, value] : options.sets)
        if (! setParameter(processor, name, value, error))
            return false;

    if (options.seeded)
        seedRandomStarts(processor, (uint64_t) options.seed);

    return true;
}

void seedRandomStarts(VeskProcessor& processor, uint64_t seed)
{
    // Distinct 48-bit states drawn from the seed, one per generator.
    constexpr uint64_t mask48 = (uint64_t(1) << 48) - 1;
    // The mask keeps the starting state within 48 bits, whichever bits are set in the caller's
    // seed.
    uint64_t state = (seed ^ 0x5DEECE66DULL) & mask48;
    processor.modulation.noiseSeed = (uint64_t) Vesk::nextRandom48(state) << 16 ^ state;
    for (auto& voice : processor.s3Part.voices)
        voice.seed = ((uint64_t) Vesk::nextRandom48(state) << 16 ^ state) & mask48;
    // noiseSeed is trimmed only here. The loop draws from state and does not read noiseSeed, so
    // the voices do not depend on this step.
    processor.modulation.noiseSeed &= mask48;
}

// stage returns the file to write in place of the target, while error messages name the target
// itself. The patch goes first, and if it fails the bank is not written.
bool writeProgramFiles(VeskProcessor& processor, const Options& options,
                       const std::function<juce::File(const juce::File&)>& stage, juce::String& error)
{
    if (options.savePatchPath.isNotEmpty())
    {
        const auto target = savedPatchFile(resolvePath(options.savePatchPath));
        if (const auto message = Vesk::savePatchFile(processor, stage(target)); message.isNotEmpty())
        {
            error = message + " (" + target.getFullPathName() + ")";
            return false;
        }
    }

    if (options.exportBankPath.isNotEmpty())
    {
        const auto target = exportedBankFile(resolvePath(options.exportBankPath));
        if (const auto message = Vesk::exportBankFile(processor, stage(target)); message.isNotEmpty())
        {
            error = message + " (" + target.getFullPathName() + ")";
            return false;
        }
        // The handler names the bank after the file it wrote, which was the stand-in.
        processor.bankName = target.getFileNameWithoutExtension();
    }
    return true;
}
} // namespace VeskRender
