/*
 * Feeds small hand-written bank sources to BankSource::parse and checks both outcomes: the
 * programs it returns, and the error text it gives instead. Parsed programs then go on to bankText
 * and trimsText, whose exact bytes are checked. Parameter values are addressed by their row in
 * paramDefs, which rowOf looks up by name.
 */
#include "BankSource.h"
#include "params/ParamDef.h"

#include <gtest/gtest.h>

using namespace Vesk;

namespace
{
// Compares names by characters, so case and spelling must match exactly. Callers use the result as
// an index without looking for -1, so the name has to exist in paramDefs.
int rowOf(const char* name)
{
    for (int row = 0; row < numParams; ++row)
        if (std::string(paramDefs[row].name) == name)
            return row;
    return -1;
}
} // namespace

TEST(BankSource, programSetsOnlyNamedParametersAwayFromDefaults)
{
    const auto r = BankSource::parse("# comment\nprogram Soft Pad\ntrim 0.5\nOsc1Attack = 3.25\nArpeg1ClockDivide = 16\n\nprogram Two\n");
    // ASSERT rather than EXPECT, because the lines below index into programs, which a failed parse
    // leaves empty.
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.programs.size(), 2u);
    EXPECT_EQ(r.programs[0].name, "Soft Pad");
    EXPECT_DOUBLE_EQ(r.programs[0].trim, 0.5);
    EXPECT_FLOAT_EQ(r.programs[0].values[(size_t) rowOf("Osc1Attack")], 3.25f);
    EXPECT_FLOAT_EQ(r.programs[0].values[(size_t) rowOf("Arpeg1ClockDivide")], 16.0f);
    // The expected value comes from the table itself, so changing a default needs no edit here.
    EXPECT_FLOAT_EQ(r.programs[0].values[0], paramDefs[0].defaultValue);
    // The second program has no lines of its own: its trim falls back to 1.0 and it still carries
    // a value for each parameter.
    EXPECT_DOUBLE_EQ(r.programs[1].trim, 1.0);
    ASSERT_EQ(r.programs[1].values.size(), (size_t) numParams);
}

TEST(BankSource, rejectsWithAMessageNamingProgramAndParameter)
{
    // mustContain is a substring of the message, so wording around it can change without breaking
    // the case.
    struct Case
    {
        const char* source;
        const char* mustContain;
    };
    // A nan has to fail as "needs a number", since it compares false with both ends of a range. A
    // comma in a name would add a column to the comma-separated bank text. The long program name
    // has 25 characters, one over the limit.
    const Case cases[] = {
        { "program P\nOsc1Atack = 1\n", "program 'P': unknown parameter 'Osc1Atack'" },
        { "program P\nOsc1Attack = 11\n", "program 'P': parameter 'Osc1Attack' value 11 lies outside" },
        { "program P\nOsc1PhaseRate = -1\n", "parameter 'Osc1PhaseRate'" },
        { "program P\nArpeg1ClockDivide = 65\n", "parameter 'Arpeg1ClockDivide'" },
        { "program P\nArpeg1Octave = -1\n", "parameter 'Arpeg1Octave'" },
        { "program P\nOsc1Attack = loud\n", "parameter 'Osc1Attack' needs a number" },
        { "program P\nOsc1Attack = nan\n", "parameter 'Osc1Attack' needs a number" },
        { "program P\nOsc1Attack = 1\nOsc1Attack = 2\n", "set twice" },
        { "program P\ntrim 80\n", "program 'P': trim" },
        { "program P\ntrim 0.01\n", "program 'P': trim" },
        { "program A, B\n", "comma" },
        { "program 0123456789012345678901234\n", "24 characters" },
        { "Osc1Attack = 1\n", "expected 'program" },
        { "program P\nOsc1Attack 1\n", "expected 'Name = value'" },
        { "program P\nphrase poly18\n", "program 'P': phrase must be chord, melody or arp, not 'poly18'" },
        { "program P\nphrase\n", "program 'P': phrase must be chord, melody or arp, not ''" },
        { "program P\nphrase Chord\n", "phrase must be chord, melody or arp" },
        { "program P\nphrase chord\nphrase arp\n", "program 'P': phrase is given twice" },
        { "program P\nabout\n", "program 'P': about needs a one-line description" },
        { "program P\nabout 012345678901234567890123456789012345678901234567890123456789012345678901234567890\n",
          "program 'P': about has at most 80 characters" },
        { "program P\nabout one\nabout two\n", "program 'P': about is given twice" },
        { "program P\ntrim 0.5\ntrim 0.6\n", "program 'P': trim is given twice" },
        { "phrase chord\n", "expected 'program" },
    };
    for (const auto& c : cases)
    {
        const auto r = BankSource::parse(c.source);
        EXPECT_NE(r.error.find(c.mustContain), std::string::npos) << c.source << " gave: " << r.error;
        // A rejected source returns no programs, even where the program line itself was well
        // formed.
        EXPECT_TRUE(r.programs.empty()) << c.source;
    }
}

