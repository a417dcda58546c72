// Doubles of Asiolink's seams: control filters whose answers a test sets, a registry of values
// and a client library with a list of devices. Every request and close is recorded.
#pragma once

#include "Device/ASIO/Common/AsiolinkPlatform.h"
#include "Device/ASIO/Common/BrevikAsio.h"
#include "Device/ASIO/Common/PackageRegistry.h"
#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/Synchronization.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace asiolink::test
{
struct FakeDevice
{
    bool opens = true;
    ULONG inputs = 8;
    ULONG outputs = 8;
    ULONG bufferSize = 256;
    ULONG rate = 48000;
    bool refusesRate = false;
    ULONG versionMajor = 7;
    ULONG build = 1234;
    // Rates the rate test accepts; empty accepts every rate.
    std::vector<ULONG> rates;
    // Configuration ids the entry record carries, one per read, the last one repeated.
    std::vector<ULONG> entryConfigurations{3};
    ULONG currentConfiguration = 3;
    bool answersTransport = true;
    control::LatencyRecord latencies{96, 128};
    control::BufferSizeRecord sizes{64, 2048, 256, -1u};
    ULONG clockCount = 1; // as the device claims it
    bool acceptsClockChoice = true;
    std::vector<std::u16string> inputNames;
    std::vector<std::u16string> outputNames;
    ULONG entryReads = 0;
    // Buffer sizes: a refused SET, or one accepted while the device keeps its own size.
    bool refusesBufferSize = false;
    bool keepsBufferSize = false;
    // Streaming: the half events as given, the start's answer, half reports refused while
    // status bits wait (read and cleared by the status read), and whether that read answers.
    HANDLE events[2] = {};
    bool refusesStart = false;
    ULONG statusBits = 0;
    bool answersStatus = true;
    bool answersBufferSizes = true;
    // The driver's sample position in frames; none: the read is refused.
    std::optional<ULONG64> samplePosition;
};

struct Request
{
    std::string path;
    GUID set;
    ULONG id;
    ULONG flags;
    std::vector<std::uint8_t> data; // as sent
    ULONG index;
};

class FakeFilters final : public DeviceIo
{
public:
    std::map<std::string, FakeDevice> devices;

    HANDLE Open(const char* path) override
    {
        std::lock_guard g(mLock);
        auto it = devices.find(path);
        if (it == devices.end() || !it->second.opens)
            return INVALID_HANDLE_VALUE;
        HANDLE handle = reinterpret_cast<HANDLE>(++mNext);
        mOpen[handle] = path;
        ++opens;
        return handle;
    }

    bool Property(HANDLE device, void* requestBytes, DWORD size, void* data, DWORD dataBytes) override
    {
        HoldIfAsked(requestBytes, size);
        std::lock_guard g(mLock);
        auto open = mOpen.find(device);
        if (open == mOpen.end())
        {
            ++requestsOnClosedHandles;
            return false;
        }
        control::IndexedPropertyRequest request{};
        std::memcpy(&request, requestBytes, std::min<size_t>(size, sizeof request));
        auto* bytes = static_cast<std::uint8_t*>(data);
        log.push_back({open->second, request.Property.Set, request.Property.Id, request.Property.Flags,
                       std::vector<std::uint8_t>(bytes, bytes + dataBytes), request.Index});
        mRequested.notify_all();
        return Answer(devices[open->second], request, data, dataBytes);
    }

    void Close(HANDLE device) override
    {
        std::lock_guard g(mLock);
        if (mOpen.erase(device) == 1)
            ++closes;
        else
            ++badCloses;
    }

    size_t OpenHandles()
    {
        std::lock_guard g(mLock);
        return mOpen.size();
    }

    std::vector<Request> Requests(ULONG id, const GUID& set = control::PROPSETID_DeviceControl)
    {
        std::lock_guard g(mLock);
        std::vector<Request> found;
        for (auto& r : log)
            if (r.id == id && r.set == set)
                found.push_back(r);
        return found;
    }

    // Requests of one set and id so far.
    size_t Count(ULONG id, const GUID& set = control::PROPSETID_AsioTransport)
    {
        std::lock_guard g(mLock);
        return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const Request& r) {
            return r.id == id && r.set == set;
        }));
    }

    // Waits until `n` such requests have come; false when they did not come within a long bound,
    // which only a hang reaches.
    bool AwaitCount(size_t n, ULONG id, const GUID& set = control::PROPSETID_AsioTransport)
    {
        std::unique_lock g(mLock);
        return mRequested.wait_for(g, std::chrono::seconds(20), [&] {
            return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const Request& r) {
                       return r.id == id && r.set == set;
                   })) >= n;
        });
    }

    // Sets the half event the device was given, as the driver does when it moves into that half.
    bool SignalHalf(const std::string& path, int half)
    {
        HANDLE event;
        {
            std::lock_guard g(mLock);
            event = devices[path].events[half];
        }
        return event && SetEvent(event);
    }

    // Runs `change` on a device under the filters' lock, as a driver changes its state while
    // requests come.
    template <class F> void Alter(const std::string& path, F&& change)
    {
        std::lock_guard g(mLock);
        change(devices[path]);
    }

    void ClearLog()
    {
        std::lock_guard g(mLock);
        log.clear();
    }

    std::vector<Request> Log()
    {
        std::lock_guard g(mLock);
        return log;
    }

    // The next request of this set and id waits on its way in, outside the filters' lock, until
    // LetHeldGo: a driver slow to answer.
    void HoldNext(ULONG id, const GUID& set = control::PROPSETID_AsioTransport)
    {
        std::lock_guard g(mHoldLock);
        mHold = {set, id, 0};
        mHolding = true;
        mHeld = mLetGo = false;
    }
    bool AwaitHeld()
    {
        std::unique_lock g(mHoldLock);
        return mHoldChanged.wait_for(g, std::chrono::seconds(20), [&] { return mHeld; });
    }
    void LetHeldGo()
    {
        std::lock_guard g(mHoldLock);
        mLetGo = true;
        mHoldChanged.notify_all();
    }

    std::vector<Request> log;
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<int> badCloses{0};
    std::atomic<int> requestsOnClosedHandles{0};

