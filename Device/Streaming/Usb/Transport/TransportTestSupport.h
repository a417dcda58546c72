// Test helpers for the USB transport: an owner with a real remove lock, a filter device that can
// fail requests on their way to the bus, a virtual VANTOR 8 that records its control traffic
// (and answers what the stock one does not: endpoint rate requests and explicit feedback), and a
// fixture that plugs one into the USB stand-in.
#pragma once

#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/Usb/UsbBus.h"
#include "Device/Streaming/Usb/Transport/UsbTransport.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace transport::testing
{
// The pool tag of the platform's IRPs, whose blocks a leak check counts too.
constexpr ULONG kIrpTag = PoolTag("Irp ");

// The VANTOR 8 with a HID interface of its own after the others: interrupt IN 0x85 and OUT 0x06.
inline vantor8::DescriptorSet WithHidInterface()
{
    vantor8::DescriptorSet set = vantor8::Vantor8Descriptors();
    auto& c = set.configuration;
    const std::vector<uint8_t> hid = {9, 4,    4,    0,    2,  3, 0,    0,  0, // interface 4, HID
                                      9, 0x21, 0x11, 0x01, 0,  1, 0x22, 32, 0,
                                      7, 5,    0x85, 3,    64, 0, 1,  // interrupt IN
                                      7, 5,    0x06, 3,    64, 0, 1}; // interrupt OUT
    c.insert(c.end(), hid.begin(), hid.end());
    c[2] = static_cast<uint8_t>(c.size());
    c[3] = static_cast<uint8_t>(c.size() >> 8);
    ++c[4];
    return set;
}

class TestOwner final : public TransportOwner
{
public:
    explicit TestOwner(PDEVICE_OBJECT lower) : mLower(lower)
    {
        IoInitializeRemoveLock(&mRemoveLock, PoolTag("EDAM"), 0, 1000);
    }

    bool AcquireRemoveLock() override
    {
        if (refuse.load() || !NT_SUCCESS(IoAcquireRemoveLock(&mRemoveLock, nullptr)))
            return false;
        mHeld.fetch_add(1);
        return true;
    }
    void ReleaseRemoveLock() override
    {
        mHeld.fetch_sub(1);
        IoReleaseRemoveLock(&mRemoveLock, nullptr);
    }
    PDEVICE_OBJECT GetNextDeviceObject() override { return mLower; }
    CHAR GetNextStackSize() override { return mLower->StackSize; }

    LONG Held() const { return mHeld.load(); }
    void SetLower(PDEVICE_OBJECT lower) { mLower = lower; }
    // As the device's removal does: refuses new references and waits for the old ones.
    void ReleaseAndWait() { IoReleaseRemoveLockAndWait(&mRemoveLock, nullptr); }

    std::atomic<bool> refuse{false};

private:
    PDEVICE_OBJECT mLower;
    IO_REMOVE_LOCK mRemoveLock;
    std::atomic<LONG> mHeld{0};
};

// Sits between the transport and the bus; passes everything down unless told to fail bulk IN
// transfers, which it then completes at once with the given status.
class FaultFilter
{
public:
    explicit FaultFilter(PDEVICE_OBJECT lower) : mLower(lower)
    {
        for (auto& f : mDriver.MajorFunction)
            f = &FaultFilter::Dispatch;
        mDevice.DriverObject = &mDriver;
        mDevice.StackSize = static_cast<CHAR>(lower->StackSize + 1);
        mDevice.DeviceExtension = this;
        KeInitializeTimer(&mTimer);
        KeInitializeDpc(&mDpc, &FaultFilter::OnTimer, this);
        KeInitializeTimer(&mDelayTimer);
        KeInitializeDpc(&mDelayDpc, &FaultFilter::OnDelayTimer, this);
    }
    ~FaultFilter()
    {
        KeCancelTimer(&mTimer);
        KeCancelTimer(&mDelayTimer);
        KeFlushQueuedDpcs();
    }
    size_t Delayed()
    {
        std::lock_guard g(mDelayLock);
        return mDelayed.size();
    }
    PDEVICE_OBJECT Device() { return &mDevice; }

    std::atomic<int> failBulkIn{0}; // transfers still to fail; negative fails all
    std::atomic<int> bulkInSubmissions{0};
    NTSTATUS failStatus = STATUS_DEVICE_DATA_ERROR;
    // A bulk OUT transfer is held this long and then completed as sent; 0 passes it down.
    std::atomic<LONGLONG> holdBulkOutMs{0};
    // Isochronous completions reach the transport this much later, as from a busy machine.
    std::atomic<LONGLONG> delayIsochMs{0};
    // Isochronous IN transfers still to fail inside their own IoCallDriver with the given status;
    // negative fails all. The first passIsochIn of them are passed down before that.
    std::atomic<int> failIsochIn{0};
    std::atomic<int> passIsochIn{0};
    std::atomic<int> isochInFailures{0};
    NTSTATUS isochInFailStatus = STATUS_DEVICE_DATA_ERROR;
    std::atomic<int> portCycleRequests{0};

private:
    // A held bulk OUT transfer ends once, by the timer or by its cancellation.
    static void OnTimer(PKDPC, PVOID context, PVOID, PVOID)
    {
        auto* self = static_cast<FaultFilter*>(context);
        PIRP irp = self->mHeld.exchange(nullptr);
        if (irp && IoSetCancelRoutine(irp, nullptr))
        {
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        }
        else if (irp)
            self->mHeld.store(irp); // the cancel routine owns it
    }

    static void OnCancel(PDEVICE_OBJECT device, PIRP irp)
    {
        IoReleaseCancelSpinLock(irp->CancelIrql);
        auto* self = static_cast<FaultFilter*>(device->DeviceExtension);
        PIRP expected = irp;
        self->mHeld.compare_exchange_strong(expected, nullptr);
        auto* urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
        urb->UrbHeader.Status = USBD_STATUS_CANCELED;
        irp->IoStatus.Status = STATUS_CANCELLED;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        KeLowerIrql(old);
    }

    static NTSTATUS OnIsochDone(PDEVICE_OBJECT, PIRP irp, PVOID context)
    {
        auto* self = static_cast<FaultFilter*>(context);
        if (irp->PendingReturned)
            IoMarkIrpPending(irp);
        const LONGLONG delay = self->delayIsochMs.load();
        std::lock_guard g(self->mDelayLock);
        if (delay <= 0 && self->mDelayed.empty())
            return STATUS_SUCCESS;
        const LONGLONG due = platform::Machine::Now() + (delay > 0 ? delay : 0) * 10000;
        self->mDelayed.push_back({due, irp});
        self->ArmDelayLocked();
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    void ArmDelayLocked()
    {
        if (mDelayed.empty())
            return;
        LARGE_INTEGER due;
        due.QuadPart = -(mDelayed.front().first - platform::Machine::Now());
        if (due.QuadPart >= 0)
            due.QuadPart = -1;
        KeSetTimer(&mDelayTimer, due, &mDelayDpc);
    }

    static void OnDelayTimer(PKDPC, PVOID context, PVOID, PVOID)
    {
        auto* self = static_cast<FaultFilter*>(context);
        for (;;)
        {
            PIRP irp;
            {
                std::lock_guard g(self->mDelayLock);
                if (self->mDelayed.empty() || self->mDelayed.front().first > platform::Machine::Now())
                {
                    self->ArmDelayLocked();
                    return;
                }
                irp = self->mDelayed.front().second;
                self->mDelayed.pop_front();
            }
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        }
    }

    // Counts down a fault switch: false once it reached zero, never for a negative one.
    static bool TakeOne(std::atomic<int>& left)
    {
        int n = left.load();
        while (n != 0 && !left.compare_exchange_weak(n, n > 0 ? n - 1 : n))
        {
        }
        return n != 0;
    }

    bool Hold(PIRP irp)
    {
        const LONGLONG ms = holdBulkOutMs.load();
        if (ms <= 0)
            return false;
        IoMarkIrpPending(irp);
        mHeld.store(irp);
        IoSetCancelRoutine(irp, &FaultFilter::OnCancel);
        LARGE_INTEGER due;
        due.QuadPart = -ms * 10000;
        KeSetTimer(&mTimer, due, &mDpc);
        return true;
    }

    static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp)
    {
        auto* self = static_cast<FaultFilter*>(device->DeviceExtension);
        PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
        if (s->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL &&
            s->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_CYCLE_PORT)
            self->portCycleRequests.fetch_add(1);
        if (s->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL &&
            s->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_SUBMIT_URB)
        {
            auto* urb = static_cast<PURB>(s->Parameters.Others.Argument1);
            if (urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER &&
                (urb->UrbBulkOrInterruptTransfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN))
            {
                self->bulkInSubmissions.fetch_add(1);
                if (TakeOne(self->failBulkIn))
                {
                    urb->UrbHeader.Status = USBD_STATUS_CRC;
                    irp->IoStatus.Status = self->failStatus;
                    KIRQL old;
                    KeRaiseIrql(DISPATCH_LEVEL, &old);
                    IoCompleteRequest(irp, IO_NO_INCREMENT);
                    KeLowerIrql(old);
                    return self->failStatus;
                }
            }
            if (urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER &&
                !(urb->UrbBulkOrInterruptTransfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN) &&
                self->Hold(irp))
                return STATUS_PENDING;
            if (urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER &&
                (urb->UrbIsochronousTransfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN) &&
                !TakeOne(self->passIsochIn) && TakeOne(self->failIsochIn))
            {
                self->isochInFailures.fetch_add(1);
                urb->UrbHeader.Status = USBD_STATUS_CRC;
                irp->IoStatus.Status = self->isochInFailStatus;
                KIRQL old;
                KeRaiseIrql(DISPATCH_LEVEL, &old);
                IoCompleteRequest(irp, IO_NO_INCREMENT);
                KeLowerIrql(old);
                return self->isochInFailStatus;
            }
            if (urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER)
            {
                IoCopyCurrentIrpStackLocationToNext(irp);
                IoSetCompletionRoutine(irp, &FaultFilter::OnIsochDone, self, TRUE, TRUE, TRUE);
                return IoCallDriver(self->mLower, irp);
            }
        }
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(self->mLower, irp);
    }

    PDEVICE_OBJECT mLower;
    DRIVER_OBJECT mDriver{};
    DEVICE_OBJECT mDevice{};
    KTIMER mTimer;
    KDPC mDpc;
    std::atomic<PIRP> mHeld{nullptr};
    KTIMER mDelayTimer;
    KDPC mDelayDpc;
    std::mutex mDelayLock;
    std::deque<std::pair<LONGLONG, PIRP>> mDelayed;
};

// The virtual VANTOR 8 with a record of every control request, raw string answers, endpoint
// rate requests that it accepts, and an explicit feedback endpoint that reports its clock.
class RecordingVantor8 : public vantor8::VirtualVantor8
{
public:
    using VirtualVantor8::VirtualVantor8;

    struct Request
    {
        platform::usb::SetupPacket setup;
        std::vector<uint8_t> data; // OUT data
        LONGLONG at;               // interrupt time when it reached the device
    };

    platform::usb::Handshake Control(const platform::usb::SetupPacket& setup, UCHAR* data,
                                     ULONG& length) override
    {
        {
            std::lock_guard g(mRecordLock);
            Request r{setup, {}, platform::Machine::Now()};
            if (!(setup.bmRequestType & 0x80) && data)
                r.data.assign(data, data + length);
            mRequests.push_back(r);
            const uint8_t type = static_cast<uint8_t>(setup.wValue >> 8),
                          index = static_cast<uint8_t>(setup.wValue);
            if (setup.bRequest == platform::usb::kRequestGetDescriptor &&
                type == USB_STRING_DESCRIPTOR_TYPE && rawStrings.count(index))
            {
                const auto& raw = rawStrings[index];
                length = std::min<ULONG>(length, static_cast<ULONG>(raw.size()));
                std::memcpy(data, raw.data(), length);
                return platform::usb::Handshake::Ack;
            }
            // Class requests to an endpoint: the audio class 1 sampling-frequency control.
            if ((setup.bmRequestType & 0x7F) == 0x22 && acceptEndpointRequests)
                return platform::usb::Handshake::Ack;
            // Commands to an interface, which the stock device does not know.
            if (setup.bmRequestType == 0x21 && (setup.bRequest == 0x00 || setup.bRequest == 0xF2) &&
                acceptCommands)
                return platform::usb::Handshake::Ack;
        }
        return VirtualVantor8::Control(setup, data, length);
    }

    void IsochIn(UCHAR endpointAddress, platform::usb::IsoPacket& packet) override
    {
        if (endpointAddress == feedbackEndpoint)
        {
            std::lock_guard g(mRecordLock);
            const std::vector<uint8_t> value =
                feedbackValue ? feedbackValue(packet.frame) : std::vector<uint8_t>{};
            packet.length = std::min<ULONG>(packet.length, static_cast<ULONG>(value.size()));
            if (packet.length)
                std::memcpy(packet.data, value.data(), packet.length);
            return;
        }
        VirtualVantor8::IsochIn(endpointAddress, packet);
    }

    // Interrupt endpoints, which the stock device does not have: reports queued for the IN one,
    // and what arrived on the OUT one.
    platform::usb::Handshake BulkIn(UCHAR endpointAddress, UCHAR* data, ULONG& length) override
    {
        {
            std::lock_guard g(mRecordLock);
            if (endpointAddress == interruptIn)
            {
                if (mReports.empty())
                    return platform::usb::Handshake::Nak;
                length = std::min<ULONG>(length, static_cast<ULONG>(mReports.front().size()));
                std::memcpy(data, mReports.front().data(), length);
                mReports.pop_front();
                return platform::usb::Handshake::Ack;
            }
        }
        return VirtualVantor8::BulkIn(endpointAddress, data, length);
    }
    platform::usb::Handshake BulkOut(UCHAR endpointAddress, const UCHAR* data, ULONG length) override
    {
        {
            std::lock_guard g(mRecordLock);
            if (endpointAddress == interruptOut)
            {
                mInterruptOut.emplace_back(data, data + length);
                return platform::usb::Handshake::Ack;
            }
        }
        return VirtualVantor8::BulkOut(endpointAddress, data, length);
    }
    void QueueReport(std::vector<uint8_t> report)
    {
        {
            std::lock_guard g(mRecordLock);
            mReports.push_back(std::move(report));
        }
        mPort->EndpointReady(interruptIn);
    }
    std::vector<std::vector<uint8_t>> InterruptOut()
    {
        std::lock_guard g(mRecordLock);
        return mInterruptOut;
    }
    void Attached(platform::usb::FunctionPort* port) override
    {
        mPort = port;
        VirtualVantor8::Attached(port);
    }

    std::vector<Request> Requests()
    {
        std::lock_guard g(mRecordLock);
        return mRequests;
    }
    // Class requests only, as (bmRequestType, bRequest, wValue, wIndex, data).
    std::vector<Request> ClassRequests()
    {
        std::vector<Request> out;
        for (auto& r : Requests())
            if ((r.setup.bmRequestType & 0x60) == 0x20)
                out.push_back(r);
        return out;
    }
    void ClearRequests()
    {
        std::lock_guard g(mRecordLock);
        mRequests.clear();
    }

    std::map<uint8_t, std::vector<uint8_t>> rawStrings;
    UCHAR interruptIn = 0;
    UCHAR interruptOut = 0;
    bool acceptEndpointRequests = true;
    bool acceptCommands = true;
    UCHAR feedbackEndpoint = 0;
    std::function<std::vector<uint8_t>(uint64_t frame)> feedbackValue;

private:
    std::mutex mRecordLock;
    std::vector<Request> mRequests;
    std::deque<std::vector<uint8_t>> mReports;
    std::vector<std::vector<uint8_t>> mInterruptOut;
    platform::usb::FunctionPort* mPort = nullptr;
};

// The VANTOR 8's endpoint record: the render and capture interfaces at alternate setting 1.
inline EndpointRecord StreamingRecord(std::initializer_list<std::pair<int, int>> alternates = {{1, 1},
                                                                                               {2, 1}})
{
    EndpointRecord r{};
    r.sampleBitDepth = 24;
    for (auto [i, a] : alternates)
        r.alternateSetting[i] = static_cast<UCHAR>(a);
    return r;
}

class TransportTest : public platform::testing::KernelTest
{
protected:
    platform::MachineOptions Options() const override
    {
        platform::MachineOptions o;
        o.clock = platform::ClockMode::AutoAdvance;
        return o;
    }

    void TearDown() override
    {
        Unplug();
        KernelTest::TearDown();
    }

    void Unplug()
    {
        if (transport)
            transport->Release();
        transport.reset();
        owner.reset();
        filter.reset();
        bus.reset();
        device.reset();
    }

    // Plugs a device with these descriptors and makes a transport over it, through a filter.
    void Plug(vantor8::DescriptorSet descriptors = vantor8::Vantor8Descriptors(),
              platform::usb::Speed speed = platform::usb::Speed::High,
              platform::usb::BusOptions busOptions = {}, platform::usb::PortOptions portOptions = {})
    {
        Unplug();
        device = std::make_unique<RecordingVantor8>(std::move(descriptors), speed);
        bus.emplace(busOptions);
        physical = bus->Plug(*device, portOptions);
        filter = std::make_unique<FaultFilter>(physical);
        owner = std::make_unique<TestOwner>(filter->Device());
        transport = std::make_unique<UsbTransport>(owner.get());
    }

    NTSTATUS Configure(const EndpointRecord& record = StreamingRecord(), USHORT audioControlInterface = 0,
                       bool keep = false)
    {
        return transport->SelectConfiguration(0, &record, audioControlInterface, keep);
    }

    double ElapsedMs(LONGLONG since) const
    {
        return static_cast<double>(platform::Machine::Now() - since) / 10000;
    }

    std::unique_ptr<RecordingVantor8> device;
    std::optional<platform::usb::Bus> bus;
    PDEVICE_OBJECT physical = nullptr;
    std::unique_ptr<FaultFilter> filter;
    std::unique_ptr<TestOwner> owner;
    std::unique_ptr<UsbTransport> transport;
};
} // namespace transport::testing
