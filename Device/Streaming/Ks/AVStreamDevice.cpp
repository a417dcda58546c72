/*
 * Binds one USB audio and MIDI device to AVStream. KS callbacks find the object through the device
 * context, record each Plug and Play or power change in an interlocked state pair, and start or
 * stop the device profile to match. Once the profile runs, its audio and MIDI configuration is
 * turned into filter factories; filters opened from them are kept in spin-locked lists, through
 * which events and status reach clients. Callers above PASSIVE_LEVEL hand slow steps to work
 * items, each holding a remove-lock reference, so Remove waits until they finish. Creation must
 * come first, since later callbacks use the profile and managers it sets up.
 */
#include "Device/Streaming/Ks/AVStreamDevice.h"

#include "Device/Streaming/Ks/ControlFilter.h"
#include "Device/Streaming/Ks/Driver.h"
#include "Device/Streaming/Ks/MidiFilter.h"
#include "Platform/Kernel/DdiVersion.h"

#include <new>

namespace
{
// Marks the audio factories among all of the device's filter factories.
// UpdateAudioFilterFactoriesNow skips a factory with another reference GUID, so MIDI and control
// factories survive an audio update.
constexpr GUID kAudioFilterReference{
    0x456DC893, 0x44B5, 0x4220, {0x9C, 0x43, 0x87, 0x69, 0x7C, 0x5A, 0x09, 0x7C}};
constexpr ULONG kReasonPnpStop = Stopped;
constexpr ULONG kReasonRemoval = Removed;
constexpr ULONG kReasonPowerDown = PoweredDown;
// Ordered from highest to lowest, because a system also reports the versions below its own as
// available. GetDdiVersion takes the first hit, which is therefore the highest one in the table.
constexpr ULONG kDdiProbe[] = {0x06020000, 0x06010000, 0x06000100, 0x06000000, 0x05020000, 0x05010000};
constexpr ULONG kDdiFallback = 0x05000000;
constexpr LONG kDdiUnknown = -1;
constexpr ULONG kDefaultRate = 44100;

// The object is built by placement new in pool memory, so the destructor call and the pool free
// are separate steps. The object bag calls this when the device goes away; Create calls it
// directly when the bag refuses the object.
void FreeContext(PVOID p)
{
    static_cast<AVStreamDevice*>(p)->~AVStreamDevice();
    ExFreePoolWithTag(p, AVStreamDevice::kTag);
}

AVStreamDevice* Self(PKSDEVICE device)
{
    return AVStreamDevice::FromKsDevice(device);
}

bool IsDigitalType(LONG type)
{
    return type == core::kTypeSpdf || type == core::kTypeSpdo;
}
} // namespace

// The order of the slots is fixed by KSDEVICE_DISPATCH, so an entry can't be moved. The null last
// slot is the interface query, which KS then handles without this class.
const KSDEVICE_DISPATCH AVStreamDevice::kDispatch{
    Create,       Start,  PostStart,         QueryStop,       CancelStop, Stop,     QueryRemove,
    CancelRemove, Remove, QueryCapabilities, SurpriseRemoval, QueryPower, SetPower, nullptr,
};

// ---- Construction -------------------------------------------------------------------------------

AVStreamDevice::AVStreamDevice(PKSDEVICE device) : mKsDevice(device)
{
    KeInitializeSpinLock(&mAudioListLock);
    KeInitializeSpinLock(&mMidiListLock);
    KeInitializeSpinLock(&mControlListLock);
    KeInitializeMutex(&mPowerMutex, 0);
    IoInitializeRemoveLock(&mRemoveLock, kRemoveLockTag, 0, 1000);
}

AVStreamDevice::~AVStreamDevice()
{
    // The managers were created from streamers that the profile handed out, so they must go before
    // the profile does.
    delete mAudioStreamManager;
    delete mMidiStreamManager;
    if (mProfile)
    {
        mProfile->~UsbDeviceProfile();
        ExFreePoolWithTag(mProfile, kTag);
    }
    // Frees only nodes still linked. The KSFILTER objects they point to belong to KS. No list lock
    // is taken, so nothing may be walking the lists by now.
    for (FilterNode** list : {&mControlFilters, &mAudioFilters, &mMidiFilters})
        while (FilterNode* node = *list)
        {
            *list = node->next;
            ExFreePoolWithTag(node, kTag);
        }
}

