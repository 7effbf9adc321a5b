/*
 * Checks how patch files are read, applied, named and written. Some tests call Vesk::parsePatch
 * and Vesk::writePatch directly to see values before they are applied; the others go through
 * loadPatchFile and savePatchFile and look at the processor. Two copies of a value matter
 * throughout: the one stored in the program, kept as read, and the live parameter, which is
 * clamped to its range or, for a choice, turned into an index. Saving first captures the live
 * parameters into the current program, so tests that compare against a program copy it after the
 * save.
 */
#include "FilesFixture.h"

#include <cmath>

namespace
{
// Both arguments are inserted unescaped, so callers must pass valid markup. Empty root attributes
// leave only a space before the bracket, which is still well-formed.
juce::String patchText(const juce::String& rootAttributes, const juce::String& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VESkPatch " + rootAttributes + ">\n" + children + "</VESkPatch>\n";
}

// Row is an index into Vesk::paramDefs and must be in range. The value is text, which lets tests
// write things that are not numbers.
juce::String paramLine(int row, const juce::String& value)
{
    return "<PARAM id=\"" + juce::String(Vesk::paramDefs[row].id) + "\" value=\"" + value + "\"/>\n";
}

const int phaseWidth = Vesk::require("Osc1PhaseWidth");   // continuous, 0.1 .. 4
const int clockDivide = Vesk::require("Arpeg1ClockDivide"); // choice list 64, 32, 24, 16, ...
const int noiseTone = Vesk::require("Osc1NoiseTone");       // continuous, 1 .. 3
} // namespace

using PatchFileTest = FilesTest;

// ---- files that are not patches ----

TEST_F(PatchFileTest, FilesThatAreNotPatchesChangeNothing)
{
    // The binary case passes its length of 8 because the text starts with a NUL, at which a plain
    // C string would end. Its literal is split after \x01 so that the following C is not taken as
    // another hex digit.
    const std::vector<std::pair<const char*, std::string>> cases = {
        { "empty file", "" },
        { "plain text", "LAYER FM Piano + Pad H,2.32,1.95" },
        { "binary", std::string("\x00\xff\xfe\x01" "CcnK", 8) },
        { "unclosed root", "<?xml version=\"1.0\"?><VESkPatch name=\"x\">" },
        { "truncated tag", "<VESkPa" },
        { "root of another name", "<VESkBank name=\"x\"><PARAM id=\"p0000798B\" value=\"1\"/></VESkBank>" },
        { "patch name as a child only", "<Root><VESkPatch name=\"x\"/></Root>" },
        { "plug-in state root", "<VESk program=\"0\"/>" },
    };

    // With a parameter edited beforehand, a loader that captured live values before it had
    // accepted the file can be caught by the snapshot.
    setLive(phaseWidth, 3.0f);
    proc->programChanged.store(false);

    for (const auto& [what, text] : cases)
    {
        SCOPED_TRACE(what);
        // The parser must refuse the text by itself; the load below then shows that the refusal
        // becomes a message and no change.
        EXPECT_FALSE(Vesk::parsePatch(text.data(), text.size()).has_value());

        const auto before = snapshot();
        const auto f = fileWith("bad.veskpatch", text.data(), text.size());
        EXPECT_EQ(Vesk::loadPatchFile(*proc, f), "This is not an VESk patch file.");
        EXPECT_TRUE(snapshot() == before);
    }
}

TEST_F(PatchFileTest, CancelledOrMissingChoiceDoesNothing)
{
    // A default File, a folder and an absent path all return the empty string, just as a
    // successful load does. Only the snapshot tells that nothing was loaded.
    const auto before = snapshot();
    EXPECT_EQ(Vesk::loadPatchFile(*proc, juce::File()), "");
    EXPECT_EQ(Vesk::loadPatchFile(*proc, dir), ""); // a folder
    EXPECT_EQ(Vesk::loadPatchFile(*proc, dir.getChildFile("missing.veskpatch")), "");
    EXPECT_TRUE(snapshot() == before);
}

