/*
 * Checks window creation, lookup, ordering, geometry, monitors and destruction through a window
 * procedure that logs what it is sent. The fixture empties the log and registers the class before
 * each test, the tests create windows of that class, and the assertions then read either the log
 * or the query functions. Log, creation answer and monitor layout are global state, so they are
 * reset around each test. Tests that index into the log count on this, or clear it themselves just
 * before the call they examine.
 */
#include "Platform/Window/WindowObjects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// One logged message. The create member stays zeroed except for WM_CREATE, so it means nothing in
// other entries.
struct ObjectSeen
{
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // What WM_CREATE carried, read while it was alive.
    CREATESTRUCTW create;
};

std::vector<ObjectSeen> gObjectSeen;
// Returned for WM_CREATE. 0 lets creation go on, -1 makes it fail.
LRESULT gCreateAnswer = 0;

// Logs before answering, so the entries stand in the order in which messages arrive, even if the
// default handling sends further ones.
LRESULT ObjectRecording(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    gObjectSeen.push_back({window, message, wParam, lParam, {}});
    if (message == WM_CREATE)
        gObjectSeen.back().create = *reinterpret_cast<const CREATESTRUCTW*>(lParam);
    if (message == WM_CREATE)
        return gCreateAnswer;
    return DefWindowProcW(window, message, wParam, lParam);
}

class WindowObjects : public testing::Test
{
protected:
    void SetUp() override
    {
        gObjectSeen.clear();
        // The global outlives the fixture: without this reset, the test that sets -1 would make
        // window creation fail in tests run after it.
        gCreateAnswer = 0;
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.style = CS_DBLCLKS | CS_HREDRAW;
        windowClass.lpfnWndProc = ObjectRecording;
        windowClass.lpszClassName = u"Recording";
        RegisterClassExW(&windowClass);
    }

    void TearDown() override
    {
        // Windows go before their class, because a class that still has windows refuses to be
        // unregistered.
        for (HWND w : made)
            DestroyWindow(w);
        UnregisterClassW(u"Recording", nullptr);
        // Drops the layout a test has set, so that it does not carry over into the next one.
        window::SetMonitors({});
    }

    HWND Make(DWORD style, int x, int y, int width, int height, HWND parent = nullptr, DWORD exStyle = 0)
    {
        HWND w = CreateWindowExW(exStyle, u"Recording", u"title", style, x, y, width, height, parent, nullptr,
                                 nullptr, nullptr);
        // Only top-level windows are kept for TearDown. Children die with their parent, and
        // listing them would destroy them a second time.
        if (w != nullptr && parent == nullptr)
            made.push_back(w);
        return w;
    }

    // Filters the shared log by window and keeps arrival order, so a test with parent and child
    // can count the messages of one alone.
    std::vector<UINT> MessagesTo(HWND w) const
    {
        std::vector<UINT> messages;
        for (const ObjectSeen& seen : gObjectSeen)
            if (seen.window == w)
                messages.push_back(seen.message);
        return messages;
    }

    std::vector<HWND> made;
};

TEST_F(WindowObjects, CreationNeedsARegisteredClassAndDeliversTheCreateParameters)
{
    EXPECT_EQ(CreateWindowExW(0, u"Unknown", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    WNDCLASSEXW again{};
    again.lpfnWndProc = ObjectRecording;
    again.lpszClassName = u"Recording";
    EXPECT_EQ(RegisterClassExW(&again), 0);

    HWND w = Make(WS_POPUP, 10, 20, 30, 40);
    ASSERT_NE(w, nullptr);
    // Creation of a hidden window sends exactly one message, so entry 0 is WM_CREATE.
    ASSERT_EQ(gObjectSeen.size(), 1u);
    EXPECT_EQ(gObjectSeen[0].message, WM_CREATE);
    const CREATESTRUCTW* create = &gObjectSeen[0].create;
    EXPECT_EQ(create->cx, 30);
    EXPECT_EQ(create->cy, 40);
    // WS_POPUP is the highest of 32 bits, which makes the signed style field negative. The cast
    // brings it back to the unsigned value.
    EXPECT_EQ(static_cast<DWORD>(create->style), WS_POPUP);
    EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE), static_cast<LONG_PTR>(WS_POPUP));
    char16_t name[16] = {};
    // The returned length leaves out the terminator: "Recording" has 9 letters.
    EXPECT_EQ(GetClassNameW(w, name, 16), 9);
    EXPECT_EQ(std::u16string(name), u"Recording");
    EXPECT_FALSE(IsWindowVisible(w));
    EXPECT_FALSE(UnregisterClassW(u"Recording", nullptr)) << "a class in use stays";
}

