// What Asiolink reads and did not write: the package's registry values ("DriverName",
// "SoftwarePath", "DeviceInterfaceLib", "ControlPanelApp", each device's "LastPath" and the
// class's server path), set by the input before the object is made, of any type and length and
// with or without their terminators; the client library's device list and information records, of
// any count and size; and the control filter's answers (device records, driver version, rates,
// buffer sizes, clock lists, latencies, channel infos and status bits) as the object reads them,
// the filter's own answers cut, patched or replaced by the input. Each input runs on a machine
// booted for it alone, with the driver loaded and one virtual VANTOR 8 plugged; a host process
// makes the object and goes through the published order, with the library reporting devices.
//
// Input: registry records, then the library's list, then rules for the filter's answers, then
// the host's choices (time streamed, reports from the library).
//
// Checked: every answer is an ASIO result; the driver's name, error text, channel infos, clock
// lists and the paths the object hands on (the client library's, the panel's) stay within their
// buffers and terminated; channel counts never pass the driver's maps; the host's buffers are the
// size asked; once the object is released the host holds no handle or locked page and no filter
// is open.
#include "Device/ASIO/Common/AsiolinkTestSupport.h"
#include "Device/ASIO/Common/BrevikAsio.h"
#include "Device/ASIO/Common/PackageRegistry.h"
#include "Device/ASIO/Common/SystemEnvironment.h"

