// Driver, devices, object bags, filter factories with their interfaces, filters on handles, and
// the Plug and Play sequencer.
#include "Platform/KernelStreaming/KsInternal.h"

#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/Registry.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

using namespace platform;
using namespace platform::ks;
using namespace platform::ks::detail;

namespace
{
// State of the single driver slot. LoadDriver resets it before calling the entry routine, and
// KsInitializeDriver fills in the descriptor and unload routine from inside that call.
// registryPathString.Buffer points into registryPath, so a filled record must not be copied or
// moved elsewhere.
struct DriverState
{
    // Set only when the entry routine succeeded and a descriptor was registered, so code behind
    // this flag may use the descriptor without a null check.
    bool loaded = false;
    DRIVER_OBJECT object{};
    const KSDEVICE_DESCRIPTOR* descriptor = nullptr;
    PDRIVER_UNLOAD unload = nullptr;
    std::u16string registryPath;
    UNICODE_STRING registryPathString{};
};

// Lives from one LoadDriver to the next; ReportAndReset also clears it, so that a later load
// starts from an empty slot.
DriverState gDriver;
// The three sets hold the live objects and are guarded by Lock(). DeviceOf, FactoryOf and FilterOf
// look a pointer up here by value before using it, so a stale pointer gives null instead of a read
// of freed memory.
std::set<DeviceImpl*> gDevices;
std::set<FactoryImpl*> gFactories;
std::set<FilterImpl*> gFilters;
// Countdown to the bag addition that is to fail; 0 means no failure is planned. Guarded by Lock().
unsigned gFailBagAt = 0;
constexpr ULONG kExtensionBytes = 2 * sizeof(PVOID); // the device header, then the driver's

// Gives the unload slot a callable default until the driver stores its own routine through
// KsDriverUnloadSlot.
void StandInUnload(PDRIVER_OBJECT) {}

} // namespace

namespace platform::ks::detail
{
// Tries the file's context as a filter, then as a pin. A pin brings its own automation table but
// its parent filter's descriptor, because nodes belong to the filter. The pointers are good only
// while the file stays open, since closing it deletes the object behind them.
bool TargetOf(PFILE_OBJECT file, Target* target)
{
    if (FilterImpl* f = FilterOf(file->FsContext))
    {
        *target = {&f->pub, f->pub.Descriptor->AutomationTable, f->pub.Descriptor, file,
                   f->factory->device->fdo};
        return true;
    }
    if (PinImpl* p = PinOf(file->FsContext))
    {
        FilterImpl* f = ParentFilterOf(p);
        // PinImpl is only declared here, so the public pin is reached by a cast, which holds only
        // while KSPIN is the first member of that record.
        auto* pin = reinterpret_cast<PKSPIN>(p);
        *target = {pin, pin->Descriptor->AutomationTable, f->pub.Descriptor, file, f->factory->device->fdo};
        return true;
    }
    return false;
}
} // namespace platform::ks::detail

