// The whole product in one process: the machine boots paced by the wall clock, the driver loads
// and a VANTOR 8 is plugged, an ASIO host streams through Asiolink, and the panel program runs from
// its own entry, on the X display when there is one (else headless). A script on the panel's idle
// pass shows the device's state, changes the buffer size with a click on the panel's step button
// and the sample rate as the rate view asks, reads both back from the driver, reports what the host
// was told, and ends the program with Alt+F4; on a display the clicks and keys are XTest's. Every
// step writes the window's pixels to a PNG.
#include "Simulation/Machine/Demos.h"

#include "Device/Panel/Panel/Application/Application.h"
#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/Notification/NotificationQueue.h"
#include "Platform/Kernel/Process.h"
#include "Platform/KernelStreaming/Ks.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/X11/X11BackEnd.h"
#include "Simulation/AsioHost/AsioHost.h"
#include "Simulation/Machine/DemoKeys.h"
#include "Simulation/Machine/ScriptedPanel.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace QV;
using Clock = std::chrono::steady_clock;

constexpr LONG kBufferSizeParam = 2;
constexpr LONG kBufferSizeRangeParam = 3;
constexpr LONG kSampleRateParam = 4;
constexpr LONG kSampleRateListParam = 5;
// The rate list leads with the current and the held index.
constexpr ULONG kFirstRateInList = 2;
// Long enough for the script's steps and the host's answers; the host stops on its own.
constexpr DWORD kStreamMilliseconds = 12000;
constexpr ULONG kStreamFrames = 256;
constexpr auto kHostGrace = std::chrono::seconds(2);

// A value the driver itself has, asked by another program through the control filter.
std::string DriverValue(const sim::PluggedDevice& plugged, ULONG id)
{
    platform::Process other(platform::Bitness::Bits32);
    HANDLE filter = nullptr;
    if (!NT_SUCCESS(platform::ks::OpenFilter(other, plugged.controlPath, &filter)))
        return "(the control filter did not open)";
    control::PropertyRequest request{control::PROPSETID_DeviceControl, id, control::kGet};
    ULONG value = 0;
    const NTSTATUS status = platform::ks::DeviceIoControl(other, filter, IOCTL_KS_PROPERTY, &request, sizeof request,
                                                          &value, sizeof value);
    other.CloseHandle(filter);
    return NT_SUCCESS(status) ? std::to_string(value) : "(refused)";
}

// A number of the model, whether it holds it as an integer or as a double.
double Number(const VariantFast& value)
{
    return value.GetType() == VariantType::Double ? value.GetDouble() : static_cast<double>(value.GetInt64());
}

VariantFast ProgramModelValue(LRootModuleEngine& engine, LONG id)
{
    VariantFast value;
    engine.GetParamValue(ParamDescriptor{id, VariantFast()}, value);
    return value;
}

int HostHeard(const sim::AsioHost& host, LONG selector)
{
    int heard = 0;
    for (const sim::AsioCallback& callback : host.Callbacks())
        heard += callback.kind == sim::AsioCallback::Kind::Message && callback.selector == selector;
    return heard;
}

int HostHeardRates(const sim::AsioHost& host)
{
    int heard = 0;
    for (const sim::AsioCallback& callback : host.Callbacks())
        heard += callback.kind == sim::AsioCallback::Kind::SampleRateDidChange;
    return heard;
}

// The rates of a rate list, and which of them the device is on and holds.
std::string RatesText(const VariantFast& list)
{
    std::string rates;
    for (ULONG i = kFirstRateInList; i < list.GetCount(); ++i)
        rates += (i > kFirstRateInList ? ", " : "") + std::to_string(static_cast<long long>(Number(list.GetAt(i))));
    const auto rateAt = [&](ULONG at) -> std::string {
        const LONG index = list.GetCount() > at ? list.GetAt(at).GetInt32() : -1;
        return index >= 0 && kFirstRateInList + static_cast<ULONG>(index) < list.GetCount()
                   ? std::to_string(static_cast<long long>(Number(list.GetAt(kFirstRateInList + index))))
                   : "none";
    };
    return rates + " Hz (current " + rateAt(0) + ", held " + rateAt(1) + ")";
}

// The host's messages so far, by name.
std::string HostMessages(const sim::AsioHost& host)
{
    return "kAsioBufferSizeChange x" + std::to_string(HostHeard(host, kAsioBufferSizeChange)) +
           ", kAsioResetRequest x" + std::to_string(HostHeard(host, kAsioResetRequest)) + ", sampleRateDidChange x" +
           std::to_string(HostHeardRates(host));
}

const char* MessageName(LONG selector)
{
    return selector == kAsioResetRequest ? "kAsioResetRequest" : "kAsioBufferSizeChange";
}

