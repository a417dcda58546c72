/*
 * Checks the spreadsheet export and import of string tables against a small in-memory application
 * whose tables the tests hold on to. Sheets are compared with exact bytes or fed back in, and the
 * tables are then read directly, so a test sees what the import merged and not only what it
 * reported. Smaller tests take the cell escaping and the row parser alone, and the last group runs
 * the same paths through files on disk. Each test, and each pass of a loop that changes tables,
 * builds a fresh model because imports alter it in place.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/LocalisationSheet.h"

#include "Device/ZEDidivuriv/Controls/SkinEditor/SkinEditorTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/SkinIdentifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV::SkinUtils
{
namespace
{
// Language identifiers appear in hex here but in decimal, padded to four digits, in the sheet:
// 0x0C is the column "LOCALE 0012" and 0x0416 is "LOCALE 1046".
constexpr ULONG French = 0x0C;
constexpr ULONG ChineseTraditional = 0x7C04;
constexpr ULONG PortugueseBrazil = 0x0416;

StringTableEntry Entry(const char16_t* help, std::map<ULONG, WideString> texts)
{
    StringTableEntry entry;
    entry.help = help;
    entry.texts = std::move(texts);
    return entry;
}

// The std::string copies the characters before the temporary from ToNarrow is destroyed, so the
// result may outlive the expression.
std::string Narrow(const WideString& text) { return text.ToNarrow().GetBuffer(); }

// UTF-8 sheet bytes as a translator's UTF-16LE file.
std::string Utf16Le(const std::string& utf8)
{
    const WideString wide(utf8.c_str());
    std::string bytes;
    for (int i = 0; i < wide.GetLength(); ++i)
    {
        // Low byte first: 'A' becomes 41 00, and that zero second byte is how the import
        // recognises a sheet that has no mark.
        bytes.push_back(char(wide.GetBuffer()[i] & 0xFF));
        bytes.push_back(char(wide.GetBuffer()[i] >> 8));
    }
    return bytes;
}

// App "Panel", skin "Main" with its own table and one top-level control's table, and the
// editor's own skin, which never takes part.
struct Model
{
    // The tests change and read the tables through skinTable and childTable, which works only
    // while the descriptor shares these objects with the members. Main gets a table of its own and
    // one on its control, so an export yields two rows, "-Root-" for the skin and "mainControl"
    // for the child.
    Model()
    {
        skinTable = LStringTable::BuildFromEntries(
            {{u"TITLE", Entry(u"Main \"title\"", {{LanguageEnglish, u"Hello"}, {French, u"Bonjour"}})}});
        childTable = LStringTable::BuildFromEntries({{u"OK", Entry(u"", {{LanguageEnglish, u"OK"}})}});
        editorTable = LStringTable::BuildFromEntries({{u"EDITOR", Entry(u"", {{LanguageEnglish, u"x"}})}});
        const AppSkinName main(u"Main", {});
        child = LControlDescriptor::CreateForAppSkin(u"Framework.Panel", u"mainControl", main);
        child->stringTable = childTable;
        RCPtr<LControlDescriptor> editor =
            LControlDescriptor::CreateForAppSkin(u"Framework.Panel", u"editor", AppSkinName(u"Framework.Skinning", {}));
        editor->stringTable = editorTable;
        application = LApplicationDescriptor::Create(
            u"Panel", {LAppSkin::Create(main, nullptr, skinTable, {child}),
                       LAppSkin::Create(AppSkinName(u"Framework.Skinning", {}), nullptr, nullptr, {editor})});
    }

    std::string Export()
    {
        std::string bytes;
        WideString message;
        EXPECT_EQ(ExportStringTables(*application, bytes, message), S_OK) << Narrow(message);
        return bytes;
    }
    // Feeds the sheet in as UTF-16LE, whatever the test wrote. The count starts at -1 so that an
    // import that leaves it unset shows up, and a message must be present exactly when a failure
    // is expected.
    LONG Import(const std::string& utf8, HRESULT expected = S_OK)
    {
        const std::string bytes = Utf16Le(utf8);
        LONG count = -1;
        WideString message;
        EXPECT_EQ(ImportStringTables(*application, bytes.data(), bytes.size(), count, message), expected);
        EXPECT_EQ(message.IsEmpty(), expected == S_OK) << Narrow(message);
        return count;
    }
    StringTableEntry Get(const RCPtr<LStringTable>& table, const char16_t* key)
    {
        StringTableEntry entry;
        EXPECT_TRUE(table->GetEntry(key, entry));
        return entry;
    }

    RCPtr<LStringTable> skinTable, childTable, editorTable;
    RCPtr<LControlDescriptor> child;
    RCPtr<LApplicationDescriptor> application;
};

// Matches the languages of a fresh model, English 9 and French 12, so a data row under it needs
// seven cells: five fixed ones and two texts.
const std::string Header = "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\tLOCALE 0012\n";

// The help Main "title" ends in three quotes in the sheet: its own last quote doubled, then the
// enclosing one. The OK entry has no French text, so its row ends in a bare tab, while its empty
// help is still written as a quoted empty cell.
TEST(LocalisationSheetExport, WritesTheWorkedExampleByteForByte)
{
    Model model;
    EXPECT_EQ(model.Export(), "\xEF\xBB\xBF" + Header +
                                  "Panel\t-App-:-Root-\tMain\tTITLE\t\"Main \"\"title\"\"\"\t\"Hello\"\t\"Bonjour\"\n"
                                  "Panel\t-App-:mainControl\tMain\tOK\t\"\"\t\"OK\"\t\n");
}

TEST(LocalisationSheetExport, EnglishLeadsEvenWhenNoTextHasIt)
{
    Model model;
    // SetEntry replaces the whole entry, so after these two calls no table of the exported skin
    // has an English text. The 0009 column must still come first, with bare cells, followed by the
    // languages gathered from both tables.
    model.skinTable->SetEntry(u"TITLE", Entry(u"", {{French, u"Bonjour"}}));
    model.childTable->SetEntry(u"OK", Entry(u"", {{PortugueseBrazil, u"Ok"}}));
    EXPECT_EQ(model.Export(), "\xEF\xBB\xBF"
                              "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\tLOCALE 0012\tLOCALE 1046\n"
                              "Panel\t-App-:-Root-\tMain\tTITLE\t\"\"\t\t\"Bonjour\"\t\n"
                              "Panel\t-App-:mainControl\tMain\tOK\t\"\"\t\t\t\"Ok\"\n");
}

// One bad string ID in a child table is enough to refuse everything, since a tab or line break in
// an unquoted name would shift the cells after it.
TEST(LocalisationSheetExport, ANameWithATabOrLineBreakRefusesTheWholeSheet)
{
    for (const char16_t* key : {u"A\tB", u"A\nB", u"A\rB"})
    {
        Model model;
        model.childTable->SetEntry(key, Entry(u"", {{LanguageEnglish, u"x"}}));
        // Old contents prove that a refused export clears the output, so a caller cannot mistake
        // an earlier sheet for a new one.
        std::string bytes = "stale";
        WideString message;
        EXPECT_EQ(ExportStringTables(*model.application, bytes, message), E_INVALIDARG);
        EXPECT_TRUE(bytes.empty());
        EXPECT_NE(Narrow(message).find("nothing was exported"), std::string::npos);
    }
}

// The case of a backslash followed by a literal n shows why unescaping must be a single pass: it
// is written with two backslashes, and replacing \n first would pair the second backslash with the
// n and produce a line break. A carriage return is not escaped and passes through unchanged.
TEST(LocalisationSheetCells, EscapesAndUnescapesEveryTextTheSameWay)
{
    const struct
    {
        const char16_t* text;
        const char16_t* escaped;
    } cases[] = {
        {u"plain", u"plain"},
        {u"C:\\new", u"C:\\\\new"},
        {u"a\nb\tc", u"a\\nb\\tc"},
        {u"say \"hi\"", u"say \"\"hi\"\""},
        {u"\\n literal", u"\\\\n literal"},
        {u"", u""},
        {u"cr\rstays", u"cr\rstays"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Narrow(EscapeSheetText(c.text)), Narrow(c.escaped));
        EXPECT_EQ(Narrow(UnescapeSheetCell(WideString(u"\"") + WideString(c.escaped) + WideString(u"\""))),
                  Narrow(c.text));
    }
    // Escapes are undone in cells without quotes too, since a spreadsheet program may drop quotes
    // it finds unnecessary.
    EXPECT_EQ(Narrow(UnescapeSheetCell(u"unquoted \\t cell")), "unquoted \t cell");
    EXPECT_EQ(Narrow(UnescapeSheetCell(u"\"")), "\"") << "a lone quote is text";
    EXPECT_EQ(Narrow(UnescapeSheetCell(u"\\x\\")), "\\x\\") << "other backslashes stay";
}

// The skin cell is inserted after the class part of the control cell, so "A:b:c" with skin S
// becomes "A:S:b:c", and a leading "::" is dropped. With two languages a row needs seven cells;
// the refused rows have six or eight, or lack a control name, the colon, any name at all, or the
// skin.
TEST(LocalisationSheetRows, ParsesIdentifierAndCellsOrRefusesMalformedRows)
{
    const std::vector<ULONG> locales{LanguageEnglish, French};
    const struct
    {
        const char16_t* line;
        HRESULT result;
        const char* identifier;
        size_t texts;
    } cases[] = {
        {u"Panel\t-App-:-Root-\tMain\tTITLE\t\"h\"\t\"e\"\t\"f\"", S_OK, "-App-:Main:-Root-", 2},
        {u"Panel\t::Framework.Button:ok\tDark\tK\t\"\"\t\"e\"\t", S_OK, "Framework.Button:Dark:ok", 1},
        {u"Panel\tA:b:c\tS\tK\t\t\t", S_OK, "A:S:b:c", 0},
        {u"Panel\t-App-:-Root-\tMain\tTITLE\t\"h\"\t\"e\"", E_FAIL, "", 0},
        {u"Panel\t-App-:-Root-\tMain\tTITLE\t\"h\"\t\"e\"\t\t", E_FAIL, "", 0},
        {u"Panel\t-App-:\tMain\tK\t\t\t", E_FAIL, "", 0},
        {u"Panel\t-App-\tMain\tK\t\t\t", E_FAIL, "", 0},
        {u"Panel\t:::\tMain\tK\t\t\t", E_FAIL, "", 0},
        {u"Panel\t-App-:x\t\tK\t\t\t", E_FAIL, "", 0},
    };
    for (const auto& c : cases)
    {
        // A fresh row for each case, so the empty identifier and texts expected after a refusal
        // cannot be left over from the case before.
        SheetRow row;
        EXPECT_EQ(ImportStringTableRow(c.line, locales, row), c.result) << Narrow(c.line);
        EXPECT_EQ(Narrow(row.identifierText), c.identifier);
        EXPECT_EQ(row.entry.texts.size(), c.texts);
    }
}

TEST(LocalisationSheetImport, RestoresEveryTextOfEveryLanguageAfterARoundTrip)
{
    Model model;
    // The texts combine real line breaks and tabs with backslashes that merely look like escapes,
    // and the Portuguese one is empty but present, so it must come back as an empty text and not
    // as a missing one.
    const StringTableEntry original =
        Entry(u"help \\ \"q\"\n\ttab", {{LanguageEnglish, u"C:\\new \"quoted\"\nline\ttab"},
                                          {French, u"\\\\n stays \\n"},
                                          {ChineseTraditional, u"\u4e2d\u6587 \"x\""},
                                          {PortugueseBrazil, u""}});
    model.childTable->SetEntry(u"OK", original);
    const std::string sheet = model.Export();
    // Every language gets a different text first. The import merges, so a cell lost on the way
    // would leave one of these behind and fail the comparison.
    model.childTable->SetEntry(u"OK", Entry(u"changed", {{LanguageEnglish, u"a"}, {French, u"b"},
                                                        {ChineseTraditional, u"c"}, {PortugueseBrazil, u"d"}}));
    // The sheet also holds the TITLE row, but that one equals its table entry and is not counted.
    EXPECT_EQ(model.Import(sheet), 1);
    EXPECT_EQ(model.Get(model.childTable, u"OK"), original);
    EXPECT_EQ(model.Get(model.skinTable, u"TITLE").texts.at(French), WideString(u"Bonjour"));

    // A text that is missing stays missing, and an empty one stays empty.
    const StringTableEntry germanOnly = Entry(u"", {{0x07, u"Hallo"}});
    const StringTableEntry emptyEnglish = Entry(u"", {{LanguageEnglish, u""}, {French, u"Salut"}});
    model.skinTable->SetEntry(u"TITLE", germanOnly);
    model.childTable->SetEntry(u"OK", emptyEnglish);
    // The header now has English, German and French columns. The bare English cell of TITLE must
    // not create an English text, and the quoted empty one of OK must not remove its text, so
    // nothing counts as changed.
    EXPECT_EQ(model.Import(model.Export()), 0);
    EXPECT_EQ(model.Get(model.skinTable, u"TITLE"), germanOnly);
    EXPECT_EQ(model.Get(model.childTable, u"OK"), emptyEnglish);
}

// In the first sheet French has no column and German only a bare cell, so French survives and
// German is not added. In the second the bare English cell keeps "Hi", while the quoted empty
// French cell overwrites "Bonjour" with an empty text.
TEST(LocalisationSheetImport, ALanguageWithoutACellKeepsItsText)
{
    Model model;
    EXPECT_EQ(model.Import("APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\tLOCALE 0007\n"
                           "Panel\t-App-:-Root-\tMain\tTITLE\t\"h\"\t\"Hi\"\t\n"),
              1);
    EXPECT_EQ(model.Get(model.skinTable, u"TITLE"), Entry(u"h", {{LanguageEnglish, u"Hi"}, {French, u"Bonjour"}}));
    EXPECT_EQ(model.Import("APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\tLOCALE 0012\n"
                           "Panel\t-App-:-Root-\tMain\tTITLE\t\"h\"\t\t\"\"\n"),
              1);
    EXPECT_EQ(model.Get(model.skinTable, u"TITLE"), Entry(u"h", {{LanguageEnglish, u"Hi"}, {French, u""}}))
        << "an empty quoted cell is an empty text, an empty bare one no text";
}

TEST(LocalisationSheetImport, RowsThatNameNothingKnownChangeNothing)
{
    // In order: another application, an unknown string ID, an unknown control, an unknown skin,
    // the editor's own skin, a row one cell short, a valid row equal to the table, and a header
    // with no rows. All of them succeed with a count of 0, because skipping a row is not an error.
    const std::string rows[] = {
        "Other\t-App-:-Root-\tMain\tTITLE\t\"h\"\t\"Hi\"\t\n",
        "Panel\t-App-:-Root-\tMain\tNEW_ID\t\"h\"\t\"Hi\"\t\n",
        "Panel\t-App-:nobody\tMain\tTITLE\t\"h\"\t\"Hi\"\t\n",
        "Panel\t-App-:-Root-\tOther\tTITLE\t\"h\"\t\"Hi\"\t\n",
        "Panel\t-App-:editor\tFramework.Skinning\tEDITOR\t\"h\"\t\"Hi\"\t\n",
        "Panel\t-App-:-Root-\tMain\tTITLE\t\"h\"\t\"Hi\"\n",
        "Panel\t-App-:-Root-\tMain\tTITLE\t\"Main \"\"title\"\"\"\t\"Hello\"\t\"Bonjour\"\n",
        "",
    };
    for (const std::string& row : rows)
    {
        Model model;
        // Taken after the model is built, so identifiers registered by its construction are not
        // blamed on the import.
        const ULONG identifiers = LControlIdentifier::GetRegistry().GetCount();
        EXPECT_EQ(model.Import(Header + row), 0) << row;
        EXPECT_EQ(LControlIdentifier::GetRegistry().GetCount(), identifiers) << "rows only look identifiers up";
        EXPECT_EQ(model.Get(model.skinTable, u"TITLE"),
                  Entry(u"Main \"title\"", {{LanguageEnglish, u"Hello"}, {French, u"Bonjour"}}));
        StringTableEntry added;
        EXPECT_FALSE(model.skinTable->GetEntry(u"NEW_ID", added)) << "string IDs are never added";
        EXPECT_EQ(model.Get(model.editorTable, u"EDITOR"), Entry(u"", {{LanguageEnglish, u"x"}}));
    }
}

TEST(LocalisationSheetImport, LinesEndingInCarriageReturnAndLineFeedReadAlike)
{
    // A carriage return left on the line would end up in the last cell, making "LOCALE 0012" no
    // decimal number and separating the last text from its closing quote.
    for (const char* end : {"\n", "\r\n"})
    {
        Model model;
        // The mark is a literal of its own because a hex escape takes in all hex digits that
        // follow, and the A of APP is one.
        const std::string sheet = "\xEF\xBB\xBF" "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\tLOCALE 0012" +
                                  std::string(end) + "Panel\t-App-:-Root-\tMain\tTITLE\t\"h\"\t\"Hi\"\t\"Salut\"" + end;
        EXPECT_EQ(model.Import(sheet), 1) << (end[0] == '\r' ? "CRLF" : "LF");
        EXPECT_EQ(model.Get(model.skinTable, u"TITLE"), Entry(u"h", {{LanguageEnglish, u"Hi"}, {French, u"Salut"}}));
    }
}

// The rejected headers include 4294967296, one more than 32 bits can hold, a column with no
// digits, and a hexadecimal 000C. For the empty header the data row itself becomes the first line
// and is refused as a header.
TEST(LocalisationSheetImport, ABadHeaderEndsWithAMessageAndChangesNothing)
{
    const char* headers[] = {
        "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\n",
        "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\tLOCALE 00x9\n",
        "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\tLANG 0012\n",
        "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\tLOCALE 4294967296\n",
        "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\tLOCALE \n",
        "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\tLOCALE 000C\n",
        "",
    };
    for (const char* header : headers)
    {
        Model model;
        EXPECT_EQ(model.Import(std::string(header) + "Panel\t-App-:-Root-\tMain\tTITLE\t\"h\"\t\"Hi\"\t\"Salut\"\n",
                               E_FAIL),
                  0)
            << header;
        // The row after the header carries the help "h", so an unchanged help shows that it was
        // not merged before the refusal.
        EXPECT_EQ(model.Get(model.skinTable, u"TITLE").help, WideString(u"Main \"title\""));
    }
}

class LocalisationSheetFiles : public Testing::TempTree
{
};

TEST_F(LocalisationSheetFiles, TheExportReplacesTheFileWholeAndFailuresSayWhy)
{
    Model model;
    Put("sheet.ts8", "old contents that are longer than nothing");
    WideString message;
    EXPECT_EQ(ExportStringTablesToFile(*model.application, Root() + WideString(u"\\sheet.ts8"), message), S_OK);
    EXPECT_EQ(Get("sheet.ts8"), model.Export());
    EXPECT_FALSE(Has("sheet.ts8.saving"));

    EXPECT_EQ(ExportStringTablesToFile(*model.application, Root() + WideString(u"\\missing\\sheet.ts8"), message),
              E_FAIL);
    EXPECT_FALSE(message.IsEmpty());

    // From here on every export of this model is refused. The target was written by the first
    // export above, and finding TITLE in it shows that the refusal comes before the file is
    // touched.
    model.childTable->SetEntry(u"BAD\tID", Entry(u"", {}));
    EXPECT_EQ(ExportStringTablesToFile(*model.application, Root() + WideString(u"\\sheet.ts8"), message), E_INVALIDARG);
    EXPECT_NE(Get("sheet.ts8").find("TITLE"), std::string::npos) << "the old sheet stays";
}

TEST_F(LocalisationSheetFiles, AnExportedSheetEditedAndSavedReadsBackInEveryEncoding)
{
    const struct
    {
        const char* name;
        std::string (*encode)(const std::string& exported);
    } encodings[] = {
        {"UTF-8 as written", [](const std::string& exported) { return exported; }},
        {"UTF-8 without mark", [](const std::string& exported) { return exported.substr(3); }},
        {"UTF-16LE with mark", [](const std::string& exported) { return "\xFF\xFE" + Utf16Le(exported.substr(3)); }},
    };
    for (const auto& encoding : encodings)
    {
        Model model;
        WideString message;
        const WideString path = Root() + WideString(u"\\sheet.ts8");
        ASSERT_EQ(ExportStringTablesToFile(*model.application, path, message), S_OK);
        std::string sheet = Get("sheet.ts8");
        // The encoders below cut off the first three bytes without looking, so the mark has to be
        // there.
        ASSERT_EQ(sheet.substr(0, 3), "\xEF\xBB\xBF");
        const std::size_t at = sheet.find("\"Bonjour\"");
        ASSERT_NE(at, std::string::npos);
        // Nine is the length of "Bonjour" with its quotes. The replacement contains a two-byte
        // UTF-8 character, C3 A0 for U+00E0, so a sheet decoded in the wrong encoding fails the
        // comparison.
        sheet.replace(at, 9, "\"Salut \xC3\xA0 tous\"");
        Put("sheet.ts8", encoding.encode(sheet));
        LONG count = -1;
        EXPECT_EQ(ImportStringTablesFromFile(*model.application, path, count, message), S_OK) << encoding.name;
        EXPECT_EQ(count, 1) << encoding.name;
        EXPECT_EQ(model.Get(model.skinTable, u"TITLE").texts.at(French), WideString(u"Salut \u00e0 tous"))
            << encoding.name;
        EXPECT_EQ(model.Get(model.skinTable, u"TITLE").texts.at(LanguageEnglish), WideString(u"Hello"));
    }
}

TEST_F(LocalisationSheetFiles, TheImportReadsUtf16AndAMissingFileChangesNothing)
{
    Model model;
    // Written without a mark, so the encoding has to be found from the zero byte after the first
    // letter of the header.
    Put("sheet.txt", Utf16Le(Header + "Panel\t-App-:mainControl\tMain\tOK\t\"\"\t\"Okay\"\t\n"));
    LONG count = -1;
    WideString message;
    EXPECT_EQ(ImportStringTablesFromFile(*model.application, Root() + WideString(u"\\sheet.txt"), count, message), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(model.Get(model.childTable, u"OK").texts.at(LanguageEnglish), WideString(u"Okay"));

    // The count still holds 1 from the successful import, so the 0 expected below shows that a
    // failed import resets it.
    EXPECT_EQ(ImportStringTablesFromFile(*model.application, Root() + WideString(u"\\none.txt"), count, message),
              E_FAIL);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(message.IsEmpty());
}
} // namespace
} // namespace QV::SkinUtils