// Letter case is ignored when a tag is recognised, but the end tag here still repeats the start
// tag's spelling, as XML requires.
TEST_F(PatchFileTest, RootTagIgnoresLetterCaseAndParamTagToo)
{
    const auto text = "<vesKPATCH name=\"Lower\"><param id=\"" + juce::String(Vesk::paramDefs[phaseWidth].id)
                    + "\" value=\"1.5\"/></vesKPATCH>";
    const auto f = textFile("x.veskpatch", text);
    EXPECT_EQ(Vesk::loadPatchFile(*proc, f), "");
    EXPECT_EQ(proc->patches[0].name, "Lower");
    EXPECT_EQ(proc->patches[0].values[(size_t) phaseWidth], 1.5f);
    EXPECT_FLOAT_EQ(live(phaseWidth), 1.5f);
}

// ---- what the loader reads ----

TEST_F(PatchFileTest, EmptyPatchKeepsParametersAndTakesFileName)
{
    setLive(phaseWidth, 3.25f);
    // The [] of juce::Array returns a copy, so a write to a program has to go through
    // getReference. The trim of 4 is there to be reset: a load puts both the stored and the
    // current trim back to 1.
    proc->patches.getReference(0).trim = 4.0f;
    proc->programChanged.store(false);
    std::vector<float> liveBefore;
    for (int row = 0; row < Vesk::numParams; ++row)
        liveBefore.push_back(live(row));

    // A root without children or attributes is a valid patch. With no name attribute, the program
    // takes the file name without its extension.
    const auto f = textFile("My Sound.veskpatch", "<VESkPatch/>");
    EXPECT_EQ(Vesk::loadPatchFile(*proc, f), "");

    // The stored 3.25 can only come from the live parameter, since the file gives no values.
    // Exactly one program notice is expected, so applying the patch must not announce itself
    // twice.
    const auto& p = proc->patches[0];
    EXPECT_EQ(p.name, "My Sound");
    EXPECT_EQ(p.trim, 1.0f);
    EXPECT_EQ(proc->currentTrim.load(), 1.0f);
    EXPECT_TRUE(proc->bankModified);
    EXPECT_TRUE(proc->programChanged.load()); // re-applied: voices are silenced
    EXPECT_EQ(notices.count, 1);
    EXPECT_EQ(p.values[(size_t) phaseWidth], 3.25f);
    EXPECT_EQ(proc->patches.size(), 128);
    for (int row = 0; row < Vesk::numParams; ++row)
        EXPECT_FLOAT_EQ(live(row), liveBefore[(size_t) row]) << Vesk::paramDefs[row].name;
}

// Eight children try to set the phase width to 0.5 and each misses in one way. The ninth has a
// known id but spells its attribute VALUE, so it counts as given without a value.
TEST_F(PatchFileTest, ChildrenThatMatchNoRowAreIgnored)
{
    setLive(phaseWidth, 2.0f);
    // Starts well above the row's minimum of 1, so the drop to 1 at the end is visible.
    setLive(noiseTone, 2.5f);
    const auto id = juce::String(Vesk::paramDefs[phaseWidth].id);
    const auto children = "<PARAM value=\"0.5\"/>\n"                           // no id
                          "<PARAM id=\"\" value=\"0.5\"/>\n"                     // empty id
                          "<PARAM id=\"p12345678\" value=\"0.5\"/>\n"          // no such row
                          "<PARAM id=\"" + id.toLowerCase() + "\" value=\"0.5\"/>\n" // ids are case-sensitive
                          "<PARAM id=\" " + id + "\" value=\"0.5\"/>\n"        // and compared exactly
                          "<PARAM ID=\"" + id + "\" value=\"0.5\"/>\n"         // so are attribute names
                          "<PARAMS id=\"" + id + "\" value=\"0.5\"/>\n"        // another tag
                          "<Group><PARAM id=\"" + id + "\" value=\"0.5\"/></Group>\n" // not a child of the root
                          "<PARAM id=\"" + juce::String(Vesk::paramDefs[noiseTone].id) + "\" VALUE=\"2\" bogus=\"1\"/>\n";
    const auto f = textFile("x.veskpatch", patchText("name=\"N\"", children));
    EXPECT_EQ(Vesk::loadPatchFile(*proc, f), "");

    // None of the children reaches the phase width: it keeps its captured live value.
    EXPECT_EQ(proc->patches[0].values[(size_t) phaseWidth], 2.0f);
    EXPECT_FLOAT_EQ(live(phaseWidth), 2.0f);
    // A known id without "value" stores 0; applying clamps it to the row's minimum.
    EXPECT_EQ(proc->patches[0].values[(size_t) noiseTone], 0.0f);
    EXPECT_FLOAT_EQ(live(noiseTone), 1.0f);
}

