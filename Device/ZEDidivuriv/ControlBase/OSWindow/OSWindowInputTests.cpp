/*
 * Drives a real OSWindow with simulated keys, buttons and wheel turns and checks what its top
 * control recorded. SetUp opens the window, fills it and pumps until the control has the focus.
 * The tests then queue input through the driver, pump it through the window's handlers and compare
 * the recorded keys, wheel directions or held buttons. What must not count for a check, such as
 * keys from the preparation, is cleared from the record first.
 */
#include "Device/ZEDidivuriv/ControlBase/OSWindow/OSWindowTestSupport.h"

#include <string>
#include <vector>

namespace QV
{
namespace
{
using Testing::OSWindowFixture;

// Puts the flags where Key looks for them: KF_ALTDOWN, 0x2000, becomes 0x20000000 in lParam. The
// low word, which holds the repeat count, stays 0.
LPARAM KeyFlags(WORD flags)
{
    return static_cast<LPARAM>(static_cast<ULONG_PTR>(flags) << 16);
}

class OSWindowInput : public OSWindowFixture
{
protected:
    void SetUp() override
    {
        OSWindowFixture::SetUp();
        osWindow = Open();
        ASSERT_NE(osWindow, nullptr);
        top = Fill(*osWindow);
        handle = osWindow->m_hWnd;
        driver.Pump();
        ASSERT_TRUE(top->HasFocus()) << "the window took the focus for its top control";
        // Keys recorded while the window opened must not count in a test.
        top->keys.clear();
    }

