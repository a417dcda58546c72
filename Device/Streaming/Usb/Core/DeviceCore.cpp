#include "Device/Streaming/Usb/Core/DeviceCore.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
constexpr UCHAR kRequestCur = 0x01;
constexpr UCHAR kRequestGetMem = 0x85;
constexpr UCHAR kRequestSetReport = 0x09;
constexpr USHORT kSamplingFrequencyControl = 0x0100;
constexpr USHORT kClockValidControl = 0x0200;

LONGLONG Now()
{
    return static_cast<LONGLONG>(KeQueryInterruptTime());
}

bool Raised()
{
    return KeGetCurrentIrql() > PASSIVE_LEVEL;
}

void SleepHundredNs(LONGLONG interval)
{
    if (interval <= 0)
        return;
    LARGE_INTEGER due;
    due.QuadPart = -interval;
    KeDelayExecutionThread(KernelMode, FALSE, &due);
}

ULONG ReadLe32(const UCHAR* p)
{
    return static_cast<ULONG>(p[0]) | static_cast<ULONG>(p[1]) << 8 | static_cast<ULONG>(p[2]) << 16 |
           static_cast<ULONG>(p[3]) << 24;
}
} // namespace

DeviceCore::DeviceCore(DeviceCoreProfile* profile)
    : mProfile(profile), mTransport(static_cast<TransportOwner*>(profile))
{
    KeInitializeMutex(&mMainMutex, 0);
    KeInitializeMutex(&mReadMutex, 0);
    ConstructMidi();
}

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
    return mStreaming.load() && mConfigured;
}

ULONG64 DeviceCore::GetSamplePosition()
{
    return mTransport.GetTotalSamples();
}

ULONG DeviceCore::GetOverhang(ULONG rate)
{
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
    if (family == 5)
    {
        StartDeviceReports();
        mTransport.SetEndpointRecord(mProfile->GetDefaultEndpointRecord());
    }
    else if (family == 6)
    {
        static constexpr UCHAR kStartCommand[6] = {0x36, 0, 0, 0, 0, 1};
        mTransport.SendInterruptOut(kStartCommand, sizeof kStartCommand);
    }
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
    if (!mConfigured)
        return;
    Lock();
    if (mConfigured)
    {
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
        if (ChangeStreaming(kStop, false) == kStopRefused)
            SleepHundredNs(kMinRunMs * 10000);
        mStopPending = 0;
        break;
    case kStart:
    {
        LONGLONG remaining = 0;
        if (!HoldOffPassed(&remaining))
        {
            SleepHundredNs(remaining);
            mLastRateChangeTick -= static_cast<LONGLONG>(mRateChangeHoldOffMs) * 10000;
        }
        mStartDeferred = 0;
        ChangeStreaming(kStart, false);
        break;
    }
    case kRestart:
        mRestartPending = 0;
        ChangeStreaming(kRestart, false);
        break;
    }
}

bool DeviceCore::HoldOffPassed(LONGLONG* remaining) const
{
    const LONGLONG holdOff = static_cast<LONGLONG>(mRateChangeHoldOffMs) * 10000;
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
    if (request == kStop && mStopPending.load() && raised)
        return kAlreadyQueued;
    if (mStartDeferred.load())
        return kFailed;

    std::atomic<UCHAR>* pending = nullptr;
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
    const LONG result = mConfigured ? ChangeStreamingAtPassive(request, force) : kFailed;
    Unlock();
    return result;
}

LONG DeviceCore::ChangeStreamingAtPassive(Request request, bool force)
{
    const bool streaming = mStreaming.load() != 0;
    if (streaming && request == kStart)
    {
        mStreamStartTick = Now();
        return kNothingToDo;
    }
    if (streaming && request == kStop && !force && Now() - mStreamStartTick < kMinRunMs * 10000)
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
    mProfile->GetEndpointRecord(mDeviceFamily == 7 ? rate : 0, &record);
    const NTSTATUS status = StartStreaming(record, rate, FramesPerPacketAt(rateIndex), request == kRestart);
    if (!NT_SUCCESS(status))
        return kFailed;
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

NTSTATUS DeviceCore::StartStreaming(const EndpointRecord& record, ULONG rate, ULONG framesPerPacket,
                                    bool restart)
{
    if (!mConfigured || !mAudioStreamer)
        return E_FAIL;
    if (mTransport.IsRunning())
        return STATUS_SUCCESS;
    mAudioStreamer->ResetForStart(restart, 0, framesPerPacket);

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
        mCallbackDelay = static_cast<ULONG>(std::min<LONGLONG>(mTransport.GetLagTarget(), kMaxCallbackDelay));
        if (!mAudioStreamer->IsRingLargeEnough(rateIndex, mCallbackDelay))
            mAudioStreamer->ResizeRing();
        status = mTransport.StartStreaming({&DeviceCore::OnRenderPacket, &DeviceCore::OnRenderComplete, this,
                                            &DeviceCore::OnCaptureData, this, &DeviceCore::OnStreamError, this,
                                            &DeviceCore::OnTransferCountChange, this,
                                            mProfile->GetStreamStartValue()});
    }
    if (!NT_SUCCESS(status))
        mAudioStreamer->StopStreams(0);
    return status;
}

