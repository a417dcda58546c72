// The driver's one door to the USB stack for one audio/MIDI function: descriptors, the USB
// configuration and the streaming interfaces' alternate settings, class requests, continuous
// reads of the MIDI and interrupt endpoints, outgoing MIDI, and the isochronous audio streams.
// Everything goes down as URBs to the device below the KS device, each request in flight
// holding one reference of the owner's remove lock.
//
// Counters and flags shared with completions are std::atomic throughout this folder (and
// std::atomic_ref for the one platform field read here, IRP.Cancel); the interlocked calls are
// not used.
//
// Locks, in the order they may be taken: mControlMutex (PASSIVE_LEVEL, recursive) may be held
// while any of the spin locks is taken; mEvaluationLock may be held while mStreamSpinLock is
// taken; otherwise mPipeListLock, mStreamSpinLock, mCancelSpinLock and mEvaluationLock are never
// held together, and nothing is sent down the stack under any of them.
#pragma once

#include "Device/Streaming/Usb/Records/EndpointRecord.h"
#include "Device/Streaming/Usb/Transport/TransportOwner.h"
#include "Platform/Usb/Usb.h"
#include "Device/Streaming/Usb/Descriptors/UsbStringSource.h"

#include <atomic>

// What the analysis of one endpoint found: its direction and role, and the format of the
// streaming interface it belongs to.
struct EndpointAnalysis
{
    ULONG channels;
    ULONG subframeBytes;
    ULONG frequencyCount; // bSamFreqType; 0 is a continuous range
    ULONG isIn;
    ULONG isOut;
    ULONG isMidi;
    ULONG isAudioData;
    ULONG isInterrupt;
    ULONG isFeedback;
    UCHAR endpointControls; // bit 0: sampling-frequency control
};

class UsbTransport;
struct IsochContext;
struct BulkTransfer;

constexpr ULONG kMaxIsochSlots = 15;
constexpr ULONG kMaxPipes = 30;
constexpr ULONG kMaxConfigurations = 4;
constexpr ULONG kReadsPerPipe = 2;
constexpr ULONG kFeedbackSlots = 2;
constexpr ULONG kFeedbackValueBytes = 8;
// Interfaces an endpoint record can name an alternate setting for.
constexpr ULONG kRecordInterfaces = sizeof(EndpointRecord::alternateSetting);

// One pipe of the selected configuration, from its pipe information and its endpoint analysis.
// The record lives in the transport's pipe list (under its pipe-list lock); its contexts are
// swapped under the transport's cancel lock; the counters are atomic; the rest belongs to the
// pipe's own completion path.
struct UsbPipe
{
    USBD_PIPE_INFORMATION info;
    ULONG interfaceNumber;
    UCHAR alternateSetting;
    ULONG channelOffset;
    ULONG streamIndex; // the pipe's place among the audio data pipes of its direction
    EndpointAnalysis analysis;
    ULONG packetsPerMs;
    std::atomic<LONG> midiOutPending;
    PUCHAR buffers[kMaxIsochSlots];
    ULONG bytesPerMs;

    // Isochronous state.
    // A cancel may complete a transfer on the stopping thread while a DPC completes another.
    std::atomic<LONG> expectedSlot;
    std::atomic<ULONG> submissions;
    std::atomic<ULONG> completions[kMaxIsochSlots];
    ULONG isMaster;
    std::atomic<LONG> inFlight; // isochronous: released and read under mCancelSpinLock
    KEVENT drained;
    IsochContext* contexts[kMaxIsochSlots]; // under the transport's cancel lock
    std::atomic<LONG> nesting[kMaxIsochSlots];
    ULONG nextFeedbackFrame;
    bool nextFeedbackFrameSet;
    ULONG feedbackInterval;
    UCHAR feedbackValue[kFeedbackSlots][kFeedbackValueBytes];

    // Continuous reads.
    BulkTransfer* reads[kReadsPerPipe];
    std::atomic<bool> readsStopping;

    UsbTransport* ownerTransport;
    // The pipe list's own; one for each isochronous transfer from its sending until its
    // completion has run, which may come after a stop gave up waiting for it; and one for each
    // submission still inside the call to the lower driver, which a stop may end and drain
    // before the call returns. The last frees the record and its buffers.
    std::atomic<LONG> references;
};

