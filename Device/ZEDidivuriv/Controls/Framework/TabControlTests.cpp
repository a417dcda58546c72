/*
 * Drives the tab control through simulated clicks and direct calls and compares the notifications
 * heard, the selection, the pages shown, the buttons that are on and the focus. TabsSpec turns a
 * short list of tabs into a skin, the fixture creates a watched tab control from it, and a
 * listener records what it receives as text while optionally answering the question before a
 * change. The listener reaches the control through a global pointer, so the fixture sets that
 * before creating one. The first selection is heard as well, so tests that compare a later change
 * empty the record with Take first.
 */
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControlsTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollViewTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/TabControl.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace QV::Testing
{
namespace
{
const LColor TabFace(0.8f, 0.8f, 0.8f, 1);
// One distinct colour per page, so that the drawing test can tell from the fill calls which page
// was painted.
const LColor PageColours[] = {LColor(1, 0, 0, 1), LColor(0, 1, 0, 1), LColor(0, 0, 1, 1)};

// A null object and an object that is not a control both read as "null", which is how an
// announcement without a page appears in the expected lists.
std::string NameOf(const LRefCountedObject* object)
{
    const auto* control = dynamic_cast<const LControl*>(object);
    return control != nullptr ? std::string(control->GetName().ToNarrow().GetBuffer()) : std::string("null");
}

// Hears the tab control's notifications as "ID parameter" and answers the question before a
// change: by writing back the current index, or an index of its choice, for its first few asks.
class TabListener : public LNotificationClient
{
public:
    void ReceiveNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification) override
    {
        const std::string id = GetIDText(notification->GetID()).ToNarrow().GetBuffer();
        auto* change = dynamic_cast<LTabBecomingUnselectedParams*>(notification->GetParameter().Get());
        // The parameter's type tells the question from the other notifications; those are recorded
        // with the name of the control they carry.
        if (change == nullptr)
        {
            heard.push_back(id + " " + NameOf(notification->GetParameter().Get()));
            return;
        }
        // Recorded before any answer is written, so the text shows the change as the tab control
        // proposed it: "0>2" stays "0>2" even when the answer is 0.
        heard.push_back(id + " " + std::to_string(change->mCurrentIndex) + ">" + std::to_string(change->mNewIndex));
        ++asked;
        // Asks past the limit are still counted and recorded but get no answer: with answers at 5,
        // the sixth goes through unchanged.
        if (asked > answers)
            return;
        // Writing back the current index takes precedence over writeIndex. The callback runs last,
        // so it sees the index already written and can replace it.
        if (writeBackCurrent)
            change->mNewIndex = change->mCurrentIndex;
        else if (writeIndex >= -1)
            change->mNewIndex = writeIndex;
        if (onAsk)
            onAsk(*change);
    }

    std::vector<std::string> Take()
    {
        // Swapping with an empty list hands over the record and clears it in one step, so the next
        // Take returns only what was heard since.
        std::vector<std::string> taken;
        taken.swap(heard);
        return taken;
    }

    std::vector<std::string> heard;
    int asked = 0;
    // How many asks are answered; later ones are let through.
    int answers = 1000;
    // Refuses the change: the index of the tab being left is written over the proposed one.
    bool writeBackCurrent = false;
    // Below -1: the new index is left alone.
    LONG writeIndex = -2;
    std::function<void(LTabBecomingUnselectedParams&)> onAsk;
};

// The factory creates the control with only a parent and a name, so the listener is passed through
// this pointer. It does not own the listener; the fixture does, and clears the pointer on its way
// out.
TabListener* gTabListener = nullptr;

// Listens from its own Initialize on, so that the first selection is heard too.
class WatchedTabControl : public LTabControl
{
public:
    WatchedTabControl(const ControlRCPtr& parent, const WideString& name) : LTabControl(parent, name) {}
    HRESULT Initialize() override
    {
        if (gTabListener != nullptr)
            for (const WCHAR* id : {NID_TAB_BECOMING_UNSELECTED, NID_TAB_SELECTED, NID_TAB_BUTTON_CLICKED})
                gTabListener->RegisterWithDistributor(NotificationDistributorRCPtr(this), id, 0);
        return LTabControl::Initialize();
    }

protected:
    ~WatchedTabControl() override = default;
};

// A tab: its button's tab stop, and whether it has a page of its name.
struct Tab
{
    const char16_t* name;
    LONG tabStop;
    bool page = true;
    bool deferred = false;
    // The page holds a field; without one it has nothing to focus.
    bool field = true;
};

// Buttons 40 by 20 along the top of a 200 by 160 tab control at (0, 20) in the window's top
// control; pages below them, each a focusable panel in its own colour holding a field named after
// its tab ("aField").
SkinSpec TabsSpec(const std::vector<Tab>& tabs, bool buttonHolder = true, bool pageHolder = true)
{
    SkinSpec control = Spec(u"tabs", u"Test.WatchedTabControl", 0, 20, 200, 160, {LColor(1, 1, 1, 1)});
    SkinSpec buttons = Spec(u"buttonHolder", u"Framework.ScrollView", 0, 0, 200, 20, {TabFace});
    SkinSpec pages = Spec(u"pageHolder", u"Framework.ScrollView", 0, 20, 200, 140, {TabFace});
    pages.tabStop = 1;
    double x = 0;
    size_t colour = 0;
    for (const Tab& tab : tabs)
    {
        std::vector<LColor> looks;
        for (int i = 0; i < 2 * LButton::LooksPerState; ++i)
            looks.push_back(LookColor(i));
        SkinSpec button = Spec(tab.name, u"Framework.Button", x, 0, 40, 20, looks);
        button.tabStop = tab.tabStop;
        // Radio buttons, so that OnButtons can check which tab is marked as on after a switch, a
        // refusal or a redirect.
        button.params = {{u"IS_RADIO", u"true"}, {u"AUTO_VALUE_SET", u"true"}};
        buttons.children.push_back(button);
        // Advanced before the page check, so a tab without a page still takes up its 40 units and
        // the next button does not overlap it.
        x += 40;
        if (!tab.page)
            continue;
        // The colour index advances only for tabs that have a page: if the second of three tabs
        // has none, the third tab's page gets the second colour.
        SkinSpec page = Spec(tab.name, u"Framework.Panel", 0, 0, 200, 140, {PageColours[colour++ % 3]});
        page.tabStop = 1;
        if (tab.deferred)
            page.params = {{u"DEFER_CREATE", u"true"}};
        if (tab.field)
        {
            SkinSpec field = Spec(u"", ProbeClassName, 10, 10, 60, 20);
            // The suffix keeps field and page names apart, so Focused can tell "bField" from "b".
            field.name = std::u16string(tab.name) + u"Field";
            page.children.push_back(field);
        }
        pages.children.push_back(page);
    }
    // The button holder is added first, which makes it children[0] of the finished skin; the test
    // with a label among the tabs relies on that position.
    if (buttonHolder)
        control.children.push_back(buttons);
    if (pageHolder)
        control.children.push_back(pages);
    return control;
}

// Tab order and stored order agree here, so a test that has to tell them apart passes its own list
// with other tab stops.
const std::vector<Tab> ThreeTabs = {{u"a", 1}, {u"b", 2}, {u"c", 3}};

class TabControlTest : public FrameworkFixture
{
protected:
    TabControlTest()
    {
        // Set before any tab control is created, because WatchedTabControl reads it in Initialize.
        // The class name used by TabsSpec must likewise be registered with the factory before the
        // first MakeTabs.
        gTabListener = mListener.Get();
        mFactory.mFactory->RegisterControlClass(u"Test.WatchedTabControl", &LControl::Create<WatchedTabControl>);
        SkinSpec top = Spec(u"top", ProbeClassName, 0, 0, 200, 200, {LColor(1, 1, 1, 1)});
        Host(top);
    }
    ~TabControlTest() override
    {
        // Ends the registrations and clears the global pointer before the fixture's members go, so
        // a later test cannot reach this test's listener through it.
        mListener->UnregisterFromAll();
        gTabListener = nullptr;
    }

    TabControlRCPtr MakeTabs(const std::vector<Tab>& tabs = ThreeTabs)
    {
        // Kept in mTabs because ClickTab, ShownPages and OnButtons work on that member; a test
        // that creates its control without MakeTabs has to assign it before using them.
        mTabs = CreateAs<LTabControl>(TabsSpec(tabs), mTop);
        return mTabs;
    }

    // The tab's button, pressed and released where it lies.
    void ClickTab(const char16_t* name)
    {
        const ControlRCPtr button = mTabs->GetButton(name);
        ASSERT_TRUE(button);
        const PointD origin = button->GetRootPosition();
        // Half the size of a 40 by 20 button is added to its corner: a corner at (40, 20) gives a
        // click at (60, 30).
        const PointL centre{static_cast<LONG>(origin.x + 20), static_cast<LONG>(origin.y + 10)};
        MoveTo(centre);
        Press(centre);
        Release(centre);
    }
    // The names of the pages shown, in stored order.
    std::string ShownPages()
    {
        // Names are joined without a separator, so two pages shown at once would read "ab" and
        // fail a comparison with either name alone.
        std::string shown;
        LControl::ChildControlList& pages = mTabs->GetPageHolder()->GetChildren();
        for (ULONG i = 0; i < pages.GetCount(); ++i)
            if (pages.GetAt(i)->IsShown(false))
                shown += pages.GetAt(i)->GetName().ToNarrow().GetBuffer();
        return shown.empty() ? "none" : shown;
    }
    // The names of the tab buttons that are on.
    std::string OnButtons()
    {
        std::string on;
        // Children of the button holder that are not buttons are passed over, as they have no on
        // state to report.
        for (ULONG i = 0; i < mTabs->GetTabCount(); ++i)
            if (const auto* button = dynamic_cast<LButton*>(mTabs->GetButtonAt(i).Get()); button && button->IsOn())
                on += button->GetName().ToNarrow().GetBuffer();
        return on.empty() ? "none" : on;
    }
    std::string Focused()
    {
        std::vector<ControlRCPtr> all;
        mTop->CollectDescendants(all);
        // Each control is asked for the focus itself, so a focused field is reported by its own
        // name and not by that of the page around it.
        for (const ControlRCPtr& control : all)
            if (control->HasFocus())
                return control->GetName().ToNarrow().GetBuffer();
        return "none";
    }

    RCPtr<TabListener> mListener{new TabListener};
    TabControlRCPtr mTabs;
};

using Heard = std::vector<std::string>;

TEST_F(TabControlTest, EveryTabControlNameCreatesATabControl)
{
    // The class names come from different places in the skins but must all yield the same type, so
    // each is created from the same three-tab skin.
    for (const char16_t* name : {u"Framework.TabControl", u"Framework.ControlEditorDialog.TabControl",
                                 u"Framework.ControlEditorDialog.LookListEditorPanel.TabControl"})
    {
        SkinSpec spec = TabsSpec(ThreeTabs);
        spec.className = name;
        const ControlRCPtr made = Create(spec, mTop);
        auto* tabs = dynamic_cast<LTabControl*>(made.Get());
        ASSERT_NE(tabs, nullptr) << WideString(name).ToNarrow().GetBuffer();
        EXPECT_EQ(tabs->GetTabCount(), 3u);
        made->Close();
    }
}

TEST_F(TabControlTest, TheFirstSelectionTakesTheFirstTabInTabOrderWithoutAskingAnyone)
{
    // Tab stop 1 belongs to b, which is stored second: the first selection is made by tab order,
    // yet the selected index is the stored position, 1. With no tab selected before, there is
    // nothing to ask about.
    MakeTabs({{u"a", 3}, {u"b", 1}, {u"c", 2}});
    ASSERT_TRUE(mTabs);
    EXPECT_EQ(mListener->Take(), (Heard{"NID_TAB_SELECTED b"}));
    EXPECT_EQ(Narrow(mTabs->GetSelectedTabName()), "b");
    EXPECT_EQ(mTabs->GetSelectedIndex(), 1);
    EXPECT_EQ(NameOf(mTabs->GetSelectedPage().Get()), "b");
    EXPECT_EQ(ShownPages(), "b");
}

TEST_F(TabControlTest, ClickingAnotherTabAsksThenSwitchesPageButtonAndFocus)
{
    MakeTabs();
    mListener->Take();
    ClickTab(u"b");
    // The click is announced before the question and the new page last. The indices are stored
    // positions, a being 0 and b being 1.
    EXPECT_EQ(mListener->Take(),
              (Heard{"NID_TAB_BUTTON_CLICKED b", "NID_TAB_BECOMING_UNSELECTED 0>1", "NID_TAB_SELECTED b"}));
    EXPECT_EQ(ShownPages(), "b");
    EXPECT_EQ(OnButtons(), "b");
    EXPECT_EQ(Focused(), "bField");
    EXPECT_TRUE(mTabs->GetPage(u"b")->ContainsFocus());
}

// A page with nothing to focus shows no focus of its own: the clicked tab keeps the focus.
TEST_F(TabControlTest, APageWithNothingToFocusLeavesTheFocusOnItsTab)
{
    // The last three values for b mean that it has a page, that the page is not deferred, and that
    // it holds no field.
    MakeTabs({{u"a", 1}, {u"b", 2, true, false, false}});
    ClickTab(u"b");
    EXPECT_EQ(ShownPages(), "b");
    EXPECT_TRUE(mTabs->GetButton(u"b")->HasFocus());
    EXPECT_FALSE(mTabs->GetPage(u"b")->HasFocus());
}

TEST_F(TabControlTest, ClickingTheSelectedTabAnnouncesItWithoutAsking)
{
    MakeTabs();
    mListener->Take();
    ClickTab(u"a");
    // The current and the next index are both 0, so the question is skipped while the selection
    // still runs and is announced.
    EXPECT_EQ(mListener->Take(), (Heard{"NID_TAB_BUTTON_CLICKED a", "NID_TAB_SELECTED a"}));
    EXPECT_EQ(ShownPages(), "a");
    EXPECT_EQ(OnButtons(), "a");
}

TEST_F(TabControlTest, AListenerWritingBackTheCurrentIndexKeepsThePageAndRechecksItsButton)
{
    MakeTabs();
    mListener->writeBackCurrent = true;
    mListener->Take();
    ClickTab(u"c");
    // The refusal is carried out by selecting the kept tab again, which is why a is announced
    // although the page did not change. The selected index 0 then differs from the clicked 2, so
    // a's button is turned on again.
    EXPECT_EQ(mListener->Take(),
              (Heard{"NID_TAB_BUTTON_CLICKED c", "NID_TAB_BECOMING_UNSELECTED 0>2", "NID_TAB_SELECTED a"}));
    EXPECT_EQ(Narrow(mTabs->GetSelectedTabName()), "a");
    EXPECT_EQ(ShownPages(), "a");
    EXPECT_EQ(OnButtons(), "a") << "the clicked radio button is off again";
    EXPECT_EQ(Focused(), "aField");
}

TEST_F(TabControlTest, ARefusalCountsInStoredOrderWhenTheTabOrderDiffers)
{
    // Tab order c, b, a: the first selection is c, stored third.
    MakeTabs({{u"a", 3}, {u"b", 2}, {u"c", 1}});
    ASSERT_EQ(Narrow(mTabs->GetSelectedTabName()), "c");
    mListener->writeBackCurrent = true;
    // Were the index read in tab order the refusal would select a and be asked again; the
    // listener gives in after a few asks so that such a loop ends.
    mListener->answers = 5;
    mListener->Take();
    ClickTab(u"a");
    EXPECT_EQ(mListener->asked, 1);
    // The 2 written back is c's stored position; position 2 of the tab order would be a.
    EXPECT_EQ(mListener->Take(),
              (Heard{"NID_TAB_BUTTON_CLICKED a", "NID_TAB_BECOMING_UNSELECTED 2>0", "NID_TAB_SELECTED c"}));
    EXPECT_EQ(ShownPages(), "c");
    EXPECT_EQ(OnButtons(), "c");
}

TEST_F(TabControlTest, ATabAListenerRedirectsToIsSelectedWithoutAskingAgain)
{
    MakeTabs({{u"a", 3}, {u"b", 2}, {u"c", 1}});
    // Stored position 1 is b, which is neither the tab being left (2) nor the one clicked (0).
    mListener->writeIndex = 1;
    mListener->Take();
    ClickTab(u"a");
    EXPECT_EQ(mListener->asked, 1);
    EXPECT_EQ(mListener->Take(),
              (Heard{"NID_TAB_BUTTON_CLICKED a", "NID_TAB_BECOMING_UNSELECTED 2>0", "NID_TAB_SELECTED b"}));
    EXPECT_EQ(ShownPages(), "b");
    EXPECT_EQ(OnButtons(), "b");
}

TEST_F(TabControlTest, AListenerThatAlwaysRedirectsElsewhereIsAskedOnce)
{
    MakeTabs();
    // Told b it says c, told c it would say b; it gives in after a few asks so that a loop ends.
    mListener->onAsk = [](LTabBecomingUnselectedParams& change) { change.mNewIndex = change.mNewIndex == 1 ? 2 : 1; };
    mListener->answers = 5;
    mListener->Take();
    // The change from 0 to 1 is rewritten to 2, so c is selected. If that nested selection were
    // asked about as well, the callback would turn 2 back into 1.
    EXPECT_EQ(mTabs->SelectTab(u"b"), S_OK);
    EXPECT_EQ(mListener->asked, 1);
    EXPECT_EQ(mListener->Take(), (Heard{"NID_TAB_BECOMING_UNSELECTED 0>1", "NID_TAB_SELECTED c"}));
    EXPECT_EQ(ShownPages(), "c");
}

TEST_F(TabControlTest, ARedirectOutsideTheTabsFailsAndKeepsTheTab)
{
    MakeTabs();
    // Covers one below the range, the first index past the three tabs and one far outside. The
    // index is checked before any page is hidden or the name is stored, so the old tab stays whole
    // after each failure.
    for (LONG written : {-1L, 3L, 100L})
    {
        mListener->writeIndex = written;
        EXPECT_EQ(mTabs->SelectTab(u"b"), E_FAIL) << written;
        EXPECT_EQ(Narrow(mTabs->GetSelectedTabName()), "a") << written;
        EXPECT_EQ(ShownPages(), "a") << written;
    }
}

TEST_F(TabControlTest, AListenerSelectingATabWhileAskedIsNotAskedAgain)
{
    MakeTabs();
    // The inner call runs while the question is still open, so it selects c without asking. The
    // proposed index is left at 1, and the outer call then goes on to select b and hides c again.
    mListener->onAsk = [this](LTabBecomingUnselectedParams&) { mTabs->SelectTab(u"c"); };
    mListener->Take();
    EXPECT_EQ(mTabs->SelectTab(u"b"), S_OK);
    EXPECT_EQ(mListener->asked, 1);
    const std::string selected = Narrow(mTabs->GetSelectedTabName());
    EXPECT_EQ(ShownPages(), selected) << "exactly the selected tab's page shows";
}

TEST_F(TabControlTest, ATabWithoutAPageCanBeSelected)
{
    MakeTabs({{u"a", 1}, {u"b", 2}, {u"c", 3, false}});
    // Three tabs but two pages: c has index 2, which lies past the last page, so the announcement
    // carries null.
    mListener->Take();
    ClickTab(u"c");
    EXPECT_EQ(mListener->Take(),
              (Heard{"NID_TAB_BUTTON_CLICKED c", "NID_TAB_BECOMING_UNSELECTED 0>2", "NID_TAB_SELECTED null"}));
    EXPECT_EQ(Narrow(mTabs->GetSelectedTabName()), "c");
    EXPECT_EQ(ShownPages(), "none");
    EXPECT_EQ(OnButtons(), "c");
    EXPECT_FALSE(mTabs->GetPage(u"c"));
}

TEST_F(TabControlTest, ANameNoTabBearsShowsNoPageAndAnnouncesNone)
{
    MakeTabs();
    mListener->Take();
    EXPECT_EQ(mTabs->SelectTab(u"nowhere"), S_OK);
    // An unknown name has index -1, which differs from the current 0, so the listener is still
    // asked before every page is hidden.
    EXPECT_EQ(mListener->Take(), (Heard{"NID_TAB_BECOMING_UNSELECTED 0>-1", "NID_TAB_SELECTED null"}));
    EXPECT_EQ(mTabs->GetSelectedIndex(), -1);
    EXPECT_FALSE(mTabs->GetSelectedPage());
    EXPECT_EQ(ShownPages(), "none");
    // A skin applied again with no tab selected selects none again.
    EXPECT_EQ(mTabs->ApplyDescriptor(mTabs->GetDescriptor()), S_OK);
    EXPECT_EQ(mListener->Take(), (Heard{"NID_TAB_SELECTED null"}));
    EXPECT_EQ(ShownPages(), "none");
}

TEST_F(TabControlTest, ASkinAppliedAgainShowsTheSelectedPageAgain)
{
    MakeTabs();
    ASSERT_EQ(mTabs->SelectTab(u"b"), S_OK);
    // Shows a second page behind the tab control's back, so that the test can see it hidden again
    // when the descriptor is applied.
    mTabs->GetPage(u"c")->SetShown(true);
    mListener->Take();
    EXPECT_EQ(mTabs->ApplyDescriptor(mTabs->GetDescriptor()), S_OK);
    EXPECT_EQ(mListener->Take(), (Heard{"NID_TAB_SELECTED b"}));
    EXPECT_EQ(ShownPages(), "b");
}

TEST_F(TabControlTest, BecomingVisibleFocusesTheSelectedPage)
{
    MakeTabs();
    // Selecting by name does not move the focus, so the focus found at the end comes from the tab
    // control becoming shown.
    ASSERT_EQ(mTabs->SelectTab(u"b"), S_OK);
    mTabs->SetShown(false);
    ASSERT_EQ(Focused(), "none");
    mTabs->SetShown(true);
    EXPECT_EQ(Focused(), "bField");
}

TEST_F(TabControlTest, ADeferredPageIsMadeHiddenSoThatOnlyTheSelectedPageEverShows)
{
    MakeTabs({{u"a", 1}, {u"b", 2, true, true}});
    // The first selection fetches the page of every other tab in order to hide it, and that fetch
    // creates the deferred page b before its tab is ever clicked.
    ASSERT_TRUE(mTabs->GetPageHolder()->GetChild(u"b"));
    EXPECT_EQ(ShownPages(), "a");
    ClickTab(u"b");
    EXPECT_EQ(ShownPages(), "b");
}

TEST_F(TabControlTest, IndicesAndNamesFollowTheStoredOrder)
{
    MakeTabs({{u"a", 3}, {u"b", 2}, {u"c", 1}});
    struct Case
    {
        const char16_t* name;
        LONG index;
    };
    for (const Case& c : {Case{u"a", 0}, Case{u"b", 1}, Case{u"c", 2}, Case{u"d", -1}, Case{u"", -1}})
    {
        const std::string name = Narrow(WideString(c.name));
        EXPECT_EQ(mTabs->GetTabIndex(c.name), c.index) << name;
        EXPECT_EQ(NameOf(mTabs->GetButton(c.name).Get()), c.index < 0 ? "null" : name);
        EXPECT_EQ(NameOf(mTabs->GetPage(c.name).Get()), c.index < 0 ? "null" : name);
        if (c.index >= 0)
        {
            EXPECT_EQ(Narrow(mTabs->GetTabName(static_cast<ULONG>(c.index))), name);
            EXPECT_EQ(NameOf(mTabs->GetPageAt(static_cast<ULONG>(c.index)).Get()), name);
        }
    }
    EXPECT_FALSE(mTabs->GetButtonAt(3));
    // Three tabs end at index 2, so 3 is the first position refused. Position 1 is b in the stored
    // order and in the tab order alike.
    EXPECT_EQ(mTabs->SelectTabAt(3), E_FAIL);
    EXPECT_EQ(mTabs->SelectTabAt(1), S_OK);
    EXPECT_EQ(Narrow(mTabs->GetSelectedTabName()), "b") << "tab order c, b, a";
}

TEST_F(TabControlTest, WithoutEitherHolderNothingIsSelectedAndClicksAreLeftAlone)
{
    struct Case
    {
        bool buttons;
        bool pages;
        ULONG tabs;
    };
    // Without a button holder there are no tabs to count; without a page holder the three tabs are
    // counted but none can be selected.
    for (const Case& c : {Case{false, true, 0}, Case{true, false, 3}})
    {
        mTabs = CreateAs<LTabControl>(TabsSpec(ThreeTabs, c.buttons, c.pages), mTop);
        // The control is still created although its Initialize returns a failure, so its methods
        // can be called in that state.
        ASSERT_TRUE(mTabs);
        EXPECT_EQ(mTabs->GetTabCount(), c.tabs);
        EXPECT_EQ(mTabs->GetSelectedIndex(), -1);
        EXPECT_EQ(mTabs->SelectTab(u"a"), E_FAIL);
        EXPECT_EQ(Narrow(mTabs->GetTabName(0)), c.buttons ? "a" : "");
        EXPECT_FALSE(mTabs->GetSelectedPage());
        EXPECT_FALSE(mTabs->GetPage(u"a"));
        if (c.buttons)
        {
            mListener->Take();
            ClickTab(u"b");
            EXPECT_EQ(mListener->Take(), Heard{}) << "no click handler without a selection";
        }
        mTabs->Close();
    }
}

TEST_F(TabControlTest, AFirstTabThatIsNoButtonFailsTheFirstSelection)
{
    SkinSpec spec = TabsSpec(ThreeTabs);
    SkinSpec label = Spec(u"label", ProbeClassName, 150, 0, 40, 20, {TabFace});
    // A tab stop of 0 puts the label ahead of a in tab order although it is stored last, so
    // position 0 is now a control that is not a button.
    label.tabStop = 0;
    spec.children[0].children.push_back(label);
    mTabs = CreateAs<LTabControl>(spec, mTop);
    ASSERT_TRUE(mTabs);
    EXPECT_EQ(mTabs->SelectTabAt(0), E_FAIL);
    EXPECT_EQ(mTabs->GetSelectedIndex(), -1);
    // Selection by name does not check for a button, and the label, which has no page, is skipped
    // while the other pages are hidden.
    EXPECT_EQ(mTabs->SelectTab(u"b"), S_OK) << "a tab can still be chosen by name";
}

TEST_F(TabControlTest, OnlyTheSelectedPageIsDrawn)
{
    MakeTabs();
    ASSERT_EQ(mTabs->SelectTab(u"b"), S_OK);
    RCPtr<LRecordingRenderer> renderer(new LRecordingRenderer);
    RCPtr<LRenderContextInfo> context;
    renderer->InitRenderContextInfo(RectL{0, 0, 200, 200}, nullptr, false, context);
    renderer->RenderStart(context);
    renderer->SetClipRect(RectD(0, 0, 200, 200));
    RectList dirty;
    dirty.AddRect(0, 0, 200, 200);
    // Paints the whole tree from the top control, with a dirty area as large as the window, so a
    // missing fill means that the page was not drawn and not that it lay outside the area.
    PaintTree(*mTop, RCPtr<LRenderer>(renderer.Get()), dirty);
    renderer->RenderFinish(context);
    // Looks for the colour's text form in the recorded fill calls; one matching call is enough to
    // count the page as painted.
    auto painted = [&](const LColor& colour)
    {
        const std::string name = LRecordingRenderer::Color(colour);
        for (const std::string& line : renderer->Calls("FillRect "))
            if (line.find(name) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_FALSE(painted(PageColours[0]));
    EXPECT_TRUE(painted(PageColours[1]));
    EXPECT_FALSE(painted(PageColours[2]));
}
} // namespace
} // namespace QV::Testing
