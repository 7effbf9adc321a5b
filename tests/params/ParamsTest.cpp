/*
 * Pins the parameter table and what is derived from it: choice lists, conversion from bank values
 * to parameter values, the lookup from roles to rows, and the text a host shows. Many expectations
 * use literal row numbers, so inserting or moving a row in paramDefs means updating them here. The
 * last test goes through real JUCE parameters built by createParameterLayout(), which work in
 * normalised 0..1 values.
 */
#include "params/Params.h"

#include <gtest/gtest.h>

#include <set>

using namespace Vesk;

TEST(ParamTable, idsAndNamesAreUniqueAndWellFormed)
{
    // insert().second is false for a value already present, so the first repeated name or id is
    // reported by its own text.
    std::set<std::string> names, ids;
    for (int row = 0; row < numParams; ++row)
    {
        const auto& def = paramDefs[row];
        const juce::String id(def.id);
        // An id is "p" plus eight upper-case hex digits. The length check is needed as well, since
        // containsOnly also accepts an empty string.
        EXPECT_EQ(id.length(), 9) << row;
        EXPECT_TRUE(id.startsWith("p")) << row;
        EXPECT_TRUE(id.substring(1).containsOnly("0123456789ABCDEF")) << row;
        EXPECT_TRUE(names.insert(def.name).second) << def.name;
        EXPECT_TRUE(ids.insert(def.id).second) << def.id;
        // Choice rows are left out of the range checks. For the others the minimum must be
        // strictly below the maximum, which leaves a non-zero span to normalise over.
        if (def.choiceList == nullptr)
        {
            EXPECT_LT(def.minValue, def.maxValue) << def.name;
            EXPECT_GE(def.defaultValue, def.minValue) << def.name;
            EXPECT_LE(def.defaultValue, def.maxValue) << def.name;
        }
    }
}

TEST(ParamTable, reversedRowsAreExactlyTheEight)
{
    std::set<std::string> reversed;
    for (int row = 0; row < numParams; ++row)
        if (paramDefs[row].reversed)
            reversed.insert(paramDefs[row].name);
    // Comparing whole sets catches both a row that lost its flag and one that gained it.
    const std::set<std::string> expected { "Osc2PostFltCutoff", "Osc2VelocitytoVolume", "Osc2PreFltOn", "Osc2Mono",
                                           "Osc1Pan", "Osc2Pan", "Osc2HarmonicsLength", "Osc1MonoPoly" };
    EXPECT_EQ(reversed, expected);
}

TEST(Choices, parsedListsMatchTheirTexts)
{
    const auto& list = choices();
    // There is one entry per table row, so a row number indexes the list directly; rows without
    // choices hold empty lists, as row 0 shows. The assertion stops the test before the indexing
    // below.
    ASSERT_EQ(list.size(), (size_t) numParams);

    struct Case
    {
        int row;
        juce::StringArray labels;
        std::vector<float> values;
    };
    // Labels are what the user sees and values are the bank's numbers, both in index order. They
    // can differ: in row 86 index 1 is labelled "2" but stands for 12, and in row 128 the label
    // "-2" stands for 0.
    const Case cases[] = {
        { 84, { "64", "32", "24", "16", "12", "8", "6", "4", "3", "2", "1" }, { 64, 32, 24, 16, 12, 8, 6, 4, 3, 2, 1 } },
        { 86, { "1", "2", "3", "4" }, { 0, 12, 24, 36 } },
        { 74, { "Sine", "Saw", "Ramp", "Triangle", "Pulse", "White Noise", "Pink Noise" }, { 0, 1, 2, 3, 4, 5, 6 } },
        { 128, { "-2", "-1", "0", "1", "2" }, { 0, 1, 2, 3, 4 } },
        { 25, { "Norm", "Inv" }, { 0, 1 } },
        { 0, {}, {} },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(list[(size_t) c.row].labels, c.labels) << c.row;
        EXPECT_EQ(list[(size_t) c.row].values, c.values) << c.row;
    }
}

