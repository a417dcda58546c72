/*
 * Ties a USB audio device's transport, audio streamer, MIDI and status reports together and
 * decides when the audio streams run. Stream requests from clients and from transport callbacks
 * meet in ChangeStreaming, which acts under the main mutex or, at raised IRQL, queues a work item
 * that comes back through StreamWork. Initialize must have succeeded before streams can start.
 * StartStreaming then settles the rate, fits the ring to the lag and starts the transfers, whose
 * callbacks feed the streamer. mConfigured, mStreaming and the pending flags are the state these
 * paths share.
 */
#include "Device/Streaming/Usb/Core/DeviceCore.h"
#include "Device/Streaming/Usb/Core/DeviceCoreInternal.h"

#include <algorithm>
#include <cstring>
#include <iterator>

using namespace devicecore::detail;

namespace
{
// Family 6 streams its vendor messages only after this command.
constexpr UCHAR kVendorStartCommand[6] = {0x36, 0, 0, 0, 0, 1};

// Family 5: a 32-byte status report whose byte 8 codes the device's rate, asked for by a HID
// output report 0 to interface 5.
constexpr ULONG kStatusReadsPerPipe = 1;
constexpr ULONG kStatusReportBytes = 32;
constexpr ULONG kStatusReportRateByte = 8;
constexpr USHORT kHidOutputReport0 = 0x0200;
constexpr USHORT kHidReportIndex = 5;
struct ReportedRate
{
    UCHAR code;
    ULONG rate;
};
constexpr ReportedRate kReportedRates[] = {{0x2C, 44100}, {0x30, 48000}, {0x60, 96000}};

// A pass-through block: the kind at 24, then the request record (code at 28, wValue, wIndex,
// and the 32-bit length at 36).
constexpr ULONG kPassThroughKindOffset = 24;
constexpr ULONG kPassThroughRecordOffset = 28;
constexpr ULONG kPassThroughLengthOffset = 36;

// Transfers the lag may grow past the callback delay before the streams restart with more.
constexpr ULONG kLagGrowthTolerated = 4;

// Blocks the calling thread, so the IRQL must allow a wait. The interval is in units of 100 ns and
// is negated because a negative due time counts from now; zero or less returns at once.
void SleepHundredNs(LONGLONG interval)
{
    if (interval <= 0)
        return;
    LARGE_INTEGER due;
    due.QuadPart = -interval;
    KeDelayExecutionThread(KernelMode, FALSE, &due);
}
} // namespace

DeviceCore::DeviceCore(DeviceCoreProfile* profile)
    : mProfile(profile), mTransport(static_cast<TransportOwner*>(profile))
{
    KeInitializeMutex(&mMainMutex, 0);
    KeInitializeMutex(&mReadMutex, 0);
    ConstructMidi();
}

// Stop comes first so that the transport is released before the joins and rate tables its
// callbacks use are freed. After an earlier Stop it returns at once.
DeviceCore::~DeviceCore()
{
    Stop(0);
    DestroyMidi();
    FreeJoins();
    if (mRates)
        ExFreePoolWithTag(mRates, kGeneralTag);
    if (mMaxFramesPerPacket)
        ExFreePoolWithTag(mMaxFramesPerPacket, kGeneralTag);
}

// A kernel mutex can be taken again by the thread that holds it, and SetStreamingEnabled relies on
// that when it calls ChangeStreaming. Each Lock needs its own Unlock, and the unbounded wait rules
// out calls at DISPATCH_LEVEL.
void DeviceCore::Lock()
{
    KeWaitForSingleObject(&mMainMutex, Executive, KernelMode, FALSE, nullptr);
}

void DeviceCore::Unlock()
{
    KeReleaseMutex(&mMainMutex, FALSE);
}

// ---- Slots -----------------------------------------------------------------------------------------

bool DeviceCore::IsStreaming()
{
    // mStreaming outlives Stop, so that Initialize can bring the streams back; it counts only
    // while the device is configured.
    return mStreaming.load() && mConfigured;
}

ULONG64 DeviceCore::GetSamplePosition()
{
    return mTransport.GetTotalSamples();
}

ULONG DeviceCore::GetOverhang(ULONG rate)
{
    // Two milliseconds of frames plus 8, with the rate first cut to whole kHz: 44100 gives 44 * 2
    // + 8 = 96, and 48000 gives 104.
    return rate / 1000 * 2 + 8;
}

ULONG DeviceCore::GetCallbackDelay()
{
    return mCallbackDelay;
}

ULONG DeviceCore::GetMaxCallbackDelay()
{
    return kMaxCallbackDelay;
}

// Keeps the ids after the first successful read. A failure is not remembered, so the next caller
// tries again; until then the getters answer 0.
bool DeviceCore::ReadDeviceDescriptorFields()
{
    if (mDescriptorFieldsRead)
        return true;
    const USB_DEVICE_DESCRIPTOR* d = GetDeviceDescriptor();
    if (!d)
        return false;
    mIdVendor = d->idVendor;
    mIdProduct = d->idProduct;
    mBcdDevice = d->bcdDevice;
    mDescriptorFieldsRead = true;
    return true;
}

ULONG DeviceCore::GetVendorId()
{
    return ReadDeviceDescriptorFields() ? mIdVendor : 0;
}

