// The USB configuration and the alternate settings of the streaming interfaces, the analysis of
// each endpoint, and the clock entities of the audio control interface.
#include "Device/Streaming/Usb/Transport/TransportInternal.h"

using namespace transport;

namespace
{
// Interface numbers tried while looking for the configuration's interfaces.
constexpr ULONG kInterfaceNumberLimit = 257;
// At or above this bcdUSB the usage bits of an endpoint decide whether it is feedback; below it
// AnalyseEndpoint goes by direction and endpoint count.
constexpr USHORT kUsb20 = 0x0200;
constexpr UCHAR kUsageFeedback = 1; // bmAttributes bits 4-5 of an isochronous endpoint

// Audio streaming class descriptors: subtypes, the lengths that tell the class versions apart,
// and the offsets of the fields read.
constexpr UCHAR kSubtypeAsGeneral = 1;
constexpr UCHAR kSubtypeFormatType = 2;
// Class 2.0 makes this descriptor 16 bytes long, while the class 1.0 form has 7 and no channel
// count, so an exact length match tells them apart.
constexpr ULONG kAsGeneral20Bytes = 16;
constexpr ULONG kAsGeneral20Channels = 10;
constexpr ULONG kFormatType20Bytes = 6;
constexpr ULONG kFormatType20SubslotSize = 4;
// A class 1.0 format descriptor has 8 fixed bytes followed by its list of rates, so its length is
// tested as a minimum; the 6-byte class 2.0 form can never reach it.
constexpr ULONG kFormatType10MinBytes = 8;
constexpr ULONG kFormatType10Channels = 4;
constexpr ULONG kFormatType10SubframeSize = 5;
constexpr ULONG kFormatType10FrequencyType = 7;
constexpr UCHAR kFormatTypeI = 1;
constexpr UCHAR kFormatTypeIII = 3;
constexpr UCHAR kFormatTypeIIIExtended = 15;

// Audio control class 2.0 descriptors.
constexpr UCHAR kProtocolAudio20 = 0x20;
constexpr UCHAR kSubtypeHeader = 1;
constexpr ULONG kHeaderMinBytes = 8;
constexpr ULONG kHeaderTotalLength = 6;
constexpr UCHAR kSubtypeClockSource = 0x0A;
constexpr ULONG kClockSourceBytes = 8;
// The low two bits of a clock source's attributes give its type: 0x05 & 3 is 1, an internal fixed
// clock, while 0x07 & 3 is 3 and is not.
constexpr UCHAR kClockTypeMask = 3;
constexpr UCHAR kClockInternalFixed = 1;
constexpr UCHAR kSubtypeClockSelector = 0x0B;
constexpr ULONG kClockSelectorBytes = 5;
} // namespace

// Gives null for an index outside the table as well as for a slot that ReadDescriptors left empty,
// so callers test the pointer before they parse.
PUSB_CONFIGURATION_DESCRIPTOR UsbTransport::SelectedConfiguration() const
{
    return mSelectedConfiguration < kMaxConfigurations ? mConfigurationDescriptors[mSelectedConfiguration]
                                                       : nullptr;
}

