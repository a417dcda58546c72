// Requests to the audio function: the sample rate (per endpoint for audio class 1, to the clock
// source for class 2), the clock selector and range, the pass-through class requests, the
// commands that may cycle the port, and the topology address.
#include "Device/Streaming/Usb/Transport/TransportInternal.h"

using namespace transport;

namespace
{
// Audio class 2 uses CUR for both directions and lets the request type tell them apart. Class 1
// has a separate code for reading, with the top bit set.
constexpr UCHAR kRequestCur = 0x01;
constexpr UCHAR kRequestRange = 0x02;
constexpr UCHAR kRequestMem = 0x03;
constexpr UCHAR kRequestGetCur = 0x81;
// wValue carries the control selector in its high byte. This and the next constant can be equal
// because they address different entities, a clock source and a clock selector.
constexpr USHORT kSamplingFrequencyControl = 0x0100;
constexpr USHORT kClockSelectorControl = 0x0100;

// Commands: a nonzero selector sends the selecting request. An index with its top bit set
// stands for the command interface, whatever its low bits.
constexpr UCHAR kRequestCommand = 0x00;
constexpr UCHAR kRequestSelect = 0xF2;
constexpr USHORT kIndexSubstitute = 0x8000;
constexpr USHORT kSubstituteIndex = 4;

// A class request record: request, wValue, wIndex and the data length, at these offsets.
constexpr ULONG kRecordValue = 2;
constexpr ULONG kRecordIndex = 4;
// Read as 32 bits, so a record must be at least 12 bytes long. The bytes at 1, 6 and 7 are not
// looked at.
constexpr ULONG kRecordLength = 8;
} // namespace

// Builds the URB, sends it and waits for the answer. *length is the buffer size going in and, on
// success only, the number of bytes transferred coming out. A null or zero length makes a request
// without data. It takes no lock itself; ClassInterfaceRequestEx and ClassRequest hold
// mControlMutex around it.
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
    // A device may answer with less than was asked for: a 256-byte buffer for the clock range can
    // come back with 14. After a failure the caller's length stays unchanged.
    if (NT_SUCCESS(status) && length)
        *length = r.TransferBufferLength;
    ExFreePoolWithTag(urb, kUrbTag);
    return status;
}

// Sends one class request to an interface while holding mControlMutex, so requests made this way
// go out one at a time. The wait can block, so callers must be below DISPATCH_LEVEL and hold no
// spin lock.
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

// Takes the length by value, so the caller learns only the status and not how many bytes moved.
NTSTATUS UsbTransport::ClassInterfaceRequest(USHORT value, USHORT index, PVOID data, ULONG length, bool isSet,
                                             bool memory)
{
    return ClassInterfaceRequestEx(isSet, memory ? kRequestMem : kRequestCur, value, index, data, &length);
}

NTSTATUS UsbTransport::ClassRangeRequest(USHORT value, USHORT index, PVOID data, PULONG length)
{
    return ClassInterfaceRequestEx(false, kRequestRange, value, index, data, length);
}

