/*
 * Holds the measured bank to its promises: each check walks the programs, compares values or
 * measured figures with the limits and returns its faults as text. Programs and profiles are
 * matched by position, so both vectors must be filled, in the same order, before the checks that
 * read profiles are run. The level check also needs the reference loudness. The checks change
 * nothing in the bank and do not depend on one another, so their order in the table decides only
 * the order of the output.
 */
#include "Promises.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace Vesk::Bank
{
namespace
{
std::string format(const char* pattern, double a, double b = 0.0)
{
    // The pattern may take one or two doubles; with one, b is ignored. Text beyond 159 characters
    // would be cut off.
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, pattern, a, b);
    return buffer;
}

bool in(const std::string& category, std::initializer_list<const char*> list)
{
    for (const char* c : list)
        if (category == c)
            return true;
    return false;
}
} // namespace

const std::vector<std::string>& knownCategories()
{
    static const std::vector<std::string> list { "LAYER", "PAD",  "STRINGS", "CHOIR", "ORGAN", "BRASS", "FX",
                                                 "KEYS",  "PLUCK", "BELL",   "BASS",  "LEAD",  "ARP",   "SPLIT" };
    return list;
}

std::string label(const Program& p)
{
    // programsNamed in vesk-level reads the number back from exactly this form, the word, the
    // number, a space and a quote. A change here must be made there too, or --check can no longer
    // filter faults by range.
    return "program " + std::to_string(p.index) + " \"" + p.name + "\"";
}

Faults checkNames(const Bank& bank)
{
    Faults faults;
    const auto& known = knownCategories();
    for (const auto& p : bank.programs)
    {
        const auto space = p.name.find(' ');
        const auto word = p.name.substr(0, space);
        // all_of is true for an empty word, so a name that starts with a space needs the separate
        // empty test.
        const bool upper = ! word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
        // The length is tested before the character after the space is read. "PAD" has no space,
        // "PAD " has nothing after it and "PAD  Warm" has two spaces: all three are faults.
        if (space == std::string::npos || ! upper || space + 1 >= p.name.size() || p.name[space + 1] == ' ')
            faults.push_back(label(p) + ": a name is an upper-case category word, one space and a name");
        else if (std::find(known.begin(), known.end(), word) == known.end())
            faults.push_back(label(p) + ": category " + word + " is not one of the bank's categories");
        // Length and comma are tested whatever the category word gave, so one name can earn
        // several faults.
        if (p.name.size() > maxNameLength)
            faults.push_back(label(p) + ": " + std::to_string(p.name.size()) + " characters, at most 24");
        if (p.name.find(',') != std::string::npos)
            faults.push_back(label(p) + ": a name holds no comma");
    }
    return faults;
}

Faults checkCategories(const Bank& bank)
{
    Faults faults;
    std::vector<std::string> order; // categories in the order they start
    std::map<std::string, int> count;
    for (size_t i = 0; i < bank.programs.size(); ++i)
    {
        const auto& c = bank.programs[i].category;
        // A new run starts wherever the category differs from the program before. In PAD, BASS,
        // PAD the third program finds PAD already counted and is reported, once for the run and
        // not for each program in it.
        if (i == 0 || c != bank.programs[i - 1].category)
        {
            if (count.count(c) != 0)
                faults.push_back(label(bank.programs[i]) + ": category " + c + " starts again here; its programs must sit together");
            order.push_back(c);
        }
        ++count[c];
    }
    // Runs of the same category are added together here, so splitting a category does not get it
    // under the limit.
    for (const auto& [c, n] : count)
        if (n > maxPerCategory)
            faults.push_back("category " + c + " has " + std::to_string(n) + " programs, at most 20");
    if ((int) count.size() < minCategories)
        faults.push_back("the bank has " + std::to_string(count.size()) + " categories, at least 10");
    return faults;
}

