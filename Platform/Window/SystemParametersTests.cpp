/*
 * Tests system settings together with neighbouring window services: scripted and presented message
 * boxes, the cursor's display count and window icons. Much of what they touch, such as monitors,
 * the icon-title font, queued answers and recorded boxes, outlives a single test. The tests
 * therefore clear it at the start, at the end or both, and a new test here should do the same so
 * that the order of running does not matter.
 */
#include "Platform/Window/SystemParameters.h"

#include "Platform/Win32/Errors.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/Window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace
{
TEST(SystemParameters, TheWorkAreaIsThePrimaryMonitors)
{
    // The first monitor holds (0, 0), so its work area is expected, not its full bounds or the
    // second monitor.
    window::SetMonitors({{RECT{0, 0, 1280, 1024}, RECT{60, 0, 1280, 1000}, 96},
                         {RECT{1280, 0, 2560, 1024}, RECT{1280, 0, 2560, 1024}, 96}});
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(work.left, 60);
    EXPECT_EQ(work.right, 1280);
    EXPECT_EQ(work.bottom, 1000);
    // An empty list brings back the default monitor, whose work area ends at 1920 and 1040, and
    // leaves nothing behind for later tests.
    window::SetMonitors({});
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(work.right, 1920);
    EXPECT_EQ(work.bottom, 1040);
}

TEST(SystemParameters, TheIconTitleFontIsNinePointDejaVuSans)
{
    LOGFONTW font{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof font, &font, 0));
    EXPECT_EQ(std::u16string(font.lfFaceName), u"DejaVu Sans");
    EXPECT_EQ(font.lfHeight, -12);
    EXPECT_EQ(font.lfWeight, 400);
    EXPECT_EQ(font.lfItalic, 0);
}

TEST(SystemParameters, RefusesOtherSettingsNullOutputsAndShortFontRecords)
{
    LOGFONTW font{};
    // A marker: if the refused call wrote anything to the record, this 5 would be lost.
    font.lfHeight = 5;
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof font - 1, &font, 0));
    EXPECT_EQ(font.lfHeight, 5);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETWORKAREA, 0, nullptr, 0));
    EXPECT_FALSE(SystemParametersInfoW(0x1234, sizeof font, &font, 0));
}

TEST(MessageBoxScript, BoxesTakeTheScriptedAnswersInOrderThenOk)
{
    // Empties the record of earlier boxes, so that the final count of 3 covers only the ones shown
    // here.
    window::TakeMessageBoxes();
    window::ScriptMessageBoxAnswer(IDNO);
    window::ScriptMessageBoxAnswer(IDCANCEL);
    EXPECT_EQ(MessageBoxW(nullptr, u"a", u"c", 0), IDNO);
    EXPECT_EQ(MessageBoxW(nullptr, u"b", u"c", 0), IDCANCEL);
    EXPECT_EQ(MessageBoxW(nullptr, u"c", u"c", 0), IDOK);
    EXPECT_EQ(window::TakeMessageBoxes().size(), 3u);
}

TEST(MessageBoxScript, DroppingTheAnswersCountsThoseNoBoxTookAndLeavesNone)
{
    // Answers left by another test would be taken first and spoil the counts. Three are then
    // scripted and one is taken, which leaves 2 to drop.
    window::DropMessageBoxAnswers();
    window::ScriptMessageBoxAnswer(IDYES);
    window::ScriptMessageBoxAnswer(IDNO);
    window::ScriptMessageBoxAnswer(IDCANCEL);
    EXPECT_EQ(MessageBoxW(nullptr, u"a", u"c", 0), IDYES);
    EXPECT_EQ(window::DropMessageBoxAnswers(), 2u);
    EXPECT_EQ(window::DropMessageBoxAnswers(), 0u);
    EXPECT_EQ(MessageBoxW(nullptr, u"b", u"c", 0), IDOK);
    window::TakeMessageBoxes();
}

