// The exports of the simulated device-control client library. Devices are the control filters
// that the package's co-installer recorded under the package key; each connection has one thread
// of its own that delivers that connection's callbacks, one at a time, and none once the
// connection is closed.
#include "Device/DeviceControl/Communication/VelnorExports.h"
#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Kernel/RegistryView.h"
#include "Platform/Kernel/Wdm.h"
#include "Platform/Win32/Win32.h"
#include "Platform/Kernel/Format.h"
#include "Platform/Win32/Win32Machine.h"
#include "Simulation/Velnor/VelnorDevice.h"
#include "Simulation/Velnor/VelnorFaults.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#define VELNOR_EXPORT extern "C" __attribute__((visibility("default")))

using QV::ParamDescriptorT;
using QV::ParamDescriptorsT;
using QV::ParamRangesT;
using QV::ParamValuesT;
using QV::VariantBase;
using QV::VariantFast;

namespace velnor_sim
{
namespace
{
constexpr char16_t kPackageKey[] =
    u"\\Registry\\Machine\\Software\\Quenmark\\Audio\\Drivers\\{cbd765d0-3e45-4fce-807f-207e980055d5}";
// Where the device-information record keeps the 16 bytes of the hardware's ID and of the instance,
// the ones the installer's key names spell as 32 hexadecimal digits.
constexpr size_t kInfoIdOffset = 0;
constexpr size_t kInfoInstanceOffset = 152;
constexpr size_t kInfoIdBytes = 16;
// How long a connection's thread waits for the driver's change event before it waits again.
constexpr DWORD kIdleWaitMilliseconds = 2000;

struct InstalledDevice
{
    std::string id;
    std::u16string hardware; // the key names the device is recorded under
    std::u16string instance;
    std::u16string controlPath;
};

int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

// A key name of exactly 32 hexadecimal digits back into its 16 bytes, high nibble first; any
// other name leaves the bytes zero, as no reader could find its key from them.
void IdBytesOfKeyName(const std::u16string& name, unsigned char* bytes)
{
    std::memset(bytes, 0, kInfoIdBytes);
    if (name.size() != 2 * kInfoIdBytes)
        return;
    unsigned char parsed[kInfoIdBytes];
    for (size_t i = 0; i < kInfoIdBytes; ++i)
    {
        const int high = HexDigit(name[2 * i]);
        const int low = HexDigit(name[2 * i + 1]);
        if (high < 0 || low < 0)
            return;
        parsed[i] = static_cast<unsigned char>(high << 4 | low);
    }
    std::memcpy(bytes, parsed, kInfoIdBytes);
}

// The devices the installer recorded, each by its instance name.
std::vector<InstalledDevice> InstalledDevices()
{
    const platform::RegistryView view(platform::Bitness::Bits32);
    std::vector<InstalledDevice> devices;
    for (const std::u16string& hardware : view.SubKeys(kPackageKey))
    {
        const std::u16string instances = std::u16string(kPackageKey) + u"\\" + hardware + u"\\Instances";
        for (const std::u16string& instance : view.SubKeys(instances))
            if (auto path = view.GetString(instances + u"\\" + instance, u"LastPath"))
                devices.push_back({platform::Utf16ToUtf8(instance), hardware, instance, *path});
    }
    return devices;
}

std::string DeviceId(const VariantBase* device)
{
    if (device == nullptr || device->GetType() != QV::VariantType::String)
        return {};
    return device->GetString();
}

// One connection: its filter handle, its callback and the thread that calls it. The thread holds
// the connection until it ends, so a callback may close it, or let the library go, safely.
class Connection : public std::enable_shared_from_this<Connection>
{
public:
    // The filter is opened in the caller's process; a caller in none gets one of the
    // connection's own, as the program that loaded the library.
    Connection(std::string id, platform::Process* caller, const std::u16string& path,
               QV::velnor::ParamValuesCallback callback, void* context)
        : mCaller(caller),
          mOwnProcess(caller ? nullptr : std::make_unique<platform::Process>(platform::Bitness::Bits32)),
          mLink(caller ? caller : mOwnProcess.get(), path), mCallerLink(caller ? caller : mOwnProcess.get(), path),
          mCallback(callback), mContext(context)
    {
    }

    // Once it is shared.
    void Start()
    {
        if (!mLink.IsOpen())
            return;
        std::lock_guard lock(mMutex);
        // The attached state is sent unasked, first on connecting and then whenever it changes,
        // so that a caller learns the device is there without knowing which ID tells it.
        ParamDescriptorT<VariantFast> attached;
        attached.ParamID = kAttachedID;
        mRequests.push_back({attached});
        mThread = std::thread([self = shared_from_this()] { self->Loop(); });
        mThreadId = mThread.get_id();
        mLink.Wake();
    }

