/*
 * Gives one handle's callers access to MIDI ports: requests open and close engine connections,
 * writes lend the engine locked user pages, and reads drain a connection or wait in a queue per
 * port. The engine answers through callbacks that hand write buffers back, finish waiting reads
 * and set the event. The two sides meet in the connection and slot tables under mLock. A
 * configuration change is only flagged by the callbacks; Settle closes the old ports at a later
 * request. The owner must call CloseAll before destruction, because the destructor has no device
 * through which to destroy connections.
 */
#include "Device/Streaming/Ks/PrivateMidiClient.h"

#include "Platform/Kernel/Mdl.h"
#include "Platform/KernelStreaming/Ks.h"

#include <algorithm>
#include <cstring>

namespace control
{
namespace
{
// Holds a spin lock for a scope. The code inside runs at DISPATCH_LEVEL, so it must not wait or
// touch pageable memory, and it must not call a method that takes the same lock, such as Signal,
// because spin locks are not recursive.
class Locked
{
public:
    explicit Locked(KSPIN_LOCK* lock) : mLock(lock) { KeAcquireSpinLock(mLock, &mIrql); }
    ~Locked() { KeReleaseSpinLock(mLock, mIrql); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    KSPIN_LOCK* mLock;
    KIRQL mIrql = PASSIVE_LEVEL;
};

// The writer's completion marker: the buffer may be reused once its first byte is inverted.
void MarkDone(UCHAR* buffer)
{
    // For example 0x90 becomes 0x6F. A second inversion would restore 0x90 and hide the
    // completion, so each buffer must be marked exactly once; taking the slot out of mSlots under
    // mLock first ensures that.
    buffer[0] = static_cast<UCHAR>(~buffer[0]);
}
} // namespace

PrivateMidiClient::PrivateMidiClient()
{
    KeInitializeSpinLock(&mLock);
    for (ULONG k = 0; k < kPorts; ++k)
    {
        InitializeListHead(&mReads[k]);
        KeInitializeSpinLock(&mReadLocks[k]);
    }
}

PrivateMidiClient::~PrivateMidiClient()
{
    for (ULONG k = 0; k < kPorts; ++k)
        FinishRead(k, nullptr);
    // The owner closes every port first; a slot left here would be a locked user page.
    for (auto& port : mSlots)
        for (Slot& slot : port)
            if (slot.mdl)
                Release(slot);
}

// Walks the group ids and gives the negative ones consecutive private numbers, up to kPorts.
// Capture ids {-1, 0, -1} with one render port and spy ports give firstSpy = 3 - 1 = 2, so capture
// = {0, 2}, spy = {false, true} and plainCaptures = 1. As spy ports come last in the list, plain
// ports always take the lower private numbers. A null id array yields no ports for that direction.
PrivateMidiClient::Numbering PrivateMidiClient::Number(const core::MidiConfiguration& configuration)
{
    Numbering n;
    n.configurationId = configuration.configurationId;
    for (ULONG j = 0; configuration.renderGroupIds && j < configuration.renderCount && n.renderCount < kPorts; ++j)
        if (configuration.renderGroupIds[j] < 0)
            n.render[n.renderCount++] = j;
    // With spy ports the capture list ends with one spy port per render port.
    const ULONG firstSpy = configuration.hasSpyPorts && configuration.captureCount >= configuration.renderCount
                               ? configuration.captureCount - configuration.renderCount
                               : configuration.captureCount;
    for (ULONG j = 0; configuration.captureGroupIds && j < configuration.captureCount && n.captureCount < kPorts;
         ++j)
        if (configuration.captureGroupIds[j] < 0)
        {
            n.spy[n.captureCount] = j >= firstSpy;
            n.plainCaptures += j < firstSpy;
            n.capture[n.captureCount++] = j;
        }
    return n;
}

// Works on the given configuration rather than the client's stored numbering, so it needs no open
// handle. When it answers false, *port is left unwritten.
bool PrivateMidiClient::EnginePort(const core::MidiConfiguration& configuration, bool capture, ULONG k,
                                   ULONG* port)
{
    const Numbering n = Number(configuration);
    if (k >= (capture ? n.captureCount : n.renderCount))
        return false;
    *port = capture ? n.capture[k] : n.render[k];
    return true;
}

void PrivateMidiClient::ReadNumbering(MidiClientDevice& device)
{
    // The reset puts configurationId back to 0xFFFFFFFF. If there is no manager it stays so, and
    // the next call of Numbers tries again.
    mNumbers = {};
    core::MidiStreamManager* manager = device.MidiManager();
    if (!manager)
        return;
    core::MidiConfiguration configuration{};
    manager->GetConfiguration(&configuration);
    mNumbers = Number(configuration);
}

void PrivateMidiClient::Settle(MidiClientDevice& device)
{
    // A changed configuration closes every port: the numbering they were opened under is gone.
    if (InterlockedExchange(&mConfigurationChanged, 0))
    {
        // The ports must close before the numbering is read again: CloseCapture looks up the spy
        // port's engine number in mNumbers, and the new numbering could name a different port.
        CloseAll(device);
        ReadNumbering(device);
    }
}

const PrivateMidiClient::Numbering& PrivateMidiClient::Numbers(MidiClientDevice& device)
{
    // Settling comes first, so a request never indexes ports by a numbering already known to be
    // out of date. The check below then covers the first request and an earlier one that found no
    // manager.
    Settle(device);
    if (mNumbers.configurationId == 0xFFFFFFFF)
        ReadNumbering(device);
    return mNumbers;
}

ULONG PrivateMidiClient::RenderCount(MidiClientDevice& device)
{
    return Numbers(device).renderCount;
}

// Leaves spy ports out, although OpenCapture accepts them: with one plain and one spy port this
// answers 1, and private port 1 still opens as the spy port.
ULONG PrivateMidiClient::CaptureCount(MidiClientDevice& device)
{
    return Numbers(device).plainCaptures;
}

NTSTATUS PrivateMidiClient::OpenRender(MidiClientDevice& device, ULONG port)
{
    const Numbering& n = Numbers(device);
    core::MidiStreamManager* manager = device.MidiManager();
    // The range test must stay first, since renderCount is at most kPorts and so keeps the index
    // into mRender in bounds. Reading mRender without the lock is fine here because only requests
    // write it, and they run one at a time.
    if (port >= n.renderCount || mRender[port] || !manager)
        return STATUS_UNSUCCESSFUL;
    core::MidiRenderConnection* connection = manager->CreateRenderConnection(this, n.render[port]);
    if (!connection)
        return STATUS_UNSUCCESSFUL;
    Locked g(&mLock);
    mRender[port] = connection;
    return STATUS_SUCCESS;
}

NTSTATUS PrivateMidiClient::OpenCapture(MidiClientDevice& device, ULONG port)
{
    const Numbering& n = Numbers(device);
    core::MidiStreamManager* manager = device.MidiManager();
    if (port >= n.captureCount || mCapture[port] || !manager)
        return STATUS_UNSUCCESSFUL;
    core::MidiCaptureConnection* connection = manager->CreateCaptureConnection(this, n.capture[port]);
    if (!connection)
        return STATUS_UNSUCCESSFUL;
    {
        Locked g(&mLock);
        mCapture[port] = connection;
    }
    // The profile counts spy users: only an open that succeeded is counted, so that its close
    // is the one that takes the count back.
    if (n.spy[port])
    {
        device.SpyPortOpened(n.capture[port]);
        mSpyOpen[port] = true;
    }
    // Activated only after the connection is in mCapture, because OnMidiPending finds the port by
    // searching that table; data announced earlier would reach no waiting read.
    manager->SetCaptureActive(connection, true);
    return STATUS_SUCCESS;
}

void PrivateMidiClient::CloseRender(MidiClientDevice& device, ULONG port)
{
    if (port >= kPorts || !mRender[port])
        return;
    core::MidiRenderConnection* connection = mRender[port];
    // The engine hands back what it holds while the connection goes; it finds the port by it.
    if (core::MidiStreamManager* manager = device.MidiManager())
        manager->DestroyRenderConnection(connection);
    // Buffers the engine did not hand back through OnMidiSent are moved out under the lock and
    // finished after it. Clearing the slots in the same step means a late OnMidiSent finds nothing
    // and cannot mark or release them again.
    Slot left[kSlots];
    {
        Locked g(&mLock);
        mRender[port] = nullptr;
        for (ULONG s = 0; s < kSlots; ++s)
        {
            left[s] = mSlots[port][s];
            mSlots[port][s] = {};
        }
    }
    for (Slot& slot : left)
        if (slot.mdl)
        {
            MarkDone(slot.mapped);
            Release(slot);
        }
}

// Destroys the connection before clearing the entry and ending the waiting read, which completes
// with no data. A port that is not open returns early, so repeated closes do not lower the spy
// count twice.
void PrivateMidiClient::CloseCapture(MidiClientDevice& device, ULONG port)
{
    if (port >= kPorts || !mCapture[port])
        return;
    core::MidiCaptureConnection* connection = mCapture[port];
    if (core::MidiStreamManager* manager = device.MidiManager())
        manager->DestroyCaptureConnection(connection);
    {
        Locked g(&mLock);
        mCapture[port] = nullptr;
    }
    FinishRead(port, nullptr);
    if (mSpyOpen[port])
    {
        mSpyOpen[port] = false;
        // Uses mNumbers directly, not Numbers, since this must be the engine port that was counted
        // at the open. Settle calls here while the old numbering is still in place.
        device.SpyPortClosed(mNumbers.capture[port]);
    }
}

void PrivateMidiClient::CloseAll(MidiClientDevice& device)
{
    for (ULONG k = 0; k < kPorts; ++k)
        CloseCapture(device, k);
    for (ULONG k = 0; k < kPorts; ++k)
        CloseRender(device, k);
}

// Bit k stands for private port k, so port 31 alone gives 0x80000000. After a configuration change
// the mask is 0 even though the old connections remain in the table until Settle. The
// compare-exchange of 0 with 0 only reads the flag.
ULONG PrivateMidiClient::RenderMask()
{
    if (InterlockedCompareExchange(&mConfigurationChanged, 0, 0))
        return 0;
    Locked g(&mLock);
    ULONG mask = 0;
    for (ULONG k = 0; k < kPorts; ++k)
        mask |= mRender[k] ? 1u << k : 0u;
    return mask;
}

ULONG PrivateMidiClient::CaptureMask()
{
    if (InterlockedCompareExchange(&mConfigurationChanged, 0, 0))
        return 0;
    Locked g(&mLock);
    ULONG mask = 0;
    for (ULONG k = 0; k < kPorts; ++k)
        mask |= mCapture[k] ? 1u << k : 0u;
    return mask;
}

ULONG PrivateMidiClient::PendingMask()
{
    if (InterlockedCompareExchange(&mConfigurationChanged, 0, 0))
        return 0;
    Locked g(&mLock);
    ULONG mask = 0;
    for (ULONG k = 0; k < kPorts; ++k)
        mask |= mCapture[k] && mCapture[k]->HasPendingEvents() ? 1u << k : 0u;
    return mask;
}

// Unlocking the pages also removes their system mapping, so slot.mapped must not be touched
// afterwards; callers write the completion marker first.
void PrivateMidiClient::Release(Slot& slot)
{
    MmUnlockPages(slot.mdl);
    IoFreeMdl(slot.mdl);
    slot = {};
}

// Locks the caller's pages, maps them for the kernel, records them in a slot and sends the
// mapping. The status says whether the buffer was accepted, while the inverted first byte says
// when it may be reused. It must run in the process that owns the address.
NTSTATUS PrivateMidiClient::Write(ULONG port, PVOID address, ULONG length, LONGLONG timestamp)
{
    if (port >= kPorts)
        return STATUS_UNSUCCESSFUL;
    ULONG free = kSlots;
    core::MidiRenderConnection* connection;
    {
        Locked g(&mLock);
        connection = mRender[port];
        // Searches from slot 15 down. The slot found stays free after the lock is dropped, because
        // writes are serialised and the engine's callbacks only empty slots.
        for (ULONG s = kSlots; connection && s-- > 0;)
            if (!mSlots[port][s].mdl)
            {
                free = s;
                break;
            }
    }
    if (!connection || free == kSlots)
        return STATUS_UNSUCCESSFUL;
    // An empty write is finished at once: it has no byte to mark, nor anything to send.
    if (length == 0)
        return STATUS_SUCCESS;
    if (!address)
        return STATUS_UNSUCCESSFUL;
    PMDL mdl = IoAllocateMdl(address, length, FALSE, FALSE, nullptr);
    if (!mdl)
        return STATUS_UNSUCCESSFUL;
    // Modify access is needed because the marker is written into the same buffer the engine reads.
    // The probe raises an exception for a bad range, which SehGuard turns into a status.
    if (!NT_SUCCESS(SehGuard([&] { MmProbeAndLockPages(mdl, UserMode, IoModifyAccess); })))
    {
        IoFreeMdl(mdl);
        return STATUS_UNSUCCESSFUL;
    }
    auto* mapped = static_cast<UCHAR*>(
        MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority));
    if (!mapped)
    {
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        return STATUS_UNSUCCESSFUL;
    }
    {
        // Held before the send: the engine may be done with it inside the send.
        Locked g(&mLock);
        mSlots[port][free] = {mdl, mapped};
    }
    if (SUCCEEDED(connection->Send(timestamp, mapped, length)))
        return STATUS_SUCCESS;
    // Refused: the engine kept nothing, so the buffer is finished now and marked as writers expect.
    Slot slot;
    {
        Locked g(&mLock);
        // The slot is read again rather than reusing mdl and mapped: if OnMidiSent already took it
        // during the send, it is empty here and the buffer is not inverted back.
        slot = mSlots[port][free];
        mSlots[port][free] = {};
    }
    if (slot.mdl)
    {
        MarkDone(slot.mapped);
        Release(slot);
    }
    return STATUS_SUCCESS;
}

ULONG PrivateMidiClient::HeldBuffers(ULONG port)
{
    if (port >= kPorts)
        return 0;
    Locked g(&mLock);
    ULONG held = 0;
    for (const Slot& slot : mSlots[port])
        held += slot.mdl != nullptr;
    return held;
}

// The lookup needs both the connection and the mapped address to match, so a buffer that is
// unknown or was handed back before is ignored. Marking, releasing and signalling happen outside
// the lock, as Signal takes mLock itself.
void PrivateMidiClient::OnMidiSent(core::MidiRenderConnection* connection, const UCHAR* buffer)
{
    Slot slot{};
    {
        // Taken out of its slot before it is touched: a close running now cannot release it too.
        Locked g(&mLock);
        for (ULONG k = 0; k < kPorts && !slot.mdl; ++k)
            if (mRender[k] == connection)
                for (ULONG s = kSlots; s-- > 0;)
                    if (mSlots[k][s].mdl && mSlots[k][s].mapped == buffer)
                    {
                        slot = mSlots[k][s];
                        mSlots[k][s] = {};
                        break;
                    }
    }
    if (!slot.mdl)
        return;
    MarkDone(slot.mapped);
    Release(slot);
    Signal();
}

void PrivateMidiClient::ReadInto(core::MidiCaptureConnection* connection, PMDL mdl, ULONG length,
                                 MidiReadResult* result)
{
    *result = {};
    // The mapping can fail when system resources are short; the result then stays all zero, as it
    // does for a null connection.
    auto* buffer = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    if (!buffer || !connection)
        return;
    LONGLONG timestamp = 0;
    bool complete = false;
    const LONG read = connection->Read(&timestamp, buffer, length, &complete);
    result->timestamp = static_cast<ULONG64>(timestamp);
    // A negative count from the engine is reported as 0 bytes, since the field is unsigned.
    result->bytesRead = read > 0 ? static_cast<ULONG>(read) : 0;
    result->complete = complete ? 1 : 0;
}

// Answers from the ring when it holds data; otherwise the locked buffer travels with the request
// until FinishRead or CancelRead takes it. On STATUS_SUCCESS or a failure the caller completes the
// request, on STATUS_PENDING it must not.
NTSTATUS PrivateMidiClient::Read(PIRP irp, ULONG port, PVOID address, ULONG length, MidiReadResult* result)
{
    core::MidiCaptureConnection* connection = nullptr;
    if (port < kPorts)
    {
        Locked g(&mLock);
        connection = mCapture[port];
    }
    if (!connection || !address || length == 0 || InterlockedCompareExchange(&mReadsEnded, 0, 0) ||
        InterlockedCompareExchange(&mConfigurationChanged, 0, 0))
        return STATUS_UNSUCCESSFUL;
    {
        KIRQL irql;
        KeAcquireSpinLock(&mReadLocks[port], &irql);
        // Checking before queueing is enough to keep one read per port: requests are serialised,
        // so between the two steps the queue can lose a read but not gain one.
        const bool waiting = !IsListEmpty(&mReads[port]);
        KeReleaseSpinLock(&mReadLocks[port], irql);
        if (waiting)
            return STATUS_UNSUCCESSFUL;
    }
    length = std::min(length, kMaxRead);
    PMDL mdl = IoAllocateMdl(address, length, FALSE, FALSE, nullptr);
    if (!mdl)
        return STATUS_UNSUCCESSFUL;
    if (!NT_SUCCESS(SehGuard([&] { MmProbeAndLockPages(mdl, UserMode, IoWriteAccess); })))
    {
        IoFreeMdl(mdl);
        return STATUS_UNSUCCESSFUL;
    }
    if (connection->HasPendingEvents())
    {
        ReadInto(connection, mdl, length, result);
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        return STATUS_SUCCESS;
    }
    if (irp->Cancel)
    {
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        return STATUS_CANCELLED;
    }
    irp->Tail.Overlay.DriverContext[0] = mdl;
    irp->Tail.Overlay.DriverContext[1] = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(length));
    // Marked pending before it is queued, because once in the queue the request may be completed
    // and freed by another thread. Nothing after the add touches irp for that reason.
    IoMarkIrpPending(irp);
    KsAddIrpToCancelableQueue(&mReads[port], &mReadLocks[port], irp, KsListEntryTail, CancelRead);
    // Data that arrived while the read was being queued announced itself before there was a
    // read to finish; the device may have gone, or the configuration changed, in that time as well.
    if (InterlockedCompareExchange(&mReadsEnded, 0, 0) ||
        InterlockedCompareExchange(&mConfigurationChanged, 0, 0))
        FinishRead(port, nullptr);
    else if (connection->HasPendingEvents())
        FinishRead(port, connection);
    return STATUS_PENDING;
}

