/*
 * Checks how window objects and their windows work together: which message table answers, when an
 * object is deleted, how modal loops and Run count idle passes, and where a placement puts a
 * window. Most windows use the class Recording, whose procedure notes in gDefaulted what reaches
 * it and shifts the default answer by 1000. BaseWindow's destructor counts in gDeleted, which
 * handlers copy while they run to show that the object still exists. The fixture resets both
 * before each test. Messages are handled on the test thread; a second thread serves just as a
 * guard against a loop that hangs.
 */
#include "Platform/Window/MfcApp.h"

#include "Platform/Win32/Clock.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/Threads.h"
#include "Platform/Window/InputDriver.h"
#include "Platform/Window/Instances.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The values differ in where they are mapped: kAsked in both tables, kBaseOnly in the base's,
// kThenDefault in the derived one's, kUnmapped in neither.
constexpr UINT kAsked = WM_USER + 1;
constexpr UINT kBaseOnly = WM_USER + 2;
constexpr UINT kThenDefault = WM_USER + 3;
constexpr UINT kUnmapped = WM_USER + 4;
constexpr UINT kEnd = WM_USER + 5;
// How long a loop that never returns is given before it is quit, a guard and not a measure.
constexpr int kGuardSeconds = 10;

std::vector<UINT> gDefaulted;
int gDeleted = 0;

// The added 1000 marks an answer as coming from here: kUnmapped, for which the default is 0, is
// answered with 1000.
LRESULT RecordDefault(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    gDefaulted.push_back(message);
    return DefWindowProcW(window, message, wParam, lParam) + 1000;
}

class BaseWindow : public CWnd
{
public:
    // Counts windows on the stack as well, so a test has to read gDeleted before its local windows
    // leave their scope.
    ~BaseWindow() override { ++gDeleted; }

    LRESULT OnAsked(WPARAM, LPARAM) { return 1; }
    LRESULT OnBaseOnly(WPARAM, LPARAM) { return 2; }

    BOOL Create(DWORD style = WS_POPUP, HWND parent = nullptr)
    {
        return CreateEx(0, u"Recording", nullptr, style, 0, 0, 100, 50, parent, nullptr);
    }

protected:
    static constexpr MessageMapEntry kEntries[] = {
        {kAsked, false, &MessageHandler<BaseWindow, &BaseWindow::OnAsked>},
        {kBaseOnly, false, &MessageHandler<BaseWindow, &BaseWindow::OnBaseOnly>},
    };
    // The null base ends the search for a handler; DerivedWindow's map links to this one.
    static constexpr MessageMap kMap{nullptr, kEntries};
    const MessageMap* GetMessageMap() const override { return &kMap; }
};

class DerivedWindow : public BaseWindow
{
public:
    LRESULT OnAsked(WPARAM, LPARAM) { return 10; }
    LRESULT OnThenDefault(WPARAM, LPARAM) { return 30; }
    // Closes the window from within its own handler. The members are written after the deletion
    // was asked for, which would be a write to freed memory if the object went at once.
    LRESULT OnClose(WPARAM, LPARAM)
    {
        DestroyWindow();
        DeleteAfterDispatch();
        // Still here until the dispatch returns.
        deletedDuringDispatch = gDeleted;
        closedHandled = true;
        return 0;
    }
    // With lParam set the window also goes, as a dialog that ends itself does.
    LRESULT OnEnd(WPARAM wParam, LPARAM lParam)
    {
        // Comes first so that the result is stored before the window goes; RunModalLoop hands it
        // out after this dispatch.
        EndModalLoop(static_cast<int>(wParam));
        if (lParam != 0)
        {
            DestroyWindow();
            DeleteAfterDispatch();
            deletedDuringDispatch = gDeleted;
        }
        return 0;
    }
    LRESULT OnPaint(WPARAM, LPARAM)
    {
        // Begins the paint when constructed and ends it when it leaves scope, so the rectangle is
        // copied out here. The kept handle is no longer usable afterwards and serves only for a
        // comparison with null.
        CPaintDC dc(this);
        painted = dc.m_ps.rcPaint;
        paintDc = dc.m_hDC;
        return 0;
    }
    // Count 0 asks for another pass; count 1 posts the message that ends the loop with 9 and asks
    // for no more, so the loop goes on to take it.
    LRESULT OnKickIdle(WPARAM, LPARAM count)
    {
        kicks.push_back(static_cast<LONG>(count));
        if (count == 1)
            PostMessageW(m_hWnd, kEnd, 9, 0);
        return count < 1 ? 1 : 0;
    }

