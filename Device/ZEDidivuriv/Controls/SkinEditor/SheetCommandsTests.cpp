#include "Device/ZEDidivuriv/Controls/SkinEditor/SheetCommands.h"

#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/SkinEditorTestSupport.h"
#include "Platform/Win32/CommonDialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace QV::SkinUtils
{
namespace
{
using Answer = win32::FileDialogAnswer;

// Its descriptor has one skin, "Main", with one string, TITLE = "Hello", the same row the sheets
// below spell out. Edits are counted and messages collected, so a test can tell a silent command
// from one that reported something.
class EditorDouble : public ISheetCommandHost
{
public:
    explicit EditorDouble(const WideString& documents) : documents(documents)
    {
        StringTableEntry entry;
        entry.texts[LanguageEnglish] = u"Hello";
        table = LStringTable::BuildFromEntries({{u"TITLE", entry}});
        application = LApplicationDescriptor::Create(u"Panel", {LAppSkin::Create(AppSkinName(u"Main", {}), nullptr, table, {})});
    }
    LApplicationDescriptor* GetWorkingDescriptor() override { return application.Get(); }
    void MarkEdited() override { ++edits; }
    void ShowMessage(const WideString& text) override { messages.push_back(Testing::Utf8(text)); }
    WideString GetDocumentsFolder() override { return documents; }

    WideString documents;
    RCPtr<LStringTable> table;
    RCPtr<LApplicationDescriptor> application;
    int edits = 0;
    std::vector<std::string> messages;
};

class SheetCommands : public Testing::TempTree
{
protected:
    void SetUp() override
    {
        TempTree::SetUp();
        // The scripted dialogs live outside the fixture, so they are cleared before and after each
        // test, lest an unused answer or an old request reach the next one.
        win32::ClearFileDialogs();
    }
    void TearDown() override
    {
        win32::ClearFileDialogs();
        TempTree::TearDown();
    }
    // The chosen file lies in the temporary root, whatever folder the command asks the dialog to
    // open in.
    void Choose(const char16_t* name) { win32::ScriptFileDialog({Answer::Kind::Choose, Root().GetBuffer(), {name}}); }
    // Puts a zero byte after each character, low byte first, so "Hi" becomes 48 00 69 00. This
    // holds for ASCII only, and no byte order mark is added.
    static std::string Utf16Le(const std::string& ascii)
    {
        std::string bytes;
        for (const char c : ascii)
            bytes += {c, '\0'};
        return bytes;
    }

    Testing::ApplicationShellDouble shell;
};

TEST_F(SheetCommands, SaveAsksInTheDocumentsFolderAndWritesTheSheet)
{
    EditorDouble host(u"C:\\Users\\me\\Documents");
    Choose(u"sheet.ts8");
    EXPECT_EQ(EditAndExportStringTables(host), S_OK);
    const auto request = win32::FileDialogRequests().back();
    EXPECT_TRUE(request.save);
    EXPECT_EQ(request.title, u"Save Localization Spreadsheet");
    EXPECT_EQ(request.initialFolder, u"C:\\Users\\me\\Documents");
    EXPECT_EQ(request.filters, (std::vector<std::pair<std::u16string, std::u16string>>{
                                   {u"Tab Separated Values UTF-8 (*.ts8)", u"*.ts8"}, {u"All Files (*.*)", u"*.*"}}));
    // The literal is split after the byte order mark because a hex escape takes in every hex digit
    // that follows, and the A of APP would be read as part of it.
    EXPECT_EQ(Get("sheet.ts8"), "\xEF\xBB\xBF" "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\n"
                                "Panel\t-App-:-Root-\tMain\tTITLE\t\"\"\t\"Hello\"\n");
    EXPECT_TRUE(host.messages.empty());

    win32::ScriptFileDialog({Answer::Kind::Cancel, {}, {}});
    EXPECT_EQ(EditAndExportStringTables(host), S_FALSE);
}

TEST_F(SheetCommands, LoadMarksTheEditorOnlyWhenAnEntryChangedAndTellsFailures)
{
    const std::string header = "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\n";
    Put("same.txt", Utf16Le(header + "Panel\t-App-:-Root-\tMain\tTITLE\t\"\"\t\"Hello\"\n"));
    Put("changed.txt", Utf16Le(header + "Panel\t-App-:-Root-\tMain\tTITLE\t\"\"\t\"Hi\"\n"));
    Put("bad.txt", Utf16Le("APP\tCONTROL\n"));
    // The same text gives success without an edit, and "Hi" in place of "Hello" gives one edit.
    // The cut-down header and the file that was not written each fail with one message, and the
    // null row stands for a cancelled dialog.
    const struct
    {
        const char16_t* file;
        HRESULT result;
        int edits;
        std::size_t messages;
    } cases[] = {
        {u"same.txt", S_OK, 0, 0},
        {u"changed.txt", S_OK, 1, 0},
        {u"bad.txt", E_FAIL, 0, 1},
        {u"missing.txt", E_FAIL, 0, 1},
        {nullptr, S_FALSE, 0, 0},
    };
    for (const auto& c : cases)
    {
        // A new host for each row, so that the text imported from changed.txt is not the starting
        // point of the rows after it.
        EditorDouble host(Root());
        if (c.file)
            Choose(c.file);
        else
            win32::ScriptFileDialog({Answer::Kind::Cancel, {}, {}});
        // Emptied for each row, or the status text of an earlier row would satisfy the search
        // below.
        shell.mLog.clear();
        EXPECT_EQ(ImportStringTables(host), c.result);
        // Expected of the cancelled row too, since the busy cursor is made before the dialog
        // opens.
        EXPECT_NE(std::find(shell.mLog.begin(), shell.mLog.end(), "SetStatusText Importing String Tables... immediate"),
                  shell.mLog.end());
        EXPECT_EQ(host.edits, c.edits);
        EXPECT_EQ(host.messages.size(), c.messages);
        if (c.file)
        {
            const auto request = win32::FileDialogRequests().back();
            EXPECT_FALSE(request.save);
            EXPECT_EQ(request.title, u"Load Localization Spreadsheet");
            EXPECT_EQ(request.defaultExtension, u".txt");
        }
    }
}
} // namespace
} // namespace QV::SkinUtils