ULONG DeviceCore::GetProductId()
{
    return ReadDeviceDescriptorFields() ? mIdProduct : 0;
}

void DeviceCore::GetVersion(bool twoDigitMajor, ULONG* major, ULONG* minor, ULONG* revision, ULONG* zero)
{
    const ULONG bcd = ReadDeviceDescriptorFields() ? mBcdDevice : 0;
    // One decimal digit per nibble. For 0x1234 the two-digit form gives major 12, minor 3 and
    // revision 4, the other form major 1, minor 23 and revision 4.
    const ULONG d3 = bcd >> 12 & 0xF, d2 = bcd >> 8 & 0xF, d1 = bcd >> 4 & 0xF, d0 = bcd & 0xF;
    if (twoDigitMajor)
    {
        *major = 10 * d3 + d2;
        *minor = d1;
    }
    else
    {
        *major = d3;
        *minor = 10 * d2 + d1;
    }
    *revision = d0;
    *zero = 0;
}

NTSTATUS DeviceCore::SendCommand(bool cycle, USHORT value, USHORT index, UCHAR selector)
{
    return mTransport.CommandAndCycle(cycle, value, index, selector);
}

// ---- Device start and stop -----------------------------------------------------------------------

void DeviceCore::SetSelectedConfiguration(ULONG index)
{
    const USB_DEVICE_DESCRIPTOR* d = GetDeviceDescriptor();
    const ULONG count = d ? d->bNumConfigurations : 0;
    // Held to the configurations the device has: index 5 of 2 becomes 1, and an unreadable
    // descriptor gives 0. The choice takes effect at the next SelectConfiguration.
    mSelectedConfiguration = count ? std::min(index, count - 1) : 0;
}

const USB_DEVICE_DESCRIPTOR* DeviceCore::GetDeviceDescriptor()
{
    if (!mTransport.GetDeviceDescriptor())
        mTransport.ReadDescriptors();
    return mTransport.GetDeviceDescriptor();
}

PUSB_CONFIGURATION_DESCRIPTOR DeviceCore::GetUsbConfiguration(ULONG index)
{
    return mTransport.ReadConfigurationDescriptor(index);
}

PWSTR DeviceCore::GetString(UCHAR index)
{
    return mTransport.ReadString(index);
}

NTSTATUS DeviceCore::GetStreamPresence(bool* hasAudio, bool* hasMidi)
{
    if (!mConfigured)
        return STATUS_UNSUCCESSFUL;
    mTransport.GetStreamPresence(hasAudio, hasMidi);
    return STATUS_SUCCESS;
}

bool DeviceCore::IsHighSpeed()
{
    return mTransport.IsHighSpeed();
}

// Loads the callback delay stored under this tag once the configuration is selected.
// SetCallbackDelay ignores it while mStreaming is set, so a device that comes back with its
// streams on keeps the delay it had.
NTSTATUS DeviceCore::SelectConfiguration(USHORT audioControlInterface, ULONG64 tag)
{
    EndpointRecord record{};
    mProfile->GetEndpointRecord(static_cast<ULONG>(tag), &record);
    const NTSTATUS status =
        mTransport.SelectConfiguration(mSelectedConfiguration, &record, audioControlInterface, false);
    mConfigurationSelected = NT_SUCCESS(status);
    if (mConfigurationSelected)
        SetCallbackDelay(ReadCallbackDelay(tag));
    return status;
}

NTSTATUS DeviceCore::Initialize(ULONG family, ULONG holdOffMs, USHORT audioControlInterface)
{
    if (mConfigured)
        return STATUS_SUCCESS;
    // Sends the next StartStreaming through SwitchRate even when the transport's nominal rate
    // already matches.
    mForceRateChange = 1;
    mDeviceFamily = family;
    mRateChangeHoldOffMs = holdOffMs;
    mAudioControlInterface = audioControlInterface;
    NTSTATUS status = STATUS_SUCCESS;
    if (!mConfigurationSelected)
        status = SelectConfiguration(audioControlInterface, mConfigurationTag);
    mConfigured = mConfigurationSelected;
    if (!mConfigured)
        return status;

    Lock();
    if (family == kStatusReportFamily)
    {
        StartDeviceReports();
        mTransport.SetEndpointRecord(mProfile->GetDefaultEndpointRecord());
    }
    else if (family == kVendorMidiFamily)
        mTransport.SendInterruptOut(kVendorStartCommand, sizeof kVendorStartCommand);
    // Still set when Stop ended the streams, in which case they are started again below without a
    // client asking.
    const bool restart = mStreaming.load() != 0;
    Unlock();

    if (restart)
    {
        mFirstCaptureAfterStart = 1;
        ChangeStreaming(kRestart, false);
    }
    RestartMidiAfterStart();
    return STATUS_SUCCESS;
}

void DeviceCore::Stop(ULONG reason)
{
    // Checked here as a quick way out and again under the lock, so that of two callers only one
    // tears the device down.
    if (!mConfigured)
        return;
    Lock();
    if (mConfigured)
    {
        // mStreaming is left set for Initialize to find, and force skips writing the callback
        // delay. Streams, MIDI and report reads use the transport, so they end before it is
        // released.
        StopStreaming(true);
        StopMidi(true);
        StopDeviceReports();
        mConfigured = 0;
        mTransport.Release();
        mConfigurationSelected = 0;
    }
    Unlock();
    if (reason == kReasonSurpriseRemoval)
        DiscardMidiOutput();
}