// Succeeds even when the profile can't be built: the device object then exists with a null
// mProfile, and Start reports STATUS_INSUFFICIENT_RESOURCES. Code that uses the profile or a
// manager must therefore test it for null.
NTSTATUS AVStreamDevice::Create(PKSDEVICE device)
{
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(AVStreamDevice), kTag);
    if (!memory)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* self = new (memory) AVStreamDevice(device);
    // KS requires the device mutex to be held while the device's object bag is changed.
    KsAcquireDevice(device);
    NTSTATUS status = KsAddItemToObjectBag(device->Bag, self, FreeContext);
    KsReleaseDevice(device);
    if (!NT_SUCCESS(status))
    {
        // The bag did not take the object, so it is still ours to free. After a successful add it
        // must not be freed by hand, or the bag would free it a second time.
        FreeContext(self);
        return status;
    }
    device->Context = self;

    if (void* p = ExAllocatePoolWithTag(NonPagedPool, sizeof(UsbDeviceProfile), kTag))
    {
        auto* profile = new (p) UsbDeviceProfile(self, GetDriverRegistryPath());
        // A constructor can't return a status, so a half-built profile is detected here and
        // destroyed at once instead of being published in mProfile.
        if (profile->IsConstructed())
            self->mProfile = profile;
        else
        {
            profile->~UsbDeviceProfile();
            ExFreePoolWithTag(p, kTag);
        }
    }
    if (self->mProfile)
    {
        self->mProfile->SetListener(self);
        core::StreamingCoreFactory* factory = core::GetStreamingCoreFactory();
        self->mAudioStreamManager = factory->CreateAudioStreamManager(self->mProfile->GetAudioStreamer());
        if (self->mAudioStreamManager)
            self->mAudioStreamManager->SetListener(self);
        self->mMidiStreamManager = factory->CreateMidiStreamManager(self->mProfile->GetMidiStreamer());
    }
    return status;
}

// ---- Plug and Play and power --------------------------------------------------------------------

void AVStreamDevice::SetState(DevicePnpState state)
{
    // The inner exchange publishes the new state and returns the old one, which the outer exchange
    // keeps. Going from Started to StopPending leaves StopPending as current and Started as
    // previous, which is what CancelStop goes back to.
    InterlockedExchange(&mPreviousPnpState, InterlockedExchange(&mPnpState, state));
}

void AVStreamDevice::TellProfileStop(ULONG reason)
{
    if (mProfile)
        mProfile->Stop(reason);
}

NTSTATUS AVStreamDevice::Start(PKSDEVICE device, PIRP, PCM_RESOURCE_LIST translated, PCM_RESOURCE_LIST)
{
    AVStreamDevice* self = Self(device);
    self->SetState(Started);
    // With the device already started, only the recorded state is refreshed; the profile isn't
    // started twice.
    if (device->Started)
        return STATUS_SUCCESS;
    if (!self->mProfile)
        return STATUS_INSUFFICIENT_RESOURCES;
    self->mProfile->Prepare(translated);
    NTSTATUS status = self->mProfile->Start();
    if (NT_SUCCESS(status))
    {
        // Factories are built from the profile's rate list and the managers' configurations, so
        // this waits until the profile has started.
        self->UpdateAudioFilterFactories();
        self->CreateMidiFilterFactories();
        return status;
    }
    self->mProfile->Stop(DeviceProfile::kReasonStartFailed);
    return status;
}

NTSTATUS AVStreamDevice::PostStart(PKSDEVICE)
{
    return STATUS_SUCCESS;
}

NTSTATUS AVStreamDevice::QueryStop(PKSDEVICE device, PIRP)
{
    Self(device)->SetState(StopPending);
    return STATUS_SUCCESS;
}

void AVStreamDevice::CancelStop(PKSDEVICE device, PIRP)
{
    AVStreamDevice* self = Self(device);
    // Restores the previous state only if the stop is still pending. A state set in the meantime,
    // such as SurpriseRemoved, is left alone.
    InterlockedCompareExchange(&self->mPnpState, Read(self->mPreviousPnpState), StopPending);
}

void AVStreamDevice::Stop(PKSDEVICE device, PIRP)
{
    Self(device)->StopInternal();
}

