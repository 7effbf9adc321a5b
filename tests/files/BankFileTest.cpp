/*
 * Checks the reading and writing of .fxb banks from single bytes up to a whole processor.
 * FxbBuilder assembles a file image, parseBank turns it into names and values filed under
 * parameter keys, bankPrograms matches those keys to the parameter table and builds patches, and
 * importBankFile carries a file on disk into a processor. In the other direction writeBank makes
 * the bytes and exportBankFile captures the live sound and saves it. A patch stores a choice
 * parameter as its list value (16), while the live parameter holds the index of that entry (3), so
 * expectations differ by which side they look at.
 */
#include "FilesFixture.h"
#include "FxbBuilder.h"

#include <cmath>
#include <limits>

namespace
{
// Row numbers, used to index both paramDefs and a patch's values. The file never stores rows, only
// the keys made from them below, so the keys must be initialised after these two.
const int phaseWidth = Vesk::require("Osc1PhaseWidth");   // continuous, 0.1 .. 4
const int clockDivide = Vesk::require("Arpeg1ClockDivide"); // choice list 64, 32, 24, 16, 12, ...
const uint32_t phaseKey = Vesk::paramKey(phaseWidth);
const uint32_t clockKey = Vesk::paramKey(clockDivide);

// The expected texts are spelled out here, so a change of wording in the program fails the tests.
// One test also compares these pointers by identity, so table rows must use the constants and not
// repeat the literals.
const char* const cannotRead = "Could not read the file.";
const char* const notABank = "This is not a SynthEdit bank (.fxb) file.";
const char* const badParameterList = "The bank's parameter list is damaged.";
const char* const noPrograms = "The bank has no programs.";
const char* const badNames = "The bank's program names are damaged.";
const char* const endsEarly = "The bank ends early.";
const char* const otherPlugin = "This bank is for a different plugin: none of its parameters are VESk's.";

// Two keys, two programs: "One" in the short form, "Two" in the 16-bit-length form.
FxbBuilder smallBank()
{
    // The valid bank that other tests cut or corrupt. The key list and the program count m end at
    // byte 180, and the first name, 4 bytes of head and 3 units of text, ends at 190. Having both
    // name forms lets a cut fall inside either of them.
    FxbBuilder b;
    b.header().keys({ phaseKey, clockKey }).le32(2);
    b.name("One").name("Two", true);
    b.floatBlock({ 1.5f, 2.5f }).intBlock({ 16, 4 });
    return b;
}

// Parses from a heap copy of exactly the given length, so a read past it is caught by
// the address sanitizer.
juce::String parseExact(const std::vector<uint8_t>& bytes, size_t length, Vesk::BankData& out)
{
    // The length must not exceed bytes.size(), since the end iterator would then lie outside the
    // vector. A length of 0 is allowed, and data() may then be null, so the parser meets that case
    // too.
    std::vector<uint8_t> copy(bytes.begin(), bytes.begin() + (std::ptrdiff_t) length);
    // Spare capacity would be valid heap memory and could hide a short overrun.
    copy.shrink_to_fit();
    return Vesk::parseBank(copy.data(), copy.size(), out);
}

std::vector<std::string> longNames(int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back("P" + std::to_string(i));
    return names;
}
} // namespace

using BankFileTest = FilesTest;

// ---- damaged and foreign files ----

struct BadBank
{
    const char* what;
    std::vector<uint8_t> bytes;
    // The exact text expected from the import. The parser gives the same text, except for
    // otherPlugin, which comes from the later step that matches keys.
    const char* message;
};