private:
    void HoldIfAsked(const void* requestBytes, DWORD size)
    {
        control::PropertyRequest request{};
        std::memcpy(&request, requestBytes, std::min<size_t>(size, sizeof request));
        std::unique_lock g(mHoldLock);
        if (!mHolding || request.Set != mHold.Set || request.Id != mHold.Id)
            return;
        mHolding = false;
        mHeld = true;
        mHoldChanged.notify_all();
        mHoldChanged.wait(g, [&] { return mLetGo; });
    }

    static bool Answer(FakeDevice& device, const control::IndexedPropertyRequest& request, void* data,
                       DWORD bytes)
    {
        using namespace control;
        const bool get = request.Property.Flags == kGet;
        auto put = [&](const auto& value) {
            if (bytes < sizeof value)
                return false;
            std::memcpy(data, &value, sizeof value);
            return true;
        };
        if (request.Property.Set == PROPSETID_DeviceControl)
            switch (request.Property.Id)
            {
            case device_control::kDescription:
            {
                DeviceDescriptionRecord d{};
                d.captureChannels = device.inputs;
                d.renderChannels = device.outputs;
                return get && put(d);
            }
            case device_control::kDriverVersion:
            {
                DriverVersionRecord v{};
                v.major = device.versionMajor;
                v.build = device.build;
                return get && put(v);
            }
            case device_control::kSampleRate:
                if (get || device.refusesRate || bytes < sizeof(ULONG))
                    return false;
                std::memcpy(&device.rate, data, sizeof device.rate);
                return true;
            case device_control::kBufferSize:
                if (get)
                    return put(device.bufferSize);
                if (device.refusesBufferSize || bytes < sizeof(ULONG))
                    return false;
                if (!device.keepsBufferSize)
                    std::memcpy(&device.bufferSize, data, sizeof device.bufferSize);
                return true;
            case device_control::kRateEntry:
                return get && put(RateEntryRecord{device.currentConfiguration, 1, 0, -1});
            case device_control::kRateByIndex:
            {
                const auto& ids = device.entryConfigurations;
                const ULONG id = ids[std::min<size_t>(device.entryReads++, ids.size() - 1)];
                return get && request.Index == 0 && put(RateByIndexRecord{id, 0, device.rate});
            }
            case device_control::kRegisterNotification:
            case device_control::kReleaseNotification:
                return !get;
            }
        if (request.Property.Set == PROPSETID_AsioTransport)
            switch (request.Property.Id)
            {
            case asio_transport::kClockSources:
            {
                if (!device.answersTransport)
                    return false;
                if (!get)
                    return device.acceptsClockChoice;
                ClockSourceList list{};
                list.count = device.clockCount;
                for (ULONG i = 0; i < 12; ++i)
                {
                    list.entries[i] = {LONG(i), -1, 0, i == 0, {}};
                    // Names fill the field: 32 characters, no terminating 0.
                    std::memset(list.entries[i].name, 'a' + int(i), sizeof list.entries[i].name);
                }
                return put(list);
            }
            case asio_transport::kReleaseEvents:
                device.events[0] = device.events[1] = nullptr;
                return !get;
            case asio_transport::kStop:
            case asio_transport::kInputBuffers:
            case asio_transport::kOutputBuffers:
            case asio_transport::kUnmapInput:
            case asio_transport::kUnmapOutput:
                return !get;
            case asio_transport::kStart:
                return !get && !device.refusesStart;
            case asio_transport::kSetEvents:
            {
                AsioEventPair pair{};
                if (get || bytes < sizeof pair)
                    return false;
                std::memcpy(&pair, data, sizeof pair);
                for (int h = 0; h < 2; ++h)
                    device.events[h] = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(pair.half[h]));
                return true;
            }
            case asio_transport::kHalfDone:
                return !get && device.statusBits == 0;
            case asio_transport::kStatusBits:
            {
                if (!get || !device.answersStatus)
                    return false;
                const ULONG bits = std::exchange(device.statusBits, 0u);
                return put(bits);
            }
            case asio_transport::kCanSampleRate:
            {
                ULONG rate = 0;
                std::memcpy(&rate, data, std::min<size_t>(bytes, sizeof rate));
                return !get && (device.rates.empty() ||
                                std::find(device.rates.begin(), device.rates.end(), rate) != device.rates.end());
            }
            case asio_transport::kSamplePosition:
                return get && device.samplePosition && put(SamplePositionRecord{*device.samplePosition, 0});
            case asio_transport::kLatencies:
                return get && device.answersTransport && put(device.latencies);
            case asio_transport::kBufferSizes:
                return get && device.answersTransport && device.answersBufferSizes && put(device.sizes);
            case asio_transport::kInputChannelInfo:
            case asio_transport::kOutputChannelInfo:
            {
                const auto& names =
                    request.Property.Id == asio_transport::kInputChannelInfo ? device.inputNames : device.outputNames;
                if (!get || request.Index >= names.size())
                    return false;
                ChannelInfoRecord record{};
                std::copy_n(names[request.Index].begin(), std::min<size_t>(names[request.Index].size(), 64),
                            record.name);
                record.group = request.Property.Id == asio_transport::kInputChannelInfo ? 1 : 2;
                return put(record);
            }
            }
        return false;
    }

    std::mutex mLock;
    std::condition_variable mRequested;
    // The hold of HoldNext; apart from mLock, which other threads' requests need meanwhile.
    std::mutex mHoldLock;
    std::condition_variable mHoldChanged;
    control::PropertyRequest mHold{};
    bool mHolding = false;
    bool mHeld = false;
    bool mLetGo = false;
    std::map<HANDLE, std::string> mOpen;
    ULONG_PTR mNext = 0x100;
};