void AVStreamDevice::StopInternal()
{
    // SurpriseRemoved is still the state only if SurpriseRemoval returned early for its IRQL. Its
    // remaining steps are then done here. If it ran to its end, the state is already Removed and
    // the ordinary stop branch is taken.
    if (GetPnpState() == SurpriseRemoved)
    {
        TellProfileStop(kReasonRemoval);
        SetState(Removed);
        EndMidiReads();
        SignalNotificationEvents();
    }
    else
        TellProfileStop(kReasonPnpStop);

    // KS keeps its device header in the first pointer of the device extension. The call that frees
    // create items needs that header.
    KSDEVICE_HEADER header =
        *static_cast<KSDEVICE_HEADER*>(mKsDevice->FunctionalDeviceObject->DeviceExtension);
    KsAcquireDevice(mKsDevice);
    for (PKSFILTERFACTORY factory = KsDeviceGetFirstChildFilterFactory(mKsDevice); factory;)
    {
        // Fetched before the create items are freed, so the walk doesn't depend on the current
        // factory outliving that step.
        PKSFILTERFACTORY next = KsFilterFactoryGetNextSiblingFilterFactory(factory);
        KsFilterFactorySetDeviceClassesState(factory, FALSE);
        // The interface is disabled in either case, but the create items go only when no filter is
        // open. The compare-exchange of 0 with 0 changes nothing and serves as an atomic read.
        if (InterlockedCompareExchange(&mOpenFilters, 0, 0) == 0)
            KsFreeObjectCreateItemsByContext(header, factory);
        factory = next;
    }
    KsReleaseDevice(mKsDevice);
    SignalNotificationEvents();
    SetState(Stopped);
}

NTSTATUS AVStreamDevice::QueryRemove(PKSDEVICE device, PIRP)
{
    Self(device)->SetState(RemovePending);
    return STATUS_SUCCESS;
}

void AVStreamDevice::CancelRemove(PKSDEVICE device, PIRP)
{
    AVStreamDevice* self = Self(device);
    // Unlike CancelStop, this returns to Started whatever the state was before the query, and
    // records RemovePending as the previous state. If the state is no longer RemovePending,
    // nothing changes.
    if (InterlockedCompareExchange(&self->mPnpState, Started, RemovePending) == RemovePending)
        InterlockedExchange(&self->mPreviousPnpState, RemovePending);
}

// Waits until each outstanding remove-lock reference, including those of queued work items, is
// given back. From then on AcquireRemoveLock fails, so QueueWork accepts nothing more. The acquire
// before the wait supplies the reference that the wait itself releases.
void AVStreamDevice::Remove(PKSDEVICE device, PIRP)
{
    AVStreamDevice* self = Self(device);
    self->SetState(Deleted);
    // A release-and-wait that already ran owns the lock's end; releasing again would underflow.
    if (NT_SUCCESS(IoAcquireRemoveLock(&self->mRemoveLock, nullptr)))
        IoReleaseRemoveLockAndWait(&self->mRemoveLock, nullptr);
}

NTSTATUS AVStreamDevice::QueryCapabilities(PKSDEVICE, PIRP, PDEVICE_CAPABILITIES capabilities)
{
    // Tells Windows that the device may be unplugged without first being stopped by the user.
    capabilities->SurpriseRemovalOK = 1;
    return STATUS_SUCCESS;
}

void AVStreamDevice::SurpriseRemoval(PKSDEVICE device, PIRP)
{
    AVStreamDevice* self = Self(device);
    // Set before the IRQL test on purpose: if the function returns early, this value tells
    // StopInternal that the removal work is still to be done.
    self->SetState(SurpriseRemoved);
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        return; // the following Stop passes the removal on
    self->TellProfileStop(kReasonRemoval);
    self->SetState(Removed);
    self->EndMidiReads();
    self->SignalNotificationEvents();
}

NTSTATUS AVStreamDevice::QueryPower(PKSDEVICE, PIRP, DEVICE_POWER_STATE, DEVICE_POWER_STATE,
                                    SYSTEM_POWER_STATE, SYSTEM_POWER_STATE, POWER_ACTION)
{
    return STATUS_SUCCESS;
}

void AVStreamDevice::SetPower(PKSDEVICE device, PIRP, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from)
{
    AVStreamDevice* self = Self(device);
    // Only crossing D0 matters. D0 to D3 is a step down and D3 to D0 a step up, while D2 to D3 is
    // neither and returns at once.
    bool down = from == PowerDeviceD0 && to != PowerDeviceD0;
    bool up = from != PowerDeviceD0 && to == PowerDeviceD0;
    if (!down && !up)
        return;
    // A step runs inline only if no power work is outstanding. Otherwise an inline power-up could
    // overtake a queued power-down, and the device would end up stopped while in D0.
    if (KeGetCurrentIrql() == PASSIVE_LEVEL &&
        InterlockedCompareExchange(&self->mPendingPowerWork, 0, 0) == 0)
        self->PowerStep(up);
    else
        self->QueueWork(kWorkPower, up, nullptr);
}

