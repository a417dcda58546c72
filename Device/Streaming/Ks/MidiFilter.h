// The MIDI filters: one filter factory per port group of the MIDI configuration, made at run time
// with its descriptors, the synthesizer properties of its nodes, and the format rules of its
// streaming pins.
#pragma once

#include "Device/Streaming/Ks/StreamingCore.h"

class AVStreamDevice;

namespace midi
{
class MidiPin;

constexpr GUID kMidiFilterReference{
    0x456DC892, 0x44B5, 0x4220, {0x9C, 0x43, 0x87, 0x69, 0x7C, 0x5A, 0x09, 0x7C}};
constexpr ULONG kFactoryTag = PoolTag("PcNw");
constexpr ULONG kDescriptorTag = PoolTag("MFCx");

enum FilterKind : ULONG
{
    kCaptureOnly = 0,
    kRenderOnly = 1,
    kCaptureAndRender = 2,
};

// Pin ids of each kind.
constexpr ULONG kRenderMidiPin = 0;
constexpr ULONG kRenderDirectMusicPin = 1;
constexpr ULONG kCapturePinOfCaptureKind = 1;
constexpr ULONG kCapturePinOfBothKind = 4;

// The factory context of one port group: its descriptors, built for its kind; an item of the
// factory's bag.
class MidiFilterFactory
{
public:
    MidiFilterFactory(ULONG kind, LONG capturePort, LONG renderPort);
    MidiFilterFactory(const MidiFilterFactory&) = delete;
    MidiFilterFactory& operator=(const MidiFilterFactory&) = delete;

    const ULONG mKind;
    const LONG mCapturePort; // -1 for none
    const LONG mRenderPort;  // -1 for none
    KSFILTER_DESCRIPTOR mFilter{};

private:
    void Build();

    KSPIN_DESCRIPTOR_EX mPins[5]{};
    ULONG mPinCount = 0;
    KSNODE_DESCRIPTOR mNodes[2]{};
    KSTOPOLOGY_CONNECTION mConnections[5]{};
    ULONG mConnectionCount = 0;
};

// Makes and registers the factory of one port group; a port index of -1 is none. E_FAIL when the
// factory cannot be made, STATUS_INSUFFICIENT_RESOURCES without memory.
NTSTATUS CreateMidiFilterFactory(PKSDEVICE device, ULONG kind, LONG capturePort, LONG renderPort);
// The reference string of a port's name: upper case A-Z, 0-9 and "_" of at most 26 source
// characters, then "I" for a capture-only and "O" for a render-only filter.
void MakeMidiReferenceString(PCWSTR name, ULONG kind, PWSTR out, size_t outCharacters);

// The filter context: its open streaming pins in two lists under one queued spin lock.
class MidiFilter
{
public:
    static const KSFILTER_DISPATCH kDispatch;
    static MidiFilter* Of(PKSFILTER filter)
    {
        return filter && filter->Descriptor && filter->Descriptor->Dispatch == &kDispatch
                   ? static_cast<MidiFilter*>(filter->Context)
                   : nullptr;
    }

    explicit MidiFilter(PKSFILTER filter);
    ~MidiFilter();

    // The factory's port indexes, -1 for none.
    LONG CapturePort() const { return mCapturePort; }
    LONG RenderPort() const { return mRenderPort; }

    bool AddPin(MidiPin* pin, bool capture);
    void RemovePin(MidiPin* pin);
    void PinOpened() { InterlockedIncrement(&mOpenPins); }
    void PinClosed() { InterlockedDecrement(&mOpenPins); }
    LONG OpenPins() { return InterlockedCompareExchange(&mOpenPins, 0, 0); }
    // Whether the pin is one of this filter's capture pins; `visit`, when given, runs on it while
    // the pin cannot leave the list.
    bool HasCapturePin(PKSPIN pin, void (*visit)(PKSPIN pin) = nullptr);

private:
    struct PinNode
    {
        PinNode* next;
        MidiPin* pin;
    };
    LONG mCapturePort = -1;
    LONG mRenderPort = -1;
    volatile LONG mOpenPins = 0;
    KSPIN_LOCK mLock;
    PinNode* mCapturePins = nullptr; // mLock
    PinNode* mRenderPins = nullptr;  // mLock
};

// The streaming pins' format rules.
NTSTATUS IntersectMidi(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange, PKSDATARANGE ourRange,
                       ULONG bufferSize, PVOID data, PULONG dataSize);
NTSTATUS CheckMidiFormat(PKSPIN pin);

// Synthesizer node properties and the filter's master clock.
NTSTATUS SynthCaps(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS SynthPortParameters(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS SynthChannelGroups(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS SynthLatencyClock(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS SynthMasterClock(PIRP irp, PKSIDENTIFIER request, PVOID data);
// Now in 100-ns units, from the performance counter.
LONGLONG Now();
} // namespace midi
