// The control filter as any user-mode program can reach it: the input is a sequence of
// operations by up to three callers, each a process of 64 or 32 bits with a handle on the filter:
// opens, closes and process exits; property requests of every set and id with arbitrary lengths,
// contents and flags, some carrying the caller's event handles; ASIO buffer tables pointing into
// real memory of the caller of arbitrary sizes, and that memory given back; events created,
// closed, enabled and disabled; the engine serving blocks and reporting flags; the device
// stopped and started. Each input runs on a machine booted for it alone, with the driver loaded
// and one device started over the streaming-core doubles.
//
// After the sequence every handle is closed: then no caller page may be locked, no filter open
// and no pool block of the handles' making live; the device goes, the driver unloads and the
// machine shuts down, where the verifier reports whatever is still live. Any broken rule aborts
// (the verifier's default), so that the fuzzer keeps the input.
#include "Device/Streaming/Ks/AVStreamDevice.h"
#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Platform/Kernel/KernelMachine.h"
#include "Platform/KernelStreaming/KsMachine.h"
#include "Platform/Win32/Win32.h"
#include "Platform/Win32/Win32Machine.h"
#include "Simulation/Machine/CoreDoubles.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Simulation/Machine/StreamManagerDouble.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

using namespace control;

namespace
{
// ---- The input --------------------------------------------------------------------------------
class Bytes
{
public:
    Bytes(const uint8_t* data, size_t size) : mData(data), mLeft(size) {}
    bool Empty() const { return mLeft == 0; }
    uint8_t U8()
    {
        if (mLeft == 0)
            return 0;
        --mLeft;
        return *mData++;
    }
    uint16_t U16()
    {
        const uint16_t low = U8();
        return static_cast<uint16_t>(low | U8() << 8);
    }
    uint32_t U32()
    {
        const uint32_t low = U16();
        return low | static_cast<uint32_t>(U16()) << 16;
    }
    uint64_t U64()
    {
        const uint64_t low = U32();
        return low | static_cast<uint64_t>(U32()) << 32;
    }
    // Up to n bytes of the input into out; what the input no longer has stays as it was.
    void Take(uint8_t* out, size_t n)
    {
        n = std::min(n, mLeft);
        if (n == 0)
            return;
        std::memcpy(out, mData, n);
        mData += n;
        mLeft -= n;
    }

private:
    const uint8_t* mData;
    size_t mLeft;
};

// ---- What the input chooses from -----------------------------------------------------------------
// Sets the filter serves, and standard ones it does not.
constexpr GUID kKsPropertySetGeneral{
    0x1464EDA5, 0x6A8F, 0x11D1, {0x9A, 0xA7, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID kKsPropertySetPin{0x8C134960, 0x51AD, 0x11CF, {0x87, 0x8A, 0x94, 0xF8, 0x01, 0xC1, 0x00, 0x00}};
constexpr GUID kKsPropertySetTopology{
    0x720D4AC0, 0x7533, 0x11D0, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr GUID kKsPropertySetAudio{0x45FFAAA0, 0x6E1B, 0x11D0, {0xBC, 0xF2, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID kSets[] = {PROPSETID_DeviceControl, PROPSETID_AsioTransport, PROPSETID_AuxControl,
                          PROPSETID_MidiClient,    kKsPropertySetGeneral,   kKsPropertySetPin,
                          kKsPropertySetTopology,  kKsPropertySetAudio,     ksguid::KSEVENTSETID_AudioControlChange};
constexpr size_t kPrivateSets = 4;
constexpr ULONG kHighestId = 31; // past every item of the private sets
constexpr ULONG kFlags[] = {kGet,
                            kSet,
                            kGet,
                            kSet,
                            KSPROPERTY_TYPE_BASICSUPPORT,
                            kGet | KSPROPERTY_TYPE_TOPOLOGY,
                            kSet | KSPROPERTY_TYPE_TOPOLOGY,
                            kGet | kSet};
constexpr ULONG kRequestSizes[] = {sizeof(PropertyRequest), sizeof(IndexedPropertyRequest), sizeof(AuxRequest),
                                   sizeof(PropertyRequest) - 1, 0};
// Record sizes a caller of the other bitness, or a confused one, would send.
constexpr ULONG kOddDataSizes[] = {1, 4, 8, 16, 24, 260, 520, 2 * kAsioEventPairBytes, sizeof(ClockSourceList),
                                   sizeof(GainMatrixRecord) - 8};
// Handle values a 32-bit caller cannot widen back, and the ordinary start of a table.
constexpr ULONG_PTR kHandleBases[] = {0, 0x7FFFFFF0, 0x80000000, 0xFFFFFF00};

constexpr size_t kCallers = 3;
constexpr size_t kEventsPerCaller = 4;
constexpr size_t kRequestsInFlight = 4; // per caller: a slot still pending is cancelled before reuse
constexpr size_t kMaxDataBytes = 40000;
constexpr size_t kMaxUserBytes = 8u << 20; // per input, all callers
constexpr unsigned kMaxOperations = 96;
constexpr unsigned kMaxBlocksPerStep = 32;
constexpr ULONG64 kFirstPageEnd = 0x1000;
constexpr size_t kContentPrefix = 64; // input bytes at the start of a data buffer; the rest is one fill byte

// What each item asks of a data buffer, learnt from the driver itself: a request with no data
// is answered with the size the item needs.
using ItemKey = std::pair<size_t, ULONG>; // set, id | flags
std::map<ItemKey, ULONG> gMinData;

ULONG_PTR HandleBits(HANDLE h)
{
    return reinterpret_cast<ULONG_PTR>(h);
}

// CONTROL_FILTER_FUZZ_TRACE set: every operation and its answer on stderr, to read a finding.
const bool gTrace = std::getenv("CONTROL_FILTER_FUZZ_TRACE") != nullptr;

[[gnu::format(printf, 1, 2)]] void Trace(const char* format, ...)
{
    if (!gTrace)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "control filter fuzz: %s\n", what);
    std::abort();
}

// ---- One request kept until the driver is done with it ----------------------------------------
struct Io
{
    OVERLAPPED overlapped{};
    std::vector<uint8_t> request;
    std::vector<uint8_t> data;
    bool sent = false;
};

// ---- One user-mode program ----------------------------------------------------------------------
class Caller
{
public:
    Caller(platform::Bitness bitness, ULONG_PTR handleBase) : mProcess(bitness)
    {
        if (handleBase)
            mProcess.SetNextHandleValue(handleBase);
    }
    ~Caller() { Exit(); }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    bool Is32Bit() const { return mProcess.Is32Bit(); }
    bool IsOpen() const { return mFilter != INVALID_HANDLE_VALUE; }
    HANDLE Filter() const { return mFilter; }

    void Open(const std::u16string& path)
    {
        Close();
        win32::ProcessScope in(mProcess);
        mFilter = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    }

    // As the platform does when a handle closes: its requests still with the driver are
    // cancelled and finished first.
    void Close()
    {
        if (!IsOpen())
            return;
        {
            win32::ProcessScope in(mProcess);
            CloseHandle(mFilter);
        }
        mFilter = INVALID_HANDLE_VALUE;
        for (Io& io : mIo)
            io.sent = false;
    }

    // Everything the program holds is closed; then none of its pages may still be locked.
    void Exit()
    {
        Close();
        for (size_t i = 0; i < mEvents.size(); ++i)
            CloseEvent(i);
        mEvents.clear();
        if (mProcess.LockedPages() != 0)
            Fail("caller pages still locked after every handle closed");
        for (void* region : mRegions)
            mProcess.Free(region);
        mRegions.clear();
        mUserBytes = 0;
    }

    // ---- Requests --------------------------------------------------------------------------------
    // Sends on the next slot, cancelling what that slot still has pending.
    void Send(ULONG code, std::vector<uint8_t> request, std::vector<uint8_t> data)
    {
        if (!IsOpen())
            return;
        Io& io = mIo[mNextIo++ % mIo.size()];
        Finish(io, false);
        io.request = std::move(request);
        io.data = std::move(data);
        io.overlapped = {};
        win32::ProcessScope in(mProcess);
        DWORD returned = 0;
        const BOOL done =
            DeviceIoControl(mFilter, code, io.request.empty() ? nullptr : io.request.data(),
                            static_cast<DWORD>(io.request.size()), io.data.empty() ? nullptr : io.data.data(),
                            static_cast<DWORD>(io.data.size()), &returned, &io.overlapped);
        if (!done && GetLastError() == ERROR_IO_PENDING)
        {
            Trace("  pending\n");
            io.sent = true;
            return;
        }
        Trace("  status %08x, %u byte(s) back\n", static_cast<unsigned>(win32::LastNtStatus()), returned);
        CheckReturned(io, returned);
    }

    // Looks at (or cancels and waits for) the requests still pending.
    void Reap(bool cancel)
    {
        for (Io& io : mIo)
            Finish(io, !cancel);
    }

    // ---- Events -------------------------------------------------------------------------------
    void CreateEvent(bool manualReset)
    {
        if (mEvents.size() >= kEventsPerCaller)
            return;
        win32::ProcessScope in(mProcess);
        if (HANDLE h = CreateEventW(nullptr, manualReset, FALSE, nullptr))
            mEvents.push_back(h);
    }
    void CloseEvent(size_t i)
    {
        if (i >= mEvents.size() || !mEvents[i])
            return;
        win32::ProcessScope in(mProcess);
        CloseHandle(mEvents[i]);
        mEvents[i] = nullptr;
    }
    void DropClosedEvents() { std::erase(mEvents, nullptr); }
    HANDLE Event(size_t i) const { return mEvents.empty() ? nullptr : mEvents[i % mEvents.size()]; }

    // Enables an event of a set on the filter with one of two records the program keeps: the
    // record's address is what disables it again.
    void EnableEvent(const GUID& set, ULONG id, ULONG flags, HANDLE event, size_t record, ULONG size)
    {
        if (!IsOpen())
            return;
        KSEVENT request{set, id, flags};
        auto& data = mEventData[record % mEventData.size()];
        data.fill(0);
        const ULONG type = KSEVENTF_EVENT_HANDLE;
        std::memcpy(data.data(), &type, sizeof type);
        const ULONG_PTR bits = HandleBits(event);
        std::memcpy(data.data() + (Is32Bit() ? 4 : 8), &bits, Is32Bit() ? 4 : 8);
        win32::ProcessScope in(mProcess);
        DWORD returned = 0;
        DeviceIoControl(mFilter, IOCTL_KS_ENABLE_EVENT, &request, sizeof request, data.data(),
                        std::min<ULONG>(size, static_cast<ULONG>(data.size())), &returned, nullptr);
    }
    void DisableEvent(size_t record)
    {
        if (!IsOpen())
            return;
        win32::ProcessScope in(mProcess);
        DWORD returned = 0;
        DeviceIoControl(mFilter, IOCTL_KS_DISABLE_EVENT, mEventData[record % mEventData.size()].data(),
                        static_cast<DWORD>(sizeof(KSEVENTDATA)), nullptr, 0, &returned, nullptr);
    }

    // ---- Memory ---------------------------------------------------------------------------------
    uint8_t* Allocate(size_t bytes)
    {
        if (bytes == 0 || mUserBytes + bytes > kMaxUserBytes / kCallers)
            return nullptr;
        void* region = mProcess.Allocate(bytes);
        if (region)
        {
            mRegions.push_back(region);
            mUserBytes += bytes;
        }
        return static_cast<uint8_t*>(region);
    }
    // The program gives back memory the driver may still have locked.
    void Free(size_t i)
    {
        if (mRegions.empty())
            return;
        auto it = mRegions.begin() + static_cast<ptrdiff_t>(i % mRegions.size());
        mProcess.Free(*it);
        mRegions.erase(it);
    }

private:
    void Finish(Io& io, bool onlyIfDone)
    {
        if (!io.sent || !IsOpen())
            return;
        win32::ProcessScope in(mProcess);
        DWORD returned = 0;
        if (!GetOverlappedResult(mFilter, &io.overlapped, &returned, FALSE) &&
            GetLastError() == ERROR_IO_INCOMPLETE)
        {
            if (onlyIfDone)
                return;
            CancelIoEx(mFilter, &io.overlapped);
            GetOverlappedResult(mFilter, &io.overlapped, &returned, TRUE);
        }
        io.sent = false;
        CheckReturned(io, returned);
    }

    // A request that succeeded may not say it returned more than the caller's buffer holds (a
    // size query that fails with a warning does name the size it needs).
    static void CheckReturned(const Io& io, DWORD returned)
    {
        if (NT_SUCCESS(win32::LastNtStatus()) && returned > io.data.size())
            Fail("a request returned more bytes than its buffer holds");
    }

    platform::Process mProcess;
    HANDLE mFilter = INVALID_HANDLE_VALUE;
    std::array<Io, kRequestsInFlight> mIo;
    size_t mNextIo = 0;
    std::vector<HANDLE> mEvents;
    std::array<std::array<uint8_t, sizeof(KSEVENTDATA)>, 2> mEventData{};
    std::vector<void*> mRegions;
    size_t mUserBytes = 0;
};

// ---- One input's machine ----------------------------------------------------------------------
class Session
{
public:
    Session()
    {
        platform::Machine::SetViolationHook(nullptr); // a broken rule aborts, as the platform stops
        platform::Machine::Boot();
        sim::InstallPackage();
        if (sim::LoadDriver() != STATUS_SUCCESS)
            Fail("the driver did not load");
        if (sim::Plug(u"0001", &mPlugged) != STATUS_SUCCESS || mPlugged.controlPath.empty())
            Fail("the device did not start");
        mPoolBefore = LivePool();
    }

    ~Session()
    {
        for (auto& c : mCallers)
            c.reset();
        if (platform::ks::OpenFilters(mPlugged.device) != 0)
            Fail("a filter is still open after every handle closed");
        if (!mRestarted)
            CheckPool();
        if (platform::ks::IsDevicePresent(mPlugged.device))
            platform::ks::RemoveDevice(mPlugged.device);
        sim::UnloadDriver();
        platform::Machine::Shutdown();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Run(Bytes& in);

    // The data size each item asks for, for every set, id and access.
    void LearnItems()
    {
        platform::Process probe;
        HANDLE filter = nullptr;
        if (platform::ks::OpenFilter(probe, mPlugged.controlPath, &filter) != STATUS_SUCCESS)
            Fail("the control filter did not open");
        for (size_t s = 0; s < kPrivateSets; ++s)
            for (ULONG id = 0; id <= kHighestId; ++id)
                for (ULONG flags : {kGet, kSet})
                {
                    std::array<uint8_t, sizeof(AuxRequest)> request{};
                    PropertyRequest header{kSets[s], id, flags};
                    std::memcpy(request.data(), &header, sizeof header);
                    ULONG returned = 0;
                    if (platform::ks::DeviceIoControl(probe, filter, IOCTL_KS_PROPERTY, request.data(),
                                                      static_cast<ULONG>(request.size()), nullptr, 0,
                                                      &returned) == STATUS_BUFFER_OVERFLOW)
                        gMinData[{s, id | flags << 16}] = returned;
                }
        probe.CloseHandle(filter);
    }

private:
    // ---- The operations ----------------------------------------------------------------------------
    void Open(Bytes& in);
    void Property(Caller& c, Bytes& in);
    void MapBuffers(Caller& c, Bytes& in);
    void Events(Caller& c, Bytes& in);
    void Engine(Bytes& in);
    void Device(Bytes& in);

    // A handle for a request: one of the caller's events, a handle of another caller, its own
    // filter handle, none, or any value.
    HANDLE PickHandle(Caller& c, Bytes& in)
    {
        const uint8_t pick = in.U8();
        switch (pick % 8)
        {
        case 0:
        case 1:
        case 2:
            return c.Event(pick / 8);
        case 3:
            return nullptr;
        case 4:
            return c.Filter();
        case 5:
            for (auto& other : mCallers)
                if (other && other.get() != &c && other->Event(pick / 8))
                    return other->Event(pick / 8);
            return nullptr;
        default:
            return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(in.U32()));
        }
    }
    static void WriteHandle(std::vector<uint8_t>& data, size_t at, HANDLE h, bool narrow)
    {
        const size_t width = narrow ? 4 : 8;
        if (data.size() < at + width)
            return;
        const ULONG_PTR bits = HandleBits(h);
        std::memcpy(data.data() + at, &bits, width);
    }

    bool Started() const { return mPlugged.device && mPlugged.device->Started; }
    sim::AudioStreamManagerDouble* StreamManager()
    {
        AVStreamDevice* device = AVStreamDevice::FromKsDevice(mPlugged.device);
        return device ? static_cast<sim::AudioStreamManagerDouble*>(device->GetAudioStreamManager()) : nullptr;
    }

    static std::map<ULONG, size_t> LivePool()
    {
        std::map<ULONG, size_t> blocks;
        for (const platform::PoolTagUsage& u : platform::Machine::LivePool())
            if (u.blocks)
                blocks[u.tag] = u.blocks;
        return blocks;
    }
    // With every handle closed, the pool holds what it held before the first request. A device
    // started again has made its factories anew: the check is left to the shutdown then.
    void CheckPool()
    {
        const auto now = LivePool();
        if (now == mPoolBefore)
            return;
        for (const auto& [tag, blocks] : now)
        {
            const auto before = mPoolBefore.find(tag);
            const size_t had = before == mPoolBefore.end() ? 0 : before->second;
            if (blocks != had)
                std::fprintf(stderr, "pool tag %s: %zu block(s), %zu before\n", platform::TagText(tag).c_str(),
                             blocks, had);
        }
        Fail("pool blocks left behind by closed handles");
    }

    sim::CoreDoubles mCore;
    sim::PluggedDevice mPlugged;
    std::map<ULONG, size_t> mPoolBefore;
    bool mRestarted = false;
    std::array<std::unique_ptr<Caller>, kCallers> mCallers;
};

void Session::Run(Bytes& in)
{
    // Most programs start by opening the filter: the first caller has, so that a short input
    // already reaches the items.
    mCallers[0] = std::make_unique<Caller>(platform::Bitness::Bits64, 0);
    mCallers[0]->Open(mPlugged.controlPath);
    for (unsigned n = 0; n < kMaxOperations && !in.Empty(); ++n)
    {
        const uint8_t op = in.U8();
        if (op % 16 == 0)
        {
            Open(in);
            continue;
        }
        if (op % 16 == 1)
        {
            Engine(in);
            continue;
        }
        if (op % 16 == 2)
        {
            Device(in);
            continue;
        }
        // The high bits name the caller.
        Caller* c = mCallers[(op >> 4) % kCallers].get();
        if (!c)
            continue;
        switch (op % 16)
        {
        case 3:
            c->Close();
            break;
        case 4:
            c->Exit();
            break;
        case 5:
        case 6:
            MapBuffers(*c, in);
            break;
        case 7:
            c->Free(in.U8());
            break;
        case 8:
        case 9:
            Events(*c, in);
            break;
        case 10:
            c->Reap(in.U8() & 1);
            break;
        default:
            Property(*c, in);
            break;
        }
    }
}

void Session::Open(Bytes& in)
{
    const uint8_t how = in.U8();
    auto& slot = mCallers[(how & 3) % kCallers];
    // A new program now and then; else the program opens the filter again.
    if (!slot || (how & 0x80))
    {
        slot.reset();
        const auto bitness = (how & 0x04) ? platform::Bitness::Bits32 : platform::Bitness::Bits64;
        slot = std::make_unique<Caller>(bitness, kHandleBases[(how >> 3) % std::size(kHandleBases)]);
    }
    slot->Open(mPlugged.controlPath);
    Trace("open %zu (%s): %s\n", (how & 3) % kCallers, slot->Is32Bit() ? "32-bit" : "64-bit",
          slot->IsOpen() ? "open" : "refused");
}

void Session::Property(Caller& c, Bytes& in)
{
    const uint8_t which = in.U8();
    GUID set{};
    size_t setIndex = which % (std::size(kSets) + 1);
    if (setIndex < std::size(kSets))
        set = kSets[setIndex];
    else
        in.Take(reinterpret_cast<uint8_t*>(&set), sizeof set);
    const uint8_t idByte = in.U8();
    const ULONG id = idByte < 0xF0 ? idByte % (kHighestId + 1) : in.U32();
    // The accesses the item has come first, so that most requests reach a handler.
    const uint8_t flagByte = in.U8();
    ULONG flags = flagByte < 0xF8 ? kFlags[flagByte % std::size(kFlags)] : in.U32();
    if (flagByte < 0xF8 && flagByte % std::size(kFlags) < 2 && setIndex < kPrivateSets)
    {
        ULONG offered[2];
        size_t count = 0;
        for (ULONG access : {kGet, kSet})
            if (gMinData.count({setIndex, id | access << 16}))
                offered[count++] = access;
        if (count)
            flags = offered[(flagByte % std::size(kFlags)) % count];
    }

    // The request: the header, then the bytes an indexed or auxiliary request carries.
    const uint8_t requestSize = in.U8();
    std::vector<uint8_t> request(requestSize < 0xC0 ? kRequestSizes[requestSize % std::size(kRequestSizes)]
                                                    : requestSize % 0x80);
    {
        std::array<uint8_t, sizeof(AuxRequest)> full{};
        PropertyRequest header{set, id, flags};
        std::memcpy(full.data(), &header, sizeof header);
        in.Take(full.data() + sizeof header, in.U8() % (full.size() - sizeof header + 1));
        for (size_t i = 0; i < request.size(); ++i)
            request[i] = i < full.size() ? full[i] : 0;
    }

    // The data: the size the item asks for, a little less or more, none, or any size.
    ULONG need = 4;
    if (setIndex < kPrivateSets)
        if (auto it = gMinData.find({setIndex, id | (flags & (kGet | kSet)) << 16}); it != gMinData.end())
            need = it->second;
    const uint8_t sizeByte = in.U8();
    size_t size;
    switch (sizeByte % 8)
    {
    case 0:
    case 1:
        size = need;
        break;
    case 2:
        size = need ? need - 1 : 0;
        break;
    case 3:
        size = need + sizeByte / 8;
        break;
    case 4:
        size = 0;
        break;
    case 5:
        size = kOddDataSizes[(sizeByte / 8) % std::size(kOddDataSizes)];
        break;
    case 6:
        size = in.U8();
        break;
    default:
        size = in.U16() % kMaxDataBytes;
        break;
    }
    std::vector<uint8_t> data(size, in.U8());
    in.Take(data.data(), std::min<size_t>(data.size(), in.U8() % (kContentPrefix + 1)));

    // Handles where the event items read them: one at the start, or a pair, in the caller's
    // width or the other one.
    const uint8_t handles = in.U8();
    const bool narrow = c.Is32Bit() != ((handles & 4) != 0);
    switch (handles % 4)
    {
    case 1:
        WriteHandle(data, 0, PickHandle(c, in), narrow);
        break;
    case 2:
        WriteHandle(data, 0, PickHandle(c, in), narrow);
        WriteHandle(data, narrow ? 4 : 8, PickHandle(c, in), narrow);
        break;
    default:
        break;
    }
    Trace("property set %zu id %u flags %x: request %zu, data %zu byte(s)\n", setIndex, id, flags, request.size(),
          data.size());
    c.Send(IOCTL_KS_PROPERTY, std::move(request), std::move(data));
}

void Session::MapBuffers(Caller& c, Bytes& in)
{
    const uint8_t how = in.U8();
    const bool input = how & 1;
    const bool narrow = c.Is32Bit() != ((how & 2) != 0); // now and then the other layout
    const ULONG channels = 1 + in.U8() % kAsioChannels;
    const ULONG frames = 1 + in.U16() % 4200;
    uint8_t* memory = c.Allocate(size_t{channels} * 2 * frames * kAsioSampleBytes);

    ULONG64 buffers[kAsioBuffers] = {};
    if (memory)
    {
        // Which of the channels' buffers the table names.
        const ULONG64 mask = (how & 4) ? in.U64() : ~ULONG64{0};
        for (ULONG i = 0; i < 2 * channels; ++i)
            if (mask & (ULONG64{1} << i))
                buffers[i] = reinterpret_cast<ULONG_PTR>(memory + size_t{i} * frames * kAsioSampleBytes);
    }
    // A few pointers moved: to another buffer, past the memory, or anywhere.
    for (unsigned n = (how >> 3) % 4; n > 0; --n)
    {
        const uint8_t at = in.U8() % kAsioBuffers;
        switch (in.U8() % 4)
        {
        case 0:
            buffers[at] = 0;
            break;
        case 1:
            buffers[at] = buffers[in.U8() % kAsioBuffers];
            break;
        case 2:
            buffers[at] = memory ? reinterpret_cast<ULONG_PTR>(memory) + in.U32() : 0;
            break;
        default:
            // Not in the first page: the stand-in's MDL arithmetic cannot take such an address.
            buffers[at] = std::max<ULONG64>(narrow ? in.U32() : in.U64(), kFirstPageEnd);
            break;
        }
    }
    ULONG half = frames * kAsioSampleBytes;
    switch ((how >> 5) % 4)
    {
    case 1:
        half -= std::min<ULONG>(half, in.U8());
        break;
    case 2:
        half += in.U8();
        break;
    case 3:
        half = in.U32();
        break;
    default:
        break;
    }

    std::vector<uint8_t> table(narrow ? sizeof(AsioBufferTable32) : sizeof(AsioBufferTable));
    for (ULONG i = 0; i < kAsioBuffers; ++i)
        std::memcpy(table.data() + i * (narrow ? 4 : 8), &buffers[i], narrow ? 4 : 8);
    std::memcpy(table.data() + (narrow ? offsetof(AsioBufferTable32, halfSizeBytes)
                                       : offsetof(AsioBufferTable, halfSizeBytes)),
                &half, sizeof half);
    if (how & 0x80)
        table.resize(in.U16() % 600);
    const PropertyRequest request{PROPSETID_AsioTransport,
                                  input ? asio_transport::kInputBuffers : asio_transport::kOutputBuffers, kSet};
    std::vector<uint8_t> header(sizeof request);
    std::memcpy(header.data(), &request, sizeof request);
    Trace("%s buffers: %u channel(s) of %u frame(s), half %u bytes, %zu-byte table\n", input ? "input" : "output",
          channels, frames, half, table.size());
    c.Send(IOCTL_KS_PROPERTY, std::move(header), std::move(table));
}

void Session::Events(Caller& c, Bytes& in)
{
    const uint8_t what = in.U8();
    Trace("events %u\n", what % 5);
    switch (what % 5)
    {
    case 0:
        c.CreateEvent(what & 0x10);
        break;
    case 1:
        c.CloseEvent(what >> 4);
        break;
    case 2:
    {
        // The filter's event sets, with any id, flags and record size.
        static constexpr GUID kEventSets[] = {PROPSETID_DeviceControl, PROPSETID_AuxControl, PROPSETID_MidiClient,
                                              PROPSETID_AsioTransport};
        const GUID& set = kEventSets[(what >> 3) % std::size(kEventSets)];
        const uint8_t id = in.U8();
        const uint8_t flags = in.U8();
        const ULONG ksFlags = flags < 0xF0 ? KSEVENT_TYPE_ENABLE : flags;
        const ULONG size = (what & 0x80) ? in.U8() % (sizeof(KSEVENTDATA) + 1)
                                         : (c.Is32Bit() ? kKsEventData32Size : sizeof(KSEVENTDATA));
        c.EnableEvent(set, id < 0xF0 ? id % 2 : id, ksFlags, PickHandle(c, in), what >> 6, size);
        break;
    }
    case 3:
        c.DisableEvent(what >> 4);
        break;
    default:
        c.DropClosedEvents();
        break;
    }
}

void Session::Engine(Bytes& in)
{
    sim::AudioStreamManagerDouble* engine = Started() ? StreamManager() : nullptr;
    const uint8_t what = in.U8();
    if (!engine)
        return;
    Trace("engine %u\n", what % 4);
    switch (what % 4)
    {
    case 0:
    case 1:
        for (unsigned n = 1 + (what >> 2) % kMaxBlocksPerStep; n > 0; --n)
            engine->RunBlock();
        break;
    case 2:
        engine->ReportFlags(in.U8() & 0x0F ? in.U8() : in.U32());
        break;
    default:
        engine->ChangeConfiguration();
        break;
    }
    platform::Machine::RunUntilIdle();
}

void Session::Device(Bytes& in)
{
    const uint8_t what = in.U8();
    if (!platform::ks::IsDevicePresent(mPlugged.device))
        return;
    Trace("device %s\n", Started() && (what & 1) ? "stop" : "start");
    mRestarted = true;
    if (Started() && (what & 1))
        platform::ks::StopDevice(mPlugged.device);
    else if (!Started())
        platform::ks::StartDevice(mPlugged.device);
    platform::Machine::RunUntilIdle();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (gMinData.empty())
    {
        Session learn;
        learn.LearnItems();
        if (gMinData.empty())
            Fail("no item asked for data");
    }
    Bytes in(data, size);
    Session session;
    session.Run(in);
    return 0;
}