// Calls the parser directly, because the clamping done by a load would hide what was read. Text
// that is no finite float becomes 0 but still marks the row as given, so it replaces the old value
// instead of leaving it in place.
TEST_F(PatchFileTest, ValueTextsReadAsNumbersOrZero)
{
    const std::vector<std::pair<const char*, float>> cases = {
        { "1.75", 1.75f },
        { "  2.5", 2.5f },
        { "abc", 0.0f },
        { "", 0.0f },
        { "nan", 0.0f },
        { "inf", 0.0f },
        { "-inf", 0.0f },
        { "1e39", 0.0f }, // finite as a double, infinite as a float
        { "1e300", 0.0f },
        { "99", 99.0f },  // stored as read, clamped only when applied
    };

    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE(text);
        const auto doc = patchText("name=\"N\"", paramLine(phaseWidth, text));
        const auto data = Vesk::parsePatch(doc.toRawUTF8(), doc.getNumBytesAsUTF8());
        ASSERT_TRUE(data.has_value());
        EXPECT_TRUE(data->given[(size_t) phaseWidth]);
        EXPECT_EQ(data->values[(size_t) phaseWidth], expected);
    }
}

// The two copies part here: the program keeps 99 while the parameter stops at its maximum of 4.
TEST_F(PatchFileTest, OutOfRangeValueIsStoredAndClampedWhenApplied)
{
    const auto f = textFile("x.veskpatch", patchText("name=\"N\"", paramLine(phaseWidth, "99")));
    EXPECT_EQ(Vesk::loadPatchFile(*proc, f), "");
    EXPECT_EQ(proc->patches[0].values[(size_t) phaseWidth], 99.0f);
    EXPECT_FLOAT_EQ(live(phaseWidth), 4.0f);
}

// A choice is stored as the number on its label and applied as its position. In the list 64, 32,
// 24, 16 the value 16 sits at index 3.
TEST_F(PatchFileTest, ChoiceValueSelectsItsIndex)
{
    const auto f = textFile("x.veskpatch", patchText("name=\"N\"", paramLine(clockDivide, "16")));
    EXPECT_EQ(Vesk::loadPatchFile(*proc, f), "");
    EXPECT_EQ(proc->patches[0].values[(size_t) clockDivide], 16.0f);
    EXPECT_EQ(live(clockDivide), 3.0f);
}

// Children are taken in document order, so the 3 replaces the 1 instead of being skipped as a
// duplicate.
TEST_F(PatchFileTest, LaterChildOfTheSameIdWins)
{
    const auto f = textFile("x.veskpatch",
                            patchText("name=\"N\"", paramLine(phaseWidth, "1") + paramLine(phaseWidth, "3")));
    EXPECT_EQ(Vesk::loadPatchFile(*proc, f), "");
    EXPECT_EQ(proc->patches[0].values[(size_t) phaseWidth], 3.0f);
}

TEST_F(PatchFileTest, NamesTakeSpacesForCommas)
{
    // Each comma becomes one space and nothing is trimmed: "Warm, Pad" already has a space after
    // its comma and so ends up with two. The file name is used only if the name attribute is
    // absent, and it has its commas replaced as well.
    const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
        // root attributes, file name, expected program name
        { "name=\"Warm, Pad\"", "f.veskpatch", "Warm  Pad" },
        { "name=\"\"", "f.veskpatch", "" }, // present but empty still counts
        { "", "Bell,Lead.veskpatch", "Bell Lead" },
        { "Name=\"Upper\"", "file name.veskpatch", "file name" }, // attribute names are case-sensitive
        { "name=\"  padded  \"", "f.veskpatch", "  padded  " },
    };

    for (const auto& [attributes, fileName, expected] : cases)
    {
        SCOPED_TRACE(fileName);
        const auto f = textFile(fileName, patchText(attributes, {}));
        EXPECT_EQ(Vesk::loadPatchFile(*proc, f), "");
        EXPECT_EQ(proc->patches[0].name, expected);
    }
}

