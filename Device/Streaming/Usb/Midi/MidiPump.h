// The device side of MIDI that does not depend on the device core: one tick of the 1 ms output
// pump (byte-rate credits per render port, the transfer budget, spy copies to capture ports)
// and the decoders of what the device sends (USB-MIDI event packets, and the vendor 64-byte
// messages of family 6) into capture events. All of it runs at DISPATCH_LEVEL.
#pragma once

#include "Device/Streaming/Usb/Midi/MidiEngine.h"

// Where the pump's packets go: the transport's MIDI OUT.
class MidiOutPipe
{
public:
    // STATUS_SUCCESS, or 1 when the packet filled a transfer that was sent.
    virtual NTSTATUS QueueMidiEvent(const UCHAR* event, UCHAR cable) = 0;
    virtual NTSTATUS FlushMidiOut() = 0;
    virtual LONG GetPendingMidiOut() = 0;

protected:
    ~MidiOutPipe() = default;
};

class MidiOutputPump
{
public:
    static constexpr ULONG kMaxSpyPorts = 32;
    static constexpr LONG kMaxTransfersInFlight = 8;
    static constexpr LONG kBurstBytes = 12;
    static constexpr LONG kFractionUnit = 10000000;
    static constexpr LONGLONG kDefaultLookAhead = 20000;

    struct Credit
    {
        LONG step;
        LONG stepFraction;
        LONG credit;
        LONG creditFraction;
    };

    MidiOutputPump() = default;
    ~MidiOutputPump();
    MidiOutputPump(const MidiOutputPump&) = delete;
    MidiOutputPump& operator=(const MidiOutputPump&) = delete;

    // Sizes the spy mask (kept when either count is above 32) and the credits.
    NTSTATUS Configure(const MidiStreamerConfigurationContents& configuration);
    void SetSpyBit(ULONG row, ULONG column, bool on);
    void ClearCredits();
    // One tick at `now`. false when the streamer reports no active connection: MIDI should stop.
    bool Run(MidiStreamer& streamer, MidiOutPipe& out, LONGLONG now);

    // Output due up to this much after now is sent.
    void SetLookAhead(LONGLONG hundredNs) { mLookAhead = hundredNs; }
    const Credit* Credits() const { return mCredits; }

private:
    LONGLONG mLookAhead = kDefaultLookAhead;
    ULONG mSpyMask[kMaxSpyPorts] = {};
    ULONG mSpyRows = 0;
    ULONG mSpyColumns = 0;
    Credit* mCredits = nullptr;
    LONG* mLimits = nullptr;
    ULONG mRenderCount = 0;
    ULONG64 mPortCursor = 0;
};

// Each whole 4-byte packet goes to the capture port of its cable; a trailing fragment shorter
// than a packet is not one. Stops at the first event that cannot be posted (its result).
HRESULT DecodeUsbMidiPackets(MidiStreamer& streamer, LONGLONG time, const UCHAR* bytes, ULONG length);

// A family 6 interrupt message: 64 bytes starting with 0x40, byte 5 the MIDI byte count, the
// bytes from byte 6. Events go to capture port 0.
HRESULT DecodeVendorMidiMessage(MidiStreamer& streamer, LONGLONG time, const UCHAR* message, ULONG length);
HRESULT DecodeVendorMidi(MidiStreamer& streamer, LONGLONG time, const UCHAR* bytes, ULONG count);
