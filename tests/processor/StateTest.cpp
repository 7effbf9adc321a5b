/*
 * Checks what a processor writes into its saved state and how a restore treats good, damaged,
 * foreign and out-of-range content. The tests take XML from a fresh processor or a block from the
 * fixture, alter it, and pass it to setStateInformation as a host would. They then read back the
 * program list, the selected program, the trim and the live values. In the states saved here a
 * bank appears after a rename and is absent without one, so a restore has both forms to handle.
 */
#include "ProcessorFixture.h"

using namespace Vesk;

namespace
{
// copyXmlToBinary puts a header of 8 bytes, a magic number and the text length, before the XML. A
// hand-edited tree therefore enters the processor in the same form as a block from a host.
juce::MemoryBlock wrap(const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

// A state as a fresh processor saves it, edited by the test.
std::unique_ptr<juce::XmlElement> freshStateXml()
{
    // A separate processor is used, so edits a test has made to the fixture's one do not get into
    // this XML.
    VeskProcessor p;
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return juce::AudioProcessor::getXmlFromBinary(block.getData(), (int) block.getSize());
}
} // namespace

TEST_F(ProcessorTest, savedStateRightAfterConstruction)
{
    auto xml = stateXml(saveState());
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "VESk");
    // The fallback of -1 differs from the expected 0, so a missing attribute fails here instead of
    // passing as program 0.
    EXPECT_EQ(xml->getIntAttribute("program", -1), 0);
    // The trim is a float widened to double, which is not the same number as the double 0.362. The
    // written text must keep enough digits to give that widened value back.
    EXPECT_DOUBLE_EQ(xml->getDoubleAttribute("trim"), (double) 0.362f);
    EXPECT_FALSE(xml->hasAttribute("bankName"));
    EXPECT_FALSE(xml->hasAttribute("bankData"));
    EXPECT_EQ(xml->getNumChildElements(), 151);
    EXPECT_FALSE(proc->state.state.hasProperty("program")); // only the copy carries it
}

TEST_F(ProcessorTest, renamedBankRoundTripsThroughAFreshProcessor)
{
    // The rename marks the bank as changed, which is what puts bankName and bankData into the
    // state checked below.
    proc->changeProgramName(7, "My Lead");
    // The program is selected before the two live edits, because a selection loads the program's
    // own values and would overwrite them.
    proc->setCurrentProgram(7);
    setLive(10, 6.5f);
    setLive(143, 4.0f);
    proc->arpClockValue->store(1.0f);
    proc->state.getParameter(arpClockId)->setValueNotifyingHost(1.0f);

    const auto block = saveState();
    auto xml = stateXml(block);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getStringAttribute("bankName"), "VESk factory");
    // Without trimEnd a line break at the end of the text would count as one more, empty line and
    // make 129.
    const auto lines = juce::StringArray::fromLines(xml->getStringAttribute("bankData").trimEnd());
    ASSERT_EQ(lines.size(), 128);
    // Each line holds the name, the trim and 150 values, 152 fields in all. The empty quote set
    // keeps quote characters in a name from hiding a comma.
    for (const auto& line : lines)
        EXPECT_EQ(juce::StringArray::fromTokens(line, ",", "").size(), 152);
    EXPECT_TRUE(lines[0].startsWith("LAYER FM Piano + Pad H,0.3620,2.32000,1.95000,-8.16000,"));

    VeskProcessor other;
    other.setStateInformation(block.getData(), (int) block.getSize());
    EXPECT_EQ(other.getNumPrograms(), 128);
    EXPECT_EQ(other.getProgramName(7), "My Lead");
    EXPECT_TRUE(other.bankModified);
    EXPECT_EQ(other.getCurrentProgram(), 7);
    // Rows 10 and 143 were edited after program 7 was loaded, so this also shows that the saved
    // live values win over those stored in the restored bank's program.
    for (int row = 0; row < numParams; ++row)
        EXPECT_FLOAT_EQ(other.rawValues[(size_t) row]->load(), live(row)) << paramDefs[row].name;
    EXPECT_FLOAT_EQ(other.arpClockValue->load(), 1.0f);

    // A state without a bank then returns to the factory bank.
    VeskProcessor plain;
    // The plain state goes into the processor that already holds the renamed bank, so leftovers of
    // that bank would show up in the checks below.
    juce::MemoryBlock plainBlock;
    plain.getStateInformation(plainBlock);
    other.setStateInformation(plainBlock.getData(), (int) plainBlock.getSize());
    EXPECT_FALSE(other.bankModified);
    EXPECT_EQ(other.getProgramName(7), plain.getProgramName(7));
    EXPECT_EQ(other.bankName, "VESk factory");
}