// ---- Callback delay ------------------------------------------------------------------------------

PCWSTR DeviceCore::GetDeviceKeyPath()
{
    if (mDeviceKeyPath[0])
        return mDeviceKeyPath;
    const ULONG vendor = GetVendorId(), product = GetProductId();
    RtlStringCchPrintfW(
        mDeviceKeyPath, std::size(mDeviceKeyPath), u"%ws\\01020304%02X%02X%02X%02X%02X%02X%02X%02XDECAFBAD",
        mProfile->GetDriverRegistryPath(), vendor & 0xFF, vendor >> 8 & 0xFF, vendor >> 16 & 0xFF,
        vendor >> 24 & 0xFF, product & 0xFF, product >> 8 & 0xFF, product >> 16 & 0xFF, product >> 24 & 0xFF);
    return mDeviceKeyPath;
}

// Builds the name once from the device's place on the bus, then writes the tag's low byte into it
// as two hex digits. Positions 14 and 15 are the 00 after the first dot, so tag 0x1A gives
// CallbackDelay.1A. The buffer must hold those positions and the terminator.
void DeviceCore::BuildValueName(ULONG64 tag, PWSTR name, size_t characters)
{
    if (!mValueNameBuilt)
    {
        USB_TOPOLOGY_ADDRESS a{};
        if (NT_SUCCESS(mTransport.GetTopologyAddress(&a)))
            RtlStringCchPrintfW(mValueName, std::size(mValueName),
                                u"CallbackDelay.00.%d.%d.%d.%d.%d.%d.%d.%d.%d", a.PciBusNumber,
                                a.PciDeviceNumber, a.PciFunctionNumber, a.RootHubPortNumber,
                                a.HubPortNumber[0], a.HubPortNumber[1], a.HubPortNumber[2],
                                a.HubPortNumber[3], a.HubPortNumber[4]);
        else
            RtlStringCchCopyW(mValueName, std::size(mValueName), u"CallbackDelay.00");
        mValueNameBuilt = true;
    }
    RtlStringCchCopyW(name, characters, mValueName);
    static constexpr char kHex[] = "0123456789ABCDEF";
    const ULONG index = static_cast<ULONG>(tag & 0xFF);
    name[14] = static_cast<WCHAR>(kHex[index >> 4]);
    name[15] = static_cast<WCHAR>(kHex[index & 0xF]);
}

// A missing or malformed key or value gives kDefaultCallbackDelay. A stored value comes back as it
// is; SetCallbackDelay applies the limits.
ULONG DeviceCore::ReadCallbackDelay(ULONG64 tag)
{
    WCHAR valueName[64];
    BuildValueName(tag, valueName, std::size(valueName));
    UNICODE_STRING path, name;
    RtlInitUnicodeString(&path, GetDeviceKeyPath());
    RtlInitUnicodeString(&name, valueName);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &oa)))
        return kDefaultCallbackDelay;

    ULONG delay = kDefaultCallbackDelay;
    ULONG size = 0;
    // The first query has no buffer and only fetches the size. The second must report the same
    // size, so a value whose size changed in between is left unread and the default stands.
    const NTSTATUS first = ZwQueryValueKey(key, &name, KeyValueFullInformation, nullptr, 0, &size);
    if ((first == STATUS_BUFFER_TOO_SMALL || first == STATUS_BUFFER_OVERFLOW) &&
        size >= sizeof(KEY_VALUE_FULL_INFORMATION))
    {
        auto* info =
            static_cast<KEY_VALUE_FULL_INFORMATION*>(ExAllocatePoolWithTag(NonPagedPoolNx, size, kBufferTag));
        ULONG second = 0;
        if (info && NT_SUCCESS(ZwQueryValueKey(key, &name, KeyValueFullInformation, info, size, &second)) &&
            second == size)
        {
            // Anything but a whole DWORD inside the record is not ours to read.
            if (info->Type == REG_DWORD && info->DataLength == sizeof(ULONG) && info->DataOffset <= size &&
                size - info->DataOffset >= sizeof(ULONG))
            {
                ULONG value;
                std::memcpy(&value, reinterpret_cast<const UCHAR*>(info) + info->DataOffset, sizeof value);
                delay = value;
            }
        }
        if (info)
            ExFreePoolWithTag(info, kBufferTag);
    }
    ZwClose(key);
    return delay;
}

// Opens the key, or creates it if absent, so this needs PASSIVE_LEVEL. A failure is dropped, and
// the next read finds the older value or the default.
void DeviceCore::WriteCallbackDelay(ULONG delay, ULONG64 tag)
{
    WCHAR valueName[64];
    BuildValueName(tag, valueName, std::size(valueName));
    UNICODE_STRING path, name;
    RtlInitUnicodeString(&path, GetDeviceKeyPath());
    RtlInitUnicodeString(&name, valueName);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwCreateKey(&key, KEY_SET_VALUE, &oa, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr)))
        return;
    ZwSetValueKey(key, &name, 0, REG_DWORD, &delay, sizeof delay);
    ZwClose(key);
}

