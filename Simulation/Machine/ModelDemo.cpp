// The panel's device-control model on the simulated machine: the engine loads the client
// library the installer names, connects the VANTOR 8, shows the model's view of its twelve
// parameters, and makes one round trip of a write: a change request posted the way a view posts
// it, the driver's new value read from the driver itself, and the notification that comes back.
#include "Simulation/Machine/Demos.h"

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleEngine.h"
#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Platform/Kernel/Format.h"
#include "Platform/Kernel/KernelMachine.h"
#include "Simulation/Machine/SimulatedMachine.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using namespace QV;

constexpr const char* kParameterNames[LRootModuleEngine::kModelParamCount] = {
    "driver version", "device version",  "buffer size",   "buffer sizes (min, max, step)",
    "sample rate",    "sample rates",    "clock source",  "clock sources",
    "clock status",   "streaming",       "attached",      "configuration",
};
constexpr LONG kBufferSize = 2;
constexpr LONG kBufferSizeRange = 3;
constexpr LONG kSampleRate = 4;
constexpr LONG kSampleRateList = 5;
// How long the demo waits for the device's answers before it gives up.
constexpr int kPatienceMilliseconds = 10000;

const char* StateName(LONG state)
{
    static const char* const names[] = {"disconnected", "connection requested", "reconnection pending", "connected"};
    return state >= 0 && state < 4 ? names[state] : "?";
}

// A value on one line: lists in brackets, numbers plain.
std::string Text(const VariantFast& value)
{
    if (value.IsEmpty())
        return "(empty)";
    if (value.IsArray())
    {
        std::string text = "[";
        for (ULONG i = 0; i < value.GetCount(); ++i)
            text += (i ? ", " : "") + Text(value.GetAt(i));
        return text + "]";
    }
    switch (value.GetType())
    {
    case VariantType::String:
        return std::string("\"") + value.GetString() + "\"";
    case VariantType::Bool:
        return value.GetBool() ? "true" : "false";
    case VariantType::Double:
    {
        char number[32];
        std::snprintf(number, sizeof number, "%g", value.GetDouble());
        return number;
    }
    default:
        return std::to_string(value.GetInt64());
    }
}

// What the model posts, as the user-interface thread receives it.
class ModelWatcher : public LNotificationClient
{
public:
    void ReceiveNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n) override
    {
        if (n->HasName(NID_DEVICE_CONNECTION_STATE_CHANGE))
            states.push_back(dynamic_cast<const LHolder<LRootModuleEngine::DeviceConnectionState>&>(*n->GetParameter())
                                 .GetValue());
        else if (const auto* pair = dynamic_cast<const LParamDescriptorValuePair*>(n->GetParameter().Get()))
            values.emplace_back(pair->key.ParamID, pair->value);
        else
            ++lists;
    }

    std::vector<LONG> states;
    std::vector<std::pair<LONG, VariantFast>> values;
    int lists = 0;
};