namespace
{
// Lowers ASCII letters only, so u'K' (75) becomes u'k' (107) and other characters pass unchanged.
// The result does not depend on the locale.
std::u16string Fold(std::u16string s)
{
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
    return s;
}

// Reports the violation and returns false; the callers then fail their request before touching any
// object.
bool RequirePassive(const char* what)
{
    if (KeGetCurrentIrql() == PASSIVE_LEVEL)
        return true;
    Machine::ReportViolation(Violation::CallAtWrongIrql, std::string(what) + " above PASSIVE_LEVEL");
    return false;
}

// A request of the given major function for the driver's own dispatch: one stack location,
// current, with its origin recorded.
PIRP BuildIrp(UCHAR major, PEPROCESS process, PFILE_OBJECT file)
{
    PIRP irp = IoAllocateIrp(1, FALSE);
    if (!irp)
        return nullptr;
    // A new IRP has no current stack location. This makes its single location current, so the next
    // line and the driver's dispatch can read it.
    IoSetNextIrpStackLocation(irp);
    IoGetCurrentIrpStackLocation(irp)->MajorFunction = major;
    // A null process marks a request from the kernel side, as the PnP and close paths send;
    // OpenFilter passes the opening process.
    irp->RequestorMode = process ? UserMode : KernelMode;
    SetRequestOrigin(irp, process, file);
    return irp;
}

// Accepts the null that BuildIrp returns when allocation fails, so callers need no check of their
// own.
void FreeBuiltIrp(PIRP irp)
{
    if (!irp)
        return;
    ClearRequestOrigin(irp);
    // Undoes the IoSetNextIrpStackLocation of BuildIrp, so the IRP is freed with its stack
    // position as it was allocated.
    IoSkipCurrentIrpStackLocation(irp);
    IoFreeIrp(irp);
}

// Builds a factory with one interface for each category of the descriptor. The factory starts
// disabled; the caller or StartDevice decides when its interfaces can be opened.
FactoryImpl* NewFactory(DeviceImpl* device, const KSFILTER_DESCRIPTOR* descriptor,
                        const std::u16string& reference, bool isStatic)
{
    auto* f = new FactoryImpl;
    f->pub.FilterDescriptor = descriptor;
    f->pub.Bag = &f->bag;
    f->device = device;
    f->isStatic = isStatic;
    f->reference = reference;
    for (ULONG i = 0; i < descriptor->CategoriesCount; ++i)
    {
        // For a device named dev0 and the reference Wave the path is \\?\kssim#dev0#{guid}\wave.
        // An empty reference leaves the path ending in the backslash.
        std::u16string path = u"\\\\?\\kssim#" + device->name + u"#" + GuidText(descriptor->Categories[i]) +
                              u"\\" + Fold(reference);
        Registry::AddDeviceInterface(path);
        f->interfaces.push_back({descriptor->Categories[i], path});
    }
    if (!f->interfaces.empty())
    {
        // The link borrows the first interface's string, so it is set only after the loop:
        // push_back can move the strings while the vector grows. Nothing may be added to
        // interfaces afterwards. Length counts bytes without a terminator, so 10 characters give
        // 20.
        f->link.Buffer = f->interfaces[0].path.data();
        f->link.Length = static_cast<USHORT>(f->interfaces[0].path.size() * sizeof(WCHAR));
        f->link.MaximumLength = f->link.Length;
    }
    // The factory is published last, once complete, because other threads can find it as soon as
    // it is in the list and the set.
    std::lock_guard g(Lock());
    device->factories.push_back(f);
    gFactories.insert(f);
    return f;
}

// Unlinks the factory first, so lookups no longer find it, then empties its bag without Lock(), as
// free routines are driver code. The factory must have no open filters, because they keep a plain
// pointer to it.
void FreeFactory(FactoryImpl* f)
{
    {
        std::lock_guard g(Lock());
        f->device->factories.remove(f);
        gFactories.erase(f);
    }
    f->bag.FreeAll();
    delete f;
}

void FreeDevice(DeviceImpl* d)
{
    // Held to the end, so a surprise removal that has already found this device finishes before
    // the record is deleted.
    std::lock_guard pnp(PnpLock());
    std::list<FactoryImpl*> factories;
    {
        std::lock_guard g(Lock());
        // A copy is walked because FreeFactory removes the factory from the device's own list,
        // which would invalidate the loop's iterator.
        factories = d->factories;
    }
    for (FactoryImpl* f : factories)
        FreeFactory(f);
    // The device stays in gDevices until its bag is empty, so free routines can still reach it
    // through KsGetDevice.
    d->bag.FreeAll();
    {
        std::lock_guard g(Lock());
        gDevices.erase(d);
    }
    // A late holder of the device object finds no device header in it any more.
    static_cast<PVOID*>(d->fdo->DeviceExtension)[0] = nullptr;
    IoDeleteDevice(d->fdo);
    delete d;
}

// The caller must hold Lock(), and must keep it for as long as it acts on the answer. Two
// factories with 2 and 1 open filters give 3.
size_t OpenFiltersLocked(DeviceImpl* d)
{
    size_t n = 0;
    for (FactoryImpl* f : d->factories)
        n += f->filters.size();
    return n;
}

// Last step of a removal, entered from RemoveDevice when no filter is open, or from CloseFile when
// the last one goes. The device is deleted on return, so the caller must not touch it again.
// Lock() must not be held, as Remove is driver code.
void FinishRemove(DeviceImpl* d)
{
    PIRP irp = BuildIrp(IRP_MJ_PNP, nullptr, nullptr);
    if (gDriver.descriptor->Dispatch && gDriver.descriptor->Dispatch->Remove)
        gDriver.descriptor->Dispatch->Remove(&d->pub, irp);
    FreeBuiltIrp(irp);
    FreeDevice(d);
}

// Delete routine of the file objects made by OpenFilter. A null context means that Create failed
// and OpenFilter has already freed the filter, so there is nothing to close.
void CloseFile(PVOID body)
{
    auto* file = static_cast<PFILE_OBJECT>(body);
    auto* filter = static_cast<FilterImpl*>(file->FsContext);
    if (!filter)
        return;
    DropEventsOf(file);
    PIRP irp = BuildIrp(IRP_MJ_CLOSE, nullptr, file);
    const KSFILTER_DISPATCH* dispatch = filter->pub.Descriptor->Dispatch;
    if (dispatch && dispatch->Close)
        dispatch->Close(&filter->pub, irp);
    FreeBuiltIrp(irp);
    filter->bag.FreeAll();
    // Read before the filter is deleted, since the path to the device leads through it.
    DeviceImpl* device = filter->factory->device;
    bool finish;
    {
        std::lock_guard g(Lock());
        filter->factory->filters.remove(filter);
        gFilters.erase(filter);
        // Unlinking and counting share one hold of Lock(), as do setting removeRequested and
        // counting in RemoveDevice, so exactly one side sees the count reach zero. With two
        // filters open, the first close counts 1 and leaves the device; the second counts 0 and
        // finishes the removal.
        finish = device->removeRequested && OpenFiltersLocked(device) == 0;
    }
    delete filter;
    if (finish)
        FinishRemove(device);
}

// Calls directly at PASSIVE_LEVEL and otherwise lets RunAtIrql raise the level around the call.
template <typename Call> void AtIrql(KIRQL irql, Call&& call)
{
    if (irql == PASSIVE_LEVEL)
        call();
    else
        RunAtIrql(irql, call);
}

// Common end of the worker, RemoveDevice and SurpriseRemoveDevice paths. The flag lets the driver
// hear of the removal once, whichever path comes first.
void DeliverSurpriseRemoval(DeviceImpl* d, KIRQL irql)
{
    std::lock_guard pnp(PnpLock());
    if (d->surpriseDelivered)
        return;
    // Set before the driver is called, because the PnP lock is recursive and a nested call on the
    // same thread would otherwise deliver the removal again.
    d->surpriseDelivered = true;
    {
        // The bus has lost the device: nothing new may open it.
        std::lock_guard g(Lock());
        for (FactoryImpl* f : d->factories)
            f->enabled = false;
    }
    if (auto* dispatch = gDriver.descriptor->Dispatch; dispatch && dispatch->SurpriseRemoval)
        AtIrql(irql, [&] { dispatch->SurpriseRemoval(&d->pub, nullptr); });
}

// On a worker thread at PASSIVE_LEVEL, as the PnP manager sends the request. The device may have
// been removed by then; its device object, held by the work item, says so.
void SurpriseRemovalWork(PDEVICE_OBJECT fdo, PVOID item)
{
    IoFreeWorkItem(static_cast<PIO_WORKITEM>(item));
    // Spans both the lookup and the delivery, so FreeDevice cannot delete the device in between.
    // DeliverSurpriseRemoval takes the lock a second time, which its recursive type allows.
    std::lock_guard pnp(PnpLock());
    DeviceImpl* d = nullptr;
    {
        std::lock_guard g(Lock());
        for (DeviceImpl* candidate : gDevices)
            if (candidate->fdo == fdo)
                d = candidate;
    }
    if (d)
        DeliverSurpriseRemoval(d, PASSIVE_LEVEL);
}

// Handler for the bus's report. It only marks the device, closes its interfaces to new opens and
// queues work; the driver's SurpriseRemoval runs later on the worker, so no driver code is called
// under Lock().
void DeviceLost(PDEVICE_OBJECT physicalDevice)
{
    std::lock_guard g(Lock());
    for (DeviceImpl* d : gDevices)
    {
        if (d->pub.PhysicalDeviceObject != physicalDevice || d->lost)
            continue;
        // Makes a repeated report a no-op and tells RemoveDevice that a surprise removal is due.
        d->lost = true;
        // The device can no longer be opened from the moment the bus lost it.
        for (FactoryImpl* f : d->factories)
            f->enabled = false;
        // When no work item can be had, the lost flag still stands, and RemoveDevice delivers the
        // surprise removal instead.
        if (PIO_WORKITEM item = IoAllocateWorkItem(d->fdo))
            IoQueueWorkItem(item, SurpriseRemovalWork, DelayedWorkQueue, item);
    }
}

// The comma expression registers the handler while this file's globals are initialised; the value
// itself carries no meaning.
const bool gListening = (Machine::AddDeviceLostHandler(DeviceLost), true);

// Shutdown check that reports devices left behind and empties the sets, so one test's leftovers do
// not reach the next. The device count is taken before the records are deleted.
void ReportAndReset()
{
    size_t devices;
    std::vector<PDEVICE_OBJECT> deviceObjects;
    {
        std::lock_guard g(Lock());
        devices = gDevices.size();
        // What a failed test left behind is dropped without calling driver code again.
        for (FilterImpl* f : gFilters)
            delete f;
        for (FactoryImpl* f : gFactories)
            delete f;
        for (DeviceImpl* d : gDevices)
        {
            // Remembered here because the record is deleted next, and the device objects are
            // deleted only after Lock() is released.
            deviceObjects.push_back(d->fdo);
            delete d;
        }
        gFilters.clear();
        gFactories.clear();
        gDevices.clear();
        gFailBagAt = 0;
    }
    for (PDEVICE_OBJECT fdo : deviceObjects)
        IoDeleteDevice(fdo);
    if (devices)
        Machine::ReportViolation(Violation::ObjectLeak,
                                 std::to_string(devices) + " kernel-streaming device(s) never removed");
    gDriver = DriverState{};
}

const bool gRegistered = (Machine::AddShutdownCheck(ReportAndReset), true);

} // namespace