void AVStreamDevice::PowerStep(bool powerUp)
{
    // Lets one power step run at a time, whether inline or from a work item. The wait has no
    // timeout, so this must not be called at DISPATCH_LEVEL.
    KeWaitForSingleObject(&mPowerMutex, Executive, KernelMode, FALSE, nullptr);
    if (powerUp)
    {
        SetState(Started);
        if (mProfile)
        {
            // A power change brings no resource list, unlike Start, hence the null.
            mProfile->Prepare(nullptr);
            mProfile->Start();
        }
    }
    else
    {
        // The profile is stopped before the state changes, so PoweredDown is not reported until
        // its stop call has returned.
        TellProfileStop(kReasonPowerDown);
        SetState(PoweredDown);
    }
    KeReleaseMutex(&mPowerMutex, FALSE);
}

// ---- Deferred work ------------------------------------------------------------------------------

bool AVStreamDevice::QueueWork(ULONG what, bool powerUp, PVOID originator)
{
    // This reference belongs to the work item and is released at the end of RunWork. Each failure
    // path below must release it here instead, or Remove would wait forever.
    if (!AcquireRemoveLock())
        return false;
    auto* record =
        static_cast<WorkRecord*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(WorkRecord), kWorkTag));
    PIO_WORKITEM item = record ? IoAllocateWorkItem(mKsDevice->FunctionalDeviceObject) : nullptr;
    if (!item)
    {
        if (record)
            ExFreePoolWithTag(record, kWorkTag);
        ReleaseRemoveLock();
        return false;
    }
    *record = {this, item, what, powerUp, originator};
    // Counted before queueing, because the item may run and decrement before IoQueueWorkItem
    // returns. Only power work is counted, since SetPower is the only reader.
    if (what == kWorkPower)
        InterlockedIncrement(&mPendingPowerWork);
    IoQueueWorkItem(item, RunWork, DelayedWorkQueue, record);
    return true;
}

void AVStreamDevice::RunWork(PDEVICE_OBJECT, PVOID context)
{
    auto* record = static_cast<WorkRecord*>(context);
    AVStreamDevice* self = record->device;
    switch (record->what)
    {
    case kWorkUpdateFactories:
        // The device may have stopped between queueing and running, so the state is tested again
        // here. Factory and control-change work is dropped in that case, while power work runs in
        // any state.
        if (self->GetPnpState() == Started)
            self->UpdateAudioFilterFactoriesNow();
        else
            InterlockedExchange(&self->mUpdatingFactories, 0); // dropped: nothing is being updated any more
        break;
    case kWorkControlChange:
        if (self->GetPnpState() == Started)
            self->GenerateControlChangeEventsNow(record->originator);
        break;
    case kWorkPower:
        self->PowerStep(record->powerUp);
        // Lowered only after the step is complete, so a SetPower arriving meanwhile still queues
        // its work behind this one.
        InterlockedDecrement(&self->mPendingPowerWork);
        break;
    }
    IoFreeWorkItem(record->item);
    ExFreePoolWithTag(record, kWorkTag);
    // Must come last: once the reference is gone, Remove can finish and the object may be freed.
    // The record is freed earlier, which is why the device pointer was copied out of it.
    self->ReleaseRemoveLock();
}

// ---- Remove lock and readiness ------------------------------------------------------------------

bool AVStreamDevice::AcquireRemoveLock()
{
    return IoAcquireRemoveLock(&mRemoveLock, nullptr) == STATUS_SUCCESS;
}

void AVStreamDevice::ReleaseRemoveLock()
{
    IoReleaseRemoveLock(&mRemoveLock, nullptr);
}

bool AVStreamDevice::IsDeviceReady()
{
    return mProfile && mProfile->IsStarted();
}

bool AVStreamDevice::IsSampleRateLocked()
{
    // Asked before the audio list lock is taken, because it takes the control list lock and two
    // list locks are never held together.
    const bool asio = IsAsioStreaming();
    bool audio = false;
    core::FilterFactories* factories = core::GetStreamingCoreFactory()->GetFilterFactories();
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&mAudioListLock, &lock);
    for (FilterNode* n = mAudioFilters; n && !audio; n = n->next)
        audio = factories && factories->HasActiveStream(n->filter);
    KeReleaseInStackQueuedSpinLock(&lock);
    return asio || audio || (mProfile && mProfile->ReadsRateFromHardware());
}