// Reads the descriptors, selects the configuration at alternate setting 0, and only then applies
// the record. With keepAlternateSettings the record's settings are selected here and stay
// selected; without it the interfaces are left at 0 and mManageAlternateSettings is set.
NTSTATUS UsbTransport::SelectConfiguration(ULONG index, const EndpointRecord* record,
                                           USHORT audioControlInterface, bool keepAlternateSettings)
{
    mAudioControlInterface = audioControlInterface;
    QueryBusInterface();
    NTSTATUS status = ReadDescriptors();
    if (!NT_SUCCESS(status))
        return status;
    // This check has to follow ReadDescriptors, which fills the table it looks into. A
    // configuration that could not be read shows up here as a null entry.
    if (index >= kMaxConfigurations || !mConfigurationDescriptors[index] || !record)
        return STATUS_INVALID_PARAMETER;
    mSelectedConfiguration = index;
    PUSB_CONFIGURATION_DESCRIPTOR config = mConfigurationDescriptors[index];

    // One entry more than there are interfaces: the zeroed last one, with its null descriptor, is
    // the end mark USBD_CreateConfigurationRequestEx looks for.
    auto* list = AllocateZeroed<USBD_INTERFACE_LIST_ENTRY>(
        (config->bNumInterfaces + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY), kInterfaceListTag);
    if (!list)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG found = 0;
    status = BuildInterfaceList(config, list, &found);
    if (NT_SUCCESS(status))
        status = CreateConfigurationPipes(config, list, found);
    ExFreePoolWithTag(list, kInterfaceListTag);

    mManageAlternateSettings = keepAlternateSettings ? 0 : 1;
    mFeedbackEnabled = record->feedbackEnabled ? 1 : 0;
    mFeedbackLossTolerated = record->feedbackLossTolerated ? 1 : 0;
    if (!NT_SUCCESS(status))
        return status;
    // The record must be in place before the next calls, because SelectAlternateSettings takes its
    // interfaces and settings from the member copy and not from the argument.
    SetEndpointRecord(record);
    // Going to setting 0 drops the pipes recorded for the interfaces the record names, and
    // SelectInterface creates none for that setting.
    SelectAlternateSettings(false);
    if (keepAlternateSettings)
        status = SelectAlternateSettings(true);
    FindClockEntities();
    return status;
}

// Alternate setting 0 of every interface of the configuration, in number order, noting the
// streaming interfaces among them.
NTSTATUS UsbTransport::BuildInterfaceList(PUSB_CONFIGURATION_DESCRIPTOR config, PUSBD_INTERFACE_LIST_ENTRY list,
                                          ULONG* found)
{
    const ULONG interfaces = config->bNumInterfaces;
    mHasAudioStreaming = mHasMidiStreaming = 0;
    *found = 0;
    // Interface numbers may have gaps, so they are probed one by one until the promised count is
    // reached. With bNumInterfaces 3 and numbers 0, 2 and 5 the loop ends after number 5 with
    // entries 0 to 2 filled. If the descriptors hold fewer interfaces than promised, the probe
    // limit ends the search with a failure.
    for (ULONG number = 0; *found < interfaces; ++number)
    {
        if (number >= kInterfaceNumberLimit)
            return STATUS_UNSUCCESSFUL;
        // The arguments of -1 match any class, subclass and protocol; only the number and setting
        // 0 are fixed.
        PUSB_INTERFACE_DESCRIPTOR d =
            USBD_ParseConfigurationDescriptorEx(config, config, static_cast<LONG>(number), 0, -1, -1, -1);
        if (!d)
            continue;
        list[(*found)++].InterfaceDescriptor = d;
        if (d->bInterfaceClass == kClassAudio && d->bInterfaceSubClass == kSubclassAudioStreaming)
            mHasAudioStreaming = 1;
        if (d->bInterfaceClass == kClassAudio && d->bInterfaceSubClass == kSubclassMidiStreaming)
            mHasMidiStreaming = 1;
    }
    return STATUS_SUCCESS;
}

