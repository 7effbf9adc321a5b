#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

// Decimal numbers read from text that nobody vouches for (patch files, plug-in states, the
// bank texts). The grammar is the one the stored texts have always been read with: leading
// white space skipped, one optional sign, digits with at most one decimal point, an optional
// exponent ("e" or "E", optional sign, digits; an "e" without digits is not part of the
// number), and "nan" or "inf" (any letter case, optionally signed) as NaN and infinity.
// Trailing text is ignored. At most 18 significant digits count (leading zeros of the
// integer part do not, zeros after the point do); later ones are dropped, so that a
// thousand-digit field costs no more than a short one.
//
// Every input has a defined result: exponents of any length saturate, and a value beyond
// double range reads as infinity (or as zero when it is too small), instead of the signed
// overflow of the framework's own reader. Plain C++ so that the bank compiler uses it too.
namespace Vesk
{
struct DecimalRead
{
    double value = 0.0;
    size_t length = 0; // characters used, leading white space included; 0 when no number
};

constexpr bool isAsciiSpace(char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Steps past leading ASCII white space and one optional sign; true when the sign is '-'.
inline bool skipSpaceAndSign(std::string_view text, size_t& i) noexcept
{
    while (i < text.size() && isAsciiSpace(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        return text[i++] == '-';
    return false;
}

inline bool startsWithNoCase(std::string_view text, size_t at, const char* word) noexcept
{
    for (size_t i = 0; word[i] != 0; ++i)
    {
        if (at + i >= text.size())
            return false;
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

inline DecimalRead readDecimal(std::string_view text) noexcept
{
    constexpr int maxDigits = 18;
    constexpr int64_t exponentCap = 100000; // far beyond double range either way
    constexpr double inf = std::numeric_limits<double>::infinity();

    size_t i = 0;
    const bool negative = skipSpaceAndSign(text, i);

    if (startsWithNoCase(text, i, "nan"))
        return { std::numeric_limits<double>::quiet_NaN(), i + 3 };
    if (startsWithNoCase(text, i, "inf"))
        return { negative ? -inf : inf, i + 3 };

    // The significant digits go into a short buffer that std::from_chars reads at the end.
    char buffer[maxDigits + 32];
    int used = 0;
    int digits = 0, integerDigits = 0;
    int64_t extraExponent = 0; // integer digits dropped beyond maxDigits
    bool point = false, leadingZeros = false;

    for (; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c >= '0' && c <= '9')
        {
            if (point)
            {
                if (digits >= maxDigits)
                    continue;
            }
            else
            {
                if (digits >= maxDigits)
                {
                    if (extraExponent < exponentCap)
                        ++extraExponent;
                    continue;
                }
                if (digits == 0 && c == '0')
                {
                    leadingZeros = true;
                    continue;
                }
                ++integerDigits;
            }
            buffer[used++] = c;
            ++digits;
        }
        else if (c == '.' && ! point)
        {
            buffer[used++] = '.';
            point = true;
        }
        else
        {
            break;
        }
    }

    if (! leadingZeros && digits == 0)
        return {};

    int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        size_t j = i + 1;
        bool negativeExponent = false;
        if (j < text.size() && (text[j] == '-' || text[j] == '+'))
            negativeExponent = text[j++] == '-';

        const size_t firstDigit = j;
        for (; j < text.size() && text[j] >= '0' && text[j] <= '9'; ++j)
            if (exponent < exponentCap)
                exponent = exponent * 10 + (text[j] - '0');

        if (j > firstDigit)
        {
            i = j;
            if (negativeExponent)
                exponent = -exponent;
        }
        else
        {
            exponent = 0;
        }
    }

    if (digits == 0) // only zeros before any point: plain zero, whatever the sign
        return { 0.0, i };

    const double zero = negative ? -0.0 : 0.0;

    // The decimal magnitude of the leading digit decides overflow and underflow.
    exponent += extraExponent;
    if (exponent < std::numeric_limits<double>::min_exponent10 - 1)
        return { zero, i };
    if (exponent > std::numeric_limits<double>::max_exponent10 + 1)
        return { negative ? -inf : inf, i };

    buffer[used++] = 'e';
    const auto written = std::to_chars(buffer + used, buffer + sizeof buffer, exponent);
    used = (int) (written.ptr - buffer);

    double value = 0.0;
    const auto result = std::from_chars(buffer, buffer + used, value);
    if (result.ec == std::errc::result_out_of_range)
        value = integerDigits + exponent > 0 ? inf : 0.0;
    else if (result.ec != std::errc())
        value = 0.0;

    return { negative ? -value : value, i };
}

// An integer as the stored texts write one: leading white space, one optional sign, digits;
// trailing text is ignored and a text without digits reads as 0. Saturates at the int range.
inline int readInteger(std::string_view text) noexcept
{
    size_t i = 0;
    const bool negative = skipSpaceAndSign(text, i);

    int64_t v = 0;
    constexpr int64_t limit = (int64_t) std::numeric_limits<int>::max() + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (v < limit)
            v = v * 10 + (text[i] - '0');

    if (negative)
        return v >= limit ? std::numeric_limits<int>::min() : (int) -v;
    return v >= limit ? std::numeric_limits<int>::max() : (int) v;
}
} // namespace Vesk
