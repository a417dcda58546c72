// The device core's MIDI side: MIDI started and stopped with the 1 ms timer resolution and the
// pump timer, the pump emptying the MIDI engine's port queues into MIDI OUT transfers, and
// what the device sends decoded into the engine's capture side.
#include "Device/Streaming/Usb/Core/DeviceCore.h"
#include "Device/Streaming/Usb/Core/DeviceCoreInternal.h"
#include "Device/Streaming/Usb/Midi/MidiPump.h"

#include <new>

namespace
{
// A request made at raised IRQL moves the state to kStarting or kStopping at once; MidiWorkRoutine
// later settles it at kRunning or kStopped.
constexpr LONG kStopping = 0;
constexpr LONG kStopped = 1;
constexpr LONG kStarting = 2;
constexpr LONG kRunning = 3;
constexpr LONGLONG kPumpPeriod = devicecore::detail::kHundredNsPerMs;
constexpr ULONG kTimerResolution = devicecore::detail::kHundredNsPerMs;
// Two reads wait on each pipe, so a message never waits for a read to be sent again.
constexpr ULONG kVendorMidiReadsPerPipe = 2;
constexpr LONGLONG kHundredNsPerSecond = 10000000;

// A start still on its way counts as running, so a second start request finds nothing to do.
bool Running(LONG state)
{
    return state == kStarting || state == kRunning;
}

// Gives null without running the constructor when the pool has no room. ConstructMidi reports no
// such failure; StartMidiStreams refuses to start while the pump, the timer or the streamer is
// missing.
template <typename T, typename... Args> T* NewInPool(Args&&... args)
{
    void* p = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(T), DeviceCore::kGeneralTag);
    return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
}

template <typename T> void DeleteInPool(T*& p)
{
    if (!p)
        return;
    p->~T();
    ExFreePoolWithTag(p, DeviceCore::kGeneralTag);
    p = nullptr;
}

LONGLONG NowHundredNs()
{
    LARGE_INTEGER frequency;
    const LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    // At 10 MHz the counter already counts in 100 ns units; a frequency of zero or less must not
    // reach the division.
    if (frequency.QuadPart == kHundredNsPerSecond || frequency.QuadPart <= 0)
        return counter.QuadPart;
    // Whole seconds and the remainder are scaled apart, because the counter times 10,000,000
    // overflows 64 bits above about 9.2e11 counts. At 3,000,000 Hz a counter of 7,500,000 gives 2
    // * 10,000,000 + 1,500,000 * 10,000,000 / 3,000,000 = 25,000,000, which is 2.5 s.
    return counter.QuadPart / frequency.QuadPart * kHundredNsPerSecond +
           counter.QuadPart % frequency.QuadPart * kHundredNsPerSecond / frequency.QuadPart;
}

class TransportMidiOut final : public MidiOutPipe
{
public:
    explicit TransportMidiOut(UsbTransport& transport) : mTransport(transport) {}
    NTSTATUS QueueMidiEvent(const UCHAR* event, UCHAR cable) override
    {
        return mTransport.QueueMidiEvent(event, cable);
    }
    NTSTATUS FlushMidiOut() override { return mTransport.FlushMidiOut(); }
    LONG GetPendingMidiOut() override { return mTransport.GetPendingMidiOut(); }

private:
    UsbTransport& mTransport;
};

// Carries one start or stop from raised IRQL to MidiWorkRoutine, which frees both this block and
// its work item.
struct MidiWork
{
    PIO_WORKITEM item;
    DeviceCore* core;
    bool start;
};
} // namespace

class DeviceCore::MidiLink final : public MidiCoreLink
{
public:
    explicit MidiLink(DeviceCore* core) : mCore(core) {}
    void RequestMidi() override { mCore->RequestMidi(true); }
    bool IsMidiRunning() override { return mCore->IsMidiRunning(); }
    void ApplyMidiConfiguration(const MidiStreamerConfigurationContents& configuration) override
    {
        mCore->ApplyMidiConfiguration(configuration);
    }

private:
    DeviceCore* mCore;
};

void DeviceCore::ConstructMidi()
{
    // Signalled from the start, so a stop that comes before the pump's first run does not wait for
    // a run that never was.
    KeInitializeEvent(&mMidiPumpIdle, NotificationEvent, TRUE);
    mMidiConfiguration.configurationId = MidiStreamerConfiguration::kNoId;
    mMidiLink = NewInPool<MidiLink>(this);
    mMidiPump = NewInPool<MidiOutputPump>();
    mMidiPumpTimer =
        NewInPool<PeriodicTimer>(static_cast<TimerOwner*>(mProfile), &DeviceCore::PumpMidiOut, this);
    if (mMidiLink)
        mMidiStreamer = new MidiStreamer(mMidiLink);
}

// MIDI must be stopped by now, as the pump callback uses the streamer that goes first here. The
// link goes last because the streamer was built on it.
void DeviceCore::DestroyMidi()
{
    delete mMidiStreamer;
    mMidiStreamer = nullptr;
    DeleteInPool(mMidiPumpTimer);
    DeleteInPool(mMidiPump);
    DeleteInPool(mMidiLink);
}