    // Only the thread's own end lets go of a started connection: there it cannot wait for itself.
    ~Connection()
    {
        if (mThread.joinable())
            mThread.detach();
    }

    // Returns once the thread has delivered its last callback; later requests go nowhere.
    void Close()
    {
        std::lock_guard closing(mCloseMutex);
        {
            std::lock_guard lock(mMutex);
            mStop = true;
        }
        mLink.Wake();
        // From a callback the thread ends on its own once the callback returns.
        if (mThread.joinable() && !IsDeliveryThread())
            mThread.join();
    }

    bool IsOpen() const { return mLink.IsOpen() && mCallerLink.IsOpen(); }
    bool IsDeliveryThread() const { return std::this_thread::get_id() == mThreadId; }
    // Whether a pass begun after the last write has ended: the thread has read what was written.
    bool HasReadLastWrite() const { return mFinished.load() > mWriteMark.load(); }

    // Sends these IDs' values from the connection's thread.
    void Request(std::vector<ParamDescriptorT<VariantFast>> wanted)
    {
        {
            std::lock_guard lock(mMutex);
            mRequests.push_back(std::move(wanted));
        }
        mLink.Wake();
    }

    LONG Read(LONG id, VariantFast& value)
    {
        std::lock_guard lock(mCallerMutex);
        value = mCallerLink.Read(id);
        return value.IsEmpty() ? kUnknownParameter : kOk;
    }

    LONG Write(LONG id, const VariantFast& value)
    {
        LONG result;
        {
            std::lock_guard lock(mCallerMutex);
            result = mCallerLink.Write(id, value);
        }
        mWriteMark = mStarted.load();
        // The driver's change event brings the new value; this makes sure it is read.
        mLink.Wake();
        return result;
    }

private:
    // The thread lives in the caller's process, as a library's thread does: what it shares with
    // the caller's threads (events, locks, their pools) is then the same object. Only the link's
    // own calls run in the filter's process when the caller is in none.
    void Loop()
    {
        std::optional<win32::ProcessScope> in;
        if (mCaller)
            in.emplace(*mCaller);
        for (;;)
        {
            const bool woken = mLink.Wait(kIdleWaitMilliseconds);
            std::deque<std::vector<ParamDescriptorT<VariantFast>>> requests;
            {
                std::lock_guard lock(mMutex);
                if (mStop)
                    return;
                if (!woken)
                    continue;
                requests.swap(mRequests);
            }
            // A pass counted after a write's mark reads what the write left.
            const uint64_t pass = ++mStarted;
            const Values now = mLink.ReadAll();
            for (const auto& wanted : requests)
            {
                // What is remembered as reported is what went out: a fault set while the list
                // is delivered must still be seen as a change on the next pass.
                ParamValuesT<VariantFast> list;
                std::vector<std::pair<LONG, VariantFast>> sent;
                for (const ParamDescriptorT<VariantFast>& d : wanted)
                {
                    sent.emplace_back(d.ParamID, Answer(d.ParamID, now));
                    list.Add(d, sent.back().second);
                }
                Deliver(list);
                for (const auto& [id, value] : sent)
                    mReported[id] = value;
            }
            // What changed since it was last reported, for the IDs reported before.
            ParamValuesT<VariantFast> changed;
            for (auto& [id, last] : mReported)
            {
                const VariantFast value = Answer(id, now);
                if (!value.Equals(last))
                {
                    ParamDescriptorT<VariantFast> d;
                    d.ParamID = id;
                    changed.Add(d, value);
                    last = value;
                }
            }
            if (changed.GetCount() > 0)
                Deliver(changed);
            mFinished = pass;
        }
    }

    static VariantFast Answer(LONG id, const Values& now)
    {
        if (id == kInterfaceVersionID)
        {
            VariantFast v;
            v.SetUInt32(GetFaults().interfaceVersion);
            return v;
        }
        if (id == kAttachedID && GetFaults().linkDropped)
        {
            VariantFast v;
            v.SetBool(false);
            return v;
        }
        const auto found = now.find(id);
        return found != now.end() ? found->second : VariantFast();
    }

    void Deliver(const ParamValuesT<VariantFast>& list);

