/*
 * Drives LFileDialog against scripted system dialogs: ScriptFileDialog sets the answer of the next
 * dialog, and FileDialogRequests holds what the shown dialogs were asked. A dialog without a
 * script comes back as not accepted but is still recorded, so several tests show an unscripted one
 * just to read the flags or the initial folder left by the call before. The shell double supplies
 * the active window and logs message boxes. Scripts and requests are shared state, hence cleared
 * around each test.
 */
#include "Device/ZEDidivuriv/System/FileDialog.h"

#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Platform/Win32/ComLibrary.h"
#include "Platform/Win32/CommonDialogs.h"

#include <gtest/gtest.h>

namespace QV
{
namespace
{
using Answer = win32::FileDialogAnswer;

Answer Choose(std::u16string folder, std::vector<std::u16string> names)
{
    return {Answer::Kind::Choose, std::move(folder), std::move(names)};
}

std::u16string Units(const WideString& text)
{
    return text.GetBuffer();
}

class FileDialogTest : public ::testing::Test
{
protected:
    void SetUp() override { win32::ClearFileDialogs(); }
    void TearDown() override { win32::ClearFileDialogs(); }

    // Needs at least one dialog shown in this test, as back() on an empty list is undefined.
    win32::FileDialogRequest LastRequest() const { return win32::FileDialogRequests().back(); }

