// Where the skin editor and its dialogs open on an X server with no window manager: the panel
// taken to a corner of the screen by a person's hand, the editor asked for there by its keys.
#include "Device/Panel/Panel/Application/EditorSessionTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QV
{
namespace
{
// Its own names within the folder's one unit.
namespace editor_placement
{
using namespace Testing;
using namespace Testing::editor_session;

// The panel as a person starts it: its editor waits until the person asks for it.
class PanelAlone : public DisplaySession
{
public:
    using DisplaySession::DisplaySession;

protected:
    void BeforeMainLoop() override { Session::program = this; }
};

// Where an X window lies on the screen, and how large it is.
struct Shown
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

Shown Where(unsigned long xWindow)
{
    Shown shown;
    xtest::ReadPlace(Session::person, xWindow, shown.x, shown.y);
    xtest::ReadSize(Session::person, xWindow, shown.width, shown.height);
    return shown;
}

std::string Describe(const Shown& shown)
{
    return std::to_string(shown.width) + " x " + std::to_string(shown.height) + " at " + std::to_string(shown.x) +
           ", " + std::to_string(shown.y);
}

HWND PanelWindow()
{
    const IApplicationShell* shell = GetApplicationShell();
    const RCPtr<IRootWindow> main = shell != nullptr && shell->GetRootWindowCount() > 0 ? shell->GetRootWindow(0)
                                                                                       : nullptr;
    return main ? main->GetWindowHandle() : nullptr;
}

unsigned long PanelXWindow()
{
    const HWND panel = PanelWindow();
    return panel != nullptr && Session::display != nullptr ? Session::display->XWindowOf(panel) : 0;
}

class EditorPlacementOnTheDisplay : public EditorDisplayFixture
{
protected:
    // The steps by which the person takes the panel, Alt and the first button held, to the lower
    // right corner of the screen, then clicks on it and strikes Ctrl+Shift+E.
    static std::vector<Step> PanelToTheCornerThenTheEditor(Shown& panel, int screenWidth, int screenHeight)
    {
        auto grip = std::make_shared<POINT>();
        auto corner = std::make_shared<POINT>();
        return {
            Until([] { return OnTheScreen(PanelXWindow(), false); }, "the panel on the screen"),
            [grip, corner, screenWidth, screenHeight](LApplication&) {
                const Shown at = Where(PanelXWindow());
                *grip = POINT{at.x + 20, at.y + 280};
                *corner = POINT{screenWidth - at.width, screenHeight - at.height};
                xtest::HoldModifier(Session::person, xtest::KeyHeld::Alt, true);
                xtest::PointerTo(Session::person, grip->x, grip->y);
                xtest::FirstButton(Session::person, true);
                xtest::PointerTo(Session::person, grip->x + corner->x - at.x, grip->y + corner->y - at.y);
                return true;
            },
            Until(
                [corner] {
                    const Shown at = Where(PanelXWindow());
                    POINT origin{0, 0};
                    ClientToScreen(PanelWindow(), &origin);
                    return at.x == corner->x && at.y == corner->y && origin.x == corner->x &&
                           origin.y == corner->y;
                },
                "the panel dragged to the corner"),
            [&panel](LApplication&) {
                xtest::FirstButton(Session::person, false);
                xtest::HoldModifier(Session::person, xtest::KeyHeld::Alt, false);
                panel = Where(PanelXWindow());
                xtest::ClickAt(Session::person, PanelXWindow(), 20, 280);
                xtest::StrikeKey(Session::person, "E", xtest::KeyHeld::Control);
                return true;
            },
        };
    }
};

// The panel at the lower right: the editor, centred on it, and the main control's edit dialog
// opened from the editor lie whole on the screen.
TEST_P(EditorPlacementOnTheDisplay, TheEditorAndItsDialogOpenWholeOnTheScreenBesideAPanelInTheCorner)
{
    int screenWidth = 0;
    int screenHeight = 0;
    xtest::ReadScreenSize(Session::person, screenWidth, screenHeight);
    ASSERT_EQ(screenWidth, 1024);
    ASSERT_EQ(screenHeight, 768);
    Shown panel;
    Shown editor;
    Shown dialog;
    std::vector<Step> steps = PanelToTheCornerThenTheEditor(panel, screenWidth, screenHeight);
    for (Step& step : OpenMainControlsDialog())
        steps.push_back(std::move(step));
    steps.push_back([&](LApplication&) {
        const AppEditDlgRCPtr open = GetOpenAppEditDialog();
        const ControlEditDlgRCPtr shown = TheDialog();
        if (!open || !shown)
        {
            Session::GiveUp("no editor or no dialog");
            return true;
        }
        editor = Where(XWindowOf(*open));
        dialog = Where(XWindowOf(*shown));
        return true;
    });

    Run<PanelAlone>(std::move(steps));

    EXPECT_EQ(panel.x + panel.width, screenWidth) << "the panel in the corner: " << Describe(panel);
    EXPECT_EQ(panel.y + panel.height, screenHeight) << Describe(panel);
    for (const auto& [what, shown] : {std::pair{"the editor", editor}, std::pair{"the dialog", dialog}})
    {
        SCOPED_TRACE(what);
        ASSERT_GT(shown.width, 0);
        EXPECT_GE(shown.x, 0) << Describe(shown);
        EXPECT_GE(shown.y, 0) << Describe(shown);
        EXPECT_LE(shown.x + shown.width, screenWidth) << Describe(shown);
        EXPECT_LE(shown.y + shown.height, screenHeight) << Describe(shown);
    }
}

INSTANTIATE_TEST_SUITE_P(Bare, EditorPlacementOnTheDisplay, testing::Values(false),
                         [](const testing::TestParamInfo<bool>&) { return "OnABareServer"; });
} // namespace editor_placement
} // namespace
} // namespace QV