// A box a person can see is answered by the presenter; one it cannot show there goes to the sink
// with IDOK; while the program ends no one is asked and the box takes its default button.
TEST(MessageBoxScript, ThePresenterAnswersWhatItShowsAndWhileTheProgramEndsNoOneIsAsked)
{
    window::TakeMessageBoxes();
    std::vector<std::pair<std::u16string, int>> sunk;
    window::SetMessageBoxSink([&](const window::RecordedMessageBox& box) { sunk.emplace_back(box.text, box.answer); });
    std::vector<std::u16string> presented;
    window::SetMessageBoxPresenter([&](const window::RecordedMessageBox& box)
                                   {
                                       presented.push_back(box.text);
                                       // Answering 0 tells MessageBoxW that the presenter did not
                                       // show the box.
                                       return box.text == u"elsewhere" ? 0 : IDNO;
                                   });
    EXPECT_EQ(MessageBoxW(nullptr, u"shown", u"c", MB_YESNOCANCEL), IDNO);
    // IDOK comes back although this type has no OK button, so callers can meet an answer outside
    // the box's own set.
    EXPECT_EQ(MessageBoxW(nullptr, u"elsewhere", u"c", MB_YESNOCANCEL), IDOK);
    EXPECT_EQ(GetSystemMetrics(SM_SHUTTINGDOWN), 0);
    window::SetProgramEnding(true);
    EXPECT_NE(GetSystemMetrics(SM_SHUTTINGDOWN), 0);
    // Without a default-button flag the first button, Yes, is the default; MB_DEFBUTTON3 in the
    // next call picks the third, Cancel.
    EXPECT_EQ(MessageBoxW(nullptr, u"save?", u"c", MB_YESNOCANCEL), IDYES);
    EXPECT_EQ(MessageBoxW(nullptr, u"which?", u"c", MB_YESNOCANCEL | MB_DEFBUTTON3), IDCANCEL);
    window::SetProgramEnding(false);
    // The presenter and the sink refer to locals of this test, so both must be removed before it
    // returns.
    window::SetMessageBoxPresenter(nullptr);
    window::SetMessageBoxSink(nullptr);

    EXPECT_EQ(presented, (std::vector<std::u16string>{u"shown", u"elsewhere"}));
    const std::vector<std::pair<std::u16string, int>> written{
        {u"elsewhere", IDOK}, {u"save?", IDYES}, {u"which?", IDCANCEL}};
    EXPECT_EQ(sunk, written);
    // The record holds all four boxes, whether the presenter, the sink or the default answered
    // them.
    EXPECT_EQ(window::TakeMessageBoxes().size(), 4u);
}

TEST(MessageBoxScript, EachTypeHasItsButtonsItsDefaultAndTheAnswerOfLeavingWithoutAChoice)
{
    struct Case
    {
        UINT type;
        std::vector<int> buttons;
        // The default button's answer, then the answer when the box is left without a choice.
        int proposed;
        int left;
    };
    // Leaving gives IDCANCEL where that button exists, otherwise IDABORT or IDNO here, and IDOK
    // for a lone OK. MB_YESNO with MB_DEFBUTTON3 names a button that is not there, so the default
    // falls back to the first, IDYES. The icon flag changes none of the answers.
    const Case cases[] = {
        {MB_OK, {IDOK}, IDOK, IDOK},
        {MB_OKCANCEL, {IDOK, IDCANCEL}, IDOK, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, {IDABORT, IDRETRY, IDIGNORE}, IDRETRY, IDABORT},
        {MB_YESNOCANCEL | MB_ICONWARNING, {IDYES, IDNO, IDCANCEL}, IDYES, IDCANCEL},
        {MB_YESNO | MB_DEFBUTTON2, {IDYES, IDNO}, IDNO, IDNO},
        {MB_YESNO | MB_DEFBUTTON3, {IDYES, IDNO}, IDYES, IDNO},
        {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDRETRY, IDCANCEL},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(window::MessageBoxButtons(c.type), c.buttons) << c.type;
        EXPECT_EQ(window::MessageBoxDefaultAnswer(c.type), c.proposed) << c.type;
        EXPECT_EQ(window::MessageBoxLeftAnswer(c.type), c.left) << c.type;
    }
}