// Selects the configuration and records a pipe for every endpoint of its interfaces at
// alternate setting 0, in place of any pipes recorded before.
NTSTATUS UsbTransport::CreateConfigurationPipes(PUSB_CONFIGURATION_DESCRIPTOR config,
                                                PUSBD_INTERFACE_LIST_ENTRY list, ULONG found)
{
    // This also points each entry's Interface at its part of the URB, so the URB must live until
    // the loop below has read the pipe information.
    PURB urb = USBD_CreateConfigurationRequestEx(config, list);
    if (!urb)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = SubmitUrbSync(urb);
    if (!NT_SUCCESS(status))
    {
        ExFreePool(urb);
        return status;
    }
    mConfigurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;

    // The old pipes go only after the bus driver has accepted the new configuration; a failed
    // request returns above with the list untouched.
    FreeAllPipes();
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
    for (ULONG i = 0; i < found; ++i)
    {
        PUSB_INTERFACE_DESCRIPTOR d = list[i].InterfaceDescriptor;
        PUSBD_INTERFACE_INFORMATION info = list[i].Interface;
        // An interface without endpoints at setting 0, as streaming interfaces commonly have, adds
        // no pipe here; SelectInterface adds its pipes later.
        if (!info || !d->bNumEndpoints)
            continue;
        // Position p is used both for the pipe and for the endpoint descriptor. A full table ends
        // the loop without an error, whereas a pipe that cannot be created stops the remaining
        // interfaces too and is reported; the pipes already recorded stay in the list.
        for (ULONG p = 0; p < info->NumberOfPipes && mPipeCount < kMaxPipes && NT_SUCCESS(status); ++p)
        {
            EndpointAnalysis analysis;
            // An endpoint that cannot be classified still gets a pipe, with every property zero.
            // This happens for an audio control interface, whose class descriptors make the
            // analysis fail.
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
    ExFreePool(urb);
    return status;
}

// Copies the record and, on a bus that is not high speed, works out whether sample rates are to be
// set by requests to the endpoint. On a high-speed bus, or with no configuration selected,
// mUseEndpointRateRequests keeps its value.
void UsbTransport::SetEndpointRecord(const EndpointRecord* record)
{
    if (!record)
        return;
    mEndpointRecord = *record;
    PUSB_CONFIGURATION_DESCRIPTOR config = SelectedConfiguration();
    if (mHighSpeed || !config)
        return;
    UCHAR use = 0;
    for (ULONG i = 0; i < kRecordInterfaces && !use; ++i)
    {
        // The array index is the interface number, and a setting of 0 marks an interface the
        // record does not use.
        const UCHAR alternate = mEndpointRecord.alternateSetting[i];
        if (!alternate)
            continue;
        PUSB_INTERFACE_DESCRIPTOR d =
            USBD_ParseConfigurationDescriptorEx(config, config, static_cast<LONG>(i), alternate, -1, -1, -1);
        if (!d)
        {
            // With no descriptor to judge by, the requests are taken to be needed.
            use = 1;
            break;
        }
        for (ULONG e = 0; e < d->bNumEndpoints && !use; ++e)
        {
            EndpointAnalysis a;
            // One discrete rate leaves nothing to choose, so at least two are required along with
            // the endpoint's own rate control bit. An endpoint listing 44100 and 48000 has a
            // frequencyCount of 2 and qualifies if that bit is set. A continuous range is coded as
            // 0 and does not qualify.
            if (NT_SUCCESS(AnalyseEndpoint(config, d, e, &a)) && a.isAudioData && a.frequencyCount > 1 &&
                (a.endpointControls & kSamplingFrequencyControlBit))
                use = 1;
        }
    }
    mUseEndpointRateRequests = use;
}

// Moves each interface named in the record to its recorded setting, or back to 0, and stops at the
// first failure.
NTSTATUS UsbTransport::SelectAlternateSettings(bool select)
{
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < kRecordInterfaces; ++i)
    {
        const UCHAR alternate = mEndpointRecord.alternateSetting[i];
        if (!alternate)
            continue;
        status = SelectInterface(i, select ? alternate : 0);
        if (!NT_SUCCESS(status))
            break;
    }
    // Runs after a failure as well, since SelectInterface may have changed the pipe list by then.
    // The flag below tells GetStreamPresence which direction was last asked for.
    AssignChannelOffsets();
    mAlternateSettingsSelected = select ? 1 : 0;
    return status;
}

// Sends the select-interface request and then rebuilds this interface's part of the pipe list;
// pipes of other interfaces keep their order. New pipes are made only for audio data and feedback
// endpoints of a nonzero setting.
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
    // The URB ends in an array of pipe entries, so its size follows the endpoint count. Counting
    // from the offset of Pipes leaves out the entry the structure already declares, and zero
    // endpoints give a request with no pipe entries.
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
    // The interface's old pipes leave the list whether or not the request succeeded. The others
    // are moved down: if entries 1 and 2 of four belong to this interface, entry 3 moves to 1 and
    // kept ends at 2.
    for (ULONG i = 0; i < mPipeCount; ++i)
    {
        UsbPipe* p = mPipes[i];
        if (p->interfaceNumber == interfaceNumber)
            FreePipe(p, !p->analysis.isFeedback);
        else
            mPipes[kept++] = p;
    }
    // Clears the slots behind the kept pipes, which still point at freed pipes or at ones that
    // have moved.
    for (ULONG i = kept; i < mPipeCount; ++i)
        mPipes[i] = nullptr;
    mPipeCount = kept;

    if (NT_SUCCESS(status) && alternate != 0)
    {
        // The lower driver writes NumberOfPipes; taking the smaller count keeps the loop within
        // the entries allocated above.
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
            // Only IN audio data pipes with a known channel count get buffers here. The pipe is
            // not in the list yet, so on failure it has to be freed by hand; pipes added before it
            // remain.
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

// Walks the raw descriptors from the given interface up to the next interface descriptor and
// collects what concerns one endpoint, counted from 0 in descriptor order. Format descriptors come
// before the endpoint, so their values are gathered before it is found. On failure the output may
// be partly filled and must not be used.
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
    // The interface must point into this configuration's block, because the walk works with
    // offsets from its start.
    if (start < base || start >= base + total)
        return STATUS_UNSUCCESSFUL;
    // Without a device descriptor the USB 2.0 rule for feedback applies.
    const ULONG bcdUsb = mDeviceDescriptor ? mDeviceDescriptor->bcdUSB : kUsb20;
    const ULONG endpointCount = interface->bNumEndpoints;

    Kind kind = Kind::None;
    bool seenInterface = false, found = false, controlsTaken = false;
    ULONG endpoint = 0;
    for (ULONG pos = static_cast<ULONG>(start - base); pos + 2 <= total;)
    {
        const UCHAR* d = base + pos;
        const ULONG length = d[0];
        // A length below 2 could not even cover the length and type bytes, and 0 would keep the
        // loop in place. A descriptor running past the total also ends the walk; an endpoint found
        // before that still counts.
        if (length < 2 || pos + length > total)
            break;
        const UCHAR type = d[1];
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE && length >= sizeof(USB_INTERFACE_DESCRIPTOR))
        {
            // The second interface descriptor belongs to another interface or setting, whose
            // endpoints must not be counted here.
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
                    // Before USB 2.0, an IN endpoint that shares its interface with another is
                    // taken as feedback, while a lone IN endpoint is capture data. From 2.0 on the
                    // usage bits decide: attributes 0x11 give (0x11 >> 4) & 3 = 1, feedback, and
                    // 0x25 give 2, which counts as audio data.
                    const bool feedback = in && ((bcdUsb < kUsb20 && endpointCount > 1) ||
                                                 (bcdUsb >= kUsb20 && ((attributes >> 4) & 3) == kUsageFeedback));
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
                // The exact length keeps a class 1.0 descriptor, which has no channel field, from
                // being read at offset 10.
                if (subtype == kSubtypeAsGeneral && length == kAsGeneral20Bytes)
                    analysis->channels = d[kAsGeneral20Channels];
                else if (subtype == kSubtypeFormatType && length == kFormatType20Bytes && d[3] == kFormatTypeI)
                    analysis->subframeBytes = d[kFormatType20SubslotSize];
                else if (subtype == kSubtypeFormatType && length >= kFormatType10MinBytes &&
                         (d[3] == kFormatTypeI || d[3] == kFormatTypeIII || d[3] == kFormatTypeIIIExtended))
                {
                    // The class 1.0 format descriptor holds channels, subframe size and rate count
                    // together. Bytes 2, 3 and 1 at offsets 4, 5 and 7 mean stereo, 3 bytes per
                    // sample and one rate.
                    analysis->channels = d[kFormatType10Channels];
                    analysis->subframeBytes = d[kFormatType10SubframeSize];
                    analysis->frequencyCount = d[kFormatType10FrequencyType];
                }
            }
            else if (kind != Kind::Midi)
                return STATUS_UNSUCCESSFUL;
        }
        else if (type == kCsEndpoint && found && !controlsTaken && length >= 4)
        {
            // Only the first class endpoint descriptor after the wanted endpoint is taken; byte 3
            // holds the control bits that SetEndpointRecord tests for audio endpoints.
            analysis->endpointControls = d[3];
            controlsTaken = true;
        }
        pos += length;
    }
    return found ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Finds the first clock source and first clock selector of an audio class 2.0 control interface.
