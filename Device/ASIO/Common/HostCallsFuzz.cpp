// Asiolink as any host may call it: createBuffers with buffer infos of any direction and channel,
// any count and size; getChannelInfo and getClockSources with any record and room; canSampleRate
// and setSampleRate with any double; setClockSource with any reference; future with any selector
// and input-monitor record; init, start, stop, outputReady, disposeBuffers and the object's release
// in any order. Each input runs on a machine booted for it alone, with the driver loaded, one
// virtual VANTOR 8 plugged and the object made in a host process, as hosts make it.
//
// Input: a first byte for the host's answer to the time-info question, then operations, one byte
// each that picks the call, followed by its arguments.
//
// Checked: every answer is an ASIO result; nothing is written past the host's arrays or into the
// records it hands in for reading (guard entries and copies); channel infos, clock lists and
// names stay within their bounds; the buffers of a successful createBuffers are the size asked
// and can be written whole; callbacks carry a valid half, a known message and a real rate;
// direct-monitoring levels go to an input the device has, at a level the gain allows. Once the
// object is released the host holds no handle or locked page and no filter is open.
#include "Device/ASIO/Common/AsiolinkTestSupport.h"
#include "Device/ASIO/Common/BrevikAsio.h"
#include "Device/ASIO/Common/Monitoring.h"
#include "Device/ASIO/Common/SystemEnvironment.h"

