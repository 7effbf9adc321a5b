#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <string_view>

// XML from outside the process (plug-in states, patch files) is read in two steps. expat
// first checks that the text is one well-formed XML document in valid UTF-8 (or UTF-16 with
// a byte-order mark), complete, without duplicated attributes; only then does the
// framework's reader build the element tree. The framework's reader alone loops forever,
// reads past the end of the text, or returns a tree for a document cut in half on text that
// is not XML.
//
// The check also refuses three things that are well-formed but that the framework's reader
// cannot be trusted with, and that no file or state of the instrument holds: a document type
// declaration (the framework's entity handling), a processing instruction inside the root
// element (its reader loops forever when text follows one) and elements nested deeper than
// maxXmlDepth (its reader, the value tree and the element destructor recurse per level).
//
// Character references to characters that XML 1.0 leaves out (control characters, lone
// surrogates, U+FFFE and U+FFFF) are accepted, because the framework's writer escapes such
// characters of a program name in exactly that way; a state it wrote must restore.
namespace Vesk
{
constexpr int maxXmlDepth = 256;

// True when the UTF-8 bytes are a document the check accepts.
bool isAcceptableXml(std::string_view utf8);

// The element tree of UTF-8 text that passes the check, or null. For the plug-in state, whose
// text is stored as UTF-8 with no byte-order mark.
std::unique_ptr<juce::XmlElement> parseCheckedXml(std::string_view utf8);

// The element tree of a file's bytes, decoded as the framework reads a text file (UTF-16
// when a byte-order mark says so, else UTF-8 with or without its mark, else Windows-1252),
// when the decoded text passes the check; otherwise null.
std::unique_ptr<juce::XmlElement> parseCheckedXmlFile(const void* data, size_t size);
} // namespace Vesk