    std::string mId;
    platform::Process* const mCaller;
    const std::unique_ptr<platform::Process> mOwnProcess; // outlives the links
    ControlFilterLink mLink; // the thread's own: its change event and its reads
    // Callers read and write through a handle of their own, so that a caller never waits for
    // the thread's reads.
    ControlFilterLink mCallerLink;
    std::mutex mCallerMutex;
    const QV::velnor::ParamValuesCallback mCallback;
    void* const mContext;
    std::mutex mCloseMutex; // one closer joins, the others wait for it
    std::mutex mMutex;
    std::deque<std::vector<ParamDescriptorT<VariantFast>>> mRequests; // mMutex
    bool mStop = false;                                                // mMutex
    std::map<LONG, VariantFast> mReported; // the thread's own
    std::atomic<uint64_t> mStarted{0};     // passes begun after a wake
    std::atomic<uint64_t> mFinished{0};    // the number of the last pass ended
    std::atomic<uint64_t> mWriteMark{0};   // passes begun when the last write was done
    std::thread mThread;
    std::thread::id mThreadId; // written under mMutex before the thread takes it
};

// What one process's instance of the library holds. On the platform each process that loads the
// library has an instance of its own, so that a panel and an ASIO host connected to one device
// each keep their connection.
struct Instance
{
    std::map<std::string, std::shared_ptr<Connection>> connections;
};

struct Library
{
    std::mutex mutex;
    Faults faults;                       // mutex; the machine's switches, for every instance
    std::map<ULONG, Instance> instances; // mutex; by the caller's process id, 0 for none
    std::atomic<uint64_t> delivered{0};
};

// Goes with the library when it is unloaded: a block held only from the library's own data would
// be lost once that data is unmapped. Connections end before then, in KORU_ReleaseAll.
Library& TheLibrary()
{
    static Library library;
    return library;
}

// The key of the calling thread's instance: its process's id, 0 for a thread in none.
ULONG CallerKey()
{
    const platform::Process* process = win32::CurrentProcess();
    return process ? static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetProcessId(process->Get()))) : 0;
}

void Connection::Deliver(const ParamValuesT<VariantFast>& list)
{
    const uint32_t copies = std::max<uint32_t>(1, GetFaults().burst);
    for (uint32_t i = 0; i < copies; ++i)
    {
        // A callback may have closed the connection: nothing more comes after that.
        {
            std::lock_guard lock(mMutex);
            if (mStop)
                return;
        }
        mCallback(mContext, nullptr, &list);
        TheLibrary().delivered.fetch_add(1);
    }
}

// A slow library takes the machine's time, so that a caller under a virtual clock sees the
// delay the way it would on a real one.
void SlowDown()
{
    const uint32_t ms = GetFaults().callDelayMilliseconds;
    if (ms == 0)
        return;
    if (!platform::Machine::IsBooted())
    {
        Sleep(ms);
        return;
    }
    LARGE_INTEGER interval;
    interval.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// The connection for the ID, held by the caller for the call.
std::shared_ptr<Connection> Find(const VariantBase* device)
{
    Library& library = TheLibrary();
    std::lock_guard lock(library.mutex);
    const auto instance = library.instances.find(CallerKey());
    if (instance == library.instances.end())
        return nullptr;
    const auto found = instance->second.connections.find(DeviceId(device));
    return found != instance->second.connections.end() ? found->second : nullptr;
}

LONG FillDeviceList(VariantFast* out)
{
    if (out == nullptr)
        return kBadArgument;
    std::vector<VariantFast> ids;
    for (const InstalledDevice& d : InstalledDevices())
    {
        VariantFast id;
        id.SetString(d.id.c_str());
        ids.push_back(id);
    }
    out->SetArray(ids.data(), static_cast<ULONG>(ids.size()));
    return static_cast<LONG>(ids.size());
}
} // namespace

void SetFaults(const Faults& faults)
{
    std::lock_guard lock(TheLibrary().mutex);
    TheLibrary().faults = faults;
}

Faults GetFaults()
{
    std::lock_guard lock(TheLibrary().mutex);
    return TheLibrary().faults;
}

uint64_t DeliveredCallbacks()
{
    return TheLibrary().delivered.load();
}

bool WritesRead()
{
    std::lock_guard lock(TheLibrary().mutex);
    for (const auto& [key, instance] : TheLibrary().instances)
        for (const auto& [id, connection] : instance.connections)
            if (connection->IsOpen() && !connection->HasReadLastWrite())
                return false;
    return true;
}
} // namespace velnor_sim

using namespace velnor_sim;

VELNOR_EXPORT LONG KORU_FindDevices(const void*, ULONG, VariantFast* devices)
{
    SlowDown();
    return FillDeviceList(devices);
}

VELNOR_EXPORT LONG KORU_FindRemoteDevices(const void*, ULONG, VariantFast* devices, LONG, LONG, LONG, LONG, LONG,
                                          LONG)
{
    SlowDown();
    if (devices == nullptr)
        return kBadArgument;
    // No network devices on this machine.
    devices->SetArray(static_cast<const VariantFast*>(nullptr), 0);
    return 0;
}

