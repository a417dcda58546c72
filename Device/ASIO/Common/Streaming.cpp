// Moving audio: the host's double buffers handed to every device, the master's two half events,
// and the buffer-switch thread that turns each event into the host's callback and reports the
// finished half back to the driver.
#include "Device/ASIO/Common/BrevikAsio.h"
#include "Device/ASIO/Common/BufferTable.h"
#include "Device/ASIO/Common/Guarded.h"
#include "Device/ASIO/Common/HostGate.h"

#include "Platform/Win32/AnsiCalls.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/Multimedia.h"
#include "Platform/Win32/Threads.h"
#include "Platform/Win32/VirtualMemory.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace asiolink
{
namespace
{
using namespace control;

constexpr ULONG kSampleBytes = 4;
constexpr DWORD kStopWaitMs = 1000;
constexpr ULONG kTimeInfoValid = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
constexpr ULONG kTimeCodeValid = kTcValid | kTcRunning;
constexpr ULONG kChangeFlags = kSampleRateChanged | kClockSourceChanged;
// The half size in bytes travels as 32 bits.
constexpr LONG kLargestBufferFrames = 0x3FFFFFFF;
constexpr char kAudioTask[] = "Pro Audio";

enum Direction : int
{
    kInputs = 0,
    kOutputs = 1,
};

// Module-wide: the first buffer-switch thread of any object asks for the 1 ms timer, the last
// one out gives it back. Threads of several objects come and go at once; the lock guards the
// count and the timer request together.
class AudioThreadCount
{
public:
    AudioThreadCount() { InitializeCriticalSection(&mLock); }
    ~AudioThreadCount() { DeleteCriticalSection(&mLock); }
    AudioThreadCount(const AudioThreadCount&) = delete;
    AudioThreadCount& operator=(const AudioThreadCount&) = delete;

    void Enter()
    {
        EnterCriticalSection(&mLock);
        if (++mCount == 1)
            timeBeginPeriod(1);
        LeaveCriticalSection(&mLock);
    }
    void Leave()
    {
        EnterCriticalSection(&mLock);
        if (--mCount == 0)
            timeEndPeriod(1);
        LeaveCriticalSection(&mLock);
    }
    LONG Count()
    {
        EnterCriticalSection(&mLock);
        const LONG count = mCount;
        LeaveCriticalSection(&mLock);
        return count;
    }

private:
    CRITICAL_SECTION mLock{};
    LONG mCount = 0;
};

AudioThreadCount& ModuleAudioThreads()
{
    static AudioThreadCount count;
    return count;
}

// The buffer-switch thread's exit step: its scheduling class given back, and the timer request
// with the module's last such thread.
void ReleaseAudioThreadResources(HANDLE task)
{
    if (task)
        AvRevertMmThreadCharacteristics(task);
    ModuleAudioThreads().Leave();
}

// Held by a buffer-switch thread for its whole life, also when it leaves by an exception.
class AudioThreadResources
{
public:
    AudioThreadResources()
    {
        ModuleAudioThreads().Enter();
        DWORD taskIndex = 0;
        mTask = AvSetMmThreadCharacteristicsA(kAudioTask, &taskIndex);
        if (mTask)
            AvSetMmThreadPriority(mTask, AVRT_PRIORITY_HIGH);
        else
            SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    }
    ~AudioThreadResources() { ReleaseAudioThreadResources(mTask); }
    AudioThreadResources(const AudioThreadResources&) = delete;
    AudioThreadResources& operator=(const AudioThreadResources&) = delete;

private:
    HANDLE mTask = nullptr;
};

ASIOSamples Split(ULONGLONG value)
{
    return {static_cast<ULONG>(value >> 32), static_cast<ULONG>(value)};
}

LONG AskHost(ASIOCallbacks* callbacks, LONG selector, LONG value)
{
    return callbacks && callbacks->asioMessage ? callbacks->asioMessage(selector, value, nullptr, nullptr) : 0;
}
} // namespace

// What the buffer-switch thread shares with the object. The thread holds it as long as it runs,
// so a thread that outlives a stop still finds its flags, events and time record.
struct BrevikASIO::SwitchRun
{
    BrevikASIO* owner = nullptr;
    HANDLE events[2] = {};
    // The thread's end and a stop that gave up waiting each count one; the second closes the events.
    std::atomic<int> handsOff{0};
    ASIOCallbacks* callbacks = nullptr;
    bool timeInfo = false;
    ULONG hostBufferSize = 0;
    ULONG expectedHalf = 1; // the buffer-switch thread's own
    bool losing = false;    // the buffer-switch thread's own: the last switch found audio lost
    std::atomic<bool> started{false};
    std::atomic<bool> exit{false};
    HostGate gate;
    ASIOTime time{};
};

std::size_t WriteBufferTable(void* const (*halves)[2], ULONG channels, ULONG halfBytes, unsigned pointerBytes,
                             std::uint8_t* out)
{
    const std::size_t bytes = BufferTableBytes(pointerBytes);
    std::memset(out, 0, bytes);
    channels = std::min(channels, kAsioChannels);
    for (ULONG c = 0; c < channels; ++c)
        for (ULONG h = 0; h < 2; ++h)
        {
            const auto address = static_cast<ULONG64>(reinterpret_cast<std::uintptr_t>(halves[c][h]));
            std::memcpy(out + (c * 2 + h) * pointerBytes, &address, pointerBytes);
        }
    std::memcpy(out + kAsioBuffers * pointerBytes, &halfBytes, sizeof halfBytes);
    return bytes;
}

LONG BrevikASIO::AudioThreads()
{
    return ModuleAudioThreads().Count();
}

ASIOError BrevikASIO::createBuffers(ASIOBufferInfo* bufferInfos, LONG numChannels, LONG bufferSize,
                                    ASIOCallbacks* callbacks)
{
    return Guarded(ASE_HWMalfunction, [&]() -> ASIOError {
        const StreamHold hold(mStreamLock);
        if (numChannels < 0 || (numChannels > 0 && !bufferInfos) || bufferSize <= 0 ||
            bufferSize > kLargestBufferFrames || !callbacks)
            return ASE_InvalidParameter;
        // Buffers still held from before would be lost under the new ones.
        if (mActiveInputCount || mActiveOutputCount || mRun)
            ReleaseBuffers();
        mCallbacks = callbacks;
        mActiveInputCount = mActiveOutputCount = 0;
        mHostBufferSize = static_cast<ULONG>(bufferSize);

        for (DeviceSlot& slot : mSlots)
        {
            ULONG frames = mHostBufferSize;
            if (slot.inUse &&
                !slot.Call(PROPSETID_DeviceControl, device_control::kBufferSize, kSet, &frames, sizeof frames))
                return ASE_InvalidParameter;
        }
        for (DeviceSlot& slot : mSlots)
        {
            ULONG frames = 0;
            if (slot.inUse &&
                (!slot.Call(PROPSETID_DeviceControl, device_control::kBufferSize, kGet, &frames, sizeof frames) ||
                 frames != mHostBufferSize))
                return ASE_InvalidParameter;
        }

        // The host keeps no address of a block given back.
        auto refuse = [&](ASIOError result) {
            ReleaseBuffers();
            for (LONG i = 0; i < numChannels; ++i)
                bufferInfos[i].buffers[0] = bufferInfos[i].buffers[1] = nullptr;
            return result;
        };
        const std::size_t blockBytes = std::size_t{mHostBufferSize} * 2 * kSampleBytes;
        bool outOfMemory = false;
        for (LONG i = 0; i < numChannels; ++i)
        {
            ASIOBufferInfo& info = bufferInfos[i];
            info.buffers[0] = info.buffers[1] = nullptr;
            const bool input = info.isInput != ASIOFalse;
            const ULONG total = input ? mTotalInputs : mTotalOutputs;
            ULONG& count = input ? mActiveInputCount : mActiveOutputCount;
            // A channel asked for twice would get two blocks of which the driver sees one.
            if (info.channelNum < 0 || static_cast<ULONG>(info.channelNum) >= total ||
                IsActive(info.channelNum, input) || count >= total)
                return refuse(ASE_InvalidParameter);
            (input ? mActiveInputs : mActiveOutputs)[count] = info.channelNum;
            auto* block = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, blockBytes, MEM_COMMIT | MEM_RESERVE,
                                                                  PAGE_READWRITE));
            mBlocks[input ? kInputs : kOutputs][count] = block;
            ++count;
            if (!block)
            {
                outOfMemory = true;
                continue;
            }
            info.buffers[0] = block;
            info.buffers[1] = block + std::size_t{mHostBufferSize} * kSampleBytes;
        }
        if (outOfMemory)
            return refuse(ASE_NoMemory);

        mTimeInfo = AskHost(mCallbacks, kAsioSupportsTimeInfo, 0) != 0;
        SendBufferTables();
        return ASE_OK;
    });
}