TEST_F(PatchFileTest, LoadReplacesTheCurrentProgramOnly)
{
    proc->setCurrentProgram(0);
    const auto saved = dir.getChildFile("first.veskpatch");
    ASSERT_EQ(Vesk::savePatchFile(*proc, saved), "");
    // Copied after the save, so it holds the values that were captured and written to the file.
    const auto first = proc->patches[0];

    proc->setCurrentProgram(7);
    // Taken after the switch to program 7, so whatever the switch itself does to the bank is not
    // counted against the load.
    const auto others = snapshot();
    ASSERT_EQ(Vesk::loadPatchFile(*proc, saved), "");

    EXPECT_EQ(proc->getCurrentProgram(), 7);
    EXPECT_EQ(proc->patches.size(), 128);
    EXPECT_EQ(proc->patches[7].name, first.name);
    EXPECT_EQ(proc->patches[7].values, first.values);
    for (int i = 0; i < proc->patches.size(); ++i)
        if (i != 7)
        {
            EXPECT_EQ(proc->patches[i].name, others.names[(size_t) i]);
        }
}

// ---- saving ----

TEST_F(PatchFileTest, SaveWritesRootAndTableOrderedParams)
{
    // The parameter is set by index, but the file must hold the label's number, which the last
    // check of this test reads back as 16.
    setLive(clockDivide, 3.0f); // "16"
    const auto chosen = dir.getChildFile("sound.txt");
    ASSERT_EQ(Vesk::savePatchFile(*proc, chosen), "");
    // The extension is replaced, not appended: choosing sound.txt writes sound.veskpatch and
    // leaves no file under the chosen name.
    EXPECT_FALSE(chosen.exists());

    const auto written = dir.getChildFile("sound.veskpatch");
    ASSERT_TRUE(written.existsAsFile());
    EXPECT_TRUE(proc->bankModified);

    const auto text = written.loadFileAsString();
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE(text.contains("\r\n"));

    // Read back with JUCE's own parser, so the layout is judged independently of Vesk::parsePatch.
    const auto root = juce::XmlDocument::parse(text);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getTagName(), "VESkPatch");
    EXPECT_EQ(root->getNumAttributes(), 1);
    EXPECT_EQ(root->getStringAttribute("name"), proc->patches[0].name);
    ASSERT_EQ(root->getNumChildElements(), Vesk::numParams);

    // Counts along with the children, so each must carry the id and name of the table row at its
    // position. The child count asserted above keeps the index within the table.
    int row = 0;
    for (auto* child : root->getChildIterator())
    {
        EXPECT_EQ(child->getTagName(), "PARAM");
        // Stops the test on a wrong count, since the checks below address attributes by position.
        ASSERT_EQ(child->getNumAttributes(), 3);
        EXPECT_EQ(child->getAttributeName(0), "id");
        EXPECT_EQ(child->getAttributeName(1), "name");
        EXPECT_EQ(child->getAttributeName(2), "value");
        EXPECT_EQ(child->getStringAttribute("id"), Vesk::paramDefs[row].id);
        EXPECT_EQ(child->getStringAttribute("name"), Vesk::paramDefs[row].name);
        EXPECT_EQ(child->getNumChildElements(), 0);
        ++row;
    }
    EXPECT_EQ(root->getChildElement(clockDivide)->getDoubleAttribute("value"), 16.0);
}

TEST_F(PatchFileTest, SaveCancelledDoesNothing)
{
    const auto before = snapshot();
    EXPECT_EQ(Vesk::savePatchFile(*proc, juce::File()), "");
    EXPECT_TRUE(snapshot() == before);
}

TEST_F(PatchFileTest, UnwritablePlaceReportsButKeepsTheCapture)
{
    setLive(phaseWidth, 3.5f);
    // A regular file stands where the target needs a folder, so the write fails whatever the
    // user's permissions are.
    const auto blocker = textFile("plain", "a file, not a folder");
    const auto target = blocker.getChildFile("sound.veskpatch");

    EXPECT_EQ(Vesk::savePatchFile(*proc, target), "The patch could not be saved there.");
    EXPECT_TRUE(proc->bankModified);
    // The capture comes before the write and is not rolled back: the program holds 3.5 and the
    // bank counts as modified although no file was made.
    EXPECT_FLOAT_EQ(proc->patches[0].values[(size_t) phaseWidth], 3.5f);
}

