// The panel program's window used as a person uses it: the pointer and the keys arrive as the
// system's input and go through the window's messages to the product's skin and views.
#include "Device/Panel/Panel/Application/Application.h"
#include "Device/Panel/Panel/Application/DisplayTestSupport.h"

#include "Device/Panel/Panel/UI/MainControl.h"
#include "Device/Panel/Panel/UI/PanelEngine.h"
#include "Device/ZEDidivuriv/Application/Program/FrameworkProgramTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/MainMenu.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PanelFields.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/Instances.h"
#include "Platform/Window/Messages.h"
#include "Platform/Window/Window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace QV
{
namespace
{
// Its own names within the folder's one unit.
namespace window_session
{
using namespace Testing;

// One step of a person's session: runs at an idle pass of the program's loop, so that what the
// step before it did has gone through the window's messages; answers whether it is done.
using Step = std::function<bool(LApplication&)>;

// The panel's application running a session of steps, one per idle pass, then asking to exit
// unless the session ended the program itself.
class SessionApplication : public LApplication
{
public:
    using LApplication::LApplication;

    static inline std::vector<Step> steps;
    static inline bool exitAfterSteps = true;
    static inline size_t stepsRun = 0;

    bool OnIdle(bool firstPass) override
    {
        LApplication::OnIdle(firstPass);
        if (stepsRun < steps.size())
        {
            if (steps[stepsRun](*this))
                ++stepsRun;
            if (stepsRun == steps.size() && exitAfterSteps)
                ProgramApplication::PostExitRequest();
        }
        // A program that should have ended by itself is ended, and the test fails instead of
        // hanging.
        else if (++passesAfter == 2000)
        {
            ADD_FAILURE() << "the program did not end after the session";
            PostQuitMessage(1);
        }
        return stepsRun < steps.size() || passesAfter < 2000;
    }

private:
    size_t passesAfter = 0;
};

LRootWindow* MainRootWindow(LApplication& panel)
{
    return dynamic_cast<LRootWindow*>(panel.GetRootWindow(0).Get());
}

HWND MainWindow(LApplication& panel)
{
    LRootWindow* root = MainRootWindow(panel);
    return root != nullptr ? root->GetWindowHandle() : nullptr;
}

ControlRCPtr Part(LApplication& panel, const char16_t* name)
{
    LRootWindow* root = MainRootWindow(panel);
    return root != nullptr ? FindControl(root->GetRootControl(), name) : nullptr;
}

POINT Centre(const RECT& rect)
{
    return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

// The pointer to a point of the main window's client area.
void PointerTo(LApplication& panel, POINT client)
{
    ClientToScreen(MainWindow(panel), &client);
    window::InjectMouseMove(client);
}

// What the window shows in the rectangle, after it painted what it was waiting to paint.
std::vector<std::uint32_t> Shown(LApplication& panel, const RECT& rect)
{
    const HWND main = MainWindow(panel);
    UpdateWindow(main);
    std::vector<std::uint32_t> pixels;
    for (LONG y = rect.top; y < rect.bottom; ++y)
        for (LONG x = rect.left; x < rect.right; ++x)
            pixels.push_back(window::FrontBufferPixel(main, x, y));
    return pixels;
}

// What the window shows there once it has painted itself whole again.
std::vector<std::uint32_t> RepaintedWhole(LApplication& panel, const RECT& rect)
{
    InvalidateRect(MainWindow(panel), nullptr, TRUE);
    return Shown(panel, rect);
}

// One value as the device-control engine reports it, by its ID.
void ReportId(LONG id, const VariantFast& value)
{
    LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(
        NID_PARAM_MODULE_STATE_CHANGE,
        RCPtr<LRefCountedObject>(new LParamDescriptorValuePair(ParamDescriptorT<VariantFast>{id, VariantFast()}, value))));
}

// One value as the device-control engine reports it, by its offset from the model's first ID.
void Report(LONG offset, const VariantFast& value)
{
    LRootModuleEngine* engine = GetPanelEngine();
    ReportId((engine != nullptr ? engine->GetRootFirstParamID() : 0) + offset, value);
}

class PanelWindow : public ProgramFixture
{
protected:
    void SetUp() override
    {
        ProgramFixture::SetUp();
        SetDescriptor(ShippedDescriptor());
        SessionApplication::stepsRun = 0;
        SessionApplication::exitAfterSteps = true;
    }
    void TearDown() override
    {
        SessionApplication::steps.clear();
        ProgramFixture::TearDown();
    }
    int Run(std::vector<Step> steps)
    {
        MFCFrameworkApp<SessionApplication> program(u"Panel");
        SessionApplication::steps = std::move(steps);
        const int code = RunEntry();
        EXPECT_EQ(SessionApplication::stepsRun, SessionApplication::steps.size()) << "the session ran to its end";
        return code;
    }
};

// The steps that press one of the window's buttons and let it go: on the way, what it shows
// hovered and pressed.
std::vector<Step> PressAndRelease(const char16_t* name, std::vector<std::uint32_t>& hovered,
                                  std::vector<std::uint32_t>& pressed)
{
    auto place = std::make_shared<RECT>();
    return {
        [=](LApplication& panel) {
            const ControlRCPtr button = Part(panel, name);
            EXPECT_TRUE(button) << "the skin has its window buttons";
            if (!button)
                return true;
            *place = ClientRect(*button);
            PointerTo(panel, Centre(*place));
            return true;
        },
        [=, &hovered](LApplication& panel) {
            hovered = Shown(panel, *place);
            window::InjectButton(window::MouseButton::Left, true);
            return true;
        },
        [=, &pressed](LApplication& panel) {
            pressed = Shown(panel, *place);
            window::InjectButton(window::MouseButton::Left, false);
            return true;
        },
    };
}

TEST_F(PanelWindow, TheCloseButtonShowsItsPressedLookAndEndsTheProgramAsAltF4Does)
{
    std::vector<std::uint32_t> hovered;
    std::vector<std::uint32_t> pressed;
    SessionApplication::exitAfterSteps = false;

    EXPECT_EQ(Run(PressAndRelease(u"buttonClose", hovered, pressed)), ProgramEndedNormally);

    ASSERT_FALSE(hovered.empty());
    EXPECT_NE(pressed, hovered) << "the pressed look is its own";
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PanelWindow, TheMinimizeButtonShowsItsPressedLookAndMinimizesTheWindow)
{
    std::vector<std::uint32_t> hovered;
    std::vector<std::uint32_t> pressed;
    bool iconicBefore = true;
    bool iconicAfter = false;
    std::vector<Step> steps = PressAndRelease(u"buttonMinimize", hovered, pressed);
    steps.insert(steps.begin(), [&](LApplication& panel) {
        iconicBefore = IsIconic(MainWindow(panel)) != FALSE;
        return true;
    });
    steps.push_back([&](LApplication& panel) {
        iconicAfter = IsIconic(MainWindow(panel)) != FALSE;
        return true;
    });

    EXPECT_EQ(Run(std::move(steps)), ProgramEndedNormally);

    ASSERT_FALSE(hovered.empty());
    EXPECT_NE(pressed, hovered) << "the pressed look is its own";
    EXPECT_FALSE(iconicBefore);
    EXPECT_TRUE(iconicAfter) << "the window was asked to minimize";
}

Step OfferTwoClocks();

// The step in which the engine reports sizes that grow by a step of 32 from 32 to 1024, chosen on
// the slider, and 256 as the size in use.
Step ReportStepSizes()
{
    return [](LApplication&) {
        const VariantFast range[] = {VariantFast(LONG(32)), VariantFast(LONG(1024)), VariantFast(LONG(32))};
        Report(3, VariantFast(range, 3));
        Report(2, VariantFast(LONG(256)));
        return true;
    };
}

// A drag of the buffer-size slider's thumb: while it is held away from where it began, the track
// shows there again, as a repaint of the whole window shows it.
TEST_F(PanelWindow, WhereADraggedThumbWasTheTrackIsShownAgain)
{
    auto thumb = std::make_shared<ControlRCPtr>();
    RECT began{};
    RECT heldAt{};
    POINT grab{};
    std::vector<std::uint32_t> before;
    std::vector<std::uint32_t> during;
    std::vector<std::uint32_t> whole;
    std::vector<Step> steps = {
        // A device to choose a size for.
        OfferTwoClocks(),
        ReportStepSizes(),
        [&](LApplication& panel) {
            const ControlRCPtr slider = Part(panel, u"slider");
            *thumb = slider ? slider->GetChild(u"thumb") : nullptr;
            EXPECT_TRUE(slider && slider->IsShown(true)) << "the slider is shown";
            if (!*thumb)
                return true;
            began = ClientRect(**thumb);
            before = Shown(panel, began);
            grab = Centre(began);
            PointerTo(panel, grab);
            return true;
        },
        [&](LApplication&) {
            window::InjectButton(window::MouseButton::Left, true);
            return true;
        },
    };
    // The pointer travels right in small moves, each one painted.
    for (LONG dx = 6; dx <= 48; dx += 6)
        steps.push_back([&, dx](LApplication& panel) {
            PointerTo(panel, POINT{grab.x + dx, grab.y});
            Shown(panel, began);
            return true;
        });
    steps.push_back([&](LApplication& panel) {
        if (*thumb)
            heldAt = ClientRect(**thumb);
        during = Shown(panel, began);
        whole = RepaintedWhole(panel, began);
        window::InjectButton(window::MouseButton::Left, false);
        return true;
    });

    EXPECT_EQ(Run(std::move(steps)), ProgramEndedNormally);

    ASSERT_TRUE(*thumb);
    ASSERT_FALSE(before.empty());
    EXPECT_GE(heldAt.left, began.right) << "the thumb is held clear of where it began";
    const size_t width = static_cast<size_t>(began.right - began.left);
    const std::uint32_t knob = before[before.size() / 2 + width / 2];
    EXPECT_EQ(std::count(during.begin(), during.end(), knob), 0) << "no knob is left where the drag began";
    EXPECT_EQ(during, whole) << "what the thumb left is painted again";
}

TEST_F(PanelWindow, CtrlShiftEOpensTheSkinEditor)
{
    bool opened = false;
    bool closed = false;
    int passes = 0;
    const std::vector<Step> steps = {
        [](LApplication& panel) {
            // A click in the window gives it the keyboard, as a person's would.
            PointerTo(panel, POINT{20, 280});
            window::InjectButton(window::MouseButton::Left, true);
            window::InjectButton(window::MouseButton::Left, false);
            return true;
        },
        [](LApplication&) {
            window::InjectKey(VK_CONTROL, true);
            window::InjectKey(VK_SHIFT, true);
            window::InjectKey('E', true);
            window::InjectKey('E', false);
            window::InjectKey(VK_SHIFT, false);
            window::InjectKey(VK_CONTROL, false);
            return true;
        },
        [&](LApplication&) {
            const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
            if (!editor && ++passes < 500)
                return false;
            opened = static_cast<bool>(editor);
            closed = editor && editor->RequestClose();
            return true;
        },
    };

    EXPECT_EQ(Run(steps), ProgramEndedNormally);

    EXPECT_TRUE(opened) << "the keys opened the skin editor";
    EXPECT_TRUE(closed);
    EXPECT_TRUE(Boxes().empty());
}
// A click of the first button where the pointer is.
void Click()
{
    window::InjectButton(window::MouseButton::Left, true);
    window::InjectButton(window::MouseButton::Left, false);
}

void PressKeys(std::initializer_list<int> keys)
{
    for (int key : keys)
        window::InjectKey(key, true);
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
        window::InjectKey(*key, false);
}

RCPtr<LComboBox> Chooser(LApplication& panel, const char16_t* name)
{
    const ControlRCPtr found = Part(panel, name);
    return RCPtr<LComboBox>(dynamic_cast<LComboBox*>(found.Get()));
}

// The step in which a device is attached and offers two clock sources, internal and S/PDIF, with
// the internal one in use, as the engine reports them: the Clock Source chooser has a list to open.
Step OfferTwoClocks()
{
    return [](LApplication&) {
        const RCPtr<LHolder<LRootModuleEngine::DeviceConnectionState>> connected(
            new LHolder<LRootModuleEngine::DeviceConnectionState>());
        connected->SetValue(LRootModuleEngine::Connected);
        LNotificationCenterManager::GetDefaultCenter()->Post(
            LNotification::Create(NID_DEVICE_CONNECTION_STATE_CHANGE, connected));
        VariantFast attached;
        attached.SetBool(true);
        ReportId(-2, attached);
        constexpr LONG Spdif = 0x73706466;
        const VariantFast internal[] = {VariantFast(LONG(0)), VariantFast(LONG(0))};
        const VariantFast spdif[] = {VariantFast(Spdif), VariantFast(LONG(0))};
        const VariantFast clocks[] = {VariantFast(internal, 2), VariantFast(spdif, 2)};
        Report(7, VariantFast(clocks, 2));
        Report(6, VariantFast(LONG(0)));
        return true;
    };
}

// A click on the panel's background, which takes no focus: the window gets the keyboard.
Step ClickTheBackground()
{
    return [](LApplication& panel) {
        PointerTo(panel, POINT{20, 280});
        Click();
        return true;
    };
}

Step PressCtrlShiftE()
{
    return [](LApplication&) {
        PressKeys({VK_CONTROL, VK_SHIFT, 'E'});
        return true;
    };
}

// The steps that wait, a pass at a time, until the skin editor is open, then close it untouched.
Step EditorOpens(bool& opened)
{
    auto passes = std::make_shared<int>(0);
    return [&opened, passes](LApplication&) {
        const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
        if (!editor && ++*passes < 500)
            return false;
        opened = static_cast<bool>(editor);
        if (editor)
            editor->RequestClose();
        return true;
    };
}

// Ctrl+Shift+E still opens the editor after the Clock Source list was opened and closed in each
// way a person closes it, and the panel then clicked.
TEST_F(PanelWindow, TheWindowsKeysStillWorkAfterAChoosersListWasUsed)
{
    enum class Closing
    {
        Escape,
        ClickOnTheBox,
        PickAnItem,
    };
    for (const Closing closing : {Closing::Escape, Closing::ClickOnTheBox, Closing::PickAnItem})
    {
        SCOPED_TRACE(static_cast<int>(closing));
        SessionApplication::stepsRun = 0;
        bool listOpened = false;
        bool listClosed = false;
        bool opened = false;
        RECT box{};
        const std::vector<Step> steps = {
            OfferTwoClocks(),
            [&](LApplication& panel) {
                const RCPtr<LComboBox> chooser = Chooser(panel, u"comboBoxClockSource");
                EXPECT_TRUE(chooser);
                if (chooser)
                    box = ClientRect(*chooser);
                PointerTo(panel, POINT{box.left + 30, (box.top + box.bottom) / 2});
                Click();
                return true;
            },
            [&](LApplication& panel) {
                const RCPtr<LComboBox> chooser = Chooser(panel, u"comboBoxClockSource");
                listOpened = chooser && chooser->IsDropDownShown();
                if (closing == Closing::Escape)
                    PressKeys({VK_ESCAPE});
                else if (closing == Closing::ClickOnTheBox)
                    Click();
                else if (chooser && chooser->GetListBox())
                {
                    const RECT list = ClientRect(*chooser->GetListBox());
                    PointerTo(panel, POINT{(list.left + list.right) / 2, list.top + 16});
                    Click();
                }
                return true;
            },
            [&](LApplication& panel) {
                const RCPtr<LComboBox> chooser = Chooser(panel, u"comboBoxClockSource");
                listClosed = chooser && !chooser->IsDropDownShown();
                return true;
            },
            ClickTheBackground(),
            PressCtrlShiftE(),
            EditorOpens(opened),
        };

        EXPECT_EQ(Run(steps), ProgramEndedNormally);

        EXPECT_TRUE(listOpened);
        EXPECT_TRUE(listClosed);
        EXPECT_TRUE(opened) << "Ctrl+Shift+E after the list";
    }
}

// The square at the right of a chooser is its drop button: it shows an arrow, and a click on it
// opens the list as a click on the text does.
TEST_F(PanelWindow, AChoosersDropButtonShowsAnArrowAndOpensTheList)
{
    RECT button{};
    std::vector<std::uint32_t> square;
    bool opened = false;
    const std::vector<Step> steps = {
        OfferTwoClocks(),
        [&](LApplication& panel) {
            const RCPtr<LComboBox> chooser = Chooser(panel, u"comboBoxClockSource");
            EXPECT_TRUE(chooser);
            if (!chooser)
                return true;
            const RECT box = ClientRect(*chooser);
            button = RECT{box.right - 20, box.top + 2, box.right - 2, box.bottom - 2};
            square = Shown(panel, button);
            PointerTo(panel, Centre(button));
            Click();
            return true;
        },
        [&](LApplication& panel) {
            const RCPtr<LComboBox> chooser = Chooser(panel, u"comboBoxClockSource");
            opened = chooser && chooser->IsDropDownShown();
            return true;
        },
    };

    EXPECT_EQ(Run(steps), ProgramEndedNormally);

    ASSERT_FALSE(square.empty());
    // The skin's arrow is its accent colour on the button's face.
    constexpr std::uint32_t Accent = 0xFF7A1A;
    EXPECT_GT(std::count_if(square.begin(), square.end(), [](std::uint32_t p) { return (p & 0xFFFFFF) == Accent; }),
              8)
        << "an arrow in the square";
    EXPECT_TRUE(opened) << "a click on the drop button opens the list";
}

// The list's rows stay within its frame: its bottom edge shows the frame, as its top edge does.
TEST_F(PanelWindow, TheDropDownListsRowsStayInsideItsFrame)
{
    std::vector<std::uint32_t> top;
    std::vector<std::uint32_t> bottom;
    const std::vector<Step> steps = {
        OfferTwoClocks(),
        [&](LApplication& panel) {
            const RCPtr<LComboBox> chooser = Chooser(panel, u"comboBoxClockSource");
            EXPECT_TRUE(chooser);
            if (chooser)
                PointerTo(panel, Centre(ClientRect(*chooser)));
            Click();
            return true;
        },
        [&](LApplication& panel) {
            const RCPtr<LComboBox> chooser = Chooser(panel, u"comboBoxClockSource");
            if (!chooser || !chooser->GetListBox() || !chooser->IsDropDownShown())
            {
                ADD_FAILURE() << "the list opened";
                return true;
            }
            const RECT list = ClientRect(*chooser->GetListBox());
            // A line of the frame's middle, away from its corners, at the top and at the bottom.
            top = Shown(panel, RECT{list.left + 10, list.top + 3, list.right - 24, list.top + 4});
            bottom = Shown(panel, RECT{list.left + 10, list.bottom - 4, list.right - 24, list.bottom - 3});
            return true;
        },
    };

    EXPECT_EQ(Run(steps), ProgramEndedNormally);

    ASSERT_FALSE(top.empty());
    EXPECT_EQ(bottom, top) << "no row paints over the bottom edge";
}

// A chooser with one rate or none offers nothing to choose and shows it: its face is not that of
// a chooser that works.
TEST_F(PanelWindow, ADisabledChooserLooksDisabled)
{
    bool disabled = false;
    std::vector<std::uint32_t> working;
    std::vector<std::uint32_t> off;
    const std::vector<Step> steps = {
        OfferTwoClocks(),
        [&](LApplication&) {
            const VariantFast entries[] = {VariantFast(LONG(0)), VariantFast(LONG(-1)), VariantFast(44100.0)};
            Report(5, VariantFast(entries, 3));
            return true;
        },
        [&](LApplication& panel) {
            const RCPtr<LComboBox> rates = Chooser(panel, u"comboBoxSampleRate");
            const RCPtr<LComboBox> clock = Chooser(panel, u"comboBoxClockSource");
            EXPECT_TRUE(rates && clock);
            if (!rates || !clock)
                return true;
            disabled = !rates->IsEnabled(true);
            // Left of the text, clear of the drop button.
            const auto face = [&](const LControl& control) {
                const RECT box = ClientRect(control);
                return Shown(panel, RECT{box.left + 2, box.top + 4, box.left + 5, box.bottom - 4});
            };
            working = face(*clock);
            off = face(*rates);
            return true;
        },
    };

    EXPECT_EQ(Run(steps), ProgramEndedNormally);

    EXPECT_TRUE(disabled) << "one rate: nothing to choose";
    ASSERT_FALSE(working.empty());
    EXPECT_NE(off, working);
}

// Minimized from the "_" under the pointer and restored with the pointer elsewhere, the window
// shows "_" at rest, not hovered.
TEST_F(PanelWindow, TheMinimizeButtonIsAtRestAfterAMinimizeAndRestore)
{
    RECT place{};
    std::vector<std::uint32_t> atRest;
    std::vector<std::uint32_t> restored;
    const std::vector<Step> steps = {
        [&](LApplication& panel) {
            const ControlRCPtr button = Part(panel, u"buttonMinimize");
            EXPECT_TRUE(button);
            if (!button)
                return true;
            place = ClientRect(*button);
            atRest = Shown(panel, place);
            PointerTo(panel, Centre(place));
            return true;
        },
        [](LApplication&) {
            Click();
            return true;
        },
        [&](LApplication& panel) {
            EXPECT_TRUE(IsIconic(MainWindow(panel)));
            // As a display restores an icon.
            ShowWindow(MainWindow(panel), SW_RESTORE);
            return true;
        },
        [&](LApplication& panel) {
            restored = RepaintedWhole(panel, place);
            return true;
        },
    };

    EXPECT_EQ(Run(steps), ProgramEndedNormally);

    ASSERT_FALSE(atRest.empty());
    EXPECT_EQ(restored, atRest);
}

// The skin draws the window's caption: the window has none of the system's, and a press on the
// caption strip hands the window to the system's move.
TEST_F(PanelWindow, APressOnTheSkinsCaptionMovesTheWindowAsTheSystemsCaptionWould)
{
    std::vector<HWND> moved;
    HWND main = nullptr;
    DWORD style = 0;
    size_t movedByCaption = 0;
    // What a display does with the system's move.
    window::SetSystemMoveHandler([&](HWND window) {
        moved.push_back(window);
        return true;
    });
    const std::vector<Step> steps = {
        [&](LApplication& panel) {
            main = MainWindow(panel);
            style = static_cast<DWORD>(GetWindowLongPtrW(main, GWL_STYLE));
            // Left of the window buttons, above the device page.
            PointerTo(panel, POINT{200, 12});
            Click();
            return true;
        },
        [&](LApplication& panel) {
            movedByCaption = moved.size();
            // Below the caption a press is the page's.
            PointerTo(panel, POINT{200, 120});
            Click();
            return true;
        },
    };

    EXPECT_EQ(Run(steps), ProgramEndedNormally);
    window::SetSystemMoveHandler(nullptr);

    EXPECT_EQ(style & WS_CAPTION, 0u) << "the skin's caption is the only one";
    EXPECT_NE(style & WS_SYSMENU, 0u);
    ASSERT_EQ(movedByCaption, 1u);
    EXPECT_EQ(moved[0], main);
    EXPECT_EQ(moved.size(), 1u) << "the page does not move the window";
}

// A dialog closes on Escape and on Alt+F4 as its Cancel does, and the program goes on: the skin
// editor's window, opened with Ctrl+Shift+E. The panel then has the keyboard again, with no click.
TEST_F(PanelWindow, EscapeAndAltF4CloseADialogAndTheProgramGoesOn)
{
    for (const std::initializer_list<int>& keys :
         {std::initializer_list<int>{VK_ESCAPE}, std::initializer_list<int>{VK_MENU, VK_F4}})
    {
        SCOPED_TRACE(*keys.begin());
        SessionApplication::stepsRun = 0;
        bool opened = false;
        bool closed = false;
        bool mainLives = false;
        bool reopened = false;
        int passes = 0;
        const std::vector<Step> steps = {
            ClickTheBackground(),
            PressCtrlShiftE(),
            [&](LApplication&) {
                const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
                if (!editor && ++passes < 500)
                    return false;
                opened = static_cast<bool>(editor);
                passes = 0;
                // The editor's window has the keyboard, as a click on it would give it.
                if (editor)
                    if (const RCPtr<IRootWindow> window = editor->GetRootWindowRef())
                        SetFocus(window->GetWindowHandle());
                return true;
            },
            [keys](LApplication&) {
                PressKeys(keys);
                return true;
            },
            [&](LApplication& panel) {
                if (GetOpenAppEditDialog() && ++passes < 500)
                    return false;
                closed = !GetOpenAppEditDialog();
                mainLives = IsWindowVisible(MainWindow(panel)) != FALSE;
                return true;
            },
            PressCtrlShiftE(),
            EditorOpens(reopened),
        };

        EXPECT_EQ(Run(steps), ProgramEndedNormally);

        EXPECT_TRUE(opened);
        EXPECT_TRUE(closed) << "the dialog closed";
        EXPECT_TRUE(mainLives) << "and the panel is still there";
        EXPECT_TRUE(reopened) << "the panel's keys work again";
        EXPECT_TRUE(Boxes().empty());
    }
}
// A click at the middle of a control, in whichever window shows it.
void ClickOn(LControl& control)
{
    const RCPtr<IRootWindow> root = control.GetRootWindowRef();
    if (!root)
        return;
    POINT at = Centre(ClientRect(control));
    ClientToScreen(root->GetWindowHandle(), &at);
    window::InjectMouseMove(at);
    Click();
}

// In the skin editor's menu bar, one click on a title opens its menu: with no menu open, with
// another one open, and with its own opened by the pointer coming over it from the open one.
TEST_F(PanelWindow, OneClickOnAMenuTitleOpensItsMenuWhateverWasOpenBefore)
{
    bool opened = false;
    bool fileAfterClick = false;
    bool editAfterClick = false;
    bool fileAfterClickOnEdit = true;
    int passes = 0;
    AppEditDlgRCPtr editor;
    ComboMenuRCPtr file;
    ComboMenuRCPtr edit;
    const std::vector<Step> steps = {
        ClickTheBackground(),
        PressCtrlShiftE(),
        [&](LApplication&) {
            editor = GetOpenAppEditDialog();
            if (!editor && ++passes < 500)
                return false;
            opened = static_cast<bool>(editor);
            const MainMenuRCPtr bar = editor ? editor->GetMainMenu() : nullptr;
            if (bar && bar->GetMenuCount() >= 2)
            {
                file = bar->GetMenuControl(0);
                edit = bar->GetMenuControl(1);
            }
            if (file)
            {
                ClickOn(*file);
            }
            return true;
        },
        [&](LApplication&) {
            fileAfterClick = file && file->IsDropDownShown();
            // As a person's pointer moves: onto the next title, and a click there.
            if (edit)
            {
                ClickOn(*edit);
            }
            return true;
        },
        [&](LApplication&) {
            editAfterClick = edit && edit->IsDropDownShown();
            fileAfterClickOnEdit = file && file->IsDropDownShown();
            file = nullptr;
            edit = nullptr;
            if (editor)
                editor->RequestClose();
            editor = nullptr;
            return true;
        },
    };

    EXPECT_EQ(Run(steps), ProgramEndedNormally);

    EXPECT_TRUE(opened);
    EXPECT_TRUE(fileAfterClick) << "a click opens a menu while none is open";
    EXPECT_TRUE(editAfterClick) << "a click on Edit opens it while File is open";
    EXPECT_FALSE(fileAfterClickOnEdit);
}

// The top control of the newest window, where a modal dialog runs.
ControlRCPtr NewestTop(LApplication& panel)
{
    const RCPtr<IRootWindow> window = panel.GetRootWindow(panel.GetRootWindowCount() - 1);
    auto* root = dynamic_cast<LRootWindow*>(window.Get());
    return root != nullptr ? root->GetRootControl() : nullptr;
}

// The steps that open the skin editor and wait for it, leaving it open with the keyboard.
std::vector<Step> OpenTheEditor()
{
    auto passes = std::make_shared<int>(0);
    return {ClickTheBackground(), PressCtrlShiftE(), [passes](LApplication&) {
                const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
                if (!editor && ++*passes < 500)
                    return false;
                EXPECT_TRUE(editor) << "the keys opened the skin editor";
                if (editor)
                    if (const RCPtr<IRootWindow> window = editor->GetRootWindowRef())
                        SetFocus(window->GetWindowHandle());
                return true;
            }};
}

size_t Colours(std::vector<std::uint32_t> pixels)
{
    std::sort(pixels.begin(), pixels.end());
    return static_cast<size_t>(std::unique(pixels.begin(), pixels.end()) - pixels.begin());
}

// In "Add String Table Entry", a click near the right end of the String ID field gives it the
// caret: what is typed then lands in it.
TEST_F(PanelWindow, TheStringIdFieldTakesAClickAnywhereOnIt)
{
    ScriptedModalIdle modal;
    std::u16string typed = u"-";
    bool widthKnown = false;
    std::vector<Step> steps = OpenTheEditor();
    steps.push_back([&](LApplication& panel) {
        const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
        const ControlRCPtr add = editor && editor->GetStringTablePanel()
                                     ? editor->GetStringTablePanel()->GetChild(u"buttonAddStringTableEntry")
                                     : nullptr;
        EXPECT_TRUE(add && add->IsEnabled(true));
        if (!add)
            return true;
        modal.Then([&panel, &widthKnown] {
            const ControlRCPtr dialog = NewestTop(panel);
            const ControlRCPtr field = dialog ? dialog->GetChild(u"comboTextBoxStringTableEntryID") : nullptr;
            EXPECT_TRUE(field);
            if (!field)
                return;
            const RECT box = ClientRect(*field);
            widthKnown = box.right - box.left > 200;
            POINT at{box.right - 20, (box.top + box.bottom) / 2};
            ClientToScreen(field->GetRootWindowRef()->GetWindowHandle(), &at);
            window::InjectMouseMove(at);
            Click();
            PressKeys({'A'});
            PressKeys({'B'});
        });
        modal.Then([&panel, &typed] {
            const ControlRCPtr dialog = NewestTop(panel);
            auto* field = dialog ? dynamic_cast<LComboBox*>(dialog->GetChild(u"comboTextBoxStringTableEntryID").Get())
                                 : nullptr;
            if (field != nullptr && field->GetTextBox())
                typed = field->GetTextBox()->GetText().GetBuffer();
            if (const ControlRCPtr cancel = dialog ? dialog->GetChild(u"buttonCancel") : nullptr)
                ClickOn(*cancel);
        });
        ClickOn(*add);
        return true;
    });
    // The dialog runs from a later pass of the editor's loop.
    auto passes = std::make_shared<int>(0);
    steps.push_back([&, passes](LApplication&) {
        if (modal.Ran() < 2 && ++*passes < 500)
            return false;
        if (const AppEditDlgRCPtr editor = GetOpenAppEditDialog())
            editor->RequestClose();
        return true;
    });

    EXPECT_EQ(Run(std::move(steps)), ProgramEndedNormally);

    EXPECT_EQ(modal.Ran(), 2);
    EXPECT_TRUE(widthKnown) << "the field is as wide as the skin makes it";
    std::transform(typed.begin(), typed.end(), typed.begin(), [](char16_t c) { return c >= u'a' && c <= u'z' ? c - 32 : c; });
    EXPECT_EQ(typed, u"AB") << "the field took the caret and the keys";
    Boxes();
}

// The editor's string table: its scroll bar shows an arrow on each step button, and a click on
// the lower one scrolls the list.
TEST_F(PanelWindow, TheStringTablesScrollArrowsShowAndScroll)
{
    double before = -1;
    double after = -1;
    size_t decColours = 0;
    size_t incColours = 0;
    auto bar = std::make_shared<ControlRCPtr>();
    std::vector<Step> steps = OpenTheEditor();
    steps.push_back([&](LApplication&) {
        const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
        const ControlRCPtr list = editor && editor->GetStringTablePanel()
                                      ? editor->GetStringTablePanel()->GetChild(u"listBox2ColumnSortableStringTable")
                                      : nullptr;
        *bar = list ? list->GetChild(u"vBar") : nullptr;
        EXPECT_TRUE(*bar);
        if (!*bar)
            return true;
        const ControlRCPtr dec = (*bar)->GetChild(u"dec");
        const ControlRCPtr inc = (*bar)->GetChild(u"inc");
        EXPECT_TRUE(dec && inc) << "the bar has its step buttons";
        if (!dec || !inc)
            return true;
        decColours = Colours(ShownIn(*dec));
        incColours = Colours(ShownIn(*inc));
        before = (*bar)->GetValue();
        ClickOn(*inc);
        return true;
    });
    steps.push_back([&](LApplication&) {
        if (*bar)
            after = (*bar)->GetValue();
        if (const AppEditDlgRCPtr editor = GetOpenAppEditDialog())
            editor->RequestClose();
        return true;
    });

    EXPECT_EQ(Run(std::move(steps)), ProgramEndedNormally);

    EXPECT_GT(decColours, 1u) << "an arrow is drawn on the upper button";
    EXPECT_GT(incColours, 1u) << "and on the lower one";
    EXPECT_EQ(before, 0.0) << "the list starts at its top";
    EXPECT_GT(after, before) << "the lower arrow scrolled the list";
    Boxes();
}

// Without a device the buffer size cannot be changed: the slider and its "-" and "+" are off and
// look it; once a device is attached they work and look so.
TEST_F(PanelWindow, WithoutADeviceTheBufferSizeStepsLookOff)
{
    bool offBefore = false;
    bool onAfter = false;
    std::vector<std::uint32_t> before;
    std::vector<std::uint32_t> after;
    std::vector<std::uint32_t> knobBefore;
    std::vector<std::uint32_t> knobAfter;
    const auto look = [](LApplication& panel, bool& state, std::vector<std::uint32_t>& pixels,
                         std::vector<std::uint32_t>& knob, bool enabled) {
        const ControlRCPtr plus = Part(panel, u"buttonInc");
        const ControlRCPtr minus = Part(panel, u"buttonDec");
        const ControlRCPtr slider = Part(panel, u"slider");
        const ControlRCPtr thumb = slider ? FindControl(slider, u"thumb") : nullptr;
        EXPECT_TRUE(plus && minus && thumb && plus->IsShown(true)) << "the sizes are offered in steps";
        if (!plus || !minus || !thumb)
            return;
        state = plus->IsEnabled(true) == enabled && minus->IsEnabled(true) == enabled &&
                slider->IsEnabled(true) == enabled;
        pixels = RepaintedWhole(panel, ClientRect(*plus));
        knob = Shown(panel, ClientRect(*thumb));
    };
    const std::vector<Step> steps = {
        ReportStepSizes(),
        [&](LApplication& panel) {
            look(panel, offBefore, before, knobBefore, false);
            return true;
        },
        OfferTwoClocks(),
        [&](LApplication& panel) {
            look(panel, onAfter, after, knobAfter, true);
            return true;
        },
    };

    EXPECT_EQ(Run(steps), ProgramEndedNormally);

    EXPECT_TRUE(offBefore) << "no device: the steps and the slider are off";
    EXPECT_TRUE(onAfter) << "a device: they work";
    ASSERT_FALSE(before.empty());
    EXPECT_NE(before, after) << "and the off buttons look other than the working ones";
    ASSERT_FALSE(knobBefore.empty());
    ASSERT_EQ(knobBefore.size(), knobAfter.size());
    // Where the knob stands differs with the device's range; its colour tells whether it moves.
    const auto orange = [](const std::vector<std::uint32_t>& pixels) {
        return std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t pixel) {
            const std::uint32_t red = (pixel >> 16) & 0xFF;
            const std::uint32_t blue = pixel & 0xFF;
            return red > 0xA0 && blue < 0x40;
        });
    };
    EXPECT_EQ(orange(knobBefore), 0) << "the knob that cannot move is grey";
    EXPECT_GT(orange(knobAfter), 20) << "the knob that moves is lit";
}

// On the main control's layout page the font size inherits, so its field is off: its arrow does
// not step it, and its text as well as its arrows shows the look of an off field.
TEST_F(PanelWindow, AnUpDownThatCannotStepLooksOff)
{
    double before = -1;
    double after = -1;
    bool disabled = false;
    std::string textLook;
    std::string normalLook;
    LONG textIndex = -1;
    auto dialog = std::make_shared<ControlEditDlgRCPtr>();
    const auto field = [dialog] {
        return *dialog ? FindChildControl(ControlRCPtr(dialog->Get()),
                                          u"tabControl/pageHolder/layout/font/numericUpDownFontSize")
                       : nullptr;
    };
    const auto lookName = [](const ControlRCPtr& control, LONG index) {
        const RCPtr<LLook> look = control ? control->GetLookAt(index) : nullptr;
        return look && look->GetDescriptor() && look->GetDescriptor()->GetBaseLook()
                   ? Utf8(look->GetDescriptor()->GetBaseLook()->GetName())
                   : std::string();
    };
    auto passes = std::make_shared<int>(0);
    std::vector<Step> steps = OpenTheEditor();
    auto sent = std::make_shared<bool>(false);
    steps.push_back([&, sent](LApplication&) {
        // Opening the dialog passes through the loop's idle again: the entry is sent once.
        if (std::exchange(*sent, true))
            return false;
        const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
        EXPECT_TRUE(editor && GoToMainControl(*editor));
        return true;
    });
    steps.push_back([&, passes](LApplication&) {
        if (GetOpenControlEditDlgs().empty() && ++*passes < 500)
            return false;
        EXPECT_EQ(GetOpenControlEditDlgs().size(), 1u);
        if (GetOpenControlEditDlgs().empty())
            return true;
        *dialog = GetOpenControlEditDlgs()[0];
        if (const ControlRCPtr tab = FindChildControl(ControlRCPtr(dialog->Get()), u"tabControl/buttonHolder/layout"))
            ClickOn(*tab);
        return true;
    });
    steps.push_back([&](LApplication&) {
        const ControlRCPtr size = field();
        EXPECT_TRUE(size && size->IsShown(true)) << "the layout page shows the font size";
        if (!size || !size->GetChild(u"buttonUp") || !size->GetChild(u"textBox"))
            return true;
        disabled = !size->IsEnabled(true);
        before = EditorFields::GetValue(*size);
        ClickOn(*size->GetChild(u"buttonUp"));
        return true;
    });
    steps.push_back([&](LApplication&) {
        if (const ControlRCPtr size = field())
        {
            after = EditorFields::GetValue(*size);
            const ControlRCPtr text = size->GetChild(u"textBox");
            textLook = lookName(text, text->GetActiveLookIndex());
            normalLook = lookName(text, LTextBox::NormalLook);
            textIndex = text->GetActiveLookIndex();
        }
        *dialog = nullptr;
        if (const AppEditDlgRCPtr editor = GetOpenAppEditDialog())
            editor->RequestClose();
        return true;
    });

    EXPECT_EQ(Run(std::move(steps)), ProgramEndedNormally);

    EXPECT_TRUE(disabled) << "an inherited size is not edited";
    EXPECT_EQ(after, before) << "the arrow of the off field does not step it";
    EXPECT_EQ(textIndex, LTextBox::DisabledLook) << "its text shows the off look";
    EXPECT_NE(textLook, normalLook) << "which is not a working field's";
    Boxes();
}
} // namespace window_session
} // namespace
} // namespace QV
