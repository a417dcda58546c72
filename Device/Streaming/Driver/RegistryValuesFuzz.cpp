// The registry values the driver reads, filled by the input before the driver loads: the
// callback delay it keeps per device and configuration, under any of its tags, and values of
// any name beside it and in the service key, each of any type and length. The driver then loads,
// a VANTOR 8 is plugged and started, an ASIO client streams for a while and stops (which writes
// the delay back), and everything goes away again.
//
// Input: records of a where byte, a name byte, a type byte, a length and the data; a record whose
// where byte says so writes its value under every tag. The first byte of the input sets how long
// the client streams.
//
// Checked: the device starts whatever the values hold; the delay the driver took is one it may
// take; the client's start and stop succeed; unplugging and unloading leave no device, pool,
// work item, handle, locked page or registry handle behind, and no verifier rule breaks.
#include "Device/Streaming/Ks/ControlTestSupport.h"
#include "Device/Streaming/Usb/Core/DeviceCore.h"
#include "Platform/Kernel/Registry.h"
#include "Simulation/Machine/SimulatedMachine.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

using namespace platform;
using namespace control;
using namespace control::asio_transport;
using driver::testing::Host;

namespace
{
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

class Input
{
public:
    Input(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    bool Empty() const { return mAt >= mSize; }
    uint8_t Byte() { return mAt < mSize ? mData[mAt++] : 0; }
    std::vector<uint8_t> Take(size_t n)
    {
        n = std::min(n, mSize - std::min(mAt, mSize));
        std::vector<uint8_t> out(mData + mAt, mData + mAt + n);
        mAt += n;
        return out;
    }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mAt = 0;
};

class Session
{
public:
    Session()
    {
        Machine::SetViolationHook(
            [](Violation v, const std::string& text)
            {
                std::fprintf(stderr, "kernel verifier: %s: %s\n", ViolationName(v), text.c_str());
                std::abort();
            });
        Machine::Boot();
        sim::InstallPackage();
    }
    ~Session()
    {
        Machine::Shutdown();
        Machine::SetViolationHook(nullptr);
    }
};

// Where the driver keeps a device's delay, and the value's name with the tag at kTagAt: found
// once, by letting the driver write it.
struct DelayValue
{
    std::u16string key;
    std::u16string name;
    static constexpr size_t kTagAt = 14;
};

void Stream(const std::u16string& controlPath, int ms)
{
    constexpr ULONG kFrames = 256;
    Host host(Bitness::Bits64, controlPath);
    if (!host.IsOpen())
        Fail("the control filter did not open");
    const bool sized = host.Set(PROPSETID_DeviceControl, device_control::kBufferSize, kFrames) == STATUS_SUCCESS;
    Host::Buffers in = host.Allocate(2, kFrames), out = host.Allocate(4, kFrames);
    const bool mapped = host.Map(true, in) == STATUS_SUCCESS && host.Map(false, out) == STATUS_SUCCESS;
    HANDLE halves[2] = {host.CreateEvent(false), host.CreateEvent(false)};
    const bool events = host.SetEvents(halves[0], halves[1]) == STATUS_SUCCESS;
    const bool started = host.Transport(kStart) == STATUS_SUCCESS;
    if (!(sized && mapped && events && started))
        Fail("the client could not start");
    for (int t = 0; t < ms; ++t)
    {
        Machine::AdvanceMs(1);
        for (ULONG h = 0; h < 2; ++h)
            if (host.Signalled(halves[h]))
                host.Transport(kHalfDone, 1 - h);
    }
    if (started && host.Transport(kStop) != STATUS_SUCCESS)
        Fail("the client could not stop");
    Machine::AdvanceMs(100);
    host.Transport(kReleaseEvents);
    host.Transport(kUnmapInput);
    host.Transport(kUnmapOutput);
    host.CloseEvent(halves[0]);
    host.CloseEvent(halves[1]);
    host.Close();
    if (host.Process().LockedPages() != 0 || host.Process().OpenHandles() != 0)
        Fail("the client's pages or handles outlived it");
}

// Loads the driver, plugs and starts a VANTOR 8, lets a client stream, and takes it all down.
void Run(int streamMs)
{
    if (sim::LoadDriver() != STATUS_SUCCESS)
        Fail("the driver did not load");
    {
        sim::VantorMachine machine;
        sim::PluggedDevice plugged;
        if (machine.PlugVantor8(u"0001", &plugged) != STATUS_SUCCESS)
            Fail("the device did not start");
        DeviceProfile* profile = AVStreamDevice::FromKsDevice(plugged.device)->GetProfile();
        if (profile->GetCallbackDelay() > DeviceCore::kMaxCallbackDelay)
            Fail("the driver took a callback delay past its limit");
        Stream(plugged.controlPath, streamMs);
        machine.Unplug(plugged);
    }
    Machine::RunUntilIdle();
    sim::UnloadDriver();
    if (ks::LiveDevices() != 0 || !Machine::LivePool().empty() || Machine::LiveWorkItems() != 0)
        Fail("the driver left a device, pool or a work item behind");
}

const DelayValue& FindDelayValue()
{
    static const DelayValue found = []
    {
        DelayValue v;
        Session session;
        Run(600);
        for (const std::u16string& sub : Registry::SubKeys(sim::kServiceKey))
        {
            const std::u16string key = std::u16string(sim::kServiceKey) + u"\\" + sub;
            for (const RegistryValue& value : Registry::Values(key))
                if (value.name.rfind(u"CallbackDelay.", 0) == 0)
                    v = {key, value.name};
        }
        if (v.name.size() <= DelayValue::kTagAt + 1)
            Fail("the driver kept no callback delay to learn its name from");
        return v;
    }();
    return found;
}

std::u16string WithTag(std::u16string name, uint8_t tag)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    name[DelayValue::kTagAt] = static_cast<char16_t>(kHex[tag >> 4]);
    name[DelayValue::kTagAt + 1] = static_cast<char16_t>(kHex[tag & 0xF]);
    return name;
}

// The types the driver may meet most; the type byte's top values give the rest and any number.
constexpr ULONG kTypes[] = {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD};
constexpr uint8_t kSmallTypes = 0xE0; // from here the low nibble is the type
constexpr uint8_t kAnyTypes = 0xF0;   // from here the type is made of this byte and the name byte

enum Where : uint8_t
{
    kDelay,        // the delay value, the name byte its tag
    kEveryTag,     // the delay value under every tag
    kBesideDelay,  // a value of the input's name in the device's key
    kServiceValue, // a value of the input's name in the service key
    kWheres
};

void Fill(Input& in, const DelayValue& delay)
{
    for (int records = 0; !in.Empty() && records < 32; ++records)
    {
        const uint8_t where = in.Byte(), nameByte = in.Byte(), typeByte = in.Byte();
        const ULONG type = typeByte >= kAnyTypes     ? 0x100u * typeByte + nameByte
                           : typeByte >= kSmallTypes ? typeByte & 0xFu
                                                     : kTypes[typeByte % std::size(kTypes)];
        const size_t length = in.Byte() + (where & 0x80 ? 256u * (in.Byte() % 4) : 0);
        const std::vector<uint8_t> data = in.Take(length);
        switch (where % kWheres)
        {
        case kDelay:
            Registry::SetValue(delay.key, WithTag(delay.name, nameByte), type, data.data(), data.size());
            break;
        case kEveryTag:
            for (unsigned tag = 0; tag < 256; ++tag)
                Registry::SetValue(delay.key, WithTag(delay.name, static_cast<uint8_t>(tag)), type, data.data(),
                                   data.size());
            break;
        case kBesideDelay:
        case kServiceValue:
        {
            // A prefix of the delay's name, or a name of the value's own bytes.
            std::u16string name = delay.name.substr(0, nameByte % (delay.name.size() + 1));
            for (size_t i = 0; i < data.size() && i < 8 && nameByte & 0x80; ++i)
                name += static_cast<char16_t>(data[i] ? data[i] : u'_');
            if (where % kWheres == kServiceValue && name == u"ImagePath")
                break;
            Registry::SetValue(where % kWheres == kBesideDelay ? delay.key : std::u16string(sim::kServiceKey), name,
                               type, data.data(), data.size());
            break;
        }
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const DelayValue& delay = FindDelayValue();
    Input in(data, size);
    const int streamMs = 10 + in.Byte() % 32 * 2;
    Session session;
    Fill(in, delay);
    Run(streamMs);
    if (Registry::OpenHandles() != 0)
        Fail("a registry key was left open");
    return 0;
}