// Ignored while the streams are on. The two limits differ: 14 gives an mCallbackDelay of 10 but a
// lag target of 14 if kMaxTransfers allows it. 0 selects the transport's default lag, and
// StartStreaming later refreshes mCallbackDelay from the lag target.
void DeviceCore::SetCallbackDelay(ULONG delay)
{
    if (mStreaming.load())
        return;
    mCallbackDelay = std::min(delay, kMaxCallbackDelay);
    mTransport.SetLagTarget(delay > 0 ? std::min<LONGLONG>(delay, UsbTransport::kMaxTransfers)
                                      : UsbTransport::kDefaultTransfers);
}

// ---- Work items ----------------------------------------------------------------------------------

bool DeviceCore::QueueWork(WorkKind kind, ULONG request, ULONG configurationId, LONG rateIndex)
{
    // This reference keeps removal from freeing the core while the work is queued or running.
    // WorkRoutine gives it back, or the failure path below does. Requests come at DISPATCH_LEVEL
    // too, hence the nonpaged memory.
    if (!mProfile->AcquireRemoveLock())
        return false;
    auto* context =
        static_cast<WorkContext*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(WorkContext), kWorkItemTag));
    PIO_WORKITEM item = context ? IoAllocateWorkItem(mProfile->GetFunctionalDeviceObject()) : nullptr;
    if (!item)
    {
        if (context)
            ExFreePoolWithTag(context, kWorkItemTag);
        mProfile->ReleaseRemoveLock();
        return false;
    }
    *context = WorkContext{item, this, kind, request, configurationId, rateIndex};
    // From here the work routine owns item and context and may already have freed both, so nothing
    // after this call may touch them.
    IoQueueWorkItem(item, &DeviceCore::WorkRoutine, DelayedWorkQueue, context);
    return true;
}

void DeviceCore::WorkRoutine(PDEVICE_OBJECT, PVOID context)
{
    auto* work = static_cast<WorkContext*>(context);
    DeviceCore* core = work->core;
    DeviceCoreProfile* profile = core->mProfile;
    switch (work->kind)
    {
    case WorkKind::Streaming:
        core->StreamWork(static_cast<Request>(work->request));
        break;
    case WorkKind::StreamingEnabled:
        core->SetStreamingEnabled(work->request != 0);
        break;
    case WorkKind::RateIndex:
        core->SetRateIndex(work->configurationId, work->rateIndex);
        break;
    case WorkKind::StatusMessage:
        // Stopping the reads can wait, which OnStatusMessage could not do at raised IRQL.
        core->StopDeviceReports();
        if (core->mConfigured)
            profile->OnDeviceRate(core->mStatusRate.load());
        break;
    }
    IoFreeWorkItem(work->item);
    ExFreePoolWithTag(work, kWorkItemTag);
    // Last: removal waits for this reference and may free the core at once.
    profile->ReleaseRemoveLock();
}

void DeviceCore::StreamWork(Request request)
{
    if (!mConfigured || mProfile->GetPnpState() != DevicePnpState::Started)
    {
        // A dropped request must not leave its flag set, or every later request is refused.
        (request == kStop ? mStopPending : request == kStart ? mStartDeferred : mRestartPending) = 0;
        return;
    }
    switch (request)
    {
    case kStop:
        // A refused stop is not tried again here. mStopPending stays set through the sleep, so
        // raised stops in that time are turned away and a later one queues new work.
        if (ChangeStreaming(kStop, false) == kStopRefused)
            SleepHundredNs(kMinRunMs * kHundredNsPerMs);
        mStopPending = 0;
        break;
    case kStart:
    {
        LONGLONG remaining = 0;
        if (!HoldOffPassed(&remaining))
        {
            SleepHundredNs(remaining);
            // Moves the switch back by the whole hold-off, so that ChangeStreaming takes it as
            // passed and does not defer this start again if the sleep ended a little early.
            mLastRateChangeTick -= static_cast<LONGLONG>(mRateChangeHoldOffMs) * kHundredNsPerMs;
        }
        // Cleared before the call, because ChangeStreaming fails a start while this flag is set.
        mStartDeferred = 0;
        ChangeStreaming(kStart, false);
        break;
    }
    case kRestart:
        // Cleared before the call, which would otherwise answer kAlreadyQueued and restart
        // nothing.
        mRestartPending = 0;
        ChangeStreaming(kRestart, false);
        break;
    }
}

// Only a rate switch makes a start wait. With a hold-off of 500 ms and a switch 200 ms ago it
// returns false and sets remaining to 300 ms in units of 100 ns. When it returns true, remaining
// is not written.
bool DeviceCore::HoldOffPassed(LONGLONG* remaining) const
{
    const LONGLONG holdOff = static_cast<LONGLONG>(mRateChangeHoldOffMs) * kHundredNsPerMs;
    const LONGLONG since = Now() - mLastRateChangeTick;
    if (!mRateSwitched || since >= holdOff)
        return true;
    if (remaining)
        *remaining = holdOff - since;
    return false;
}

// ---- Streaming state -----------------------------------------------------------------------------

