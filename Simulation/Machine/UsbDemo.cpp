/*
 * Talks to the virtual device as a kernel client would, through IRPs that carry URBs, and prints
 * each result. Control requests go one at a time through a helper that blocks until the request
 * has ended, so each step can build on what the step before returned: the configuration handle
 * selects the interface, and the interface gives the pipe. Streaming works differently: a whole
 * batch of transfers is submitted at once, and a shared counter and event tell when the last one
 * has ended.
 */
#include "Simulation/Machine/UsbDemo.h"

#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Usb/UsbBus.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

using namespace platform;
using namespace platform::usb;

namespace
{
// Turns an asynchronous URB request into a blocking call. The event and the status block live on
// this stack frame, so a pending request must be waited for before returning. The IRP comes from
// IoBuildDeviceIoControlRequest, which leaves its release to the I/O manager, so it is not freed
// here.
NTSTATUS Submit(PDEVICE_OBJECT device, PURB urb)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, device, nullptr, 0, nullptr, 0,
                                             TRUE, &done, &iosb);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The next stack location is the one the called driver sees as its own, so the URB pointer has
    // to be there before IoCallDriver.
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
    NTSTATUS status = IoCallDriver(device, irp);
    if (status == STATUS_PENDING)
    {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        // The final status of a pended request is in the status block; the value IoCallDriver
        // returned only said that it was pending.
        status = iosb.Status;
    }
    return status;
}

// Returns the descriptor's bytes, or an empty vector when the request fails. The length is the
// most that is accepted.
std::vector<UCHAR> Descriptor(PDEVICE_OBJECT device, UCHAR type, UCHAR index, USHORT length,
                              USHORT language = 0)
{
    std::vector<UCHAR> bytes(length);
    URB urb{};
    urb.UrbHeader.Length = sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST);
    urb.UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    urb.UrbControlDescriptorRequest.DescriptorType = type;
    urb.UrbControlDescriptorRequest.Index = index;
    urb.UrbControlDescriptorRequest.LanguageId = language;
    urb.UrbControlDescriptorRequest.TransferBuffer = bytes.data();
    urb.UrbControlDescriptorRequest.TransferBufferLength = length;
    if (!NT_SUCCESS(Submit(device, &urb)))
        return {};
    // The URB's length field now holds the number of bytes transferred, so a short answer shrinks
    // the vector to what arrived.
    bytes.resize(urb.UrbControlDescriptorRequest.TransferBufferLength);
    return bytes;
}

// Skips the length and type bytes, then reads UTF-16 little-endian units. The pair 41 00 gives
// 'A', while E9 00 gives '?', as does any other unit outside ASCII. An odd last byte is ignored,
// and an empty descriptor gives an empty string.
std::string DescriptorText(const std::vector<UCHAR>& d)
{
    std::string out;
    for (size_t i = 2; i + 1 < d.size(); i += 2)
        out += d[i] < 0x80 && !d[i + 1] ? static_cast<char>(d[i]) : '?';
    return out;
}

std::string HexBytes(const UCHAR* p, size_t n)
{
    std::string out;
    // Room for two digits, the space and the terminator; a UCHAR never needs a third digit.
    char b[4];
    for (size_t i = 0; i < n; ++i)
    {
        std::snprintf(b, sizeof b, "%02X ", p[i]);
        out += b;
    }
    return out;
}

// The subtype of a type 0x24 descriptor has a meaning only within its interface's subclass:
// subtype 2 is an input terminal under subclass 1, a format type under 2 and a MIDI IN jack under
// 3. For the other types the subtype is ignored.
const char* Name(UCHAR type, UCHAR subtype, int interfaceSubClass)
{
    switch (type)
    {
    case 2:
        return "configuration";
    case 4:
        return "interface";
    case 5:
        return "endpoint";
    case 11:
        return "interface association";
    case 0x25:
        return "class-specific endpoint";
    case 0x24:
        if (interfaceSubClass == 1)
        {
            const char* names[] = {"?",
                                   "AC header",
                                   "input terminal",
                                   "output terminal",
                                   "mixer unit",
                                   "selector unit",
                                   "feature unit",
                                   "effect unit",
                                   "processing unit",
                                   "extension unit",
                                   "clock source",
                                   "clock selector",
                                   "clock multiplier"};
            return subtype < 13 ? names[subtype] : "AC ?";
        }
        if (interfaceSubClass == 2)
            return subtype == 1 ? "AS general" : subtype == 2 ? "format type" : "AS ?";
        if (interfaceSubClass == 3)
            return subtype == 1   ? "MS header"
                   : subtype == 2 ? "MIDI IN jack"
                   : subtype == 3 ? "MIDI OUT jack"
                                  : "MS ?";
        return "class-specific";
    default:
        return "?";
    }
}

