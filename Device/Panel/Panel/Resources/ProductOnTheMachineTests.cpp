// The panel's views, built from the product's descriptor, on the engine over the client library
// and the driver of a simulated machine with one VANTOR 8: what the device reports is shown and
// never written back, and a size the user chooses travels to the driver and comes back.
#include "Device/Panel/Panel/UI/ControlPanelClasses.h"
#include "Device/Panel/Panel/UI/DeviceView.h"
#include "Device/Panel/Panel/UI/DriverStandardPropertiesPanel.h"
#include "Device/Panel/Panel/UI/MainControl.h"
#include "Device/Panel/Panel/UI/PanelEngine.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinStorage.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBoxTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControlsTestSupport.h"
#include "Simulation/Velnor/VelnorDevice.h"
#include "Simulation/Velnor/VelnorFaults.h"
#include "Simulation/Velnor/VelnorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace QV;
using namespace QV::Testing;

constexpr LONG kBufferSize = 2;
constexpr LONG kBufferSizeRange = 3;

// The engine as the program makes it; the writes the views make are counted on their way.
class CountingEngine : public LRootModuleEngine
{
public:
    LONG SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value) override
    {
        writes.push_back(std::to_string(descriptor.ParamID) + " " + value.ToNarrowString().GetBuffer());
        return LRootModuleEngine::SetParamValue(descriptor, value);
    }

    std::vector<std::string> writes; // user-interface thread only
};

class ProductOnTheMachine : public velnor_testing::MachineWithVantor8
{
protected:
    void SetUp() override
    {
        MachineWithVantor8::SetUp();
        if (HasFatalFailure())
            return;
        driver.emplace(&panel, plugged.controlPath);
        ASSERT_TRUE(driver->IsOpen());
        engine = RCPtr<CountingEngine>(new CountingEngine());
        ASSERT_EQ(engine->Initialize(0), 0);
        ASSERT_EQ(engine->GetConnectionState(), LRootModuleEngine::Connected);
        // Installed before the views are built, as the program does: the main control starts the
        // engine's network polling as it comes up.
        SetPanelEngine(engine.Get());
        // The size the product gives its main window, so that every control lies inside it.
        views.emplace(480, 300);
        product = LControlFactory::Create(u"Panel", std::make_unique<EmptyXmlSkinStorage>(),
                                          std::make_unique<JsonSkinStorageBackend>(WideString()), WideString());
        RegisterFrameworkControls(*product);
        RegisterControlPanelClasses(*product);
        views->kit.mShell.mControlFactory = product.Get();
        ASSERT_EQ(product->LoadApplicationDescriptor(u"::", 0x0409), 0);
        // The application's strings are the skin's own table.
        for (const auto& [key, entry] : product->GetCurrentStringTable()->GetEntryMap())
            if (const auto text = entry.texts.find(LanguageEnglish); text != entry.texts.end())
                views->kit.mShell.mStrings[key.GetBuffer()] = text->second.GetBuffer();
        main = MainControlRCPtr(dynamic_cast<LMainControl*>(
            product->CreateControl(product->FindControlDescriptor(u"mainControl", nullptr), nullptr).Get()));
        ASSERT_TRUE(main);
        views->window->SetRootControl(ControlRCPtr(main.Get()));
        ASSERT_TRUE(main->GetDeviceView());
        properties = main->GetDeviceView()->GetPropertiesPanel();
        ASSERT_TRUE(properties);
    }
    void TearDown() override
    {
        if (views)
            views->window->SetRootControl(views->top);
        properties = nullptr;
        main = nullptr;
        views.reset();
        product = nullptr;
        SetPanelEngine(nullptr);
        if (engine)
            engine->ReleaseInternalReferences();
        engine = nullptr;
        LNotificationCenterManager::ReleaseInstance();
        driver.reset();
        MachineWithVantor8::TearDown();
    }

    // Hands what the engine posted to the views until the condition holds.
    void PumpUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 20000 && !done(); ++i)
        {
            LNotificationCenterManager::GetInstance()->ProcessQueues(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(done());
    }

    platform::Process panel{platform::Bitness::Bits32};
    std::optional<velnor_sim::ControlFilterLink> driver; // another program's handle on the filter
    RCPtr<CountingEngine> engine;
    std::optional<FrameworkWindow> views;
    RCPtr<LControlFactory> product;
    MainControlRCPtr main;
    RCPtr<LDriverStandardPropertiesPanel> properties;
};

TEST_F(ProductOnTheMachine, TheDevicePageShowsTheDevicesStateAndTheInstalledVersion)
{
    LDeviceView& device = *main->GetDeviceView();
    PumpUntil([&] { return TextOfControl(*device.GetStreamingControl()) == "Not Streaming"; });
    EXPECT_EQ(TextOfControl(*device.GetVersionLabel()), VANTOR_PACKAGE_VERSION) << "from the installer's entries";
    // The package installed is the one whose driver runs: 7.0.0, build 3504.
    EXPECT_EQ(TextOfControl(*device.GetVersionLabel()), "7.0.0.3504");
    PumpUntil([&] { return properties->GetClockCombo()->GetSelectedIndex() == 0; });
    EXPECT_EQ(ItemTexts(*properties->GetClockCombo()->GetListBox()), std::vector<std::string>{"Internal"});
    EXPECT_EQ(engine->writes, std::vector<std::string>{}) << "what the device reported is not written back";
}

