// The message box window answered as a person answers it: the pointer and the keys arrive as the
// system's input while the box waits.
#include "Platform/Window/X11/MessageBoxWindow.h"
#include "Platform/Window/X11/ProgramDesktop.h"
#include "Platform/Window/X11/X11TestSupport.h"

#include "Platform/Win32/Threads.h"
#include "Platform/Window/BackEnd.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/Messages.h"
#include "Platform/Window/WindowObjects.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Step = std::function<void(HWND box)>;

// The name repeats kMessageBoxClass in narrow characters and must change with it, or the steps get
// a null window.
HWND FindBox()
{
    return FindWindowA("QVMessageBox", nullptr);
}

// A person at the box: each time the box's loop would wait, the next step is taken with the
// box's window. A box that outlives the steps is ended with WM_QUIT rather than left to hang.
class Person
{
public:
    // The hook holds this object's address, so it cannot be copied and has to take the hook away
    // before it goes.
    explicit Person(std::vector<Step> steps) : mSteps(std::move(steps))
    {
        window::SetMessageWaitHook([this] { Act(); });
    }
    ~Person() { window::SetMessageWaitHook(nullptr); }
    Person(const Person&) = delete;
    Person& operator=(const Person&) = delete;

    size_t StepsTaken() const { return mTaken; }

private:
    void Act()
    {
        const HWND box = FindBox();
        // The index moves on before the step runs, so a wait entered from inside a step takes the
        // next one instead of repeating it. After the last step 50 more waits are allowed for the
        // input to be worked off; the 51st fails the test.
        if (mTaken < mSteps.size())
            mSteps[mTaken++](box);
        else if (++mIdle > 50)
        {
            ADD_FAILURE() << "the box was still waiting after every step";
            PostQuitMessage(0);
            return;
        }
        // Something for the loop to take, so that the next step follows.
        PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
    }

    std::vector<Step> mSteps;
    size_t mTaken = 0;
    int mIdle = 0;
};

// Has no owner, so the box goes over the active window, which the fixture makes its own owner
// window.
window::RecordedMessageBox Question(UINT type)
{
    return window::RecordedMessageBox{
        nullptr, u"The Appplication Descriptor has unsaved changes. Would you like to save ?", u"Save Changes", type};
}

// Button places are in client coordinates and injected moves in screen ones. A button from 16 to
// 100 across and 71 to 97 down is hit at 58, 84 from the client corner.
POINT ScreenCentre(HWND box, const RECT& place)
{
    POINT at{(place.left + place.right) / 2, (place.top + place.bottom) / 2};
    ClientToScreen(box, &at);
    return at;
}

// The place is worked out from the question and not read from the window, so the question must
// have the same text, caption and type as the one shown. It is captured by value because the step
// runs later, inside the box's loop. Press and release come at one point, as the box answers a
// release over the pressed button.
Step ClickOn(const window::RecordedMessageBox& question, int answer)
{
    return [question, answer](HWND box) {
        ASSERT_NE(box, nullptr) << "the box is a window";
        window::InjectMouseMove(ScreenCentre(box, window::MessageBoxButtonPlace(question, answer)));
        window::InjectButton(window::MouseButton::Left, true);
        window::InjectButton(window::MouseButton::Left, false);
    };
}

// The box does nothing with a letter at WM_KEYDOWN, so Key('N') also relies on the loop turning
// the key into a character message.
Step Key(int key)
{
    return [key](HWND) {
        window::InjectKey(key, true);
        window::InjectKey(key, false);
    };
}

// Lets one wait go by without input, which shows that the box is still up after the step before.
Step Nothing()
{
    return [](HWND) {};
}

// Gives each test an active window at 100, 100 of 640 by 480, whose middle is 420, 340, and counts
// the presses that reach it.
class MessageBoxWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        window::ResetInput();
        WNDCLASSEXW ownerClass{};
        ownerClass.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == WM_LBUTTONDOWN)
                ++ownerClicks;
            return DefWindowProcW(window, message, wParam, lParam);
        };
        ownerClass.lpszClassName = u"BoxOwner";
        RegisterClassExW(&ownerClass);
        owner = CreateWindowExW(0, u"BoxOwner", u"Owner", WS_POPUP | WS_VISIBLE, 100, 100, 640, 480, nullptr, nullptr,
                                nullptr, nullptr);
        // Cleared here because the counter is static and carries over from the test before.
        ownerClicks = 0;
        SetActiveWindow(owner);
    }
    void TearDown() override
    {
        // The window goes first, since a class with windows still open cannot be unregistered.
        DestroyWindow(owner);
        UnregisterClassW(u"BoxOwner", nullptr);
        // One test sets this flag, and left on it would make later tests' boxes go without being
        // answered.
        window::SetProgramEnding(false);
        window::ResetInput();
    }

    // Static because the window procedure is a lambda without captures and cannot reach the
    // fixture.
    static inline int ownerClicks = 0;
    HWND owner = nullptr;
};