TEST_F(ProcessorTest, damagedOrForeignBlocksChangeNothing)
{
    setLive(10, 6.5f);
    proc->changeProgramName(1, "Kept");
    // Taken after the edit and the rename, so this block covers a live value and a changed bank.
    // It serves both as the reference and as the source of the damaged copies.
    const auto before = saveState();

    juce::MemoryBlock good = before;
    std::vector<juce::MemoryBlock> bad;
    bad.emplace_back();                                   // empty
    bad.emplace_back(good.getData(), 8);                  // header only
    // The header stays intact, but its length field now promises more text than the block holds.
    bad.emplace_back(good.getData(), good.getSize() / 2); // truncated
    {
        auto b = good;
        static_cast<char*>(b.getData())[0] = 'X'; // wrong magic
        bad.push_back(b);
    }
    {
        auto b = good;
        // Bytes 4 to 7 hold the text length. The magic number before them and the XML after them
        // stay valid.
        std::memset(static_cast<char*>(b.getData()) + 4, 0, 4); // length 0
        bad.push_back(b);
    }
    {
        // The wrapper and the XML are well formed, so only the root tag can give this one away. If
        // it were applied, program 3 would show in the saved state.
        juce::XmlElement foreign("OtherSynth");
        foreign.setAttribute("program", 3);
        bad.push_back(wrap(foreign));
    }
    {
        // The header is valid here and the XML is not: the length 0x0a counts the nine characters
        // and their zero byte. The size minus one leaves out the terminator that the compiler adds
        // to the literal.
        const char text[] = "VC2!\x0a\x00\x00\x00<VESk <<<\x00";
        bad.emplace_back(text, sizeof(text) - 1);
    }

    for (size_t i = 0; i < bad.size(); ++i)
    {
        proc->setStateInformation(bad[i].getData(), (int) bad[i].getSize());
        // One processor takes all the blocks in turn, and comparing whole saved blocks catches a
        // change in whatever the state stores, not just in the fields checked next.
        EXPECT_EQ(saveState(), before) << "case " << i;
        EXPECT_EQ(proc->getProgramName(1), "Kept");
        EXPECT_EQ(proc->getNumPrograms(), 128);
    }
}