    int deletedDuringDispatch = -1;
    bool closedHandled = false;
    RECT painted{};
    HDC paintDc = nullptr;
    std::vector<LONG> kicks;

protected:
    // The flag in the middle says whether the default procedure runs too. With true, as for
    // kThenDefault, it sees the message but the handler's answer of 30 is kept.
    static constexpr MessageMapEntry kEntries[] = {
        {kAsked, false, &MessageHandler<DerivedWindow, &DerivedWindow::OnAsked>},
        {kThenDefault, true, &MessageHandler<DerivedWindow, &DerivedWindow::OnThenDefault>},
        {WM_CLOSE, false, &MessageHandler<DerivedWindow, &DerivedWindow::OnClose>},
        {kEnd, false, &MessageHandler<DerivedWindow, &DerivedWindow::OnEnd>},
        {WM_PAINT, false, &MessageHandler<DerivedWindow, &DerivedWindow::OnPaint>},
        {WM_KICKIDLE, false, &MessageHandler<DerivedWindow, &DerivedWindow::OnKickIdle>},
    };
    static constexpr MessageMap kMap{&BaseWindow::kMap, kEntries};
    const MessageMap* GetMessageMap() const override { return &kMap; }
};

class FrameworkWindows : public testing::Test
{
protected:
    void SetUp() override
    {
        gDefaulted.clear();
        gDeleted = 0;
        WNDCLASSEXW windowClass{};
        windowClass.lpfnWndProc = RecordDefault;
        windowClass.lpszClassName = u"Recording";
        RegisterClassExW(&windowClass);
    }

    void TearDown() override
    {
        // Takes a leftover WM_QUIT as well, since the next test runs on the same thread.
        MSG left{};
        while (PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE))
        {
        }
        UnregisterClassW(u"Recording", nullptr);
    }
};

TEST_F(FrameworkWindows, TheDerivedTableComesFirstThenItsBaseThenTheDefaultProcedure)
{
    struct Case
    {
        UINT message;
        LRESULT answer;
        bool defaulted;
    };
    const Case cases[] = {
        {kAsked, 10, false},
        {kBaseOnly, 2, false},
        {kThenDefault, 30, true},
        {kUnmapped, 1000, true},
    };
    DerivedWindow window;
    ASSERT_TRUE(window.Create());
    EXPECT_EQ(CWnd::FromHandlePermanent(window.m_hWnd), &window);
    for (const Case& c : cases)
    {
        // Creation and the case before may have left entries.
        gDefaulted.clear();
        EXPECT_EQ(SendMessageW(window.m_hWnd, c.message, 0, 0), c.answer) << "message " << c.message;
        // For a message that should be defaulted the list has to hold exactly that one; otherwise
        // it just has to differ from it.
        EXPECT_EQ(gDefaulted == std::vector<UINT>{c.message}, c.defaulted) << "message " << c.message;
    }
}

TEST_F(FrameworkWindows, TheObjectIsDeletedOnlyAfterTheDispatchThatAskedForIt)
{
    // On the heap because the object is deleted on its own request; the test must not delete it
    // too.
    auto* window = new DerivedWindow;
    ASSERT_TRUE(window->Create());
    // Copied now, as the object can't be read after the send.
    const HWND handle = window->m_hWnd;
    // The handler reads and writes the object after asking for its deletion.
    SendMessageW(handle, WM_CLOSE, 0, 0);
    EXPECT_EQ(gDeleted, 1);
    EXPECT_FALSE(window::IsWindow(handle));
    EXPECT_EQ(CWnd::FromHandlePermanent(handle), nullptr);
}

