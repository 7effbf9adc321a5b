#pragma once

#include "params/DecimalText.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <string_view>
#include <vector>

// The bank texts (the factory bank asset and the plug-in state's "bankData") and the number
// fields of patch files and states are read here, on bytes: the framework's character
// functions step through invalid UTF-8 differently from one another, so that indices found
// by one do not fit another.
namespace Vesk
{
inline std::string_view bytesOf(const juce::String& text) noexcept
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// A decimal number field (see DecimalText.h): text that is not a number reads as 0, and so
// do NaN and infinity, so that no stored text can push a non-finite value into a parameter
// or the output trim.
inline float parseNumber(std::string_view text) noexcept
{
    const double v = readDecimal(text).value;
    if (! std::isfinite(v))
        return 0.0f;
    const auto f = (float) v;
    return std::isfinite(f) ? f : 0.0f;
}

inline float parseNumber(const juce::String& text) noexcept
{
    return parseNumber(bytesOf(text));
}

// Lines as the framework's StringArray::fromLines splits them: each ends at LF, CR LF or a
// lone CR, and the text after the last line end is a line too (possibly empty).
inline std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    if (text.empty())
        return lines;

    size_t start = 0;
    for (size_t i = 0;; ++i)
    {
        if (i == text.size())
        {
            lines.push_back(text.substr(start));
            break;
        }
        if (text[i] == '\n' || text[i] == '\r')
        {
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    return lines;
}

// Split at every comma, no quoting; an empty field still counts as a field.
inline std::vector<std::string_view> splitFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;)
    {
        const auto comma = line.find(',', start);
        if (comma == std::string_view::npos)
        {
            fields.push_back(line.substr(start));
            break;
        }
        fields.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
    return fields;
}

// A name field as text. Byte sequences that are no UTF-8 character (a stray continuation
// byte, a lead byte without its continuation, a value beyond U+10FFFF, a zero byte) each
// become U+FFFD, so the name is text the framework can step through and write back as it is.
inline juce::String textFromBytes(std::string_view bytes)
{
    std::string clean;
    clean.reserve(bytes.size());

    for (size_t i = 0; i < bytes.size();)
    {
        const auto lead = (unsigned char) bytes[i];
        int extra = -1;
        uint32_t value = 0;
        if (lead >= 0x01 && lead < 0x80)
            extra = 0, value = lead;
        else if ((lead & 0xE0) == 0xC0)
            extra = 1, value = lead & 0x1Fu;
        else if ((lead & 0xF0) == 0xE0)
            extra = 2, value = lead & 0x0Fu;
        else if ((lead & 0xF8) == 0xF0)
            extra = 3, value = lead & 0x07u;

        bool ok = extra >= 0 && i + (size_t) extra < bytes.size();
        for (int k = 1; ok && k <= extra; ++k)
        {
            const auto next = (unsigned char) bytes[i + (size_t) k];
            ok = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3Fu);
        }
        ok = ok && value <= 0x10FFFF;

        if (ok)
        {
            clean.append(bytes.substr(i, (size_t) extra + 1));
            i += (size_t) extra + 1;
        }
        else
        {
            clean.append("\xEF\xBF\xBD");
            ++i;
        }
    }

    return juce::String::fromUTF8(clean.data(), (int) clean.size());
}
} // namespace Vesk
