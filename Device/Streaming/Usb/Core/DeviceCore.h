// One USB audio/MIDI function as the driver drives it: the USB configuration chosen at device
// start, the callback delay kept per device and port position in the registry, sample rates set
// and read the way the device's family wants, the isochronous streams turned on and off (from
// work items when asked above PASSIVE_LEVEL), and the capture of several IN pipes joined into
// one report for the audio streamer.
#pragma once

#include "Device/Streaming/Usb/Core/AudioStreamerBridge.h"
#include "Device/Streaming/Usb/Descriptors/DriverConfigurations.h"
#include "Device/Streaming/Usb/Timers/Timers.h"
#include "Device/Streaming/Usb/Transport/UsbTransport.h"

class MidiStreamer;
class MidiOutputPump;

// What the device core needs of the device profile that embeds it. The profile is the owner of
// the transport's requests and of the core's work items and timer: its remove lock, its KS
// device's functional device object and PnP state, and the device below.
class DeviceCoreProfile : public TransportOwner, public TimerOwner
{
public:
    // One remove lock for both.
    bool AcquireRemoveLock() override = 0;
    void ReleaseRemoveLock() override = 0;

    // With the configuration tag (family 7: with the rate).
    virtual void GetEndpointRecord(ULONG tagOrRate, EndpointRecord* record) = 0;
    virtual const EndpointRecord* GetDefaultEndpointRecord() = 0;
    virtual bool ReadsRateFromHardware() = 0;
    virtual LONG GetCurrentRateIndex(ULONG* configurationId) = 0;
    // The index of `rate` in the current configuration's rate list; the list's count when absent.
    virtual ULONG FindRateIndex(ULONG rate, ULONG* configurationId, ULONG* nearestRate) = 0;
    virtual NTSTATUS OnDeviceRate(ULONG rate) = 0;
    virtual ULONG GetStreamStartValue() = 0;
    // The driver's service key, "\Registry\Machine\...\Services\<driver>".
    virtual PCWSTR GetDriverRegistryPath() = 0;

protected:
    ~DeviceCoreProfile() = default;
};

class DeviceCore
{
public:
    static constexpr ULONG kWorkItemTag = PoolTag("Queu");
    static constexpr ULONG kGeneralTag = PoolTag("PcNw");
    static constexpr ULONG kBufferTag = PoolTag("Trpt");

    // The streaming state machine's requests and answers.
    enum Request : ULONG
    {
        kStop = 0,
        kStart = 1,
        kRestart = 2,
    };
    static constexpr LONG kFailed = -1;
    static constexpr LONG kDone = 0;
    static constexpr LONG kNothingToDo = 1;
    static constexpr LONG kAlreadyQueued = 2;
    static constexpr LONG kStopRefused = 3;
    static constexpr LONG kQueued = 4;
    // A start that switched the rate first and left the streams to a work item.
    static constexpr NTSTATUS kStartDeferred = 0x60000001;

    static constexpr ULONG kDefaultCallbackDelay = 3;
    static constexpr ULONG kMaxCallbackDelay = 10;
    static constexpr LONGLONG kMinRunMs = 100;
    // Starts in a row that one of their own transfers ended and that are restarted: a bus that
    // refuses every schedule must not keep the work queue busy for ever.
    static constexpr ULONG kStartsRestartedAfterError = 3;
    static constexpr ULONG kFirstAfterStartFlag = 0x100;
    static constexpr ULONG kJoinRecords = 4;
    // Rates a clock source's RANGE answer may add: no device offers more, and a hostile or
    // broken answer must not size the list. A subrange with more steps offers the standard rates.
    static constexpr ULONG kMaxRangeRates = 64;
    static constexpr ULONG kLowestRate = 8000;
    static constexpr ULONG kHighestRate = 768000;
    static constexpr ULONG kRangeBufferBytes = 256;
    // The kind a pass-through request block carries.
    static constexpr ULONG kPassThroughKind = 4096;
    static constexpr ULONG kPassThroughBlockBytes = 40;
    static constexpr ULONG kReasonSurpriseRemoval = 6;
    // Frames per packet where the configuration names none: the rate's millisecond and two.
    static constexpr ULONG DefaultFramesPerPacket(ULONG rate) { return rate / 1000 + 2; }
    enum class RateControl : UCHAR;

