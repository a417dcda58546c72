// A person's session with the panel's skin editor on an X display of the test's own, bare and under
// a window manager: the steps the program's loop runs as it waits on the display, and the pointer,
// the wheel and the keys made there by XTest, reaching the editor as a person's hand does.
#pragma once

#include "Device/Panel/Panel/Application/Application.h"
#include "Device/Panel/Panel/Application/DisplayTestSupport.h"

#include "Device/ZEDidivuriv/Application/Program/FrameworkProgramTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollBar.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollView.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Platform/Window/BackEnd.h"
#include "Platform/Window/Messages.h"
#include "Platform/Window/ModalIdleHook.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/X11/ProgramDesktop.h"
#include "Platform/Window/X11/X11TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace QV::Testing::editor_session
{
namespace xtest = window::x11::test;

// Passes of the program's loop a step waits for what the person did to arrive: a guard against a
// program that never gets there, not a measure of anything (a pass waits for the display or the
// loop's own tick).
constexpr int kPatience = 600;

// One step of the person's session, run from the program's loop, in its main loop or in the
// modal loop of a dialog; answers whether it is done.
using Step = std::function<bool(LApplication&)>;

// The session: its steps, the display the program shows its windows on, and the person's own
// connection to it.
struct Session
{
    static inline std::vector<Step> steps;
    static inline size_t next = 0;
    static inline bool turning = false;
    static inline LApplication* program = nullptr;
    static inline window::X11BackEnd* display = nullptr;
    static inline void* person = nullptr;

    static bool Done() { return next >= steps.size(); }
    static void Turn()
    {
        if (turning || program == nullptr || Done())
            return;
        turning = true;
        if (steps[next](*program))
            ++next;
        turning = false;
    }
    // A step that cannot go on ends the session.
    static void GiveUp(const std::string& why)
    {
        ADD_FAILURE() << why;
        next = steps.size();
    }
};

// The panel's application, its skin editor asked for as its loop starts, running the session's
// steps at its idle passes; it then waits on the display, where the person's input arrives.
class DisplaySession : public LApplication
{
public:
    using LApplication::LApplication;

    bool OnIdle(bool firstPass) override
    {
        LApplication::OnIdle(firstPass);
        Session::Turn();
        if (Session::Done() && !mExitPosted)
        {
            mExitPosted = true;
            ProgramApplication::PostExitRequest();
        }
        else if (mExitPosted && ++mPassesAfter == kPatience)
        {
            ADD_FAILURE() << "the program did not end after the session";
            PostQuitMessage(1);
        }
        return false;
    }

protected:
    void BeforeMainLoop() override
    {
        Session::program = this;
        LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(NID_OPEN_APP_EDITOR_REQ));
    }

private:
    bool mExitPosted = false;
    int mPassesAfter = 0;
};

inline unsigned long XWindowOf(LControl& control)
{
    const RCPtr<IRootWindow> root = control.GetRootWindowRef();
    return root && Session::display != nullptr ? Session::display->XWindowOf(root->GetWindowHandle()) : 0;
}

// Whether the display shows the X window: mapped at the top, or in a window manager's frame there
// that the manager has made its own.
inline bool OnTheScreen(unsigned long xWindow, bool managed)
{
    if (xWindow == 0)
        return false;
    for (const unsigned long top : xtest::MappedTopWindows(Session::person))
    {
        if (top == xWindow)
            return !managed;
        for (const unsigned long inside : xtest::ChildWindows(Session::person, top))
            if (inside == xWindow)
                return !xtest::FrameExtents(Session::person, xWindow).empty();
    }
    return false;
}

// The control itself is growing or shrinking on an axis.
inline bool Resizing(const LControl& control)
{
    for (int axis = 0; axis < 2; ++axis)
        if (control.IsExpanding(axis) || control.IsCollapsing(axis))
            return true;
    return false;
}