// Alt+F4 as a user presses it: on the X display through XTest, else the request it makes.
void PressAltF4(window::X11BackEnd* display, HWND window)
{
    if (display != nullptr && demo::PressAltF4(display->Connection(), display->XWindowOf(window)))
        return;
    LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(u"NID_APP_EXIT_REQ"));
}

// A click on the named control of the panel's main window, as a user makes it: through XTest on the
// X display, else as the system's input. False when the panel has no such control.
bool ClickControl(window::X11BackEnd* display, HWND window, LApplication& application, const WideString& name)
{
    const RCPtr<IRootWindow> first = application.GetRootWindow(0);
    const auto* root = dynamic_cast<const LRootWindow*>(first.Get());
    std::vector<ControlRCPtr> found;
    if (root == nullptr || !root->GetRootControl() || root->GetRootControl()->FindAllByName(name, found) == 0)
        return false;
    const PointD origin = found.front()->GetRootPosition();
    const RectD rect = found.front()->GetRect();
    POINT point{static_cast<LONG>(origin.x + rect.width / 2), static_cast<LONG>(origin.y + rect.height / 2)};
    ClientToScreen(window, &point);
    if (display != nullptr && demo::ClickAt(display->Connection(), point.x, point.y))
        return true;
    window::InjectMouseMove(point);
    window::InjectButton(window::MouseButton::Left, true);
    window::InjectButton(window::MouseButton::Left, false);
    return true;
}

void RunPanel(sim::PluggedDevice& plugged, sim::AsioHost& host, const std::filesystem::path& folder)
{
    demo::ScriptedPanel script({.folder = folder,
                                .shotPrefix = "vantor_program_",
                                .instanceScope = u"demo-",
                                .overdueNote = "the keys did not reach the panel; it is asked to exit"});
    LONG wantedSize = 0;
    double wantedRate = 0;
    std::string sizeBefore;
    std::string rateBefore;
    const auto engineOf = [](LApplication& application) -> LRootModuleEngine* {
        return application.GetEngine().Get();
    };
    const auto connected = [&](LApplication& application) {
        LRootModuleEngine* engine = engineOf(application);
        return engine != nullptr && engine->GetConnectionState() == LRootModuleEngine::Connected &&
               ProgramModelValue(*engine, kSampleRateListParam).IsArray() &&
               ProgramModelValue(*engine, kBufferSizeRangeParam).IsArray();
    };
    script.Run({
        {"started", [](LApplication&) { return true; },
         [&](LApplication&) {
             RECT rect{};
             GetWindowRect(script.MainWindow(), &rect);
             std::printf("  the panel's main window: %ld x %ld at (%ld, %ld), %s\n", static_cast<long>(rect.right - rect.left),
                         static_cast<long>(rect.bottom - rect.top), static_cast<long>(rect.left),
                         static_cast<long>(rect.top), script.Display() != nullptr ? "on the X display" : "headless");
             script.Shoot(script.MainWindow(), "started");
         }},
        {"device", connected,
         [&](LApplication& application) {
             LRootModuleEngine& engine = *engineOf(application);
             script.Shoot(script.MainWindow(), "device");
             sizeBefore = DriverValue(plugged, control::device_control::kBufferSize);
             rateBefore = DriverValue(plugged, control::device_control::kSampleRate);
             std::printf("  the device as the panel's model has it: buffer size %d, sample rate %g Hz\n",
                         ProgramModelValue(engine, kBufferSizeParam).GetInt32(),
                         Number(ProgramModelValue(engine, kSampleRateParam)));
             std::printf("  the driver has buffer size %s, sample rate %s; the host heard %s\n", sizeBefore.c_str(),
                         rateBefore.c_str(), HostMessages(host).c_str());
             std::printf("  the model's rates: %s\n", RatesText(ProgramModelValue(engine, kSampleRateListParam)).c_str());
             // The panel's own step button, one size down (or up from the smallest).
             const VariantFast range = ProgramModelValue(engine, kBufferSizeRangeParam);
             const LONG now = ProgramModelValue(engine, kBufferSizeParam).GetInt32();
             const char* button = now > range.GetAt(0).GetInt32() ? "buttonDec" : "buttonInc";
             const WideString name(now > range.GetAt(0).GetInt32() ? u"buttonDec" : u"buttonInc");
             if (ClickControl(script.Display(), script.MainWindow(), application, name))
                 std::printf("  a click on the panel's %s%s\n", button,
                             script.Display() != nullptr ? " through XTest" : "");
             else
             {
                 wantedSize = range.GetAt(0).GetInt32();
                 std::printf("  the panel has no step button; it asks for buffer size %d as its views do\n",
                             wantedSize);
                 LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(
                     NID_PARAM_MODULE_CHANGE_REQ, RCPtr<LRefCountedObject>(new LParamDescriptorValuePair(
                                                      ParamDescriptor{kBufferSizeParam, VariantFast()},
                                                      VariantFast(wantedSize)))));
             }
         }},
        {"buffer_size",
         [&](LApplication&) {
             // The host is told after the driver has the size; it gets a moment to hear it.
             const std::string size = DriverValue(plugged, control::device_control::kBufferSize);
             const bool changed = wantedSize != 0 ? size == std::to_string(wantedSize) : size != sizeBefore;
             return changed &&
                    (HostHeard(host, kAsioBufferSizeChange) > 0 || Clock::now() - script.Since() > kHostGrace);
         },
         [&](LApplication& application) {
             LRootModuleEngine& engine = *engineOf(application);
             script.Shoot(script.MainWindow(), "buffer_size");
             std::printf("  the driver now has buffer size %s (was %s); the host heard %s\n",
                         DriverValue(plugged, control::device_control::kBufferSize).c_str(), sizeBefore.c_str(),
                         HostMessages(host).c_str());
             const VariantFast rates = ProgramModelValue(engine, kSampleRateListParam);
             const double now = Number(ProgramModelValue(engine, kSampleRateParam));
             for (ULONG i = kFirstRateInList; i < rates.GetCount() && wantedRate == 0; ++i)
                 if (Number(rates.GetAt(i)) > 0 && Number(rates.GetAt(i)) != now)
                     wantedRate = Number(rates.GetAt(i));
             if (wantedRate == 0)
             {
                 std::printf("  the sample-rate step is skipped: the device lists no other rate than %g Hz\n", now);
                 return;
             }
             std::printf("  the panel asks for sample rate %g Hz\n", wantedRate);
             VariantFast rate;
             rate.SetDouble(wantedRate);
             LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(
                 NID_PARAM_MODULE_CHANGE_REQ, RCPtr<LRefCountedObject>(new LParamDescriptorValuePair(
                                                  ParamDescriptor{kSampleRateParam, VariantFast()}, rate))));
         }},
        {"sample_rate",
         [&](LApplication&) {
             return wantedRate == 0 ||
                    (DriverValue(plugged, control::device_control::kSampleRate) ==
                         std::to_string(static_cast<long>(wantedRate)) &&
                     (HostHeard(host, kAsioResetRequest) > 0 || Clock::now() - script.Since() > kHostGrace));
         },
         [&](LApplication&) {
             if (wantedRate == 0)
                 return;
             script.Shoot(script.MainWindow(), "sample_rate");
             std::printf("  the driver now has sample rate %s (was %s); the host heard %s\n",
                         DriverValue(plugged, control::device_control::kSampleRate).c_str(), rateBefore.c_str(),
                         HostMessages(host).c_str());
         }},
        {"closing", [](LApplication&) { return true; },
         [&](LApplication&) {
             std::printf("  Alt+F4%s\n", script.Display() != nullptr ? " through XTest" : "");
             PressAltF4(script.Display(), script.MainWindow());
         }},
    });
}
} // namespace