TEST_F(MessageBoxWindow, AClickOnAButtonAnswersItAndTheBoxGoes)
{
    const int answers[] = {IDYES, IDNO, IDCANCEL};
    for (const int answer : answers)
    {
        window::RecordedMessageBox question = Question(MB_YESNOCANCEL);
        question.owner = owner;
        // Made anew for each answer: its steps are used up by one box, and its destructor removes
        // the hook before the next round.
        Person person({ClickOn(question, answer)});

        EXPECT_EQ(window::RunMessageBoxWindow(question), answer);
        EXPECT_EQ(FindBox(), nullptr) << "the box's window is gone";
        EXPECT_TRUE(IsWindowEnabled(owner)) << "its owner takes input again";
        EXPECT_EQ(GetActiveWindow(), owner);
    }
}

TEST_F(MessageBoxWindow, KeysChooseTheFramedButtonOrAButtonByItsLetterAndEscapeLeavesOnlyWhereItMay)
{
    struct Case
    {
        UINT type;
        std::vector<Step> steps;
        int answer;
    };
    // The buttons stand as Yes, No, Cancel, so two Tabs from Yes reach Cancel, and one does from
    // No with MB_DEFBUTTON2. With Yes and No alone the second Tab wraps round to Yes.
    const Case cases[] = {
        {MB_YESNOCANCEL, {Key(VK_RETURN)}, IDYES},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, {Key(VK_RETURN)}, IDNO},
        {MB_YESNOCANCEL, {Key(VK_TAB), Key(VK_TAB), Key(VK_SPACE)}, IDCANCEL},
        // Enter presses the button that has the keyboard, not the one the box proposed.
        {MB_YESNO, {Key(VK_TAB), Key(VK_RETURN)}, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, {Key(VK_TAB), Key(VK_RETURN)}, IDCANCEL},
        {MB_YESNO, {Key(VK_TAB), Key(VK_TAB), Key(VK_RETURN)}, IDYES},
        {MB_YESNOCANCEL, {Key(VK_ESCAPE)}, IDCANCEL},
        {MB_YESNOCANCEL, {Key('N')}, IDNO},
        {MB_OK, {Key(VK_ESCAPE)}, IDOK},
        // A Yes or No must be chosen: Escape leaves it up.
        {MB_YESNO, {Key(VK_ESCAPE), Nothing(), Key('Y')}, IDYES},
    };
    for (const Case& c : cases)
    {
        Person person(c.steps);
        EXPECT_EQ(window::RunMessageBoxWindow(Question(c.type)), c.answer) << "type " << c.type;
        // Shows that no earlier step answered the box. Had Escape closed the Yes/No box, one step
        // of three would have been taken.
        EXPECT_EQ(person.StepsTaken(), c.steps.size()) << "type " << c.type;
    }
}