TEST_F(FrameworkWindows, ADeletionAskedForInsideAModalLoopWaitsForTheLoopToEnd)
{
    BaseWindow owner;
    ASSERT_TRUE(owner.Create(WS_POPUP | WS_VISIBLE));
    auto* dialog = new DerivedWindow;
    ASSERT_TRUE(dialog->Create(WS_POPUP | WS_VISIBLE, owner.m_hWnd));
    // Waits in the queue until the loop starts. The 4 is the result, and the 1 makes the handler
    // destroy the window as well.
    PostMessageW(dialog->m_hWnd, kEnd, 4, 1);
    int deletedInLoop = -1;
    // The loop goes on using the object after the dispatch that asked for its deletion.
    const int result = [&] {
        const int answer = dialog->RunModalLoop();
        // Read right after the return. The owner still lives, so a count of 1 stands for the
        // dialog alone.
        deletedInLoop = gDeleted;
        return answer;
    }();
    EXPECT_EQ(deletedInLoop, 1) << "deleted once the loop returned";
    EXPECT_EQ(result, 4);
    // The loop had disabled the owner and has to enable it even though the dialog's window is
    // already destroyed.
    EXPECT_TRUE(IsWindowEnabled(owner.m_hWnd));
}

TEST_F(FrameworkWindows, AModalLoopKicksIdleShowsTheWindowAndAnswersTheResult)
{
    BaseWindow owner;
    ASSERT_TRUE(owner.Create(WS_POPUP | WS_VISIBLE));
    DerivedWindow dialog;
    ASSERT_TRUE(dialog.Create(WS_POPUP, owner.m_hWnd));
    // Nothing is posted beforehand, so the loop starts with idle passes: pass 0, pass 1, which
    // posts kEnd with 9, then the end. The dialog was created without WS_VISIBLE, so that showing
    // it is left to the loop.
    const int result = dialog.RunModalLoop();
    const bool ownerDisabled = !IsWindowEnabled(owner.m_hWnd);
    const bool running = dialog.ContinueModal() != FALSE;
    EXPECT_EQ(result, 9);
    EXPECT_FALSE(ownerDisabled) << "enabled again at the end";
    EXPECT_FALSE(running);
    EXPECT_TRUE(IsWindowVisible(dialog.m_hWnd)) << "shown on the first idle pass";
    ASSERT_GE(dialog.kicks.size(), 2u);
    EXPECT_EQ(dialog.kicks[0], 0);
    EXPECT_EQ(dialog.kicks[1], 1);
}

TEST_F(FrameworkWindows, ThePaintDcTakesTheUpdateRegionAndValidates)
{
    DerivedWindow window;
    ASSERT_TRUE(window.Create());
    RECT part{5, 6, 20, 30};
    InvalidateRect(window.m_hWnd, &part, FALSE);
    RECT other{10, 2, 12, 8};
    InvalidateRect(window.m_hWnd, &other, FALSE);
    // Sends the paint directly, without the queue. The areas join to 5, 2, 20, 30: the second one
    // lies within the first except for its top.
    UpdateWindow(window.m_hWnd);
    EXPECT_EQ(window.painted.left, 5);
    EXPECT_EQ(window.painted.top, 2);
    EXPECT_EQ(window.painted.right, 20);
    EXPECT_EQ(window.painted.bottom, 30);
    EXPECT_NE(window.paintDc, nullptr);
    RECT left{};
    EXPECT_FALSE(GetUpdateRect(window.m_hWnd, &left, FALSE));
}

