#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace VeskRender
{
enum class Transport
{
    none,    // no play head: the processor runs at its fallback tempo, free clock
    stopped, // a play head at song position 0 that is not playing
    playing  // a play head whose song position advances from 0
};

// Everything the command line asks for. Names are checked here; values that need the
// processor (program range, parameter names) are checked where they are applied.
struct Options
{
    int program = 0;
    juce::String midiPath;           // empty: play the phrase
    juce::String phrase { "chord" };
    double rate = 48000.0;
    int block = 512;
    double tempo = 120.0;
    bool tempoGiven = false;
    Transport transport = Transport::none;
    double seconds = 0.0;            // > 0: exactly this long
    bool untilSilent = false;
    std::vector<std::pair<juce::String, juce::String>> sets; // NAME, VALUE in bank units
    juce::String outPath;            // empty: nothing is rendered
    bool seeded = false;             // --seed given: every random start is fixed by it
    int seed = 0;

    // Files, applied in this order after the bank and program are chosen: --bank is
    // imported first, then --program picks from the list, --patch loads into that program,
    // the --set values follow; --save-patch and --export-bank write the result.
    juce::String bankPath, patchPath, savePatchPath, exportBankPath;

    juce::String snapshotPath;       // a picture of the editor showing the program
    double scale = 1.0;              // of the snapshot: 690 * scale pixels square
    bool help = false;
};

// Parses argv[1..]. On failure returns false with a one-line message in error.
bool parseOptions(const juce::StringArray& args, Options& options, juce::String& error);

// Strict number parsing: the whole text must be a finite number.
bool parseNumber(const juce::String& text, double& value);
bool parseInteger(const juce::String& text, int& value);

const char* usageText();
} // namespace VeskRender
