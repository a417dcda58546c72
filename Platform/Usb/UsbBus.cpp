/*
 * Simulates a USB host controller and its ports below a function driver. URBs arrive as IRPs in
 * DispatchInternal, and Submit decides under the bus lock whether each completes inside the call,
 * goes to the ready queue or waits with a cancel routine. Frame numbers are computed from the
 * machine clock; one timer and one DPC run Service, which moves isochronous data, retries
 * transfers that got a NAK and completes the ready queue after releasing the lock. A waiting
 * transfer belongs to whoever takes its cancel routine off first. The Bus destructor disconnects
 * the ports, then drains that DPC before the memory goes.
 */
#include "Platform/Usb/UsbBus.h"

#include "Platform/Kernel/KernelMachine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <random>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform::usb
{
namespace
{
constexpr LONGLONG kFrameTime = 10000; // 1 ms in 100-ns units

// A number drawn from a seed and a frame alone, so that a frame's jitter does not depend on the
// order in which transfers ask for it.
uint64_t Mix(uint64_t x)
{
    // Unsigned arithmetic wraps modulo 2^64, so overflow here is defined and the same input gives
    // the same output on each run.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// System time less interrupt time. The two move together, so it is taken once, its two reads
// repeated until the clock has not moved between them.
LONGLONG SystemTimeOffset()
{
    for (;;)
    {
        const auto before = static_cast<LONGLONG>(KeQueryInterruptTime());
        LARGE_INTEGER system;
        KeQuerySystemTime(&system);
        if (static_cast<LONGLONG>(KeQueryInterruptTime()) == before)
            return system.QuadPart - before;
    }
}

} // namespace

// Not file-local: Bus::Impl holds them.
struct Port;
struct Transfer;

// An open endpoint of the current configuration. Its address is the pipe handle given to the
// driver, so the object must stay where it was allocated while the port keeps it.
struct Pipe
{
    Port* port;
    UCHAR address;
    UCHAR type;
    USHORT maxPacket;
    UCHAR interval;
    UCHAR interfaceNumber;
    // Set when the function answers a bulk or interrupt transfer with STALL. New transfers are
    // then refused and queued ones are not retried until the pipe is reset.
    bool halted = false;
    bool scheduled = false; // nextFrame holds the frame after the last transfer's
    uint64_t nextFrame = 0;
    // Waiting transfers in submission order. Bulk transfers are tried from the front, so an entry
    // must not be overtaken by a later one.
    std::deque<Transfer*> pending;
};

// Tells what wakes the transfer: control and bulk wait for EndpointReady, isochronous ones for the
// clock. Interrupt transfers count as Bulk.
enum class Kind
{
    Control,
    Bulk,
    Isoch,
};

// Bookkeeping for a request that has to wait; requests settled at once get none. It is created by
// NewTransfer, listed in Impl::live, and freed by Forget or ClosePipes under the bus lock.
struct Transfer
{
    PIRP irp;
    PURB urb;
    Port* port;
    Pipe* pipe; // null for the control pipe, and once its pipe closed while a cancel was on its way
    Kind kind;
    // Grows with each transfer and breaks ties between equal due times, which keeps a pipe's
    // transfers in submission order.
    uint64_t sequence;
    // Kept in the 64-bit count, since the StartFrame in the URB holds just the low 32 bits.
    uint64_t firstFrame = 0;
    uint64_t firstLiveFrame = 0; // packets of earlier frames were already gone at submission
    ULONG firstLivePacket = 0;   // OUT: packets before it were due for fetching at submission
    ULONG fetched = 0;           // OUT: packets whose data the controller has read
    LONGLONG nextFetch = -1;     // OUT: when packet `fetched` is read; -1 when all are
    // Clock time at which an isochronous transfer completes. It stays 0 for the other kinds, so a
    // search for due transfers has to check the kind first.
    LONGLONG due = 0;
};

// Carries what Finish needs, so that the Transfer can be freed under the lock before the IRP is
// completed outside it. The urb is null for a port cycle request.
struct Completion
{
    PIRP irp;
    PURB urb;
    NTSTATUS status;
    USBD_STATUS urbStatus;
};

namespace
{
// What the processing of a request decided.
struct Verdict
{
    enum Kind
    {
        Inline,  // complete inside IoCallDriver
        Ready,   // complete on the DPC thread
        Waiting, // the function answered NAK: pending, cancellable
    } kind;
    NTSTATUS status = STATUS_SUCCESS;
    USBD_STATUS urbStatus = USBD_STATUS_SUCCESS;
};

// The IRP is not marked pending: DispatchInternal finishes it on the caller's thread and returns
// this same status.
Verdict Inline(NTSTATUS s, USBD_STATUS u)
{
    return {Verdict::Inline, s, u};
}
// The driver sees STATUS_PENDING from the call even when the outcome is a failure; the real status
// arrives through the completion.
Verdict Ready(NTSTATUS s = STATUS_SUCCESS, USBD_STATUS u = USBD_STATUS_SUCCESS)
{
    return {Verdict::Ready, s, u};
}
// Bulk and Isoch have already queued the transfer when they return this; for a control request
// Submit queues it afterwards.
Verdict Waiting()
{
    return {Verdict::Waiting};
}
Verdict Invalid()
{
    return Inline(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
}
// A stall is an answer from the device, so it arrives by the DPC, unlike parameter errors, which
// are returned inline.
Verdict Stalled()
{
    return Ready(STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID);
}

// A host controller ends an IN transfer at the first short packet; unless the caller allowed it,
// that is an error, the bytes that came still in its buffer.
Verdict Delivered(ULONG flags, bool in, ULONG asked, ULONG answered)
{
    // OUT transfers skip the check. An IN request for 64 bytes answered with 18 fails unless the
    // flag is set, and the length in the URB still says 18.
    if (in && answered < asked && !(flags & USBD_SHORT_TRANSFER_OK))
        return Ready(STATUS_UNSUCCESSFUL, USBD_STATUS_ERROR_SHORT_TRANSFER);
    return Ready();
}

// Call it without the bus lock: the driver's completion routine may submit the next URB from here
// and would deadlock on the mutex.
void Finish(const Completion& c)
{
    // The URB status goes in first, because the completion routine reads it and may free both the
    // URB and the IRP.
    if (c.urb)
        c.urb->UrbHeader.Status = c.urbStatus;
    c.irp->IoStatus.Status = c.status;
    c.irp->IoStatus.Information = 0;
    // Completion routines run at DISPATCH_LEVEL whichever thread finishes the request. A caller
    // already at that level keeps it; otherwise the old level is restored.
    KIRQL old = KeGetCurrentIrql();
    const bool raise = old < DISPATCH_LEVEL;
    if (raise)
        KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCompleteRequest(c.irp, IO_NO_INCREMENT);
    if (raise)
        KeLowerIrql(old);
}

const UCHAR* Bytes(const void* p)
{
    return static_cast<const UCHAR*>(p);
}

// Offset of the interface descriptor with this number and alternate setting, or -1.
long FindInterface(const std::vector<UCHAR>& config, UCHAR number, UCHAR alternate)
{
    auto* c = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(const_cast<UCHAR*>(config.data()));
    // The three -1 arguments leave class, subclass and protocol open, so the number and alternate
    // setting alone decide.
    PUSB_INTERFACE_DESCRIPTOR d = USBD_ParseConfigurationDescriptorEx(c, c, number, alternate, -1, -1, -1);
    // An offset, unlike a pointer, can be applied to the configuration after the bytes have moved
    // into the port.
    return d ? static_cast<long>(reinterpret_cast<const UCHAR*>(d) - config.data()) : -1;
}

// The endpoint descriptors of the interface at `offset`, at most bNumEndpoints of them.
std::vector<USB_ENDPOINT_DESCRIPTOR> EndpointsOf(const std::vector<UCHAR>& config, long offset)
{
    std::vector<USB_ENDPOINT_DESCRIPTOR> out;
    // Byte 4 is bNumEndpoints. The offset must come from a successful FindInterface, as -1 is not
    // handled here.
    const UCHAR wanted = config[static_cast<size_t>(offset) + 4];
    // Starts behind the interface descriptor by its own bLength rather than by sizeof.
    size_t pos = static_cast<size_t>(offset) + config[static_cast<size_t>(offset)];
    // Two bytes have to remain for the length and type to be read.
    while (pos + 2 <= config.size() && out.size() < wanted)
    {
        const UCHAR length = config[pos], type = config[pos + 1];
        // A length of 0 would loop on the spot forever, and one past the end would read outside
        // the vector. The next interface descriptor, including another alternate setting of the
        // same interface, ends the list.
        if (length < 2 || pos + length > config.size() || type == USB_INTERFACE_DESCRIPTOR_TYPE)
            break;
        // Class-specific descriptors between the endpoints are stepped over. An endpoint
        // descriptor longer than 7 bytes is accepted, with its standard part alone copied.
        if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= sizeof(USB_ENDPOINT_DESCRIPTOR))
        {
            USB_ENDPOINT_DESCRIPTOR e;
            std::memcpy(&e, &config[pos], sizeof e);
            out.push_back(e);
        }
        pos += length;
    }
    return out;
}
} // namespace

// Joins the device object the driver stack sits on with the view the simulated function gets.
// DeviceExtension points back here, which is how dispatch routines and Bus methods find the port.
// Ports stay in Impl::ports after an unplug, so the device pointer remains usable until the Bus is
// destroyed.
struct Port final : FunctionPort
{
    Bus::Impl* bus = nullptr;
    DEVICE_OBJECT device{};
    // Not owned. It has to outlive the bus, whose destructor may still call Detached.
    SimulatedFunction* function = nullptr;
    PortOptions options;
    // True from Plug on, cleared by Disconnect and set again when a port cycle ends.
    bool connected = true;
    bool configured = false;
    UCHAR configurationHandle = 0; // its address is the handle
    // The bus's own copy of the bytes given at selection. Interface handles point into it and
    // SelectInterface searches it for alternate settings.
    std::vector<UCHAR> configuration;
    std::vector<std::unique_ptr<Pipe>> pipes;
    std::list<Transfer*> controlWaiting;
    // Number of coming isochronous submissions with an explicit start frame to refuse; ASAP
    // submissions neither use it up nor suffer from it.
    unsigned refuseStartFrames = 0;
    unsigned failInsideSubmission = 0;
    bool holdNextIsochCall = false;
    unsigned cycles = 0;
    // Atomic because the function may request its removal from inside a call the bus makes with
    // the lock held, where taking the lock again would deadlock.
    std::atomic<bool> removalRequested{false};
    std::atomic<LONG> interfaceReferences{0};
    KTIMER reattachTimer{};
    KDPC reattachDpc{};

    void EndpointReady(UCHAR endpointAddress) override;
    void RequestSurpriseRemoval() override;
    uint64_t CurrentFrame() const override;

    // Compares addresses without dereferencing the handle, so a null or unknown value from the
    // driver simply yields null.
    Pipe* FindPipe(USBD_PIPE_HANDLE handle)
    {
        for (auto& p : pipes)
            if (p.get() == handle)
                return p.get();
        return nullptr;
    }
    bool HighSpeed() const { return function->GetSpeed() == Speed::High; }
    // Packets per 1 ms frame of an isochronous pipe.
    unsigned PacketsPerFrame(const Pipe& p) const
    {
        // Full speed has one packet per frame. At high speed intervals 1, 2 and 3 give 8, 4 and 2
        // packets, and from 4 on one packet per frame is used.
        if (!HighSpeed() || p.interval >= 4)
            return 1;
        // An interval of 0 is treated as 1, which keeps the shift count from wrapping around.
        return 8u >> (p.interval <= 1 ? 0 : p.interval - 1);
    }
};

// The state behind Bus. Methods in the section marked as under the lock expect the caller to hold
// `lock` and do not take it themselves.
struct Bus::Impl
{
    BusOptions options;
    // Clock reading at construction, the moment at which frame options.startFrame begins; frame
    // and time conversions are relative to it.
    LONGLONG origin;
    LONGLONG systemTimeOffset; // system time less the kernel clock, for absolute timer dues
    // Released before Finish runs or the port handler is called, since both may come back into the
    // bus. The mutex is not recursive.
    mutable std::mutex lock;
    std::vector<std::unique_ptr<Port>> ports;
    // The transfers that exist right now. The cancel routine looks its pointer up here before
    // forgetting it, and the live counter reports the size.
    std::unordered_set<Transfer*> live;
    DRIVER_OBJECT driver{};
    KTIMER frameTimer{};
    // The controller's one completion DPC, queued by its frame timer and when a completion is
    // ready: one DPC object runs on one processor at a time, so an endpoint's completions never
    // overlap, as with a real controller.
    KDPC frameDpc{};
    // Time the frame timer is set for, or -1 when none is recorded. Arm uses it to leave an
    // earlier wake-up alone.
    LONGLONG armedFor = -1;
    // Finished requests in the order they ended, not yet handed to the driver; Service empties it.
    std::deque<Completion> ready;
    std::vector<Transfer*> dueScratch;
    uint64_t sequence = 0;
    // Seeded from the options and drawn from for the Shuffled order, so equal seeds give the same
    // series of draws.
    std::mt19937 random;
    // Set by EndpointReady without the lock and consumed by Service.
    std::atomic<bool> retryWaiting{false};
    LONGLONG heldUntil = -1; // completions wait in `ready` until then
    // Set once by the destructor. From then on Submit refuses URBs, held calls are let go and a
    // reattachment does nothing.
    bool closing = false;
    unsigned heldCalls = 0;
    std::condition_variable heldCallsChanged; // with `lock`
    PortEventHandler handler;
    Bus::CompletionHook completionHook;

    explicit Impl(const BusOptions& o)
        : options(o), origin(Machine::Now()), systemTimeOffset(SystemTimeOffset()), random(o.shuffleSeed)
    {
    }

    // Rounds down to the frame in progress: with startFrame 100, a time 25000 units after origin
    // lies in frame 102.
    uint64_t FrameAt(LONGLONG t) const
    {
        return options.startFrame + static_cast<uint64_t>((t - origin) / kFrameTime);
    }
    uint64_t FrameNow() const { return FrameAt(Machine::Now()); }
    // Start time of a frame. The unsigned difference is cast to signed, so a frame before the
    // first works too: with startFrame 100, frame 98 begins 20000 units before origin.
    LONGLONG TimeOfFrame(uint64_t frame) const
    {
        return origin + static_cast<LONGLONG>(frame - options.startFrame) * kFrameTime;
    }
    // When a transfer whose last frame ends at the start of `frame` completes.
    LONGLONG CompletionTime(uint64_t frame) const
    {
        LONGLONG t = TimeOfFrame(frame) + options.completionDelay;
        // Below a frame, so that frames still complete in their order.
        const LONGLONG jitter = std::min(options.completionJitter, kFrameTime - 1);
        // The modulus of jitter + 1 makes the limit itself reachable. As the draw uses the seed
        // and frame alone, transfers ending at the same frame share one due time.
        if (jitter > 0)
            t += static_cast<LONGLONG>(Mix(frame ^ (uint64_t{options.jitterSeed} << 32)) %
                                       static_cast<uint64_t>(jitter + 1));
        return t;
    }
    // When the controller reads the data of packet i of an OUT transfer: with the rest of its
    // frame, as a controller that caches a frame's isochronous descriptors does. Reading a
    // frame's microframes one by one would be later, never earlier, and wake the machine eight
    // times as often.
    LONGLONG FetchTime(const Transfer& t, ULONG i) const
    {
        // With 8 packets per frame and a first frame of 50, packet 10 belongs to frame 51 and is
        // read schedulingThreshold before that frame begins, together with packets 8 to 15.
        const unsigned perFrame = t.port->PacketsPerFrame(*t.pipe);
        return TimeOfFrame(t.firstFrame + i / perFrame) - options.schedulingThreshold;
    }

    // Queueing a DPC that is already queued has no effect, so several kicks may end in one run of
    // Service; what there is to do is read from the shared state.
    void Kick() { KeInsertQueueDpc(&frameDpc, nullptr, nullptr); }

    void Notify(PDEVICE_OBJECT device, PortEvent event)
    {
        // The handler is copied under the lock and called after its release, so it may call back
        // into the bus or be replaced meanwhile.
        PortEventHandler h;
        {
            std::lock_guard g(lock);
            h = handler;
        }
        if (h)
            h(device, event);
    }

    // ---- Under the lock ----------------------------------------------------------------------------

    void PushReady(PIRP irp, PURB urb, NTSTATUS status, USBD_STATUS urbStatus)
    {
        // Completing here would call the driver with the lock held, so the request is recorded and
        // left to the DPC. The record copies the pointers, and the Transfer may be freed right
        // after.
        ready.push_back({irp, urb, status, urbStatus});
        Kick();
    }

    // The new transfer is in `live` but in no queue yet; the caller has to pass it to Wait before
    // releasing the lock.
    Transfer* NewTransfer(Port& port, PIRP irp, PURB urb, Pipe* pipe, Kind kind)
    {
        auto* t = new Transfer{irp, urb, &port, pipe, kind, ++sequence};
        live.insert(t);
        // Must be stored before Wait installs the cancel routine, which finds the transfer through
        // this slot.
        irp->Tail.Overlay.DriverContext[0] = t;
        return t;
    }

    // Unlinks and frees the transfer, so the pointer is dead afterwards. For one orphaned by
    // ClosePipes the pipe is null and the search of the control list finds nothing, which is
    // harmless.
    void Forget(Transfer* t)
    {
        if (t->pipe)
            std::erase(t->pipe->pending, t);
        else
            t->port->controlWaiting.remove(t);
        live.erase(t);
        delete t;
    }

    // Leaves the transfer waiting, cancellable; false when it was cancelled meanwhile and is done.
    void Wait(Transfer* t)
    {
        if (t->pipe)
            t->pipe->pending.push_back(t);
        else
            t->port->controlWaiting.push_back(t);
        // The routine is installed before the Cancel flag is read. In the other order, a cancel
        // falling between the two steps would find no routine to call and the request would wait
        // on.
        IoSetCancelRoutine(t->irp, &Impl::CancelRoutine);
        // If taking the routine back yields null, the canceller already has it and will complete
        // the request itself; doing it here too would complete the IRP twice. Since the transfer
        // may be freed here, callers must not touch it after Wait.
        if (std::atomic_ref<BOOLEAN>(t->irp->Cancel).load() && IoSetCancelRoutine(t->irp, nullptr))
        {
            PushReady(t->irp, t->urb, STATUS_CANCELLED, USBD_STATUS_CANCELED);
            Forget(t);
        }
    }

    // Takes a waiting transfer back from the cancel path; false when a cancel already owns it.
    static bool Reclaim(Transfer* t) { return IoSetCancelRoutine(t->irp, nullptr) != nullptr; }

    // A negative interface number closes all pipes of the port. The two statuses are what the
    // waiting transfers end with.
    void ClosePipes(Port& port, int interfaceNumber, NTSTATUS status, USBD_STATUS urbStatus)
    {
        for (auto it = port.pipes.begin(); it != port.pipes.end();)
        {
            Pipe& pipe = **it;
            if (interfaceNumber >= 0 && pipe.interfaceNumber != interfaceNumber)
            {
                ++it;
                continue;
            }
            for (Transfer* t : pipe.pending)
            {
                t->pipe = nullptr; // a cancel on its way finds it orphaned
                if (Reclaim(t))
                {
                    PushReady(t->irp, t->urb, status, urbStatus);
                    // Forget is not used here: it would search the wrong list now that the pipe is
                    // null. The queue itself is left alone while the loop walks it, and is
                    // destroyed together with the pipe.
                    live.erase(t);
                    delete t;
                }
            }
            // Destroys the pipe, which ends the validity of its handle.
            it = port.pipes.erase(it);
        }
    }

    // Expects a connected port, which its callers check, so that Detached is called once per
    // connection. The completions are only queued here; the driver hears of them after the lock is
    // released.
    void Disconnect(Port& port)
    {
        port.connected = false;
        port.configured = false;
        // A submission held by HoldNextIsochCall waits for `configured` to turn false, so the flag
        // must be cleared before this wake-up.
        heldCallsChanged.notify_all();
        ClosePipes(port, -1, STATUS_NO_SUCH_DEVICE, USBD_STATUS_DEVICE_GONE);
        // Works on a copy, since Forget removes entries from the list being walked.
        for (Transfer* t : std::vector<Transfer*>(port.controlWaiting.begin(), port.controlWaiting.end()))
        {
            // A transfer the canceller owns stays in the list until CancelRoutine forgets it.
            if (!Reclaim(t))
                continue;
            PushReady(t->irp, t->urb, STATUS_NO_SUCH_DEVICE, USBD_STATUS_DEVICE_GONE);
            Forget(t);
        }
        port.function->Detached();
    }

    // Creates a pipe for each endpoint of the interface and reports them in the caller's record.
    // The caller must have checked that info.Length has room for them, as nothing is checked here.
    void OpenPipes(Port& port, long offset, USBD_INTERFACE_INFORMATION& info)
    {
        const auto* d = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(&port.configuration[offset]);
        info.Class = d->bInterfaceClass;
        info.SubClass = d->bInterfaceSubClass;
        info.Protocol = d->bInterfaceProtocol;
        // Points into port.configuration, so the handle lasts until another configuration is
        // selected.
        info.InterfaceHandle = &port.configuration[offset];
        const auto endpoints = EndpointsOf(port.configuration, offset);
        info.NumberOfPipes = static_cast<ULONG>(endpoints.size());
        for (size_t i = 0; i < endpoints.size(); ++i)
        {
            const USB_ENDPOINT_DESCRIPTOR& e = endpoints[i];
            auto pipe = std::make_unique<Pipe>();
            pipe->port = &port;
            pipe->address = e.bEndpointAddress;
            pipe->type = e.bmAttributes & USB_ENDPOINT_TYPE_MASK;
            // A raw value of 0x1400 has size 0x400 and 2 additional transactions: 1024 x 3 = 3072
            // bytes per microframe.
            pipe->maxPacket =
                static_cast<USHORT>((e.wMaxPacketSize & 0x7FF) * (1 + ((e.wMaxPacketSize >> 11) & 3)));
            pipe->interval = e.bInterval;
            pipe->interfaceNumber = d->bInterfaceNumber;
            USBD_PIPE_INFORMATION& p = info.Pipes[i];
            p.MaximumPacketSize = pipe->maxPacket;
            p.EndpointAddress = pipe->address;
            p.Interval = pipe->interval;
            p.PipeType = static_cast<USBD_PIPE_TYPE>(pipe->type);
            // Moving the unique_ptr into the vector below does not move the Pipe, so the address
            // taken here remains its handle.
            p.PipeHandle = pipe.get();
            p.PipeFlags = 0;
            port.pipes.push_back(std::move(pipe));
        }
    }

    // Sends a standard request without a data stage, hence the null buffer and zero length.
    Handshake Standard(Port& port, UCHAR requestType, UCHAR request, USHORT value, USHORT index)
    {
        ULONG length = 0;
        return port.function->Control({requestType, request, value, index, 0}, nullptr, length);
    }

    // Checks everything, then asks the function, and changes the port only after an ACK. A NAK
    // therefore leaves nothing half done and the same URB can be run again from the top by
    // RetryWaiting.
    Verdict SelectConfiguration(Port& port, PURB urb)
    {
        auto& sc = urb->UrbSelectConfiguration;
        if (!sc.ConfigurationDescriptor)
        {
            // Configuration value 0 puts a USB device back into its unconfigured state.
            const Handshake h = Standard(port, 0x00, kRequestSetConfiguration, 0, 0);
            if (h != Handshake::Ack)
                return h == Handshake::Nak ? Waiting() : Stalled();
            ClosePipes(port, -1, STATUS_CANCELLED, USBD_STATUS_CANCELED);
            port.configured = false;
            // Losing the configuration is one of the conditions that release a held isochronous
            // call.
            heldCallsChanged.notify_all();
            sc.ConfigurationHandle = nullptr;
            return Ready();
        }
        const USB_CONFIGURATION_DESCRIPTOR* cd = sc.ConfigurationDescriptor;
        // A total length shorter than the descriptor itself would leave the copy below without a
        // complete header.
        if (cd->bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE || cd->wTotalLength < sizeof *cd)
            return Invalid();
        // The port will keep this copy, so the driver may free its descriptor after the request.
        // It stays local until the function has accepted the configuration.
        std::vector<UCHAR> config(Bytes(cd), Bytes(cd) + cd->wTotalLength);

        std::vector<std::pair<PUSBD_INTERFACE_INFORMATION, long>> interfaces;
        size_t offset = offsetof(_URB_SELECT_CONFIGURATION, Interface);
        // Walks the interface records packed one after another in the URB, as long as another
        // 24-byte header fits.
        while (offset + offsetof(USBD_INTERFACE_INFORMATION, Pipes) <= urb->UrbHeader.Length)
        {
            auto* info =
                reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<UCHAR*>(urb) + offset);
            // A record shorter than its header could stop the walk from advancing, and one
            // reaching past the URB would have pipe records written outside it.
            if (info->Length < offsetof(USBD_INTERFACE_INFORMATION, Pipes) ||
                offset + info->Length > urb->UrbHeader.Length)
                return Invalid();
            const long at = FindInterface(config, info->InterfaceNumber, info->AlternateSetting);
            // Room for the pipes is checked before the function is asked: an interface with 2
            // endpoints needs a Length of at least 24 + 2 x 24 = 72.
            if (at < 0 || info->Length < offsetof(USBD_INTERFACE_INFORMATION, Pipes) +
                                             EndpointsOf(config, at).size() * sizeof(USBD_PIPE_INFORMATION))
                return Invalid();
            interfaces.push_back({info, at});
            offset += info->Length;
        }

        const Handshake h = Standard(port, 0x00, kRequestSetConfiguration, cd->bConfigurationValue, 0);
        if (h != Handshake::Ack)
            return h == Handshake::Nak ? Waiting() : Stalled();
        // The old pipes go first. Done after OpenPipes, this would close the new ones, and their
        // interface handles point into the vector that is replaced next.
        ClosePipes(port, -1, STATUS_CANCELLED, USBD_STATUS_CANCELED);
        port.configuration = std::move(config);
        port.configured = true;
        for (auto& [info, at] : interfaces)
            OpenPipes(port, at, *info);
        sc.ConfigurationHandle = &port.configurationHandle;
        return Ready();
    }

    // Switches one interface to another alternate setting, in the same check, ask, then change
    // order as SelectConfiguration.
    Verdict SelectInterface(Port& port, PURB urb)
    {
        auto& si = urb->UrbSelectInterface;
        USBD_INTERFACE_INFORMATION& info = si.Interface;
        // The handle check turns down a request that does not carry this port's configuration; the
        // length checks keep the pipe records inside the URB.
        if (!port.configured || si.ConfigurationHandle != &port.configurationHandle ||
            info.Length < offsetof(USBD_INTERFACE_INFORMATION, Pipes) ||
            offsetof(_URB_SELECT_INTERFACE, Interface) + info.Length > urb->UrbHeader.Length)
            return Invalid();
        const long at = FindInterface(port.configuration, info.InterfaceNumber, info.AlternateSetting);
        // A setting that the configuration does not have is answered as a device would, with a
        // stall, and not as a parameter error.
        if (at < 0)
            return Stalled();
        if (info.Length < offsetof(USBD_INTERFACE_INFORMATION, Pipes) +
                              EndpointsOf(port.configuration, at).size() * sizeof(USBD_PIPE_INFORMATION))
            return Invalid();
        // SET_INTERFACE is addressed to an interface (0x01), with the alternate setting in wValue
        // and the interface number in wIndex.
        const Handshake h =
            Standard(port, 0x01, kRequestSetInterface, info.AlternateSetting, info.InterfaceNumber);
        if (h != Handshake::Ack)
            return h == Handshake::Nak ? Waiting() : Stalled();
        // Transfers on the other interfaces carry on; just this interface's pipes are closed and
        // their handles replaced.
        ClosePipes(port, info.InterfaceNumber, STATUS_CANCELLED, USBD_STATUS_CANCELED);
        OpenPipes(port, at, info);
        return Ready();
    }

    // A request on the default control pipe; also run again when the function was not ready.
    Verdict Control(Port& port, PURB urb)
    {
        // A NAK leaves the URB as it was, lengths included, which is what allows the whole method
        // to be repeated for the same request.
        const USHORT function = urb->UrbHeader.Function;
        if (function == URB_FUNCTION_SELECT_CONFIGURATION)
            return SelectConfiguration(port, urb);
        if (function == URB_FUNCTION_SELECT_INTERFACE)
            return SelectInterface(port, urb);

        SetupPacket setup{};
        ULONG* length;
        PVOID buffer;
        ULONG flags = USBD_SHORT_TRANSFER_OK; // a descriptor request may always come back short
        if (function == URB_FUNCTION_CLASS_INTERFACE || function == URB_FUNCTION_CLASS_ENDPOINT)
        {
            auto& r = urb->UrbControlVendorClassRequest;
            flags = r.TransferFlags;
            const bool in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
            // Direction bit, class type 0x20 and the recipient: an IN request to an interface
            // becomes 0xA1, an OUT request to an endpoint 0x22.
            setup.bmRequestType = static_cast<UCHAR>((in ? 0x80 : 0x00) | 0x20 |
                                                     (function == URB_FUNCTION_CLASS_INTERFACE ? 1 : 2));
            setup.bRequest = r.Request;
            setup.wValue = r.Value;
            setup.wIndex = r.Index;
            length = &r.TransferBufferLength;
            buffer = r.TransferBuffer;
        }
        else
        {
            auto& r = urb->UrbControlDescriptorRequest;
            setup.bmRequestType = function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE      ? 0x80
                                  : function == URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE ? 0x81
                                                                                           : 0x82;
            setup.bRequest = kRequestGetDescriptor;
            // The type goes into the high byte and the index into the low one: string descriptor
            // (3) with index 2 gives 0x0302.
            setup.wValue = static_cast<USHORT>(r.DescriptorType << 8 | r.Index);
            setup.wIndex = r.LanguageId;
            length = &r.TransferBufferLength;
            buffer = r.TransferBuffer;
        }
        // wLength has 16 bits, so a longer request is refused instead of being cut off silently. A
        // null buffer is fine when the length is 0.
        if ((*length && !buffer) || *length > 0xFFFF)
            return Invalid();
        setup.wLength = static_cast<USHORT>(*length);
        // In and out: the function gets the room and puts the number of bytes it produced here.
        ULONG returned = setup.wLength;
        switch (port.function->Control(setup, static_cast<UCHAR*>(buffer), returned))
        {
        case Handshake::Nak:
            return Waiting();
        case Handshake::Stall:
            // A stalled IN request delivered nothing, so the driver must not see its own requested
            // length as data.
            if (setup.bmRequestType & 0x80)
                *length = 0;
            return Stalled();
        case Handshake::Ack:
            break;
        }
        // An OUT request keeps the length it was submitted with. For IN, the reported count is
        // capped at wLength, so a function claiming more cannot make the driver read past its
        // buffer.
        if (!(setup.bmRequestType & 0x80))
            return Ready();
        *length = std::min<ULONG>(returned, setup.wLength);
        return Delivered(flags, true, setup.wLength, *length);
    }

    Handshake TryBulk(Port& port, Pipe& pipe, PURB urb)
    {
        auto& r = urb->UrbBulkOrInterruptTransfer;
        if (USB_ENDPOINT_DIRECTION_IN(pipe.address))
        {
            // The function works on a copy of the length, so a NAK leaves the URB's value intact
            // for the next attempt.
            ULONG length = r.TransferBufferLength;
            const Handshake h =
                port.function->BulkIn(pipe.address, static_cast<UCHAR*>(r.TransferBuffer), length);
            if (h == Handshake::Ack)
                r.TransferBufferLength = std::min(length, r.TransferBufferLength);
            return h;
        }
        return port.function->BulkOut(pipe.address, static_cast<const UCHAR*>(r.TransferBuffer),
                                      r.TransferBufferLength);
    }

    // The verdict on a bulk or interrupt transfer of `asked` bytes that the function answered.
    static Verdict BulkAnswered(Handshake h, const Pipe& pipe, PURB urb, ULONG asked)
    {
        // `asked` must be saved before TryBulk runs, because an IN answer overwrites the length in
        // the URB. NAK has to be handled by the caller; here it would pass for an answer.
        if (h == Handshake::Stall)
            return Stalled();
        const auto& r = urb->UrbBulkOrInterruptTransfer;
        return Delivered(r.TransferFlags, USB_ENDPOINT_DIRECTION_IN(pipe.address), asked,
                         r.TransferBufferLength);
    }

    // Offers the transfer to the function at once when nothing waits ahead of it, and queues it
    // otherwise.
    Verdict Bulk(Port& port, PIRP irp, PURB urb)
    {
        auto& r = urb->UrbBulkOrInterruptTransfer;
        Pipe* pipe = port.FindPipe(r.PipeHandle);
        if (!pipe)
            return Inline(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE);
        if (pipe->type != USB_ENDPOINT_TYPE_BULK && pipe->type != USB_ENDPOINT_TYPE_INTERRUPT)
            return Invalid();
        if (r.TransferBufferLength && !r.TransferBuffer)
            return Invalid();
        // A halted pipe refuses inline, without reaching the function; only the request that met
        // the stall reports STALL_PID.
        if (pipe->halted)
            return Inline(STATUS_UNSUCCESSFUL, USBD_STATUS_ENDPOINT_HALTED);
        // With others waiting, trying this one now would let its data overtake theirs.
        if (pipe->pending.empty())
        {
            const ULONG asked = r.TransferBufferLength;
            const Handshake h = TryBulk(port, *pipe, urb);
            if (h == Handshake::Stall)
                pipe->halted = true;
            if (h != Handshake::Nak)
                return BulkAnswered(h, *pipe, urb, asked);
        }
        // Marked pending before Wait makes it cancellable, since from then on the request may be
        // completed by someone else.
        IoMarkIrpPending(irp);
        Wait(NewTransfer(port, irp, urb, pipe, Kind::Bulk));
        return Waiting();
    }

    // Checks an isochronous URB, assigns it consecutive frames and queues it. No data moves here:
    // Service exchanges the packets when their time comes.
    Verdict Isoch(Port& port, PIRP irp, PURB urb)
    {
        auto& r = urb->UrbIsochronousTransfer;
        Pipe* pipe = port.FindPipe(r.PipeHandle);
        if (!pipe)
            return Inline(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE);
        const ULONG n = r.NumberOfPackets;
        // The URB length has to cover the whole packet array before any packet is read or written
        // below.
        if (pipe->type != USB_ENDPOINT_TYPE_ISOCHRONOUS || n == 0 || n > 1024 || !r.TransferBuffer ||
            urb->UrbHeader.Length < GET_ISO_URB_SIZE(n))
            return Invalid();
        // Offsets that rise and stay within the buffer are what keeps `end - d.Offset` in
        // ExchangePacket from going below zero.
        for (ULONG i = 0; i < n; ++i)
            if (r.IsoPacket[i].Offset > r.TransferBufferLength ||
                (i && r.IsoPacket[i].Offset < r.IsoPacket[i - 1].Offset))
                return Invalid();
        for (ULONG i = 0; i < n; ++i)
            r.IsoPacket[i].Status = USBD_STATUS_SUCCESS;
        r.ErrorCount = 0;
        // A requested failure applies after validation, so malformed URBs do not use up the count.
        // It ends inside the call, with each packet marked as not accessed.
        if (port.failInsideSubmission)
        {
            --port.failInsideSubmission;
            for (ULONG i = 0; i < n; ++i)
                r.IsoPacket[i].Status = USBD_STATUS_ISO_NOT_ACCESSED_BY_HW;
            r.ErrorCount = n;
            return Inline(STATUS_UNSUCCESSFUL, USBD_STATUS_ISOCH_REQUEST_FAILED);
        }

        // Read once, so that the start frame, the window check and the late packets are all judged
        // against the same frame.
        const uint64_t current = FrameNow();
        const unsigned perFrame = port.PacketsPerFrame(*pipe);
        // Rounded up to whole frames: 10 packets at 8 per frame occupy 2.
        const uint64_t frames = (n + perFrame - 1) / perFrame;
        uint64_t start;
        if (r.TransferFlags & USBD_START_ISO_TRANSFER_ASAP)
        {
            // An ASAP transfer joins the previous one without a gap while that one still waits or
            // its end lies ahead. After the stream has run dry, it starts asapDelay frames from
            // now instead of in the past.
            const bool continues = pipe->scheduled && (!pipe->pending.empty() || pipe->nextFrame > current);
            start = continues ? pipe->nextFrame : current + options.asapDelay;
        }
        else
        {
            // Frame numbers compare by their signed difference, so the wrap keeps the order.
            const int32_t ahead = static_cast<int32_t>(r.StartFrame - static_cast<ULONG>(current));
            // The count goes down for each explicit start frame, even one that would have been
            // refused anyway.
            const bool refused = port.refuseStartFrames > 0;
            if (refused)
                --port.refuseStartFrames;
            // Accepts a start from 1 up to startFrameWindow - 1 frames ahead, or one less than
            // lateFrameWindow behind. At frame 1000 a StartFrame of 998 gives ahead = -2 and, if
            // the window allows it, start = 998. The detour through int64_t lets even the most
            // negative int32_t be negated.
            if (!refused && ahead >= 1 && static_cast<ULONG>(ahead) < options.startFrameWindow)
                start = current + static_cast<uint64_t>(ahead);
            else if (!refused && ahead <= 0 &&
                     static_cast<uint64_t>(-static_cast<int64_t>(ahead)) < options.lateFrameWindow)
                start = current - static_cast<uint64_t>(-static_cast<int64_t>(ahead));
            else
                return Inline(STATUS_UNSUCCESSFUL, USBD_STATUS_BAD_START_FRAME);
        }
        // Reports the frame really used, cut to 32 bits; the driver needs it after an ASAP
        // submission.
        r.StartFrame = static_cast<ULONG>(start);
        pipe->scheduled = true;
        // Set to the frame behind this transfer, which is where the next ASAP transfer continues.
        pipe->nextFrame = start + frames;

        IoMarkIrpPending(irp);
        Transfer* t = NewTransfer(port, irp, urb, pipe, Kind::Isoch);
        t->firstFrame = start;
        // The frame in progress counts as gone already, so the first packet that can still be
        // carried is that of the next frame.
        t->firstLiveFrame = current + 1;
        // Due when the frame after the last one begins, plus the configured delay and jitter.
        t->due = CompletionTime(start + frames);
        if (!USB_ENDPOINT_DIRECTION_IN(pipe->address))
        {
            const LONGLONG now = Machine::Now();
            // Counts the leading packets whose fetch time has passed; ExchangePacket will report
            // them late instead of giving them to the function.
            while (t->firstLivePacket < n && FetchTime(*t, t->firstLivePacket) < now)
                ++t->firstLivePacket;
            // Starts at packet 0 even when that one is late, because Fetch also has to visit late
            // packets to write their status.
            t->nextFetch = FetchTime(*t, 0);
        }
        // Wait frees a transfer whose request was cancelled meanwhile, so the wake-up is read first.
        const LONGLONG wake = t->nextFetch >= 0 ? t->nextFetch : t->due;
        Wait(t);
        Arm(wake);
        return Waiting();
    }

    // Serves both abort and reset. Either one ends the chain of ASAP transfers, so the next starts
    // afresh from the current frame.
    Verdict PipeRequest(Port& port, PURB urb)
    {
        Pipe* pipe = port.FindPipe(urb->UrbPipeRequest.PipeHandle);
        if (!pipe)
            return Inline(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE);
        if (urb->UrbHeader.Function == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL)
        {
            // A reset lifts the halt and tells the function, but does not touch waiting transfers;
            // drivers abort the pipe to end those.
            pipe->halted = false;
            pipe->scheduled = false;
            port.function->ClearHalt(pipe->address);
            return Ready();
        }
        // A copy again, as Forget edits the queue. Entries already taken by a canceller are left
        // to it.
        for (Transfer* t : std::vector<Transfer*>(pipe->pending.begin(), pipe->pending.end()))
        {
            if (!Reclaim(t))
                continue;
            PushReady(t->irp, t->urb, STATUS_CANCELLED, USBD_STATUS_CANCELED);
            Forget(t);
        }
        pipe->scheduled = false;
        return Ready();
    }

    // Routes a URB by function code with the lock held. On return, a waiting request is marked
    // pending and queued, while Inline and Ready ones are still for DispatchInternal to finish or
    // queue.
    Verdict Submit(Port& port, PIRP irp, PURB urb)
    {
        if (!port.connected || closing)
            return Inline(STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
        switch (urb->UrbHeader.Function)
        {
        // Answered from the clock without asking the device, so it completes inside the call.
        case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
            urb->UrbGetCurrentFrameNumber.FrameNumber = static_cast<ULONG>(FrameNow());
            return Inline(STATUS_SUCCESS, USBD_STATUS_SUCCESS);
        case URB_FUNCTION_ISOCH_TRANSFER:
            if (!port.configured)
                return Invalid();
            return Isoch(port, irp, urb);
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
            if (!port.configured)
                return Invalid();
            return Bulk(port, irp, urb);
        case URB_FUNCTION_ABORT_PIPE:
        case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
            if (!port.configured)
                return Invalid();
            return PipeRequest(port, urb);
        case URB_FUNCTION_SELECT_CONFIGURATION:
        case URB_FUNCTION_SELECT_INTERFACE:
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT:
        case URB_FUNCTION_CLASS_INTERFACE:
        case URB_FUNCTION_CLASS_ENDPOINT:
        {
            // The control pipe serves one request at a time: behind a waiting one, a new one waits.
            Verdict v = port.controlWaiting.empty() ? Control(port, urb) : Waiting();
            // Covers both a NAK from the function and a request that was not tried because another
            // is ahead of it.
            if (v.kind == Verdict::Waiting)
            {
                IoMarkIrpPending(irp);
                Wait(NewTransfer(port, irp, urb, nullptr, Kind::Control));
            }
            return v;
        }
        default:
            return Inline(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_URB_FUNCTION);
        }
    }

    // The frame timer is set in absolute time: a relative time counts from when the timer takes
    // it, and a paced clock may have moved on since `now` was read, which would leave the timer
    // later than armedFor says. A timer already set at or before `due` is kept even if it has
    // fired: the service it wakes re-arms for every pending transfer, this one included. Moving
    // it later instead would lose that wake-up whenever it had not fired yet.
    void Arm(LONGLONG due)
    {
        // A time already reached needs no timer: the DPC is queued directly, and armedFor stays as
        // it was.
        if (due <= Machine::Now())
        {
            Kick();
            return;
        }
        if (armedFor >= 0 && armedFor <= due)
            return;
        armedFor = due;
        LARGE_INTEGER at;
        // KeSetTimer takes a positive value as absolute system time, so the offset turns the
        // clock's time into that scale.
        at.QuadPart = systemTimeOffset + due;
        KeSetTimer(&frameTimer, at, &frameDpc);
    }

    // Finds the earliest fetch or completion among the isochronous transfers and sets the timer
    // for it. Control and bulk transfers have no time of their own; EndpointReady wakes those.
    void RearmLocked()
    {
        LONGLONG next = -1;
        for (auto& port : ports)
            for (auto& pipe : port->pipes)
                for (Transfer* t : pipe->pending)
                    if (t->kind == Kind::Isoch)
                        for (LONGLONG at : {t->due, t->nextFetch})
                            if (at >= 0 && (next < 0 || at < next))
                                next = at;
        // The old setting is forgotten first, otherwise Arm would take a timer that has already
        // fired for one still to come and set nothing.
        armedFor = -1;
        if (next < 0)
            KeCancelTimer(&frameTimer);
        else
            Arm(next);
    }

    // Moves the data of packet i of an isochronous transfer between its buffer and the function.
    void ExchangePacket(Transfer& t, ULONG i)
    {
        Port& port = *t.port;
        Pipe& pipe = *t.pipe;
        auto& r = t.urb->UrbIsochronousTransfer;
        const bool in = USB_ENDPOINT_DIRECTION_IN(pipe.address);
        const unsigned perFrame = port.PacketsPerFrame(pipe);
        const ULONG n = r.NumberOfPackets;
        USBD_ISO_PACKET_DESCRIPTOR& d = r.IsoPacket[i];
        // A packet's buffer ends where the next one begins, and the last one's at the end of the
        // transfer buffer.
        const ULONG end = i + 1 < n ? r.IsoPacket[i + 1].Offset : r.TransferBufferLength;
        const ULONG room = end - d.Offset;
        // Microframes are spread evenly: with 2 packets per frame, packet 3 goes to the second
        // frame at microframe 1 x 4 = 4. An IN packet gets no more room than the endpoint's packet
        // size; an OUT packet is passed at its full length.
        IsoPacket packet{t.firstFrame + i / perFrame, port.HighSpeed() ? (i % perFrame) * (8 / perFrame) : 0,
                         static_cast<UCHAR*>(r.TransferBuffer) + d.Offset,
                         in ? std::min<ULONG>(room, pipe.maxPacket) : room, USBD_STATUS_SUCCESS};
        // Packets whose time had passed at submission do not reach the function. For OUT this can
        // also strike a frame still to come, when its data should have been read already.
        if (packet.frame < t.firstLiveFrame || (!in && i < t.firstLivePacket))
        {
            packet.status = USBD_STATUS_ISO_NOT_ACCESSED_LATE;
            packet.length = 0;
        }
        else if (in)
        {
            const ULONG offered = packet.length;
            port.function->IsochIn(pipe.address, packet);
            // The reported length is cut to the room offered, so the descriptor does not claim
            // bytes beyond the packet's part of the buffer.
            if (packet.length > offered)
            {
                packet.length = offered;
                packet.status = USBD_STATUS_DATA_OVERRUN;
            }
        }
        else
            port.function->IsochOut(pipe.address, packet);
        d.Status = packet.status;
        if (in)
            d.Length = packet.length;
    }

    // Reads the OUT packets whose fetch time has come.
    void Fetch(Transfer& t, LONGLONG now)
    {
        const ULONG n = t.urb->UrbIsochronousTransfer.NumberOfPackets;
        // Visits packets in order and each one once, since `fetched` moves on with every exchange.
        while (t.fetched < n && FetchTime(t, t.fetched) <= now)
            ExchangePacket(t, t.fetched++);
        t.nextFetch = t.fetched < n ? FetchTime(t, t.fetched) : -1;
    }

    // Completes the data exchange of a due transfer: IN data now, OUT data read earlier.
    void Exchange(Transfer& t)
    {
        auto& r = t.urb->UrbIsochronousTransfer;
        // IN packets are all asked for at completion. For OUT, the maximum time makes Fetch read
        // whatever is left, so each packet has a status before the errors are counted.
        if (USB_ENDPOINT_DIRECTION_IN(t.pipe->address))
            for (ULONG i = 0; i < r.NumberOfPackets; ++i)
                ExchangePacket(t, i);
        else
            Fetch(t, std::numeric_limits<LONGLONG>::max());
        ULONG errors = 0;
        for (ULONG i = 0; i < r.NumberOfPackets; ++i)
            errors += !USBD_SUCCESS(r.IsoPacket[i].Status);
        // Service compares this count with the number of packets to decide whether the whole
        // transfer failed.
        r.ErrorCount = errors;
    }

    // Due isochronous transfers in completion order: by due time, then by pipe direction or at
    // random between pipes, each pipe in submission order. The list is the bus's own, refilled at
    // each call, so that a frame costs no allocation.
    const std::vector<Transfer*>& DueTransfers(LONGLONG now)
    {
        std::vector<Transfer*>& due = dueScratch;
        due.clear();
        for (auto& port : ports)
            for (auto& pipe : port->pipes)
                for (Transfer* t : pipe->pending)
                    if (t->kind == Kind::Isoch && t->due <= now)
                        due.push_back(t);
        // False sorts before true, so with OutFirst an OUT pipe ranks 0 and goes ahead; any other
        // order ranks IN first.
        auto rank = [&](const Transfer* t)
        {
            const bool in = USB_ENDPOINT_DIRECTION_IN(t->pipe->address);
            return options.order == CompletionOrder::OutFirst ? in : !in;
        };
        // Sequence numbers differ, so the order is total and needs no stable sort's buffer.
        std::sort(due.begin(), due.end(),
                  [&](const Transfer* a, const Transfer* b)
                  {
                      // Due time comes before direction: a transfer of an earlier frame is not
                      // held back by its pipe's rank.
                      if (a->due != b->due)
                          return a->due < b->due;
                      if (options.order != CompletionOrder::Shuffled && rank(a) != rank(b))
                          return rank(a) < rank(b);
                      return a->sequence < b->sequence;
                  });
        // Shuffles only among transfers with the same due time, so frames still complete in order.
        if (options.order == CompletionOrder::Shuffled)
        {
            std::vector<Transfer*> mixed;
            for (size_t begin = 0; begin < due.size();)
            {
                size_t end = begin;
                while (end < due.size() && due[end]->due == due[begin]->due)
                    ++end;
                // One queue per pipe, each in submission order because `due` is already sorted by
                // sequence.
                std::vector<std::deque<Transfer*>> byPipe;
                std::vector<Pipe*> pipes;
                for (size_t k = begin; k < end; ++k)
                {
                    auto it = std::find(pipes.begin(), pipes.end(), due[k]->pipe);
                    if (it == pipes.end())
                    {
                        pipes.push_back(due[k]->pipe);
                        byPipe.emplace_back();
                        it = pipes.end() - 1;
                    }
                    byPipe[static_cast<size_t>(it - pipes.begin())].push_back(due[k]);
                }
                // Draws a pipe that still has entries and takes its first one. With a1 and a2 on
                // one pipe and b1 on another, b1 may land anywhere, but a2 cannot come before a1.
                for (size_t left = end - begin; left > 0; --left)
                {
                    std::vector<size_t> open;
                    for (size_t p = 0; p < byPipe.size(); ++p)
                        if (!byPipe[p].empty())
                            open.push_back(p);
                    auto& q = byPipe[open[random() % open.size()]];
                    mixed.push_back(q.front());
                    q.pop_front();
                }
                begin = end;
            }
            due = std::move(mixed);
        }
        return due;
    }

    // Offers the waiting control and bulk transfers to their functions again. Each queue is worked
    // from the front and stops at the first NAK, so order within an endpoint is kept.
    void RetryWaiting()
    {
        for (auto& port : ports)
        {
            if (!port->connected)
                continue;
            while (!port->controlWaiting.empty())
            {
                Transfer* t = port->controlWaiting.front();
                const Verdict v = Control(*port, t->urb);
                if (v.kind == Verdict::Waiting)
                    break;
                // The function has already acted on the request here. If a canceller got hold of
                // it first, it completes as cancelled, and the loop stops because the entry is
                // still at the front.
                if (Reclaim(t))
                {
                    PushReady(t->irp, t->urb, v.status, v.urbStatus);
                    Forget(t);
                }
                else
                    break;
            }
            for (auto& pipe : port->pipes)
            {
                while (!pipe->pending.empty() && pipe->pending.front()->kind == Kind::Bulk && !pipe->halted)
                {
                    Transfer* t = pipe->pending.front();
                    // Read anew before each attempt, because a successful IN overwrites it with
                    // the count.
                    const ULONG asked = t->urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
                    const Handshake h = TryBulk(*port, *pipe, t->urb);
                    // Either case leaves the transfer at the front. Going on to the next would let
                    // it pass a request still waiting or about to be removed by its canceller.
                    if (h == Handshake::Nak || !Reclaim(t))
                        break;
                    if (h == Handshake::Stall)
                        pipe->halted = true;
                    const Verdict v = BulkAnswered(h, *pipe, t->urb, asked);
                    PushReady(t->irp, t->urb, v.status, v.urbStatus);
                    Forget(t);
                }
            }
        }
    }

    // ---- Outside the lock ---------------------------------------------------------------------------

    void Service()
    {
        // The body of the controller's DPC. It collects everything to report while holding the
        // lock, then releases it and calls the port handler, the PnP side and the driver's
        // completion routines.
        std::vector<Completion> done;
        std::vector<PDEVICE_OBJECT> removed;
        Bus::CompletionHook hook;
        {
            std::lock_guard g(lock);
            hook = completionHook;
            // The second pass looks at removals alone, so that a function asking to be pulled out
            // during the first is disconnected in this same run.
            for (int pass = 0; pass < 2; ++pass)
            {
                for (auto& port : ports)
                    if (port->removalRequested.exchange(false) && port->connected)
                    {
                        Disconnect(*port);
                        removed.push_back(&port->device);
                    }
                if (pass == 1)
                    break;
                // One reading serves the whole step, so fetches and completions are judged by the
                // same instant.
                const LONGLONG now = Machine::Now();
                // OUT data is read before any transfer is completed. Fetch changes no queue, so
                // the pipes can be walked directly.
                for (auto& port : ports)
                    for (auto& pipe : port->pipes)
                        for (Transfer* t : pipe->pending)
                            if (t->kind == Kind::Isoch && t->nextFetch >= 0 && t->nextFetch <= now)
                                Fetch(*t, now);
                for (Transfer* t : DueTransfers(now))
                {
                    // A transfer being cancelled is skipped before its data moves; the canceller
                    // completes it.
                    if (!Reclaim(t))
                        continue;
                    Exchange(*t);
                    // One good packet is enough for the transfer to succeed; a transfer of 8
                    // packets fails as a whole with 8 errors, not with 7.
                    const bool failed = t->urb->UrbIsochronousTransfer.ErrorCount ==
                                        t->urb->UrbIsochronousTransfer.NumberOfPackets;
                    ready.push_back({t->irp, t->urb, failed ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS,
                                     failed ? USBD_STATUS_ISOCH_REQUEST_FAILED : USBD_STATUS_SUCCESS});
                    Forget(t);
                }
                // The flag is cleared before the retry, so an EndpointReady arriving during it
                // sets the flag again and queues another run.
                if (retryWaiting.exchange(false))
                    RetryWaiting();
            }
            // During a hold, transfers still fall due and exchange their data; only the hand-over
            // to the driver waits.
            if (Machine::Now() >= heldUntil)
            {
                done.assign(ready.begin(), ready.end());
                ready.clear();
            }
            // Must come before Arm(heldUntil): it resets armedFor and would otherwise discard the
            // wake-up for the held completions.
            RearmLocked();
            if (!ready.empty())
                Arm(heldUntil);
        }
        // The removal is announced before the failed requests are completed, so the handler hears
        // of it first.
        for (PDEVICE_OBJECT device : removed)
        {
            Notify(device, PortEvent::Removed);
            Machine::ReportDeviceLost(device);
        }
        for (const Completion& c : done)
        {
            // Read before Finish, because the completion routine may free or reuse the URB. A port
            // cycle has no URB and reports 0.
            const USHORT function = c.urb ? c.urb->UrbHeader.Function : 0;
            Finish(c);
            if (hook)
                hook(function);
        }
    }

    static void ServiceDpc(PKDPC, PVOID context, PVOID, PVOID) { static_cast<Impl*>(context)->Service(); }

    static void ReattachDpc(PKDPC, PVOID context, PVOID, PVOID)
    {
        auto* port = static_cast<Port*>(context);
        {
            std::lock_guard g(port->bus->lock);
            if (port->bus->closing)
                return;
            // Connected again but not configured, so transfers are refused until the driver
            // selects a configuration.
            port->connected = true;
            port->function->Reset();
        }
        // Runs after the lock is released, like the other notifications.
        port->bus->Notify(&port->device, PortEvent::Arrived);
    }

    static void CancelRoutine(PDEVICE_OBJECT device, PIRP irp)
    {
        // By now the I/O manager has taken the cancel routine off the IRP, which makes this path
        // its owner. The system-wide cancel lock is no longer needed and is not held while waiting
        // for the bus lock.
        IoReleaseCancelSpinLock(irp->CancelIrql);
        Impl* bus = static_cast<Port*>(device->DeviceExtension)->bus;
        auto* t = static_cast<Transfer*>(irp->Tail.Overlay.DriverContext[0]);
        // Filled before Forget frees the transfer that holds the URB pointer.
        Completion c{irp, t->urb, STATUS_CANCELLED, USBD_STATUS_CANCELED};
        {
            std::lock_guard g(bus->lock);
            if (!bus->live.count(t))
                return;
            bus->Forget(t);
            // Asynchronous cancellation goes through the ready queue and may therefore be delayed
            // by a hold; otherwise the IRP completes below, on the cancelling thread.
            if (bus->options.cancel == CancelCompletion::Asynchronous)
            {
                bus->ready.push_back(c);
                bus->Kick();
                return;
            }
        }
        Finish(c);
    }

    // ---- Dispatch -----------------------------------------------------------------------------------

    static NTSTATUS CompleteAsIs(PIRP irp)
    {
        // Saved first, since the IRP may be gone once it has been completed.
        const NTSTATUS status = irp->IoStatus.Status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }

    static NTSTATUS CompleteWith(PIRP irp, NTSTATUS status)
    {
        irp->IoStatus.Status = status;
        return CompleteAsIs(irp);
    }

    // Handles the hub's internal IOCTLs. For a URB, the verdict decides both who completes the IRP
    // and what is returned; the two must agree, or the request would be completed twice or not at
    // all.
    static NTSTATUS DispatchInternal(PDEVICE_OBJECT device, PIRP irp)
    {
        auto* port = static_cast<Port*>(device->DeviceExtension);
        Impl& bus = *port->bus;
        PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
        switch (s->Parameters.DeviceIoControl.IoControlCode)
        {
        case IOCTL_INTERNAL_USB_SUBMIT_URB:
        {
            auto* urb = static_cast<PURB>(s->Parameters.Others.Argument1);
            if (!urb)
                return CompleteWith(irp, STATUS_INVALID_PARAMETER);
            Verdict v;
            {
                std::unique_lock g(bus.lock);
                v = bus.Submit(*port, irp, urb);
                // Marked and queued while the lock is held, so Service cannot complete the IRP
                // before it is marked pending.
                if (v.kind == Verdict::Ready)
                {
                    IoMarkIrpPending(irp);
                    bus.PushReady(irp, urb, v.status, v.urbStatus);
                }
                // Keeps this one submission inside IoCallDriver while its transfer can already
                // complete on another thread. The exchange clears the request, so a single call is
                // held.
                if (v.kind != Verdict::Inline && urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER &&
                    std::exchange(port->holdNextIsochCall, false))
                {
                    // The IRP may be completed and freed meanwhile: nothing of it is read after.
                    ++bus.heldCalls;
                    // Wakes WaitForHeldCall, which shares this condition variable with the held
                    // calls; both sides test their own predicate.
                    bus.heldCallsChanged.notify_all();
                    // The wait gives up the lock, so the rest of the bus keeps running until the
                    // port loses its configuration or the bus closes.
                    bus.heldCallsChanged.wait(g, [&] { return !port->configured || bus.closing; });
                    --bus.heldCalls;
                }
            }
            if (v.kind != Verdict::Inline)
                return STATUS_PENDING;
            // Reached for inline verdicts alone, with the lock already released. The return value
            // comes from the verdict, as the IRP may no longer exist.
            Finish({irp, urb, v.status, v.urbStatus});
            return v.status;
        }
        case IOCTL_INTERNAL_USB_GET_TOPOLOGY_ADDRESS:
        {
            auto* address = static_cast<PUSB_TOPOLOGY_ADDRESS>(s->Parameters.Others.Argument1);
            if (!address)
                return CompleteWith(irp, STATUS_INVALID_PARAMETER);
            std::lock_guard g(bus.lock);
            if (!port->connected)
                return CompleteWith(irp, STATUS_DEVICE_NOT_CONNECTED);
            *address = port->options.topology;
            return CompleteWith(irp, STATUS_SUCCESS);
        }
        case IOCTL_INTERNAL_USB_CYCLE_PORT:
        {
            {
                std::lock_guard g(bus.lock);
                if (!port->connected || bus.closing)
                    return CompleteWith(irp, STATUS_DEVICE_NOT_CONNECTED);
                // Disconnect queues the failed transfers first, so they complete ahead of the
                // cycle request itself.
                bus.Disconnect(*port);
                ++port->cycles;
                IoMarkIrpPending(irp);
                bus.PushReady(irp, nullptr, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
                LARGE_INTEGER delay;
                // A negative due time is relative, in 100-ns units: a delay of 5 ms becomes
                // -50000.
                delay.QuadPart = -static_cast<LONGLONG>(bus.options.reenumerationDelayMs) * 10000;
                KeSetTimer(&port->reattachTimer, delay, &port->reattachDpc);
            }
            // The cycle request may be completed and freed by now, so just the device is used from
            // here on.
            bus.Notify(device, PortEvent::Removed);
            return STATUS_PENDING;
        }
        default:
            return CompleteWith(irp, STATUS_INVALID_DEVICE_REQUEST);
        }
    }

    // Answers the query for the USB bus interface and completes all other PnP requests with the
    // status they came with.
    static NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
    {
        auto* port = static_cast<Port*>(device->DeviceExtension);
        PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
        auto& q = s->Parameters.QueryInterface;
        // The size check ensures that the caller's buffer holds the whole version 1 record. A
        // request for a later version is accepted and gets version 1.
        if (s->MinorFunction == IRP_MN_QUERY_INTERFACE && port->options.busInterface && q.InterfaceType &&
            *q.InterfaceType == USB_BUS_INTERFACE_USBDI_GUID && q.Interface &&
            q.Size >= sizeof(USB_BUS_INTERFACE_USBDI_V1) && q.Version >= USB_BUSIF_USBDI_VERSION_1)
        {
            auto* bi = reinterpret_cast<PUSB_BUS_INTERFACE_USBDI_V1>(q.Interface);
            bi->Size = sizeof *bi;
            bi->Version = USB_BUSIF_USBDI_VERSION_1;
            // Comes back as the first argument of each callback, where it is cast to Port again;
            // passing anything else there breaks the calls.
            bi->BusContext = port;
            bi->InterfaceReference = [](PVOID c) { static_cast<Port*>(c)->interfaceReferences.fetch_add(1); };
            bi->InterfaceDereference = [](PVOID c)
            { static_cast<Port*>(c)->interfaceReferences.fetch_sub(1); };
            bi->GetUSBDIVersion = [](PVOID, PULONG version, PULONG capabilities)
            {
                if (version)
                    *version = 0x600;
                if (capabilities)
                    *capabilities = 0;
            };
            // Works from the clock alone and takes no bus lock, so it can be called at
            // DISPATCH_LEVEL and from a completion routine.
            bi->QueryBusTime = [](PVOID c, PULONG frame) -> NTSTATUS
            {
                if (!frame)
                    return STATUS_INVALID_PARAMETER;
                *frame = static_cast<ULONG>(static_cast<Port*>(c)->bus->FrameNow());
                return STATUS_SUCCESS;
            };
            bi->SubmitIsoOutUrb = [](PVOID, PURB) -> NTSTATUS { return STATUS_NOT_SUPPORTED; };
            bi->QueryBusInformation = [](PVOID, ULONG, PVOID, PULONG, PULONG) -> NTSTATUS
            { return STATUS_NOT_SUPPORTED; };
            bi->IsDeviceHighSpeed = [](PVOID c) -> BOOLEAN { return static_cast<Port*>(c)->HighSpeed(); };
            // Takes the reference that belongs to the caller, who has to release it.
            bi->InterfaceReference(port);
            irp->IoStatus.Status = STATUS_SUCCESS;
        }
        return CompleteAsIs(irp);
    }

    static NTSTATUS DispatchOther(PDEVICE_OBJECT, PIRP irp) { return CompleteAsIs(irp); }
};

// The address is not used: the retry goes over all waiting endpoints. No lock is taken, because a
// function may call this from inside a bus call.
void Port::EndpointReady(UCHAR)
{
    // The flag is set before the DPC is queued, so the run that follows is sure to see it.
    bus->retryWaiting.store(true);
    bus->Kick();
}

// Just leaves a request; Service does the unplugging once the function is no longer being called.
void Port::RequestSurpriseRemoval()
{
    removalRequested.store(true);
    bus->Kick();
}

uint64_t Port::CurrentFrame() const
{
    return bus->FrameNow();
}

namespace
{
Port& PortOf(PDEVICE_OBJECT device)
{
    return *static_cast<Port*>(device->DeviceExtension);
}
} // namespace

namespace
{
// Where both are needed, this lock is taken before a bus's own lock; the opposite order elsewhere
// could deadlock.
std::mutex gBusesLock;
std::unordered_set<Bus::Impl*> gBuses; // under gBusesLock

// Registers the counter during static initialisation through the comma expression; the variable
// exists only to run it.
const bool gCounted = (Machine::AddLiveCounter(
                           [](LiveCounts& counts)
                           {
                               std::lock_guard bg(gBusesLock);
                               for (Bus::Impl* bus : gBuses)
                               {
                                   std::lock_guard g(bus->lock);
                                   // A request moves from `live` to `ready` under the lock, so it
                                   // is not counted twice.
                                   counts.pendingUrbs += bus->live.size() + bus->ready.size();
                               }
                           }),
                       true);
} // namespace

Bus::Bus(const BusOptions& options) : mImpl(std::make_unique<Impl>(options))
{
    {
        std::lock_guard bg(gBusesLock);
        gBuses.insert(mImpl.get());
    }
    Impl& b = *mImpl;
    KeInitializeTimer(&b.frameTimer);
    KeInitializeDpc(&b.frameDpc, &Impl::ServiceDpc, &b);
    // All major functions get the default first, then the two handled ones are overwritten.
    for (auto& f : b.driver.MajorFunction)
        f = &Impl::DispatchOther;
    b.driver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &Impl::DispatchInternal;
    b.driver.MajorFunction[IRP_MJ_PNP] = &Impl::DispatchPnp;
}

// Refuses new work, disconnects the ports, drains the completions and finally takes out the DPCs.
// The DPC routines use the memory that is freed afterwards, so this order has to stay.
Bus::~Bus()
{
    {
        // Taken off the list first, so the live counter cannot reach a bus that is going away.
        std::lock_guard bg(gBusesLock);
        gBuses.erase(mImpl.get());
    }
    Impl& b = *mImpl;
    {
        std::lock_guard g(b.lock);
        // Set under the same lock Submit uses, so later URBs are refused inline and no new waiting
        // transfers appear during the drain.
        b.closing = true;
        b.heldCallsChanged.notify_all();
        for (auto& port : b.ports)
        {
            KeCancelTimer(&port->reattachTimer);
            if (port->connected)
                b.Disconnect(*port);
        }
        KeCancelTimer(&b.frameTimer);
    }
    // Whatever a running service or a completion routine still starts ends inside IoCallDriver.
    for (;;)
    {
        // Waits for a running Service, then takes what it left, held completions included. The
        // loop ends when a round finds the queue empty.
        KeFlushQueuedDpcs();
        std::vector<Completion> done;
        {
            std::lock_guard g(b.lock);
            done.assign(b.ready.begin(), b.ready.end());
            b.ready.clear();
        }
        if (done.empty())
            break;
        for (const Completion& c : done)
            Finish(c);
    }
    // A late kick may have queued the DPC again. It is removed here, and the last flush waits for
    // one already running.
    KeRemoveQueueDpc(&b.frameDpc);
    for (auto& port : b.ports)
        KeRemoveQueueDpc(&port->reattachDpc);
    KeFlushQueuedDpcs();
}

PDEVICE_OBJECT Bus::Plug(SimulatedFunction& function, const PortOptions& options)
{
    Impl& b = *mImpl;
    auto port = std::make_unique<Port>();
    port->bus = &b;
    port->function = &function;
    port->options = options;
    port->device.Type = 3;
    port->device.Size = sizeof(DEVICE_OBJECT);
    port->device.DriverObject = &b.driver;
    // The port's device is the bottom of its stack, so an IRP needs one location for it.
    port->device.StackSize = 1;
    port->device.DeviceExtension = port.get();
    KeInitializeTimer(&port->reattachTimer);
    KeInitializeDpc(&port->reattachDpc, &Impl::ReattachDpc, port.get());
    PDEVICE_OBJECT device = &port->device;
    // Kept because the unique_ptr is moved into the list; the Port itself stays at this address.
    Port* raw = port.get();
    {
        std::lock_guard g(b.lock);
        b.ports.push_back(std::move(port));
    }
    // Called after the port is listed and with the lock released, so the function may use the port
    // right away.
    function.Attached(raw);
    return device;
}

void Bus::SurpriseRemove(PDEVICE_OBJECT physicalDevice)
{
    {
        std::lock_guard g(mImpl->lock);
        Port& port = PortOf(physicalDevice);
        // A port that is already empty is left alone, so the removal is not reported twice.
        if (!port.connected)
            return;
        KeCancelTimer(&port.reattachTimer);
        mImpl->Disconnect(port);
    }
    mImpl->Notify(physicalDevice, PortEvent::Removed);
    // As the hub reports the empty port: the PnP manager takes the stack through surprise removal.
    Machine::ReportDeviceLost(physicalDevice);
}

bool Bus::IsConnected(PDEVICE_OBJECT physicalDevice) const
{
    std::lock_guard g(mImpl->lock);
    return PortOf(physicalDevice).connected;
}

void Bus::SetPortEventHandler(PortEventHandler handler)
{
    std::lock_guard g(mImpl->lock);
    mImpl->handler = std::move(handler);
}

ULONG Bus::CurrentFrame() const
{
    // Cut to 32 bits, so it wraps just as the frame numbers in URBs do.
    return static_cast<ULONG>(mImpl->FrameNow());
}

// Counts requests still waiting at the port; those already in the ready queue are not included.
size_t Bus::PendingRequests(PDEVICE_OBJECT physicalDevice) const
{
    std::lock_guard g(mImpl->lock);
    Port& port = PortOf(physicalDevice);
    size_t n = port.controlWaiting.size();
    for (auto& pipe : port.pipes)
        n += pipe->pending.size();
    return n;
}

unsigned Bus::PortCycles(PDEVICE_OBJECT physicalDevice) const
{
    std::lock_guard g(mImpl->lock);
    return PortOf(physicalDevice).cycles;
}

void Bus::RefuseStartFrames(PDEVICE_OBJECT physicalDevice, unsigned count)
{
    std::lock_guard g(mImpl->lock);
    // Replaces the remaining count rather than adding to it, so 0 switches the refusals off.
    PortOf(physicalDevice).refuseStartFrames = count;
}

void Bus::FailIsochInsideSubmission(PDEVICE_OBJECT physicalDevice, unsigned count)
{
    std::lock_guard g(mImpl->lock);
    PortOf(physicalDevice).failInsideSubmission = count;
}

void Bus::SetCompletionHook(CompletionHook hook)
{
    // Service copies the hook at the start of a run, so a change takes effect with the next one.
    // Requests finished inside the call do not reach it.
    std::lock_guard g(mImpl->lock);
    mImpl->completionHook = std::move(hook);
}

void Bus::HoldNextIsochCall(PDEVICE_OBJECT physicalDevice)
{
    std::lock_guard g(mImpl->lock);
    PortOf(physicalDevice).holdNextIsochCall = true;
}

// Returns at once if a call is already held, and otherwise blocks without a time limit until a
// submission arrives after HoldNextIsochCall.
void Bus::WaitForHeldCall()
{
    std::unique_lock g(mImpl->lock);
    mImpl->heldCallsChanged.wait(g, [&] { return mImpl->heldCalls > 0; });
}

void Bus::HoldCompletions(ULONG frames)
{
    Impl& b = *mImpl;
    std::lock_guard g(b.lock);
    // Holds until the start of a frame: in frame 500, a count of 3 ends the hold when frame 503
    // begins. Taking the maximum keeps a shorter hold from cutting an earlier, longer one.
    b.heldUntil = std::max(b.heldUntil, b.TimeOfFrame(b.FrameNow() + frames));
}
} // namespace platform::usb