TEST(BankSource, valuesArePlainDecimalsWithAtMostFivePlaces)
{
    struct Case
    {
        float value;
        const char* text;
    };
    // Values are rounded to five places and lose trailing zeros: 0.083333 becomes 0.08333 and 10
    // stays "10". 55.99f is off by less than 0.000002, which the rounding hides. -0.000001 rounds
    // to zero and must not keep its minus sign; 1e-7 must not appear as an exponent.
    const Case cases[] = {
        { 2.32f, "2.32" }, { -8.16f, "-8.16" }, { 9.953273f, "9.95327" }, { 0.0f, "0" },
        { -0.000001f, "0" }, { 10.0f, "10" }, { 0.083333f, "0.08333" }, { 0.001f, "0.001" },
        { 55.99f, "55.99" }, { 1e-7f, "0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(BankSource::formatValue(c.value), c.text) << c.value;
}

TEST(BankSource, assetTextsHaveTheirLineFormats)
{
    auto r = BankSource::parse("program A\ntrim 0.362\nprogram B\n");
    ASSERT_EQ(r.error, "");
    const auto bank = BankSource::bankText(r.programs);
    const auto trims = BankSource::trimsText(r.programs);

    // Trims have three decimals and CRLF line ends, while the bank text uses LF alone. B gives no
    // trim, hence 1.000.
    EXPECT_EQ(trims, "0.362\r\n1.000\r\n");
    // rfind with position 0 tests only the start of the text, so it means "begins with".
    EXPECT_EQ(bank.rfind("A,2.32,1.95,-8.16,", 0), 0u);
    EXPECT_EQ(bank.find('\r'), std::string::npos);

    const auto firstLine = bank.substr(0, bank.find('\n'));
    // A line is the name followed by numParams values, which makes numParams commas and no
    // trailing one.
    EXPECT_EQ(std::count(firstLine.begin(), firstLine.end(), ','), numParams);
    EXPECT_EQ(std::count(bank.begin(), bank.end(), '\n'), 2);
}

TEST(BankSource, readsPhraseAboutAndWhereEachProgramSits)
{
    const auto r = BankSource::parse("# bank\n"
                                     "program BASS Rubber\n"
                                     "phrase melody\n"
                                     "about Round mono bass = short glide, dark\n"
                                     "trim 0.412\n"
                                     "Osc1Attack = 1\n"
                                     "\n"
                                     "program PAD Plain\n"
                                     "Osc1Attack = 2\n"
                                     "program ARP Run\n"
                                     "trim 2\n"
                                     "  phrase   arp  \n");
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.programs.size(), 3u);

    // trimLine is 0 for a program without a trim line.
    struct Expect
    {
        const char* phrase;
        const char* about;
        int line, trimLine;
        double trim;
    };
    const Expect expected[] = {
        { "melody", "Round mono bass = short glide, dark", 2, 5, 0.412 },
        { "chord", "", 8, 0, 1.0 },
        { "arp", "", 10, 11, 2.0 },
    };
    for (size_t i = 0; i < 3; ++i)
    {
        const auto& p = r.programs[i];
        EXPECT_EQ(p.phrase, expected[i].phrase) << i;
        EXPECT_EQ(p.about, expected[i].about) << i;
        EXPECT_EQ(p.line, expected[i].line) << i;
        EXPECT_EQ(p.trimLine, expected[i].trimLine) << i;
        EXPECT_DOUBLE_EQ(p.trim, expected[i].trim) << i;
    }
    // The description is not a parameter line, whatever it holds.
    EXPECT_FLOAT_EQ(r.programs[0].values[(size_t) rowOf("Osc1Attack")], 1.0f);
}

// The audition phrase and the description are for the tools: the compiled assets are the
// same with or without them.
TEST(BankSource, phraseAndAboutLeaveTheAssetsUnchanged)
{
    const auto plain = BankSource::parse("program A\ntrim 0.362\nOsc1Attack = 3\nprogram B\ntrim 2\n");
    // The extra lines stand before the trim in one program and after it in the other, so their
    // place is covered too.
    const auto described = BankSource::parse("program A\nphrase arp\nabout A slow one\ntrim 0.362\nOsc1Attack = 3\n"
                                             "program B\ntrim 2\nabout Short\nphrase melody\n");
    ASSERT_EQ(plain.error, "");
    ASSERT_EQ(described.error, "");
    EXPECT_EQ(BankSource::bankText(described.programs), BankSource::bankText(plain.programs));
    EXPECT_EQ(BankSource::trimsText(described.programs), BankSource::trimsText(plain.programs));
}