// Rows are grouped by the message they must produce, roughly in the order of the fields in the
// file. The counts are tried at 0, just above the limit of 1024, and at values that are negative
// as signed 32-bit numbers. In the n = 1025 row the padding makes room for the whole key list, so
// only the limit itself can refuse it. INT_MIN keys or INT_MAX values would overflow a 32-bit byte
// count when multiplied by 4.
static std::vector<BadBank> badBanks()
{
    std::vector<BadBank> rows;
    // Copies the builder's bytes, so each row can use a short-lived builder in its own block.
    auto add = [&rows](const char* what, const FxbBuilder& b, const char* message) { rows.push_back({ what, b.bytes, message }); };

    // The smallest size that gets past the first check is 172 bytes: 160 of header, then the tag,
    // n and m at 4 bytes each. The next row stops one byte short of it, and the n = 0 row further
    // down has exactly 172 and so fails on its key count instead.
    add("empty file", FxbBuilder(), cannotRead);
    { FxbBuilder b; b.header().le32(0x000D00CE).le32(1).byte(0).byte(0).byte(0); add("171 bytes", b, cannotRead); }

    { FxbBuilder b = smallBank(); b.bytes[3] = 'k'; add("container magic ccnk", b, notABank); }
    { FxbBuilder b; b.header("RIFF").keys({ phaseKey }).le32(1).name("A").floatBlock({ 1 }); add("container magic RIFF", b, notABank); }
    { FxbBuilder b; b.header("CcnK", "FxBk").keys({ phaseKey }).le32(1).name("A").floatBlock({ 1 }); add("program-list bank FxBk", b, notABank); }
    { FxbBuilder b; b.header("CcnK", "FPCh").keys({ phaseKey }).le32(1).name("A").floatBlock({ 1 }); add("single program FPCh", b, notABank); }

    { FxbBuilder b; b.header().le32(0x000D00CE).le32(0).le32(1); add("172 bytes, n = 0", b, badParameterList); }
    { FxbBuilder b; b.header().le32(0x000D00CE).le32(1025); b.bytes.resize(172 + 4 * 1025 + 64, 0); add("n = 1025", b, badParameterList); }
    { FxbBuilder b; b.header().le32(0x000D00CE).le32(0xFFFFFFFF).le32(1).name("A").floatBlock({ 1 }); add("n = -1", b, badParameterList); }
    { FxbBuilder b; b.header().le32(0x000D00CE).le32(0x80000000).le32(1).name("A"); add("n = INT_MIN", b, badParameterList); }
    { FxbBuilder b; b.header().le32(0x000D00CE).le32(3).le32(phaseKey).le32(clockKey); add("key list past the end", b, badParameterList); }
    { FxbBuilder b; b.header().le32(0x000D00CE).le32(2).le32(phaseKey).le32(clockKey).byte(1).byte(0); add("no room for m", b, badParameterList); }

    { FxbBuilder b; b.header().keys({ phaseKey }).le32(0).name("A").floatBlock({ 1 }); add("m = 0", b, noPrograms); }
    { FxbBuilder b; b.header().keys({ phaseKey }).le32(1025).name("A").floatBlock({ 1 }); add("m = 1025", b, noPrograms); }
    { FxbBuilder b; b.header().keys({ phaseKey }).le32(0xFFFFFFFB).name("A").floatBlock({ 1 }); add("m = -5", b, noPrograms); }

    { FxbBuilder b; b.header().keys({ phaseKey }).le32(1).byte(0xFF).byte(0xFE).byte(0xFE).byte(1).le16('A').floatBlock({ 1 }); add("name marker FF FE FE", b, badNames); }
    { FxbBuilder b; b.header().keys({ phaseKey }).le32(1).byte(0).byte(0).byte(0).byte(1).le16('A').floatBlock({ 1 }); add("name without marker", b, badNames); }
    { FxbBuilder b; b.header().keys({ phaseKey }).le32(2).name("A").byte('B').byte(0).byte(0).byte(0).floatBlock({ 1, 2 }); add("second name without marker", b, badNames); }
    { FxbBuilder b; b.header().keys({ phaseKey }).le32(1).byte(0xFF).byte(0xFE).byte(0xFF); add("name head of 3 bytes", b, badNames); }
    { FxbBuilder b; b.header().keys({ phaseKey }).le32(2).name("A"); add("second name missing", b, badNames); }

    { FxbBuilder b; b.header().keys({ phaseKey }).le32(1).byte(0xFF).byte(0xFE).byte(0xFF).byte(255); add("length 255 without its 16-bit length", b, endsEarly); }
    { FxbBuilder b; b.header().keys({ phaseKey }).le32(1).byte(0xFF).byte(0xFE).byte(0xFF).byte(255).byte(4); add("length 255 with half a 16-bit length", b, endsEarly); }
    { FxbBuilder b; b.header().keys({ phaseKey }).le32(1).byte(0xFF).byte(0xFE).byte(0xFF).byte(255).le16(300);
      // Ten units are 20 bytes, where the declared length of 300 asks for 600.
      for (int i = 0; i < 10; ++i) b.le16('x');
      add("16-bit length past the end", b, endsEarly); }
    { FxbBuilder b; b.header().keys({ phaseKey }).le32(1).byte(0xFF).byte(0xFE).byte(0xFF).byte(5).le16('a').le16('b'); add("name text past the end", b, endsEarly); }

    { FxbBuilder b; b.header().keys({ phaseKey }).le32(1).name("A"); add("no parameter block", b, endsEarly); }
    { FxbBuilder b; b.header().keys({ phaseKey }).le32(1).name("A").le32(6); add("block header of 4 bytes", b, endsEarly); }
    { FxbBuilder b; b.header().keys({ phaseKey }).le32(1).name("A").le32(6).le32(0xFFFFFFFF).f32(1).le32(0xFFFFFFFF).record(""); add("count -1", b, endsEarly); }
    { FxbBuilder b; b.header().keys({ phaseKey }).le32(1).name("A").le32(6).le32(0x7FFFFFFF).f32(1).le32(0xFFFFFFFF).record(""); add("count INT_MAX", b, endsEarly); }
    { FxbBuilder b; b.header().keys({ phaseKey }).le32(2).name("A").name("B").le32(6).le32(2).f32(1); add("values past the end", b, endsEarly); }
    { FxbBuilder b; b.header().keys({ phaseKey }).le32(1).name("A").le32(6).le32(1).f32(1).le32(0xFFFFFFFF); add("no trailing record", b, endsEarly); }
    { FxbBuilder b; b.header().keys({ phaseKey }).le32(1).name("A").le32(6).le32(1).f32(1).le32(0xFFFFFFFF).byte(0xFF).byte(0xFE).byte(0xFF).byte(255);
      // The trailer uses the same length escape as a name: 255 announces a 16-bit length, which
      // must be bounds-checked here as well.
      add("trailer length 255 without its 16-bit length", b, endsEarly); }
    { FxbBuilder b; b.header().keys({ phaseKey, clockKey }).le32(1).name("A").floatBlock({ 1 }); add("second block missing", b, endsEarly); }
    { FxbBuilder b; b.header().keys({ phaseKey, clockKey }).le32(1).name("A").le32(6).le32(1).f32(1).le32(0xFFFFFFFF).byte(0xFF).byte(0xFE).byte(0xFF).byte(20).intBlock({ 1 });
      // The trailer claims 20 units, or 40 bytes, but the one-value block after it has only 20.
      // The skip must be checked against the end of the data before the next block is read.
      add("trailer text swallows the next block", b, endsEarly); }

    { FxbBuilder b; b.header().keys({ 0x12345678, 0xDEADBEEF, 0xFFFFFFFF }).le32(1).name("A").floatBlock({ 1 }).floatBlock({ 2 }).floatBlock({ 3 });
      // Each key has a complete block, so the bank is well formed and can be refused only for its
      // keys. The next row shows that all 32 bits of a key count: the low 16 bits of its key equal
      // those of a real one.
      add("keys that match nothing", b, otherPlugin); }
    { FxbBuilder b; b.header().keys({ phaseKey + 0x10000 }).le32(1).name("A").floatBlock({ 1 }); add("key differing above 16 bits", b, otherPlugin); }
    return rows;
}