void BrevikASIO::SendBufferTables()
{
    // Both halves of every ASIO channel the host made buffers for, by channel number.
    void* halves[2][kMapEntries][2] = {};
    for (int direction : {kInputs, kOutputs})
    {
        const LONG* active = direction == kInputs ? mActiveInputs : mActiveOutputs;
        const ULONG count = direction == kInputs ? mActiveInputCount : mActiveOutputCount;
        for (ULONG p = 0; p < count; ++p)
            if (auto* block = static_cast<std::uint8_t*>(mBlocks[direction][p]))
            {
                halves[direction][active[p]][0] = block;
                halves[direction][active[p]][1] = block + std::size_t{mHostBufferSize} * kSampleBytes;
            }
    }
    // Every device gets both tables, also one the host took no channel of.
    const ULONG halfBytes = mHostBufferSize * kSampleBytes;
    ULONG base[2] = {0, 0};
    for (DeviceSlot& slot : mSlots)
    {
        if (!slot.inUse)
            continue;
        const ULONG channels[2] = {slot.description.captureChannels, slot.description.renderChannels};
        for (int direction : {kInputs, kOutputs})
        {
            std::uint8_t table[BufferTableBytes(sizeof(void*))];
            const ULONG fit = std::min(channels[direction], kMapEntries - std::min(base[direction], kMapEntries));
            const std::size_t bytes = WriteBufferTable(&halves[direction][std::min(base[direction], kMapEntries - 1)],
                                                       fit, halfBytes, sizeof(void*), table);
            slot.Call(PROPSETID_AsioTransport,
                      direction == kInputs ? asio_transport::kInputBuffers : asio_transport::kOutputBuffers, kSet,
                      table, static_cast<ULONG>(bytes));
            base[direction] += channels[direction];
        }
    }
}

