/*
 * Tests keyboard travel through a small tree of nested panels: Tab order, Ctrl+Tab, hot keys of
 * siblings and keys nobody handles. Logging controls and panels write what reaches them into one
 * shared list, which the fixture owns and publishes through a global pointer. Tests set the focus,
 * deliver a key to the window and compare the control now focused, the log or the path stored in
 * the key. The fixture registers the logging classes before it builds the tree, because the
 * specifications refer to them by name.
 */
#include "Device/ZEDidivuriv/Controls/Framework/ScrollViewTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace QV::Testing
{
namespace
{
// The factory creates the logging controls, so the list cannot be passed to their constructors.
// Null switches the logging off.
std::vector<std::string>* gHeard = nullptr;

std::string PathOf(const LKeyParam& key)
{
    // Joins the names in the order in which the key was passed on, such as "n2 nested outer"; an
    // entry that is not a control shows as "?".
    std::string path;
    for (ULONG i = 0; i < key.mObjects.GetCount(); ++i)
    {
        const auto* control = dynamic_cast<const LControl*>(key.mObjects.GetAt(i)->Get());
        path += (path.empty() ? "" : " ") + (control != nullptr ? Narrow(control->GetName()) : std::string("?"));
    }
    return path;
}

// A control that logs the commands handed to it.
class CommandLogger : public LControl
{
public:
    CommandLogger(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

    void ReceiveNotification(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification) override
    {
        const std::string id = Narrow(GetIDText(notification->GetID()));
        // A command handed straight to the control arrives without a distributor; notifications
        // from a distributor and sibling keys would clutter the log.
        if (gHeard != nullptr && id != "NID_SIBLING_KEY" && !distributor)
            gHeard->push_back(Narrow(GetName()) + " " + id);
        LControl::ReceiveNotification(distributor, notification);
    }

protected:
    ~CommandLogger() override = default;
};

// A panel that logs the Tab keys passed to it, with their path.
class RecordingPanel : public LPanel
{
public:
    RecordingPanel(const ControlRCPtr& parent, const WideString& name) : LPanel(parent, name) {}

    LONG MoveFocus(const RCPtr<LKeyParam>& key) override
    {
        // Logged before the base class runs, so the path names those that passed the key here and
        // not yet this panel.
        if (gHeard != nullptr && key)
            gHeard->push_back(Narrow(GetName()) + ((key->mKey.code & KeyCode::CtrlBit) != 0 ? " Ctrl+Tab" : " Tab") +
                              " from " + PathOf(*key));
        return LPanel::MoveFocus(key);
    }

protected:
    ~RecordingPanel() override = default;
};

// A small logging control; the tab stop sets its place among its siblings in Tab order.
SkinSpec Control(const char16_t* name, double x, LONG tabStop)
{
    SkinSpec spec = Spec(name, u"Test.Logger", x, 5, 10, 10);
    spec.tabStop = tabStop;
    return spec;
}

SkinSpec Group(const char16_t* name, const char16_t* className, double x, LONG tabStop, std::vector<SkinSpec> children)
{
    SkinSpec spec = Spec(name, className, x, 30, 60, 40);
    spec.tabStop = tabStop;
    spec.children = std::move(children);
    return spec;
}

// A top-level panel holding a, an outer panel (a nested panel with n1 and n2, then m), and b.
class PanelTest : public FrameworkFixture
{
protected:
    PanelTest()
    {
        gHeard = &mHeard;
        mFactory.mFactory->RegisterControlClass(u"Test.Logger", &LControl::Create<CommandLogger>);
        mFactory.mFactory->RegisterControlClass(u"Test.RecordingPanel", &LControl::Create<RecordingPanel>);
        // The shell gets a plain pointer, while the mAppKeys member keeps the manager alive for
        // the test.
        mFactory.mShell.mHotKeyManager = mAppKeys.Get();
        SkinSpec top = Spec(u"top", u"Framework.Panel", 0, 0, 200, 200);
        top.children = {
            Control(u"a", 0, 1),
            Group(u"outer", u"Test.RecordingPanel", 20, 2,
                  {Group(u"nested", u"Test.RecordingPanel", 0, 1, {Control(u"n1", 0, 1), Control(u"n2", 20, 2)}),
                   Control(u"m", 40, 2)}),
            Control(u"b", 100, 3),
        };
        Host(top);
        // Lets the window settle and then empties the log, so tests see just what their own keys
        // cause.
        mWindow->Idle(false);
        mHeard.clear();
    }
    // The members are destroyed before the base fixture, so a control still alive then must not
    // write into the list that is gone.
    ~PanelTest() override { gHeard = nullptr; }

    ControlRCPtr Find(const char16_t* name)
    {
        // Gives the first match or null, which is why tests that create controls in a loop close
        // them before the next round.
        std::vector<ControlRCPtr> found;
        mTop->FindAllByName(name, found);
        return found.empty() ? nullptr : found[0];
    }
    // The name of the control holding the focus.
    std::string Focused()
    {
        std::vector<ControlRCPtr> all;
        mTop->CollectDescendants(all);
        for (const ControlRCPtr& control : all)
            if (control->HasFocus())
                return Narrow(control->GetName());
        return "none";
    }
    RCPtr<LKeyParam> Deliver(ULONG virtualKey, ULONG modifiers = 0)
    {
        const RCPtr<LKeyParam> key(new LKeyParam(KeyCode::FromKeyEvent(virtualKey, true, false, modifiers), 0));
        mWindow->DeliverKey(key);
        // Handing the key back lets a test read the path collected on the way.
        return key;
    }

    // Declared ahead of the two members below, since members are built in this order: the client
    // takes the list's address and the manager takes the client.
    std::vector<std::string> mHeard;
    RCPtr<LoggingClient> mAppCommands{new LoggingClient(&mHeard)};
    RCPtr<LGlobalHotKeyManager> mAppKeys{new LGlobalHotKeyManager(NotificationReceiverRCPtr(mAppCommands.Get()))};
};

constexpr ULONG PanelTabKey = 9;

TEST_F(PanelTest, TabMovesWithinANestedPanelAndLeavesItAtItsEnds)
{
    // From n2 forwards, the nested panel finds no further child and appends itself, and the outer
    // panel goes on from it to m. From a forwards, the outer panel is the neighbour and passes the
    // focus down to its first child, n1.
    const struct
    {
        const char16_t* from;
        ULONG modifiers;
        const char* to;
    } cases[] = {
        {u"n1", 0, "n2"},
        {u"n2", 0, "m"},                   // past the nested panel's last child
        {u"m", 0, "b"},                    // past the outer panel's last child
        {u"n1", KeyModifier::Shift, "a"},  // before the nested and the outer panel's first child
        {u"m", KeyModifier::Shift, "n2"},  // into the nested panel from its end
        {u"b", KeyModifier::Shift, "m"},
        {u"a", 0, "n1"},
    };
    for (const auto& c : cases)
    {
        // Each row sets its own start, so a wrong result in one does not shift the next.
        Find(c.from)->SetFocus(true);
        ASSERT_EQ(Focused(), Narrow(c.from));
        Deliver(PanelTabKey, c.modifiers);
        EXPECT_EQ(Focused(), c.to) << Narrow(c.from) << " " << c.modifiers;
    }
}

TEST_F(PanelTest, TabSkipsAGroupWithNothingToFocus)
{
    SkinSpec quiet = Control(u"q1", 0, 1);
    quiet.params = {{u"NOT_FOCUSABLE", u"true"}};
    SkinSpec group = Group(u"quiet", u"Framework.Panel", 60, 3, {quiet});
    // The group gets the same parameter as its child, so neither of them can take the focus.
    group.params = quiet.params;
    Create(group, Find(u"outer"));
    Find(u"m")->SetFocus(true);
    Deliver(PanelTabKey);
    // The group comes after m in the outer panel; Tab passes over it, leaves the outer panel and
    // reaches b in the top-level one.
    EXPECT_EQ(Focused(), "b");
}

// A focusable panel whose only child the person cannot reach: the panel draws no focus of its own,
// so neither Tab nor Shift+Tab stops on it, nor does the focus stay on it when asked there.
TEST_F(PanelTest, AFocusablePanelWithNothingShownToFocusIsNoStop)
{
    enum class Child
    {
        Hidden,
        Collapsed,
        NotFocusable,
    };
    for (const Child kind : {Child::Hidden, Child::Collapsed, Child::NotFocusable})
    {
        SkinSpec inner = Control(u"q1", 0, 1);
        // A width of zero leaves the control in the tree with nothing to see.
        if (kind == Child::Collapsed)
            inner.x.size.absOffset = 0;
        if (kind == Child::NotFocusable)
            inner.params = {{u"NOT_FOCUSABLE", u"true"}};
        const ControlRCPtr group = Create(Group(u"quiet", u"Framework.Panel", 60, 3, {inner}), Find(u"outer"));
        ASSERT_TRUE(group);
        // Hiding needs the created control, so this kind is prepared after the build, unlike the
        // other two.
        if (kind == Child::Hidden)
            Find(u"q1")->SetShown(false);
        // Put into the messages to tell which kind of child failed.
        const int at = static_cast<int>(kind);
        Find(u"m")->SetFocus(true);
        Deliver(PanelTabKey);
        EXPECT_EQ(Focused(), "b") << at;
        // Going back from b enters the outer panel from its end, where the group would be met
        // before m.
        Deliver(PanelTabKey, KeyModifier::Shift);
        EXPECT_EQ(Focused(), "m") << at;
        // Asking for the focus directly must leave it on m as well.
        group->SetFocus(true);
        EXPECT_EQ(Focused(), "m") << at;
        // Removes the group, so the next round's lookup of "q1" cannot find this one.
        group->Close();
    }
}

TEST_F(PanelTest, TabInTheTopLevelPanelGoesRoundItsEnds)
{
    // b is the last stop of the top-level panel and a the first, so one step each way crosses the
    // ends.
    Find(u"b")->SetFocus(true);
    Deliver(PanelTabKey);
    EXPECT_EQ(Focused(), "a");
    Deliver(PanelTabKey, KeyModifier::Shift);
    EXPECT_EQ(Focused(), "b");
}

TEST_F(PanelTest, CtrlTabIsPassedUpUnchanged)
{
    Find(u"n1")->SetFocus(true);
    Deliver(PanelTabKey, KeyModifier::Ctrl);
    // Each panel adds itself after its entry is logged, so "nested" appears in the path from the
    // outer panel on. The top-level panel is of the plain class and logs nothing.
    EXPECT_EQ(mHeard, (std::vector<std::string>{"nested Ctrl+Tab from n1", "outer Ctrl+Tab from n1 nested"}));
    EXPECT_EQ(Focused(), "n1") << "the top-level panel has nowhere to pass it";
}

TEST_F(PanelTest, ABindingInsideANestedPanelFiresFromASiblingOfThePanel)
{
    // The binding belongs to a control inside a panel next to m, so the key has to go into that
    // panel from outside while the focus stays elsewhere.
    SkinSpec bound = Control(u"bound", 40, 3);
    bound.strings = {{u"LHK.NID_GO", u"VKEY_F6"}};
    SkinSpec group = Group(u"side", u"Framework.Panel", 120, 4, {bound});
    Create(group, Find(u"outer"));
    Find(u"m")->SetFocus(true);
    Deliver(0x75); // F6
    // Exactly one entry: the bound control gets its command once.
    EXPECT_EQ(mHeard, (std::vector<std::string>{"bound NID_GO"}));
}

TEST_F(PanelTest, AnUnhandledKeyTravelsUpThroughEveryPanelToTheApplicationsBindingsAlone)
{
    // F7 bound by the window and the application, F8 by the application alone.
    mWindow->GetHotKeyManager()->GetBindings().AddBinding(KeyCode::Parse(u"VKEY_F7"), u"NID_WINDOW_F7");
    // F7 is bound in two places with different commands, so the log shows which of them was asked.
    mAppKeys->GetBindings().AddBinding(KeyCode::Parse(u"VKEY_F7"), u"NID_APP_F7");
    mAppKeys->GetBindings().AddBinding(KeyCode::Parse(u"VKEY_F8"), u"NID_APP_F8");
    const RCPtr<LoggingClient> windowCommands(new LoggingClient(&mHeard));
    windowCommands->Watch(NotificationDistributorRCPtr(mWindow.Get()), u"NID_WINDOW_F7");

    Find(u"n2")->SetFocus(true);
    const RCPtr<LKeyParam> f7 = Deliver(0x76);
    // The top-level panel is not in the path: it has no parent to hand the key to and turns to the
    // application's keys instead.
    EXPECT_EQ(PathOf(*f7), "n2 nested outer") << "each panel that passed it on";
    mWindow->Idle(false);
    EXPECT_EQ(mHeard, (std::vector<std::string>{"heard NID_APP_F7"})) << "the window's bindings are not asked";

    // Cleared so that the F8 check does not see the F7 command.
    mHeard.clear();
    Deliver(0x77);
    EXPECT_EQ(mHeard, (std::vector<std::string>{"heard NID_APP_F8"}));
    windowCommands->UnregisterFromAll();
}

TEST_F(PanelTest, ANestedPanelsNeighboursStopAtItsEndsWhileTheTopLevelOnesGoRound)
{
    // Asks the panels for neighbours directly, without keys or focus, so a failure here points to
    // GetAdjacentChild and not to MoveFocus.
    const PanelRCPtr top(dynamic_cast<LPanel*>(mTop.Get()));
    ASSERT_TRUE(top);
    const RCPtr<LPanel> nested(dynamic_cast<LPanel*>(Find(u"nested").Get()));
    ASSERT_TRUE(nested);
    EXPECT_EQ(top->GetAdjacentChild(Find(u"b").Get(), false).Get(), Find(u"a").Get()) << "the top goes round";
    EXPECT_EQ(nested->GetAdjacentChild(Find(u"n2").Get(), false).Get(), nullptr) << "a nested one does not";
    EXPECT_EQ(nested->GetAdjacentChild(Find(u"n1").Get(), true).Get(), nullptr);
    // A step between two children inside the panel must still work; null is right at the ends
    // alone.
    EXPECT_EQ(nested->GetAdjacentChild(Find(u"n1").Get(), false).Get(), Find(u"n2").Get());
}
} // namespace
} // namespace QV::Testing