TEST(SystemParameters, TheIconTitleFontSetInsteadIsReportedUntilCleared)
{
    LOGFONTW chosen{};
    chosen.lfHeight = -16;
    chosen.lfWeight = 700;
    chosen.lfItalic = 1;
    // Seven units: the six letters and the terminating zero.
    std::copy_n(u"Nunito", 7, chosen.lfFaceName);
    window::SetIconTitleFont(&chosen);
    LOGFONTW font{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof font, &font, 0));
    EXPECT_EQ(std::u16string(font.lfFaceName), u"Nunito");
    EXPECT_EQ(font.lfHeight, -16);
    EXPECT_EQ(font.lfWeight, 700);
    // The font is shared by the whole process, and the nine-point test expects the built-in one.
    window::SetIconTitleFont(nullptr);
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof font, &font, 0));
    EXPECT_EQ(std::u16string(font.lfFaceName), u"DejaVu Sans");
    EXPECT_EQ(font.lfHeight, -12);
}

TEST(CursorDisplay, TheCountRisesAndFallsWithEachCall)
{
    // Puts the count back to 0, so the first hide gives -1. After the later reset a show gives 1
    // rather than 2, which proves the count was cleared.
    window::ResetInput();
    EXPECT_EQ(ShowCursor(FALSE), -1);
    EXPECT_EQ(ShowCursor(FALSE), -2);
    EXPECT_EQ(ShowCursor(TRUE), -1);
    EXPECT_EQ(ShowCursor(TRUE), 0);
    EXPECT_EQ(ShowCursor(TRUE), 1);
    window::ResetInput();
    EXPECT_EQ(ShowCursor(TRUE), 1);
    window::ResetInput();
}

TEST(Icons, AWindowKeepsItsSmallAndBigIconAndAnswersTheOneBefore)
{
    // A non-null instance makes this a program icon; the null one below makes a system icon.
    const HICON program = LoadIconW(reinterpret_cast<HINSTANCE>(1), MakeCursorName(128));
    const HICON system = LoadIconW(nullptr, MakeCursorName(32512));
    window::CursorIdentity identity{};
    ASSERT_TRUE(window::IdentifyIcon(program, identity));
    EXPECT_TRUE(identity.program);
    EXPECT_EQ(identity.id, 128);
    ASSERT_TRUE(window::IdentifyIcon(system, identity));
    EXPECT_FALSE(identity.program);
    // The number is the same as the system icon's, so it is the kind of handle that decides, not
    // the number.
    EXPECT_FALSE(window::IdentifyIcon(LoadCursorW(nullptr, MakeCursorName(32512)), identity)) << "a cursor";
    EXPECT_EQ(LoadIconW(nullptr, u"named"), nullptr);

    const HWND window = window::CreateHeadlessWindow(10, 10);
    // WM_SETICON answers the icon it replaces, so an empty slot gives 0. The second ICON_BIG call
    // below gets the system icon back, and the small slot is unaffected by the big one.
    EXPECT_EQ(SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(program)), 0);
    EXPECT_EQ(SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(system)), 0);
    EXPECT_EQ(SendMessageW(window, WM_GETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(program));
    EXPECT_EQ(SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(program)),
              reinterpret_cast<LRESULT>(system));
    EXPECT_EQ(SendMessageW(window, WM_GETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(program));
    // A number that names no icon slot answers 0 instead of one of the icons set above.
    EXPECT_EQ(SendMessageW(window, WM_GETICON, 5, 0), 0);
    DestroyWindow(window);
}
} // namespace