ASIOError BrevikASIO::disposeBuffers()
{
    return Guarded(ASE_HWMalfunction, [&] {
        ReleaseBuffers();
        return ASE_OK;
    });
}

void BrevikASIO::ReleaseBuffers()
{
    const StreamHold hold(mStreamLock);
    stop();
    const ULONG counts[2] = {mActiveInputCount, mActiveOutputCount};
    mActiveInputCount = mActiveOutputCount = 0;
    // The driver lets go of the pages before they are given back.
    for (DeviceSlot& slot : mSlots)
    {
        if (!slot.inUse)
            continue;
        ULONG one = 1;
        slot.Call(PROPSETID_AsioTransport, asio_transport::kUnmapInput, kSet, &one, sizeof one);
        slot.Call(PROPSETID_AsioTransport, asio_transport::kUnmapOutput, kSet, &one, sizeof one);
    }
    for (int direction : {kInputs, kOutputs})
        for (ULONG p = 0; p < counts[direction]; ++p)
            if (void* block = std::exchange(mBlocks[direction][p], nullptr))
                VirtualFree(block, 0, MEM_RELEASE);
}

ASIOError BrevikASIO::start()
{
    return Guarded(ASE_HWMalfunction, [&]() -> ASIOError {
        const StreamHold hold(mStreamLock);
        mRunningPosition.store(0, std::memory_order_release);
        mSystemTimeNs.store(0, std::memory_order_release);
        if (!MasterPresent())
            return ASE_HWMalfunction;
        if (!mCallbacks)
            return ASE_NotPresent;
        // A second start would leave the first one's thread and events behind.
        if (mSwitchThread)
            stop();

        auto run = std::make_shared<SwitchRun>();
        run->owner = this;
        run->callbacks = mCallbacks;
        run->timeInfo = mTimeInfo;
        run->hostBufferSize = mHostBufferSize;
        if (mTimeInfo)
        {
            run->time.timeInfo.speed = 1.0;
            run->time.timeInfo.sampleRate = mSampleRate.load(std::memory_order_acquire);
            run->time.timeInfo.flags = kTimeInfoValid;
            run->time.timeCode.speed = 1.0;
            run->time.timeCode.flags = kTimeCodeValid;
        }
        mRunning = false;
        for (HANDLE& event : run->events)
            event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        auto closeEvents = [&] {
            for (HANDLE event : run->events)
                if (event)
                    CloseHandle(event);
        };
        if (!run->events[0] || !run->events[1])
        {
            closeEvents();
            return ASE_HWMalfunction;
        }

        AsioEventPair pair{};
        for (int h = 0; h < 2; ++h)
            pair.half[h] = static_cast<ULONG64>(reinterpret_cast<std::uintptr_t>(run->events[h]));
        mSlots[mMaster].Call(PROPSETID_AsioTransport, asio_transport::kSetEvents, kSet, &pair, sizeof pair);

        // The thread owns its share of the run from its first instruction.
        auto* share = new std::shared_ptr<SwitchRun>(run);
        HANDLE thread = CreateThread(nullptr, 0, &BrevikASIO::BufferSwitchThreadProc, share, 0, nullptr);
        if (!thread)
        {
            delete share;
            ReleaseDeviceEvents(mMaster);
            closeEvents();
            return ASE_HWMalfunction;
        }
        // A thread that ends before it says it has started will never say so.
        while (!run->started.load(std::memory_order_acquire))
        {
            if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0)
            {
                CloseHandle(thread);
                ReleaseDeviceEvents(mMaster);
                closeEvents();
                return ASE_HWMalfunction;
            }
            Sleep(0);
        }
        mRun = std::move(run);
        mSwitchThread = thread;

        mLastStatus = 0;
        mAudioLost = false;
        mRunning = true;
        if (StartDevices())
            return ASE_OK;
        mRunning = false;
        return ASE_HWMalfunction;
    });
}

