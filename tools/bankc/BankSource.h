#pragma once

#include <string>
#include <vector>

// The factory bank's editable source: per program its name, its trim and only the
// parameters it sets away from the table defaults, by parameter name.
//
//   program LAYER FM Piano + Pad H
//   trim 0.362
//   Osc1Attack = 0.5
//
// Blank lines and lines starting with '#' are ignored. Values are bank units: a choice
// parameter takes its choice value (Arpeg1ClockDivide = 16, Arpeg1Octave = 24).
namespace Vesk::BankSource
{
struct Program
{
    std::string name;
    double trim = 1.0;
    std::vector<float> values; // all 150, defaults filled in
};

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