TEST_F(MessageBoxWindow, WhileTheBoxWaitsTheProgramsOtherWindowsTakeNoInput)
{
    const window::RecordedMessageBox question = Question(MB_YESNO);
    bool ownerHeld = false;
    Person person({
        [&](HWND) {
            // Looked at from inside the step, while the box is up; after the call the owner is
            // enabled again.
            ownerHeld = !IsWindowEnabled(owner);
            // Inside the owner but clear of the box: the text wraps at 440, so the box is at most
            // about 473 wide around 420 and starts near 183.
            window::InjectMouseMove(POINT{110, 110});
            window::InjectButton(window::MouseButton::Left, true);
            window::InjectButton(window::MouseButton::Left, false);
        },
        ClickOn(question, IDNO),
    });

    EXPECT_EQ(window::RunMessageBoxWindow(question), IDNO);
    EXPECT_TRUE(ownerHeld);
    EXPECT_EQ(ownerClicks, 0) << "the click on the owner did not reach it";
    EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(MessageBoxWindow, TheBoxShowsItsTextOverItsOwnersMiddle)
{
    const window::RecordedMessageBox question = Question(MB_YESNOCANCEL);
    // Filled by the first step through references and checked after the call, as the window is
    // gone by then.
    std::set<std::uint32_t> colours;
    RECT place{};
    std::u16string title(64, u'\0');
    Person person({
        [&](HWND box) {
            // Paints at once; otherwise the pixels could be read before the box has drawn its
            // text.
            UpdateWindow(box);
            GetWindowRect(box, &place);
            // The call returns the length without the terminator, and resizing to it cuts the
            // unused rest of the buffer away.
            title.resize(static_cast<size_t>(GetWindowTextW(box, title.data(), 64)));
            // The band of the text's first line.
            for (LONG y = 40; y < 56; ++y)
                for (LONG x = 16; x < 200; ++x)
                    colours.insert(window::FrontBufferPixel(box, x, y));
        },
        Key(VK_ESCAPE),
    });

    EXPECT_EQ(window::RunMessageBoxWindow(question), IDCANCEL);
    // Background and ink alone make two colours; smoothed letter edges add more.
    EXPECT_GT(colours.size(), 2u) << "the text is drawn, not a plain field";
    EXPECT_EQ(title, u"Save Changes");
    // An odd width or height loses half a pixel in the division, hence the tolerance of 1.
    EXPECT_NEAR((place.left + place.right) / 2, 100 + 640 / 2, 1) << "centred over the active window";
    EXPECT_NEAR((place.top + place.bottom) / 2, 100 + 480 / 2, 1);
}

TEST_F(MessageBoxWindow, TheBoxStaysOnTheScreenOverAnOwnerAtItsEdge)
{
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor));
    const RECT work = monitor.rcWork;
    // In each case the owner's middle is off the work area: 200 past the right edge (-120 + 320),
    // 200 below the bottom (-40 + 240) and 180 left of the left edge (-500 + 320). Plain centring
    // would put the box partly outside.
    const struct
    {
        const char* label;
        LONG x, y;
    } cases[] = {
        {"right edge", work.right - 120, 100},
        {"bottom edge", 100, work.bottom - 40},
        {"left, partly off", work.left - 500, 100},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        SetWindowPos(owner, nullptr, c.x, c.y, 640, 480, SWP_NOZORDER);
        // The question names no owner, so the box follows the active window.
        SetActiveWindow(owner);
        RECT place{};
        Person person({[&](HWND box) { GetWindowRect(box, &place); }, Key(VK_ESCAPE)});
        EXPECT_EQ(window::RunMessageBoxWindow(Question(MB_YESNOCANCEL)), IDCANCEL);
        EXPECT_GE(place.left, work.left);
        EXPECT_LE(place.right, work.right);
        EXPECT_GE(place.top, work.top);
        EXPECT_LE(place.bottom, work.bottom);
        // An untouched place is all zeros and could pass the four checks above, so this makes sure
        // the step filled it in.
        EXPECT_GT(place.right - place.left, 0);
    }
}

TEST_F(MessageBoxWindow, TheProgramsEndLeavesABoxThatIsUpWithoutAChoiceAndLaterBoxesTakeTheirDefault)
{
    // One step serves both boxes: the flag stays set, so the second is left without any input.
    Person person({[](HWND) { window::SetProgramEnding(true); }});
    EXPECT_EQ(window::RunMessageBoxWindow(Question(MB_YESNOCANCEL)), IDCANCEL);
    EXPECT_EQ(window::RunMessageBoxWindow(Question(MB_YESNO)), IDNO) << "a box without Cancel is left with No";

    // No one is asked any more: what the program proposes is taken.
    window::SetMessageBoxPresenter(window::RunMessageBoxWindow);
    // The answer is Yes, the default button, where the same box left while up gave Cancel above.
    const int answer = MessageBoxW(owner, u"save?", u"Save Changes", MB_YESNOCANCEL);
    window::SetMessageBoxPresenter(nullptr);
    EXPECT_EQ(answer, IDYES);
    // Takes out the box recorded here, as the display test counts the recorded ones.
    window::TakeMessageBoxes();
}

TEST_F(MessageBoxWindow, WMQuitLeavesTheBoxAndReachesTheLoopOutside)
{
    // The exit code 3 has to come through the box's loop unchanged, which the wParam check below
    // shows.
    Person person({[](HWND) { PostQuitMessage(3); }});
    EXPECT_EQ(window::RunMessageBoxWindow(Question(MB_OKCANCEL)), IDCANCEL);
    MSG message{};
    // GetMessageW returns zero for WM_QUIT alone, so a false result is the message itself.
    EXPECT_FALSE(GetMessageW(&message, nullptr, 0, 0)) << "WM_QUIT is posted again";
    EXPECT_EQ(message.wParam, 3u);
}

using window::x11::test::ScopedVariable;

// A person at the display, on a connection of their own: waits until windows that were not mapped
// before are, then acts on the topmost of them.
class PersonAtTheDisplay
{
public:
    explicit PersonAtTheDisplay(const std::string& display) : mConnection(window::x11::test::OpenDisplay(display)) {}
    ~PersonAtTheDisplay()
    {
        // The thread uses the connection, so it must have ended before the connection is closed.
        if (mThread.joinable())
            mThread.join();
        window::x11::test::CloseDisplay(mConnection);
    }
    PersonAtTheDisplay(const PersonAtTheDisplay&) = delete;
    PersonAtTheDisplay& operator=(const PersonAtTheDisplay&) = delete;

