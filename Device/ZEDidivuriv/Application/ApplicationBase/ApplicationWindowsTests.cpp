/*
 * Drives the creation of main and secondary windows on a test desktop of 1920 by 1080 with a work
 * area 1040 high, and reads the results back through ordinary window calls. Each test first builds
 * an application from a list of controls, may store a placement record in the profile, and then
 * calls CreateMainWindow, which reads that record. The main window is root window 0, and a
 * secondary window made after it is number 1. Tests of modal runs queue their step beforehand,
 * because the run holds the calling code until the window closes.
 */
#include "Device/ZEDidivuriv/Application/ApplicationBase/ApplicationBaseTestSupport.h"

#include "Device/ZEDidivuriv/Application/ApplicationBase/WindowStyle.h"
#include "Device/ZEDidivuriv/Notification/NotificationQueue.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/Instances.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

namespace QV
{
namespace
{
using namespace Testing;

// The outer rectangle in screen coordinates, as origin and size, to compare directly with the
// tables below.
RectL WindowRect(HWND window)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

std::u16string TitleOf(HWND window)
{
    // Filled with zeros, so a window without a title gives an empty text. Titles are cut at 127
    // characters.
    WCHAR text[128] = {};
    GetWindowTextW(window, text, 128);
    return text;
}

// The order of calls matters: MakeMain, then SavePlacement if wanted, then CreateMainWindow. A
// record written after CreateMainWindow would have no effect on that window.
class ApplicationWindowsTest : public ApplicationFixture
{
protected:
    // The main control at (100, 100), 400 by 300, with no limits.
    void MakeMain(const RCPtr<LLayoutDescriptor>& layout = PlacedLayout(100, 100, 400, 300),
                  std::vector<std::pair<ControlSpec, RCPtr<LLayoutDescriptor>>> others = {})
    {
        // The main control goes in front of the others under the name that CreateMainWindow looks
        // up.
        others.insert(others.begin(), {ControlSpec{.name = u"mainControl"}, layout});
        MakeApplication(others);
    }
    // Ends the application; its main window saved its placement, which goes too.
    void Restart()
    {
        // Closing comes first because it writes the placement. If the key were deleted earlier,
        // the closing window would put a record back, and the next case would start from it.
        CloseWindows();
        app = nullptr;
        platform::Registry::DeleteKey(TestProfileKey);
    }
    // Needs a main window: there is no check for an empty list.
    HWND MainHandle() const { return app->GetRootWindow(0)->GetWindowHandle(); }
    void SavePlacement(const std::vector<BYTE>& bytes)
    {
        // Section and entry must match what RestorePlacement reads. The entry's name is written
        // out here because the constant is private to the other source file, so the two have to be
        // changed together.
        winApp.WriteProfileBinary(LApplicationBase::GetWindowClassNameText(), u"WP", bytes.data(),
                                  static_cast<UINT>(bytes.size()));
    }
    // Builds the raw bytes of a record. The vector has the full size of the structure whatever
    // length says, so a test can make a record that contradicts itself; for a wrong number of
    // bytes the caller resizes the result.
    static std::vector<BYTE> PlacementRecord(RECT normal, UINT length = sizeof(WINDOWPLACEMENT),
                                             UINT showCmd = SW_SHOWNORMAL)
    {
        WINDOWPLACEMENT placement{};
        placement.length = length;
        placement.showCmd = showCmd;
        placement.rcNormalPosition = normal;
        std::vector<BYTE> bytes(sizeof placement);
        std::memcpy(bytes.data(), &placement, sizeof placement);
        return bytes;
    }
};

TEST_F(ApplicationWindowsTest, TheWindowClassNameIsOneStaticTextOfThePackageGuid)
{
    EXPECT_EQ(std::u16string(LApplicationBase::GetWindowClassNameText()),
              u"{cbd765d0-3e45-4fce-807f-207e980055d5}_ControlPanel");
    // Compares the two pointers and not the texts, so it fails if each call builds a new string.
    EXPECT_EQ(LApplicationBase::GetWindowClassNameText(), LApplicationBase::GetWindowClassNameText());
}

TEST_F(ApplicationWindowsTest, TheMainWindowIsTheFirstRootWindowWithTheCompanyTitleStyleAndIcons)
{
    RCPtr<LLayoutDescriptor> layout = PlacedLayout(100, 100, 400, 300);
    // Minimum and maximum are equal on both axes, which leaves nothing to resize and leads to the
    // fixed style checked below.
    layout->xMinimum = layout->xMaximum = LayoutLimit{false, WideString(), 0, 400};
    layout->yMinimum = layout->yMaximum = LayoutLimit{false, WideString(), 0, 300};
    MakeMain(layout);
    // Set after MakeMain, which creates the application, and before CreateMainWindow, which reads
    // the title.
    app->company = u"Quenmark";
    ASSERT_EQ(app->CreateMainWindow(1), S_OK);
    ASSERT_EQ(app->GetRootWindowCount(), 1u);
    const HWND main = MainHandle();
    EXPECT_EQ(winApp.m_pMainWnd->m_hWnd, main);
    ASSERT_NE(app->GetMainWindow(), nullptr);
    EXPECT_EQ(app->GetMainWindow()->m_hWnd, main);
    EXPECT_EQ(TitleOf(main), u"Quenmark");
    // The mask keeps the caption, border, scroll bar, system menu, sizing frame and box bits, and
    // leaves out state such as visibility.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(main, GWL_STYLE)) & 0x00FF0000u, MainStyleFixed);
    WCHAR className[128] = {};
    GetClassNameW(main, className, 128);
    EXPECT_EQ(std::u16string(className), std::u16string(LApplicationBase::GetWindowClassNameText()));
    for (WPARAM kind : {ICON_SMALL, ICON_BIG})
    {
        window::CursorIdentity icon{};
        // Asked of the window itself, so this shows that SetIcons reached both the small and the
        // big slot.
        ASSERT_TRUE(window::IdentifyIcon(reinterpret_cast<HICON>(SendMessageW(main, WM_GETICON, kind, 0)), icon));
        EXPECT_TRUE(icon.program);
        EXPECT_EQ(icon.id, 128);
    }
    EXPECT_FALSE(IsWindowVisible(main)) << "the entry shows it once its control exists";
    SendMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(app->GetMainWindow(), nullptr) << "the window deleted itself";
}

TEST_F(ApplicationWindowsTest, AMainControlTheSkinLacksRaisesInvalidControlName)
{
    MakeApplication({{ControlSpec{.name = u"other"}, PlacedLayout(0, 0, 10, 10)}});
    try
    {
        app->CreateMainWindow(1);
        // Without this line a call that throws nothing would pass the test.
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        const std::string text = error.what();
        // Parts of the text are searched for, since the whole also holds the function's name and
        // the source path.
        EXPECT_NE(text.find("Null Pointer : Invalid Control Name"), std::string::npos) << text;
        EXPECT_NE(text.find("Line 1605"), std::string::npos) << text;
    }
    // The descriptor is checked before an OSWindow is made, so the failure leaves no root window
    // behind.
    EXPECT_EQ(app->GetRootWindowCount(), 0u);
}

TEST_F(ApplicationWindowsTest, WithoutASavedPlacementTheLayoutsRectangleIsKeptInsideTheWorkArea)
{
    // In the second case 1800 + 400 passes 1920, so x becomes 1920 - 400 = 1520, and y becomes
    // 1040 - 300 = 740. From x = 10 a width of 2500 is cut to 1920 - 10 = 1910. A negative origin
    // moves to 0.
    struct Case
    {
        RectL layout;
        RectL placed;
    };
    // The work area is 1920 by 1040.
    const Case cases[] = {
        {{100, 100, 400, 300}, {100, 100, 400, 300}},
        {{1800, 900, 400, 300}, {1520, 740, 400, 300}},
        {{-50, -20, 400, 300}, {0, 0, 400, 300}},
        // Too large, it is cut at the work area's right and bottom edges.
        {{10, 10, 2500, 1200}, {10, 10, 1910, 1030}},
        {{-50, -20, 2500, 1200}, {0, 0, 1920, 1040}},
    };
    for (const Case& c : cases)
    {
        // Removes what the previous case's window saved on closing; otherwise that record would be
        // used in place of the layout.
        Restart();
        MakeMain(PlacedLayout(c.layout.x, c.layout.y, c.layout.width, c.layout.height));
        ASSERT_EQ(app->CreateMainWindow(1), S_OK);
        EXPECT_EQ(WindowRect(MainHandle()), c.placed) << c.layout.x << "," << c.layout.y;
    }
}

TEST_F(ApplicationWindowsTest, AMainControlLargerThanTheWorkAreaLeavesItsWindowWithinIt)
{
    // The work area is 1920 by 1040.
    const struct
    {
        LONG width;
        LONG height;
        // Each axis is limited by itself: 6000 by 300 loses width but keeps its height.
        RectL client;
    } cases[] = {{6000, 5000, {0, 0, 1920, 1040}}, {6000, 300, {0, 0, 1920, 300}}, {400, 300, {0, 0, 400, 300}}};
    for (const auto& c : cases)
    {
        Restart();
        MakeMain(PlacedLayout(0, 0, c.width, c.height));
        ASSERT_EQ(app->CreateMainWindow(1), S_OK);
        auto* root = dynamic_cast<LRootWindow*>(app->GetRootWindow(0).Get());
        ASSERT_NE(root, nullptr);
        // As the program shows its main window.
        ASSERT_EQ(root->CreateRootControl(u"mainControl"), S_OK);
        // Lets the control's own layout run before the window is shown. It still asks for up to
        // 6000 by 5000, and this must not push the window beyond the work area again.
        root->ProcessPendingLayouts(root->GetPendingLayoutCount());
        ShowWindow(MainHandle(), SW_SHOW);
        UpdateWindow(MainHandle());
        ASSERT_TRUE(root->GetRootControl());
        RECT client{};
        GetClientRect(MainHandle(), &client);
        EXPECT_EQ((RectL{client.left, client.top, client.right - client.left, client.bottom - client.top}), c.client)
            << c.width << " x " << c.height;
    }
}

TEST_F(ApplicationWindowsTest, ASavedPlacementIsRestoredAndPulledBackOntoTheVirtualScreenAtItsSize)
{
    // The second record is 800 by 600, so it is pulled back to x = 1920 - 800 = 1120 and y = 1080
    // - 600 = 480. The third goes to x = 0, and its bottom at 1100 is 20 too low, so y drops from
    // 500 to 480.
    struct Case
    {
        RECT saved;
        RectL placed;
    };
    // The virtual screen is 1920 by 1080.
    const Case cases[] = {
        {{300, 200, 1100, 800}, {300, 200, 800, 600}},
        {{5000, 4000, 5800, 4600}, {1120, 480, 800, 600}},
        {{-3000, 500, -2200, 1100}, {0, 480, 800, 600}},
        // Down here the work area would not hold it, but a saved place may use the whole screen.
        {{0, 1000, 400, 1080}, {0, 1000, 400, 80}},
        // A size no screen has is cut at the screen's edges before the window takes it.
        {{-5, 10, 2000000000, 1000000000}, {0, 10, 1920, 1070}},
    };
    for (const Case& c : cases)
    {
        Restart();
        MakeMain();
        // Written after Restart, which deletes the key. None of the expected places equals the
        // layout's {100, 100, 400, 300}, so an ignored record would be noticed.
        SavePlacement(PlacementRecord(c.saved));
        ASSERT_EQ(app->CreateMainWindow(1), S_OK);
        EXPECT_EQ(WindowRect(MainHandle()), c.placed) << c.saved.left << "," << c.saved.top;
    }
}

TEST_F(ApplicationWindowsTest, AMaximisedWindowComesBackMaximisedAndIsSavedSoAgain)
{
    MakeMain();
    SavePlacement(PlacementRecord({300, 200, 1100, 800}, sizeof(WINDOWPLACEMENT), SW_SHOWMAXIMIZED));
    // The first start reads the record made above, the second the one that closing the first
    // window wrote.
    for (int start = 0; start < 2; ++start)
    {
        ASSERT_EQ(app->CreateMainWindow(1), S_OK);
        EXPECT_EQ(WindowRect(MainHandle()), (RectL{0, 0, 1920, 1040})) << "over the work area, start " << start;
        WINDOWPLACEMENT placement{};
        placement.length = sizeof placement;
        ASSERT_TRUE(GetWindowPlacement(MainHandle(), &placement));
        EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWMAXIMIZED));
        // The normal rectangle must survive beneath the maximised state, so that restoring the
        // window later returns it to its old place.
        EXPECT_EQ(placement.rcNormalPosition.left, 300);
        EXPECT_EQ(placement.rcNormalPosition.bottom, 800);
        // Closing writes the placement the next start reads.
        SendMessageW(MainHandle(), WM_CLOSE, 0, 0);
        // Restart is not used here, since it would delete the record that the second start is to
        // read.
        CloseWindows();
        app = nullptr;
        MakeMain();
    }
}