TEST_F(ProductOnTheMachine, ABufferSizeChosenInThePanelIsWrittenOnceTheDriverSwitchesAndTheChooserFollows)
{
    const LONG range[] = {driver->Read(kBufferSizeRange).GetAt(0).GetInt32(),
                          driver->Read(kBufferSizeRange).GetAt(2).GetInt32()};
    const LONG size = driver->Read(kBufferSize).GetInt32();
    ASSERT_GT(range[1], 0) << "sizes that grow by a step, on the slider";
    ASSERT_GT(size, range[0]);
    const LBufferSizePanel& chooser = *properties->GetBufferSizePanel();
    const auto shown = [&] { return static_cast<LONG>(chooser.IndexToSize(chooser.GetPosition())); };
    PumpUntil([&] { return chooser.IsStepMode() && shown() == size; });
    ASSERT_EQ(engine->writes, std::vector<std::string>{});

    // The user presses "-" once.
    const uint64_t delivered = velnor_sim::DeliveredCallbacks();
    chooser.GetMinusButton()->Distribute(LNotification::Create(NID_BUTTON_AUTOREPEAT));
    const LONG chosen = size - range[1];
    EXPECT_EQ(engine->writes,
              std::vector<std::string>{"2 " + std::string(VariantFast(chosen).ToNarrowString().GetBuffer())});
    PumpUntil([&] { return driver->Read(kBufferSize).GetInt32() == chosen; });
    // The library reports what differs from its last report: it must have reported the new size
    // before another program's change can differ from it.
    PumpUntil([&] { return velnor_sim::DeliveredCallbacks() > delivered; });

    // Another program changes the size back: the chooser follows and writes nothing.
    ASSERT_EQ(driver->Write(kBufferSize, VariantFast(size)), velnor_sim::kOk);
    PumpUntil([&] { return shown() == size; });
    EXPECT_EQ(engine->writes.size(), 1u);
}
TEST_F(ProductOnTheMachine, TheDevicePageShowsTheHardwareConnectedAndOffersTheRatesTheDriverLists)
{
    LDeviceView& device = *main->GetDeviceView();
    PumpUntil([&] { return TextOfControl(*device.GetAttachedControl()) == "Hardware Connected"; });
    const LSampleRatePanel& rates = *properties->GetSampleRatePanel();
    PumpUntil([&] { return ItemTexts(*rates.GetCombo()->GetListBox()) == std::vector<std::string>{"44100"}; });
    EXPECT_EQ(rates.GetCurrentRate(), 44100.0);
    EXPECT_TRUE(rates.IsEnabled(false)) << "attached, on the device's own clock";
    EXPECT_FALSE(rates.GetCombo()->IsEnabled(false)) << "one rate offers no choice";
    EXPECT_TRUE(properties->GetClockCombo()->IsEnabled(false));
    EXPECT_EQ(engine->writes, std::vector<std::string>{}) << "what the device reported is not written back";
}

TEST_F(ProductOnTheMachine, WhileTheEngineIsDisconnectedThePageSaysSoAndARefusedSizeGoesBack)
{
    LDeviceView& device = *main->GetDeviceView();
    const LBufferSizePanel& chooser = *properties->GetBufferSizePanel();
    const LONG size = driver->Read(kBufferSize).GetInt32();
    const LONG step = driver->Read(kBufferSizeRange).GetAt(2).GetInt32();
    const auto shown = [&] { return static_cast<LONG>(chooser.IndexToSize(chooser.GetPosition())); };
    const auto attached = [&] { return TextOfControl(*device.GetAttachedControl()); };
    PumpUntil([&] { return attached() == "Hardware Connected" && chooser.IsStepMode() && shown() == size; });
    ASSERT_TRUE(chooser.IsEnabled(false));

    // The engine lets the device go; before the page hears of it, the user presses "-".
    ASSERT_GE(engine->Disconnect(), 0);
    const PointD at = chooser.GetMinusButton()->GetRootPosition();
    const RectD button = chooser.GetMinusButton()->GetRect();
    const PointL centre = PointD(at.x + button.width / 2, at.y + button.height / 2).ToPoint();
    views->MoveTo(centre);
    views->Press(centre);
    views->Release(centre);
    EXPECT_EQ(engine->writes, std::vector<std::string>{"2 " + std::string(VariantFast(size - step).ToNarrowString().GetBuffer())});
    EXPECT_EQ(shown(), size) << "the refused size is not kept";

    PumpUntil([&] { return attached() == "Hardware Not Connected"; });
    EXPECT_EQ(shown(), size);

    // Connected again, the driver still holds its size and reports no change: the page shows it.
    Array<VariantBase> devices;
    ASSERT_GE(engine->FindDevices(devices), 0);
    ASSERT_GT(devices.GetCount(), 0u);
    ASSERT_GE(engine->SelectDevice(*devices.GetAt(0), false), 0);
    PumpUntil([&] { return attached() == "Hardware Connected"; });
    EXPECT_EQ(shown(), size);
    EXPECT_EQ(driver->Read(kBufferSize).GetInt32(), size);
}
} // namespace
