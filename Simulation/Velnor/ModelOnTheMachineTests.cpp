// The device-control model over the client library and the driver, as the panel runs it.
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleEngine.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Simulation/Velnor/VelnorDevice.h"
#include "Simulation/Velnor/VelnorFaults.h"
#include "Simulation/Velnor/VelnorTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace
{
using namespace QV;

constexpr LONG kBufferSize = 2;
constexpr LONG kBufferSizeRange = 3;
constexpr LONG kSampleRate = 4;
constexpr LONG kSampleRateList = 5;

ParamDescriptor Id(LONG id)
{
    return ParamDescriptor{id, VariantFast()};
}

VariantFast Rate(double hz)
{
    VariantFast v;
    v.SetDouble(hz);
    return v;
}

// The values the model reported, in the order the user-interface thread received them.
class ModelListener : public LNotificationClient
{
public:
    void ReceiveNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n) override
    {
        if (const auto* pair = dynamic_cast<const LParamDescriptorValuePair*>(n->GetParameter().Get()))
            reported.emplace_back(pair->key.ParamID, pair->value);
    }

    // The values reported for the ID.
    std::vector<VariantFast> For(LONG id) const
    {
        std::vector<VariantFast> values;
        for (const auto& [reportedID, value] : reported)
            if (reportedID == id)
                values.push_back(value);
        return values;
    }

    std::vector<std::pair<LONG, VariantFast>> reported;
};

class ModelOnTheMachine : public velnor_testing::MachineWithVantor8
{
protected:
    void SetUp() override
    {
        MachineWithVantor8::SetUp();
        if (HasFatalFailure())
            return;
        driver.emplace(&panel, plugged.controlPath);
        ASSERT_TRUE(driver->IsOpen());
        listener->RegisterWithDistributor(
            NotificationDistributorRCPtr(LNotificationCenterManager::GetDefaultCenter()), NID_PARAM_MODULE_STATE_CHANGE,
            0);
    }
    void TearDown() override
    {
        engine = nullptr;
        listener->UnregisterFromAll();
        LNotificationCenterManager::ReleaseInstance();
        driver.reset();
        MachineWithVantor8::TearDown();
    }

    void StartModel()
    {
        engine = RootModuleEngineRCPtr(new LRootModuleEngine());
        ASSERT_EQ(engine->Initialize(0), 0);
        ASSERT_EQ(engine->GetConnectionState(), LRootModuleEngine::Connected);
    }

    // Hands what the model posted to the listeners until the condition holds.
    void PumpUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 20000 && !done(); ++i)
        {
            LNotificationCenterManager::GetInstance()->ProcessQueues(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(done());
    }

    // The device reports its values in one list; the rate list, which differs from its default,
    // comes after the sizes and the rate.
    void WaitForTheDevicesValues()
    {
        const VariantFast rates = driver->Read(kSampleRateList);
        PumpUntil([&] { return ModelValue(kSampleRateList).Equals(rates); });
    }

    VariantFast ModelValue(LONG id)
    {
        VariantFast value;
        engine->GetParamValue(Id(id), value);
        return value;
    }

    bool Reported(LONG id, const VariantFast& value) const
    {
        for (const VariantFast& v : listener->For(id))
            if (v.Equals(value))
                return true;
        return false;
    }

    // A buffer size of the driver's range other than the one it has.
    LONG OtherBufferSize()
    {
        const VariantFast range = driver->Read(kBufferSizeRange);
        const LONG now = driver->Read(kBufferSize).GetInt32();
        return now != range.GetAt(0).GetInt32() ? range.GetAt(0).GetInt32() : range.GetAt(1).GetInt32();
    }

    platform::Process panel{platform::Bitness::Bits32};
    std::optional<velnor_sim::ControlFilterLink> driver; // another program's handle on the filter
    RCPtr<ModelListener> listener{new ModelListener()};
    RootModuleEngineRCPtr engine;
};

TEST_F(ModelOnTheMachine, TheModelShowsTheDriversSampleRateAndBufferSize)
{
    // A buffer size other than the model's default, so that only the driver can have given it.
    const LONG size = OtherBufferSize();
    ASSERT_NE(size, 256);
    ASSERT_EQ(driver->Write(kBufferSize, VariantFast(size)), velnor_sim::kOk);
    const VariantFast rate = driver->Read(kSampleRate);
    const VariantFast rates = driver->Read(kSampleRateList);
    ASSERT_GT(rates.GetCount(), 0u);

    StartModel();
    // The rate list has no default of the same shape: its arrival shows the rate side came too.
    PumpUntil([&] { return Reported(kBufferSize, VariantFast(size)) && Reported(kSampleRateList, rates); });
    EXPECT_EQ(ModelValue(kBufferSize).GetInt32(), size);
    EXPECT_TRUE(ModelValue(kSampleRate).Equals(rate)) << ModelValue(kSampleRate).ToNarrowString().GetBuffer();
    EXPECT_TRUE(ModelValue(kSampleRateList).Equals(rates));
}

TEST_F(ModelOnTheMachine, ABufferSizeWriteReachesTheDriverAndChangesComeBackAsNotifications)
{
    StartModel();
    const LONG before = driver->Read(kBufferSize).GetInt32();
    WaitForTheDevicesValues();
    const LONG wanted = OtherBufferSize();

    // The panel's way: a change request posted to the application's centre.
    LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(
        NID_PARAM_MODULE_CHANGE_REQ,
        RCPtr<LRefCountedObject>(new LParamDescriptorValuePair(Id(kBufferSize), VariantFast(wanted)))));
    PumpUntil([&] { return Reported(kBufferSize, VariantFast(wanted)); });
    EXPECT_EQ(driver->Read(kBufferSize).GetInt32(), wanted);
    // The library reports differences from what it last read: it must have read the new size
    // before another program's change can differ from it. A callback alone does not show that,
    // as under load it may carry values read before the write.
    PumpUntil([] { return velnor_sim::WritesRead(); });

    // A change made by another program comes from the driver through the library.
    ASSERT_EQ(driver->Write(kBufferSize, VariantFast(before)), velnor_sim::kOk);
    PumpUntil([&] { return listener->For(kBufferSize).back().Equals(VariantFast(before)); });
    EXPECT_EQ(ModelValue(kBufferSize).GetInt32(), before);
}

TEST_F(ModelOnTheMachine, ARateTheDeviceDoesNotListIsRefusedAndTheModelKeepsTheDevicesRate)
{
    StartModel();
    const VariantFast rate = driver->Read(kSampleRate);
    WaitForTheDevicesValues();

    EXPECT_LT(engine->SetParamValue(Id(kSampleRate), Rate(12345.0)), 0);
    EXPECT_TRUE(ModelValue(kSampleRate).Equals(rate));
    EXPECT_TRUE(driver->Read(kSampleRate).Equals(rate));
    // The views last hear of the device's rate, not of the refused one.
    PumpUntil([&] { return !listener->For(kSampleRate).empty() && listener->For(kSampleRate).back().Equals(rate); });
}
} // namespace
