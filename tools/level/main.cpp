// vesk-level: levels the factory bank by measurement, checks it, and reports the figures the
// category promises are held to.
//
//   vesk-level [--bank FILE] [--programs A-B] [--seed N] [--jobs N]            level: rewrite trims
//   vesk-level --check [--tolerance LU] [--bank FILE] [--programs A-B] ...     exit 1 on a fault
//   vesk-level --report [--bank FILE] [--programs A-B] ...                     measured features
//   vesk-level --docs FOLDER [--bank FILE] ...                                 listing and picture
//
// Levelling renders each program's audition phrase and finds the trim at which it measures
// the loudness of program 0 on the chord phrase (program 0's own trim is never changed). Only
// the trim lines of the source are rewritten; run vesk-bankc afterwards.
#include "BankDocs.h"
#include "BankSource.h"
#include "Fixed.h"
#include "Leveller.h"
#include "Parallel.h"
#include "Profile.h"
#include "Promises.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace
{
using namespace Vesk::Bank;
namespace BankSource = Vesk::BankSource;

// The options as given. The range starts at 1 because program 0 is the reference, and last stays
// -1 until main knows how many programs the bank holds.
struct Args
{
    std::string bank { "assets/bank/factory.bank" };
    int first = 1, last = -1; // -1: the last program
    // Changes only the wording of the last line of --check, not which programs are looked at.
    bool rangeGiven = false;
    int seed = 1, jobs = 0;
    bool check = false, report = false;
    std::string docs; // folder for the listing and the picture
    double tolerance = 1.0;
    bool help = false;
};

const char* usage =
    "usage: vesk-level [--bank FILE] [--programs A-B] [--seed N] [--jobs N]\n"
    "       vesk-level --check [--tolerance LU] [--bank FILE] [--programs A-B] [--seed N] [--jobs N]\n"
    "       vesk-level --report [--bank FILE] [--programs A-B] [--seed N] [--jobs N]\n"
    "       vesk-level --docs FOLDER [--bank FILE] [--seed N] [--jobs N]\n"
    "Levels each program's audition phrase to program 0's loudness on the chord phrase and\n"
    "rewrites the trim lines of the bank source (default assets/bank/factory.bank; programs\n"
    "1 to the last unless --programs A-B or --programs N). --check only measures: it prints\n"
    "each program's audition loudness and every broken promise of the bank's checks that\n"
    "concerns the range, and exits 1 when a program is off by more than the tolerance\n"
    "(default 1 LU) or a promise is broken; --report prints the measured features; --docs\n"
    "writes the bank listing factory-bank.md and the picture factory-bank.png into FOLDER. Renders at 48 kHz with --seed (default 1) on --jobs threads (default:\n"
    "every core).\n";

// Status 2 means the tool could not do its work, which sets it apart from the 1 that --check
// returns for a bank with faults.
int fail(const std::string& message)
{
    std::fprintf(stderr, "vesk-level: %s\n", message.c_str());
    return 2;
}

bool parseInt(const std::string& text, int& out)
{
    // strtol would turn an empty text into 0 with end at the terminator, which looks like success.
    if (text.empty())
        return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // end must have reached the terminator, so "12x" is refused. The upper bound is the largest
    // int, so the cast below cannot change the number.
    if (*end != '\0' || v < 0 || v > 2147483647L)
        return false;
    out = (int) v;
    return true;
}

// Stops at the first option it cannot take and returns false with the reason in error; a may be
// partly filled by then.
bool parseArgs(int argc, char** argv, Args& a, std::string& error)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Takes the next argument whatever it looks like and moves i past it, so the loop does not
        // read it again as an option.
        const auto value = [&](std::string& out) {
            if (i + 1 >= argc)
            {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h")
            a.help = true;
        else if (arg == "--check")
            a.check = true;
        else if (arg == "--report")
            a.report = true;
        else if (arg == "--docs")
        {
            if (! value(a.docs))
                return false;
        }
        else if (arg == "--bank")
        {
            if (! value(a.bank))
                return false;
        }
        else if (arg == "--programs")
        {
            if (! value(v))
                return false;
            const auto dash = v.find('-');
            // "3-7" gives 3 and 7, and "5" gives 5 for both ends. "-3" and "3-" leave one side
            // empty, which parseInt refuses.
            const bool ok = dash == std::string::npos ? parseInt(v, a.first) && parseInt(v, a.last)
                                                      : parseInt(v.substr(0, dash), a.first) && parseInt(v.substr(dash + 1), a.last);
            if (! ok || a.first > a.last)
            {
                error = "--programs takes A-B or N (program numbers from 0), not '" + v + "'";
                return false;
            }
            a.rangeGiven = true;
        }
        else if (arg == "--seed" || arg == "--jobs")
        {
            // When the value is absent v is still empty, and the message below replaces the one
            // that value has set.
            if (! value(v) || ! parseInt(v, arg == "--seed" ? a.seed : a.jobs))
            {
                error = arg + " takes a whole number, not '" + v + "'";
                return false;
            }
        }
        else if (arg == "--tolerance")
        {
            if (! value(v))
                return false;
            char* end = nullptr;
            a.tolerance = std::strtod(v.c_str(), &end);
            // An empty text parses as 0 and falls to the second test, which also refuses negative
            // numbers and NaN.
            if (*end != '\0' || ! (a.tolerance > 0.0))
            {
                error = "--tolerance takes a positive number of LU, not '" + v + "'";
                return false;
            }
        }
        else
        {
            error = "unknown option '" + arg + "' (see --help)";
            return false;
        }
    }
    // Each mode given adds 1. A sum of 0 is allowed and means levelling, the mode that rewrites
    // the bank source.
    if ((int) a.check + (int) a.report + (int) ! a.docs.empty() > 1)
    {
        error = "give one of --check, --report and --docs";
        return false;
    }
    return true;
}

bool readFile(const std::string& path, std::string& text)
{
    // Binary mode leaves the line ends as they are, which withTrims relies on to keep every other
    // byte of the source.
    std::ifstream in(path, std::ios::binary);
    if (! in)
        return false;
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

bool writeFile(const std::string& path, const std::string& text)
{
    // The text goes to a second file in the same folder, which takes the bank's name only when
    // written. If the write is seen to fail, the function returns before the rename and the bank
    // keeps its old content.
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary);
        out << text;
        if (! out.good())
            return false;
    }
    // The block above has closed the stream by now, so the file is no longer open when it is
    // renamed.
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

// Measures and trims the chosen programs in parallel, then prints the table and rewrites the
// source from a single thread. Programs that miss the target are marked in the table but do not
// change the exit status; only a failed write does.
int level(const Args& args, const std::string& text, const BankSource::Result& source, const std::vector<Program>& programs,
          double target, const PlaySpec& play)
{
    // Links a slot in results to a program number: a range of 0-3 gives 1, 2, 3. A range of 0
    // alone leaves the list empty, and the source then stays as it is.
    std::vector<int> chosen;
    for (int i = args.first; i <= args.last; ++i)
        if (i != 0) // program 0 is the reference: its trim stays
            chosen.push_back(i);

    std::vector<Levelled> results(chosen.size());
    // k is the slot and not the program number. Each call writes its own slot, so the table comes
    // out in program order whichever thread finishes first.
    parallelFor((int) chosen.size(), args.jobs,
                [&](int k) { results[(size_t) k] = levelProgram(programs[(size_t) chosen[(size_t) k]], target, play); });

    std::printf("%4s  %-24s  %-8s  %-6s  %11s  %6s  %6s  %10s  %6s\n", "#", "name", "category", "phrase", "LUFS before",
                "trim", "was", "LUFS after", "dBTP");
    std::map<int, double> trims;
    int off = 0;
    for (const auto& r : results)
    {
        const auto& p = programs[(size_t) r.index];
        // Wider than levelPrecision (0.03) to leave room for the rounding of the trim to three
        // decimals. A NaN loudness is not within.
        const bool within = std::abs(r.lufsAfter - target) <= 0.1;
        off += within ? 0 : 1;
        std::printf("%4d  %-24s  %-8s  %-6s  %11s  %6s  %6s  %10s  %6s%s\n", r.index, p.name.c_str(), p.category.c_str(),
                    p.phrase.c_str(), fixed(r.lufsBefore, 2).c_str(), trimText(r.trim).c_str(), trimText(r.trimBefore).c_str(),
                    fixed(r.lufsAfter, 2).c_str(), fixed(r.truePeak, 1).c_str(),
                    within ? "" : r.trim <= lowestTrim || r.trim >= highestTrim ? "  trim at its limit" : "  off by more than 0.1 LU");
        // Also kept for a program that stayed off the target: its best trim found is written all
        // the same.
        trims[r.index] = r.trim;
    }

    const auto updated = withTrims(text, source.programs, trims);
    // When every trim comes out as it was, the texts are equal and the file is not touched.
    if (updated != text && ! writeFile(args.bank, updated))
        return fail("cannot write " + args.bank);
    std::printf("%zu programs levelled to %.2f LUFS, %d off by more than 0.1 LU; %s %s. Now run vesk-bankc.\n",
                results.size(), target, off, updated != text ? "rewrote the trims in" : "no trim changed in", args.bank.c_str());
    return 0;
}

// Which programs a fault is about (each named as: program 17 "PAD Warm"); none for a fault of
// the whole bank.
std::vector<int> programsNamed(const std::string& fault)
{
    std::vector<int> named;
    // 8 is the length of "program ", so each search goes on behind the last match and a fault
    // about a pair yields both numbers.
    for (size_t at = fault.find("program "); at != std::string::npos; at = fault.find("program ", at + 8))
    {
        size_t i = at + 8;
        int n = 0;
        bool digits = false;
        for (; i < fault.size() && fault[i] >= '0' && fault[i] <= '9'; ++i, digits = true)
            n = n * 10 + (fault[i] - '0');
        // The quote tells a program's name from a mere mention: checkLevels writes "from program 0
        // (at most 1)", where a bracket follows the number, and program 0 must not count as named
        // there.
        if (digits && i + 1 < fault.size() && fault[i] == ' ' && fault[i + 1] == '"')
            named.push_back(n);
    }
    return named;
}

// Prints two things that both decide the exit status: the audition loudness of the range against
// --tolerance, and the bank's promises against their own fixed limits. With --tolerance 2 a
// program 1.5 LU off is not marked OFF, yet still breaks the levels promise and makes the status
// 1.
int check(const Args& args, const std::vector<Program>& programs, double target, const PlaySpec& play)
{
    // Distinctness compares every pair, so the whole bank is measured.
    Bank bank;
    bank.programs = programs;
    bank.profiles = measurePrograms(programs, play, args.jobs);
    bank.reference = target;

    int off = 0;
    std::printf("%4s  %-24s  %-6s  %6s  %8s  %6s  %6s\n", "#", "name", "phrase", "trim", "LUFS", "off", "dBTP");
    for (int i = args.first; i <= args.last; ++i)
    {
        const auto& p = programs[(size_t) i];
        const auto& f = bank.profiles[(size_t) i];
        const double deviation = f.auditionLufs - target;
        // Negated so that a NaN deviation is marked as well.
        const bool bad = ! (std::abs(deviation) <= args.tolerance);
        off += bad ? 1 : 0;
        std::printf("%4d  %-24s  %-6s  %6s  %8s  %+6.2f  %6s%s\n", p.index, p.name.c_str(), p.phrase.c_str(),
                    trimText(p.patch.trim).c_str(), fixed(f.auditionLufs, 2).c_str(), deviation,
                    fixed(f.auditionTruePeak, 1).c_str(), bad ? "  OFF" : "");
    }
    std::printf("%d of %d programs off by more than %.2f LU from %.2f LUFS\n", off, args.last - args.first + 1, args.tolerance, target);

    // The bank's promises, for the programs of the range and the bank as a whole.
    int faults = 0;
    for (const auto& c : allChecks())
        for (const auto& fault : c.run(bank))
        {
            const auto named = programsNamed(fault);
            // A fault that names no program concerns the whole bank and is shown for every range.
            // Of a pair, one program inside is enough: 3 and 40 sounding alike shows up for 1-10.
            bool shown = named.empty();
            for (int n : named)
                shown = shown || (n >= args.first && n <= args.last);
            if (shown)
            {
                std::printf("%s: %s\n", c.name, fault.c_str());
                ++faults;
            }
        }
    std::printf("%d broken promise(s)%s\n", faults, args.rangeGiven ? " in the range and the bank as a whole" : "");
    return off == 0 && faults == 0 ? 0 : 1;
}

// Only reports: no limit is applied, loudness is given in absolute LUFS without a reference, and
// the status is 0 whatever the figures are.
int report(const Args& args, const std::vector<Program>& programs, const PlaySpec& play)
{
    // The closest program is searched over the whole bank, so every program is measured.
    const auto profiles = measurePrograms(programs, play, args.jobs);
    std::printf("%4s  %-24s  %-6s  %-5s  %6s  %6s  %5s  %6s  %6s  %6s  %5s  %5s  %5s  %4s  %5s  %9s\n", "#", "name", "phrase", "heard",
                "chord", "audit", "dBTP", "hot%", "bright", "attack", "sust", "decay", "<500", "tail", "arp", "closest");
    std::printf("%4s  %-24s  %-6s  %-5s  %6s  %6s  %5s  %6s  %6s  %6s  %5s  %5s  %5s  %4s  %5s  %9s\n", "", "", "", "", "LUFS", "LUFS",
                "", "poly18", "Hz", "ms", "dB", "dB@3s", "C2 %", "s", "dB", "# dist dB");
    for (int i = args.first; i <= args.last; ++i)
    {
        const auto& p = profiles[(size_t) i];
        // With no other program in the bank these start values are what gets printed.
        int closest = -1;
        double nearest = 1e9;
        // The strict comparison keeps the first of equally close programs, the one with the lower
        // number.
        for (const auto& q : profiles)
            if (q.index != p.index && distance(p, q) < nearest)
            {
                nearest = distance(p, q);
                closest = q.index;
            }
        const auto& prog = programs[(size_t) i];
        // Shares are scaled to percent and the attack to milliseconds to match the units in the
        // second heading line.
        std::printf("%4d  %-24s  %-6s  %-5s  %6s  %6s  %5s  %6.3f  %6.0f  %6.0f  %5.1f  %5.1f  %5.0f  %4.1f  %5.1f  %3d %5.2f\n", i,
                    prog.name.c_str(), prog.phrase.c_str(), p.traits.engines(), fixed(p.chordLufs, 1).c_str(),
                    fixed(p.auditionLufs, 1).c_str(), fixed(p.auditionTruePeak, 1).c_str(), 100.0 * p.hotFraction, p.centroidHz,
                    1000.0 * p.attack, p.sustainDb, p.decayDb, 100.0 * p.lowShare, p.tail, p.arpEffectDb, closest, nearest);
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // Declared first so that it is destroyed last: JUCE stays initialised for as long as the
    // processors created below exist.
    juce::ScopedJuceInitialiser_GUI juce;

    Args args;
    std::string error;
    if (! parseArgs(argc, argv, args, error))
        return fail(error);
    // Reached only when every argument could be parsed, so --help beside an unknown option ends in
    // the error instead.
    if (args.help)
    {
        std::fputs(usage, stdout);
        return 0;
    }

    std::string text;
    if (! readFile(args.bank, text))
        return fail("cannot read " + args.bank);
    const auto source = BankSource::parse(text);
    if (! source.error.empty())
        return fail(args.bank + ": " + source.error);
    if (source.programs.empty())
        return fail(args.bank + ": no programs");

    const int count = (int) source.programs.size();
    // A copy, because the end of the range can be settled only once the bank is read: with 128
    // programs, -1 becomes 127.
    Args a = args;
    if (a.last < 0)
        a.last = count - 1;
    // Checking the end is enough for a given range, since parseArgs has made sure that first is
    // not above last. A bank of one program with the default range ends up as 1 to 0, which the
    // loops pass over.
    if (a.last >= count)
        return fail("--programs reaches past the last program, " + std::to_string(count - 1));

    const auto programs = programsOf(source.programs);
    // Filled by position (rate, block, seed), so the order of these fields in PlaySpec matters;
    // the rest keep their defaults. The reference and all programs are rendered with this one
    // spec, which makes their loudness comparable.
    const PlaySpec play { 48000.0, 512, args.seed };
    const auto started = std::chrono::steady_clock::now();

    int status = 0;
    if (args.report)
        status = report(a, programs, play);
    else if (! args.docs.empty())
    {
        Bank bank;
        bank.programs = programs;
        // The listing covers the whole bank, so --programs has no effect on what is measured here.
        bank.profiles = measurePrograms(programs, play, args.jobs);
        // Element 0 exists, since an empty bank was refused above. Its chord figure serves as the
        // reference, which saves a further render.
        bank.reference = bank.profiles[0].chordLufs;
        // A relative folder is resolved against the working directory; an absolute path is taken
        // as it is.
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(args.docs));
        if (! writeDocs(bank, folder, error))
            return fail(error);
        std::printf("wrote %s and %s\n", folder.getChildFile("factory-bank.md").getFullPathName().toRawUTF8(),
                    folder.getChildFile("factory-bank.png").getFullPathName().toRawUTF8());
    }
    else
    {
        // The target is measured anew in each run and stored nowhere, so editing program 0 moves
        // the level that all the others are held to.
        const double target = referenceLufs(programs[0], play);
        std::printf("reference: program 0 \"%s\" on chord at trim %s: %.2f LUFS\n", programs[0].name.c_str(),
                    trimText(programs[0].patch.trim).c_str(), target);
        status = args.check ? check(a, programs, target, play) : level(a, text, source, programs, target, play);
    }

    // Goes to stderr so that the tables on stdout can be redirected without it.
    std::fprintf(stderr, "vesk-level: %.1f s on %d threads\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), workerCount(args.jobs));
    return status;
}
