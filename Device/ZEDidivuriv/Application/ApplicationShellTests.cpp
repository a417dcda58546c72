#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"

#include <gtest/gtest.h>

namespace QV::Testing
{
namespace
{
TEST(ApplicationShell, ADoubleIsTheShellForItsLifetimeOnly)
{
    EXPECT_EQ(GetApplicationShell(), nullptr);
    {
        ApplicationShellDouble outer;
        EXPECT_EQ(GetApplicationShell(), &outer);
        {
            ApplicationShellDouble inner;
            EXPECT_EQ(GetApplicationShell(), &inner);
        }
        EXPECT_EQ(GetApplicationShell(), &outer);
    }
    EXPECT_EQ(GetApplicationShell(), nullptr);
}

TEST(ApplicationShell, TheDoubleAnswersFromItsScript)
{
    ApplicationShellDouble shell;
    shell.mCursors[u"UI_CURSOR_WAIT"] = CursorHandle(7);
    shell.mUnknownCursor = CursorHandle(3);
    shell.mStrings[u"GL_ERROR_CAPTION"] = u"OpenGL Error";
    shell.mMilliseconds = 300001;

    IApplicationShell& seen = *GetApplicationShell();
    EXPECT_EQ(seen.GetCursor(u"UI_CURSOR_WAIT"), CursorHandle(7));
    EXPECT_EQ(seen.GetCursor(u"UI_CURSOR_NOT_THERE"), CursorHandle(3));
    EXPECT_EQ(seen.LookupString(u"GL_ERROR_CAPTION"), WideString(u"OpenGL Error"));
    EXPECT_TRUE(seen.LookupString(u"MISSING").IsEmpty());
    EXPECT_EQ(seen.GetMilliseconds(), 300001u);
    EXPECT_EQ(seen.GetMainRenderer(), nullptr);
}

TEST(ApplicationShell, StatusTextNeedsAMainRootWindow)
{
    ApplicationShellDouble shell;
    EXPECT_EQ(shell.SetStatusText(u"Loading", true), E_FAIL);
    shell.AddRootWindow("main");
    EXPECT_EQ(shell.SetStatusText(u"Loading", true), S_OK);
    EXPECT_EQ(shell.mStatusText, WideString(u"Loading"));
}

TEST(ApplicationShell, ARootWindowDoubleAnswersTheCursorItReplaced)
{
    ApplicationShellDouble shell;
    RCPtr<LRootWindowDouble> window = shell.AddRootWindow("main");
    EXPECT_EQ(window->SetCursor(CursorHandle(9)), CursorHandle(1));
    EXPECT_EQ(window->SetCursor(nullptr), CursorHandle(9));
    EXPECT_EQ(shell.mLog, (std::vector<std::string>{"main.SetCursor 9", "main.SetCursor 0"}));
}
TEST(ApplicationShell, ModifiersComeFromTheKeysThatAreDown)
{
    ApplicationShellDouble shell;
    const struct
    {
        std::map<ULONG, std::pair<bool, bool>> keys;
        ULONG modifiers;
    } cases[] = {
        {{}, 0},
        {{{VirtualKeyControl, {true, false}}}, 0x1},
        {{{VirtualKeyShift, {true, false}}, {VirtualKeyMenu, {true, true}}}, 0x8 | 0x40},
        // A toggled key that is up holds nothing.
        {{{VirtualKeyControl, {false, true}}, {VirtualKeyMenu, {true, false}}}, 0x40},
        {{{VirtualKeyControl, {true, false}},
          {VirtualKeyShift, {true, false}},
          {VirtualKeyMenu, {true, false}}},
         0x1 | 0x8 | 0x40},
    };
    for (const auto& c : cases)
    {
        shell.mKeyStates = c.keys;
        EXPECT_EQ(KeyModifiersFromKeyStates(*GetApplicationShell()), c.modifiers);
    }
}

TEST(ApplicationShell, TheClocksAndButtonsAreTheShells)
{
    ApplicationShellDouble shell;
    shell.mAppTime = 12.25;
    shell.mMouseButtons = 1 | 4;
    IApplicationShell& seen = *GetApplicationShell();
    EXPECT_EQ(seen.GetAppTime(), 12.25);
    EXPECT_EQ(seen.GetMouseButtons(), 5u);
    EXPECT_EQ(seen.SetCursorPosition(40, -3), S_OK);
    LONG x = 0;
    LONG y = 0;
    seen.GetCursorPosition(x, y);
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, -3);
    EXPECT_EQ(shell.mLog, std::vector<std::string>{"SetCursorPosition 40,-3"});
}
} // namespace
} // namespace QV::Testing