TEST_F(WindowObjects, MinusOneFromCreateDestroysTheWindow)
{
    gCreateAnswer = -1;
    EXPECT_EQ(Make(0, 0, 0, 5, 5), nullptr);
    ASSERT_GE(gObjectSeen.size(), 2u);
    // Make returns null here, so the handle has to come from the log. Entry 0 is the refused
    // WM_CREATE, entry 1 the WM_DESTROY that follows it.
    EXPECT_EQ(gObjectSeen[1].message, WM_DESTROY);
    EXPECT_FALSE(window::IsWindow(gObjectSeen[0].window));
}

TEST_F(WindowObjects, FindWindowMatchesTopLevelWindowsByClassAndTitle)
{
    HWND parent = Make(0, 0, 0, 50, 50);
    // Has the same class and title as the parent, so the search would be wrong if it ever answered
    // with a child.
    Make(WS_CHILD, 1, 1, 5, 5, parent);
    struct Case
    {
        LPCSTR className;
        LPCSTR title;
        HWND found;
    };
    // The class name is compared without regard to case but as a whole: "recording" matches,
    // "Record" and "Recordings" do not. A null title matches any title, a given one must agree.
    const Case cases[] = {
        {"Recording", nullptr, parent},  {"recording", nullptr, parent}, {"Recording", "title", parent},
        {"Recording", "other", nullptr}, {"Record", nullptr, nullptr},   {"Recordings", nullptr, nullptr},
        {"Unknown", nullptr, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindWindowA(c.className, c.title), c.found) << c.className << " / " << (c.title ? c.title : "-");
    DestroyWindow(parent);
    // The parent is already gone, so TearDown must not destroy it again.
    made.clear();
    EXPECT_EQ(FindWindowA("Recording", nullptr), nullptr) << "a destroyed window is not found";
}

TEST_F(WindowObjects, ShowAndEnableAnswerThePreviousState)
{
    HWND parent = Make(0, 0, 0, 50, 50);
    HWND child = Make(WS_CHILD | WS_VISIBLE, 1, 1, 5, 5, parent);
    EXPECT_FALSE(IsWindowVisible(child)) << "a hidden parent hides its children";
    // ShowWindow answers whether the window was visible before the call: false the first time,
    // true when the call is repeated.
    EXPECT_FALSE(ShowWindow(parent, SW_SHOWNORMAL));
    EXPECT_TRUE(ShowWindow(parent, SW_SHOWNORMAL));
    EXPECT_TRUE(IsWindowVisible(child));
    EXPECT_TRUE(ShowWindow(parent, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(parent));

    EXPECT_TRUE(IsWindowEnabled(parent));
    // EnableWindow answers whether the window was disabled before. The three calls therefore give
    // false, true, true, although only the first and last change anything.
    EXPECT_FALSE(EnableWindow(parent, FALSE));
    EXPECT_TRUE(EnableWindow(parent, FALSE));
    EXPECT_FALSE(IsWindowEnabled(parent));
    EXPECT_TRUE(EnableWindow(parent, TRUE));
    const auto messages = MessagesTo(parent);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), WM_ENABLE), 2) << "only changes are announced";
    // One for the first show and one for the hide. The repeated show changes nothing and sends
    // nothing.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), WM_SHOWWINDOW), 2);
}

