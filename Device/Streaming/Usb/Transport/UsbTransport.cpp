#include "Device/Streaming/Usb/Transport/TransportInternal.h"

using namespace transport;

namespace
{
constexpr USHORT kLanguageEnglishUs = 0x0409;
constexpr ULONG kInterfaceNumberLimit = 257;
constexpr UCHAR kRequestCur = 0x01;
constexpr UCHAR kRequestRange = 0x02;
constexpr UCHAR kRequestMem = 0x03;
constexpr UCHAR kRequestGetCur = 0x81;
constexpr USHORT kSamplingFrequencyControl = 0x0100;
constexpr USHORT kClockSelectorControl = 0x0100;

constexpr UCHAR kClassAudio = 1;
constexpr UCHAR kClassHid = 3;
constexpr UCHAR kClassVendor = 0xFF;
constexpr UCHAR kSubclassAudioControl = 1;
constexpr UCHAR kSubclassAudioStreaming = 2;
constexpr UCHAR kSubclassMidiStreaming = 3;
constexpr UCHAR kCsInterface = 0x24;
constexpr UCHAR kCsEndpoint = 0x25;

ULONG ReadLe16(const UCHAR* p)
{
    return static_cast<ULONG>(p[0]) | static_cast<ULONG>(p[1]) << 8;
}

ULONG ReadLe32(const UCHAR* p)
{
    return ReadLe16(p) | ReadLe16(p + 2) << 16;
}

void InitialiseUrb(PURB urb, USHORT length, USHORT function)
{
    std::memset(urb, 0, length);
    urb->UrbHeader.Length = length;
    urb->UrbHeader.Function = function;
}
} // namespace

UsbTransport::UsbTransport(TransportOwner* owner) : mOwner(owner)
{
    KeInitializeMutex(&mControlMutex, 0);
    KeInitializeEvent(&mMasterCompletedEvent, NotificationEvent, FALSE);
    KeInitializeSpinLock(&mStreamSpinLock);
    KeInitializeSpinLock(&mCancelSpinLock);
    KeInitializeSpinLock(&mPipeListLock);
}

UsbTransport::~UsbTransport()
{
    FreeDescriptors();
    FreeAllPipes();
    if (mMidiOutTransfer)
        FreeTransfer(mMidiOutTransfer);
    if (mSilence)
        ExFreePoolWithTag(mSilence, kDataTag);
}

// ---- Submission ----------------------------------------------------------------------------------

PIRP UsbTransport::AllocateIrp()
{
    return IoAllocateIrp(static_cast<CHAR>(mOwner->GetNextStackSize() + 1), FALSE);
}

void UsbTransport::SetUrbLocation(PIRP irp, PURB urb, PIO_COMPLETION_ROUTINE routine, PVOID context)
{
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    if (routine)
        IoSetCompletionRoutine(irp, routine, context, TRUE, TRUE, TRUE);
}

NTSTATUS UsbTransport::CallLowerDriver(PIRP irp, bool throttle)
{
    KeWaitForSingleObject(&mControlMutex, Executive, KernelMode, FALSE, nullptr);
    if (mHighSpeed && mRunning.load() && throttle && KeGetCurrentIrql() == PASSIVE_LEVEL)
    {
        // Control traffic goes down right after a master transfer completed, clear of the next.
        KeClearEvent(&mMasterCompletedEvent);
        LARGE_INTEGER wait = RelativeMs(15);
        KeWaitForSingleObject(&mMasterCompletedEvent, Executive, KernelMode, FALSE, &wait);
    }
    const NTSTATUS status = IoCallDriver(mOwner->GetNextDeviceObject(), irp);
    KeReleaseMutex(&mControlMutex, FALSE);
    return status;
}

NTSTATUS UsbTransport::OnSyncCompletion(PDEVICE_OBJECT, PIRP, PVOID event)
{
    KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS UsbTransport::SendIrpSync(PIRP irp, bool throttle, LONGLONG timeoutMs)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, &UsbTransport::OnSyncCompletion, &done, TRUE, TRUE, TRUE);
    if (CallLowerDriver(irp, throttle) == STATUS_PENDING)
    {
        LARGE_INTEGER timeout = RelativeMs(timeoutMs);
        if (KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT)
        {
            IoCancelIrp(irp);
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            return STATUS_IO_TIMEOUT;
        }
    }
    return irp->IoStatus.Status;
}

NTSTATUS UsbTransport::SubmitUrbSync(PURB urb, bool throttle)
{
    PIRP irp = AllocateIrp();
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (!mOwner->AcquireRemoveLock())
    {
        IoFreeIrp(irp);
        return STATUS_UNSUCCESSFUL;
    }
    SetUrbLocation(irp, urb, nullptr, nullptr);
    const NTSTATUS status = SendIrpSync(irp, throttle, kSyncTimeoutMs);
    mOwner->ReleaseRemoveLock();
    IoFreeIrp(irp);
    return status;
}

NTSTATUS UsbTransport::QueryBusInterface()
{
    if (mHaveBusInterface)
    {
        mBusInterface.InterfaceDereference(mBusInterface.BusContext);
        mHaveBusInterface = false;
    }
    PIRP irp = AllocateIrp();
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (!mOwner->AcquireRemoveLock())
    {
        IoFreeIrp(irp);
        return STATUS_UNSUCCESSFUL;
    }
    USB_BUS_INTERFACE_USBDI_V1 busInterface = {};
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
    next->Parameters.QueryInterface.Size = sizeof(USB_BUS_INTERFACE_USBDI_V1);
    next->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_1;
    next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&busInterface);
    next->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
    const NTSTATUS status = SendIrpSync(irp, true, kSyncTimeoutMs);
    mOwner->ReleaseRemoveLock();
    IoFreeIrp(irp);
    if (!NT_SUCCESS(status) || !busInterface.IsDeviceHighSpeed)
        return NT_SUCCESS(status) ? STATUS_NOT_SUPPORTED : status;
    mBusInterface = busInterface;
    mHaveBusInterface = true;
    mHighSpeed = mBusInterface.IsDeviceHighSpeed(mBusInterface.BusContext) ? 1 : 0;
    mBuffersPerMs = 2;
    mMaxPacketsPerTransfer = mHighSpeed ? 16 : 2;
    return status;
}

// ---- Descriptors ---------------------------------------------------------------------------------

PVOID UsbTransport::GetDescriptor(ULONG recipient, UCHAR type, UCHAR index, USHORT language, ULONG retries,
                                  ULONG length, NTSTATUS* status, ULONG* returned)
{
    static constexpr USHORT kFunctions[] = {URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE,
                                            URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE,
                                            URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT};
    if (recipient >= 3)
    {
        *status = STATUS_INVALID_PARAMETER;
        return nullptr;
    }
    auto* buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, length, kDescriptorTag));
    auto* urb = static_cast<PURB>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), kUrbTag));
    if (!buffer || !urb)
    {
        if (buffer)
            ExFreePoolWithTag(buffer, kDescriptorTag);
        if (urb)
            ExFreePoolWithTag(urb, kUrbTag);
        *status = STATUS_INSUFFICIENT_RESOURCES;
        return nullptr;
    }
    NTSTATUS result = STATUS_UNSUCCESSFUL;
    for (ULONG attempt = 0; attempt <= retries; ++attempt)
    {
        InitialiseUrb(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), kFunctions[recipient]);
        auto& r = urb->UrbControlDescriptorRequest;
        r.TransferBuffer = buffer;
        r.TransferBufferLength = length;
        r.DescriptorType = type;
        r.Index = index;
        r.LanguageId = language;
        // A short answer must not leave pool bytes behind it.
        std::memset(buffer, 0, length);
        result = SubmitUrbSync(urb);
        if (!NT_SUCCESS(result))
            continue;
        *returned = r.TransferBufferLength;
        if (type == USB_STRING_DESCRIPTOR_TYPE || (r.TransferBufferLength == length && buffer[1] == type))
            break;
        result = STATUS_DEVICE_DATA_ERROR;
    }
    ExFreePoolWithTag(urb, kUrbTag);
    *status = result;
    if (!NT_SUCCESS(result))
    {
        ExFreePoolWithTag(buffer, kDescriptorTag);
        return nullptr;
    }
    return buffer;
}