class UsbTransport : public IUsbStringSource
{
public:
    static constexpr ULONG kUrbTag = PoolTag("Urb ");
    static constexpr ULONG kTransferTag = PoolTag("TrOb");
    static constexpr ULONG kDataTag = PoolTag("Data");
    static constexpr ULONG kPipeTag = PoolTag("Pipe");
    static constexpr ULONG kDescriptorTag = PoolTag("MUSB");
    static constexpr ULONG kInterfaceListTag = PoolTag("Info");

    // Synchronous requests give up after this long; MIDI OUT transfers after the second.
    static constexpr LONGLONG kSyncTimeoutMs = 5000;
    static constexpr LONGLONG kMidiOutTimeoutMs = 500;
    // Tries of a descriptor read after the first.
    static constexpr ULONG kDescriptorRetries = 10;
    // A read that failed is sent again after this pause, for as long as the reads run.
    static constexpr LONGLONG kReadRetryDelayMs = 10;
    // Control traffic while streaming waits at most this long for a master completion.
    static constexpr LONGLONG kThrottleWaitMs = 15;
    // The MIDI endpoints settle this long after their reads start.
    static constexpr LONGLONG kMidiSettleMs = 10;
    // Stopping MIDI waits this long for the OUT transfers, and as long again after an abort.
    static constexpr LONGLONG kMidiStopWaitMs = 1000;
    // A command that resets the device is followed by this many port cycles.
    static constexpr ULONG kPortCycles = 3;

    using MidiInCallback = void (*)(PVOID context, ULONG reserved, const UCHAR* bytes, ULONG length);
    using InterruptInCallback = void (*)(PVOID context, const UCHAR* bytes, ULONG length);

    // Called while an OUT transfer is prepared: write `samples` sample frames into *buffer, or
    // point *buffer at data of the callee's own.
    using FillOutCallback = void (*)(PVOID context, ULONG startFrame, ULONG samples, ULONG streamIndex,
                                     PUCHAR* buffer, ULONG copy, ULONG previousStartFrame,
                                     ULONG previousSamples);
    using RenderCompleteCallback = void (*)(PVOID context, ULONG startFrame, ULONG samples, ULONG streamIndex,
                                            PUCHAR buffer);
    // `buffer` holds `samples` sample frames, or is null when the OUT stream is the master.
    using CaptureDataCallback = void (*)(PVOID context, ULONG startFrame, ULONG samples, ULONG streamIndex,
                                         PUCHAR buffer, ULONG streamFlags, ULONG outSamples,
                                         LONGLONG lagTarget);
    // The streams stopped; the device core restarts them.
    using StreamErrorCallback = void (*)(PVOID context, NTSTATUS reason, ULONG nextStartFrame,
                                         ULONG currentFrame);
    using LagChangedCallback = void (*)(PVOID context, LONGLONG newLag, ULONG nextStartFrame, ULONG reserved);

    // Bits of the stream flags handed on with capture reports.
    static constexpr ULONG kFlagOutWithoutData = 4;
    static constexpr ULONG kFlagInFailed = 8;

    explicit UsbTransport(TransportOwner* owner);
    virtual ~UsbTransport();
    UsbTransport(const UsbTransport&) = delete;
    UsbTransport& operator=(const UsbTransport&) = delete;

    // ---- Descriptors and configuration (PASSIVE_LEVEL) ----
    NTSTATUS ReadDescriptors();
    const USB_DEVICE_DESCRIPTOR* GetDeviceDescriptor() const { return mDeviceDescriptor; }
    PUSB_CONFIGURATION_DESCRIPTOR ReadConfigurationDescriptor(ULONG index);
    // The text of the strings read with the descriptors; empty when the device has none.
    PCWSTR GetManufacturerString() const;
    PCWSTR GetProductString() const;
    // String descriptor `index` (language 0x0409) and one zero unit after it, from pool the
    // caller frees with ExFreePool; null when the device has none.
    PVOID ReadStringDescriptor(UCHAR index, ULONG* bytes) override;
    PWSTR ReadString(UCHAR index);