namespace platform::ks::detail
{
// Built on first use, so it is ready even for calls made during static initialisation. It is
// recursive because functions such as KsGetDevice hold it while calling DeviceOf, which takes it
// again.
std::recursive_mutex& Lock()
{
    static std::recursive_mutex lock;
    return lock;
}

std::recursive_mutex& PnpLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// Takes the items out under the bag's lock and frees them after releasing it. That lock is not
// recursive, so a free routine that used the same bag would otherwise deadlock. Items added as A,
// B, C are freed as C, B, A.
void Bag::FreeAll()
{
    std::vector<std::pair<PVOID, PFNKSFREE>> taken;
    {
        std::lock_guard g(lock);
        taken.swap(items);
    }
    // Last in, first out, as objects built on earlier ones are added after them.
    for (auto it = taken.rbegin(); it != taken.rend(); ++it)
    {
        // An item added without a free routine is taken to be a pool allocation.
        if (it->second)
            it->second(it->first);
        else
            ExFreePool(it->first);
    }
}

// The cast is made before the pointer is known to be valid, but only its value is compared. It
// works for a public KSDEVICE pointer because pub is the first member of DeviceImpl, which must
// stay so; the factory and filter lookups rest on the same layout.
DeviceImpl* DeviceOf(PVOID object)
{
    std::lock_guard g(Lock());
    auto* d = static_cast<DeviceImpl*>(object);
    return gDevices.count(d) ? d : nullptr;
}

FactoryImpl* FactoryOf(PVOID object)
{
    std::lock_guard g(Lock());
    auto* f = static_cast<FactoryImpl*>(object);
    return gFactories.count(f) ? f : nullptr;
}

FilterImpl* FilterOf(PVOID object)
{
    std::lock_guard g(Lock());
    auto* f = static_cast<FilterImpl*>(object);
    return gFilters.count(f) ? f : nullptr;
}
} // namespace platform::ks::detail

