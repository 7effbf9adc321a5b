#pragma once

#include "Options.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

class VeskProcessor;

namespace VeskRender
{
// Brings the processor to the sound the command line asks for, in this order: imports
// --bank, selects --program, loads --patch into it, applies every --set. Bank and patch go
// through the editor's own file handlers, so a failed load reports the editor's message.
// On failure returns false with a one-line message in error.
bool setUpProcessor(VeskProcessor& processor, const Options& options, juce::String& error);

// Writes --save-patch and --export-bank through the editor's save handlers (which change
// the extension to .veskpatch and .fxb). Each file goes to the stand-in that stage() gives
// for its real target, so that nothing reaches a target before the whole run has succeeded.
// On failure returns false with the editor's message.
bool writeProgramFiles(VeskProcessor& processor, const Options& options,
                       const std::function<juce::File(const juce::File&)>& stage, juce::String& error);

// The file a save handler really writes for the path given on the command line.
juce::File savedPatchFile(const juce::File& given);
juce::File exportedBankFile(const juce::File& given);

// Sets one parameter by its table name to a value in bank units (choice rows take their
// choice value, for example a clock division of 16; continuous rows clamp to their range).
// "arpClock" takes Free, Sync, 0 or 1.
bool setParameter(VeskProcessor& processor, const juce::String& name, const juce::String& value, juce::String& error);

// Fixes every random start of the processor (the S3 voices' start phases and the noise
// generator) from one number, so that the same command renders the same bytes.
void seedRandomStarts(VeskProcessor& processor, uint64_t seed);

// Relative paths are taken from the working folder.
juce::File resolvePath(const juce::String& path);
} // namespace VeskRender