TEST_F(BankFileTest, EveryDamagedFileIsRefusedAndChangesNothing)
{
    // A successful import selects program 0 and raises programChanged. Starting from program 3
    // with the flag lowered keeps the processor away from the state an import would leave.
    setLive(phaseWidth, 3.0f);
    proc->setCurrentProgram(3);
    proc->programChanged.store(false);

    for (const auto& row : badBanks())
    {
        SCOPED_TRACE(row.what);
        Vesk::BankData data;
        const auto parsed = parseExact(row.bytes, row.bytes.size(), data);
        // A pointer comparison, valid because the rows hold the constant itself. These banks parse
        // without error, since the parser does not judge keys; the refusal comes from
        // bankPrograms.
        if (row.message == otherPlugin)
        {
            EXPECT_EQ(parsed, "");
            // The fixture itself must hold only foreign keys (0 and 1 are table keys).
            for (auto key : data.keys)
                for (int r = 0; r < Vesk::numParams; ++r)
                    ASSERT_NE(key, Vesk::paramKey(r)) << Vesk::paramDefs[r].name;
            juce::Array<VeskProcessor::Patch> programs;
            EXPECT_EQ(Vesk::bankPrograms(data, proc->trimByName, programs), otherPlugin);
        }
        else
        {
            EXPECT_EQ(parsed, row.message);
        }

        // Taken anew for each row, so a change is reported against the file that caused it.
        const auto before = snapshot();
        // The same bytes now go through a file on disk, and the parser's message must reach the
        // caller unchanged.
        EXPECT_EQ(Vesk::importBankFile(*proc, fileWith("bad.fxb", row.bytes)), row.message);
        EXPECT_TRUE(snapshot() == before);
    }
}

TEST_F(BankFileTest, TruncationAtEveryByteIsReportedByTheFieldItCuts)
{
    // Each shorter length must fail with the message of the field where the data stops, so the
    // expected text is worked out from the cut position.
    const auto full = smallBank();
    // The fixed 172 bytes already include m, so with two keys this is 180, the end of m. A cut
    // from 172 to 179 leaves n readable but no room for the keys and m together.
    const size_t keyListEnd = 172 + 4 * 2;
    const auto before = snapshot();

    for (size_t cut = 0; cut < full.bytes.size(); ++cut)
    {
        SCOPED_TRACE(cut);
        // Holds for cuts inside a name's text, its 16-bit length or a block. The branches below
        // pick out the earlier fields and the name heads. A cut exactly at the start of a head
        // counts as a damaged name, because the name is missing altogether.
        const char* expected = endsEarly;
        if (cut <= 171)
            expected = cannotRead;
        else if (cut < keyListEnd)
            expected = badParameterList;
        else
            for (const auto& [begin, end] : full.nameHeads)
                if (cut >= begin && cut < end)
                    expected = badNames;

        Vesk::BankData data;
        EXPECT_EQ(parseExact(full.bytes, cut, data), expected);

        const std::vector<uint8_t> head(full.bytes.begin(), full.bytes.begin() + (std::ptrdiff_t) cut);
        EXPECT_EQ(Vesk::importBankFile(*proc, fileWith("cut.fxb", head)), expected);
    }
    // One comparison after the whole loop: no failed import may leave a trace, not even one that
    // builds up over many of them.
    EXPECT_TRUE(snapshot() == before);

    // The uncut bytes must parse, otherwise the failures above would prove nothing about the cuts.
    Vesk::BankData data;
    EXPECT_EQ(parseExact(full.bytes, full.bytes.size(), data), "");
}

