/*
 * Checks the string-table reader from small in-memory documents, along with the parser and
 * attribute lookup beneath it. The successful reads compare the resulting tables, application name
 * and language; the failing ones compare the result code, reason and line. KeyOfId and ParseLcid
 * are static and are tested directly, without a document. A separate handler that throws shows how
 * the parser treats a failure raised inside a callback.
 */
#include "Device/ZEDidivuriv/ControlBase/SkinTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/XmlStringTables.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace QV
{
namespace
{
using Testing::Text;

TEST(XmlStringTables, TheRootIsSkippedAndALocaleGivesItsText)
{
    XmlStringTableReader reader(u"App");
    // The length passed is 0 although the document is not empty, and the tables below show that
    // the text is read nonetheless.
    ASSERT_EQ(reader.Read("<Whatever><StringTable ID=\"Main|\"><String ID=\"K\">"
                          "<Locale LCID=\"0x409\">T</Locale></String></StringTable></Whatever>",
                          0),
              S_OK);
    const XmlStringTableContents& tables = reader.GetTables();
    // This has to be an ASSERT, because the next line dereferences begin(), which an empty map
    // does not allow.
    ASSERT_EQ(tables.size(), 1u);
    const auto& [key, entries] = *tables.begin();
    EXPECT_EQ(Text(key.first), u"Main");
    EXPECT_EQ(Text(key.second), u"");
    ASSERT_EQ(entries.count(WideString(u"K")), 1u);
    // The language is stored as a number, so 0x409 in the document is found under 1033.
    EXPECT_EQ(Text(entries.at(WideString(u"K")).at(1033)), u"T");
    EXPECT_EQ(reader.GetCurrentLanguage(), 1033);
}

TEST(XmlStringTables, TableIdsCutAtBars)
{
    // "A||B" has the pieces A, empty and B, so the second part is empty and B is dropped. "|App"
    // keeps its empty first piece, because only a final empty piece is left out.
    const struct
    {
        const char16_t* id;
        const char16_t* first;
        const char16_t* second;
    } cases[] = {
        {u"Main|", u"Main", u""}, {u"|App", u"", u"App"}, {u"A||B", u"A", u""},   {u"ID", u"ID", u""},
        {u"", u"", u""},          {u"|", u"", u""},       {u"A|B|C", u"A", u"B"},
    };
    for (const auto& c : cases)
    {
        const XmlStringTableKey key = XmlStringTableReader::KeyOfId(WideString(c.id));
        EXPECT_EQ(Text(key.first), c.first) << Text(WideString(c.id)).size();
        EXPECT_EQ(Text(key.second), c.second);
    }
}

TEST(XmlStringTables, LcidsAreDecimalOrHexAndOtherwiseZero)
{
    // "0x" is too short for the hexadecimal branch and reads as the decimal 0, while "0xg" enters
    // it and finds no digit. 2147483648 and 0x80000000 are the same value, one past the limit, and
    // give 0 instead of the nearest limit.
    const struct
    {
        const char16_t* text;
        LONG value;
    } cases[] = {
        {u"1033", 1033},
        {u"0x409", 1033},
        {u"0X409", 1033},
        {u"de", 0},
        {u"", 0},
        {u"0x", 0},
        {u"12ab", 12},
        {u"-5", -5},
        {u"0x1Fz", 31},
        {u"0xg", 0},
        {u"2147483647", 2147483647},
        {u"2147483648", 0},
        {u"0x80000000", 0},
        {u"99999999999999999999", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XmlStringTableReader::ParseLcid(WideString(c.text)), c.value)
            << Text(WideString(c.text)).size();
}

TEST(XmlStringTables, ASecondLocaleOfTheSameLanguageAppendsAndEveryEndTagStopsCollecting)
{
    XmlStringTableReader reader(u"App");
    // The end tag of b flushes "a" and stops collecting, so "lost" is dropped. 0x409 is 1033
    // again, so "c" joins the same text and makes "ac". The last Locale stands outside the
    // StringTable and opens no table of its own, which the final size check confirms.
    ASSERT_EQ(reader.Read("<r><Application Name=\"Mixer\"/><StringTable ID=\"|Mixer\">"
                          "<String ID=\"K\"><Locale LCID=\"1033\">a<b/>lost</Locale>"
                          "<Locale LCID=\"0x409\">c</Locale><Locale LCID=\"1031\">d</Locale></String>"
                          "<String><Locale LCID=\"9\">same key</Locale></String></StringTable>"
                          "<Locale LCID=\"1\">outside</Locale></r>",
                          0),
              S_OK);
    EXPECT_EQ(Text(reader.GetApplicationName()), u"Mixer");
    const XmlStringEntries& entries = reader.GetTables().at({WideString(), WideString(u"Mixer")});
    const auto& texts = entries.at(WideString(u"K"));
    EXPECT_EQ(Text(texts.at(1033)), u"ac");
    EXPECT_EQ(Text(texts.at(1031)), u"d");
    EXPECT_EQ(Text(texts.at(9)), u"same key") << "a String without ID keeps the key";
    EXPECT_EQ(reader.GetTables().size(), 1u);
}

TEST(XmlStringTables, MalformedAndOverboundDocumentsFailWithTheirReason)
{
    // The loops run to MaxXmlDepth inclusive, so the elements nest one level deeper than the
    // bound. The tags balance, which leaves depth as the only reason to fail.
    const std::string deep = []
    {
        std::string text;
        for (int i = 0; i <= MaxXmlDepth; ++i)
            text += "<a>";
        for (int i = 0; i <= MaxXmlDepth; ++i)
            text += "</a>";
        return text;
    }();
    // Each entity repeats the one before it many times, so the single &f; in the Locale would
    // expand to a text vastly larger than the document.
    const std::string bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
        "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>"
        "<r><StringTable ID=\"T\"><String ID=\"K\"><Locale LCID=\"9\">&f;</Locale>"
        "</String></StringTable></r>";
    const struct
    {
        const char* what;
        std::string document;
        std::u16string text;
        ULONG line;
    } cases[] = {
        {"a mismatched tag", "<r>\n<StringTable ID=\"T\">\n</r>", u"mismatched tag", 3},
        {"no element", "", u"no element found", 1},
        {"nesting beyond the bound", deep, u"Document nested too deeply", 1},
    };
    for (const auto& c : cases)
    {
        XmlStringTableReader reader(u"App");
        EXPECT_EQ(reader.Read(c.document.c_str(), c.document.size()), E_FAIL) << c.what;
        EXPECT_EQ(Text(reader.GetLastError().text), c.text) << c.what;
        EXPECT_EQ(reader.GetLastError().line, c.line) << c.what;
    }
    // Kept out of the table because only the presence of a reason is checked here, not its
    // wording.
    XmlStringTableReader reader(u"App");
    EXPECT_EQ(reader.Read(bomb.c_str(), bomb.size()), E_FAIL) << "entity amplification is refused";
    EXPECT_FALSE(reader.GetLastError().text.IsEmpty());
}

// A handler that throws at its first element, as a reader that meets a bad element does.
class ThrowingHandler : public IXmlDocumentHandler
{
public:
    void OnStartElement(const WideString& name, const XmlAttributes&) override
    {
        // Counted before the throw, so the failing element is included.
        ++starts;
        if (name == u"bad")
            throw std::runtime_error("Bad Subcontrol Element");
    }
    void OnEndElement(const WideString&) override {}
    void OnCharacterData(const WideString&) override {}
    int starts = 0;
};

TEST(XmlStringTables, AHandlerThatThrowsEndsTheParseWithItsText)
{
    ThrowingHandler handler;
    XmlParseError error;
    // Here r and bad make two starts; a third would mean that parsing went on to the after
    // elements. The exception must not leave ParseXmlDocument: its text becomes the error, with
    // the line of the bad element.
    EXPECT_EQ(ParseXmlDocument("<r>\n<bad/><after/><after/></r>", 0, handler, error), E_FAIL);
    EXPECT_EQ(Text(error.text), u"Bad Subcontrol Element");
    EXPECT_EQ(error.line, 2u);
    EXPECT_EQ(handler.starts, 2) << "nothing after the failure";
}

TEST(XmlStringTables, OfDuplicateAttributesTheFirstIsKeptAndNamesAreExact)
{
    XmlAttributes attributes{{WideString(u"ID"), WideString(u"one")},
                             {WideString(u"id"), WideString(u"two")}};
    // The pointer is checked with ASSERT because the following line dereferences it.
    ASSERT_NE(FindXmlAttribute(attributes, u"ID"), nullptr);
    EXPECT_EQ(Text(*FindXmlAttribute(attributes, u"ID")), u"one");
    EXPECT_EQ(Text(*FindXmlAttribute(attributes, u"id")), u"two");
    // "Id" differs from both stored names only in case and must match neither.
    EXPECT_EQ(FindXmlAttribute(attributes, u"Id"), nullptr);
}
} // namespace
} // namespace QV