// The user-interface thread's idle step, until the condition holds or patience runs out.
bool PumpUntil(const std::function<bool()>& done)
{
    for (int ms = 0; ms < kPatienceMilliseconds && !done(); ++ms)
    {
        LNotificationCenterManager::GetInstance()->ProcessQueues(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    LNotificationCenterManager::GetInstance()->ProcessQueues(false);
    return done();
}

// The rate list leads with the current and the held index; the rates follow. An index outside
// the rates (the held one is -1 while nothing is held) reads "none".
std::string RateListText(const VariantFast& list)
{
    constexpr ULONG kFirstRate = 2;
    if (!list.IsArray() || list.GetCount() <= kFirstRate)
        return Text(list);
    std::string rates;
    for (ULONG i = kFirstRate; i < list.GetCount(); ++i)
        rates += (i > kFirstRate ? ", " : "") + Text(list.GetAt(i));
    const auto rateAt = [&](ULONG at) {
        const LONG index = list.GetAt(at).GetInt32();
        return index >= 0 && kFirstRate + static_cast<ULONG>(index) < list.GetCount()
                   ? Text(list.GetAt(kFirstRate + static_cast<ULONG>(index)))
                   : std::string("none");
    };
    return rates + " Hz (current " + rateAt(0) + ", held " + rateAt(1) + ")";
}

VariantFast ModelValue(LRootModuleEngine& engine, LONG id)
{
    VariantFast value;
    engine.GetParamValue(ParamDescriptor{id, VariantFast()}, value);
    return value;
}

// The buffer size as the driver itself has it, asked by another program through the control filter.
std::string DriversBufferSize(const sim::PluggedDevice& plugged)
{
    platform::Process other(platform::Bitness::Bits32);
    HANDLE filter = nullptr;
    if (!NT_SUCCESS(platform::ks::OpenFilter(other, plugged.controlPath, &filter)))
        return "(the control filter did not open)";
    control::PropertyRequest request{control::PROPSETID_DeviceControl, control::device_control::kBufferSize,
                                     control::kGet};
    ULONG frames = 0;
    const NTSTATUS status = platform::ks::DeviceIoControl(other, filter, IOCTL_KS_PROPERTY, &request, sizeof request,
                                                          &frames, sizeof frames);
    other.CloseHandle(filter);
    return NT_SUCCESS(status) ? std::to_string(frames) : "(refused)";
}

void ShowModel(LRootModuleEngine& engine, sim::PluggedDevice& plugged, ModelWatcher& watcher)
{
    VariantBase device;
    engine.GetCurrentDevice(device);
    std::printf("  client library %s; device \"%s\" %s\n", engine.IsLibraryUnavailable() ? "missing" : "loaded",
                device.IsEmpty() ? "" : device.GetString(), StateName(engine.GetConnectionState()));
    // The rate list is the device's answer, unlike the default the model starts with.
    const VariantFast defaultRates = ModelParamDefault(kSampleRateList);
    if (!PumpUntil([&] { return !ModelValue(engine, kSampleRateList).Equals(defaultRates); }))
    {
        demo::Fail("the device did not answer");
        return;
    }
    // The rest of the device's list follows at once; its notifications are handed out here.
    for (int ms = 0; ms < 100; ++ms)
    {
        LNotificationCenterManager::GetInstance()->ProcessQueues(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("  the model's view after %zu value notification(s) and %d list(s):\n", watcher.values.size(),
                watcher.lists);
    for (LONG id = 0; id < LRootModuleEngine::kModelParamCount; ++id)
        std::printf("    %2d %-30s %s\n", id, kParameterNames[id],
                    (id == kSampleRateList ? RateListText(ModelValue(engine, id)) : Text(ModelValue(engine, id)))
                        .c_str());

    // One write, the way a view makes it: a change request posted to the application's centre.
    const VariantFast range = ModelValue(engine, kBufferSizeRange);
    const LONG now = ModelValue(engine, kBufferSize).GetInt32();
    const LONG wanted = now != range.GetAt(0).GetInt32() ? range.GetAt(0).GetInt32() : range.GetAt(1).GetInt32();
    const size_t seen = watcher.values.size();
    std::printf("  posting a change request: buffer size %d -> %d\n", now, wanted);
    LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(
        NID_PARAM_MODULE_CHANGE_REQ, RCPtr<LRefCountedObject>(new LParamDescriptorValuePair(
                                         ParamDescriptor{kBufferSize, VariantFast()}, VariantFast(wanted)))));
    const bool back = PumpUntil([&] {
        for (size_t i = seen; i < watcher.values.size(); ++i)
            if (watcher.values[i].first == kBufferSize && watcher.values[i].second.GetInt32() == wanted)
                return true;
        return false;
    });
    std::printf("  the driver now has buffer size %s; the model notified %s\n", DriversBufferSize(plugged).c_str(),
                back ? ("buffer size " + std::to_string(wanted)).c_str() : "nothing");

    // A rate the device does not list: refused, and the model keeps the device's rate.
    VariantFast rate;
    rate.SetDouble(12345.0);
    const LONG refused = engine.SetParamValue(ParamDescriptor{kSampleRate, VariantFast()}, rate);
    std::printf("  writing sample rate 12345: result %d; the model keeps %s Hz\n", static_cast<int>(refused),
                Text(ModelValue(engine, kSampleRate)).c_str());
}
} // namespace

namespace demo
{
void ModelTour(const TourSetup& setup)
{
    using platform::Machine;
    std::printf("== model: the device-control model's view of a VANTOR 8 and one round trip of a write\n");
    Machine::Boot(setup.Machine(platform::ClockMode::AutoAdvance));
    {
        sim::InstallPackage();
        sim::InstallClientLibrary(VELNOR_LIBRARY);
        if (!NT_SUCCESS(sim::LoadDriver()))
        {
            demo::Fail("the driver did not load");
            Machine::Shutdown();
            return;
        }
        {
            sim::VantorMachine machine;
            sim::PluggedDevice plugged;
            if (NT_SUCCESS(machine.PlugVantor8(u"0001", &plugged)))
            {
                RCPtr<ModelWatcher> watcher(new ModelWatcher());
                const NotificationDistributorRCPtr center(LNotificationCenterManager::GetDefaultCenter());
                for (const WCHAR* name : {NID_DEVICE_CONNECTION_STATE_CHANGE, NID_PARAM_MODULE_STATE_CHANGE})
                    watcher->RegisterWithDistributor(center, name, 0);
                {
                    RootModuleEngineRCPtr engine(new LRootModuleEngine());
                    engine->Initialize(0);
                    ShowModel(*engine, plugged, *watcher);
                }
                watcher->UnregisterFromAll();
                LNotificationCenterManager::ReleaseInstance();
                machine.Unplug(plugged);
            }
            else
                demo::Fail("the VANTOR 8 could not be plugged");
        }
        Machine::RunUntilIdle();
        sim::UnloadDriver();
    }
    Machine::Shutdown();
    std::printf("\n");
}
} // namespace demo
