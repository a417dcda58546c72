// The audio and MIDI filters' pins as any user-mode program reaches them: data ranges handed to
// the intersection handlers, data formats at pin creation (every specifier, with sizes that lie),
// pin properties of any set, id, access and length, state changes, and frames of any length and
// content, MIDI render frames above all. The input is a sequence of such operations by one 64- or
// 32-bit caller on every filter of one device, with time moving between them. Each input runs on
// a machine booted for it alone, with the driver loaded and one virtual VANTOR 8 on the USB bus.
//
// Checked: an intersection never writes or reports more data than the buffer had room for; once
// every handle is closed no filter is open; the device goes, the driver unloads and the machine
// shuts down, where the verifier reports whatever is still live. Any broken rule aborts, so that the fuzzer keeps the input.
#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/KernelStreaming/KsMachine.h"
#include "Simulation/Machine/SimulatedMachine.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace
{
class PinInput
{
public:
    PinInput(const uint8_t* data, size_t size) : mData(data), mLeft(size) {}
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

// PINS_FUZZ_TRACE set: every operation and its answer on stderr, to read a finding.
const bool gPinsTrace = std::getenv("PINS_FUZZ_TRACE") != nullptr;

[[gnu::format(printf, 1, 2)]] void PinsTrace(const char* format, ...)
{
    if (!gPinsTrace)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

[[noreturn]] void PinsFail(const char* what)
{
    std::fprintf(stderr, "pins fuzz: %s\n", what);
    std::abort();
}

constexpr GUID kMajors[] = {ksguid::KSDATAFORMAT_TYPE_AUDIO, ksguid::KSDATAFORMAT_TYPE_MUSIC,
                            ksguid::KSDATAFORMAT_SPECIFIER_NONE};
constexpr GUID kSubs[] = {ksguid::KSDATAFORMAT_SUBTYPE_PCM,  ksguid::KSDATAFORMAT_SUBTYPE_MIDI,
                          ksguid::KSDATAFORMAT_SUBTYPE_DIRECTMUSIC, ksguid::KSDATAFORMAT_SUBTYPE_MIDI_BUS,
                          ksguid::KSDATAFORMAT_SUBTYPE_WMA_SPDIF, ksguid::KSDATAFORMAT_SUBTYPE_ANALOG};
constexpr GUID kSpecifiers[] = {ksguid::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, ksguid::KSDATAFORMAT_SPECIFIER_DSOUND,
                                ksguid::KSDATAFORMAT_SPECIFIER_NONE};
constexpr GUID kPinSets[] = {ksguid::KSPROPSETID_Audio, ksguid::KSPROPSETID_Pin, ksguid::KSPROPSETID_General,
                             ksguid::KSPROPSETID_Synth, ksguid::KSPROPSETID_SynthClock};
constexpr ULONG kPinFlags[] = {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET, KSPROPERTY_TYPE_BASICSUPPORT,
                               KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET};
constexpr USHORT kFormatTags[] = {WAVE_FORMAT_PCM, WAVE_FORMAT_EXTENSIBLE, 3 /* IEEE float */, 0};
constexpr ULONG kRates[] = {44100, 48000, 88200, 96000, 192000, 8000, 0};

constexpr size_t kPinSlots = 6;
constexpr unsigned kMaxOperations = 64;
constexpr size_t kMaxFrameBytes = 16384;
constexpr size_t kMaxFramesPerPin = 8;

template <typename T, size_t N>
const T& Pick(const T (&table)[N], uint8_t b)
{
    return table[b % N];
}

struct OpenPinSlot
{
    HANDLE handle = nullptr;
    std::vector<std::unique_ptr<platform::ks::Frame>> frames;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> buffers; // each frame's data, kept until it is done
};

class PinSession
{
public:
    PinSession()
    {
        platform::Machine::SetViolationHook(nullptr); // a broken rule aborts, as the platform stops
        platform::Machine::Boot();
        sim::InstallPackage();
        if (sim::LoadDriver() != STATUS_SUCCESS)
            PinsFail("the driver did not load");
        mMachine.emplace();
        if (mMachine->PlugVantor8(u"0001", &mPlugged) != STATUS_SUCCESS)
            PinsFail("the device did not start");
    }

    ~PinSession()
    {
        platform::testing::WhileTimeMoves(
            [this]
            {
                CloseAll();
                if (platform::ks::OpenFilters(mPlugged.device) != 0)
                    PinsFail("a filter is still open after every handle closed");
                mMachine->Unplug(mPlugged);
                mMachine.reset();
            });
        platform::Machine::RunUntilIdle();
        sim::UnloadDriver();
        platform::Machine::Shutdown();
    }
    PinSession(const PinSession&) = delete;
    PinSession& operator=(const PinSession&) = delete;

    void Run(PinInput& in)
    {
        mCaller.emplace(in.U8() & 1 ? platform::Bitness::Bits32 : platform::Bitness::Bits64);
        for (const auto& i : platform::ks::Interfaces(mPlugged.device))
        {
            const bool stream = i.category == ksguid::KSCATEGORY_RENDER || i.category == ksguid::KSCATEGORY_CAPTURE;
            if (!i.enabled || !stream)
                continue;
            HANDLE h = nullptr;
            if (NT_SUCCESS(platform::ks::OpenFilter(*mCaller, i.path, &h)))
                mFilters.push_back(h);
        }
        if (mFilters.empty())
            PinsFail("no stream filter opened");

        for (unsigned op = 0; op < kMaxOperations && !in.Empty(); ++op)
        {
            const uint8_t what = in.U8();
            switch (what % 8)
            {
            case 0:
            case 1:
                Open(in, what);
                break;
            case 2:
                Intersect(in, what);
                break;
            case 3:
                State(in, what);
                break;
            case 4:
                Property(in, what);
                break;
            case 5:
                QueueFrame(in, what);
                break;
            case 6:
                Wait(what);
                break;
            default:
                Close(what >> 3);
                break;
            }
            DropDoneFrames();
        }
    }

private:
    HANDLE FilterFor(uint8_t b) const { return mFilters[b % mFilters.size()]; }
    OpenPinSlot& SlotFor(uint8_t b) { return mSlots[b % kPinSlots]; }

    // A data format: a header whose size may lie, then a wave format (plain, extensible or behind a
    // DirectSound description), a music format, or raw bytes, whose fields are plausible or not.
    std::vector<uint8_t> Format(PinInput& in)
    {
        const uint8_t shape = in.U8();
        KSDATAFORMAT header{};
        header.MajorFormat = Pick(kMajors, shape);
        header.SubFormat = Pick(kSubs, in.U8());
        header.Specifier = Pick(kSpecifiers, shape >> 2);
        header.SampleSize = in.U8();
        std::vector<uint8_t> body;
        if (header.Specifier == ksguid::KSDATAFORMAT_SPECIFIER_DSOUND)
            body.resize(8); // the DirectSound description's flags and control
        if (header.Specifier != ksguid::KSDATAFORMAT_SPECIFIER_NONE)
        {
            WAVEFORMATEXTENSIBLE wave{};
            const uint8_t fields = in.U8();
            wave.Format.wFormatTag = fields & 0x80 ? in.U16() : Pick(kFormatTags, fields);
            wave.Format.nChannels = fields & 0x40 ? in.U16() : static_cast<USHORT>(1 + in.U8() % 8);
            wave.Format.nSamplesPerSec = fields & 0x20 ? in.U32() : Pick(kRates, in.U8());
            wave.Format.wBitsPerSample = fields & 0x10 ? in.U16() : static_cast<USHORT>(8 * (1 + in.U8() % 4));
            wave.Format.nBlockAlign = fields & 0x08 ? in.U16()
                                                     : static_cast<USHORT>(wave.Format.nChannels *
                                                                           (wave.Format.wBitsPerSample / 8));
            wave.Format.nAvgBytesPerSec = fields & 0x04 ? in.U32() : wave.Format.nBlockAlign * wave.Format.nSamplesPerSec;
            const bool extensible = wave.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
            wave.Format.cbSize = fields & 0x02 ? in.U16() : extensible ? 22 : 0;
            wave.wValidBitsPerSample = in.U8();
            wave.dwChannelMask = in.U32();
            wave.SubFormat = Pick(kSubs, in.U8());
            const size_t waveBytes = extensible || (fields & 1) ? sizeof wave : sizeof wave.Format;
            const auto* p = reinterpret_cast<const uint8_t*>(&wave);
            body.insert(body.end(), p, p + waveBytes);
        }
        else if (shape & 0x40)
        {
            body.resize(in.U8() % 64);
            in.Take(body.data(), body.size());
        }
        // Cut or padded: a format shorter than its own record, or with bytes after it.
        if (shape & 0x80)
            body.resize(in.U8() % (body.size() + 16));
        std::vector<uint8_t> out(sizeof header + body.size());
        header.FormatSize = shape & 0x20 ? in.U32() % 512 : static_cast<ULONG>(out.size());
        std::memcpy(out.data(), &header, sizeof header);
        std::copy(body.begin(), body.end(), out.begin() + sizeof header);
        return out;
    }

    void Open(PinInput& in, uint8_t what)
    {
        OpenPinSlot& slot = SlotFor(in.U8());
        Close(static_cast<uint8_t>(&slot - mSlots.data()));
        const HANDLE filter = FilterFor(in.U8());
        const ULONG pinId = (what >> 3) % 4;
        std::vector<uint8_t> format = Format(in);
        HANDLE pin = nullptr;
        const NTSTATUS status = platform::ks::OpenPin(
            *mCaller, filter, pinId, reinterpret_cast<const KSDATAFORMAT*>(format.data()),
            static_cast<ULONG>(format.size()), &pin);
        PinsTrace("open pin %u of filter %p with a %zu-byte format: %08x\n", pinId, filter, format.size(),
                  static_cast<unsigned>(status));
        if (NT_SUCCESS(status))
            slot.handle = pin;
    }

    // A caller's range: an audio or music range whose fields are plausible or not, or raw bytes,
    // then a buffer of no room, too little or plenty for the answer.
    void Intersect(PinInput& in, uint8_t what)
    {
        const HANDLE filter = FilterFor(in.U8());
        const ULONG pinId = (what >> 3) % 4;
        KSDATARANGE_AUDIO audio{};
        audio.DataRange.MajorFormat = Pick(kMajors, in.U8());
        audio.DataRange.SubFormat = Pick(kSubs, in.U8());
        audio.DataRange.Specifier = Pick(kSpecifiers, in.U8());
        audio.MaximumChannels = in.U8() & 0x80 ? in.U32() : in.U8() % 12;
        audio.MinimumBitsPerSample = in.U8();
        audio.MaximumBitsPerSample = in.U8();
        audio.MinimumSampleFrequency = Pick(kRates, in.U8());
        audio.MaximumSampleFrequency = in.U8() & 1 ? in.U32() : Pick(kRates, in.U8());
        ULONG rangeSize = sizeof audio;
        const uint8_t sizing = in.U8();
        if (sizing & 1)
            rangeSize = sizeof(KSDATARANGE) + in.U8() % (sizeof audio - sizeof(KSDATARANGE) + 1);
        audio.DataRange.FormatSize = sizing & 2 ? in.U8() : rangeSize;

        ULONG needed = 0;
        platform::ks::DataIntersection(*mCaller, filter, pinId, &audio.DataRange, rangeSize, nullptr, 0, &needed);
        ULONG room = 0;
        switch ((sizing >> 2) % 4)
        {
        case 0:
            room = needed;
            break;
        case 1:
            room = needed ? needed - 1 : 0;
            break;
        case 2:
            room = in.U16() % 1024;
            break;
        default:
            room = needed + in.U8();
            break;
        }
        std::vector<uint8_t> out(room + 1, 0xA5); // one guard byte past the room given
        ULONG reported = 0;
        const NTSTATUS status =
            platform::ks::DataIntersection(*mCaller, filter, pinId, &audio.DataRange, rangeSize, room ? out.data() : nullptr,
                                           room, &reported);
        PinsTrace("intersection on pin %u of filter %p, %u of %u byte(s) room: %08x, %u reported\n", pinId, filter,
                  room, needed, static_cast<unsigned>(status), reported);
        if (NT_SUCCESS(status) && reported > room)
            PinsFail("an intersection reported more data than its buffer had room for");
        if (out[room] != 0xA5)
            PinsFail("an intersection wrote past its buffer");
        // A format the filter offered, opened as the caller would.
        if (NT_SUCCESS(status) && room && (sizing & 0x40) && reported >= sizeof(KSDATAFORMAT))
        {
            OpenPinSlot& slot = SlotFor(sizing >> 4);
            Close(static_cast<uint8_t>(&slot - mSlots.data()));
            HANDLE pin = nullptr;
            if (NT_SUCCESS(platform::ks::OpenPin(*mCaller, filter, pinId, reinterpret_cast<const KSDATAFORMAT*>(out.data()),
                                                 reported, &pin)))
                slot.handle = pin;
        }
    }

    void State(PinInput& in, uint8_t what)
    {
        OpenPinSlot& slot = SlotFor(what >> 3);
        if (slot.handle)
        {
            const auto state = static_cast<KSSTATE>(in.U8() % 4);
            const NTSTATUS status = platform::ks::SetPinState(*mCaller, slot.handle, state);
            PinsTrace("pin %p to state %d: %08x\n", slot.handle, static_cast<int>(state), static_cast<unsigned>(status));
        }
        platform::Machine::RunUntilIdle();
    }

    void Property(PinInput& in, uint8_t what)
    {
        OpenPinSlot& slot = SlotFor(what >> 3);
        if (!slot.handle)
            return;
        struct
        {
            KSPROPERTY property;
            ULONG extra[4];
        } request{};
        request.property.Set = Pick(kPinSets, in.U8());
        request.property.Id = in.U8() % 24;
        request.property.Flags = Pick(kPinFlags, in.U8());
        in.Take(reinterpret_cast<uint8_t*>(request.extra), sizeof request.extra);
        const uint8_t sizes = in.U8();
        const ULONG requestSize = sizes & 1 ? sizeof request : sizeof request.property;
        std::vector<uint8_t> data(sizes & 0x80 ? in.U16() % 2048 : (sizes >> 1) % 64);
        in.Take(data.data(), std::min<size_t>(data.size(), 64));
        const NTSTATUS status =
            platform::ks::DeviceIoControl(*mCaller, slot.handle, IOCTL_KS_PROPERTY, &request, requestSize,
                                          data.empty() ? nullptr : data.data(), static_cast<ULONG>(data.size()));
        PinsTrace("property %u flags %x with %zu byte(s) on pin %p: %08x\n", request.property.Id,
                  request.property.Flags, data.size(), slot.handle, static_cast<unsigned>(status));
    }

    // A frame on a pin: on a MIDI render pin, music records whose byte counts and times come from
    // the input; on any other pin, bytes as they come.
    void QueueFrame(PinInput& in, uint8_t what)
    {
        OpenPinSlot& slot = SlotFor(what >> 3);
        if (!slot.handle || slot.frames.size() >= kMaxFramesPerPin)
            return;
        auto data = std::make_unique<std::vector<uint8_t>>(in.U8() & 0x80 ? in.U16() % kMaxFrameBytes : in.U8() % 64);
        in.Take(data->data(), std::min<size_t>(data->size(), 256));
        slot.frames.push_back(std::make_unique<platform::ks::Frame>(*mCaller, slot.handle, data->data(),
                                                                   static_cast<ULONG>(data->size())));
        slot.buffers.push_back(std::move(data));
        platform::Machine::RunUntilIdle();
        PinsTrace("frame of %zu byte(s) on pin %p: %s\n", slot.buffers.back()->size(), slot.handle,
                  slot.frames.back()->IsDone() ? "done" : "queued");
    }

    void Wait(uint8_t what)
    {
        platform::Machine::AdvanceMs(1 + (what >> 3) % 32);
    }

    void DropDoneFrames()
    {
        for (OpenPinSlot& slot : mSlots)
            while (!slot.frames.empty() && slot.frames.front()->IsDone())
            {
                slot.frames.erase(slot.frames.begin());
                slot.buffers.erase(slot.buffers.begin());
            }
    }

    // As the platform does when a handle closes: the frames still with the driver are cancelled,
    // and the close ends only once the driver has given every one back. Only then may the caller
    // free what the frames carried.
    void Close(uint8_t which)
    {
        OpenPinSlot& slot = SlotFor(which);
        if (slot.handle)
            mCaller->CloseHandle(slot.handle);
        slot.handle = nullptr;
        platform::Machine::RunUntilIdle();
        for (const auto& frame : slot.frames)
            if (!frame->IsDone())
                PinsFail("a frame outlived the close of its pin");
        slot.frames.clear();
        slot.buffers.clear();
    }

    void CloseAll()
    {
        if (!mCaller)
            return;
        for (size_t i = 0; i < kPinSlots; ++i)
            Close(static_cast<uint8_t>(i));
        for (HANDLE f : mFilters)
            mCaller->CloseHandle(f);
        mFilters.clear();
        mCaller.reset();
        platform::Machine::RunUntilIdle();
    }

    std::optional<platform::Process> mCaller;
    std::optional<sim::VantorMachine> mMachine;
    sim::PluggedDevice mPlugged;
    std::vector<HANDLE> mFilters;
    std::array<OpenPinSlot, kPinSlots> mSlots;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PinInput in(data, size);
    PinSession session;
    // The caller runs on a thread of its own, and time moves whenever it can only wait for time:
    // the driver's own settling delays would otherwise stall a caller that waits behind them.
    platform::testing::WhileTimeMoves([&] { session.Run(in); });
    return 0;
}
