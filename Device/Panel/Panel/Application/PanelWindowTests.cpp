// The panel program's window used as a person uses it: the pointer and the keys arrive as the
// system's input and go through the window's messages to the product's skin and views.
#include "Device/Panel/Panel/Application/Application.h"

#include "Device/Panel/Panel/UI/MainControl.h"
#include "Device/Panel/Panel/UI/PanelEngine.h"
#include "Device/ZEDidivuriv/Application/Program/FrameworkProgramTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditDlg.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/Instances.h"
#include "Platform/Window/Messages.h"
#include "Platform/Window/Window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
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

// A control's place in the main window's client area.
RECT ClientRect(const LControl& control)
{
    const PointL at = control.GetRootPosition().ToPoint();
    const PointL size = PointD(control.GetRect().width, control.GetRect().height).ToPoint();
    return RECT{at.x, at.y, at.x + size.x, at.y + size.y};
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

// One value as the device-control engine reports it, by its offset from the model's first ID.
void Report(LONG offset, const VariantFast& value)
{
    LRootModuleEngine* engine = GetPanelEngine();
    const LONG first = engine != nullptr ? engine->GetRootFirstParamID() : 0;
    LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(
        NID_PARAM_MODULE_STATE_CHANGE,
        RCPtr<LRefCountedObject>(new LParamDescriptorValuePair(
            ParamDescriptorT<VariantFast>{first + offset, VariantFast()}, value))));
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
        [&](LApplication&) {
            // Sizes that grow by a step are chosen on the slider.
            const VariantFast range[] = {VariantFast(LONG(32)), VariantFast(LONG(1024)), VariantFast(LONG(32))};
            Report(3, VariantFast(range, 3));
            Report(2, VariantFast(LONG(256)));
            return true;
        },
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
} // namespace window_session
} // namespace
} // namespace QV