PUCHAR UsbTransport::ReadStringInternal(UCHAR index, ULONG* bytes)
{
    if (index == 0)
        return nullptr;
    NTSTATUS status;
    ULONG returned = 0;
    auto* head = static_cast<PUCHAR>(GetDescriptor(0, USB_STRING_DESCRIPTOR_TYPE, index, kLanguageEnglishUs,
                                                   kDescriptorRetries, 4, &status, &returned));
    if (!head)
        return nullptr;
    const ULONG length = returned >= 1 ? head[0] : 0;
    ExFreePoolWithTag(head, kDescriptorTag);
    if (length < 2)
        return nullptr;
    auto* text = static_cast<PUCHAR>(GetDescriptor(0, USB_STRING_DESCRIPTOR_TYPE, index, kLanguageEnglishUs,
                                                   kDescriptorRetries, length + 2, &status, &returned));
    if (!text)
        return nullptr;
    // The text ends where the device's bytes end, whatever bLength claims.
    const ULONG valid = (returned < length ? returned : length) & ~1u;
    std::memset(text + valid, 0, length + 2 - valid);
    if (bytes)
        *bytes = valid + 2;
    return text;
}

PUCHAR UsbTransport::EmptyString()
{
    auto* s = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, 4, kPipeTag));
    if (s)
    {
        s[0] = 2;
        s[1] = USB_STRING_DESCRIPTOR_TYPE;
        s[2] = s[3] = 0;
    }
    return s;
}

PVOID UsbTransport::ReadStringDescriptor(UCHAR index, ULONG* bytes)
{
    ULONG size = 0;
    PUCHAR text = ReadStringInternal(index, &size);
    if (!text)
        return nullptr;
    // The caller frees with ExFreePool; hand it a block of its own.
    auto* copy = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, size, kDescriptorTag));
    if (copy)
        std::memcpy(copy, text, size);
    ExFreePoolWithTag(text, kDescriptorTag);
    if (copy && bytes)
        *bytes = size;
    return copy;
}

PWSTR UsbTransport::ReadString(UCHAR index)
{
    return static_cast<PWSTR>(ReadStringDescriptor(index, nullptr));
}

PCWSTR UsbTransport::GetManufacturerString() const
{
    static const WCHAR kEmpty[] = u"";
    return mManufacturerString ? reinterpret_cast<PCWSTR>(mManufacturerString + 2) : kEmpty;
}

PCWSTR UsbTransport::GetProductString() const
{
    static const WCHAR kEmpty[] = u"";
    return mProductString ? reinterpret_cast<PCWSTR>(mProductString + 2) : kEmpty;
}

NTSTATUS UsbTransport::ReadDescriptors()
{
    if (mDeviceDescriptor)
        return STATUS_SUCCESS;
    NTSTATUS status;
    ULONG returned = 0;
    auto* device = static_cast<PUSB_DEVICE_DESCRIPTOR>(
        GetDescriptor(0, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, kDescriptorRetries, sizeof(USB_DEVICE_DESCRIPTOR),
                      &status, &returned));
    if (!device)
        return status;
    mDeviceDescriptor = device;

    auto readString = [this](UCHAR index) -> PUCHAR
    {
        PUCHAR s = ReadStringInternal(index, nullptr);
        return s ? s : EmptyString();
    };
    mManufacturerString = readString(device->iManufacturer);
    mProductString = readString(device->iProduct);

    const ULONG count =
        device->bNumConfigurations < kMaxConfigurations ? device->bNumConfigurations : kMaxConfigurations;
    for (ULONG i = 0; i < count; ++i)
    {
        auto* head = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(
            GetDescriptor(0, USB_CONFIGURATION_DESCRIPTOR_TYPE, static_cast<UCHAR>(i), 0, kDescriptorRetries,
                          sizeof(USB_CONFIGURATION_DESCRIPTOR), &status, &returned));
        if (!head)
            break;
        const ULONG total = head->wTotalLength;
        if (total <= sizeof(USB_CONFIGURATION_DESCRIPTOR) - 1)
        {
            mConfigurationDescriptors[i] = head;
            continue;
        }
        ExFreePoolWithTag(head, kDescriptorTag);
        auto* full = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(
            GetDescriptor(0, USB_CONFIGURATION_DESCRIPTOR_TYPE, static_cast<UCHAR>(i), 0, kDescriptorRetries,
                          total, &status, &returned));
        if (!full)
            break;
        if (full->wTotalLength > total)
        {
            ExFreePoolWithTag(full, kDescriptorTag);
            break;
        }
        mConfigurationDescriptors[i] = full;
    }
    return STATUS_SUCCESS;
}

PUSB_CONFIGURATION_DESCRIPTOR UsbTransport::ReadConfigurationDescriptor(ULONG index)
{
    if (!NT_SUCCESS(ReadDescriptors()) || index >= kMaxConfigurations)
        return nullptr;
    return mConfigurationDescriptors[index];
}

void UsbTransport::FreeDescriptors()
{
    auto freeString = [](PUCHAR& s)
    {
        if (s)
            ExFreePool(s);
        s = nullptr;
    };
    freeString(mManufacturerString);
    freeString(mProductString);
    for (auto& c : mConfigurationDescriptors)
    {
        if (c)
            ExFreePoolWithTag(c, kDescriptorTag);
        c = nullptr;
    }
    if (mDeviceDescriptor)
        ExFreePoolWithTag(mDeviceDescriptor, kDescriptorTag);
    mDeviceDescriptor = nullptr;
}

// ---- Configuration -------------------------------------------------------------------------------

PUSB_CONFIGURATION_DESCRIPTOR UsbTransport::SelectedConfiguration() const
{
    return mSelectedConfiguration < kMaxConfigurations ? mConfigurationDescriptors[mSelectedConfiguration]
                                                       : nullptr;
}

