// Test helpers for the USB stand-in: a fixture with a bus, a small scripted function with bulk and
// isochronous endpoints, and requests whose completions the test can inspect.
#pragma once

#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/Usb/UsbBus.h"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform::usb::testing
{
// Submits an URB from a PASSIVE_LEVEL thread and waits for it, as a driver's synchronous path does.
inline NTSTATUS SubmitAndWait(PDEVICE_OBJECT device, PURB urb)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, device, nullptr, 0, nullptr, 0,
                                             TRUE, &done, &iosb);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
    NTSTATUS status = IoCallDriver(device, irp);
    if (status == STATUS_PENDING)
    {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    return status;
}

// One IRP of the test's own, sent again and again: its completion routine records what happened
// and hands the IRP back.
class Request
{
public:
    explicit Request(PDEVICE_OBJECT device)
        : mDevice(device), mIrp(IoAllocateIrp(device->StackSize + 1, FALSE))
    {
    }
    ~Request() { IoFreeIrp(mIrp); }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    NTSTATUS Send(PURB urb)
    {
        {
            std::lock_guard g(mLock);
            mCompleted = false;
        }
        PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(mIrp);
        s->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        s->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        s->Parameters.Others.Argument1 = urb;
        IoSetCompletionRoutine(mIrp, &Request::Completed, this, TRUE, TRUE, TRUE);
        mInsideSubmission = true;
        const NTSTATUS status = IoCallDriver(mDevice, mIrp);
        mInsideSubmission = false;
        return status;
    }

    bool Completed() const
    {
        std::lock_guard g(mLock);
        return mCompleted;
    }
    NTSTATUS Status() const
    {
        std::lock_guard g(mLock);
        return mStatus;
    }
    int Completions() const
    {
        std::lock_guard g(mLock);
        return mCompletions;
    }
    std::thread::id CompletionThread() const
    {
        std::lock_guard g(mLock);
        return mThread;
    }
    KIRQL CompletionIrql() const
    {
        std::lock_guard g(mLock);
        return mIrql;
    }
    bool CompletedInsideSubmission() const
    {
        std::lock_guard g(mLock);
        return mInside;
    }
    PIRP Irp() const { return mIrp; }
    // Order in which requests completed, across all of them.
    uint64_t Order() const
    {
        std::lock_guard g(mLock);
        return mOrder;
    }
    // The kernel clock when it completed.
    LONGLONG CompletedAt() const
    {
        std::lock_guard g(mLock);
        return mCompletedAt;
    }

private:
    static NTSTATUS Completed(PDEVICE_OBJECT, PIRP irp, PVOID context)
    {
        static std::atomic<uint64_t> counter{0};
        auto* self = static_cast<Request*>(context);
        std::lock_guard g(self->mLock);
        self->mCompleted = true;
        self->mStatus = irp->IoStatus.Status;
        self->mThread = std::this_thread::get_id();
        self->mIrql = KeGetCurrentIrql();
        self->mInside = self->mInsideSubmission.load();
        self->mOrder = ++counter;
        self->mCompletedAt = Machine::Now();
        ++self->mCompletions;
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    PDEVICE_OBJECT mDevice;
    PIRP mIrp;
    mutable std::mutex mLock;
    bool mCompleted = false;
    NTSTATUS mStatus = STATUS_PENDING;
    int mCompletions = 0;
    std::thread::id mThread;
    KIRQL mIrql = PASSIVE_LEVEL;
    std::atomic<bool> mInsideSubmission{false};
    bool mInside = false;
    uint64_t mOrder = 0;
    LONGLONG mCompletedAt = -1;
};

// A URB of our own, zeroed and large enough for `packets` isochronous packets.
class UrbBuffer
{
public:
    explicit UrbBuffer(ULONG packets = 8) : mBytes(GET_ISO_URB_SIZE(packets < 1 ? 1 : packets) + 64, 0) {}
    PURB get() { return reinterpret_cast<PURB>(mBytes.data()); }
    PURB operator->() { return get(); }

private:
    std::vector<UCHAR> mBytes;
};

// A high-speed vendor function: interface 0 with bulk IN 0x81 and bulk OUT 0x02 (64 bytes);
// interface 1 with nothing at alternate 0 and isochronous IN 0x83 and OUT 0x04 (192 bytes,
// every microframe) at alternate 1.
class ScriptedFunction : public SimulatedFunction
{
public:
    static std::vector<UCHAR> Configuration()
    {
        return {9, 2, 0x40, 0,    2,    1,    0, 0x80, 50, // configuration, 64 bytes
                9, 4, 0,    0,    2,    0xFF, 0, 0,    0,  // interface 0
                7, 5, 0x81, 2,    64,   0,    0,           // bulk IN
                7, 5, 0x02, 2,    64,   0,    0,           // bulk OUT
                9, 4, 1,    0,    0,    0xFF, 0, 0,    0,  // interface 1, alternate 0
                9, 4, 1,    1,    2,    0xFF, 0, 0,    0,  // interface 1, alternate 1
                7, 5, 0x83, 0x05, 0xC0, 0,    1,           // isochronous IN
                7, 5, 0x04, 0x09, 0xC0, 0,    1};          // isochronous OUT
    }