Faults checkEngines(const Bank& bank)
{
    Faults faults;
    int s3 = 0, pluck = 0, both = 0;
    for (size_t i = 0; i < bank.programs.size(); ++i)
    {
        const auto& t = bank.profiles[i].traits;
        if (! t.s3.heard && ! t.pluck.heard)
            faults.push_back(label(bank.programs[i]) + ": no engine is heard (both key ranges empty or volumes 0)");
        // Each bool adds 0 or 1. A program lands in at most one of the three counts, and one with
        // no heard engine in none.
        both += t.s3.heard && t.pluck.heard;
        s3 += t.s3.heard && ! t.pluck.heard;
        pluck += t.pluck.heard && ! t.s3.heard;
    }
    const std::pair<const char*, int> mixes[] { { "S3 alone", s3 }, { "Pluck alone", pluck }, { "both engines", both } };
    // These faults concern the bank as a whole. They say "programs", which programsNamed does not
    // take for a program's name, so --check shows them for every range.
    for (const auto& [what, n] : mixes)
        if (n < minProgramsPerEngineMix)
            faults.push_back(std::string(what) + " in " + std::to_string(n) + " programs, at least 30");
    return faults;
}

Faults checkLevels(const Bank& bank)
{
    Faults faults;
    for (size_t i = 0; i < bank.programs.size(); ++i)
    {
        const auto& p = bank.programs[i];
        const auto& f = bank.profiles[i];
        const double audition = f.auditionLufs - bank.reference, chord = f.chordLufs - bank.reference;
        // Written as a negated "within" so that NaN counts as a fault. With the reference at -18
        // LUFS, an audition at -18.8 is off by -0.8 and passes, while a chord at -22.5 is off by
        // -4.5 and fails the wider limit below.
        if (! (std::abs(audition) <= auditionToleranceLu))
            faults.push_back(label(p) + ": " + p.phrase + format(" at %.2f LUFS, %+.2f LU from program 0 (at most 1): level it with vesk-level", f.auditionLufs, audition));
        if (! (std::abs(chord) <= chordToleranceLu))
            faults.push_back(label(p) + format(": chord at %.2f LUFS, %+.2f LU from program 0 (at most 4)", f.chordLufs, chord));
    }
    return faults;
}

Faults checkPeaks(const Bank& bank)
{
    Faults faults;
    for (size_t i = 0; i < bank.programs.size(); ++i)
    {
        const auto& p = bank.programs[i];
        const auto& f = bank.profiles[i];
        if (! f.finite)
            faults.push_back(label(p) + ": renders samples that are not finite");
        if (! (f.auditionTruePeak <= maxTruePeakDb))
            faults.push_back(label(p) + ": " + p.phrase + format(" true peak %.2f dBTP, at most -1", f.auditionTruePeak));
        // The figure is a share and the message a percentage: 0.0025 is printed as 0.250 % and
        // exceeds the limit of 0.001.
        if (! (f.hotFraction <= maxHotShare))
            faults.push_back(label(p) + format(": poly18 has %.3f %% of samples at |x| >= 0.9, at most 0.1 %%", 100.0 * f.hotFraction));
    }
    return faults;
}

Faults checkTails(const Bank& bank)
{
    Faults faults;
    // Exactly 8 s still passes; NaN does not.
    for (size_t i = 0; i < bank.programs.size(); ++i)
        if (! (bank.profiles[i].tail <= maxTailSeconds))
            faults.push_back(label(bank.programs[i]) + format(": tail reaches -90 dBFS %.2f s after the last note-off, at most 8 s (shorter reverb or echo)", bank.profiles[i].tail));
    return faults;
}

Faults checkDistinct(const Bank& bank)
{
    Faults faults;
    const auto n = bank.programs.size();
    // b starts after a, so each pair is compared once: 100 programs make 4950 pairs.
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a + 1; b < n; ++b)
        {
            const auto& pa = bank.programs[a];
            const auto& pb = bank.programs[b];
            // Only the values are compared, so two programs that differ in nothing but name or
            // trim are the same. The continue keeps such a pair from being reported a second time
            // for its distance.
            if (pa.patch.values == pb.patch.values)
            {
                faults.push_back(label(pa) + " and " + label(pb) + ": the same 150 values");
                continue;
            }
            const double d = distance(bank.profiles[a], bank.profiles[b]);
            if (! (d >= minDistanceDb))
                faults.push_back(label(pa) + " and " + label(pb) + format(": sound alike, distance %.2f dB (at least 3)", d));
        }
    return faults;
}