void DeviceCore::StopStreaming(bool force)
{
    mTransport.StopStreaming();
    if (mDeviceFamily == 5)
        mTransport.SetEndpointRecord(mProfile->GetDefaultEndpointRecord());
    if (mAudioStreamer)
        mAudioStreamer->StopStreams(force);
    if (!force)
    {
        mCallbackDelay = static_cast<ULONG>(std::min<LONGLONG>(mTransport.GetLagTarget(), kMaxCallbackDelay));
        WriteCallbackDelay(mCallbackDelay, mConfigurationTag);
    }
}

// ---- Rates ---------------------------------------------------------------------------------------

ULONG DeviceCore::RateAt(LONG rateIndex) const
{
    return rateIndex >= 0 && static_cast<ULONG>(rateIndex) < mRateCount ? mRates[rateIndex] : 0;
}

ULONG DeviceCore::FramesPerPacketAt(LONG rateIndex) const
{
    if (rateIndex < 0 || static_cast<ULONG>(rateIndex) >= mRateCount || mMaxFramesPerPacket[rateIndex] < 0)
        return 0;
    return static_cast<ULONG>(mMaxFramesPerPacket[rateIndex]);
}

NTSTATUS DeviceCore::SetRateIndex(ULONG configurationId, LONG rateIndex)
{
    if (configurationId != mAudioConfigurationId)
        return STATUS_UNSUCCESSFUL;
    if (Raised())
        return QueueWork(WorkKind::RateIndex, 0, configurationId, rateIndex) ? STATUS_SUCCESS
                                                                             : STATUS_UNSUCCESSFUL;
    bool sent = false;
    return SwitchRate(rateIndex, &sent);
}

NTSTATUS DeviceCore::SwitchRate(LONG rateIndex, bool* sent)
{
    *sent = false;
    Lock();
    if (!mConfigured || mProfile->ReadsRateFromHardware())
    {
        Unlock();
        return STATUS_SUCCESS;
    }
    mRateChanged = 1;
    const ULONG rate = RateAt(rateIndex);
    if (!rate)
    {
        Unlock();
        return STATUS_UNSUCCESSFUL;
    }
    const bool force = mForceRateChange != 0;
    const bool differs = rate != mTransport.GetNominalRate() || force;
    NTSTATUS status = STATUS_SUCCESS;
    // Selector values count from 1: 0 would stall the selector and fail the switch.
    auto selectClock = [this](NTSTATUS s)
    { return NT_SUCCESS(s) && mClockSelectorValue ? mTransport.SetClockSelector(mClockSelectorValue) : s; };
    switch (mDeviceFamily)
    {
    case 0:
    case 1:
    case 2:
    case 4:
        if (differs)
        {
            status = mTransport.SetSampleRateUac1(rate, force);
            *sent = true;
        }
        break;
    case 3:
    case 6:
        if (differs)
        {
            status = selectClock(mTransport.SetSampleRateUac2(rate, force));
            *sent = true;
        }
        break;
    case 5:
    {
        const ULONG reported = mStatusRate.load();
        if (reported && reported != rate)
            status = STATUS_UNSUCCESSFUL;
        else
        {
            status = selectClock(mTransport.SetSampleRateUac2(rate, force));
            mForceRateChange = 0;
        }
        Unlock();
        return status;
    }
    case 7:
        if (differs)
        {
            EndpointRecord record{};
            mProfile->GetEndpointRecord(rate, &record);
            mTransport.SetEndpointRecord(&record);
            status = mTransport.SetSampleRateUac1(rate, force);
            *sent = true;
        }
        break;
    default:
        break;
    }
    if (*sent)
    {
        mLastRateChangeTick = Now();
        mRateSwitched = true;
        mForceRateChange = 0;
    }
    Unlock();
    return status;
}