TEST_F(ProcessorTest, restoreClampsProgramAndTrimAndFillsDefaults)
{
    struct Case
    {
        const char* bankData;
        // A void var stands for an absent attribute, which a plain int could not express.
        juce::var program;
        juce::var trim;
        int expectProgram;
        float expectTrim;
        int expectCount;
    };
    // Three lines make programs 0 to 2, so 500 comes down to 2 and -4 goes up to 0. With a single
    // line, 9 becomes 0. Trims are held between 0.05 and 50.
    const Case cases[] = {
        { "A,1\nB,1\nC,1\n", 500, 0.5, 2, 0.5f, 3 },
        { "A,1\nB,1\nC,1\n", -4, 0.5, 0, 0.5f, 3 },
        { "A,1\n", 9, 2.0, 0, 2.0f, 1 },
        { "A,1\n", 0, "nan", 0, 1.0f, 1 },  // a non-finite trim becomes 1
        { "A,1\n", 0, 1000.0, 0, 50.0f, 1 }, // a runaway trim is clamped like program trims
        { "A,1\n", 0, 0.0, 0, 0.05f, 1 },
        { "A,1\n", {}, {}, 0, 1.0f, 1 },     // absent attributes
    };
    for (const auto& c : cases)
    {
        auto xml = freshStateXml();
        // bankName is left unset on purpose: the restored bank then has to take the name "Bank",
        // which is checked below.
        xml->setAttribute("bankData", c.bankData);
        if (c.program.isVoid())
            xml->removeAttribute("program");
        else
            xml->setAttribute("program", c.program.toString());
        if (c.trim.isVoid())
            xml->removeAttribute("trim");
        else
            xml->setAttribute("trim", c.trim.toString());

        VeskProcessor p;
        const auto block = wrap(*xml);
        p.setStateInformation(block.getData(), (int) block.getSize());
        EXPECT_EQ(p.getNumPrograms(), c.expectCount) << c.bankData;
        EXPECT_EQ(p.getCurrentProgram(), c.expectProgram) << c.program.toString();
        EXPECT_FLOAT_EQ(p.currentTrim.load(), c.expectTrim) << c.trim.toString();
        EXPECT_EQ(p.bankName, "Bank");
        EXPECT_TRUE(p.bankModified);
    }
}

TEST_F(ProcessorTest, bankLinesOfOnlyNameAndTrimTakeTableDefaults)
{
    auto xml = freshStateXml();
    // "Short" has a name and a trim but no values, "lonely" has no comma and is dropped, and
    // "Full" carries 160 values, more than the table has rows. Two programs remain.
    xml->setAttribute("bankData", "Short,0.01\nlonely\nFull,2," + juce::String::repeatedString("1,", 160) + "\n");
    xml->setAttribute("bankName", "Mine");
    const auto block = wrap(*xml);
    proc->setStateInformation(block.getData(), (int) block.getSize());

    ASSERT_EQ(proc->getNumPrograms(), 2);
    const auto& p = proc->patches[0];
    // The line's trim of 0.01 is raised to the lower limit of 0.05.
    EXPECT_FLOAT_EQ(p.trim, 0.05f);
    ASSERT_EQ(p.values.size(), (size_t) numParams);
    for (int row = 0; row < numParams; ++row)
        EXPECT_FLOAT_EQ(p.values[(size_t) row], paramDefs[row].defaultValue);
    // The surplus values are cut off, so a program has one value for each table row however long
    // its line was.
    EXPECT_EQ(proc->patches[1].values.size(), (size_t) numParams);
    EXPECT_EQ(proc->bankName, "Mine");
}

TEST_F(ProcessorTest, bankDataWithoutUsableLinesKeepsListButAppliesProgram)
{
    auto xml = freshStateXml();
    // None of these lines has a comma, so no program comes out of them and the factory list stays.
    // Program and trim are still taken from the same state.
    xml->setAttribute("bankData", "justaname\n\nnocomma\n");
    xml->setAttribute("program", 9);
    xml->setAttribute("trim", 1.5);
    const auto block = wrap(*xml);
    proc->setStateInformation(block.getData(), (int) block.getSize());

    EXPECT_EQ(proc->getNumPrograms(), 128);
    EXPECT_FALSE(proc->bankModified);
    // The index is checked against the 128 programs that were kept, so 9 stands as it is.
    EXPECT_EQ(proc->getCurrentProgram(), 9);
    EXPECT_FLOAT_EQ(proc->currentTrim.load(), 1.5f);
}

TEST_F(ProcessorTest, rootTagIsComparedWithoutCase)
{
    auto xml = freshStateXml();
    xml->setTagName("vesk");
    // Program 4 differs from the 0 a new processor starts with, so a refused block could not pass
    // the check.
    xml->setAttribute("program", 4);
    const auto block = wrap(*xml);
    proc->setStateInformation(block.getData(), (int) block.getSize());
    EXPECT_EQ(proc->getCurrentProgram(), 4);
}
