/*
 * Turns the static parameter table into what the host and the processor work with: parsed choice
 * lists, conversions between bank units and host values, a lookup from role slots to rows, and the
 * host's parameter layout. The row number ties it together, since entry i of the parsed lists
 * belongs to row i of the table. choices() and ids() each build their record on the first call and
 * return that same object afterwards. The layout takes its labels and default indices from
 * choices(), and ids() finds its rows by searching the table for names.
 */
#include "Params.h"

#include "ValueText.h"

#include <cmath>

namespace Vesk
{
std::vector<Choice> buildChoices()
{
    // Sized for the whole table up front, so continuous rows keep an empty entry and a row number
    // indexes this list directly.
    std::vector<Choice> list((size_t) numParams);

    for (int row = 0; row < numParams; ++row)
    {
        const char* text = paramDefs[row].choiceList;
        if (text == nullptr)
            continue;

        auto& choice = list[(size_t) row];
        auto tokens = juce::StringArray::fromTokens(juce::String(text), ",", {});
        int k = 0;

        // A token is either "label=value" or a bare label, whose value is its position among the
        // non-blank tokens. For example "A, ,B=16,C" gives labels A, B, C with values 0, 16, 2.
        // Labels and values grow together, so one index serves both.
        for (const auto& raw : tokens)
        {
            if (raw.trim().isEmpty())
                continue;

            const auto t = raw.trim();
            const int p = t.indexOfChar('=');

            // An '=' at position 0 has no label before it, so such a token is kept whole as a bare
            // label, as is one without '='.
            if (p > 0)
            {
                choice.labels.add(t.substring(0, p).trim());
                choice.values.push_back((float) t.substring(p + 1).trimStart().getDoubleValue());
            }
            else
            {
                choice.labels.add(t);
                choice.values.push_back((float) k);
            }
            // Counts tokens with an explicit value too, but not blank ones, so k equals the index
            // of the next entry.
            ++k;
        }
    }
    return list;
}

const std::vector<Choice>& choices()
{
    // A function-local static is initialised once, even if several threads arrive together; the
    // parsing and its allocations fall on that first call.
    static const std::vector<Choice> list = buildChoices();
    return list;
}

float bankToParam(int row, float bankValue)
{
    if (row < 0 || row >= numParams)
        return 0.0f;

    const auto& def = paramDefs[row];
    if (def.choiceList == nullptr)
        return juce::jlimit(def.minValue, def.maxValue, bankValue);

    const auto& values = choices()[(size_t) row].values;
    // A list without a usable token has no entry 0 to start the search from.
    if (values.empty())
        return 0.0f;

    size_t best = 0;
    float bestDistance = std::abs(values[0] - bankValue);
    for (size_t i = 1; i < values.size(); ++i)
    {
        const float d = std::abs(values[i] - bankValue);
        // The strict comparison makes the lower index win a tie. With values 4, 8, 16, a bank
        // value of 12 is 4 away from both 8 and 16 and gives index 1.
        if (d < bestDistance)
        {
            best = i;
            bestDistance = d;
        }
    }
    return (float) best;
}

// Goes the opposite way to bankToParam() for choice rows. The index is clamped, so with three
// entries -1 reads the first and 7 the last.
float choiceNumber(int row, int index)
{
    if (row < 0 || row >= numParams)
        return 0.0f;

    const auto& values = choices()[(size_t) row].values;
    if (values.empty())
        return 0.0f;

    return values[(size_t) juce::jlimit(0, (int) values.size() - 1, index)];
}

// A linear, case-sensitive search; if two rows shared a name, the first would be returned.
int require(const juce::String& name)
{
    for (int row = 0; row < numParams; ++row)
        if (name == paramDefs[row].name)
            return row;
    return -1;
}

namespace
{
// Position i names role slot i, so the order must follow the slot numbers in Roles.h. The
// static_assert in Ids::build() catches a missing or extra name, but not two swapped ones.
const char* const singleRoleNames[] = {
        "Osc1DetuneWidth",
        "Osc1WaveMovement",
        "Osc1DetuneAmt",
        "Osc1NoiseTone",
        "Osc1NoiseAmt",
        "Osc1Attack",
        "Osc1Decay",
        "Osc1Sustain",
        "Osc1Release",
        "Osc1VibDelay",
        "Osc1VibRate",
        "Osc1VibAmt",
        "Osc1WaveType",
        "Osc1Octave",
        "Osc1Velocity",
        "Osc1Volume",
        "Osc1MonophonicPortamento",
        "Osc1BendRange",
        "Osc1MonoPoly",
        "Osc1MonoRetrigger",
        "Osc1Lowpass",
        "Osc1Hipass",
        "Osc1EchoDelay",
        "Osc1EchoRepeat",
        "Osc1EchoAmt",
        "Osc1EnsembleRate1",
        "Osc1EnsembleRate2",
        "Osc1EnsembleAmt",
        "Osc1RvbSize",
        "Osc1RvbWidth",
        "Osc1Rvb-Damp",
        "Osc1RvbAmt",
        "Osc1PhaseRate",
        "Osc1PhaseModAmt",
        "Osc1PhaseWidth",
        "Osc1PhaseAmt",
        "Osc1Pan",
        "Osc1LowerRange",
        "Osc1UpperRange",
        "Osc2AliasAmt",
        "Osc2BasePitch",
        "Osc2HarshTone",
        "Osc2NoteSwell",
        "Osc2WaveType",
        "Osc2PreFltCutoff",
        "Osc2PreFltRes",
        "Osc2PreFltEnvAmt",
        "Osc2PreFltOn",
        "Osc2EnvelopeDelay",
        "Osc2Attack",
        "Osc2Decay",
        "Osc2Sustain",
        "Osc2Release",
        "Osc2VelocitytoTone",
        "Osc2VelocitytoVolume",
        "Osc2HarmonicsPitch",
        "Osc2HarmonicsAmt",
        "Osc2HarmonicsKeyFollow",
        "Osc2HarmonicsLength",
        "Osc2HarmonicsKeyTrackReverse",
        "Osc2HarmonicsKeyTrackShape",
        "Osc2NoteDetune",
        "Osc2FineDetune",
        "Osc2BendRange",
        "Osc2MonophonicPortamento",
        "Osc2Mono",
        "Osc2Retrigger",
        "Osc2VibDelay",
        "Osc2VibRate",
        "Osc2VibAmt",
        "Osc2TransientsAttack",
        "Osc2TransientsDecay",
        "Osc2TransientsAmt",
        "Osc2PostFltCutoff",
        "Osc2PostFltRes",
        "Osc2PostFltTrackShape",
        "Osc2Rvb-Size",
        "Osc2Rvb-Width",
        "Osc2Rvb-Damp",
        "Osc2Rvb-Mix",
        "Osc2ChorusRate-1",
        "Osc2ChorusRate-2",
        "Osc2ChorusDepth",
        "Osc2ChorusIntens",
        "Osc2ChorusDry/Wet",
        "Osc2ChorusOn",
        "Osc2Vol",
        "Osc2Pan",
        "Osc2LowerRange",
        "Osc2UpperRange"
};

// Indexed by a part's offset within its arpeggiator group. The nullptr keeps the later entries in
// place; it has to sit at Role::arpGateOnOff, the one offset below the gate positions for which
// build() does not read this array.
const char* const arpPartNames[] = {
    "Octave", "Direction", "ClockDivide", nullptr /* gate switch */, "Latch",
};
} // namespace

Ids Ids::build()
{
    Ids result;
    result.slots.fill(-1);

    static_assert(sizeof(singleRoleNames) / sizeof(singleRoleNames[0]) == Role::arp1);

    for (int slot = 0; slot < Role::arp1; ++slot)
        result.slots[(size_t) slot] = require(singleRoleNames[slot]);

    for (int group = 1; group <= 2; ++group)
    {
        const int base = group == 1 ? Role::arp1 : Role::arp2;
        const juce::String prefix = "Arpeg" + juce::String(group);

        for (int part = 0; part < Role::arpGroupSize; ++part)
        {
            // The groups spell the gate switch differently, "Arpeg1GateOnoff" against
            // "Arpeg2GateOnOff", and require() matches case, so evening them out changes what is
            // looked up. Gate positions count from 1: the first part of that run in group 2
            // becomes "Arpeg2GatePosition1".
            juce::String name;
            if (part == Role::arpGateOnOff)
                name = prefix + (group == 1 ? "GateOnoff" : "GateOnOff");
            else if (part < Role::arpGatePosition1)
                name = prefix + arpPartNames[part];
            else
                name = prefix + "GatePosition" + juce::String(part - Role::arpGatePosition1 + 1);

            result.slots[(size_t) (base + part)] = require(name);
        }
    }
    return result;
}

const Ids& ids()
{
    static const Ids record = Ids::build();
    return record;
}

// Has no range check, unlike bankToParam(): row must be 0 to numParams - 1, so a -1 from require()
// must not be passed on.
juce::String paramId(int row)
{
    return paramDefs[row].id;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int row = 0; row < numParams; ++row)
    {
        const auto& def = paramDefs[row];
        const juce::ParameterID pid { def.id, 1 };

        if (def.choiceList == nullptr)
        {
            // Text with the decimals the range needs, not the framework's seven places
            // ("4.55", not "4.5500002"); typed text is read back as a plain number.
            const int decimals = valueDecimals(def.minValue, def.maxValue);
            // The lambda captures decimals by value because the parameter keeps it long after this
            // pass of the loop.
            const auto attributes = juce::AudioParameterFloatAttributes()
                                        .withStringFromValueFunction([decimals](float v, int maximumLength)
                                                                     { return valueText(v, decimals, maximumLength); })
                                        .withValueFromStringFunction([](const juce::String& text)
                                                                     { return (float) text.trim().getDoubleValue(); });
            layout.add(std::make_unique<juce::AudioParameterFloat>(
                pid, def.name, juce::NormalisableRange<float>(def.minValue, def.maxValue), def.defaultValue, attributes));
        }
        else
        {
            // The table stores a choice value but the host parameter needs an index: a default of
            // 16 in a list of 4, 8, 16 becomes 2.
            const int defaultIndex = (int) bankToParam(row, def.defaultValue);
            layout.add(std::make_unique<juce::AudioParameterChoice>(
                pid, def.name, choices()[(size_t) row].labels, defaultIndex));
        }
    }

    // Added after the loop so that table rows keep their row number as their position in the
    // layout. Index 0, "Free", is the default.
    layout.add(std::make_unique<juce::AudioParameterChoice>(
        juce::ParameterID { arpClockId, 1 }, "Arp Clock", juce::StringArray { "Free", "Sync" }, 0));

    return layout;
}
} // namespace Vesk