    explicit DeviceCore(DeviceCoreProfile* profile);
    virtual ~DeviceCore();
    DeviceCore(const DeviceCore&) = delete;
    DeviceCore& operator=(const DeviceCore&) = delete;

    // ---- Virtual operations, in slot order ----
    // SetRateIndex and SetStreamingEnabled take any IRQL and never block above PASSIVE_LEVEL:
    // there the request goes to a work item. The configuration and pass-through operations wait
    // for the device and run at PASSIVE_LEVEL.
    virtual bool IsStreaming();
    virtual bool IsMidiRunning();
    virtual NTSTATUS ApplyAudioConfiguration(const AudioStreamerConfigurationContents& configuration);
    virtual NTSTATUS ApplyMidiConfiguration(const MidiStreamerConfigurationContents& configuration);
    virtual NTSTATUS SetRateIndex(ULONG configurationId, LONG rateIndex);
    virtual LONG SetStreamingEnabled(bool enable);
    virtual NTSTATUS RequestMidi(bool run);
    virtual ULONG64 GetSamplePosition();
    virtual ULONG GetOverhang(ULONG rate);
    virtual ULONG GetCallbackDelay();
    virtual ULONG GetMaxCallbackDelay();
    virtual ULONG GetVendorId();
    virtual ULONG GetProductId();
    // `request` is the caller's request block of `requestBytes` bytes, `data` its buffer of
    // `dataBytes` bytes.
    virtual NTSTATUS ClassRequestIn(const UCHAR* request, ULONG requestBytes, PVOID data, ULONG dataBytes);
    virtual NTSTATUS ClassRequestOut(const UCHAR* request, ULONG requestBytes, PVOID data, ULONG dataBytes);
    virtual void GetVersion(bool twoDigitMajor, ULONG* major, ULONG* minor, ULONG* revision, ULONG* zero);
    virtual NTSTATUS SendCommand(bool cycle, USHORT value, USHORT index, UCHAR selector);
    virtual void SetSpyBit(ULONG row, ULONG column, bool on);

    // ---- Plain methods (PASSIVE_LEVEL unless said) ----
    NTSTATUS Initialize(ULONG family, ULONG holdOffMs, USHORT audioControlInterface);
    void Stop(ULONG reason);
    void SetSelectedConfiguration(ULONG index);
    ULONG GetSelectedConfiguration() const { return mSelectedConfiguration; }
    PUSB_CONFIGURATION_DESCRIPTOR GetUsbConfiguration(ULONG index);
    const USB_DEVICE_DESCRIPTOR* GetDeviceDescriptor();
    PWSTR GetString(UCHAR index);
    NTSTATUS GetStreamPresence(bool* hasAudio, bool* hasMidi);
    // The measured rate; answers whether the streams are off.
    bool GetMeasuredRate(ULONG* rate);
    bool IsHighSpeed();
    void GetLatencyFrames(ULONG rate, ULONG* first, ULONG* second);
    NTSTATUS ReadHardwareSampleRate(bool* locked, ULONG* rate);
    ULONG GetCurrentSampleRate();
    // *list is pool (tag "Trpt") the caller frees, null when there are no rates.
    NTSTATUS ReadSampleRateRanges(ULONG** list, ULONG* count);
    // Parses a RANGE block; the same contract as ReadSampleRateRanges.
    static NTSTATUS ParseSampleRateRanges(const UCHAR* block, ULONG bytes, ULONG** list, ULONG* count);
    void SetCallbackDelay(ULONG delay);
    AudioStreamer* GetAudioStreamer() { return &mStreamerBridge.Streamer(); }
    MidiStreamer* GetMidiStreamer();
    PCWSTR GetDeviceKeyPath();
    // Drives another streamer in place of the core's own; before Initialize.
    void SetAudioStreamer(DeviceCoreStreamer* streamer) { mAudioStreamer = streamer; }

    // Any IRQL; above PASSIVE_LEVEL the request goes to a work item.
    LONG ChangeStreaming(Request request, bool force);
    ULONG ReadCallbackDelay(ULONG64 tag);
    void WriteCallbackDelay(ULONG delay, ULONG64 tag);
    // The family-5 status report from the interrupt endpoint (DISPATCH_LEVEL).
    void OnStatusMessage(const UCHAR* bytes, ULONG length);