TEST(Conversions, bankToParamAndChoiceNumber)
{
    struct Case
    {
        int row;
        float bank;
        float param;
    };
    // For a choice row the result is the index of the nearest bank value, not the value itself: in
    // row 84, 16 is the fourth entry, so it gives 3, and -3 is nearest to the last entry, 1, so it
    // gives 10. Plain rows keep their value, limited to the range: 9 in row 0 becomes 4, while 1.5
    // passes unchanged.
    const Case toParam[] = {
        { 84, 5.0f, 6.0f },   // 6 and 4 equally near: the lower index wins
        { 84, 16.0f, 3.0f },  { 84, 8.0f, 5.0f }, { 84, 100.0f, 0.0f }, { 84, -3.0f, 10.0f },
        { 109, 10.0f, 2.0f }, // outside the list snaps to the nearest entry
        { 86, 12.0f, 1.0f },  { 0, 9.0f, 4.0f },  { 2, -11.0f, -10.0f }, { 0, 1.5f, 1.5f },
    };
    for (const auto& c : toParam)
        EXPECT_FLOAT_EQ(bankToParam(c.row, c.bank), c.param) << c.row << " " << c.bank;

    // The opposite direction, from index to bank number. Indices outside the list stop at its ends
    // (7 gives the last entry, 36; -3 gives the first, 0), and a row without choices gives 0.
    EXPECT_FLOAT_EQ(choiceNumber(86, 1), 12.0f);
    EXPECT_FLOAT_EQ(choiceNumber(86, 7), 36.0f);
    EXPECT_FLOAT_EQ(choiceNumber(86, -3), 0.0f);
    EXPECT_FLOAT_EQ(choiceNumber(0, 1), 0.0f);
    EXPECT_FLOAT_EQ(choiceNumber(143, 3), 16.0f);
}

TEST(Roles, everyRoleResolvesAndOnlyDormantRowsAreLeft)
{
    const auto& r = ids();
    std::set<int> used;
    for (int slot = 0; slot < Role::count; ++slot)
    {
        // An unresolved role holds a negative row, so the test must stop here before the rows are
        // used to index paramDefs below.
        ASSERT_GE(r[slot], 0) << slot;
        EXPECT_TRUE(used.insert(r[slot]).second) << "slot " << slot << " shares a row";
    }
    EXPECT_EQ(used.size(), 132u);

    EXPECT_EQ(juce::String(paramDefs[r[Role::Osc1DetuneWidth]].name), juce::String("Osc1DetuneWidth"));
    // Role names use an underscore where the table's name has a character that C++ identifiers
    // cannot hold, such as "-" or "/".
    EXPECT_EQ(juce::String(paramDefs[r[Role::Osc1Rvb_Damp]].name), juce::String("Osc1Rvb-Damp"));
    EXPECT_EQ(juce::String(paramDefs[r[Role::Osc2ChorusDry_Wet]].name), juce::String("Osc2ChorusDry/Wet"));
    // Both arpeggiators use the same relative slots on top of their own base, arp1 or arp2. The
    // table spells this name "Onoff" for one and "OnOff" for the other, and the lookup is
    // case-sensitive, so each spelling must resolve by itself.
    EXPECT_EQ(r[Role::arp1 + Role::arpGateOnOff], require("Arpeg1GateOnoff"));
    EXPECT_EQ(r[Role::arp2 + Role::arpGateOnOff], require("Arpeg2GateOnOff"));
    // Gate positions occupy consecutive slots, so an offset of 11 from the first reaches the
    // twelfth.
    EXPECT_EQ(r[Role::arp2 + Role::arpGatePosition1 + 11], 47); // Arpeg2GatePosition12
    EXPECT_EQ(r[Role::arp1 + Role::arpClockDivide], 84);

    int dormant = 0;
    for (int row = 0; row < numParams; ++row)
        if (used.count(row) == 0)
            ++dormant;
    // With the 132 rows in use this accounts for 150 rows; giving a dormant row a role changes
    // both counts.
    EXPECT_EQ(dormant, 18);
    for (int row : { 31, 41, 42, 43, 46, 72, 76 })
        EXPECT_EQ(used.count(row), 0u) << row;
}

TEST(Roles, requireIsExactAndCaseSensitive)
{
    EXPECT_EQ(require("Osc1Attack"), 10);
    // A failed lookup returns -1: neither letter case nor a trailing blank is forgiven.
    EXPECT_EQ(require("osc1attack"), -1);
    EXPECT_EQ(require("Osc1Attack "), -1);
    EXPECT_EQ(require(""), -1);
}

