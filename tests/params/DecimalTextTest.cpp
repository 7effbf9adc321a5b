/*
 * Pins how readDecimal and readInteger turn text into numbers. One test takes JUCE's own
 * getDoubleValue as the reference; the others use fixed expected results for huge exponents, for
 * the number of characters consumed and for integers that overflow. The tests share no state, and
 * each walks a table of texts, so a new case is just another row.
 */
#include "params/DecimalText.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Compares bytes because == would accept 0.0 for -0.0, and the sign of zero has to survive here.
// NaN never equals itself and may differ in sign or payload, so two NaNs count as the same.
bool sameDouble(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}
} // namespace

// Texts on which the framework's reader is defined: every one reads to the same double,
// bit for bit, so that nothing that read as a number before reads differently now.
TEST(DecimalText, ReadsAsTheFrameworkReaderDid)
{
    const char* const texts[] = {
        "0", "-0", "+0", "-0.0", "0.0", "00012.50", "2.32000", "-8.16000", "9.95327", ".5", "5.", "-.5", "+.5",
        " \t\r\n 7", "\v\f-3.25", "12abc", "1,5", "1.2.3", "--1", "-+1", "+-1", "+", "-", ".", "-.", "", "abc",
        "1e5", "1E5", "1e+5", "1e-5", "2.5e-3x", "1e", "1e+", "1e-", "1ex", "e5", ".e5", "0e5",
        "1e308", "1.7976931348623157e308", "1.8e308", "1e309", "1e310", "-1e310", "4.9e-324", "2e-324", "1e-308", "1e-309",
        "123456789012345678", "1234567890123456789", "12345678901234567890123", "0.1234567890123456789012",
        "0.0000000000000000001", "0.00000000000000001234", "9999999999999999999e-5",
        "nan", "NaN", "-nan", "nanx", "na", "inf", "-inf", "+INF", "infinity", "in", "0x10", "1_000",
        "0.362", "0.3619999885559082", "3.4028234663852886e38", "3.5e38", "1.17549435e-38", "1e-45",
    };

    for (const char* text : texts)
    {
        SCOPED_TRACE(text);
        const double framework = juce::String(text).getDoubleValue();
        EXPECT_TRUE(sameDouble(Vesk::readDecimal(text).value, framework)) << Vesk::readDecimal(text).value << " vs " << framework;
    }
}

TEST(DecimalText, ExponentsOfAnyLengthHaveAResult)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    // 2147483648 is one past the largest 32-bit int and 4294967296 is 2^32, which wraps to 0 in 32
    // bits: a wrapping reader would give 1 for "1e4294967296" instead of infinity. A zero mantissa
    // stays zero whatever the exponent.
    const std::pair<const char*, double> cases[] = {
        { "1e99999999999", inf },
        { "-1e99999999999", -inf },
        { "1e-99999999999", 0.0 },
        { "0e99999999999", 0.0 },
        { "1e2147483648", inf },
        { "1e4294967296", inf },
        { "0.000001e99999999999999999999999999", inf },
        { "123456789012345678901234567890e-99999999999", 0.0 },
    };
    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(Vesk::readDecimal(text).value, expected);
        // The whole exponent must be consumed even when its value is out of range, or the leftover
        // digits would look like trailing text.
        EXPECT_EQ(Vesk::readDecimal(text).length, std::strlen(text));
    }

    // An integer part of thousands of digits is infinite, as its value says.
    EXPECT_EQ(Vesk::readDecimal(std::string(5000, '7')).value, inf);
    // 400 ones are about 1.1e399, beyond the double limit of about 1.8e308, while 300 ones (about
    // 1.1e299) still fit and must match the framework.
    EXPECT_EQ(Vesk::readDecimal("-" + std::string(400, '1')).value, -inf);
    EXPECT_EQ(Vesk::readDecimal(std::string(300, '1')).value, juce::String(std::string(300, '1')).getDoubleValue());
}

TEST(DecimalText, LengthCoversTheNumberOnly)
{
    // Leading blanks count towards the length: two blanks plus "2.5" give 5. An exponent mark
    // without digits does not, so "1e+" gives 1. Length 0 means that no number was found.
    const std::pair<const char*, size_t> cases[] = {
        { "  2.5,3", 5 }, { "1e5x", 3 }, { "1e", 1 }, { "1e+", 1 }, { "-.5e-2;", 6 }, { "inf,", 3 },
        { "-nan", 4 }, { "abc", 0 }, { "-", 0 }, { ".", 0 }, { "", 0 }, { "00", 2 }, { "-0", 2 },
    };
    for (const auto& [text, length] : cases)
        EXPECT_EQ(Vesk::readDecimal(text).length, length) << text;
}

TEST(DecimalText, IntegersAsTheStoredTextsWriteThem)
{
    // Fractions are dropped, out-of-range values stop at the int limits instead of wrapping, and
    // text without a number gives 0.
    const std::pair<const char*, int> cases[] = {
        { "7", 7 }, { " -3", -3 }, { "+12", 12 }, { "12abc", 12 }, { "3.9", 3 }, { "", 0 }, { "abc", 0 }, { "-", 0 },
        { "2147483647", 2147483647 }, { "-2147483648", std::numeric_limits<int>::min() },
        { "2147483648", std::numeric_limits<int>::max() }, { "99999999999999999999999", std::numeric_limits<int>::max() },
        { "-99999999999999999999999", std::numeric_limits<int>::min() }, { "\t\n42", 42 },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Vesk::readInteger(text), expected) << text;
}