// Called with the system's cancel lock held, which is dropped before the queue lock is taken.
// Being static, it learns the lock from DriverContext[3] instead of a port number.
void PrivateMidiClient::CancelRead(PDEVICE_OBJECT, PIRP irp)
{
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* lock = static_cast<PKSPIN_LOCK>(irp->Tail.Overlay.DriverContext[3]);
    KIRQL irql;
    KeAcquireSpinLock(lock, &irql);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(lock, irql);
    auto* mdl = static_cast<PMDL>(irp->Tail.Overlay.DriverContext[0]);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

void PrivateMidiClient::FinishRead(ULONG port, core::MidiCaptureConnection* connection)
{
    // Removing the request is what claims it: this clears its cancel routine, so a request is
    // completed either here or in CancelRead, not both. With no read waiting there is nothing to
    // do.
    PIRP irp = KsRemoveIrpFromCancelableQueue(&mReads[port], &mReadLocks[port], KsListEntryHead,
                                              KsAcquireAndRemove);
    if (!irp)
        return;
    auto* mdl = static_cast<PMDL>(irp->Tail.Overlay.DriverContext[0]);
    const auto length = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(irp->Tail.Overlay.DriverContext[1]));
    irp->IoStatus.Information = 0;
    if (connection)
    {
        MidiReadResult result;
        ReadInto(connection, mdl, length, &result);
        // A waiting read is answered through the system buffer, since the result pointer given to
        // Read is not kept. Both endings complete with STATUS_SUCCESS; Information is 0 when there
        // was no data.
        std::memcpy(irp->AssociatedIrp.SystemBuffer, &result, sizeof result);
        irp->IoStatus.Information = sizeof result;
    }
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

void PrivateMidiClient::OnPortsGone()
{
    // The engine calls in under its own locks, so the connections are destroyed at the handle's
    // next request; until then the ports count as closed and no read waits on them.
    InterlockedExchange(&mConfigurationChanged, 1);
    for (ULONG k = 0; k < kPorts; ++k)
        FinishRead(k, nullptr);
}

void PrivateMidiClient::EndReads()
{
    // The flag goes up before the queues are emptied. A read queued after its port was visited
    // then sees the flag in Read's second check and ends itself.
    InterlockedExchange(&mReadsEnded, 1);
    for (ULONG k = 0; k < kPorts; ++k)
        FinishRead(k, nullptr);
}

bool PrivateMidiClient::AdoptEvent(PKEVENT event)
{
    Locked g(&mLock);
    if (mEvent)
        return false;
    mEvent = event;
    return true;
}

PKEVENT PrivateMidiClient::DetachEvent()
{
    // Taken out under the lock the engine's calls set it under: none can set it once it goes.
    Locked g(&mLock);
    PKEVENT event = mEvent;
    mEvent = nullptr;
    return event;
}

void PrivateMidiClient::Signal()
{
    Locked g(&mLock);
    if (mEvent)
        KeSetEvent(mEvent, 8, FALSE);
}

// A notice carrying the id the ports were numbered under keeps them: with numbering 7, a notice of
// 7 only updates the owner id, while 8 flags the change and ends the reads.
void PrivateMidiClient::OnMidiConfigurationChanged(core::MidiRenderConnection* connection, ULONG configurationId)
{
    if (configurationId == mNumbers.configurationId)
        connection->SetOwnerId(configurationId);
    else
        OnPortsGone();
}

LONG PrivateMidiClient::OnMidiData(core::MidiCaptureConnection*, LONGLONG, const UCHAR*, ULONG, bool)
{
    return 1; // every message waits in the connection's ring for a reader
}

// Signals first and then looks for the port, so the event is set even if no read waits. FinishRead
// runs after mLock is released because it reads from the engine.
void PrivateMidiClient::OnMidiPending(core::MidiCaptureConnection* connection)
{
    if (!connection->HasPendingEvents())
        return;
    Signal();
    ULONG port = kPorts;
    {
        Locked g(&mLock);
        for (ULONG k = 0; k < kPorts; ++k)
            if (mCapture[k] == connection)
                port = k;
    }
    if (port < kPorts)
        FinishRead(port, connection);
}

void PrivateMidiClient::OnMidiConfigurationChanged(core::MidiCaptureConnection* connection, ULONG configurationId)
{
    if (configurationId == mNumbers.configurationId)
        connection->SetOwnerId(configurationId);
    else
        OnPortsGone();
}
} // namespace control
