/*
 * Drives radio panels with simulated clicks and direct value changes, and compares the buttons
 * that are on with the indices reported. A listener reached through a global registers itself with
 * each watched panel before that panel sets up its group, so an unwanted report during set-up
 * would be caught. The fixture prepares the listener, the control class and the window; each test
 * then calls MakePanel with the children it needs. Helpers read the state back as short strings of
 * names, and Take empties the reports between steps.
 */
#include "Device/ZEDidivuriv/Controls/Framework/RadioButtonPanel.h"
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControlsTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollViewTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV::Testing
{
namespace
{
const LColor RadioFace(0.8f, 0.8f, 0.8f, 1);

// Hears "NID_SELECTION_CHANGE" as the index it carries.
class SelectionListener : public LNotificationClient
{
public:
    void ReceiveNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification) override
    {
        const auto* index = dynamic_cast<const LHolder<ULONG>*>(notification->GetParameter().Get());
        // A notification without an index is recorded as -100, which no real index in these tests
        // can equal.
        heard.push_back(index != nullptr ? static_cast<LONG>(index->GetValue()) : -100);
    }
    std::vector<LONG> Take()
    {
        // Swapping leaves the stored list empty, so the next call returns only what was heard
        // since this one.
        std::vector<LONG> taken;
        taken.swap(heard);
        return taken;
    }

    std::vector<LONG> heard;
};

// The factory creates the panel from a parent and a name alone, so the listener cannot be handed
// to the constructor. The fixture sets this pointer and clears it again.
SelectionListener* gSelectionListener = nullptr;

// Listens from its own Initialize on, so that the set-up is heard too.
class WatchedRadioPanel : public LRadioButtonPanel
{
public:
    WatchedRadioPanel(const ControlRCPtr& parent, const WideString& name) : LRadioButtonPanel(parent, name) {}
    HRESULT Initialize() override
    {
        // Registration has to come before the base's Initialize, which turns the first button on;
        // afterwards a report from the set-up would go unheard.
        if (gSelectionListener != nullptr)
            gSelectionListener->RegisterWithDistributor(NotificationDistributorRCPtr(this), NID_SELECTION_CHANGE, 0);
        return LRadioButtonPanel::Initialize();
    }

protected:
    ~WatchedRadioPanel() override = default;
};

// A child of the panel: a button, or with button false a plain control.
struct Child
{
    const char16_t* name;
    LONG tabStop;
    bool button = true;
};

// The children 40 by 20 side by side in a panel of 200 by 40 at the window's top left.
SkinSpec PanelSpec(const std::vector<Child>& children)
{
    SkinSpec panel = Spec(u"radio", u"Test.WatchedRadioPanel", 0, 0, 200, 40, {LColor(1, 1, 1, 1)});
    double x = 0;
    for (const Child& child : children)
    {
        std::vector<LColor> looks;
        // One colour for each look, the off looks first and the on looks after them, so a drawn
        // colour tells which look was used.
        for (int i = 0; i < 2 * LButton::LooksPerState; ++i)
            looks.push_back(LookColor(i));
        SkinSpec spec = Spec(child.name, child.button ? u"Framework.Button" : ProbeClassName, x, 10, 40, 20,
                             child.button ? looks : std::vector<LColor>{RadioFace});
        spec.tabStop = child.tabStop;
        panel.children.push_back(spec);
        x += 40;
    }
    return panel;
}

const std::vector<Child> ThreeButtons = {{u"one", 1}, {u"two", 2}, {u"three", 3}};

class RadioButtonPanelTest : public FrameworkFixture
{
protected:
    RadioButtonPanelTest()
    {
        // The pointer must be set before a panel is created, because the panel reads it only in
        // its Initialize.
        gSelectionListener = mListener.Get();
        mFactory.mFactory->RegisterControlClass(u"Test.WatchedRadioPanel", &LControl::Create<WatchedRadioPanel>);
        Host(Spec(u"top", ProbeClassName, 0, 0, 200, 200, {LColor(1, 1, 1, 1)}));
    }
    ~RadioButtonPanelTest() override
    {
        // The listener is detached from its panels before the global pointer to it is cleared.
        mListener->UnregisterFromAll();
        gSelectionListener = nullptr;
    }

    RCPtr<LRadioButtonPanel> MakePanel(const std::vector<Child>& children = ThreeButtons)
    {
        mPanel = CreateAs<LRadioButtonPanel>(PanelSpec(children), mTop);
        return mPanel;
    }
    RCPtr<LButton> Button(const char16_t* name) { return mPanel->GetPart<LButton>(name); }
    void Click(const char16_t* name)
    {
        const ControlRCPtr child = mPanel->GetChild(name);
        ASSERT_TRUE(child);
        const PointD origin = child->GetRootPosition();
        // Half of the 40 by 20 child is added to its position in the window; for "two" at (40, 10)
        // in the panel this gives (60, 20).
        const PointL centre{static_cast<LONG>(origin.x + 20), static_cast<LONG>(origin.y + 10)};
        MoveTo(centre);
        Press(centre);
        Release(centre);
    }
    // The names of the buttons that are on, in stored order.
    std::string OnButtons()
    {
        std::string on;
        LControl::ChildControlList& children = mPanel->GetChildren();
        // Without TabOrder the children come in the order they were added, which can differ from
        // the order of the group. The test on tab order depends on that difference only through
        // Group.
        for (ULONG i = 0; i < children.GetCount(); ++i)
            if (const auto* button = dynamic_cast<LButton*>(children.GetAt(i).Get()); button && button->IsOn())
                on += std::string(on.empty() ? "" : " ") + button->GetName().ToNarrow().GetBuffer();
        return on.empty() ? "none" : on;
    }
    // The group's names in its order.
    std::string Group()
    {
        std::string names;
        for (const RCPtr<LButton>& button : mPanel->GetButtons())
            names += std::string(names.empty() ? "" : " ") + button->GetName().ToNarrow().GetBuffer();
        return names;
    }

    RCPtr<SelectionListener> mListener{new SelectionListener};
    RCPtr<LRadioButtonPanel> mPanel;
};

TEST_F(RadioButtonPanelTest, ItsNameCreatesARadioButtonPanel)
{
    const ControlRCPtr made = Create(Spec(u"made", u"Framework.RadioButtonPanel", 0, 0, 100, 40), mTop);
    EXPECT_NE(dynamic_cast<LRadioButtonPanel*>(made.Get()), nullptr);
}

TEST_F(RadioButtonPanelTest, TheFirstButtonIsOnFromTheStartWithoutAReport)
{
    ASSERT_TRUE(MakePanel());
    EXPECT_EQ(Group(), "one two three");
    EXPECT_EQ(OnButtons(), "one");
    // The listener was registered before the set-up, so an empty list proves that the first button
    // was turned on silently.
    EXPECT_EQ(mListener->Take(), std::vector<LONG>{});
    for (const RCPtr<LButton>& button : mPanel->GetButtons())
    {
        EXPECT_TRUE(button->IsRadio());
        EXPECT_TRUE(button->IsAutoValueSet());
    }
}

TEST_F(RadioButtonPanelTest, ClicksTurnOneButtonOnAndReportItsIndex)
{
    MakePanel();
    struct Step
    {
        const char16_t* clicked;
        const char* on;
        std::vector<LONG> reported;
    };
    // The second click on "two" finds it already on: its value does not change, so nothing is
    // reported and it stays on.
    const Step steps[] = {
        {u"three", "three", {2}},
        {u"two", "two", {1}},
        {u"two", "two", {}},
        {u"one", "one", {0}},
    };
    for (const Step& step : steps)
    {
        Click(step.clicked);
        EXPECT_EQ(OnButtons(), step.on) << Narrow(step.clicked);
        EXPECT_EQ(mListener->Take(), step.reported) << Narrow(step.clicked);
    }
}

TEST_F(RadioButtonPanelTest, ALabelAmongTheButtonsTakesNoIndex)
{
    // The label has the middle tab stop but is not a button, so "second" gets index 1 rather than
    // 2.
    MakePanel({{u"first", 1}, {u"label", 2, false}, {u"second", 3}});
    EXPECT_EQ(Group(), "first second");
    Click(u"label");
    Click(u"second");
    EXPECT_EQ(mListener->Take(), std::vector<LONG>{1});
    Click(u"first");
    EXPECT_EQ(mListener->Take(), std::vector<LONG>{0});
}

TEST_F(RadioButtonPanelTest, TheGroupFollowsTheTabOrder)
{
    // Tab stops 3, 1 and 2 put "two" first, so it is the one on at the start, and "one" comes last
    // with index 2.
    MakePanel({{u"one", 3}, {u"two", 1}, {u"three", 2}});
    EXPECT_EQ(Group(), "two three one");
    EXPECT_EQ(OnButtons(), "two");
    Click(u"one");
    EXPECT_EQ(mListener->Take(), std::vector<LONG>{2});
}

TEST_F(RadioButtonPanelTest, ValuesSetInCodeReportOnlyButtonsTurningOn)
{
    MakePanel();
    struct Step
    {
        const char16_t* button;
        double value;
        const char* on;
        std::vector<LONG> reported;
    };
    // Switching the only active button off in code leaves the group with none on, and no report
    // follows. The last two steps show the threshold between off and on: 0.6 counts as on and 0.4
    // as off.
    const Step steps[] = {
        {u"one", 0.0, "none", {}},
        {u"three", 0.0, "none", {}},
        {u"three", 1.0, "three", {2}},
        {u"two", 0.6, "two", {1}},
        {u"two", 0.4, "none", {}},
    };
    for (const Step& step : steps)
    {
        Button(step.button)->OnValueChange(step.value);
        EXPECT_EQ(OnButtons(), step.on) << Narrow(step.button) << " " << step.value;
        EXPECT_EQ(mListener->Take(), step.reported) << Narrow(step.button) << " " << step.value;
    }
}

TEST_F(RadioButtonPanelTest, APanelWithoutButtonsReportsNothing)
{
    // With no button in the group, Initialize must not touch the front of the empty list.
    MakePanel({{u"label", 1, false}});
    ASSERT_TRUE(mPanel);
    EXPECT_TRUE(mPanel->GetButtons().empty());
    Click(u"label");
    EXPECT_EQ(mListener->Take(), std::vector<LONG>{});
}

TEST_F(RadioButtonPanelTest, AButtonAddedLaterIsNoPartOfTheGroup)
{
    MakePanel();
    // The three buttons cover 0 to 120 across, so at 160 the late one is clear of them and the
    // click reaches it alone.
    SkinSpec late = Spec(u"late", u"Framework.Button", 160, 10, 40, 20, {RadioFace});
    late.params = {{u"IS_RADIO", u"true"}, {u"AUTO_VALUE_SET", u"true"}};
    const RCPtr<LButton> button = CreateAs<LButton>(late, ControlRCPtr(mPanel.Get()));
    ASSERT_TRUE(button);
    EXPECT_EQ(mPanel->GetButtons().size(), 3u);
    Click(u"late");
    // The button does turn on, so the empty report list below comes from the missing registration
    // and not from a click that failed.
    EXPECT_TRUE(button->IsOn());
    EXPECT_EQ(mListener->Take(), std::vector<LONG>{}) << "its value is not listened to";
}

TEST_F(RadioButtonPanelTest, TheButtonThatIsOnIsDrawnInItsOnLook)
{
    MakePanel();
    Click(u"two");
    // The pointer leaves the buttons, so no look for hovering gets into the result. The click has
    // left the focus on "two", hence the focused on look expected below.
    MoveTo({190, 190});
    RCPtr<LRecordingRenderer> renderer(new LRecordingRenderer);
    RCPtr<LRenderContextInfo> context;
    renderer->InitRenderContextInfo(RectL{0, 0, 200, 200}, nullptr, false, context);
    renderer->RenderStart(context);
    renderer->SetClipRect(RectD(0, 0, 200, 200));
    RectList dirty;
    dirty.AddRect(0, 0, 200, 200);
    PaintTree(*mTop, RCPtr<LRenderer>(renderer.Get()), dirty);
    renderer->RenderFinish(context);
    // Each button fills its own rectangle once, in the colour of the look it shows.
    std::vector<std::string> colours;
    // The rectangle is in each button's own coordinates, so the same text matches all three, and
    // the colours follow in drawing order.
    for (const std::string& line : renderer->Calls("FillRect (0,0,40,20) "))
        colours.push_back(line.substr(line.find('#'), 9));
    const LONG onFocused = LButton::LooksPerState + LButton::FocusedLook;
    EXPECT_EQ(colours, (std::vector<std::string>{LRecordingRenderer::Color(LookColor(LButton::NormalLook)),
                                                 LRecordingRenderer::Color(LookColor(onFocused)),
                                                 LRecordingRenderer::Color(LookColor(LButton::NormalLook))}));
}
} // namespace
} // namespace QV::Testing
