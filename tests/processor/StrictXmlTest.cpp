/*
 * Pins down which XML texts the strict check lets through and that the parser behind it agrees.
 * One table runs each text through isAcceptableXml and parseCheckedXml, and the two must give the
 * same verdict. A second test compares the tree from an accepted text with the one JUCE builds
 * itself, so the check may refuse input but must not change what accepted input means.
 */
#include "processor/StrictXml.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Gives depth open tags followed by as many end tags: 2 makes <e><e></e></e>. The root counts as
// the first level, so nested(maxXmlDepth) is the deepest text accepted.
std::string nested(int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<e>";
    for (int i = 0; i < depth; ++i)
        s += "</e>";
    return s;
}
} // namespace

TEST(StrictXml, WhatTheCheckAccepts)
{
    struct Case
    {
        const char* what;
        // A std::string keeps its own length, so a text can carry a zero byte that would end a C
        // string early.
        std::string text;
        bool accepted;
    };
    // Several cases come in pairs that mark a border: &#1; is accepted but the raw byte 1 is not,
    // &amp; passes but &AMP; does not, and one level beyond maxXmlDepth is refused. The backslash
    // in "<?\?>" keeps the characters from forming a trigraph.
    const std::vector<Case> cases = {
        { "a bare root", "<VESk/>", true },
        { "declaration, children, attributes", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VESk program=\"1\"><PARAM id=\"a\" value=\"2\"/></VESk>", true },
        { "another declared encoding (the text is taken as UTF-8)", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xC3\xA9\"/>", true },
        { "comments, instructions outside the root, white space", " <!-- c --> <?app x?>\n<r><!-- d --></r>\n<?app y?> ", true },
        { "text, CDATA and entities", "<r a=\"&amp;&lt;&gt;&quot;&apos;&#10;&#x263A;\">t &amp; <![CDATA[<&>]]></r>", true },
        { "references the framework's writer makes", "<r a=\"&#1;&#8;&#31;&#55296;&#57343;&#65534;&#65535;&#xD800;\"/>", true },
        { "UTF-8 beyond the BMP", "<r a=\"\xF0\x9F\x8E\xB9\"/>", true },
        { "depth at the limit", nested(Vesk::maxXmlDepth), true },

        { "empty", "", false },
        { "white space only", "  \n", false },
        { "text, no element", "VESk", false },
        { "cut inside the root start tag", "<VESk program=\"1\" tr", false },
        { "cut inside an attribute value", "<VESk program=\"1", false },
        { "cut after the start tag", "<VESk program=\"1\">", false },
        { "cut inside the end tag", "<VESk></VES", false },
        { "end tag without its bracket", "<VESk></VESk", false },
        { "duplicated attribute", "<VESk><PARAM id=\"a\" value=\"7.0\" value=\"0.0\"/></VESk>", false },
        { "mismatched tags", "<a><b></a></b>", false },
        { "two roots", "<a/><b/>", false },
        { "text after the root", "<a/>junk", false },
        { "a stray lead byte", "<a b=\"\xFF\"/>", false },
        { "a lead byte at the very end", "<a/>\xC3", false },
        { "a lead byte without continuation", "<a b=\"\xE2\x82\"/>", false },
        { "an overlong encoding", "<a b=\"\xC0\xAF\"/>", false },
        { "an encoded surrogate", "<a b=\"\xED\xA0\x80\"/>", false },
        { "beyond U+10FFFF", "<a b=\"\xF4\x90\x80\x80\"/>", false },
        { "a zero byte", std::string("<a b=\"x\0\"/>", 10), false },
        { "a raw control character", "<a b=\"\x01\"/>", false },
        { "a reference to zero", "<a b=\"&#0;\"/>", false },
        { "a reference beyond U+10FFFF", "<a b=\"&#1114112;\"/>", false },
        { "a reference without its semicolon", "<a b=\"&#65\"/>", false },
        { "an entity in other letter case", "<a b=\"&AMP;\"/>", false },
        { "an unknown entity", "<a b=\"&nbsp;\"/>", false },
        { "a bare ampersand", "<a b=\"x & y\"/>", false },
        { "a raw < in an attribute", "<a b=\"<\"/>", false },
        { "an empty processing instruction", "<a>\"<?\?>a</a>", false },
        { "an instruction inside the root", "<a>x<?pi?>y</a>", false },
        { "an instruction inside a child", "<a><b><?pi?></b></a>", false },
        { "a document type declaration", "<!DOCTYPE a><a/>", false },
        { "internal entities", "<!DOCTYPE a [<!ENTITY e \"<b/>\">]><a>&e;</a>", false },
        { "too deep", nested(Vesk::maxXmlDepth + 1), false },
        { "a declaration not at the start", " <?xml version=\"1.0\"?><a/>", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Vesk::isAcceptableXml(c.text), c.accepted);
        // A null result has to go with each refusal. This catches a text that passes the check but
        // fails in the parser, as well as one the parser takes although the check refuses it.
        EXPECT_EQ(Vesk::parseCheckedXml(c.text) != nullptr, c.accepted);
    }
}

TEST(StrictXml, AcceptedTextGivesTheFrameworksTree)
{
    // Mixes what a parser could treat differently: a declaration, a control character written as a
    // reference, an entity, and loose text between two child elements.
    const std::string text = "<?xml version=\"1.0\"?><VESk program=\"3\" name=\"a&#1;b&amp;\"><PARAM id=\"x\" value=\"1.5\"/>t<c/></VESk>";
    const auto checked = Vesk::parseCheckedXml(text);
    const auto framework = juce::parseXML(juce::String::fromUTF8(text.data(), (int) text.size()));
    ASSERT_NE(checked, nullptr);
    ASSERT_NE(framework, nullptr);
    // The false means that the order of the attributes counts too.
    EXPECT_TRUE(checked->isEquivalentTo(framework.get(), false));
    // The expected name is spelled out because two equal trees could both have lost the control
    // character.
    EXPECT_EQ(checked->getStringAttribute("name"), "a" + juce::String::charToString(1) + "b&");
}