// The fields are cleared first, so an early return leaves them at 0, meaning none found.
void UsbTransport::FindClockEntities()
{
    mClockSourceId = mClockSourceFixed = mClockSelectorId = 0;
    PUSB_CONFIGURATION_DESCRIPTOR config = SelectedConfiguration();
    if (!mHighSpeed || !config)
        return;
    PUSB_INTERFACE_DESCRIPTOR ac =
        USBD_ParseConfigurationDescriptorEx(config, config, -1, -1, kClassAudio, kSubclassAudioControl, kProtocolAudio20);
    if (!ac)
        return;
    const auto* base = reinterpret_cast<const UCHAR*>(config);
    const ULONG total = config->wTotalLength;
    // The class header must directly follow the control interface descriptor. With that interface
    // at offset 17 and 9 bytes long, the header is expected at 26.
    const ULONG header = static_cast<ULONG>(reinterpret_cast<const UCHAR*>(ac) - base) + ac->bLength;
    if (header + kHeaderMinBytes > total || base[header] < kHeaderMinBytes || base[header + 1] != kCsInterface || base[header + 2] != kSubtypeHeader)
        return;
    // The header's own total covers all class descriptors of the control interface, so it bounds
    // the walk: a header at 26 with a total of 64 gives an end of 90. A total reaching past the
    // configuration is rejected.
    const ULONG end = header + LittleEndian::Read16(base + header + kHeaderTotalLength);
    if (end > total)
        return;
    bool haveSource = false, haveSelector = false;
    for (ULONG pos = header; pos + 3 <= end;)
    {
        const UCHAR* d = base + pos;
        const ULONG length = d[0];
        // A zero length would never advance, and a descriptor crossing the end would be read
        // beyond the control interface's share.
        if (length == 0 || pos + length > end)
            break;
        if (d[1] == kCsInterface && length >= 3)
        {
            if (d[2] == kSubtypeClockSource && length >= kClockSourceBytes && !haveSource)
            {
                haveSource = true;
                mClockSourceId = d[3];
                mClockSourceFixed = (d[4] & kClockTypeMask) == kClockInternalFixed ? 1 : 0;
            }
            else if (d[2] == kSubtypeClockSelector && length >= kClockSelectorBytes && !haveSelector)
            {
                haveSelector = true;
                mClockSelectorId = d[3];
            }
        }
        pos += length;
    }
}

// Reports audio and MIDI from the recorded pipes, and falls back to the descriptors for audio
// while the alternate settings are not selected. Either output pointer may be null.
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
    // At setting 0 an audio interface may have no pipes although the device can stream, so the
    // settings named in the record are analysed without selecting them. MIDI has no such fallback,
    // as its pipes are recorded at setting 0.
    if (!mAlternateSettingsSelected && !audio && config)
    {
        for (ULONG i = 0; i < kRecordInterfaces && !audio; ++i)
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
