// vesk-render's file options and editor snapshot, run through the built binary.

#include "RenderToolFixture.h"

#include "files/BankFile.h"
#include "files/PatchFile.h"
#include "params/Params.h"
#include "processor/PluginProcessor.h"

#include <set>

namespace
{
juce::MemoryBlock bytesOf(const juce::File& f)
{
    juce::MemoryBlock block;
    f.loadFileAsData(block);
    return block;
}

float patchValue(const Vesk::PatchData& data, const char* name)
{
    return data.values[(size_t) Vesk::require(name)];
}

// Program 5 with one changed value goes out as a patch, comes back into program 0 and out
// as a bank, and that bank gives back the same patch: every step goes through the files the
// editor writes and reads.
TEST_F(RenderTool, PatchAndBankFilesRoundTrip)
{
    VeskProcessor reference;
    const auto name5 = reference.getProgramName(5);

    auto r = run({ "--program", "5", "--set", "Osc1Attack=3", "--save-patch", "five.txt" });
    ASSERT_EQ(r.status, 0) << r.errLines.joinIntoString("\n");
    EXPECT_TRUE(r.out.isEmpty()) << "nothing is rendered without --out: " << r.out;
    ASSERT_EQ(listing(), juce::StringArray({ "five.veskpatch" }));

    const auto five = Vesk::parsePatch(bytesOf(file("five.veskpatch")));
    ASSERT_TRUE(five.has_value());
    EXPECT_EQ(five->name, name5);
    EXPECT_EQ(patchValue(*five, "Osc1Attack"), 3.0f);
    const int attackRow = Vesk::require("Osc1Attack");
    for (int row = 0; row < Vesk::numParams; ++row)
    {
        if (row != attackRow)
        {
            ASSERT_FLOAT_EQ(five->values[(size_t) row], reference.patches[5].values[(size_t) row]) << "row " << row;
        }
    }

    // Loaded into program 0 and exported with the rest of the factory list.
    r = run({ "--patch", "five.veskpatch", "--export-bank", "mine" });
    ASSERT_EQ(r.status, 0) << r.errLines.joinIntoString("\n");
    ASSERT_TRUE(file("mine.fxb").existsAsFile());

    Vesk::BankData bank;
    ASSERT_EQ(Vesk::parseBank(bytesOf(file("mine.fxb")), bank), juce::String());
    ASSERT_EQ(bank.names.size(), reference.getNumPrograms());
    EXPECT_EQ(bank.names[0], name5);
    EXPECT_EQ(bank.names[1], reference.getProgramName(1));
    EXPECT_EQ(bank.values.at(Vesk::paramKey(attackRow))[0], 3.0f);

    // Program 0 of that bank, saved again, is the same file.
    r = run({ "--bank", "mine.fxb", "--save-patch", "again.veskpatch" });
    ASSERT_EQ(r.status, 0) << r.errLines.joinIntoString("\n");
    EXPECT_EQ(bytesOf(file("again.veskpatch")), bytesOf(file("five.veskpatch")));

    // --program picks from the imported bank, not the factory list.
    r = run({ "--bank", "mine.fxb", "--program", "1", "--save-patch", "one" });
    ASSERT_EQ(r.status, 0) << r.errLines.joinIntoString("\n");
    const auto one = Vesk::parsePatch(bytesOf(file("one.veskpatch")));
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->name, reference.getProgramName(1));

    // A --set applies after the patch is loaded, not before.
    r = run({ "--set", "Osc1Attack=5", "--patch", "five.veskpatch", "--set", "Osc1Decay=7", "--save-patch", "later" });
    ASSERT_EQ(r.status, 0) << r.errLines.joinIntoString("\n");
    const auto later = Vesk::parsePatch(bytesOf(file("later.veskpatch")));
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(patchValue(*later, "Osc1Attack"), 5.0f);
    EXPECT_EQ(patchValue(*later, "Osc1Decay"), 7.0f);
}

TEST_F(RenderTool, PatchFileChangesTheRenderedSound)
{
    // A patch with the S3 engine's range empty and the Pluck engine's range empty is silent.
    auto r = run({ "--set", "Osc1LowerRange=10", "--set", "Osc1UpperRange=0", "--set", "Osc2LowerRange=10",
                   "--set", "Osc2UpperRange=0", "--save-patch", "mute" });
    ASSERT_EQ(r.status, 0) << r.errLines.joinIntoString("\n");

    r = run({ "--patch", "mute.veskpatch", "--seconds", "1", "--out", "mute.wav" });
    ASSERT_EQ(r.status, 0) << r.errLines.joinIntoString("\n");
    EXPECT_TRUE(r.out.startsWith("peak -inf dBFS")) << r.out;

    r = run({ "--seconds", "1", "--out", "plain.wav" });
    ASSERT_EQ(r.status, 0) << r.errLines.joinIntoString("\n");
    EXPECT_FALSE(r.out.startsWith("peak -inf")) << r.out;
}

juce::Image readPng(const juce::File& f)
{
    auto stream = f.createInputStream();
    if (stream == nullptr)
        return {};
    juce::PNGImageFormat png;
    return png.decodeImage(*stream);
}

// Distinct colours in a coarse grid of the picture: a blank or one-colour image has one.
int distinctColours(const juce::Image& image)
{
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 5)
        for (int x = 0; x < image.getWidth(); x += 5)
            colours.insert(image.getPixelAt(x, y).getARGB());
    return (int) colours.size();
}

TEST_F(RenderTool, SnapshotIsTheEditorAtItsScale)
{
    struct Case { const char* scale; int size; };
    for (const auto& c : { Case { "1", 690 }, Case { "0.5", 345 }, Case { "2", 1380 } })
    {
        SCOPED_TRACE(c.scale);
        const auto png = file(juce::String("editor-") + c.scale + ".png");
        const auto r = run({ "--snapshot", png.getFileName(), "--scale", c.scale });
        ASSERT_EQ(r.status, 0) << r.errLines.joinIntoString("\n");

        const auto image = readPng(png);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), c.size);
        EXPECT_EQ(image.getHeight(), c.size);
        EXPECT_GT(distinctColours(image), 2);
    }

    // The default scale is 1, and the picture shows the chosen program.
    const auto r = run({ "--snapshot", "p7.png", "--program", "7" });
    ASSERT_EQ(r.status, 0) << r.errLines.joinIntoString("\n");
    const auto seven = readPng(file("p7.png")), first = readPng(file("editor-1.png"));
    ASSERT_EQ(seven.getWidth(), 690);
    bool differs = false;
    for (int y = 0; y < 690 && ! differs; ++y)
        for (int x = 0; x < 690 && ! differs; ++x)
            differs = seven.getPixelAt(x, y) != first.getPixelAt(x, y);
    EXPECT_TRUE(differs) << "program 7 looks exactly like program 0";
}
} // namespace