    UsbTransport& Transport() { return mTransport; }

    // ---- Transport callbacks (DISPATCH_LEVEL) ----
    static void OnRenderPacket(PVOID context, ULONG startFrame, ULONG samples, ULONG streamIndex,
                               PUCHAR* buffer, ULONG copy, ULONG previousStartFrame, ULONG previousSamples);
    static void OnRenderComplete(PVOID context, ULONG startFrame, ULONG samples, ULONG streamIndex,
                                 PUCHAR buffer);
    static void OnCaptureData(PVOID context, ULONG startFrame, ULONG samples, ULONG streamIndex,
                              PUCHAR buffer, ULONG streamFlags, ULONG outSamples, LONGLONG lagTarget);
    static void OnStreamError(PVOID context, NTSTATUS reason, ULONG nextStartFrame, ULONG currentFrame);
    static void OnTransferCountChange(PVOID context, LONGLONG newLag, ULONG nextStartFrame, ULONG reserved);

protected:
    struct CaptureJoin
    {
        ULONG startFrame;
        PUCHAR* buffers; // one per stream
        ULONG arrived;
        ULONG flags;
    };

    enum class WorkKind : ULONG
    {
        Streaming,
        StreamingEnabled,
        RateIndex,
        StatusMessage,
    };
    struct WorkContext
    {
        PIO_WORKITEM item;
        DeviceCore* core;
        WorkKind kind;
        ULONG request;
        ULONG configurationId;
        LONG rateIndex;
    };

    NTSTATUS SelectConfiguration(USHORT audioControlInterface, ULONG64 tag);
    NTSTATUS StartStreaming(const EndpointRecord& record, ULONG rate, ULONG framesPerPacket, bool restart);
    void StopStreaming(bool force);
    LONG ChangeStreamingAtPassive(Request request, bool force);
    bool QueueWork(WorkKind kind, ULONG request, ULONG configurationId, LONG rateIndex);
    static void WorkRoutine(PDEVICE_OBJECT deviceObject, PVOID context);
    void StreamWork(Request request);
    void HandCaptureOn(ULONG startFrame, PUCHAR const* buffers, ULONG samples, ULONG flags, ULONG outSamples);
    NTSTATUS CopyRates(const AudioStreamerConfigurationContents& configuration);
    NTSTATUS SplitCaptureGroups(const AudioStreamerConfigurationContents& configuration);
    void FreeJoins();
    void ClearJoin(CaptureJoin& join);
    NTSTATUS StartDeviceReports();
    void StopDeviceReports();
    NTSTATUS ClassRequestPassThrough(bool in, const UCHAR* request, ULONG requestBytes, PVOID data,
                                     ULONG dataBytes);
    void BuildValueName(ULONG64 tag, PWSTR name, size_t characters);
    bool ReadDeviceDescriptorFields();
    ULONG RateAt(LONG rateIndex) const;
    ULONG FramesPerPacketAt(LONG rateIndex) const;
    bool HoldOffPassed(LONGLONG* remaining) const;
    // At PASSIVE_LEVEL; *sent tells whether a request went to the device.
    NTSTATUS SwitchRate(LONG rateIndex, bool* sent);
    NTSTATUS SwitchRateLocked(LONG rateIndex, bool* sent);
    NTSTATUS SendRate(RateControl control, ULONG rate, bool force);
    NTSTATUS SetReportedRate(ULONG rate);
    NTSTATUS SelectClock(NTSTATUS rateStatus);
    NTSTATUS ReadStatusWordRate(bool* locked, ULONG* rate);
    NTSTATUS ReadClockSourceRate(bool* locked, ULONG* rate);
    void Lock();
    void Unlock();

    // The MIDI side.
    void ConstructMidi();
    void DestroyMidi();
    void StopMidi(bool force);
    void RestartMidiAfterStart();
    void DiscardMidiOutput();
    class MidiLink;
    void ChangeMidiStreaming(bool start, bool force);
    NTSTATUS StartMidiStreams();
    void StopMidiStreams();
    static void MidiWorkRoutine(PDEVICE_OBJECT deviceObject, PVOID context);
    static void PumpMidiOut(PVOID context);
    void OnMidiIn(const UCHAR* bytes, ULONG length);
    void OnVendorMidiIn(const UCHAR* bytes, ULONG length);