    NTSTATUS SelectConfiguration(ULONG index, const EndpointRecord* record, USHORT audioControlInterface,
                                 bool keepAlternateSettings);
    void SetEndpointRecord(const EndpointRecord* record);
    // The bus frame now; at DISPATCH_LEVEL through the bus interface, false when it cannot tell.
    bool GetCurrentFrame(ULONG* frame);
    void GetStreamPresence(bool* hasAudio, bool* hasMidi);
    NTSTATUS GetTopologyAddress(PUSB_TOPOLOGY_ADDRESS address);
    // Frees the descriptors, strings and pipes and deconfigures the device.
    void Release();

    bool IsHighSpeed() const { return mHighSpeed != 0; }
    UCHAR GetClockSourceId() const { return mClockSourceId; }
    bool IsClockSourceFixed() const { return mClockSourceFixed != 0; }
    UCHAR GetClockSelectorId() const { return mClockSelectorId; }
    bool UsesEndpointRateRequests() const { return mUseEndpointRateRequests != 0; }
    ULONG GetOutStreamCount() const { return mOutStreamCount; }
    ULONG GetInStreamCount() const { return mInStreamCount; }
    struct PipeSummary
    {
        USBD_PIPE_INFORMATION info;
        ULONG interfaceNumber;
        UCHAR alternateSetting;
        ULONG channelOffset;
        ULONG streamIndex;
        EndpointAnalysis analysis;
        ULONG packetsPerMs;
        ULONG bytesPerMs;
        bool hasBuffers;
        LONG inFlight;
    };
    ULONG GetPipeCount();
    // What pipe `index` of the list is; false past its end.
    bool GetPipe(ULONG index, PipeSummary* summary);

    // ---- Rates and class requests (PASSIVE_LEVEL) ----
    NTSTATUS SetSampleRateUac1(ULONG rate, bool force);
    NTSTATUS SetSampleRateUac2(ULONG rate, bool force);
    NTSTATUS SetClockSelector(UCHAR value);
    NTSTATUS GetClockRange(PVOID buffer, PULONG length);
    NTSTATUS ClassInterfaceRequest(USHORT value, USHORT index, PVOID data, ULONG length, bool isSet,
                                   bool memory);
    NTSTATUS ClassRangeRequest(USHORT value, USHORT index, PVOID data, PULONG length);
    NTSTATUS ClassInterfaceRequestEx(bool isSet, UCHAR request, USHORT value, USHORT index, PVOID data,
                                     PULONG length);
    // record: byte 0 request, 16-bit wValue at 2 and wIndex at 4, 32-bit length at 8. On success
    // `transferred` gets the bytes that went: fewer than asked when the device answered short.
    NTSTATUS ClassRequest(ULONG transferFlags, const UCHAR* record, PVOID data, PULONG transferred = nullptr);
    NTSTATUS SendCommand(USHORT value, USHORT index, UCHAR selector);
    NTSTATUS CommandAndCycle(bool cycle, USHORT value, USHORT index, UCHAR selector);
    NTSTATUS EndpointSampleRateRequest(UsbPipe* pipe, ULONG rate, bool isSet);
    ULONG GetNominalRate() const { return mNominalRate.load(std::memory_order_relaxed); }
    ULONG GetMeasuredRate() const { return mMeasuredRate.load(std::memory_order_relaxed); }

    // ---- Continuous reads, interrupt OUT, MIDI OUT ----
    NTSTATUS StartInterruptReading(InterruptInCallback callback, ULONG readsPerPipe, PVOID context);
    void StopInterruptReading();
    NTSTATUS StartMidiReading(MidiInCallback callback, PVOID context);
    void StopMidiReading();
    NTSTATUS SendInterruptOut(const UCHAR* bytes, ULONG length);
    // event: a Code Index Number byte and three MIDI bytes. 1 when the packet filled the
    // transfer and the flush succeeded.
    NTSTATUS QueueMidiEvent(const UCHAR* event, UCHAR cable);
    NTSTATUS FlushMidiOut();
    LONG GetPendingMidiOut();