class FakeRegistry final : public PackageRegistry
{
public:
    void Set(bool view32, const std::string& key, const std::string& name, const std::string& bytes)
    {
        mValues[{view32, key, name}] = bytes;
    }
    void SetText(bool view32, const std::string& key, const std::string& name, const std::string& text)
    {
        Set(view32, key, name, std::string(text.c_str(), text.size() + 1));
    }

    LONG QueryValue(const char* keyPath, bool view32, const char* name, char* data, DWORD* bytes) override
    {
        ++queries;
        bool keyFound = false;
        for (auto& [where, value] : mValues)
            keyFound |= std::get<0>(where) == view32 && std::get<1>(where) == keyPath;
        if (!keyFound)
            return ERROR_FILE_NOT_FOUND;
        auto it = mValues.find({view32, keyPath, name});
        if (it == mValues.end())
            return ERROR_FILE_NOT_FOUND;
        const DWORD size = static_cast<DWORD>(it->second.size());
        if (*bytes < size)
        {
            *bytes = size;
            return ERROR_MORE_DATA;
        }
        std::memcpy(data, it->second.data(), size);
        *bytes = size;
        return ERROR_SUCCESS;
    }

    int queries = 0;

private:
    std::map<std::tuple<bool, std::string, std::string>, std::string> mValues;
};