VELNOR_EXPORT LONG KORU_ConnectDevice(const VariantBase* device, QV::velnor::ParamValuesCallback callback,
                                      void* context)
{
    SlowDown();
    const std::string id = DeviceId(device);
    if (id.empty() || callback == nullptr)
        return kBadArgument;
    Library& library = TheLibrary();
    {
        std::lock_guard lock(library.mutex);
        if (library.faults.failConnects > 0)
        {
            --library.faults.failConnects;
            return kNotConnected;
        }
    }
    const std::vector<InstalledDevice> installed = InstalledDevices();
    const auto found = std::find_if(installed.begin(), installed.end(),
                                    [&](const InstalledDevice& d) { return d.id == id; });
    if (found == installed.end())
        return kNotConnected;
    auto connection = std::make_shared<Connection>(id, win32::CurrentProcess(), found->controlPath, callback, context);
    if (!connection->IsOpen())
        return kNotConnected;
    connection->Start();
    std::shared_ptr<Connection> replaced;
    {
        std::lock_guard lock(library.mutex);
        auto& connections = library.instances[CallerKey()].connections;
        replaced = std::move(connections[id]);
        connections[id] = std::move(connection);
    }
    // The old connection's thread is joined here, outside the library's lock.
    if (replaced)
        replaced->Close();
    return kOk;
}

VELNOR_EXPORT LONG KORU_GetLocalIPAddresses(LONG, LONG, ULONG* first, ULONG* second)
{
    SlowDown();
    // 127.0.0.1, and no second address.
    if (first)
        *first = 0x7F000001;
    if (second)
        *second = 0;
    return 1;
}

VELNOR_EXPORT LONG KORU_GetLocalNetworkDevices(const void*, ULONG, VariantFast* devices)
{
    SlowDown();
    if (devices == nullptr)
        return kBadArgument;
    devices->SetArray(static_cast<const VariantFast*>(nullptr), 0);
    return 0;
}

VELNOR_EXPORT LONG KORU_RequestParamRanges(const VariantBase* device, const ParamRangesT<VariantFast>* ranges)
{
    SlowDown();
    const std::shared_ptr<Connection> connection = Find(device);
    if (connection == nullptr)
        return kNotConnected;
    if (ranges == nullptr)
        return kBadArgument;
    std::vector<ParamDescriptorT<VariantFast>> wanted;
    for (ULONG r = 0; r < ranges->GetCount(); ++r)
    {
        const VariantFast range = ranges->GetAt(r);
        if (range.GetCount() != 2)
            return kBadArgument;
        const LONG first = range.GetAt(0).GetInt32();
        const LONG count = range.GetAt(1).GetInt32();
        // Only the device's own parameters are sent: a range cannot make the list grow without bound.
        for (LONG id = std::max<LONG>(first, 0); id < kParameterCount && count > 0 && id - first < count; ++id)
        {
            ParamDescriptorT<VariantFast> d;
            d.ParamID = id;
            wanted.push_back(d);
        }
    }
    connection->Request(std::move(wanted));
    return kOk;
}

VELNOR_EXPORT LONG KORU_RequestParamValues(const VariantBase* device,
                                           const ParamDescriptorsT<VariantFast>* descriptors)
{
    SlowDown();
    const std::shared_ptr<Connection> connection = Find(device);
    if (connection == nullptr)
        return kNotConnected;
    if (descriptors == nullptr)
        return kBadArgument;
    std::vector<ParamDescriptorT<VariantFast>> wanted;
    for (ULONG i = 0; i < descriptors->GetCount(); ++i)
    {
        const VariantFast pair = descriptors->GetAt(i);
        if (pair.GetCount() != 2)
            return kBadArgument;
        ParamDescriptorT<VariantFast> d;
        d.ParamID = pair.GetAt(0).GetInt32();
        d.Descriptor = pair.GetAt(1);
        wanted.push_back(d);
    }
    connection->Request(std::move(wanted));
    return kOk;
}

VELNOR_EXPORT LONG KORU_GetParamRanges(const VariantBase* device, LONG_PTR, LONG_PTR)
{
    SlowDown();
    return Find(device) ? kOk : kNotConnected;
}

VELNOR_EXPORT LONG KORU_GetParamValues(const VariantBase* device, LONG_PTR, LONG_PTR)
{
    SlowDown();
    return Find(device) ? kOk : kNotConnected;
}

