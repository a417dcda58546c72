#include "Simulation/Soak/PrivateMidiClient.h"

#include "Device/Streaming/Driver/StreamingEngine.h"
#include "Device/Streaming/Ks/AVStreamDevice.h"
#include "Platform/Kernel/Irp.h"
#include "Platform/Kernel/Mdl.h"
#include "Platform/KernelStreaming/KsMachine.h"

#include <cstring>

namespace soak
{
namespace
{
constexpr NTSTATUS kRefused = STATUS_UNSUCCESSFUL;

class SlotGuard
{
public:
    explicit SlotGuard(KSPIN_LOCK* lock) : mLock(lock) { KeAcquireSpinLock(mLock, &mIrql); }
    ~SlotGuard() { KeReleaseSpinLock(mLock, mIrql); }
    SlotGuard(const SlotGuard&) = delete;
    SlotGuard& operator=(const SlotGuard&) = delete;

private:
    KSPIN_LOCK* mLock;
    KIRQL mIrql = PASSIVE_LEVEL;
};
} // namespace

PrivateMidiClient::PrivateMidiClient(platform::Bitness bitness, const std::u16string& controlPath)
    : mProcess(bitness)
{
    KeInitializeSpinLock(&mSlotLock);
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(platform::ks::OpenFilter(mProcess, controlPath, &handle)))
        return;
    auto* file = static_cast<PFILE_OBJECT>(mProcess.ObjectOf(handle));
    mDevice = file ? KsGetDevice(file->FsContext) : nullptr;
    mHandle = handle;
}

PrivateMidiClient::~PrivateMidiClient()
{
    Close();
}

void PrivateMidiClient::Close()
{
    if (!mHandle)
        return;
    {
        // The handle's last act, ready or not: nothing of the client may stay with the engine.
        std::lock_guard request(mRequestLock);
        for (ULONG k = 0; k < kPorts; ++k)
            CloseCapturePort(k);
        for (ULONG k = 0; k < kPorts; ++k)
            CloseRenderPort(k);
    }
    mProcess.CloseHandle(mHandle);
    mHandle = nullptr;
    mDevice = nullptr;
}

::MidiStreamManager* PrivateMidiClient::Manager()
{
    AVStreamDevice* device = mDevice ? AVStreamDevice::FromKsDevice(mDevice) : nullptr;
    return device ? engine::RealMidiStreamManager(device->GetMidiStreamManager()) : nullptr;
}

bool PrivateMidiClient::IsDeviceReady()
{
    AVStreamDevice* device = mDevice ? AVStreamDevice::FromKsDevice(mDevice) : nullptr;
    return device && device->IsDeviceReady();
}

NTSTATUS PrivateMidiClient::OpenRender(ULONG port)
{
    std::lock_guard request(mRequestLock);
    CloseChangedPorts();
    ::MidiStreamManager* manager = Manager();
    if (!mHandle || !IsDeviceReady() || !manager || port >= kPorts || mRender[port])
        return kRefused;
    MidiStreamerConfigurationContents configuration{};
    if (FAILED(manager->GetConfiguration(&configuration)) || port >= configuration.renderCount)
        return kRefused;
    mConfigurationId = configuration.configurationId;
    if (!mWriteMemory[port])
        mWriteMemory[port] = static_cast<uint8_t*>(mProcess.Allocate(size_t{kSlots} * kMaxWrite));
    RenderConnection* connection = mWriteMemory[port] ? manager->CreateRenderConnection(this, port) : nullptr;
    if (!connection)
        return kRefused;
    SlotGuard g(&mSlotLock);
    mRender[port] = connection;
    return STATUS_SUCCESS;
}