LONG DeviceCore::ChangeStreaming(Request request, bool force)
{
    if (!mConfigured)
        return kFailed;
    const bool raised = Raised();
    if (request == kRestart && mRestartPending.load())
        return kAlreadyQueued;
    // The flag turns away raised stops only: the work item runs its own stop with the flag still
    // set.
    if (request == kStop && mStopPending.load() && raised)
        return kAlreadyQueued;
    if (mStartDeferred.load())
        return kFailed;

    std::atomic<UCHAR>* pending = nullptr;
    // A start too soon after a rate switch goes to a work item even at PASSIVE_LEVEL, so the
    // worker thread sits out the hold-off and not the caller.
    if (request == kStart && !raised && !HoldOffPassed(nullptr))
        pending = &mStartDeferred;
    else if (raised)
        pending = request == kStop ? &mStopPending : request == kStart ? &mStartDeferred : &mRestartPending;
    if (pending)
    {
        // Two completions may ask at once: only the one that sets the flag queues the work.
        if (pending->exchange(1))
            return pending == &mStartDeferred ? kFailed : kAlreadyQueued;
        if (QueueWork(WorkKind::Streaming, request, 0, 0))
            return kQueued;
        *pending = 0;
        return kFailed;
    }

    Lock();
    // The device may have been stopped while this thread waited for the mutex.
    const LONG result = mConfigured ? ChangeStreamingAtPassive(request, force) : kFailed;
    Unlock();
    return result;
}

LONG DeviceCore::ChangeStreamingAtPassive(Request request, bool force)
{
    const bool streaming = mStreaming.load() != 0;
    if (streaming && request == kStart)
    {
        // A start on running streams renews the tick, so kMinRunMs counts from the latest start.
        mStreamStartTick = Now();
        return kNothingToDo;
    }
    // A stop is decided when the last client goes, but may run later from a work item: a client
    // that started in between found the streams running and asked for nothing.
    if (streaming && request == kStop && !force && mAudioStreamer && mAudioStreamer->IsStreamingWanted())
        return kNothingToDo;
    // An unforced stop is refused until the streams have run for kMinRunMs; StreamWork sleeps on
    // this answer.
    if (streaming && request == kStop && !force && Now() - mStreamStartTick < kMinRunMs * kHundredNsPerMs)
        return kStopRefused;
    if (!streaming && request != kStart)
        return kNothingToDo;

    if (request != kStart)
    {
        StopStreaming(force);
        if (!force)
            mStreaming = 0;
        if (request == kStop)
            return kDone;
    }

    mCaptureStatus = 1;
    if (!mAudioStreamer)
        return kFailed;
    ULONG configurationId = 0;
    LONG rateIndex = -1;
    mAudioStreamer->GetCurrentSampleRate(&configurationId, &rateIndex);
    const ULONG rate = RateAt(rateIndex);
    EndpointRecord record{};
    mProfile->GetEndpointRecord(mDeviceFamily == kRecordPerRateFamily ? rate : 0, &record);
    const NTSTATUS status = StartStreaming(record, rate, FramesPerPacketAt(rateIndex), request == kRestart);
    if (!NT_SUCCESS(status))
        return kFailed;
    // A deferred start has no transfers yet. mStreaming is not set for it, or the queued kStart
    // would find the streams on and do nothing.
    if (status != kStartDeferred)
    {
        mStreaming = 1;
        mStreamStartTick = Now();
    }
    return kDone;
}

LONG DeviceCore::SetStreamingEnabled(bool enable)
{
    if (Raised())
        return QueueWork(WorkKind::StreamingEnabled, enable, 0, 0) ? kQueued : kFailed;
    Lock();
    LONG result;
    if (!enable)
    {
        mCaptureStatus = 1;
        result = ChangeStreaming(kStop, false);
    }
    else if (mStreaming.load())
    {
        mCaptureStatus = 1;
        result = kNothingToDo;
    }
    else
        result = ChangeStreaming(kStart, false);
    Unlock();
    return result;
}

// Runs under the main mutex. When a new rate was sent to the device it returns kStartDeferred, and
// a work item makes the start again after the hold-off.
NTSTATUS DeviceCore::StartStreaming(const EndpointRecord& record, ULONG rate, ULONG framesPerPacket,
                                    bool restart)
{
    if (!mConfigured || !mAudioStreamer)
        return E_FAIL;
    if (mTransport.IsRunning())
        return STATUS_SUCCESS;
    mAudioStreamer->ResetForStart(restart, 0, framesPerPacket);
    // A restart keeps the count, so starts that fail one after another reach
    // kStartsRestartedAfterError and are then reported as failed.
    if (!restart)
        mStartsEndedByError = 0;

    ULONG configurationId = 0;
    LONG rateIndex = -1;
    mAudioStreamer->GetCurrentSampleRate(&configurationId, &rateIndex);
    NTSTATUS status = STATUS_SUCCESS;
    if (rate != mTransport.GetNominalRate() || mForceRateChange)
    {
        bool sent = false;
        status = SwitchRate(rateIndex, &sent);
        // Only a rate actually sent defers the start; otherwise nothing would end the deferrals.
        if (NT_SUCCESS(status) && sent)
        {
            // Set before queueing, because the work item clears it and may run at once on another
            // processor.
            mStartDeferred = 1;
            if (QueueWork(WorkKind::Streaming, kStart, 0, 0))
                return kStartDeferred;
            mStartDeferred = 0;
            status = STATUS_UNSUCCESSFUL;
        }
    }
    if (NT_SUCCESS(status))
    {
        mRateChanged = 0;
        // The transport's lag target may have moved since the last start, so the delay is taken
        // from it again before the ring is measured against it.
        mCallbackDelay = static_cast<ULONG>(std::min<LONGLONG>(mTransport.GetLagTarget(), kMaxCallbackDelay));
        if (!mAudioStreamer->IsRingLargeEnough(rateIndex, mCallbackDelay))
            mAudioStreamer->ResizeRing();
        status = mTransport.StartStreaming({&DeviceCore::OnRenderPacket, &DeviceCore::OnRenderComplete, this,
                                            &DeviceCore::OnCaptureData, this, &DeviceCore::OnStreamError, this,
                                            &DeviceCore::OnTransferCountChange, this,
                                            mProfile->GetStreamStartValue()});
        // One of the start's own transfers failed while it still sent them, and that failure has
        // asked for a restart. The restart finds nothing to restart unless the streams count as
        // on: they would stay off for good while their clients wait.
        if (!NT_SUCCESS(status) && mTransport.StartEndedByStreamError() &&
            ++mStartsEndedByError <= kStartsRestartedAfterError)
        {
            mAudioStreamer->StopStreams(0);
            return STATUS_SUCCESS;
        }
        if (NT_SUCCESS(status))
            mStartsEndedByError = 0;
    }
    if (!NT_SUCCESS(status))
        mAudioStreamer->StopStreams(0);
    return status;
}

