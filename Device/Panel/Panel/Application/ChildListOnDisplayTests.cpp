// The control edit dialog's child list used as a person uses it on an X display, bare and under
// openbox: the panel program runs on its desktop as a user starts it, and the pointer and the keys
// are the X server's (XTest), made on a connection of the test's own.
#include "Device/Panel/Panel/Application/Application.h"
#include "Device/Panel/Panel/Application/DisplayTestSupport.h"

#include "Device/ZEDidivuriv/Application/Program/FrameworkProgramTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxItem.h"
#include "Device/ZEDidivuriv/Controls/Framework/MultiColumnListBox.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditStringPropertyPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"
#include "Platform/Win32/Threads.h"
#include "Platform/Window/BackEnd.h"
#include "Platform/Window/Messages.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/X11/ProgramDesktop.h"
#include "Platform/Window/X11/X11TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace QV
{
namespace
{
// Its own names within the folder's one unit.
namespace child_list_on_display
{
using namespace Testing;
namespace xtest = window::x11::test;

// One step of the session, run at an idle pass of the program's loop; answers whether it is done.
// A step that waits for what the display sends is asked again at the next pass.
using Step = std::function<bool(LApplication&)>;

// The panel's application that opens the skin editor as its loop starts and runs the steps, then
// asks to exit.
class DisplayedSession : public LApplication
{
public:
    using LApplication::LApplication;

    static inline std::vector<Step> steps;
    static inline size_t stepsRun = 0;
    // Passes a step may wait: a guard against a session that never gets there, no measure.
    static constexpr int kPatience = 3000;

    bool OnIdle(bool firstPass) override
    {
        LApplication::OnIdle(firstPass);
        // A step that opens a window pumps the loop again: it must not run inside itself.
        if (acting)
            return true;
        if (stepsRun < steps.size())
        {
            acting = true;
            const bool done = steps[stepsRun](*this);
            acting = false;
            if (!done && ++waited == kPatience)
            {
                ADD_FAILURE() << "step " << stepsRun << " never came due";
                stepsRun = steps.size();
            }
            if (done)
            {
                ++stepsRun;
                waited = 0;
            }
            if (stepsRun == steps.size())
                ProgramApplication::PostExitRequest();
        }
        return stepsRun < steps.size();
    }

protected:
    void BeforeMainLoop() override
    {
        LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(NID_OPEN_APP_EDITOR_REQ));
    }

private:
    int waited = 0;
    bool acting = false;
};

// Keeps the program's loop turning while a step waits, so that a wait that never ends fails
// instead of holding the test.
class LoopTicker
{
public:
    explicit LoopTicker(DWORD thread) : mThread([this, thread] {
        while (!mStop)
        {
            PostThreadMessageW(thread, WM_NULL, 0, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    })
    {
    }
    ~LoopTicker()
    {
        mStop = true;
        mThread.join();
    }
    LoopTicker(const LoopTicker&) = delete;
    LoopTicker& operator=(const LoopTicker&) = delete;

private:
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

// The child list of the only open control edit dialog; null before it opens.
MultiColumnListBoxRCPtr ChildList()
{
    if (GetOpenControlEditDlgs().size() != 1)
        return nullptr;
    const ControlRCPtr panel = FindChildControl(ControlRCPtr(GetOpenControlEditDlgs()[0].Get()),
                                                u"tabControl/pageHolder/class/panelViewChildren");
    auto* children = dynamic_cast<LControlEditStringPropertyPanel*>(panel.Get());
    return children != nullptr ? children->GetList() : nullptr;
}

LONG RowOf(LMultiColumnListBox& list, const char16_t* child)
{
    return list.FindItemByText(WideString(child), 1, true);
}

// The layout order the dialog's copy gives a child; -1 without one.
LONG LayoutOrderOf(const char16_t* child)
{
    if (GetOpenControlEditDlgs().size() != 1)
        return -1;
    const RCPtr<LControlDescriptor>& edited = GetOpenControlEditDlgs()[0]->GetEditedCopy();
    const ControlDescriptorList* children = edited ? edited->GetChildren() : nullptr;
    for (ULONG i = 0; children != nullptr && i < children->GetCount(); ++i)
        if (const RCPtr<LControlDescriptor>& found = *children->GetAt(i);
            found && found->GetControlName() == WideString(child) && found->GetLayout())
            return found->GetLayout()->lOrder;
    return -1;
}

constexpr LONG LayoutOrderColumn = 2;

// What one session saw.
struct Seen
{
    LONG closeBefore = -1;
    LONG statusAfterZero = -1;
    LONG statusRowAfterZero = -1;
    LONG selectedAfterZero = -1;
    LONG statusAfterSeven = -1;
    LONG closeAfterSeven = -1;
};

class ChildListOnDisplay : public ProgramFixture
{
protected:
    void SetUp() override
    {
        ProgramFixture::SetUp();
        SetDescriptor(ShippedDescriptor());
    }
    void TearDown() override
    {
        DisplayedSession::steps.clear();
        ProgramFixture::TearDown();
    }

    // The panel on a server of its own, under openbox when asked: statusBar's layout order set to
    // 0 in its cell with Enter, then 7 typed and Enter.
    void Run(bool underOpenbox, Seen& seen)
    {
        xtest::Xvfb server;
        std::unique_ptr<xtest::WindowManager> manager;
        if (!server.Name().empty() && underOpenbox)
            manager = std::make_unique<xtest::WindowManager>(server.Name());
        if (server.Name().empty() || (underOpenbox && !manager->Running()))
        {
            if (std::getenv("CI") != nullptr)
                FAIL() << "Xvfb and openbox could not be started; scripts/deps installs them";
            GTEST_SKIP() << "Xvfb or openbox could not be started (scripts/deps installs them)";
        }
        void* person = xtest::OpenDisplay(server.Name());
        ASSERT_NE(person, nullptr);
        const xtest::ScopedVariable display("DISPLAY", server.Name());
        const xtest::ScopedVariable backEnd(window::kBackEndVariable, "x11");
        const window::ProgramDesktop desktop;
        ASSERT_TRUE(desktop.IsShown()) << desktop.Description();

        auto cell = std::make_shared<RCPtr<LListBoxItem>>();
        DisplayedSession::stepsRun = 0;
        DisplayedSession::steps = {
            // The main control's dialog, as the editor's go-to-child menu opens it.
            [](LApplication&) {
                const AppEditDlgRCPtr editor = GetOpenAppEditDialog();
                if (!editor)
                    return false;
                EXPECT_TRUE(GoToMainControl(*editor));
                return true;
            },
            // A click on statusBar's layout order, once the dialog is on the display.
            [&, cell](LApplication&) {
                const MultiColumnListBoxRCPtr list = ChildList();
                const RCPtr<IRootWindow> root = list ? list->GetRootWindowRef() : nullptr;
                const unsigned long shown = root ? desktop.Display()->XWindowOf(root->GetWindowHandle()) : 0;
                if (shown == 0)
                    return false;
                const LONG row = RowOf(*list, u"statusBar");
                const ListBoxRCPtr column = list->GetColumn(LayoutOrderColumn);
                const LONG at = row >= 0 && column ? column->GetItemControlIndex(row) : -1;
                *cell = at >= 0 ? column->GetItemControl(at) : nullptr;
                EXPECT_TRUE(*cell) << "statusBar's layout order is shown";
                if (!*cell)
                    return true;
                seen.closeBefore = LayoutOrderOf(u"buttonClose");
                const RECT place = ClientRect(**cell);
                xtest::ClickAt(person, shown, (place.left + place.right) / 2, (place.top + place.bottom) / 2);
                return true;
            },
            // Its editor open: the order replaced by 0, and Enter.
            [&, cell](LApplication&) {
                if (!*cell || !(*cell)->GetEditor() || !(*cell)->GetEditor()->IsShown(false))
                    return false;
                for (const char* key : {"End", "BackSpace", "BackSpace", "BackSpace", "0", "Return"})
                    xtest::StrikeKey(person, key);
                return true;
            },
            // The list sorted again: 7 typed, and Enter.
            [&](LApplication&) {
                const MultiColumnListBoxRCPtr list = ChildList();
                if (!list || LayoutOrderOf(u"statusBar") != 0 || RowOf(*list, u"statusBar") != 0)
                    return false;
                seen.statusAfterZero = LayoutOrderOf(u"statusBar");
                seen.statusRowAfterZero = RowOf(*list, u"statusBar");
                const std::vector<ULONG>& selected = list->GetSelectedIndices();
                seen.selectedAfterZero = selected.size() == 1 ? static_cast<LONG>(selected[0]) : -1;
                for (const char* key : {"7", "Return"})
                    xtest::StrikeKey(person, key);
                return true;
            },
            // Whichever child took the 7.
            [&](LApplication&) {
                const LONG status = LayoutOrderOf(u"statusBar");
                const LONG close = LayoutOrderOf(u"buttonClose");
                if (status == 0 && close == seen.closeBefore)
                    return false;
                seen.statusAfterSeven = status;
                seen.closeAfterSeven = close;
                *cell = nullptr;
                // Leaving asks whether to keep the edits: no.
                window::ScriptMessageBoxAnswer(IDNO);
                window::ScriptMessageBoxAnswer(IDNO);
                return true;
            },
        };
        {
            MFCFrameworkApp<DisplayedSession> program(u"Panel");
            const LoopTicker ticker(GetCurrentThreadId());
            EXPECT_EQ(RunEntry(), ProgramEndedNormally);
        }
        EXPECT_EQ(DisplayedSession::stepsRun, DisplayedSession::steps.size()) << "the session ran to its end";
        Boxes();
        window::DropMessageBoxAnswers();
        xtest::CloseDisplay(person);
    }
};

// statusBar's layout order set to 0 in its cell with Enter: the list sorts again and statusBar's
// row moves to the top, where the selection follows it. The 7 typed next goes to statusBar, whose
// cell the edit follows; buttonClose, which came into statusBar's old row, keeps its order.
TEST_F(ChildListOnDisplay, AnOpenCellEditorEditsTheChildItWasOpenedOnAfterTheListSorts)
{
    const std::pair<const char*, bool> desktops[] = {{"bare", false}, {"under openbox", true}};
    for (const auto& [name, underOpenbox] : desktops)
    {
        SCOPED_TRACE(name);
        Seen seen;
        Run(underOpenbox, seen);
        if (IsSkipped() || HasFatalFailure())
            return;
        EXPECT_EQ(seen.statusAfterZero, 0);
        EXPECT_EQ(seen.statusRowAfterZero, 0) << "the list sorted statusBar to the top";
        EXPECT_EQ(seen.selectedAfterZero, 0) << "and the selection followed it";
        EXPECT_EQ(seen.statusAfterSeven, 7) << "the 7 went to statusBar";
        EXPECT_EQ(seen.closeAfterSeven, seen.closeBefore) << "buttonClose kept its order";
    }
}
} // namespace child_list_on_display
} // namespace
} // namespace QV