NTSTATUS UsbTransport::SelectConfiguration(ULONG index, const EndpointRecord* record,
                                           USHORT audioControlInterface, bool keepAlternateSettings)
{
    mAudioControlInterface = audioControlInterface;
    QueryBusInterface();
    NTSTATUS status = ReadDescriptors();
    if (!NT_SUCCESS(status))
        return status;
    if (index >= kMaxConfigurations || !mConfigurationDescriptors[index] || !record)
        return STATUS_INVALID_PARAMETER;
    mSelectedConfiguration = index;
    PUSB_CONFIGURATION_DESCRIPTOR config = mConfigurationDescriptors[index];

    const ULONG interfaces = config->bNumInterfaces;
    auto* list = AllocateZeroed<USBD_INTERFACE_LIST_ENTRY>(
        (interfaces + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY), kInterfaceListTag);
    if (!list)
        return STATUS_INSUFFICIENT_RESOURCES;
    mHasAudioStreaming = mHasMidiStreaming = 0;
    ULONG found = 0;
    for (ULONG number = 0; found < interfaces; ++number)
    {
        if (number >= kInterfaceNumberLimit)
        {
            ExFreePoolWithTag(list, kInterfaceListTag);
            return STATUS_UNSUCCESSFUL;
        }
        PUSB_INTERFACE_DESCRIPTOR d =
            USBD_ParseConfigurationDescriptorEx(config, config, static_cast<LONG>(number), 0, -1, -1, -1);
        if (!d)
            continue;
        list[found++].InterfaceDescriptor = d;
        if (d->bInterfaceClass == kClassAudio && d->bInterfaceSubClass == kSubclassAudioStreaming)
            mHasAudioStreaming = 1;
        if (d->bInterfaceClass == kClassAudio && d->bInterfaceSubClass == kSubclassMidiStreaming)
            mHasMidiStreaming = 1;
    }
    PURB urb = USBD_CreateConfigurationRequestEx(config, list);
    if (!urb)
    {
        ExFreePoolWithTag(list, kInterfaceListTag);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    status = SubmitUrbSync(urb);
    if (!NT_SUCCESS(status))
    {
        ExFreePool(urb);
        ExFreePoolWithTag(list, kInterfaceListTag);
        return status;
    }
    mConfigurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;

    FreeAllPipes();
    {
        KLOCK_QUEUE_HANDLE lock;
        KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
        for (ULONG i = 0; i < found; ++i)
        {
            PUSB_INTERFACE_DESCRIPTOR d = list[i].InterfaceDescriptor;
            PUSBD_INTERFACE_INFORMATION info = list[i].Interface;
            if (!info || !d->bNumEndpoints)
                continue;
            for (ULONG p = 0; p < info->NumberOfPipes && mPipeCount < kMaxPipes && NT_SUCCESS(status); ++p)
            {
                EndpointAnalysis analysis;
                if (!NT_SUCCESS(AnalyseEndpoint(config, d, p, &analysis)))
                    std::memset(&analysis, 0, sizeof analysis);
                UsbPipe* pipe = CreatePipe(info->Pipes[p], d->bInterfaceNumber, 0, analysis);
                if (pipe)
                    mPipes[mPipeCount++] = pipe;
                else
                    status = STATUS_INSUFFICIENT_RESOURCES;
            }
        }
        KeReleaseInStackQueuedSpinLock(&lock);
    }
    ExFreePool(urb);
    ExFreePoolWithTag(list, kInterfaceListTag);

    mManageAlternateSettings = keepAlternateSettings ? 0 : 1;
    mFeedbackEnabled = record->feedbackEnabled ? 1 : 0;
    mFeedbackLossTolerated = record->feedbackLossTolerated ? 1 : 0;
    if (!NT_SUCCESS(status))
        return status;
    SetEndpointRecord(record);
    SelectAlternateSettings(false);
    if (keepAlternateSettings)
        status = SelectAlternateSettings(true);
    FindClockEntities();
    return status;
}

void UsbTransport::SetEndpointRecord(const EndpointRecord* record)
{
    if (!record)
        return;
    mEndpointRecord = *record;
    PUSB_CONFIGURATION_DESCRIPTOR config = SelectedConfiguration();
    if (mHighSpeed || !config)
        return;
    UCHAR use = 0;
    for (ULONG i = 0; i < 8 && !use; ++i)
    {
        const UCHAR alternate = mEndpointRecord.alternateSetting[i];
        if (!alternate)
            continue;
        PUSB_INTERFACE_DESCRIPTOR d =
            USBD_ParseConfigurationDescriptorEx(config, config, static_cast<LONG>(i), alternate, -1, -1, -1);
        if (!d)
        {
            use = 1;
            break;
        }
        for (ULONG e = 0; e < d->bNumEndpoints && !use; ++e)
        {
            EndpointAnalysis a;
            if (NT_SUCCESS(AnalyseEndpoint(config, d, e, &a)) && a.isAudioData && a.frequencyCount > 1 &&
                (a.endpointControls & 1))
                use = 1;
        }
    }
    mUseEndpointRateRequests = use;
}

NTSTATUS UsbTransport::SelectAlternateSettings(bool select)
{
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < 8; ++i)
    {
        const UCHAR alternate = mEndpointRecord.alternateSetting[i];
        if (!alternate)
            continue;
        status = SelectInterface(i, select ? alternate : 0);
        if (!NT_SUCCESS(status))
            break;
    }
    AssignChannelOffsets();
    mAlternateSettingsSelected = select ? 1 : 0;
    return status;
}