#include "Platform/Base/RegistryTypes.h"
#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/Kernel/RegistryView.h"
#include "Platform/KernelStreaming/KsMachine.h"
#include "Platform/Win32/Win32Machine.h"
#include "Simulation/Machine/SimulatedMachine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace
{
using namespace asiolink;
using namespace asiolink::test;
using platform::Bitness;

// Aborts so that the fuzzer records the current input as a crash and keeps it for replay. Code
// after a call may rely on the check having held.
[[noreturn]] void ReadsFail(const char* what)
{
    std::fprintf(stderr, "read values fuzz: %s\n", what);
    std::abort();
}

// A cursor over the fuzzer's bytes that turns them into decisions. Once the bytes run out, numbers
// read as zero and blocks come back short, so an input of any length gives a complete run. It does
// not own the bytes.
class ReadsInput
{
public:
    ReadsInput(const uint8_t* data, size_t size) : mData(data), mLeft(size) {}
    uint8_t U8()
    {
        if (mLeft == 0)
            return 0;
        --mLeft;
        return *mData++;
    }
    uint16_t U16()
    {
        // The low byte is read in a statement of its own because the order of two reads within one
        // expression is not fixed. The bytes 34 12 give 0x1234 on every compiler.
        const uint16_t low = U8();
        return static_cast<uint16_t>(low | U8() << 8);
    }
    uint32_t U32()
    {
        const uint32_t low = U16();
        return low | static_cast<uint32_t>(U16()) << 16;
    }
    std::vector<uint8_t> Take(size_t n)
    {
        // Asking for 40 bytes with 10 left gives 10, so callers must use the size of the result
        // and not the size they asked for.
        n = std::min(n, mLeft);
        std::vector<uint8_t> out(mData, mData + n);
        mData += n;
        mLeft -= n;
        return out;
    }

private:
    const uint8_t* mData;
    size_t mLeft;
};

// The error codes are consecutive numbers from ASE_NotPresent up to ASE_NoMemory, so a range check
// covers them. The two success codes lie outside that range.
bool IsAsioAnswer(ASIOError e)
{
    return e == ASE_OK || e == ASE_SUCCESS || (e >= ASE_NotPresent && e <= ASE_NoMemory);
}

void CheckAnswer(ASIOError e, const char* call)
{
    if (!IsAsioAnswer(e))
    {
        std::fprintf(stderr, "read values fuzz: %s answered %d\n", call, static_cast<int>(e));
        std::abort();
    }
}

constexpr size_t kReadsGuard = 16;
constexpr uint8_t kReadsGuardByte = 0x5A;

// A host array of `entries` with guard bytes past its end.
template <typename T>
struct HostArray
{
    // The entries are filled with the guard byte as well as the tail. As it is not zero, a text
    // buffer starts without a terminator, and a call that forgets to write one is noticed.
    explicit HostArray(size_t entries) : count(entries), bytes(entries * sizeof(T) + kReadsGuard, kReadsGuardByte) {}
    T* data() { return reinterpret_cast<T*>(bytes.data()); }
    T& operator[](size_t i) { return data()[i]; }
    void CheckGuard(const char* what) const
    {
        // Starts at the first byte after the last entry, so writes inside the array are never
        // reported.
        for (size_t i = count * sizeof(T); i < bytes.size(); ++i)
            if (bytes[i] != kReadsGuardByte)
            {
                std::fprintf(stderr, "read values fuzz: %s wrote past the host's buffer\n", what);
                std::abort();
            }
    }
    size_t count;
    std::vector<uint8_t> bytes;
};

// ---- the registry -------------------------------------------------------------------------
const std::u16string kClassServerKey =
    u"\\Registry\\Machine\\Software\\Classes\\CLSID\\{cbd765d0-3e45-4fce-807f-207e980055d5}\\InprocServer32";

// Names one registry value the object reads. The flags choose the key: the server key, the plugged
// device's instance key or, with neither set, the package key. The view says whether the 32-bit or
// 64-bit side is written.
struct ValueSpot
{
    Bitness view;
    const char16_t* name;
    bool instanceKey;
    bool serverKey;
};

// SetValues picks an entry by a remainder of 8, so the number of entries and that remainder must
// change together. Reordering them changes what saved inputs mean.
constexpr ValueSpot kSpots[] = {
    {Bitness::Bits32, u"DriverName", false, false},
    {Bitness::Bits32, u"SoftwarePath", false, false},
    {Bitness::Bits64, u"SoftwarePath", false, false},
    {Bitness::Bits64, u"DeviceInterfaceLib", false, false},
    {Bitness::Bits32, u"ControlPanelApp", false, false},
    {Bitness::Bits32, u"LastPath", true, false},
    {Bitness::Bits64, u"", false, true},
    {Bitness::Bits32, u"DeviceInterfaceLib", false, false},
};
// Indexed by three bits of the input, so it needs exactly eight entries. REG_SZ stands twice to
// make the ordinary type come up more often.
constexpr ULONG kValueTypes[] = {REG_SZ, REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_BINARY, REG_DWORD, REG_NONE, REG_QWORD};

// ---- the client library ---------------------------------------------------------------------
// One listed record and the information record the library gives for it.
struct ListedRecord
{
    DeviceId id;
    int infoKind = 0; // 0 the VANTOR 8's, 1 the input's bytes, 2 refused, 3 the VANTOR 8's with another instance
    // Used for kind 1 only. It may be shorter than a full information record, in which case the
    // rest of the caller's buffer is left as it was.
    std::vector<uint8_t> info;
};

// Kept apart from the library object, which the code under test owns and may drop or make again.
// The session can thus still read the connections, paths and levels afterwards.
struct ReadsLibraryState
{
    bool finds = true;
    ULONG valueType = 16;
    std::vector<uint8_t> payload;
    std::vector<ListedRecord> records;
    // Holds its own copy of the device id, since a report may come long after the connecting call
    // returned. The context pointer is only passed back, never looked into.
    struct Connection
    {
        DeviceId device;
        AttachedCallback callback;
        void* context;
    };
    std::vector<Connection> connections;
    std::vector<std::string> paths;
    std::vector<MonitorLevels> levels;
};

class ReadsLibrary final : public ClientLibrary
{
public:
    explicit ReadsLibrary(ReadsLibraryState& state) : mState(state) {}
    LONG FindDevices(std::vector<std::uint8_t>* payload, ULONG* valueType) override
    {
        if (!mState.finds)
            return -1;
        *payload = mState.payload;
        *valueType = mState.valueType;
        // The count comes from the records and not from the payload. The payload can hold wrong
        // size fields or a tail, so the object may find that the count and the bytes disagree.
        return static_cast<LONG>(mState.records.size());
    }
    LONG GetDeviceInfo(const DeviceId& device, std::uint8_t* info) override
    {
        // Matched by the exact bytes of the id, and the first match answers when two records are
        // equal. An id that was cut differently from the payload finds nothing and is refused.
        for (const ListedRecord& r : mState.records)
        {
            if (r.id != device)
                continue;
            switch (r.infoKind)
            {
            case 0:
            case 3:
                std::memcpy(info + kDeviceInfoIdOffset, kVantor8DeviceBytes, kDeviceIdBytes);
                std::memcpy(info + kDeviceInfoInstanceOffset, kVantor8InstanceBytes, kDeviceIdBytes);
                // Changes one bit of the instance, so the record has the right device id but names
                // an instance other than the plugged one.
                if (r.infoKind == 3)
                    info[kDeviceInfoInstanceOffset + 15] ^= 1;
                return 0;
            case 1:
                // The copy is limited to the size of the caller's record, however many bytes the
                // input supplied.
                if (!r.info.empty())
                    std::memcpy(info, r.info.data(), std::min<size_t>(r.info.size(), kDeviceInfoBytes));
                return 0;
            default:
                return -1;
            }
        }
        return -1;
    }
    LONG ConnectDevice(const DeviceId& device, AttachedCallback callback, void* context) override
    {
        // Nothing is merged: connecting a device twice leaves two entries, and each disconnect
        // removes one.
        mState.connections.push_back({device, callback, context});
        return 0;
    }
    LONG DisconnectDevice(const DeviceId& device) override
    {
        for (auto it = mState.connections.begin(); it != mState.connections.end(); ++it)
            if (it->device == device)
            {
                // Erasing invalidates the iterator, so the loop is left at once.
                mState.connections.erase(it);
                return 0;
            }
        return -1;
    }
    LONG SetBoolParam(const DeviceId&, LONG, bool) override { return 0; }
    LONG SetLevelsParam(const DeviceId&, LONG, const MonitorLevels& levels) override
    {
        // Only recorded here. Run checks the channel and both levels of each entry once the
        // monitor call is done.
        mState.levels.push_back(levels);
        return 0;
    }

private:
    ReadsLibraryState& mState;
};

class ReadsLibraries final : public ClientLibraries
{
public:
    ReadsLibraryState state;
    std::unique_ptr<ClientLibrary> Make(const char* path) override
    {
        // The search stops at kValueBytes, so a path without a terminator is reported and not read
        // past its buffer. A null path is allowed and recorded as empty.
        if (path && ::strnlen(path, kValueBytes) >= kValueBytes)
            ReadsFail("the client library's path came without its terminator");
        state.paths.push_back(path ? path : "");
        // The library refers to the state in this object, so this object must outlive every
        // library it hands out.
        return std::make_unique<ReadsLibrary>(state);
    }
};

// ---- the control filter ---------------------------------------------------------------------
struct AnswerSpot
{
    const GUID* set;
    ULONG id;
};

// A rule chooses its request by a remainder of this table's size, so adding an entry widens what
// can be altered but also shifts the meaning of saved inputs.
constexpr AnswerSpot kAnswerSpots[] = {
    {&control::PROPSETID_DeviceControl, control::device_control::kDescription},
    {&control::PROPSETID_DeviceControl, control::device_control::kDriverVersion},
    {&control::PROPSETID_DeviceControl, control::device_control::kRateEntry},
    {&control::PROPSETID_DeviceControl, control::device_control::kRateByIndex},
    {&control::PROPSETID_DeviceControl, control::device_control::kBufferSize},
    {&control::PROPSETID_DeviceControl, control::device_control::kSampleRate},
    {&control::PROPSETID_AsioTransport, control::asio_transport::kClockSources},
    {&control::PROPSETID_AsioTransport, control::asio_transport::kBufferSizes},
    {&control::PROPSETID_AsioTransport, control::asio_transport::kLatencies},
    {&control::PROPSETID_AsioTransport, control::asio_transport::kInputChannelInfo},
    {&control::PROPSETID_AsioTransport, control::asio_transport::kOutputChannelInfo},
    {&control::PROPSETID_AsioTransport, control::asio_transport::kStatusBits},
    {&control::PROPSETID_AsioTransport, control::asio_transport::kHalfDone},
    {&control::PROPSETID_AsioTransport, control::asio_transport::kCanSampleRate},
    {&control::PROPSETID_AsioTransport, control::asio_transport::kStart},
};
// Values on and around likely limits, such as 12 and 13 or 31, 32 and 33, along with the extremes
// of a signed and an unsigned word and two ordinary rates. Random bytes would seldom hit them.
constexpr ULONG kOddWords[] = {0,  1,  2,   4,   12,  13,  31,         32,         33,    64,
                               96, 128, 129, 255, 256, 2048, 0xFFFFFFFF, 0x80000000, 44100, 48000};

// Changes the filter's answers to one kind of request, from its `first` call on for `calls`
// calls (0: every one after).
struct AnswerRule
{
    size_t spot = 0;
    unsigned first = 0;
    unsigned calls = 0;
    uint8_t mode = 0; // 0 refused, 1 bytes patched in, 2 answer replaced, 3 one word set
    size_t offset = 0;
    std::vector<uint8_t> bytes;
    ULONG word = 0;
    // Counts the matching requests, including those outside the window. With first 2 and calls 3,
    // the requests numbered 2, 3 and 4 from zero are changed.
    unsigned seen = 0;
};

// Stands between the object and the real control filter. Requests still reach the filter, and the
// rules then alter what the object gets to see.
class FilterAnswers final : public DeviceIo
{
public:
    unsigned failOpens = 0; // the first opens fail
    // The default is a number the count of opens does not reach in a run, so no single open is
    // singled out.
    unsigned failOpenAt = ~0u;
    std::vector<AnswerRule> rules;

    HANDLE Open(const char* path) override
    {
        if (::strnlen(path, kValueBytes) >= kValueBytes)
            ReadsFail("a control filter path came without its terminator");
        std::lock_guard g(mLock);
        // Counts opens of all paths together, including failed ones. An open failed here never
        // reaches the system, so it leaves no handle to close.
        const unsigned n = mOpens++;
        if (n < failOpens || n == failOpenAt)
            return INVALID_HANDLE_VALUE;
        return mSystem.Open(path);
    }
    bool Property(HANDLE device, void* request, DWORD requestBytes, void* data, DWORD dataBytes) override
    {
        // The request goes through before any rule applies, so the filter acts on it even when the
        // object is then told it failed. The lock is taken only afterwards, so a slow request does
        // not hold up other threads.
        bool answered = mSystem.Property(device, request, requestBytes, data, dataBytes);
        control::PropertyRequest asked{};
        // Copied into a zeroed record and limited to its size, since the caller's request may be
        // shorter or longer than the part compared here.
        std::memcpy(&asked, request, std::min<size_t>(requestBytes, sizeof asked));
        std::lock_guard g(mLock);
        // Rules apply in list order to the same answer. A refusal by one can be turned back into
        // success by a later one that patches bytes.
        for (AnswerRule& rule : rules)
        {
            const AnswerSpot& spot = kAnswerSpots[rule.spot];
            if (asked.Set != *spot.set || asked.Id != spot.id)
                continue;
            const unsigned n = rule.seen++;
            if (n < rule.first || (rule.calls && n >= rule.first + rule.calls))
                continue;
            auto* out = static_cast<uint8_t*>(data);
            switch (rule.mode)
            {
            case 0:
                answered = false;
                break;
            case 1:
                // The position wraps at the end of the answer: with 12 bytes and offset 250,
                // patching starts at 250 % 12 = 10 and goes on through 11, 0 and 1. The buffer
                // check also prevents a remainder by zero.
                if (dataBytes && out)
                    for (size_t i = 0; i < rule.bytes.size(); ++i)
                        out[(rule.offset + i) % dataBytes] = rule.bytes[i];
                // Reported as success even if the filter refused, so the object has to cope with
                // content the filter never gave.
                answered = true;
                break;
            case 2:
                if (dataBytes && out)
                {
                    // Cleared first, so a replacement shorter than the answer is followed by
                    // zeros. A longer one is cut.
                    std::memset(out, 0, dataBytes);
                    if (!rule.bytes.empty())
                        std::memcpy(out, rule.bytes.data(), std::min<size_t>(rule.bytes.size(), dataBytes));
                }
                answered = true;
                break;
            default:
                if (dataBytes >= sizeof(ULONG) && out)
                    std::memcpy(out + (rule.offset * 4) % (dataBytes - sizeof(ULONG) + 1), &rule.word, sizeof rule.word);
                answered = true;
                break;
            }
        }
        return answered;
    }
    void Close(HANDLE device) override { mSystem.Close(device); }

private:
    SystemDeviceIo mSystem;
    std::mutex mLock; // guards the counts: requests come on the host's and the driver's threads
    unsigned mOpens = 0;
};

// The host side does nothing with the audio. It says yes only to the time info question and
// answers zero to every other message. Being static, the table outlives any object that was given
// its address.
ASIOCallbacks gReadsCallbacks{
    [](LONG, ASIOBool) {},
    [](ASIOSampleRate) {},
    [](LONG selector, LONG, void*, double*) -> LONG { return selector == kAsioSupportsTimeInfo ? 1 : 0; },
    [](ASIOTime*, LONG, ASIOBool) -> ASIOTime* { return nullptr; },
};

// One complete machine for one input. The constructor boots it, Prepare sets up what the object
// will read, Run makes and uses the object, and the destructor takes everything down again.
// Prepare must come before Run, as the object reads its settings while it is made and initialised.
class ReadsSession
{
public:
    ReadsSession()
    {
        platform::Machine::SetViolationHook(nullptr); // a broken rule aborts, as the platform stops
        platform::Machine::Boot();
        sim::InstallPackage();
        // A failure during setup does not depend on the input, which has not been read yet. It
        // aborts at once so that it cannot pass for an uneventful run.
        if (sim::LoadDriver() != STATUS_SUCCESS)
            ReadsFail("the driver did not load");
        mMachine.emplace();
        if (mMachine->PlugVantor8(kVantor8Instance, &mPlugged) != STATUS_SUCCESS)
            ReadsFail("the device did not start");
        mHost.emplace(Bitness::Bits64);
        // The server path the COM registration would hold for this module.
        platform::RegistryView(Bitness::Bits64)
            .SetString(kClassServerKey, u"", u"C:\\Program Files\\Quenmark\\VANTOR 8\\Asiolink.dll");
        // Many inputs run in one process. Resetting before the object is made keeps values cached
        // under an earlier input from reaching this one, so a crash can be replayed by itself.
        ResetAsiolinkCachesForTests();
    }

    ~ReadsSession()
    {
        // Teardown can wait on the machine's clock, so time has to move meanwhile. The object goes
        // first, inside its host process, and the device is unplugged only once that scope has
        // ended.
        platform::testing::WhileTimeMoves(
            [this]
            {
                {
                    win32::ProcessScope in(*mHost);
                    // Does nothing after a complete run, since Run has already released the object
                    // and cleared the pointer.
                    Release();
                }
                mMachine->Unplug(mPlugged);
                mMachine.reset();
            });
        platform::Machine::RunUntilIdle();
        mHost.reset();
        sim::UnloadDriver();
        platform::Machine::Shutdown();
    }
    ReadsSession(const ReadsSession&) = delete;
    ReadsSession& operator=(const ReadsSession&) = delete;

    // The three steps consume the input one after another, and Run takes what is left. Their order
    // is part of the input format.
    void Prepare(ReadsInput& in)
    {
        SetValues(in);
        List(in);
        Answers(in);
    }

    // Makes the calls a host would make, in order. The bits of the plan byte choose the optional
    // steps: reports before init, after init and while streaming, a rate change and its value, the
    // monitored input and the clock reference.
    void Run(ReadsInput& in)
    {
        win32::ProcessScope scope(*mHost);
        const uint8_t plan = in.U8();
        mObject = new BrevikASIO(nullptr, {&mFilters, &mRegistry, &mLibraries, &mDesktop});
        // This is the reference that Release gives back, after which the object must be gone.
        mObject->NonDelegatingAddRef();
        if (plan & 1)
            Report(in);
        Texts();
        // Only the type of the answer is checked. The calls below are made even if init failed, so
        // each must also give a proper result on an object that was not initialised.
        const ASIOBool initialised = mObject->init(nullptr);
        if (initialised != ASIOTrue && initialised != ASIOFalse)
            ReadsFail("init answered no boolean");
        Texts();
        // Minus one lies outside the range CheckCounts accepts, so the call must write both counts
        // even when it answers an error.
        LONG inputs = -1, outputs = -1;
        CheckAnswer(mObject->getChannels(&inputs, &outputs), "getChannels");
        CheckCounts(inputs, outputs);
        if (plan & 2)
        {
            Report(in);
            // Read again because the report can change which devices are joined, and the loop
            // below relies on current counts.
            CheckAnswer(mObject->getChannels(&inputs, &outputs), "getChannels");
            CheckCounts(inputs, outputs);
        }
        for (const bool input : {true, false})
            for (LONG c = 0; c <= (input ? inputs : outputs); ++c)
                ChannelInfo(input, c);
        LONG minimum = 0, maximum = 0, preferred = 0, granularity = 0;
        CheckAnswer(mObject->getBufferSize(&minimum, &maximum, &preferred, &granularity), "getBufferSize");
        LONG inLatency = 0, outLatency = 0;
        CheckAnswer(mObject->getLatencies(&inLatency, &outLatency), "getLatencies");
        ASIOSampleRate rate = 0;
        const ASIOError rateAnswer = mObject->getSampleRate(&rate);
        CheckAnswer(rateAnswer, "getSampleRate");
        if (rateAnswer == ASE_OK && (!std::isfinite(rate) || rate < 0))
            ReadsFail("getSampleRate gave no real rate");
        CheckAnswer(mObject->canSampleRate(48000.0), "canSampleRate");
        if (plan & 4)
            CheckAnswer(mObject->setSampleRate(plan & 8 ? 48000.0 : 44100.0), "setSampleRate");
        // First with room for a full list, then for one entry, so that a longer list must be cut
        // to the host's array.
        ClockSources(12);
        ClockSources(1);
        CheckAnswer(mObject->setClockSource(plan >> 7), "setClockSource");

        // The driver's answer may have been altered. A size that is zero, negative or above 8192
        // is replaced by 256, which bounds the memory the run asks for.
        const LONG frames = preferred > 0 && preferred <= 8192 ? preferred : 256;
        // Streaming is tried only with buffers in place. If they are refused, the run goes on to
        // the later calls, which must answer all the same.
        if (Buffers(inputs, outputs, frames))
        {
            CheckAnswer(mObject->start(), "start");
            platform::Machine::AdvanceMs(1 + in.U8() % 40);
            if (plan & 0x10)
                Report(in);
            CheckAnswer(mObject->outputReady(), "outputReady");
            CheckAnswer(mObject->stop(), "stop");
        }
        // Monitors either input 0 or -1, which in ASIO means all inputs.
        ASIOInputMonitor monitor{plan & 0x20 ? 0 : -1, 0, 0x20000000, ASIOTrue, 0x3fffffff};
        CheckAnswer(mObject->future(kAsioSetInputMonitor, &monitor), "future");
        for (const MonitorLevels& l : mLibraries.state.levels)
            if (l.channel < 0 || static_cast<ULONG>(l.channel) >= control::kAsioChannels || !std::isfinite(l.leftDb) ||
                !std::isfinite(l.rightDb))
                ReadsFail("a monitor level went to no input of a device, or is no level");
        CheckAnswer(mObject->disposeBuffers(), "disposeBuffers");
        CheckAnswer(mObject->controlPanel(), "controlPanel");
        for (const std::string& path : mDesktop.started)
            if (path.empty() || path.size() >= kValueBytes)
                ReadsFail("the panel was started by a path that does not fit its buffer");
        Release();
    }

private:
    void SetValues(ReadsInput& in)
    {
        // At most nine records. Each takes a byte for the place, a byte for the form and then its
        // content, so several may write the same value and the last one stands.
        const unsigned count = in.U8() % 10;
        for (unsigned r = 0; r < count; ++r)
        {
            const uint8_t which = in.U8();
            if (which % 9 == 8)
            {
                // One choice in nine removes the package key from one view, so the object also
                // meets values that are missing altogether.
                platform::Registry::DeleteKey(platform::ViewPath(sim::kPackageKey, which & 0x80 ? Bitness::Bits32
                                                                                               : Bitness::Bits64));
                continue;
            }
            const ValueSpot& spot = kSpots[which % 8];
            const std::u16string key =
                spot.serverKey ? kClassServerKey : spot.instanceKey ? InstanceKey() : std::u16string(sim::kPackageKey);
            // The low three bits give the type, the next two the way the content is built, 0x20
            // and 0x40 add a terminator each, and 0x80 adds an odd byte to a cut path. Type and
            // content are independent, so they need not fit each other.
            const uint8_t form = in.U8();
            std::vector<uint8_t> bytes;
            auto addUnits = [&](const std::u16string& units) {
                const auto* p = reinterpret_cast<const uint8_t*>(units.data());
                bytes.insert(bytes.end(), p, p + units.size() * sizeof(char16_t));
            };
            switch ((form >> 3) & 3)
            {
            case 0:
            {
                std::u16string units;
                // Each input byte becomes one UTF-16 unit, which gives short text with zero bytes
                // possible in the middle.
                for (uint8_t b : in.Take(in.U8() % 48))
                    units.push_back(b);
                addUnits(units);
                break;
            }
            case 1:
                // Raw bytes without regard to UTF-16, so an odd length and a size beyond the
                // reader's buffer are both possible.
                bytes = in.Take(in.U16() % 1100);
                break;
            case 2:
            {
                // Starts from a path that makes sense and cuts it at a length from the input.
                // Uncut, the instance value is the plugged device's real control path, so the
                // object can get as far as opening it.
                std::u16string units = spot.instanceKey ? mPlugged.controlPath : u"C:\\Program Files\\Quenmark";
                units.resize(std::min<size_t>(units.size(), in.U8()));
                addUnits(units);
                if (form & 0x80)
                    bytes.push_back(in.U8()); // an odd byte at the end
                break;
            }
            default:
                // A long run of one printable character, from 0x20 to 0x20 + 0x5e = 0x7e, to try
                // lengths on both sides of a buffer's end.
                addUnits(std::u16string(in.U16() % 700, static_cast<char16_t>(0x20 + in.U8() % 0x5f)));
                break;
            }
            // None, one or two terminators may follow. After an odd byte they are no longer
            // aligned to whole units.
            if (form & 0x20)
                addUnits(std::u16string(1, u'\0'));
            if (form & 0x40)
                addUnits(std::u16string(1, u'\0'));
            const std::u16string path = platform::ViewPath(key, spot.view);
            platform::Registry::SetValue(path, spot.name, kValueTypes[form & 7], bytes.data(), bytes.size());
        }
    }

    // The key the plug wrote "LastPath" under: the device's id, then its instance.
    static std::u16string InstanceKey()
    {
        // Two digits for each byte of the id, and one place for the terminator, which is left out
        // when the text is appended to the key.
        char device[2 * kDeviceIdBytes + 1];
        FormatDeviceId(kVantor8DeviceBytes, device);
        std::u16string key = std::u16string(sim::kPackageKey) + u"\\";
        key.append(device, device + 2 * kDeviceIdBytes);
        return key + u"\\Instances\\" + kVantor8Instance;
    }

    // Builds the library's payload and its records side by side. In the mode byte 0x80 makes the
    // search fail, 0x40 takes the value type from the input, 0x08 adds a tail and the low bits
    // give one to six records: 7 gives 1 + 7 % 6 = 2.
    void List(ReadsInput& in)
    {
        ReadsLibraryState& state = mLibraries.state;
        const uint8_t mode = in.U8();
        state.finds = (mode & 0x80) == 0;
        state.valueType = mode & 0x40 ? in.U8() : 16;
        const unsigned count = 1 + (mode & 7) % 6;
        for (unsigned i = 0; i < count; ++i)
        {
            const uint8_t shape = in.U8();
            ListedRecord record;
            if (shape & 0x80)
            {
                // A record of any size and content, its size field as the input says.
                record.id = in.Take(in.U8() % 40);
            }
            else
                record.id = MakeDeviceIdRecord(static_cast<uint8_t>(1 + i));
            // The size field is the first word of the record, so a record shorter than four bytes
            // is left alone. The bytes themselves keep their length, so the field may claim more
            // or less than is there.
            if (shape & 0x40 && record.id.size() >= 4)
            {
                const ULONG size = shape & 0x20 ? in.U32() : static_cast<ULONG>(in.U8());
                std::memcpy(record.id.data(), &size, sizeof size);
            }
            record.infoKind = (shape >> 2) & 3;
            if (record.infoKind == 1)
                record.info = in.Take(in.U8() + 32);
            // Must come before the move below, which empties the record.
            state.payload.insert(state.payload.end(), record.id.begin(), record.id.end());
            state.records.push_back(std::move(record));
        }
        if (mode & 0x08)
        {
            // Up to 15 bytes that belong to no record and are not in the count the library
            // returns.
            const std::vector<uint8_t> tail = in.Take(in.U8() % 16);
            state.payload.insert(state.payload.end(), tail.begin(), tail.end());
        }
    }

    void Answers(ReadsInput& in)
    {
        const uint8_t opens = in.U8();
        // Up to three of the first opens fail, and bit 0x80 adds one more by number. With 0x85,
        // failOpens is 1 and the extra one is 33 % 8 = 1, so opens 0 and 1 both fail.
        mFilters.failOpens = opens & 3;
        mFilters.failOpenAt = opens & 0x80 ? (opens >> 2) % 8 : ~0u;
        const unsigned count = in.U8() % 9;
        for (unsigned r = 0; r < count; ++r)
        {
            AnswerRule rule;
            const uint8_t a = in.U8();
            rule.spot = a % std::size(kAnswerSpots);
            const uint8_t b = in.U8();
            // One byte holds three fields. For 0x49 the mode is 1, the first request is 2 and the
            // number of calls is 2, so requests 2 and 3 are changed. A call count of zero means no
            // end.
            rule.mode = b & 3;
            rule.first = (b >> 2) & 7;
            rule.calls = b >> 5;
            rule.offset = in.U8();
            if (rule.mode == 1 || rule.mode == 2)
                rule.bytes = in.Take(rule.mode == 1 ? in.U8() % 16 : in.U16() % 640);
            if (rule.mode == 3)
            {
                const uint8_t w = in.U8();
                rule.word = w & 0x80 ? in.U32() : kOddWords[w % std::size(kOddWords)];
            }
            mFilters.rules.push_back(std::move(rule));
        }
    }

    // The library reports a listed device attached or gone, as on its own thread.
    void Report(ReadsInput& in)
    {
        const uint8_t b = in.U8();
        ReadsLibraryState& state = mLibraries.state;
        if (state.records.empty())
            return;
        const DeviceId& device = state.records[b % state.records.size()].id;
        // Copied because a callback may connect or disconnect devices, which would change the list
        // while it is being walked. The device itself stays valid, as the records are not altered
        // after Prepare.
        const std::vector<ReadsLibraryState::Connection> connections = state.connections;
        for (const auto& c : connections)
            if (c.device == device && c.callback)
                c.callback(c.context, device, (b & 0x80) == 0);
    }

    void CheckCounts(LONG inputs, LONG outputs)
    {
        if (inputs < 0 || outputs < 0 || inputs > static_cast<LONG>(kMapEntries) ||
            outputs > static_cast<LONG>(kMapEntries))
            ReadsFail("getChannels gave counts past the driver's maps");
    }

    // Run calls this before and after init, so both texts must be well formed even when no driver
    // name has been read yet.
    void Texts()
    {
        HostArray<char> name(kDriverNameBytes);
        mObject->getDriverName(name.data());
        name.CheckGuard("getDriverName");
        const size_t length = ::strnlen(name.data(), kDriverNameBytes);
        if (length == kDriverNameBytes)
            ReadsFail("getDriverName gave a name without its terminator");
        // An empty name is accepted. Any other must still end in the five characters of the
        // suffix, so a long registry name has to be shortened in front of it.
        if (length != 0 && (length < 5 || std::memcmp(name.data() + length - 5, " ASIO", 5) != 0))
            ReadsFail("the driver's name lost its ending");
        HostArray<char> text(kErrorTextBytes);
        mObject->getErrorMessage(text.data());
        text.CheckGuard("getErrorMessage");
        if (::strnlen(text.data(), kErrorTextBytes) == kErrorTextBytes)
            ReadsFail("getErrorMessage gave a text without its terminator");
    }

    void ChannelInfo(bool input, LONG channel)
    {
        HostArray<ASIOChannelInfo> info(1);
        // The preset byte gives a wrong sample type and a name without a terminator, so a call
        // that succeeds must have written both.
        std::memset(info.data(), 0x33, sizeof(ASIOChannelInfo));
        info[0].channel = channel;
        info[0].isInput = input ? ASIOTrue : ASIOFalse;
        const ASIOError r = mObject->getChannelInfo(info.data());
        CheckAnswer(r, "getChannelInfo");
        info.CheckGuard("getChannelInfo");
        if (r == ASE_OK && (info[0].type != ASIOSTInt32LSB || ::strnlen(info[0].name, 32) == 32))
            ReadsFail("getChannelInfo gave a type out of range or a name without its terminator");
    }

    void ClockSources(LONG room)
    {
        HostArray<ASIOClockSource> clocks(static_cast<size_t>(room));
        LONG count = room;
        const ASIOError r = mObject->getClockSources(clocks.data(), &count);
        CheckAnswer(r, "getClockSources");
        clocks.CheckGuard("getClockSources");
        if (r != ASE_OK)
            return;
        // The count may exceed the room, since it tells the host how many sources exist, but not
        // the 12 entries the driver's record can hold.
        if (count < 0 || count > 12)
            ReadsFail("getClockSources gave a count past the list's record");
        // Looks only at entries that were both reported and had room. Those beyond were never
        // written and hold guard bytes.
        for (LONG i = 0; i < std::min(count, room); ++i)
            if (::strnlen(clocks[static_cast<size_t>(i)].name, 32) == 32)
                ReadsFail("getClockSources gave a name without its terminator");
    }

    bool Buffers(LONG inputs, LONG outputs, LONG frames)
    {
        std::vector<ASIOBufferInfo> infos;
        for (LONG c = 0; c < std::min<LONG>(inputs, kMapEntries); ++c)
            infos.push_back({ASIOTrue, c, {}});
        for (LONG c = 0; c < std::min<LONG>(outputs, kMapEntries); ++c)
            infos.push_back({ASIOFalse, c, {}});
        const ASIOError r =
            mObject->createBuffers(infos.data(), static_cast<LONG>(infos.size()), frames, &gReadsCallbacks);
        CheckAnswer(r, "createBuffers");
        if (r != ASE_OK)
            return false;
        // Samples are 32-bit, so each takes four bytes: 256 frames make a half of 1024 bytes.
        const size_t half = static_cast<size_t>(frames) * 4;
        for (const ASIOBufferInfo& info : infos)
        {
            auto* first = static_cast<uint8_t*>(info.buffers[0]);
            // The second half must start right where the first ends, as the write below treats the
            // two as one block.
            if (!first || info.buffers[1] != first + half)
                ReadsFail("createBuffers gave buffers of another size than asked");
            // Writes through both halves, so memory smaller than the size asked for shows up here
            // and not later in the stream.
            std::memset(first, 0x44, 2 * half);
        }
        return true;
    }

    // Must run inside the host's process scope. The pointer is cleared so that the destructor's
    // second call does nothing. The checks follow the release because handles, locked pages and
    // open filters are allowed while the object lives.
    void Release()
    {
        if (!mObject)
            return;
        mObject->NonDelegatingRelease();
        mObject = nullptr;
        if (mHost->OpenHandles() != 0)
            ReadsFail("the host holds handles once the object is gone");
        if (mHost->LockedPages() != 0)
            ReadsFail("the host's pages stay locked once the object is gone");
        if (platform::ks::OpenFilters(mPlugged.device) != 0)
            ReadsFail("a filter is still open once the object is gone");
    }

    std::optional<sim::VantorMachine> mMachine;
    sim::PluggedDevice mPlugged;
    std::optional<platform::Process> mHost;
    FilterAnswers mFilters;
    SystemPackageRegistry mRegistry;
    ReadsLibraries mLibraries;
    FakeDesktop mDesktop;
    BrevikASIO* mObject = nullptr;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Declared before the session, so it outlives it. Prepare and Run share this one cursor, and
    // whatever Prepare leaves unread steers the host's calls.
    ReadsInput in(data, size);
    ReadsSession session;
    session.Prepare(in);
    // Time moves whenever the host can only wait for it: the driver's own delays and the
    // stream's halves come from the machine's clock.
    platform::testing::WhileTimeMoves([&] { session.Run(in); });
    return 0;
}