// ---- round trips ----

TEST_F(PatchFileTest, EveryFactoryProgramRoundTripsThroughTheWriter)
{
    // Works purely in memory, without loading into the processor. Comparing bits demands that the
    // decimal text identifies each float exactly, not just closely.
    for (const auto& factory : proc->patches)
    {
        SCOPED_TRACE(factory.name);
        const auto data = Vesk::parsePatch(Vesk::writePatch(factory));
        ASSERT_TRUE(data.has_value());
        EXPECT_TRUE(data->hasName);
        EXPECT_EQ(data->name, factory.name);
        for (int row = 0; row < Vesk::numParams; ++row)
        {
            EXPECT_TRUE(data->given[(size_t) row]);
            EXPECT_EQ(bits(data->values[(size_t) row]), bits(factory.values[(size_t) row])) << Vesk::paramDefs[row].name;
        }
    }
}

TEST_F(PatchFileTest, EveryFactoryProgramSavedAndLoadedGivesTheSameBankValues)
{
    // One file serves every program, so each save must fully replace the previous content.
    const auto f = dir.getChildFile("rt.veskpatch");
    for (int i = 0; i < proc->getNumPrograms(); ++i)
    {
        proc->setCurrentProgram(i);
        ASSERT_EQ(Vesk::savePatchFile(*proc, f), "");
        // The copy is made after the save, when the program holds what was written.
        const auto saved = proc->patches[i];

        // Disturb the program and the parameters, then load the file back.
        proc->setCurrentProgram((i + 1) % proc->getNumPrograms());
        proc->setCurrentProgram(i);
        proc->patches.getReference(i).values.assign((size_t) Vesk::numParams, -1.0f);
        ASSERT_EQ(Vesk::loadPatchFile(*proc, f), "");

        const auto& loaded = proc->patches[i];
        EXPECT_EQ(loaded.name, saved.name);
        // A size mismatch has to stop the test here, because the loop below indexes both vectors
        // with the same row.
        ASSERT_EQ(loaded.values.size(), saved.values.size());
        for (size_t row = 0; row < saved.values.size(); ++row)
            EXPECT_EQ(bits(loaded.values[row]), bits(saved.values[row])) << i << " " << Vesk::paramDefs[row].name;
    }
}

TEST_F(PatchFileTest, NamesWithMarkupAndWideCharactersSurviveTheFile)
{
    // Combines characters that need escaping in an attribute, one letter outside ASCII, one
    // character beyond 16 bits and trailing spaces. It has no comma, since loading would turn that
    // into a space.
    const auto name = juce::String("A<b>&\"c\" 'd' ") + juce::String::charToString((juce::juce_wchar) 0xE9)
                    + juce::String::charToString((juce::juce_wchar) 0x1F3B9) + "  ";
    proc->patches.getReference(0).name = name;
    const auto f = dir.getChildFile("wide.veskpatch");
    ASSERT_EQ(Vesk::savePatchFile(*proc, f), "");

    // Loading into another program means the name must come from the file and cannot be left over
    // from program 0.
    proc->setCurrentProgram(1);
    ASSERT_EQ(Vesk::loadPatchFile(*proc, f), "");
    EXPECT_EQ(proc->patches[1].name, name);
}

TEST_F(PatchFileTest, ExtremeFloatsSurviveTheText)
{
    VeskProcessor::Patch p;
    p.name = "extremes";
    // Every row gets a value before the samples overwrite the first few, so the writer finds a
    // full table.
    p.values.assign((size_t) Vesk::numParams, 0.0f);
    // The set includes the lowest finite float, the smallest normal one, a value just below it in
    // the subnormal range, and fractions such as 1/3 that have no exact binary form.
    const float samples[] = { 1.0e-38f, -3.4028235e38f, 0.1f, 1.0f / 3.0f, -0.0f, 1.17549435e-38f, 9.95327f };
    for (size_t i = 0; i < std::size(samples); ++i)
        p.values[i] = samples[i];

    const auto data = Vesk::parsePatch(Vesk::writePatch(p));
    ASSERT_TRUE(data.has_value());
    for (size_t i = 0; i < std::size(samples); ++i)
        EXPECT_EQ(data->values[i], samples[i]) << i;
}
