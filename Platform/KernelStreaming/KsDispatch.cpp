// Requests on a filter or pin handle: property dispatch with the size rules applied before any handler
// runs, event enabling with the caller's event, event generation, and cancelable IRP queues.
#include "Platform/KernelStreaming/KsInternal.h"

#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Kernel/ObjectManager.h"

#include <algorithm>
#include <cstring>

using namespace platform;
using namespace platform::ks;
using namespace platform::ks::detail;

namespace
{
// Top bits 11 make this an error status, so the completion copies no data back. The literal is
// unsigned and NTSTATUS is signed, hence the cast.
constexpr NTSTATUS kInvalidBufferSize = static_cast<NTSTATUS>(0xC0000206u); // STATUS_INVALID_BUFFER_SIZE

// One enabled event. The entry owns a reference on `event`, taken when it is enabled; whoever
// erases the entry must release it.
struct EventEntry
{
    PVOID owner; // the filter or pin
    // Used as a key for finding the entries of one handle; no reference is taken on it here.
    // DropEventsOf clears the entries by this key.
    PFILE_OBJECT file;
    GUID set;
    ULONG id;
    PKEVENT event;
    const void* userKey; // the caller's KSEVENTDATA, by which it disables the event
};

KSPIN_LOCK gEventLock;
std::vector<EventEntry>& Events()
{
    // Built on first use. The list has no protection of its own: callers hold gEventLock around
    // each access, iteration included.
    static std::vector<EventEntry> events;
    return events;
}

// Finds the first item whose set and id both match, or null. If a set GUID appears twice in a
// table, the search goes on into the second when the first lacks the id.
const KSPROPERTY_ITEM* FindPropertyItem(const KSAUTOMATION_TABLE* table, const KSPROPERTY& request)
{
    if (!table)
        return nullptr;
    for (ULONG s = 0; s < table->PropertySetsCount; ++s)
    {
        const KSPROPERTY_SET& set = table->PropertySets[s];
        if (!set.Set || *set.Set != request.Set)
            continue;
        ULONG stride = table->PropertyItemSize ? table->PropertyItemSize : sizeof(KSPROPERTY_ITEM);
        for (ULONG i = 0; i < set.PropertiesCount; ++i)
        {
            // Stepped in bytes by the table's stride, since items may be larger than
            // KSPROPERTY_ITEM. With a stride of 80, item 2 is at byte 160, where array indexing
            // would look at 144.
            auto* item = reinterpret_cast<const KSPROPERTY_ITEM*>(
                reinterpret_cast<const char*>(set.PropertyItem) + static_cast<size_t>(i) * stride);
            if (item->PropertyId == request.Id)
                return item;
        }
    }
    return nullptr;
}

const KSEVENT_ITEM* FindEventItem(const KSAUTOMATION_TABLE* table, const KSEVENT& request)
{
    if (!table)
        return nullptr;
    for (ULONG s = 0; s < table->EventSetsCount; ++s)
    {
        const KSEVENT_SET& set = table->EventSets[s];
        if (!set.Set || *set.Set != request.Set)
            continue;
        // The same stride rule as for properties, taken from EventItemSize.
        ULONG stride = table->EventItemSize ? table->EventItemSize : sizeof(KSEVENT_ITEM);
        for (ULONG i = 0; i < set.EventsCount; ++i)
        {
            auto* item = reinterpret_cast<const KSEVENT_ITEM*>(reinterpret_cast<const char*>(set.EventItem) +
                                                               static_cast<size_t>(i) * stride);
            if (item->EventId == request.Id)
                return item;
        }
    }
    return nullptr;
}

// The automation table a request addresses: the object's, or a node's for a topology request.
const KSAUTOMATION_TABLE* TableFor(const Target& target, const std::vector<uint8_t>& input, ULONG flags)
{
    const KSFILTER_DESCRIPTOR* d = target.filterDescriptor;
    if (!(flags & KSPROPERTY_TYPE_TOPOLOGY))
        return target.table;
    // A topology request must be long enough to hold a node id. Too short an input yields no
    // table, which the caller sees as STATUS_NOT_FOUND, not as a size error.
    if (input.size() < sizeof(KSNODEPROPERTY))
        return nullptr;
    ULONG node;
    std::memcpy(&node, input.data() + offsetof(KSNODEPROPERTY, NodeId), sizeof node);
    // The id comes from the caller, so it is checked against the filter's node count before it is
    // used as an index. With 3 nodes, 0 to 2 pass.
    if (node >= d->NodeDescriptorsCount)
        return nullptr;
    ULONG stride = d->NodeDescriptorSize ? d->NodeDescriptorSize : sizeof(KSNODE_DESCRIPTOR);
    auto* nd = reinterpret_cast<const KSNODE_DESCRIPTOR*>(reinterpret_cast<const char*>(d->NodeDescriptors) +
                                                          static_cast<size_t>(node) * stride);
    // Can be null for a node without properties; the item lookups accept that and find nothing.
    return nd->AutomationTable;
}

NTSTATUS CompleteFromRequest(PDEVICE_OBJECT, PIRP irp, PVOID context);
} // namespace