    // ---- Isochronous streams ----
    // The largest lag target the device core may set, and the one used when none is set.
    static constexpr LONGLONG kMaxTransfers = 12;
    static constexpr LONGLONG kDefaultTransfers = 5;
    // Frames between two feedback transfers.
    static constexpr ULONG kFeedbackInterval = 7;
    // Restarts asked for a lost feedback stream before the transport stops asking.
    static constexpr ULONG kFeedbackRestartLimit = 12;
    // Failed feedback transfers in a row that count as a lost feedback stream, and the frames
    // after the first start frame by which a feedback value must have come.
    static constexpr ULONG kFeedbackErrorLimit = 10;
    static constexpr LONG kFeedbackLateFrames = 10;
    // Feedback errors after which a start forgets the restarts it already asked for.
    static constexpr ULONG kFeedbackErrorsForgotten = 10000;
    // Five minutes of frames: how long a lower lag must hold before the target drops to it.
    static constexpr LONG kLagWindowFrames = 300000;

    // What a stream start needs: the device core's callbacks, run at DISPATCH_LEVEL from the
    // completions, and the warm-up in transfers.
    struct StreamStart
    {
        FillOutCallback fillOut;
        RenderCompleteCallback renderComplete;
        PVOID renderContext;
        CaptureDataCallback captureData;
        PVOID captureContext;
        StreamErrorCallback streamError;
        PVOID errorContext;
        LagChangedCallback lagChanged;
        PVOID lagContext;
        ULONG warmUpTransfers;
    };

    // PASSIVE_LEVEL.
    NTSTATUS StartStreaming(const StreamStart& start);
    void StopStreaming();
    bool IsRunning() const { return mRunning.load() != 0; }
    // The last start failed because one of its own transfers failed while it was still sending
    // them: that failure has asked for a restart through the stream-error callback.
    bool StartEndedByStreamError() const { return mStartEndedByStreamError; }
    ULONG64 GetTotalSamples() const { return mTotalSamples.load(std::memory_order_relaxed); }
    LONGLONG GetLagTarget() const { return mLagTarget.load(std::memory_order_relaxed); }
    void SetLagTarget(LONGLONG transfers) { mLagTarget.store(transfers); }
    ULONG GetDataTransfers() const { return mDataTransfers; }
    ULONG GetFirstStartFrame() const { return mFirstStartFrame; }
    bool IsFeedbackValid() const { return mFeedbackValid.load() != 0; }
    // Restarts asked for since the feedback stream was last heard; one past the limit once
    // the transport has stopped asking.
    ULONG GetFeedbackRestarts() const { return mFeedbackRestarts; }

    // Transfers in flight per pipe for a lag target.
    static ULONG DataTransfersFor(LONGLONG lagTarget);
    // The sizes of `packets` packets that carry `samples` sample frames between them.
    static void SpreadSamples(ULONG samples, ULONG packets, ULONG* sizes);
    // A feedback value of 3 bytes (10.14 samples per frame) or 4 bytes (16.16 samples per
    // microframe); false when its length is wrong or it lies too far from the nominal rate.
    static bool DecodeFeedback(ULONG nominalRate, const UCHAR* value, ULONG length, ULONG* measuredRate,
                               ULONG* fractionPerMille);

private:
    // IN frame sizes kept for sizing the OUT frames, and how many of them count toward the rate.
    static constexpr ULONG kHistorySize = 1024;
    static constexpr ULONG kHistoryLimit = kHistorySize - 1;

    struct SlotRecord
    {
        ULONG startFrame; // of the slot's next transfer
        ULONG samples;
        ULONG previousSamples;
        ULONG olderSamples;
        ULONG processedCompletions;
        ULONG reports;
        bool shifted; // the warm-up moved this slot's schedule
    };

    // The status an isochronous completion ends with; a cancelled one is answered at once.
    struct CompletionVerdict
    {
        NTSTATUS status;
        bool cancelled;
    };