// ---- Driver and objects ----------------------------------------------------------------------------

NTSTATUS KsInitializeDriver(PDRIVER_OBJECT driverObject, PCUNICODE_STRING,
                            const KSDEVICE_DESCRIPTOR* descriptor)
{
    // Only the driver object handed out by LoadDriver is accepted. The descriptor is kept by
    // pointer, so it must stay valid until the driver is unloaded.
    if (driverObject != &gDriver.object || !descriptor)
        return STATUS_INVALID_PARAMETER;
    gDriver.descriptor = descriptor;
    gDriver.unload = StandInUnload;
    return STATUS_SUCCESS;
}

// Returns the address of the slot, not its value, so the driver can replace the routine;
// UnloadDriver reads the slot when it runs.
PDRIVER_UNLOAD* KsDriverUnloadSlot(PDRIVER_OBJECT driverObject)
{
    return driverObject == &gDriver.object ? &gDriver.unload : nullptr;
}

NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG bag, PVOID item, PFNKSFREE free)
{
    {
        std::lock_guard g(Lock());
        // With a count of 2, the first call lowers it to 1 and goes on, the second lowers it to 0
        // and fails, and later calls see 0 and pass. The count drops before the duplicate check,
        // so adding an item twice uses two steps.
        if (gFailBagAt && --gFailBagAt == 0)
            return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* b = static_cast<Bag*>(bag);
    std::lock_guard g(b->lock);
    // An item already in the bag is a success and keeps its first free routine, so it is freed
    // once.
    for (auto& [existing, f] : b->items)
        if (existing == item)
            return STATUS_SUCCESS;
    b->items.emplace_back(item, free);
    return STATUS_SUCCESS;
}

ULONG KsRemoveItemFromObjectBag(KSOBJECT_BAG bag, PVOID item, BOOLEAN free)
{
    auto* b = static_cast<Bag*>(bag);
    PFNKSFREE routine = nullptr;
    {
        std::lock_guard g(b->lock);
        auto it = std::find_if(b->items.begin(), b->items.end(), [&](auto& e) { return e.first == item; });
        if (it == b->items.end())
            return 0;
        routine = it->second;
        // The entry goes before the routine runs, so the item cannot be freed a second time by
        // FreeAll, and the bag's lock is free again by then. An item that is not in the bag is
        // left alone even when free is set.
        b->items.erase(it);
    }
    if (free)
    {
        if (routine)
            routine(item);
        else
            ExFreePool(item);
    }
    return 0;
}

// Casts without a lookup, so the device must be live. The owning thread may take the kernel mutex
// again, but must release it as many times.
void KsAcquireDevice(PKSDEVICE device)
{
    KeWaitForSingleObject(&reinterpret_cast<DeviceImpl*>(device)->mutex, Executive, KernelMode, FALSE,
                          nullptr);
}

void KsReleaseDevice(PKSDEVICE device)
{
    KeReleaseMutex(&reinterpret_cast<DeviceImpl*>(device)->mutex, FALSE);
}

// The lookup gives up Lock() before the wait begins, so a thread blocked on one filter's mutex
// does not hold up the object lists.
void KsAcquireControl(PVOID object)
{
    if (FilterImpl* f = FilterOf(object))
        KeWaitForSingleObject(&f->control, Executive, KernelMode, FALSE, nullptr);
}

void KsReleaseControl(PVOID object)
{
    if (FilterImpl* f = FilterOf(object))
        KeReleaseMutex(&f->control, FALSE);
}

NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT deviceObject, const KSFILTER_DESCRIPTOR* descriptor,
                               PCWSTR refString, PSECURITY_DESCRIPTOR, ULONG,
                               void (*)(PKSFILTERFACTORY, DEVICE_POWER_STATE),
                               void (*)(PKSFILTERFACTORY, DEVICE_POWER_STATE),
                               PKSFILTERFACTORY* filterFactory)
{
    if (!RequirePassive("KsCreateFilterFactory"))
        return STATUS_UNSUCCESSFUL;
    PKSDEVICE device = KsGetDeviceForDeviceObject(deviceObject);
    if (!device || !descriptor)
        return STATUS_INVALID_PARAMETER;
    auto* d = reinterpret_cast<DeviceImpl*>(device);
    FactoryImpl* f =
        NewFactory(d, descriptor, refString ? std::u16string(refString) : std::u16string(), false);
    // Started is set only after the driver's Start returns, so the starting flag covers factories
    // created inside Start. One created earlier, as in Add, stays disabled until
    // KsFilterFactorySetDeviceClassesState enables it, because StartDevice enables only static
    // ones.
    f->enabled = device->Started || d->starting;
    if (filterFactory)
        *filterFactory = &f->pub;
    return STATUS_SUCCESS;
}

