/*
 * Turns the entries of the bank source into playable programs and measures each one by rendering
 * fixed phrases and reducing the takes to figures. programsOf supplies the patches, measureProgram
 * sends them through renderProgram one phrase at a time and fills a Profile, and measurePrograms
 * spreads that work over threads. distance then compares two finished profiles without rendering
 * anything.
 */
#include "Profile.h"

#include "Features.h"
#include "Parallel.h"
#include "params/Params.h"

#include <cmath>

namespace Vesk::Bank
{
std::string categoryOf(const std::string& name)
{
    // Without a space, find returns npos and the whole name comes back: "PAD Warm" gives "PAD",
    // "Warm" gives "Warm".
    return name.substr(0, name.find(' '));
}

std::vector<Program> programsOf(const std::vector<BankSource::Program>& source)
{
    // The values and trims as the compiled assets carry them (five and three decimals), read
    // the way the processor reads its factory bank: a key range of 4.765625 (note 61) is
    // written 4.76562 and becomes note 60, and the tools must hear what ships.
    VeskProcessor reader;
    reader.loadPatchesFrom(BankSource::bankText(source), BankSource::trimsText(source));

    std::vector<Program> programs;
    for (size_t i = 0; i < source.size(); ++i)
    {
        const auto& s = source[i];
        Program p;
        p.index = (int) i;
        p.name = s.name;
        p.category = categoryOf(s.name);
        p.phrase = s.phrase;
        p.about = s.about;
        // Patch and source entry are paired by position alone, so both lists must keep the same
        // order.
        p.patch = reader.patches[(int) i];
        programs.push_back(std::move(p));
    }
    return programs;
}

Take auditionTake(const Program& program, const PlaySpec& play)
{
    return renderProgram(program.patch, program.phrase, play);
}

Profile measureProgram(const Program& program, const PlaySpec& play)
{
    Profile p;
    p.index = program.index;
    p.traits = traitsOf(program.patch.values);

    const auto chord = renderProgram(program.patch, "chord", play);
    p.chordLufs = chord.lufs;
    p.chordTruePeak = chord.truePeakDb;
    p.attack = attackSeconds(chord, chordHoldEnd);
    p.sustainDb = levelAgainstPeakDb(chord, sustainAt, chordHoldEnd);
    const auto spectrum = powerSpectrum(chord, 0.0, chordHoldEnd + 0.5);
    p.centroidHz = centroidHz(spectrum, chord.rate);
    p.spectrumDb = thirdOctaveDb(powerSpectrum(chord, 0.0, compareSeconds), chord.rate);
    p.envelopeDb = envelopeShapeDb(chord, compareSeconds);
    p.tail = tailSeconds(chord);
    p.finite = chord.finite;

    // The same phrase with the same settings needs no second render; tail and finite already cover
    // this take.
    if (program.phrase == "chord")
    {
        p.auditionLufs = p.chordLufs;
        p.auditionTruePeak = p.chordTruePeak;
    }
    else
    {
        const auto audition = auditionTake(program, play);
        p.auditionLufs = audition.lufs;
        p.auditionTruePeak = audition.truePeakDb;
        p.tail = std::max(p.tail, tailSeconds(audition));
        p.finite = p.finite && audition.finite;
    }

    // A totalSeconds above 0 also rules out the early stop, so every program is judged over
    // equally many samples.
    auto shortPlay = play;
    shortPlay.totalSeconds = 3.5;
    const auto poly = renderProgram(program.patch, "poly18", shortPlay);
    p.hotFraction = fractionAtOrAbove(poly, 0.9f);

    const auto held = renderProgram(program.patch, "held", shortPlay);
    // The level lies at or below the peak, so the sign is turned: -32 dB becomes a fall of 32.
    p.decayDb = -levelAgainstPeakDb(held, decayAt, decayAt);

    shortPlay.totalSeconds = 2.0;
    const auto low = renderProgram(program.patch, "low", shortPlay);
    p.lowShare = fractionBelow(powerSpectrum(low, 0.0, 2.0), low.rate, lowSplitHz);

    p.finite = p.finite && poly.finite && held.finite && low.finite;

    // An arpeggiator switched on can still play nothing (a gate pattern with every step off
    // silences it), so what it does is measured: the same phrase with both switched off.
    if (p.traits.s3.arpeggiates || p.traits.pluck.arpeggiates)
    {
        // The low phrase cut shortPlay to 2 s; the envelopes below span 3.5 s.
        shortPlay.totalSeconds = 3.5;
        auto still = program.patch;
        for (const char* name : { "Arpeg1Direction", "Arpeg2Direction" })
            still.values[(size_t) Vesk::require(name)] = 0.0f;
        // Both renders share one seed, so differing random starts cannot pass for an arpeggio.
        const auto arp = renderProgram(program.patch, "arp", shortPlay);
        const auto plain = renderProgram(still, "arp", shortPlay);
        p.arpEffectDb = rmsDifference(envelopeShapeDb(arp, 3.5), envelopeShapeDb(plain, 3.5));
        p.finite = p.finite && arp.finite && plain.finite;
    }
    return p;
}

std::vector<Profile> measurePrograms(const std::vector<Program>& programs, const PlaySpec& play, int jobs)
{
    std::vector<Profile> profiles(programs.size());
    // The vector has its full size beforehand and each call writes its own element, so the threads
    // need no lock.
    parallelFor((int) programs.size(), jobs, [&](int i) { profiles[(size_t) i] = measureProgram(programs[(size_t) i], play); });
    return profiles;
}

double distance(const Profile& a, const Profile& b)
{
    // Differences of 2 dB in each part give sqrt(4 + 4) = 2.83 dB, just under minDistanceDb.
    const double s = rmsDifference(a.spectrumDb, b.spectrumDb), e = rmsDifference(a.envelopeDb, b.envelopeDb);
    return std::sqrt(s * s + e * e);
}
} // namespace Vesk::Bank
