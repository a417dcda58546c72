// Pins on filter handles: creation against the pin's data ranges, state walks, frames queued
// by the caller, the leading edge and clones, the frame completion rule, processing and the
// reference clock.
#include "Platform/KernelStreaming/KsInternal.h"

#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Kernel/ObjectManager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <set>

using namespace platform;
using namespace platform::ks;
using namespace platform::ks::detail;

struct FrameRecord;

// The part of a Frame that outlives it. The Frame and its queued FrameRecord share this state, so
// a frame still held by a clone can finish after the caller's Frame is gone. Until Complete fills
// it in, the header stays zeroed.
struct Frame::State
{
    KSSTREAM_HEADER header{};
    NTSTATUS status = STATUS_PENDING;
    KEVENT done;
    PFILE_OBJECT file =
        nullptr; // the pin's, while the frame is queued; the pin returns its frames when it closes
    ::FrameRecord* record = nullptr;
};

// One entry in a pin's queue, allocated by Frame's constructor and deleted by Complete. It may
// leave the queue only when leftByLeadingEdge is set and clones is zero, so every change to clones
// must match a clone gaining or losing this frame.
struct FrameRecord
{
    KSSTREAM_HEADER header;
    std::shared_ptr<Frame::State> owner;
    int clones = 0;
    bool leftByLeadingEdge = false;
    NTSTATUS status = STATUS_SUCCESS;
};

namespace platform::ks::detail
{
struct StreamPointerImpl
{
    KSSTREAM_POINTER pub{}; // first: the public pointer is this object's
    FrameRecord* frame = nullptr;
    bool isClone = false;
    bool locked = false;
    PFNKSSTREAMPOINTER cancelCallback = nullptr;
    std::vector<uint8_t> context;
};

struct PinImpl
{
    // Must stay first: PKSPIN and PinImpl* are cast into each other, and PinOf compares such a
    // pointer with the entries of gPins.
    KSPIN pub{};
    Bag bag;
    FilterImpl* filter = nullptr;
    PFILE_OBJECT file = nullptr;
    std::vector<uint8_t> format;
    std::recursive_mutex lock; // the queue and the pointers; never held while driver code runs
    std::deque<FrameRecord*> queue;
    StreamPointerImpl leading;
    // False when the leading edge is on no frame. Queuing a frame does not move the edge; the next
    // KsPinGetLeadingEdgeStreamPointer call does.
    bool leadingOnFrame = false;
    std::list<StreamPointerImpl*> clones;
    std::atomic<bool> processing{false};
    std::atomic<bool> again{false};
    // Closed when Process returns STATUS_PENDING. New frames then no longer start processing until
    // KsPinAttemptProcessing opens it again.
    std::atomic<bool> gateOpen{true};
    KDPC dpc;
    PIO_WORKITEM work = nullptr;
    std::atomic<bool> workQueued{false};
    KEVENT workIdle;
};
} // namespace platform::ks::detail