    // Isochronous start and stop.
    NTSTATUS StartTransfers();
    void ResetStreamState();
    void ResetDataPipes();
    NTSTATUS StartMasterSlots(UsbPipe* master);
    NTSTATUS FailStart(NTSTATUS status);
    void StopTransfers();
    NTSTATUS CheckStreamingPipes();
    NTSTATUS StartFeedback();
    void StopPipe(UsbPipe* pipe);
    void ReleaseInFlight(UsbPipe* pipe);
    bool HasInFlight(UsbPipe* pipe);
    ULONG CollectForCancel(UsbPipe* pipe, IsochContext** held);
    void AbandonOutstanding(UsbPipe* pipe);
    void FreeIdleContexts(UsbPipe* pipe);

    // Isochronous transfers.
    void ComputeTransferLayout();
    ULONG ComputeOutFrameSizes();
    IsochContext* AllocateContext(UsbPipe* pipe, ULONG slot);
    void FreeContext(IsochContext* context);
    void DropHold(IsochContext* context);
    void InitialiseUrbForIsoch(IsochContext* context, ULONG packets);
    void PrepareTransfer(IsochContext* context);
    void PrepareOutPackets(IsochContext* context, PUCHAR* buffer);
    void PrepareFeedbackTransfer(IsochContext* context);
    NTSTATUS SubmitTransfer(IsochContext* context, PIO_COMPLETION_ROUTINE completion);
    void MarkOut(IsochContext* context);
    ULONG SlotStartFrame(ULONG slot);

