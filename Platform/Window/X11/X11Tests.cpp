/*
 * Runs the X11 back end and its input driver against an Xvfb server and checks both what the
 * server shows and what the program's windows are told. Two plain table tests and one of the
 * environment variable need no display. In the others a window is created, attached to the back
 * end and then worked by faked input or by a second connection, while PumpUntil turns server
 * events into messages until a condition holds. The window procedures append what they get to the
 * global gSeen, which tests clear just before the step they examine. X11Display shares one server
 * without a window manager among its tests; X11UnderAWindowManager starts a server and openbox for
 * each test.
 */
#include "Platform/Window/X11/X11BackEnd.h"
#include "Platform/Window/X11/X11InputDriver.h"
#include "Platform/Window/X11/X11Keys.h"
#include "Platform/Window/X11/X11TestSupport.h"

#include "Platform/Win32/Clock.h"
#include "Platform/Window/BackEnd.h"
#include "Platform/Window/Instances.h"
#include "Platform/Window/Window.h"

#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{
// The two directions are not inverses of each other, so each row names the keysym expected on the
// way back as well as the one put in.
TEST(X11Keys, KeysymsMapToVirtualKeysAndBack)
{
    struct Case
    {
        unsigned long keysym;
        int key;
        // The keysym the key gives on the way back; not looked at in a row whose key is 0.
        unsigned long back;
    };
    // XK_Z gives 'Z', which goes back as the unshifted XK_z; XK_KP_Enter shares VK_RETURN with the
    // main key and so goes back as XK_Return. XK_eacute has no virtual key and must give 0.
    const Case cases[] = {
        {XK_a, 'A', XK_a},          {XK_Z, 'Z', XK_z},           {XK_7, '7', XK_7},
        {XK_F1, VK_F1, XK_F1},      {XK_F24, VK_F24, XK_F24},    {XK_Left, VK_LEFT, XK_Left},
        {XK_Down, VK_DOWN, XK_Down}, {XK_Prior, VK_PRIOR, XK_Prior}, {XK_Next, VK_NEXT, XK_Next},
        {XK_Return, VK_RETURN, XK_Return}, {XK_KP_Enter, VK_RETURN, XK_Return}, {XK_Escape, VK_ESCAPE, XK_Escape},
        {XK_KP_3, VK_NUMPAD0 + 3, XK_KP_3}, {XK_Shift_R, VK_RSHIFT, XK_Shift_R}, {XK_Control_L, VK_LCONTROL, XK_Control_L},
        {XK_Alt_R, VK_RMENU, XK_Alt_R}, {XK_Super_L, VK_LWIN, XK_Super_L}, {XK_BackSpace, VK_BACK, XK_BackSpace},
        {XK_Delete, VK_DELETE, XK_Delete}, {XK_eacute, 0, 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(window::x11::VirtualKeyFromKeysym(c.keysym), c.key) << "keysym " << c.keysym;
        if (c.key != 0)
        {
            EXPECT_EQ(window::x11::KeysymFromVirtualKey(c.key), c.back) << "key " << c.key;
        }
    }
    // The Shift without a side stands outside the table because only its way back is checked: it
    // must give the left key's keysym.
    EXPECT_EQ(window::x11::KeysymFromVirtualKey(VK_SHIFT), XK_Shift_L);
}

TEST(X11Keys, SystemCursorsHaveFontShapes)
{
    // The last row is an id apart from the run of the others and must give the same arrow as the
    // first row.
    const std::pair<std::uint16_t, unsigned int> cases[] = {
        {32512, XC_left_ptr}, {32513, XC_xterm},   {32648, XC_X_cursor},
        {32649, XC_hand2},    {32514, XC_watch},   {1, XC_left_ptr},
    };
    for (const auto& [id, shape] : cases)
        EXPECT_EQ(window::x11::FontCursorShape(id), shape) << "cursor " << id;
}

TEST(BackEndChoice, TheEnvironmentPicksX11OnlyByItsName)
{
    const char* before = std::getenv(window::kBackEndVariable);
    // Copied before the loop, since setenv and unsetenv may change or free the storage that
    // getenv's pointer leads to. Afterwards the pointer serves only to tell a variable that was
    // unset from one that was set.
    const std::string saved = before != nullptr ? before : "";
    // The match is exact: "X11 " differs from "x11" by its capital and its trailing space and must
    // give the headless back end, as the empty and the unset variable do.
    const std::pair<const char*, window::BackEndKind> cases[] = {
        {"x11", window::BackEndKind::X11},
        {"headless", window::BackEndKind::Headless},
        {"X11 ", window::BackEndKind::Headless},
        {"", window::BackEndKind::Headless},
        {nullptr, window::BackEndKind::Headless},
    };
    for (const auto& [value, kind] : cases)
    {
        if (value != nullptr)
            setenv(window::kBackEndVariable, value, 1);
        else
            unsetenv(window::kBackEndVariable);
        EXPECT_EQ(window::BackEndFromEnvironment(), kind) << (value != nullptr ? value : "(unset)");
    }
    // An unset variable is unset again rather than left empty, so later tests in the process find
    // the environment as it was.
    if (before != nullptr)
        setenv(window::kBackEndVariable, saved.c_str(), 1);
    else
        unsetenv(window::kBackEndVariable);
}

struct SeenMessage
{
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // Null in messages recorded by OwnCaption, which leaves this field out of its initializer.
    HWND window;
};

// Shared by the window procedures of this process and filled while messages are delivered. Growing
// or clearing it invalidates pointers returned by First.
std::vector<SeenMessage> gSeen;
// The window holds 24 bits of colour, so tests compare a pixel read back with the low three bytes,
// 0x20C040.
constexpr std::uint32_t kPaintColour = 0xFF20C040;

// The message is recorded before it is handled, so messages sent from inside the handling come
// after it in gSeen.
LRESULT PaintAndRecord(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    gSeen.push_back({message, wParam, lParam, window});
    if (message == WM_PAINT)
    {
        // In Win32 terms BeginPaint validates the window's update region; without the pair the
        // same WM_PAINT would be due again and again.
        PAINTSTRUCT paint{};
        BeginPaint(window, &paint);
        RECT client{};
        GetClientRect(window, &client);
        // A client rectangle starts at 0, 0, so right and bottom are the width and height. For the
        // 64 by 48 window that is 3072 pixels, in rows of 64 * 4 = 256 bytes.
        const std::vector<std::uint32_t> fill(static_cast<std::size_t>(client.right * client.bottom), kPaintColour);
        window::WritePixels(window, 0, 0, client.right, client.bottom, reinterpret_cast<const std::uint8_t*>(fill.data()),
                            client.right * 4);
        EndPaint(window, &paint);
        return 0;
    }
    // Swallowed, so that SC_CLOSE does not go on to DefWindowProcW and close the window; the close
    // box test relies on the window living on.
    if (message == WM_SYSCOMMAND)
        return 0;
    // As a skinned window does: it holds the pointer while it is over it and lets it go once the
    // pointer is over another window.
    if (message == WM_MOUSEMOVE && GetCapture() == window)
    {
        POINT at{};
        GetCursorPos(&at);
        // The release happens while the move is being handled, so a press that follows it can
        // already go to the window under the pointer.
        if (WindowFromPoint(at) != window)
            ReleaseCapture();
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Each test gets a fresh connection and one 64 by 48 window at 40, 30 on a bare server. The
// expected client coordinates in the tests are reckoned from that corner.
class X11Display : public testing::Test
{
protected:
    // The object exists even when the server did not start; SetUp tells by its empty name.
    static void SetUpTestSuite() { server = new window::x11::test::Xvfb; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        if (server->Name().empty())
        {
            // With CI set, a missing server is a failure, since a skipped test would not make the
            // run fail. On a person's machine the tests are skipped instead.
            if (std::getenv("CI") != nullptr)
                FAIL() << "Xvfb could not be started; scripts/deps installs it";
            GTEST_SKIP() << "Xvfb could not be started (scripts/deps installs it): the X11 back end is not tested";
        }
        // The recorded messages and the input state outlive a fixture, so both are cleared here; a
        // key or message left by an earlier test could otherwise satisfy a wait too soon.
        gSeen.clear();
        window::ResetInput();
        WNDCLASSEXW windowClass{};
        windowClass.lpfnWndProc = PaintAndRecord;
        windowClass.lpszClassName = u"OnX";
        RegisterClassExW(&windowClass);
        backEnd = std::make_unique<window::X11BackEnd>(server->Name().c_str());
        ASSERT_TRUE(backEnd->IsOpen());
        // The driver works on the back end passed by reference, so the back end is made first and
        // let go last.
        driver = std::make_unique<window::X11InputDriver>(loop, clock, *backEnd);
        ASSERT_TRUE(driver->CanFakeInput());
        handle = CreateWindowExW(0, u"OnX", nullptr, WS_POPUP | WS_VISIBLE, 40, 30, 64, 48, nullptr, nullptr, nullptr,
                                 nullptr);
        ASSERT_TRUE(backEnd->Attach(handle));
        // Borrowed from the back end, which owns the connection: not to be closed here, nor used
        // once the back end is gone.
        display = backEnd->Connection();
    }

    void TearDown() override
    {
        // GoogleTest calls this after a SetUp that failed or skipped too, hence the null check
        // below. The driver goes before the back end it refers to, and the window is detached
        // while the back end still exists.
        driver.reset();
        if (backEnd != nullptr)
            backEnd->Detach(handle);
        backEnd.reset();
        DestroyWindow(handle);
        UnregisterClassW(u"OnX", nullptr);
        window::ResetInput();
    }

    // Pumps until the condition holds; the server's events arrive when it has made them.
    bool PumpUntil(const std::function<bool()>& done)
    {
        // Measured on the real clock: the fixture's ManualClock would not move by itself and the
        // wait would have no end.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(kPatienceSeconds);
        while (std::chrono::steady_clock::now() < giveUp)
        {
            driver->Pump();
            // Tested after each pump and before the wait, so a condition that holds already costs
            // no delay. Otherwise the next round starts when the connection has something to read,
            // or after 10 ms.
            if (done())
                return true;
            window::x11::test::AwaitEvents(display, kAwaitMs);
        }
        return false;
    }

    // Looks at messages of all the recording windows; a test with two windows has to compare the
    // window field itself.
    bool Saw(UINT message) const
    {
        for (const SeenMessage& s : gSeen)
            if (s.message == message)
                return true;
        return false;
    }

    // The pointer leads into gSeen and holds only until the next message is recorded, so a caller
    // reads what it needs before pumping again. Null when no such message came.
    const SeenMessage* First(UINT message) const
    {
        for (const SeenMessage& s : gSeen)
            if (s.message == message)
                return &s;
        return nullptr;
    }

    // A second window of the same class over the first one's lower right part, made after it and
    // so above it.
    HWND MakeOverlapping()
    {
        // The first window covers 40 to 104 across and 30 to 78 down, this one 70 to 134 and 50 to
        // 98. A point such as 80, 60 therefore lies in both, and 120, 90 in this one alone.
        const HWND over = CreateWindowExW(0, u"OnX", nullptr, WS_POPUP | WS_VISIBLE, 70, 50, 64, 48, nullptr, nullptr,
                                          nullptr, nullptr);
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value
        // and cannot stand in a function that returns a window.
        EXPECT_TRUE(backEnd->Attach(over));
        EXPECT_TRUE(PumpUntil([&] {
            for (const SeenMessage& s : gSeen)
                if (s.message == WM_PAINT && s.window == over)
                    return true;
            return false;
        })) << "no expose reached the second window";
        return over;
    }

    // Waits for the first paint, then gives the window the keyboard.
    void WaitUntilShown()
    {
        // The expose comes first because it shows that the window is viewable; X answers a request
        // to focus a window that is not viewable with an error.
        ASSERT_TRUE(PumpUntil([&] { return Saw(WM_PAINT); })) << "no expose reached the window";
        window::x11::test::GiveFocus(display, backEnd->XWindowOf(handle));
        // Having the server's focus is not enough: the program learns of it by an event, and the
        // key tests need its own focus to be set before they strike.
        ASSERT_TRUE(PumpUntil([&] { return GetFocus() == handle; })) << "the window never got the focus";
    }

    // An upper bound for a wait that fails; a wait that succeeds ends as soon as its condition
    // holds.
    static constexpr int kPatienceSeconds = 10;
    static constexpr int kAwaitMs = 10;
    static window::x11::test::Xvfb* server;

    // Declared before the driver that is given references to it and to the loop, so both are
    // destroyed after it.
    win32::ManualClock clock;
    window::MessageLoop loop{nullptr};
    std::unique_ptr<window::X11BackEnd> backEnd;
    std::unique_ptr<window::X11InputDriver> driver;
    HWND handle = nullptr;
    void* display = nullptr;
};

window::x11::test::Xvfb* X11Display::server = nullptr;

TEST_F(X11Display, AnExposeIsPaintedAndTheFrontBufferReachesTheScreen)
{
    WaitUntilShown();
    std::uint32_t pixel = 0;
    // Polled, since the expose, the painting and the copy to the server take an unknown number of
    // pumps. The last value read is kept outside the lambda for the failure message.
    ASSERT_TRUE(PumpUntil([&] {
        return window::x11::test::ReadPixel(display, backEnd->XWindowOf(handle), 5, 7, pixel) &&
               pixel == (kPaintColour & 0xFFFFFF);
    })) << std::hex << "read 0x" << pixel;
    EXPECT_EQ(backEnd->ErrorCount(), 0);
}

TEST_F(X11Display, AClickAndAKeyMadeByXTestArriveAsTheSystemsMessages)
{
    WaitUntilShown();
    gSeen.clear();
    // The screen point is 50, 42; less the window's corner at 40, 30 the message must carry 10,
    // 12.
    driver->MoveMouseTo(POINT{40 + 10, 30 + 12});
    driver->Click();
    // The release is the last message of the click, so once it is recorded the press can be looked
    // up without another wait.
    ASSERT_TRUE(PumpUntil([&] { return Saw(WM_LBUTTONUP); }));
    const SeenMessage* press = First(WM_LBUTTONDOWN);
    ASSERT_NE(press, nullptr);
    // The low word of lParam is the horizontal and the next word the vertical coordinate: 10 and
    // 12 are packed as 12 * 65536 + 10 = 786442.
    EXPECT_EQ(press->lParam & 0xFFFF, 10);
    EXPECT_EQ((press->lParam >> 16) & 0xFFFF, 12);

    driver->KeyPress('A');
    ASSERT_TRUE(PumpUntil([&] { return Saw(WM_KEYUP); }));
    const SeenMessage* key = First(WM_KEYDOWN);
    ASSERT_NE(key, nullptr);
    // The key message carries the virtual key, which is the capital letter with or without Shift;
    // the character message carries what was typed, a small 'a' without Shift.
    EXPECT_EQ(key->wParam, WPARAM{'A'});
    const SeenMessage* character = First(WM_CHAR);
    ASSERT_NE(character, nullptr) << "the keyboard's character";
    EXPECT_EQ(character->wParam, WPARAM{u'a'});
    // First would not notice a second character, such as one made from the keyboard event and
    // another by translating the key message, so they are counted.
    std::size_t characters = 0;
    for (const SeenMessage& s : gSeen)
        characters += s.message == WM_CHAR ? 1 : 0;
    EXPECT_EQ(characters, 1u) << "one character for one key";
}

// A letter struck with Alt is a system key and its character a system character, as the system's
// translation makes them: never text. F10 alone is a system key with no character at all.
TEST_F(X11Display, ALetterWithAltGivesASystemCharacterNeverText)
{
    WaitUntilShown();
    // A modifier of 0 means that none is held, and a character of 0 that none may come.
    const struct
    {
        const char* what;
        int modifier;
        int key;
        UINT down;
        UINT character;
    } cases[] = {
        {"F", 0, 'F', WM_KEYDOWN, WM_CHAR},
        {"Alt+F", VK_MENU, 'F', WM_SYSKEYDOWN, WM_SYSCHAR},
        {"Alt+E", VK_MENU, 'E', WM_SYSKEYDOWN, WM_SYSCHAR},
        {"F10", 0, VK_F10, WM_SYSKEYDOWN, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        gSeen.clear();
        // The modifier goes down before the key and up after it, so the key's press and release
        // both happen while it is held.
        if (c.modifier != 0)
            driver->KeyDown(c.modifier);
        driver->KeyPress(c.key);
        if (c.modifier != 0)
            driver->KeyUp(c.modifier);
        // The modifier's own release ends the stroke, else the key's.
        const int last = c.modifier != 0 ? c.modifier : c.key;
        ASSERT_TRUE(PumpUntil([&] {
            for (const SeenMessage& s : gSeen)
                if ((s.message == WM_KEYUP || s.message == WM_SYSKEYUP) && static_cast<int>(s.wParam) == last)
                    return true;
            return false;
        }));
        // Searched for by key as well as by message, since the modifier's own press is recorded
        // too and may be the first with that message.
        EXPECT_TRUE(std::any_of(gSeen.begin(), gSeen.end(), [&](const SeenMessage& s) {
            return s.message == c.down && static_cast<int>(s.wParam) == c.key;
        })) << "the key comes down as " << (c.down == WM_KEYDOWN ? "a key" : "a system key");
        // Each row checks both kinds of character, so Alt+F fails if a WM_CHAR comes beside its
        // WM_SYSCHAR, and F10 fails on either.
        EXPECT_EQ(Saw(WM_CHAR), c.character == WM_CHAR) << "text only without Alt";
        EXPECT_EQ(Saw(WM_SYSCHAR), c.character == WM_SYSCHAR);
        // With a character of 0 there is nothing to compare. A missing one has been reported by
        // the checks above, so here the null only avoids reading through it.
        if (const SeenMessage* character = First(c.character); c.character != 0 && character != nullptr)
        {
            // The row names the key by its capital; 'F' - 'A' + 'a' gives 'f', the character
            // without Shift.
            EXPECT_EQ(character->wParam, static_cast<WPARAM>(c.key - 'A' + 'a'));
        }
    }
}

// Alt went up while no window of the program had the keyboard (the one that had it closed on
// Alt+F4): the next key the program sees is a plain one, not Alt's.
TEST_F(X11Display, AModifierLetGoWhereTheProgramCouldNotSeeItIsUpAtTheNextKey)
{
    WaitUntilShown();
    driver->KeyDown(VK_MENU);
    // The program has to know Alt as held before the focus is taken away, or the test would pass
    // without a stale state to clear.
    ASSERT_TRUE(PumpUntil([&] { return (GetAsyncKeyState(VK_MENU) & 0x8000) != 0; }));
    // Window 0 leaves the keyboard with no window, so the release on the next line is reported to
    // none of the program's.
    window::x11::test::GiveFocus(display, 0);
    driver->KeyUp(VK_MENU);
    window::x11::test::GiveFocus(display, backEnd->XWindowOf(handle));
    ASSERT_TRUE(PumpUntil([&] { return GetFocus() == handle; }));
    gSeen.clear();
    driver->KeyPress('A');
    // Either kind of release ends the wait, so a key wrongly taken for Alt+A fails at the checks
    // below and not by running out of time.
    ASSERT_TRUE(PumpUntil([&] { return Saw(WM_KEYUP) || Saw(WM_SYSKEYUP); }));
    EXPECT_TRUE(Saw(WM_KEYDOWN)) << "a plain key";
    EXPECT_FALSE(Saw(WM_SYSKEYDOWN)) << "not Alt+A";
    EXPECT_EQ(GetAsyncKeyState(VK_MENU) & 0x8000, 0);
}

// A window manager puts the window in a frame of its own, under a title bar: a click lands where
// the user sees it, not where the window was made.
TEST_F(X11Display, AClickReachesTheWindowWhereAWindowManagerPlacedIt)
{
    WaitUntilShown();
    // Moves the window through the server and not through the program, which still has it at 40,
    // 30 until it hears of the move.
    window::x11::test::PlaceAs(display, backEnd->XWindowOf(handle), 200, 150);
    gSeen.clear();
    // The pointer is at 210, 162, which is 10, 12 from the new corner. Reckoned from the old
    // corner it would be 170, 132, outside the 64 by 48 window.
    driver->MoveMouseTo(POINT{200 + 10, 150 + 12});
    driver->Click();
    ASSERT_TRUE(PumpUntil([&] { return Saw(WM_LBUTTONUP); })) << "the click never reached the window";
    const SeenMessage* press = First(WM_LBUTTONDOWN);
    ASSERT_NE(press, nullptr);
    EXPECT_EQ(press->lParam & 0xFFFF, 10);
    EXPECT_EQ((press->lParam >> 16) & 0xFFFF, 12);
}

// The user raised the first window (a window manager does so on a click); the program's windows
// stay stacked as they were made. Where the two overlap, the click is the window's that shows.
TEST_F(X11Display, AClickGoesToTheWindowTheDisplayShowsThere)
{
    WaitUntilShown();
    const HWND over = MakeOverlapping();
    ASSERT_EQ(WindowFromPoint(POINT{80, 60}), over) << "the program stacked the second window above";
    // Only the display's order changes here; the program still has the second window on top, so
    // the two disagree when the click comes.
    window::x11::test::RaiseAs(display, backEnd->XWindowOf(handle));
    gSeen.clear();
    driver->MoveMouseTo(POINT{80, 60});
    driver->Click();
    ASSERT_TRUE(PumpUntil([&] { return Saw(WM_LBUTTONUP); })) << "the click never reached a window";
    const SeenMessage* press = First(WM_LBUTTONDOWN);
    ASSERT_NE(press, nullptr);
    EXPECT_EQ(press->window, handle);
    // From the first window's corner: 80 - 40 = 40 and 60 - 30 = 30. From the second's it would
    // have been 10, 10.
    EXPECT_EQ(press->lParam & 0xFFFF, 40);
    EXPECT_EQ((press->lParam >> 16) & 0xFFFF, 30);
    EXPECT_EQ(WindowFromPoint(POINT{80, 60}), handle) << "at the pointer, the window that shows there";
    for (const SeenMessage& s : gSeen)
    {
        // The range runs from the move through the left, right and middle buttons' messages, so a
        // stray move to the covered window is caught as well as a click.
        if (s.message >= WM_MOUSEMOVE && s.message <= WM_MBUTTONDBLCLK)
        {
            EXPECT_NE(s.window, over) << "mouse message " << s.message << " reached the hidden window";
        }
    }
    // TearDown knows only the fixture's first window, so a test detaches and destroys the others
    // itself.
    backEnd->Detach(over);
    DestroyWindow(over);
}

// A person moves, then clicks: the window holding the pointer has let it go by then, however
// fast the two came.
TEST_F(X11Display, APressRightAfterAMoveGoesWhereTheMoveLetThePointerGo)
{
    WaitUntilShown();
    const HWND over = MakeOverlapping();
    // The first window now gets the mouse wherever the pointer is, until PaintAndRecord finds
    // another window under the pointer and releases the capture.
    SetCapture(handle);
    gSeen.clear();
    // The point is past the first window's right edge at 104 and its bottom at 78, so only the
    // second lies there. The test does not pump between the move and the click: a press aimed
    // before the move was handled would still go to the first window.
    driver->MoveMouseTo(POINT{120, 90});
    driver->Click();
    ASSERT_TRUE(PumpUntil([&] { return Saw(WM_LBUTTONUP); })) << "the click never reached a window";
    const SeenMessage* press = First(WM_LBUTTONDOWN);
    ASSERT_NE(press, nullptr);
    EXPECT_EQ(press->window, over);
    EXPECT_EQ(GetCapture(), nullptr);
    backEnd->Detach(over);
    DestroyWindow(over);
}

TEST_F(X11Display, AWindowTheProgramBringsToTheTopIsRaisedOnTheDisplay)
{
    WaitUntilShown();
    const HWND over = MakeOverlapping();
    backEnd->FollowStacking();
    const unsigned long first = backEnd->XWindowOf(handle);
    const unsigned long second = backEnd->XWindowOf(over);
    // The list runs from the bottom up, so the window with the greater index lies higher.
    const auto above = [&](unsigned long upper, unsigned long lower)
    {
        const std::vector<unsigned long> mapped = window::x11::test::MappedTopWindows(display);
        const auto at = [&](unsigned long w) { return std::find(mapped.begin(), mapped.end(), w) - mapped.begin(); };
        return at(upper) > at(lower);
    };
    ASSERT_TRUE(above(second, first));

    BringWindowToTop(handle);
    // Called by hand with no pump in between, so the check below rests on this call carrying the
    // program's order to the display.
    backEnd->FollowStacking();
    EXPECT_TRUE(above(first, second)) << "the display shows the window the program brought forward on top";

    // The user raised the second one again; the program moved nothing since, so it stays on top.
    window::x11::test::RaiseAs(display, second);
    backEnd->FollowStacking();
    EXPECT_TRUE(above(second, first));
    EXPECT_EQ(backEnd->ErrorCount(), 0);
    backEnd->Detach(over);
    DestroyWindow(over);
}

TEST_F(X11Display, TheCloseBoxGivesScClose)
{
    WaitUntilShown();
    gSeen.clear();
    // The close request must come as WM_SYSCOMMAND with SC_CLOSE, which leaves the decision to the
    // window. PaintAndRecord does nothing on it, so the window must still exist at the end.
    driver->SysClose(handle);
    ASSERT_TRUE(PumpUntil([&] { return Saw(WM_SYSCOMMAND); }));
    EXPECT_EQ(First(WM_SYSCOMMAND)->wParam, SC_CLOSE);
    EXPECT_TRUE(window::IsWindow(handle));
}

// What a window asks the window manager for follows its style: no frame without the system's
// caption (a window that draws its own), a size that stays without a sizing frame, a maximize
// only with a maximize box.
TEST_F(X11Display, TheFrameAWindowAsksForFollowsItsStyle)
{
    constexpr DWORD SizingFrame = 0x00040000;
    constexpr DWORD MinimizeBox = 0x00020000;
    constexpr DWORD MaximizeBox = 0x00010000;
    // Decorations and Resize have the same value but belong to different words: the first is a bit
    // of the hints' flags, saying that the decorations field counts, the second a bit of their
    // functions.
    constexpr long Decorations = 2;
    constexpr long Resize = 2;
    constexpr long Minimize = 8;
    constexpr long Maximize = 16;
    struct Case
    {
        DWORD style;
        bool framed;
        bool fixed;
        bool minimize;
        bool maximize;
    };
    // The first two rows differ only in WS_CAPTION and show that it decides the frame but not the
    // size. The third adds the sizing frame and with it a size that may change; the last has
    // neither box and so may ask for neither function.
    const Case cases[] = {
        {WS_SYSMENU | MinimizeBox, false, true, true, false},
        {WS_CAPTION | WS_SYSMENU | MinimizeBox, true, true, true, false},
        {WS_CAPTION | WS_SYSMENU | SizingFrame | MinimizeBox | MaximizeBox, true, false, true, true},
        {WS_POPUP | WS_CAPTION, true, true, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.style);
        const HWND framed = CreateWindowExW(0, u"OnX", nullptr, c.style | WS_VISIBLE, 100, 80, 64, 48, nullptr,
                                            nullptr, nullptr, nullptr);
        ASSERT_TRUE(backEnd->Attach(framed));
        const unsigned long xWindow = backEnd->XWindowOf(framed);
        long flags = 0;
        long functions = 0;
        // Starts at a value that is not expected, so the 0 checked below must have been read from
        // the property.
        long decorations = -1;
        ASSERT_TRUE(window::x11::test::ReadFrameHints(display, xWindow, flags, functions, decorations));
        if (c.framed)
        {
            // With the flag clear the hints say nothing of decorations, which leaves the window
            // manager to draw its usual frame.
            EXPECT_EQ(flags & Decorations, 0) << "the window manager's own frame";
        }
        else
        {
            EXPECT_NE(flags & Decorations, 0);
            EXPECT_EQ(decorations, 0) << "no frame: the window draws its caption itself";
        }
        EXPECT_EQ((functions & Resize) != 0, !c.fixed);
        EXPECT_EQ((functions & Minimize) != 0, c.minimize);
        EXPECT_EQ((functions & Maximize) != 0, c.maximize);
        int width = 0;
        int height = 0;
        EXPECT_EQ(window::x11::test::ReadFixedSize(display, xWindow, width, height), c.fixed);
        if (c.fixed)
        {
            // The full size given to CreateWindowExW, for the rows with a caption too: nothing is
            // taken off it for a title bar.
            EXPECT_EQ(width, 64);
            EXPECT_EQ(height, 48);
        }
        backEnd->Detach(framed);
        DestroyWindow(framed);
    }
    EXPECT_EQ(backEnd->ErrorCount(), 0);
}

// A window that draws its own caption along its top: a press there is the system caption's, as
// such a window tells the system.
constexpr int kOwnCaptionHeight = 10;
// Holds what BeginMove last answered, so it stays false both when no move was asked for and when
// the back end refused one.
bool gMoveBegun = false;

LRESULT OwnCaption(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Rows 0 to 9 of the client area count as the caption. Such a press returns before the
    // recording below, so it is not in gSeen as a WM_LBUTTONDOWN.
    if (message == WM_LBUTTONDOWN && ((lParam >> 16) & 0xFFFF) < kOwnCaptionHeight)
    {
        POINT at{static_cast<LONG>(lParam & 0xFFFF), static_cast<LONG>((lParam >> 16) & 0xFFFF)};
        // WM_LBUTTONDOWN gives client coordinates but WM_NCLBUTTONDOWN takes screen ones. For a
        // window at 100, 100 a press at 30, 4 becomes 130, 104.
        ClientToScreen(window, &at);
        // The capture is given up first so that the move, and not this window, can have the
        // pointer from here on.
        ReleaseCapture();
        // Sent, not posted: the message comes back into this procedure, is recorded and passes to
        // DefWindowProcW before the press is done with.
        SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, (static_cast<LPARAM>(at.y) << 16) | at.x);
        return 0;
    }
    // Painted as the other windows are, so tests can wait for the same pixel colour to know that
    // the window is on the display.
    if (message == WM_PAINT)
        return PaintAndRecord(window, message, wParam, lParam);
    gSeen.push_back({message, wParam, lParam});
    return DefWindowProcW(window, message, wParam, lParam);
}

// The window, made with its own caption, shown and drawn; the back end takes the system's moves.
HWND ShowOwnCaptionWindow(window::X11BackEnd& backEnd, int x, int y)
{
    WNDCLASSEXW windowClass{};
    windowClass.lpfnWndProc = OwnCaption;
    windowClass.lpszClassName = u"OwnCaption";
    RegisterClassExW(&windowClass);
    gMoveBegun = false;
    // The handler is set for the whole process and keeps a reference to the back end, so
    // ForgetOwnCaptionWindow must take it away before the back end is destroyed.
    window::SetSystemMoveHandler([&backEnd](HWND moved) {
        gMoveBegun = backEnd.BeginMove(moved);
        return gMoveBegun;
    });
    // Made without WS_CAPTION, which is what has the back end ask for no frame around it.
    const HWND own = CreateWindowExW(0, u"OwnCaption", nullptr, WS_SYSMENU | WS_VISIBLE, x, y, 80, 60, nullptr,
                                     nullptr, nullptr, nullptr);
    backEnd.Attach(own);
    return own;
}

void ForgetOwnCaptionWindow(window::X11BackEnd& backEnd, HWND own)
{
    // The handler goes first, so nothing can start a move of a window that is being taken down.
    // The class is unregistered last, when its window is gone.
    window::SetSystemMoveHandler(nullptr);
    backEnd.Detach(own);
    DestroyWindow(own);
    UnregisterClassW(u"OwnCaption", nullptr);
}

// Without a window manager the back end moves the window itself while the button stays down, and
// the program's window follows.
TEST_F(X11Display, APressOnAWindowsOwnCaptionMovesItWithThePointerWhereNoWindowManagerRuns)
{
    const HWND own = ShowOwnCaptionWindow(*backEnd, 100, 100);
    const unsigned long xWindow = backEnd->XWindowOf(own);
    ASSERT_NE(xWindow, 0u);
    // The window's own colour on the screen shows that it is mapped and has painted, so the press
    // that follows will find it.
    ASSERT_TRUE(PumpUntil([&] {
        std::uint32_t pixel = 0;
        return window::x11::test::ReadPixel(display, xWindow, 5, 5, pixel) && pixel == (kPaintColour & 0xFFFFFF);
    }));
    // 30, 4 from the window's corner, inside the ten caption rows.
    driver->MoveMouseTo(POINT{100 + 30, 100 + 4});
    driver->Press();
    ASSERT_TRUE(PumpUntil([&] { return gMoveBegun; })) << "the press on the caption began a move";
    for (int step = 1; step <= 4; ++step)
    {
        // Each step adds 15 across and 10 down to the pointer, and the window must keep its
        // distance from it: 115, 110 after the first and 160, 140 after the fourth.
        driver->MoveMouseTo(POINT{130 + 15 * step, 104 + 10 * step});
        // Lets the window catch up before the next step. The answer is not used, as a window left
        // behind fails the checks of the final place.
        PumpUntil([&] {
            int x = 0;
            int y = 0;
            window::x11::test::ReadPlace(display, xWindow, x, y);
            return x == 100 + 15 * step;
        });
    }
    driver->Release();
    // The release has to reach the program as well as the server, or the click below would start
    // with the button still held.
    ASSERT_TRUE(PumpUntil([&] { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) == 0; }))
        << "the program saw the button go up";
    int x = 0;
    int y = 0;
    window::x11::test::ReadPlace(display, xWindow, x, y);
    EXPECT_EQ(x, 160);
    EXPECT_EQ(y, 140);
    // Compares the program's own record with the display: a move done by the back end has to be
    // brought back into the window's rectangle.
    RECT place{};
    GetWindowRect(own, &place);
    EXPECT_EQ(place.left, 160) << "the program's window is where it is seen";
    EXPECT_EQ(place.top, 140);

    // Below the caption a press is the window's own.
    gMoveBegun = false;
    // 30, 30 from the moved window's corner at 160, 140, below the caption rows, so OwnCaption
    // passes the press on without asking for a move.
    driver->MoveMouseTo(POINT{160 + 30, 140 + 30});
    driver->Click();
    ASSERT_TRUE(PumpUntil([&] { return Saw(WM_LBUTTONUP); }));
    EXPECT_FALSE(gMoveBegun);
    ForgetOwnCaptionWindow(*backEnd, own);
    EXPECT_EQ(backEnd->ErrorCount(), 0);
}

TEST_F(X11Display, ARaisedWindowLiesAboveTheOthers)
{
    // At the very place of the fixture's window, so the two differ in stacking alone.
    const HWND other = CreateWindowExW(0, u"OnX", nullptr, WS_POPUP | WS_CAPTION | WS_VISIBLE, 40, 30, 64, 48,
                                       nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(backEnd->Attach(other));
    // A connection of its own sees what the server holds. The server keeps no order between two
    // connections' requests, so the answers are awaited and not read once.
    void* watcher = window::x11::test::OpenDisplay(server->Name());
    ASSERT_NE(watcher, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return window::x11::test::MappedTopWindows(watcher).back() == backEnd->XWindowOf(other); }));

    backEnd->Raise(handle);

    EXPECT_TRUE(PumpUntil([&] { return window::x11::test::MappedTopWindows(watcher).back() == backEnd->XWindowOf(handle); }));
    window::x11::test::CloseDisplay(watcher);
    backEnd->Detach(other);
    DestroyWindow(other);
    EXPECT_EQ(backEnd->ErrorCount(), 0);
}

// A window with an owner names it to the window manager, as dialogs do; one without names none.
TEST_F(X11Display, AnOwnedWindowIsTransientForItsOwner)
{
    const HWND owner = CreateWindowExW(0, u"OnX", nullptr, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 200, 40,
                                       160, 120, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(backEnd->Attach(owner));
    const HWND owned = CreateWindowExW(0, u"OnX", nullptr, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 230, 70,
                                       80, 60, owner, nullptr, nullptr, nullptr);
    ASSERT_TRUE(backEnd->Attach(owned));

    EXPECT_EQ(window::x11::test::TransientFor(display, backEnd->XWindowOf(owned)), backEnd->XWindowOf(owner));
    EXPECT_EQ(window::x11::test::TransientFor(display, backEnd->XWindowOf(owner)), 0u);
    // The owned window goes before its owner, since in Win32 destroying an owner destroys the
    // windows it owns.
    backEnd->Detach(owned);
    DestroyWindow(owned);
    backEnd->Detach(owner);
    DestroyWindow(owner);
    EXPECT_EQ(backEnd->ErrorCount(), 0);
}

// The window manager and its task list show the title the window has now, in any script.
TEST_F(X11Display, AWindowsTitleReachesTheWindowManagerAndFollowsItsChanges)
{
    const HWND titled = CreateWindowExW(0, u"OnX", u"Edit Application: Caf\u00E9", WS_POPUP | WS_CAPTION | WS_VISIBLE,
                                        200, 40, 160, 120, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(backEnd->Attach(titled));
    const unsigned long xWindow = backEnd->XWindowOf(titled);
    // The title is there without a pump, so it was given when the window was attached. The
    // accented letter, U+00E9, becomes the two bytes C3 A9 in UTF-8.
    EXPECT_EQ(window::x11::test::WindowTitle(display, xWindow), "Edit Application: Caf\xC3\xA9");

    SetWindowTextW(titled, u"Edit Application: Caf\u00E9(*)");
    // A later change is looked for while pumping, since nothing in the test tells the back end of
    // it.
    EXPECT_TRUE(PumpUntil([&] { return window::x11::test::WindowTitle(display, xWindow) == "Edit Application: Caf\xC3\xA9(*)"; }));
    backEnd->Detach(titled);
    DestroyWindow(titled);
    EXPECT_EQ(backEnd->ErrorCount(), 0);
}

// With no window manager, a click on a lower window brings it to the top, as the system's click
// does, and the window it owns stays above it.
TEST_F(X11Display, WithoutAWindowManagerAClickRaisesTheWindowItLandsIn)
{
    constexpr DWORD Framed = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
    // This window covers 200 to 360 across and 40 to 160 down, and the upper one 260 to 420 and 80
    // to 200. The click 10, 10 into this one is at 210, 50, which the upper window does not cover.
    // The owned window lies apart from both, so only the stacking can tell whether it was raised
    // along.
    const HWND lower = CreateWindowExW(0, u"OnX", nullptr, Framed, 200, 40, 160, 120, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(backEnd->Attach(lower));
    const HWND owned =
        CreateWindowExW(0, u"OnX", nullptr, Framed, 420, 40, 60, 40, lower, nullptr, nullptr, nullptr);
    ASSERT_TRUE(backEnd->Attach(owned));
    const HWND upper = CreateWindowExW(0, u"OnX", nullptr, Framed, 260, 80, 160, 120, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(backEnd->Attach(upper));
    void* watcher = window::x11::test::OpenDisplay(server->Name());
    ASSERT_NE(watcher, nullptr);
    // Counts from the top, 0 being the topmost window; gives 0, which is no window, when fewer are
    // mapped.
    const auto top = [&](std::size_t fromTop) {
        const std::vector<unsigned long> mapped = window::x11::test::MappedTopWindows(watcher);
        return mapped.size() > fromTop ? mapped[mapped.size() - 1 - fromTop] : 0ul;
    };
    // The starting order has to be seen first, or the lower window might be on top before the
    // click.
    ASSERT_TRUE(PumpUntil([&] { return top(0) == backEnd->XWindowOf(upper); }));

    // Where only the lower window lies, in its client area.
    window::x11::test::ClickAt(watcher, backEnd->XWindowOf(lower), 10, 10);

    EXPECT_TRUE(PumpUntil([&] { return top(0) == backEnd->XWindowOf(owned) && top(1) == backEnd->XWindowOf(lower); }))
        << "the clicked window on top, below only the window it owns";
    // GW_HWNDFIRST gives the top of the program's stacking whichever window is asked, and
    // GW_HWNDNEXT the one just below: owned, then lower, as on the display.
    EXPECT_EQ(GetWindow(upper, GW_HWNDFIRST), owned);
    EXPECT_EQ(GetWindow(owned, GW_HWNDNEXT), lower) << "the program's stacking is the display's";
    window::x11::test::CloseDisplay(watcher);
    // The owned window stands before its owner in this list, so it is destroyed on its own and not
    // along with it.
    for (HWND made : {upper, owned, lower})
    {
        backEnd->Detach(made);
        DestroyWindow(made);
    }
    EXPECT_EQ(backEnd->ErrorCount(), 0);
}

// With no window manager to place it, a window the program shows where the screen's edges would
// cut it lands on the screen, as a manager would have put it, and the program's window is where
// it is seen. A menu stays where the program put it, and a window the person drags partly off the
// screen with Alt and the first button stays there.
TEST_F(X11Display, WithoutAWindowManagerAWindowShownPartlyOffTheScreenLandsOnIt)
{
    constexpr DWORD Framed = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    int screenWidth = 0;
    int screenHeight = 0;
    window::x11::test::ReadScreenSize(display, screenWidth, screenHeight);
    // The expected places in the table are reckoned for this size, the default of the Xvfb class.
    ASSERT_EQ(screenWidth, 640);
    ASSERT_EQ(screenHeight, 480);
    // The asked rectangle is given by its edges. The first is 160 by 120, so it lands at 640 - 160
    // = 480 and 480 - 120 = 360. The fourth is 720 by 100: too wide, it starts at 0, and its top
    // becomes 480 - 100 = 380. The last has no caption, which marks it as a menu here, and keeps
    // its place.
    const struct
    {
        const char* what;
        DWORD style;
        RECT asked;
        POINT shown;
    } cases[] = {
        {"past the right and bottom edges", Framed, {560, 420, 720, 540}, {480, 360}},
        {"past the left and top edges", Framed, {-50, -30, 110, 90}, {0, 0}},
        {"larger than the screen", Framed, {100, 80, 900, 680}, {0, 0}},
        {"wider than the screen, past the bottom", Framed, {-20, 400, 700, 500}, {0, 380}},
        {"on the screen", Framed, {300, 200, 460, 320}, {300, 200}},
        {"a menu past the edges", WS_POPUP, {560, 420, 720, 540}, {560, 420}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const HWND made = CreateWindowExW(0, u"OnX", nullptr, c.style | WS_VISIBLE, c.asked.left, c.asked.top,
                                          c.asked.right - c.asked.left, c.asked.bottom - c.asked.top, nullptr,
                                          nullptr, nullptr, nullptr);
        ASSERT_TRUE(backEnd->Attach(made));
        int x = 0;
        int y = 0;
        // Read straight after Attach without a pump, so the window must be placed by then and not
        // moved later, when it has already been seen elsewhere.
        window::x11::test::ReadPlace(display, backEnd->XWindowOf(made), x, y);
        EXPECT_EQ(x, c.shown.x);
        EXPECT_EQ(y, c.shown.y);
        // The client area's corner turned into screen coordinates is where the program believes
        // the window to be.
        POINT origin{0, 0};
        ClientToScreen(made, &origin);
        EXPECT_EQ(origin.x, c.shown.x) << "the program's window is where it is seen";
        EXPECT_EQ(origin.y, c.shown.y);
        backEnd->Detach(made);
        DestroyWindow(made);
    }

    const HWND dragged = CreateWindowExW(0, u"OnX", nullptr, Framed | WS_VISIBLE, 560, 420, 160, 120, nullptr,
                                         nullptr, nullptr, nullptr);
    ASSERT_TRUE(backEnd->Attach(dragged));
    const unsigned long xWindow = backEnd->XWindowOf(dragged);
    ASSERT_TRUE(PumpUntil([&] {
        std::uint32_t pixel = 0;
        return window::x11::test::ReadPixel(display, xWindow, 5, 5, pixel) && pixel == (kPaintColour & 0xFFFFFF);
    }));
    // From where it shows, 100 to the right and 80 down: past the screen's lower right corner.
    int fromX = 0;
    int fromY = 0;
    // Read from the display and not assumed, because the window asked for 560, 420 and has been
    // moved onto the screen.
    window::x11::test::ReadPlace(display, xWindow, fromX, fromY);
    const int toX = fromX + 100;
    const int toY = fromY + 80;
    driver->KeyDown(VK_MENU);
    driver->MoveMouseTo(POINT{fromX + 20, fromY + 20});
    driver->Press();
    // The pointer keeps its grip 20, 20 inside the window, so it ends at the target plus 20. From
    // 480, 360 that is 600, 460: still on the screen, as a pointer must be, while the window
    // reaches past both edges.
    driver->MoveMouseTo(POINT{toX + 20, toY + 20});
    int x = 0;
    int y = 0;
    EXPECT_TRUE(PumpUntil([&] {
        window::x11::test::ReadPlace(display, xWindow, x, y);
        return x == toX && y == toY;
    })) << "dragged to " << x << ", " << y;
    driver->Release();
    driver->KeyUp(VK_MENU);
    // Waiting for both releases means the place read next is the one after the drag ended, when a
    // correction back onto the screen would show.
    ASSERT_TRUE(PumpUntil([&] {
        return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) == 0 && (GetAsyncKeyState(VK_MENU) & 0x8000) == 0;
    }));
    window::x11::test::ReadPlace(display, xWindow, x, y);
    EXPECT_EQ(x, toX) << "left where the person took it";
    EXPECT_EQ(y, toY);
    POINT origin{0, 0};
    ClientToScreen(dragged, &origin);
    EXPECT_EQ(origin.x, toX);
    EXPECT_EQ(origin.y, toY);
    backEnd->Detach(dragged);
    DestroyWindow(dragged);
    EXPECT_EQ(backEnd->ErrorCount(), 0);
}

// Openbox on a server of the test's own, as a user's session runs it.
class X11UnderAWindowManager : public testing::Test
{
protected:
    void SetUp() override
    {
        server = std::make_unique<window::x11::test::Xvfb>();
        // Without a display name there is nothing for openbox to run on, so the manager stays null
        // and the check below takes both failures together.
        if (!server->Name().empty())
            manager = std::make_unique<window::x11::test::WindowManager>(server->Name());
        if (!manager || !manager->Running())
        {
            if (std::getenv("CI") != nullptr)
                FAIL() << "Xvfb and openbox could not be started; scripts/deps installs them";
            GTEST_SKIP() << "Xvfb or openbox could not be started (scripts/deps installs them)";
        }
        gSeen.clear();
        window::ResetInput();
        WNDCLASSEXW windowClass{};
        windowClass.lpfnWndProc = PaintAndRecord;
        windowClass.lpszClassName = u"OnX";
        RegisterClassExW(&windowClass);
        backEnd = std::make_unique<window::X11BackEnd>(server->Name().c_str());
        ASSERT_TRUE(backEnd->IsOpen());
        driver = std::make_unique<window::X11InputDriver>(loop, clock, *backEnd);
        display = backEnd->Connection();
    }

    void TearDown() override
    {
        // No window is detached here: this fixture makes none, and each test takes down its own
        // before it ends.
        driver.reset();
        backEnd.reset();
        UnregisterClassW(u"OnX", nullptr);
        window::ResetInput();
    }

    // Pumps until the condition holds, or gives up after ten seconds of real time and returns
    // false.
    bool PumpUntil(const std::function<bool()>& done)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < giveUp)
        {
            driver->Pump();
            if (done())
                return true;
            window::x11::test::AwaitEvents(display, 10);
        }
        return false;
    }

    std::unique_ptr<window::x11::test::Xvfb> server;
    // Declared after the server and so destroyed before it: openbox is stopped while its display
    // still exists.
    std::unique_ptr<window::x11::test::WindowManager> manager;
    win32::ManualClock clock;
    window::MessageLoop loop{nullptr};
    std::unique_ptr<window::X11BackEnd> backEnd;
    std::unique_ptr<window::X11InputDriver> driver;
    void* display = nullptr;
};

TEST_F(X11UnderAWindowManager, AWindowThatDrawsItsOwnCaptionGetsNoFrameAndMovesByItsCaption)
{
    // A window with the system's caption stands beside the other for comparison: its title bar
    // shows that the manager frames what asks for it.
    const HWND framed = CreateWindowExW(0, u"OnX", nullptr, WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 300, 40, 64, 48,
                                        nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(backEnd->Attach(framed));
    const HWND own = ShowOwnCaptionWindow(*backEnd, 100, 100);
    const unsigned long xWindow = backEnd->XWindowOf(own);
    std::vector<long> extents;
    ASSERT_TRUE(PumpUntil([&] {
        extents = window::x11::test::FrameExtents(display, backEnd->XWindowOf(framed));
        // An empty list means that openbox has not spoken yet, which is not the same as no frame.
        // Waiting for both windows makes the zeros below its answer.
        return extents.size() == 4 && !window::x11::test::FrameExtents(display, xWindow).empty();
    })) << "openbox framed both";
    EXPECT_GT(extents[2], 0) << "a title bar for the system's caption";
    // Four zeros for left, right, top and bottom: looked after by the manager, but without a
    // frame.
    EXPECT_EQ(window::x11::test::FrameExtents(display, xWindow), std::vector<long>(4, 0)) << "none for its own";

    int startX = 0;
    int startY = 0;
    ASSERT_TRUE(PumpUntil([&] {
        std::uint32_t pixel = 0;
        // Openbox chooses where the window goes, so the start is read in each round and the last
        // one, taken once the window is painted, is used below.
        window::x11::test::ReadPlace(display, xWindow, startX, startY);
        return window::x11::test::ReadPixel(display, xWindow, 5, 5, pixel) && pixel == (kPaintColour & 0xFFFFFF);
    }));
    window::x11::test::PointerTo(display, startX + 30, startY + 4);
    window::x11::test::FirstButton(display, true);
    ASSERT_TRUE(PumpUntil([&] { return gMoveBegun; })) << "the press on the caption began a move";
    int x = startX;
    int y = startY;
    for (int step = 1; step <= 4; ++step)
    {
        window::x11::test::PointerTo(display, startX + 30 + 15 * step, startY + 4 + 10 * step);
        // Gives up to 20 ms for events to arrive and handles them. The places in between are not
        // checked, since the window may trail the pointer while it is moved.
        window::x11::test::AwaitEvents(display, 20);
        driver->Pump();
    }
    window::x11::test::FirstButton(display, false);
    // Four steps of 15 and 10 add up to 60 and 40. The display and the program's rectangle must
    // agree on that in the same round.
    EXPECT_TRUE(PumpUntil([&] {
        window::x11::test::ReadPlace(display, xWindow, x, y);
        RECT place{};
        GetWindowRect(own, &place);
        return x == startX + 60 && y == startY + 40 && place.left == x && place.top == y;
    })) << "moved to " << x << ", " << y << " from " << startX << ", " << startY;
    // By now the program must have the button as up, whichever way the release came to it during
    // the move.
    EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON) & 0x8000, 0) << "the program does not wait for a button held";
    ForgetOwnCaptionWindow(*backEnd, own);
    backEnd->Detach(framed);
    DestroyWindow(framed);
}

// Openbox offers to maximize any window whose size may change, reading no Motif functions: one
// without a maximize box does not stay maximized, while one with it grows, the program's window
// with it. A window without a sizing frame is offered neither.
// openbox offers fullscreen to every window, whatever its Motif functions say.
TEST_F(X11UnderAWindowManager, OnlyAWindowWithAMaximizeBoxStaysMaximizedOrFillsTheScreen)
{
    constexpr DWORD SizingFrame = 0x00040000;
    constexpr DWORD MaximizeBox = 0x00010000;
    constexpr DWORD Framed = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
    const struct
    {
        const char* what;
        DWORD style;
        bool maximized;
    } cases[] = {
        {"a sizing frame without a maximize box", Framed | SizingFrame, false},
        {"a sizing frame and a maximize box", Framed | SizingFrame | MaximizeBox, true},
        {"neither", Framed, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const HWND made = CreateWindowExW(0, u"OnX", nullptr, c.style, 100, 80, 200, 150, nullptr, nullptr, nullptr,
                                          nullptr);
        ASSERT_TRUE(backEnd->Attach(made));
        const unsigned long xWindow = backEnd->XWindowOf(made);
        RECT before{};
        // The size to compare with: it must grow in both directions when the window is maximized
        // and be found again when it is not.
        GetClientRect(made, &before);
        ASSERT_TRUE(PumpUntil([&] { return !window::x11::test::AllowedActions(display, xWindow).empty(); }))
            << "openbox looks after the window";
        const std::vector<std::string> offered = window::x11::test::AllowedActions(display, xWindow);
        // The size limits decide this and not the maximize box, so the first row is offered RESIZE
        // though it may not stay maximized.
        const bool resizes = std::find(offered.begin(), offered.end(), "RESIZE") != offered.end();
        EXPECT_EQ(resizes, (c.style & SizingFrame) != 0);
        if (!resizes)
        {
            EXPECT_EQ(std::find(offered.begin(), offered.end(), "MAXIMIZE_VERT"), offered.end());
        }

        window::x11::test::AskToMaximize(display, xWindow);

        RECT after{};
        if (c.maximized)
        {
            EXPECT_TRUE(PumpUntil([&] {
                GetClientRect(made, &after);
                return window::x11::test::IsMaximized(display, xWindow) && after.right > before.right &&
                       after.bottom > before.bottom;
            })) << "grown to " << after.right << " by " << after.bottom;
        }
        else
        {
            // The request went by: whatever came of it has reached the window. Then nothing is left
            // of a maximize, nor of a fullscreen asked after it.
            const auto awaitManager = [&] {
                // A marker window is mapped after the request. Once openbox has answered with the
                // marker's frame it has also dealt with what came before, so no fixed delay is
                // needed.
                void* other = window::x11::test::OpenDisplay(server->Name());
                ASSERT_NE(other, nullptr);
                const unsigned long marker = window::x11::test::MapWindowOfOwn(other, 0, 0, 10, 10);
                ASSERT_TRUE(PumpUntil([&] { return !window::x11::test::FrameExtents(other, marker).empty(); }));
                // The marker is not unmapped by hand: the server destroys a client's windows when
                // its connection closes.
                window::x11::test::CloseDisplay(other);
            };
            awaitManager();
            // This may hold before the manager has acted at all, so it proves something only after
            // awaitManager. Pumping on gives the program time to undo a maximize it was given.
            EXPECT_TRUE(PumpUntil([&] {
                GetClientRect(made, &after);
                return !window::x11::test::IsMaximized(display, xWindow) && after.right == before.right &&
                       after.bottom == before.bottom;
            })) << "left at " << after.right << " by " << after.bottom;

            window::x11::test::AskForFullscreen(display, xWindow);
            // Awaited anew with a second marker, since the first one shows only that the maximize
            // request was dealt with.
            awaitManager();
            EXPECT_TRUE(PumpUntil([&] {
                GetClientRect(made, &after);
                return !window::x11::test::IsFullscreen(display, xWindow) && after.right == before.right &&
                       after.bottom == before.bottom;
            })) << "left at " << after.right << " by " << after.bottom;
        }
        backEnd->Detach(made);
        DestroyWindow(made);
    }
    EXPECT_EQ(backEnd->ErrorCount(), 0);
}

// Under a window manager the place is the manager's to choose: the window asks for the one the
// program gave it, and the program's window follows where the manager shows it.
TEST_F(X11UnderAWindowManager, AWindowShownPartlyOffTheScreenIsPlacedByTheWindowManager)
{
    const HWND made = CreateWindowExW(0, u"OnX", nullptr, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 560, 420,
                                      160, 120, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(backEnd->Attach(made));
    const unsigned long xWindow = backEnd->XWindowOf(made);
    int x = 0;
    int y = 0;
    // The request keeps the program's 560, 420, although the window would reach past the screen's
    // edges. On a bare server the same window is put at 480, 360.
    ASSERT_TRUE(window::x11::test::ReadAskedPlace(display, xWindow, x, y));
    EXPECT_EQ(x, 560);
    EXPECT_EQ(y, 420);
    ASSERT_TRUE(PumpUntil([&] { return !window::x11::test::FrameExtents(display, xWindow).empty(); }))
        << "openbox looks after the window";
    POINT origin{0, 0};
    // No particular place is expected, as it is openbox's choice; the program and the display only
    // have to name the same one.
    EXPECT_TRUE(PumpUntil([&] {
        window::x11::test::ReadPlace(display, xWindow, x, y);
        origin = POINT{0, 0};
        ClientToScreen(made, &origin);
        return origin.x == x && origin.y == y;
    })) << "shown at " << x << ", " << y << ", the program's window at " << origin.x << ", " << origin.y;
    backEnd->Detach(made);
    DestroyWindow(made);
    EXPECT_EQ(backEnd->ErrorCount(), 0);
}

TEST_F(X11Display, AMinimizedWindowBecomesAnIconOnlyWhereAWindowManagerLooksAfterItAndIsRestoredWithIt)
{
    WaitUntilShown();
    const unsigned long xWindow = backEnd->XWindowOf(handle);
    // Minimizes the window for the program alone as far as this test relies on it; the display is
    // asked by Iconify, whose answer tells whether an icon was possible.
    ShowWindow(handle, SW_MINIMIZE);
    EXPECT_FALSE(backEnd->Iconify(handle)) << "a bare server has no icons";

    // A second connection plays the window manager, so its requests and events stay apart from
    // those of the back end.
    void* manager = window::x11::test::OpenDisplay(server->Name());
    ASSERT_NE(manager, nullptr);
    window::x11::test::ActAsWindowManager(manager, xWindow);
    EXPECT_TRUE(backEnd->Iconify(handle));
    EXPECT_TRUE(window::x11::test::AwaitIconifyRequest(manager, xWindow, kPatienceSeconds * 1000));
    // Asking the display for the icon must not restore the program's window, which stays minimized
    // until it is mapped again.
    EXPECT_TRUE(IsIconic(handle));

    window::x11::test::RestoreFromIcon(manager, xWindow);
    // The program learns of the restoring from the server's events, so this needs pumping; nothing
    // here calls ShowWindow a second time.
    EXPECT_TRUE(PumpUntil([&] { return IsIconic(handle) == FALSE; })) << "mapped again, the window is restored";
    window::x11::test::CloseDisplay(manager);
    EXPECT_EQ(backEnd->ErrorCount(), 0);
}
} // namespace
