#pragma once

#include <string>
#include <vector>

// The factory bank's editable source: per program its name, its trim and only the
// parameters it sets away from the table defaults, by parameter name.
//
//   program LAYER FM Piano + Pad H
//   phrase chord
//   about Soft FM piano over a slow pad
//   trim 0.362
//   Osc1Attack = 0.5
//
// "phrase" names the audition phrase the level tool and the bank checks play: chord
// (polyphonic programs), melody (mono programs) or arp (arpeggiated programs); chord when
// absent. "about" is a one-line description for the bank listing, at most 80 characters.
// Neither reaches the compiled assets. Blank lines and lines starting with '#' are ignored. Values are bank units: a choice
// parameter takes its choice value (Arpeg1ClockDivide = 16, Arpeg1Octave = 24).
namespace Vesk::BankSource
{
struct Program
{
    std::string name;
    double trim = 1.0;
    std::vector<float> values; // all 150, defaults filled in
    std::string phrase { "chord" };
    std::string about;
    int line = 0;     // source line of "program" (from 1)
    int trimLine = 0; // source line of "trim", 0 when the program has none
};

// The audition phrases a program may name.
bool isAuditionPhrase(const std::string& name);

struct Result
{
    std::vector<Program> programs;
    std::string error; // empty on success; otherwise one line naming the program and parameter
};

Result parse(const std::string& text);

// The two asset texts: 150 plain decimals a line with LF endings, and one trim with three
// decimals a line with CR LF endings.
std::string bankText(const std::vector<Program>& programs);
std::string trimsText(const std::vector<Program>& programs);

// Plain decimal with at most five places and no exponent ("9.95327", "-8.16", "0").
std::string formatValue(float v);
} // namespace Vesk::BankSource