namespace
{
// The host parameters as the processor's value tree builds them, owned by a bare processor.
struct HostParameters
{
    HostParameters() : state(processor, nullptr, "VESk", Vesk::createParameterLayout()) {}

    juce::RangedAudioParameter& byName(const juce::String& name)
    {
        // Goes from the table's name to its row and then to the row's id, because the value tree
        // finds parameters by id.
        const int row = Vesk::require(name);
        EXPECT_GE(row, 0) << name;
        return *state.getParameter(Vesk::paramDefs[row].id);
    }

    // AudioProcessor is abstract, so this fills in its pure virtual methods with do-nothing
    // bodies; the value tree needs a processor to add its parameters to.
    struct Bare : juce::AudioProcessor
    {
        const juce::String getName() const override { return "bare"; }
        void prepareToPlay(double, int) override {}
        void releaseResources() override {}
        void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return true; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram(int) override {}
        const juce::String getProgramName(int) override { return {}; }
        void changeProgramName(int, const juce::String&) override {}
        void getStateInformation(juce::MemoryBlock&) override {}
        void setStateInformation(const void*, int) override {}
    } processor;
    // Must stay declared after processor: members are built in order and destroyed in reverse, and
    // the value tree refers to the processor throughout its life.
    juce::AudioProcessorValueTreeState state;
};
} // namespace

TEST(ValueText, HostTextHasTheDecimalsTheRangeNeedsAndChoicesShowTheirNames)
{
    HostParameters host;
    struct Case
    {
        const char* name;
        float value; // parameter value: bank units, or the choice index
        const char* text;
    };
    // The number of decimals follows the parameter's range, not the value, so 10 over 0..10 still
    // shows "10.00". For choice rows the value is an index: 5 in the clock divide list 64, 32, 24,
    // 16, 12, 8 shows "8".
    const Case cases[] = {
        { "Osc1MonophonicPortamento", 4.55f, "4.55" },  // 0..10: two places, not 4.5500002
        { "Osc1MonophonicPortamento", 10.0f, "10.00" },
        { "Osc1PhaseWidth", 2.32f, "2.32" },            // 0.1..4
        { "Osc1NoiseAmt", 0.001f, "0.001" },            // 0..3: the default needs three places
        { "Osc1VibRate", -1.555f, "-1.555" },
        { "Osc1EchoDelay", 1.06f, "1.060" },            // 0..2
        { "Osc1VibAmt", 0.034f, "0.0340" },             // 0..0.04
        { "Osc2FineDetune", 0.0f, "0.0000" },
        { "Osc1EnsembleRate1", 0.011f, "0.0110" },      // 0.001..0.1
        { "Osc2EnvelopeDelay", 12.345f, "12.3" },       // 0..200
        { "Osc1VibDelay", 17.05f, "17.05" },            // 0..30
        { "Osc2NoteDetune", -0.0001f, "0.000" },        // rounds to zero: no minus sign
        { "Osc1WaveMovement", -5.744f, "-5.74" },
        { "Osc1WaveType", 0.0f, "Sine" },               // choice rows: the choice's name
        { "Arpeg1ClockDivide", 5.0f, "8" },
        { "Arpeg1Direction", 1.0f, "Forward" },
        { "Osc1Octave", 0.0f, "-2" },
    };
    for (const auto& c : cases)
    {
        auto& p = host.byName(c.name);
        // getText takes a normalised value, so each case also passes through the range conversion
        // and back.
        EXPECT_EQ(p.getText(p.convertTo0to1(c.value), 64), juce::String(c.text)) << c.name << " at " << c.value;
    }

    // A host that asks for a short text gets the start of it; typed text reads back.
    auto& glide = host.byName("Osc1MonophonicPortamento");
    // The short text is cut, not rounded: "4.55" limited to three characters leaves "4.5".
    EXPECT_EQ(glide.getText(glide.convertTo0to1(4.55f), 3), "4.5");
    // getValueForText returns a normalised value, hence the conversion back before comparing.
    // "Sine" is the first choice, which is 0 on either scale.
    EXPECT_NEAR(glide.convertFrom0to1(glide.getValueForText(" 7.25 ")), 7.25f, 1e-5f);
    EXPECT_EQ(host.byName("Osc1WaveType").getValueForText("Sine"), 0.0f);
}