TEST_F(ApplicationWindowsTest, ASavedPlaceOnTheScreenStaysWhereItWasAboveAWorkAreaThatStartsLower)
{
    // The work area starts 40 below the screen's top. The saved top of 200 is turned into 160 for
    // SetWindowPlacement, which adds the 40 again; without that conversion the window would land
    // at 240.
    window::SetMonitors({{RECT{0, 0, 1920, 1080}, RECT{0, 40, 1920, 1080}, 96}});
    MakeMain();
    SavePlacement(PlacementRecord({300, 200, 1100, 800}));
    ASSERT_EQ(app->CreateMainWindow(1), S_OK);
    EXPECT_EQ(WindowRect(MainHandle()), (RectL{300, 200, 800, 600}));
}

TEST_F(ApplicationWindowsTest, AMinimisedWindowComesBackRestoredAtItsNormalPlace)
{
    MakeMain();
    SavePlacement(PlacementRecord({300, 200, 1100, 800}, sizeof(WINDOWPLACEMENT), SW_SHOWMINIMIZED));
    ASSERT_EQ(app->CreateMainWindow(1), S_OK);
    // The record asks for a minimised window, but RestorePlacement restores an iconic one before
    // it measures and moves it.
    EXPECT_FALSE(IsIconic(MainHandle()));
    EXPECT_EQ(WindowRect(MainHandle()), (RectL{300, 200, 800, 600}));
}