NTSTATUS KsFilterFactorySetDeviceClassesState(PKSFILTERFACTORY factory, BOOLEAN newState)
{
    if (!RequirePassive("KsFilterFactorySetDeviceClassesState"))
        return STATUS_UNSUCCESSFUL;
    FactoryImpl* f = FactoryOf(factory);
    if (!f)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard g(Lock());
    // One flag covers all interfaces of the factory; filters that are already open are not
    // affected.
    f->enabled = newState != FALSE;
    return STATUS_SUCCESS;
}

PUNICODE_STRING KsFilterFactoryGetSymbolicLink(PKSFILTERFACTORY factory)
{
    FactoryImpl* f = FactoryOf(factory);
    // Null for a factory without categories. The string belongs to the factory and is gone once
    // that is freed.
    return f && f->link.Buffer ? &f->link : nullptr;
}

NTSTATUS KsFreeObjectCreateItemsByContext(KSDEVICE_HEADER header, PVOID context)
{
    if (!RequirePassive("KsFreeObjectCreateItemsByContext"))
        return STATUS_UNSUCCESSFUL;
    DeviceImpl* d = DeviceOf(header);
    FactoryImpl* f = FactoryOf(context);
    // The context must be a live factory of this very device. A static factory freed here is made
    // again by the next StartDevice.
    if (!d || !f || f->device != d)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    {
        std::lock_guard g(Lock());
        if (!f->filters.empty())
            return STATUS_DEVICE_NOT_READY; // the platform never frees a factory with filters open
    }
    FreeFactory(f);
    return STATUS_SUCCESS;
}

PKSFILTERFACTORY KsDeviceGetFirstChildFilterFactory(PKSDEVICE device)
{
    std::lock_guard g(Lock());
    DeviceImpl* d = DeviceOf(device);
    return d && !d->factories.empty() ? &d->factories.front()->pub : nullptr;
}

PKSFILTERFACTORY KsFilterFactoryGetNextSiblingFilterFactory(PKSFILTERFACTORY factory)
{
    std::lock_guard g(Lock());
    FactoryImpl* f = FactoryOf(factory);
    if (!f)
        return nullptr;
    auto& list = f->device->factories;
    auto it = std::find(list.begin(), list.end(), f);
    // The first end test keeps the iterator from being advanced past the end; the second finds
    // that the factory was the last one.
    return it == list.end() || ++it == list.end() ? nullptr : &(*it)->pub;
}

PKSFILTER KsFilterFactoryGetFirstChildFilter(PKSFILTERFACTORY factory)
{
    std::lock_guard g(Lock());
    FactoryImpl* f = FactoryOf(factory);
    return f && !f->filters.empty() ? &f->filters.front()->pub : nullptr;
}

PKSFILTER KsFilterGetNextSiblingFilter(PKSFILTER filter)
{
    std::lock_guard g(Lock());
    FilterImpl* f = FilterOf(filter);
    if (!f)
        return nullptr;
    auto& list = f->factory->filters;
    auto it = std::find(list.begin(), list.end(), f);
    return it == list.end() || ++it == list.end() ? nullptr : &(*it)->pub;
}

PKSDEVICE KsGetDevice(PVOID object)
{
    // Held over the whole walk, so the parents cannot be unlinked between the lookup and the steps
    // up to the device.
    std::lock_guard g(Lock());
    if (DeviceImpl* d = DeviceOf(object))
        return &d->pub;
    if (FactoryImpl* f = FactoryOf(object))
        return &f->device->pub;
    if (FilterImpl* f = FilterOf(object))
        return &f->factory->device->pub;
    if (PinImpl* p = PinOf(object))
        return &ParentFilterOf(p)->factory->device->pub;
    return nullptr;
}

PKSDEVICE KsGetDeviceForDeviceObject(PDEVICE_OBJECT functionalDeviceObject)
{
    std::lock_guard g(Lock());
    // Compares pointers and does not read the device extension, so an object whose device has gone
    // simply gives null.
    for (DeviceImpl* d : gDevices)
        if (d->fdo == functionalDeviceObject)
            return &d->pub;
    return nullptr;
}