NTSTATUS DeviceCore::ReadHardwareSampleRate(bool* locked, ULONG* rate)
{
    switch (mDeviceFamily)
    {
    case 2:
    {
        UCHAR answer[54] = {};
        ULONG length = sizeof answer;
        const NTSTATUS status =
            mTransport.ClassInterfaceRequestEx(false, kRequestGetMem, 0x0100, 0x0504, answer, &length);
        if (!NT_SUCCESS(status))
            return status;
        if (length < 4)
            return STATUS_UNSUCCESSFUL;
        const ULONG word = ReadLe32(answer);
        static constexpr ULONG kRates[4] = {44100, 48000, 88200, 96000};
        *locked = !(word & 0x1000);
        *rate = kRates[word >> 8 & 3];
        return STATUS_SUCCESS;
    }
    case 3:
    case 6:
    {
        // The clock source the rate is set on, on the audio control interface it lives on.
        const USHORT index = static_cast<USHORT>(mTransport.GetClockSourceId() << 8 | mAudioControlInterface);
        UCHAR valid = 0;
        ULONG length = 1;
        *locked = NT_SUCCESS(mTransport.ClassInterfaceRequestEx(false, kRequestCur, kClockValidControl, index,
                                                                &valid, &length)) &&
                  length == 1 && valid;
        *rate = mTransport.GetMeasuredRate();
        if (!*locked)
        {
            *rate = 0;
            return STATUS_SUCCESS;
        }
        UCHAR bytes[4] = {};
        length = sizeof bytes;
        if (NT_SUCCESS(mTransport.ClassInterfaceRequestEx(false, kRequestCur, kSamplingFrequencyControl,
                                                          index, bytes, &length)) &&
            length == sizeof bytes)
            *rate = ReadLe32(bytes);
        return STATUS_SUCCESS;
    }
    case 5:
        *rate = mStatusRate.load();
        *locked = *rate != 0;
        return STATUS_SUCCESS;
    default:
        return E_NOTIMPL;
    }
}

ULONG DeviceCore::GetCurrentSampleRate()
{
    if (mStreaming.load() && mProfile->ReadsRateFromHardware())
    {
        switch (mDeviceFamily)
        {
        case 0:
        case 1:
        case 4:
        case 7:
            return mTransport.GetMeasuredRate();
        case 2:
        case 3:
        case 6:
        {
            bool locked = false;
            ULONG rate = 0;
            return NT_SUCCESS(ReadHardwareSampleRate(&locked, &rate)) ? rate : 0;
        }
        default:
            break;
        }
    }
    ULONG configurationId = 0;
    LONG rateIndex = -1;
    return mAudioStreamer ? mAudioStreamer->GetCurrentSampleRate(&configurationId, &rateIndex) : 0;
}

bool DeviceCore::GetMeasuredRate(ULONG* rate)
{
    *rate = mTransport.GetMeasuredRate();
    return !mTransport.IsRunning();
}

NTSTATUS DeviceCore::ReadSampleRateRanges(ULONG** list, ULONG* count)
{
    *list = nullptr;
    *count = 0;
    auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, kRangeBufferBytes, kBufferTag));
    if (!block)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG length = kRangeBufferBytes;
    NTSTATUS status = mTransport.GetClockRange(block, &length);
    if (NT_SUCCESS(status))
        status = ParseSampleRateRanges(block, std::min(length, kRangeBufferBytes), list, count);
    ExFreePoolWithTag(block, kBufferTag);
    return status;
}

