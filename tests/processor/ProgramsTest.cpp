/*
 * Covers the program bank: parsing it from text, applying a program to the live parameters,
 * renaming it and capturing the live values back. Patches hold bank units while parameters hold
 * their own, which for a choice is a list index, so selecting and capturing convert in opposite
 * directions. Several tests edit proc->patches directly and then select the program, since the
 * parameters change only on selection.
 */
#include "ProcessorFixture.h"

#include "VeskAssets.h"

using namespace Vesk;

TEST_F(ProcessorTest, constructionLoadsFactoryBankAndAppliesProgramZero)
{
    EXPECT_EQ(proc->getName(), "VESk");
    EXPECT_EQ(proc->getNumPrograms(), 128);
    EXPECT_EQ(proc->getCurrentProgram(), 0);
    EXPECT_EQ(proc->getProgramName(0), "LAYER FM Piano + Pad H");
    // Every program takes its name from its line of the factory asset, in order.
    int size = 0;
    const char* data = VeskAssets::getNamedResource("factory_csv", size);
    ASSERT_NE(data, nullptr);
    const auto lines = juce::StringArray::fromLines(juce::String::fromUTF8(data, size));
    // A line's index in the asset is also its program number, and the name is the text before the
    // first comma.
    for (int i : { 1, 64, 127 })
        EXPECT_EQ(proc->getProgramName(i), lines[i].upToFirstOccurrenceOf(",", false, false)) << i;
    EXPECT_FLOAT_EQ(proc->currentTrim.load(), 0.362f);
    EXPECT_FALSE(proc->bankModified);
    EXPECT_EQ(proc->bankName, "VESk factory");
    // Applying program 0 during construction already raises this flag, so tests that watch for a
    // later change must clear it first.
    EXPECT_TRUE(proc->programChanged.load());
    EXPECT_EQ(proc->getParameters().size(), 151);
    EXPECT_EQ(proc->getParameters()[150]->getName(100), "Arp Clock");
    EXPECT_FLOAT_EQ(proc->arpClockValue->load(), 0.0f);

    // Program 0 holds the table defaults (to five decimals).
    for (int row = 0; row < numParams; ++row)
        EXPECT_NEAR(live(row), bankToParam(row, paramDefs[row].defaultValue), 1e-5f) << paramDefs[row].name;
    EXPECT_FLOAT_EQ(live(84), 5.0f); // Arpeg1ClockDivide 8 is index 5
    EXPECT_FLOAT_EQ(live(143), 3.0f);
    EXPECT_FLOAT_EQ(live(128), 2.0f);
}

TEST_F(ProcessorTest, hostParametersFollowTheTable)
{
    // Parameters are registered in row order, so a row number also serves as an index into
    // getParameters().
    for (int row = 0; row < numParams; ++row)
    {
        auto* p = proc->getParameters()[row];
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        ASSERT_NE(ranged, nullptr);
        EXPECT_EQ(ranged->getParameterID(), paramDefs[row].id);
        EXPECT_EQ(ranged->getName(100), paramDefs[row].name);
        EXPECT_EQ(ranged->getVersionHint(), 1);
        if (paramDefs[row].choiceList == nullptr)
        {
            EXPECT_NE(dynamic_cast<juce::AudioParameterFloat*>(p), nullptr);
            EXPECT_FLOAT_EQ(ranged->getNormalisableRange().start, paramDefs[row].minValue);
            EXPECT_FLOAT_EQ(ranged->getNormalisableRange().end, paramDefs[row].maxValue);
        }
        else
        {
            EXPECT_NE(dynamic_cast<juce::AudioParameterChoice*>(p), nullptr);
        }
    }
}

TEST_F(ProcessorTest, invalidProgramIndicesChangeNothing)
{
    proc->setCurrentProgram(3);
    // This edit differs from what a selection would load, so its survival shows that a bad index
    // does not quietly apply program 3 again.
    setLive(10, 7.0f);
    proc->programChanged = false;

    for (int index : { 128, -1, 1000 })
    {
        proc->setCurrentProgram(index);
        EXPECT_EQ(proc->getCurrentProgram(), 3);
        EXPECT_FALSE(proc->programChanged.load());
        EXPECT_FLOAT_EQ(live(10), 7.0f);
        EXPECT_EQ(proc->getProgramName(index), "");
    }
}

TEST_F(ProcessorTest, selectingAProgramWritesItsValuesAndTrim)
{
    auto& patch = proc->patches.getReference(5);
    // Choice values are matched by nearest entry rather than rejected: 10 lands on index 2 here,
    // and 24 in row 86 is found at index 2.
    patch.values[109] = 10.0f; // beyond Osc2HarmonicsKeyTrackShape's list: nearest is "Inv"
    patch.values[10] = 4.5f;
    patch.values[86] = 24.0f;
    patch.trim = 2.5f;
    proc->programChanged = false;

    proc->setCurrentProgram(5);
    EXPECT_EQ(proc->getCurrentProgram(), 5);
    EXPECT_FLOAT_EQ(proc->currentTrim.load(), 2.5f);
    EXPECT_FLOAT_EQ(live(109), 2.0f);
    EXPECT_FLOAT_EQ(live(10), 4.5f);
    EXPECT_FLOAT_EQ(live(86), 2.0f);
    EXPECT_TRUE(proc->programChanged.load());
}