Faults checkCategoryPromises(const Bank& bank)
{
    Faults faults;
    for (size_t i = 0; i < bank.programs.size(); ++i)
    {
        const auto& p = bank.programs[i];
        const auto& f = bank.profiles[i];
        const auto& t = f.traits;
        const auto& c = p.category;
        const auto fault = [&](const std::string& what) { faults.push_back(label(p) + ": " + what); };

        if (in(c, { "LAYER", "SPLIT" }) && ! (t.s3.heard && t.pluck.heard))
            fault(c + " needs both engines heard, has " + t.engines());
        // rangesOverlap is false unless both engines are heard, so a SPLIT with a single engine
        // gets only the fault above.
        if (c == "SPLIT" && t.rangesOverlap())
            fault("SPLIT key ranges overlap: S3 " + std::to_string(t.s3.lowNote) + "-" + std::to_string(t.s3.highNote) + ", Pluck "
                  + std::to_string(t.pluck.lowNote) + "-" + std::to_string(t.pluck.highNote));
        if (c == "PAD" && ! (f.attack >= padMinAttack))
            fault(format("PAD attack %.0f ms, at least 100 ms", 1000.0 * f.attack));
        if (in(c, { "STRINGS", "BRASS" }) && ! (f.attack >= bowedMinAttack))
            fault(c + format(" attack %.0f ms, at least 20 ms", 1000.0 * f.attack));
        // Sustain is a level of at most 0 dB, decay a fall of at least 0 dB, hence the opposite
        // signs of their limits: a sustain of -4 passes and -7 fails, a decay of 35 passes and 25
        // fails.
        if (in(c, { "STRINGS", "BRASS", "ORGAN", "CHOIR" }) && ! (f.sustainDb >= minSustainDb))
            fault(c + format(" level after 1.5 s held is %.1f dB from its peak, at most 6 dB down", f.sustainDb));
        if (in(c, { "KEYS", "PLUCK", "BELL" }) && ! (f.decayDb >= minDecayDb))
            fault(c + format(" held C4 falls %.1f dB by 3 s, at least 30 dB", f.decayDb));
        if (c == "BASS")
        {
            // The mono setting of an engine that is not heard does not matter.
            if ((t.s3.heard && ! t.s3.mono) || (t.pluck.heard && ! t.pluck.mono))
                fault("BASS must be mono in every heard engine (Osc1MonoPoly < 5, Osc2Mono < 5)");
            if (! (f.lowShare >= bassMinLowShare))
                fault(format("BASS has %.0f %% of its energy below 500 Hz at C2, at least 50 %%", 100.0 * f.lowShare));
        }
        if (c == "LEAD")
        {
            const auto ok = [](const EngineTraits& e) { return ! e.heard || e.mono || e.glides; };
            if (! ok(t.s3) || ! ok(t.pluck))
                fault("LEAD must be mono or glide (portamento >= 1.5) in every heard engine");
        }
        // An arpeggiator counts only in an engine that is heard. The measured effect is looked at
        // once that holds, so an ARP program gets one of these two faults, not both.
        if (c == "ARP" && ! ((t.s3.heard && t.s3.arpeggiates) || (t.pluck.heard && t.pluck.arpeggiates)))
            fault("ARP needs the arpeggiator of a heard engine on");
        else if (c == "ARP" && ! (f.arpEffectDb >= minArpEffectDb))
            fault(format("ARP arpeggio changes the held chord's envelope by %.1f dB, at least 3 dB (does its gate pattern play?)",
                         f.arpEffectDb));
    }
    return faults;
}

const std::vector<Check>& allChecks()
{
    // The name is what --check prints before each fault. A new check has to be entered here to be
    // run.
    static const std::vector<Check> checks {
        { "names", checkNames },   { "categories", checkCategories }, { "engines", checkEngines },
        { "levels", checkLevels }, { "peaks", checkPeaks },           { "tails", checkTails },
        { "distinct", checkDistinct }, { "category promises", checkCategoryPromises },
    };
    return checks;
}
} // namespace Vesk::Bank