ASIOError BrevikASIO::stop()
{
    return Guarded(ASE_HWMalfunction, [&] {
        const StreamHold hold(mStreamLock);
        mRunning = false;
        // A master that is gone cannot be told, but the thread and events are ended all the same.
        const bool present = MasterPresent();
        StopDevices();
        if (mRun)
        {
            mRun->exit.store(true, std::memory_order_release);
            if (present)
                ReleaseDeviceEvents(mMaster);
            EndSwitchThread();
        }
        return present ? ASE_OK : ASE_HWMalfunction;
    });
}

bool BrevikASIO::EndSwitchThread()
{
    std::shared_ptr<SwitchRun> run = std::move(mRun);
    HANDLE thread = std::exchange(mSwitchThread, nullptr);
    for (HANDLE event : run->events)
        SetEvent(event);
    // A thread held in the host's callback past the wait leaves on its own as soon as the host
    // lets it go: it finds the exit flag before it touches the object again, and keeps the run
    // (events and time record) alive itself.
    const bool ended = run->gate.CloseAndWait(thread, kStopWaitMs);
    CloseHandle(thread);
    if (run->handsOff.fetch_add(1, std::memory_order_acq_rel) == 1)
        for (HANDLE event : run->events)
            CloseHandle(event);
    return ended;
}

