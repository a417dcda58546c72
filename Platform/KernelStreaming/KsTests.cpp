/*
 * Runs a small test driver against the kernel streaming layer and checks what callers and driver
 * see. Static tables describe one filter with two properties and one event; the driver's routines
 * record their calls in the Script that gScript points to and answer as it says. The fixture sets
 * gScript, then loads the driver and adds and starts one device before each test. Tests open the
 * filter from a simulated process, send it requests, and stop, lose or remove the device under it.
 */
#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/KernelStreaming/KsMachine.h"

#include <cstring>

using namespace platform;
using namespace platform::ks;

namespace
{
constexpr GUID kSet{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kOtherSet{0x11111111, 0x2222, 0x3333, {9, 9, 9, 9, 9, 9, 9, 9}};
constexpr GUID kReference{0xCBD765D0, 0x3E45, 0x4FCE, {0x80, 0x7F, 0x20, 0x7E, 0x98, 0x00, 0x55, 0xD5}};

// What the test driver's handlers saw and how they answer.
struct Script
{
    int handlerCalls = 0;
    NTSTATUS answer = STATUS_SUCCESS;
    ULONG written = 0;
    bool pend = false;
    PIRP pending = nullptr;
    LIST_ENTRY queue;
    KSPIN_LOCK queueLock;
    int bagFrees = 0;
    int creates = 0, closes = 0;
    bool is32 = false;
    std::vector<KIRQL> surpriseRemovals; // the IRQL of each
    bool openWhenSurprised = true;
};
Script* gScript;

// Fills the buffer whatever the answer is, so a test can tell whether a failed request still sends
// data back. With pend set the request goes to the end of the cancelable queue; it is marked
// pending first, since once queued another thread may complete or cancel it.
NTSTATUS Get(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    ++gScript->handlerCalls;
    gScript->is32 = IoIs32bitProcess(irp) != 0;
    std::memset(data, 0xAB, gScript->written);
    irp->IoStatus.Information = gScript->written;
    if (gScript->pend)
    {
        IoMarkIrpPending(irp);
        KsAddIrpToCancelableQueue(&gScript->queue, &gScript->queueLock, irp, KsListEntryTail, nullptr);
        return STATUS_PENDING;
    }
    return gScript->answer;
}

// Leaves Information untouched, which is why a successful set is expected to return 0 bytes.
NTSTATUS Set(PIRP, PKSIDENTIFIER, PVOID data)
{
    ++gScript->handlerCalls;
    return gScript->answer;
}

// Item 1 can only be read and wants a 24-byte request and 8 bytes of data; item 2 can also be set
// and wants 32 and 16. The size cases below are built around these limits.
const KSPROPERTY_ITEM kItems[] = {
    {1, Get, sizeof(KSPROPERTY), 8, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {2, Get, 32, 16, Set, nullptr, 0, nullptr, nullptr, 0},
};
const KSPROPERTY_SET kSets[] = {{&kSet, 2, kItems, 0, nullptr}};
const KSEVENT_ITEM kEvents[] = {{0, sizeof(KSEVENTDATA), 0, nullptr, nullptr, nullptr}};
const KSEVENT_SET kEventSets[] = {{&kSet, 1, kEvents}};
const KSAUTOMATION_TABLE kTable{1, sizeof(KSPROPERTY_ITEM), kSets,      0,      0, nullptr,
                                1, sizeof(KSEVENT_ITEM),    kEventSets, nullptr};

void FreeCounted(PVOID p)
{
    ++gScript->bagFrees;
    ExFreePoolWithTag(p, PoolTag("Test"));
}

// Ties a pool block to the filter's bag, which later frees it through FreeCounted. The bag is
// changed with the filter's control held. If the bag refuses the item it has not taken ownership,
// so the block is freed here and the failure goes back to the opener.
NTSTATUS Create(PKSFILTER filter, PIRP irp)
{
    ++gScript->creates;
    EXPECT_EQ(KsGetFilterFromIrp(irp), filter);
    PVOID context = ExAllocatePoolWithTag(NonPagedPool, 32, PoolTag("Test"));
    KsAcquireControl(filter);
    NTSTATUS status = KsAddItemToObjectBag(filter->Bag, context, FreeCounted);
    KsReleaseControl(filter);
    if (!NT_SUCCESS(status))
    {
        ExFreePoolWithTag(context, PoolTag("Test"));
        return status;
    }
    filter->Context = context;
    return STATUS_SUCCESS;
}

NTSTATUS Close(PKSFILTER, PIRP)
{
    ++gScript->closes;
    return STATUS_SUCCESS;
}

const KSFILTER_DISPATCH kFilterDispatch{Create, Close, nullptr, nullptr};
const GUID kCategories[] = {ksguid::KSCATEGORY_TOPOLOGY};
// Has no pins and no nodes. The reference GUID becomes the interface's reference string, by which
// StaticPath tells this factory from the one named Extra.
const KSFILTER_DESCRIPTOR kFilter{&kFilterDispatch,
                                  &kTable,
                                  KSFILTER_DESCRIPTOR_VERSION,
                                  0,
                                  &kReference,
                                  0,
                                  sizeof(KSPIN_DESCRIPTOR_EX),
                                  nullptr,
                                  1,
                                  kCategories,
                                  0,
                                  sizeof(KSNODE_DESCRIPTOR),
                                  nullptr,
                                  0,
                                  nullptr,
                                  nullptr};
const KSFILTER_DESCRIPTOR* const kFilters[] = {&kFilter};

// Adds a second factory from the same descriptor at each start that finds the device not yet
// started. Together with the one from kDevice this gives the two that the stop and start test
// counts.
NTSTATUS StartCreatesRunTimeFactory(PKSDEVICE device, PIRP, PCM_RESOURCE_LIST, PCM_RESOURCE_LIST)
{
    if (device->Started)
        return STATUS_SUCCESS;
    PKSFILTERFACTORY factory;
    return KsCreateFilterFactory(device->FunctionalDeviceObject, &kFilter, u"Extra", nullptr, 0, nullptr,
                                 nullptr, &factory);
}

// Notes the IRQL and whether the interfaces are still open. One disabled interface is enough to
// turn openWhenSurprised false, so a test can see that the device was closed before the driver
// heard of the loss.
void SurpriseRemoval(PKSDEVICE device, PIRP)
{
    gScript->surpriseRemovals.push_back(KeGetCurrentIrql());
    for (const InterfaceInfo& i : Interfaces(device))
        gScript->openWhenSurprised = gScript->openWhenSurprised && i.enabled;
}

const KSDEVICE_DISPATCH kDeviceDispatch{nullptr,       StartCreatesRunTimeFactory,
                                        nullptr,       nullptr,
                                        nullptr,       nullptr,
                                        nullptr,       nullptr,
                                        nullptr,       nullptr,
                                        SurpriseRemoval};
const KSDEVICE_DESCRIPTOR kDevice{&kDeviceDispatch, 1, kFilters, KSDEVICE_DESCRIPTOR_VERSION, 0};

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path)
{
    return KsInitializeDriver(driver, path, &kDevice);
}

class KernelStreaming : public platform::testing::KernelTest
{
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        gScript = &mScript;
        InitializeListHead(&mScript.queue);
        KeInitializeSpinLock(&mScript.queueLock);
        ASSERT_EQ(LoadDriver(TestDriverEntry, u"\\Registry\\Machine\\System\\Services\\test"),
                  STATUS_SUCCESS);
        ASSERT_EQ(AddDevice(u"dev0", &mDevice), STATUS_SUCCESS);
        ASSERT_EQ(StartDevice(mDevice), STATUS_SUCCESS);
    }

    // Some tests remove the device themselves, so it is removed here only if still present, and in
    // either case before the driver is unloaded.
    void TearDown() override
    {
        if (IsDevicePresent(mDevice))
            RemoveDevice(mDevice);
        UnloadDriver();
        KernelTest::TearDown();
    }

    std::u16string StaticPath() const
    {
        for (auto& i : Interfaces(mDevice))
            if (i.reference == GuidText(kReference))
                return i.path;
        return {};
    }

    HANDLE Open(Process& p)
    {
        HANDLE h = nullptr;
        EXPECT_EQ(OpenFilter(p, StaticPath(), &h), STATUS_SUCCESS);
        return h;
    }

    Script mScript;
    PKSDEVICE mDevice = nullptr;
};

// A 24-byte KSPROPERTY followed by two ULONGs: 32 bytes, exactly what item 2 demands of a request.
struct Indexed
{
    KSPROPERTY p;
    ULONG index, pad;
};

// Item 2 wants 32 bytes in and 16 out, so 24 in or 15 out fails without a handler call. With no
// output at all the same item answers STATUS_BUFFER_OVERFLOW and returns 16, the size needed, also
// without the handler. Only the two well-formed rows reach one.
TEST_F(KernelStreaming, SizeRulesAreAppliedBeforeAnyHandlerRuns)
{
    Process host;
    HANDLE h = Open(host);
    Indexed request{{kSet, 2, KSPROPERTY_TYPE_GET}, 0, 0};
    uint8_t data[32];
    struct Case
    {
        const char* what;
        KSPROPERTY property;
        ULONG inputLength, outputLength;
        NTSTATUS expected;
        ULONG_PTR information;
        int calls;
    } cases[] = {
        {"request shorter than a property",
         {kSet, 1, KSPROPERTY_TYPE_GET},
         16,
         8,
         static_cast<NTSTATUS>(0xC0000206u),
         0,
         0},
        {"request shorter than the item wants",
         {kSet, 2, KSPROPERTY_TYPE_GET},
         24,
         16,
         static_cast<NTSTATUS>(0xC0000206u),
         0,
         0},
        {"data shorter than the item wants",
         {kSet, 2, KSPROPERTY_TYPE_GET},
         32,
         15,
         STATUS_BUFFER_TOO_SMALL,
         0,
         0},
        {"size query with no output", {kSet, 2, KSPROPERTY_TYPE_GET}, 32, 0, STATUS_BUFFER_OVERFLOW, 16, 0},
        {"unknown set", {kOtherSet, 1, KSPROPERTY_TYPE_GET}, 24, 8, STATUS_NOT_FOUND, 0, 0},
        {"unknown id", {kSet, 7, KSPROPERTY_TYPE_GET}, 24, 8, STATUS_NOT_FOUND, 0, 0},
        {"set without a set handler", {kSet, 1, KSPROPERTY_TYPE_SET}, 24, 8, STATUS_NOT_FOUND, 0, 0},
        {"get and set at once",
         {kSet, 2, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET},
         32,
         16,
         STATUS_NOT_FOUND,
         0,
         0},
        {"well-formed get", {kSet, 2, KSPROPERTY_TYPE_GET}, 32, 16, STATUS_SUCCESS, 16, 1},
        {"well-formed set", {kSet, 2, KSPROPERTY_TYPE_SET}, 32, 16, STATUS_SUCCESS, 0, 1},
    };
    for (auto& c : cases)
    {
        mScript.handlerCalls = 0;
        mScript.written = 16;
        request.p = c.property;
        // A value no row expects, so a call that leaves the count unwritten is noticed.
        ULONG returned = 99;
        EXPECT_EQ(DeviceIoControl(host, h, IOCTL_KS_PROPERTY, &request, c.inputLength,
                                  c.outputLength ? data : nullptr, c.outputLength, &returned),
                  c.expected)
            << c.what;
        EXPECT_EQ(returned, c.information) << c.what;
        EXPECT_EQ(mScript.handlerCalls, c.calls) << c.what;
    }
    host.CloseHandle(h);
}

// The severity in the top two bits of the status decides. STATUS_BUFFER_OVERFLOW is 0x80000005 and
// E_FAIL 0x80004005, both binary 10, a warning; STATUS_UNSUCCESSFUL is 0xC0000001, binary 11, an
// error. Get writes its bytes for every answer, so a zero in data[7] shows that the copy back was
// withheld.
TEST_F(KernelStreaming, DataGoesBackOnlyOnSuccessOrWarning)
{
    Process host;
    HANDLE h = Open(host);
    KSPROPERTY p{kSet, 1, KSPROPERTY_TYPE_GET};
    struct Case
    {
        NTSTATUS answer;
        bool copied;
    } cases[] = {
        {STATUS_SUCCESS, true},
        {STATUS_BUFFER_OVERFLOW, true},
        {E_FAIL, true}, // an HRESULT with warning severity
        {STATUS_UNSUCCESSFUL, false},
        {STATUS_INVALID_PARAMETER, false},
    };
    for (auto& c : cases)
    {
        mScript.answer = c.answer;
        mScript.written = 8;
        uint8_t data[8] = {};
        ULONG returned = 0;
        EXPECT_EQ(DeviceIoControl(host, h, IOCTL_KS_PROPERTY, &p, sizeof p, data, sizeof data, &returned),
                  c.answer);
        EXPECT_EQ(data[7], c.copied ? 0xAB : 0) << std::hex << c.answer;
    }
    host.CloseHandle(h);
}

// Two requests wait in the driver's queue in the order sent. The first is taken from the head and
// completed by hand, the second is cancelled while still queued. Get wrote its bytes when it was
// called, so the untouched caller buffers show that copying waits for a successful completion.
TEST_F(KernelStreaming, PendingRequestCompletesLaterOrIsCancelled)
{
    Process host(Bitness::Bits32);
    HANDLE h = Open(host);
    KSPROPERTY p{kSet, 1, KSPROPERTY_TYPE_GET};
    mScript.pend = true;
    mScript.written = 8;
    uint8_t first[8] = {}, second[8] = {};
    Request completed(host, h, IOCTL_KS_PROPERTY, &p, sizeof p, first, sizeof first);
    Request cancelled(host, h, IOCTL_KS_PROPERTY, &p, sizeof p, second, sizeof second);
    EXPECT_TRUE(mScript.is32) << "the request knows its caller is a 32-bit process";
    EXPECT_TRUE(completed.IsPending());
    EXPECT_EQ(first[0], 0) << "nothing goes back before completion";

    PIRP irp = KsRemoveIrpFromCancelableQueue(&mScript.queue, &mScript.queueLock, KsListEntryHead,
                                              KsAcquireAndRemove);
    ASSERT_NE(irp, nullptr);
    // Both fields must be set before IoCompleteRequest: the status decides whether data goes back,
    // and Information how much. After that call the driver no longer owns the IRP.
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 8;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_EQ(completed.Wait(), STATUS_SUCCESS);
    EXPECT_EQ(first[7], 0xAB);

    cancelled.Cancel();
    EXPECT_EQ(cancelled.Wait(), STATUS_CANCELLED);
    EXPECT_EQ(second[0], 0);
    EXPECT_EQ(KsRemoveIrpFromCancelableQueue(&mScript.queue, &mScript.queueLock, KsListEntryHead,
                                             KsAcquireAndRemove),
              nullptr)
        << "the cancelled request left the queue";
    host.CloseHandle(h);
}

// A driver's cancel routine that lets go of what the request held, as a driver keeps locked
// buffers with its queued reads.
int gHeldByRequest;
int gDriverCancels;
// Releases first and passes the request on last, because KsCancelRoutine completes it and the IRP
// may not be touched afterwards.
void ReleasingCancel(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    ++gDriverCancels;
    --gHeldByRequest;
    KsCancelRoutine(deviceObject, irp);
}

// Covers a cancel that comes before there is a cancel routine. IoCancelIrp then only sets the
// IRP's Cancel flag, and KsAddIrpToCancelableQueue has to notice it and see that the routine runs;
// a request merely queued at that point would miss its cancellation.
TEST_F(KernelStreaming, ARequestCancelledBeforeItIsQueuedGoesToItsCancelRoutine)
{
    struct Case
    {
        const char* what;
        PDRIVER_CANCEL routine;
        int driverCancels;
    };
    const Case cases[] = {
        {"the driver's routine", ReleasingCancel, 1},
        {"the default routine", nullptr, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        gHeldByRequest = c.driverCancels;
        gDriverCancels = 0;
        PIRP irp = IoAllocateIrp(1, FALSE);
        IoSetNextIrpStackLocation(irp);
        irp->IoStatus.Status = STATUS_PENDING;
        EXPECT_FALSE(IoCancelIrp(irp)) << "nothing to call yet; the request is only marked";
        KsAddIrpToCancelableQueue(&mScript.queue, &mScript.queueLock, irp, KsListEntryTail, c.routine);
        EXPECT_EQ(gDriverCancels, c.driverCancels);
        EXPECT_EQ(gHeldByRequest, 0) << "what the request held is let go";
        EXPECT_EQ(irp->IoStatus.Status, STATUS_CANCELLED);
        EXPECT_TRUE(IsListEmpty(&mScript.queue));
        EXPECT_EQ(KsRemoveIrpFromCancelableQueue(&mScript.queue, &mScript.queueLock, KsListEntryHead,
                                                 KsAcquireAndRemove),
                  nullptr);
        IoFreeIrp(irp);
    }
}

// Run for both caller sizes because the event data differs: the handle sits at offset 8 for a
// 64-bit caller, aligned after the 4-byte type, but at offset 4 and only 4 bytes wide for a 32-bit
// one. Generating another set must not signal the event.
TEST_F(KernelStreaming, EnabledEventIsSetByGenerateAndDroppedAtClose)
{
    for (Bitness bitness : {Bitness::Bits64, Bitness::Bits32})
    {
        Process host(bitness);
        HANDLE h = Open(host);
        HANDLE event = host.CreateEvent(false, false);
        KSEVENT request{kSet, 0, KSEVENT_TYPE_ENABLE};
        uint8_t data[32] = {};
        ULONG type = KSEVENTF_EVENT_HANDLE;
        std::memcpy(data, &type, 4);
        ULONG dataSize = 32;
        if (bitness == Bitness::Bits32)
        {
            auto handle32 = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(event));
            std::memcpy(data + 4, &handle32, 4);
            dataSize = kKsEventData32Size;
        }
        else
            std::memcpy(data + 8, &event, 8);
        ASSERT_EQ(DeviceIoControl(host, h, IOCTL_KS_ENABLE_EVENT, &request, sizeof request, data, dataSize),
                  STATUS_SUCCESS);
        PKSFILTER filter = KsFilterFactoryGetFirstChildFilter(KsDeviceGetFirstChildFilterFactory(mDevice));
        KsGenerateEvents(filter, &kOtherSet, 0, 0, nullptr, nullptr, nullptr);
        EXPECT_FALSE(host.IsSignalled(event));
        RunAtIrql(DISPATCH_LEVEL, [&] { KsGenerateEvents(filter, &kSet, 0, 0, nullptr, nullptr, nullptr); });
        EXPECT_TRUE(host.IsSignalled(event));
        PVOID object = host.ObjectOf(event);
        EXPECT_EQ(ObjectReferences(object), 2) << "the handle's and the enabled event's";
        host.CloseHandle(h);
        EXPECT_EQ(ObjectReferences(object), 1) << "closing the filter handle drops the event";
        host.CloseHandle(event);
    }
}

// Disabling the factory closes its interface to new opens only. The handle opened earlier still
// reaches the driver, and closing it still runs the filter's Close and empties its bag. An unknown
// path fails with the same status as a disabled one.
TEST_F(KernelStreaming, DisabledFactoryCannotBeOpenedWhileAnOpenHandleKeepsWorking)
{
    Process host;
    HANDLE h = Open(host);
    PKSFILTERFACTORY factory = KsDeviceGetFirstChildFilterFactory(mDevice);
    ASSERT_EQ(KsFilterFactorySetDeviceClassesState(factory, FALSE), STATUS_SUCCESS);
    HANDLE second = nullptr;
    EXPECT_EQ(OpenFilter(host, StaticPath(), &second), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(OpenFilter(host, u"\\\\?\\kssim#nowhere", &second), STATUS_OBJECT_NAME_NOT_FOUND);
    KSPROPERTY p{kSet, 1, KSPROPERTY_TYPE_GET};
    uint8_t data[8];
    EXPECT_EQ(DeviceIoControl(host, h, IOCTL_KS_PROPERTY, &p, sizeof p, data, sizeof data), STATUS_SUCCESS);
    host.CloseHandle(h);
    EXPECT_EQ(mScript.bagFrees, 1) << "the filter's bag freed its item once, at close";
    EXPECT_EQ(mScript.closes, 1);
}

TEST_F(KernelStreaming, FactoriesAndInterfacesFollowTheDeviceThroughStopAndStart)
{
    auto enabled = [&]
    {
        size_t n = 0;
        for (auto& i : Interfaces(mDevice))
            n += i.enabled;
        return n;
    };
    EXPECT_EQ(FactoryCount(mDevice), 2u) << "the static factory and the one the start made";
    EXPECT_EQ(enabled(), 2u);
    PUNICODE_STRING link = KsFilterFactoryGetSymbolicLink(KsDeviceGetFirstChildFilterFactory(mDevice));
    ASSERT_NE(link, nullptr);
    const std::u16string path(link->Buffer, link->Length / 2);
    EXPECT_EQ(path, StaticPath());

    // The driver frees every factory at stop; the next start brings the static one back beside the
    // one the driver makes again.
    StopDevice(mDevice);
    PVOID header = *static_cast<PVOID*>(mDevice->FunctionalDeviceObject->DeviceExtension);
    // Each free takes the first factory off the list, so asking for the first one again walks them
    // all and ends at null.
    while (PKSFILTERFACTORY f = KsDeviceGetFirstChildFilterFactory(mDevice))
        ASSERT_EQ(KsFreeObjectCreateItemsByContext(header, f), STATUS_SUCCESS);
    EXPECT_EQ(FactoryCount(mDevice), 0u);
    ASSERT_EQ(StartDevice(mDevice), STATUS_SUCCESS);
    EXPECT_EQ(FactoryCount(mDevice), 2u);
    EXPECT_EQ(enabled(), 2u);
    EXPECT_EQ(StaticPath(), path) << "the same interface path";
}

// Surprise removal shuts out new opens at once, but the open handle puts off the end of
// RemoveDevice. Closing that handle finishes the removal, after which no device is left.
TEST_F(KernelStreaming, RemovalWaitsForTheLastHandleAndFreesEverything)
{
    Process host;
    HANDLE h = Open(host);
    SurpriseRemoveDevice(mDevice, DISPATCH_LEVEL);
    HANDLE late = nullptr;
    EXPECT_EQ(OpenFilter(host, StaticPath(), &late), STATUS_OBJECT_NAME_NOT_FOUND);
    RemoveDevice(mDevice);
    EXPECT_TRUE(IsDevicePresent(mDevice)) << "a handle is still open";
    host.CloseHandle(h);
    EXPECT_FALSE(IsDevicePresent(mDevice));
    EXPECT_EQ(LiveDevices(), 0u);
}

struct LateWork
{
    PIO_WORKITEM item = nullptr;
    bool ran = false;
    bool deletePending = false;
    // Starts as a value that is neither null nor a real device, so a null found later must have
    // been written by the routine.
    PKSDEVICE device = reinterpret_cast<PKSDEVICE>(1);
};

// Runs after the device was removed, so it may use the device object, which the work item keeps,
// but finds no KSDEVICE behind it. It frees its own item as its last step.
void LateWorkRoutine(PDEVICE_OBJECT fdo, PVOID context)
{
    auto* work = static_cast<LateWork*>(context);
    work->ran = true;
    work->deletePending = fdo->DeletePending;
    work->device = KsGetDeviceForDeviceObject(fdo);
    IoFreeWorkItem(work->item);
}

TEST_F(KernelStreaming, AWorkItemQueuedBeforeRemovalKeepsTheDeviceObjectUntilItRuns)
{
    LateWork work;
    work.item = IoAllocateWorkItem(mDevice->FunctionalDeviceObject);
    // Without the hold the routine could run before the removal and find the device still there.
    Machine::HoldWorkItems(true);
    IoQueueWorkItem(work.item, LateWorkRoutine, DelayedWorkQueue, &work);
    SurpriseRemoveDevice(mDevice);
    RemoveDevice(mDevice);
    EXPECT_FALSE(IsDevicePresent(mDevice));
    EXPECT_EQ(Machine::Live().referencedObjects, 1u) << "the work item's device object";
    Machine::HoldWorkItems(false);
    Machine::RunUntilIdle();
    EXPECT_TRUE(work.ran);
    EXPECT_TRUE(work.deletePending);
    EXPECT_EQ(work.device, nullptr) << "the removed device is not found through its device object";
    EXPECT_EQ(Machine::Live().referencedObjects, 0u);
}

// Work items are held so that the test can look between two steps: the interface is already closed
// while the driver has heard nothing. Releasing them delivers the surprise removal at
// PASSIVE_LEVEL, and a later SurpriseRemoveDevice adds no second call.
TEST_F(KernelStreaming, ABusThatLosesTheDeviceBringsTheSurpriseRemovalOnItsOwn)
{
    Machine::HoldWorkItems(true);
    Machine::ReportDeviceLost(mDevice->PhysicalDeviceObject);
    Process host;
    HANDLE late = nullptr;
    EXPECT_EQ(OpenFilter(host, StaticPath(), &late), STATUS_OBJECT_NAME_NOT_FOUND)
        << "closed from the moment the bus lost it";
    EXPECT_TRUE(mScript.surpriseRemovals.empty()) << "delivered by the PnP manager's worker, not the bus";
    Machine::HoldWorkItems(false);
    Machine::RunUntilIdle();
    EXPECT_EQ(mScript.surpriseRemovals, std::vector<KIRQL>{PASSIVE_LEVEL});
    EXPECT_FALSE(mScript.openWhenSurprised);
    SurpriseRemoveDevice(mDevice, DISPATCH_LEVEL); // the old second step changes nothing
    EXPECT_EQ(mScript.surpriseRemovals.size(), 1u);
    RemoveDevice(mDevice);
    EXPECT_FALSE(IsDevicePresent(mDevice));
}

// Here the removal overtakes the held worker. RemoveDevice must deliver the surprise removal
// itself, and the request that runs later must not repeat it.
TEST_F(KernelStreaming, RemovalOfALostDeviceBringsItsSurpriseRemovalFirst)
{
    Machine::HoldWorkItems(true);
    Machine::ReportDeviceLost(mDevice->PhysicalDeviceObject);
    RemoveDevice(mDevice);
    EXPECT_EQ(mScript.surpriseRemovals, std::vector<KIRQL>{PASSIVE_LEVEL});
    Machine::HoldWorkItems(false);
    Machine::RunUntilIdle();
    EXPECT_EQ(mScript.surpriseRemovals.size(), 1u) << "the late request finds the device gone";
}

// The addition that fails is the one in Create, so the status Create returns must reach the
// caller, and Create frees the block itself.
TEST_F(KernelStreaming, BagThatRefusesAnItemFailsTheCreate)
{
    Process host;
    FailNthBagAddition(1);
    HANDLE h = nullptr;
    EXPECT_EQ(OpenFilter(host, StaticPath(), &h), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(host.OpenHandles(), 0u);
    EXPECT_EQ(mScript.closes, 0) << "a filter whose create failed is never closed";
}
} // namespace