TEST_F(BankFileTest, CancelledOrMissingChoiceDoesNothing)
{
    // An empty path, a folder and a missing file are treated as no choice made, so the result is
    // an empty message. A file that exists but has no bytes is different and reports that it could
    // not be read.
    const auto before = snapshot();
    EXPECT_EQ(Vesk::importBankFile(*proc, juce::File()), "");
    EXPECT_EQ(Vesk::importBankFile(*proc, dir), "");
    EXPECT_EQ(Vesk::importBankFile(*proc, dir.getChildFile("missing.fxb")), "");
    EXPECT_TRUE(snapshot() == before);
}

// ---- what the import reads ----

TEST_F(BankFileTest, SmallBankReplacesTheProgramList)
{
    // Program 9 will not exist in the imported list of two, so the import has to move the current
    // program back to 0.
    proc->setCurrentProgram(9);
    ASSERT_EQ(Vesk::importBankFile(*proc, fileWith("Small Bank.fxb", smallBank().bytes)), "");

    ASSERT_EQ(proc->patches.size(), 2);
    EXPECT_EQ(proc->patches[0].name, "One");
    EXPECT_EQ(proc->patches[1].name, "Two");
    // The bank takes the file's name without its extension.
    EXPECT_EQ(proc->bankName, "Small Bank");
    EXPECT_TRUE(proc->bankModified);
    EXPECT_EQ(proc->getCurrentProgram(), 0);
    EXPECT_TRUE(proc->programChanged.load());
    // The whole import must notify once, not once for each program or parameter.
    EXPECT_EQ(notices.count, 1);

    for (int o = 0; o < 2; ++o)
    {
        // juce::Array's operator[] returns a copy, which this const reference keeps alive for the
        // loop body. Neither name has a stored trim, so both programs get 1.
        const auto& p = proc->patches[o];
        EXPECT_EQ(p.trim, 1.0f);
        ASSERT_EQ(p.values.size(), (size_t) Vesk::numParams);
        // The file has keys for two rows only; the others must take their table defaults and not
        // keep values from the replaced programs.
        for (int row = 0; row < Vesk::numParams; ++row)
            if (row != phaseWidth && row != clockDivide)
            {
                EXPECT_EQ(p.values[(size_t) row], Vesk::paramDefs[row].defaultValue) << Vesk::paramDefs[row].name;
            }
    }
    EXPECT_EQ(proc->patches[0].values[(size_t) phaseWidth], 1.5f);
    EXPECT_EQ(proc->patches[1].values[(size_t) phaseWidth], 2.5f);
    EXPECT_EQ(proc->patches[0].values[(size_t) clockDivide], 16.0f);
    EXPECT_EQ(proc->patches[1].values[(size_t) clockDivide], 4.0f);

    EXPECT_FLOAT_EQ(live(phaseWidth), 1.5f);
    // The patch stores 16, but the live parameter holds its place in 64, 32, 24, 16, which is
    // index 3.
    EXPECT_EQ(live(clockDivide), 3.0f); // "16"
}

