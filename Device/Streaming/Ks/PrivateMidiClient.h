// The private MIDI client of one control filter handle: user-mode readers and writers on the MIDI
// ports that have no filter of their own (negative group ids: spy ports and disabled ports).
// Private port k of a direction is the k-th such port in configuration order; at most 32 of each
// are reachable.
#pragma once

#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Device/Streaming/Ks/StreamingCore.h"
#include "Platform/Kernel/Irp.h"
#include "Platform/Kernel/Mdl.h"
#include "Platform/Kernel/Wdm.h"

namespace control
{
// What the client needs of the device: the MIDI engine's connections and the profile's spy
// switch. Each may be called at PASSIVE_LEVEL only.
class MidiClientDevice
{
public:
    virtual core::MidiStreamManager* MidiManager() = 0;
    virtual void SpyPortOpened(ULONG capturePort) = 0;
    virtual void SpyPortClosed(ULONG capturePort) = 0;

protected:
    ~MidiClientDevice() = default;
};

class PrivateMidiClient final : public core::MidiRenderOwner, public core::MidiCaptureOwner
{
public:
    static constexpr ULONG kPorts = 32;
    static constexpr ULONG kSlots = 16;     // write buffers held per port
    static constexpr ULONG kMaxRead = 4096; // bytes per read request

    PrivateMidiClient();
    ~PrivateMidiClient();
    PrivateMidiClient(const PrivateMidiClient&) = delete;
    PrivateMidiClient& operator=(const PrivateMidiClient&) = delete;

    // Requests, at PASSIVE_LEVEL, one at a time per handle (the control filter serialises them).
    ULONG RenderCount(MidiClientDevice& device);
    ULONG CaptureCount(MidiClientDevice& device); // spy ports left out
    NTSTATUS OpenRender(MidiClientDevice& device, ULONG port);
    NTSTATUS OpenCapture(MidiClientDevice& device, ULONG port); // spy ports included
    void CloseRender(MidiClientDevice& device, ULONG port);
    void CloseCapture(MidiClientDevice& device, ULONG port);
    void CloseAll(MidiClientDevice& device);
    // Closes the ports of a configuration that has changed since they were opened.
    void Settle(MidiClientDevice& device);
    ULONG RenderMask();
    ULONG CaptureMask();
    ULONG PendingMask();
    // A buffer of the current process, locked until the engine lets go of it; its first byte is
    // inverted then.
    NTSTATUS Write(ULONG port, PVOID address, ULONG length, LONGLONG timestamp);
    ULONG HeldBuffers(ULONG port);
    // A read into a buffer of the current process: answered now when the port's ring holds data
    // (STATUS_SUCCESS, `result` filled), else the request waits (STATUS_PENDING) until data
    // arrives, the port closes or the device goes (no data), or it is cancelled. One waiting read
    // per port.
    NTSTATUS Read(PIRP irp, ULONG port, PVOID address, ULONG length, MidiReadResult* result);
    // The notification event, set when a write buffer is done and when data arrives. Adopt keeps
    // a referenced event and answers true, or false when one is held already (the caller keeps
    // its reference); Detach hands the held one back for dereferencing.
    bool AdoptEvent(PKEVENT event);
    // The device is gone: waiting reads end with no data and later reads are refused. Up to
    // DISPATCH_LEVEL.
    void EndReads();
    PKEVENT DetachEvent();

    // The engine port of private port k of a configuration; false when there is none.
    static bool EnginePort(const core::MidiConfiguration& configuration, bool capture, ULONG k, ULONG* port);

    // ---- The engine, up to DISPATCH_LEVEL ----
    void OnMidiSent(core::MidiRenderConnection* connection, const UCHAR* buffer) override;
    void OnMidiConfigurationChanged(core::MidiRenderConnection* connection, ULONG configurationId) override;
    LONG OnMidiData(core::MidiCaptureConnection* connection, LONGLONG time, const UCHAR* bytes, ULONG length,
                    bool complete) override;
    void OnMidiPending(core::MidiCaptureConnection* connection) override;
    void OnMidiConfigurationChanged(core::MidiCaptureConnection* connection, ULONG configurationId) override;

private:
    struct Slot
    {
        PMDL mdl;
        UCHAR* mapped;
    };
    // The private numbering of one configuration: engine port of each private port.
    struct Numbering
    {
        ULONG configurationId = 0xFFFFFFFF;
        ULONG renderCount = 0;  // private render ports, at most kPorts
        ULONG captureCount = 0; // private capture ports with spy ports, at most kPorts
        ULONG plainCaptures = 0;
        ULONG render[kPorts] = {};
        ULONG capture[kPorts] = {};
        bool spy[kPorts] = {}; // private capture port k is a spy port
    };

    const Numbering& Numbers(MidiClientDevice& device);
    void ReadNumbering(MidiClientDevice& device);
    static Numbering Number(const core::MidiConfiguration& configuration);
    static void Release(Slot& slot);
    static void CancelRead(PDEVICE_OBJECT, PIRP irp);
    static void ReadInto(core::MidiCaptureConnection* connection, PMDL mdl, ULONG length, MidiReadResult* result);
    // Completes the port's waiting read, with what the connection holds or (null) with no data.
    void FinishRead(ULONG port, core::MidiCaptureConnection* connection);
    void Signal();
    // The configuration changed under open ports: they count as closed and their reads end.
    void OnPortsGone();

    // mLock guards the connections and the write slots: requests change them at PASSIVE_LEVEL and
    // the engine's calls read them at DISPATCH_LEVEL. The engine is never called under it.
    KSPIN_LOCK mLock;
    core::MidiRenderConnection* mRender[kPorts] = {};   // mLock
    core::MidiCaptureConnection* mCapture[kPorts] = {}; // mLock
    bool mSpyOpen[kPorts] = {};                         // requests only: the profile was told of it
    Slot mSlots[kPorts][kSlots] = {};                   // mLock
    PKEVENT mEvent = nullptr;                           // mLock; referenced
    // Waiting reads, each with its locked buffer in DriverContext[0] and its length in [1]: a
    // cancelled read takes its buffer along, so no page stays locked for a request that is gone.
    LIST_ENTRY mReads[kPorts];       // mReadLocks[port]
    KSPIN_LOCK mReadLocks[kPorts];
    Numbering mNumbers;                                 // requests only
    volatile LONG mConfigurationChanged = 0;            // interlocked: set by the engine, cleared by Settle
    volatile LONG mReadsEnded = 0;                      // interlocked: set once, by EndReads
};
} // namespace control