// A listed device: its id record, the bytes of its information record that Asiolink reads.
struct ListedDevice
{
    DeviceId id;
    std::uint8_t deviceId[kDeviceIdBytes];
    std::uint8_t instanceId[kDeviceIdBytes];
};

inline DeviceId MakeDeviceIdRecord(std::uint8_t tag)
{
    // {u32 total size, u32 encoding, u32 type 14 (bytes), 16 bytes}
    DeviceId record(28, 0);
    const ULONG header[3] = {28, 0, 14};
    std::memcpy(record.data(), header, sizeof header);
    for (int i = 0; i < 16; ++i)
        record[12 + i] = static_cast<std::uint8_t>(tag + i);
    return record;
}

// A VANTOR 8 plugged on the simulated machine under an instance name of 32 digits, so that its
// registry key turns into the instance bytes the client library hands on.
inline constexpr char16_t kVantor8Instance[] = u"00112233445566778899AABBCCDDEEFF";
inline constexpr std::uint8_t kVantor8InstanceBytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                           0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
// The driver's device id of the VANTOR 8 (vendor 0x1209, product 0x0001).
inline constexpr std::uint8_t kVantor8DeviceBytes[16] = {0x01, 0x02, 0x03, 0x04, 0x09, 0x12, 0x00, 0x00,
                                                         0x01, 0x00, 0x00, 0x00, 0xDE, 0xCA, 0xFB, 0xAD};

// That plugged VANTOR 8 as the client library lists it.
inline ListedDevice ListedVantor8()
{
    ListedDevice listed{MakeDeviceIdRecord(1), {}, {}};
    std::memcpy(listed.deviceId, kVantor8DeviceBytes, 16);
    std::memcpy(listed.instanceId, kVantor8InstanceBytes, 16);
    return listed;
}

// One parameter write the driver sent through the library.
struct ParamWrite
{
    DeviceId device;
    LONG parameter;
    bool value;            // the boolean parameters
    MonitorLevels levels;  // the levels parameter
};

struct LibraryState
{
    std::vector<ParamWrite> writes;
    std::vector<ParamWrite> WritesOf(LONG parameter) const
    {
        std::vector<ParamWrite> found;
        for (const ParamWrite& w : writes)
            if (w.parameter == parameter)
                found.push_back(w);
        return found;
    }

    bool present = true;
    std::vector<ListedDevice> listed;
    std::vector<DeviceId> connected;
    std::vector<DeviceId> disconnected;
    std::vector<std::string> paths; // one per binding made, null given as ""
    int bindings = 0;
    AttachedCallback callback = nullptr;
    void* context = nullptr;

    // The library's thread reporting device i's attached state; nothing once disconnected.
    void Report(size_t i, bool attached)
    {
        AttachedCallback deliver;
        void* to;
        {
            std::lock_guard g(reportLock);
            deliver = callback;
            to = context;
            if (!deliver)
                return;
            ++reporting;
        }
        deliver(to, listed.at(i).id, attached);
        std::lock_guard g(reportLock);
        --reporting;
        reportDone.notify_all();
    }
    // The same from a thread of the library's own, joined by JoinReports.
    void ReportFromLibraryThread(size_t i, bool attached)
    {
        reporters.emplace_back([this, i, attached] { Report(i, attached); });
    }
    void JoinReports()
    {
        for (std::thread& t : reporters)
            t.join();
        reporters.clear();
    }
    // As the library promises: after a disconnect no report starts, and one under way has ended.
    void Disconnect()
    {
        std::unique_lock g(reportLock);
        callback = nullptr;
        reportDone.wait(g, [&] { return reporting == 0; });
    }

    std::mutex reportLock;
    std::condition_variable reportDone;
    int reporting = 0;
    std::vector<std::thread> reporters;
};

class FakeLibrary final : public ClientLibrary
{
public:
    explicit FakeLibrary(LibraryState& state) : mState(state) { ++mState.bindings; }
    ~FakeLibrary() override { --mState.bindings; }

