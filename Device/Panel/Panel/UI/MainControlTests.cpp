#include "Device/Panel/Panel/UI/ViewsTestSupport.h"

namespace QV::Testing
{
namespace
{
// While the properties panel announces an applied rate, a view writes back: the same parameter,
// and another one.
class EchoingView : public LNotificationClient
{
public:
    explicit EchoingView(LMainControl& main) : mMain(main) {}

    void ReceiveNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification) override
    {
        const auto* rate = dynamic_cast<const LHolder<double>*>(notification->GetParameter().Get());
        // Recorded before the echo check, so a view that writes nothing back still shows which
        // parameter was marked at the time of each announcement.
        applyingSeen.push_back(mMain.GetApplying().GetAt(0).GetInt32());
        if (!echo || rate == nullptr)
            return;
        const LONG first = mMain.GetFirstParamID();
        // Same descriptor as the value being applied, so this write must stop at the main control;
        // the one after it names another parameter and must get through.
        mMain.SetParamValue(ParamDescriptor{first + 4, VariantFast()}, Rate(rate->GetValue()), false);
        mMain.SetParamValue(ParamDescriptor{first + 2, VariantFast()}, VariantFast(LONG(512)), false);
    }

    bool echo = false;
    std::vector<LONG> applyingSeen;

private:
    // A plain reference: the main control has to outlive the view.
    LMainControl& mMain;
};

class MainControlTest : public ViewsFixture
{
protected:
    std::string AttachedText() { return TextOfControl(*Device().GetAttachedControl()); }
};

TEST_F(MainControlTest, AllFivePanelClassesAreRegistered)
{
    for (const char16_t* name : {u"ControlPanel.MainControl", u"ControlPanel.Panel.BufferSize",
                                 u"ControlPanel.Panel.DriverStandardProperties", u"ControlPanel.Panel.SampleRate",
                                 u"ControlPanel.View.Device"})
    {
        // Starts as null so that a factory answering S_OK without filling it in still fails the
        // second check.
        ControlCreateFunction create = nullptr;
        EXPECT_EQ(mFactory.mFactory->GetControlCreateFunction(name, create), S_OK) << Narrow(WideString(name));
        EXPECT_NE(create, nullptr);
    }
}

TEST_F(MainControlTest, InitializeHandsTheEnginesFirstIDDownAndActivatesTheEngine)
{
    ASSERT_TRUE(MakeViews());
    ASSERT_TRUE(mMain->GetDeviceView());
    // The main control, the page and the versions module share the first ID, while the properties
    // panel starts 2 above it and the audio status 9 above. The offsets passed to ReportModel in
    // other tests rest on this layout.
    EXPECT_EQ(mMain->GetFirstParamID(), FirstID);
    EXPECT_EQ(Device().GetFirstParamID(), FirstID);
    EXPECT_EQ(Device().GetVersionsModule()->GetFirstParamID(), FirstID);
    EXPECT_EQ(Properties().GetFirstParamID(), FirstID + 2);
    EXPECT_EQ(Device().GetAudioStatusModule()->GetFirstParamID(), FirstID + 9);
    EXPECT_EQ(mEngine->TakeLog(), std::vector<std::string>{"Activate"});
    // The idle mark: no value has been applied yet.
    EXPECT_EQ(mMain->GetApplying().GetAt(0).GetInt32(), -1);

    RectD rect{0, 0, 200, 200};
    EXPECT_EQ(mMain->AdjustTopBounds(rect), S_OK) << "the window keeps its size";
    EXPECT_EQ(mEngine->TakeLog(), std::vector<std::string>{"Activate"}) << "a skin change activates again";
}

TEST_F(MainControlTest, TheConnectionParametersShowTheAttachedState)
{
    ASSERT_TRUE(MakeViews());
    // Drops the activation entry, so that the empty log expected at the end proves GetDeviceList
    // was not called.
    mEngine->TakeLog();
    // Only the entry at index 1 is read as the attached flag; the 7 before it has no effect on the
    // main control.
    Report(-4, List({VariantFast(LONG(7)), Flag(true)}));
    EXPECT_EQ(AttachedText(), "Hardware Connected");
    EXPECT_EQ(Device().GetAttachedControl()->GetValue(), 1.0);
    EXPECT_TRUE(Properties().IsAttached());

    Report(-2, Flag(false));
    EXPECT_EQ(AttachedText(), "Hardware Not Connected");
    EXPECT_EQ(Device().GetAttachedControl()->GetValue(), 0.0);
    EXPECT_FALSE(Properties().IsAttached());
    EXPECT_EQ(mEngine->TakeLog(), std::vector<std::string>{}) << "a value that is not empty runs no check";
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
}

TEST_F(MainControlTest, TheHardwareShowsConnectedOnlyWhileTheEngineIsConnected)
{
    // Has to come before MakeViews, because Initialize reads the connection state once and later
    // changes count only when they are announced.
    mEngine->state = LRootModuleEngine::Disconnected;
    ASSERT_TRUE(MakeViews());
    const LComboBox& clocks = *Properties().GetClockCombo();
    Report(-2, Flag(true));
    EXPECT_EQ(AttachedText(), "Hardware Not Connected") << "the engine started disconnected";
    EXPECT_FALSE(clocks.IsEnabled(false));

    // No value is reported again here: the attached flag from the earlier report was remembered,
    // and the connection was the only part still lacking.
    ReportConnection(LRootModuleEngine::Connected);
    EXPECT_EQ(AttachedText(), "Hardware Connected");
    EXPECT_TRUE(clocks.IsEnabled(false));
    EXPECT_TRUE(Properties().IsAttached());

    // The engine lets the device go, and no report says so.
    ReportConnection(LRootModuleEngine::ReconnectionPending);
    EXPECT_EQ(AttachedText(), "Hardware Not Connected");
    EXPECT_FALSE(clocks.IsEnabled(false));
}

// Both cases report the same empty value under -2; only the result of GetDeviceList differs. With
// 0 nothing follows, with E_FAIL there is one box and one exit request.
TEST_F(MainControlTest, ALostServiceWithoutDevicesShowsOneBoxThenAsksToExit)
{
    ASSERT_TRUE(MakeViews());
    mSpy->Watch(NotificationDistributorRCPtr(LNotificationCenterManager::GetDefaultCenter()), NID_APP_EXIT_REQ);
    const struct
    {
        LONG listResult;
        size_t boxes;
        size_t exits;
    } cases[] = {{0, 0, 0}, {E_FAIL, 1, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.listResult);
        mEngine->listResult = c.listResult;
        mEngine->TakeLog();
        Report(-2, VariantFast());
        EXPECT_EQ(mEngine->TakeLog(), std::vector<std::string>{"GetDeviceList"});
        const std::vector<std::string> boxes = Boxes();
        ASSERT_EQ(boxes.size(), c.boxes);
        if (!boxes.empty())
        {
            // Style 16 is the 0x10 of ErrorBoxStyle in decimal.
            EXPECT_EQ(boxes[0], "MessageBox Error: The Driver Interface process was not found. style 16");
        }
        // The exit request is posted, not sent, so the spy hears it only once the queues have been
        // processed.
        LNotificationCenterManager::GetInstance()->ProcessQueues(false);
        EXPECT_EQ(mSpy->heard.size(), c.exits);
        mSpy->heard.clear();
    }
    mSpy->UnregisterFromAll();
}

TEST_F(MainControlTest, ValuesOfNoViewAreIgnored)
{
    ASSERT_TRUE(MakeViews());
    Report(-2, Flag(true));
    ReportModel(7, List({List({VariantFast(LONG(0)), VariantFast(LONG(0))}),
                         List({VariantFast(LONG(0x73706466)), VariantFast(LONG(0))})}));
    // A list of choices alone selects nothing. Starting from -1 makes any selection caused by the
    // values below visible.
    ASSERT_EQ(Properties().GetClockCombo()->GetSelectedIndex(), -1);
    // The status text, other special IDs, an empty model value and the hardware configuration.
    for (LONG id : {-8, -5, -244, -300, FirstID + 6, FirstID + 11, FirstID + 12, FirstID - 1})
    {
        SCOPED_TRACE(id);
        Report(id, id == FirstID + 6 ? VariantFast() : VariantFast(LONG(1)));
        EXPECT_EQ(AttachedText(), "Hardware Connected");
        EXPECT_EQ(Properties().GetClockCombo()->GetSelectedIndex(), -1);
    }
    EXPECT_EQ(mEngine->TakeWrites(), std::vector<std::string>{});
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
}

TEST_F(MainControlTest, AModelValueReachesTheModuleThatOwnsIt)
{
    ASSERT_TRUE(MakeViews());
    Report(-2, Flag(true));
    ReportModel(9, Flag(true));
    EXPECT_EQ(TextOfControl(*Device().GetStreamingControl()), "Streaming");
    // The selected value arrives before the list it belongs to. Index 1 is expected after the
    // list, so the panel must have kept the early value until there was something to select.
    ReportModel(6, VariantFast(LONG(1)));
    ReportModel(7, List({List({VariantFast(LONG(0)), VariantFast(LONG(0))}),
                         List({VariantFast(LONG(0x73706466)), VariantFast(LONG(0))})}));
    EXPECT_EQ(Properties().GetClockCombo()->GetSelectedIndex(), 1);
    // The versions and the rest of the audio status are taken without a word.
    ReportModel(0, VariantFast(LONG(3)));
    ReportModel(1, VariantFast(LONG(4)));
    ReportModel(10, Flag(true));
    EXPECT_EQ(TextOfControl(*Device().GetStreamingControl()), "Streaming");
}

TEST_F(MainControlTest, AListIsAppliedInOrderAndApplyingIsClearedAfterwards)
{
    ASSERT_TRUE(MakeViews());
    const RCPtr<EchoingView> view(new EchoingView(*mMain));
    view->RegisterWithDistributor(NotificationDistributorRCPtr(&Properties()), NID_SAMPLE_RATE_CHANGED, 0);
    // The middle entry concerns another parameter, so the view, which listens for rate changes
    // only, hears two announcements for three values. Each must come while FirstID + 4 is marked.
    ReportList({{FirstID + 4, Rate(44100)}, {FirstID + 9, Flag(true)}, {FirstID + 4, Rate(48000)}});
    EXPECT_EQ(view->applyingSeen, (std::vector<LONG>{FirstID + 4, FirstID + 4}));
    EXPECT_EQ(Properties().GetSampleRatePanel()->GetCurrentRate(), 48000.0) << "the last one wins";
    EXPECT_EQ(TextOfControl(*Device().GetStreamingControl()), "Streaming");
    EXPECT_EQ(mMain->GetApplying().GetAt(0).GetInt32(), -1);
    EXPECT_TRUE(mMain->GetApplying().GetAt(1).IsEmpty());
    view->UnregisterFromAll();
}

TEST_F(MainControlTest, AWriteOfTheParameterBeingAppliedIsDroppedAndAnotherGoes)
{
    ASSERT_TRUE(MakeViews());
    const RCPtr<EchoingView> view(new EchoingView(*mMain));
    view->echo = true;
    view->RegisterWithDistributor(NotificationDistributorRCPtr(&Properties()), NID_SAMPLE_RATE_CHANGED, 0);
    ReportModel(4, Rate(48000));
    // The announced rate triggered two writes, FirstID + 4 with 48000 and FirstID + 2 with 512.
    // Only the second is in the engine's log, since the first matched the parameter being applied.
    EXPECT_EQ(mEngine->TakeWrites(), std::vector<std::string>{Write(FirstID + 2, VariantFast(LONG(512)))});
    // Outside an application the same write is the user's.
    mMain->SetParamValue(ParamDescriptor{FirstID + 4, VariantFast()}, Rate(44100), false);
    EXPECT_EQ(mEngine->TakeWrites(), std::vector<std::string>{Write(FirstID + 4, Rate(44100))});
    view->UnregisterFromAll();
}

// Leaves out the part Initialize requires, so the lookup fails and is caught. Activation comes
// after that block and must still take place.
TEST_F(MainControlTest, WithoutTheDevicePageTheControlStillRuns)
{
    ASSERT_TRUE(MakeViews(ViewsSkin{.omit = {u"viewDevice"}}));
    EXPECT_FALSE(mMain->GetDeviceView());
    EXPECT_FALSE(mMain->GetDeviceModule());
    EXPECT_EQ(mEngine->TakeLog(), std::vector<std::string>{"Activate"});
    // Both connection parameters are still applied and remembered; there is just no page to show
    // them.
    Report(-2, Flag(true));
    Report(-4, List({VariantFast(LONG(7)), Flag(false)}));
    ReportModel(9, Flag(true));
    // Offset 9 is within the model's range, so the null result comes from the missing device, not
    // from the range check.
    EXPECT_FALSE(mMain->FindParamModule(FirstID + 9));
    EXPECT_EQ(mMain->GetApplying().GetAt(0).GetInt32(), -1);
}
} // namespace
} // namespace QV::Testing
