#pragma once

// One row of the parameter table. Values are in bank units: what programs, banks and
// patch files store. For a choice row minValue/maxValue are 0 and defaultValue is a
// choice value (for example clock division 16), not an index.
namespace Vesk
{
struct ParamDef
{
    const char* id;
    const char* name;
    float minValue;
    float maxValue;
    float defaultValue;
    const char* choiceList; // nullptr for a continuous row
    bool reversed;          // the editor shows and moves 1 - normalised value
};

constexpr int numParams = 150;

// The 150 rows, in the order every bank, program and state uses.
extern const ParamDef paramDefs[numParams];
} // namespace Vesk