NTSTATUS DeviceCore::ParseSampleRateRanges(const UCHAR* block, ULONG bytes, ULONG** list, ULONG* count)
{
    *list = nullptr;
    *count = 0;
    if (!block || bytes < 2)
        return STATUS_SUCCESS;
    const ULONG subranges = static_cast<ULONG>(block[0]) | static_cast<ULONG>(block[1]) << 8;
    ULONG rates[kMaxRangeRates];
    ULONG found = 0;
    auto add = [&](ULONG rate)
    {
        // Rates no audio device runs at are a broken answer, not a rate.
        if (rate < kLowestRate || rate > kHighestRate || found == kMaxRangeRates)
            return;
        rates[found++] = rate;
        DbgPrint("Added sample rate %d\n", rate);
    };
    for (ULONG i = 0; i < subranges && 2 + 12 * static_cast<ULONG64>(i + 1) <= bytes; ++i)
    {
        const UCHAR* p = block + 2 + 12 * i;
        const ULONG minimum = ReadLe32(p), maximum = ReadLe32(p + 4), resolution = ReadLe32(p + 8);
        DbgPrint("Entry number %d, Min = %d, Max %d, Res %d \n", i, minimum, maximum, resolution);
        if (minimum > maximum)
            continue;
        if (minimum == maximum || resolution == 0)
        {
            add(minimum);
            continue;
        }
        // A subrange that spells out more rates than a list can hold is refused whole.
        const ULONG64 steps = (static_cast<ULONG64>(maximum) - minimum) / resolution + 1;
        if (steps > kMaxRangeRates)
            continue;
        for (ULONG64 rate = minimum; rate <= maximum; rate += resolution)
            add(static_cast<ULONG>(rate));
    }
    DbgPrint("Number of sample rates: %d\n", found);
    if (!found)
        return STATUS_SUCCESS;
    *list = static_cast<ULONG*>(ExAllocatePoolWithTag(NonPagedPoolNx, found * sizeof(ULONG), kBufferTag));
    if (!*list)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(*list, rates, found * sizeof(ULONG));
    *count = found;
    return STATUS_SUCCESS;
}

void DeviceCore::GetLatencyFrames(ULONG rate, ULONG* first, ULONG* second)
{
    ULONG packet = rate / 1000 + 2;
    if (mRateCount)
    {
        ULONG configurationId = 0, nearest = 0;
        const ULONG index = mProfile->FindRateIndex(rate, &configurationId, &nearest);
        if (index < mRateCount && mMaxFramesPerPacket[index] > 0)
            packet = static_cast<ULONG>(mMaxFramesPerPacket[index]);
    }
    *first = packet / 2 + (mCallbackDelay ? mCallbackDelay * packet : packet);
    *second = packet + packet / 2;
}

// ---- Audio configuration and capture -------------------------------------------------------------