PVOID KsGetParent(PVOID object)
{
    std::lock_guard g(Lock());
    if (FactoryImpl* f = FactoryOf(object))
        return &f->device->pub;
    if (FilterImpl* f = FilterOf(object))
        return &f->factory->pub;
    if (PinImpl* p = PinOf(object))
        return &ParentFilterOf(p)->pub;
    return nullptr;
}

PKSFILTERFACTORY KsFilterGetParentFilterFactory(PKSFILTER filter)
{
    // For a live filter KsGetParent returns its factory's public part, which is what makes this
    // cast valid.
    return static_cast<PKSFILTERFACTORY>(KsGetParent(filter));
}

PKSFILTER KsGetFilterFromIrp(PIRP irp)
{
    PFILE_OBJECT file = IoGetRequestFileObject(irp);
    if (!file)
        return nullptr;
    if (FilterImpl* f = FilterOf(file->FsContext))
        return &f->pub;
    PinImpl* p = PinOf(file->FsContext);
    return p ? &ParentFilterOf(p)->pub : nullptr;
}

// ---- The sequencer -------------------------------------------------------------------------------

namespace platform::ks
{
NTSTATUS LoadDriver(DriverEntryRoutine entry, const std::u16string& registryPath)
{
    if (gDriver.loaded)
        return STATUS_OBJECT_NAME_COLLISION;
    gDriver = DriverState{};
    gDriver.registryPath = registryPath;
    gDriver.registryPathString.Buffer = gDriver.registryPath.data();
    // Counted in bytes without a terminator, as UNICODE_STRING requires.
    gDriver.registryPathString.Length = static_cast<USHORT>(registryPath.size() * sizeof(WCHAR));
    gDriver.registryPathString.MaximumLength = gDriver.registryPathString.Length;
    NTSTATUS status = entry(&gDriver.object, &gDriver.registryPathString);
    gDriver.loaded = NT_SUCCESS(status) && gDriver.descriptor;
    // An entry routine that succeeds without calling KsInitializeDriver counts as a failed load,
    // because the sequencer cannot work without a descriptor.
    return NT_SUCCESS(status) && !gDriver.descriptor ? STATUS_UNSUCCESSFUL : status;
}

void UnloadDriver()
{
    if (!gDriver.loaded)
        return;
    if (LiveDevices())
        Machine::ReportViolation(Violation::ObjectLeak, "driver unloaded with devices still present");
    // Called even after devices were reported as still present.
    if (gDriver.unload)
        gDriver.unload(&gDriver.object);
    gDriver.loaded = false;
}

bool IsDriverLoaded()
{
    return gDriver.loaded;
}

NTSTATUS AddDevice(const std::u16string& instanceName, PKSDEVICE* device, PDEVICE_OBJECT physicalDevice)
{
    *device = nullptr;
    if (!gDriver.loaded)
        return STATUS_NO_SUCH_DEVICE;
    auto* d = new DeviceImpl;
    KeInitializeMutex(&d->mutex, 0);
    d->name = instanceName;
    IoCreateDevice(&gDriver.object, kExtensionBytes, nullptr, FILE_DEVICE_KS, 0, FALSE, &d->fdo);
    d->pdo.DriverObject = nullptr;
    static_cast<PVOID*>(d->fdo->DeviceExtension)[0] = d;
    d->pub.Descriptor = gDriver.descriptor;
    d->pub.Bag = &d->bag;
    d->pub.FunctionalDeviceObject = d->fdo;
    d->pub.PhysicalDeviceObject = physicalDevice ? physicalDevice : &d->pdo;
    // There is no lower filter device, so the next device in the stack is the physical one.
    d->pub.NextDeviceObject = d->pub.PhysicalDeviceObject;
    d->pub.SystemPowerState = PowerSystemWorking;
    d->pub.DevicePowerState = PowerDeviceD0;
    {
        std::lock_guard g(Lock());
        // The device is registered before its factories and Add, because KsCreateFilterFactory
        // called from Add finds it through gDevices.
        gDevices.insert(d);
    }
    for (ULONG i = 0; i < gDriver.descriptor->FilterDescriptorsCount; ++i)
    {
        const KSFILTER_DESCRIPTOR* fd = gDriver.descriptor->FilterDescriptors[i];
        NewFactory(d, fd, fd->ReferenceGuid ? GuidText(*fd->ReferenceGuid) : std::u16string(), true);
    }
    const KSDEVICE_DISPATCH* dispatch = gDriver.descriptor->Dispatch;
    NTSTATUS status = dispatch && dispatch->Add ? dispatch->Add(&d->pub) : STATUS_SUCCESS;
    if (!NT_SUCCESS(status))
    {
        // Frees the factories, the bag items that Add left and the device object. Remove is not
        // called for a device whose Add failed.
        FreeDevice(d);
        return status;
    }
    *device = &d->pub;
    return status;
}

NTSTATUS StartDevice(PKSDEVICE device)
{
    auto* d = reinterpret_cast<DeviceImpl*>(device);
    for (ULONG i = 0; i < gDriver.descriptor->FilterDescriptorsCount; ++i)
    {
        const KSFILTER_DESCRIPTOR* fd = gDriver.descriptor->FilterDescriptors[i];
        bool present;
        {
            std::lock_guard g(Lock());
            // Matches by descriptor address and skips factories the driver created itself, so only
            // missing static ones are made again.
            present =
                std::any_of(d->factories.begin(), d->factories.end(),
                            [&](FactoryImpl* f) { return f->isStatic && f->pub.FilterDescriptor == fd; });
        }
        if (!present)
            NewFactory(d, fd, fd->ReferenceGuid ? GuidText(*fd->ReferenceGuid) : std::u16string(), true);
    }
    CM_RESOURCE_LIST resources{0};
    PIRP irp = BuildIrp(IRP_MJ_PNP, nullptr, nullptr);
    // Lets KsCreateFilterFactory enable a factory made inside Start, although Started is still
    // false.
    d->starting = true;
    const KSDEVICE_DISPATCH* dispatch = gDriver.descriptor->Dispatch;
    NTSTATUS status =
        dispatch && dispatch->Start ? dispatch->Start(device, irp, &resources, &resources) : STATUS_SUCCESS;
    d->starting = false;
    FreeBuiltIrp(irp);
    if (!NT_SUCCESS(status))
    {
        // A failed start also disables the factories that Start created, which
        // KsCreateFilterFactory had enabled already.
        std::lock_guard g(Lock());
        for (FactoryImpl* f : d->factories)
            f->enabled = false;
        return status;
    }
    device->Started = TRUE;
    {
        std::lock_guard g(Lock());
        for (FactoryImpl* f : d->factories)
            if (f->isStatic)
                f->enabled = true;
    }
    if (dispatch && dispatch->PostStart)
        dispatch->PostStart(device);
    return status;
}

NTSTATUS QueryStopDevice(PKSDEVICE device)
{
    auto* dispatch = gDriver.descriptor->Dispatch;
    // A driver without the handler agrees to the stop. The query itself changes no state here.
    return dispatch && dispatch->QueryStop ? dispatch->QueryStop(device, nullptr) : STATUS_SUCCESS;
}

void CancelStopDevice(PKSDEVICE device)
{
    if (auto* dispatch = gDriver.descriptor->Dispatch; dispatch && dispatch->CancelStop)
        dispatch->CancelStop(device, nullptr);
}

void StopDevice(PKSDEVICE device)
{
    if (auto* dispatch = gDriver.descriptor->Dispatch; dispatch && dispatch->Stop)
        dispatch->Stop(device, nullptr);
    device->Started = FALSE;
}

NTSTATUS QueryRemoveDevice(PKSDEVICE device)
{
    auto* dispatch = gDriver.descriptor->Dispatch;
    return dispatch && dispatch->QueryRemove ? dispatch->QueryRemove(device, nullptr) : STATUS_SUCCESS;
}

void CancelRemoveDevice(PKSDEVICE device)
{
    if (auto* dispatch = gDriver.descriptor->Dispatch; dispatch && dispatch->CancelRemove)
        dispatch->CancelRemove(device, nullptr);
}

void SurpriseRemoveDevice(PKSDEVICE device, KIRQL irql)
{
    // Runs the driver's routine on the calling thread before returning, unlike DeviceLost, which
    // leaves it to a worker.
    DeliverSurpriseRemoval(reinterpret_cast<DeviceImpl*>(device), irql);
}

void RemoveDevice(PKSDEVICE device)
{
    auto* d = reinterpret_cast<DeviceImpl*>(device);
    bool lost;
    {
        std::lock_guard g(Lock());
        // Copied out so that Lock() is released before DeliverSurpriseRemoval takes the PnP lock;
        // the reverse order could deadlock with a thread that holds the PnP lock and wants Lock().
        lost = d->lost;
    }
    // A lost device hears of its surprise removal before its removal, whoever asks first.
    if (lost)
        DeliverSurpriseRemoval(d, PASSIVE_LEVEL);
    if (device->Started)
        StopDevice(device);
    bool now;
    {
        std::lock_guard g(Lock());
        for (FactoryImpl* f : d->factories)
            f->enabled = false;
        // From here OpenFilter refuses the device. With a filter still open, now is false and the
        // last CloseFile finishes the removal.
        d->removeRequested = true;
        now = OpenFiltersLocked(d) == 0;
    }
    if (now)
        FinishRemove(d);
}

NTSTATUS QueryCapabilities(PKSDEVICE device, DEVICE_CAPABILITIES* capabilities)
{
    *capabilities = DEVICE_CAPABILITIES{};
    // Size and version are filled in before the call, so the driver gets a valid structure and
    // only changes what it supports.
    capabilities->Size = sizeof(DEVICE_CAPABILITIES);
    capabilities->Version = 1;
    auto* dispatch = gDriver.descriptor->Dispatch;
    return dispatch && dispatch->QueryCapabilities
               ? dispatch->QueryCapabilities(device, nullptr, capabilities)
               : STATUS_SUCCESS;
}

void SetDevicePower(PKSDEVICE device, DEVICE_POWER_STATE to, KIRQL irql)
{
    DEVICE_POWER_STATE from = device->DevicePowerState;
    if (auto* dispatch = gDriver.descriptor->Dispatch; dispatch && dispatch->SetPower)
        AtIrql(irql, [&] { dispatch->SetPower(device, nullptr, to, from); });
    // Updated after the call, so during SetPower the device still shows the state it is leaving.
    device->DevicePowerState = to;
}

bool IsDevicePresent(PKSDEVICE device)
{
    return DeviceOf(device) != nullptr;
}

std::u16string InstanceName(PKSDEVICE device)
{
    DeviceImpl* d = DeviceOf(device);
    return d ? d->name : std::u16string();
}

std::vector<InterfaceInfo> Interfaces(PKSDEVICE device)
{
    std::lock_guard g(Lock());
    std::vector<InterfaceInfo> out;
    for (DeviceImpl* d : gDevices)
    {
        // An unknown device matches nothing and gives an empty list, while null lists every
        // device.
        if (device && &d->pub != device)
            continue;
        for (FactoryImpl* f : d->factories)
            for (auto& i : f->interfaces)
                out.push_back({i.path, i.category, f->reference, f->enabled});
    }
    return out;
}

std::u16string GuidText(const GUID& g)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    // The text is 32 hex digits, 4 dashes and 2 braces, 38 characters in all; the terminator is
    // left out. Plain ASCII widens to UTF-16 character by character.
    return std::u16string(text, text + 38);
}