// Neither the control nor a container of it is growing or shrinking.
inline bool Settled(const LControl& control)
{
    for (const LControl* c = &control; c != nullptr; c = c->GetParent().Get())
        if (Resizing(*c))
            return false;
    return true;
}

// Nothing in the tree is growing or shrinking.
inline bool TreeSettled(LControl& top)
{
    if (Resizing(top))
        return false;
    LControl::ChildControlList& children = top.GetChildren();
    for (ULONG i = 0; i < children.GetCount(); ++i)
        if (const ControlRCPtr& child = children.GetAt(i); child && !TreeSettled(*child))
            return false;
    return true;
}

// Nothing in the control's window is growing or shrinking, and no layout waits in it: a section
// that opens elsewhere on the page moves the control after its place was read.
inline bool WindowSettled(LControl& control)
{
    const ControlRCPtr top = control.GetRootControl();
    const auto* window = dynamic_cast<LRootWindow*>(control.GetRootWindowRef().Get());
    return top && window != nullptr && window->GetPendingLayoutCount() == 0 && TreeSettled(*top);
}

// Whether the page shows the bar that the wheel moves: a page that has just grown may take a pass
// of the loop to show it.
inline bool HasVerticalBar(LControl& page)
{
    const auto* scrolling = dynamic_cast<LScrollView*>(&page);
    const ScrollbarRCPtr bar = scrolling != nullptr ? scrolling->GetVerticalBar() : nullptr;
    return bar && bar->IsShown(true) && bar->GetRect().width > 0;
}

// The person's click on the middle of a control, or of its part given in client coordinates.
inline void ClickOn(LControl& control, std::optional<POINT> at = std::nullopt)
{
    const RECT rect = ClientRect(control);
    const POINT point = at.value_or(POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2});
    xtest::ClickAt(Session::person, XWindowOf(control), point.x, point.y);
}

// The person's pointer over a point of a control's window.
inline void PointAt(LControl& control, POINT client)
{
    int x = 0;
    int y = 0;
    xtest::ReadPlace(Session::person, XWindowOf(control), x, y);
    xtest::PointerTo(Session::person, x + client.x, y + client.y);
}

using Locate = std::function<ControlRCPtr()>;

// The step that waits until the condition holds.
inline Step Until(std::function<bool()> done, std::string what)
{
    auto passes = std::make_shared<int>(0);
    return [=](LApplication&) {
        if (done())
            return true;
        if (++*passes == kPatience)
            Session::GiveUp("never: " + what);
        return false;
    };
}

// The step that waits until the control is there, shown, settled and on the screen, then clicks
// on it (or on the point of its window that at gives).
inline Step Click(Locate locate, std::string what, std::function<POINT(const LControl&)> at = nullptr, bool managed = false)
{
    auto passes = std::make_shared<int>(0);
    return [=](LApplication&) {
        const ControlRCPtr control = locate();
        if (control && control->IsShown(true) && WindowSettled(*control) && OnTheScreen(XWindowOf(*control), managed))
        {
            ClickOn(*control, at ? std::optional<POINT>(at(*control)) : std::nullopt);
            return true;
        }
        if (++*passes == kPatience)
            Session::GiveUp("no " + what + " to click");
        return false;
    };
}

// The step that strikes a key, with a modifier held, at the window that has the keyboard.
inline Step Strike(std::string keysym, xtest::KeyHeld held = xtest::KeyHeld::None)
{
    return [=](LApplication&) {
        xtest::StrikeKey(Session::person, keysym.c_str(), held);
        return true;
    };
}

// The step that types text, key by key, at the window that has the keyboard.
inline Step Type(std::string text)
{
    return [=](LApplication&) {
        xtest::TypeText(Session::person, text);
        return true;
    };
}