NTSTATUS PrivateMidiClient::OpenCapture(ULONG port)
{
    std::lock_guard request(mRequestLock);
    CloseChangedPorts();
    ::MidiStreamManager* manager = Manager();
    if (!mHandle || !IsDeviceReady() || !manager || port >= kPorts || mCapture[port])
        return kRefused;
    MidiStreamerConfigurationContents configuration{};
    if (FAILED(manager->GetConfiguration(&configuration)) || port >= configuration.captureCount)
        return kRefused;
    mConfigurationId = configuration.configurationId;
    CaptureConnection* connection = manager->CreateCaptureConnection(this, port);
    if (!connection)
        return kRefused;
    {
        SlotGuard g(&mSlotLock);
        mCapture[port] = connection;
    }
    manager->SetCaptureActive(connection, true);
    return STATUS_SUCCESS;
}

NTSTATUS PrivateMidiClient::CloseRender(ULONG port)
{
    std::lock_guard request(mRequestLock);
    if (!mHandle || !IsDeviceReady())
        return kRefused;
    if (port < kPorts)
        CloseRenderPort(port);
    return STATUS_SUCCESS;
}

NTSTATUS PrivateMidiClient::CloseCapture(ULONG port)
{
    std::lock_guard request(mRequestLock);
    if (!mHandle || !IsDeviceReady())
        return kRefused;
    if (port < kPorts)
        CloseCapturePort(port);
    return STATUS_SUCCESS;
}

NTSTATUS PrivateMidiClient::CloseAll()
{
    std::lock_guard request(mRequestLock);
    if (!mHandle || !IsDeviceReady())
        return kRefused;
    for (ULONG k = 0; k < kPorts; ++k)
        CloseCapturePort(k);
    for (ULONG k = 0; k < kPorts; ++k)
        CloseRenderPort(k);
    return STATUS_SUCCESS;
}

void PrivateMidiClient::CloseRenderPort(ULONG port)
{
    RenderConnection* connection = mRender[port];
    if (!connection)
        return;
    // The engine hands back what it holds while the connection stops, and finds the port by it.
    Manager()->DestroyRenderConnection(connection);
    SlotGuard g(&mSlotLock);
    mRender[port] = nullptr;
    for (Slot& slot : mSlots[port])
        if (slot.mdl)
        {
            ++mFaults.keptAfterClose;
            const_cast<UCHAR*>(slot.mapped)[0] ^= 0xFF;
            Release(slot);
        }
}

void PrivateMidiClient::CloseCapturePort(ULONG port)
{
    CaptureConnection* connection = mCapture[port];
    if (!connection)
        return;
    Manager()->DestroyCaptureConnection(connection);
    SlotGuard g(&mSlotLock);
    mCapture[port] = nullptr;
}

// A configuration change reaches the client inside the engine's lists: the ports close at the
// client's next request instead.
void PrivateMidiClient::CloseChangedPorts()
{
    if (!mConfigurationChanged.exchange(false))
        return;
    for (ULONG k = 0; k < kPorts; ++k)
        CloseCapturePort(k);
    for (ULONG k = 0; k < kPorts; ++k)
        CloseRenderPort(k);
}

void PrivateMidiClient::Release(Slot& slot)
{
    MmUnlockPages(slot.mdl);
    IoFreeMdl(slot.mdl);
    slot = {};
}

