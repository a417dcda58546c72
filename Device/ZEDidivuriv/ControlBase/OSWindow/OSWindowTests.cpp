/*
 * Tests OS windows by sending them messages, driver input and direct calls, and then reading what
 * the shell, the root window, the probe control and the window system hold. The fixture opens a
 * main window before each test, fills it with a recording probe and pumps the loop, so every test
 * starts from a window that has already settled. Further windows mostly get the main window as
 * parent, which is what makes them secondary. Actions on the queue or the idle pass take effect
 * only when the driver pumps, while SendMessageW and UpdateWindow act before they return. A window
 * object goes away with its window, so tests copy the handle first and check that.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/ControlDrawingTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlRoles.h"
#include "Device/ZEDidivuriv/ControlBase/OSWindow/OSWindowTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Platform/Kernel/Registry.h"
#include "Platform/Wgl/Wgl.h"

#include <cstring>
#include <string>
#include <vector>

namespace QV
{
namespace
{
using Testing::LoggingClient;
using Testing::OSWindowFixture;
using Testing::RecordingProbe;

// The main window is opened first, without a parent, and so is the first entry in the shell's list
// of root windows. Tests that count the list start from one.
class OSWindowLife : public OSWindowFixture
{
protected:
    void SetUp() override
    {
        // The base goes first: it resets the window system's input and monitors and makes the
        // recording renderer that Open hands to the new window.
        OSWindowFixture::SetUp();
        main = Open();
        // A fatal failure here ends SetUp, and the test body is then not run; TearDown still is.
        ASSERT_NE(main, nullptr);
        top = Fill(*main);
        mainHandle = main->m_hWnd;
        driver.Pump();
    }
    void TearDown() override
    {
        // The windows are closed and the loop pumped before the notification center is released.
        // The center is shared by the whole process, so it is let go after each test.
        OSWindowFixture::TearDown();
        LNotificationCenterManager::ReleaseInstance();
    }

    // Not owned. The object goes when its window closes, so after a WM_CLOSE to the main window
    // only mainHandle may be used.
    OSWindow* main = nullptr;
    HWND mainHandle = nullptr;
};

// The dialog class of the control library as the window sees it.
class DialogProbe : public RecordingProbe, public IDialogRole
{
public:
    // Has no parent because it becomes a root control itself. It skips the layout, look and
    // placing that Make does; the test needs only its role and its Close.
    DialogProbe() : RecordingProbe(nullptr, u"dialog") {}
    using RecordingProbe::Close;
    // The using declaration above keeps the base's other Close overloads visible, which this one
    // would hide. It records the result and closes nothing, so a window still open afterwards
    // shows that the decision was left to the dialog.
    bool Close(LONG result) override
    {
        closedWith.push_back(result);
        return true;
    }
    std::vector<LONG> closedWith;
};

TEST_F(OSWindowLife, TheCloseBoxOfTheMainWindowAsksTheApplicationAndLeavesTheWindowOpen)
{
    const NotificationCenterRCPtr center = LNotificationCenterManager::GetDefaultCenter();
    std::vector<std::string> heard;
    const RCPtr<LoggingClient> client(new LoggingClient(&heard));
    ASSERT_EQ(client->Watch(NotificationDistributorRCPtr(center.Get()), NID_APP_EXIT_REQ), S_OK);
    driver.SysClose(mainHandle);
    driver.Pump();
    // Pumping the window's messages does not deliver the notification. It waits in the center
    // until ProcessPending, so the count is still one here and nothing has been heard yet.
    EXPECT_EQ(center->GetPendingCount(), 1);
    center->ProcessPending(false);
    EXPECT_EQ(heard, std::vector<std::string>{"heard NID_APP_EXIT_REQ"});
    EXPECT_TRUE(window::IsWindow(mainHandle));
    // The client writes to a vector local to this test, so it is unregistered before that vector
    // goes.
    client->UnregisterFromAll();
}

TEST_F(OSWindowLife, TheCloseBoxOfADialogWindowClosesItsDialogWithTwo)
{
    OSWindow* second = Open(WS_POPUP | WS_VISIBLE, mainHandle);
    ASSERT_NE(second, nullptr);
    const RCPtr<DialogProbe> dialog(new DialogProbe);
    second->GetRootWindow()->SetRootControl(dialog);
    const NotificationCenterRCPtr center = LNotificationCenterManager::GetDefaultCenter();
    driver.SysClose(second->m_hWnd);
    driver.Pump();
    // Comparing the whole vector also checks that one click closes the dialog once, not twice.
    EXPECT_EQ(dialog->closedWith, std::vector<LONG>{2});
    EXPECT_EQ(center->GetPendingCount(), 0) << "not the application's exit";
    EXPECT_TRUE(window::IsWindow(second->m_hWnd)) << "the dialog decides";
}

TEST_F(OSWindowLife, TheCloseBoxOfAnyOtherSecondaryWindowClosesItInTheNextIdleStep)
{
    OSWindow* second = Open(WS_POPUP | WS_VISIBLE, mainHandle);
    ASSERT_NE(second, nullptr);
    Fill(*second);
    // Copied now because the window object is gone after the pump, and reading m_hWnd through it
    // would touch freed memory.
    const HWND handle = second->m_hWnd;
    ASSERT_EQ(shell.mRootWindows.size(), 2u);
    driver.SysClose(handle);
    driver.Pump();
    EXPECT_FALSE(window::IsWindow(handle));
    EXPECT_EQ(shell.mRootWindows.size(), 1u) << "the window object went, and its root window with it";
}

TEST_F(OSWindowLife, AWindowClosedByTheApplicationsIdlePassGoesOnlyAfterThePass)
{
    // The application walks its own list, not a copy, as its idle pass does.
    struct WalkingShell : Testing::WindowShell
    {
        // Walks the live list by index from the end, so with two windows it visits 1 and then 0.
        // The test before the decrement keeps the unsigned index from wrapping when the list is
        // empty.
        bool OnIdle(bool firstPass) override
        {
            bool more = false;
            for (std::size_t i = mRootWindows.size(); i-- > 0;)
            {
                const std::size_t before = mRootWindows.size();
                // Idle stands to the left of the or, so a window that has already asked for more
                // idling does not keep the next ones from their step.
                if (auto* root = dynamic_cast<LRootWindow*>(mRootWindows[i].Get()))
                    more = root->Idle(firstPass) || more;
                // Once set, the flag stays set: a later window whose step leaves the size alone
                // does not clear it.
                shrankDuringPass = shrankDuringPass || mRootWindows.size() != before;
            }
            return more;
        }
        bool shrankDuringPass = false;
    };
    // Windows opened from here on register with this shell, as the count of two below shows. The
    // main window registered with the fixture's shell earlier, so its entry is copied over by
    // hand.
    WalkingShell walking;
    for (const RCPtr<IRootWindow>& window : shell.mRootWindows)
        walking.mRootWindows.push_back(window);
    OSWindow* second = Open(WS_POPUP | WS_VISIBLE, mainHandle);
    ASSERT_NE(second, nullptr);
    const HWND handle = second->m_hWnd;
    ASSERT_EQ(walking.mRootWindows.size(), 2u);
    second->GetRootWindow()->RequestClose(0);
    // Any message lets the loop idle again, as the window's idle timer does.
    PostMessageW(mainHandle, WM_NULL, 0, 0);
    driver.Pump();
    EXPECT_FALSE(window::IsWindow(handle));
    EXPECT_EQ(walking.mRootWindows.size(), 1u) << "the window object went";
    EXPECT_FALSE(walking.shrankDuringPass) << "not while the pass walked the list";
}

TEST_F(OSWindowLife, ACommandLineIsTakenOnlyWithItsCodeAndReadWithinItsLength)
{
    struct Case
    {
        const char* what;
        ULONG_PTR code;
        std::string bytes;
        std::vector<std::string> log;
    };
    // The strings with a zero inside are given their length, since a plain literal would end at
    // the first zero. "-skin dark" is 10 characters and its terminator makes 11; "-a", the zero
    // and "-b" make 5, of which only "-a" may arrive.
    const Case cases[] = {
        {"terminated", 1125, std::string("-skin dark\0", 11), {"command line -skin dark"}},
        {"without a terminator", 1125, "-open a.set", {"command line -open a.set"}},
        {"stops at the first zero", 1125, std::string("-a\0-b", 5), {"command line -a"}},
        {"another code", 1124, "-skin dark", {}},
        {"empty", 1125, "", {}},
        {"utf-8", 1125, "-n \xC3\xA9", {"command line -n \xC3\xA9"}},
    };
    for (const Case& c : cases)
    {
        shell.mLog.clear();
        // The size is that of the case's bytes alone, so "-open a.set" is sent as 11 bytes with no
        // terminator counted. The reader must stop at that length by itself.
        driver.CopyData(mainHandle, c.code, c.bytes.data(), static_cast<DWORD>(c.bytes.size()));
        EXPECT_EQ(shell.mLog, c.log) << c.what;
    }
    shell.mLog.clear();
    // The main window is in this state while a modal dialog runs. It is enabled again before the
    // check, so a failure does not leave it disabled.
    EnableWindow(mainHandle, FALSE);
    driver.CopyData(mainHandle, 1125, "-x", 2);
    EnableWindow(mainHandle, TRUE);
    EXPECT_TRUE(shell.mLog.empty()) << "a disabled window hands nothing on";
}

TEST_F(OSWindowLife, AModalLoopAnswersTheEndModalResultWithItsParentDisabledMeanwhile)
{
    OSWindow* dialog = Open(WS_POPUP, mainHandle);
    ASSERT_NE(dialog, nullptr);
    Fill(*dialog);
    const HWND handle = dialog->m_hWnd;
    LRootWindow& root = *dialog->GetRootWindow();
    std::vector<std::string> heard;
    const RCPtr<LoggingClient> client(new LoggingClient(&heard));
    ASSERT_EQ(client->Watch(NotificationDistributorRCPtr(&root), u"NID_TEST_DONE"), S_OK);
    bool parentEnabled = true;
    bool modal = false;
    // Runs inside the modal loop, and samples both states there because they have changed back
    // once RunModal returns. The close request both ends the loop and supplies the 5 it answers.
    client->onHeard = [&] {
        parentEnabled = IsWindowEnabled(mainHandle) != FALSE;
        modal = dialog->IsModal();
        root.RequestClose(5);
    };
    // Posted before the loop starts, since RunModal does not return until something asks for the
    // close. The loop itself therefore has to deliver notifications.
    root.Post(LNotification::Create(u"NID_TEST_DONE"));
    const LONG result = dialog->RunModal();
    EXPECT_EQ(result, 5);
    EXPECT_FALSE(parentEnabled) << "disabled while the loop ran";
    EXPECT_TRUE(modal);
    EXPECT_TRUE(IsWindowEnabled(mainHandle)) << "enabled again";
    // After RunModal both dialog and the root reference point to objects that are gone; only the
    // copied handle may be used.
    EXPECT_FALSE(window::IsWindow(handle));
    EXPECT_EQ(shell.mRootWindows.size(), 1u) << "the window object went";
    client->UnregisterFromAll();
}

TEST_F(OSWindowLife, AQuitEndsAModalLoopWithMinusOneAndIsPostedAgain)
{
    OSWindow* dialog = Open(WS_POPUP, mainHandle);
    ASSERT_NE(dialog, nullptr);
    Fill(*dialog);
    // The quit is already waiting when the loop starts. The loop answers -1, not the exit code 3,
    // so a caller can tell a quit from a dialog's result.
    PostQuitMessage(3);
    EXPECT_EQ(dialog->RunModal(), -1);
    MSG message{};
    // The quit must be back in the queue, or the outer loop would never learn of it. Removing it
    // here also keeps it from the pump in TearDown.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_TRUE(IsWindowEnabled(mainHandle));
}

// The key that SetRegistryKey below directs the profile to. It is deleted at the start, so that an
// entry left by an earlier run cannot pass for a saved one, and again at the end.
constexpr char16_t PlacementKey[] = u"\\Registry\\User\\CurrentUser\\Software\\VantorTests";

// The profile's "WP" entry in the section of the program's window class.
bool ReadPlacement(CWinApp& app, std::vector<BYTE>& bytes)
{
    return app.GetProfileBinary(WideString(ProgramWindowClassName).GetBuffer(), u"WP", bytes) != FALSE;
}

TEST_F(OSWindowLife, TheMainWindowSavesItsPlacementWithItsScreenRectangleWhenItCloses)
{
    platform::Registry::DeleteKey(PlacementKey);
    app.SetRegistryKey(u"VantorTests");
    // The work area starts 60 to the right of the screen's edge, so the two coordinate systems
    // differ. A left edge of 100 on the screen would be 40 in workspace coordinates, and the
    // checks below can tell which was saved.
    window::SetMonitors({{RECT{0, 0, 1280, 1024}, RECT{60, 0, 1280, 1024}, 96}});
    OSWindow* second = Open(WS_POPUP | WS_VISIBLE, mainHandle);
    ASSERT_NE(second, nullptr);
    std::vector<BYTE> bytes;
    // The secondary window is closed first, while the key is still empty; after the main window's
    // close an entry would prove nothing about this one.
    SendMessageW(second->m_hWnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(ReadPlacement(app, bytes)) << "only the main window saves";

    SendMessageW(mainHandle, WM_CLOSE, 0, 0);
    ASSERT_TRUE(ReadPlacement(app, bytes));
    // Must hold before the copy below, which reads a whole WINDOWPLACEMENT from these bytes: three
    // 4-byte fields, two points and a rectangle, 12 + 16 + 16 = 44.
    ASSERT_EQ(bytes.size(), 44u);
    WINDOWPLACEMENT placement{};
    std::memcpy(&placement, bytes.data(), sizeof placement);
    EXPECT_EQ(placement.length, 44u);
    EXPECT_EQ(placement.showCmd, UINT{SW_SHOWNORMAL});
    EXPECT_EQ(placement.rcNormalPosition.left, Left) << "the screen position, not the workspace one";
    EXPECT_EQ(placement.rcNormalPosition.top, Top);
    EXPECT_EQ(placement.rcNormalPosition.right, Left + Width);
    EXPECT_EQ(placement.rcNormalPosition.bottom, Top + Height);
    platform::Registry::DeleteKey(PlacementKey);
}

TEST_F(OSWindowLife, AWholeWindowUpdatePaintsEverythingAndAPartialOneOnlyTheRootWindowsDirtyArea)
{
    struct Case
    {
        const char* what;
        std::vector<RECT> dirty;
        bool systemWhole;
        std::vector<std::string> drawn;
    };
    const Case cases[] = {
        {"the system's whole window", {}, true, {"0,0,200,150"}},
        {"the system's part alone", {}, false, {}},
        {"the root window's dirty area", {RECT{10, 20, 30, 40}}, false, {"10,20,30,40"}},
    };
    LRootWindow& root = *main->GetRootWindow();
    for (const Case& c : cases)
    {
        RectList none;
        // Empties the root window's dirty area, so that each case draws only what it adds itself.
        root.TakeDirtyArea(none);
        top->drawn.clear();
        // The RECT holds edges and the RectL an origin and a size: {10,20,30,40} goes in as 10,20
        // with 20 by 20, and is drawn with the bounds 10,20,30,40.
        for (const RECT& r : c.dirty)
            root.InvalidateClippedRect(RectL{r.left, r.top, r.right - r.left, r.bottom - r.top});
        if (c.systemWhole)
            ::InvalidateRect(mainHandle, nullptr, FALSE);
        else
        {
            // UpdateWindow sends a paint only if the system has an update region. This small part
            // provokes one without being the whole window, and since it lies outside 10,20,30,40
            // it would show up if it were drawn.
            const RECT part{5, 5, 8, 8};
            ::InvalidateRect(mainHandle, &part, FALSE);
        }
        UpdateWindow(mainHandle);
        EXPECT_EQ(top->drawn, c.drawn) << c.what;
        RECT left{};
        // The paint must validate the window even when nothing was drawn, or the system would go
        // on asking for paints.
        EXPECT_FALSE(GetUpdateRect(mainHandle, &left, FALSE)) << c.what;
    }
}

TEST_F(OSWindowLife, ADpiChangeMovesTheWindowToTheSuggestedRectangleAndRescalesTheTree)
{
    LRootWindow& root = *main->GetRootWindow();
    EXPECT_FLOAT_EQ(root.GetScale(), 1.0f);
    // 144 over the usual 96 is 1.5, so the window grows from 200 by 150 to 300 by 225 while its
    // left edge stays at 100.
    driver.SetDpi(mainHandle, 144);
    driver.Pump();
    RECT rect{};
    GetWindowRect(mainHandle, &rect);
    EXPECT_EQ(rect.left, Left);
    EXPECT_EQ(rect.right - rect.left, Width * 3 / 2);
    EXPECT_EQ(rect.bottom - rect.top, Height * 3 / 2);
    EXPECT_FLOAT_EQ(root.GetScale(), 1.5f);
    EXPECT_FLOAT_EQ(top->GetScaleFactor(), 1.5f);
}

TEST_F(OSWindowLife, OnlyARestoredOrMaximisedSizeResizesTheTree)
{
    // The WM_SIZE types: 0 restored, 1 minimised, 2 maximised, 3 sent when another window is
    // restored.
    const std::pair<WPARAM, bool> cases[] = {{0, true}, {1, false}, {2, true}, {3, false}};
    for (const auto& [type, resized] : cases)
    {
        top->resized.clear();
        // The height is in the high word and the width in the low one, giving 160x120. The size is
        // the same each time, so type 2 must reach the tree although type 0 has already brought
        // that size.
        SendMessageW(mainHandle, WM_SIZE, type, static_cast<LPARAM>((120 << 16) | 160));
        EXPECT_EQ(top->resized == std::vector<std::string>{"160x120"}, resized) << "type " << type;
    }
}

TEST_F(OSWindowLife, DroppedFilesArriveWholeAndOnlyAfterAnAcceptingDragOver)
{
    // 311 characters, more than the 260 of MAX_PATH, so a fixed buffer of that size would cut it.
    const std::u16string longPath = u"/music/" + std::u16string(300, u'x') + u".wav";
    top->acceptsFiles = true;
    EXPECT_EQ(driver.DragFiles(mainHandle, 20, 20, {longPath, u"/b.wav"}), DROPEFFECT_COPY);
    ASSERT_EQ(top->dragged.size(), 2u);
    EXPECT_EQ(top->dragged[0], WideString(longPath.c_str())) << "the path at its full length";
    EXPECT_NE(std::find(log.begin(), log.end(), "top drop 2"), log.end());

    // A drag whose first DragOver accepted, entered again without leaving: the new files are asked
    // about afresh.
    IDataObject* first = window::CreateFileDataObject({u"/a.wav"});
    IDataObject* second = window::CreateFileDataObject({u"/c.txt"});
    const POINTL point{Left + 20, Top + 20};
    // The effect goes in as what the source allows and comes out as what the target chose, so it
    // is set again before each call.
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    main->DragEnter(first, 0, point, &effect);
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    main->DragOver(0, point, &effect);
    EXPECT_EQ(effect, DROPEFFECT_COPY);
    top->acceptsFiles = false;
    log.clear();
    effect = DROPEFFECT_COPY;
    // No DragLeave comes between. The acceptance from the first drag must be dropped here, or the
    // next DragOver would answer for files the control has not been asked about.
    main->DragEnter(second, 0, point, &effect);
    effect = DROPEFFECT_COPY;
    main->DragOver(0, point, &effect);
    EXPECT_EQ(effect, DROPEFFECT_NONE) << "the refusal of the new files counts";
    effect = DROPEFFECT_COPY;
    main->Drop(second, 0, point, &effect);
    EXPECT_EQ(effect, DROPEFFECT_NONE);
    EXPECT_EQ(std::find(log.begin(), log.end(), "top drop 1"), log.end()) << "no drop after a refusal";

    // A drop without any DragOver.
    top->acceptsFiles = true;
    // Although the control would accept, the drop is refused: DragEnter alone does not ask it, and
    // only an accepting DragOver since the last DragEnter allows a drop.
    effect = DROPEFFECT_COPY;
    main->DragEnter(first, 0, point, &effect);
    effect = DROPEFFECT_COPY;
    main->Drop(first, 0, point, &effect);
    EXPECT_EQ(effect, DROPEFFECT_NONE);
    EXPECT_EQ(std::find(log.begin(), log.end(), "top drop 1"), log.end());
    EXPECT_EQ(main->DragOver(0, point, nullptr), E_INVALIDARG);
    first->Release();
    second->Release();
}

TEST_F(OSWindowLife, TheDropTargetAnswersItsTwoInterfacesOnly)
{
    void* face = nullptr;
    EXPECT_EQ(main->QueryInterface(IID_IDropTarget, &face), S_OK);
    // The cast to IDropTarget matters: the window has several bases, and its own address need not
    // be that of the interface.
    EXPECT_EQ(face, static_cast<IDropTarget*>(main));
    // Each successful query adds a reference, which is given back here and below.
    static_cast<IDropTarget*>(face)->Release();
    EXPECT_EQ(main->QueryInterface(IID_IUnknown, &face), S_OK);
    static_cast<IUnknown*>(face)->Release();
    EXPECT_EQ(main->QueryInterface(IID_IDataObject, &face), E_NOINTERFACE);
    // The pointer still held the previous answer before this call, so null shows that a refusal
    // clears it.
    EXPECT_EQ(face, nullptr);
}

TEST_F(OSWindowLife, PowerAndDisplayChangesAreAnsweredAndOnlyTheMainWindowAsksTheApplication)
{
    OSWindow* second = Open(WS_POPUP | WS_VISIBLE, mainHandle);
    ASSERT_NE(second, nullptr);
    // Both windows answer 1 to the power message, yet the log below has a single entry: the
    // secondary window answers without asking the shell. Clearing first leaves out whatever
    // opening it may have logged.
    shell.mLog.clear();
    EXPECT_EQ(SendMessageW(mainHandle, WM_POWERBROADCAST, 18, 0), 1);
    EXPECT_EQ(SendMessageW(second->m_hWnd, WM_POWERBROADCAST, 18, 0), 1);
    EXPECT_EQ(SendMessageW(mainHandle, WM_DISPLAYCHANGE, 32, 0), 1);
    EXPECT_EQ(shell.mLog, std::vector<std::string>{"power 18"});
}

TEST_F(OSWindowLife, DisplayAndPowerChangesRepaintTheWholeWindow)
{
    RECT client{};
    GetClientRect(mainHandle, &client);
    const std::string whole = "0,0," + std::to_string(client.right) + "," + std::to_string(client.bottom);
    for (const UINT message : {UINT{WM_DISPLAYCHANGE}, UINT{WM_POWERBROADCAST}})
    {
        RectList dirty;
        // Drained first, so that what is found afterwards comes from the message alone. The loop
        // is not pumped in between, since a paint would use up the area before it is read.
        main->GetRootWindow()->TakeDirtyArea(dirty);
        SendMessageW(mainHandle, message, 0, 0);
        RectList after;
        main->GetRootWindow()->TakeDirtyArea(after);
        ASSERT_NE(after.GetHead(), nullptr) << message;
        const RectNode& node = *after.GetHead();
        EXPECT_EQ(std::to_string(node.left) + "," + std::to_string(node.top) + "," + std::to_string(node.right) +
                      "," + std::to_string(node.bottom),
                  whole)
            << message;
    }
}

TEST_F(OSWindowLife, TheProgramsClassIsRegisteredOnceWithItsStylesAndOtherRequestsGetOneAlike)
{
    // Made without Open, which uses another class name, so the handles are added to the list by
    // hand for CloseAll to close.
    auto* programWindow = new OSWindow;
    ASSERT_TRUE(programWindow->CreateEx(0, ProgramWindowClassName, nullptr, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    handles.push_back(programWindow->m_hWnd);
    auto* again = new OSWindow;
    // The class already exists by now, and a second window must still be created from it.
    ASSERT_TRUE(again->CreateEx(0, ProgramWindowClassName, nullptr, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    handles.push_back(again->m_hWnd);
    // The main window was opened under a different class name, and its class must have the same
    // style and cursor. The clipping bits are checked too, though neither window asked for them.
    for (HWND handle : {programWindow->m_hWnd, mainHandle})
    {
        EXPECT_EQ(GetClassLongPtrW(handle, GCL_STYLE), ULONG_PTR{CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS});
        EXPECT_EQ(GetClassLongPtrW(handle, GCLP_HCURSOR), reinterpret_cast<ULONG_PTR>(LoadCursorW(nullptr, IDC_ARROW)));
        const auto style = static_cast<DWORD>(GetWindowLongPtrW(handle, GWL_STYLE));
        EXPECT_EQ(style & (WS_CLIPCHILDREN | WS_CLIPSIBLINGS), WS_CLIPCHILDREN | WS_CLIPSIBLINGS);
    }
    WCHAR name[80] = {};
    GetClassNameW(programWindow->m_hWnd, name, 80);
    EXPECT_EQ(WideString(name), WideString(ProgramWindowClassName));
    // The name is spelled out, so a change to the constant fails here. Two windows share the
    // class, and the search finds the upper one, which is the newer.
    EXPECT_EQ(FindWindowA("{cbd765d0-3e45-4fce-807f-207e980055d5}_ControlPanel", nullptr), again->m_hWnd);
}

TEST_F(OSWindowLife, TheServicesMoveTheClientAreaAndKeepTheCursorAndTheZOrder)
{
    // With this frame, a client area of 120 by 90 at 300,200 needs a window at 296,176 that is 128
    // by 118. Taking the rectangle for the window's own would put the client's origin at 304,224.
    window::SetFrameInsets(mainHandle, RECT{4, 24, 4, 4});
    main->SetClientRect(RectL{300, 200, 120, 90});
    RECT client{};
    GetClientRect(mainHandle, &client);
    POINT origin{0, 0};
    ClientToScreen(mainHandle, &origin);
    EXPECT_EQ(origin.x, 300);
    EXPECT_EQ(origin.y, 200);
    EXPECT_EQ(client.right, 120);
    EXPECT_EQ(client.bottom, 90);

    // Show answers whether the window was visible before the call, not whether it is now.
    EXPECT_TRUE(main->Show(SW_HIDE)) << "it was visible";
    EXPECT_FALSE(main->Show(SW_SHOW));
    EXPECT_EQ(main->SetTopMost(true), S_OK);
    EXPECT_NE(GetWindowLongPtrW(mainHandle, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_EQ(main->SetTopMost(false), S_OK);
    EXPECT_EQ(GetWindowLongPtrW(mainHandle, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);

    const HCURSOR beam = LoadCursorW(nullptr, IDC_IBEAM);
    const HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
    // The first answer is null although the class has the arrow: the window reports the cursor set
    // through it earlier, not the class's.
    EXPECT_EQ(main->SetCursor(beam), nullptr);
    EXPECT_EQ(main->SetCursor(hand), beam);
    // The cursor is stored in the class, which other windows share and which outlives this one.
    // The fixture puts the old one back in CloseAll.
    EXPECT_EQ(GetClassLongPtrW(mainHandle, GCLP_HCURSOR), reinterpret_cast<ULONG_PTR>(hand));
    EXPECT_EQ(GetCursor(), hand);
    EXPECT_EQ(main->SetTitle(u"VANTOR 8"), S_OK);
    WCHAR title[20] = {};
    GetWindowTextW(mainHandle, title, 20);
    EXPECT_EQ(WideString(title), WideString(u"VANTOR 8"));
    EXPECT_EQ(main->RedrawNow(), S_OK);
}

TEST_F(OSWindowLife, PixelsReachTheWindowEndToEndThroughTheRenderer)
{
    auto* painted = new OSWindow;
    ASSERT_TRUE(
        painted->CreateEx(0, u"OSWindowTests", nullptr, WS_POPUP | WS_VISIBLE, 400, 300, 60, 40, nullptr, nullptr));
    handles.push_back(painted->m_hWnd);
    // Create makes a real renderer, where Open would have passed the recording one, so there are
    // pixels to read back.
    ASSERT_EQ(painted->Create(RendererTypeGdiPlus), S_OK);
    const Testing::PaintedRCPtr back =
        Testing::MakePainted(nullptr, u"back", {0, 0, 60, 40}, {Testing::SolidLook(LColor(1, 0, 0, 1))}, {1});
    // Covers x from 10 to 30 and y from 10 to 20. Of the points read below, 15,15 lies in it,
    // while 5,5 and 35,25 show the red behind it on either side.
    Testing::MakePainted(back, u"chip", {10, 10, 20, 10}, {Testing::SolidLook(LColor(0, 0, 1, 1))}, {1});
    painted->GetRootWindow()->SetRootControl(back);
    driver.Pump();
    EXPECT_EQ(window::FrontBufferPixel(painted->m_hWnd, 5, 5), 0xFFFF0000u);
    EXPECT_EQ(window::FrontBufferPixel(painted->m_hWnd, 15, 15), 0xFF0000FFu);
    EXPECT_EQ(window::FrontBufferPixel(painted->m_hWnd, 35, 25), 0xFFFF0000u);
}
TEST_F(OSWindowLife, APaintWhoseRenderingCannotStartIsSkippedAndTheWindowValidated)
{
    auto* painted = new OSWindow;
    ASSERT_TRUE(
        painted->CreateEx(0, u"OSWindowTests", nullptr, WS_POPUP | WS_VISIBLE, 400, 300, 60, 40, nullptr, nullptr));
    handles.push_back(painted->m_hWnd);
    ASSERT_EQ(painted->Create(RendererTypeOpenGL), S_OK);
    painted->GetRootWindow()->SetRootControl(
        Testing::MakePainted(nullptr, u"back", {0, 0, 60, 40}, {Testing::SolidLook(LColor(1, 0, 0, 1))}, {1}));
    // The driver has lost its device: no pass can make the GL context current.
    wgl::RefuseMakeCurrent(true);
    // Refusal starts only after the renderer exists, so it is the paint that fails and not the
    // creation.
    InvalidateRect(painted->m_hWnd, nullptr, FALSE);
    EXPECT_NO_THROW(driver.Pump());
    // The switch is not tied to this window, so it is turned back before any check and before the
    // windows are closed.
    wgl::RefuseMakeCurrent(false);
    window::TakeMessageBoxes();
    RECT update{};
    // A window left with an update region would be asked to paint again and again, failing each
    // time.
    EXPECT_FALSE(GetUpdateRect(painted->m_hWnd, &update, FALSE));
    // A paint that gave up halfway must not leave a render context entered, so the depth is back
    // at zero.
    EXPECT_EQ(painted->GetRenderer()->GetRenderContextDepth(), 0u);
}
} // namespace
} // namespace QV