namespace
{
std::set<PinImpl*> gPins; // under Lock()
std::atomic<bool> gClockAvailable{true};
std::function<void()> gBeforeCloneLook; // under Lock()

bool DataFlowsIn(PinImpl* pin)
{
    return pin->pub.DataFlow == KSPIN_DATAFLOW_IN;
}

StreamPointerImpl* Impl(PKSSTREAM_POINTER sp)
{
    return reinterpret_cast<StreamPointerImpl*>(sp);
}

PinImpl* PinOfPointer(PKSSTREAM_POINTER sp)
{
    return reinterpret_cast<PinImpl*>(sp->Pin);
}

// Puts a stream pointer at the start of a frame, or on nothing when frame is null. An input pin
// may read the DataUsed bytes the caller supplied, an output pin may fill the whole FrameExtent: a
// 100-byte output frame starts with Remaining 100 although DataUsed is 0. Clone counts are left to
// the caller.
void Place(PinImpl* pin, StreamPointerImpl* sp, FrameRecord* frame)
{
    sp->frame = frame;
    sp->pub.Pin = &pin->pub;
    sp->pub.StreamHeader = frame ? &frame->header : nullptr;
    KSSTREAM_POINTER_OFFSET offset{};
    if (frame)
    {
        ULONG bytes = DataFlowsIn(pin) ? frame->header.DataUsed : frame->header.FrameExtent;
        offset = {static_cast<PUCHAR>(frame->header.Data), bytes, bytes};
    }
    sp->pub.OffsetIn = offset;
    sp->pub.OffsetOut = offset;
    sp->pub.Offset = DataFlowsIn(pin) ? &sp->pub.OffsetIn : &sp->pub.OffsetOut;
}

// Under pin->lock. Frames the leading edge has left and no clone holds are finished.
std::vector<FrameRecord*> TakeFinished(PinImpl* pin)
{
    std::vector<FrameRecord*> finished;
    // The whole queue is scanned because frames can finish out of order: with A held by a clone
    // and B left and unheld, B is taken and A stays.
    for (auto it = pin->queue.begin(); it != pin->queue.end();)
    {
        FrameRecord* f = *it;
        if (f->leftByLeadingEdge && f->clones == 0)
        {
            finished.push_back(f);
            it = pin->queue.erase(it);
        }
        else
            ++it;
    }
    return finished;
}

// Writes the results into the shared state and frees the records. Callers take them off the queue
// under pin->lock and call this after releasing it.
void Complete(const std::vector<FrameRecord*>& finished)
{
    for (FrameRecord* f : finished)
    {
        std::shared_ptr<Frame::State> owner = f->owner;
        owner->header = f->header;
        owner->record = nullptr;
        owner->file = nullptr;
        owner->status = f->status;
        delete f;
        // Signalled last, because a waiter may read the status and header as soon as the event is
        // set. The local owner keeps the state alive past the delete, even when the Frame is gone.
        KeSetEvent(&owner->done, 0, FALSE);
    }
}

FrameRecord* NextFrameFor(PinImpl* pin)
{
    for (FrameRecord* f : pin->queue)
        if (!f->leftByLeadingEdge)
            return f;
    return nullptr;
}

// Under pin->lock: the leading edge leaves its frame for the next one.
NTSTATUS LeadingEdgeLeaves(PinImpl* pin)
{
    if (pin->leading.frame)
        pin->leading.frame->leftByLeadingEdge = true;
    FrameRecord* next = NextFrameFor(pin);
    Place(pin, &pin->leading, next);
    pin->leadingOnFrame = next != nullptr;
    // STATUS_DEVICE_NOT_READY here means only that no further frame is waiting; the old frame has
    // been left all the same.
    return next ? STATUS_SUCCESS : STATUS_DEVICE_NOT_READY;
}

void RunProcess(PinImpl* pin);

void ProcessDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    RunProcess(static_cast<PinImpl*>(context));
}

void ProcessWork(PDEVICE_OBJECT, PVOID context)
{
    auto* pin = static_cast<PinImpl*>(context);
    pin->workQueued = false;
    RunProcess(pin);
    KeSetEvent(&pin->workIdle, 0, FALSE);
}

// Calls the driver's Process once. It raises to DISPATCH_LEVEL when the descriptor asks for it, so
// a frame queued at PASSIVE_LEVEL meets the driver at the same IRQL as the DPC path does.
void CallProcess(PinImpl* pin)
{
    const KSPIN_DISPATCH* dispatch = pin->pub.Descriptor->Dispatch;
    if (!dispatch || !dispatch->Process)
        return;
    NTSTATUS status;
    if ((pin->pub.Descriptor->Flags & KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING) &&
        KeGetCurrentIrql() < DISPATCH_LEVEL)
    {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        status = dispatch->Process(&pin->pub);
        KeLowerIrql(old);
    }
    else
        status = dispatch->Process(&pin->pub);
    // After STATUS_PENDING only a request to process calls it again.
    if (status == STATUS_PENDING)
        pin->gateOpen = false;
}

// Keeps Process from running twice at once for one pin. The first caller sets processing and
// loops; a second thread, or Process itself asking again through KsPinAttemptProcessing, sets
// again and returns. The running call then makes another round instead of recursing.
void RunProcess(PinImpl* pin)
{
    // The state is walked by the client's thread while processing runs in a DPC.
    if ((pin->pub.Descriptor->Flags & KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY) &&
        std::atomic_ref<KSSTATE>(pin->pub.DeviceState).load(std::memory_order_acquire) != KSSTATE_RUN)
        return;
    if (pin->processing.exchange(true))
    {
        pin->again = true; // the running call goes round once more
        return;
    }
    do
    {
        pin->again = false;
        CallProcess(pin);
    } while (pin->again.exchange(false));
    pin->processing = false;
}