TEST_F(ApplicationWindowsTest, AShortLongOrGarbledSavedPlacementIsIgnored)
{
    // The structure has 44 bytes. This record is cut to 40 and the next is lengthened to 48, both
    // with a correct length field, so the number of bytes alone gives them away.
    std::vector<BYTE> shorter = PlacementRecord({5000, 4000, 5800, 4600});
    shorter.resize(40);
    std::vector<BYTE> longer = PlacementRecord({5000, 4000, 5800, 4600});
    longer.resize(48, 0);
    // The third record has 44 bytes but claims 40. The fourth has no width, the fifth negative
    // sizes. In the last two the difference of the edges does not fit a LONG: 2000000000 +
    // 2000000000 is more than 2147483647.
    const std::vector<BYTE> records[] = {
        shorter,
        longer,
        PlacementRecord({300, 200, 1100, 800}, 40),
        PlacementRecord({300, 200, 300, 800}),
        PlacementRecord({1100, 800, 300, 200}),
        // Sizes no window can have.
        PlacementRecord({std::numeric_limits<LONG>::min(), 200, std::numeric_limits<LONG>::max(), 800}),
        PlacementRecord({300, -2000000000, 1100, 2000000000}),
    };
    for (const std::vector<BYTE>& record : records)
    {
        Restart();
        // A layout that is itself moved, to {1520, 740}, tells the first-start path from a used
        // record: {5000, 4000, 5800, 4600} would have given {1120, 480, 800, 600}.
        MakeMain(PlacedLayout(1800, 900, 400, 300));
        SavePlacement(record);
        ASSERT_EQ(app->CreateMainWindow(1), S_OK);
        // As on a first start: the layout's rectangle, inside the work area.
        EXPECT_EQ(WindowRect(MainHandle()), (RectL{1520, 740, 400, 300})) << record.size();
    }
}