    // Must precede mDialog: members are built in this order, and the dialog's constructor asks the
    // shell for the active window.
    Testing::ApplicationShellDouble mShell;
    RCPtr<LFileDialog> mDialog{new LFileDialog(u"C:\\start")};
};

TEST_F(FileDialogTest, TheFilterGivesOneEntryPerNameAndPattern)
{
    mDialog->ShowOpen(u"Text|*.txt|", u"txt", u"Import", false);
    const auto request = LastRequest();
    using Filter = std::pair<std::u16string, std::u16string>;
    // Two texts make one pair; the trailing "|" adds no empty entry.
    EXPECT_EQ(request.filters, std::vector<Filter>{Filter(u"Text", u"*.txt")});
    EXPECT_EQ(request.defaultExtension, u"txt");
    EXPECT_EQ(request.title, u"Import");
    EXPECT_EQ(request.initialFolder, u"C:\\start");
    EXPECT_EQ(request.structSize, 88u);
    EXPECT_EQ(request.fileBufferSize, 2600u);
    // The Explorer and sizing flags from construction, joined by the flags each open dialog adds.
    EXPECT_EQ(request.flags, 0x880000u | 0x1005u);
}

TEST_F(FileDialogTest, AChosenFileIsReturnedAndItsFolderStartsTheNextDialog)
{
    win32::ScriptFileDialog(Choose(u"C:\\data", {u"x.txt"}));
    EXPECT_EQ(mDialog->ShowOpen(u"Text|*.txt|", u"", u"", false), S_OK);
    EXPECT_EQ(Units(mDialog->GetFileName()), u"C:\\data\\x.txt");
    mDialog->ShowSave(u"Text|*.txt|", u"", u"", -1);
    EXPECT_EQ(LastRequest().initialFolder, u"C:\\data");
}

TEST_F(FileDialogTest, OpenDialogsAddTheirFlagsAndASaveDialogReplacesThem)
{
    mDialog->ShowSave(u"", u"", u"", -1);
    EXPECT_EQ(LastRequest().flags, 2u);
    mDialog->ShowOpen(u"", u"", u"", false);
    // The 2 is the save dialog's overwrite flag: an open dialog adds to what is there, so it
    // stays, while the construction flags were lost to the save.
    EXPECT_EQ(LastRequest().flags, 2u | 0x1005u);
    mDialog->ShowOpen(u"", u"", u"", true);
    EXPECT_EQ(LastRequest().flags, 2u | 0x1005u | 0x200u);
    mDialog->ShowSave(u"", u"", u"", -1);
    EXPECT_EQ(LastRequest().flags, 2u);
}

TEST_F(FileDialogTest, AChosenNameWithoutAFolderStartsTheNextDialogThere)
{
    for (bool save : {false, true})
    {
        SCOPED_TRACE(save);
        win32::ScriptFileDialog(Choose(u"", {u"x.txt"}));
        EXPECT_EQ(save ? mDialog->ShowSave(u"", u"", u"", -1) : mDialog->ShowOpen(u"", u"", u"", false), S_OK);
        mDialog->ShowOpen(u"", u"", u"", false);
        EXPECT_EQ(LastRequest().initialFolder, u"x.txt");
    }
}

TEST_F(FileDialogTest, CancelAndFailureGiveEFail)
{
    EXPECT_EQ(mDialog->ShowOpen(u"", u"", u"", false), E_FAIL);
    // The name was emptied before the dialog opened, and cancelling left it so.
    EXPECT_EQ(Units(mDialog->GetFileName()), u"");
    win32::ScriptFileDialog({Answer::Kind::Fail, {}, {}});
    EXPECT_EQ(mDialog->ShowSave(u"", u"", u"", -1), E_FAIL);
    EXPECT_EQ(LastRequest().initialFolder, u"C:\\start");
}

TEST_F(FileDialogTest, AnEmptyStartingNameProposesUntitled)
{
    mDialog->ShowSaveAs(u"", u"", u"", u"", -1);
    EXPECT_EQ(LastRequest().proposedName, u"Untitled");
    EXPECT_TRUE(LastRequest().save);
    mDialog->ShowSaveAs(u"", u"", u"", u"mine.ts8", -1);
    EXPECT_EQ(LastRequest().proposedName, u"mine.ts8");
}

TEST_F(FileDialogTest, ANameOverTheLimitIsRefusedWithAMessage)
{
    // The name has 13 units, 9 before the dot, so it exceeds the limit of 8 with or without its
    // extension.
    win32::ScriptFileDialog(Choose(u"C:\\out", {u"longname1.ts8"}));
    EXPECT_EQ(mDialog->ShowSave(u"", u"", u"", 8), E_FAIL);
    EXPECT_EQ(mShell.mLog, std::vector<std::string>{"MessageBox File Save Error: The file length is larger than the "
                                                     "maximum limit of 8 characters  style 16"});
    // Shown only to record its request: the refused file's folder must not have been taken over.
    mDialog->ShowSave(u"", u"", u"", -1);
    EXPECT_EQ(LastRequest().initialFolder, u"C:\\start");
}

TEST_F(FileDialogTest, ANegativeLimitAcceptsAnyName)
{
    win32::ScriptFileDialog(Choose(u"C:\\out", {u"longname1.ts8"}));
    EXPECT_EQ(mDialog->ShowSave(u"", u"", u"", -1), S_OK);
    EXPECT_EQ(Units(mDialog->GetFileName()), u"C:\\out\\longname1.ts8");
    EXPECT_TRUE(mShell.mLog.empty());
}

TEST_F(FileDialogTest, ALimitOfZeroIsRefusedWithoutShowingAnything)
{
    EXPECT_EQ(mDialog->ShowSave(u"", u"", u"", 0), E_INVALIDARG);
    EXPECT_TRUE(win32::FileDialogRequests().empty());
}

TEST_F(FileDialogTest, AMultiSelectBufferGivesTheFolderAndEveryPath)
{
    win32::ScriptFileDialog(Choose(u"C:\\d", {u"a.txt", u"b.txt"}));
    EXPECT_EQ(mDialog->ShowOpen(u"", u"", u"", true), S_OK);
    EXPECT_EQ(LastRequest().flags & OFN_ALLOWMULTISELECT, OFN_ALLOWMULTISELECT);
    const Array<WideString> selection = mDialog->GetSelection();
    ASSERT_EQ(selection.GetCount(), 2u);
    EXPECT_EQ(Units(*selection.GetAt(0)), u"C:\\d\\a.txt");
    EXPECT_EQ(Units(*selection.GetAt(1)), u"C:\\d\\b.txt");
    // The buffer begins with the folder and a terminator, so the file name read as a string is the
    // folder alone.
    EXPECT_EQ(Units(mDialog->GetFileName()), u"C:\\d");

    // A single choice in multi-select mode arrives as one full path with no folder before it.
    win32::ScriptFileDialog(Choose(u"C:\\e", {u"one.txt"}));
    EXPECT_EQ(mDialog->ShowOpen(u"", u"", u"", true), S_OK);
    ASSERT_EQ(mDialog->GetSelection().GetCount(), 1u);
    EXPECT_EQ(Units(*mDialog->GetSelection().GetAt(0)), u"C:\\e\\one.txt");
    mDialog->ShowOpen(u"", u"", u"", false);
    EXPECT_EQ(LastRequest().initialFolder, u"C:\\e");
}

TEST_F(FileDialogTest, ASingleSelectAfterAMultiSelectYieldsOnePath)
{
    win32::ScriptFileDialog(Choose(u"C:\\d", {u"a.txt", u"b.txt"}));
    mDialog->ShowOpen(u"", u"", u"", true);
    // The same two names are scripted again; without the multi-select flag only the first may come
    // back.
    win32::ScriptFileDialog(Choose(u"C:\\d", {u"a.txt", u"b.txt"}));
    EXPECT_EQ(mDialog->ShowOpen(u"", u"", u"", false), S_OK);
    EXPECT_EQ(LastRequest().flags & OFN_ALLOWMULTISELECT, 0u);
    EXPECT_EQ(Units(mDialog->GetFileName()), u"C:\\d\\a.txt");
}

TEST_F(FileDialogTest, TheOwnerIsTheActiveRootWindowsWindow)
{
    RCPtr<Testing::LRootWindowDouble> window = mShell.AddRootWindow("main");
    window->mWindow = reinterpret_cast<HWND>(0x1234);
    mShell.mActiveRootWindow = window;
    // A new dialog is needed, since the owner is read in the constructor and the fixture's dialog
    // was built before this window was active.
    RCPtr<LFileDialog> owned(new LFileDialog(u""));
    owned->ShowOpen(u"", u"", u"", false);
    EXPECT_EQ(LastRequest().owner, window->mWindow);
    mShell.mActiveRootWindow = nullptr;
    mShell.mRootWindows.clear();
}

TEST_F(FileDialogTest, TheComponentLibraryStaysInitialisedForTheDialogsLife)
{
    // Taken as a base because the fixture's own dialog already holds an initialisation.
    const ULONG before = win32::ComInitializeCount();
    {
        RCPtr<LFileDialog> dialog(new LFileDialog(u""));
        EXPECT_EQ(win32::ComInitializeCount(), before + 1);
    }
    EXPECT_EQ(win32::ComInitializeCount(), before);
}
} // namespace
} // namespace QV
