// The streaming core as the device object and the profile reach it: the configuration records
// they read, the configuration interface and descriptor parser, the device core with its
// streamers, the stream managers, and the code that makes audio and MIDI filter factories.
//
// These are seams: only the operations this folder calls, behind interfaces. A
// StreamingCoreFactory makes them: the streaming engine (Driver) over the real core, which the
// driver image's entry hands to StartDriver, or the doubles of a unit test.
#pragma once

#include "Platform/KernelStreaming/Ks.h"

namespace core
{
// A configuration record read flat: arrays and texts stay the record's.
struct ChannelList
{
    ULONG64 count;
    const LONG* types;
    ULONG64 infoCount;
    const ULONG64* infoValues; // first channel in the low, channel count in the high 32 bits
    PCWSTR const* infoNames;
    GUID* const* infoIds;
    PCWSTR const* channelNames; // one per channel, or null
};

// One group of the ring's layout: its channels, those of them without audio, the sample format
// the group is stored in and which of its channels are not carried (bit i: channel i).
struct ChannelGroup
{
    ULONG64 channelCount;
    ULONG64 skippedChannels;
    ULONG format;
    ULONG channelMask;
};

constexpr ULONG kMaxChannelGroups = 32;

// The groups are laid out otherwise than in the record, so each reader gets its own copy of them:
// a reader's configuration never changes under it while another reads or the record changes.
struct AudioConfiguration
{
    ULONG configurationId;
    ULONG64 renderHardwareChannels;
    ChannelList renderChannels;
    ULONG64 renderGroupCount;
    ChannelGroup renderGroups[kMaxChannelGroups];
    ULONG64 auxiliaryValue; // 0xFFFF unless set
    ULONG64 captureHardwareChannels;
    ChannelList captureChannels;
    ULONG64 captureGroupCount;
    ChannelGroup captureGroups[kMaxChannelGroups];
    ULONG rateCount;
    const ULONG* rates;
    const LONG* minBufferFrames; // one per rate
    ULONG maxBufferFrames;
    ULONG bufferThresholdFrames;
};

struct MidiConfiguration
{
    ULONG configurationId;
    ULONG captureCount;
    const LONG* captureGroupIds;
    ULONG hasSpyPorts;
    ULONG renderCount;
    PCWSTR const* renderNames;
    const LONG* renderGroupIds;
    PCWSTR const* captureNames; // null when the core keeps none
};

// Channel type codes: the characters of 'line', 'spdf', 'spdo'.
constexpr LONG kTypeLine = 0x6C696E65;
constexpr LONG kTypeSpdf = 0x73706466;
constexpr LONG kTypeSpdo = 0x7370646F;

// The driver configurations built from the descriptors, and the setters the profile uses.
class ConfigurationInterface
{
public:
    virtual bool IsValid() = 0;
    virtual PCWSTR GetProductName() = 0;
    virtual bool HasAudio() = 0;
    virtual const AudioConfiguration* GetAudioConfiguration() = 0;
    virtual bool HasMidi() = 0;
    virtual const MidiConfiguration* GetMidiConfiguration() = 0;
    virtual ULONG GetSampleRateCount() = 0;
    virtual ULONG GetSampleRate(ULONG index) = 0;
    virtual LONG GetBufferGranularity(ULONG rateIndex) = 0;
    virtual NTSTATUS SetSampleRates(ULONG count, const ULONG* rates) = 0;
    virtual NTSTATUS SetMaxFramesPerPacket(ULONG count, const LONG* values) = 0;
    virtual NTSTATUS SetMinBufferFrames(ULONG count, const LONG* values) = 0;
    virtual NTSTATUS SetBufferGranularity(ULONG count, const LONG* values) = 0;
    virtual NTSTATUS SetCaptureChannelNames(ULONG count, PCWSTR const* names) = 0;
    virtual NTSTATUS SetCaptureChannelTypes(ULONG count, const LONG* types) = 0;
    virtual NTSTATUS SetRenderChannelNames(ULONG count, PCWSTR const* names) = 0;
    virtual NTSTATUS SetRenderChannelTypes(ULONG count, const LONG* types) = 0;
    virtual NTSTATUS SetCaptureChannelInfo(ULONG count, const ULONG64* values, PCWSTR const* names,
                                           const GUID* ids) = 0;
    virtual NTSTATUS SetRenderChannelInfo(ULONG count, const ULONG64* values, PCWSTR const* names,
                                          const GUID* ids) = 0;
    virtual NTSTATUS SetRenderGroups(ULONG count, const ChannelGroup* groups) = 0;
    virtual NTSTATUS SetCaptureGroups(ULONG count, const ChannelGroup* groups) = 0;
    virtual NTSTATUS SetMaxBufferFrames(ULONG frames) = 0;
    virtual NTSTATUS SetBufferThresholdFrames(ULONG frames) = 0;
    virtual NTSTATUS SetAuxiliaryValue(ULONG64 value) = 0;
    virtual NTSTATUS SetMidiRenderPortNames(ULONG count, PCWSTR const* names) = 0;
    virtual NTSTATUS SetMidiCapturePortNames(ULONG count, PCWSTR const* names) = 0;
    // These three answer the number of values taken.
    virtual ULONG SetMidiRenderGroupIds(ULONG count, const LONG* ids) = 0;
    virtual ULONG SetMidiCaptureGroupIds(ULONG count, const LONG* ids) = 0;
    virtual ULONG SetMidiRenderMaxBytesPerSec(ULONG count, const LONG* values) = 0;
    virtual NTSTATUS DisableMidiRenderPorts(ULONG count, const ULONG* indexes) = 0;
    virtual NTSTATUS DisableMidiCapturePorts(ULONG count, const ULONG* indexes) = 0;
    // Binds the configurations to the device's USB configuration, then selects driver
    // configuration `index`.
    virtual NTSTATUS Initialize(PVOID usbConfiguration, PVOID usbConfigurationRecord) = 0;
    virtual NTSTATUS SelectDriverConfiguration(ULONG index) = 0;

protected:
    ~ConfigurationInterface() = default;
};

enum class FunctionKind
{
    Audio,
    Midi
};

struct DeviceDescriptorFields
{
    bool valid;
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
};

// The streaming interfaces of one configuration: interface number and alternate setting of
// each direction, -1 and 0 for a direction without one.
struct StreamingInterfaces
{
    LONG renderInterface;
    LONG renderAlternate;
    LONG captureInterface;
    LONG captureAlternate;
};

class DescriptorParser
{
public:
    virtual ~DescriptorParser() = default;
    virtual ConfigurationInterface* GetConfigurationInterface() = 0;
    virtual DeviceDescriptorFields GetDeviceDescriptor() = 0;
    virtual ULONG GetAudioClassVersionOfKind(FunctionKind kind) = 0;
    virtual ULONG GetConfigurationCount(FunctionKind kind) = 0;
    virtual ULONG GetAudioControlInterfaceNumber() = 0;
    virtual StreamingInterfaces GetStreamingInterfaces(ULONG rate) = 0;
    virtual ULONG GetSampleBitDepth() = 0;
    virtual bool HasFeedbackEndpoint() = 0;
};

class AudioStreamer
{
public:
    virtual LONG ApplyConfiguration(const AudioConfiguration& configuration, LONG rateIndex) = 0;
    virtual LONG GetCurrentRateIndex(ULONG* configurationId) = 0;
    virtual void GetCurrentConfiguration(AudioConfiguration* configuration) = 0;
    virtual void SetStartDelay(ULONG ms) = 0;
    virtual bool IsAnyClientStreaming() = 0;
    // One row of the gain matrix, columns first to first + count - 1; E_INVALIDARG outside it.
    virtual HRESULT ReadMatrixEntries(ULONG row, ULONG firstColumn, ULONG count, LONG64* gains) = 0;
    virtual HRESULT WriteMatrixEntries(ULONG row, ULONG firstColumn, ULONG count, const LONG64* gains) = 0;
    // Peak levels of 64 channels, cleared by the read.
    virtual HRESULT ReadCapturePeaks(ULONG levels[64]) = 0;
    virtual HRESULT ReadRenderPeaks(ULONG levels[64]) = 0;
    virtual HRESULT GetAlwaysStream(bool* on) = 0;
    virtual HRESULT SetAlwaysStream(bool on) = 0;

protected:
    ~AudioStreamer() = default;
};

class MidiStreamer
{
public:
    virtual void SetupPorts(ULONG first, ULONG second) = 0;
    virtual NTSTATUS ApplyConfiguration(const MidiConfiguration& configuration) = 0;
    virtual void GetConfiguration(MidiConfiguration* configuration) = 0;

protected:
    ~MidiStreamer() = default;
};

class DeviceCore
{
public:
    virtual ~DeviceCore() = default;
    virtual void Stop(ULONG reason) = 0;
    virtual NTSTATUS SelectConfiguration(ULONG configuration, ULONG tag) = 0;
    virtual NTSTATUS ReadSampleRateRanges(ULONG* count, ULONG* rates, ULONG capacity) = 0;
    virtual NTSTATUS Initialize(ULONG family, ULONG flags, ULONG audioControlInterface) = 0;
    virtual NTSTATUS SetRateIndex(LONG rateIndex) = 0;
    virtual ULONG GetCurrentSampleRate() = 0;
    virtual void GetLatencyFrames(ULONG rate, ULONG* input, ULONG* output) = 0;
    virtual bool IsHighSpeed() = 0;
    // Whether the selected USB configuration has audio and MIDI endpoints; fails while no
    // configuration is selected.
    virtual NTSTATUS GetStreamPresence(bool* hasAudio, bool* hasMidi) = 0;
    // The lag target of the isochronous streams in milliseconds; a set is clamped by the core
    // and ignored while the streams run.
    virtual ULONG GetCallbackDelay() = 0;
    virtual void SetCallbackDelay(ULONG delay) = 0;
    // A class request to an interface, synchronous under the transport's control mutex. A device
    // may answer fewer bytes than asked: `transferred` gets the count that went either way.
    virtual NTSTATUS ClassRequest(bool deviceToHost, UCHAR request, USHORT value, USHORT index, PVOID data,
                                  ULONG length, ULONG* transferred) = 0;
    virtual void SetSpyBit(LONG renderPort, ULONG bit, bool set) = 0;
    // The current USB configuration and the record of the selected one; null when missing.
    virtual PVOID GetUsbConfiguration() = 0;
    virtual PVOID GetUsbConfigurationRecord() = 0;
    virtual AudioStreamer* GetAudioStreamer() = 0;
    virtual MidiStreamer* GetMidiStreamer() = 0;
};

class StreamManagerListener
{
public:
    virtual void OnStreamEvent(ULONG code, bool coreStopFlag) = 0;
    virtual void OnSampleRateChanged() = 0;

protected:
    ~StreamManagerListener() = default;
};

class AsioStreamConnection;

// What an ASIO connection reports to the client that owns it, from the engine's completion path
// at DISPATCH_LEVEL. OnBlockDone runs with the connection's lock held.
class AsioConnectionOwner
{
public:
    virtual void OnBlockDone(AsioStreamConnection* connection) = 0;
    virtual void OnClientConfigurationChanged(AsioStreamConnection* connection, ULONG configurationId) = 0;
    virtual void OnFlags(AsioStreamConnection* connection, ULONG flags) = 0;

protected:
    ~AsioConnectionOwner() = default;
};

// Flags a connection reports: 1 a render block was refused, 2 captured frames were lost, 0x100
// a discontinuity; other bits come from the device core.
constexpr ULONG kConnectionFlagDiscontinuity = 0x100;

// One ASIO client's capture connection with its writer into the render ring. Targets and
// sources are 32 per-channel pointers of 4-byte samples, null for a channel left out.
class AsioStreamConnection
{
public:
    virtual HRESULT ConfigureChecked(const AudioConfiguration& configuration, ULONG blockFrames,
                                     ULONG bytesPerSample, ULONG channelCount, ULONG firstChannel) = 0;
    virtual HRESULT SetTargetBuffer(PVOID const* target, ULONG frames) = 0;
    virtual bool NeedsBuffer() = 0;
    // A null source: the block is lost, its place stays silent and flag 1 is reported.
    virtual HRESULT ProcessBlock(PVOID const* source) = 0;
    virtual ULONG GetBlockFrames() = 0;
    virtual bool IsActive() = 0;
    // Moves the capture and the output together by `frames`, so that what comes back through a
    // cable keeps its round trip. Later (positive): that many captured frames not yet in a target
    // are dropped and the output is laid that much further on, the frames between silent. Earlier
    // (negative): that much silence goes into the capture from its current frame on, and as many
    // frames of the next output blocks are dropped, the blocks after them taking their place.
    // Called with the connection's lock held; a block the silence completes is reported as any
    // other.
    virtual void Slip(LONG frames) = 0;
    // The connection's lock, which the engine holds while it calls OnBlockDone.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

protected:
    ~AsioStreamConnection() = default;
};

// What an audio pin's client reports to the pin, from the engine's completion path at
// DISPATCH_LEVEL with the manager's locks held: never block.
class PinClientOwner
{
public:
    // A capture block is complete, or a render block has been taken into the ring.
    virtual void OnBlockDone() = 0;
    virtual void OnClientConfigurationChanged(ULONG configurationId) = 0;
    virtual void OnFlags(ULONG flags) = 0;
    // Render clients only: the streamer's stream events.
    virtual void OnClientStreamEvent(ULONG code) = 0;

protected:
    ~PinClientOwner() = default;
};

// An audio pin's render client or capture connection. Its buffer is one interleaved block of the
// configured channels: the source of the next render block, or the target of the next capture
// block.
class PinStreamClient
{
public:
    // E_FAIL while active or above the configuration's largest block.
    virtual HRESULT Configure(const AudioConfiguration& configuration, ULONG blockFrames, ULONG bytesPerSample,
                              ULONG channelCount, ULONG firstChannel) = 0;
    // E_FAIL while the current block is not done with.
    virtual HRESULT SetBuffer(PVOID buffer, ULONG frames) = 0;
    virtual void Reset() = 0;
    virtual ULONG GetBlockFrames() = 0;
    virtual bool IsActive() = 0;
    virtual void SetFirstChannel(ULONG firstChannel) = 0;

protected:
    ~PinStreamClient() = default;
};

class AudioStreamManager
{
public:
    virtual ~AudioStreamManager() = default;
    virtual void SetListener(StreamManagerListener* listener) = 0;
    virtual void GetCurrentConfiguration(AudioConfiguration* configuration) = 0;
    virtual LONG ActiveClientCount() = 0;
    virtual NTSTATUS SetSampleRate(ULONG rateIndex) = 0;
    // Null when it cannot be made. Once DestroyAsioConnection returns, the engine no longer
    // calls the connection or its owner.
    virtual AsioStreamConnection* CreateAsioConnection(AsioConnectionOwner* owner) = 0;
    virtual void DestroyAsioConnection(AsioStreamConnection* connection) = 0;
    // E_FAIL when the block is below the current rate's minimum. Counts active clients; the
    // first turns the USB streams on and the last turns them off.
    virtual HRESULT SetConnectionActive(AsioStreamConnection* connection, bool active) = 0;
    // Deactivates the connection while it stays counted among the active clients.
    virtual void ResetConnection(AsioStreamConnection* connection) = 0;
    virtual HRESULT QueryStreamerForClient(AsioStreamConnection* connection, ULONG frames) = 0;