NTSTATUS DeviceCore::ApplyAudioConfiguration(const AudioStreamerConfigurationContents& configuration)
{
    if (configuration.configurationId == mAudioConfigurationId)
        return STATUS_SUCCESS;
    Lock();
    if (mConfigured && mStreaming.load())
    {
        StopStreaming(false);
        mStreaming = 0;
    }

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
            Unlock();
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        std::memcpy(rates, configuration.rates, rateCount * sizeof(ULONG));
        for (ULONG i = 0; i < rateCount; ++i)
            frames[i] = configuration.maxFramesPerPacket ? configuration.maxFramesPerPacket[i]
                                                         : static_cast<LONG>(rates[i] / 1000 + 2);
    }
    if (mRates)
        ExFreePoolWithTag(mRates, kGeneralTag);
    if (mMaxFramesPerPacket)
        ExFreePoolWithTag(mMaxFramesPerPacket, kGeneralTag);
    mRates = rates;
    mMaxFramesPerPacket = frames;
    mRateCount = rateCount;
    mAudioConfigurationId = configuration.configurationId;
    mCaptureHardwareChannels = configuration.captureHardwareChannels;

    FreeJoins();
    const ULONG groups =
        configuration.captureGroups.groups ? static_cast<ULONG>(configuration.captureGroups.count) : 0;
    ULONG streams = 0;
    if (mCaptureHardwareChannels)
    {
        ULONG64 total = 0;
        for (; streams < groups; ++streams)
        {
            total += configuration.captureGroups.groups[streams].channelCount;
            if (total > mCaptureHardwareChannels)
                break;
        }
    }
    mCaptureStreamCount = streams;
    mExtraGroupCount = groups - streams;
    NTSTATUS status = STATUS_SUCCESS;
    if (const ULONG entries = mCaptureStreamCount + mExtraGroupCount)
        for (auto& join : mCaptureJoins)
        {
            join.buffers = static_cast<PUCHAR*>(
                ExAllocatePoolWithTag(NonPagedPoolNx, entries * sizeof(PUCHAR), kGeneralTag));
            if (!join.buffers)
            {
                status = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            std::memset(join.buffers, 0, entries * sizeof(PUCHAR));
        }
    if (!NT_SUCCESS(status))
    {
        FreeJoins();
        mCaptureStreamCount = mExtraGroupCount = 0;
    }
    Unlock();
    return status;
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

void DeviceCore::OnCaptureData(PVOID context, ULONG startFrame, ULONG samples, ULONG streamIndex,
                               PUCHAR buffer, ULONG streamFlags, ULONG outSamples, LONGLONG)
{
    auto* core = static_cast<DeviceCore*>(context);
    if (core->mFirstCaptureAfterStart.exchange(0))
        streamFlags |= kFirstAfterStartFlag;

    if (core->mCaptureStreamCount < 2)
    {
        PUCHAR single[1] = {buffer};
        CaptureJoin& direct = core->mCaptureJoins[0];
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
        join = &core->mCaptureJoins[0];
        for (auto& j : core->mCaptureJoins)
            if (static_cast<LONG>(join->startFrame - j.startFrame) > 0)
                join = &j;
        core->ClearJoin(*join);
    }
    join->startFrame = startFrame;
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
    const ULONG lead = FramesPerPacketAt(mProfile->GetCurrentRateIndex(&configurationId)) * mCallbackDelay;
    const LONG answer = mAudioStreamer->ProcessCapture(startFrame, buffers, samples, flags, outSamples, lead);
    mCaptureStatus = answer;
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
    static_cast<DeviceCore*>(context)->ChangeStreaming(kRestart, false);
}

void DeviceCore::OnTransferCountChange(PVOID context, LONGLONG newLag, ULONG, ULONG)
{
    auto* core = static_cast<DeviceCore*>(context);
    const ULONG delay = static_cast<ULONG>(std::clamp<LONGLONG>(newLag, 0, kMaxCallbackDelay));
    ULONG configurationId = 0;
    const LONG rateIndex = core->mProfile->GetCurrentRateIndex(&configurationId);
    if (core->mCallbackDelay + 4 >= delay && core->mAudioStreamer &&
        core->mAudioStreamer->IsRingLargeEnough(rateIndex, delay))
        return;
    core->ChangeStreaming(kRestart, false);
}

// ---- Device reports ------------------------------------------------------------------------------

NTSTATUS DeviceCore::StartDeviceReports()
{
    if (mDeviceFamily != 5)
        return STATUS_SUCCESS;
    mStatusRate = 0;
    NTSTATUS status = mTransport.StartInterruptReading(
        [](PVOID context, const UCHAR* bytes, ULONG length)
        { static_cast<DeviceCore*>(context)->OnStatusMessage(bytes, length); },
        1, this);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR report[32] = {0xFF, 0xF1, 0x21};
    ULONG length = sizeof report;
    return mTransport.ClassInterfaceRequestEx(true, kRequestSetReport, 0x0200, 5, report, &length);
}

void DeviceCore::StopDeviceReports()
{
    KeWaitForSingleObject(&mReadMutex, Executive, KernelMode, FALSE, nullptr);
    mTransport.StopInterruptReading();
    KeReleaseMutex(&mReadMutex, FALSE);
}

void DeviceCore::OnStatusMessage(const UCHAR* bytes, ULONG length)
{
    if (length != 32)
        return;
    switch (bytes[8])
    {
    case 0x2C:
        mStatusRate = 44100;
        break;
    case 0x30:
        mStatusRate = 48000;
        break;
    case 0x60:
        mStatusRate = 96000;
        break;
    default:
        break;
    }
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
    if (requestBytes < kPassThroughBlockBytes)
        return STATUS_INVALID_PARAMETER;
    if (ReadLe32(request + 24) != kPassThroughKind)
        return STATUS_UNSUCCESSFUL;
    // The device would read or write past the caller's buffer.
    if (ReadLe32(request + 36) > dataBytes)
        return STATUS_INVALID_PARAMETER;
    if (!mConfigured)
        return STATUS_UNSUCCESSFUL;
    return mTransport.ClassRequest(in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK
                                      : USBD_TRANSFER_DIRECTION_OUT,
                                   request + 28, data);
}

NTSTATUS DeviceCore::ClassRequestIn(const UCHAR* request, ULONG requestBytes, PVOID data, ULONG dataBytes)
{
    return ClassRequestPassThrough(true, request, requestBytes, data, dataBytes);
}

NTSTATUS DeviceCore::ClassRequestOut(const UCHAR* request, ULONG requestBytes, PVOID data, ULONG dataBytes)
{
    return ClassRequestPassThrough(false, request, requestBytes, data, dataBytes);
}
