#include "Device/ASIO/Common/BrevikAsio.h"

#include "Device/ASIO/Common/Guarded.h"
#include "Device/ASIO/Common/HostGate.h"
#include "Device/ASIO/Common/PackageRegistry.h"
#include "Platform/Win32/AnsiCalls.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/Threads.h"

#include <cstring>
#include <exception>
#include <new>
#include <utility>

namespace asiolink
{
namespace
{
using namespace control;

constexpr char kNoHardware[] = "No hardware was found.";
constexpr ULONG kSerialisedHeaderBytes = 12; // total size, encoding, type
constexpr ULONG kArrayValueType = 16;
// Rate records of the master are read again while they disagree; a device that never settles
// is given up on rather than waited for without end.
constexpr int kRateReadTries = 10;

// The master's rate records: the current rate's index, then the entry at that index.
using CurrentRateRecord = RateEntryRecord;

// Module-wide caches: kept across objects, filled once by the first lookup that succeeds. Objects
// are made and asked on several of the host's threads at once: a lookup runs under its one-time
// initialisation, and the text is read only once that has succeeded.
INIT_ONCE gDriverNameOnce = INIT_ONCE_STATIC_INIT;
char gDriverName[kDriverNameBytes];
INIT_ONCE gClientLibraryPathOnce = INIT_ONCE_STATIC_INIT;
char gClientLibraryPath[kValueBytes];

// Closing waits this long for the notification thread, which may be held in the host's reset
// message by the very thread that closes.
constexpr DWORD kNotificationWaitMs = 1000;

void CopyText(char* to, size_t room, const char* from)
{
    const size_t length = std::min(std::strlen(from), room - 1);
    std::memcpy(to, from, length);
    to[length] = '\0';
}

// A device past what the buffer tables or the channel maps hold, beside `inputs` and `outputs`
// already taken, is left out whole.
bool ChannelsFit(ULONG in, ULONG out, ULONG inputs, ULONG outputs)
{
    return in <= kAsioChannels && out <= kAsioChannels && inputs + in <= kMapEntries && outputs + out <= kMapEntries;
}

ULONG ReadU32(const std::uint8_t* at)
{
    ULONG value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

BOOL FillDriverName(PINIT_ONCE, void* registry, void**)
{
    return Guarded(FALSE, [&] {
        char found[kDriverNameBytes];
        if (!ReadDriverName(*static_cast<PackageRegistry*>(registry), found))
            return FALSE;
        std::memcpy(gDriverName, found, sizeof found);
        return TRUE;
    });
}

BOOL FillClientLibraryPath(PINIT_ONCE, void* registry, void**)
{
    return Guarded(FALSE, [&] {
        char found[kValueBytes];
        if (!ReadClientLibraryPath(*static_cast<PackageRegistry*>(registry), found))
            return FALSE;
        std::memcpy(gClientLibraryPath, found, sizeof found);
        return TRUE;
    });
}

// The registry's path, kept once found; else the library beside this module, looked up afresh
// each time.
const char* GetClientLibraryPath(PackageRegistry& registry, char (&beside)[kValueBytes])
{
    if (InitOnceExecuteOnce(&gClientLibraryPathOnce, &FillClientLibraryPath, &registry, nullptr))
        return gClientLibraryPath;
    return ReadLibraryBesideModule(registry, beside) ? beside : nullptr;
}
} // namespace

void ResetAsiolinkCachesForTests()
{
    InitOnceInitialize(&gDriverNameOnce);
    gDriverName[0] = '\0';
    InitOnceInitialize(&gClientLibraryPathOnce);
    gClientLibraryPath[0] = '\0';
    ForgetControlPanelCommandForTests();
}

// What the notification thread shares with the object. Closing waits for the thread only a
// bounded time, since the host may hold it in the reset message until the object is gone: the
// thread reaches the object only while it holds the share's use, and once closing has let go of it
// the thread ends without touching the object. The event goes with the last holder.
struct BrevikASIO::NotificationShare
{
    static constexpr LONG kFree = 0;
    static constexpr LONG kInUse = 1;
    static constexpr LONG kLetGo = 2;

    explicit NotificationShare(BrevikASIO* object) : owner(object) {}
    ~NotificationShare()
    {
        if (event)
            CloseHandle(event);
    }
    NotificationShare(const NotificationShare&) = delete;
    NotificationShare& operator=(const NotificationShare&) = delete;