MidiStreamer* DeviceCore::GetMidiStreamer()
{
    return mMidiStreamer;
}

// The state alone is not enough: a forced stop leaves it at kRunning for the restart, and
// mConfigured then gives the answer.
bool DeviceCore::IsMidiRunning()
{
    return Running(mMidiState.load()) && mConfigured;
}

NTSTATUS DeviceCore::ApplyMidiConfiguration(const MidiStreamerConfigurationContents& configuration)
{
    // The id alone decides: other contents under the id already in use are not taken over.
    if (configuration.configurationId == mMidiConfiguration.configurationId)
        return STATUS_SUCCESS;
    mMidiConfiguration = configuration;
    if (mConfigured)
        ChangeMidiStreaming(false, false);
    return mMidiPump ? mMidiPump->Configure(configuration) : STATUS_INSUFFICIENT_RESOURCES;
}

void DeviceCore::SetSpyBit(ULONG row, ULONG column, bool on)
{
    if (mMidiPump)
        mMidiPump->SetSpyBit(row, column, on);
}

// Success here only means the request was taken. Whether the streams came up shows in
// IsMidiRunning.
NTSTATUS DeviceCore::RequestMidi(bool run)
{
    if (!run)
        ChangeMidiStreaming(false, false);
    else if (!Running(mMidiState.load()))
        ChangeMidiStreaming(true, false);
    return STATUS_SUCCESS;
}

void DeviceCore::StopMidi(bool force)
{
    ChangeMidiStreaming(false, force);
}

// Calls StartMidiStreams directly, since ChangeMidiStreaming would see the kept running state and
// do nothing.
void DeviceCore::RestartMidiAfterStart()
{
    Lock();
    // a forced stop left the state as it was: MIDI that ran before runs again
    if (mConfigured && Running(mMidiState.load()))
    {
        if (NT_SUCCESS(StartMidiStreams()))
            mMidiState = kRunning;
        else
            mMidiState = kStopped;
    }
    Unlock();
}

void DeviceCore::DiscardMidiOutput()
{
    if (mMidiStreamer)
        mMidiStreamer->FlushAllSysEx();
}

// At PASSIVE_LEVEL the change is made here under the lock. Above it the state is claimed and a
// work item does the rest, because stopping flushes DPCs and waits without a timeout. A stop from
// kRunning thus shows kStopping at once and kStopped once the work has run.
void DeviceCore::ChangeMidiStreaming(bool start, bool force)
{
    if (!mConfigured)
        return;
    if (KeGetCurrentIrql() > PASSIVE_LEVEL)
    {
        LONG expected = mMidiState.load();
        if (start ? Running(expected) : !Running(expected))
            return;
        // The exchange lets one of several racing requests through, so a single work item is
        // queued for this change of state.
        if (!mMidiState.compare_exchange_strong(expected, start ? kStarting : kStopping))
            return; // another request got there first
        auto* work =
            static_cast<MidiWork*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(MidiWork), kWorkItemTag));
        // The remove lock is held until the work has run, so the core and the device object
        // outlive the queued item.
        const bool locked = work && mProfile->AcquireRemoveLock();
        PIO_WORKITEM item = locked ? IoAllocateWorkItem(mProfile->GetFunctionalDeviceObject()) : nullptr;
        if (!item)
        {
            if (locked)
                mProfile->ReleaseRemoveLock();
            if (work)
                ExFreePoolWithTag(work, kWorkItemTag);
            // The successful exchange left expected at the state from before the claim; putting it
            // back lets a later request try again.
            mMidiState = expected; // nothing will carry the request out
            return;
        }
        *work = MidiWork{item, this, start};
        IoQueueWorkItem(item, &DeviceCore::MidiWorkRoutine, DelayedWorkQueue, work);
        return;
    }

    Lock();
    const LONG state = mMidiState.load();
    if (start)
    {
        if (!Running(state))
        {
            mMidiState = kStarting;
            mMidiState = NT_SUCCESS(StartMidiStreams()) ? kRunning : kStopped;
        }
    }
    else if (Running(state) || (force && mMidiPumpTimer && mMidiPumpTimer->IsRunning()))
    {
        // a forced stop also ends streams whose stop is still queued as work
        if (!force)
            mMidiState = kStopping;
        StopMidiStreams();
        if (!force)
            mMidiState = kStopped;
    }
    Unlock();
}