NTSTATUS PrivateMidiClient::Write(ULONG port, const uint8_t* bytes, ULONG length)
{
    std::lock_guard request(mRequestLock);
    CloseChangedPorts();
    if (!mHandle || !IsDeviceReady() || port >= kPorts || !mRender[port] || length > kMaxWrite)
        return kRefused;
    ULONG free = kSlots;
    {
        SlotGuard g(&mSlotLock);
        for (ULONG s = kSlots; s-- > 0;)
            if (!mSlots[port][s].mdl)
            {
                free = s;
                break;
            }
    }
    if (free == kSlots)
        return kRefused;

    uint8_t* user = mWriteMemory[port] + size_t{free} * kMaxWrite;
    std::memcpy(user, bytes, length);
    PMDL mdl = IoAllocateMdl(user, length ? length : 1, FALSE, FALSE, nullptr);
    if (!mdl)
        return kRefused;
    NTSTATUS status;
    {
        platform::Process::Attach in(mProcess);
        status = SehGuard([&] { MmProbeAndLockPages(mdl, UserMode, IoModifyAccess); });
    }
    if (!NT_SUCCESS(status))
    {
        IoFreeMdl(mdl);
        return kRefused;
    }
    auto* mapped = static_cast<const UCHAR*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    {
        SlotGuard g(&mSlotLock);
        mSlots[port][free] = {mdl, mapped};
    }
    LARGE_INTEGER frequency;
    const LONGLONG ticks = KeQueryPerformanceCounter(&frequency).QuadPart;
    const LONGLONG timestamp = ticks * 10000000 / frequency.QuadPart;
    mAccepted.fetch_add(1);
    if (FAILED(mRender[port]->Send(timestamp, mapped, length)))
    {
        // Refused: the engine keeps nothing and hands nothing back.
        mAccepted.fetch_sub(1);
        SlotGuard g(&mSlotLock);
        Release(mSlots[port][free]);
        return kRefused;
    }
    return STATUS_SUCCESS;
}

NTSTATUS PrivateMidiClient::Read(ULONG port, uint8_t* buffer, ULONG length, MidiReadResult* result)
{
    std::lock_guard request(mRequestLock);
    CloseChangedPorts();
    *result = {};
    if (!mHandle || !IsDeviceReady() || port >= kPorts || !mCapture[port] || !buffer || !length)
        return kRefused;
    if (!mCapture[port]->HasPendingEvents())
        return STATUS_NO_MORE_ENTRIES;
    bool complete = false;
    const LONG read = mCapture[port]->Read(&result->timestamp, buffer, std::min(length, kMaxRead), &complete);
    if (read > 0)
        result->bytesRead = static_cast<ULONG>(read);
    result->complete = complete;
    return STATUS_SUCCESS;
}

ULONG PrivateMidiClient::HeldBuffers(ULONG port)
{
    SlotGuard g(&mSlotLock);
    ULONG held = 0;
    for (Slot& slot : mSlots[port])
        held += slot.mdl != nullptr;
    return held;
}

MidiClientFaults PrivateMidiClient::Faults()
{
    SlotGuard g(&mSlotLock);
    return mFaults;
}

void PrivateMidiClient::BufferDone(RenderConnection* connection, const UCHAR* buffer)
{
    mHandedBack.fetch_add(1);
    mNotifications.fetch_add(1);
    SlotGuard g(&mSlotLock);
    ULONG port = kPorts;
    for (ULONG k = 0; k < kPorts; ++k)
        if (mRender[k] == connection)
            port = k;
    if (port == kPorts)
    {
        ++mFaults.lateHandBacks;
        return;
    }
    for (ULONG s = kSlots; s-- > 0;)
    {
        Slot& slot = mSlots[port][s];
        if (slot.mdl && slot.mapped == buffer)
        {
            // Inverted before the slot lets go: a writer watching the byte may reuse the buffer.
            const_cast<UCHAR*>(slot.mapped)[0] ^= 0xFF;
            Release(slot);
            return;
        }
    }
    ++mFaults.unknownHandBacks;
}

void PrivateMidiClient::ConfigurationChanged(RenderConnection* connection, ULONG newId)
{
    if (newId == mConfigurationId)
        connection->SetOwnerId(newId);
    else
        mConfigurationChanged = true;
}

LONG PrivateMidiClient::TakeEvent(CaptureConnection*, LONGLONG, const UCHAR*, ULONG, bool)
{
    return 1; // every event goes through the connection's ring
}

void PrivateMidiClient::DataAvailable(CaptureConnection* connection)
{
    if (connection->HasPendingEvents())
        mNotifications.fetch_add(1);
}

void PrivateMidiClient::ConfigurationChanged(CaptureConnection* connection, ULONG newId)
{
    if (newId == mConfigurationId)
        connection->SetOwnerId(newId);
    else
        mConfigurationChanged = true;
}
} // namespace soak