// Sends a request the caller has already laid out as a record. The transfer flags go down as
// given, so the direction comes from them and not from the record. The length also comes from the
// record, so data must have room for that many bytes. *transferred is written only on success.
NTSTATUS UsbTransport::ClassRequest(ULONG transferFlags, const UCHAR* record, PVOID data, PULONG transferred)
{
    if (!record || !data)
        return STATUS_INVALID_PARAMETER;
    ULONG length = LittleEndian::Read32(record + kRecordLength);
    KeWaitForSingleObject(&mControlMutex, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = ControlRequest(URB_FUNCTION_CLASS_INTERFACE, transferFlags, record[0],
                                           static_cast<USHORT>(LittleEndian::Read16(record + kRecordValue)),
                                           static_cast<USHORT>(LittleEndian::Read16(record + kRecordIndex)), data, &length);
    KeReleaseMutex(&mControlMutex, FALSE);
    if (NT_SUCCESS(status) && transferred)
        *transferred = length;
    return status;
}

// Sends a command without a data stage. The selector only chooses between the two request codes;
// its value is not transmitted. An index of 0x8001 goes out as 4, while 0x0003 goes out unchanged.
NTSTATUS UsbTransport::SendCommand(USHORT value, USHORT index, UCHAR selector)
{
    return ControlRequest(URB_FUNCTION_CLASS_INTERFACE, USBD_TRANSFER_DIRECTION_OUT,
                          selector ? kRequestSelect : kRequestCommand, value,
                          (index & kIndexSubstitute) ? kSubstituteIndex : index, nullptr, nullptr);
}

// Cycles the port only after the command returned exactly STATUS_SUCCESS; otherwise the command's
// own status is the result.
NTSTATUS UsbTransport::CommandAndCycle(bool cycle, USHORT value, USHORT index, UCHAR selector)
{
    NTSTATUS status = SendCommand(value, index, selector);
    if (status != STATUS_SUCCESS || !cycle)
        return status;
    // Every cycle goes down whatever the one before answered; the last one's answer counts.
    for (ULONG i = 0; i < kPortCycles; ++i)
    {
        bool sent = false;
        status = CyclePort(&sent);
        // An unsent cycle ends the loop, because the remaining ones would need the same lock or
        // memory that was just refused.
        if (!sent)
            return status;
    }
    return status;
}

// One detach and re-attach of the device's port, waited for; *sent is false when the request
// could not be built or the device is being removed.
NTSTATUS UsbTransport::CyclePort(bool* sent)
{
    *sent = false;
    // Held until the request has completed, so that removal waits for it. Each path below this
    // point releases it exactly once.
    if (!mOwner->AcquireRemoveLock())
        return STATUS_UNSUCCESSFUL;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb = {};
    // The I/O manager frees an IRP built this way when it completes, so nothing here does. The
    // TRUE makes it an internal device control request.
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_CYCLE_PORT, mOwner->GetNextDeviceObject(),
                                             nullptr, 0, nullptr, 0, TRUE, &done, &iosb);
    if (!irp)
    {
        mOwner->ReleaseRemoveLock();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *sent = true;
    NTSTATUS status = CallLowerDriver(irp, true);
    if (status == STATUS_PENDING)
    {
        // The event and the status block are on this stack, so the function must not return before
        // the IRP is done with them. Only then does iosb hold the final status.
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    mOwner->ReleaseRemoveLock();
    return status;
}

// Audio class 1 carries the rate as three bytes, low byte first: 96000 is 0x017700 and is sent as
// 00 77 01. The endpoint address goes in wIndex.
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

// Both rates change together, so a measurement made at the old rate does not outlast the switch.
void UsbTransport::SetRates(ULONG rate)
{
    mNominalRate.store(rate);
    mMeasuredRate.store(rate);
}

// Sends the rate to the last OUT and the last IN audio data pipe, when the device takes endpoint
// rate requests at all. The rate is recorded only if nothing failed, so a failed change is tried
// again on the next call even without force.
NTSTATUS UsbTransport::SetSampleRateUac1(ULONG rate, bool force)
{
    if (rate == mNominalRate.load() && !force)
        return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    if (mUseEndpointRateRequests)
    {
        // The requests need the streaming endpoints, which exist only while their alternate
        // settings are selected. Remembering who selected them keeps this method from switching
        // off a stream that was already set up.
        const bool selectedHere = !mAlternateSettingsSelected;
        if (selectedHere)
            SelectAlternateSettings(true);
        UsbPipe* out = LastPipe([](const UsbPipe& p) { return p.analysis.isOut && p.analysis.isAudioData; });
        UsbPipe* in =
            LastPipe([](const UsbPipe& p) { return p.analysis.isIn && p.analysis.isAudioData != 0; });
        if (!out && !in)
            status = STATUS_UNSUCCESSFUL;
        // OUT goes first, and a failure there keeps the IN request from being sent. Either pointer
        // may be null when the device has only one direction.
        for (UsbPipe* p : {out, in})
        {
            if (!NT_SUCCESS(status))
                break;
            // An endpoint with a single frequency, or without the sampling frequency control, has
            // nothing to set. Skipping it counts as success.
            if (p && p->analysis.frequencyCount != 1 && (p->analysis.endpointControls & kSamplingFrequencyControlBit))
                status = EndpointSampleRateRequest(p, rate, true);
        }
        // Also reached after a failed request, so the interfaces return to their earlier state
        // either way.
        if (selectedHere)
            SelectAlternateSettings(false);
    }
    if (NT_SUCCESS(status))
        SetRates(rate);
    return status;
}

// Sends the rate once to the clock source, which the whole function shares, so no pipe or
// alternate setting is involved.
NTSTATUS UsbTransport::SetSampleRateUac2(ULONG rate, bool force)
{
    if (rate == mNominalRate.load() && !force)
        return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    // Without a clock source, or with a fixed one, there is nothing to send, and the rate is just
    // recorded.
    if (mClockSourceId && !mClockSourceFixed)
    {
        UCHAR bytes[4] = {static_cast<UCHAR>(rate), static_cast<UCHAR>(rate >> 8),
                          static_cast<UCHAR>(rate >> 16), static_cast<UCHAR>(rate >> 24)};
        ULONG length = sizeof bytes;
        // wIndex holds the entity in its high byte and the interface in its low byte: clock source
        // 0x29 on interface 0 gives 0x2900.
        status = ClassInterfaceRequestEx(true, kRequestCur, kSamplingFrequencyControl,
                                         static_cast<USHORT>(mClockSourceId << 8 | mAudioControlInterface),
                                         bytes, &length);
    }
    if (NT_SUCCESS(status))
        SetRates(rate);
    return status;
}

// A device without a clock selector has nothing to choose, so the call succeeds without a request.
NTSTATUS UsbTransport::SetClockSelector(UCHAR value)
{
    if (!mClockSelectorId)
        return STATUS_SUCCESS;
    ULONG length = 1;
    return ClassInterfaceRequestEx(true, kRequestCur, kClockSelectorControl,
                                   static_cast<USHORT>(mClockSelectorId << 8 | mAudioControlInterface),
                                   &value, &length);
}

// Unlike a rate change, this fails without a clock source, because there is no answer to give.
// *length is the buffer size going in and the bytes received coming out.
NTSTATUS UsbTransport::GetClockRange(PVOID buffer, PULONG length)
{
    if (!mClockSourceId)
        return STATUS_UNSUCCESSFUL;
    return ClassRangeRequest(kSamplingFrequencyControl,
                             static_cast<USHORT>(mClockSourceId << 8 | mAudioControlInterface), buffer,
                             length);
}

// Asks the driver below for the device's place in the USB topology, under the same lock and wait
// rules as CyclePort.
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
    // This request takes its result buffer as an argument in the stack location of the driver
    // below, and not through the usual output buffer, so it must be filled in before the IRP is
    // sent.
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