    // Audio pins. PASSIVE_LEVEL; null when it cannot be made. Once DestroyPinClient returns, the
    // engine no longer calls the client or its owner.
    virtual PinStreamClient* CreatePinClient(bool capture, PinClientOwner* owner) = 0;
    virtual void DestroyPinClient(PinStreamClient* client) = 0;
    // Render: E_PENDING when the block waits for the engine, which reports it done; another
    // success when it was taken at once; a failure when it was refused.
    virtual HRESULT StartRenderClient(PinStreamClient* client) = 0;
    virtual HRESULT StopRenderClient(PinStreamClient* client) = 0;
    // Capture: as SetConnectionActive.
    virtual HRESULT SetCaptureActive(PinStreamClient* client, bool active) = 0;
    // The smallest block the engine serves at the current rate, in frames.
    virtual ULONG GetMinimumBlockFrames() = 0;
    // Selects the rate unless clients stream; the rate in effect afterwards, 0 when none.
    virtual ULONG SelectSampleRate(ULONG rateIndex) = 0;
};

class MidiRenderConnection;
class MidiCaptureConnection;

// What a MIDI render connection reports to its owner, at DISPATCH_LEVEL from the engine.
class MidiRenderOwner
{
public:
    // The engine is done with a buffer a Send gave it; once for every Send that succeeded, from
    // inside that Send or later.
    virtual void OnMidiSent(MidiRenderConnection* connection, const UCHAR* buffer) = 0;
    virtual void OnMidiConfigurationChanged(MidiRenderConnection* connection, ULONG configurationId) = 0;

protected:
    ~MidiRenderOwner() = default;
};

// What a MIDI capture connection reports to its owner, at DISPATCH_LEVEL from the engine's input
// path with its connection lists held: never destroy a connection from here.
class MidiCaptureOwner
{
public:
    // 0 when the owner took the message; otherwise it waits in the connection's ring.
    virtual LONG OnMidiData(MidiCaptureConnection* connection, LONGLONG time, const UCHAR* bytes, ULONG length,
                            bool complete) = 0;
    // The ring went from empty to holding messages.
    virtual void OnMidiPending(MidiCaptureConnection* connection) = 0;
    virtual void OnMidiConfigurationChanged(MidiCaptureConnection* connection, ULONG configurationId) = 0;

protected:
    ~MidiCaptureOwner() = default;
};

class MidiRenderConnection
{
public:
    // A failure when refused: the buffer is not kept and OnMidiSent does not follow.
    virtual HRESULT Send(LONGLONG time, const UCHAR* bytes, ULONG length) = 0;
    virtual bool IsActive() = 0;
    virtual void SetOwnerId(ULONG configurationId) = 0;

protected:
    ~MidiRenderConnection() = default;
};

class MidiCaptureConnection
{
public:
    // Bytes of the oldest message read, at most `length`; 0 or less when none.
    virtual LONG Read(LONGLONG* time, UCHAR* buffer, ULONG length, bool* complete) = 0;
    virtual bool HasPendingEvents() = 0;
    virtual bool IsActive() = 0;
    virtual void SetOwnerId(ULONG configurationId) = 0;
    // Messages that have arrived on the connection so far.
    virtual LONG ArrivalCount() = 0;

protected:
    ~MidiCaptureConnection() = default;
};

class MidiStreamManager
{
public:
    virtual ~MidiStreamManager() = default;
    virtual void GetConfiguration(MidiConfiguration* configuration) = 0;
    // Connections on a port of the configuration; null when they cannot be made (a manager without
    // an engine behind it makes none). Once a Destroy returns, the engine no longer calls the
    // connection's owner.
    virtual MidiCaptureConnection* CreateCaptureConnection(MidiCaptureOwner*, ULONG) { return nullptr; }
    virtual MidiRenderConnection* CreateRenderConnection(MidiRenderOwner*, ULONG) { return nullptr; }
    virtual void DestroyCaptureConnection(MidiCaptureConnection*) {}
    virtual void DestroyRenderConnection(MidiRenderConnection*) {}
    virtual void SetCaptureActive(MidiCaptureConnection*, bool) {}
    // Drops what the connection has queued and hands its buffers back.
    virtual void StopRenderConnection(MidiRenderConnection*) {}
};

// What the device object hands the audio filter factory code for one description entry.
struct AudioFilterDescription
{
    ULONG ddiVersion;
    WCHAR name[28];
    ULONG firstChannel;
    ULONG channelCount;
    ULONG digital;
    UCHAR multichannel;
    UCHAR capture;
    UCHAR digitalRender;
    const GUID* pinNameId;
    ULONG lowestRate;
    ULONG highestRate;
    UCHAR flag;
};

// The audio and MIDI filter factory code.
class FilterFactories
{
public:
    // Re-enables and updates the matching existing factory, or creates one.
    virtual NTSTATUS DescribeAudioFilter(PKSDEVICE device, const AudioFilterDescription& description) = 0;
    virtual NTSTATUS CreateMidiFilter(PKSDEVICE device, ULONG kind, LONG captureIndex, LONG renderIndex) = 0;
    // A factory made by DescribeAudioFilter; its context's description, null for another.
    virtual const AudioFilterDescription* AudioDescriptionOf(PKSFILTERFACTORY factory) = 0;
    virtual void MarkDisabled(PKSFILTERFACTORY factory) = 0;
    virtual void SetFirstChannel(PKSFILTERFACTORY factory, ULONG firstChannel) = 0;
    // Whether an audio filter has a stream running.
    virtual bool HasActiveStream(PKSFILTER filter) = 0;

protected:
    ~FilterFactories() = default;
};

class StreamingCoreFactory
{
public:
    virtual DescriptorParser* CreateDescriptorParser() = 0;
    virtual DeviceCore* CreateDeviceCore(PKSDEVICE device) = 0;
    virtual AudioStreamManager* CreateAudioStreamManager(AudioStreamer* streamer) = 0;
    virtual MidiStreamManager* CreateMidiStreamManager(MidiStreamer* streamer) = 0;
    virtual FilterFactories* GetFilterFactories() = 0;

protected:
    ~StreamingCoreFactory() = default;
};

// The core of the running driver, the one its start was given. While no driver runs, the one lent
// by a StreamingCoreLoan, else null.
StreamingCoreFactory* GetStreamingCoreFactory();

// Lends a core, for its lifetime, to code that runs without a started driver: the unit tests that
// build a profile on its own.
class StreamingCoreLoan
{
public:
    explicit StreamingCoreLoan(StreamingCoreFactory* core);
    ~StreamingCoreLoan();
    StreamingCoreLoan(const StreamingCoreLoan&) = delete;
    StreamingCoreLoan& operator=(const StreamingCoreLoan&) = delete;

    static StreamingCoreFactory* Lent();

private:
    StreamingCoreFactory* mPrevious;
};
} // namespace core