    bool IsThere() const { return mConnection != nullptr; }
    void WhenNewWindowsAreMapped(size_t count, std::function<void(void*, unsigned long)> act)
    {
        // Assigning to a std::thread that is still joinable ends the process, so the earlier wait
        // is joined first.
        if (mThread.joinable())
            mThread.join();
        // Taken on the caller's thread before the new one starts, so a window mapped right after
        // this call counts as new however late the thread gets going.
        const std::vector<unsigned long> before = window::x11::test::MappedTopWindows(mConnection);
        mThread = std::thread([this, before, count, act] {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < giveUp)
            {
                std::vector<unsigned long> fresh;
                for (const unsigned long mapped : window::x11::test::MappedTopWindows(mConnection))
                    if (std::find(before.begin(), before.end(), mapped) == before.end())
                        fresh.push_back(mapped);
                // Acting on fewer windows than expected could hit the owner before the box has
                // come up.
                if (fresh.size() >= count)
                {
                    act(mConnection, fresh.back());
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }

private:
    void* mConnection;
    std::thread mThread;
};

TEST(MessageBoxOnTheDisplay, APersonAnswersWithThePointerAndTheProgramsEndLeavesTheBoxAndAsksNoOne)
{
    window::x11::test::Xvfb server;
    if (server.Name().empty())
    {
        // Where CI is set a missing server is a failure, so that the test cannot drop out
        // unnoticed; elsewhere it is skipped.
        if (std::getenv("CI") != nullptr)
            FAIL() << "Xvfb could not be started; scripts/deps installs it";
        GTEST_SKIP() << "Xvfb could not be started (scripts/deps installs it)";
    }
    // Both variables have to be set before the desktop is made, whose constructor reads them to
    // choose and open the display.
    const ScopedVariable display("DISPLAY", server.Name());
    const ScopedVariable backEnd(window::kBackEndVariable, "x11");
    window::ResetInput();
    HWND owner = nullptr;
    {
        // The inner scope ends the desktop while the server and the variables are still there, and
        // lets the checks after it see what its destructor resets.
        const window::ProgramDesktop desktop;
        ASSERT_TRUE(desktop.IsShown()) << desktop.Description();
        owner = CreateWindowExW(0, u"STATIC", u"Owner", WS_POPUP | WS_VISIBLE, 200, 150, 400, 300, nullptr, nullptr,
                                nullptr, nullptr);
        PersonAtTheDisplay person(server.Name());
        ASSERT_TRUE(person.IsThere());
        const window::RecordedMessageBox question = Question(MB_YESNOCANCEL);
        const RECT no = window::MessageBoxButtonPlace(question, IDNO);
        // The owner and the box come onto the display together, the box on top.
        person.WhenNewWindowsAreMapped(2, [&](void* connection, unsigned long box) {
            window::x11::test::ClickAt(connection, box, (no.left + no.right) / 2, (no.top + no.bottom) / 2);
        });
        EXPECT_EQ(MessageBoxW(owner, question.text.c_str(), question.caption.c_str(), MB_YESNOCANCEL), IDNO);

        // The system ends the program while a box waits: the box is left, and the question asked
        // then takes its default button without a window.
        person.WhenNewWindowsAreMapped(1, [](void*, unsigned long) { kill(getpid(), SIGTERM); });
        // Still 0 for certain: the signal waits for a newly mapped window, and the box comes up in
        // the call below.
        EXPECT_EQ(GetSystemMetrics(SM_SHUTTINGDOWN), 0);
        // The handler passes the signal to the watcher, which wakes this thread; its next turn
        // marks the program as ending and asks the visible windows to close. From the signal on
        // the desktop's grace runs, 900 ms in an optimised build, and if the desktop is not gone
        // by then the process is ended. Keep slow work out of the rest of this scope.
        EXPECT_EQ(MessageBoxW(owner, question.text.c_str(), question.caption.c_str(), MB_YESNOCANCEL), IDCANCEL);
        EXPECT_NE(GetSystemMetrics(SM_SHUTTINGDOWN), 0) << "the program can tell that no one is there to ask";
        EXPECT_EQ(MessageBoxW(owner, question.text.c_str(), question.caption.c_str(), MB_YESNOCANCEL), IDYES);
        // The two boxes that were shown and the one answered without a window.
        EXPECT_EQ(window::TakeMessageBoxes().size(), 3u);
        // What the end asked of the windows.
        MSG message{};
        // The close requests went to the owner as well as the box. Peeking takes what is queued
        // without waiting for more.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
    EXPECT_EQ(GetSystemMetrics(SM_SHUTTINGDOWN), 0) << "a later desktop starts afresh";
    // The close request just dispatched may already have destroyed the owner.
    if (window::IsWindow(owner))
        DestroyWindow(owner);
    window::ResetInput();
}
} // namespace