NTSTATUS UsbTransport::SelectInterface(ULONG interfaceNumber, UCHAR alternate)
{
    PUSB_CONFIGURATION_DESCRIPTOR config = SelectedConfiguration();
    PUSB_INTERFACE_DESCRIPTOR d =
        config ? USBD_ParseConfigurationDescriptorEx(config, config, static_cast<LONG>(interfaceNumber),
                                                     alternate, -1, -1, -1)
               : nullptr;
    if (!d)
        return STATUS_INVALID_PARAMETER;
    const ULONG endpoints = d->bNumEndpoints;
    const ULONG size = static_cast<ULONG>(offsetof(_URB_SELECT_INTERFACE, Interface) +
                                          offsetof(USBD_INTERFACE_INFORMATION, Pipes) +
                                          endpoints * sizeof(USBD_PIPE_INFORMATION));
    auto* urb = AllocateZeroed<URB>(size, kUrbTag);
    if (!urb)
        return STATUS_INSUFFICIENT_RESOURCES;
    urb->UrbHeader.Length = static_cast<USHORT>(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    auto& si = urb->UrbSelectInterface;
    si.ConfigurationHandle = mConfigurationHandle;
    si.Interface.Length = static_cast<USHORT>(offsetof(USBD_INTERFACE_INFORMATION, Pipes) +
                                              endpoints * sizeof(USBD_PIPE_INFORMATION));
    si.Interface.InterfaceNumber = static_cast<UCHAR>(interfaceNumber);
    si.Interface.AlternateSetting = alternate;
    for (ULONG e = 0; e < endpoints; ++e)
        si.Interface.Pipes[e].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    NTSTATUS status = SubmitUrbSync(urb);

    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
    ULONG kept = 0;
    for (ULONG i = 0; i < mPipeCount; ++i)
    {
        UsbPipe* p = mPipes[i];
        if (p->interfaceNumber == interfaceNumber)
            FreePipe(p, !p->analysis.isFeedback);
        else
            mPipes[kept++] = p;
    }
    for (ULONG i = kept; i < mPipeCount; ++i)
        mPipes[i] = nullptr;
    mPipeCount = kept;

    if (NT_SUCCESS(status) && alternate != 0)
    {
        const ULONG answered =
            si.Interface.NumberOfPipes < endpoints ? si.Interface.NumberOfPipes : endpoints;
        for (ULONG e = 0; e < answered && mPipeCount < kMaxPipes; ++e)
        {
            EndpointAnalysis a;
            if (!NT_SUCCESS(AnalyseEndpoint(config, d, e, &a)) || (!a.isAudioData && !a.isFeedback))
                continue;
            UsbPipe* pipe = CreatePipe(si.Interface.Pipes[e], interfaceNumber, alternate, a);
            if (!pipe)
            {
                status = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            if (a.isIn && a.isAudioData && a.channels && !NT_SUCCESS(AllocatePipeBuffers(pipe)))
            {
                FreePipe(pipe, false);
                status = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            mPipes[mPipeCount++] = pipe;
        }
    }
    KeReleaseInStackQueuedSpinLock(&lock);
    ExFreePoolWithTag(urb, kUrbTag);
    return status;
}

NTSTATUS UsbTransport::AnalyseEndpoint(PUSB_CONFIGURATION_DESCRIPTOR configuration,
                                       PUSB_INTERFACE_DESCRIPTOR interface, ULONG endpointIndex,
                                       EndpointAnalysis* analysis)
{
    enum class Kind
    {
        None,
        AudioStreaming,
        Midi,
        Interrupt,
    };
    std::memset(analysis, 0, sizeof *analysis);
    const auto* base = reinterpret_cast<const UCHAR*>(configuration);
    const auto* start = reinterpret_cast<const UCHAR*>(interface);
    const ULONG total = configuration->wTotalLength;
    if (start < base || start >= base + total)
        return STATUS_UNSUCCESSFUL;
    const ULONG bcdUsb = mDeviceDescriptor ? mDeviceDescriptor->bcdUSB : 0x0200;
    const ULONG endpointCount = interface->bNumEndpoints;

    Kind kind = Kind::None;
    bool seenInterface = false, found = false, controlsTaken = false;
    ULONG endpoint = 0;
    for (ULONG pos = static_cast<ULONG>(start - base); pos + 2 <= total;)
    {
        const UCHAR* d = base + pos;
        const ULONG length = d[0];
        if (length < 2 || pos + length > total)
            break;
        const UCHAR type = d[1];
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE && length >= sizeof(USB_INTERFACE_DESCRIPTOR))
        {
            if (seenInterface)
                break;
            seenInterface = true;
            const UCHAR cls = d[5], sub = d[6];
            if (cls == kClassHid)
                kind = Kind::Interrupt;
            else if (cls == kClassAudio || cls == kClassVendor)
                kind = sub == kSubclassAudioStreaming  ? Kind::AudioStreaming
                       : sub == kSubclassMidiStreaming ? Kind::Midi
                                                       : Kind::None;
            else
                return STATUS_UNSUCCESSFUL;
        }
        else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= sizeof(USB_ENDPOINT_DESCRIPTOR))
        {
            if (!found && endpoint == endpointIndex)
            {
                found = true;
                const UCHAR address = d[2], attributes = d[3];
                const bool in = USB_ENDPOINT_DIRECTION_IN(address);
                analysis->isIn = in ? 1 : 0;
                analysis->isOut = in ? 0 : 1;
                if (kind == Kind::AudioStreaming)
                {
                    const bool feedback = in && ((bcdUsb < 0x0200 && endpointCount > 1) ||
                                                 (bcdUsb >= 0x0200 && ((attributes >> 4) & 3) == 1));
                    analysis->isFeedback = feedback ? 1 : 0;
                    analysis->isAudioData = feedback ? 0 : 1;
                }
                else if (kind == Kind::Midi)
                    analysis->isMidi = 1;
                else if (kind == Kind::Interrupt)
                    analysis->isInterrupt = 1;
            }
            else if (found)
                controlsTaken = true; // a later endpoint's class descriptor is not ours
            ++endpoint;
        }
        else if (type == kCsInterface)
        {
            if (kind == Kind::AudioStreaming && length >= 3)
            {
                const UCHAR subtype = d[2];
                if (subtype == 1 && length == 16)
                    analysis->channels = d[10];
                else if (subtype == 2 && length == 6 && d[3] == 1)
                    analysis->subframeBytes = d[4];
                else if (subtype == 2 && length >= 8 && (d[3] == 1 || d[3] == 3 || d[3] == 15))
                {
                    analysis->channels = d[4];
                    analysis->subframeBytes = d[5];
                    analysis->frequencyCount = d[7];
                }
            }
            else if (kind != Kind::Midi)
                return STATUS_UNSUCCESSFUL;
        }
        else if (type == kCsEndpoint && found && !controlsTaken && length >= 4)
        {
            analysis->endpointControls = d[3];
            controlsTaken = true;
        }
        pos += length;
    }
    return found ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

UsbPipe* UsbTransport::CreatePipe(const USBD_PIPE_INFORMATION& info, ULONG interfaceNumber, UCHAR alternate,
                                  const EndpointAnalysis& analysis)
{
    auto* pipe = NewZeroed<UsbPipe>(kPipeTag);
    if (!pipe)
        return nullptr;
    pipe->info = info;
    pipe->interfaceNumber = interfaceNumber;
    pipe->alternateSetting = alternate;
    pipe->analysis = analysis;
    pipe->packetsPerMs = 1;
    if (mHighSpeed && analysis.isAudioData && info.Interval >= 1 && info.Interval <= 3)
        pipe->packetsPerMs = 8u >> (info.Interval - 1);
    pipe->expectedSlot = -1;
    KeInitializeEvent(&pipe->drained, NotificationEvent, FALSE);
    pipe->ownerTransport = this;
    return pipe;
}

void UsbTransport::FreeBufferSet(PUCHAR* buffers)
{
    for (ULONG i = 0; i < kMaxIsochSlots; ++i)
    {
        if (buffers[i])
            ExFreePoolWithTag(buffers[i], kDataTag);
        buffers[i] = nullptr;
    }
}

void UsbTransport::FreePipe(UsbPipe* pipe, bool saveBuffers)
{
    if (saveBuffers && pipe->buffers[0] && mSavedBufferCount < kMaxPipes)
    {
        SavedBuffers& s = mSavedBuffers[mSavedBufferCount++];
        s.interfaceNumber = pipe->interfaceNumber;
        s.alternateSetting = pipe->alternateSetting;
        s.endpointAddress = pipe->info.EndpointAddress;
        std::memcpy(s.buffers, pipe->buffers, sizeof s.buffers);
        s.bytesPerMs = pipe->bytesPerMs;
    }
    else
        FreeBufferSet(pipe->buffers);
    Delete(pipe, kPipeTag);
}

void UsbTransport::FreeAllPipes()
{
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
    for (ULONG i = 0; i < mPipeCount; ++i)
    {
        FreePipe(mPipes[i], false);
        mPipes[i] = nullptr;
    }
    mPipeCount = 0;
    for (ULONG i = 0; i < mSavedBufferCount; ++i)
        FreeBufferSet(mSavedBuffers[i].buffers);
    mSavedBufferCount = 0;
    mInStreamCount = mOutStreamCount = 0;
    KeReleaseInStackQueuedSpinLock(&lock);
}

NTSTATUS UsbTransport::AllocatePipeBuffers(UsbPipe* pipe)
{
    bool taken = false;
    for (ULONG i = mSavedBufferCount; i-- > 0;)
    {
        SavedBuffers& s = mSavedBuffers[i];
        if (s.interfaceNumber != pipe->interfaceNumber)
            continue;
        if (s.alternateSetting != pipe->alternateSetting)
            FreeBufferSet(s.buffers);
        else if (s.endpointAddress == pipe->info.EndpointAddress && !taken && !pipe->buffers[0])
        {
            std::memcpy(pipe->buffers, s.buffers, sizeof s.buffers);
            pipe->bytesPerMs = s.bytesPerMs;
            taken = true;
        }
        else
            continue;
        mSavedBuffers[i] = mSavedBuffers[--mSavedBufferCount];
    }
    if (taken || pipe->buffers[0])
        return STATUS_SUCCESS;
    pipe->bytesPerMs = pipe->info.MaximumPacketSize * pipe->packetsPerMs;
    const ULONG bytes = pipe->bytesPerMs * mBuffersPerMs;
    if (!bytes)
        return STATUS_UNSUCCESSFUL;
    for (ULONG i = 0; i < kMaxIsochSlots; ++i)
    {
        pipe->buffers[i] = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, bytes, kDataTag));
        if (!pipe->buffers[i])
        {
            FreeBufferSet(pipe->buffers);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    return STATUS_SUCCESS;
}

void UsbTransport::AssignChannelOffsets()
{
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
    ULONG inChannels = 0, outChannels = 0, inCount = 0, outCount = 0;
    for (ULONG i = 0; i < mPipeCount; ++i)
    {
        UsbPipe* p = mPipes[i];
        if (!p->analysis.isAudioData)
            continue;
        if (p->analysis.isIn)
        {
            p->channelOffset = inChannels;
            p->streamIndex = inCount++;
            inChannels += p->analysis.channels;
        }
        else
        {
            p->channelOffset = outChannels;
            p->streamIndex = outCount++;
            outChannels += p->analysis.channels;
        }
    }
    mInStreamCount = inCount;
    mOutStreamCount = outCount;
    KeReleaseInStackQueuedSpinLock(&lock);
}

void UsbTransport::FindClockEntities()
{
    mClockSourceId = mClockSourceFixed = mClockSelectorId = 0;
    PUSB_CONFIGURATION_DESCRIPTOR config = SelectedConfiguration();
    if (!mHighSpeed || !config)
        return;
    PUSB_INTERFACE_DESCRIPTOR ac =
        USBD_ParseConfigurationDescriptorEx(config, config, -1, -1, kClassAudio, kSubclassAudioControl, 0x20);
    if (!ac)
        return;
    const auto* base = reinterpret_cast<const UCHAR*>(config);
    const ULONG total = config->wTotalLength;
    const ULONG header = static_cast<ULONG>(reinterpret_cast<const UCHAR*>(ac) - base) + ac->bLength;
    if (header + 8 > total || base[header] < 8 || base[header + 1] != kCsInterface || base[header + 2] != 1)
        return;
    const ULONG end = header + ReadLe16(base + header + 6);
    if (end > total)
        return;
    bool haveSource = false, haveSelector = false;
    for (ULONG pos = header; pos + 3 <= end;)
    {
        const UCHAR* d = base + pos;
        const ULONG length = d[0];
        if (length == 0 || pos + length > end)
            break;
        if (d[1] == kCsInterface && length >= 3)
        {
            if (d[2] == 0x0A && length >= 8 && !haveSource)
            {
                haveSource = true;
                mClockSourceId = d[3];
                mClockSourceFixed = (d[4] & 3) == 1 ? 1 : 0;
            }
            else if (d[2] == 0x0B && length >= 5 && !haveSelector)
            {
                haveSelector = true;
                mClockSelectorId = d[3];
            }
        }
        pos += length;
    }
}

UsbPipe* UsbTransport::NextPipe(UsbPipe* previous, ULONG* index)
{
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
    ULONG next = 0;
    if (previous)
    {
        next = *index + 1;
        for (ULONG i = 0; i < mPipeCount; ++i)
            if (mPipes[i] == previous)
            {
                next = i + 1;
                break;
            }
    }
    UsbPipe* pipe = next < mPipeCount ? mPipes[next] : nullptr;
    *index = next;
    KeReleaseInStackQueuedSpinLock(&lock);
    return pipe;
}

UsbPipe* UsbTransport::LastPipe(bool (*match)(const UsbPipe&))
{
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
    UsbPipe* found = nullptr;
    for (ULONG i = 0; i < mPipeCount; ++i)
        if (match(*mPipes[i]))
            found = mPipes[i];
    KeReleaseInStackQueuedSpinLock(&lock);
    return found;
}

ULONG UsbTransport::GetPipeCount()
{
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
    const ULONG n = mPipeCount;
    KeReleaseInStackQueuedSpinLock(&lock);
    return n;
}

bool UsbTransport::GetPipe(ULONG index, PipeSummary* summary)
{
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
    const bool exists = index < mPipeCount;
    if (exists)
    {
        const UsbPipe& p = *mPipes[index];
        summary->info = p.info;
        summary->interfaceNumber = p.interfaceNumber;
        summary->alternateSetting = p.alternateSetting;
        summary->channelOffset = p.channelOffset;
        summary->streamIndex = p.streamIndex;
        summary->analysis = p.analysis;
        summary->packetsPerMs = p.packetsPerMs;
        summary->bytesPerMs = p.bytesPerMs;
        summary->hasBuffers = p.buffers[0] != nullptr;
        summary->inFlight = p.inFlight.load();
    }
    KeReleaseInStackQueuedSpinLock(&lock);
    return exists;
}

void UsbTransport::GetStreamPresence(bool* hasAudio, bool* hasMidi)
{
    bool audio = false, midi = false;
    {
        KLOCK_QUEUE_HANDLE lock;
        KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
        for (ULONG i = 0; i < mPipeCount; ++i)
        {
            audio = audio || mPipes[i]->analysis.isAudioData;
            midi = midi || mPipes[i]->analysis.isMidi;
        }
        KeReleaseInStackQueuedSpinLock(&lock);
    }
    PUSB_CONFIGURATION_DESCRIPTOR config = SelectedConfiguration();
    if (!mAlternateSettingsSelected && !audio && config)
    {
        for (ULONG i = 0; i < 8 && !audio; ++i)
        {
            const UCHAR alternate = mEndpointRecord.alternateSetting[i];
            PUSB_INTERFACE_DESCRIPTOR d =
                alternate ? USBD_ParseConfigurationDescriptorEx(config, config, static_cast<LONG>(i),
                                                                alternate, -1, -1, -1)
                          : nullptr;
            for (ULONG e = 0; d && e < d->bNumEndpoints && !audio; ++e)
            {
                EndpointAnalysis a;
                audio = NT_SUCCESS(AnalyseEndpoint(config, d, e, &a)) && a.isAudioData;
            }
        }
    }
    if (hasAudio)
        *hasAudio = audio;
    if (hasMidi)
        *hasMidi = midi;
}

NTSTATUS UsbTransport::PipeRequest(UsbPipe* pipe, USHORT function)
{
    auto* urb = AllocateZeroed<URB>(sizeof(_URB_PIPE_REQUEST), kUrbTag);
    if (!urb)
        return STATUS_INSUFFICIENT_RESOURCES;
    urb->UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    urb->UrbHeader.Function = function;
    urb->UrbPipeRequest.PipeHandle = pipe->info.PipeHandle;
    const NTSTATUS status = SubmitUrbSync(urb);
    ExFreePoolWithTag(urb, kUrbTag);
    return status;
}

NTSTATUS UsbTransport::GetTopologyAddress(PUSB_TOPOLOGY_ADDRESS address)
{
    if (!address)
        return STATUS_INVALID_PARAMETER;
    if (!mOwner->AcquireRemoveLock())
        return STATUS_UNSUCCESSFUL;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb = {};
    PDEVICE_OBJECT lower = mOwner->GetNextDeviceObject();
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_GET_TOPOLOGY_ADDRESS, lower, nullptr, 0,
                                             nullptr, 0, TRUE, &done, &iosb);
    if (!irp)
    {
        mOwner->ReleaseRemoveLock();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = address;
    NTSTATUS status = IoCallDriver(lower, irp);
    if (status == STATUS_PENDING)
    {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    mOwner->ReleaseRemoveLock();
    return status;
}

void UsbTransport::Release()
{
    // Nothing in flight may outlive the pipes it runs on.
    if (mRunning.load() || mMasterPipe)
        StopTransfers();
    StopMidiReading();
    StopInterruptReading();
    FreeDescriptors();
    FreeAllPipes();
    if (mMidiOutTransfer)
    {
        FreeTransfer(mMidiOutTransfer);
        mMidiOutTransfer = nullptr;
    }
    auto* urb = AllocateZeroed<URB>(offsetof(_URB_SELECT_CONFIGURATION, Interface), kUrbTag);
    if (urb)
    {
        urb->UrbHeader.Length = offsetof(_URB_SELECT_CONFIGURATION, Interface);
        urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
        SubmitUrbSync(urb);
        ExFreePoolWithTag(urb, kUrbTag);
    }
    mConfigurationHandle = nullptr;
    mAlternateSettingsSelected = 0;
    if (mSilence)
        ExFreePoolWithTag(mSilence, kDataTag);
    mSilence = nullptr;
    mSilenceBytes = 0;
    mClockSourceId = mClockSourceFixed = mClockSelectorId = 0;
    if (mHaveBusInterface)
    {
        mBusInterface.InterfaceDereference(mBusInterface.BusContext);
        mHaveBusInterface = false;
    }
}

// ---- Rates and class requests --------------------------------------------------------------------

NTSTATUS UsbTransport::ControlRequest(USHORT function, ULONG flags, UCHAR request, USHORT value, USHORT index,
                                      PVOID data, PULONG length)
{
    auto* urb = AllocateZeroed<URB>(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), kUrbTag);
    if (!urb)
        return STATUS_INSUFFICIENT_RESOURCES;
    urb->UrbHeader.Length = sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    urb->UrbHeader.Function = function;
    auto& r = urb->UrbControlVendorClassRequest;
    r.TransferFlags = flags;
    r.TransferBuffer = length && *length ? data : nullptr;
    r.TransferBufferLength = length ? *length : 0;
    r.Request = request;
    r.Value = value;
    r.Index = index;
    const NTSTATUS status = SubmitUrbSync(urb);
    if (NT_SUCCESS(status) && length)
        *length = r.TransferBufferLength;
    ExFreePoolWithTag(urb, kUrbTag);
    return status;
}

NTSTATUS UsbTransport::ClassInterfaceRequestEx(bool isSet, UCHAR request, USHORT value, USHORT index,
                                               PVOID data, PULONG length)
{
    KeWaitForSingleObject(&mControlMutex, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = ControlRequest(URB_FUNCTION_CLASS_INTERFACE,
                                           isSet ? USBD_TRANSFER_DIRECTION_OUT
                                                 : USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK,
                                           request, value, index, data, length);
    KeReleaseMutex(&mControlMutex, FALSE);
    return status;
}

NTSTATUS UsbTransport::ClassInterfaceRequest(USHORT value, USHORT index, PVOID data, ULONG length, bool isSet,
                                             bool memory)
{
    return ClassInterfaceRequestEx(isSet, memory ? kRequestMem : kRequestCur, value, index, data, &length);
}

NTSTATUS UsbTransport::ClassRangeRequest(USHORT value, USHORT index, PVOID data, PULONG length)
{
    return ClassInterfaceRequestEx(false, kRequestRange, value, index, data, length);
}

NTSTATUS UsbTransport::ClassRequest(ULONG transferFlags, const UCHAR* record, PVOID data)
{
    if (!record || !data)
        return STATUS_INVALID_PARAMETER;
    ULONG length = ReadLe32(record + 8);
    KeWaitForSingleObject(&mControlMutex, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = ControlRequest(URB_FUNCTION_CLASS_INTERFACE, transferFlags, record[0],
                                           static_cast<USHORT>(ReadLe16(record + 2)),
                                           static_cast<USHORT>(ReadLe16(record + 4)), data, &length);
    KeReleaseMutex(&mControlMutex, FALSE);
    return status;
}

NTSTATUS UsbTransport::SendCommand(USHORT value, USHORT index, UCHAR selector)
{
    return ControlRequest(URB_FUNCTION_CLASS_INTERFACE, USBD_TRANSFER_DIRECTION_OUT, selector ? 0xF2 : 0x00,
                          value, (index & 0x8000) ? 4 : index, nullptr, nullptr);
}

NTSTATUS UsbTransport::CommandAndCycle(bool cycle, USHORT value, USHORT index, UCHAR selector)
{
    NTSTATUS status = SendCommand(value, index, selector);
    if (status != STATUS_SUCCESS || !cycle)
        return status;
    for (int i = 0; i < 3; ++i)
    {
        if (!mOwner->AcquireRemoveLock())
            return STATUS_UNSUCCESSFUL;
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IO_STATUS_BLOCK iosb = {};
        PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_CYCLE_PORT, mOwner->GetNextDeviceObject(),
                                                 nullptr, 0, nullptr, 0, TRUE, &done, &iosb);
        if (!irp)
        {
            mOwner->ReleaseRemoveLock();
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        status = CallLowerDriver(irp, true);
        if (status == STATUS_PENDING)
        {
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            status = iosb.Status;
        }
        mOwner->ReleaseRemoveLock();
    }
    return status;
}

NTSTATUS UsbTransport::EndpointSampleRateRequest(UsbPipe* pipe, ULONG rate, bool isSet)
{
    UCHAR bytes[3] = {static_cast<UCHAR>(rate), static_cast<UCHAR>(rate >> 8),
                      static_cast<UCHAR>(rate >> 16)};
    ULONG length = sizeof bytes;
    return ControlRequest(URB_FUNCTION_CLASS_ENDPOINT,
                          isSet ? USBD_TRANSFER_DIRECTION_OUT
                                : USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK,
                          isSet ? kRequestCur : kRequestGetCur, kSamplingFrequencyControl,
                          pipe->info.EndpointAddress, bytes, &length);
}

void UsbTransport::SetRates(ULONG rate)
{
    mNominalRate.store(rate);
    mMeasuredRate.store(rate);
}

NTSTATUS UsbTransport::SetSampleRateUac1(ULONG rate, bool force)
{
    if (rate == mNominalRate.load() && !force)
        return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    if (mUseEndpointRateRequests)
    {
        const bool selectedHere = !mAlternateSettingsSelected;
        if (selectedHere)
            SelectAlternateSettings(true);
        UsbPipe* out = LastPipe([](const UsbPipe& p) { return p.analysis.isOut && p.analysis.isAudioData; });
        UsbPipe* in =
            LastPipe([](const UsbPipe& p) { return p.analysis.isIn && p.analysis.isAudioData != 0; });
        if (!out && !in)
            status = STATUS_UNSUCCESSFUL;
        for (UsbPipe* p : {out, in})
        {
            if (!NT_SUCCESS(status))
                break;
            if (p && p->analysis.frequencyCount != 1 && (p->analysis.endpointControls & 1))
                status = EndpointSampleRateRequest(p, rate, true);
        }
        if (selectedHere)
            SelectAlternateSettings(false);
    }
    if (NT_SUCCESS(status))
        SetRates(rate);
    return status;
}

NTSTATUS UsbTransport::SetSampleRateUac2(ULONG rate, bool force)
{
    if (rate == mNominalRate.load() && !force)
        return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    if (mClockSourceId && !mClockSourceFixed)
    {
        UCHAR bytes[4] = {static_cast<UCHAR>(rate), static_cast<UCHAR>(rate >> 8),
                          static_cast<UCHAR>(rate >> 16), static_cast<UCHAR>(rate >> 24)};
        ULONG length = sizeof bytes;
        status = ClassInterfaceRequestEx(true, kRequestCur, kSamplingFrequencyControl,
                                         static_cast<USHORT>(mClockSourceId << 8 | mAudioControlInterface),
                                         bytes, &length);
    }
    if (NT_SUCCESS(status))
        SetRates(rate);
    return status;
}

NTSTATUS UsbTransport::SetClockSelector(UCHAR value)
{
    if (!mClockSelectorId)
        return STATUS_SUCCESS;
    ULONG length = 1;
    return ClassInterfaceRequestEx(true, kRequestCur, kClockSelectorControl,
                                   static_cast<USHORT>(mClockSelectorId << 8 | mAudioControlInterface),
                                   &value, &length);
}

NTSTATUS UsbTransport::GetClockRange(PVOID buffer, PULONG length)
{
    if (!mClockSourceId)
        return STATUS_UNSUCCESSFUL;
    return ClassRangeRequest(kSamplingFrequencyControl,
                             static_cast<USHORT>(mClockSourceId << 8 | mAudioControlInterface), buffer,
                             length);
}

// ---- Transfer objects ----------------------------------------------------------------------------

BulkTransfer* UsbTransport::AllocateTransfer(UsbPipe* pipe)
{
    auto* t = NewZeroed<BulkTransfer>(kTransferTag);
    if (!t)
        return nullptr;
    t->pipe = pipe;
    t->urb = AllocateZeroed<URB>(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), kUrbTag);
    t->data =
        AllocateZeroed<UCHAR>(pipe->info.MaximumPacketSize ? pipe->info.MaximumPacketSize : 1, kDataTag);
    t->irp = AllocateIrp();
    if (!t->urb || !t->data || !t->irp)
    {
        FreeTransfer(t);
        return nullptr;
    }
    KeInitializeEvent(&t->done, NotificationEvent, FALSE);
    KeInitializeTimer(&t->retryTimer);
    return t;
}

void UsbTransport::FreeTransfer(BulkTransfer* t)
{
    if (t->irp)
        IoFreeIrp(t->irp);
    if (t->urb)
        ExFreePoolWithTag(t->urb, kUrbTag);
    if (t->data)
        ExFreePoolWithTag(t->data, kDataTag);
    Delete(t, kTransferTag);
}

static void BuildBulkUrb(BulkTransfer* t, ULONG length, bool in)
{
    InitialiseUrb(t->urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER);
    auto& r = t->urb->UrbBulkOrInterruptTransfer;
    r.PipeHandle = t->pipe->info.PipeHandle;
    r.TransferFlags = in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : USBD_TRANSFER_DIRECTION_OUT;
    r.TransferBuffer = t->data;
    r.TransferBufferLength = length;
}

// ---- Continuous reads ----------------------------------------------------------------------------

NTSTATUS UsbTransport::SubmitRead(UsbPipe* pipe, ULONG slot)
{
    BulkTransfer* t = AllocateTransfer(pipe);
    if (!t)
        return STATUS_INSUFFICIENT_RESOURCES;
    t->slot = slot;
    KeInitializeDpc(&t->retryDpc, &UsbTransport::OnReadRetry, t);
    if (!mOwner->AcquireRemoveLock())
    {
        FreeTransfer(t);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    pipe->reads[slot] = t;
    pipe->inFlight.fetch_add(1);
    SendRead(t);
    return STATUS_SUCCESS;
}

void UsbTransport::SendRead(BulkTransfer* t)
{
    BuildBulkUrb(t, t->pipe->info.MaximumPacketSize,
                 USB_ENDPOINT_DIRECTION_IN(t->pipe->info.EndpointAddress));
    SetUrbLocation(t->irp, t->urb, &UsbTransport::OnReadCompletion, t);
    IoCallDriver(mOwner->GetNextDeviceObject(), t->irp);
}

NTSTATUS UsbTransport::OnReadCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* t = static_cast<BulkTransfer*>(context);
    UsbPipe* pipe = t->pipe;
    UsbTransport* self = pipe->ownerTransport;
    const NTSTATUS status = irp->IoStatus.Status;
    const bool succeeded = NT_SUCCESS(status) && USBD_SUCCESS(t->urb->UrbHeader.Status);
    if (succeeded)
    {
        // Only what the device actually sent is input; a failed read's buffer holds nothing.
        t->errors = 0;
        const ULONG length = t->urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
        if (length && pipe->analysis.isMidi && self->mMidiInCallback)
            self->mMidiInCallback(self->mMidiInContext, 0, t->data, length);
        else if (length && pipe->analysis.isInterrupt && self->mInterruptInCallback)
            self->mInterruptInCallback(self->mInterruptInContext, t->data, length);
    }
    if (EndsTransfer(status) || pipe->readsStopping.load() || std::atomic_ref<BOOLEAN>(irp->Cancel).load())
    {
        self->EndRead(t);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    if (succeeded)
    {
        self->SendRead(t);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // A pipe that keeps failing is tried again after a pause, a bounded number of times.
    if (++t->errors > kReadErrorLimit)
    {
        self->EndRead(t);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    KeSetTimer(&t->retryTimer, RelativeMs(kReadRetryDelayMs), &t->retryDpc);
    if (pipe->readsStopping.load() && KeCancelTimer(&t->retryTimer))
        self->EndRead(t);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void UsbTransport::OnReadRetry(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* t = static_cast<BulkTransfer*>(context);
    UsbTransport* self = t->pipe->ownerTransport;
    if (t->pipe->readsStopping.load())
        self->EndRead(t);
    else
        self->SendRead(t);
}

// The IRP stays with the transfer object until the stop routine frees both.
void UsbTransport::EndRead(BulkTransfer* t)
{
    UsbPipe* pipe = t->pipe;
    UsbTransport* self = pipe->ownerTransport;
    if (pipe->inFlight.fetch_sub(1) == 1)
        KeSetEvent(&pipe->drained, IO_NO_INCREMENT, FALSE);
    self->mOwner->ReleaseRemoveLock();
}

void UsbTransport::StopReads(UsbPipe* pipe)
{
    pipe->readsStopping.store(true);
    for (BulkTransfer* t : pipe->reads)
    {
        if (!t)
            continue;
        if (KeCancelTimer(&t->retryTimer))
            EndRead(t);
        else
            IoCancelIrp(t->irp);
    }
    KeWaitForSingleObject(&pipe->drained, Executive, KernelMode, FALSE, nullptr);
    KeFlushQueuedDpcs();
    for (BulkTransfer*& t : pipe->reads)
    {
        if (t)
            FreeTransfer(t);
        t = nullptr;
    }
    pipe->readsStopping.store(false);
}

// Holds the pipe's in-flight count while its reads go down, so that an early end of one
// cannot signal the pipe drained before the others are counted.
NTSTATUS UsbTransport::StartReads(UsbPipe* pipe, ULONG reads)
{
    if (reads > kReadsPerPipe)
        reads = kReadsPerPipe;
    PipeRequest(pipe, URB_FUNCTION_ABORT_PIPE);
    KeClearEvent(&pipe->drained);
    pipe->inFlight.store(1);
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG slot = 0; slot < reads; ++slot)
    {
        const NTSTATUS s = SubmitRead(pipe, slot);
        if (!NT_SUCCESS(s))
            status = s;
    }
    if (pipe->inFlight.fetch_sub(1) == 1)
        KeSetEvent(&pipe->drained, IO_NO_INCREMENT, FALSE);
    return status;
}

NTSTATUS UsbTransport::StartInterruptReading(InterruptInCallback callback, ULONG readsPerPipe, PVOID context)
{
    mInterruptInCallback = callback;
    mInterruptInContext = context;
    if (mInterruptReading)
        return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    ULONG index = 0;
    for (UsbPipe* p = NextPipe(nullptr, &index); p; p = NextPipe(p, &index))
        if (p->analysis.isInterrupt && p->analysis.isIn && IsBulkOrInterrupt(*p))
        {
            const NTSTATUS s = StartReads(p, readsPerPipe);
            if (!NT_SUCCESS(s))
                status = s;
        }
    mInterruptReading = 1;
    return status;
}

void UsbTransport::StopInterruptReading()
{
    if (!mInterruptReading)
        return;
    ULONG index = 0;
    for (UsbPipe* p = NextPipe(nullptr, &index); p; p = NextPipe(p, &index))
        if (p->analysis.isInterrupt && p->analysis.isIn && IsBulkOrInterrupt(*p))
            StopReads(p);
    mInterruptReading = 0;
}

NTSTATUS UsbTransport::StartMidiReading(MidiInCallback callback, PVOID context)
{
    mMidiInCallback = callback;
    mMidiInContext = context;
    if (mMidiReading)
        return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    ULONG index = 0;
    for (UsbPipe* p = NextPipe(nullptr, &index); p; p = NextPipe(p, &index))
    {
        if (!p->analysis.isMidi || !IsBulkOrInterrupt(*p))
            continue;
        if (p->analysis.isIn)
        {
            const NTSTATUS s = StartReads(p, kReadsPerPipe);
            if (!NT_SUCCESS(s))
                status = s;
        }
        else
            KeSetEvent(&p->drained, IO_NO_INCREMENT, FALSE);
    }
    LARGE_INTEGER settle = RelativeMs(10);
    KeDelayExecutionThread(KernelMode, FALSE, &settle);
    mMidiReading = 1;
    return status;
}

void UsbTransport::StopMidiReading()
{
    if (!mMidiReading)
        return;
    ULONG index = 0;
    for (UsbPipe* p = NextPipe(nullptr, &index); p; p = NextPipe(p, &index))
    {
        if (!p->analysis.isMidi || !IsBulkOrInterrupt(*p))
            continue;
        if (p->analysis.isIn)
        {
            StopReads(p);
            continue;
        }
        LARGE_INTEGER wait = RelativeMs(1000);
        if (KeWaitForSingleObject(&p->drained, Executive, KernelMode, FALSE, &wait) == STATUS_TIMEOUT)
        {
            PipeRequest(p, URB_FUNCTION_ABORT_PIPE);
            wait = RelativeMs(1000);
            KeWaitForSingleObject(&p->drained, Executive, KernelMode, FALSE, &wait);
        }
    }
    mMidiReading = 0;
}

// ---- Interrupt OUT and MIDI OUT ------------------------------------------------------------------

NTSTATUS UsbTransport::OnOutCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* t = static_cast<BulkTransfer*>(context);
    UsbPipe* pipe = t->pipe;
    UsbTransport* self = pipe->ownerTransport;
    t->status = irp->IoStatus.Status;
    if (pipe->analysis.isMidi && pipe->midiOutPending.fetch_sub(1) == 1)
        KeSetEvent(&pipe->drained, IO_NO_INCREMENT, FALSE);
    self->mOwner->ReleaseRemoveLock();
    // A waiting caller owns the transfer from here on.
    if (t->waiter)
        KeSetEvent(&t->done, IO_NO_INCREMENT, FALSE);
    else
        self->FreeTransfer(t);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS UsbTransport::SendInterruptOut(const UCHAR* bytes, ULONG length)
{
    UsbPipe* pipe =
        LastPipe([](const UsbPipe& p) { return p.analysis.isInterrupt && p.analysis.isOut != 0; });
    if (!pipe)
        return STATUS_UNSUCCESSFUL;
    if (length > pipe->info.MaximumPacketSize || (length && !bytes))
        return STATUS_INVALID_PARAMETER;
    BulkTransfer* t = AllocateTransfer(pipe);
    if (!t)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (length)
        std::memcpy(t->data, bytes, length);
    t->filled = length;
    if (!mOwner->AcquireRemoveLock())
    {
        FreeTransfer(t);
        return STATUS_UNSUCCESSFUL;
    }
    BuildBulkUrb(t, length, false);
    SetUrbLocation(t->irp, t->urb, &UsbTransport::OnOutCompletion, t);
    const NTSTATUS status = IoCallDriver(mOwner->GetNextDeviceObject(), t->irp);
    return status == STATUS_PENDING ? STATUS_SUCCESS : status;
}

static bool IsMidiOut(const UsbPipe& p)
{
    return p.analysis.isMidi && p.analysis.isOut && IsBulkOrInterrupt(p);
}

NTSTATUS UsbTransport::QueueMidiEvent(const UCHAR* event, UCHAR cable)
{
    if (!event)
        return STATUS_INVALID_PARAMETER;
    BulkTransfer* full = nullptr;
    {
        KLOCK_QUEUE_HANDLE lock;
        KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
        UsbPipe* pipe = nullptr;
        for (ULONG i = 0; i < mPipeCount; ++i)
            if (IsMidiOut(*mPipes[i]))
                pipe = mPipes[i];
        if (!pipe || pipe->info.MaximumPacketSize < 4)
        {
            KeReleaseInStackQueuedSpinLock(&lock);
            return STATUS_UNSUCCESSFUL;
        }
        if (!mMidiOutTransfer)
            mMidiOutTransfer = AllocateTransfer(pipe);
        BulkTransfer* t = mMidiOutTransfer;
        if (!t)
        {
            KeReleaseInStackQueuedSpinLock(&lock);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        UCHAR* packet = t->data + t->filled;
        packet[0] = static_cast<UCHAR>(cable << 4 | (event[0] & 0x0F));
        packet[1] = event[1];
        packet[2] = event[2];
        packet[3] = event[3];
        t->filled += 4;
        if (t->pipe->info.MaximumPacketSize - t->filled < 4)
        {
            full = t;
            mMidiOutTransfer = nullptr;
        }
        KeReleaseInStackQueuedSpinLock(&lock);
    }
    if (!full)
        return STATUS_SUCCESS;
    const NTSTATUS status = SendMidiTransfer(full);
    return NT_SUCCESS(status) ? 1 : status;
}

NTSTATUS UsbTransport::FlushMidiOut()
{
    BulkTransfer* t;
    {
        KLOCK_QUEUE_HANDLE lock;
        KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
        t = mMidiOutTransfer && mMidiOutTransfer->filled ? mMidiOutTransfer : nullptr;
        if (t)
            mMidiOutTransfer = nullptr;
        KeReleaseInStackQueuedSpinLock(&lock);
    }
    return t ? SendMidiTransfer(t) : STATUS_SUCCESS;
}

// The completion frees the transfer unless a caller waits for it; a waiter that gives up
// cancels the IRP and still waits for the completion, so neither frees under the other.
NTSTATUS UsbTransport::SendMidiTransfer(BulkTransfer* t)
{
    UsbPipe* pipe = t->pipe;
    BuildBulkUrb(t, t->filled, false);
    t->waiter = KeGetCurrentIrql() == PASSIVE_LEVEL;
    KeClearEvent(&t->done);
    if (!mOwner->AcquireRemoveLock())
    {
        FreeTransfer(t);
        return STATUS_UNSUCCESSFUL;
    }
    pipe->midiOutPending.fetch_add(1);
    KeClearEvent(&pipe->drained);
    SetUrbLocation(t->irp, t->urb, &UsbTransport::OnOutCompletion, t);
    NTSTATUS status = IoCallDriver(mOwner->GetNextDeviceObject(), t->irp);
    if (!t->waiter)
        return status == STATUS_PENDING ? STATUS_SUCCESS : status;
    LARGE_INTEGER timeout = RelativeMs(kMidiOutTimeoutMs);
    if (KeWaitForSingleObject(&t->done, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT)
    {
        IoCancelIrp(t->irp);
        KeWaitForSingleObject(&t->done, Executive, KernelMode, FALSE, nullptr);
        status = STATUS_IO_TIMEOUT;
    }
    else
        status = t->status;
    FreeTransfer(t);
    return status;
}

LONG UsbTransport::GetPendingMidiOut()
{
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
    UsbPipe* pipe = mMidiOutTransfer ? mMidiOutTransfer->pipe : nullptr;
    for (ULONG i = 0; i < mPipeCount && !mMidiOutTransfer; ++i)
        if (IsMidiOut(*mPipes[i]))
            pipe = mPipes[i];
    const LONG pending = pipe ? pipe->midiOutPending.load() : 0;
    KeReleaseInStackQueuedSpinLock(&lock);
    return pending;
}