// With A already left but cloned, B untouched and C cloned ahead of the leading edge, only B
// completes here, as STATUS_CANCELLED. A and C wait until their clones are deleted or move on, and
// keep the status the driver gave them.
void FlushAtStop(PinImpl* pin)
{
    std::vector<FrameRecord*> finished;
    {
        std::lock_guard g(pin->lock);
        for (FrameRecord* f : pin->queue)
            if (!f->leftByLeadingEdge)
            {
                f->leftByLeadingEdge = true;
                if (f->clones == 0)
                    f->status = STATUS_CANCELLED;
            }
        Place(pin, &pin->leading, nullptr);
        pin->leadingOnFrame = false;
        finished = TakeFinished(pin);
    }
    Complete(finished);
}

// Moves the pin one state at a time: from KSSTATE_STOP to KSSTATE_RUN, SetDeviceState sees
// acquire, pause and run in turn, and the way down passes the same states in reverse. When a step
// fails the walk ends and the pin keeps the last state the driver accepted.
NTSTATUS WalkTo(PinImpl* pin, KSSTATE target)
{
    const KSPIN_DISPATCH* dispatch = pin->pub.Descriptor->Dispatch;
    while (pin->pub.DeviceState != target)
    {
        KSSTATE from = pin->pub.DeviceState;
        KSSTATE to = static_cast<KSSTATE>(from < target ? from + 1 : from - 1);
        NTSTATUS status = dispatch && dispatch->SetDeviceState ? dispatch->SetDeviceState(&pin->pub, to, from)
                                                               : STATUS_SUCCESS;
        if (!NT_SUCCESS(status))
            return status;
        // Stored after the driver agreed, with release order to pair with the acquire load in
        // RunProcess: processing that sees KSSTATE_RUN also sees what the driver set up during the
        // step.
        std::atomic_ref<KSSTATE>(pin->pub.DeviceState).store(to, std::memory_order_release);
        if (to == KSSTATE_STOP)
            FlushAtStop(pin);
    }
    return STATUS_SUCCESS;
}

// Runs when the pin's file object goes away, and the order matters. The pin is stopped, then the
// DPC is removed and the work item waited for, as both carry a raw pointer to the pin. Only after
// the driver's Close are clones, frames, the bag and the pin freed.
void ClosePinFile(PVOID body)
{
    auto* file = static_cast<PFILE_OBJECT>(body);
    auto* pin = static_cast<PinImpl*>(file->FsContext);
    // FsContext is null when OpenPin failed; it has already undone everything, and the driver's
    // Close must not run.
    if (!pin)
        return;
    DropEventsOf(file);
    // The result is not checked: a driver that refuses a step down cannot keep the pin, and the
    // loop over the queue below finishes whatever FlushAtStop did not.
    WalkTo(pin, KSSTATE_STOP);
    KeRemoveQueueDpc(&pin->dpc);
    KeFlushQueuedDpcs();
    KeWaitForSingleObject(&pin->workIdle, Executive, KernelMode, FALSE, nullptr);
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoSetNextIrpStackLocation(irp);
    IoGetCurrentIrpStackLocation(irp)->MajorFunction = IRP_MJ_CLOSE;
    SetRequestOrigin(irp, nullptr, file);
    const KSPIN_DISPATCH* dispatch = pin->pub.Descriptor->Dispatch;
    if (dispatch && dispatch->Close)
        dispatch->Close(&pin->pub, irp);
    ClearRequestOrigin(irp);
    IoSkipCurrentIrpStackLocation(irp);
    IoFreeIrp(irp);
    // Clones the driver never deleted let their frames go with the pin.
    std::vector<FrameRecord*> finished;
    {
        std::lock_guard g(pin->lock);
        for (StreamPointerImpl* c : pin->clones)
            delete c;
        pin->clones.clear();
        for (FrameRecord* f : pin->queue)
        {
            f->clones = 0;
            f->leftByLeadingEdge = true;
        }
        finished = TakeFinished(pin);
    }
    Complete(finished);
    pin->bag.FreeAll();
    if (pin->work)
        IoFreeWorkItem(pin->work);
    {
        std::lock_guard g(Lock());
        gPins.erase(pin);
    }
    PFILE_OBJECT filterFile = pin->filter->file;
    delete pin;
    ObDereferenceObject(filterFile);
}

class StandInClock final : public IKsReferenceClock
{
public:
    LONGLONG GetTime() override { return static_cast<LONGLONG>(KeQueryInterruptTime()); }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
};
StandInClock gClock;