void DeviceCore::MidiWorkRoutine(PDEVICE_OBJECT, PVOID context)
{
    auto* work = static_cast<MidiWork*>(context);
    DeviceCore* core = work->core;
    DeviceCoreProfile* profile = core->mProfile;
    const bool start = work->start;
    IoFreeWorkItem(work->item);
    ExFreePoolWithTag(work, kWorkItemTag);

    core->Lock();
    // The core may have been stopped while the work was queued, so this is checked again under the
    // lock.
    const bool live = core->mConfigured && profile->GetPnpState() == DevicePnpState::Started;
    LONG expected = start ? kStarting : kStopping;
    if (!live)
    {
        // a dropped request must not leave MIDI looking half started or half stopped
        core->mMidiState.compare_exchange_strong(expected, kStopped);
    }
    else if (start)
    {
        // a stop that came in meanwhile has its own work queued behind this one
        const bool started = NT_SUCCESS(core->StartMidiStreams());
        // Only a state still at this request's claim is changed. If a stop has meanwhile turned
        // kStarting into kStopping, the exchange fails and the stop's own work moves it to
        // kStopped.
        core->mMidiState.compare_exchange_strong(expected, started ? kRunning : kStopped);
    }
    else
    {
        core->StopMidiStreams();
        core->mMidiState.compare_exchange_strong(expected, kStopped);
    }
    core->Unlock();
    // Last: removal waits for this reference and may free the core at once.
    profile->ReleaseRemoveLock();
}

// Called with the core's lock held, at PASSIVE_LEVEL.
NTSTATUS DeviceCore::StartMidiStreams()
{
    if (!mConfigured || !mMidiPump || !mMidiPumpTimer || !mMidiStreamer)
        return E_FAIL;
    // The running timer is the mark of started streams. Returning here keeps each timer resolution
    // request matched by one release in StopMidiStreams.
    if (mMidiPumpTimer->IsRunning())
        return STATUS_SUCCESS;
    // The resolution is raised before the timer starts, as the system's usual tick is too coarse
    // for a 1 ms period.
    ExSetTimerResolution(kTimerResolution, TRUE);
    mMidiPump->ClearCredits();
    mMidiPumpTimer->Start(kPumpPeriod, true, true);
    if (mDeviceFamily == devicecore::detail::kVendorMidiFamily)
    {
        KeWaitForSingleObject(&mReadMutex, Executive, KernelMode, FALSE, nullptr);
        mTransport.StartInterruptReading(
            [](PVOID context, const UCHAR* bytes, ULONG length)
            { static_cast<DeviceCore*>(context)->OnVendorMidiIn(bytes, length); },
            kVendorMidiReadsPerPipe, this);
        KeReleaseMutex(&mReadMutex, FALSE);
    }
    else
    {
        mTransport.StartMidiReading([](PVOID context, ULONG, const UCHAR* bytes, ULONG length)
                                    { static_cast<DeviceCore*>(context)->OnMidiIn(bytes, length); },
                                    this);
    }
    return STATUS_SUCCESS;
}

void DeviceCore::StopMidiStreams()
{
    // Does nothing once mConfigured is cleared, so the streams have to be stopped before that.
    if (!mConfigured || !mMidiPumpTimer || !mMidiPumpTimer->IsRunning())
        return;
    // The order matters: cancelling prevents new runs, the flush lets queued DPCs finish and the
    // wait covers a pump run still in progress. After that the pump no longer uses the transport.
    mMidiPumpTimer->Cancel();
    KeFlushQueuedDpcs();
    KeWaitForSingleObject(&mMidiPumpIdle, Executive, KernelMode, FALSE, nullptr);
    ExSetTimerResolution(0, FALSE);
    if (mDeviceFamily == devicecore::detail::kVendorMidiFamily)
        StopDeviceReports();
    else
        mTransport.StopMidiReading();
}

void DeviceCore::PumpMidiOut(PVOID context)
{
    auto* core = static_cast<DeviceCore*>(context);
    // Cleared before the timer is tested; the other way round, a stop could see the pump idle just
    // as it begins to send.
    KeClearEvent(&core->mMidiPumpIdle);
    if (core->mMidiPumpTimer->IsRunning())
    {
        TransportMidiOut out(core->mTransport);
        // At raised IRQL this stop is queued as work. Made in place it would wait for the idle
        // event that this very call sets at its end.
        if (!core->mMidiPump->Run(*core->mMidiStreamer, out, NowHundredNs()))
            core->ChangeMidiStreaming(false, false);
    }
    KeSetEvent(&core->mMidiPumpIdle, IO_NO_INCREMENT, FALSE);
}

void DeviceCore::OnMidiIn(const UCHAR* bytes, ULONG length)
{
    // Input that arrives while the state is still kStarting is dropped too.
    if (mMidiState.load() != kRunning || !mMidiStreamer)
        return;
    // The time stamp is the arrival time less mMidiInTimeOffset. A negative result from the
    // decoder stops MIDI.
    if (DecodeUsbMidiPackets(*mMidiStreamer, NowHundredNs() - mMidiInTimeOffset, bytes, length) < 0)
        ChangeMidiStreaming(false, false);
}

void DeviceCore::OnVendorMidiIn(const UCHAR* bytes, ULONG length)
{
    if (mMidiState.load() != kRunning || !mMidiStreamer)
        return;
    if (DecodeVendorMidiMessage(*mMidiStreamer, NowHundredNs() - mMidiInTimeOffset, bytes, length) < 0)
        ChangeMidiStreaming(false, false);
}
