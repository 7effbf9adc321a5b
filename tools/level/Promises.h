#pragma once

#include "Profile.h"

#include <string>
#include <vector>

// What the factory bank promises, in numbers, and the checks that hold it to them. Each check
// returns one line per fault, naming the program and the figure, empty when all is well.
namespace Vesk::Bank
{
// Level: every audition phrase within 1 LU of program 0 on the chord, every chord within 4 LU.
constexpr double auditionToleranceLu = 1.0;
constexpr double chordToleranceLu = 4.0;
// Output stage: the saturation is not the limiter.
constexpr double maxTruePeakDb = -1.0;      // on the audition phrase
constexpr double maxHotShare = 0.001;       // of samples with |x| >= 0.9 on poly18
// Tail: the processor tells hosts 8 s.
constexpr double maxTailSeconds = 8.0;
// Distinctness: a pair closer than this differs less than one program does from itself
// under another random start (up to 3.8 dB for program 0), and about as much as one small
// knob turn (low-pass +0.5: 1.7 dB, detune +1: 2.1 dB).
constexpr double minDistanceDb = 3.0;
// Categories.
constexpr int minCategories = 10, maxPerCategory = 20;
constexpr int minProgramsPerEngineMix = 30; // S3 alone, Pluck alone, both
constexpr double padMinAttack = 0.100;      // s
constexpr double bowedMinAttack = 0.020;    // STRINGS, BRASS
constexpr double minSustainDb = -6.0;       // STRINGS, BRASS, ORGAN, CHOIR at 1.5 s held
constexpr double minDecayDb = 30.0;         // KEYS, PLUCK, BELL by 3 s held
constexpr double bassMinLowShare = 0.5;     // of the energy below 500 Hz at C2
// ARP: the arpeggio must move the held chord's envelope at least as far as two programs
// must differ; an arpeggiator that is on but gated silent moves it by exactly 0 dB.
constexpr double minArpEffectDb = 3.0;
constexpr size_t maxNameLength = 24;

// The category words of the bank, in bank order.
const std::vector<std::string>& knownCategories();

struct Bank
{
    std::vector<Program> programs;
    std::vector<Profile> profiles; // one per program, same order
    double reference = 0.0;        // program 0 on the chord phrase, LUFS
};

using Faults = std::vector<std::string>;

Faults checkNames(const Bank&);       // category word + name, length, comma, known category
Faults checkCategories(const Bank&);  // contiguous, how many, none too large
Faults checkEngines(const Bank&);     // every program heard; the three engine mixes counted
Faults checkLevels(const Bank&);      // loudness against program 0
Faults checkPeaks(const Bank&);       // true peak, poly18 saturation, finite samples
Faults checkTails(const Bank&);
Faults checkDistinct(const Bank&);    // distance and identical values
Faults checkCategoryPromises(const Bank&);

struct Check
{
    const char* name;
    Faults (*run)(const Bank&);
};
const std::vector<Check>& allChecks();

// The program as faults name it: 17 "PAD Warm".
std::string label(const Program& p);
} // namespace Vesk::Bank