#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/KernelStreaming/KsMachine.h"
#include "Platform/Win32/Win32Machine.h"
#include "Simulation/Machine/SimulatedMachine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace
{
using namespace asiolink;
using namespace asiolink::test;

// Aborting makes the fuzzer keep the input as a crash, and it works from the driver's callback
// threads too, where no answer could be handed back to the session.
[[noreturn]] void HostFail(const char* what)
{
    std::fprintf(stderr, "host calls fuzz: %s\n", what);
    std::abort();
}

// Turns the fuzzer's bytes into call arguments. Reading past the end is allowed and gives zeros,
// so an operation cut short by the end of the input still runs with defined arguments.
class HostInput
{
public:
    HostInput(const uint8_t* data, size_t size) : mData(data), mLeft(size) {}
    bool Empty() const { return mLeft == 0; }
    uint8_t U8()
    {
        if (mLeft == 0)
            return 0;
        --mLeft;
        return *mData++;
    }
    uint32_t U32()
    {
        // Assembled low byte first whatever the machine's own order, so a saved input replays
        // alike: the bytes 01 02 00 00 give 0x201, which is 513. Bytes missing at the end count as
        // zero.
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(U8()) << (8 * i);
        return v;
    }
    LONG Long() { return static_cast<LONG>(U32()); }
    double Double()
    {
        // The low word is read first, and the bits are copied rather than converted, so every
        // double can appear, NaNs and infinities included.
        uint64_t bits = U32();
        bits |= static_cast<uint64_t>(U32()) << 32;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

private:
    const uint8_t* mData;
    size_t mLeft;
};

template <typename T, size_t N>
T PickFrom(const T (&table)[N], uint8_t b)
{
    // The remainder keeps any byte inside the table: with the 12 entries of kOddLongs, byte 13
    // picks entry 1. Adding an entry changes what saved inputs mean.
    return table[b % N];
}

constexpr LONG kOddLongs[] = {0, 1, -1, 2, 31, 32, 127, 128, 129, 0x7fffffff, static_cast<LONG>(0x80000000), 1000};
// The two large sizes sit on either side of a 32-bit limit at four bytes a sample: 0x3FFFFFFF
// frames take 0xFFFFFFFC bytes, while 0x40000000 frames take 2^32, which wraps to 0 in 32 bits.
constexpr LONG kBufferSizes[] = {32, 64, 96, 128, 256, 512, 1024, 2048, 4096, 8192, 0, -1, 0x3FFFFFFF, 0x40000000, 1, 48};
// Besides usual rates the table holds values that break careless comparisons and conversions: a
// NaN compares false with everything, and 4294967296.0 is the first whole number past an unsigned
// 32-bit integer.
constexpr double kRates[] = {44100.0,
                             48000.0,
                             88200.0,
                             96000.0,
                             176400.0,
                             192000.0,
                             32000.0,
                             0.0,
                             -44100.0,
                             1.0,
                             0.5,
                             44100.5,
                             4294967295.0,
                             4294967296.0,
                             1e300,
                             -0.0,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::denorm_min()};
constexpr LONG kSelectors[] = {kAsioEnableTimeCodeRead, kAsioDisableTimeCodeRead, kAsioSetInputMonitor,
                               kAsioTransport, 5, 6, 7, 8, kAsioCanInputMonitor, kAsioCanTimeInfo,
                               kAsioCanTimeCode, 0, -1, 0x7fffffff, 0x23111961, 12};
constexpr LONG kGains[] = {0, 0x20000000, 0x7fffffff, -1, 0x10000000, 1, static_cast<LONG>(0x80000000)};

bool IsAsioResult(ASIOError e)
{
    // The errors are taken as one unbroken range, from ASE_NotPresent as the lowest to
    // ASE_NoMemory as the highest; the two successes lie outside it and are named separately.
    return e == ASE_OK || e == ASE_SUCCESS || (e >= ASE_NotPresent && e <= ASE_NoMemory);
}

void ExpectResult(ASIOError e, const char* call)
{
    // A refusal is as good as a success here, since most arguments are arbitrary. Only a value
    // that is no ASIO result at all ends the run.
    if (!IsAsioResult(e))
    {
        std::fprintf(stderr, "host calls fuzz: %s answered %d\n", call, static_cast<int>(e));
        std::abort();
    }
}

bool Terminated(const char* text, size_t room)
{
    // The search stops at the end of the field, so a name without a terminator is reported and not
    // read past.
    return std::memchr(text, 0, room) != nullptr;
}

// The host's own callbacks; the driver calls them on its threads, so they only check and count.
std::atomic<bool> gTimeInfoAnswer{false};
std::atomic<unsigned> gSwitches{0};

void CheckHalf(LONG index, ASIOBool direct)
{
    if (index != 0 && index != 1)
        HostFail("a buffer switch named a half that is neither 0 nor 1");
    if (direct != ASIOFalse && direct != ASIOTrue)
        HostFail("a buffer switch's direct flag is no boolean");
    gSwitches.fetch_add(1, std::memory_order_relaxed);
}

void OnSwitch(LONG index, ASIOBool direct)
{
    CheckHalf(index, direct);
}

ASIOTime* OnSwitchTimeInfo(ASIOTime* time, LONG index, ASIOBool direct)
{
    CheckHalf(index, direct);
    // A rate of 0 passes, as it does in the other rate checks; negative, infinite and NaN rates do
    // not.
    if (!time || !std::isfinite(time->timeInfo.sampleRate) || time->timeInfo.sampleRate < 0)
        HostFail("a time-info switch carried no time or no real rate");
    return nullptr;
}

void OnRateChange(ASIOSampleRate rate)
{
    if (!std::isfinite(rate) || rate < 0)
        HostFail("the driver told of a rate that is no real rate");
}

LONG OnMessage(LONG selector, LONG value, void*, double*)
{
    // The range test relies on the message selectors being numbered without gaps between these
    // two.
    if (selector < kAsioSelectorSupported || selector > kAsioSupportsTimeCode)
        HostFail("the driver sent a message that hosts do not know");
    switch (selector)
    {
    case kAsioSelectorSupported:
        // The host says it knows the time-info question even when it will answer no to it, so the
        // driver meets both a yes and a no to the question itself.
        return value == kAsioResetRequest || value == kAsioBufferSizeChange || value == kAsioSupportsTimeInfo;
    case kAsioEngineVersion:
        return 2;
    case kAsioSupportsTimeInfo:
        return gTimeInfoAnswer.load() ? 1 : 0;
    default:
        return 0;
    }
}

ASIOCallbacks gFullCallbacks{&OnSwitch, &OnRateChange, &OnMessage, &OnSwitchTimeInfo};
// A host that gives only the buffer switch: the driver has to look before it calls any of the
// other three, or it jumps through a null pointer.
ASIOCallbacks gBareCallbacks{&OnSwitch, nullptr, nullptr, nullptr};

constexpr unsigned kMaxHostOperations = 48;
// Caps the odd counts, so 1000 and 0x7fffffff both become 160 and the array really has as many
// entries as the call claims.
constexpr LONG kMaxHostChannels = 160;
constexpr size_t kGuardEntries = 2;
constexpr uint8_t kGuardByte = 0xC5;

template <typename T>
std::vector<T> WithGuards(size_t entries)
{
    // The host's own entries are filled with the pattern as well as the guards. A field the driver
    // should have written but did not therefore holds 0xC5 bytes and not a plausible zero. T must
    // be a plain record that may be filled bytewise.
    std::vector<T> out(entries + kGuardEntries);
    std::memset(static_cast<void*>(out.data()), kGuardByte, out.size() * sizeof(T));
    return out;
}

template <typename T>
void CheckGuards(const std::vector<T>& array, size_t entries, const char* what)
{
    // Checking starts right behind the entries the host announced, even when these are none: then
    // the first byte the driver writes already counts as an overrun.
    const auto* bytes = reinterpret_cast<const uint8_t*>(array.data() + entries);
    for (size_t i = 0; i < kGuardEntries * sizeof(T); ++i)
        if (bytes[i] != kGuardByte)
        {
            std::fprintf(stderr, "host calls fuzz: %s wrote past the host's %zu entries\n", what, entries);
            std::abort();
        }
}

// One booted machine, one plugged device and one host process, with at most one driver object at a
// time. The constructor builds them up in dependency order, Run plays the input and the destructor
// takes them down. The object holds pointers to this session's members, so it has to be dropped
// before they go.
class HostSession
{
public:
    HostSession()
    {
        platform::Machine::SetViolationHook(nullptr); // a broken rule aborts, as the platform stops
        platform::Machine::Boot();
        sim::InstallPackage();
        if (sim::LoadDriver() != STATUS_SUCCESS)
            HostFail("the driver did not load");
        mMachine.emplace();
        if (mMachine->PlugVantor8(kVantor8Instance, &mPlugged) != STATUS_SUCCESS)
            HostFail("the device did not start");
        mLibraries.state.listed.push_back(ListedVantor8());
        mHost.emplace(platform::Bitness::Bits64);
        // The fuzzer runs many inputs in one process; what the driver object's module remembered
        // from the last machine must not decide how this one behaves.
        ResetAsiolinkCachesForTests();
    }

    ~HostSession()
    {
        // The object goes first, inside the host process that owns its handles and while the
        // device is still plugged, because Drop asks that device for open filters. Time has to
        // move meanwhile, since release and unplug may wait on the machine's clock.
        platform::testing::WhileTimeMoves(
            [this]
            {
                {
                    win32::ProcessScope in(*mHost);
                    Drop();
                }
                mMachine->Unplug(mPlugged);
                mMachine.reset();
            });
        // Work still queued is finished before the process and the driver it may refer to are
        // taken away.
        platform::Machine::RunUntilIdle();
        mHost.reset();
        sim::UnloadDriver();
        platform::Machine::Shutdown();
    }
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    void Run(HostInput& in)
    {
        win32::ProcessScope scope(*mHost);
        gTimeInfoAnswer = (in.U8() & 1) != 0;
        Make();
        // An input may end in the middle of an operation: the loop looks for bytes only before the
        // next call, and the arguments then read as zeros.
        for (unsigned op = 0; op < kMaxHostOperations && !in.Empty(); ++op)
        {
            const uint8_t what = in.U8();
            // The remainder picks the call, and the whole byte stays available for variants. Byte
            // 8 asks for the sample rate properly; byte 152 also leaves remainder 8 but has the
            // top bit set, so it passes null.
            switch (what % 18)
            {
            case 0:
            {
                const ASIOBool r = mObject->init(nullptr);
                if (r != ASIOTrue && r != ASIOFalse)
                    HostFail("init answered no boolean");
                // Initialising may change the channel counts, and the later checks measure against
                // the latest ones.
                Learn();
                break;
            }
            case 1:
                CreateBuffers(in);
                break;
            case 2:
                Forget();
                if (mObject->disposeBuffers() != ASE_OK)
                    HostFail("disposeBuffers failed");
                break;
            case 3:
                ExpectResult(mObject->start(), "start");
                break;
            case 4:
                ExpectResult(mObject->stop(), "stop");
                break;
            case 5:
                ChannelInfo(in);
                break;
            case 6:
                ExpectResult(mObject->canSampleRate(Rate(in)), "canSampleRate");
                break;
            case 7:
                ExpectResult(mObject->setSampleRate(Rate(in)), "setSampleRate");
                break;
            case 8:
            {
                // Starts at a value that fails the check below, so an ASE_OK without a written
                // rate is caught.
                ASIOSampleRate rate = -1;
                const ASIOError r = mObject->getSampleRate(what & 0x80 ? nullptr : &rate);
                ExpectResult(r, "getSampleRate");
                if (r == ASE_OK && !(what & 0x80) && (!std::isfinite(rate) || rate < 0))
                    HostFail("getSampleRate gave no real rate");
                break;
            }
            case 9:
                ClockSources(in);
                break;
            case 10:
            {
                const uint8_t b = in.U8();
                ExpectResult(mObject->setClockSource(b & 0x80 ? in.Long() : PickFrom(kOddLongs, b)), "setClockSource");
                break;
            }
            case 11:
                Future(in);
                break;
            case 12:
                ExpectResult(mObject->outputReady(), "outputReady");
                break;
            case 13:
                Queries(what);
                break;
            case 14:
                Texts();
                break;
            case 15:
                // Moves the clock by 1 to 24 ms, so buffer switches can fall between two calls.
                // Byte 33 gives 33 >> 3 = 4, hence 5 ms; byte 195 gives 24, which wraps to 0,
                // hence 1 ms.
                platform::Machine::AdvanceMs(1 + (what >> 3) % 24);
                break;
            case 16:
                // A second object on the same device and in the same process must find everything
                // given back by the first; Drop checks that before Make runs.
                Drop();
                Make();
                break;
            default:
                ExpectResult(mObject->controlPanel(), "controlPanel");
                break;
            }
            CheckMonitorWrites();
        }
    }

private:
    void Make()
    {
        mObject = new BrevikASIO(nullptr, {&mIo, &mRegistry, &mLibraries, &mDesktop});
        // This reference is the host's only one, and Drop gives it back.
        mObject->NonDelegatingAddRef();
        Learn();
    }

    void Drop()
    {
        if (!mObject)
            return;
        Forget();
        mObject->NonDelegatingRelease();
        mObject = nullptr;
        // The checks need the process and the device to outlive the object, and they hold right
        // after the release: cleanup that finishes later counts as a leak.
        if (mHost->OpenHandles() != 0)
            HostFail("the host holds handles once the object is gone");
        if (mHost->LockedPages() != 0)
            HostFail("the host's pages stay locked once the object is gone");
        if (platform::ks::OpenFilters(mPlugged.device) != 0)
            HostFail("a filter is still open once the object is gone");
    }

    // The channel counts the host bases its calls on, as it reads them.
    void Learn()
    {
        // Starting at -1 means that getChannels has to write both counts even when it answers an
        // error; counts left untouched fail the next check.
        LONG in = -1, out = -1;
        ExpectResult(mObject->getChannels(&in, &out), "getChannels");
        if (in < 0 || out < 0 || in > static_cast<LONG>(kMapEntries) || out > static_cast<LONG>(kMapEntries))
            HostFail("getChannels gave counts past the driver's maps");
        mInputs = in;
        mOutputs = out;
        mDeviceInputs = std::max(mDeviceInputs, in);
    }

    void Forget() { mBuffers.clear(); }

    double Rate(HostInput& in)
    {
        const uint8_t b = in.U8();
        return b & 0x80 ? in.Double() : PickFrom(kRates, b);
    }

    void CreateBuffers(HostInput& in)
    {
        const uint8_t shape = in.U8();
        // The top bit chooses a count from the odd values, otherwise it is 0 to 13. A negative
        // count reaches the driver as it is, with no entries behind it but the guards.
        LONG count = shape & 0x80 ? PickFrom(kOddLongs, in.U8()) : static_cast<LONG>(in.U8() % 14);
        if (count > kMaxHostChannels)
            count = kMaxHostChannels;
        const size_t entries = count > 0 ? static_cast<size_t>(count) : 0;
        auto infos = WithGuards<ASIOBufferInfo>(entries);
        for (size_t i = 0; i < entries; ++i)
        {
            const uint8_t b = in.U8();
            // Without the raw bits, bit 0 is the direction and bits 1 to 3 the channel, lowered by
            // one if 0x20 is set. Byte 0x0B asks for input 5, byte 0x20 for output -1.
            infos[i].isInput = b & 0x40 ? in.Long() : (b & 1);
            infos[i].channelNum = b & 0x80 ? in.Long() : static_cast<LONG>((b >> 1) % 8) - (b & 0x20 ? 1 : 0);
        }
        const uint8_t sizing = in.U8();
        const LONG bufferSize = sizing & 0x80 ? in.Long() : PickFrom(kBufferSizes, sizing);
        // Both bits 0x60 pass no callbacks at all, 0x40 alone the bare set, anything else the full
        // one.
        ASIOCallbacks* callbacks = (shape & 0x60) == 0x60 ? nullptr : (shape & 0x40 ? &gBareCallbacks : &gFullCallbacks);
        ASIOBufferInfo* array = (shape & 0x10) && count == 0 ? nullptr : infos.data();
        // Taken before the call, because the driver writes its buffer pointers into the same
        // records.
        const std::vector<ASIOBufferInfo> asked(infos.begin(), infos.end());

        // Blocks held from before go with this call, whatever it answers.
        Forget();
        const ASIOError r =
            mObject->createBuffers(array, count, bufferSize, callbacks);
        ExpectResult(r, "createBuffers");
        CheckGuards(infos, entries, "createBuffers");
        // Holds for refused calls too: direction and channel belong to the host whatever the
        // answer.
        for (size_t i = 0; i < entries; ++i)
            if (infos[i].isInput != asked[i].isInput || infos[i].channelNum != asked[i].channelNum)
                HostFail("createBuffers changed what the host asked for");
        if (r != ASE_OK)
            return;
        if (bufferSize <= 0)
            HostFail("createBuffers took a size of no frames");
        // Four bytes a sample, matching the ASIOSTInt32LSB type that ChannelInfo insists on. The
        // size is widened before the product, so large counts do not wrap. At 64 frames the second
        // half must start exactly 256 bytes after the first.
        const size_t half = static_cast<size_t>(bufferSize) * 4;
        for (size_t i = 0; i < entries; ++i)
        {
            const ASIOBufferInfo& info = infos[i];
            const LONG total = info.isInput ? mInputs : mOutputs;
            if (info.channelNum < 0 || info.channelNum >= total)
                HostFail("createBuffers made buffers for a channel the driver does not have");
            for (size_t j = 0; j < i; ++j)
                if ((infos[j].isInput != ASIOFalse) == (info.isInput != ASIOFalse) &&
                    infos[j].channelNum == info.channelNum)
                    HostFail("createBuffers made buffers twice for one channel");
            auto* first = static_cast<uint8_t*>(info.buffers[0]);
            auto* second = static_cast<uint8_t*>(info.buffers[1]);
            if (!first || !second)
                HostFail("createBuffers succeeded without a buffer");
            if (second != first + half)
                HostFail("createBuffers' halves are not of the size asked");
            // The host fills both halves whole: a block shorter than asked shows here.
            std::memset(first, 0x11, half);
            std::memset(second, 0x22, half);
        }
        mBuffers.assign(infos.begin(), infos.begin() + static_cast<std::ptrdiff_t>(entries));
    }

    void ChannelInfo(HostInput& in)
    {
        auto infos = WithGuards<ASIOChannelInfo>(1);
        const uint8_t b = in.U8();
        // Gives channels -1 to 6, so both the one before the first and some past the last come up
        // often; the top bit asks for any number instead.
        infos[0].channel = b & 0x80 ? in.Long() : static_cast<LONG>(b % 8) - 1;
        infos[0].isInput = b & 0x40 ? in.Long() : (b >> 3) & 1;
        const LONG channel = infos[0].channel;
        const ASIOBool isInput = infos[0].isInput;
        // With both bits set the record is null, and the driver has to refuse. An ASE_OK would
        // leave the type at the guard pattern and fail below.
        const ASIOError r = mObject->getChannelInfo(b & 0x20 && (b & 0x10) ? nullptr : infos.data());
        ExpectResult(r, "getChannelInfo");
        CheckGuards(infos, 1, "getChannelInfo");
        const ASIOChannelInfo& info = infos[0];
        if (info.channel != channel || info.isInput != isInput)
            HostFail("getChannelInfo changed the channel the host asked about");
        if (r != ASE_OK)
            return;
        const LONG total = isInput != ASIOFalse ? mInputs : mOutputs;
        if (channel < 0 || channel >= total)
            HostFail("getChannelInfo answered for a channel the driver does not have");
        if (info.type != ASIOSTInt32LSB || (info.isActive != ASIOTrue && info.isActive != ASIOFalse))
            HostFail("getChannelInfo gave a type or an active flag out of range");
        if (!Terminated(info.name, sizeof info.name))
            HostFail("getChannelInfo gave a name without its terminator");
    }

    void ClockSources(HostInput& in)
    {
        const uint8_t b = in.U8();
        LONG room = b & 0x80 ? PickFrom(kOddLongs, in.U8()) : static_cast<LONG>(b % 16);
        if (room > 64)
            room = 64;
        const size_t entries = room > 0 ? static_cast<size_t>(room) : 0;
        auto clocks = WithGuards<ASIOClockSource>(entries);
        // The driver gets the room here and gives its count back in the same variable, so a
        // negative or zero room is passed on unchanged while the array has no entries.
        LONG count = room;
        // Bit 0x40 allows null pointers, 0x20 then drops the list and 0x10 the count. Byte 0x65
        // offers room for 5 but no list; byte 0x70 gives neither.
        const ASIOError r = mObject->getClockSources(b & 0x40 && (b & 0x20) ? nullptr : clocks.data(),
                                                     b & 0x40 && (b & 0x10) ? nullptr : &count);
        ExpectResult(r, "getClockSources");
        CheckGuards(clocks, entries, "getClockSources");
        if (r != ASE_OK)
            return;
        if (count < 0 || count > 12)
            HostFail("getClockSources gave a count past the list's record");
        // The count may be larger than the room the host offered, so only entries that exist in
        // the array are read.
        for (size_t i = 0; i < std::min(entries, static_cast<size_t>(count)); ++i)
            if (!Terminated(clocks[i].name, sizeof clocks[i].name))
                HostFail("getClockSources gave a name without its terminator");
    }

    void Future(HostInput& in)
    {
        const uint8_t b = in.U8();
        const LONG selector = b & 0x80 ? in.Long() : PickFrom(kSelectors, b);
        // The same record goes with every selector, including unknown ones, so a selector that
        // takes no monitor settings still gets a valid pointer.
        auto monitor = WithGuards<ASIOInputMonitor>(1);
        const uint8_t f = in.U8();
        monitor[0].input = f & 0x80 ? in.Long() : static_cast<LONG>(f % 6) - 1;
        monitor[0].output = f & 0x40 ? in.Long() : static_cast<LONG>((f >> 3) % 4);
        const uint8_t g = in.U8();
        monitor[0].gain = g & 0x80 ? in.Long() : PickFrom(kGains, g);
        monitor[0].pan = g & 0x40 ? in.Long() : PickFrom(kGains, g >> 3);
        monitor[0].state = f & 0x20 ? in.Long() : (f >> 2) & 1;
        // The copy includes the guard entries, so the one comparison after the call finds both a
        // changed field and a write past the record.
        const std::vector<ASIOInputMonitor> sent(monitor.begin(), monitor.end());
        ExpectResult(mObject->future(selector, f & 0x10 && (g & 0x20) ? nullptr : monitor.data()), "future");
        if (std::memcmp(monitor.data(), sent.data(), sent.size() * sizeof(ASIOInputMonitor)) != 0)
            HostFail("future wrote into the host's record");
        // Kept as the maximum of the whole session and never lowered, so a level that goes out
        // after a later, quieter request is still measured against the loudest one asked for.
        mGain = std::max<LONG>(mGain, monitor[0].gain);
    }

    void Queries(uint8_t what)
    {
        const bool nulls = what & 0x80;
        LONG a = 0, b = 0, c = 0, d = 0;
        // At most one pointer of each call is null and the others are good, so a driver that
        // checks only some of them is found out. Byte 13 passes all pointers, byte 139 the nulls.
        ExpectResult(mObject->getChannels(nulls ? nullptr : &a, &b), "getChannels");
        ExpectResult(mObject->getLatencies(&a, nulls ? nullptr : &b), "getLatencies");
        const ASIOError sizes = mObject->getBufferSize(&a, &b, nulls ? nullptr : &c, &d);
        ExpectResult(sizes, "getBufferSize");
        ASIOSamples position{};
        ASIOTimeStamp stamp{};
        ExpectResult(mObject->getSamplePosition(&position, nulls ? nullptr : &stamp), "getSamplePosition");
    }

    void Texts()
    {
        // The guard fill leaves no zero in the array, so a terminator found later was written by
        // the driver.
        auto name = WithGuards<char>(kDriverNameBytes);
        mObject->getDriverName(name.data());
        CheckGuards(name, kDriverNameBytes, "getDriverName");
        if (!Terminated(name.data(), kDriverNameBytes))
            HostFail("getDriverName gave a name without its terminator");
        auto text = WithGuards<char>(kErrorTextBytes);
        mObject->getErrorMessage(text.data());
        CheckGuards(text, kErrorTextBytes, "getErrorMessage");
        if (!Terminated(text.data(), kErrorTextBytes))
            HostFail("getErrorMessage gave a text without its terminator");
        mObject->getDriverVersion();
        // Neither call has an answer to check: a null has to be taken without a write, and a crash
        // is the only failure that shows.
        mObject->getDriverName(nullptr);
        mObject->getErrorMessage(nullptr);
    }

    // Levels go to an input of the device, and no louder than the largest gain a host asked for.
    void CheckMonitorWrites()
    {
        // Gain 0x20000000 is 0 dB: 0x10000000 gives about -6 dB and 0x7fffffff about +12 dB. The
        // clamp keeps 0 and negative gains away from the logarithm, and the last term allows for
        // rounding.
        const double loudest = 20.0 * std::log10(std::max<double>(std::clamp<LONG>(mGain, 1, 0x7fffffff), 1) /
                                                 double{0x20000000}) +
                               1e-9;
        for (const ParamWrite& w : mLibraries.state.writes)
        {
            if (w.parameter != kMonitorLevelsParameter)
                continue;
            if (w.levels.channel < 0 || w.levels.channel >= mDeviceInputs)
                HostFail("a monitor level went to an input the device does not have");
            // When the gain lies below the floor the floor itself is the bound, so a muted input
            // written at kMonitorFloorDb passes.
            for (double level : {w.levels.leftDb, w.levels.rightDb})
                if (!std::isfinite(level) || level < kMonitorFloorDb || level > std::max(loudest, kMonitorFloorDb))
                    HostFail("a monitor level is no level the gain allows");
        }
        // Cleared after each operation, so the next check sees only the writes made since.
        mLibraries.state.writes.clear();
    }

    // Optional because the machine and the process can be made only once the constructor has
    // booted the platform and loaded the driver, and must go before the shutdown, earlier than
    // members would on their own.
    std::optional<sim::VantorMachine> mMachine;
    sim::PluggedDevice mPlugged;
    std::optional<platform::Process> mHost;
    SystemDeviceIo mIo;
    SystemPackageRegistry mRegistry;
    FakeLibraries mLibraries;
    FakeDesktop mDesktop;
    BrevikASIO* mObject = nullptr;
    LONG mInputs = 0;
    LONG mOutputs = 0;
    LONG mGain = 0;
    LONG mDeviceInputs = 0; // the most inputs the object ever reported: the one device's
    std::vector<ASIOBufferInfo> mBuffers;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HostInput in(data, size);
    // Lives outside the call below, so its destructor runs after that has returned and has to keep
    // time moving by itself.
    HostSession session;
    // Time moves whenever the host can only wait for it: the driver's own delays and the
    // stream's halves come from the machine's clock.
    platform::testing::WhileTimeMoves([&] { session.Run(in); });
    return 0;
}
