/*
 * Reads and changes an audio device's settings by sending kernel streaming property requests to
 * its control filter, and hands the values on as variants keyed by number. A table pairs each
 * number with a reader that fetches one driver record and converts it; a smaller table pairs the
 * changeable numbers with writers that check the value before sending it. ControlFilterLink owns
 * the filter handle and a change event, and Send carries the requests of both tables. The handles
 * are opened inside the given process's scope, so each later use of them enters that scope again.
 */
#include "Simulation/Velnor/VelnorDevice.h"

#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Platform/KernelStreaming/Ks.h"
#include "Platform/Win32/Win32.h"
#include "Platform/Win32/Win32Machine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

namespace velnor_sim
{
namespace
{
using QV::VariantFast;
namespace dc = control::device_control;
namespace at = control::asio_transport;

// The thread runs in the caller's process for the scope, when there is one.
class InProcess
{
public:
    // A null process leaves the optional empty and the thread stays as it is. The scope lasts as
    // long as this object, so it has to be a named local that outlives the calls it covers.
    explicit InProcess(platform::Process* process)
    {
        if (process)
            mScope.emplace(*process);
    }

private:
    std::optional<win32::ProcessScope> mScope;
};

VariantFast Text(const std::string& text)
{
    VariantFast v;
    v.SetString(text.c_str());
    return v;
}

VariantFast Bool(bool b)
{
    VariantFast v;
    v.SetBool(b);
    return v;
}

VariantFast Int(LONG n)
{
    return VariantFast(n);
}

VariantFast List(const std::vector<VariantFast>& items)
{
    return VariantFast(items.data(), static_cast<ULONG>(items.size()));
}

VariantFast DriverVersion(ControlFilterLink& link)
{
    control::DriverVersionRecord r{};
    if (!link.Get(control::PROPSETID_DeviceControl, dc::kDriverVersion, &r, sizeof r))
        return {};
    return Text(std::to_string(r.major) + "." + std::to_string(r.minor) + "." + std::to_string(r.subMinor) + "." +
                std::to_string(r.build));
}

VariantFast DeviceVersion(ControlFilterLink& link)
{
    control::DriverVersionRecord r{};
    if (!link.Get(control::PROPSETID_DeviceControl, dc::kDriverVersion, &r, sizeof r))
        return {};
    return Text(std::to_string(r.deviceMajor) + "." + std::to_string(r.deviceMinor) + "." +
                std::to_string(r.deviceSubMinor));
}

// The value passes through a signed 32-bit number, so 4294967295 would come out as -1. A failed
// request gives an empty variant, which keeps it apart from a real zero.
VariantFast Ulong(ControlFilterLink& link, const GUID& set, ULONG id)
{
    ULONG value = 0;
    return link.Get(set, id, &value, sizeof value) ? Int(static_cast<LONG>(value)) : VariantFast();
}

VariantFast BufferSize(ControlFilterLink& link)
{
    return Ulong(link, control::PROPSETID_DeviceControl, dc::kBufferSize);
}

VariantFast BufferSizeRange(ControlFilterLink& link)
{
    control::BufferSizeRecord r{};
    if (!link.Get(control::PROPSETID_AsioTransport, at::kBufferSizes, &r, sizeof r))
        return {};
    return List({Int(static_cast<LONG>(r.minimum)), Int(static_cast<LONG>(r.maximum)),
                 Int(static_cast<LONG>(r.granularity))});
}

VariantFast SampleRate(ControlFilterLink& link)
{
    ULONG rate = 0;
    if (!link.Get(control::PROPSETID_DeviceControl, dc::kSampleRate, &rate, sizeof rate))
        return {};
    VariantFast v;
    v.SetDouble(rate);
    return v;
}

// [the current rate's index, the index the rate is held at (all ones while nothing holds it),
// the rates...]: what the panel needs to show the choice and whether it may be changed.
VariantFast SampleRateList(ControlFilterLink& link)
{
    control::RateEntryRecord entry{};
    if (!link.Get(control::PROPSETID_DeviceControl, dc::kRateEntry, &entry, sizeof entry))
        return {};
    // Kept unsigned, unlike the current index, so that all ones stays 4294967295 and does not turn
    // into -1.
    VariantFast held;
    held.SetUInt32(static_cast<ULONG>(entry.streamingIndex));
    std::vector<VariantFast> list = {Int(static_cast<LONG>(entry.currentIndex)), held};
    for (ULONG i = 0; i < entry.rateCount; ++i)
    {
        control::RateByIndexRecord r{};
        if (!link.GetIndexed(control::PROPSETID_DeviceControl, dc::kRateByIndex, i, &r, sizeof r))
            continue;
        VariantFast rate;
        rate.SetDouble(r.rate);
        list.push_back(rate);
    }
    return List(list);
}

VariantFast ClockSource(ControlFilterLink& link)
{
    control::ClockInfoRecord r{};
    return link.Get(control::PROPSETID_DeviceControl, dc::kClockInfo, &r, sizeof r) ? Int(static_cast<LONG>(r.selected))
                                                                                  : VariantFast();
}

// Packs the characters with the first in the highest byte: "spdf" becomes 0x73706466. The array
// size of 5 admits only literals of four characters plus the terminator, and the casts through
// unsigned char stop a high character from spreading its sign over the other bytes.
constexpr ULONG FourCharacters(const char (&c)[5])
{
    return static_cast<ULONG>(static_cast<unsigned char>(c[0])) << 24 |
           static_cast<ULONG>(static_cast<unsigned char>(c[1])) << 16 |
           static_cast<ULONG>(static_cast<unsigned char>(c[2])) << 8 | static_cast<unsigned char>(c[3]);
}

struct ClockKind
{
    const char* namePrefix;
    ULONG code;
};

// The kind of clock a source's name tells, as the panel knows kinds: 0 is the device's own clock.
constexpr ClockKind kClockKinds[] = {
    {"Internal", 0},
    {"S/PDIF Optical", FourCharacters("spdo")},
    {"S/PDIF", FourCharacters("spdf")},
    {"Word Clock", FourCharacters("virt")},
    {"ADAT 9", FourCharacters("adt9")},
    {"ADAT", FourCharacters("adto")},
    {"AES", FourCharacters("asbu")},
};

// A name of no kind the panel knows keeps the first four characters of the name as its code.
ULONG ClockKindOf(const char (&name)[32])
{
    // The name may fill all 32 characters with no terminator, so the search for the end is bounded
    // by the array.
    const std::string text(name, std::find(std::begin(name), std::end(name), '\0'));
    // The first matching prefix wins, so a longer prefix has to stand before the shorter one it
    // begins with. With "ADAT" ahead of "ADAT 9", a source named "ADAT 9" would get the wrong
    // code.
    for (const ClockKind& kind : kClockKinds)
        if (text.rfind(kind.namePrefix, 0) == 0)
            return kind.code;
    ULONG code = 0;
    // Short names are padded with spaces: "LTC" gives 0x4C544320. The packing order is the same as
    // in FourCharacters.
    for (size_t k = 0; k < 4; ++k)
        code = code << 8 | static_cast<unsigned char>(k < text.size() ? text[k] : ' ');
    return code;
}

// Each source as [its kind, its index].
VariantFast ClockSourceList(ControlFilterLink& link)
{
    control::ClockSourceList list{};
    if (!link.Get(control::PROPSETID_AsioTransport, at::kClockSources, &list, sizeof list))
        return {};
    std::vector<VariantFast> sources;
    // The driver's count is also held to the size of the array, so a larger count cannot lead the
    // loop past the record.
    for (ULONG i = 0; i < list.count && i < std::size(list.entries); ++i)
    {
        const control::ClockSourceEntry& e = list.entries[i];
        const VariantFast pair[2] = {Int(static_cast<LONG>(ClockKindOf(e.name))), Int(e.index)};
        sources.emplace_back(pair, 2);
    }
    return List(sources);
}

// The driver's clock state is the panel's clock status: 0 no external clock, 1 in order, 2 the
// external clock at another rate.
VariantFast ClockStatus(ControlFilterLink& link)
{
    ULONG state = 0;
    return link.Get(control::PROPSETID_DeviceControl, dc::kClockState, &state, sizeof state)
               ? Int(static_cast<LONG>(state))
               : VariantFast();
}

VariantFast Streaming(ControlFilterLink& link)
{
    ULONG on = 0;
    return link.Get(control::PROPSETID_DeviceControl, dc::kStreaming, &on, sizeof on) ? Bool(on != 0)
                                                                                    : VariantFast();
}

// Counts the device as attached when it answers a sample rate request; the rate itself is not
// used. The result is a boolean even on failure, which StatusText relies on.
VariantFast Attached(ControlFilterLink& link)
{
    ULONG rate = 0;
    return Bool(link.Get(control::PROPSETID_DeviceControl, dc::kSampleRate, &rate, sizeof rate));
}

VariantFast Configuration(ControlFilterLink& link)
{
    control::RateEntryRecord entry{};
    return link.Get(control::PROPSETID_DeviceControl, dc::kRateEntry, &entry, sizeof entry)
               ? Int(static_cast<LONG>(entry.configurationId))
               : VariantFast();
}

VariantFast ProductName(ControlFilterLink& link)
{
    control::DeviceDescriptionRecord r{};
    if (!link.Get(control::PROPSETID_DeviceControl, dc::kDescription, &r, sizeof r))
        return {};
    // Ends the string inside the field whatever the driver wrote. A name that fills the whole
    // field loses its last character.
    r.productName[sizeof r.productName - 1] = 0;
    return Text(r.productName);
}

VariantFast Brand(ControlFilterLink&)
{
    return Text("Talvik DJ");
}

VariantFast StatusText(ControlFilterLink& link)
{
    return Text(Attached(link).GetBool() ? "Ready" : "Not ready");
}

VariantFast StatusKey(ControlFilterLink&)
{
    return Int(0);
}

// Input and output latency as two signed 32-bit numbers.
VariantFast Latencies(ControlFilterLink& link)
{
    // The result is not checked. The record starts zeroed and a buffer of eight bytes is returned
    // either way, input first.
    control::LatencyRecord r{};
    link.Get(control::PROPSETID_AsioTransport, at::kLatencies, &r, sizeof r);
    const LONG both[2] = {static_cast<LONG>(r.inputFrames), static_cast<LONG>(r.outputFrames)};
    VariantFast v;
    v.SetBuffer(both, sizeof both);
    return v;
}

struct Parameter
{
    LONG id;
    VariantFast (*read)(ControlFilterLink& link);
};

// Both ReadAll and Read work from this table, so a new value needs just a reader and a row. Ids
// have to be unique: Read stops at the first match, while ReadAll would keep the last one. One
// reader may serve several ids, as Attached does.
constexpr Parameter kParameters[] = {
    {0, DriverVersion},
    {1, DeviceVersion},
    {2, BufferSize},
    {3, BufferSizeRange},
    {4, SampleRate},
    {5, SampleRateList},
    {6, ClockSource},
    {7, ClockSourceList},
    {8, ClockStatus},
    {9, Streaming},
    {10, Attached},
    {11, Configuration},
    {kProductNameID, ProductName},
    {kBrandID, Brand},
    {kStatusTextID, StatusText},
    {kStatusKeyID, StatusKey},
    {kAttachedID, Attached},
    {kLatenciesID, Latencies},
};

// A value that is not a number or is negative is kBadArgument and never reaches the driver. The
// limits that BufferSizeRange reports are not checked here; a size the driver turns down comes
// back as kRefused.
LONG WriteBufferSize(ControlFilterLink& link, const VariantFast& value)
{
    if (!value.IsNumeric() || value.IsNegative())
        return kBadArgument;
    const ULONG frames = value.GetUInt32();
    return link.Set(control::PROPSETID_DeviceControl, dc::kBufferSize, &frames, sizeof frames) ? kOk : kRefused;
}

LONG WriteSampleRate(ControlFilterLink& link, const VariantFast& value)
{
    const double rate = value.GetDouble();
    // The range test is negated as a whole so that NaN, which fails every comparison, is rejected
    // too. It also has to come before the cast below, because converting a double outside the
    // range of ULONG is undefined. 48000.0 passes, while 44100.5 differs from its floor and is a
    // bad argument.
    if (!value.IsNumeric() || !(rate >= 1.0 && rate <= 4294967295.0) || rate != std::floor(rate))
        return kBadArgument;
    const ULONG hz = static_cast<ULONG>(rate);
    return link.Set(control::PROPSETID_DeviceControl, dc::kSampleRate, &hz, sizeof hz) ? kOk : kRefused;
}

// Reads the whole record, changes only the selection and sends it back, so the other fields return
// as the driver gave them. With three sources, 0 to 2 are accepted and 3 is refused; with none,
// every index is refused.
LONG WriteClockSource(ControlFilterLink& link, const VariantFast& value)
{
    if (!value.IsNumeric() || value.IsNegative())
        return kBadArgument;
    control::ClockInfoRecord r{};
    if (!link.Get(control::PROPSETID_DeviceControl, dc::kClockInfo, &r, sizeof r))
        return kRefused;
    r.selected = value.GetUInt32();
    if (r.selected >= r.sourceCount)
        return kRefused;
    return link.Set(control::PROPSETID_DeviceControl, dc::kClockInfo, &r, sizeof r) ? kOk : kRefused;
}

struct Writable
{
    LONG id;
    LONG (*write)(ControlFilterLink& link, const VariantFast& value);
};

// The ids match those in kParameters, so a value is written under the number it is read by. An id
// without a row here gets kUnknownParameter from Write, even if it can be read.
constexpr Writable kWritable[] = {{2, WriteBufferSize}, {4, WriteSampleRate}, {6, WriteClockSource}};
} // namespace

// Failure is not thrown. If the filter cannot be opened, mFilter stays INVALID_HANDLE_VALUE; if
// only the event cannot be created or enabled, the filter remains open for property requests.
ControlFilterLink::ControlFilterLink(platform::Process* process, const std::u16string& path) : mProcess(process)
{
    InProcess in(mProcess);
    mFilter = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
    if (mFilter == INVALID_HANDLE_VALUE)
        return;
    // Auto-reset and initially unset: one successful Wait uses up the signal, and several signals
    // before a Wait count as one.
    mChangeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!mChangeEvent)
        return;
    // The event data has to follow the layout of the process that owns the handles. In a 32-bit
    // process the handle is four bytes at offset 4; in a 64-bit one it is pointer-sized and
    // aligned to offset 8.
    const bool narrow = mProcess && mProcess->Is32Bit();
    mEventData.assign(narrow ? kKsEventData32Size : sizeof(KSEVENTDATA), 0);
    const ULONG type = KSEVENTF_EVENT_HANDLE;
    std::memcpy(mEventData.data(), &type, sizeof type);
    if (narrow)
    {
        // Windows handles carry only 32 significant bits, so nothing is lost by narrowing.
        const auto handle32 = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(mChangeEvent));
        std::memcpy(mEventData.data() + 4, &handle32, sizeof handle32);
    }
    else
        std::memcpy(mEventData.data() + 8, &mChangeEvent, sizeof mChangeEvent);
    KSEVENT request{control::PROPSETID_DeviceControl, dc::kChangeEvent, KSEVENT_TYPE_ENABLE};
    DWORD got = 0;
    // An empty buffer afterwards means that no event is enabled, and the destructor then skips the
    // disable request. While the event is enabled the buffer must not be resized or moved, since
    // kernel streaming knows the event by the address of this data.
    if (!DeviceIoControl(mFilter, IOCTL_KS_ENABLE_EVENT, &request, sizeof request, mEventData.data(),
                         static_cast<DWORD>(mEventData.size()), &got, nullptr))
        mEventData.clear();
}

