/*
 * Turns the command line into an Options value through a table that pairs each option name with a
 * function. parseOptions splits an argument into name and value, finds the table entry and lets it
 * check and store the value; an entry returns an empty string for success and otherwise a message,
 * which ends the parse. Rules that join several options are tested after the loop, once all of
 * them are known. Options is filled as the parse goes, so after a failure it can hold part of the
 * command line and is not to be used.
 */
#include "Options.h"

#include "Phrases.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace VeskRender
{
// strtod must consume the whole trimmed text, so "12x" fails instead of giving 12. The errno test
// refuses an overflow such as 1e999, and isfinite refuses the words inf and nan, which strtod
// accepts. value is written only on success.
bool parseNumber(const juce::String& text, double& value)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return false;

    const std::string s = trimmed.toStdString();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // look like a failure.
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    if (errno != 0 || end != s.c_str() + s.size() || ! std::isfinite(v))
        return false;

    value = v;
    return true;
}

// Reads base 10 only, so "010" is 10, and "12.5" fails because strtol stops at the dot. The limit
// of 1000000000 either way keeps the cast to int exact where long is wider.
bool parseInteger(const juce::String& text, int& value)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return false;

    const std::string s = trimmed.toStdString();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || end != s.c_str() + s.size() || v < -1000000000L || v > 1000000000L)
        return false;

    value = (int) v;
    return true;
}

const char* usageText()
{
    // The phrase names in the last line are typed out by hand, so a phrase added to phraseNames()
    // has to be added to this text as well.
    return "usage: vesk-render [--program N] [--midi FILE.mid | --phrase NAME] [--rate HZ] [--block N]\n"
           "                   [--tempo BPM] [--transport playing|stopped|none] [--seconds S | --until-silent]\n"
           "                   [--set NAME=VALUE ...] [--seed N] [--bank FILE.fxb] [--patch FILE.veskpatch]\n"
           "                   [--save-patch FILE] [--export-bank FILE] [--out FILE.wav]\n"
           "       vesk-render --snapshot FILE.png [--scale S] [--program N] ...\n"
           "phrases: chord melody poly12 poly18 arp stress held low\n";
}

namespace
{
// One option: its name, whether it takes a value, and what it does with it. Returns an
// error message, empty on success.
struct OptionDef
{
    const char* name;
    bool takesValue;
    // Gets an empty text when takesValue is false.
    std::function<juce::String(Options&, const juce::String&)> apply;
};

// Both bounds are allowed, and out keeps its earlier value on an error. For --scale with 0.1 to
// 4.0, "4" is stored and "4.5" gives the range message.
juce::String numberIn(const juce::String& name, const juce::String& text, double low, double high, double& out)
{
    double v = 0.0;
    if (! parseNumber(text, v))
        return name + " needs a number, not \"" + text + "\"";
    if (v < low || v > high)
        return name + " " + text + " is out of range (" + juce::String(low) + " to " + juce::String(high) + ")";
    out = v;
    return {};
}

juce::String integerIn(const juce::String& name, const juce::String& text, int low, int high, int& out)
{
    int v = 0;
    if (! parseInteger(text, v))
        return name + " needs a whole number, not \"" + text + "\"";
    if (v < low || v > high)
        return name + " " + text + " is out of range (" + juce::String(low) + " to " + juce::String(high) + ")";
    out = v;
    return {};
}

// Only blank text is refused. The name is stored as typed, and whether the file exists is not
// looked at here.
juce::String path(const juce::String& name, const juce::String& text, juce::String& out)
{
    if (text.trim().isEmpty())
        return name + " needs a file name";
    out = text;
    return {};
}

const std::vector<OptionDef>& optionDefs()
{
    // Built on the first call and kept until the program ends, so the entry pointer held by
    // parseOptions stays valid.
    static const std::vector<OptionDef> defs {
        { "--program", true, [](Options& o, const juce::String& v) { return integerIn("--program", v, 0, 1000000, o.program); } },
        { "--midi", true, [](Options& o, const juce::String& v) { o.midiPath = v; return juce::String(); } },
        { "--phrase", true, [](Options& o, const juce::String& v) {
              if (! isPhraseName(v))
                  return "unknown phrase \"" + v + "\" (" + phraseNames().joinIntoString(", ") + ")";
              o.phrase = v;
              return juce::String();
          } },
        { "--rate", true, [](Options& o, const juce::String& v) {
              // Options holds the rate as a double, but only whole hertz are accepted, hence the
              // int in between.
              int hz = 0;
              auto e = integerIn("--rate", v, 8000, 384000, hz);
              o.rate = hz;
              return e;
          } },
        { "--block", true, [](Options& o, const juce::String& v) { return integerIn("--block", v, 1, 65536, o.block); } },
        { "--tempo", true, [](Options& o, const juce::String& v) {
              o.tempoGiven = true;
              return numberIn("--tempo", v, 1.0, 999.0, o.tempo);
          } },
        { "--transport", true, [](Options& o, const juce::String& v) {
              if (v == "none")
                  o.transport = Transport::none;
              else if (v == "stopped")
                  o.transport = Transport::stopped;
              else if (v == "playing")
                  o.transport = Transport::playing;
              else
                  return "--transport must be playing, stopped or none, not \"" + v + "\"";
              return juce::String();
          } },
        { "--seconds", true, [](Options& o, const juce::String& v) {
              auto e = numberIn("--seconds", v, 0.0, 3600.0, o.seconds);
              // The range check lets 0 through, but 0 in Options::seconds means that no length was
              // given.
              if (e.isEmpty() && o.seconds <= 0.0)
                  e = "--seconds must be more than 0";
              return e;
          } },
        { "--seed", true, [](Options& o, const juce::String& v) {
              o.seeded = true;
              return integerIn("--seed", v, 0, 2147483647, o.seed);
          } },
        { "--until-silent", false, [](Options& o, const juce::String&) { o.untilSilent = true; return juce::String(); } },
        { "--set", true, [](Options& o, const juce::String& v) {
              // indexOfChar gives -1 for no equals sign and 0 for an empty name, so one test
              // refuses both. The split is at the first sign: A=B=C gives the name A and the value
              // B=C.
              const int eq = v.indexOfChar('=');
              if (eq <= 0)
                  return "--set needs NAME=VALUE, not \"" + v + "\"";
              o.sets.emplace_back(v.substring(0, eq).trim(), v.substring(eq + 1).trim());
              return juce::String();
          } },
        { "--out", true, [](Options& o, const juce::String& v) { return path("--out", v, o.outPath); } },
        { "--bank", true, [](Options& o, const juce::String& v) { return path("--bank", v, o.bankPath); } },
        { "--patch", true, [](Options& o, const juce::String& v) { return path("--patch", v, o.patchPath); } },
        { "--save-patch", true, [](Options& o, const juce::String& v) { return path("--save-patch", v, o.savePatchPath); } },
        { "--export-bank", true, [](Options& o, const juce::String& v) { return path("--export-bank", v, o.exportBankPath); } },
        { "--snapshot", true, [](Options& o, const juce::String& v) { return path("--snapshot", v, o.snapshotPath); } },
        { "--scale", true, [](Options& o, const juce::String& v) { return numberIn("--scale", v, 0.1, 4.0, o.scale); } },
        { "--help", false, [](Options& o, const juce::String&) { o.help = true; return juce::String(); } },
    };
    return defs;
}
} // namespace