// The steps that turn the wheel over the page, a notch at a time, until the control lies whole
// in the part of the page that shows; each notch must move the page.
inline Step WheelUntilShown(Locate page, Locate control, std::string what)
{
    struct State
    {
        bool turned = false;
        double offset = 0;
        int passes = 0;
        int notches = 0;
        int barless = 0;
    };
    auto state = std::make_shared<State>();
    return [=](LApplication&) {
        const ControlRCPtr view = page();
        const ControlRCPtr target = control();
        if (!view || !target)
        {
            Session::GiveUp("no page or no " + what);
            return true;
        }
        const double offset = view->GetScrollOffset().y;
        if (state->turned && offset == state->offset)
        {
            if (++state->passes == kPatience)
                Session::GiveUp("the wheel did not scroll the page towards " + what);
            return false;
        }
        state->turned = false;
        state->passes = 0;
        if (!WindowSettled(*target))
            return false;
        const RECT shows = ClientRect(*view);
        const LONG top = shows.top;
        const LONG bottom = top + static_cast<LONG>(view->GetClientArea().height);
        const RECT at = ClientRect(*target);
        if (at.top >= top && at.bottom <= bottom)
            return true;
        if (!HasVerticalBar(*view))
        {
            if (++state->barless == kPatience)
                Session::GiveUp("no bar to scroll the page towards " + what);
            return false;
        }
        if (++state->notches > 200)
        {
            Session::GiveUp(what + " never came into view");
            return true;
        }
        // Over the page, right of its sections, where nothing else takes the wheel.
        PointAt(*view, POINT{shows.right - 60, (shows.top + shows.bottom) / 2});
        state->turned = true;
        state->offset = offset;
        xtest::TurnWheel(Session::person, at.top < top ? -1 : 1);
        return false;
    };
}

class EditorDisplayFixture : public ProgramFixture, public testing::WithParamInterface<bool>
{
protected:
    // The editor's dialogs are larger than the smallest screens; this one holds them whole.
    static void SetUpTestSuite() { server = new xtest::Xvfb("1024x768x24"); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        ProgramFixture::SetUp();
        if (server->Name().empty())
        {
            if (std::getenv("CI") != nullptr)
                FAIL() << "Xvfb could not be started; scripts/deps installs it";
            GTEST_SKIP() << "Xvfb could not be started (scripts/deps installs it)";
        }
        SetDescriptor(ShippedDescriptor());
        displayName.emplace("DISPLAY", server->Name());
        backEnd.emplace(window::kBackEndVariable, "x11");
        if (Managed())
        {
            manager = std::make_unique<xtest::WindowManager>(server->Name());
            if (!manager->Running())
            {
                if (std::getenv("CI") != nullptr)
                    FAIL() << "openbox could not be started; scripts/deps installs it";
                GTEST_SKIP() << "openbox could not be started (scripts/deps installs it)";
            }
        }
        Session::person = xtest::OpenDisplay(server->Name());
        ASSERT_NE(Session::person, nullptr);
    }
    void TearDown() override
    {
        Session::steps.clear();
        Session::next = 0;
        Session::program = nullptr;
        Session::display = nullptr;
        xtest::CloseDisplay(std::exchange(Session::person, nullptr));
        window::SetModalIdleHook(nullptr);
        window::DropMessageBoxAnswers();
        manager.reset();
        backEnd.reset();
        displayName.reset();
        ProgramFixture::TearDown();
    }

    // The panel run on the display with the session's steps, also within the dialogs' own loops;
    // the edits left unsaved are not saved at its end. The program is the session's application,
    // which opens the editor as its loop starts, or one of its kind.
    template <class Program = DisplaySession>
    void Run(std::vector<Step> steps)
    {
        window::ProgramDesktop desktop;
        ASSERT_TRUE(desktop.IsShown()) << desktop.Description();
        Session::display = desktop.Display();
        Session::steps = std::move(steps);
        Session::next = 0;
        window::SetModalIdleHook([](HWND) {
            Session::Turn();
            // Where the person acts: the dialog's loop waits on the display until something comes.
            WaitMessage();
        });
        for (int i = 0; i < 4; ++i)
            window::ScriptMessageBoxAnswer(IDNO);
        {
            MFCFrameworkApp<Program> program(u"Panel");
            EXPECT_EQ(RunEntry(), ProgramEndedNormally);
        }
        window::SetModalIdleHook(nullptr);
        EXPECT_TRUE(Session::Done()) << "the session stopped at step " << Session::next;
        Session::display = nullptr;
    }

public:
    bool Managed() const { return GetParam(); }