// ---- Filter lists -------------------------------------------------------------------------------

void AVStreamDevice::AddNode(FilterNode** list, PKSPIN_LOCK lock, PKSFILTER filter)
{
    // Allocated before the spin lock is taken, to keep the locked section short. If memory runs
    // out, the filter is simply not listed and gets no list-driven events.
    auto* node = static_cast<FilterNode*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(FilterNode), kTag));
    if (!node)
        return;
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(lock, &h);
    *node = {*list, filter};
    *list = node;
    KeReleaseInStackQueuedSpinLock(&h);
}

void AVStreamDevice::RemoveNode(FilterNode** list, PKSPIN_LOCK lock, PKSFILTER filter)
{
    FilterNode* found = nullptr;
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(lock, &h);
    // Walks the links rather than the nodes, so the head needs no special case. In a list A, B,
    // removing A rewrites the list head and removing B rewrites A's next. A filter that isn't
    // listed changes nothing.
    for (FilterNode** p = list; *p; p = &(*p)->next)
        if ((*p)->filter == filter)
        {
            found = *p;
            *p = found->next;
            break;
        }
    KeReleaseInStackQueuedSpinLock(&h);
    if (found)
        ExFreePoolWithTag(found, kTag);
}

// The control-filter list is walked from the engine at DISPATCH_LEVEL while handles close, so
// it has a lock like the other two.
template <typename Visit> void AVStreamDevice::ForEachControlFilter(Visit&& visit)
{
    // The visitor runs at DISPATCH_LEVEL with the list locked. It must not wait, touch pageable
    // memory, or register, unregister or walk control filters again, since the spin lock isn't
    // recursive and would deadlock.
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mControlListLock, &h);
    for (FilterNode* n = mControlFilters; n; n = n->next)
        visit(n->filter);
    KeReleaseInStackQueuedSpinLock(&h);
}

void AVStreamDevice::RegisterAudioFilter(PKSFILTER filter)
{
    AddNode(&mAudioFilters, &mAudioListLock, filter);
}
void AVStreamDevice::UnregisterAudioFilter(PKSFILTER filter)
{
    RemoveNode(&mAudioFilters, &mAudioListLock, filter);
}
void AVStreamDevice::RegisterMidiFilter(PKSFILTER filter)
{
    AddNode(&mMidiFilters, &mMidiListLock, filter);
}
void AVStreamDevice::UnregisterMidiFilter(PKSFILTER filter)
{
    RemoveNode(&mMidiFilters, &mMidiListLock, filter);
}
bool AVStreamDevice::IsMidiCapturePinRegistered(PKSPIN pin, void (*visit)(PKSPIN pin))
{
    bool found = false;
    KLOCK_QUEUE_HANDLE h;
    // The lock is held across the visit, so the filter that owns the pin can't be unlinked in
    // between. The search ends at the first filter that has the pin.
    KeAcquireInStackQueuedSpinLock(&mMidiListLock, &h);
    for (FilterNode* n = mMidiFilters; n && !found; n = n->next)
        if (midi::MidiFilter* filter = midi::MidiFilter::Of(n->filter))
            found = filter->HasCapturePin(pin, visit);
    KeReleaseInStackQueuedSpinLock(&h);
    return found;
}
void AVStreamDevice::RegisterControlFilter(PKSFILTER filter)
{
    AddNode(&mControlFilters, &mControlListLock, filter);
}
void AVStreamDevice::UnregisterControlFilter(PKSFILTER filter)
{
    RemoveNode(&mControlFilters, &mControlListLock, filter);
}

void AVStreamDevice::FilterOpened()
{
    // Counts open filters so that StopInternal knows whether create items may be freed. Each call
    // needs exactly one matching FilterClosed.
    InterlockedIncrement(&mOpenFilters);
}

void AVStreamDevice::FilterClosed()
{
    InterlockedDecrement(&mOpenFilters);
}

// ---- Events -------------------------------------------------------------------------------------

void AVStreamDevice::GeneratePrivateEvent(const GUID& set, ULONG eventId)
{
    ForEachControlFilter([&](PKSFILTER filter)
                         { KsGenerateEvents(filter, &set, eventId, 0, nullptr, nullptr, nullptr); });
}

