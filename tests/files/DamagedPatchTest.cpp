/*
 * These tests feed the patch loader text that a strict reader must refuse, then text it must go on
 * accepting. Each case is written to the scratch folder and loaded through Vesk::loadPatchFile,
 * whose returned string is empty on success and a message on refusal. The refusal test compares a
 * snapshot taken before its loop with one taken after each load, so a refused file may alter
 * nothing. The accepting test checks the program name and one parameter instead, because those
 * show both the text decoding and the number reading.
 */
#include "FilesFixture.h"
#include "support/DamagedInput.h"

namespace
{
const int phaseWidth = Vesk::require("Osc1PhaseWidth"); // p0000798B, 0.1 .. 4

// Encodes text as UTF-16 with a leading byte-order mark. Code units are copied without checking
// surrogate pairs, which lets a test write a lone one: 0xD800 becomes the bytes 00 D8 in
// little-endian order and D8 00 in big-endian order. The loop stops at the first zero unit, so
// text must not contain a NUL.
std::string utf16(const juce::String& text, bool bigEndian)
{
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const auto* u = text.toUTF16().getAddress(); *u != 0; ++u)
    {
        const auto v = (uint16_t) *u;
        const char hi = (char) (v >> 8), lo = (char) (v & 0xFF);
        out += bigEndian ? std::string { hi, lo } : std::string { lo, hi };
    }
    return out;
}
} // namespace

using DamagedPatchTest = FilesTest;

// Every case must yield the same message, whether the damage lies in a tag, an attribute, an
// entity, the document structure or the encoding.
TEST_F(DamagedPatchTest, TextThatIsNotWellFormedIsRefused)
{
    const std::string param = "<PARAM id=\"p0000798B\" value=\"3\"/>";
    const std::vector<std::pair<const char*, std::string>> cases = {
        { "reproducer: text followed by <?\?>", damagedFixture("patch-hang.veskpatch") },
        { "text and a processing instruction in the root", "<VESkPatch name=\"x\">a<?pi?>b" + param + "</VESkPatch>" },
        { "cut inside the root start tag", "<VESkPatch name=\"x\"" },
        { "cut inside the root end tag", "<VESkPatch name=\"x\">" + param + "</VESkPat" },
        { "end tag without its bracket", "<VESkPatch name=\"x\">" + param + "</VESkPatch" },
        { "duplicated attribute", "<VESkPatch name=\"x\"><PARAM id=\"p0000798B\" value=\"3\" value=\"1\"/></VESkPatch>" },
        { "duplicated root attribute", "<VESkPatch name=\"x\" name=\"y\"/>" },
        { "mismatched end tag", "<VESkPatch name=\"x\"><PARAM id=\"p0000798B\" value=\"3\"></param></VESkPatch>" },
        { "attribute without quotes", "<VESkPatch name=x/>" },
        { "unknown entity", "<VESkPatch name=\"a&bogus;\"/>" },
        { "a second root", "<VESkPatch name=\"x\"/><VESkPatch name=\"y\"/>" },
        { "a document type declaration", "<!DOCTYPE VESkPatch [<!ENTITY n \"x\">]><VESkPatch name=\"&n;\"/>" },
        { "a lone surrogate in UTF-16", utf16("<VESkPatch name=\"a" + juce::String::charToString(0xD800) + "\"/>", false) },
    };

    // The live value is 2 while the damaged documents that hold a parameter give it 3 or 1, so a
    // document applied in part before its fault was found would show in the snapshot. The flag is
    // cleared because a load that set it could not be noticed if it were already true.
    setLive(phaseWidth, 2.0f);
    proc->programChanged.store(false);
    // Taken once, outside the loop, so a change made by one case also fails the cases after it.
    const auto before = snapshot();

    for (const auto& [what, text] : cases)
    {
        SCOPED_TRACE(what);
        const auto f = fileWith("bad.veskpatch", text.data(), text.size());
        // The time limit turns a parser that loops forever on damaged text into a failure of the
        // named case.
        mustReturnWithin(std::chrono::seconds(20), what, [&] {
            EXPECT_EQ(Vesk::loadPatchFile(*proc, f), "This is not an VESk patch file.");
        });
        EXPECT_TRUE(snapshot() == before);
    }
}