    // Locks, taken in this order: mMainMutex, then mReadMutex, then the transport's own. Both
    // mutexes are recursive for their holder. Flags read from DPCs are std::atomic (this folder
    // uses std::atomic, not the interlocked calls); each member says what guards it.

    // Serialises configuration, streaming, rate switches and the MIDI state machine.
    KMUTEX mMainMutex;
    // Serialises starting and stopping the interrupt reads.
    KMUTEX mReadMutex;

    DeviceCoreProfile* mProfile; // set once
    ULONG mSelectedConfiguration = 0; // before Initialize
    std::atomic<UCHAR> mConfigured{0}; // written under mMainMutex
    UCHAR mConfigurationSelected = 0;  // mMainMutex, or Initialize before it is configured
    UCHAR mForceRateChange = 1;        // mMainMutex
    AudioStreamerBridge mStreamerBridge{this};
    DeviceCoreStreamer* mAudioStreamer = &mStreamerBridge; // set before Initialize

    // The accepted audio configuration, copied: written under mMainMutex while the streams are
    // off, read by the capture path while they run.
    ULONG mAudioConfigurationId = AudioStreamerConfiguration::kNoId;
    ULONG64 mCaptureHardwareChannels = 0;
    ULONG mRateCount = 0;
    ULONG* mRates = nullptr;
    LONG* mMaxFramesPerPacket = nullptr;

    std::atomic<UCHAR> mStreaming{0}; // written under mMainMutex
    std::atomic<UCHAR> mFirstCaptureAfterStart{0};
    std::atomic<LONG> mCaptureStatus{1};
    LONGLONG mStreamStartTick = 0;    // mMainMutex
    ULONG mStartsEndedByError = 0;    // mMainMutex
    LONGLONG mLastRateChangeTick = 0; // mMainMutex, or the one start work item that waits it out
    bool mRateSwitched = false;       // mMainMutex
    // Set by whoever queues the work, cleared by the work item.
    std::atomic<UCHAR> mStopPending{0};
    std::atomic<UCHAR> mStartDeferred{0};
    std::atomic<UCHAR> mRestartPending{0};

    // ---- MIDI side ----
    MidiStreamer* mMidiStreamer = nullptr; // set at construction
    MidiLink* mMidiLink = nullptr;
    MidiOutputPump* mMidiPump = nullptr;
    PeriodicTimer* mMidiPumpTimer = nullptr;
    MidiStreamerConfigurationContents mMidiConfiguration{}; // the MIDI streamer's configuration calls
    // 1 stopped, 0 stopping, 2 starting, 3 running; changed by compare-exchange or under mMainMutex.
    std::atomic<LONG> mMidiState{1};
    // Input events are stamped this long before they arrived: 2 ms in 100-ns units.
    LONG mMidiInTimeOffset = 20000;
    KEVENT mMidiPumpIdle; // clear while a pump runs

    // Built once at PASSIVE_LEVEL, under mMainMutex or before streaming.
    WCHAR mDeviceKeyPath[256] = {};
    WCHAR mValueName[64] = {};
    bool mValueNameBuilt = false;
    // The capture completion path only, and the configuration while the streams are off.
    CaptureJoin mCaptureJoins[kJoinRecords] = {};
    ULONG mCaptureStreamCount = 0;
    ULONG mExtraGroupCount = 0;
    // Set by Initialize.
    ULONG mRateChangeHoldOffMs = 0;
    ULONG mDeviceFamily = 0;
    USHORT mAudioControlInterface = 0;
    UsbTransport mTransport;
    UCHAR mClockSelectorValue = 0;
    std::atomic<ULONG> mStatusRate{0}; // the status report's completion
    ULONG64 mConfigurationTag = 0;
    UCHAR mRateChanged = 0;                // mMainMutex
    std::atomic<ULONG> mCallbackDelay{0}; // written under mMainMutex or while the streams are off

    // Read once on first use.
    bool mDescriptorFieldsRead = false;
    USHORT mIdVendor = 0;
    USHORT mIdProduct = 0;
    USHORT mBcdDevice = 0;
};