// The transport goes first, as its callbacks reach into the streamer. An unforced stop then stores
// the current lag target, for SelectConfiguration to load when the device next starts.
void DeviceCore::StopStreaming(bool force)
{
    mTransport.StopStreaming();
    if (mDeviceFamily == kStatusReportFamily)
        mTransport.SetEndpointRecord(mProfile->GetDefaultEndpointRecord());
    if (mAudioStreamer)
        mAudioStreamer->StopStreams(force);
    if (!force)
    {
        mCallbackDelay = static_cast<ULONG>(std::min<LONGLONG>(mTransport.GetLagTarget(), kMaxCallbackDelay));
        WriteCallbackDelay(mCallbackDelay, mConfigurationTag);
    }
}

// ---- Audio configuration and capture -------------------------------------------------------------

NTSTATUS DeviceCore::ApplyAudioConfiguration(const AudioStreamerConfigurationContents& configuration)
{
    if (configuration.configurationId == mAudioConfigurationId)
        return STATUS_SUCCESS;
    Lock();
    // The streams must be off while the rate tables and joins are replaced, since capture
    // callbacks use them. They are not started again here.
    if (mConfigured && mStreaming.load())
    {
        StopStreaming(false);
        mStreaming = 0;
    }
    NTSTATUS status = CopyRates(configuration);
    if (NT_SUCCESS(status))
    {
        // Recorded only after the rates are copied, so a configuration whose copy failed can be
        // offered again under the same id.
        mAudioConfigurationId = configuration.configurationId;
        mCaptureHardwareChannels = configuration.captureHardwareChannels;
        status = SplitCaptureGroups(configuration);
    }
    Unlock();
    return status;
}