// ---- The request and its completion ---------------------------------------------------------------

struct Request::State
{
    Process* process = nullptr;
    PFILE_OBJECT file = nullptr;
    PIRP irp = nullptr;
    std::vector<uint8_t> input;
    // The driver's working copy of the output buffer. It starts with the caller's bytes, since a
    // set or an enable passes its data in there, and is copied back on completion.
    std::vector<uint8_t> data;
    // The caller's own buffer, which is written again only at completion. It must stay valid until
    // the request is done.
    void* userOutput = nullptr;
    KEVENT done;
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR information = 0;
    bool pending = false;
    // Keeps the state alive until the driver has completed the request.
    std::shared_ptr<State> self;

    // The IRP lives as long as its request, as the I/O manager keeps it until the caller is done
    // with it: a cancel that races the completion then finds a completed IRP, not freed memory.
    ~State()
    {
        // Null when the constructor gave up before it had allocated an IRP.
        if (irp)
            IoFreeIrp(irp);
    }
};

namespace
{
// Runs for every IRP that the constructor sends, whether it was completed at once or later by the
// driver. It delivers data and results, drops the file reference and wakes the waiter.
NTSTATUS CompleteFromRequest(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* s = static_cast<Request::State*>(context);
    NTSTATUS status = irp->IoStatus.Status;
    ULONG_PTR information = irp->IoStatus.Information;
    // As the I/O manager does: data goes back unless the request failed outright.
    if (!NT_ERROR(status) && s->userOutput)
        std::memcpy(s->userOutput, s->data.data(), std::min<size_t>(information, s->data.size()));
    // Status and information are stored before the event is set, because a waiter reads them as
    // soon as it wakes.
    s->status = status;
    s->information = information;
    ClearRequestOrigin(irp);
    ObDereferenceObject(s->file);
    // Takes over the state's reference to itself. Once the event is set, the waiter may destroy
    // its Request, and without this local the state and its event could vanish while KeSetEvent is
    // still working on them.
    std::shared_ptr<Request::State> keep = std::move(s->self);
    KeSetEvent(&s->done, 0, FALSE);
    // Tells the I/O manager to leave the IRP alone from here on. It is freed by ~State, so letting
    // the completion go on would break that ownership.
    return STATUS_MORE_PROCESSING_REQUIRED;
}
} // namespace