// Adds three controls for secondary windows: a titled dialog, one taller than the screen, and one
// whose limits depend on its content. SetUp creates no main window, so a test that needs an owner
// calls CreateMainWindow itself, and the test without an owner relies on its absence.
class SecondaryWindowsTest : public ApplicationWindowsTest
{
protected:
    void SetUp() override
    {
        ApplicationWindowsTest::SetUp();
        RCPtr<LLayoutDescriptor> content = PlacedLayout(50, 60, 200, 100);
        // Relative limits send CreateRootWindow through the branch that sizes the window to its
        // laid-out control. One such limit would be enough.
        for (LayoutLimit* limit : {&content->xMinimum, &content->yMinimum, &content->xMaximum, &content->yMaximum})
            *limit = LayoutLimit{true, WideString(), 1, 0};
        MakeMain(PlacedLayout(100, 100, 400, 300),
                 {{ControlSpec{.name = u"dialog", .strings = {{u"LABEL", u"Settings"}}}, PlacedLayout(50, 60, 200, 100)},
                  {ControlSpec{.name = u"tall"}, PlacedLayout(50, 60, 200, 1500)},
                  {ControlSpec{.name = u"content"}, content}});
    }
    RCPtr<LControlDescriptor> Descriptor(const WCHAR* name) { return factory->FindControlDescriptor(name, nullptr); }
};