// Fills the new tables before freeing the old ones, so a failed allocation leaves the old ones in
// use. A null rate list empties the table; a null maxFramesPerPacket gives each rate its
// DefaultFramesPerPacket.
NTSTATUS DeviceCore::CopyRates(const AudioStreamerConfigurationContents& configuration)
{
    ULONG* rates = nullptr;
    LONG* frames = nullptr;
    const ULONG rateCount = configuration.rates ? configuration.rateCount : 0;
    if (rateCount)
    {
        rates = static_cast<ULONG*>(
            ExAllocatePoolWithTag(NonPagedPoolNx, rateCount * sizeof(ULONG), kGeneralTag));
        frames =
            static_cast<LONG*>(ExAllocatePoolWithTag(NonPagedPoolNx, rateCount * sizeof(LONG), kGeneralTag));
        if (!rates || !frames)
        {
            if (rates)
                ExFreePoolWithTag(rates, kGeneralTag);
            if (frames)
                ExFreePoolWithTag(frames, kGeneralTag);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        std::memcpy(rates, configuration.rates, rateCount * sizeof(ULONG));
        for (ULONG i = 0; i < rateCount; ++i)
            frames[i] = configuration.maxFramesPerPacket ? configuration.maxFramesPerPacket[i]
                                                         : static_cast<LONG>(DefaultFramesPerPacket(rates[i]));
    }
    if (mRates)
        ExFreePoolWithTag(mRates, kGeneralTag);
    if (mMaxFramesPerPacket)
        ExFreePoolWithTag(mMaxFramesPerPacket, kGeneralTag);
    mRates = rates;
    mMaxFramesPerPacket = frames;
    mRateCount = rateCount;
    return STATUS_SUCCESS;
}

// The leading groups within the hardware capture channels come from IN pipes and are joined per
// frame; the groups after them ride along.
NTSTATUS DeviceCore::SplitCaptureGroups(const AudioStreamerConfigurationContents& configuration)
{
    // Freed before the counts change: ClearJoin sizes its memset by the counts, so arrays and
    // counts must belong together.
    FreeJoins();
    const ULONG groups =
        configuration.captureGroups.groups ? static_cast<ULONG>(configuration.captureGroups.count) : 0;
    ULONG streams = 0;
    if (mCaptureHardwareChannels)
    {
        ULONG64 total = 0;
        // With 8 hardware channels and groups of 4, 4 and 2 the total runs 4, 8, 10, which gives
        // two streams and one extra group. With no hardware channels there are no streams and the
        // groups are all extra.
        for (; streams < groups; ++streams)
        {
            total += configuration.captureGroups.groups[streams].channelCount;
            if (total > mCaptureHardwareChannels)
                break;
        }
    }
    mCaptureStreamCount = streams;
    mExtraGroupCount = groups - streams;
    if (const ULONG entries = mCaptureStreamCount + mExtraGroupCount)
        for (auto& join : mCaptureJoins)
        {
            join.buffers = static_cast<PUCHAR*>(
                ExAllocatePoolWithTag(NonPagedPoolNx, entries * sizeof(PUCHAR), kGeneralTag));
            if (!join.buffers)
            {
                FreeJoins();
                mCaptureStreamCount = mExtraGroupCount = 0;
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            std::memset(join.buffers, 0, entries * sizeof(PUCHAR));
        }
    return STATUS_SUCCESS;
}

void DeviceCore::FreeJoins()
{
    for (auto& join : mCaptureJoins)
    {
        if (join.buffers)
            ExFreePoolWithTag(join.buffers, kGeneralTag);
        join = CaptureJoin{};
    }
}

void DeviceCore::ClearJoin(CaptureJoin& join)
{
    if (join.buffers)
        std::memset(join.buffers, 0, (mCaptureStreamCount + mExtraGroupCount) * sizeof(PUCHAR));
    join.startFrame = 0;
    join.arrived = 0;
    join.flags = 0;
}

// Called for one IN stream at a time. With fewer than two streams the buffer goes straight on;
// otherwise it is parked in a join, keyed by start frame, until each stream has delivered its
// part.
void DeviceCore::OnCaptureData(PVOID context, ULONG startFrame, ULONG samples, ULONG streamIndex,
                               PUCHAR buffer, ULONG streamFlags, ULONG outSamples, LONGLONG)
{
    auto* core = static_cast<DeviceCore*>(context);
    // The exchange lets a single report carry the flag, even when completions run at the same
    // time.
    if (core->mFirstCaptureAfterStart.exchange(0))
        streamFlags |= kFirstAfterStartFlag;

    if (core->mCaptureStreamCount < 2)
    {
        PUCHAR single[1] = {buffer};
        CaptureJoin& direct = core->mCaptureJoins[0];
        // Join 0 lends its pointer array so that the streamer can look at the extra groups too and
        // finds null there; single has room for one pointer only.
        if (direct.buffers && streamIndex == 0)
        {
            direct.buffers[0] = buffer;
            core->HandCaptureOn(startFrame, direct.buffers, samples, streamFlags, outSamples);
            direct.buffers[0] = nullptr;
        }
        else
            core->HandCaptureOn(startFrame, single, samples, streamFlags, outSamples);
        return;
    }
    if (streamIndex >= core->mCaptureStreamCount)
        return;

    CaptureJoin* join = nullptr;
    for (auto& j : core->mCaptureJoins)
        if (j.arrived && j.startFrame == startFrame)
            join = &j;
    for (auto& j : core->mCaptureJoins)
        if (!join && !j.arrived)
            join = &j;
    if (!join)
    {
        // All joins are busy, so the oldest is given up and its parked buffers are not handed on.
        // The signed difference keeps the order when frame numbers wrap: 0x10 - 0xFFFFFFF0 is
        // 0x20, so 0xFFFFFFF0 counts as older.
        join = &core->mCaptureJoins[0];
        for (auto& j : core->mCaptureJoins)
            if (static_cast<LONG>(join->startFrame - j.startFrame) > 0)
                join = &j;
        core->ClearJoin(*join);
    }
    join->startFrame = startFrame;
    // A second buffer from the same stream for this frame replaces the first without being counted
    // twice.
    if (!join->buffers[streamIndex])
        ++join->arrived;
    join->buffers[streamIndex] = buffer;
    join->flags |= streamFlags;
    // Parked buffers neither spend nor judge the streamer's budget: only a report handed on does.
    if (join->arrived == core->mCaptureStreamCount)
    {
        core->HandCaptureOn(startFrame, join->buffers, samples, join->flags, outSamples);
        core->ClearJoin(*join);
    }
}

void DeviceCore::HandCaptureOn(ULONG startFrame, PUCHAR const* buffers, ULONG samples, ULONG flags,
                               ULONG outSamples)
{
    if (!mAudioStreamer)
        return;
    ULONG configurationId = 0;
    // The frames that the callback delay spans: 46 per packet and a delay of 4 give 184.
    const ULONG lead = FramesPerPacketAt(mProfile->GetCurrentRateIndex(&configurationId)) * mCallbackDelay;
    const LONG answer = mAudioStreamer->ProcessCapture(startFrame, buffers, samples, flags, outSamples, lead);
    mCaptureStatus = answer;
    // A negative answer ends the streams. At raised IRQL the stop is only queued, so more reports
    // may still arrive before it runs.
    if (answer < 0)
        ChangeStreaming(kStop, false);
}

void DeviceCore::OnRenderPacket(PVOID context, ULONG startFrame, ULONG samples, ULONG streamIndex,
                                PUCHAR* buffer, ULONG copy, ULONG previousStartFrame, ULONG previousSamples)
{
    auto* core = static_cast<DeviceCore*>(context);
    if (core->mAudioStreamer)
        core->mAudioStreamer->FillRender(startFrame, samples, streamIndex, buffer, copy, previousStartFrame,
                                         previousSamples);
}

void DeviceCore::OnRenderComplete(PVOID context, ULONG startFrame, ULONG, ULONG streamIndex, PUCHAR buffer)
{
    auto* core = static_cast<DeviceCore*>(context);
    if (core->mAudioStreamer)
        core->mAudioStreamer->OnRenderComplete(startFrame, streamIndex, buffer);
}

void DeviceCore::OnStreamError(PVOID context, NTSTATUS, ULONG, ULONG)
{
    // Several transfers can fail together; mRestartPending folds their raised requests into one
    // restart.
    static_cast<DeviceCore*>(context)->ChangeStreaming(kRestart, false);
}

void DeviceCore::OnTransferCountChange(PVOID context, LONGLONG newLag, ULONG, ULONG)
{
    auto* core = static_cast<DeviceCore*>(context);
    const ULONG delay = static_cast<ULONG>(std::clamp<LONGLONG>(newLag, 0, kMaxCallbackDelay));
    ULONG configurationId = 0;
    const LONG rateIndex = core->mProfile->GetCurrentRateIndex(&configurationId);
    // With a delay of 3 in use, a lag of 7 is within 3 + 4 and the streams run on if the ring is
    // large enough; a lag of 8 restarts them. The restart takes the delay from the transport again
    // and resizes the ring if needed.
    if (core->mCallbackDelay + kLagGrowthTolerated >= delay && core->mAudioStreamer &&
        core->mAudioStreamer->IsRingLargeEnough(rateIndex, delay))
        return;
    core->ChangeStreaming(kRestart, false);
}

// ---- Device reports ------------------------------------------------------------------------------

NTSTATUS DeviceCore::StartDeviceReports()
{
    if (mDeviceFamily != kStatusReportFamily)
        return STATUS_SUCCESS;
    // Stays 0 when the report's code is not in kReportedRates, and the profile is then told 0.
    mStatusRate = 0;
    // Reading starts before the request goes out, so that the answer finds a read waiting.
    NTSTATUS status = mTransport.StartInterruptReading(
        [](PVOID context, const UCHAR* bytes, ULONG length)
        { static_cast<DeviceCore*>(context)->OnStatusMessage(bytes, length); },
        kStatusReadsPerPipe, this);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR report[kStatusReportBytes] = {0xFF, 0xF1, 0x21};
    ULONG length = sizeof report;
    return mTransport.ClassInterfaceRequestEx(true, kRequestSetReport, kHidOutputReport0, kHidReportIndex,
                                              report, &length);
}

void DeviceCore::StopDeviceReports()
{
    // Stop, the status work item and OnStatusMessage can each get here, so a mutex of its own lets
    // one at a time end the reads.
    KeWaitForSingleObject(&mReadMutex, Executive, KernelMode, FALSE, nullptr);
    mTransport.StopInterruptReading();
    KeReleaseMutex(&mReadMutex, FALSE);
}

void DeviceCore::OnStatusMessage(const UCHAR* bytes, ULONG length)
{
    if (length != kStatusReportBytes)
        return;
    for (const ReportedRate& r : kReportedRates)
        if (bytes[kStatusReportRateByte] == r.code)
            mStatusRate = r.rate;
    // One report of the right length is enough: reading ends and the rate goes to the profile. At
    // raised IRQL a work item takes the same two steps, because StopDeviceReports waits on a
    // mutex.
    if (!Raised())
    {
        StopDeviceReports();
        if (mConfigured)
            mProfile->OnDeviceRate(mStatusRate.load());
    }
    else
        QueueWork(WorkKind::StatusMessage, 0, 0, 0);
}

// ---- Pass-through requests -----------------------------------------------------------------------

NTSTATUS DeviceCore::ClassRequestPassThrough(bool in, const UCHAR* request, ULONG requestBytes, PVOID data,
                                             ULONG dataBytes)
{
    if (!request || !data)
        return STATUS_INVALID_PARAMETER;
    // Must come before the reads at offsets 24 and 36, which count on the block being complete.
    if (requestBytes < kPassThroughBlockBytes)
        return STATUS_INVALID_PARAMETER;
    if (LittleEndian::Read32(request + kPassThroughKindOffset) != kPassThroughKind)
        return STATUS_UNSUCCESSFUL;
    // The device would read or write past the caller's buffer.
    if (LittleEndian::Read32(request + kPassThroughLengthOffset) > dataBytes)
        return STATUS_INVALID_PARAMETER;
    if (!mConfigured)
        return STATUS_UNSUCCESSFUL;
    // An IN request may bring fewer bytes than asked without counting as an error. The record
    // passed on starts at 28, so the length checked above is at byte 8 of it.
    return mTransport.ClassRequest(in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK
                                      : USBD_TRANSFER_DIRECTION_OUT,
                                   request + kPassThroughRecordOffset, data);
}

NTSTATUS DeviceCore::ClassRequestIn(const UCHAR* request, ULONG requestBytes, PVOID data, ULONG dataBytes)
{
    return ClassRequestPassThrough(true, request, requestBytes, data, dataBytes);
}

NTSTATUS DeviceCore::ClassRequestOut(const UCHAR* request, ULONG requestBytes, PVOID data, ULONG dataBytes)
{
    return ClassRequestPassThrough(false, request, requestBytes, data, dataBytes);
}
