/*
 * Exercises notification dispatch through stacked control classes, each with its own handler map,
 * then part lookup and look weights. The fixture stores its distributor and log in globals before
 * a control is made, because the factory builds the controls and they read the distributor inside
 * Initialize. A notification travels from the distributor to ReceiveNotification, which tries the
 * view's map, then the panel's, then LControl's, until one answers nonzero. Handlers append a word
 * to the log, and the tests compare it with the expected path. The look tests construct panels
 * directly, without the fixture.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/ControlTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ClassTests
{
using namespace QV;
using Log = std::vector<std::string>;

// A registration flag the distributor keeps as it is given.
constexpr ULONG KeptFlag = 0x10;

// The distributor the test classes listen to; set by each test.
NotificationDistributorRCPtr gSlider;
// Points at the running fixture's log and is null otherwise. The handlers dereference it
// unchecked, so they may run only while a ControlClasses fixture is alive.
Log* gLog = nullptr;

// Two class levels above LControl, each with its own map, as a panel and a view built on it.
class LTestPanel : public LControl
{
    QV_DECLARE_CONTROL_HANDLER(LTestPanel);

public:
    LTestPanel(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

    HRESULT Initialize() override
    {
        const HRESULT result = LControl::Initialize();
        if (result < 0)
            return result;
        // The map has to exist before the registrations below, which go through it. It is bound to
        // this object, whose members it calls.
        mNotificationHandlerRCPtr =
            RCPtr<LNotificationHandler<LTestPanel>>(new LNotificationHandler<LTestPanel>(this));
        // Without a distributor the panel still initializes, only with an empty map.
        if (gSlider)
        {
            mNotificationHandlerRCPtr->RegisterForNotification(&LTestPanel::OnValue, gSlider,
                                                               NID_VALUE_CHANGE);
            // Puts a second entry for the same pair into LControl's own map, so a test can see
            // whether a notification got that far. A pointer to a derived member doesn't convert
            // to a base member pointer implicitly, hence the cast; it holds because the object
            // really is an LTestPanel.
            GetNotificationHandler()->RegisterForNotification(
                static_cast<LNotificationHandler<LControl>::Member>(&LTestPanel::OnValueAtControl), gSlider,
                NID_VALUE_CHANGE);
        }
        return S_OK;
    }

    NHRESULT OnValue(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
    {
        gLog->push_back("panel");
        return panelResult;
    }
    NHRESULT OnValueAtControl(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
    {
        gLog->push_back("control");
        return NH_HANDLED;
    }

    RCPtr<LNotificationHandler<LTestPanel>> PanelHandler() { return mNotificationHandlerRCPtr; }

    // Set by a test to choose whether LControl's map gets its turn after OnValue.
    NHRESULT panelResult = NH_HANDLED;
};
QV_IMPLEMENT_CONTROL_HANDLER(LTestPanel, LControl)

class LTestView : public LTestPanel
{
    QV_DECLARE_CONTROL_HANDLER(LTestView);

public:
    LTestView(const ControlRCPtr& parent, const WideString& name) : LTestPanel(parent, name) {}

    HRESULT Initialize() override
    {
        const HRESULT result = LTestPanel::Initialize();
        if (result < 0)
            return result;
        // This is the view's own member, which hides the panel's of the same name. Both maps live
        // side by side in one object, and PanelHandler() still returns the other one.
        mNotificationHandlerRCPtr =
            RCPtr<LNotificationHandler<LTestView>>(new LNotificationHandler<LTestView>(this));
        // Stays null when there is no such child or it has another class; initialization succeeds
        // either way.
        label = GetPart<LTestPanel>(u"label");
        if (gSlider)
            mNotificationHandlerRCPtr->RegisterForNotification(&LTestView::OnValue, gSlider, NID_VALUE_CHANGE,
                                                               KeptFlag);
        return S_OK;
    }

    NHRESULT OnValue(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
    {
        gLog->push_back("view");
        return viewResult;
    }
    // Not registered by Initialize; a test adds it as a rival for a pair OnValue already holds.
    NHRESULT OnOther(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
    {
        gLog->push_back("other");
        return NH_HANDLED;
    }

    RCPtr<LNotificationHandler<LTestView>> ViewHandler() { return mNotificationHandlerRCPtr; }

    NHRESULT viewResult = NH_HANDLED;
    RCPtr<LTestPanel> label;
};
// The base named here is the next level tried. Naming LControl instead would skip the panel's map,
// both for dispatch and when a distributor closes.
QV_IMPLEMENT_CONTROL_HANDLER(LTestView, LTestPanel)

class ControlClasses : public testing::Test
{
protected:
    ControlClasses()
    {
        gSlider = slider;
        gLog = &log;
        kit.mFactory->RegisterControlClass(u"Test.Panel", &LControl::Create<LTestPanel>);
        kit.mFactory->RegisterControlClass(u"Test.View", &LControl::Create<LTestView>);
    }
    ~ControlClasses() override
    {
        // Runs while the members still exist, so clients left on the distributor are told before
        // it and the factory go away.
        slider->NotifyClientsOfShutdown();
        gSlider = nullptr;
        gLog = nullptr;
    }

    RCPtr<LTestView> MakeView(std::vector<Testing::ControlSpec> children = {})
    {
        ControlRCPtr made = kit.Create({.name = u"view", .className = u"Test.View", .children = children});
        // Gives null if the created control is not an LTestView. The local pointer holds the
        // control until the returned one has taken over.
        return RCPtr<LTestView>(dynamic_cast<LTestView*>(made.Get()));
    }

    void Send() { slider->Distribute(LNotification::Create(NID_VALUE_CHANGE)); }

    Testing::ControlFactoryFixture kit;
    NotificationDistributorRCPtr slider{new LNotificationDistributor()};
    Log log;
};

// Calls ReceiveNotification directly, so only the maps decide the outcome. Any nonzero answer
// stops the descent, not just NH_HANDLED: with 7 from the view, the panel is never asked and the
// log is just "view".
TEST_F(ControlClasses, AZeroAnswerLetsTheBaseSeeTheNotificationAndNonzeroHidesIt)
{
    struct Case
    {
        NHRESULT view;
        NHRESULT panel;
        Log heard;
    };
    const Case cases[] = {
        {NH_HANDLED, NH_HANDLED, {"view"}},
        {NH_FORWARD_TO_BASE, NH_HANDLED, {"view", "panel"}},
        {NH_FORWARD_TO_BASE, NH_FORWARD_TO_BASE, {"view", "panel", "control"}},
        {7, NH_FORWARD_TO_BASE, {"view"}},
    };
    RCPtr<LTestView> view = MakeView();
    for (const Case& c : cases)
    {
        log.clear();
        view->viewResult = c.view;
        view->panelResult = c.panel;
        view->ReceiveNotification(slider, LNotification::Create(NID_VALUE_CHANGE));
        EXPECT_EQ(log, c.heard);
    }
}

// The second registration reports S_OK, yet the map keeps OnValue, so "other" never appears in the
// log.
TEST_F(ControlClasses, TheFirstEntryForAPairWins)
{
    RCPtr<LTestView> view = MakeView();
    EXPECT_EQ(
        view->ViewHandler()->RegisterForNotification(&LTestView::OnOther, slider, NID_VALUE_CHANGE, KeptFlag),
        S_OK);
    Send();
    EXPECT_EQ(log, (Log{"view"}));
}

TEST_F(ControlClasses, NothingIsDispatchedBeforeTheCreatorHasFinished)
{
    // The probe hears from its parent's distributor while the parent is being made.
    class LEarlySender : public LTestView
    {
    public:
        using LTestView::LTestView;
        // At this point Initialize has filled the maps and registered with the distributor, but
        // IsInitialized() is still false. Each level therefore passes the notification down
        // unhandled, and "not yet" is the only word logged.
        HRESULT PostInitialize() override
        {
            gSlider->Distribute(LNotification::Create(NID_VALUE_CHANGE));
            gLog->push_back(IsInitialized() ? "initialized" : "not yet");
            return S_OK;
        }
    };
    kit.mFactory->RegisterControlClass(u"Test.Early", &LControl::Create<LEarlySender>);
    ControlRCPtr early = kit.Create({.name = u"early", .className = u"Test.Early"});
    EXPECT_EQ(log, (Log{"not yet"}));
    Send();
    EXPECT_EQ(log, (Log{"not yet", "view"}));
}

// One closing call walks down the class chain and removes the pair at each level. An override that
// didn't call its base would leave entries behind in the lower maps.
TEST_F(ControlClasses, AClosingDistributorLeavesNoEntryInAnyMap)
{
    RCPtr<LTestView> view = MakeView();
    const NotificationID id = InternID(NID_VALUE_CHANGE);
    slider->NotifyClientsOfShutdown();
    EXPECT_EQ(view->ViewHandler()->Find(slider.Get(), id), nullptr);
    EXPECT_EQ(view->PanelHandler()->Find(slider.Get(), id), nullptr);
    EXPECT_EQ(view->GetNotificationHandler()->Find(slider.Get(), id), nullptr);
    EXPECT_EQ(view->LNotificationClient::GetRegistrationCount(), 0);
}

// Inside the scope not even the panel's or LControl's entry is heard, although only the view's
// handler is given to the disabler. Afterwards both the flags and the member are back as
// registered.
TEST_F(ControlClasses, TheDisablerSilencesThePairAndRestoresItsFlags)
{
    RCPtr<LTestView> view = MakeView();
    {
        CAutoNotificationDisabler<LTestView> quiet(view->ViewHandler(), slider, NID_VALUE_CHANGE);
        Send();
        EXPECT_TRUE(log.empty());
    }
    // Starts at zero so that KeptFlag can only have come from the distributor.
    ULONG flags = 0;
    EXPECT_EQ(slider->GetClientFlags(view.Get(), NID_VALUE_CHANGE, flags), S_OK);
    EXPECT_EQ(flags, KeptFlag);
    EXPECT_EQ(view->ViewHandler()->Find(slider.Get(), InternID(NID_VALUE_CHANGE)), &LTestView::OnValue);
}

TEST_F(ControlClasses, RestoreAnswersOnceAndTheScopeEndAddsNothing)
{
    RCPtr<LTestView> view = MakeView();
    {
        CAutoNotificationDisabler<LTestView> quiet(view->ViewHandler(), slider, NID_VALUE_CHANGE);
        EXPECT_EQ(quiet.Restore(), S_OK);
        EXPECT_EQ(quiet.Restore(), S_FALSE);
        view->ReceiveNotification(slider, LNotification::Create(NID_VALUE_CHANGE));
        EXPECT_EQ(log, (Log{"view"})) << "restored inside the scope";
    }
    // Three maps hold an entry for the pair, but the control counts as a single registration with
    // the distributor. A second restore at the scope end must not raise that to two.
    EXPECT_EQ(slider->GetRegistrationCount(), 1);
}

TEST_F(ControlClasses, PartsAreFoundByNameAndClass)
{
    // A child without a class name is made as a probe, which is an LControl but no LTestPanel. The
    // same name is thus found or not depending on the type asked for.
    RCPtr<LTestView> wrongClass = MakeView({{.name = u"label"}});
    EXPECT_FALSE(wrongClass->label) << "a probe is no panel";
    EXPECT_TRUE(wrongClass->GetPart<LControl>(u"label"));
    wrongClass = nullptr;

    RCPtr<LTestView> view = MakeView({{.name = u"label", .className = u"Test.Panel"}});
    EXPECT_EQ(view->label.Get(), view->GetChild(u"label").Get());
    // Where GetPart gives null, RequirePart throws, and its message is built from the caller's
    // name and the part's.
    try
    {
        view->RequirePart<LTestPanel>(u"labelSampleRate", "LDeviceView");
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_NE(std::string(e.what()).find(
                      "Runtime Error : Null Pointer : LDeviceView couldn't find labelSampleRate"),
                  std::string::npos)
            << e.what();
    }
}

// Indexes are padded to two digits and longer ones are left whole, so 7 gives "07" and 123 stays
// "123". With three looks the last valid index is 2, which makes 3 undefined.
TEST(ControlLookNames, IndexesBelowTheLookCountAreLooksOthersUndefined)
{
    struct Case
    {
        ULONG looks;
        ULONG index;
        const char16_t* name;
    };
    const Case cases[] = {
        {8, 7, u"Look Index 07:"},
        {0, 7, u"Undefined Look Index 07:"},
        {200, 123, u"Look Index 123:"},
        {3, 3, u"Undefined Look Index 03:"},
    };
    for (const Case& c : cases)
    {
        const RCPtr<LTestPanel> control(new LTestPanel(nullptr, u"c"));
        // Null looks count too, so the number of calls alone sets the limit.
        for (ULONG i = 0; i < c.looks; ++i)
            control->AddLook(nullptr);
        EXPECT_EQ(control->GetLookName(c.index), WideString(c.name));
    }
}

// Selecting look 1 gives the weights 0, 1, 0, and setting look 2 to 0.5 leaves look 1 at full
// weight. The weight 1.5 is answered with S_OK but look 0 stays at 0. The refused selections -1
// and 3 change nothing, so the final weights are 0, 1 and 0.5.
TEST(ControlLookNames, SelectingALookShowsItAlone)
{
    const RCPtr<LTestPanel> control(new LTestPanel(nullptr, u"c"));
    for (int i = 0; i < 3; ++i)
        control->AddLook(nullptr);
    EXPECT_EQ(control->SelectLook(1), S_OK);
    EXPECT_EQ(control->SetLookWeight(2, 0.5, false), S_OK);
    EXPECT_EQ(control->SetLookWeight(0, 1.5, false), S_OK) << "not stored";
    EXPECT_EQ(control->SelectLook(-1), E_INVALIDARG);
    EXPECT_EQ(control->SelectLook(3), E_INVALIDARG);
    EXPECT_EQ(control->GetLookWeight(0), 0.0);
    EXPECT_EQ(control->GetLookWeight(1), 1.0);
    EXPECT_EQ(control->GetLookWeight(2), 0.5);
}
} // namespace ClassTests