    // The steps that wait for the skin editor on the screen, then open the main control's edit
    // dialog through the editor's go-to-child menu, as its entry does.
    std::vector<Step> OpenMainControlsDialog()
    {
        const bool managed = Managed();
        return {
            Until(
                [managed] {
                    const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
                    return editor && OnTheScreen(XWindowOf(*editor), managed);
                },
                "the skin editor on the screen"),
            [](LApplication&) {
                const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
                if (!editor || !GoToMainControl(*editor))
                    Session::GiveUp("no go-to-child menu");
                return true;
            },
            Until(
                [managed] {
                    const std::vector<ControlEditDlgRCPtr>& open = GetOpenControlEditDlgs();
                    return open.size() == 1 && OnTheScreen(XWindowOf(*open[0]), managed);
                },
                "the main control's dialog on the screen"),
        };
    }

    // The steps of the above, then a click on the dialog's Look List tab, waiting for its page.
    std::vector<Step> OpenTheLookListPage()
    {
        std::vector<Step> steps = OpenMainControlsDialog();
        steps.push_back(Click([] { return Dialog(u"tabControl/buttonHolder/looklist"); }, "Look List tab", nullptr,
                              Managed()));
        steps.push_back(Until(
            [] {
                const ControlRCPtr page = LookListPage();
                return page && page->IsShown(true);
            },
            "the Look List page"));
        return steps;
    }

    static ControlEditDlgRCPtr TheDialog()
    {
        const std::vector<ControlEditDlgRCPtr>& open = GetOpenControlEditDlgs();
        return open.size() == 1 ? open[0] : nullptr;
    }
    static ControlRCPtr Dialog(const std::u16string& path)
    {
        const ControlEditDlgRCPtr dialog = TheDialog();
        return dialog ? FindChildControl(ControlRCPtr(dialog.Get()), path) : nullptr;
    }
    static ControlRCPtr LookListPage() { return Dialog(u"tabControl/pageHolder/looklist"); }
    // A control of the base look's panel on the Look List page.
    static ControlRCPtr BaseLook(const std::u16string& path)
    {
        return Dialog(u"tabControl/pageHolder/looklist/tabControl/pageHolder/originalLook/" + path);
    }
    // The look the Look List page shows, in the dialog's copy of the descriptor.
    static RCPtr<LLookDescriptor> ShownLook()
    {
        const ControlEditDlgRCPtr dialog = TheDialog();
        const RCPtr<LControlDescriptor> edited = dialog ? dialog->GetEditedCopy() : nullptr;
        const auto* selected = dynamic_cast<LComboBox*>(
            Dialog(u"tabControl/pageHolder/looklist/panelAddRemoveSelectLook/comboBoxSelectedLook").Get());
        if (!edited || !edited->GetSkinDescriptor() || !edited->GetSkinDescriptor()->GetLookList() ||
            selected == nullptr || selected->GetSelectedIndex() < 0)
            return nullptr;
        const LookList& looks = *edited->GetSkinDescriptor()->GetLookList();
        const ULONG index = static_cast<ULONG>(selected->GetSelectedIndex());
        return index < looks.GetCount() ? looks.GetData()[index] : nullptr;
    }

protected:
    static inline xtest::Xvfb* server = nullptr;
    std::optional<xtest::ScopedVariable> displayName;
    std::optional<xtest::ScopedVariable> backEnd;
    std::unique_ptr<xtest::WindowManager> manager;
};

// The drop button at the right end of a combo box.
inline POINT DropButton(const LControl& combo)
{
    const RECT box = ClientRect(combo);
    return POINT{box.right - 8, (box.top + box.bottom) / 2};
}
} // namespace QV::Testing::editor_session