// A repeated option replaces the earlier value, except --set, which adds to the list.
bool parseOptions(const juce::StringArray& args, Options& options, juce::String& error)
{
    bool sawMidi = false, sawPhrase = false, sawSeconds = false, sawScale = false;

    for (int i = 0; i < args.size(); ++i)
    {
        juce::String name = args[i], value;
        bool inlineValue = false;
        // Accepts --rate=44100 as well as --rate 44100. Only the first equals sign splits, so
        // --set=A=5 leaves A=5 as the value.
        if (name.startsWith("--") && name.containsChar('='))
        {
            value = name.fromFirstOccurrenceOf("=", false, false);
            name = name.upToFirstOccurrenceOf("=", false, false);
            inlineValue = true;
        }

        const OptionDef* def = nullptr;
        for (const auto& d : optionDefs())
            if (name == d.name)
                def = &d;

        if (def == nullptr)
        {
            error = name.startsWith("-") ? "unknown option " + name : "unexpected argument \"" + name + "\"";
            return false;
        }

        if (def->takesValue && ! inlineValue)
        {
            if (i + 1 >= args.size())
            {
                error = name + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, so a value may begin with a dash.
            // Stepping i keeps the loop from reading it again as an option.
            value = args[++i];
        }
        else if (! def->takesValue && inlineValue)
        {
            error = name + " takes no value";
            return false;
        }

        // Returns before the rules below, so --help alone is not refused for having nothing to do.
        // Arguments after it are not read, but an error in an earlier one still wins.
        if (name == "--help")
        {
            options.help = true;
            return true;
        }

        // Options starts with a phrase and a scale already set, so its fields cannot tell whether
        // the option was given; these flags can.
        sawMidi = sawMidi || name == "--midi";
        sawPhrase = sawPhrase || name == "--phrase";
        sawSeconds = sawSeconds || name == "--seconds";
        sawScale = sawScale || name == "--scale";

        error = def->apply(options, value);
        if (error.isNotEmpty())
            return false;
    }

    if (sawMidi && sawPhrase)
        error = "give either --midi or --phrase, not both";
    else if (sawSeconds && options.untilSilent)
        error = "give either --seconds or --until-silent, not both";
    else if (sawScale && options.snapshotPath.isEmpty())
        error = "--scale goes with --snapshot FILE.png";
    else if (options.outPath.isEmpty() && options.snapshotPath.isEmpty() && options.savePatchPath.isEmpty()
             && options.exportBankPath.isEmpty())
        error = "nothing to do: give --out FILE.wav (or --snapshot, --save-patch, --export-bank)";

    return error.isEmpty();
}
} // namespace VeskRender