TEST_F(WindowObjects, TopmostWindowsStayAboveTheRest)
{
    HWND a = Make(WS_POPUP, 0, 0, 1, 1);
    HWND b = Make(WS_POPUP, 0, 0, 1, 1);
    HWND top = Make(WS_POPUP, 0, 0, 1, 1, nullptr, WS_EX_TOPMOST);
    // A new window goes to the top of its own band, so creating a, b, top gives the order top, b,
    // a.
    EXPECT_EQ(GetWindow(a, GW_HWNDFIRST), top);
    EXPECT_EQ(GetWindow(top, GW_HWNDNEXT), b);
    EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), a);

    ASSERT_TRUE(BringWindowToTop(a));
    EXPECT_EQ(GetWindow(a, GW_HWNDFIRST), top) << "the topmost band keeps its place";
    EXPECT_EQ(GetWindow(top, GW_HWNDNEXT), a);

    // Leaving the topmost band clears the style bit as well as the ordering. With b made topmost
    // instead, raising a puts it directly below b. The zero coordinates are ignored because of the
    // two flags.
    ASSERT_TRUE(SetWindowPos(top, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_EQ(GetWindowLongPtrW(top, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    ASSERT_TRUE(SetWindowPos(b, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    ASSERT_TRUE(BringWindowToTop(a));
    EXPECT_EQ(GetWindow(a, GW_HWNDFIRST), b);
    EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), a);
}

TEST_F(WindowObjects, FrameInsetsSeparateTheWindowAndClientRectangles)
{
    HWND parent = Make(0, 100, 200, 40, 30);
    // Insets are added outside the existing client area of 40 by 30. The right edge becomes 100 +
    // 2 + 40 + 3 = 145, the bottom edge 200 + 20 + 30 + 4 = 254.
    ASSERT_TRUE(window::SetFrameInsets(parent, RECT{2, 20, 3, 4}));
    HWND child = Make(WS_CHILD, 5, 6, 10, 10, parent);

    RECT client{};
    ASSERT_TRUE(GetClientRect(parent, &client));
    EXPECT_EQ(client.right, 40);
    EXPECT_EQ(client.bottom, 30);
    RECT outer{};
    ASSERT_TRUE(GetWindowRect(parent, &outer));
    EXPECT_EQ(outer.left, 100);
    EXPECT_EQ(outer.top, 200);
    EXPECT_EQ(outer.right, 145);
    EXPECT_EQ(outer.bottom, 254);

    POINT point{1, 1};
    ASSERT_TRUE(ClientToScreen(child, &point));
    // Adds up the parent's position, its frame inset, the child's offset in the parent's client
    // area and the point: 108 across and 227 down.
    EXPECT_EQ(point.x, 100 + 2 + 5 + 1);
    EXPECT_EQ(point.y, 200 + 20 + 6 + 1);
    ASSERT_TRUE(ScreenToClient(child, &point));
    EXPECT_EQ(point.x, 1);
    EXPECT_EQ(point.y, 1);

    gObjectSeen.clear();
    // MoveWindow takes the outer size, so the client area is 65 - 2 - 3 = 60 wide and 44 - 20 - 4
    // = 20 high. The position is unchanged, and WM_SIZE is the only message.
    ASSERT_TRUE(MoveWindow(parent, 100, 200, 65, 44, TRUE));
    ASSERT_TRUE(GetClientRect(parent, &client));
    EXPECT_EQ(client.right, 60) << "the frame is taken from the new window size";
    EXPECT_EQ(client.bottom, 20);
    EXPECT_EQ(window::ReadFrontBuffer(parent).size(), 60u * 20u);
    ASSERT_EQ(MessagesTo(parent), std::vector<UINT>{WM_SIZE});
    // WM_SIZE carries the client height in the high word and the width in the low word.
    EXPECT_EQ(gObjectSeen[0].lParam, (20 << 16) | 60);
}

TEST_F(WindowObjects, MonitorsWorkAreasAndDpiAreWhatTheTestSets)
{
    // The second monitor sits 100 higher than the first. The virtual screen spans both, from -100
    // to 800, which gives the height of 900 below.
    window::SetMonitors({{RECT{0, 0, 1000, 800}, RECT{0, 0, 1000, 760}, 96},
                         {RECT{1000, -100, 2000, 700}, RECT{1000, -100, 2000, 700}, 144}});
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
    EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), 0);
    EXPECT_EQ(GetSystemMetrics(SM_YVIRTUALSCREEN), -100);
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 2000);
    EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 900);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1000);

    HWND left = Make(0, 10, 10, 100, 100);
    HWND right = Make(0, 1500, 10, 100, 100);
    EXPECT_EQ(GetDpiForWindow(left), 96u);
    EXPECT_EQ(GetDpiForWindow(right), 144u);
    // A DPI set on the window itself wins over the 96 of its monitor.
    ASSERT_TRUE(window::SetWindowDpi(left, 120));
    EXPECT_EQ(GetDpiForWindow(left), 120u);

    MONITORINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(left, MONITOR_DEFAULTTONULL), &info));
    EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
    EXPECT_EQ(info.rcWork.bottom, 760);
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(right, MONITOR_DEFAULTTONULL), &info));
    EXPECT_EQ(info.dwFlags, 0u);

    struct Case
    {
        POINT point;
        DWORD flags;
        LONG expectedLeft; // -1: no monitor
    };
    // Right and bottom edges are exclusive: (999, 799) is the last pixel of the first monitor,
    // while x = 1000 already belongs to the second. The far points show what each flag does when
    // no monitor holds the point.
    const Case cases[] = {
        {{5000, 5000}, MONITOR_DEFAULTTONULL, -1},
        {{5000, 5000}, MONITOR_DEFAULTTOPRIMARY, 0},
        {{5000, 300}, MONITOR_DEFAULTTONEAREST, 1000},
        {{999, 799}, MONITOR_DEFAULTTONULL, 0},
        {{1000, -100}, MONITOR_DEFAULTTONULL, 1000},
    };
    for (const Case& c : cases)
    {
        HMONITOR monitor = MonitorFromPoint(c.point, c.flags);
        if (c.expectedLeft < 0)
        {
            EXPECT_EQ(monitor, nullptr) << c.point.x << "," << c.point.y;
            continue;
        }
        ASSERT_TRUE(GetMonitorInfoW(monitor, &info)) << c.point.x << "," << c.point.y;
        EXPECT_EQ(info.rcMonitor.left, c.expectedLeft) << c.point.x << "," << c.point.y;
    }
}