ControlFilterLink::~ControlFilterLink()
{
    InProcess in(mProcess);
    if (mFilter != INVALID_HANDLE_VALUE)
    {
        DWORD got = 0;
        // Disabling needs the filter still open and the same buffer that enabled the event, so it
        // comes before both handles are closed.
        if (!mEventData.empty())
            DeviceIoControl(mFilter, IOCTL_KS_DISABLE_EVENT, mEventData.data(), static_cast<DWORD>(mEventData.size()),
                            nullptr, 0, &got, nullptr);
        CloseHandle(mFilter);
    }
    if (mChangeEvent)
        CloseHandle(mChangeEvent);
}

// Sets the same event the driver signals, so a waiting thread returns from Wait with true and
// cannot tell a wake from a device change.
void ControlFilterLink::Wake()
{
    InProcess in(mProcess);
    if (mChangeEvent)
        SetEvent(mChangeEvent);
}

// Returns false on a timeout, and at once when there is no event to wait for.
bool ControlFilterLink::Wait(DWORD milliseconds)
{
    InProcess in(mProcess);
    return mChangeEvent && WaitForSingleObject(mChangeEvent, milliseconds) == WAIT_OBJECT_0;
}

// Kernel streaming passes the property value in the output buffer for reading and writing alike,
// so data is filled by a get and read by a set. That is why Set casts away const.
bool ControlFilterLink::Send(const void* request, ULONG requestSize, void* data, ULONG size)
{
    if (!IsOpen())
        return false;
    InProcess in(mProcess);
    DWORD got = 0;
    return DeviceIoControl(mFilter, IOCTL_KS_PROPERTY, const_cast<void*>(request), requestSize, data, size, &got,
                           nullptr) != FALSE;
}

