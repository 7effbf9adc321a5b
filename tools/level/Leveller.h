#pragma once

#include "Profile.h"

#include <map>
#include <string>

namespace Vesk::Bank
{
// Trims are written with three decimals and kept in this range.
constexpr double lowestTrim = 0.05, highestTrim = 50.0;
// The search stops this close to the target; rounding to three decimals adds a little.
constexpr double levelPrecision = 0.03;

struct Levelled
{
    int index = 0;
    double lufsBefore = 0, trimBefore = 0;
    double trim = 0, lufsAfter = 0, truePeak = 0;
    int renders = 0;
};

// The loudness every program is levelled to: program 0's, on the chord phrase, with its trim.
double referenceLufs(const Program& program0, const PlaySpec& play);

// Finds the three-decimal trim at which the program's audition phrase measures `target`.
// The output stage saturates (half the trim, then tanh), so loudness is not proportional to
// the trim: each step re-renders and corrects by the slope measured between the last two.
Levelled levelProgram(const Program& program, double target, const PlaySpec& play);

// The trim as the bank source writes it.
std::string trimText(double trim);

// The source text with the trim line of each program in `trims` (index -> trim) rewritten,
// or, for a program without one, a trim line added after its "program" line. Every other
// byte stays as it was.
std::string withTrims(const std::string& sourceText, const std::vector<BankSource::Program>& programs,
                      const std::map<int, double>& trims);
} // namespace Vesk::Bank
