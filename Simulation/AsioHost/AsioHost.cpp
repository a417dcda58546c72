/*
 * Drives an ASIO driver created through COM, either once through its calls in order or as a
 * loopback that sends a frame counter out and checks what comes back. The driver's callbacks are
 * static functions that find their host in gCurrent; while mLoopback is set, buffer switches go to
 * LoopbackSwitch, otherwise they are recorded. A request in a message leaves a note in an atomic,
 * and the polling loop of RunLoopback takes it up on its own thread. Load must have succeeded
 * before either run does anything. The helpers at the top register the driver and load a library
 * that lists one device.
 */
#include "Simulation/AsioHost/AsioHost.h"

#include "Platform/Com/ComServers.h"
#include "Platform/Kernel/Format.h"
#include "Platform/Kernel/RegistryView.h"
#include "Platform/Loader/Loader.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Win32/Synchronization.h"
#include "Platform/Win32/Win32Machine.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace sim
{
namespace
{
constexpr CLSID kPackageClsid{0xcbd765d0, 0x3e45, 0x4fce, {0x80, 0x7f, 0x20, 0x7e, 0x98, 0x00, 0x55, 0xd5}};

// The id in this path is kPackageClsid in text form, so the two change together.
constexpr char16_t kPackageKey[] =
    u"\\Registry\\Machine\\Software\\Quenmark\\Audio\\Drivers\\{cbd765d0-3e45-4fce-807f-207e980055d5}";

// Callbacks carry no context: the host that made the buffers is the one they go to.
std::atomic<AsioHost*> gCurrent{nullptr};
// Each wait is a Sleep(1), so RunPublishedOrder gives up after about five seconds of the machine's
// time.
constexpr int kSwitchWaits = 5000;
// How often a loopback run looks for what the driver asked.
constexpr DWORD kAskPollMs = 5;
constexpr DWORD kMissedHalvesNewsMs = 1000;
// A callback later than this many halves after the one before ends a stretch without callbacks.
constexpr LONGLONG kSilentHalves = 3;

// The machine's clock in 100 ns units.
LONGLONG MachineTime()
{
    // The product is formed in double because count times 10,000,000 could overflow 64 bits. At a
    // frequency of 10,000,000, a count of 30,000,000 gives 30,000,000 units, which is 3 s. A
    // frequency of zero gives 0 instead of a division by zero.
    LARGE_INTEGER count{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart > 0
               ? static_cast<LONGLONG>(static_cast<double>(count.QuadPart) * 1e7 / static_cast<double>(frequency.QuadPart))
               : 0;
}
} // namespace

void InstallAsiolink(platform::Bitness bitness)
{
    com::RegisterInprocServer(kPackageClsid, platform::Utf8ToUtf16(ASIOLINK_IMAGE), bitness);
}

void UninstallAsiolink(platform::Bitness bitness)
{
    com::UnregisterInprocServer(kPackageClsid, bitness);
}

void ForgetAsiolinkCaches()
{
    // Loading takes a reference of its own, whether the module is still mapped or has to be
    // loaded, and FreeLibrary below gives it back. A driver that cannot be loaded, or lacks the
    // export, is left as it is.
    const HMODULE driver = LoadLibraryW(platform::Utf8ToUtf16(ASIOLINK_IMAGE).c_str());
    if (!driver)
        return;
    if (const auto forget = reinterpret_cast<void (*)()>(GetProcAddress(driver, "ResetAsiolinkCachesForTests")))
        forget();
    FreeLibrary(driver);
}

ListedDevice::ListedDevice(const std::uint8_t (&deviceId)[16], const std::uint8_t (&instance)[16])
{
    // The path is split at its last slash: "a/b/c.dll" is written as the folder "a/b" and the file
    // "c.dll". Both values are in the registry before the library is loaded. If loading or the
    // export lookup fails, mList stays null and IsListed answers false.
    const std::string file = LISTING_LIBRARY_IMAGE;
    const size_t slash = file.rfind('/');
    const platform::RegistryView view(platform::Bitness::Bits64);
    view.SetString(kPackageKey, u"SoftwarePath", platform::Utf8ToUtf16(file.substr(0, slash)));
    view.SetString(kPackageKey, u"DeviceInterfaceLib", platform::Utf8ToUtf16(file.substr(slash + 1)));
    HMODULE library = LoadLibraryW(platform::Utf8ToUtf16(file).c_str());
    mLibrary = library;
    if (!library)
        return;
    mList = reinterpret_cast<void (*)(const void*, int)>(GetProcAddress(library, "ListingVelnor_List"));
    if (!mList)
        return;
    // One record is 32 bytes, the driver id in the first 16 and the instance in the last 16; the 1
    // passed on is the number of records.
    std::uint8_t record[32];
    std::memcpy(record, deviceId, 16);
    std::memcpy(record + 16, instance, 16);
    mList(record, 1);
}

ListedDevice::~ListedDevice()
{
    // The list is emptied before the reference is dropped, because the library stays mapped, list
    // and all, if something else still holds it. mLibrary is freed even when the export was not
    // found.
    if (mList)
        mList(nullptr, 0);
    if (mLibrary)
        FreeLibrary(static_cast<HMODULE>(mLibrary));
}

AsioHost::AsioHost(platform::Process& process) : mProcess(process)
{
    // The driver is given the address of this member in createBuffers, so it has to live as long
    // as the buffers do. The order follows the fields of ASIOCallbacks.
    mCallbacks = {&AsioHost::OnBufferSwitch, &AsioHost::OnSampleRateDidChange, &AsioHost::OnMessage,
                  &AsioHost::OnBufferSwitchTimeInfo};
}

AsioHost::~AsioHost()
{
    Unload();
}

HRESULT AsioHost::Load()
{
    // Calls into the driver run inside the process's scope. StartLoopback, ResetLoopback and
    // Resync open none themselves and rely on RunLoopback's; Load, called from ResetLoopback,
    // opens one within it.
    win32::ProcessScope in(mProcess);
    void* driver = nullptr;
    // ASIO has no interface id of its own, so the class id is passed for both. The pointer held
    // before is overwritten, not released, so the caller releases it first, as ResetLoopback does.
    const HRESULT result = CoCreateInstance(kPackageClsid, nullptr, CLSCTX_INPROC_SERVER, kPackageClsid, &driver);
    mDriver = static_cast<IASIO*>(driver);
    return result;
}

std::vector<AsioCall> AsioHost::RunPublishedOrder(int switches)
{
    std::vector<AsioCall> calls;
    if (!mDriver)
        return calls;
    win32::ProcessScope in(mProcess);
    // Records the answer before judging it, so the call that ends the run is in the list too. The
    // success value is passed in because init answers ASIOTrue while the other calls answer
    // ASE_OK.
    auto step = [&](const char* name, LONG result, LONG success) {
        calls.push_back({name, result});
        return result == success;
    };
    if (!step("init", mDriver->init(nullptr), ASIOTrue))
        return calls;
    char name[32] = {};
    mDriver->getDriverName(name);
    // getDriverName returns nothing, so ASE_OK stands in for its answer. The version on the next
    // line is a number and not an error code, so neither of the two can end the run.
    calls.push_back({"getDriverName", ASE_OK});
    calls.push_back({"getDriverVersion", mDriver->getDriverVersion()});
    LONG inputs = 0, outputs = 0;
    if (!step("getChannels", mDriver->getChannels(&inputs, &outputs), ASE_OK))
        return calls;
    LONG minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    if (!step("getBufferSize", mDriver->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK))
        return calls;
    // The list is complete before createBuffers sees it: the driver writes the two half pointers
    // into these elements, and growing the vector afterwards could move them.
    mBuffers.clear();
    for (LONG c = 0; c < inputs; ++c)
        mBuffers.push_back({ASIOTrue, c, {nullptr, nullptr}});
    for (LONG c = 0; c < outputs; ++c)
        mBuffers.push_back({ASIOFalse, c, {nullptr, nullptr}});
    // Set before createBuffers because a driver may already ask questions through OnMessage there,
    // and without a current host each would be answered 0.
    gCurrent = this;
    if (!step("createBuffers",
              mDriver->createBuffers(mBuffers.data(), static_cast<LONG>(mBuffers.size()), preferred, &mCallbacks),
              ASE_OK))
        return calls;
    if (step("start", mDriver->start(), ASE_OK))
    {
        // Counts under the lock because the driver's threads append to mRecorded meanwhile. Either
        // kind of switch counts, since the driver chooses between the two callbacks.
        auto switched = [&] {
            std::lock_guard g(mLock);
            int n = 0;
            for (auto& r : mRecorded)
                n += r.kind == AsioCallback::Kind::BufferSwitch || r.kind == AsioCallback::Kind::BufferSwitchTimeInfo;
            return n;
        };
        // A driver that never switches must not hold the host for ever.
        for (int waits = 0; switched() < switches && waits < kSwitchWaits; ++waits)
            Sleep(1);
        step("stop", mDriver->stop(), ASE_OK);
    }
    // Reached even when start failed, because the buffers exist by then.
    step("disposeBuffers", mDriver->disposeBuffers(), ASE_OK);
    return calls;
}

LoopbackReport AsioHost::RunLoopback(ULONG frames, DWORD milliseconds, const std::atomic<bool>* stop,
                                     const HostNewsSink& news)
{
    if (!mDriver)
        return {};
    win32::ProcessScope in(mProcess);
    if (mDriver->init(nullptr) != ASIOTrue)
        return {};
    gCurrent = this;
    mReport = {};
    mTripSeen = false;
    mAsked = 0;
    mResyncAsked = false;
    mMissedSoFar = 0;
    mMissedTold = 0;
    mMissedToldAt = GetTickCount();
    {
        std::lock_guard g(mLock);
        // Callbacks recorded before this run are skipped as news; those made from createBuffers on
        // are told.
        mNewsTold = mRecorded.size();
    }
    if (!StartLoopback(frames))
        return mReport;
    // The unsigned difference of tick counts stays right when the counter wraps: from 0xFFFFFFF0
    // to 0x10 is 32 ms.
    bool streaming = true;
    // A host reacts to what the driver asks on a thread of its own, never in the callback.
    for (const DWORD begin = GetTickCount();
         streaming && GetTickCount() - begin < milliseconds && (stop == nullptr || !stop->load());)
    {
        Sleep(kAskPollMs);
        // Told before any reaction, so a sink hears the driver's message ahead of the host's
        // answer to it.
        TellNews(news, false);
        // exchange takes the request and clears it in one step, so a request that arrives while
        // this one is being answered is kept for the next round.
        if (mResyncAsked.exchange(false))
            Resync(news);
        if (const LONG asked = mAsked.exchange(0))
        {
            streaming = ResetLoopback(asked, mAskedValue);
            TellNews(news, false);
            if (news)
            {
                // ResetLoopback adds its entry on failure as well, so back() is the reset just
                // made.
                const HostReset& reset = mReport.resets.back();
                news({HostNews::Kind::Restarted, reset.selector, reset.value, reset.rate, reset.size, reset.restarted,
                      0, GetTickCount()});
            }
        }
    }
    // The driver is null here when a reset released it and could not create another.
    if (mDriver)
    {
        // The stream is stopped before mLoopback is cleared, so switches that still come during
        // stop are counted and not recorded.
        mDriver->stop();
        mLoopback = false;
        mDriver->disposeBuffers();
    }
    TellNews(news, true);
    // True once at least one counter value has come back and been timed. Missed halves do not make
    // it false; they are reported on their own.
    mReport.ok = mTripSeen;
    return mReport;
}

void AsioHost::TellNews(const HostNewsSink& news, bool last)
{
    if (!news)
        return;
    // The new callbacks are copied out under the lock and told after it is released. A sink may
    // then call Callbacks(), which takes the same non-recursive mutex, and a slow sink does not
    // hold up the driver's callbacks.
    std::vector<AsioCallback> heard;
    {
        std::lock_guard g(mLock);
        heard.assign(mRecorded.begin() + static_cast<std::ptrdiff_t>(mNewsTold), mRecorded.end());
        mNewsTold = mRecorded.size();
    }
    const DWORD now = GetTickCount();
    for (const AsioCallback& callback : heard)
    {
        // Buffer switches and other messages fall through both tests and are not told.
        if (callback.kind == AsioCallback::Kind::SampleRateDidChange)
            news({HostNews::Kind::SampleRateChanged, 0, 0, callback.rate, 0, false, 0, now});
        else if (callback.kind == AsioCallback::Kind::Message &&
                 (callback.selector == kAsioResetRequest || callback.selector == kAsioBufferSizeChange ||
                  callback.selector == kAsioResyncRequest || callback.selector == kAsioLatenciesChanged))
            news({HostNews::Kind::Message, callback.selector, callback.value, 0, 0, false, 0, now});
    }
    // Once a second at most: a stream that keeps missing halves would otherwise say so hundreds
    // of times a second.
    const std::uint64_t missed = mMissedSoFar.load();
    // The count told is the difference since the last telling: 7 missed with 4 already told gives
    // 3. The first of these waits a full second from the start of the run, unless the run ends
    // sooner.
    if (missed != mMissedTold && (last || now - mMissedToldAt >= kMissedHalvesNewsMs))
    {
        news({HostNews::Kind::MissedHalves, 0, 0, 0, 0, false, missed - mMissedTold, now});
        mMissedTold = missed;
        mMissedToldAt = now;
    }
}

std::string DescribeHostNews(const HostNews& news)
{
    const auto name = [](LONG selector) -> std::string {
        switch (selector)
        {
        case kAsioResetRequest:
            return "kAsioResetRequest";
        case kAsioBufferSizeChange:
            return "kAsioBufferSizeChange";
        case kAsioResyncRequest:
            return "kAsioResyncRequest";
        case kAsioLatenciesChanged:
            return "kAsioLatenciesChanged";
        }
        return "message " + std::to_string(selector);
    };
    char rate[32];
    // The %g format drops trailing zeros, so 44100.0 reads 44100.
    std::snprintf(rate, sizeof rate, "%g", news.rate);
    switch (news.kind)
    {
    case HostNews::Kind::Message:
        return "the host heard " + name(news.selector) +
               (news.selector == kAsioBufferSizeChange ? " (" + std::to_string(news.value) + " frames)" : "");
    case HostNews::Kind::SampleRateChanged:
        return "the host heard sampleRateDidChange (" + std::string(rate) + " Hz)";
    case HostNews::Kind::Restarted:
        return news.restarted ? "the host answered " + name(news.selector) + ": it streams at " +
                                    std::to_string(news.size) + " frames, " + rate + " Hz"
                              : "the host answered " + name(news.selector) + " but could not stream again";
    case HostNews::Kind::Resynced:
        return news.restarted ? "the host answered kAsioResyncRequest: it read the driver's sample position (" +
                                    std::to_string(news.count) + ") and streams on"
                              : "the host answered kAsioResyncRequest but could not read the sample position";
    case HostNews::Kind::MissedHalves:
        return "the host missed " + std::to_string(news.count) + (news.count == 1 ? " half" : " halves") +
               " within a second";
    }
    return {};
}

bool AsioHost::StartLoopback(ULONG frames)
{
    // The order matters to the stream code: LoopbackSwitch reads element 0, the first input, and
    // WriteCounter fills everything from element 2 on, the outputs.
    mBuffers = {{ASIOTrue, 0, {}}, {ASIOTrue, 1, {}}};
    for (LONG c = 0; c < 4; ++c)
        mBuffers.push_back({ASIOFalse, c, {}});
    if (mDriver->createBuffers(mBuffers.data(), static_cast<LONG>(mBuffers.size()), static_cast<LONG>(frames),
                               &mCallbacks) != ASE_OK)
        return false;
    if (mReport.resets.empty())
        mDriver->getLatencies(&mReport.inputLatency, &mReport.outputLatency);
    mFrames = frames;
    ASIOSampleRate rate = 0;
    // A failed call or a rate below 1 leaves the earlier value, 44100 at first, so LoopbackSwitch
    // never divides by zero.
    if (mDriver->getSampleRate(&rate) == ASE_OK && rate >= 1)
        mSampleRate = static_cast<LONGLONG>(rate);
    // The counter goes on across a reset: what the stream before left on its way comes back
    // below it and is not this stream's.
    if (mReport.resets.empty())
        mWritten = 0;
    mStreamStart = static_cast<std::uint32_t>(mWritten & 0xFFFFFF);
    // These belong to one stream and start again with it. Zero in mLastSwitchAt keeps the pause
    // between two streams from being taken for a silent stretch.
    mLastHeard = 0;
    mLastSwitchAt = 0;
    mRecentSwitch = 0;
    mStreamSwitches = 0;
    mLoopbackStreamSwitches = 0;
    // The driver plays half 1 first.
    WriteCounter(1);
    // Set before start, because the driver may switch buffers before start returns. By now the
    // counters are reset and half 1 is filled, so the first switch finds everything ready.
    mLoopback = true;
    if (mReport.resets.empty())
        mReport.startedAt = MachineTime();
    if (mDriver->start() == ASE_OK)
    {
        ++mLoopbackStarts;
        return true;
    }
    mLoopback = false;
    return false;
}

void AsioHost::Resync(const HostNewsSink& news)
{
    ASIOSamples samples{};
    ASIOTimeStamp stamp{};
    // The stream runs on while the position is read. It comes in two 32-bit parts: hi 1 and lo 5
    // make 4294967301. A failed read is told with restarted false and a position of 0.
    const bool read = mDriver->getSamplePosition(&samples, &stamp) == ASE_OK;
    const std::uint64_t position = (static_cast<std::uint64_t>(samples.hi) << 32) | samples.lo;
    TellNews(news, false);
    if (news)
        news({HostNews::Kind::Resynced, kAsioResyncRequest, 0, 0, 0, read, read ? position : 0, GetTickCount()});
}

bool AsioHost::ResetLoopback(LONG selector, LONG value)
{
    HostReset reset{selector, value, 0, 0, false, mReport.switches};
    mDriver->stop();
    // From here until the next start, what the driver asks is recorded but not taken up as a
    // request, so the questions of a new init or createBuffers do not set off another reset.
    mLoopback = false;
    mDriver->disposeBuffers();
    if (selector == kAsioResetRequest)
    {
        // Only a reset request replaces the driver itself; a size change keeps the instance and
        // makes new buffers. The pointer is cleared so that a failed Load leaves null for
        // RunLoopback to test.
        mDriver->Release();
        mDriver = nullptr;
        if (FAILED(Load()) || !mDriver || mDriver->init(nullptr) != ASIOTrue)
        {
            mReport.resets.push_back(reset);
            return false;
        }
    }
    // The zeros matter when getBufferSize fails: the preferred size stays 0 and, unless the driver
    // named a size, the stream is not started again.
    LONG minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    mDriver->getBufferSize(&minimum, &maximum, &preferred, &granularity);
    // A size change that names 112 frames gives 112; one with a value of 0, or a reset request,
    // gives the driver's preferred size.
    reset.size = selector == kAsioBufferSizeChange && value > 0 ? value : preferred;
    mDriver->getSampleRate(&reset.rate);
    reset.restarted = reset.size > 0 && StartLoopback(static_cast<ULONG>(reset.size));
    mReport.resets.push_back(reset);
    return reset.restarted;
}

void AsioHost::WriteCounter(LONG index)
{
    // Each output carries the same counter. A sample holds it in its upper 24 bits, starting at 1
    // so that the first frame differs from silence: frame 1 is written as 256, frame 2 as 512.
    for (size_t c = 2; c < mBuffers.size(); ++c)
    {
        auto* out = static_cast<LONG*>(mBuffers[c].buffers[index]);
        for (ULONG i = 0; i < mFrames; ++i)
            out[i] = static_cast<LONG>(((mWritten + i + 1) & 0xFFFFFF) << 8);
    }
    mWritten += mFrames;
}

LONGLONG AsioHost::LongestGapBefore(LONGLONG now) const
{
    constexpr LONGLONG kLookBack = 200000; // 20 ms
    // mRecentSwitch counts all callbacks of the stream and does not wrap at 256; the remainder
    // picks the slot. With n entries held there are n - 1 gaps between them, which is why k stops
    // below n.
    const std::size_t n = std::min(mRecentSwitch, mRecentSwitches.size());
    LONGLONG longest = 0;
    for (std::size_t k = 1; k < n; ++k)
    {
        // LoopbackSwitch stores the current callback first, so at k = 1 this is the current time
        // and the gap measured is the one that has just ended.
        const LONGLONG later = mRecentSwitches[(mRecentSwitch - k) % mRecentSwitches.size()];
        const LONGLONG earlier = mRecentSwitches[(mRecentSwitch - k - 1) % mRecentSwitches.size()];
        if (now - earlier > kLookBack)
            break;
        longest = std::max(longest, later - earlier);
    }
    return longest;
}

void AsioHost::LoopbackSwitch(LONG index)
{
    const auto* in = static_cast<const LONG*>(mBuffers[0].buffers[index]);
    // Switches are numbered from 0 within the stream, as the trip calculation below needs;
    // mReport.switches goes on over the whole run.
    const std::uint64_t switchNo = mStreamSwitches++;
    mLoopbackStreamSwitches = mStreamSwitches;
    ++mReport.switches;
    const LONGLONG now = MachineTime();
    // The length of one half in 100 ns units: 480 frames at 48000 Hz give 100000, which is 10 ms.
    const LONGLONG half = LONGLONG{mFrames} * 10000000 / mSampleRate;
    // With halves of 100000 units, a callback 430000 after the last exceeds 300000 and makes a
    // stretch. Adding half a half rounds to the nearest: 480000 / 100000 is 4, less the one that
    // did come, so 3 are missing. Exactly 300000 makes none.
    if (mLastSwitchAt != 0 && half > 0 && now - mLastSwitchAt > kSilentHalves * half)
        mReport.stretches.push_back(
            {mLastSwitchAt, now, static_cast<std::uint64_t>((now - mLastSwitchAt + half / 2) / half - 1)});
    mLastSwitchAt = now;
    mRecentSwitches[mRecentSwitch++ % mRecentSwitches.size()] = now;
    bool gap = false;
    for (ULONG i = 0; i < mFrames; ++i)
    {
        // The shift is made unsigned so that values with the top bit set come back whole: the
        // sample 0x80000000 gives 0x800000 and not a negative number.
        const auto heard = static_cast<std::uint32_t>(in[i]) >> 8;
        if (heard == 0 || (mLastHeard == 0 && heard <= mStreamStart))
            continue;
        // Only the first frame out of turn is noted, so a switch adds at most one entry and one
        // missed half, however many breaks it holds.
        if (!gap && mLastHeard != 0 && heard != ((mLastHeard + 1) & 0xFFFFFF))
        {
            gap = true;
            mReport.damaged.push_back({now, LongestGapBefore(now), i, (mLastHeard + 1) & 0xFFFFFF, heard});
        }
        // The count goes on from what was heard, even after a break: if 101 was due and 357 came,
        // 358 is due next, and one loss is not reported again for each later frame.
        mLastHeard = heard;
        // Halves lost on the way leave the switch count behind the device: from the first one
        // on, the count no longer tells when a frame came back.
        if (gap || mReport.missedHalves != 0 || !mReport.resets.empty())
            continue;
        // Half 1 was filled before the first switch, so a value was written mFrames earlier than
        // its number suggests. With 256 frames, frame 10 of switch 4 is at 1034; hearing 523 there
        // means it was written at 523 - 1 - 256 = 266, a trip of 768 frames or three halves.
        const std::int64_t trip = static_cast<std::int64_t>(switchNo * mFrames + i) -
                                  (static_cast<std::int64_t>(heard) - 1 - mFrames);
        // The first trip replaces the initial 0, which would otherwise remain the shortest for
        // good.
        mReport.shortestTrip = mTripSeen ? std::min(mReport.shortestTrip, trip) : trip;
        mReport.longestTrip = mTripSeen ? std::max(mReport.longestTrip, trip) : trip;
        mTripSeen = true;
    }
    mReport.missedHalves += gap;
    // TellNews reads this copy from the run's thread, as the report itself has no lock for its
    // counters.
    mMissedSoFar.store(mReport.missedHalves);
    // The same half of the outputs is filled before the callback returns, ready for the driver to
    // play.
    WriteCounter(index);
}

std::string AsioHost::DriverName()
{
    win32::ProcessScope in(mProcess);
    // The X filling shows what the driver really wrote: a missing terminator leaves X characters
    // after the name, and strnlen keeps the read within the array. A driver must be loaded.
    char name[32];
    std::memset(name, 'X', sizeof name);
    mDriver->getDriverName(name);
    return std::string(name, strnlen(name, sizeof name));
}

std::string AsioHost::ErrorMessage()
{
    win32::ProcessScope in(mProcess);
    char text[128];
    std::memset(text, 'X', sizeof text);
    mDriver->getErrorMessage(text);
    return std::string(text, strnlen(text, sizeof text));
}

void AsioHost::Unload()
{
    win32::ProcessScope in(mProcess);
    if (mDriver)
    {
        mDriver->Release();
        mDriver = nullptr;
    }
    // Clears gCurrent only if it still points to this host, so unloading one host does not cut off
    // another that has started since. The exchange overwrites its first argument on failure, hence
    // the local copy.
    AsioHost* self = this;
    gCurrent.compare_exchange_strong(self, nullptr);
    CoFreeUnusedLibraries();
}

std::vector<AsioCallback> AsioHost::Callbacks() const
{
    std::lock_guard g(mLock);
    return mRecorded;
}

void AsioHost::Record(const AsioCallback& callback)
{
    std::lock_guard g(mLock);
    mRecorded.push_back(callback);
}

void AsioHost::OnBufferSwitch(LONG index, ASIOBool direct)
{
    // Loopback switches are not recorded, so mRecorded does not grow with every half of a long
    // run.
    AsioHost* host = gCurrent;
    if (host && host->mLoopback)
        host->LoopbackSwitch(index);
    else if (host)
        host->Record({AsioCallback::Kind::BufferSwitch, index, 0, 0, 0, direct});
}

void AsioHost::OnSampleRateDidChange(ASIOSampleRate rate)
{
    // A rate change is only recorded, and told later as news; it does not restart the stream.
    if (AsioHost* host = gCurrent)
        host->Record({AsioCallback::Kind::SampleRateDidChange, 0, 0, 0, rate, 0});
}

LONG AsioHost::OnMessage(LONG selector, LONG value, void*, double*)
{
    AsioHost* host = gCurrent;
    if (!host)
        return 0;
    host->Record({AsioCallback::Kind::Message, 0, selector, value, 0, 0});
    if (host->mLoopback &&
        (selector == kAsioResetRequest || selector == kAsioResyncRequest || selector == kAsioBufferSizeChange))
    {
        // requestsAt takes the lock because a driver may ask from another thread than the one that
        // switches buffers.
        std::lock_guard g(host->mLock);
        host->mReport.requestsAt.push_back(MachineTime());
    }
    // The plain store lets a reset replace a waiting size change. The exchange below succeeds only
    // when nothing is waiting, so a size change cannot replace a reset.
    if (host->mLoopback && selector == kAsioResetRequest)
        host->mAsked = kAsioResetRequest;
    else if (host->mLoopback && selector == kAsioResyncRequest)
        host->mResyncAsked = true;
    else if (host->mLoopback && selector == kAsioBufferSizeChange && host->mTimeInfo)
    {
        // Stored before mAsked, so that the run's thread finds the size in place once it sees the
        // request.
        host->mAskedValue = value;
        LONG none = 0;
        host->mAsked.compare_exchange_strong(none, kAsioBufferSizeChange);
    }
    switch (selector)
    {
    case kAsioSelectorSupported:
        return value == kAsioResetRequest || value == kAsioBufferSizeChange || value == kAsioSupportsTimeInfo ||
               value == kAsioResyncRequest;
    case kAsioEngineVersion:
        // Tells the driver that this host speaks ASIO 2.
        return 2;
    case kAsioSupportsTimeInfo:
    case kAsioBufferSizeChange:
        return host->mTimeInfo ? 1 : 0;
    case kAsioResetRequest:
    case kAsioResyncRequest:
        // Answers at once; in a loopback run the work follows on the run's thread, because the
        // driver cannot be stopped or released from inside its own callback.
        return 1;
    }
    return 0;
}

ASIOTime* AsioHost::OnBufferSwitchTimeInfo(ASIOTime* time, LONG index, ASIOBool direct)
{
    AsioHost* host = gCurrent;
    // Both switch callbacks lead to the same loopback work, so it makes no difference there which
    // one the driver uses. Outside a loopback run the sample rate is kept as well, or 0 when no
    // time is given.
    if (host && host->mLoopback)
        host->LoopbackSwitch(index);
    else if (host)
        host->Record({AsioCallback::Kind::BufferSwitchTimeInfo, index, 0, 0,
                      time ? time->timeInfo.sampleRate : 0, direct});
    return nullptr;
}
} // namespace sim
