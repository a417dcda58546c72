/*
 * Drives dialogs through clicks, direct calls and window requests, and checks what a close reports
 * and when the modal loop is told to end. The fixture hosts one dialog and records two streams:
 * notifications in the spy's list, and calls to the window services in mLog. An accepted close
 * sends the closing and closed notifications and runs OnClosed at once, while EndModal follows at
 * the next idle step. The helpers therefore drain or clear their stream, so that each check sees
 * only what its own step caused. The last tests cover the modal run and the placing over an owner.
 */
#include "Device/ZEDidivuriv/Controls/Framework/Dialog.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollViewTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV::Testing
{
namespace
{
const LColor Face(0.85f, 0.85f, 0.85f, 1);
// The last name differs from the first only in case, which makes it the one ordinary button in the
// row and shows that names are matched case-sensitively.
const char16_t* const ButtonNames[] = {u"buttonOK",    u"buttonClose", u"buttonCancel", u"buttonAbort", u"buttonRetry",
                                       u"buttonIgnore", u"buttonYes",   u"buttonNo",     u"buttonok"};

// A dialog that counts its closes.
class CountingDialog : public LDialog
{
public:
    CountingDialog(const ControlRCPtr& parent, const WideString& name) : LDialog(parent, name) {}
    void OnClosed() override { ++closed; }
    // Grows with each accepted close and is never reset, so tests that close the dialog repeatedly
    // compare it with a running total.
    int closed = 0;

protected:
    ~CountingDialog() override = default;
};

// A control that will not give up the keyboard focus.
class StubbornControl : public LControl
{
public:
    StubbornControl(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}
    // Refusing the commit is what keeps the focus here when a click would move it to a button.
    bool CommitInput() override { return false; }

protected:
    ~StubbornControl() override = default;
};

// Keeps every dialog that asks open.
class Canceller : public LNotificationClient
{
public:
    void ReceiveNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification) override
    {
        // A parameter of any other type gives null from the cast and is left alone.
        if (auto* args = dynamic_cast<LCancelArgs*>(notification->GetParameter().Get()))
            args->cancel = true;
    }
};

// The dialog fills the window: a row of buttons 20 by 20 along the top, one per name, and a
// control that keeps the focus once it has it.
SkinSpec DialogSpec()
{
    SkinSpec dialog = Spec(u"dialog", u"Test.CountingDialog", 0, 0, 200, 200, {LColor(1, 1, 1, 1)});
    double x = 0;
    for (const char16_t* name : ButtonNames)
    {
        SkinSpec button = Spec(name, u"Framework.Button", x, 10, 20, 20, {Face});
        button.tabStop = 1;
        dialog.children.push_back(button);
        // Leaves a gap of 2 between buttons 20 wide. The nine buttons start at 0, 22 and so on up
        // to 176, so the last ends at 196, inside the dialog's 200.
        x += 22;
    }
    SkinSpec stubborn = Spec(u"stubborn", u"Test.Stubborn", 0, 100, 40, 20, {Face});
    stubborn.tabStop = 1;
    dialog.children.push_back(stubborn);
    return dialog;
}

class DialogTest : public FrameworkFixture
{
protected:
    DialogTest()
    {
        // Both classes have to be registered before Host builds the skin, which refers to them by
        // these names.
        mFactory.mFactory->RegisterControlClass(u"Test.CountingDialog", &LControl::Create<CountingDialog>);
        mFactory.mFactory->RegisterControlClass(u"Test.Stubborn", &LControl::Create<StubbornControl>);
        mServices.log = &mLog;
        Host(DialogSpec());
        // Null if the top control is of another class; the first test asserts that it is not.
        mDialog = RCPtr<CountingDialog>(dynamic_cast<CountingDialog*>(mTop.Get()));
        mSpy->Watch(NotificationDistributorRCPtr(mDialog.Get()), NID_DIALOG_CLOSING);
        mSpy->Watch(NotificationDistributorRCPtr(mDialog.Get()), NID_DIALOG_CLOSED);
    }
    // mLog belongs to this class and is destroyed before the inherited services, so they must let
    // go of its address here.
    ~DialogTest() override { mServices.log = nullptr; }

    void ClickButton(const char16_t* name)
    {
        // The child's rectangle is used directly as a window position, which works because the
        // dialog sits at the window's origin. The added 10 is half a button's side: buttonYes
        // starts at 132,10 and is clicked at 142,20.
        const RectD rect = mDialog->GetChild(name)->GetRect();
        const PointL centre{static_cast<LONG>(rect.x + 10), static_cast<LONG>(rect.y + 10)};
        MoveTo(centre);
        Press(centre);
        Release(centre);
    }
    // The results the window was closed with at the next idle step.
    std::vector<std::string> ClosesAtIdle()
    {
        // Entries from before the idle step are dropped, so an EndModal sent too early, during the
        // click itself, would be missing from the result and fail the test.
        mLog.clear();
        mWindow->Idle(true);
        std::vector<std::string> closes;
        for (const std::string& entry : mLog)
            if (entry.rfind("EndModal", 0) == 0)
                closes.push_back(entry);
        return closes;
    }
    // Sender and notification of each heard, the parameter left out.
    std::vector<std::string> Heard()
    {
        std::vector<std::string> heard;
        // Swapping with an empty list also clears the spy, so each call returns only what was
        // heard since the one before.
        heard.swap(mSpy->heard);
        for (std::string& entry : heard)
            entry = entry.substr(0, entry.find(' ', entry.find(' ') + 1));
        return heard;
    }

    std::vector<std::string> mLog;
    RCPtr<CountingDialog> mDialog;
};

TEST_F(DialogTest, StandardButtonsCloseWithTheirResults)
{
    const struct
    {
        const char16_t* name;
        LONG result; // 0: not a standard button
    } cases[] = {{u"buttonOK", 1},    {u"buttonClose", 1}, {u"buttonCancel", 2}, {u"buttonAbort", 3}, {u"buttonRetry", 4},
                 {u"buttonIgnore", 5}, {u"buttonYes", 6},   {u"buttonNo", 7},     {u"buttonok", 0}};
    ASSERT_TRUE(mDialog);
    // One dialog serves all the cases, so the expected count adds up, reaching 8 after buttonNo
    // and staying there for buttonok.
    int closes = 0;
    for (const auto& c : cases)
    {
        ClickButton(c.name);
        const std::vector<std::string> expected =
            c.result != 0 ? std::vector<std::string>{"dialog NID_DIALOG_CLOSING", "dialog NID_DIALOG_CLOSED"}
                          : std::vector<std::string>{};
        EXPECT_EQ(Heard(), expected) << Narrow(c.name);
        const std::vector<std::string> endModal =
            c.result != 0 ? std::vector<std::string>{"EndModal " + std::to_string(c.result)}
                          : std::vector<std::string>{};
        EXPECT_EQ(ClosesAtIdle(), endModal) << Narrow(c.name);
        closes += c.result != 0 ? 1 : 0;
        EXPECT_EQ(mDialog->closed, closes) << Narrow(c.name);
        // The ordinary button leaves the result of the case before it in place, so there is
        // nothing to compare for it.
        if (c.result != 0)
        {
            EXPECT_EQ(mDialog->GetResult(), c.result) << Narrow(c.name);
        }
    }
}

TEST_F(DialogTest, OKIsRefusedWhileAnotherControlKeepsTheFocus)
{
    // The focus has to be on the stubborn control first, since its refusal only matters once a
    // click tries to take the focus away.
    ASSERT_EQ(mDialog->GetChild(u"stubborn")->SetFocus(true), S_OK);
    ClickButton(u"buttonOK");
    EXPECT_TRUE(Heard().empty());
    EXPECT_TRUE(ClosesAtIdle().empty());
    EXPECT_EQ(mDialog->closed, 0);
    ClickButton(u"buttonCancel");
    EXPECT_EQ(ClosesAtIdle(), std::vector<std::string>{"EndModal 2"}) << "cancel needs no focus";
}

TEST_F(DialogTest, ACancellingListenerKeepsTheDialogOpen)
{
    const RCPtr<Canceller> canceller(new Canceller);
    canceller->RegisterWithDistributor(NotificationDistributorRCPtr(mDialog.Get()), NID_DIALOG_CLOSING, 0);
    // Close returns false when a listener cancels; only the closing notification has gone out by
    // then, with neither OnClosed nor EndModal following.
    EXPECT_FALSE(mDialog->Close(1));
    EXPECT_EQ(Heard(), std::vector<std::string>{"dialog NID_DIALOG_CLOSING"});
    EXPECT_TRUE(ClosesAtIdle().empty());
    EXPECT_EQ(mDialog->closed, 0);
    EXPECT_EQ(mDialog->GetResult(), 1) << "the result given is kept";
    canceller->UnregisterFromAll();
}

TEST_F(DialogTest, TheWindowsCloseBoxGivesTwo)
{
    // The close box takes the same path as a button and gives the same result as buttonCancel.
    mWindow->OnCloseRequest();
    EXPECT_EQ(Heard(), (std::vector<std::string>{"dialog NID_DIALOG_CLOSING", "dialog NID_DIALOG_CLOSED"}));
    EXPECT_EQ(ClosesAtIdle(), std::vector<std::string>{"EndModal 2"});
    EXPECT_EQ(mDialog->GetResult(), 2);
}

TEST_F(DialogTest, ADialogWithoutWindowStillReportsItsClose)
{
    // The null parent leaves this dialog outside any window, so its close can only be seen through
    // the notification and OnClosed.
    const RCPtr<CountingDialog> loose(
        dynamic_cast<CountingDialog*>(Create(Spec(u"loose", u"Test.CountingDialog", 0, 0, 50, 50), nullptr).Get()));
    ASSERT_TRUE(loose);
    mSpy->Watch(NotificationDistributorRCPtr(loose.Get()), NID_DIALOG_CLOSED);
    EXPECT_TRUE(loose->Close(3));
    EXPECT_EQ(Heard(), std::vector<std::string>{"loose NID_DIALOG_CLOSED"});
    EXPECT_EQ(loose->closed, 1);
    loose->Close();
}

TEST_F(DialogTest, RunsModallyOverItsOwnerWithItsRightEdgeOnTheOwnersWhenWider)
{
    // Declared before the owner window, which is given its address, so that it is destroyed after
    // it.
    FakeWindowOSServices ownerServices;
    ownerServices.window = reinterpret_cast<HWND>(0x10);
    ownerServices.client = RectL{100, 100, 200, 200};
    const RCPtr<LRootWindow> owner = LRootWindow::Create(nullptr, &ownerServices);
    mFactory.mShell.mRootWindows.push_back(RCPtr<IRootWindow>(owner.Get()));
    // The same handle value as the owner's services report, which is how the dialog's window is
    // tied to the owner in the shell's list.
    mServices.parent = reinterpret_cast<HWND>(0x10);
    // The owner spans 100 to 300 across and the dialog is 300 wide, so meeting right edges puts it
    // at 300 - 300 = 0. Vertically 150 to 200 already lies inside and stays.
    mServices.client = RectL{50, 150, 300, 50};
    mServices.modalResult = 1;
    LRootWindow* childDuringLoop = nullptr;
    // The modal child is set only while the loop runs, so it has to be read from inside it.
    mServices.whileModal = [&] { childDuringLoop = owner->GetModalChild().Get(); };
    mLog.clear();
    EXPECT_EQ(mDialog->DoModal(), 1);
    // The callback refers to locals of this test and must not outlast them.
    mServices.whileModal = nullptr;
    // The order counts: the window is moved before the loop starts.
    EXPECT_EQ(mLog, (std::vector<std::string>{"SetClientRect 0,150 300x50", "RunModal"}));
    EXPECT_EQ(childDuringLoop, mWindow.Get()) << "the owner knows its modal child while the loop runs";
    EXPECT_FALSE(owner->GetModalChild()) << "and forgets it after";
    // The shell's reference would otherwise keep the owner alive after ownerServices has gone out
    // of scope.
    mFactory.mShell.mRootWindows.clear();
}

TEST_F(DialogTest, WithoutOwnerItRunsWhereItStands)
{
    mServices.modalResult = 2;
    mLog.clear();
    EXPECT_EQ(mDialog->DoModal(), 2);
    // No SetClientRect entry: without an owner there is nothing to place the window over.
    EXPECT_EQ(mLog, std::vector<std::string>{"RunModal"});
}

TEST_F(DialogTest, AChildDialogDoesNotRunModally)
{
    // Its parent is the hosted dialog, so it is not the top control of a window and DoModal
    // refuses before touching the services.
    const DialogRCPtr child = CreateAs<LDialog>(Spec(u"inner", u"Framework.Dialog", 10, 150, 40, 40), mTop);
    ASSERT_TRUE(child);
    mLog.clear();
    EXPECT_EQ(child->DoModal(), E_FAIL);
    EXPECT_TRUE(mLog.empty()) << "neither moved nor shown";
}

TEST_F(DialogTest, ADialogGoesOverItsOwnersWindow)
{
    // Each axis is placed on its own. The owner spans 100 to 300 on both, so a 50 wide dialog at
    // 280 goes back to 300 - 50 = 250, and one 260 high starts at 300 - 260 = 40, above the
    // owner's top.
    const struct
    {
        RectL dialog;
        RectL owner;
        RectL placed;
    } cases[] = {
        {{150, 150, 50, 50}, {100, 100, 200, 200}, {150, 150, 50, 50}},  // inside: stays
        {{50, 20, 50, 50}, {100, 100, 200, 200}, {100, 100, 50, 50}},    // above and left: moved in
        {{280, 290, 50, 50}, {100, 100, 200, 200}, {250, 250, 50, 50}},  // past the far edges: back
        {{50, 150, 300, 50}, {100, 100, 200, 200}, {0, 150, 300, 50}},   // wider: right edges meet
        {{150, 50, 50, 260}, {100, 100, 200, 200}, {150, 40, 50, 260}},  // taller: bottom edges meet
    };
    for (const auto& c : cases)
    {
        const RectL placed = LDialog::PlaceOverOwner(c.dialog, c.owner);
        EXPECT_EQ(placed, c.placed) << c.dialog.x << "," << c.dialog.y << " " << c.dialog.width << "x"
                                    << c.dialog.height;
    }
}
} // namespace
} // namespace QV::Testing