    Speed GetSpeed() const override { return Speed::High; }
    void Attached(FunctionPort* port) override { mPort = port; }

    Handshake Control(const SetupPacket& setup, UCHAR* data, ULONG& length) override
    {
        std::lock_guard g(mLock);
        requests.push_back(setup);
        if (nakControl)
            return Handshake::Nak;
        if (setup.bRequest == kRequestGetDescriptor &&
            (setup.wValue >> 8) == USB_CONFIGURATION_DESCRIPTOR_TYPE)
        {
            auto config = Configuration();
            length = std::min<ULONG>(length, static_cast<ULONG>(config.size()));
            std::memcpy(data, config.data(), length);
            return Handshake::Ack;
        }
        if (setup.bRequest == kRequestSetConfiguration || setup.bRequest == kRequestSetInterface)
            return Handshake::Ack;
        if ((setup.bmRequestType & 0xE0) == 0xA0 && !classAnswer.empty())
        {
            length = std::min<ULONG>(length, static_cast<ULONG>(classAnswer.size()));
            std::memcpy(data, classAnswer.data(), length);
            return Handshake::Ack;
        }
        return Handshake::Stall;
    }

    Handshake BulkIn(UCHAR endpoint, UCHAR* data, ULONG& length) override
    {
        std::lock_guard g(mLock);
        auto& q = bulkIn[endpoint];
        if (q.empty())
            return Handshake::Nak;
        length = std::min<ULONG>(length, static_cast<ULONG>(q.front().size()));
        std::memcpy(data, q.front().data(), length);
        q.pop_front();
        return Handshake::Ack;
    }

    Handshake BulkOut(UCHAR, const UCHAR* data, ULONG length) override
    {
        std::lock_guard g(mLock);
        bulkOut.emplace_back(data, data + length);
        return Handshake::Ack;
    }

    void IsochIn(UCHAR endpoint, IsoPacket& packet) override
    {
        std::lock_guard g(mLock);
        served.push_back({endpoint, packet.frame, packet.microframe, Machine::Now(), 0});
        packet.length = std::min<ULONG>(packet.length, 8);
        std::memcpy(packet.data, &packet.frame, packet.length);
    }

    void IsochOut(UCHAR endpoint, IsoPacket& packet) override
    {
        std::lock_guard g(mLock);
        served.push_back(
            {endpoint, packet.frame, packet.microframe, Machine::Now(), packet.length ? packet.data[0] : UCHAR{0}});
    }

    // Hands a bulk IN endpoint data, waking a transfer waiting on it.
    void Queue(UCHAR endpoint, std::vector<UCHAR> bytes)
    {
        {
            std::lock_guard g(mLock);
            bulkIn[endpoint].push_back(std::move(bytes));
        }
        mPort->EndpointReady(endpoint);
    }

    struct Served
    {
        UCHAR endpoint;
        uint64_t frame;
        unsigned microframe;
        LONGLONG at;  // the kernel clock when the bus moved the packet
        UCHAR first; // OUT: the packet's first byte as the bus read it
    };
    std::vector<Served> ServedPackets()
    {
        std::lock_guard g(mLock);
        return served;
    }

    std::mutex mLock;
    bool nakControl = false;
    std::vector<UCHAR> classAnswer; // what every class IN request is answered, when not empty
    std::vector<SetupPacket> requests;
    std::map<UCHAR, std::deque<std::vector<UCHAR>>> bulkIn;
    std::vector<std::vector<UCHAR>> bulkOut;
    std::vector<Served> served;
    FunctionPort* mPort = nullptr;
};

class BusTest : public platform::testing::KernelTest
{
protected:
    virtual BusOptions BusSettings() const { return {}; }

    void SetUp() override
    {
        KernelTest::SetUp();
        bus.emplace(BusSettings());
    }
    void TearDown() override
    {
        bus.reset();
        KernelTest::TearDown();
    }

    std::optional<Bus> bus;
};
} // namespace platform::usb::testing