    // Isochronous completions.
    static NTSTATUS OnMasterCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context);
    static NTSTATUS OnSlaveCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context);
    static NTSTATUS OnFeedbackCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context);
    bool BeginCompletion(IsochContext* context);
    bool CountCompletion(IsochContext* context);
    NTSTATUS OnIsochCompletion(IsochContext* context, bool outOfOrder);
    CompletionVerdict ClassifyCompletion(IsochContext* context);
    void ShiftWarmUpSchedule(IsochContext* context);
    bool TrackLag(IsochContext* context);
    void EvaluateIn(IsochContext* context, NTSTATUS* status, ULONG bytesPerFrame);
    bool CompactInPackets(IsochContext* context, ULONG bufferBytes, NTSTATUS* status, ULONG* bytes);
    ULONG SilenceForLostFrame(PUCHAR buffer, ULONG bufferBytes, ULONG frameBytes);
    void RecordInSize(ULONG samples);
    void AccountOut(IsochContext* context, ULONG frameBytes);
    bool AcceptFeedback(IsochContext* context, NTSTATUS status);
    void CountFeedbackLoss(IsochContext* context, NTSTATUS status);
    void AdvanceSlot(IsochContext* context);
    void EndMasterTransfer(IsochContext* context);
    void ReplaceContext(IsochContext* old, IsochContext* replacement, PIO_COMPLETION_ROUTINE completion);
    void StartSlaves(IsochContext* master);
    void FailStreams(NTSTATUS reason, ULONG nextStartFrame, ULONG currentFrame);
    ULONG OutSamplesOfSlot(UsbPipe* pipe, ULONG slot);
    PUCHAR SilenceFor(ULONG bytes);

    struct SavedBuffers
    {
        ULONG interfaceNumber;
        UCHAR alternateSetting;
        UCHAR endpointAddress;
        PUCHAR buffers[kMaxIsochSlots];
        ULONG bytesPerMs;
    };

    // Submission.
    PIRP AllocateIrp();
    void SetUrbLocation(PIRP irp, PURB urb, PIO_COMPLETION_ROUTINE routine, PVOID context);
    NTSTATUS CallLowerDriver(PIRP irp, bool throttle);
    NTSTATUS SendIrpSync(PIRP irp, bool throttle, LONGLONG timeoutMs);
    NTSTATUS SubmitUrbSync(PURB urb, bool throttle = true);
    static NTSTATUS OnSyncCompletion(PDEVICE_OBJECT, PIRP irp, PVOID event);
    NTSTATUS QueryBusInterface();
    NTSTATUS ControlRequest(USHORT function, ULONG flags, UCHAR request, USHORT value, USHORT index,
                            PVOID data, PULONG length);
    NTSTATUS CyclePort(bool* sent);
    void SetRates(ULONG rate);

    // Descriptors.
    PVOID GetDescriptor(ULONG recipient, UCHAR type, UCHAR index, USHORT language, ULONG retries,
                        ULONG length, NTSTATUS* status, ULONG* returned);
    PUCHAR ReadStringInternal(UCHAR index, ULONG* bytes);
    static PUCHAR EmptyString();
    void FreeDescriptors();

    // Configuration and interfaces.
    PUSB_CONFIGURATION_DESCRIPTOR SelectedConfiguration() const;
    NTSTATUS BuildInterfaceList(PUSB_CONFIGURATION_DESCRIPTOR config, PUSBD_INTERFACE_LIST_ENTRY list,
                                ULONG* found);
    NTSTATUS CreateConfigurationPipes(PUSB_CONFIGURATION_DESCRIPTOR config, PUSBD_INTERFACE_LIST_ENTRY list,
                                      ULONG found);
    NTSTATUS SelectInterface(ULONG interfaceNumber, UCHAR alternate);
    NTSTATUS SelectAlternateSettings(bool select);
    NTSTATUS AnalyseEndpoint(PUSB_CONFIGURATION_DESCRIPTOR configuration, PUSB_INTERFACE_DESCRIPTOR interface,
                             ULONG endpointIndex, EndpointAnalysis* analysis);
    void FindClockEntities();

    // Pipes.
    UsbPipe* CreatePipe(const USBD_PIPE_INFORMATION& info, ULONG interfaceNumber, UCHAR alternate,
                        const EndpointAnalysis& analysis);
    void FreePipe(UsbPipe* pipe, bool saveBuffers);
    static void DropPipe(UsbPipe* pipe);
    void FreeAllPipes();
    NTSTATUS AllocatePipeBuffers(UsbPipe* pipe);
    static void FreeBufferSet(PUCHAR* buffers);
    void AssignChannelOffsets();
    // The pipe after `previous` (the first for null), under the pipe-list lock for the step.
    UsbPipe* NextPipe(UsbPipe* previous, ULONG* index);
    UsbPipe* LastPipe(bool (*match)(const UsbPipe&));
    NTSTATUS PipeRequest(UsbPipe* pipe, USHORT function);

    // Continuous reads.
    NTSTATUS SubmitRead(UsbPipe* pipe, ULONG slot);
    void SendRead(BulkTransfer* transfer);
    static NTSTATUS OnReadCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context);
    static void OnReadRetry(PKDPC dpc, PVOID context, PVOID, PVOID);
    void EndRead(BulkTransfer* transfer);
    NTSTATUS StartReads(UsbPipe* pipe, ULONG reads);
    void StopReads(UsbPipe* pipe);
    void FreeTransfer(BulkTransfer* transfer);
    BulkTransfer* AllocateTransfer(UsbPipe* pipe);

    // MIDI and interrupt OUT.
    static NTSTATUS OnOutCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context);
    NTSTATUS SendMidiTransfer(BulkTransfer* transfer);

    TransportOwner* mOwner;

    // Taken first. Serialises synchronous submissions and the class requests; the throttle
    // waits under it.
    KMUTEX mControlMutex;
    // Guards the pipe list, the saved buffer sets and the MIDI OUT transfer being filled.
    KSPIN_LOCK mPipeListLock;
    // Guards the slot records and the writes of the IN size history.
    KSPIN_LOCK mStreamSpinLock;
    // Guards the pipes' context slots, the contexts' states and the stop's holds on contexts.
    KSPIN_LOCK mCancelSpinLock;
    // One completion at a time evaluates its transfer (its counts and status, the lag, the IN
    // data and the rate measured from it, a feedback value) and advances its slot, whichever
    // thread completes it: a transfer may complete inside its own submission while the DPC
    // completes another. Guards the isochronous scheduling members below once transfers are out.
    KSPIN_LOCK mEvaluationLock;

    KEVENT mMasterCompletedEvent;
    UCHAR mHighSpeed = 0;
    ULONG mBuffersPerMs = 2;
    ULONG mMaxPacketsPerTransfer = 2;
    std::atomic<UCHAR> mRunning{0};
    bool mStartEndedByStreamError = false; // the start's own, read once it has returned
    UCHAR mMidiReading = 0;
    UCHAR mInterruptReading = 0;
    PUCHAR mManufacturerString = nullptr;
    PUCHAR mProductString = nullptr;
    PUSB_CONFIGURATION_DESCRIPTOR mConfigurationDescriptors[kMaxConfigurations] = {};
    ULONG mSelectedConfiguration = 0;
    USBD_CONFIGURATION_HANDLE mConfigurationHandle = nullptr;
    PUSB_DEVICE_DESCRIPTOR mDeviceDescriptor = nullptr;
    USB_BUS_INTERFACE_USBDI_V1 mBusInterface = {};
    bool mHaveBusInterface = false;
    UsbPipe* mPipes[kMaxPipes] = {};                 // mPipeListLock
    ULONG mPipeCount = 0;                            // mPipeListLock
    ULONG mOutStreamCount = 0;                       // written under mPipeListLock
    ULONG mInStreamCount = 0;                        // written under mPipeListLock
    SavedBuffers mSavedBuffers[kMaxPipes] = {};      // mPipeListLock
    ULONG mSavedBufferCount = 0;                     // mPipeListLock
    UCHAR mHasAudioStreaming = 0;
    UCHAR mHasMidiStreaming = 0;
    UCHAR mFeedbackEnabled = 0;
    UCHAR mFeedbackLossTolerated = 0;
    UCHAR mManageAlternateSettings = 0;
    BulkTransfer* mMidiOutTransfer = nullptr;        // mPipeListLock
    MidiInCallback mMidiInCallback = nullptr;
    PVOID mMidiInContext = nullptr;
    InterruptInCallback mInterruptInCallback = nullptr;
    PVOID mInterruptInContext = nullptr;
    UCHAR mClockSourceId = 0;
    UCHAR mClockSourceFixed = 0;
    UCHAR mClockSelectorId = 0;
    EndpointRecord mEndpointRecord = {};
    UCHAR mUseEndpointRateRequests = 1;
    UCHAR mAlternateSettingsSelected = 0;
    USHORT mAudioControlInterface = 0;

    std::atomic<ULONG> mNominalRate{0};
    std::atomic<ULONG> mMeasuredRate{0};

    // Isochronous scheduling. Unmarked members are written at start (PASSIVE_LEVEL, before the
    // transfers that use them are sent) and then only by completions, under mEvaluationLock.
    ULONG mFeedbackTransfers = kFeedbackSlots;
    ULONG mDataTransfers = 0;
    ULONG mFractionPerMille = 0;    // also at start under mEvaluationLock: feedback is out
    ULONG mFractionAccumulator = 0; // also at start under mEvaluationLock
    ULONG mFirstStartFrame = 0;
    bool mFirstStartFrameSet = false; // every frame number is a valid one, 0 included
    std::atomic<ULONG64> mTotalSamples{0};
    ULONG mActiveDataPipes = 0;
    SlotRecord mSlots[kMaxIsochSlots] = {};          // mStreamSpinLock
    SHORT mInSizeHistory[kHistorySize] = {};         // written under mStreamSpinLock
    ULONG64 mHistoryWritten = 0;                     // written under mStreamSpinLock
    ULONG64 mHistoryRead = 0;
    ULONG mHistorySum = 0;                           // written under mStreamSpinLock
    ULONG mHistoryEntries = 0;                       // written under mStreamSpinLock
    LONGLONG mMaxLag = 0;
    LONGLONG mMinLag = 0;
    std::atomic<LONGLONG> mLagTarget{0};
    LONGLONG mFrameOffset = -1;
    LONG mLagPeriodCounter = 0;
    LONG mPeriodMaxLag = 1;
    StreamStart mStream = {};
    ULONG mStreamFlags = 0;
    UCHAR mStarting = 0;
    ULONG mFeedbackRestarts = 0;
    ULONG mFeedbackErrors = 0;
    std::atomic<UCHAR> mFeedbackValid{0};
    UsbPipe* mMasterPipe = nullptr;
    UsbPipe* mFeedbackPipe = nullptr;
    PUCHAR mSilence = nullptr; // sent by an OUT pipe that has no data of its own
    ULONG mSilenceBytes = 0;
};
