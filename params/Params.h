#pragma once

#include "ParamDef.h"
#include "Roles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <vector>

namespace Vesk
{
// A parsed choice list: the labels shown and the choice values in bank units.
struct Choice
{
    juce::StringArray labels;
    std::vector<float> values;
};

// One record per table row (empty for continuous rows), built on first use.
const std::vector<Choice>& choices();
std::vector<Choice> buildChoices();

// Bank value to host parameter value: a clamp for continuous rows, the index of the
// nearest choice value for choice rows (lower index on a tie).
float bankToParam(int row, float bankValue);

// Choice value (bank units) of entry index of a row's list; 0 for a continuous row.
float choiceNumber(int row, int index);

// Table index of the row with exactly this name, or -1.
int require(const juce::String& name);

// The role record: table index of each role slot (see Roles.h), -1 if unresolved.
struct Ids
{
    std::array<int, Role::count> slots {};
    int operator[](int slot) const noexcept { return slots[(size_t) slot]; }

    static Ids build();
};

const Ids& ids();

// The host parameter with this row's ID.
juce::String paramId(int row);

// ID of the arpeggiator clock parameter, the one host parameter outside the table.
inline constexpr const char* arpClockId = "arpClock";

// The 150 table rows in order, then arpClock.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
} // namespace Vesk