PinImpl* ResolvePin(Process& process, HANDLE handle)
{
    auto* file = static_cast<PFILE_OBJECT>(process.ObjectOf(handle));
    return file ? PinOf(file->FsContext) : nullptr;
}
} // namespace

namespace platform::ks::detail
{
// Tells whether a pointer is a live pin without reading through it, so null or the FsContext of a
// filter's file can be passed in and yields nullptr.
PinImpl* PinOf(PVOID object)
{
    std::lock_guard g(Lock());
    auto* p = static_cast<PinImpl*>(object);
    return gPins.count(p) ? p : nullptr;
}

FilterImpl* ParentFilterOf(PinImpl* pin)
{
    return pin->filter;
}
} // namespace platform::ks::detail

// ---- Pin calls -------------------------------------------------------------------------------------

PKSFILTER KsPinGetParentFilter(PKSPIN pin)
{
    PinImpl* p = PinOf(pin);
    return p ? &p->filter->pub : nullptr;
}

PKSPIN KsGetPinFromIrp(PIRP irp)
{
    PFILE_OBJECT file = IoGetRequestFileObject(irp);
    PinImpl* p = file ? PinOf(file->FsContext) : nullptr;
    return p ? &p->pub : nullptr;
}

// Gives the driver the pin's one leading edge, first placing it on the oldest frame it has not
// left if it is on none. Repeated calls return the same pointer, at the same offset until the edge
// moves.
PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN pinObject, KSSTREAM_POINTER_STATE state)
{
    auto* pin = reinterpret_cast<PinImpl*>(pinObject);
    std::lock_guard g(pin->lock);
    if (!pin->leadingOnFrame)
    {
        FrameRecord* next = NextFrameFor(pin);
        if (!next)
            return nullptr;
        Place(pin, &pin->leading, next);
        pin->leadingOnFrame = true;
    }
    pin->leading.locked = state == KSSTREAM_POINTER_STATE_LOCKED;
    return &pin->leading.pub;
}

// Makes a second pointer to the source's frame at the source's current offsets. The added count
// keeps the frame queued after the leading edge moves on, until the clone is deleted or advanced
// past it.
NTSTATUS KsStreamPointerClone(PKSSTREAM_POINTER streamPointer, PFNKSSTREAMPOINTER cancelCallback,
                              ULONG contextSize, PKSSTREAM_POINTER* cloneStreamPointer)
{
    PinImpl* pin = PinOfPointer(streamPointer);
    StreamPointerImpl* source = Impl(streamPointer);
    std::lock_guard g(pin->lock);
    if (!source->frame)
        return STATUS_DEVICE_NOT_READY;
    auto* clone = new StreamPointerImpl;
    clone->pub = source->pub;
    // The copied Offset still points into the source; without this line, advancing the clone would
    // move the source.
    clone->pub.Offset = DataFlowsIn(pin) ? &clone->pub.OffsetIn : &clone->pub.OffsetOut;
    clone->frame = source->frame;
    clone->isClone = true;
    clone->locked = true;
    clone->cancelCallback = cancelCallback;
    clone->context.assign(contextSize, 0);
    clone->pub.Context = contextSize ? clone->context.data() : nullptr;
    ++clone->frame->clones;
    pin->clones.push_back(clone);
    *cloneStreamPointer = &clone->pub;
    return STATUS_SUCCESS;
}

// Consumes bytes and leaves the frame when none remain or eject is set. On an output pin with a
// 100-byte frame, outUsed 40 leaves Remaining 60 and DataUsed 40; a further 80 is cut to 60,
// DataUsed becomes 100 and the pointer goes to the next frame. Only the count for the pin's
// direction is used.
NTSTATUS KsStreamPointerAdvanceOffsets(PKSSTREAM_POINTER streamPointer, ULONG inUsed, ULONG outUsed,
                                       BOOLEAN eject)
{
    PinImpl* pin = PinOfPointer(streamPointer);
    StreamPointerImpl* sp = Impl(streamPointer);
    std::vector<FrameRecord*> finished;
    NTSTATUS status = STATUS_SUCCESS;
    {
        std::lock_guard g(pin->lock);
        if (!sp->frame)
            return STATUS_DEVICE_NOT_READY;
        ULONG used = DataFlowsIn(pin) ? inUsed : outUsed;
        KSSTREAM_POINTER_OFFSET& offset = *sp->pub.Offset;
        used = std::min(used, offset.Remaining);
        offset.Data += used;
        offset.Remaining -= used;
        if (!DataFlowsIn(pin))
            sp->frame->header.DataUsed += used;
        if (offset.Remaining == 0 || eject)
        {
            if (sp->isClone)
            {
                FrameRecord* old = sp->frame;
                auto it = std::find(pin->queue.begin(), pin->queue.end(), old);
                // The clone follows queue order, whether or not the leading edge has reached the
                // next frame. Look it up before TakeFinished, which may erase the old one.
                FrameRecord* next = it != pin->queue.end() && ++it != pin->queue.end() ? *it : nullptr;
                --old->clones;
                Place(pin, sp, next);
                if (next)
                    ++next->clones;
                status = next ? STATUS_SUCCESS : STATUS_DEVICE_NOT_READY;
            }
            else
                status = LeadingEdgeLeaves(pin);
            finished = TakeFinished(pin);
        }
    }
    Complete(finished);
    return status;
}