    OSWindow* osWindow = nullptr;
    HWND handle = nullptr;
};

TEST_F(OSWindowInput, WheelDeltasGatherUntilAWholeStepAndEachMessageSendsOneEvent)
{
    struct Case
    {
        int delta;
        bool horizontal;
        std::vector<LONG> events;
    };
    // The order matters, because the rest of each case carries over to the next one of the same
    // axis. Vertically 60 and 60 make 120 and one event, 240 makes one event and not two, and -60
    // and -90 make -150, one event with -30 left.
    const Case cases[] = {
        {60, false, {}},
        {60, false, {1}},
        {240, false, {1}},
        {-120, false, {0}},
        {-60, false, {}},
        {-90, false, {0}},
        {-120, true, {2}},
        {130, true, {3}},
        // The 10 left over from the last step waits on its axis.
        {110, true, {3}},
    };
    driver.MoveMouse(handle, 50, 40);
    driver.Pump();
    for (const Case& c : cases)
    {
        // Clears the record only; the window's own accumulators run on from case to case.
        top->wheel.clear();
        driver.Wheel(c.delta, c.horizontal);
        driver.Pump();
        EXPECT_EQ(top->wheel, c.events) << "delta " << c.delta << (c.horizontal ? " horizontal" : "");
    }
}

TEST_F(OSWindowInput, AHeldKeyReportsItWasDownFromTheSecondPressAndOnRelease)
{
    driver.KeyDown('A');
    driver.KeyDown('A');
    driver.KeyDown('A');
    driver.KeyUp('A');
    driver.Pump();
    std::vector<std::pair<bool, int>> seen;
    // Compares the A events alone, so other recorded keys cannot disturb the sequence.
    for (const KeyCode& key : top->keys)
        if (key.GetVirtualKey() == 'A')
            seen.emplace_back((key.code & KeyCode::KeyDownBit) != 0, key.previousState);
    // The second number is the previous state. The first press has 0, the repeats 1, and the
    // release 1 because Key reports every release as previously down.
    EXPECT_EQ(seen, (std::vector<std::pair<bool, int>>{{true, 0}, {true, 1}, {true, 1}, {false, 1}}));
}

TEST_F(OSWindowInput, AltCountsOnlyWhenTheMessageSaysItWasHeldAndKeyZeroOnlyWithCtrlAlt)
{
    struct Case
    {
        const char* what;
        std::vector<int> held;
        UINT message;
        WPARAM virtualKey;
        WORD flags;
        bool delivered;
        ULONG modifiers;
    };
    // A generic key held through the driver is expected to show its left side bit as well. In the
    // first case Alt is down, but without KF_ALTDOWN in the flags no Alt bit may appear.
    const Case cases[] = {
        {"alt down, no alt context", {VK_MENU}, WM_KEYDOWN, 'B', 0, true, 0},
        {"alt context", {VK_MENU}, WM_SYSKEYDOWN, 'B', KF_ALTDOWN, true, KeyModifier::Alt | KeyModifier::LeftAlt},
        {"ctrl and shift with sides", {VK_CONTROL, VK_SHIFT}, WM_KEYDOWN, 'C', 0, true,
         KeyModifier::Ctrl | KeyModifier::LeftCtrl | KeyModifier::Shift | KeyModifier::LeftShift},
        {"right win", {VK_RWIN}, WM_KEYDOWN, 'D', 0, true, KeyModifier::Win | KeyModifier::RightWin},
        {"key 0 plain", {}, WM_KEYDOWN, 0, 0, false, 0},
        {"key 0 with alt only", {VK_MENU}, WM_KEYDOWN, 0, KF_ALTDOWN, false, 0},
        {"key 0 with ctrl and alt", {VK_CONTROL, VK_MENU}, WM_KEYDOWN, 0, KF_ALTDOWN, true,
         KeyModifier::Ctrl | KeyModifier::LeftCtrl | KeyModifier::Alt | KeyModifier::LeftAlt},
        {"system key 0", {}, WM_SYSKEYDOWN, 0, 0, true, 0},
    };
    for (const Case& c : cases)
    {
        // The keys are really pressed, because Key reads Ctrl, Shift, Win and the sides from the
        // key states and not from the message.
        for (int key : c.held)
            driver.KeyDown(key);
        driver.Pump();
        top->keys.clear();
        // Sent directly, so that the flags can disagree with the held keys, and handled before the
        // call returns.
        SendMessageW(handle, c.message, c.virtualKey, KeyFlags(c.flags));
        // Copied before the held keys are released, since their releases are recorded in the same
        // list.
        const std::vector<KeyCode> keys = top->keys;
        for (auto it = c.held.rbegin(); it != c.held.rend(); ++it)
            driver.KeyUp(*it);
        driver.Pump();
        top->keys.clear();
        if (!c.delivered)
        {
            EXPECT_TRUE(keys.empty()) << c.what;
            continue;
        }
        // An assertion and not an expectation, because front() of an empty vector is undefined.
        ASSERT_FALSE(keys.empty()) << c.what;
        // The flags hold no KF_REPEAT, so the expected previous state is false. Key 0 is expected
        // in the character form that Key gives it.
        const KeyCode expected = c.virtualKey != 0
                                     ? KeyCode::FromKeyEvent(static_cast<ULONG>(c.virtualKey), true, false, c.modifiers)
                                     : KeyCode::FromCharacter(0, c.modifiers);
        EXPECT_EQ(keys.front().code, expected.code) << c.what;
        EXPECT_EQ(keys.front().sides, expected.sides) << c.what;
    }
}

TEST_F(OSWindowInput, AltF4ReachesTheBindingsAndClosesNothing)
{
    top->recordOnly = false;
    LRootWindow& root = *osWindow->GetRootWindow();
    root.GetHotKeyManager()->GetBindings().AddBinding(KeyCode::Parse(u"Alt+VKEY_F4"), u"NID_TEST_QUIT_REQ");
    std::vector<std::string> heard;
    const RCPtr<Testing::LoggingClient> client(new Testing::LoggingClient(&heard));
    ASSERT_EQ(client->Watch(NotificationDistributorRCPtr(&root), u"NID_TEST_QUIT_REQ"), S_OK);
    driver.KeyDown(VK_MENU);
    // With Alt held, Windows reports F4 as a system key, and its default procedure would turn that
    // into a close command. Key answers such messages itself, so the window stays.
    driver.KeyDown(VK_F4);
    driver.KeyUp(VK_F4);
    driver.KeyUp(VK_MENU);
    driver.Pump();
    // Exactly one entry: neither the release of F4 nor that of Alt may fire the binding again.
    EXPECT_EQ(heard, std::vector<std::string>{"heard NID_TEST_QUIT_REQ"});
    EXPECT_TRUE(window::IsWindow(handle)) << "no default close";
    client->UnregisterFromAll();
}

TEST_F(OSWindowInput, CharactersComeWithShiftAndCtrlOnlyAndNotWhileAWinKeyIsDown)
{
    driver.Type(u"a");
    driver.KeyDown(VK_LWIN);
    driver.Type(u"b");
    driver.KeyUp(VK_LWIN);
    driver.KeyDown(VK_SHIFT);
    driver.Type(u"C");
    driver.KeyUp(VK_SHIFT);
    // A character outside the basic plane arrives as its two halves.
    driver.Type(u"\U0001F3B5");
    driver.Pump();
    std::vector<std::pair<WCHAR, ULONG>> characters;
    // Shift and Win leave key events without a character in the record, which are passed over
    // here.
    for (const KeyCode& key : top->keys)
        if (key.GetCharacter() != 0)
            characters.emplace_back(key.GetCharacter(), key.code & (KeyCode::CtrlBit | KeyCode::ShiftBit | KeyCode::AltBit));
    // The b is missing because a Win key was down. U+1F3B5 less 0x10000 is 0xF3B5; its upper ten
    // bits, 0x3C, give 0xD83C and its lower ten, 0x3B5, give 0xDFB5.
    EXPECT_EQ(characters, (std::vector<std::pair<WCHAR, ULONG>>{
                              {u'a', 0}, {u'C', KeyCode::ShiftBit}, {WCHAR(0xD83C), 0}, {WCHAR(0xDFB5), 0}}));
}

TEST_F(OSWindowInput, APressTakesTheCaptureAndAReleaseOutsideEndsItAndIsStillDelivered)
{
    driver.MoveMouse(handle, 20, 30);
    driver.Press();
    driver.Pump();
    EXPECT_EQ(GetCapture(), handle);
    log.clear();
    // 50 pixels beyond the bottom right corner, so that another window or none lies under the
    // pointer when the button goes up.
    driver.MoveMouseTo(POINT{Left + Width + 50, Top + Height + 50});
    driver.Release();
    driver.Pump();
    EXPECT_EQ(GetCapture(), nullptr) << "released after the release outside";
    EXPECT_NE(std::find(log.begin(), log.end(), "top up"), log.end()) << "the release reached the control";
    ASSERT_EQ(top->heldAtRelease.size(), 1u);
    EXPECT_EQ(top->heldAtRelease.front(), 0u) << "the released button is no longer held";
}

TEST_F(OSWindowInput, APressGivesTheWindowTheFocusWhenNoControlHasIt)
{
    // ButtonPress asks for the window's focus just when the root window has no focus control, so
    // that state is made first.
    osWindow->GetRootWindow()->ClearFocusControl();
    const HWND other = window::CreateHeadlessWindow(10, 10);
    SetFocus(other);
    driver.Pump();
    driver.MoveMouse(handle, 20, 30);
    driver.Click();
    driver.Pump();
    EXPECT_EQ(GetFocus(), handle);
    DestroyWindow(other);
}

TEST_F(OSWindowInput, ASecondButtonPressedWhileTheFirstIsHeldKeepsBothInTheMaskUntilReleased)
{
    driver.MoveMouse(handle, 20, 30);
    driver.Press(window::MouseButton::Left);
    driver.Press(window::MouseButton::Right);
    driver.Pump();
    // Left is 1 and right is 4, so the mask is 5 while both are down.
    EXPECT_EQ(osWindow->GetMouseButtons(), 1u | 4u);
    driver.Release(window::MouseButton::Right);
    driver.Release(window::MouseButton::Left);
    driver.Pump();
    // The right button goes up first and leaves 1 for the left, whose release leaves 0; each is
    // cleared from the mask before the control hears of it.
    EXPECT_EQ(top->heldAtRelease, (std::vector<ULONG>{1, 0}));
}
} // namespace
} // namespace QV