TEST_F(BankFileTest, BlockLengthsOtherThanTheProgramCount)
{
    struct Case
    {
        const char* what;
        std::vector<float> block;
        // A block is read program by program only if its length equals the program count. With any
        // other length its last value goes to all programs: six values for five programs give 0.75
        // everywhere, not 1 to 5. An empty block gives 0.
        float expected; // the value every one of the 5 programs gets
    };
    const std::vector<Case> cases = {
        { "one value", { 3.25f }, 3.25f },
        { "three values: the last", { 1.0f, 2.0f, 3.0f }, 3.0f },
        { "six values: the last", { 1, 2, 3, 4, 5, 0.75f }, 0.75f },
        { "no values: zero, not the default", {}, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        FxbBuilder b;
        b.header().keys({ phaseKey }).le32(5);
        for (const auto& n : longNames(5))
            b.name(n);
        b.floatBlock(c.block);

        Vesk::BankData data;
        ASSERT_EQ(Vesk::parseBank(b.bytes.data(), b.bytes.size(), data), "");
        juce::Array<VeskProcessor::Patch> programs;
        // The empty trim map is enough here, since only the values are checked.
        ASSERT_EQ(Vesk::bankPrograms(data, {}, programs), "");
        ASSERT_EQ(programs.size(), 5);
        for (const auto& p : programs)
            EXPECT_EQ(p.values[(size_t) phaseWidth], c.expected);
    }
}

TEST_F(BankFileTest, ValueTypes)
{
    struct Case
    {
        const char* what;
        int32_t type;
        uint32_t word;
        int row;
        float expected;
    };
    // Copies the bits without converting the number, so 1.0f becomes 0x3F800000. Read as an
    // integer that is 1065353216, the value one of the rows expects.
    auto floatWord = [](float f) { uint32_t u; std::memcpy(&u, &f, 4); return u; };
    // Type 6 means float, and the other types tried (0, 1 and -1) are read as signed integers. NaN
    // and the infinities become 0. Finite values are not clamped, so a patch keeps -7 for a row
    // whose range is 0.1 to 4.
    const std::vector<Case> cases = {
        { "float 16 for a choice row", 6, floatWord(16.0f), clockDivide, 16.0f },
        { "integer 16 for a choice row", 0, 16, clockDivide, 16.0f },
        { "integer for a continuous row", 0, 3, phaseWidth, 3.0f },
        { "negative integer, type 1", 1, (uint32_t) -7, phaseWidth, -7.0f },
        { "type -1 reads integers", -1, 2, phaseWidth, 2.0f },
        { "float bits read as an integer", 0, floatWord(1.0f), phaseWidth, 1065353216.0f },
        { "float NaN", 6, 0x7FC00000, phaseWidth, 0.0f },
        { "float infinity", 6, 0x7F800000, phaseWidth, 0.0f },
        { "float minus infinity", 6, 0xFF800000, phaseWidth, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        FxbBuilder b;
        b.header().keys({ Vesk::paramKey(c.row) }).le32(1).name("A");
        b.le32((uint32_t) c.type).le32(1).le32(c.word).le32(0xFFFFFFFF).record("");
        ASSERT_EQ(Vesk::importBankFile(*proc, fileWith("t.fxb", b.bytes)), "");
        EXPECT_EQ(proc->patches[0].values[(size_t) c.row], c.expected);
        // The patch may hold an out-of-range number, but what reaches the live parameter must
        // still be finite.
        EXPECT_TRUE(std::isfinite(live(c.row)));
        // A float 16 for the clock division selects the same entry as the integer 16.
        if (c.row == clockDivide)
        {
            EXPECT_EQ(live(clockDivide), 3.0f);
        }
    }
}

TEST_F(BankFileTest, KeysAreMatchedNotPositions)
{
    // An unknown key first, then the choice row, then the continuous row twice: the later
    // block of a key replaces the earlier one and the unknown key is dropped.
    FxbBuilder b;
    // Blocks follow the order of the keys, one for each, so the unknown key's block (99) must
    // still be read past to reach the others.
    b.header().keys({ 0xABCDEF01, clockKey, phaseKey, phaseKey }).le32(1).name("A");
    b.floatBlock({ 99 }).intBlock({ 32 }).floatBlock({ 1.0f }).floatBlock({ 2.0f });
    ASSERT_EQ(Vesk::importBankFile(*proc, fileWith("k.fxb", b.bytes)), "");

    ASSERT_EQ(proc->patches.size(), 1);
    const auto& p = proc->patches[0];
    EXPECT_EQ(p.values[(size_t) phaseWidth], 2.0f);
    EXPECT_EQ(p.values[(size_t) clockDivide], 32.0f);
    for (int row = 0; row < Vesk::numParams; ++row)
        if (row != phaseWidth && row != clockDivide)
        {
            EXPECT_EQ(p.values[(size_t) row], Vesk::paramDefs[row].defaultValue);
        }
}

TEST_F(BankFileTest, TrailingRecordsAreSkippedByTheirLength)
{
    // Each block's trailer takes another form: short with text, the 16-bit length with a
    // text longer than 255 units, and one whose marker bytes are not the name marker.
    const int noiseTone = Vesk::require("Osc1NoiseTone");
    FxbBuilder b;
    b.header().keys({ phaseKey, clockKey, Vesk::paramKey(noiseTone) }).le32(1).name("A");
    // If this trailer were skipped by a wrong length, the next block would start at the wrong
    // byte. It takes 10 bytes: 4 of head and 3 units of text.
    b.le32(6).le32(1).f32(1.25f).le32(0xFFFFFFFF).record("abc");
    b.le32(0).le32(1).le32(24).le32(0xFFFFFFFF).record(std::string(300, 'z'), true);
    // The word before this trailer is 0 where the others have 0xFFFFFFFF, so neither that word nor
    // the marker may be checked. Only the length byte, 2, matters. This record ends the data, so
    // skipping too far would run past the end.
    b.le32(6).le32(1).f32(2.75f).le32(0).byte(0).byte(0).byte(0).byte(2).le16('x').le16('y');

    Vesk::BankData data;
    ASSERT_EQ(parseExact(b.bytes, b.bytes.size(), data), "");
    EXPECT_EQ(data.values.at(phaseKey)[0], 1.25f);
    EXPECT_EQ(data.values.at(clockKey)[0], 24.0f);
    EXPECT_EQ(data.values.at(Vesk::paramKey(noiseTone))[0], 2.75f);
}

TEST_F(BankFileTest, NamesLoseTheirCommasBeforeTheTrimLookup)
{
    // The key has two spaces because a comma is replaced by a space, not removed: "Warm, Pad"
    // becomes "Warm  Pad". The lookup finds this trim only if it runs after the replacement.
    proc->trimByName["Warm  Pad"] = 2.5f;
    // Copied before the import, which replaces the patch list.
    const auto factoryName = proc->patches[5].name;
    const float factoryTrim = proc->trimByName.at(factoryName);

    FxbBuilder b;
    b.header().keys({ phaseKey }).le32(3).name("Warm, Pad").name(factoryName.toStdString()).name("Unknown,");
    b.floatBlock({ 1, 2, 3 });
    ASSERT_EQ(Vesk::importBankFile(*proc, fileWith("n.fxb", b.bytes)), "");

    ASSERT_EQ(proc->patches.size(), 3);
    EXPECT_EQ(proc->patches[0].name, "Warm  Pad");
    EXPECT_EQ(proc->patches[0].trim, 2.5f);
    // Program 0 becomes current, so its trim must also reach the processor's active value.
    EXPECT_EQ(proc->currentTrim.load(), 2.5f);
    EXPECT_EQ(proc->patches[1].name, factoryName);
    EXPECT_EQ(proc->patches[1].trim, factoryTrim);
    EXPECT_EQ(proc->patches[2].name, "Unknown ");
    EXPECT_EQ(proc->patches[2].trim, 1.0f);
}

TEST_F(BankFileTest, NameTexts)
{
    struct Case
    {
        const char* what;
        std::vector<uint16_t> units;
        juce::String expected;
    };
    // Names are counted in UTF-16 units. The pair D83C DFB9 gives 0x10000 + 0x3C * 0x400 + 0x3B9 =
    // 0x1F3B9, and a half without its partner becomes U+FFFD. A zero unit ends the text, but all
    // declared units are still consumed, or the block after the name would be misread.
    const std::vector<Case> cases = {
        { "ends at a zero unit", { 'A', 'b', 0, 'c' }, "Ab" },
        { "surrogate pair is one character", { 'x', 0xD83C, 0xDFB9, 'y' }, juce::String("x") + juce::String::charToString((juce::juce_wchar) 0x1F3B9) + "y" },
        { "lone high surrogate", { 'x', 0xD83C, 'y' }, juce::String("x") + juce::String::charToString((juce::juce_wchar) 0xFFFD) + "y" },
        { "lone low surrogate at the end", { 'x', 0xDFB9 }, juce::String("x") + juce::String::charToString((juce::juce_wchar) 0xFFFD) },
        { "Latin-1 and BMP", { 0xE9, 0x263A }, juce::String::charToString((juce::juce_wchar) 0xE9) + juce::String::charToString((juce::juce_wchar) 0x263A) },
        { "empty", {}, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        FxbBuilder b;
        b.header().keys({ phaseKey }).le32(1).utf16Name(c.units).floatBlock({ 1 });
        Vesk::BankData data;
        ASSERT_EQ(Vesk::parseBank(b.bytes.data(), b.bytes.size(), data), "");
        ASSERT_EQ(data.names.size(), 1);
        EXPECT_EQ(data.names[0], c.expected);
    }

    // The 16-bit length form carries names longer than 254 units.
    const std::string longName(300, 'q');
    // Import keeps all 300 units; the limit of 254 applies only to names that are written.
    FxbBuilder b;
    b.header().keys({ phaseKey }).le32(1).name(longName, true).floatBlock({ 1 });
    ASSERT_EQ(Vesk::importBankFile(*proc, fileWith("l.fxb", b.bytes)), "");
    EXPECT_EQ(proc->patches[0].name, juce::String(longName));
}

TEST_F(BankFileTest, LargeBankReplacesTheFactoryBank)
{
    FxbBuilder b;
    // 200 programs are more than the 128 of the factory bank, so the list has to grow and the
    // reported program count has to follow it.
    b.header().keys({ phaseKey }).le32(200);
    std::vector<float> values;
    for (const auto& n : longNames(200))
    {
        b.name(n);
        // Gives each program its own value, from 0.1 for the first to 2.09 for the last, so a
        // shifted index would show.
        values.push_back(0.1f + 0.01f * (float) values.size());
    }
    b.floatBlock(values);

    ASSERT_EQ(Vesk::importBankFile(*proc, fileWith("Big.fxb", b.bytes)), "");
    ASSERT_EQ(proc->getNumPrograms(), 200);
    EXPECT_EQ(proc->getProgramName(199), "P199");
    EXPECT_EQ(proc->patches[199].values[(size_t) phaseWidth], values[199]);
}

// ---- export ----

TEST_F(BankFileTest, FactoryBankExportsAndImportsBack)
{
    proc->setCurrentProgram(5);
    // The wrong extension is deliberate: export must replace it with .fxb and leave no file under
    // the chosen name.
    const auto chosen = dir.getChildFile("My Bank.txt");
    ASSERT_EQ(Vesk::exportBankFile(*proc, chosen), "");
    EXPECT_TRUE(proc->bankModified);
    EXPECT_EQ(proc->bankName, "My Bank");

    const auto written = dir.getChildFile("My Bank.fxb");
    ASSERT_TRUE(written.existsAsFile());
    EXPECT_FALSE(chosen.exists());

    // 160 header, tag, n, 150 keys, m, the names, 150 blocks of 128 values.
    int64_t names = 0;
    // A short-form name takes 4 bytes of head and 2 for each unit. length() counts characters, so
    // this sum holds only while the names have no surrogate pairs and stay within 254 units.
    for (const auto& p : proc->patches)
        names += 4 + 2 * p.name.length();
    // Each block is 528 bytes: type, count, the word after the values and an empty trailer make
    // 16, and 128 floats or integers make 512.
    EXPECT_EQ(written.getSize(), 160 + 4 + 4 + 600 + 4 + names + 150 * (16 + 4 * 128));

    juce::MemoryBlock bytes;
    ASSERT_TRUE(written.loadFileAsData(bytes));
    const auto* d = static_cast<const uint8_t*>(bytes.getData());
    // The container header is big-endian and the data from byte 160 on is little-endian, so the
    // two readers must not be mixed up.
    auto be = [d](size_t at) { return (uint32_t) d[at] << 24 | (uint32_t) d[at + 1] << 16 | (uint32_t) d[at + 2] << 8 | d[at + 3]; };
    auto le = [d](size_t at) { return (uint32_t) d[at] | (uint32_t) d[at + 1] << 8 | (uint32_t) d[at + 2] << 16 | (uint32_t) d[at + 3] << 24; };
    EXPECT_EQ(std::memcmp(d, "CcnK", 4), 0);
    // The container size leaves out the magic and the size field itself, hence 8 less than the
    // file. The size at 156 counts only what follows the 160-byte header.
    EXPECT_EQ(be(4), bytes.getSize() - 8);
    EXPECT_EQ(std::memcmp(d + 8, "FBCh", 4), 0);
    EXPECT_EQ(be(12), 2u);
    EXPECT_EQ(std::memcmp(d + 16, "Vesk", 4), 0);
    EXPECT_EQ(be(20), 1u);
    EXPECT_EQ(be(24), 128u);
    // The current program is stored in the header, as selected at the top of the test.
    EXPECT_EQ(be(28), 5u);
    for (size_t i = 32; i < 156; ++i)
        EXPECT_EQ(d[i], 0) << i;
    EXPECT_EQ(be(156), bytes.getSize() - 160);
    EXPECT_EQ(le(160), 0x000D00CEu);
    EXPECT_EQ(le(164), 150u);
    EXPECT_EQ(le(168), 0x798Bu);
    for (int row = 0; row < Vesk::numParams; ++row)
        EXPECT_EQ(le(168 + 4 * (size_t) row), Vesk::paramKey(row));
    // m follows the keys: 168 + 4 * 150 = 768.
    EXPECT_EQ(le(768), 128u);

    // Import into a fresh processor: the list the export wrote comes back.
    const auto exported = proc->patches;
    VeskProcessor other;
    other.setCurrentProgram(17);
    ASSERT_EQ(Vesk::importBankFile(other, written), "");
    EXPECT_EQ(other.bankName, "My Bank");
    ASSERT_EQ(other.patches.size(), 128);
    // Import starts at program 0 even though the file's header says 5.
    EXPECT_EQ(other.getCurrentProgram(), 0);

    for (int o = 0; o < 128; ++o)
    {
        const auto& a = exported[o];
        const auto& b = other.patches[o];
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(b.trim, other.trimByName.at(a.name));
        for (int row = 0; row < Vesk::numParams; ++row)
        {
            const float original = a.values[(size_t) row];
            // Choice rows are written as integers and come back rounded. Continuous rows are
            // written as floats and must survive bit for bit.
            if (Vesk::paramDefs[row].choiceList != nullptr)
            {
                EXPECT_EQ(b.values[(size_t) row], std::nearbyint(original)) << o << " " << Vesk::paramDefs[row].name;
            }
            else
                EXPECT_EQ(bits(b.values[(size_t) row]), bits(original)) << o << " " << Vesk::paramDefs[row].name;
        }
    }

    // Apart from the current program, which holds the captured live sound, the export
    // carries the factory list itself.
    VeskProcessor factory;
    for (int o = 0; o < 128; ++o)
        if (o != 5)
        {
            EXPECT_EQ(exported[o].values, factory.patches[o].values) << o;
        }
}

TEST_F(BankFileTest, ExportCapturesTheCurrentSound)
{
    setLive(phaseWidth, 3.75f);
    // Index 0 is the entry 64, and the file must contain that list value, not the index.
    setLive(clockDivide, 0.0f); // "64"
    ASSERT_EQ(Vesk::exportBankFile(*proc, dir.getChildFile("c.fxb")), "");

    Vesk::BankData data;
    juce::MemoryBlock bytes;
    ASSERT_TRUE(dir.getChildFile("c.fxb").loadFileAsData(bytes));
    ASSERT_EQ(Vesk::parseBank(bytes, data), "");
    // Element 0 belongs to program 0, the current one here, so it must show the live values and
    // not the stored patch.
    EXPECT_FLOAT_EQ(data.values.at(phaseKey)[0], 3.75f);
    EXPECT_EQ(data.values.at(clockKey)[0], 64.0f);
    EXPECT_EQ(data.names.size(), 128);
}

TEST_F(BankFileTest, ChoiceValuesAreWrittenAsRoundedIntegers)
{
    // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. A value too large for 32
    // bits stops at the largest integer. As a float, 2147483647 is 2147483648 on both sides of the
    // comparison, so they still match.
    const std::vector<std::pair<float, float>> cases = {
        { 16.4f, 16.0f }, { 2.5f, 2.0f }, { 3.5f, 4.0f }, { -0.5f, 0.0f }, { 63.6f, 64.0f }, { 1.0e20f, 2147483647.0f },
    };

    juce::Array<VeskProcessor::Patch> list;
    for (const auto& [value, rounded] : cases)
    {
        VeskProcessor::Patch p;
        p.name = "x";
        p.values.assign((size_t) Vesk::numParams, 0.0f);
        p.values[(size_t) clockDivide] = value;
        // The same number in a continuous row must come back unrounded, which ties the rounding to
        // the row's kind.
        p.values[(size_t) phaseWidth] = value;
        list.add(p);
    }

    Vesk::BankData data;
    ASSERT_EQ(Vesk::parseBank(Vesk::writeBank(list, 0), data), "");
    for (size_t i = 0; i < cases.size(); ++i)
    {
        EXPECT_EQ(data.values.at(clockKey)[i], cases[i].second) << cases[i].first;
        EXPECT_EQ(data.values.at(phaseKey)[i], cases[i].first);
    }
}

TEST_F(BankFileTest, LongNamesAreCutTo254CodeUnits)
{
    // getReference is needed to change the stored patch, since operator[] would only change a
    // copy. The name is 300 units long. A length byte of 255 announces the 16-bit form, so 254 is
    // the most the short form can hold.
    proc->patches.getReference(3).name = juce::String::repeatedString("abc", 100);
    const auto bytes = Vesk::writeBank(proc->patches, 0);
    Vesk::BankData data;
    ASSERT_EQ(Vesk::parseBank(bytes, data), "");
    EXPECT_EQ(data.names[3], juce::String::repeatedString("abc", 100).substring(0, 254));

    // A character outside the basic plane takes two units of the 254.
    proc->patches.getReference(3).name = juce::String::repeatedString("a", 252) + juce::String::charToString((juce::juce_wchar) 0x1F3B9) + "z";
    ASSERT_EQ(Vesk::parseBank(Vesk::writeBank(proc->patches, 0), data), "");
    // 252 letters and the pair fill the 254 units exactly, so only the "z" is lost. substring
    // counts characters, where the pair is one, hence 253.
    EXPECT_EQ(data.names[3], proc->patches[3].name.substring(0, 253));

    // One more unit in front, and the cut would fall inside the pair: the whole character
    // goes, so no lone half is written.
    proc->patches.getReference(3).name = juce::String::repeatedString("a", 253) + juce::String::charToString((juce::juce_wchar) 0x1F3B9);
    ASSERT_EQ(Vesk::parseBank(Vesk::writeBank(proc->patches, 0), data), "");
    // 253 letters and a pair would need 255 units. Cutting at 254 would keep the first half of the
    // pair, so the name ends after the letters.
    EXPECT_EQ(data.names[3], juce::String::repeatedString("a", 253));
}

TEST_F(BankFileTest, ExportCancelledDoesNothing)
{
    // A cancelled export must return before it captures the live sound, unlike a failed write,
    // which has already done so.
    const auto before = snapshot();
    EXPECT_EQ(Vesk::exportBankFile(*proc, juce::File()), "");
    EXPECT_TRUE(snapshot() == before);
}

TEST_F(BankFileTest, UnwritablePlaceReportsAndKeepsTheBankName)
{
    setLive(phaseWidth, 3.5f);
    // A path below an ordinary file cannot be created, which makes the write fail whatever rights
    // the test runs with.
    const auto blocker = textFile("plain", "a file, not a folder");
    EXPECT_EQ(Vesk::exportBankFile(*proc, blocker.getChildFile("b.fxb")), "The bank could not be saved there.");
    EXPECT_EQ(proc->bankName, "VESk factory");
    // The live sound is captured into the current program before the write is tried. After a
    // failure the patch therefore holds 3.5 and the bank counts as modified, while the name
    // changes only when a save succeeds.
    EXPECT_TRUE(proc->bankModified);
    EXPECT_FLOAT_EQ(proc->patches[0].values[(size_t) phaseWidth], 3.5f);
}