namespace platform::ks
{
// Builds an IRP from the caller's buffers, dispatches it on this thread and completes it unless
// the driver kept it. Failures before dispatch set the status and signal the event themselves, so
// Wait returns in these cases too.
Request::Request(Process& process, HANDLE handle, ULONG ioControlCode, const void* input, ULONG inputLength,
                 void* output, ULONG outputLength)
    : mState(std::make_shared<State>())
{
    State& s = *mState;
    KeInitializeEvent(&s.done, NotificationEvent, FALSE);
    s.process = &process;
    PVOID object = nullptr;
    {
        // A handle means something only in the process that owns it, so the lookup runs attached
        // to that process.
        Process::Attach in(process);
        if (!NT_SUCCESS(
                ObReferenceObjectByHandle(handle, 0, *IoFileObjectType, KernelMode, &object, nullptr)))
        {
            s.status = STATUS_INVALID_HANDLE;
            KeSetEvent(&s.done, 0, FALSE);
            return;
        }
    }
    s.file = static_cast<PFILE_OBJECT>(object);
    Target target;
    const bool known = TargetOf(s.file, &target);
    PIRP irp = known ? IoAllocateIrp(1, FALSE) : nullptr;
    if (!irp)
    {
        // No completion will run on this path, so the file reference is returned here by hand.
        ObDereferenceObject(s.file);
        s.status = known ? STATUS_INSUFFICIENT_RESOURCES : STATUS_INVALID_DEVICE_REQUEST;
        KeSetEvent(&s.done, 0, FALSE);
        return;
    }
    s.irp = irp;
    // A null input gives an empty copy whatever inputLength says. Handlers work on this copy, so
    // later changes by the caller do not affect checks already made.
    s.input.assign(static_cast<const uint8_t*>(input),
                   static_cast<const uint8_t*>(input) + (input ? inputLength : 0));
    s.data.assign(outputLength, 0);
    if (output && outputLength)
        std::memcpy(s.data.data(), output, outputLength);
    s.userOutput = output;
    // The state now holds itself, so a late completion finds it alive. CompleteFromRequest breaks
    // this cycle; an IRP that is never completed would keep the state for good.
    s.self = mState;

    // IoSetCompletionRoutine writes into the next stack location, so it has to come before the
    // step that makes that location current. The step is done by hand because no IoCallDriver is
    // used. The three TRUEs ask for the routine on success, error and cancel.
    IoSetCompletionRoutine(irp, CompleteFromRequest, &s, TRUE, TRUE, TRUE);
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    stack->DeviceObject = target.deviceObject;
    stack->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    stack->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    stack->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    stack->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(input);
    irp->UserBuffer = output;
    irp->AssociatedIrp.SystemBuffer = s.data.empty() ? nullptr : s.data.data();
    irp->RequestorMode = UserMode;
    SetRequestOrigin(irp, process.Get(), s.file);

    NTSTATUS status;
    {
        // Handlers run in the caller's process, which lets the event handle in an enable request
        // be resolved.
        Process::Attach in(process);
        switch (ioControlCode)
        {
        case IOCTL_KS_PROPERTY:
            status = DispatchProperty(target, irp, s.input, s.data);
            break;
        case IOCTL_KS_ENABLE_EVENT:
            // The output pointer goes along as a key only: this address identifies the event when
            // it is disabled.
            status = DispatchEnableEvent(target, irp, s.input, s.data, output);
            break;
        case IOCTL_KS_DISABLE_EVENT:
            // A disable passes the address of the KSEVENTDATA as its input, so this pointer is
            // compared with the one given as output on enabling.
            status = DispatchDisableEvent(target, irp, input);
            break;
        default:
            irp->IoStatus.Information = 0;
            status = STATUS_INVALID_DEVICE_REQUEST;
            break;
        }
    }
    // The driver has kept the IRP and may complete it on another thread at any time, so the IRP
    // must not be touched after this point.
    if (status == STATUS_PENDING)
    {
        s.pending = true;
        return;
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

Request::~Request()
{
    // Blocks until the driver completes the request. One that sits in a queue has to be completed
    // or cancelled first, or this does not return.
    Wait();
}

bool Request::IsPending() const
{
    return KeReadStateEvent(&mState->done) == 0;
}

NTSTATUS Request::Wait()
{
    // `done` is a notification event and stays set, so Wait can be called again and returns at
    // once after the first time. There is no timeout.
    KeWaitForSingleObject(&mState->done, Executive, KernelMode, FALSE, nullptr);
    return mState->status;
}

NTSTATUS Request::Status() const
{
    return IsPending() ? STATUS_PENDING : mState->status;
}

ULONG_PTR Request::Information() const
{
    // Zero until the request is done, so read it after Wait or once IsPending is false.
    return mState->information;
}

void Request::Cancel()
{
    // The IRP can complete at any moment: only a pending one that is not yet done is cancelled.
    if (IsPending() && mState->irp)
        IoCancelIrp(mState->irp);
}

NTSTATUS DeviceIoControl(Process& process, HANDLE handle, ULONG ioControlCode, const void* input,
                         ULONG inputLength, void* output, ULONG outputLength, ULONG* returned)
{
    Request r(process, handle, ioControlCode, input, inputLength, output, outputLength);
    // Waits even when the driver returns STATUS_PENDING, so the status handed back is the final
    // one.
    NTSTATUS status = r.Wait();
    if (returned)
        *returned = static_cast<ULONG>(r.Information());
    return status;
}
} // namespace platform::ks

// ---- Properties and events -------------------------------------------------------------------------

namespace platform::ks::detail
{
// Finds the item, picks the handler for the verb and checks both lengths, in that order, so a
// handler runs only with at least MinProperty bytes of request and MinData bytes of data.
NTSTATUS DispatchProperty(const Target& target, PIRP irp, const std::vector<uint8_t>& input,
                          std::vector<uint8_t>& data)
{
    irp->IoStatus.Information = 0;
    if (input.size() < sizeof(KSPROPERTY))
        return kInvalidBufferSize;
    // Points into the copied input, so a handler can cast it to a longer request such as KSP_PIN
    // if MinProperty covers that length.
    auto* request = reinterpret_cast<KSPROPERTY*>(const_cast<uint8_t*>(input.data()));
    const ULONG flags = request->Flags;
    const KSPROPERTY_ITEM* item = FindPropertyItem(TableFor(target, input, flags), *request);
    PFNKSHANDLER handler = nullptr;
    switch (flags & ~KSPROPERTY_TYPE_TOPOLOGY)
    {
    case KSPROPERTY_TYPE_GET:
        handler = item ? item->GetPropertyHandler : nullptr;
        break;
    case KSPROPERTY_TYPE_SET:
        handler = item ? item->SetPropertyHandler : nullptr;
        break;
    case KSPROPERTY_TYPE_BASICSUPPORT:
        handler = item ? item->SupportHandler : nullptr;
        break;
    default:
        break;
    }
    if (!handler)
        return STATUS_NOT_FOUND;
    if (input.size() < item->MinProperty)
        return kInvalidBufferSize;
    if (data.size() < item->MinData)
    {
        // An empty buffer asks for the size. With MinData 16 the caller gets
        // STATUS_BUFFER_OVERFLOW and 16 in Information; a buffer of 8 bytes gets
        // STATUS_BUFFER_TOO_SMALL and 0.
        if (data.empty())
        {
            irp->IoStatus.Information = item->MinData;
            return STATUS_BUFFER_OVERFLOW;
        }
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Set before the call as a default, so a get of fixed size need not report its length, while a
    // handler with a longer answer can overwrite it.
    irp->IoStatus.Information = (flags & KSPROPERTY_TYPE_GET) ? item->MinData : 0;
    return handler(irp, request, data.empty() ? nullptr : data.data());
}

NTSTATUS DispatchEnableEvent(const Target& target, PIRP irp, const std::vector<uint8_t>& input,
                             std::vector<uint8_t>& data, const void* userKey)
{
    irp->IoStatus.Information = 0;
    if (input.size() < sizeof(KSEVENT))
        return kInvalidBufferSize;
    KSEVENT request;
    std::memcpy(&request, input.data(), sizeof request);
    if (!(request.Flags & (KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_ONESHOT)))
        return STATUS_NOT_FOUND;
    const KSEVENT_ITEM* item = FindEventItem(target.table, request);
    if (!item)
        return STATUS_NOT_FOUND;
    // A 32-bit caller's record is 16 bytes with a 32-bit handle: widen it, sign-extending the handle.
    KSEVENTDATA eventData{};
    // The width comes from the process that sent the request, not from the buffer's length, since
    // a 32-bit caller may pass a larger buffer.
    if (IoIs32bitProcess(irp))
    {
        if (data.size() < kKsEventData32Size)
            return STATUS_BUFFER_TOO_SMALL;
        LONG handle32;
        std::memcpy(&eventData.NotificationType, data.data(), sizeof(ULONG));
        std::memcpy(&handle32, data.data() + 4, sizeof handle32);
        // Through LONG_PTR to keep the sign: 0xFFFFFFFC becomes 0xFFFFFFFFFFFFFFFC, where zero
        // extension would give a different handle.
        eventData.EventHandle.Event = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(handle32));
    }
    else
    {
        if (data.size() < sizeof(KSEVENTDATA))
            return STATUS_BUFFER_TOO_SMALL;
        std::memcpy(&eventData, data.data(), sizeof eventData);
    }
    if (item->DataInput > sizeof(KSEVENTDATA))
        return STATUS_BUFFER_TOO_SMALL;
    if (eventData.NotificationType != KSEVENTF_EVENT_HANDLE)
        return STATUS_NOT_IMPLEMENTED;
    PVOID event = nullptr;
    // UserMode makes the lookup check the caller's rights: the handle must be an event that the
    // caller may set. The reference keeps the event alive even if the caller closes its handle.
    NTSTATUS status = ObReferenceObjectByHandle(eventData.EventHandle.Event, EVENT_MODIFY_STATE,
                                                *ExEventObjectType, UserMode, &event, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    KIRQL old;
    KeAcquireSpinLock(&gEventLock, &old);
    // The reference just taken passes to the list here, so this path does not release it.
    Events().push_back(
        {target.object, target.file, request.Set, request.Id, static_cast<PKEVENT>(event), userKey});
    KeReleaseSpinLock(&gEventLock, old);
    return STATUS_SUCCESS;
}

NTSTATUS DispatchDisableEvent(const Target& target, PIRP irp, const void* userKey)
{
    irp->IoStatus.Information = 0;
    PKEVENT event = nullptr;
    KIRQL old;
    KeAcquireSpinLock(&gEventLock, &old);
    auto& events = Events();
    // Both keys are needed, since two handles can use the same user address. If one address was
    // enabled twice, each disable removes one entry.
    auto it =
        std::find_if(events.begin(), events.end(),
                     [&](const EventEntry& e) { return e.file == target.file && e.userKey == userKey; });
    if (it != events.end())
    {
        event = it->event;
        events.erase(it);
    }
    KeReleaseSpinLock(&gEventLock, old);
    if (!event)
        return STATUS_UNSUCCESSFUL;
    // Released after the spin lock is dropped, because the last dereference may delete the object,
    // which is not work to do under the lock.
    ObDereferenceObject(event);
    return STATUS_SUCCESS;
}

// Removes all events enabled through one file object. The events are collected under the lock and
// dereferenced after it, for the same reason as in DispatchDisableEvent.
void DropEventsOf(PFILE_OBJECT file)
{
    std::vector<PKEVENT> dropped;
    KIRQL old;
    KeAcquireSpinLock(&gEventLock, &old);
    auto& events = Events();
    for (auto it = events.begin(); it != events.end();)
    {
        if (it->file == file)
        {
            dropped.push_back(it->event);
            it = events.erase(it);
        }
        else
            ++it;
    }
    KeReleaseSpinLock(&gEventLock, old);
    for (PKEVENT e : dropped)
        ObDereferenceObject(e);
}
} // namespace platform::ks::detail

// Signals each entry that matches the object, the set and the id; a null eventSet matches any set.
// The size, data and callback arguments are unnamed and have no influence.
void KsGenerateEvents(PVOID object, const GUID* eventSet, ULONG eventId, ULONG, PVOID,
                      NTSTATUS (*)(PVOID, PKSEVENT_ENTRY), PVOID)
{
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        Machine::ReportViolation(Violation::CallAtWrongIrql, "KsGenerateEvents above DISPATCH_LEVEL");
    KIRQL old;
    KeAcquireSpinLock(&gEventLock, &old);
    for (auto& e : Events())
        if (e.owner == object && (!eventSet || e.set == *eventSet) && e.id == eventId)
            KeSetEvent(e.event, 0, FALSE);
    KeReleaseSpinLock(&gEventLock, old);
}

// ---- Cancelable queues ------------------------------------------------------------------------------
// The queue's lock rides in the IRP so that the default cancel routine can find it.

void KsCancelRoutine(PDEVICE_OBJECT, PIRP irp)
{
    // A cancel routine is entered with the system cancel lock held and must release it at the IRQL
    // saved in the IRP. Doing so first also keeps the queue lock from being taken inside it.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* lock = static_cast<PKSPIN_LOCK>(irp->Tail.Overlay.DriverContext[3]);
    KIRQL old;
    KeAcquireSpinLock(lock, &old);
    // The entry is still linked here: a remover unlinks only after it has taken the cancel routine
    // away, and then this routine does not run.
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(lock, old);
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

void KsAddIrpToCancelableQueue(PLIST_ENTRY queueHead, PKSPIN_LOCK spinLock, PIRP irp,
                               KSLIST_ENTRY_LOCATION listLocation, PDRIVER_CANCEL driverCancel)
{
    // Stored before the cancel routine is set, since KsCancelRoutine may run at once on another
    // processor and needs the lock from here. The driver must leave this DriverContext slot alone
    // while the request is queued.
    irp->Tail.Overlay.DriverContext[3] = spinLock;
    KIRQL old;
    KeAcquireSpinLock(spinLock, &old);
    if (listLocation == KsListEntryHead)
        InsertHeadList(queueHead, &irp->Tail.Overlay.ListEntry);
    else
        InsertTailList(queueHead, &irp->Tail.Overlay.ListEntry);
    PDRIVER_CANCEL routine = driverCancel ? driverCancel : KsCancelRoutine;
    IoSetCancelRoutine(irp, routine);
    // Cancelled before the routine was in place: nobody else will run it, so run it here. The
    // driver's routine, not a bare completion: it owns what the request holds (locked pages).
    const bool cancelNow = std::atomic_ref<BOOLEAN>(irp->Cancel).load() && IoSetCancelRoutine(irp, nullptr);
    KeReleaseSpinLock(spinLock, old);
    // Waits until the queue lock is free, because the routine takes that same lock to unlink the
    // request. Calling it earlier would deadlock.
    if (cancelNow)
    {
        // The routine expects to be entered as from IoCancelIrp, with the cancel lock held and its
        // IRQL in CancelIrql; it releases the lock itself.
        IoAcquireCancelSpinLock(&irp->CancelIrql);
        routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
    }
}

PIRP KsRemoveIrpFromCancelableQueue(PLIST_ENTRY queueHead, PKSPIN_LOCK spinLock,
                                    KSLIST_ENTRY_LOCATION listLocation,
                                    KSIRP_REMOVAL_OPERATION removalOperation)
{
    KIRQL old;
    KeAcquireSpinLock(spinLock, &old);
    PIRP found = nullptr;
    // Walks forward from the head or backward from the tail. In an empty queue both links point to
    // the head itself, so the loop does not run and null is returned.
    for (PLIST_ENTRY e = listLocation == KsListEntryHead ? queueHead->Flink : queueHead->Blink;
         e != queueHead; e = listLocation == KsListEntryHead ? e->Flink : e->Blink)
    {
        PIRP irp = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
        // One whose cancel routine is already running belongs to the canceller.
        if (!IoSetCancelRoutine(irp, nullptr))
            continue;
        // The plain acquire leaves the entry linked, so the caller still has to unlink it under
        // the same lock before completing the request.
        if (removalOperation == KsAcquireAndRemove || removalOperation == KsAcquireAndRemoveOnlySingleItem)
            RemoveEntryList(e);
        found = irp;
        break;
    }
    KeReleaseSpinLock(spinLock, old);
    return found;
}
