// What the device answers to the driver's control requests, decided by the input: class requests
// (the clock's RANGE, its rate and validity, the rate's SET_CUR, whatever the control filter passes
// through) and string descriptors. The device underneath is a virtual VANTOR 8; each request the
// input speaks for is stalled, answered short, answered with some of its bytes changed, answered
// with bytes of the input, or acknowledged and ignored, and the rest go to the device as they are.
//
// The input is three parts: the answers to class requests and those to string requests, each
// taken in the order the driver asks, then operations by a user-mode caller on the control
// filter: rate reads and changes, clock state and rate lists, the device's description, class
// requests passed through in either direction with buffers of any size, waits, and the device
// pulled and plugged again (a new start over the answers left).
// Each input runs on a machine booted for it alone, with the driver loaded.
//
// Checked: every rate the driver lists lies within the rates a device may run at and the current
// index within the list; the product name is terminated within its field; a request reports no
// more data than its buffer had and writes nothing past it; once every handle is closed no filter
// is open; the device goes, the driver unloads and the machine shuts down, where the verifier
// reports whatever is still live. Any broken rule aborts, so that the fuzzer keeps the input.
#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Device/Streaming/Usb/Core/DeviceCore.h"
#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/Kernel/Process.h"
#include "Platform/KernelStreaming/KsMachine.h"
#include "Platform/Usb/UsbBus.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace
{
using platform::usb::Handshake;
using platform::usb::SetupPacket;

class AnswerBytes
{
public:
    AnswerBytes(const uint8_t* data, size_t size) : mData(data), mLeft(size) {}
    bool Empty() const { return mLeft == 0; }
    size_t Left() const { return mLeft; }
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
    void Take(uint8_t* out, size_t n)
    {
        n = std::min(n, mLeft);
        if (n == 0)
            return;
        std::memcpy(out, mData, n);
        mData += n;
        mLeft -= n;
    }
    // The next n bytes as a reader of their own.
    AnswerBytes Split(size_t n)
    {
        n = std::min(n, mLeft);
        AnswerBytes part(mData, n);
        mData += n;
        mLeft -= n;
        return part;
    }

private:
    const uint8_t* mData;
    size_t mLeft;
};

// DEVICE_ANSWERS_FUZZ_TRACE set: every request, answer and operation on stderr, to read a finding.
const bool gAnswersTrace = std::getenv("DEVICE_ANSWERS_FUZZ_TRACE") != nullptr;

[[gnu::format(printf, 1, 2)]] void AnswersTrace(const char* format, ...)
{
    if (!gAnswersTrace)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

[[noreturn]] void AnswersFail(const char* what)
{
    std::fprintf(stderr, "device answers fuzz: %s\n", what);
    std::abort();
}

// The virtual device, with the input speaking for it on the requests it takes.
class ScriptedVantor8 : public platform::usb::SimulatedFunction
{
public:
    ScriptedVantor8(AnswerBytes classAnswers, AnswerBytes stringAnswers)
        : mClassAnswers(classAnswers), mStringAnswers(stringAnswers)
    {
    }

    platform::usb::Speed GetSpeed() const override { return mDevice.GetSpeed(); }
    void Attached(platform::usb::FunctionPort* port) override { mDevice.Attached(port); }
    void Reset() override { mDevice.Reset(); }
    void Detached() override { mDevice.Detached(); }
    Handshake BulkIn(UCHAR endpoint, UCHAR* data, ULONG& length) override
    {
        return mDevice.BulkIn(endpoint, data, length);
    }
    Handshake BulkOut(UCHAR endpoint, const UCHAR* data, ULONG length) override
    {
        return mDevice.BulkOut(endpoint, data, length);
    }
    void ClearHalt(UCHAR endpoint) override { mDevice.ClearHalt(endpoint); }
    void IsochIn(UCHAR endpoint, platform::usb::IsoPacket& packet) override { mDevice.IsochIn(endpoint, packet); }
    void IsochOut(UCHAR endpoint, platform::usb::IsoPacket& packet) override { mDevice.IsochOut(endpoint, packet); }

    Handshake Control(const SetupPacket& setup, UCHAR* data, ULONG& length) override
    {
        const bool classRequest = (setup.bmRequestType & 0x60) == 0x20;
        const bool stringRequest = (setup.bmRequestType & 0x60) == 0 &&
                                   setup.bRequest == platform::usb::kRequestGetDescriptor &&
                                   (setup.wValue >> 8) == USB_STRING_DESCRIPTOR_TYPE;
        std::lock_guard g(mLock);
        AnswerBytes& answers = classRequest ? mClassAnswers : mStringAnswers;
        if ((!classRequest && !stringRequest) || answers.Empty())
            return mDevice.Control(setup, data, length);
        const bool in = (setup.bmRequestType & 0x80) != 0;
        const ULONG room = length;
        const uint8_t how = answers.U8();
        Handshake h = Handshake::Ack;
        switch (how % 8)
        {
        case 3:
            h = Handshake::Stall;
            break;
        case 4: // cut short
            h = mDevice.Control(setup, data, length);
            if (in && h == Handshake::Ack)
                length = std::min<ULONG>(length, answers.U8() % (length + 1));
            break;
        case 5: // some bytes changed
            h = mDevice.Control(setup, data, length);
            if (in && h == Handshake::Ack && length)
                for (unsigned n = 1 + answers.U8() % 4; n; --n)
                {
                    const uint8_t at = answers.U8();
                    data[at % length] = answers.U8();
                }
            break;
        case 6: // the input's own answer
            if (in)
            {
                length = answers.U16() % (room + 1);
                if (length)
                {
                    std::memset(data, 0, length);
                    answers.Take(data, length);
                }
            }
            break;
        case 7: // acknowledged, nothing done, nothing said
            if (in)
                length = 0;
            break;
        default:
            h = mDevice.Control(setup, data, length);
            break;
        }
        if (in && h == Handshake::Ack && length > room)
            AnswersFail("the scripted device answered more than the request had room for");
        AnswersTrace("request %02x %02x value %04x index %04x room %u: answer %u, %s, %u byte(s)\n",
                     setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex, room, how % 8,
                     h == Handshake::Ack ? "ack" : "stall", in && h == Handshake::Ack ? length : 0);
        return h;
    }

private:
    // Guards both answer lists; the bus calls in with its own lock held, from any thread.
    std::mutex mLock;
    AnswerBytes mClassAnswers;
    AnswerBytes mStringAnswers;
    vantor8::VirtualVantor8 mDevice;
};

constexpr ULONG kRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 32000, 8000, 7999, 768001, 0, 0xFFFFFFFF};
// Requests the driver itself makes, and some it never does.
constexpr UCHAR kClassRequests[] = {0x01, 0x02, 0x03, 0x81, 0x82, 0x83, 0x84, 0x85, 0x00, 0xFF};
constexpr unsigned kMaxOperations = 48;
constexpr ULONG kGuard = 16;
constexpr uint8_t kGuardByte = 0x5C;

class AnswersSession
{
public:
    AnswersSession(AnswerBytes classAnswers, AnswerBytes stringAnswers) : mFunction(classAnswers, stringAnswers)
    {
        platform::Machine::SetViolationHook(nullptr); // a broken rule aborts, as the platform stops
        platform::Machine::Boot();
        sim::InstallPackage();
        if (sim::LoadDriver() != STATUS_SUCCESS)
            AnswersFail("the driver did not load");
        mBus.emplace();
    }

    ~AnswersSession()
    {
        platform::testing::WhileTimeMoves(
            [this]
            {
                Unplug();
                mCaller.reset();
            });
        platform::Machine::RunUntilIdle();
        mBus.reset();
        platform::Machine::RunUntilIdle();
        sim::UnloadDriver();
        platform::Machine::Shutdown();
    }
    AnswersSession(const AnswersSession&) = delete;
    AnswersSession& operator=(const AnswersSession&) = delete;

    void Run(AnswerBytes& in)
    {
        mCaller.emplace(in.U8() & 1 ? platform::Bitness::Bits32 : platform::Bitness::Bits64);
        Plug();
        for (unsigned op = 0; op < kMaxOperations && !in.Empty(); ++op)
        {
            const uint8_t what = in.U8();
            if (!mFilter && what % 8 != 7)
                continue;
            switch (what % 8)
            {
            case 0:
                RateRead(what);
                break;
            case 1:
                RateChange(in);
                break;
            case 2:
                RateList();
                break;
            case 3:
                Description();
                break;
            case 4:
            case 5:
                PassThrough(in, what % 8 == 4);
                break;
            case 6:
                platform::Machine::AdvanceMs(1 + (what >> 3) % 64);
                break;
            default:
                if (what & 0x80)
                {
                    Unplug();
                    Plug();
                }
                else
                    platform::Machine::AdvanceMs(1 + (what >> 3) % 8);
                break;
            }
        }
    }

private:
    void Plug()
    {
        mPhysical = mBus->Plug(mFunction);
        const std::u16string instance = u"000" + std::u16string(1, static_cast<char16_t>(u'1' + mPlugs++ % 9));
        const NTSTATUS status = sim::Plug(instance, &mPlugged, mPhysical);
        AnswersTrace("device start: %08x\n", static_cast<unsigned>(status));
        if (NT_SUCCESS(status) && !mPlugged.controlPath.empty())
        {
            HANDLE h = nullptr;
            if (NT_SUCCESS(platform::ks::OpenFilter(*mCaller, mPlugged.controlPath, &h)))
                mFilter = h;
        }
    }

    void Unplug()
    {
        if (mFilter && mCaller)
            mCaller->CloseHandle(mFilter);
        mFilter = nullptr;
        platform::Machine::RunUntilIdle();
        if (mPlugged.device && platform::ks::OpenFilters(mPlugged.device) != 0)
            AnswersFail("a filter is still open after every handle closed");
        if (mPhysical)
            mBus->SurpriseRemove(mPhysical);
        mPhysical = nullptr;
        sim::Unplug(mPlugged);
        mPlugged = {};
    }

    // A request on the control filter with the first `bytes` of data as its buffer and guard bytes
    // after it.
    NTSTATUS Send(const void* request, ULONG requestBytes, std::vector<uint8_t>& data, ULONG bytes, ULONG* returned)
    {
        data.resize(bytes);
        data.resize(bytes + kGuard, kGuardByte);
        *returned = 0;
        const NTSTATUS status = platform::ks::DeviceIoControl(*mCaller, mFilter, IOCTL_KS_PROPERTY, request,
                                                              requestBytes, bytes ? data.data() : nullptr, bytes,
                                                              returned);
        for (ULONG i = bytes; i < bytes + kGuard; ++i)
            if (data[i] != kGuardByte)
                AnswersFail("a request wrote past its data buffer");
        // A warning may name the size the caller should have given; success names what it got.
        if (NT_SUCCESS(status) && *returned > bytes)
            AnswersFail("a request reported more data than its buffer had");
        return status;
    }

    NTSTATUS Get(ULONG id, std::vector<uint8_t>& data, ULONG bytes, std::optional<ULONG> index = std::nullopt)
    {
        control::IndexedPropertyRequest request{};
        request.Property = {control::PROPSETID_DeviceControl, id, control::kGet};
        request.Index = index.value_or(0);
        data.assign(bytes, 0);
        ULONG returned = 0;
        return Send(&request, index ? sizeof request : sizeof request.Property, data, bytes, &returned);
    }

    void RateRead(uint8_t what)
    {
        // The rate, and the reads the driver answers from the device's clock.
        constexpr ULONG kIds[] = {control::device_control::kSampleRate, control::device_control::kClockState,
                                  control::device_control::kDeviceRate, control::device_control::kClockInfo,
                                  control::device_control::kStreaming, control::device_control::kHighSpeed};
        const ULONG id = kIds[(what >> 3) % std::size(kIds)];
        std::vector<uint8_t> data;
        const NTSTATUS status = Get(id, data, 64);
        ULONG value = 0;
        std::memcpy(&value, data.data(), sizeof value);
        AnswersTrace("get %u: %08x, %u\n", id, static_cast<unsigned>(status), value);
        if (NT_SUCCESS(status) && id == control::device_control::kClockState && value > 2)
            AnswersFail("the clock state is none of the three");
    }

    void RateChange(AnswerBytes& in)
    {
        const uint8_t pick = in.U8();
        const ULONG rate = pick & 0x80 ? in.U32() : kRates[pick % std::size(kRates)];
        control::PropertyRequest request{control::PROPSETID_DeviceControl, control::device_control::kSampleRate,
                                         control::kSet};
        std::vector<uint8_t> data(sizeof rate);
        std::memcpy(data.data(), &rate, sizeof rate);
        ULONG returned = 0;
        const NTSTATUS status = Send(&request, sizeof request, data, sizeof rate, &returned);
        AnswersTrace("set rate %u: %08x\n", rate, static_cast<unsigned>(status));
    }

    void RateList()
    {
        std::vector<uint8_t> data;
        if (!NT_SUCCESS(Get(control::device_control::kRateEntry, data, sizeof(control::RateEntryRecord))))
            return;
        control::RateEntryRecord entry;
        std::memcpy(&entry, data.data(), sizeof entry);
        AnswersTrace("rate list: %u rate(s), current %u, streaming %d\n", entry.rateCount, entry.currentIndex,
                     entry.streamingIndex);
        if (entry.rateCount > DeviceCore::kMaxRangeRates)
            AnswersFail("more rates listed than a device may offer");
        if (entry.rateCount && entry.currentIndex >= entry.rateCount)
            AnswersFail("the current rate index lies outside the list");
        for (ULONG i = 0; i < entry.rateCount; ++i)
        {
            if (!NT_SUCCESS(Get(control::device_control::kRateByIndex, data, sizeof(control::RateByIndexRecord), i)))
                continue;
            control::RateByIndexRecord rate;
            std::memcpy(&rate, data.data(), sizeof rate);
            if (rate.rate < DeviceCore::kLowestRate || rate.rate > DeviceCore::kHighestRate)
                AnswersFail("a listed rate lies outside the rates a device may run at");
        }
    }

    void Description()
    {
        std::vector<uint8_t> data;
        if (!NT_SUCCESS(Get(control::device_control::kDescription, data, sizeof(control::DeviceDescriptionRecord))))
            return;
        control::DeviceDescriptionRecord record;
        std::memcpy(&record, data.data(), sizeof record);
        if (!std::memchr(record.productName, 0, sizeof record.productName))
            AnswersFail("the product name is not terminated within its field");
    }

    // A class request through the control filter: most aimed at the clock, some anywhere, with a
    // transfer length and a data buffer of any size.
    void PassThrough(AnswerBytes& in, bool deviceToHost)
    {
        control::AuxRequest request{};
        request.Property = {control::PROPSETID_AuxControl, control::aux_control::kClassRequest,
                            deviceToHost ? control::kGet : control::kSet};
        const uint8_t shape = in.U8();
        request.marker = shape & 0x80 ? in.U32() : control::aux_control::kMarker;
        request.request = kClassRequests[in.U8() % std::size(kClassRequests)];
        request.value = shape & 0x40 ? in.U16() : static_cast<USHORT>((1 + in.U8() % 3) << 8);
        request.index = shape & 0x20 ? in.U16() : static_cast<USHORT>(in.U8() << 8);
        const ULONG dataBytes = shape & 0x10 ? in.U16() % 2048 : control::aux_control::kMinimumData;
        request.length = shape & 0x08 ? in.U32() : in.U8() % (dataBytes + 1);
        std::vector<uint8_t> data(dataBytes);
        for (size_t i = 0; i < std::min<size_t>(dataBytes, 16); ++i)
            data[i] = in.U8();
        ULONG returned = 0;
        const NTSTATUS status = Send(&request, sizeof request, data, dataBytes, &returned);
        AnswersTrace("pass-through %s request %02x value %04x index %04x length %u into %u: %08x, %u\n",
                     deviceToHost ? "in" : "out", request.request, request.value, request.index, request.length,
                     dataBytes, static_cast<unsigned>(status), returned);
    }

    ScriptedVantor8 mFunction; // outlives the bus
    std::optional<platform::usb::Bus> mBus;
    std::optional<platform::Process> mCaller;
    PDEVICE_OBJECT mPhysical = nullptr;
    sim::PluggedDevice mPlugged;
    HANDLE mFilter = nullptr;
    unsigned mPlugs = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AnswerBytes in(data, size);
    const uint16_t classBytes = in.U16();
    const AnswerBytes classAnswers = in.Split(classBytes);
    const uint16_t stringBytes = in.U16();
    const AnswerBytes stringAnswers = in.Split(stringBytes);
    AnswersSession session(classAnswers, stringAnswers);
    // The caller runs on a thread of its own, and time moves whenever it can only wait for time:
    // a start or a rate change that waits for the clock to settle would otherwise stall.
    platform::testing::WhileTimeMoves([&] { session.Run(in); });
    return 0;
}