NTSTATUS KsStreamPointerAdvanceOffsetsAndUnlock(PKSSTREAM_POINTER streamPointer, ULONG inUsed, ULONG outUsed,
                                                BOOLEAN eject)
{
    NTSTATUS status = KsStreamPointerAdvanceOffsets(streamPointer, inUsed, outUsed, eject);
    Impl(streamPointer)->locked = false;
    return status;
}

NTSTATUS KsStreamPointerAdvance(PKSSTREAM_POINTER streamPointer)
{
    return KsStreamPointerAdvanceOffsets(streamPointer, 0, 0, TRUE);
}

NTSTATUS KsStreamPointerLock(PKSSTREAM_POINTER streamPointer)
{
    StreamPointerImpl* sp = Impl(streamPointer);
    if (!sp->frame)
        return STATUS_DEVICE_NOT_READY;
    sp->locked = true;
    return STATUS_SUCCESS;
}

void KsStreamPointerUnlock(PKSSTREAM_POINTER streamPointer, BOOLEAN eject)
{
    if (eject)
        KsStreamPointerAdvanceOffsets(streamPointer, 0, 0, TRUE);
    Impl(streamPointer)->locked = false;
}

// Deletes a clone; the leading edge is part of the pin and is left alone. If the clone was the
// last hold on a frame the leading edge has left, that frame completes here. The pointer is
// invalid afterwards.
void KsStreamPointerDelete(PKSSTREAM_POINTER streamPointer)
{
    PinImpl* pin = PinOfPointer(streamPointer);
    StreamPointerImpl* sp = Impl(streamPointer);
    std::vector<FrameRecord*> finished;
    {
        std::lock_guard g(pin->lock);
        if (!sp->isClone)
            return;
        pin->clones.remove(sp);
        if (sp->frame)
            --sp->frame->clones;
        delete sp;
        finished = TakeFinished(pin);
    }
    Complete(finished);
}

// Only records the code; the caller's Frame reports it when the frame completes. A later
// Frame::Cancel replaces it.
NTSTATUS KsStreamPointerSetStatusCode(PKSSTREAM_POINTER streamPointer, NTSTATUS status)
{
    StreamPointerImpl* sp = Impl(streamPointer);
    if (!sp->frame)
        return STATUS_DEVICE_NOT_READY;
    sp->frame->status = status;
    return STATUS_SUCCESS;
}

// A step set by BeforeNextCloneLook runs first, so it can change the clones just before the list
// is read. The swap empties the slot, which makes the step run once, and this function holds no
// lock while it runs.
PKSSTREAM_POINTER KsPinGetFirstCloneStreamPointer(PKSPIN pinObject)
{
    std::function<void()> step;
    {
        std::lock_guard g(Lock());
        step.swap(gBeforeCloneLook);
    }
    if (step)
        step();
    auto* pin = reinterpret_cast<PinImpl*>(pinObject);
    std::lock_guard g(pin->lock);
    return pin->clones.empty() ? nullptr : &pin->clones.front()->pub;
}

PKSSTREAM_POINTER KsStreamPointerGetNextClone(PKSSTREAM_POINTER streamPointer)
{
    PinImpl* pin = PinOfPointer(streamPointer);
    std::lock_guard g(pin->lock);
    auto it = std::find(pin->clones.begin(), pin->clones.end(), Impl(streamPointer));
    return it == pin->clones.end() || ++it == pin->clones.end() ? nullptr : &(*it)->pub;
}

