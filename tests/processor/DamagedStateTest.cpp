#include "ProcessorFixture.h"
#include "support/DamagedInput.h"

#include <cstring>

using namespace Vesk;

namespace
{
juce::MemoryBlock blockOf(const std::string& bytes)
{
    return juce::MemoryBlock(bytes.data(), bytes.size());
}

// The framework's block around the first n bytes of a text, as a host would hand it back.
juce::MemoryBlock wrapText(const char* text, size_t n)
{
    juce::MemoryOutputStream out;
    out.write("VC2!", 4);
    out.writeInt((int) n);
    out.write(text, n);
    out.writeByte(0);
    return out.getMemoryBlock();
}

class DamagedStateTest : public ProcessorTest
{
protected:
    // A processor with a bank of its own and an edited sound, so that a half-applied state
    // (a program moved, a parameter changed, the bank thrown away) shows in the saved state.
    void SetUp() override
    {
        proc->changeProgramName(1, "Kept");
        proc->setCurrentProgram(3);
        setLive(10, 6.5f);
    }

    // Everything a restore can change, without building the state text.
    struct Snapshot
    {
        std::vector<float> live, values;
        juce::StringArray names;
        int program = 0;
        float trim = 0.0f;
        bool bankModified = false;
        juce::String bankName;

        bool operator==(const Snapshot& o) const
        {
            return live == o.live && values == o.values && names == o.names && program == o.program && trim == o.trim
                && bankModified == o.bankModified && bankName == o.bankName;
        }
    };

    Snapshot snapshot() const
    {
        Snapshot s;
        for (const auto* value : proc->rawValues)
            s.live.push_back(value->load());
        s.live.push_back(proc->arpClockValue->load());
        for (const auto& patch : proc->patches)
        {
            s.names.add(patch.name);
            s.values.insert(s.values.end(), patch.values.begin(), patch.values.end());
            s.values.push_back(patch.trim);
        }
        s.program = proc->getCurrentProgram();
        s.trim = proc->currentTrim.load();
        s.bankModified = proc->bankModified;
        s.bankName = proc->bankName;
        return s;
    }

    void restore(const juce::MemoryBlock& block, const char* what)
    {
        mustReturnWithin(std::chrono::seconds(20), what, [&] {
            proc->setStateInformation(block.getData(), (int) block.getSize());
        });
    }
};
} // namespace

TEST_F(DamagedStateTest, reproducersChangeNothing)
{
    const char* const files[] = {
        "state-hang.bin",                  // element text followed by <??>
        "state-utf8-overread.bin",         // text ending in a 0xFF lead byte
        "state-utf8-overread-header.bin",  // invalid UTF-8 inside the XML declaration
        "state-splitfields-overread.bin",  // 0xFF bytes inside "bankData"
        "state-name-with-comma.state",     // invalid UTF-8 that shifted a name's fields
        "state-duplicate-attribute.state", // value="7.0" value="0.0" on one PARAM
    };

    const auto before = saveState();
    for (const auto* file : files)
    {
        SCOPED_TRACE(file);
        restore(blockOf(damagedFixture(file)), file);
        EXPECT_TRUE(saveState() == before);
        EXPECT_EQ(proc->getProgramName(1), "Kept");
        EXPECT_TRUE(proc->bankModified);
        EXPECT_EQ(proc->getCurrentProgram(), 3);
    }
}

TEST_F(DamagedStateTest, textCutInsideTheRootTagsChangesNothing)
{
    const auto before = saveState();
    const auto* text = static_cast<const char*>(before.getData()) + 8;
    const auto length = before.getSize() - 9;

    // Every cut through the declaration and the first attributes ("program", "trim",
    // "bankName" and the start of "bankData"), a spread of cuts through the bank text, and
    // every cut through the last PARAM and the closing tag.
    std::vector<size_t> cuts;
    for (size_t n = 1; n < 400; ++n)
        cuts.push_back(n);
    for (size_t n = 400; n + 400 < length; n += 997)
        cuts.push_back(n);
    for (size_t n = length - 120; n < length; ++n)
        cuts.push_back(n);

    const auto kept = snapshot();
    for (const size_t n : cuts)
    {
        restore(wrapText(text, n), "a cut state");
        ASSERT_TRUE(snapshot() == kept) << "cut at " << n << " of " << length << ": ..."
                                        << std::string(text, n).substr(n > 40 ? n - 40 : 0);
    }
    EXPECT_TRUE(saveState() == before);

    // The whole text is still taken.
    proc->changeProgramName(1, "Other");
    restore(wrapText(text, length), "the whole state");
    EXPECT_EQ(proc->getProgramName(1), "Kept");
}

TEST_F(DamagedStateTest, namesTheWriterEscapesRestoreAsTheyWere)
{
    struct Case
    {
        const char* what;
        juce::String name;
        juce::String restored; // empty: the name itself
    };
    const auto ch = [](juce::juce_wchar c) { return juce::String::charToString(c); };
    const std::vector<Case> cases = {
        { "control characters", "ctl" + ch(1) + ch(8) + ch(0x1f) + "x", {} },
        { "non-characters", "nc" + ch(0xFFFE) + ch(0xFFFF), {} },
        { "lone surrogate", "s" + ch(0xD800) + "t", {} },
        { "markup and tab", "a\t<b> & \"c\" 'd'", {} },
        { "non-ASCII", ch(0xE9) + ch(0x1F3B9) + ch(0x263A), {} },
        { "line ends become spaces", "two\nlines\r\nand\rmore", "two lines  and more" },
    };

    for (size_t i = 0; i < cases.size(); ++i)
        proc->patches.getReference((int) i).name = cases[i].name;
    proc->bankModified = true;
    const auto first = saveState();

    VeskProcessor other;
    other.setStateInformation(first.getData(), (int) first.getSize());
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(other.getProgramName((int) i), cases[i].restored.isEmpty() ? cases[i].name : cases[i].restored);
    }
    EXPECT_EQ(other.getNumPrograms(), 128);

    juce::MemoryBlock second;
    other.getStateInformation(second);
    EXPECT_TRUE(second == first);
}