TEST_F(FrameworkWindows, CreationCanBeRefusedBeforeAndDuringWindowCreation)
{
    struct Refusing : CWnd
    {
        // Refuses before there is a window, so m_hWnd is not set at all.
        BOOL PreCreateWindow(CREATESTRUCTW&) override { return FALSE; }
    };
    Refusing refusing;
    EXPECT_FALSE(refusing.CreateEx(0, u"Recording", nullptr, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr));
    EXPECT_EQ(refusing.m_hWnd, nullptr);

    struct Failing : CWnd
    {
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
        {
            // An answer of -1 to WM_CREATE makes the system destroy the half-made window, and
            // creation fails.
            if (message == WM_CREATE)
                return -1;
            return CWnd::WindowProc(message, wParam, lParam);
        }
        // Called last in the destruction, when the handle has been detached. It deletes nothing,
        // as the object is on the stack.
        void PostNcDestroy() override { detached = m_hWnd == nullptr; }
        bool detached = false;
    };
    Failing failing;
    EXPECT_FALSE(failing.CreateEx(0, u"Recording", nullptr, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr));
    EXPECT_TRUE(failing.detached);
    EXPECT_EQ(failing.m_hWnd, nullptr);
}

TEST_F(FrameworkWindows, PreCreateWindowChoosesTheClassAndAddsStyles)
{
    struct Styled : CWnd
    {
        BOOL PreCreateWindow(CREATESTRUCTW& create) override
        {
            create.style |= static_cast<LONG>(WS_CLIPCHILDREN);
            // Replaces the class Recording that CreateEx was given; the style and cursor read back
            // below belong to this new class.
            create.lpszClass = AfxRegisterWndClass(CS_DBLCLKS | CS_HREDRAW, LoadCursorW(nullptr, IDC_ARROW));
            return TRUE;
        }
    };
    Styled window;
    ASSERT_TRUE(window.CreateEx(0, u"Recording", nullptr, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr));
    EXPECT_NE(GetWindowLongPtrW(window.m_hWnd, GWL_STYLE) & WS_CLIPCHILDREN, 0);
    EXPECT_EQ(GetClassLongPtrW(window.m_hWnd, GCL_STYLE), ULONG_PTR{CS_DBLCLKS | CS_HREDRAW});
    EXPECT_EQ(GetClassLongPtrW(window.m_hWnd, GCLP_HCURSOR),
              reinterpret_cast<ULONG_PTR>(LoadCursorW(nullptr, IDC_ARROW)));
    // Compared as text and not as pointers: equal arguments give an equal class name, different
    // styles a different one.
    EXPECT_EQ(std::u16string(AfxRegisterWndClass(CS_DBLCLKS | CS_HREDRAW, LoadCursorW(nullptr, IDC_ARROW))),
              std::u16string(AfxRegisterWndClass(CS_DBLCLKS | CS_HREDRAW, LoadCursorW(nullptr, IDC_ARROW))));
    EXPECT_NE(std::u16string(AfxRegisterWndClass(CS_DBLCLKS, nullptr)),
              std::u16string(AfxRegisterWndClass(CS_HREDRAW, nullptr)));
}

class IdleApp : public CWinApp
{
public:
    // Each run of idle passes is 0, 1, 2, as 2 is answered with FALSE. A quitAfter of 0 means no
    // quit; otherwise the exact comparison posts it once.
    BOOL OnIdle(LONG count) override
    {
        counts.push_back(count);
        if (quitAfter > 0 && counts.size() == quitAfter)
            PostQuitMessage(7);
        return count < 2 ? TRUE : FALSE;
    }
    BOOL PreTranslateMessage(MSG* message) override { return message->message == kUnmapped ? TRUE : FALSE; }

    std::vector<LONG> counts;
    std::size_t quitAfter = 0;
};