bool BrevikASIO::ReleaseDeviceEvents(ULONG slot)
{
    ULONG one = 1;
    return mSlots[slot].Call(PROPSETID_AsioTransport, asio_transport::kReleaseEvents, kSet, &one, sizeof one);
}

DWORD BrevikASIO::BufferSwitchThreadProc(LPVOID parameter)
{
    std::shared_ptr<SwitchRun> run = std::move(*static_cast<std::shared_ptr<SwitchRun>*>(parameter));
    delete static_cast<std::shared_ptr<SwitchRun>*>(parameter);
    Guarded([&] {
        AudioThreadResources resources;
        run->started.store(true, std::memory_order_release);
        run->owner->SwitchLoop(*run);
    });
    if (run->handsOff.fetch_add(1, std::memory_order_acq_rel) == 1)
        for (HANDLE event : run->events)
            CloseHandle(event);
    return 0;
}

void BrevikASIO::SwitchLoop(SwitchRun& run)
{
    while (!run.exit.load(std::memory_order_acquire))
    {
        const DWORD r = WaitForMultipleObjects(2, run.events, FALSE, INFINITE);
        if (!mRunning.load(std::memory_order_acquire))
            continue;
        if (run.exit.load(std::memory_order_acquire))
            break;
        ULONG current = run.expectedHalf;
        if (r == WAIT_OBJECT_0 || r == WAIT_OBJECT_0 + 1)
        {
            current = r - WAIT_OBJECT_0;
            // Both halves came before this thread woke: the one awaited goes first, the other
            // is set again for the next wait.
            if (current != run.expectedHalf && WaitForSingleObject(run.events[1 - current], 0) == WAIT_OBJECT_0)
            {
                SetEvent(run.events[current]);
                current = run.expectedHalf;
            }
        }
        run.expectedHalf = 1 - current;
        // The driver signals a half as it moves into it: the host takes the other one.
        const LONG index = static_cast<LONG>(1 - current);
        if (!mRunning.load(std::memory_order_acquire) || !run.callbacks)
            continue;

        mLastBufferIndex.store(index, std::memory_order_release);
        const ULONGLONG systemNs = ULONGLONG{timeGetTime()} * 1000000;
        ULONGLONG position = mRunningPosition.load(std::memory_order_relaxed) + run.hostBufferSize;
        const bool lost = HalvesLost(run.hostBufferSize, &position);
        mRunningPosition.store(position, std::memory_order_release);
        mSystemTimeNs.store(systemNs, std::memory_order_release);
        const ULONG changes = mTimeInfoFlags.exchange(0, std::memory_order_acq_rel) & kChangeFlags;
        // A stop under way lets no switch reach the host any more.
        if (!run.gate.Enter())
            break;
        if (run.timeInfo)
        {
            AsioTimeInfo& info = run.time.timeInfo;
            info.systemTime = Split(systemNs);
            info.samplePosition = Split(position);
            info.sampleRate = mSampleRate.load(std::memory_order_acquire);
            info.flags = (info.flags & ~kChangeFlags) | changes;
            run.time.timeCode.timeCodeSamples = info.samplePosition;
            if (run.callbacks->bufferSwitchTimeInfo)
                run.callbacks->bufferSwitchTimeInfo(&run.time, index, ASIOTrue);
            // Each change is shown in exactly one callback.
            info.flags &= ~kChangeFlags;
        }
        else if (run.callbacks->bufferSwitch)
            run.callbacks->bufferSwitch(index, ASIOTrue);

        // A stop that gave up waiting while the host held this thread may have left the object.
        if (run.exit.load(std::memory_order_acquire))
        {
            run.gate.Leave();
            break;
        }
        if (!mUsesOutputReady.load(std::memory_order_acquire) && mRunning.load(std::memory_order_acquire))
            ReportHalfDone(index);
        // Audio lost, whichever way, puts the host's time line out of step with what it hears and
        // what is played: it is told once for each run of switches that lose some.
        const bool losing = mAudioLost.exchange(false, std::memory_order_acq_rel) || lost;
        if (losing && !run.losing)
            AskHost(run.callbacks, kAsioResyncRequest, 0);
        run.losing = losing;
        run.gate.Leave();
    }
}

