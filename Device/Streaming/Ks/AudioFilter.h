// The audio filters: one filter factory per channel group of the current configuration, made at
// run time with its descriptors, and the format rules of its streaming pins (data intersection,
// proposed format, the pin's format check).
#pragma once

#include "Device/Streaming/Ks/StreamingCore.h"

class AVStreamDevice;

namespace audio
{
class AudioPin;

constexpr GUID kAudioFilterReference{
    0x456DC893, 0x44B5, 0x4220, {0x9C, 0x43, 0x87, 0x69, 0x7C, 0x5A, 0x09, 0x7C}};
constexpr ULONG kFactoryTag = PoolTag("PcNw");

enum FilterKind : ULONG
{
    kCaptureKind = 1,
    kRenderKind = 2,
    kDigitalCaptureKind = 4,
    kDigitalRenderKind = 5,
};
// The kind of a description's filter by its connector type and direction.
ULONG FilterKindOf(ULONG type, bool capture);
// Writes "CLSID" and "FriendlyName" (at most 27 characters of the name) under the factory's
// interface key.
void WriteInterfaceValues(PKSFILTERFACTORY factory, PCWSTR friendlyName);
// The factory's reference string: upper case A-Z, 0-9 and "_" of at most 27 source characters.
void MakeReferenceString(PCWSTR name, PWSTR out, size_t outCharacters);

// A capture or render connection format's wave format, or null when the format is too short to
// hold the one its tag names. `extensible` tells whether the 40-byte form is there.
const WAVEFORMATEX* WaveFormatOf(const KSDATAFORMAT* format, bool* extensible = nullptr);

// The audio filter factory code the device object calls.
class AudioFilterFactories final : public core::FilterFactories
{
public:
    NTSTATUS DescribeAudioFilter(PKSDEVICE device, const core::AudioFilterDescription& description) override;
    // The MIDI filters' factories, made by their own code.
    NTSTATUS CreateMidiFilter(PKSDEVICE device, ULONG kind, LONG captureIndex, LONG renderIndex) override;
    const core::AudioFilterDescription* AudioDescriptionOf(PKSFILTERFACTORY factory) override;
    void MarkDisabled(PKSFILTERFACTORY factory) override;
    void SetFirstChannel(PKSFILTERFACTORY factory, ULONG firstChannel) override;
    bool HasActiveStream(PKSFILTER filter) override;
};

// The filter context: its open streaming pins, kept in two lists under one queued spin lock.
class AudioFilter
{
public:
    static const KSFILTER_DISPATCH kDispatch;
    static AudioFilter* Of(PKSFILTER filter) { return filter ? static_cast<AudioFilter*>(filter->Context) : nullptr; }

    explicit AudioFilter(PKSFILTER filter);
    ~AudioFilter();

    void AddPin(AudioPin* pin);
    void RemovePin(AudioPin* pin);
    void PinOpened() { InterlockedIncrement(&mOpenPins); }
    void PinClosed() { InterlockedDecrement(&mOpenPins); }
    bool IsAnyPinActive();
    void SetFirstChannel(ULONG firstChannel);

    // The factory description this filter was made from.
    const core::AudioFilterDescription* Description();
    PKSFILTER KsFilter() { return mFilter; }

private:
    struct PinNode
    {
        PinNode* next;
        AudioPin* pin;
    };
    PKSFILTER mFilter;
    volatile LONG mOpenPins = 0;
    KSPIN_LOCK mLock;
    PinNode* mCapturePins = nullptr; // mLock
    PinNode* mRenderPins = nullptr;  // mLock
};

// The pins' format rules.
NTSTATUS IntersectCapture(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                          PKSDATARANGE ourRange, ULONG bufferSize, PVOID data, PULONG dataSize);
NTSTATUS IntersectRender(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                         PKSDATARANGE ourRange, ULONG bufferSize, PVOID data, PULONG dataSize);
NTSTATUS CheckDataFormat(bool capture, PKSPIN pin, PKSDATAFORMAT oldFormat, const KSDATARANGE* dataRange);
} // namespace audio