TEST_F(SecondaryWindowsTest, WithoutAnOwnerNothingIsMade)
{
    // The two overloads report the missing owner differently: this one with a null pointer, the
    // one for controls with E_FAIL.
    EXPECT_FALSE(app->CreateRootWindow(Descriptor(u"dialog"), false, true, false, false));
    EXPECT_EQ(app->GetRootWindowCount(), 0u);
    const RCPtr<LControl> control = factory->CreateControl(Descriptor(u"dialog"), nullptr);
    EXPECT_EQ(app->CreateRootWindowForControl(control, true, false, false), E_FAIL);
    EXPECT_EQ(app->GetRootWindowCount(), 0u);
}

TEST_F(SecondaryWindowsTest, ADescriptorsWindowIsOwnedTitledAndHoldsItsControl)
{
    ASSERT_EQ(app->CreateMainWindow(1), S_OK);
    const RCPtr<LRootWindow> window = app->CreateRootWindow(Descriptor(u"dialog"), false, true, false, false);
    ASSERT_TRUE(window);
    ASSERT_EQ(app->GetRootWindowCount(), 2u);
    // The list hands out interface pointers, so the root is converted before the addresses are
    // compared.
    EXPECT_EQ(app->GetRootWindow(1).Get(), static_cast<IRootWindow*>(window.Get()));
    const HWND handle = window->GetWindowHandle();
    // For a popup window GetParent answers the owner.
    EXPECT_EQ(GetParent(handle), MainHandle());
    EXPECT_EQ(TitleOf(handle), u"Settings");
    // Expected are WS_POPUP, WS_CAPTION and WS_SYSMENU and nothing else under the mask. That rules
    // out a sizing frame and both boxes, and also the visible bit, as the window is not shown yet.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(handle, GWL_STYLE)) & 0xF8FF0000u, 0x80C80000u);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(handle, GWL_EXSTYLE)) & ExStyleDialogFrame, ExStyleDialogFrame);
    ASSERT_TRUE(window->GetRootControl());
    EXPECT_EQ(ToText(window->GetRootControl()->GetName()), "dialog");
}