bool BrevikASIO::HalvesLost(ULONG halfFrames, ULONGLONG* position)
{
    SamplePositionRecord device{};
    if (!mSlots[mMaster].Call(PROPSETID_AsioTransport, asio_transport::kSamplePosition, kGet, &device,
                              sizeof device))
        return false;
    // The driver's first half ends after its first block, each later one a half on: the halves
    // it has completed are its position rounded up to whole halves.
    const ULONGLONG completed = (device.samplePosition + halfFrames - 1) / halfFrames;
    const ULONGLONG handed = *position / halfFrames;
    // Two events hold at most this half and the next; beyond that a half event was set again
    // before this thread took it, and the host never had that half. The next one still waits.
    if (completed < handed + 2)
        return false;
    *position = (completed - 1) * halfFrames;
    return true;
}

void BrevikASIO::ReportHalfDone(LONG index)
{
    if (!MasterPresent() || !mRunning.load(std::memory_order_acquire))
        return;
    // Every device streams from the host's halves, so each is told, the master first. A device
    // refuses while status bits wait for the host: the bits of all of them are told together.
    bool masterAccepted = false;
    bool answered = false;
    ULONG status = 0;
    for (ULONG n = 0; n < kSlotCount; ++n)
    {
        const ULONG s = n == 0 ? mMaster : (n <= mMaster ? n - 1 : n);
        DeviceSlot& slot = mSlots[s];
        if (n > 0 && !slot.inUse)
            continue;
        ULONG half = index != 0 ? 1 : 0;
        if (slot.Call(PROPSETID_AsioTransport, asio_transport::kHalfDone, kSet, &half, sizeof half))
        {
            masterAccepted = masterAccepted || n == 0;
            continue;
        }
        ULONG bits = 0;
        if (slot.Call(PROPSETID_AsioTransport, asio_transport::kStatusBits, kGet, &bits, sizeof bits))
        {
            answered = true;
            status |= bits;
        }
    }
    // A refusal that could not be asked about tells nothing.
    if (!answered)
    {
        if (masterAccepted)
            mLastStatus.store(0, std::memory_order_release);
        return;
    }
    DeviceSlot& master = mSlots[mMaster];
    // Output the device played without the host's block, or input it dropped: the buffer-switch
    // thread tells the host, once for a run of switches that lose audio.
    if (status & (asio_transport::kStatusRenderRefused | asio_transport::kStatusCaptureLost))
        mAudioLost.store(true, std::memory_order_release);
    // The same bits are told once, however often the driver repeats them.
    if (mLastStatus.exchange(status, std::memory_order_acq_rel) == status)
        return;
    if (status & asio_transport::kStatusBufferSizeChanged)
    {
        BufferSizeRecord sizes{};
        // Without the driver's preferred size there is no size to offer: the host resets instead.
        if (!master.Call(PROPSETID_AsioTransport, asio_transport::kBufferSizes, kGet, &sizes, sizeof sizes) ||
            AskHost(mCallbacks, kAsioBufferSizeChange, static_cast<LONG>(sizes.preferred)) == 0)
            AskHost(mCallbacks, kAsioResetRequest, 0);
    }
    if (status & asio_transport::kStatusResetRequired)
        AskHost(mCallbacks, kAsioResetRequest, 0);
}

ASIOError BrevikASIO::outputReady()
{
    return Guarded(ASE_HWMalfunction, [&] {
        mUsesOutputReady.store(true, std::memory_order_release);
        if (mRunning.load(std::memory_order_acquire) && mCallbacks)
            ReportHalfDone(mLastBufferIndex.load(std::memory_order_acquire));
        return ASE_OK;
    });
}
} // namespace asiolink