TEST_F(FrameworkWindows, RunCountsIdlePassesUntilTheFirstFalseAndEndsWithTheQuitCode)
{
    IdleApp app;
    // The third pass, count 2, posts the quit and also ends the idling, so the loop turns to the
    // queue and finds it.
    app.quitAfter = 3;
    EXPECT_EQ(app.Run(), 7);
    EXPECT_EQ(app.counts, (std::vector<LONG>{0, 1, 2}));
}

TEST_F(FrameworkWindows, ATimerTickRestartsIdleAndASecondGivesThirtyTicksWithoutSleeping)
{
    struct Ticking : BaseWindow
    {
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
        {
            ticks += message == WM_TIMER ? 1 : 0;
            return BaseWindow::WindowProc(message, wParam, lParam);
        }
        int ticks = 0;
    };
    win32::ManualClock clock;
    IdleApp app;
    window::InputDriver driver(app.Loop(), clock);
    Ticking window;
    ASSERT_TRUE(window.Create());
    SetTimer(window.m_hWnd, 1, 33, nullptr);
    // Uses up what creation left and the idle passes that follow, so the counts below belong to
    // the tick alone.
    ASSERT_TRUE(driver.Pump());
    app.counts.clear();
    ASSERT_TRUE(driver.AdvanceTime(33));
    EXPECT_EQ(window.ticks, 1);
    EXPECT_EQ(app.counts, (std::vector<LONG>{0, 1, 2}));
    window.ticks = 0;
    // 30 * 33 = 990 fits into 1000, and a 31st tick would come at 1023.
    ASSERT_TRUE(driver.AdvanceTime(1000));
    EXPECT_EQ(window.ticks, 30);
    KillTimer(window.m_hWnd, 1);
}

TEST_F(FrameworkWindows, AMessageTheThreadTakesItselfIsNotDispatched)
{
    DerivedWindow window;
    ASSERT_TRUE(window.Create());
    IdleApp app;
    gDefaulted.clear();
    PostMessageW(window.m_hWnd, kUnmapped, 0, 0);
    // This one is dispatched, but its table entry keeps it from the default procedure, so the
    // empty list speaks for kUnmapped.
    PostMessageW(window.m_hWnd, kBaseOnly, 0, 0);
    ASSERT_TRUE(app.Loop().Pump());
    EXPECT_TRUE(gDefaulted.empty()) << "the unmapped message would reach the default procedure";
}
TEST_F(FrameworkWindows, AWindowClosedByAnIdlePassIsDeletedOnceThePassEnds)
{
    struct Closing : CWinApp
    {
        BOOL OnIdle(LONG) override
        {
            if (closing != nullptr)
            {
                closing->DestroyWindow();
                closing->DeleteAfterDispatch();
                // Asked for twice on purpose: the object must still be deleted just once.
                closing->DeleteAfterDispatch();
                // The pass still walks the window it closed.
                deletedDuringPass = gDeleted;
                // True when the handle is already null. Reading it requires that the object still
                // exists.
                stillAttached = closing->m_hWnd == nullptr;
                // Cleared so that a later pass does not touch the object, which is deleted after
                // this one.
                closing = nullptr;
            }
            return FALSE;
        }
        DerivedWindow* closing = nullptr;
        int deletedDuringPass = -1;
        bool stillAttached = false;
    };
    Closing app;
    app.closing = new DerivedWindow;
    ASSERT_TRUE(app.closing->Create());
    ASSERT_TRUE(app.Loop().Pump());
    EXPECT_EQ(app.deletedDuringPass, 0);
    EXPECT_TRUE(app.stillAttached);
    EXPECT_EQ(gDeleted, 1) << "deleted once, after the pass";
}