struct Capture
{
    // Transfers still to end; the completion that brings it to zero sets the event.
    std::atomic<int> pending{0};
    KEVENT done;
};

// Completions may come in any order, and the atomic decrement lets exactly one of them see zero.
// STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from going on with the IRP, which stays
// the submitter's to free.
NTSTATUS CaptureDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    auto* c = static_cast<Capture*>(context);
    if (--c->pending == 0)
        KeSetEvent(&c->done, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}
} // namespace

namespace demo
{
void UsbTour(const TourSetup& setup)
{
    std::printf("== USB stand-in: the virtual VANTOR 8 enumerated in real time\n");
    Machine::Boot(setup.Machine(ClockMode::RealTime));
    {
        // This inner block destroys the bus and then the device before the machine shuts down; the
        // bus is declared second so that it goes first.
        vantor8::VirtualVantor8 vantor;
        Bus bus;
        PDEVICE_OBJECT pdo = bus.Plug(vantor);

        const std::vector<UCHAR> dd = Descriptor(pdo, USB_DEVICE_DESCRIPTOR_TYPE, 0, 18);
        const auto* d = reinterpret_cast<const USB_DEVICE_DESCRIPTOR*>(dd.data());
        std::printf(
            "  device: USB %x.%02x, class %02X/%02X/%02X, vendor %04X, product %04X, release %x.%02x\n",
            d->bcdUSB >> 8, d->bcdUSB & 0xFF, d->bDeviceClass, d->bDeviceSubClass, d->bDeviceProtocol,
            d->idVendor, d->idProduct, d->bcdDevice >> 8, d->bcdDevice & 0xFF);
        for (UCHAR index : {d->iManufacturer, d->iProduct, d->iSerialNumber})
            std::printf(
                "  string %u: \"%s\"\n", index,
                DescriptorText(Descriptor(pdo, USB_STRING_DESCRIPTOR_TYPE, index, 255, 0x0409)).c_str());

        // The nine-byte header carries the total length in bytes 2 and 3, low byte first: 2C 01
        // means 300 bytes. The second request then fetches the whole set.
        const std::vector<UCHAR> head = Descriptor(pdo, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 9);
        std::vector<UCHAR> config = Descriptor(pdo, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0,
                                               static_cast<USHORT>(head[2] | head[3] << 8));
        std::printf("  configuration, %zu bytes:\n", config.size());
        int subClass = -1;
        // Each descriptor starts with its own length, which leads to the next. A length below 2
        // ends the walk, as a zero would otherwise repeat the same position for ever.
        for (size_t pos = 0; pos + 2 <= config.size() && config[pos] >= 2; pos += config[pos])
        {
            const UCHAR* p = &config[pos];
            // An interface's subclass is kept until the next interface descriptor, because the
            // class-specific descriptors after it are named by it.
            if (p[1] == 4)
                subClass = p[6];
            std::printf("    %-24s %s\n", Name(p[1], p[2], subClass), HexBytes(p, p[0]).c_str());
        }

        auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
        // The extra entry stays zeroed; its null descriptor ends the list for
        // USBD_CreateConfigurationRequestEx.
        std::vector<USBD_INTERFACE_LIST_ENTRY> list(cd->bNumInterfaces + 1u);
        for (UCHAR i = 0; i < cd->bNumInterfaces; ++i)
            list[i].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(cd, cd, i, 0, -1, -1, -1);
        PURB select = USBD_CreateConfigurationRequestEx(cd, list.data());
        std::printf("  select configuration: %08X\n", static_cast<unsigned>(Submit(pdo, select)));
        // The handle is copied out before the URB that holds it is freed.
        const USBD_CONFIGURATION_HANDLE handle = select->UrbSelectConfiguration.ConfigurationHandle;
        ExFreePool(select);

        std::vector<UCHAR> range(256);
        URB request{};
        request.UrbHeader.Length = sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
        request.UrbHeader.Function = URB_FUNCTION_CLASS_INTERFACE;
        request.UrbControlVendorClassRequest.TransferFlags =
            USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
        request.UrbControlVendorClassRequest.Request = 0x02;
        request.UrbControlVendorClassRequest.Value = 0x0100;
        // The clock's id goes in the high byte and the interface number in the low byte.
        request.UrbControlVendorClassRequest.Index = vantor8::kClockId << 8 | vantor8::kAudioControlInterface;
        request.UrbControlVendorClassRequest.TransferBuffer = range.data();
        request.UrbControlVendorClassRequest.TransferBufferLength = 256;
        if (NT_SUCCESS(Submit(pdo, &request)))
            for (unsigned i = 0; i < static_cast<unsigned>(range[0] | range[1] << 8); ++i)
            {
                // The answer is a two-byte count followed by 12-byte ranges, so range 1 starts at
                // byte 14. Only the first four bytes of each, its minimum, are printed.
                const UCHAR* r = &range[2 + 12 * i];
                std::printf("  clock range %u: %u Hz\n", i, r[0] | r[1] << 8 | r[2] << 16 | r[3] << 24);
            }

        // Capture interface, alternate 1: its isochronous IN pipe.
        constexpr size_t kSelectLength = offsetof(_URB_SELECT_INTERFACE, Interface) + 48;
        // The request ends 48 bytes after the start of its Interface member, and the same 48 is
        // given as that member's own length, so the two must change together. The buffer is never
        // smaller than a full URB.
        std::vector<UCHAR> interfaceUrb(std::max(sizeof(URB), kSelectLength));
        auto* si = reinterpret_cast<PURB>(interfaceUrb.data());
        si->UrbHeader.Length = static_cast<USHORT>(kSelectLength);
        si->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
        si->UrbSelectInterface.ConfigurationHandle = handle;
        si->UrbSelectInterface.Interface.Length = 48;
        si->UrbSelectInterface.Interface.InterfaceNumber = vantor8::kCaptureInterface;
        si->UrbSelectInterface.Interface.AlternateSetting = 1;
        Submit(pdo, si);
        const USBD_PIPE_INFORMATION pipe = si->UrbSelectInterface.Interface.Pipes[0];
        std::printf("  capture pipe: endpoint %02X, %u bytes, interval %u\n", pipe.EndpointAddress,
                    pipe.MaximumPacketSize, pipe.Interval);

        constexpr int kFrames = 250;
        Capture capture;
        KeInitializeEvent(&capture.done, NotificationEvent, FALSE);
        // Set to the full count before the first submission. Counting up along the way would let
        // an early completion reach zero and end the wait too soon.
        capture.pending = kFrames;
        // Each URB and data buffer has its own heap block, sized before submission and not resized
        // afterwards, since the bus uses them until the transfers end.
        std::vector<std::vector<UCHAR>> urbs(kFrames, std::vector<UCHAR>(GET_ISO_URB_SIZE(8)));
        std::vector<std::vector<UCHAR>> buffers(kFrames, std::vector<UCHAR>(8u * pipe.MaximumPacketSize));
        std::vector<PIRP> irps;
        const LONGLONG start = Machine::Now();
        for (int i = 0; i < kFrames; ++i)
        {
            auto* urb = reinterpret_cast<PURB>(urbs[i].data());
            auto& r = urb->UrbIsochronousTransfer;
            urb->UrbHeader.Length = static_cast<USHORT>(urbs[i].size());
            urb->UrbHeader.Function = URB_FUNCTION_ISOCH_TRANSFER;
            r.PipeHandle = pipe.PipeHandle;
            r.TransferFlags =
                USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP;
            r.TransferBuffer = buffers[i].data();
            r.TransferBufferLength = static_cast<ULONG>(buffers[i].size());
            r.NumberOfPackets = 8;
            // Each packet gets a slot of the maximum size: with 200 bytes, packet 3 starts at 600
            // in a buffer of 1600.
            for (ULONG p = 0; p < 8; ++p)
                r.IsoPacket[p].Offset = p * pipe.MaximumPacketSize;
            PIRP irp = IoAllocateIrp(static_cast<CHAR>(pdo->StackSize + 1), FALSE);
            PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(irp);
            s->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
            s->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
            s->Parameters.Others.Argument1 = urb;
            // Called on success, error and cancellation alike; a transfer that ended without it
            // would leave the count above zero and the wait below without an end.
            IoSetCompletionRoutine(irp, &CaptureDone, &capture, TRUE, TRUE, TRUE);
            irps.push_back(irp);
            IoCallDriver(pdo, irp);
        }
        KeWaitForSingleObject(&capture.done, Executive, KernelMode, FALSE, nullptr);
        // Machine time is in units of 100 ns, so 2,500,000 becomes 250.0 ms.
        const double elapsedMs = (Machine::Now() - start) / 10000.0;
        uint64_t frames = 0;
        for (int i = 0; i < kFrames; ++i)
        {
            const auto& r = reinterpret_cast<PURB>(urbs[i].data())->UrbIsochronousTransfer;
            // A packet may arrive partly filled, so its actual length is counted, at 6 bytes to a
            // sample frame.
            for (ULONG p = 0; p < r.NumberOfPackets; ++p)
                frames += r.IsoPacket[p].Length / 6;
            IoFreeIrp(irps[i]);
        }
        // The rate is taken over 250 bus frames of 1 ms, not over the measured time: 12,000 sample
        // frames give 48000.0 Hz.
        std::printf("  captured %llu sample frames in %d bus frames (%.1f ms of wall-clock time): %.1f Hz\n",
                    static_cast<unsigned long long>(frames), kFrames, elapsedMs, frames * 1000.0 / kFrames);
    }
    Machine::Shutdown();
    std::printf("\n");
}
} // namespace demo