void AVStreamDevice::SignalNotificationEvents()
{
    ForEachControlFilter([](PKSFILTER filter) { control::SignalNotificationEvent(filter); });
}

// A read waiting for a device that is gone would wait until its handle closes: no data can come,
// and its port can no longer be closed through the set.
void AVStreamDevice::EndMidiReads()
{
    ForEachControlFilter([](PKSFILTER filter) { control::EndMidiReads(filter); });
}

bool AVStreamDevice::IsAsioStreaming()
{
    bool streaming = false;
    ForEachControlFilter(
        [&](PKSFILTER filter)
        {
            if (control::ControlFilterContext* c = control::ContextOf(filter))
                streaming = streaming || c->mAsio.IsStreaming();
        });
    return streaming;
}

void AVStreamDevice::BroadcastStatusBits(ULONG bits)
{
    ForEachControlFilter(
        [&](PKSFILTER filter)
        {
            if (control::ControlFilterContext* c = control::ContextOf(filter))
                c->mAsio.OrStatusBits(bits);
        });
}

void AVStreamDevice::BroadcastSampleRate(ULONG)
{
    // The rate is driver-wide already; each client checks its buffer size against it at its
    // next request, where it may wait.
    ForEachControlFilter(
        [](PKSFILTER filter)
        {
            if (control::ControlFilterContext* c = control::ContextOf(filter))
                c->mAsio.NoteSampleRate();
        });
}

void AVStreamDevice::OnAsioClientStateChanged()
{
    if (!mAudioStreamManager)
        return;
    core::AudioConfiguration configuration;
    mAudioStreamManager->GetCurrentConfiguration(&configuration);
    if (configuration.rateCount > 1)
        GenerateControlChangeEvents(nullptr);
}

void AVStreamDevice::GenerateControlChangeEvents(PKSFILTER originator)
{
    // Reduced to the parent factory before any work is queued, since the filter may close before
    // the work runs. The factory pointer is later only compared, never dereferenced.
    PVOID factory = originator ? KsGetParent(originator) : nullptr;
    if (KeGetCurrentIrql() > PASSIVE_LEVEL)
        QueueWork(kWorkControlChange, false, factory);
    else
        GenerateControlChangeEventsNow(factory);
}

void AVStreamDevice::GenerateControlChangeEventsNow(PVOID originatorFactory)
{
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mAudioListLock, &h);
    // Leaves out each filter of the originating factory, not just the filter that caused the
    // change. A null factory means that every listed audio filter gets the event.
    for (FilterNode* n = mAudioFilters; n; n = n->next)
        if (!originatorFactory || KsGetParent(n->filter) != originatorFactory)
            KsGenerateEvents(n->filter, &ksguid::KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE, 0,
                             nullptr, nullptr, nullptr);
    KeReleaseInStackQueuedSpinLock(&h);
}

void AVStreamDevice::OnPinStateChanged(bool started, PKSPIN pin)
{
    if (!mAudioStreamManager)
        return;
    core::AudioConfiguration configuration;
    mAudioStreamManager->GetCurrentConfiguration(&configuration);
    LONG active = mAudioStreamManager->ActiveClientCount();
    // Reacts only to the edges: the first client starting or the last one stopping. A start that
    // leaves two clients active raises nothing, nor does a device with a single rate.
    if (configuration.rateCount > 1 && ((started && active == 1) || (!started && active == 0)))
        GenerateControlChangeEvents(pin ? static_cast<PKSFILTER>(KsGetParent(pin)) : nullptr);
}

ULONG AVStreamDevice::GetDdiVersion()
{
    const LONG known = InterlockedCompareExchange(&mDdiVersion, 0, 0);
    if (known != kDdiUnknown)
        return static_cast<ULONG>(known);
    ULONG version = kDdiFallback;
    for (ULONG candidate : kDdiProbe)
        if (RtlIsNtDdiVersionAvailable(candidate))
        {
            version = candidate;
            break;
        }
    // Two threads may probe at the same time, but both find the same version, so storing it twice
    // does no harm.
    InterlockedExchange(&mDdiVersion, static_cast<LONG>(version));
    return version;
}

// ---- Listeners ----------------------------------------------------------------------------------

void AVStreamDevice::OnClockStateChanged()
{
    GeneratePrivateEvent(control::PROPSETID_DeviceControl, 0);
}

void AVStreamDevice::OnConfigurationInstalled()
{
    UpdateAudioFilterFactories();
}