TEST_F(WindowObjects, DestroyingAParentDestroysItsChildrenAfterItsOwnDestroyMessage)
{
    HWND parent = Make(0, 0, 0, 10, 10);
    HWND child = Make(WS_CHILD, 0, 0, 5, 5, parent);
    EXPECT_EQ(GetParent(child), parent);
    EXPECT_EQ(GetWindow(parent, GW_CHILD), child);
    // Removes the two WM_CREATE entries, so the indexes below count from the destruction.
    gObjectSeen.clear();
    ASSERT_TRUE(DestroyWindow(parent));
    made.clear();
    ASSERT_EQ(gObjectSeen.size(), 4u);
    EXPECT_EQ(gObjectSeen[0].window, parent);
    EXPECT_EQ(gObjectSeen[0].message, WM_DESTROY);
    EXPECT_EQ(gObjectSeen[1].window, child);
    EXPECT_EQ(gObjectSeen[1].message, WM_DESTROY);
    // The child is finished completely before the parent gets its last message.
    EXPECT_EQ(gObjectSeen[2].window, child);
    EXPECT_EQ(gObjectSeen[2].message, WM_NCDESTROY);
    EXPECT_EQ(gObjectSeen[3].window, parent);
    EXPECT_FALSE(window::IsWindow(child));
    EXPECT_FALSE(window::IsWindow(parent));
}

TEST_F(WindowObjects, TitlesAreCutToTheBufferWithATerminator)
{
    HWND w = Make(0, 0, 0, 1, 1);
    ASSERT_TRUE(SetWindowTextW(w, u"VANTOR 8"));
    EXPECT_EQ(GetWindowTextLengthW(w), 8);
    // Filled with a visible letter, so the terminator must have been written by the call and
    // cannot be a leftover zero.
    char16_t buffer[5] = {u'x', u'x', u'x', u'x', u'x'};
    // A buffer of 5 holds 4 characters and the terminator. With a size of 0 nothing is copied and
    // the answer is 0.
    EXPECT_EQ(GetWindowTextW(w, buffer, 5), 4);
    EXPECT_EQ(std::u16string(buffer), u"VANT");
    EXPECT_EQ(GetWindowTextW(w, buffer, 0), 0);
}
} // namespace