TEST_F(FrameworkWindows, TheProfileKeepsBinaryEntriesPerSectionOnlyWithARegistryKey)
{
    CWinApp app(u"Profiled");
    EXPECT_EQ(AfxGetApp(), &app);
    // The zero in the middle shows that the data goes by its size and does not end at a zero byte.
    const BYTE bytes[3] = {1, 0, 2};
    EXPECT_FALSE(app.WriteProfileBinary(u"Section", u"Entry", bytes, sizeof bytes)) << "no registry key yet";
    app.SetRegistryKey(u"Maker");
    ASSERT_TRUE(app.WriteProfileBinary(u"Section", u"Entry", bytes, sizeof bytes));
    std::vector<BYTE> read;
    ASSERT_TRUE(app.GetProfileBinary(u"Section", u"Entry", read));
    EXPECT_EQ(read, std::vector<BYTE>(bytes, bytes + 3));
    // A failed read also empties the vector, which still held the three bytes from the read
    // before.
    EXPECT_FALSE(app.GetProfileBinary(u"Other", u"Entry", read));
    EXPECT_TRUE(read.empty());
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Maker\\Profiled\\Section", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Two requests to close arrive one after the other: the second finds no main window, not the
// object the first one deleted.
TEST_F(FrameworkWindows, ADestroyedMainWindowIsNoLongerTheApplicationsMainWindow)
{
    CWinApp app(u"Closing");
    auto* main = new BaseWindow;
    ASSERT_TRUE(main->Create());
    app.m_pMainWnd = main;
    // Destroys the window through its handle, which leaves the object alive; its deletion has to
    // be asked for separately at the end.
    DestroyWindow(main->m_hWnd);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    main->DeleteAfterDispatch();
}

TEST_F(FrameworkWindows, ThePlacementGivesTheNormalPositionInWorkspaceCoordinates)
{
    // The work area starts at 50, 30, and workspace coordinates count from there: the window at
    // 100, 80 with a size of 200 by 100 is reported as 50, 50, 250, 150.
    window::SetMonitors({{RECT{0, 0, 800, 600}, RECT{50, 30, 800, 600}, 96}});
    BaseWindow window;
    ASSERT_TRUE(window.CreateEx(0, u"Recording", nullptr, WS_POPUP | WS_VISIBLE, 100, 80, 200, 100, nullptr, nullptr));
    WINDOWPLACEMENT placement{};
    EXPECT_FALSE(GetWindowPlacement(window.m_hWnd, &placement)) << "the length must be set";
    placement.length = sizeof placement;
    ASSERT_TRUE(GetWindowPlacement(window.m_hWnd, &placement));
    EXPECT_EQ(placement.showCmd, UINT{SW_SHOWNORMAL});
    EXPECT_EQ(placement.rcNormalPosition.left, 50);
    EXPECT_EQ(placement.rcNormalPosition.top, 50);
    EXPECT_EQ(placement.rcNormalPosition.right, 250);
    EXPECT_EQ(placement.rcNormalPosition.bottom, 150);
    // Three 4-byte fields, two points of 8 bytes and a rectangle of 16.
    EXPECT_EQ(sizeof placement, 44u);
    // The monitors are shared by the whole process, so the test puts them back.
    window::SetMonitors({});
}

TEST_F(FrameworkWindows, APlacementSetIsTheOneGivenBack)
{
    window::SetMonitors({{RECT{0, 0, 800, 600}, RECT{50, 30, 800, 600}, 96}});
    BaseWindow window;
    ASSERT_TRUE(window.CreateEx(0, u"Recording", nullptr, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    const auto rect = [&] {
        RECT r{};
        GetWindowRect(window.m_hWnd, &r);
        return std::vector<LONG>{r.left, r.top, r.right, r.bottom};
    };
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    // In workspace coordinates; with the work area's origin of 50, 30 added, the window lands on
    // 150, 80, 350, 180.
    placement.rcNormalPosition = RECT{100, 50, 300, 150};
    const struct
    {
        int showCmd;
        std::vector<LONG> placed;
        bool visible;
        bool minimized;
    } cases[] = {
        {SW_SHOWNORMAL, {150, 80, 350, 180}, true, false},
        {SW_SHOWMAXIMIZED, {50, 30, 800, 600}, true, false},
        {SW_HIDE, {150, 80, 350, 180}, false, false},
        {SW_SHOWMINIMIZED, {150, 80, 350, 180}, true, true},
    };
    // The cases run on one window in this order, so hiding comes after maximizing and has to bring
    // back the normal rectangle. In each case the normal position read back is the one set, also
    // while maximized.
    for (const auto& c : cases)
    {
        placement.showCmd = static_cast<UINT>(c.showCmd);
        ASSERT_TRUE(SetWindowPlacement(window.m_hWnd, &placement));
        EXPECT_EQ(rect(), c.placed) << c.showCmd;
        EXPECT_EQ(IsWindowVisible(window.m_hWnd) != FALSE, c.visible) << c.showCmd;
        EXPECT_EQ(IsIconic(window.m_hWnd) != FALSE, c.minimized) << c.showCmd;
        WINDOWPLACEMENT read{};
        read.length = sizeof read;
        ASSERT_TRUE(GetWindowPlacement(window.m_hWnd, &read));
        EXPECT_EQ(read.showCmd, placement.showCmd);
        EXPECT_EQ(read.rcNormalPosition.left, 100) << c.showCmd;
        EXPECT_EQ(read.rcNormalPosition.bottom, 150) << c.showCmd;
    }
    // Differs from the structure's 44 bytes and is refused.
    placement.length = 40;
    EXPECT_FALSE(SetWindowPlacement(window.m_hWnd, &placement));
    window::SetMonitors({});
}

TEST_F(FrameworkWindows, RedrawWindowInvalidatesAndPaintsAtOnce)
{
    DerivedWindow window;
    ASSERT_TRUE(window.Create());
    // Clears the update region first, so that the paint below comes from RedrawWindow alone.
    ValidateRect(window.m_hWnd, nullptr);
    // With neither a rectangle nor a region the whole client area of 100 by 50 is meant, and
    // RDW_UPDATENOW paints it before the call returns.
    EXPECT_TRUE(RedrawWindow(window.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW));
    EXPECT_EQ(window.painted.right, 100);
    EXPECT_EQ(window.painted.bottom, 50);
    RECT left{};
    EXPECT_FALSE(GetUpdateRect(window.m_hWnd, &left, FALSE));
    EXPECT_FALSE(RedrawWindow(nullptr, nullptr, nullptr, RDW_INVALIDATE));
}
TEST_F(FrameworkWindows, AModalLoopEndedDuringItsIdlePassReturnsWithoutAnotherMessage)
{
    struct EndingInIdle : BaseWindow
    {
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
        {
            if (message == WM_KICKIDLE)
            {
                // Ends the loop from within an idle pass, so the loop has to look at its state
                // before it waits for the next message.
                EndModalLoop(6);
                return 0;
            }
            return BaseWindow::WindowProc(message, wParam, lParam);
        }
    };
    EndingInIdle dialog;
    ASSERT_TRUE(dialog.Create(WS_POPUP | WS_VISIBLE));
    // Nothing else is posted: a loop that waited for a message would wait until the guard's quit,
    // and answer -1.
    const DWORD thread = GetCurrentThreadId();
    std::mutex lock;
    std::condition_variable ended;
    bool returned = false;
    std::thread guard([&] {
        std::unique_lock hold(lock);
        // The condition is checked before waiting, so the guard ends at once if the loop has
        // returned before this thread got here. It posts the quit only when the time runs out.
        if (!ended.wait_for(hold, std::chrono::seconds(kGuardSeconds), [&] { return returned; }))
            PostThreadMessageW(thread, WM_QUIT, 0, 0);
    });
    const int result = dialog.RunModalLoop();
    {
        std::lock_guard hold(lock);
        returned = true;
    }
    ended.notify_one();
    // Joined before the scope ends, because the guard uses the local lock, condition and flag by
    // reference.
    guard.join();
    EXPECT_EQ(result, 6);
}
} // namespace