void AVStreamDevice::OnClockSourceChanged()
{
    OnClockStateChanged();
}

void AVStreamDevice::OnStartCompleted()
{
    GeneratePrivateEvent(control::PROPSETID_AuxControl, 0);
}

void AVStreamDevice::OnReserved()
{
    OnClockStateChanged();
}

void AVStreamDevice::OnStreamEvent(ULONG code, bool)
{
    GeneratePrivateEvent(control::PROPSETID_DeviceControl, 0);
    ULONG rate = control::GetAsioSampleRate();
    // The private event above goes out for any code. The rest is only for code 0, and only if no
    // rate hold is set and an ASIO rate is known.
    if (code != 0 || InterlockedCompareExchange(&mRateHold, 0, 0) || rate == 0 || !mAudioStreamManager)
        return;
    core::AudioConfiguration configuration;
    mAudioStreamManager->GetCurrentConfiguration(&configuration);
    for (ULONG i = 0; i < configuration.rateCount; ++i)
        if (configuration.rates[i] == rate)
        {
            // The manager takes an index, not a rate. With rates 44100, 48000 and 96000 and an
            // ASIO rate of 48000, it gets 1. A rate that isn't in the list changes nothing.
            mAudioStreamManager->SetSampleRate(i);
            return;
        }
}

void AVStreamDevice::OnSampleRateChanged() {}

// ---- Filter factories made at run time ----------------------------------------------------------

void AVStreamDevice::UpdateAudioFilterFactories()
{
    if (KeGetCurrentIrql() == PASSIVE_LEVEL)
    {
        UpdateAudioFilterFactoriesNow();
        return;
    }
    if (!AcquireRemoveLock())
        return;
    // Raised before queueing, so IsUpdatingFilterFactories is already true while the work waits.
    // The work item clears it, whether it runs the update or drops it, and a failed queueing
    // clears it below.
    InterlockedExchange(&mUpdatingFactories, 1);
    ReleaseRemoveLock(); // QueueWork takes its own reference for the work item
    if (!QueueWork(kWorkUpdateFactories, false, nullptr))
        InterlockedExchange(&mUpdatingFactories, 0);
}