namespace demo
{
void ProgramTour(const TourSetup& setup)
{
    std::printf("== program: the panel program with the driver, a VANTOR 8 and an ASIO host streaming\n");
    WithPluggedVantor8(setup, true, [&setup](sim::VantorMachine& machine, sim::PluggedDevice& plugged) {
        machine.Function(0).SetOutRecordLimit(0);
        // Outputs 1-2 cabled to inputs 1-2: the host hears its own counter come back.
        machine.Function(0).SetLoopback(0, 0u);
        platform::Process process(platform::Bitness::Bits64);
        sim::AsioHost host(process);
        std::atomic<bool> streaming{false};
        sim::LoopbackReport report;
        std::thread asio([&] {
            if (FAILED(host.Load()))
                return;
            streaming = true;
            report = host.RunLoopback(kStreamFrames, kStreamMilliseconds);
        });
        for (int ms = 0; ms < 3000 && !streaming; ++ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (streaming)
            std::printf("  the ASIO host loaded Asiolink through COM and streams %u frames\n", kStreamFrames);
        else
            demo::Fail("the ASIO host could not load Asiolink");
        RunPanel(plugged, host, setup.folder);
        asio.join();
        for (const sim::HostReset& reset : report.resets)
            std::printf("  the host heard %s (%d): it %s at buffer size %d, sample rate %g Hz as it read them\n",
                        MessageName(reset.selector), reset.value,
                        reset.restarted ? "reset and streams again" : "reset and could not stream", reset.size,
                        reset.rate);
        std::printf("  the host streamed %llu buffer switches with %llu missed halves; it heard %s\n",
                    static_cast<unsigned long long>(report.switches),
                    static_cast<unsigned long long>(report.missedHalves), HostMessages(host).c_str());
        host.Unload();
    });
    std::printf("\n");
}
} // namespace demo