// Opens the gate that STATUS_PENDING closed and processes, on this thread or later. A later run
// uses the DPC for pins that process at DISPATCH_LEVEL and a work item for others; requests made
// while one is still queued merge into it.
void KsPinAttemptProcessing(PKSPIN pinObject, BOOLEAN asynchronous)
{
    auto* pin = reinterpret_cast<PinImpl*>(pinObject);
    pin->gateOpen = true;
    if (!asynchronous)
    {
        RunProcess(pin);
        return;
    }
    if (pin->pub.Descriptor->Flags & KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING)
        KeInsertQueueDpc(&pin->dpc, nullptr, nullptr);
    else if (pin->work && !pin->workQueued.exchange(true))
    {
        // Cleared before queuing: done afterwards, it could erase the signal of a work item that
        // had already finished, and ClosePinFile would wait forever.
        KeClearEvent(&pin->workIdle);
        IoQueueWorkItem(pin->work, ProcessWork, DelayedWorkQueue, pin);
    }
}

NTSTATUS KsPinGetReferenceClockInterface(PKSPIN, PIKSREFERENCECLOCK* interfacePointer)
{
    if (!gClockAvailable)
    {
        *interfacePointer = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    *interfacePointer = &gClock;
    return STATUS_SUCCESS;
}

// ---- The door --------------------------------------------------------------------------------------

namespace platform::ks
{
// Checks the request before allocating anything. The pin is entered in gPins before the driver is
// called, because its Create may look the pin up through KsGetPinFromIrp.
NTSTATUS OpenPin(Process& process, HANDLE filterHandle, ULONG pinId, const KSDATAFORMAT* format,
                 ULONG formatSize, HANDLE* handle)
{
    *handle = nullptr;
    auto* filterFile = static_cast<PFILE_OBJECT>(process.ObjectOf(filterHandle));
    FilterImpl* filter = filterFile ? FilterOf(filterFile->FsContext) : nullptr;
    if (!filter)
        return STATUS_INVALID_HANDLE;
    const KSFILTER_DESCRIPTOR* d = filter->pub.Descriptor;
    if (pinId >= d->PinDescriptorsCount)
        return STATUS_INVALID_PARAMETER;
    if (!format || formatSize < sizeof(KSDATAFORMAT) || format->FormatSize > formatSize)
        return STATUS_INVALID_PARAMETER;
    // The filter descriptor gives the spacing of its pin entries, which may exceed
    // KSPIN_DESCRIPTOR_EX, so the entry is found by bytes rather than by array index. Zero means
    // the plain size.
    ULONG stride = d->PinDescriptorSize ? d->PinDescriptorSize : sizeof(KSPIN_DESCRIPTOR_EX);
    auto* descriptor = reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(
        reinterpret_cast<const char*>(d->PinDescriptors) + static_cast<size_t>(pinId) * stride);
    {
        std::lock_guard g(Lock());
        ULONG instances = static_cast<ULONG>(
            std::count_if(gPins.begin(), gPins.end(),
                          [&](PinImpl* p) { return p->filter == filter && p->pub.Id == pinId; }));
        if (instances >= descriptor->InstancesPossible)
            return STATUS_UNSUCCESSFUL;
    }
    // The first range whose three GUIDs equal the format's is chosen. Sizes and format details are
    // not compared here; the driver can judge them in SetDataFormat.
    const KSDATARANGE* range = nullptr;
    for (ULONG i = 0; i < descriptor->PinDescriptor.DataRangesCount && !range; ++i)
    {
        const KSDATARANGE* r = descriptor->PinDescriptor.DataRanges[i];
        if (r->MajorFormat == format->MajorFormat && r->SubFormat == format->SubFormat &&
            r->Specifier == format->Specifier)
            range = r;
    }
    if (!range)
        return STATUS_NO_MATCH;

    auto* pin = new PinImpl;
    pin->pub.Descriptor = descriptor;
    pin->pub.Bag = &pin->bag;
    pin->pub.Id = pinId;
    pin->pub.Communication = descriptor->PinDescriptor.Communication;
    pin->pub.DataFlow = descriptor->PinDescriptor.DataFlow;
    pin->pub.DeviceState = KSSTATE_STOP;
    pin->format.assign(reinterpret_cast<const uint8_t*>(format),
                       reinterpret_cast<const uint8_t*>(format) + formatSize);
    pin->pub.ConnectionFormat = reinterpret_cast<PKSDATAFORMAT>(pin->format.data());
    pin->filter = filter;
    KeInitializeDpc(&pin->dpc, ProcessDpc, pin);
    KeInitializeEvent(&pin->workIdle, NotificationEvent, TRUE);
    pin->work = IoAllocateWorkItem(filter->factory->device->fdo);
    auto* file =
        static_cast<PFILE_OBJECT>(CreateObject(*IoFileObjectType, sizeof(FILE_OBJECT), ClosePinFile));
    file->DeviceObject = filter->factory->device->fdo;
    pin->file = file;
    {
        std::lock_guard g(Lock());
        gPins.insert(pin);
    }
    ObReferenceObject(filter->file); // the filter stays while its pins do
    file->FsContext = pin;

    NTSTATUS status = STATUS_SUCCESS;
    {
        Process::Attach in(process);
        const KSPIN_DISPATCH* dispatch = descriptor->Dispatch;
        if (dispatch && dispatch->SetDataFormat)
            status = dispatch->SetDataFormat(&pin->pub, nullptr, nullptr, range, nullptr);
        if (NT_SUCCESS(status) && dispatch && dispatch->Create)
        {
            PIRP irp = IoAllocateIrp(1, FALSE);
            IoSetNextIrpStackLocation(irp);
            IoGetCurrentIrpStackLocation(irp)->MajorFunction = IRP_MJ_CREATE;
            SetRequestOrigin(irp, process.Get(), file);
            status = dispatch->Create(&pin->pub, irp);
            ClearRequestOrigin(irp);
            IoSkipCurrentIrpStackLocation(irp);
            IoFreeIrp(irp);
        }
    }
    // Undoes the steps above by hand. FsContext is cleared before the file is released so that
    // ClosePinFile returns at once instead of using the deleted pin, which is why the filter's
    // reference is dropped here too.
    if (!NT_SUCCESS(status))
    {
        pin->bag.FreeAll();
        if (pin->work)
            IoFreeWorkItem(pin->work);
        {
            std::lock_guard g(Lock());
            gPins.erase(pin);
        }
        delete pin;
        file->FsContext = nullptr;
        ObDereferenceObject(file);
        ObDereferenceObject(filter->file);
        return status;
    }
    *handle = process.InsertHandle(file, GENERIC_READ | GENERIC_WRITE);
    ObDereferenceObject(file);
    return status;
}

// Offers the pin's data ranges to the driver in turn while its handler answers STATUS_NO_MATCH;
// any other answer ends the search. With bufferSize 0 the handler gets a null buffer and can only
// report a size.
NTSTATUS DataIntersection(Process& process, HANDLE filterHandle, ULONG pinId, const KSDATARANGE* callerRange,
                          ULONG callerRangeSize, void* data, ULONG bufferSize, ULONG* dataSize)
{
    *dataSize = 0;
    auto* filterFile = static_cast<PFILE_OBJECT>(process.ObjectOf(filterHandle));
    FilterImpl* filter = filterFile ? FilterOf(filterFile->FsContext) : nullptr;
    if (!filter)
        return STATUS_INVALID_HANDLE;
    const KSFILTER_DESCRIPTOR* d = filter->pub.Descriptor;
    if (pinId >= d->PinDescriptorsCount || !callerRange || callerRangeSize < sizeof(KSDATARANGE) ||
        callerRange->FormatSize > callerRangeSize || callerRange->FormatSize < sizeof(KSDATARANGE))
        return STATUS_INVALID_PARAMETER;
    ULONG stride = d->PinDescriptorSize ? d->PinDescriptorSize : sizeof(KSPIN_DESCRIPTOR_EX);
    auto* descriptor = reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(
        reinterpret_cast<const char*>(d->PinDescriptors) + static_cast<size_t>(pinId) * stride);
    if (!descriptor->IntersectHandler)
        return STATUS_NOT_FOUND;
    std::vector<uint8_t> range(reinterpret_cast<const uint8_t*>(callerRange),
                               reinterpret_cast<const uint8_t*>(callerRange) + callerRangeSize);
    std::vector<uint8_t> out(bufferSize);
    KSP_PIN request{{ksguid::KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET}, pinId, 0};
    NTSTATUS status = STATUS_NO_MATCH;
    Process::Attach in(process);
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoSetNextIrpStackLocation(irp);
    IoGetCurrentIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    SetRequestOrigin(irp, process.Get(), filterFile);
    for (ULONG i = 0; i < descriptor->PinDescriptor.DataRangesCount && status == STATUS_NO_MATCH; ++i)
    {
        ULONG size = 0;
        status = descriptor->IntersectHandler(&filter->pub, irp, &request,
                                              reinterpret_cast<PKSDATARANGE>(range.data()),
                                              descriptor->PinDescriptor.DataRanges[i], bufferSize,
                                              bufferSize ? out.data() : nullptr, &size);
        *dataSize = size;
    }
    ClearRequestOrigin(irp);
    IoSkipCurrentIrpStackLocation(irp);
    IoFreeIrp(irp);
    // A warning such as STATUS_BUFFER_OVERFLOW is not NT_SUCCESS, so then only dataSize goes back.
    // The smaller size limits the copy.
    if (NT_SUCCESS(status) && bufferSize)
        std::memcpy(data, out.data(), std::min<ULONG>(*dataSize, bufferSize));
    return status;
}

NTSTATUS SetPinState(Process& process, HANDLE handle, KSSTATE state)
{
    PinImpl* pin = ResolvePin(process, handle);
    if (!pin)
        return STATUS_INVALID_HANDLE;
    Process::Attach in(process);
    return WalkTo(pin, state);
}

KSSTATE PinState(Process& process, HANDLE handle)
{
    PinImpl* pin = ResolvePin(process, handle);
    return pin ? pin->pub.DeviceState : KSSTATE_STOP;
}

PKSPIN PinOf(Process& process, HANDLE handle)
{
    PinImpl* pin = ResolvePin(process, handle);
    return pin ? &pin->pub : nullptr;
}

void SetReferenceClockAvailable(bool available)
{
    gClockAvailable = available;
}

void BeforeNextCloneLook(std::function<void()> step)
{
    std::lock_guard g(Lock());
    gBeforeCloneLook = std::move(step);
}

// Queues one buffer and may run the driver's Process on this thread, so the frame can already be
// done when the constructor returns. A bad handle gives a frame that is done at once.
Frame::Frame(Process& process, HANDLE handle, void* data, ULONG bytes) : mState(std::make_shared<State>())
{
    KeInitializeEvent(&mState->done, NotificationEvent, FALSE);
    PinImpl* pin = ResolvePin(process, handle);
    if (!pin)
    {
        mState->status = STATUS_INVALID_HANDLE;
        KeSetEvent(&mState->done, 0, FALSE);
        return;
    }
    mState->file = pin->file;
    auto* record = new FrameRecord{};
    record->header.Size = sizeof(KSSTREAM_HEADER);
    record->header.Data = data;
    record->header.FrameExtent = bytes;
    record->header.DataUsed = DataFlowsIn(pin) ? bytes : 0;
    record->owner = mState;
    mState->record = record;
    {
        std::lock_guard g(pin->lock);
        pin->queue.push_back(record);
    }
    if (!(pin->pub.Descriptor->Flags & KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING) && pin->gateOpen)
    {
        Process::Attach in(process);
        RunProcess(pin);
    }
}

Frame::~Frame()
{
    if (IsDone())
        return;
    // A frame still queued goes with its request.
    Cancel();
}

bool Frame::IsDone() const
{
    return KeReadStateEvent(&mState->done) != 0;
}

NTSTATUS Frame::Status() const
{
    return mState->status;
}

const KSSTREAM_HEADER& Frame::Header() const
{
    return mState->header;
}

// A frame without clones completes here as STATUS_CANCELLED. One with clones stays queued until
// they let go, for example when a callback calls KsStreamPointerDelete, and completes then.
void Frame::Cancel()
{
    if (IsDone() || !mState->file)
        return;
    auto* pin = static_cast<PinImpl*>(mState->file->FsContext);
    std::vector<std::pair<PFNKSSTREAMPOINTER, PKSSTREAM_POINTER>> callbacks;
    std::vector<FrameRecord*> finished;
    {
        std::lock_guard g(pin->lock);
        FrameRecord* record = mState->record;
        if (!record)
            return;
        record->status = STATUS_CANCELLED;
        // Collected now and called later, because a callback may delete its clone and so change
        // the list being walked.
        for (StreamPointerImpl* c : pin->clones)
            if (c->frame == record && c->cancelCallback)
                callbacks.emplace_back(c->cancelCallback, &c->pub);
        if (pin->leading.frame == record)
            LeadingEdgeLeaves(pin);
        // Needed for a frame the edge has not reached: cancelling C in a queue of A, B, C leaves
        // the edge on A, yet C must still count as left.
        record->leftByLeadingEdge = true;
        finished = TakeFinished(pin);
    }
    Complete(finished);
    for (auto& [callback, clone] : callbacks)
        callback(clone);
}
} // namespace platform::ks