size_t FactoryCount(PKSDEVICE device)
{
    std::lock_guard g(Lock());
    DeviceImpl* d = DeviceOf(device);
    return d ? d->factories.size() : 0;
}

size_t FilterCount(PKSFILTERFACTORY factory)
{
    std::lock_guard g(Lock());
    FactoryImpl* f = FactoryOf(factory);
    return f ? f->filters.size() : 0;
}

size_t OpenFilters(PKSDEVICE device)
{
    std::lock_guard g(Lock());
    DeviceImpl* d = DeviceOf(device);
    return d ? OpenFiltersLocked(d) : 0;
}

size_t LiveDevices()
{
    std::lock_guard g(Lock());
    return gDevices.size();
}

void FailNthBagAddition(unsigned n)
{
    std::lock_guard g(Lock());
    gFailBagAt = n;
}

NTSTATUS OpenFilter(Process& process, const std::u16string& path, HANDLE* handle)
{
    *handle = nullptr;
    FactoryImpl* factory = nullptr;
    {
        std::lock_guard g(Lock());
        for (FactoryImpl* f : gFactories)
            for (auto& i : f->interfaces)
                if (f->enabled && !f->device->removeRequested && Fold(i.path) == Fold(path))
                    factory = f;
        if (!factory)
            return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    auto* filter = new FilterImpl;
    KeInitializeMutex(&filter->control, 0);
    filter->pub.Descriptor = factory->pub.FilterDescriptor;
    filter->pub.Bag = &filter->bag;
    filter->factory = factory;
    auto* file = static_cast<PFILE_OBJECT>(CreateObject(*IoFileObjectType, sizeof(FILE_OBJECT), CloseFile));
    file->DeviceObject = factory->device->fdo;
    filter->file = file;
    file->FsContext = filter;
    {
        // Registered before Create runs, so the driver can already use calls such as KsGetParent
        // and KsGetFilterFromIrp on the new filter.
        std::lock_guard g(Lock());
        factory->filters.push_back(filter);
        gFilters.insert(filter);
    }
    NTSTATUS status = STATUS_SUCCESS;
    {
        // Create runs attached to the opening process, so that the driver sees the caller's
        // context.
        Process::Attach in(process);
        PIRP irp = BuildIrp(IRP_MJ_CREATE, process.Get(), file);
        const KSFILTER_DISPATCH* dispatch = filter->pub.Descriptor->Dispatch;
        if (dispatch && dispatch->Create)
            status = dispatch->Create(&filter->pub, irp);
        FreeBuiltIrp(irp);
    }
    if (!NT_SUCCESS(status))
    {
        // The filter is torn down here without the driver's Close, since its Create failed.
        filter->bag.FreeAll();
        {
            std::lock_guard g(Lock());
            factory->filters.remove(filter);
            gFilters.erase(filter);
        }
        delete filter;
        // Cleared before the last reference goes, so CloseFile returns at once and does not touch
        // the deleted filter.
        file->FsContext = nullptr;
        ObDereferenceObject(file);
        return status;
    }
    *handle = process.InsertHandle(file, GENERIC_READ | GENERIC_WRITE);
    // Drops the reference from creation; the handle now keeps the file alive, and closing it leads
    // to CloseFile.
    ObDereferenceObject(file);
    return status;
}
} // namespace platform::ks
