/*
 * Checks XML text strictly with expat before the framework's parser builds the element tree from
 * it. Expat refuses malformed text; the handlers also refuse document type declarations,
 * processing instructions inside the root element and nesting deeper than maxXmlDepth. The check
 * runs on a copy in which some character references are replaced, while the framework parses the
 * original text. File data is decoded first, then checked as UTF-8.
 */
#include "StrictXml.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <string>

namespace Vesk
{
namespace
{
bool isXmlChar(uint32_t c) noexcept
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// Replaces every character reference to a code point from 1 to U+10FFFF that is no XML 1.0
// character by one to U+FFFD. Only the copy that expat checks is changed; anywhere but in
// text and attribute values the bytes "&#" are either refused by expat either way or mean
// nothing, so the replacement changes no other verdict.
std::string withWriterEscapesAllowed(std::string_view text)
{
    std::string out;
    size_t copied = 0;

    // The bound leaves at least one character after the two tested here, so text[j] below can be
    // read.
    for (size_t i = 0; i + 2 < text.size(); ++i)
    {
        if (text[i] != '&' || text[i + 1] != '#')
            continue;

        size_t j = i + 2;
        const bool hex = text[j] == 'x';
        if (hex)
            ++j;

        uint64_t value = 0;
        const size_t firstDigit = j;
        for (; j < text.size(); ++j)
        {
            const char c = text[j];
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0)
                break;
            // The cap keeps a long digit run from wrapping round to a valid code point; it lies
            // above 0x10FFFF, so such a reference stays for expat to judge.
            value = std::min<uint64_t>(value * (hex ? 16 : 10) + (uint64_t) digit, 0x7FFFFFFF);
        }

        if (j == firstDigit || j >= text.size() || text[j] != ';')
            continue;
        // A reference to 1 is replaced; one to 9, a legal tab, stays, and so do 0 and values past
        // U+10FFFF, which expat refuses.
        if (value == 0 || value > 0x10FFFF || isXmlChar((uint32_t) value))
            continue;

        out.append(text.substr(copied, i - copied));
        out.append("&#xFFFD;");
        copied = j + 1;
        i = j;
    }

    // Each replacement sets copied past a semicolon, so 0 means nothing was replaced.
    if (copied == 0)
        return std::string(text);
    out.append(text.substr(copied));
    return out;
}

struct Check
{
    XML_Parser parser = nullptr;
    int depth = 0;
    bool refused = false;

    void refuse()
    {
        // The flag outlives the stopped parser and is tested beside the parse result; XML_FALSE
        // makes the stop final.
        refused = true;
        XML_StopParser(parser, XML_FALSE);
    }
};

void XMLCALL onStart(void* user, const XML_Char*, const XML_Char**)
{
    auto& check = *static_cast<Check*>(user);
    // The root element counts as depth 1.
    if (++check.depth > maxXmlDepth)
        check.refuse();
}

void XMLCALL onEnd(void* user, const XML_Char*)
{
    --static_cast<Check*>(user)->depth;
}

void XMLCALL onInstruction(void* user, const XML_Char*, const XML_Char*)
{
    auto& check = *static_cast<Check*>(user);
    // Depth 0 is before or after the root element, where an instruction may stand.
    if (check.depth > 0)
        check.refuse();
}

void XMLCALL onDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    // No document type declaration passes, so a document cannot declare its own entities.
    static_cast<Check*>(user)->refuse();
}

// The decoded text as UTF-8 for the check: surrogate pairs the decoder left as two code
// points are joined; a lone surrogate stays as bytes that expat refuses.
std::string checkBytes(const juce::String& text)
{
    std::string out;
    out.reserve(text.getNumBytesAsUTF8());

    auto append = [&out](uint32_t c) {
        char buffer[4];
        const auto n = juce::CharPointer_UTF8(buffer).getBytesRequiredFor((juce::juce_wchar) c);
        juce::CharPointer_UTF8 writer(buffer);
        writer.write((juce::juce_wchar) c);
        out.append(buffer, n);
    };

    auto p = text.getCharPointer();
    for (;;)
    {
        auto c = (uint32_t) p.getAndAdvance();
        if (c == 0)
            break;
        if (c >= 0xD800 && c <= 0xDBFF)
        {
            const auto next = (uint32_t) *p;
            if (next >= 0xDC00 && next <= 0xDFFF)
            {
                ++p;
                // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
            }
        }
        append(c);
    }
    return out;
}
} // namespace

bool isAcceptableXml(std::string_view utf8)
{
    const auto text = withWriterEscapesAllowed(utf8);

    Check check;
    check.parser = XML_ParserCreate("UTF-8"); // the stored text is UTF-8, whatever it declares
    if (check.parser == nullptr)
        return false;

    XML_SetUserData(check.parser, &check);
    XML_SetElementHandler(check.parser, onStart, onEnd);
    XML_SetProcessingInstructionHandler(check.parser, onInstruction);
    XML_SetStartDoctypeDeclHandler(check.parser, onDoctype);

    bool ok = true;
    size_t at = 0;
    do
    {
        // XML_Parse takes an int length, so the text goes in pieces of at most 16 MiB; the last
        // flag makes expat refuse a document that ends too early.
        const size_t chunk = std::min<size_t>(text.size() - at, (size_t) 1 << 24);
        const bool last = at + chunk == text.size();
        ok = XML_Parse(check.parser, text.data() + at, (int) chunk, last ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
        at += chunk;
    } while (ok && at < text.size());

    XML_ParserFree(check.parser);
    return ok && ! check.refused;
}

std::unique_ptr<juce::XmlElement> parseCheckedXml(std::string_view utf8)
{
    // The size must fit the int that fromUTF8 takes.
    if (utf8.empty() || utf8.size() > (size_t) INT_MAX || ! isAcceptableXml(utf8))
        return nullptr;
    return juce::parseXML(juce::String::fromUTF8(utf8.data(), (int) utf8.size()));
}

std::unique_ptr<juce::XmlElement> parseCheckedXmlFile(const void* data, size_t size)
{
    if (data == nullptr || size == 0 || size > (size_t) INT_MAX)
        return nullptr;

    // Decoded once, so that the check and the parse below work on the same text.
    const auto text = juce::String::createStringFromData(data, (int) size);
    if (text.isEmpty() || ! isAcceptableXml(checkBytes(text)))
        return nullptr;
    return juce::parseXML(text);
}
} // namespace Vesk