TEST_F(SecondaryWindowsTest, AWindowTheRootWindowListDoesNotTakeIsDestroyed)
{
    ASSERT_EQ(app->CreateMainWindow(1), S_OK);
    const auto topLevelWindows = [&] {
        int count = 0;
        // Walks the main window's siblings in Z order, hidden ones included, so a stray window
        // that was never shown is counted as well.
        for (HWND h = GetWindow(MainHandle(), GW_HWNDFIRST); h != nullptr; h = GetWindow(h, GW_HWNDNEXT))
            ++count;
        return count;
    };
    const int before = topLevelWindows();
    // The native window is still created, but the root window count stays at 1 where 2 is needed,
    // which leads into the clean-up branch.
    app->refuseRootWindows = true;
    EXPECT_FALSE(app->CreateRootWindow(Descriptor(u"dialog"), true, true, false, false));
    EXPECT_EQ(app->GetRootWindowCount(), 1u);
    EXPECT_EQ(topLevelWindows(), before) << "no window is left behind";
    app->refuseRootWindows = false;
    // The same call now succeeds and adds one window, which shows that the refusal caused the
    // failure and that the counting does notice a new window.
    ASSERT_TRUE(app->CreateRootWindow(Descriptor(u"dialog"), true, true, false, false));
    EXPECT_EQ(topLevelWindows(), before + 1);
}

TEST_F(SecondaryWindowsTest, ANullDescriptorRaises)
{
    // With an owner at hand, the null descriptor is the one thing wrong with the call.
    ASSERT_EQ(app->CreateMainWindow(1), S_OK);
    try
    {
        app->CreateRootWindow(nullptr, true, true, false, false);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        const std::string text = error.what();
        EXPECT_NE(text.find("Control descriptor is null"), std::string::npos) << text;
        EXPECT_NE(text.find("Line 1089"), std::string::npos) << text;
    }
}

TEST_F(SecondaryWindowsTest, LimitsFromTheContentSizeTheWindowToItsControl)
{
    ASSERT_EQ(app->CreateMainWindow(1), S_OK);
    const RCPtr<LRootWindow> window = app->CreateRootWindow(Descriptor(u"content"), true, true, false, false);
    ASSERT_TRUE(window);
    const RCPtr<LControl>& control = window->GetRootControl();
    ASSERT_TRUE(control);
    RECT client{};
    GetClientRect(window->GetWindowHandle(), &client);
    // The client area is compared, not the outer rectangle, because the frame comes on top of the
    // content's size.
    EXPECT_EQ(client.right, SaturatedRound(control->GetRect().width));
    EXPECT_EQ(client.bottom, SaturatedRound(control->GetRect().height));
    EXPECT_FALSE(IsWindowVisible(window->GetWindowHandle()));
}

TEST_F(SecondaryWindowsTest, AWindowTallerThanTheScreenEndsWithItsBottomOnTheScreensBottom)
{
    ASSERT_EQ(app->CreateMainWindow(1), S_OK);
    const RCPtr<LRootWindow> window = app->CreateRootWindow(Descriptor(u"tall"), true, true, false, false);
    ASSERT_TRUE(window);
    const RectL placed = WindowRect(window->GetWindowHandle());
    // The bottom edge is what counts: at 1500 or more in height the top lies at -420 or higher up,
    // off the screen.
    EXPECT_EQ(placed.y + placed.height, 1080);
    EXPECT_GE(placed.height, 1500);
}

TEST_F(SecondaryWindowsTest, AControlsWindowSitsAtTheControlsPlaceOnTheScreen)
{
    ASSERT_EQ(app->CreateMainWindow(1), S_OK);
    const RCPtr<LControl> control = factory->CreateControl(Descriptor(u"dialog"), nullptr);
    // The position is relative to the main window's client area, although the control has no
    // parent.
    control->SetBounds({30, 40}, {200, 100});
    const LONG index = app->CreateRootWindowForControl(control, true, false, false);
    ASSERT_EQ(index, 1);
    const RCPtr<IRootWindow> window = app->GetRootWindow(1);
    const HWND handle = window->GetWindowHandle();
    // The expected place is worked out from the main window's real client origin, so it holds for
    // any frame.
    POINT origin{30, 40};
    ClientToScreen(MainHandle(), &origin);
    EXPECT_EQ(WindowRect(handle), (RectL{origin.x, origin.y, 200, 100}));
    // The main window lends its renderer and its origin, but it does not become the owner.
    EXPECT_EQ(GetParent(handle), nullptr) << "top-level";
    // The very same control object is moved into the new window; it is not created again from its
    // descriptor.
    EXPECT_EQ(dynamic_cast<LRootWindow*>(window.Get())->GetRootControl().Get(), control.Get());
}

