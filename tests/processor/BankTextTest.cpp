/*
 * Checks that bank text is cut into lines and fields by its raw bytes, and that names which are
 * not valid UTF-8 neither shift a value nor upset a saved state. The first two tests call the
 * splitting and name decoding functions directly. The last one sends such names through a whole
 * processor: load a bank, save it, restore it into a second processor and save again.
 */
#include "ProcessorFixture.h"
#include "processor/NumberText.h"

using namespace Vesk;

TEST(BankText, LinesAndFieldsSplitOnBytes)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::vector<size_t> fieldsPerLine;
    };
    const std::vector<Case> cases = {
        { "LF, CR LF and lone CR", "a,1\nb,2,3\r\nc\rd,,", { 2, 3, 1, 3 } },
        { "trailing line end leaves an empty line", "a,1\n", { 2, 1 } },
        { "lead bytes before commas", "x\xE2,1,2\n\xF0,\xC3,5\n", { 3, 3, 1 } },
        { "stray continuation and 0xFF bytes", "\xFF\xFF,\x80,\xBF\xFE\n", { 3, 1 } },
        { "a lead byte before the line end", "n\xE2\n2,3", { 1, 2 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<size_t> counts;
        for (const auto line : splitLines(c.text))
            counts.push_back(splitFields(line).size());
        EXPECT_EQ(counts, c.fieldsPerLine);
    }
    // Empty text has no lines at all, unlike text after a final line end, which counts as one
    // empty line with a single field.
    EXPECT_TRUE(splitLines("").empty());
}

TEST(BankText, NameBytesThatAreNoCharacterBecomeReplacementCharacters)
{
    const auto fffd = juce::String::charToString((juce::juce_wchar) 0xFFFD);
    // Each bad byte gets its own replacement character, so E2 82 gives two. The NUL case passes
    // its length, since a plain literal would end at the "a".
    const std::pair<std::string, juce::String> cases[] = {
        { "plain", "plain" },
        { "Caf\xC3\xA9", juce::String("Caf") + juce::String::charToString((juce::juce_wchar) 0xE9) },
        { "\xF0\x9F\x8E\xB9", juce::String::charToString((juce::juce_wchar) 0x1F3B9) },
        { "a\xFF" "b", "a" + fffd + "b" },
        { "x\xE2", "x" + fffd },                      // lead byte cut off at the comma
        { "\xE2\x82", fffd + fffd },                  // lead and one continuation, no third byte
        { "\x80" "z", fffd + "z" },                   // continuation without a lead
        { "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd }, // beyond U+10FFFF
        { std::string("a\0b", 3), "a" + fffd + "b" },
    };
    for (const auto& [bytes, expected] : cases)
    {
        const auto name = textFromBytes(bytes);
        EXPECT_EQ(name, expected);
        EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(name.toRawUTF8(), (int) name.getNumBytesAsUTF8()));
    }
}

// A bank whose names hold bytes that are no UTF-8 keeps every value in its field, and the
// state written from it restores to the same state.
TEST_F(ProcessorTest, BankWithBrokenNameBytesRestoresAsItWasSaved)
{
    std::string bank;
    // Three of the names end in or consist of bytes that could make a decoder swallow the comma
    // behind them.
    const char* const names[] = { "p\xE2", "\xFF\xFE", "q\xF0\x9F", "ok" };
    for (const char* name : names)
    {
        bank += name;
        // Neighbouring rows differ, so a shift by one field shows: row 8 holds 1.5 and row 9 holds
        // 2.5. Halves are exact in a float, which allows comparing with ==.
        for (int row = 0; row < numParams; ++row)
            bank += "," + std::to_string(row % 7) + ".5";
        bank += "\n";
    }
    proc->loadPatchesFrom(bank, "1\n2\n3\n4\n");
    ASSERT_EQ(proc->getNumPrograms(), 4);
    for (const auto& patch : proc->patches)
    {
        // Stops here on a wrong size, as the loop below indexes every row.
        ASSERT_EQ(patch.values.size(), (size_t) numParams);
        for (int row = 0; row < numParams; ++row)
            EXPECT_EQ(patch.values[(size_t) row], (float) (row % 7) + 0.5f);
    }
    EXPECT_EQ(proc->getProgramName(3), "ok");
    proc->bankModified = true;

    const auto first = saveState();
    VeskProcessor other;
    other.setStateInformation(first.getData(), (int) first.getSize());
    ASSERT_EQ(other.getNumPrograms(), 4);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(other.getProgramName(i), proc->getProgramName(i));
        EXPECT_EQ(other.patches[i].values, proc->patches[i].values);
        EXPECT_EQ(other.patches[i].trim, proc->patches[i].trim);
    }
    juce::MemoryBlock second;
    other.getStateInformation(second);
    EXPECT_TRUE(second == first);
}