// Works in two passes. Existing audio factories are first disabled, or kept with a corrected first
// channel, and then each entry of the current channel lists is described anew. Needs
// PASSIVE_LEVEL, because it takes the KS device mutex.
void AVStreamDevice::UpdateAudioFilterFactoriesNow()
{
    core::FilterFactories* factories = core::GetStreamingCoreFactory()->GetFilterFactories();
    if (!mAudioStreamManager || !mProfile || !factories)
    {
        InterlockedExchange(&mUpdatingFactories, 0);
        return;
    }
    InterlockedExchange(&mUpdatingFactories, 1);
    core::AudioConfiguration configuration;
    mAudioStreamManager->GetCurrentConfiguration(&configuration);

    KsAcquireDevice(mKsDevice);
    // The auxiliary value is used as an index into the render groups. One past the end, such as 3
    // with three groups, means that no digital factory is kept.
    const bool keepDigital = configuration.auxiliaryValue < configuration.renderGroupCount;
    for (PKSFILTERFACTORY f = KsDeviceGetFirstChildFilterFactory(mKsDevice); f;
         f = KsFilterFactoryGetNextSiblingFilterFactory(f))
    {
        const GUID* reference = f->FilterDescriptor ? f->FilterDescriptor->ReferenceGuid : nullptr;
        if (!reference || *reference != kAudioFilterReference || !f->Context)
            continue;
        const core::AudioFilterDescription* d = factories->AudioDescriptionOf(f);
        if (keepDigital && d && d->digital == 1 && d->capture == 0)
        {
            // The first channel is the sum of the channels in the groups before the chosen one.
            // With groups of 2, 2 and 2 channels and index 2, it is 4. The factory is touched only
            // if that differs from its present value.
            ULONG64 first = 0;
            for (ULONG64 g = 0; g < configuration.auxiliaryValue; ++g)
                first += configuration.renderGroups[g].channelCount;
            if (first != d->firstChannel)
                factories->SetFirstChannel(f, static_cast<ULONG>(first));
        }
        else if (NT_SUCCESS(KsFilterFactorySetDeviceClassesState(f, FALSE)))
            factories->MarkDisabled(f);
    }
    KsReleaseDevice(mKsDevice);

    core::AudioFilterDescription description{};
    description.ddiVersion = GetDdiVersion();
    ULONG rateCount;
    const ULONG* rates;
    mProfile->GetRateList(&rateCount, &rates);
    // Takes the first and last entries as the limits, so the profile's list must be in ascending
    // order. An empty list gives the default rate for both.
    description.lowestRate = rateCount ? rates[0] : kDefaultRate;
    description.highestRate = rateCount ? rates[rateCount - 1] : kDefaultRate;
    description.flag = 1;

    // One description is reused for each entry. The version, rates and flag set above are shared,
    // while the fields below are rewritten on each pass, so nothing leaks from one entry to the
    // next.
    auto describe = [&](const core::ChannelList& list, bool capture)
    {
        for (ULONG64 i = 0; i < list.infoCount; ++i)
        {
            SafeCopyWideString(description.name, sizeof description.name,
                               list.infoNames[i] ? list.infoNames[i] : u"");
            // The suffix keeps a render and a capture entry with the same base name apart.
            SafeAppendWideString(description.name, sizeof description.name, capture ? u"I" : u"O");
            // Each value packs two numbers: the first channel in the low 32 bits and the channel
            // count in the high 32 bits. 0x0000000200000004 means two channels starting at channel
            // 4.
            description.firstChannel = static_cast<ULONG>(list.infoValues[i] & 0xFFFFFFFF);
            description.channelCount = static_cast<ULONG>(list.infoValues[i] >> 32);
            // Without a type table, or with a first channel beyond it, the type is taken as 0
            // instead of reading past the end.
            LONG type = list.types && description.firstChannel < list.count
                            ? list.types[description.firstChannel]
                            : 0;
            description.digital = IsDigitalType(type) ? 1 : 0;
            description.multichannel =
                !capture && list.infoIds[i] &&
                *list.infoIds[i] == product::kPinNames[product::kMultichannelPinName].id;
            description.capture = capture ? 1 : 0;
            description.digitalRender = !capture && description.digital ? 1 : 0;
            description.pinNameId = list.infoIds[i];
            factories->DescribeAudioFilter(mKsDevice, description);
        }
    };
    describe(configuration.renderChannels, false);
    describe(configuration.captureChannels, true);

    // Cleared before the event is raised, so a client that responds by querying the device no
    // longer sees an update in progress.
    InterlockedExchange(&mUpdatingFactories, 0);
    GeneratePrivateEvent(control::PROPSETID_DeviceControl, 0);
}

void AVStreamDevice::CreateMidiFilterFactories()
{
    core::FilterFactories* factories = core::GetStreamingCoreFactory()->GetFilterFactories();
    if (!mMidiStreamManager || !factories)
        return;
    core::MidiConfiguration midi{};
    mMidiStreamManager->GetConfiguration(&midi);
    // Gives the index of the first capture port in the group, or -1 if there is none. The -1 is
    // passed on as it is, to say that the filter has no capture side.
    auto captureWithGroup = [&](LONG group) -> LONG
    {
        for (ULONG c = 0; c < midi.captureCount; ++c)
            if (midi.captureGroupIds[c] == group)
                return static_cast<LONG>(c);
        return -1;
    };
    auto renderHasGroup = [&](LONG group)
    {
        for (ULONG r = 0; r < midi.renderCount; ++r)
            if (midi.renderGroupIds[r] == group)
                return true;
        return false;
    };
    // Makes one filter per render port, paired with a capture port of the same group if there is
    // one. Render groups {0, 1} and capture groups {0, 2} give kind 2 with capture 0 and render 0,
    // then kind 1 with render 1 alone. A negative group gets no filter.
    for (ULONG r = 0; r < midi.renderCount; ++r)
    {
        LONG group = midi.renderGroupIds[r];
        if (group < 0)
            continue;
        LONG capture = captureWithGroup(group);
        factories->CreateMidiFilter(mKsDevice, capture >= 0 ? 2 : 1, capture, static_cast<LONG>(r));
    }
    // Picks up the capture ports whose group has no render port, as kind 0. In the same example
    // only capture 1, of group 2, is left; capture 0 was already paired above and must not get a
    // second filter.
    for (ULONG c = 0; c < midi.captureCount; ++c)
    {
        LONG group = midi.captureGroupIds[c];
        if (group >= 0 && !renderHasGroup(group))
            factories->CreateMidiFilter(mKsDevice, 0, static_cast<LONG>(c), -1);
    }
}