// Runs a step at the application's next idle pass.
class IdleStep : public LNotificationClient
{
public:
    explicit IdleStep(std::function<void()> stepValue) : step(std::move(stepValue))
    {
        // Registering has to come before posting, so that the client is already known when the
        // notification is delivered. Post only queues it, so the step runs later, inside the modal
        // run, and not in this constructor.
        RegisterWithDistributor(NotificationDistributorRCPtr(LNotificationCenterManager::GetDefaultCenter()),
                                u"NID_TEST_STEP", 0);
        LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(u"NID_TEST_STEP"));
    }
    // Takes the client off the distributor before its memory goes, so that no later notification
    // is sent to it.
    ~IdleStep() override { UnregisterFromAll(); }
    void ReceiveNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) override { step(); }

    // The tests' steps capture locals by reference, so those must outlive the run in which the
    // step is called.
    std::function<void()> step;
};

TEST_F(SecondaryWindowsTest, AModalRunDisablesItsOwnerAndAnswersTheCloseResult)
{
    ASSERT_EQ(app->CreateMainWindow(1), S_OK);
    const HWND main = MainHandle();
    // RunModalRootWindow takes the active root window as the one to disable, so the main window is
    // made active first.
    SetActiveWindow(main);
    const RCPtr<LControl> control = factory->CreateControl(Descriptor(u"dialog"), nullptr);
    control->SetBounds({10, 10}, {200, 100});
    // Starts as true, so the test also fails if the step was never run.
    bool ownerEnabledDuringRun = true;
    // Has to be queued before the run starts, because RunModalRootWindow does not return until
    // something closes the window. Here the step itself does so, and its 7 becomes the run's
    // result.
    const RCPtr<IdleStep> step(new IdleStep([&] {
        ownerEnabledDuringRun = IsWindowEnabled(main) != FALSE;
        ASSERT_EQ(app->GetRootWindowCount(), 2u);
        dynamic_cast<LRootWindow*>(app->GetRootWindow(1).Get())->RequestClose(7);
    }));
    EXPECT_EQ(app->RunModalRootWindow(control, true), 7);
    EXPECT_FALSE(ownerEnabledDuringRun);
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_EQ(app->GetRootWindowCount(), 1u);
}

TEST_F(SecondaryWindowsTest, TheModalWindowIsItsOwnersModalChildForTheRunOnly)
{
    ASSERT_EQ(app->CreateMainWindow(1), S_OK);
    SetActiveWindow(MainHandle());
    const RCPtr<LRootWindow> owner(dynamic_cast<LRootWindow*>(app->GetRootWindow(0).Get()));
    const RCPtr<LControl> control = factory->CreateControl(Descriptor(u"dialog"), nullptr);
    control->SetBounds({10, 10}, {200, 100});
    // Both pointers are compared after the run, when the dialog is closed, and are not
    // dereferenced there.
    const LRootWindow* childDuringRun = nullptr;
    const LRootWindow* modalWindow = nullptr;
    const RCPtr<IdleStep> step(new IdleStep([&] {
        ASSERT_EQ(app->GetRootWindowCount(), 2u);
        auto* dialog = dynamic_cast<LRootWindow*>(app->GetRootWindow(1).Get());
        modalWindow = dialog;
        childDuringRun = owner->GetModalChild().Get();
        dialog->RequestClose(3);
    }));
    EXPECT_FALSE(owner->GetModalChild());
    EXPECT_EQ(app->RunModalRootWindow(control, true), 3);
    // Rules out that the next comparison passes with two null pointers because the step did not
    // run.
    EXPECT_NE(modalWindow, nullptr);
    EXPECT_EQ(childDuringRun, modalWindow);
    // The link to the child ends with the run, so the owner is free for another modal window.
    EXPECT_FALSE(owner->GetModalChild());
}
} // namespace
} // namespace QV
