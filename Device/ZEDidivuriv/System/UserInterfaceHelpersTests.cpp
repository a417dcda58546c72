/*
 * Checks the busy cursor, the cursor lookup and the shell call against doubles that record what
 * they are asked. The cursor tests compare the log of ApplicationShellDouble, so the order of
 * calls is tested along with the calls. The shell tests set the answer of ShellExecuteW in advance
 * and read back its arguments.
 */
#include "Device/ZEDidivuriv/System/UserInterfaceHelpers.h"

#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Platform/Win32/Shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace QV::Testing
{
namespace
{
using Log = std::vector<std::string>;

// Differs from 1, the cursor the window doubles start with, so the log tells the two apart.
constexpr ULONG_PTR Wait = 77;

class BusyCursor : public ::testing::Test
{
protected:
    BusyCursor() { mShell.mCursors[u"UI_CURSOR_WAIT"] = CursorHandle(Wait); }

    ApplicationShellDouble mShell;
};

TEST_F(BusyCursor, ShowsTheWaitCursorAndTheTextThenRunsOneIdlePass)
{
    RCPtr<LRootWindowDouble> main = mShell.AddRootWindow("main");
    {
        LBusyCursor busy(u"Saving");
        // The order matters: the idle pass comes last, when cursor and text are already set.
        EXPECT_EQ(mShell.mLog, (Log{"main.SetCursor 77", "SetStatusText Saving immediate", "OnIdle first"}));
        // What is logged from here on comes from the destructor.
        mShell.mLog.clear();
    }
    EXPECT_EQ(mShell.mLog, (Log{"main.SetCursor 1", "RefreshStatusText posted"}))
        << "the replaced cursor comes back";
    EXPECT_EQ(main->Cursor(), CursorHandle(1));
}

TEST_F(BusyCursor, TakesTheActiveRootWindowBeforeTheFirst)
{
    RCPtr<LRootWindowDouble> main = mShell.AddRootWindow("main");
    RCPtr<LRootWindowDouble> dialog = mShell.AddRootWindow("dialog");
    mShell.mActiveRootWindow = dialog;
    {
        LBusyCursor busy(u"x");
    }
    // Still the starting cursor: the first window is passed over when another is active.
    EXPECT_EQ(main->Cursor(), CursorHandle(1));
    EXPECT_EQ(mShell.mLog.front(), "dialog.SetCursor 77");
}

TEST_F(BusyCursor, KeepsTheWindowUntilItEnds)
{
    RCPtr<LRootWindowDouble> main = mShell.AddRootWindow("main");
    // The test and the double hold references of their own, so the difference is compared, not a
    // fixed count.
    const LONG held = main->GetRefCount();
    {
        LBusyCursor busy(u"x");
        EXPECT_EQ(main->GetRefCount(), held + 1);
    }
    EXPECT_EQ(main->GetRefCount(), held);
}

TEST_F(BusyCursor, WithoutARootWindowNoCursorIsTouched)
{
    {
        LBusyCursor busy(u"Saving");
    }
    // The status text and the idle pass do not depend on a window.
    EXPECT_EQ(mShell.mLog, (Log{"SetStatusText Saving immediate", "OnIdle first", "RefreshStatusText posted"}));
}

TEST(BusyCursorWithoutApplication, DoesNothing)
{
    // A shell left over from another test would make the checks below meaningless.
    ASSERT_EQ(GetApplicationShell(), nullptr);
    LBusyCursor busy(u"Saving");
    EXPECT_EQ(GetAppCursor(u"UI_CURSOR_WAIT"), nullptr);
}

TEST(AppCursor, IsWhateverTheApplicationAnswers)
{
    ApplicationShellDouble shell;
    shell.mCursors[u"UI_CURSOR_HAND"] = CursorHandle(5);
    // A value other than null shows that the answer for an unknown name comes from the shell and
    // is passed on unchanged.
    shell.mUnknownCursor = CursorHandle(9);
    EXPECT_EQ(GetAppCursor(u"UI_CURSOR_HAND"), CursorHandle(5));
    EXPECT_EQ(GetAppCursor(u"UI_CURSOR_NONE"), CursorHandle(9));
}

class OpenWithTheShell : public ::testing::Test
{
protected:
    void SetUp() override { win32::ClearShellExecuteCalls(); }
    void TearDown() override
    {
        // The answer outlives a test, so it is withdrawn here; the missing-path test relies on
        // none being set.
        win32::SetShellExecuteAnswer(std::nullopt);
        win32::ClearShellExecuteCalls();
    }
};

TEST_F(OpenWithTheShell, AsksForTheOpenVerbWithoutOwnerParametersOrFolder)
{
    // Nothing is started on the machine running the test.
    win32::SetShellExecuteAnswer(42);
    EXPECT_EQ(OpenWithShell(u"https://example.org/manual"), S_OK);
    const auto calls = win32::ShellExecuteCalls();
    // Stops the test here on failure, since calls[0] is read next.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].owner, nullptr);
    EXPECT_EQ(calls[0].verb, u"open");
    EXPECT_EQ(calls[0].file, u"https://example.org/manual");
    EXPECT_FALSE(calls[0].parameters.has_value());
    EXPECT_FALSE(calls[0].directory.has_value());
    EXPECT_EQ(calls[0].showCommand, SW_SHOWNORMAL);
}

TEST_F(OpenWithTheShell, APathThatDoesNotExistFails)
{
    EXPECT_EQ(OpenWithShell(u"C:\\no\\such\\manual.pdf"), E_FAIL);
}

TEST_F(OpenWithTheShell, EveryAnswerUpTo32IsAFailure)
{
    // 32 and 33 stand on either side of the limit.
    const struct
    {
        ULONG_PTR answer;
        HRESULT expected;
    } cases[] = {{0, E_FAIL}, {SE_ERR_FNF, E_FAIL}, {32, E_FAIL}, {33, S_OK}, {42, S_OK}};
    for (const auto& c : cases)
    {
        win32::SetShellExecuteAnswer(c.answer);
        EXPECT_EQ(OpenWithShell(u"https://example.org/"), c.expected) << c.answer;
    }
}
} // namespace
} // namespace QV::Testing