TEST_F(ProcessorTest, aShortProgramLeavesLaterParametersAlone)
{
    setLive(149, 3.0f);
    // Only rows 0 to 2 have values, so selecting the program writes those three and row 149 keeps
    // the 3.0 set above.
    proc->patches.getReference(2).values = { 1.0f, 2.0f, -3.0f };
    proc->setCurrentProgram(2);
    EXPECT_FLOAT_EQ(live(0), 1.0f);
    EXPECT_FLOAT_EQ(live(2), -3.0f);
    EXPECT_FLOAT_EQ(live(149), 3.0f);
}

TEST_F(ProcessorTest, renameTrimsReplacesCommasAndCuts)
{
    // A name that is blank after trimming is ignored: the old name stays and the bank is not
    // marked modified. The comma in "Warm, Pad" becomes a space beside the existing one, which
    // gives the double space; a comma left in would end the name field in the bank's text form.
    struct Case
    {
        juce::String input;
        juce::String stored;
        bool changes;
    };
    const Case cases[] = {
        { "  Warm, Pad  ", "Warm  Pad", true },
        { "   ", "", false },
        { "", "", false },
        { juce::String::repeatedString("x", 50), juce::String::repeatedString("x", 40), true },
    };
    for (const auto& c : cases)
    {
        // A new processor for each case starts with bankModified false, so one rename cannot hide
        // the result of the next.
        VeskProcessor p;
        p.changeProgramName(0, c.input);
        EXPECT_EQ(p.getProgramName(0), c.changes ? c.stored : juce::String("LAYER FM Piano + Pad H")) << c.input;
        EXPECT_EQ(p.bankModified, c.changes) << c.input;
    }
    proc->changeProgramName(128, "Nope");
    proc->changeProgramName(-1, "Nope");
    EXPECT_FALSE(proc->bankModified);
}

// Capturing is the reverse of selecting: index 3 in row 143 is stored as 16 and index 2 in row 86
// as 24, while plain values pass unchanged. The three old values are replaced by a full set of
// numParams, but the name and trim stay as they were.
TEST_F(ProcessorTest, captureCurrentStoresBankUnits)
{
    VeskProcessor::Patch patch;
    patch.name = "keep";
    patch.trim = 3.0f;
    patch.values = { 1.0f, 2.0f, 3.0f };
    setLive(143, 3.0f); // Arpeg2ClockDivide index 3 is 16
    setLive(86, 2.0f);  // Arpeg1Octave index 2 is 24
    setLive(10, 4.25f);

    proc->captureCurrent(patch);
    ASSERT_EQ(patch.values.size(), (size_t) numParams);
    EXPECT_FLOAT_EQ(patch.values[143], 16.0f);
    EXPECT_FLOAT_EQ(patch.values[86], 24.0f);
    EXPECT_FLOAT_EQ(patch.values[10], 4.25f);
    EXPECT_EQ(patch.name, "keep");
    EXPECT_FLOAT_EQ(patch.trim, 3.0f);
}

TEST_F(ProcessorTest, loadPatchesTwiceKeepsOneBank)
{
    const auto trims = proc->trimByName;
    // Loading replaces the patches and trims instead of appending, so the count stays at 128
    // however often it runs.
    proc->loadPatches();
    proc->loadPatches();
    EXPECT_EQ(proc->getNumPrograms(), 128);
    EXPECT_EQ(proc->trimByName, trims);
    EXPECT_FLOAT_EQ(proc->trimByName.at("LAYER FM Piano + Pad H"), 0.362f);
}

// Trims pair with programs by position after blank lines are dropped from both texts, so 80
// belongs to B despite the gap before it. Lines may end in LF, CRLF or a lone CR, which is what
// separates C from D. Trims are held between 0.05 and 50, so 0.01 rises to 0.05 and 80 falls to
// 50.
TEST_F(ProcessorTest, bankTextParsingCases)
{
    // Trims clamp, a missing trim line is 1.0, blank lines are dropped, short and long
    // lines keep the values they have, and text that is not a number (NaN included) reads as 0.
    proc->loadPatchesFrom("A,1,2\n\n  \nB,x,nan,inf,1e999\r\nC\rD,,5\n",
                          "0.01\r\n\r\n80\r\nnan\r\n");
    ASSERT_EQ(proc->getNumPrograms(), 4);
    EXPECT_EQ(proc->patches[0].name, "A");
    EXPECT_EQ(proc->patches[0].values, (std::vector<float> { 1.0f, 2.0f }));
    EXPECT_FLOAT_EQ(proc->patches[0].trim, 0.05f);
    // Infinity and the overflowing 1e999 also read as 0, so no non-finite number reaches a
    // parameter from the bank text.
    EXPECT_EQ(proc->patches[1].values, (std::vector<float> { 0.0f, 0.0f, 0.0f, 0.0f }));
    EXPECT_FLOAT_EQ(proc->patches[1].trim, 50.0f);
    EXPECT_EQ(proc->patches[2].name, "C");
    EXPECT_TRUE(proc->patches[2].values.empty());
    EXPECT_FLOAT_EQ(proc->patches[2].trim, 0.05f); // "nan" reads as 0, clamped
    // An empty field keeps its place as 0, so the 5 after it still lands in the second row.
    EXPECT_EQ(proc->patches[3].values, (std::vector<float> { 0.0f, 5.0f }));
    EXPECT_FLOAT_EQ(proc->patches[3].trim, 1.0f);
    // The lookup by name holds the clamped trim, not the 80 from the text.
    EXPECT_FLOAT_EQ(proc->trimByName.at("B"), 50.0f);

    proc->setCurrentProgram(2); // a program without values changes no parameter
    EXPECT_EQ(proc->getCurrentProgram(), 2);
}
