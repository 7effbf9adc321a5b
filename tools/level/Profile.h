#pragma once

#include "BankSource.h"
#include "ProgramRender.h"
#include "Traits.h"

#include <string>
#include <vector>

namespace Vesk::Bank
{
// A program of the bank with what the tools need beside its sound.
struct Program
{
    int index = 0;
    std::string name, category, phrase { "chord" }, about;
    VeskProcessor::Patch patch;
};

// The source's programs, in order (the category is the name's first word), with their values
// and trims as vesk-bankc compiles them and the processor reads them back.
std::vector<Program> programsOf(const std::vector<BankSource::Program>& source);
std::string categoryOf(const std::string& name);

// Every figure the bank checks and the report use, from five renders of the program:
//   chord   the C major triad held 2 s, with its tail: loudness, attack, sustain,
//           brightness, the spectrum and envelope compared between programs, tail
//   audition its own phrase (chord, melody or arp), with its tail: loudness, true peak, tail
//   poly18  18 notes held to 3 s, 3.5 s rendered: samples at or above 0.9
//   held    C4 held 4 s, 3.5 s rendered: decay after 3 s
//   low     C2 held 4 s, 2 s rendered: energy below 500 Hz
// and, for a program that switches an arpeggiator on, the arp phrase (3.5 s) played as it is
// and with both arpeggiators off: how far the arpeggio moves the envelope.
struct Profile
{
    int index = 0;
    Traits traits;

    double chordLufs = 0, chordTruePeak = 0;
    double auditionLufs = 0, auditionTruePeak = 0;
    double hotFraction = 0;   // poly18: share of samples with |x| >= 0.9
    double centroidHz = 0;    // chord, while held and 0.5 s after
    double attack = 0;        // chord: seconds to within 3 dB of the peak
    double sustainDb = 0;     // chord: level at 1.5 s against the peak (<= 0)
    double decayDb = 0;       // held: dB fallen from the peak by 3 s (>= 0)
    double lowShare = 0;      // low: share of energy below 500 Hz over the first 2 s
    double tail = 0;          // longest of chord and audition: seconds to -90 dBFS
    double arpEffectDb = 0;   // arp: RMS difference of the envelopes with and without the arpeggiators
    bool finite = true;
    std::vector<double> spectrumDb, envelopeDb; // chord: the distance measure's two parts
};

// Figures that the checks hold to, in one place.
constexpr double chordHoldEnd = 2.0;
constexpr double sustainAt = 1.5;
constexpr double decayAt = 3.0;
constexpr double lowSplitHz = 500.0;
constexpr double compareSeconds = 4.0; // of the chord take: 2 s held, 2 s of release

Profile measureProgram(const Program& program, const PlaySpec& play);
std::vector<Profile> measurePrograms(const std::vector<Program>& programs, const PlaySpec& play, int jobs);

// The audition phrase only: loudness and true peak.
Take auditionTake(const Program& program, const PlaySpec& play);

// How alike two programs sound: the root of the sum of squares of the RMS differences of
// their level-normalised third-octave spectra and of their envelopes (dB).
double distance(const Profile& a, const Profile& b);
} // namespace Vesk::Bank
