#include "params/Params.h"

#include <gtest/gtest.h>

#include <set>

using namespace Vesk;

TEST(ParamTable, idsAndNamesAreUniqueAndWellFormed)
{
    std::set<std::string> names, ids;
    for (int row = 0; row < numParams; ++row)
    {
        const auto& def = paramDefs[row];
        const juce::String id(def.id);
        EXPECT_EQ(id.length(), 9) << row;
        EXPECT_TRUE(id.startsWith("p")) << row;
        EXPECT_TRUE(id.substring(1).containsOnly("0123456789ABCDEF")) << row;
        EXPECT_TRUE(names.insert(def.name).second) << def.name;
        EXPECT_TRUE(ids.insert(def.id).second) << def.id;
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
    const std::set<std::string> expected { "Osc2PostFltCutoff", "Osc2VelocitytoVolume", "Osc2PreFltOn", "Osc2Mono",
                                           "Osc1Pan", "Osc2Pan", "Osc2HarmonicsLength", "Osc1MonoPoly" };
    EXPECT_EQ(reversed, expected);
}

TEST(Choices, parsedListsMatchTheirTexts)
{
    const auto& list = choices();
    ASSERT_EQ(list.size(), (size_t) numParams);

    struct Case
    {
        int row;
        juce::StringArray labels;
        std::vector<float> values;
    };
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
    const Case toParam[] = {
        { 84, 5.0f, 6.0f },   // 6 and 4 equally near: the lower index wins
        { 84, 16.0f, 3.0f },  { 84, 8.0f, 5.0f }, { 84, 100.0f, 0.0f }, { 84, -3.0f, 10.0f },
        { 109, 10.0f, 2.0f }, // outside the list snaps to the nearest entry
        { 86, 12.0f, 1.0f },  { 0, 9.0f, 4.0f },  { 2, -11.0f, -10.0f }, { 0, 1.5f, 1.5f },
    };
    for (const auto& c : toParam)
        EXPECT_FLOAT_EQ(bankToParam(c.row, c.bank), c.param) << c.row << " " << c.bank;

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
        ASSERT_GE(r[slot], 0) << slot;
        EXPECT_TRUE(used.insert(r[slot]).second) << "slot " << slot << " shares a row";
    }
    EXPECT_EQ(used.size(), 132u);

    EXPECT_EQ(juce::String(paramDefs[r[Role::Osc1DetuneWidth]].name), juce::String("Osc1DetuneWidth"));
    EXPECT_EQ(juce::String(paramDefs[r[Role::Osc1Rvb_Damp]].name), juce::String("Osc1Rvb-Damp"));
    EXPECT_EQ(juce::String(paramDefs[r[Role::Osc2ChorusDry_Wet]].name), juce::String("Osc2ChorusDry/Wet"));
    EXPECT_EQ(r[Role::arp1 + Role::arpGateOnOff], require("Arpeg1GateOnoff"));
    EXPECT_EQ(r[Role::arp2 + Role::arpGateOnOff], require("Arpeg2GateOnOff"));
    EXPECT_EQ(r[Role::arp2 + Role::arpGatePosition1 + 11], 47); // Arpeg2GatePosition12
    EXPECT_EQ(r[Role::arp1 + Role::arpClockDivide], 84);

    int dormant = 0;
    for (int row = 0; row < numParams; ++row)
        if (used.count(row) == 0)
            ++dormant;
    EXPECT_EQ(dormant, 18);
    for (int row : { 31, 41, 42, 43, 46, 72, 76 })
        EXPECT_EQ(used.count(row), 0u) << row;
}

TEST(Roles, requireIsExactAndCaseSensitive)
{
    EXPECT_EQ(require("Osc1Attack"), 10);
    EXPECT_EQ(require("osc1attack"), -1);
    EXPECT_EQ(require("Osc1Attack "), -1);
    EXPECT_EQ(require(""), -1);
}