    // The thread: false once the object has let go.
    bool Use()
    {
        LONG free = kFree;
        return state.compare_exchange_strong(free, kInUse, std::memory_order_acq_rel);
    }
    void Done() { state.store(kFree, std::memory_order_release); }
    // The object: waits out a use under way, which never reaches the host.
    void LetGo()
    {
        for (LONG free = kFree; !state.compare_exchange_weak(free, kLetGo, std::memory_order_acq_rel); free = kFree)
        {
            if (free == kLetGo)
                return;
            Sleep(0);
        }
    }

    BrevikASIO* const owner;
    HANDLE event = nullptr;
    std::atomic<LONG> state{kFree};
    // Around the reset message, the thread's one call of the host.
    HostGate gate;
};

CUnknown* BrevikASIO::CreateInstance(IUnknown* outer, HRESULT*)
{
    return new (std::nothrow) BrevikASIO(outer, SystemEnvironment());
}

BrevikASIO::BrevikASIO(IUnknown* outer, const Environment& environment)
    : CUnknown(outer), mEnvironment(environment)
{
    InitializeCriticalSection(&mStreamLock);
    // Until the host makes buffers, position p of the active lists is channel p.
    for (ULONG i = 0; i < kMapEntries; ++i)
        mActiveInputs[i] = mActiveOutputs[i] = static_cast<LONG>(i);
    char beside[kValueBytes];
    const char* libraryPath = GetClientLibraryPath(*mEnvironment.registry, beside);
    for (DeviceSlot& slot : mSlots)
    {
        slot.Attach(mEnvironment.io);
        slot.library = mEnvironment.libraries->Make(libraryPath);
    }
    InitializeCriticalSection(&mLock);
    mInitialised = DiscoverDevices() ? 1 : 0;
    if (mInitialised)
        SetUpNotification();
}

BrevikASIO::~BrevikASIO()
{
    // The stream ends and the driver lets go of the buffers before the devices are closed.
    Guarded([&] { ReleaseBuffers(); });
    // The devices are left with monitoring off, as discovery found them.
    Guarded([&] {
        if (mMonitorRouted)
            SetMonitorRouting(false);
        if (mMonitorEnabled)
            SetMonitorEnable(false);
    });
    if (mInitialised)
        ReleaseNotification();
    // A thread that closed the notification itself is on its way out; the object's code and the
    // event it holds must not outlive the object.
    if (HANDLE thread = std::exchange(mSelfClosedNotificationThread, nullptr))
        EndNotificationThread(thread, nullptr);
    // No callback of the library may reach the object once it is gone.
    for (DeviceSlot& slot : mSlots)
        if (slot.connected)
            slot.library->DisconnectDevice(slot.deviceId);
    DeleteCriticalSection(&mLock);
    DeleteCriticalSection(&mStreamLock);
    mWorkers.Stop();
}

void BrevikASIO::SetUpNotification()
{
    mClosing = 0;
    std::shared_ptr<NotificationShare> share;
    try
    {
        share = std::make_shared<NotificationShare>(this);
    }
    catch (const std::bad_alloc&)
    {
    }
    if (share)
        share->event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = nullptr;
    if (share && share->event)
    {
        // The thread owns its share of the record from its first instruction.
        auto* held = new (std::nothrow) std::shared_ptr<NotificationShare>(share);
        thread = held ? CreateThread(nullptr, 0, &BrevikASIO::NotificationThreadProc, held, 0, &mNotificationThreadId)
                      : nullptr;
        if (!thread)
            delete held;
    }
    if (!thread)
    {
        mInitialised = 0;
        ReleaseNotification();
        return;
    }
    const HANDLE event = share->event;
    mNotification = std::move(share);
    mNotificationThread = thread;
    // 32-bit callers put their handle in the first four bytes; the rest stays 0.
    for (ULONG i = 0; i < mDeviceCount; ++i)
    {
        std::uint8_t record[sizeof(NotificationEventRecord)] = {};
        std::memcpy(record, &event, sizeof event);
        mSlots[i].Call(PROPSETID_DeviceControl, device_control::kRegisterNotification, kSet, record, sizeof record);
    }
    for (ULONG i = 0; i < kSlotCount; ++i)
    {
        if (!mSlots[i].inUse)
            continue;
        DriverVersionRecord version{};
        if (!GetDriverVersionRecord(i, &version) || version.major == 0)
        {
            mInitialised = 0;
            ReleaseNotification();
        }
        break;
    }
}

bool BrevikASIO::DiscoverDevices()
{
    if (!mWorkers.Start())
        return false;
    for (DeviceSlot& slot : mSlots)
        slot.inUse = 0;
    if (EnumerateDevices() == 0)
        return false;

    bool opened = false;
    ULONG inputs = 0;
    ULONG outputs = 0;
    for (ULONG i = 0; i < mDeviceCount; ++i)
    {
        DeviceSlot& slot = mSlots[i];
        slot.inUse = 1;
        if (slot.Open(slot.path))
        {
            GetDeviceDescription(i);
            const ULONG in = slot.description.captureChannels;
            const ULONG out = slot.description.renderChannels;
            if ((in == 0 && out == 0) || !ChannelsFit(in, out, inputs, outputs))
            {
                slot.DropOpenReference();
                slot.inUse = 0;
                continue;
            }
            inputs += in;
            outputs += out;
            opened = true;
            mMaster = mSlots[0].inUse ? 0 : i;
        }
        else
            slot.inUse = 0;
        slot.library->ConnectDevice(slot.deviceId, &BrevikASIO::OnDeviceParams, this);
        slot.connected = true;
    }
    if (!opened)
        return false;

    double masterRate = 0;
    ReadMasterRate(&masterRate);
    mSampleRate = masterRate;
    for (DeviceSlot& slot : mSlots)
    {
        if (!slot.inUse)
            continue;
        ULONG rate = static_cast<ULONG>(masterRate);
        if (!slot.Call(PROPSETID_DeviceControl, device_control::kSampleRate, kSet, &rate, sizeof rate))
        {
            slot.inUse = 0;
            return false;
        }
    }
    mCommonBufferSize = 0;
    for (DeviceSlot& slot : mSlots)
    {
        ULONG frames = 0;
        if (slot.inUse &&
            slot.Call(PROPSETID_DeviceControl, device_control::kBufferSize, kGet, &frames, sizeof frames) &&
            frames > mCommonBufferSize)
            mCommonBufferSize = frames;
    }
    mTotalInputs = mTotalOutputs = 0;
    for (DeviceSlot& slot : mSlots)
    {
        if (!slot.inUse)
            continue;
        ULONG release = 1;
        slot.Call(PROPSETID_AsioTransport, asio_transport::kReleaseEvents, kSet, &release, sizeof release);
        mTotalInputs += slot.description.captureChannels;
        mTotalOutputs += slot.description.renderChannels;
    }
    BuildChannelMaps();
    mSlots[mMaster].Call(PROPSETID_AsioTransport, asio_transport::kClockSources, kGet, &mClockSources,
                         sizeof mClockSources);
    // Monitoring starts off on every device, whatever an earlier host left.
    mMonitorRouted = true;
    SetMonitorRouting(false);
    mMonitorEnabled = true;
    SetMonitorEnable(false);
    return true;
}

ULONG BrevikASIO::EnumerateDevices()
{
    mDeviceCount = 0;
    ClientLibrary& library = *mSlots[0].library;
    std::vector<std::uint8_t> list;
    ULONG type = 0;
    if (library.FindDevices(&list, &type) < 0 || type != kArrayValueType || list.size() <= 4)
        return 0;
    // Records follow one another, each starting with its own size; a size that would not move on
    // or that runs past the list ends the walk.
    const size_t length = list.size();
    for (size_t offset = 0; offset + 4 < length && mDeviceCount < kSlotCount;)
    {
        const ULONG size = ReadU32(&list[offset]);
        if (size < kSerialisedHeaderBytes || size > length - offset)
            break;
        DeviceId device(list.begin() + static_cast<std::ptrdiff_t>(offset),
                        list.begin() + static_cast<std::ptrdiff_t>(offset + size));
        offset += size;

        std::uint8_t info[kDeviceInfoBytes] = {};
        library.GetDeviceInfo(device, info);
        DeviceSlot& slot = mSlots[mDeviceCount];
        if (ReadLastPath(*mEnvironment.registry, info, slot.path))
        {
            slot.deviceId = std::move(device);
            ++mDeviceCount;
        }
    }
    return mDeviceCount;
}

bool BrevikASIO::GetDeviceDescription(ULONG slot)
{
    return mSlots[slot].Call(PROPSETID_DeviceControl, device_control::kDescription, kGet,
                             &mSlots[slot].description, sizeof(DeviceDescriptionRecord));
}

bool BrevikASIO::GetDriverVersionRecord(ULONG slot, DriverVersionRecord* record)
{
    record->major = 0;
    return mSlots[slot].Call(PROPSETID_DeviceControl, device_control::kDriverVersion, kGet, record,
                             sizeof(DriverVersionRecord));
}

bool BrevikASIO::ReadMasterRate(double* rate)
{
    DeviceSlot& master = mSlots[mMaster];
    for (int attempt = 0; attempt < kRateReadTries; ++attempt)
    {
        CurrentRateRecord current{};
        RateByIndexRecord entry{};
        if (!master.Call(PROPSETID_DeviceControl, device_control::kRateEntry, kGet, &current, sizeof current))
            return false;
        const ULONG index = current.currentIndex;
        if (!master.Call(PROPSETID_DeviceControl, device_control::kRateByIndex, kGet, &entry, sizeof entry, &index))
            return false;
        if (entry.configurationId == current.configurationId)
        {
            *rate = entry.rate;
            return true;
        }
    }
    return false;
}

void BrevikASIO::BuildChannelMaps()
{
    ULONG input = 0;
    ULONG output = 0;
    for (ULONG s = 0; s < kSlotCount; ++s)
    {
        const DeviceSlot& slot = mSlots[s];
        if (!slot.inUse)
            continue;
        for (ULONG c = 0; c < slot.description.captureChannels && input < kMapEntries; ++c)
            mInputMap[input++] = {s, s, c};
        for (ULONG c = 0; c < slot.description.renderChannels && output < kMapEntries; ++c)
            mOutputMap[output++] = {s, s, c};
    }
}

void BrevikASIO::EndNotificationThread(HANDLE thread, HostGate* gate)
{
    // Never waited for by itself. Without a gate the thread is past its call of the host.
    if (mNotificationThreadId != GetCurrentThreadId())
    {
        if (gate)
            gate->CloseAndWait(thread, kNotificationWaitMs);
        else
            WaitForSingleObject(thread, INFINITE);
    }
    CloseHandle(thread);
}

void BrevikASIO::ReleaseNotification()
{
    EnterCriticalSection(&mLock);
    mClosing = 1;
    for (ULONG i = 0; i < mDeviceCount; ++i)
    {
        ULONG release = 1;
        mSlots[i].Call(PROPSETID_DeviceControl, device_control::kReleaseNotification, kSet, &release,
                       sizeof release);
    }
    HANDLE thread = mNotificationThread.exchange(nullptr);
    std::shared_ptr<NotificationShare> share = std::move(mNotification);
    if (thread && mNotificationThreadId == GetCurrentThreadId())
    {
        // Set under the lock, so that a destructor closing after this finds the thread to wait for.
        mSelfClosedNotificationThread = std::exchange(thread, nullptr);
    }
    if (thread && share)
        SetEvent(share->event);
    LeaveCriticalSection(&mLock);

    // The thread may itself be on its way into this lock: it is waited for outside it, and it
    // is not waited for by itself. Held past the wait, it is let go of and ends on its own.
    if (thread)
    {
        EndNotificationThread(thread, share ? &share->gate : nullptr);
        if (share)
            share->LetGo();
    }

    EnterCriticalSection(&mLock);
    for (DeviceSlot& slot : mSlots)
    {
        slot.inUse = 0;
        slot.DropOpenReference();
    }
    mTotalInputs = mTotalOutputs = 0;
    mHostInitialised = false;
    LeaveCriticalSection(&mLock);
}

DWORD BrevikASIO::NotificationThreadProc(LPVOID parameter)
{
    std::shared_ptr<NotificationShare> share =
        std::move(*static_cast<std::shared_ptr<NotificationShare>*>(parameter));
    delete static_cast<std::shared_ptr<NotificationShare>*>(parameter);
    Guarded([&] {
        WaitForSingleObject(share->event, INFINITE);
        if (!share->Use())
            return;
        BrevikASIO* self = share->owner;
        const bool initialised = !self->mClosing && self->mHostInitialised;
        ASIOCallbacks* host = initialised ? self->mCallbacks : nullptr;
        const bool closing = self->mClosing != 0;
        share->Done();
        if (closing)
            return;
        // The host may release the object from another thread while it holds this one here.
        if (host && host->asioMessage && share->gate.Enter())
        {
            host->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
            share->gate.Leave();
        }
        if (!share->Use())
            return;
        struct DoneAtEnd
        {
            NotificationShare& share;
            ~DoneAtEnd() { share.Done(); }
        } done{*share};
        if (initialised && self->mRunning)
            self->stop();
        self->ReleaseNotification();
    });
    return 0;
}

namespace
{
using HostMessage = LONG (*)(LONG selector, LONG value, void* message, double* opt);

// Runs on the object's worker thread and reaches only the host: the host may hold it until the
// object is gone.
void AskHostToReset(void* message, void*, void*, void*)
{
    reinterpret_cast<HostMessage>(message)(kAsioResetRequest, 0, nullptr, nullptr);
}
} // namespace

void BrevikASIO::OnDeviceParams(void* context, const DeviceId& device, bool attached)
{
    auto* self = static_cast<BrevikASIO*>(context);
    if (!self || !attached)
        return;
    Guarded([&] {
        HostMessage message = nullptr;
        EnterCriticalSection(&self->mLock);
        // The channel maps stay as discovery built them: the host's reset brings a new discovery.
        if (!self->mClosing)
            for (ULONG i = 0; i < self->mDeviceCount; ++i)
            {
                DeviceSlot& slot = self->mSlots[i];
                if (slot.inUse || slot.deviceId != device)
                    continue;
                if (slot.Open(slot.path))
                {
                    self->GetDeviceDescription(i);
                    const ULONG in = slot.description.captureChannels;
                    const ULONG out = slot.description.renderChannels;
                    // The totals bound every index into the maps, as at discovery.
                    if (ChannelsFit(in, out, self->mTotalInputs, self->mTotalOutputs))
                    {
                        slot.inUse = 1;
                        self->mTotalInputs += in;
                        self->mTotalOutputs += out;
                    }
                    else
                        slot.DropOpenReference();
                }
                if (self->mCallbacks)
                    message = self->mCallbacks->asioMessage;
                break;
            }
        LeaveCriticalSection(&self->mLock);
        // Not from this thread: the library waits for it when the object disconnects, and a host
        // may hold its reset message until another of its threads has released the object. A
        // full queue already holds resets for the host.
        if (message)
            self->mWorkers.Post(&AskHostToReset, reinterpret_cast<void*>(message), nullptr, nullptr, nullptr);
    });
}

HRESULT BrevikASIO::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (riid == kPackageClsid)
    {
        *object = static_cast<IASIO*>(this);
        AddRef();
        return S_OK;
    }
    return CUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT BrevikASIO::QueryInterface(REFIID riid, void** object)
{
    return Outer() ? Outer()->QueryInterface(riid, object) : NonDelegatingQueryInterface(riid, object);
}

ULONG BrevikASIO::AddRef()
{
    return Outer() ? Outer()->AddRef() : NonDelegatingAddRef();
}

ULONG BrevikASIO::Release()
{
    return Outer() ? Outer()->Release() : NonDelegatingRelease();
}

ASIOBool BrevikASIO::init(void*)
{
    return Guarded(ASIOFalse, [&] {
        CopyText(mErrorText, sizeof mErrorText, kNoHardware);
        if (!mInitialised)
            return ASIOFalse;
        mHostBufferSize = mCommonBufferSize;
        mRunning = false;
        mTimeInfo = false;
        mErrorText[0] = '\0';
        mHostInitialised = true;
        return ASIOTrue;
    });
}

void BrevikASIO::getDriverName(char* name)
{
    Guarded([&] {
        const bool found = InitOnceExecuteOnce(&gDriverNameOnce, &FillDriverName, mEnvironment.registry, nullptr);
        if (name)
            CopyText(name, kDriverNameBytes, found ? gDriverName : "");
    });
}

LONG BrevikASIO::getDriverVersion()
{
    return Guarded(LONG{0}, [&] {
        DriverVersionRecord version{};
        return GetDriverVersionRecord(mMaster, &version) ? static_cast<LONG>(version.build) : 0;
    });
}

void BrevikASIO::getErrorMessage(char* string)
{
    Guarded([&] {
        if (string)
            CopyText(string, kErrorTextBytes, mErrorText);
    });
}
} // namespace asiolink
