// A user-mode MIDI client of the simulated machine that reaches the driver's MIDI ports the way
// the control filter's private MIDI client does: a handle on the control filter keeps the device
// and its MIDI stream manager alive, and each open port is a render or capture connection of the
// driver's own MIDI engine. Writes lock and map the caller's buffer, hand it to the engine, and
// invert its first byte when the engine lets go of it; reads take what the capture connection's
// ring holds.
//
// Ports are the engine's port numbers, not the private numbering over negative group ids: the
// device's ports all have filters of their own, and the soak drives them all the same.
//
// Requests run one at a time, from any thread; the engine calls back at DISPATCH_LEVEL on any
// processor.
#pragma once

#include "Device/Streaming/Usb/Midi/MidiEngine.h"
#include "Platform/Kernel/Mdl.h"
#include "Platform/Kernel/Process.h"
#include "Platform/KernelStreaming/Ks.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace soak
{
struct MidiReadResult
{
    LONGLONG timestamp = 0;
    ULONG bytesRead = 0;
    bool complete = false;
};

// What the engine did with the client's buffers that it must not do.
struct MidiClientFaults
{
    uint64_t unknownHandBacks = 0; // a buffer handed back that the client does not hold
    uint64_t lateHandBacks = 0;    // a hand-back for a connection already destroyed
    uint64_t keptAfterClose = 0;   // buffers still held once their connection was destroyed
    bool Any() const { return unknownHandBacks + lateHandBacks + keptAfterClose != 0; }
};

class PrivateMidiClient final : public MidiRenderClient, public MidiCaptureClient
{
public:
    static constexpr ULONG kPorts = 32;
    static constexpr ULONG kSlots = 16; // write buffers held per port
    static constexpr ULONG kMaxWrite = 4096;
    static constexpr ULONG kMaxRead = 4096;

    PrivateMidiClient(platform::Bitness bitness, const std::u16string& controlPath);
    ~PrivateMidiClient();
    PrivateMidiClient(const PrivateMidiClient&) = delete;
    PrivateMidiClient& operator=(const PrivateMidiClient&) = delete;

    bool IsOpen() const { return mHandle != nullptr; }
    platform::Process& Process() { return mProcess; }

    // Each STATUS_UNSUCCESSFUL when refused, as the private set refuses.
    NTSTATUS OpenRender(ULONG port);
    NTSTATUS OpenCapture(ULONG port);
    NTSTATUS CloseRender(ULONG port);
    NTSTATUS CloseCapture(ULONG port);
    NTSTATUS CloseAll();
    // Refused without an open port, with all slots of the port held, or past kMaxWrite.
    NTSTATUS Write(ULONG port, const uint8_t* bytes, ULONG length);
    // STATUS_NO_MORE_ENTRIES when the ring is empty: the reader waits for a notification.
    NTSTATUS Read(ULONG port, uint8_t* buffer, ULONG length, MidiReadResult* result);
    // Closes every port and the handle; the device may go once no other handle holds it.
    void Close();

    ULONG HeldBuffers(ULONG port);
    uint64_t Accepted() const { return mAccepted.load(); }
    uint64_t HandedBack() const { return mHandedBack.load(); }
    uint64_t Notifications() const { return mNotifications.load(); }
    MidiClientFaults Faults();

    // ---- The engine, at DISPATCH_LEVEL ----
    void BufferDone(RenderConnection* connection, const UCHAR* buffer) override;
    void ConfigurationChanged(RenderConnection* connection, ULONG newId) override;
    LONG TakeEvent(CaptureConnection* connection, LONGLONG timestamp, const UCHAR* bytes, ULONG length,
                   bool complete) override;
    void DataAvailable(CaptureConnection* connection) override;
    void ConfigurationChanged(CaptureConnection* connection, ULONG newId) override;

private:
    struct Slot
    {
        PMDL mdl = nullptr;
        const UCHAR* mapped = nullptr;
    };

    ::MidiStreamManager* Manager();
    bool IsDeviceReady();
    void CloseRenderPort(ULONG port);
    void CloseCapturePort(ULONG port);
    void CloseChangedPorts();
    static void Release(Slot& slot);

    platform::Process mProcess;
    HANDLE mHandle = nullptr;
    PKSDEVICE mDevice = nullptr;
    uint8_t* mWriteMemory[kPorts] = {}; // the caller's write buffers of a port: kSlots x kMaxWrite

    std::mutex mRequestLock; // requests of the handle, one at a time
    // Slot lock (a spin lock, for the engine's calls): the connections' ports and the slots.
    // Connections are set and cleared by requests only, under the request lock as well.
    KSPIN_LOCK mSlotLock;
    RenderConnection* mRender[kPorts] = {};
    CaptureConnection* mCapture[kPorts] = {};
    Slot mSlots[kPorts][kSlots] = {};
    MidiClientFaults mFaults;
    ULONG mConfigurationId = ~0u;
    std::atomic<bool> mConfigurationChanged{false};

    std::atomic<uint64_t> mAccepted{0};
    std::atomic<uint64_t> mHandedBack{0};
    std::atomic<uint64_t> mNotifications{0};
};
} // namespace soak