    LONG FindDevices(std::vector<std::uint8_t>* payload, ULONG* type) override
    {
        if (!mState.present)
            return -1;
        payload->clear();
        for (auto& d : mState.listed)
            payload->insert(payload->end(), d.id.begin(), d.id.end());
        *type = 16;
        return 0;
    }
    LONG GetDeviceInfo(const DeviceId& device, std::uint8_t* info) override
    {
        for (auto& d : mState.listed)
            if (d.id == device)
            {
                std::memcpy(info + kDeviceInfoIdOffset, d.deviceId, kDeviceIdBytes);
                std::memcpy(info + kDeviceInfoInstanceOffset, d.instanceId, kDeviceIdBytes);
                return 0;
            }
        return -1;
    }
    LONG ConnectDevice(const DeviceId& device, AttachedCallback callback, void* context) override
    {
        mState.connected.push_back(device);
        std::lock_guard g(mState.reportLock);
        mState.callback = callback;
        mState.context = context;
        return mState.present ? 0 : -1;
    }
    LONG DisconnectDevice(const DeviceId& device) override
    {
        mState.disconnected.push_back(device);
        mState.Disconnect();
        return 0;
    }
    LONG SetBoolParam(const DeviceId& device, LONG parameter, bool value) override
    {
        if (!mState.present)
            return -1;
        mState.writes.push_back({device, parameter, value, {}});
        return 0;
    }
    LONG SetLevelsParam(const DeviceId& device, LONG parameter, const MonitorLevels& levels) override
    {
        if (!mState.present)
            return -1;
        mState.writes.push_back({device, parameter, false, levels});
        return 0;
    }

private:
    LibraryState& mState;
};

class FakeLibraries final : public ClientLibraries
{
public:
    LibraryState state;
    std::unique_ptr<ClientLibrary> Make(const char* path) override
    {
        state.paths.push_back(path ? path : "");
        return std::make_unique<FakeLibrary>(state);
    }
};

// A desktop with the windows a test opens, recording what the driver does with them.
class FakeDesktop final : public Desktop
{
public:
    struct Window
    {
        std::string className;
        HWND handle;
    };
    std::vector<Window> windows;
    std::vector<std::string> lookups;
    std::vector<HWND> broughtForward;
    std::vector<std::string> started;
    bool startWorks = true;

    HWND FindWindowByClass(const char* className) override
    {
        lookups.push_back(className);
        for (const Window& w : windows)
            if (w.className == className)
                return w.handle;
        return nullptr;
    }
    void BringToFront(HWND window) override { broughtForward.push_back(window); }
    bool StartProgram(const char* path) override
    {
        started.push_back(path);
        return startWorks;
    }
};

// The device path FakeWorld::Add gives the device of this tag.
inline std::string PathOf(int tag)
{
    return "\\\\?\\vantor#" + std::to_string(tag);
}

// The doubles together, with devices listed, registered and given a filter by one call.
class FakeWorld
{
public:
    FakeFilters filters;
    FakeRegistry registry;
    FakeLibraries libraries;
    FakeDesktop desktop;

    Environment Env() { return {&filters, &registry, &libraries, &desktop}; }

    // A device the library lists; with a registry entry unless `registered` is false.
    FakeDevice& Add(std::uint8_t tag, bool registered = true)
    {
        ListedDevice d{MakeDeviceIdRecord(tag), {}, {}};
        for (int i = 0; i < 16; ++i)
        {
            d.deviceId[i] = static_cast<std::uint8_t>(0xA0 + tag);
            d.instanceId[i] = static_cast<std::uint8_t>(tag * 16 + i);
        }
        libraries.state.listed.push_back(d);
        const std::string path = PathOf(tag);
        if (registered)
            registry.SetText(true, KeyOf(d), "LastPath", path);
        return filters.devices[path];
    }

    static std::string KeyOf(const ListedDevice& d)
    {
        char device[33];
        char instance[33];
        FormatDeviceId(d.deviceId, device);
        FormatDeviceId(d.instanceId, instance);
        return std::string(kPackageKey) + "\\" + device + "\\Instances\\" + instance;
    }
};
// The object as a host holds it: one reference, released through COM (which deletes it) at the end
// of the scope or at Drop.
struct Made
{
    explicit Made(FakeWorld& world) : object(new BrevikASIO(nullptr, world.Env()))
    {
        object->NonDelegatingAddRef();
    }
    Made(const Made&) = delete;
    Made& operator=(const Made&) = delete;
    ~Made() { Drop(); }
    void Drop()
    {
        if (object)
            object->NonDelegatingRelease();
        object = nullptr;
    }
    BrevikASIO* operator->() { return object; }
    BrevikASIO* object;
};
} // namespace asiolink::test