VELNOR_EXPORT LONG KORU_GetParamValue(const VariantBase* device, const ParamDescriptorT<VariantFast>* descriptor,
                                      VariantFast* value)
{
    SlowDown();
    if (descriptor == nullptr || value == nullptr)
        return kBadArgument;
    if (descriptor->ParamID == kInterfaceVersionID)
    {
        value->SetUInt32(GetFaults().interfaceVersion);
        return kOk;
    }
    const std::shared_ptr<Connection> connection = Find(device);
    if (connection == nullptr)
        return kNotConnected;
    return connection->Read(descriptor->ParamID, *value);
}

VELNOR_EXPORT LONG KORU_SetParamValue(const VariantBase* device, const ParamDescriptorT<VariantFast>* descriptor,
                                      const VariantFast* value)
{
    SlowDown();
    if (descriptor == nullptr || value == nullptr)
        return kBadArgument;
    const std::shared_ptr<Connection> connection = Find(device);
    if (connection == nullptr)
        return kNotConnected;
    if (GetFaults().refuseWrites)
        return kRefused;
    return connection->Write(descriptor->ParamID, *value);
}

VELNOR_EXPORT LONG KORU_SetParamValues(const VariantBase* device, const ParamValuesT<VariantFast>* values)
{
    SlowDown();
    if (values == nullptr)
        return kBadArgument;
    const std::shared_ptr<Connection> connection = Find(device);
    if (connection == nullptr)
        return kNotConnected;
    if (GetFaults().refuseWrites)
        return kRefused;
    for (ULONG i = 0; i < values->GetCount(); ++i)
    {
        const VariantFast entry = values->GetAt(i);
        if (entry.GetCount() != 3)
            return kBadArgument;
        const LONG result = connection->Write(entry.GetAt(1).GetInt32(), entry.GetAt(0));
        if (result < 0)
            return result;
    }
    return kOk;
}

VELNOR_EXPORT LONG KORU_DisconnectDevice(const VariantBase* device)
{
    SlowDown();
    Library& library = TheLibrary();
    std::shared_ptr<Connection> closing;
    {
        std::lock_guard lock(library.mutex);
        const auto instance = library.instances.find(CallerKey());
        if (instance == library.instances.end())
            return kNotConnected;
        auto& connections = instance->second.connections;
        const auto found = connections.find(DeviceId(device));
        if (found == connections.end())
            return kNotConnected;
        // Its own thread cannot wait for itself.
        if (found->second->IsDeliveryThread())
            return kBadArgument;
        closing = std::move(found->second);
        connections.erase(found);
    }
    closing->Close();
    return kOk;
}

VELNOR_EXPORT LONG KORU_IsDeviceConnected(const VariantBase* device, LONG, LONG)
{
    SlowDown();
    if (GetFaults().linkDropped)
        return 1;
    return Find(device) ? 0 : 1;
}

VELNOR_EXPORT LONG KORU_GetDeviceInfo(const VariantBase* device, void* record, LONG_PTR)
{
    SlowDown();
    if (record == nullptr)
        return kBadArgument;
    const std::string id = DeviceId(device);
    const std::vector<InstalledDevice> installed = InstalledDevices();
    const auto found = std::find_if(installed.begin(), installed.end(),
                                    [&](const InstalledDevice& d) { return d.id == id; });
    if (found == installed.end())
        return kNotConnected;
    auto* bytes = static_cast<unsigned char*>(record);
    std::memset(bytes, 0, QV::velnor::kDeviceInfoBytes);
    IdBytesOfKeyName(found->hardware, bytes + kInfoIdOffset);
    IdBytesOfKeyName(found->instance, bytes + kInfoInstanceOffset);
    bytes[QV::velnor::kDeviceInfoAvailableOffset] = GetFaults().deviceAbsent ? 0 : 1;
    return kOk;
}

VELNOR_EXPORT LONG KORU_GetLocalNetworkDeviceInfo(LONG_PTR, LONG_PTR, LONG_PTR)
{
    SlowDown();
    return kNotConnected;
}

// Releases the calling process's instance only; the switches go back to their defaults once no
// process has one, as when the library is unloaded.
VELNOR_EXPORT LONG KORU_ReleaseAll()
{
    Library& library = TheLibrary();
    std::map<std::string, std::shared_ptr<Connection>> closing;
    {
        std::lock_guard lock(library.mutex);
        const auto instance = library.instances.find(CallerKey());
        if (instance != library.instances.end())
        {
            closing.swap(instance->second.connections);
            library.instances.erase(instance);
        }
        if (library.instances.empty())
            library.faults = Faults();
    }
    for (auto& [id, connection] : closing)
        connection->Close();
    return kOk;
}

#undef VELNOR_EXPORT
