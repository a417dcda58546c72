// The host controller, root hub and bus behind the function driver: one physical device object
// per plugged function, answering IRP_MJ_INTERNAL_DEVICE_CONTROL (URBs, topology address, port
// cycling) and IRP_MJ_PNP (the USBDI bus interface).
//
// Time: a 32-bit 1 ms frame counter driven by the kernel's clock, eight microframes per frame at
// high speed. As a host controller does, the bus fetches the data of a frame's OUT packets from
// their buffer at the start of the frame less a scheduling threshold, and completes an
// isochronous transfer once its last frame has passed plus a completion delay (the interrupt and
// DPC latency of a real machine, with a seeded jitter per frame), at DISPATCH_LEVEL on the DPC
// thread; transfers due at the same moment complete in a fixed order (per pipe always in
// submission order). An OUT packet whose fetch time has passed when it is submitted is late. Control, bulk and pipe requests complete on the DPC thread as soon as the
// function has answered; a function that answers NAK keeps them pending until it is ready or the
// IRP is cancelled. Invalid requests, a removed device and refused start frames complete inside
// IoCallDriver.
#pragma once

#include "Platform/Usb/SimulatedFunction.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace platform::usb
{
enum class CompletionOrder
{
    InFirst,  // of transfers due together, those of IN pipes first
    OutFirst, // OUT pipes first
    Shuffled, // pipes interleaved at random (seeded), each pipe still in order
};

enum class CancelCompletion
{
    Synchronous,  // a cancelled IRP completes inside IoCancelIrp, on the cancelling thread
    Asynchronous, // it completes later on the DPC thread
};

struct BusOptions
{
    ULONG startFrame = 0; // frame number when the bus is created; near 0xFFFFFFFF to test the wrap
    CompletionOrder order = CompletionOrder::InFirst;
    uint32_t shuffleSeed = 1;
    CancelCompletion cancel = CancelCompletion::Synchronous;
    // An explicit start frame must lie in [current + 1, current + startFrameWindow).
    ULONG startFrameWindow = 1024;
    // Start frames among this many frames up to the current one are taken, their passed frames late.
    ULONG lateFrameWindow = 0;
    ULONG asapDelay = 2; // an idle pipe's first as-soon-as-possible transfer starts this many frames on
    ULONG reenumerationDelayMs = 100;
    // In 100-ns units. How long before its frame starts an OUT packet's data is read; common xHCI
    // controllers report four microframes (5000), and a negative value reads it later. Unless set,
    // a packet's data is read as its frame ends (-10000), which the driver's lead is built for.
    LONGLONG schedulingThreshold = -10000;
    // After its last frame ends a transfer completes this much later, plus a jitter drawn per
    // frame from [0, completionJitter] (below a frame) with jitterSeed: the interrupt and DPC
    // latency of a real machine. None unless set, so that completions fall on frame ends.
    LONGLONG completionDelay = 0;
    LONGLONG completionJitter = 0;
    uint32_t jitterSeed = 1;
};

struct PortOptions
{
    USB_TOPOLOGY_ADDRESS topology{};
    bool busInterface = true; // answers IRP_MN_QUERY_INTERFACE for the USBDI interface
};

enum class PortEvent
{
    Arrived, // re-enumerated after a port cycle
    Removed, // surprise removal or the detach of a port cycle
};
using PortEventHandler = std::function<void(PDEVICE_OBJECT physicalDevice, PortEvent event)>;

class Bus
{
public:
    // Needs a booted machine; must be destroyed before it shuts down.
    explicit Bus(const BusOptions& options = {});
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // The function's physical device object: the lower device the function driver sends to.
    // The function must outlive the bus.
    PDEVICE_OBJECT Plug(SimulatedFunction& function, const PortOptions& options = {});
    // Pending IRPs complete with STATUS_NO_SUCH_DEVICE and USBD_STATUS_DEVICE_GONE; later
    // submissions fail inside IoCallDriver with STATUS_DEVICE_NOT_CONNECTED.
    void SurpriseRemove(PDEVICE_OBJECT physicalDevice);
    bool IsConnected(PDEVICE_OBJECT physicalDevice) const;
    // Called on the thread that removed the device, or at DISPATCH_LEVEL on the DPC thread.
    void SetPortEventHandler(PortEventHandler handler);

    ULONG CurrentFrame() const;
    size_t PendingRequests(PDEVICE_OBJECT physicalDevice) const;
    unsigned PortCycles(PDEVICE_OBJECT physicalDevice) const;

    // Fault switches of a port: the next `count` isochronous transfers with an explicit start frame
    // are refused with USBD_STATUS_BAD_START_FRAME; the next `count` isochronous transfers fail
    // with USBD_STATUS_ISOCH_REQUEST_FAILED inside their own IoCallDriver.
    void RefuseStartFrames(PDEVICE_OBJECT physicalDevice, unsigned count);
    void FailIsochInsideSubmission(PDEVICE_OBJECT physicalDevice, unsigned count);
    // A stalled machine: for `frames` frames from the current one the controller goes on moving
    // isochronous data in its frames and the frame counter goes on counting, but no request
    // completes; what came due meanwhile completes, in its order, once the frames have passed.
    void HoldCompletions(ULONG frames);
    // Runs on the DPC thread after each completed request has reached its driver and before the
    // next one does, with no lock of the bus held: a test lets a thread outside the machine act at
    // that moment of the controller's pass, as another processor may. It is given the completed
    // request's URB function (0 for a request without a URB), read before the driver had the
    // request back and could free it. None when empty.
    using CompletionHook = std::function<void(USHORT urbFunction)>;
    void SetCompletionHook(CompletionHook hook);
    // A lower driver slow to hand a request back: the port takes its next isochronous transfer as
    // usual (it can complete or be cancelled), but the IoCallDriver that brought it returns only
    // once the device is deconfigured or gone. WaitForHeldCall returns once such a call is held.
    void HoldNextIsochCall(PDEVICE_OBJECT physicalDevice);
    void WaitForHeldCall();

    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};
} // namespace platform::usb