TEST_F(DamagedPatchTest, DocumentsReadToday)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        juce::String name;
    };
    const auto e = juce::String::charToString((juce::juce_wchar) 0xE9);
    const auto emoji = juce::String::charToString((juce::juce_wchar) 0x1F3B9);
    const juce::String doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VESkPatch name=\"Caf" + e
                           + "\">\r\n  <PARAM id=\"p0000798B\" name=\"Osc1PhaseWidth\" value=\"3.5\"/>\r\n</VESkPatch>\r\n";
    const auto utf8 = doc.toStdString();
    // UTF-16 turns every code unit into a character, as the framework's file decoding does.
    const auto halves = juce::String::charToString(0xD83C) + juce::String::charToString(0xDFB9);
    const juce::String wide = "<VESkPatch name=\"k" + emoji + "\"><PARAM id=\"p0000798B\" value=\"3.5\"/></VESkPatch>";

    // The expected names pin down the decoding. A lone byte E9 is not valid UTF-8 and is read as
    // U+00E9, while C3 A9 gives the same letter although its document declares ISO-8859-1. In the
    // UTF-16 cases the emoji U+1F3B9 comes back as two characters, D83C and DFB9.
    const std::vector<Case> cases = {
        { "UTF-8", utf8, "Caf" + e },
        { "UTF-8 with its byte-order mark", "\xEF\xBB\xBF" + utf8, "Caf" + e },
        { "UTF-16 little-endian", utf16(wide, false), "k" + halves },
        { "UTF-16 big-endian", utf16(wide, true), "k" + halves },
        { "Windows-1252 bytes", "<VESkPatch name=\"Caf\xE9\"><PARAM id=\"p0000798B\" value=\"3.5\"/></VESkPatch>", "Caf" + e },
        { "another declared encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><VESkPatch name=\"Caf\xC3\xA9\"><PARAM id=\"p0000798B\" value=\"3.5\"/></VESkPatch>", "Caf" + e },
        { "comments and instructions around the root", "<!-- a --><?app x?><VESkPatch name=\"c\"><!-- b --><PARAM id=\"p0000798B\" value=\"3.5\"/>text</VESkPatch><?app y?><!-- c -->", "c" },
        { "references the writer makes", "<VESkPatch name=\"&#1;&#65534;&#55296;&amp;&lt;&#x41;\"><PARAM id=\"p0000798B\" value=\" 3.5\"/></VESkPatch>",
          juce::String::charToString(1) + juce::String::charToString(0xFFFE) + juce::String::charToString(0xD800) + "&<A" },
        { "CDATA in the root", "<VESkPatch name=\"d\"><![CDATA[<x>]]><PARAM id=\"p0000798B\" value=\"3.5\"/></VESkPatch>", "d" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        proc->patches.getReference(0).values[(size_t) phaseWidth] = 1.0f;
        const auto f = fileWith("good.veskpatch", c.bytes.data(), c.bytes.size());
        ASSERT_EQ(Vesk::loadPatchFile(*proc, f), "");
        EXPECT_EQ(proc->patches[0].name, c.name);
        EXPECT_EQ(proc->patches[0].values[(size_t) phaseWidth], 3.5f);
    }
}

// The load succeeds in spite of the exponent, and the stored and the live value differ afterwards:
// the program keeps the 0 that was read, the parameter stops at its minimum of 0.1.
TEST_F(DamagedPatchTest, ExponentBeyondAnyRangeReadsAsZero)
{
    // Reproducer: value="1e99999999999", an exponent that overflowed the framework's reader.
    const auto text = damagedFixture("patch-exponent-overflow.veskpatch");
    const auto f = fileWith("overflow.veskpatch", text.data(), text.size());
    ASSERT_EQ(Vesk::loadPatchFile(*proc, f), "");
    EXPECT_EQ(proc->patches[0].values[(size_t) phaseWidth], 0.0f); // infinity reads as 0
    EXPECT_FLOAT_EQ(live(phaseWidth), 0.1f);                       // then clamped when applied
}