bool ControlFilterLink::Get(const GUID& set, ULONG id, void* data, ULONG size)
{
    control::PropertyRequest request{set, id, control::kGet};
    return Send(&request, sizeof request, data, size);
}

bool ControlFilterLink::GetIndexed(const GUID& set, ULONG id, ULONG index, void* data, ULONG size)
{
    control::IndexedPropertyRequest request{{set, id, control::kGet}, index, 0};
    return Send(&request, sizeof request, data, size);
}

bool ControlFilterLink::Set(const GUID& set, ULONG id, const void* data, ULONG size)
{
    control::PropertyRequest request{set, id, control::kSet};
    return Send(&request, sizeof request, const_cast<void*>(data), size);
}

// Each reader sends its own request, so the values are not one snapshot and the device may change
// between them. Every id in the table gets an entry, even when its reader returned an empty
// variant.
Values ControlFilterLink::ReadAll()
{
    Values values;
    for (const Parameter& p : kParameters)
        values[p.id] = p.read(*this);
    return values;
}

// An empty variant can mean an unknown id or a request that failed.
VariantFast ControlFilterLink::Read(LONG id)
{
    for (const Parameter& p : kParameters)
        if (p.id == id)
            return p.read(*this);
    return {};
}

LONG ControlFilterLink::Write(LONG id, const VariantFast& value)
{
    for (const Writable& w : kWritable)
        if (w.id == id)
            return w.write(*this, value);
    return kUnknownParameter;
}
} // namespace velnor_sim
