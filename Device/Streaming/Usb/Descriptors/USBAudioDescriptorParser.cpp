/*
 * Answers questions about a USB audio device from its raw device and configuration descriptors.
 * Bind keeps pointers to the blocks without copying them, so they must stay in place while the
 * parser is used. The first query that needs it makes EnsureIndex walk the configuration block and
 * note where each descriptor starts and which ones are interfaces. Later queries get bounded views
 * from ViewAt, and search for functions, members, streams and formats anew on each call. What is
 * absent comes back as 0, null, -1 or an empty view. Texts are read on demand, then cached or
 * handed to the caller.
 */
#include "Device/Streaming/Usb/Descriptors/USBAudioDescriptorParser.h"

#include "Device/Streaming/Usb/Descriptors/DescriptorLayout.h"
#include "Device/Streaming/Usb/Records/LittleEndian.h"

#include "Platform/Kernel/Wdm.h"

#include <algorithm>

using namespace descriptors;

namespace
{
// The zeros are placeholders that GetHardwareId overwrites in place. The text and the two
// positions below must change together.
constexpr WCHAR kHardwareIdTemplate[] = u"USB\\VID_0000&PID_0000";
constexpr WCHAR kHexDigits[] = u"0123456789ABCDEF";
// Where the digits of the vendor and product ids stand in the hardware id.
constexpr size_t kVendorDigitsAt = 8;
// "USB\VID_" takes 8 units, so the vendor's digits fill 8 to 11; "&PID_" takes the next 5, so the
// product's fill 17 to 20.
constexpr size_t kProductDigitsAt = 17;
constexpr ULONG kHexDigitsPerId = 4;

// Channels without names from the device are called "Channel 1" to "Channel 32"; later ones
// stay unnamed.
constexpr ULONG kDefaultChannelNames = 32;
// In units with the terminator: "Channel 32" needs 11.
constexpr ULONG kDefaultChannelNameLength = 16;

// Stands for a member beyond the last interface number.
constexpr UCHAR kLastInterfaceNumber = 255;
// bLength and bDescriptorType stand before the characters of a string descriptor.
constexpr ULONG kStringHeaderBytes = 2;
} // namespace

USHORT USBAudioDescriptorParser::View::Word(ULONG at) const
{
    // The caller must have made sure that both bytes, `at` and `at` + 1, belong to the view.
    return LittleEndian::Read16(bytes + at);
}

USBAudioDescriptorParser::USBAudioDescriptorParser()
{
    // std::end takes the terminator along, so hardwareId_ is a complete text from the start and
    // GetHardwareId has to write just the digits.
    std::copy(std::begin(kHardwareIdTemplate), std::end(kHardwareIdTemplate), hardwareId_);
}

// Frees what the parser made: the configuration records, the index and the cached texts. The bound
// descriptor blocks, the string source and the overrides are left to whoever passed them to Bind.
USBAudioDescriptorParser::~USBAudioDescriptorParser()
{
    delete midiConfiguration_;
    for (AudioStreamerConfiguration*& c : audioConfigurations_)
        delete c;
    ResetIndex();
    ResetTexts();
}

// ---- Binding ---------------------------------------------------------------------------------------

void USBAudioDescriptorParser::Bind(const UCHAR* deviceDescriptor, ULONG deviceBytes,
                                    const UCHAR* configurationDescriptor, ULONG configurationBytes,
                                    IUsbStringSource* strings, ULONG overrideCount,
                                    const InterfaceOverride* overrides)
{
    deviceDescriptor_ = deviceDescriptor;
    deviceBytes_ = deviceDescriptor ? deviceBytes : 0;
    configurationDescriptor_ = configurationDescriptor;
    ULONG end = configurationDescriptor ? configurationBytes : 0;
    // wTotalLength is read just when the block is long enough to hold it, and the smaller length
    // wins: 200 bytes with a wTotalLength of 180 end at 180, with one of 300 at 200. A shorter
    // block keeps its own length, and EnsureIndex then refuses it.
    if (end >= ConfigurationDescriptor::wTotalLength + sizeof(USHORT))
        end = std::min<ULONG>(
            end, LittleEndian::Read16(configurationDescriptor + ConfigurationDescriptor::wTotalLength));
    blockEnd_ = end;
    strings_ = strings;
    // A null array counts as no overrides, so ClassWord needs no null test of its own.
    interfaceOverrideCount_ = overrides ? overrideCount : 0;
    interfaceOverrides_ = overrides;
    // Counts and texts of an earlier binding may belong to another device or firmware.
    ResetIndex();
    ResetTexts();
}

void USBAudioDescriptorParser::ResetIndex()
{
    // The pointers are set to null after freeing, so this may run again, as it does when Bind is
    // followed by the destructor. Clearing indexed_ makes the next query walk the block afresh.
    FreePool(offsets_);
    FreePool(interfaces_);
    FreePool(byNumber_);
    offsets_ = nullptr;
    interfaces_ = nullptr;
    byNumber_ = nullptr;
    descriptorCount_ = 0;
    interfaceDescriptorCount_ = 0;
    indexed_ = false;
}

void USBAudioDescriptorParser::ResetTexts()
{
    FreePool(manufacturerName_);
    FreePool(productName_);
    FreePool(serialNumber_);
    manufacturerName_ = productName_ = serialNumber_ = nullptr;
    std::copy(std::begin(kHardwareIdTemplate), std::end(kHardwareIdTemplate), hardwareId_);
}

namespace
{
// Whether the descriptor at `at` is an interface descriptor long enough to be read as one.
bool IsInterfaceAt(const UCHAR* block, ULONG at)
{
    // Reads the type byte as well as the length, so the caller must know that both lie within the
    // block.
    return block[at + Common::bDescriptorType] == TYPE_INTERFACE &&
           block[at + Common::bLength] >= MinimumLengthOf(kAnyRules, TYPE_INTERFACE, kAnySubtype);
}
} // namespace

// Finds how many entries the index needs before anything is allocated. The count starts at 1 for
// the configuration descriptor, which is taken as kLength bytes long whatever its bLength says.
// Descriptors of 9, 9 and 7 bytes put `at` at 9, 18 and 25, which gives 3.
ULONG USBAudioDescriptorParser::CountDescriptors(ULONG* interfaceCount)
{
    const UCHAR* block = configurationDescriptor_;
    ULONG count = 1;
    *interfaceCount = 0;
    for (ULONG at = ConfigurationDescriptor::kLength; at < blockEnd_;)
    {
        const UCHAR length = block[at];
        // The lower limit keeps a length of 0 from looping forever, and the upper one keeps a
        // descriptor from reaching past the block. `at` is below blockEnd_ here, so the
        // subtraction cannot wrap.
        if (length < Common::kTypeBytes || length > blockEnd_ - at)
            break; // the block ends where its lengths stop making sense
        *interfaceCount += IsInterfaceAt(block, at);
        ++count;
        at += length;
    }
    return count;
}

// Repeats the walk of CountDescriptors without its length tests, so `count` and the size of
// `interfaces` must come from that function for the same block. Both use IsInterfaceAt; with no
// interfaces the array may be null, as it is then not written.
void USBAudioDescriptorParser::FillIndex(ULONG count, ULONG* offsets, InterfaceEntry* interfaces)
{
    const UCHAR* block = configurationDescriptor_;
    ULONG i = 0;
    offsets[0] = 0;
    for (ULONG k = 1, at = ConfigurationDescriptor::kLength; k < count; ++k)
    {
        offsets[k] = at;
        if (IsInterfaceAt(block, at))
            interfaces[i++] = InterfaceEntry{k, block[at + InterfaceDescriptor::bInterfaceNumber],
                                             block[at + InterfaceDescriptor::bAlternateSetting]};
        at += block[at];
    }
}

// Builds the index on first use and tells whether there is one. Queries call it before they touch
// offsets_, interfaces_ or byNumber_.
bool USBAudioDescriptorParser::EnsureIndex()
{
    // A block too short for a configuration descriptor is remembered as indexed with a count of 0,
    // so it answers false here without being looked at again.
    if (indexed_)
        return descriptorCount_ != 0;
    if (!deviceDescriptor_ || !configurationDescriptor_)
        return false;
    if (blockEnd_ < ConfigurationDescriptor::kLength)
    {
        indexed_ = true;
        return false;
    }

    ULONG interfaceCount = 0;
    const ULONG count = CountDescriptors(&interfaceCount);
    ULONG* offsets = AllocateArray<ULONG>(count, kObjectTag);
    InterfaceEntry* interfaces =
        interfaceCount ? AllocateArray<InterfaceEntry>(interfaceCount, kObjectTag) : nullptr;
    InterfaceEntry* byNumber =
        interfaceCount ? AllocateArray<InterfaceEntry>(interfaceCount, kObjectTag) : nullptr;
    // Whatever was allocated is given back and indexed_ stays false, so a later query tries again
    // when the pool may have room.
    if (!offsets || (interfaceCount && (!interfaces || !byNumber)))
    {
        FreePool(offsets);
        FreePool(interfaces);
        FreePool(byNumber);
        return false;
    }

    FillIndex(count, offsets, interfaces);
    // Two orders are kept: interfaces_ follows the block, for finding the interface around a
    // descriptor, and byNumber_ is sorted by number and alternate setting, for lookups by number.
    // With duplicates the index decides, so a lookup finds the one that comes first in the block.
    std::copy(interfaces, interfaces + interfaceCount, byNumber);
    std::sort(byNumber, byNumber + interfaceCount,
              [](const InterfaceEntry& a, const InterfaceEntry& b)
              {
                  return a.number != b.number         ? a.number < b.number
                         : a.alternate != b.alternate ? a.alternate < b.alternate
                                                      : a.index < b.index;
              });

    // The members are set after all allocations have succeeded, so a failure leaves the empty
    // state of ResetIndex in place.
    offsets_ = offsets;
    interfaces_ = interfaces;
    byNumber_ = byNumber;
    descriptorCount_ = count;
    interfaceDescriptorCount_ = interfaceCount;
    indexed_ = true;
    for (ULONG n = 0; n < interfaceCount; ++n)
        DbgPrint("Interface descriptor %u is for Interface number %u, Alt Setting %u\n", interfaces[n].index,
                 interfaces[n].number, interfaces[n].alternate);
    return true;
}

// Gives an empty view for an index out of range or when there is no index. The length is the
// descriptor's own bLength, which CountDescriptors has checked against the block; descriptor 0 has
// the fixed length instead.
USBAudioDescriptorParser::View USBAudioDescriptorParser::ViewAt(ULONG index)
{
    if (!EnsureIndex() || index >= descriptorCount_)
        return {};
    const UCHAR* at = configurationDescriptor_ + offsets_[index];
    return View{at, index == 0 ? ConfigurationDescriptor::kLength : at[Common::bLength]};
}

USBAudioDescriptorParser::View USBAudioDescriptorParser::ViewOf(const UCHAR* descriptor)
{
    // The pointer must be the exact start of a descriptor in the bound block; anything else, null
    // included, gives an empty view.
    LONG index = FindDescriptorIndex(descriptor);
    return index < 0 ? View{} : ViewAt(static_cast<ULONG>(index));
}

// Checks type, then subtype, then the least length for that kind under the given rules. Callers
// rely on the last test to read the kind's fixed fields without testing each offset. The length is
// tested before the subtype is read, since a 2-byte descriptor has none.
bool USBAudioDescriptorParser::IsKind(const View& v, UCHAR rules, UCHAR type, UCHAR subtype)
{
    if (v.Type() != type)
        return false;
    if (subtype != kAnySubtype &&
        (v.length < Common::kSubtypeBytes || v[Common::bDescriptorSubtype] != subtype))
        return false;
    return v.length >= MinimumLengthOf(rules, type, subtype);
}

bool USBAudioDescriptorParser::IsKind(const View& v, UCHAR type)
{
    return IsKind(v, kAnyRules, type, kAnySubtype);
}

bool USBAudioDescriptorParser::IsInterface(const View& v)
{
    return IsKind(v, TYPE_INTERFACE);
}

bool USBAudioDescriptorParser::IsEndpoint(const View& v)
{
    return IsKind(v, TYPE_ENDPOINT);
}

// Looks at the type alone, unlike IsInterface: an interface descriptor too short to be read still
// ends the one before it, so what follows is not taken for the earlier interface's.
bool USBAudioDescriptorParser::EndsInterface(const View& v)
{
    return v.Type() == TYPE_INTERFACE || v.Type() == TYPE_INTERFACE_ASSOCIATION;
}

// A byte the device descriptor does not have reads as 0, which for a string index also means no
// string.
UCHAR USBAudioDescriptorParser::DeviceByte(ULONG at)
{
    return deviceDescriptor_ && at < deviceBytes_ ? deviceDescriptor_[at] : 0;
}

USHORT USBAudioDescriptorParser::DeviceWord(ULONG at)
{
    // Byte by byte, so that a cut device descriptor still gives the bytes it has.
    return static_cast<USHORT>(DeviceByte(at) | DeviceByte(at + 1) << 8);
}

// ---- Strings ---------------------------------------------------------------------------------------

PWSTR USBAudioDescriptorParser::GetString(UCHAR index)
{
    // The buffer from the source becomes the result: it is changed in place and passed on to the
    // caller, who frees it, or freed here when it is unusable.
    if (!strings_)
        return nullptr;
    ULONG bytes = 0;
    auto* buffer = static_cast<UCHAR*>(strings_->ReadStringDescriptor(index, &bytes));
    if (!buffer)
        return nullptr;
    // Even an empty text needs 2 bytes for its terminator.
    if (bytes < kStringHeaderBytes)
    {
        FreePool(buffer);
        return nullptr;
    }
    // The characters move over the 2-byte header, up to the first zero unit, within both the
    // descriptor's bLength and the bytes actually read.
    const ULONG limit = std::min<ULONG>(buffer[Common::bLength], bytes);
    // With 10 bytes read and a bLength of 8 the limit is 8, which leaves (8 - 2) / 2 = 3 units. A
    // bLength below 2 gives an empty text.
    const ULONG units = limit >= kStringHeaderBytes ? (limit - kStringHeaderBytes) / sizeof(WCHAR) : 0;
    ULONG n = 0;
    for (; n < units; ++n)
    {
        const USHORT c = LittleEndian::Read16(buffer + kStringHeaderBytes + sizeof(WCHAR) * n);
        if (c == 0)
            break;
        // Each unit is written 2 bytes before the place it was read from, so no unit is
        // overwritten before it has been read.
        LittleEndian::Write16(buffer + sizeof(WCHAR) * n, c);
    }
    // n is at most units, so the terminator falls within the bytes that were read, in the room the
    // header left.
    LittleEndian::Write16(buffer + sizeof(WCHAR) * n, 0);
    return reinterpret_cast<PWSTR>(buffer);
}

PWSTR USBAudioDescriptorParser::GetStringOrEmpty(UCHAR index)
{
    PWSTR text = GetString(index);
    // A missing or unreadable string becomes an empty block the caller frees like any other text;
    // null is left for an exhausted pool.
    return text ? text : AllocateArray<WCHAR>(1);
}

PCWSTR USBAudioDescriptorParser::CachedText(PWSTR& cache, ULONG stringOffset)
{
    // A failed read is cached as an empty text, so the device is not asked again until ResetTexts.
    // If even the empty block cannot be allocated the cache stays null: the literal is returned
    // and the next call tries again. The text belongs to the parser and lasts until the next Bind
    // or its destruction.
    if (!cache)
    {
        const UCHAR index = DeviceByte(stringOffset);
        cache = index ? GetString(index) : nullptr;
        if (!cache)
            cache = AllocateArray<WCHAR>(1);
    }
    return cache ? cache : u"";
}

PCWSTR USBAudioDescriptorParser::GetManufacturerName()
{
    return CachedText(manufacturerName_, DeviceDescriptor::iManufacturer);
}

PCWSTR USBAudioDescriptorParser::GetProductName()
{
    return CachedText(productName_, DeviceDescriptor::iProduct);
}

PCWSTR USBAudioDescriptorParser::GetSerialNumber()
{
    return CachedText(serialNumber_, DeviceDescriptor::iSerialNumber);
}

USHORT USBAudioDescriptorParser::GetVendorId()
{
    return DeviceWord(DeviceDescriptor::idVendor);
}

USHORT USBAudioDescriptorParser::GetProductId()
{
    return DeviceWord(DeviceDescriptor::idProduct);
}

PCWSTR USBAudioDescriptorParser::GetHardwareId()
{
    const USHORT ids[] = {GetVendorId(), GetProductId()};
    const size_t starts[] = {kVendorDigitsAt, kProductDigitsAt};
    // Highest digit first: for an id of 0x1A2B the shifts 12, 8, 4 and 0 give 1, A, 2 and B. The
    // digits are rewritten on each call, and the returned text is the parser's own member.
    for (size_t k = 0; k < std::size(ids); ++k)
        for (ULONG d = 0; d < kHexDigitsPerId; ++d)
            hardwareId_[starts[k] + d] = kHexDigits[(ids[k] >> (4 * (kHexDigitsPerId - 1 - d))) & 0xF];
    return hardwareId_;
}

// ---- Descriptor access -----------------------------------------------------------------------------

ULONG USBAudioDescriptorParser::GetDescriptorCount()
{
    return EnsureIndex() ? descriptorCount_ : 0;
}

const UCHAR* USBAudioDescriptorParser::GetDescriptor(ULONG index)
{
    return ViewAt(index).bytes;
}

LONG USBAudioDescriptorParser::FindDescriptorIndex(const UCHAR* descriptor)
{
    if (!descriptor || !EnsureIndex())
        return -1;
    // The pointer may come from anywhere, and comparing unrelated pointers with < has no
    // dependable result, so the addresses are compared as integers.
    const auto base = reinterpret_cast<uintptr_t>(configurationDescriptor_);
    const auto at = reinterpret_cast<uintptr_t>(descriptor);
    if (at < base || at - base >= blockEnd_)
        return -1;
    const ULONG offset = static_cast<ULONG>(at - base);
    // offsets_ ascends, as each descriptor starts after the one before it. Just an exact start
    // counts: with starts at 0, 9 and 18, offset 12 lands on 18 and gives -1.
    const ULONG* found = std::lower_bound(offsets_, offsets_ + descriptorCount_, offset);
    if (found == offsets_ + descriptorCount_ || *found != offset)
        return -1;
    return static_cast<LONG>(found - offsets_);
}

// Searches from startIndex, itself included, to the end of the block and does not stop at the next
// interface; FormatTypeIndex is the search that does. The type stands in the low byte of
// typeAndSubtype and the subtype in the high byte.
const UCHAR* USBAudioDescriptorParser::FindClassDescriptor(ULONG startIndex, USHORT typeAndSubtype)
{
    for (ULONG k = startIndex; k < GetDescriptorCount(); ++k)
    {
        View v = ViewAt(k);
        if (v.length >= Common::kSubtypeBytes && v.Word(Common::bDescriptorType) == typeAndSubtype)
            return v.bytes;
    }
    return nullptr;
}

ULONG USBAudioDescriptorParser::GetInterfaceDescriptorCount()
{
    return EnsureIndex() ? interfaceDescriptorCount_ : 0;
}

const UCHAR* USBAudioDescriptorParser::GetInterfaceDescriptor(ULONG i)
{
    // The count is 0 when there is no index or no interface, so the comparison also keeps
    // interfaces_ from being read while it is null.
    return i < GetInterfaceDescriptorCount() ? ViewAt(interfaces_[i].index).bytes : nullptr;
}

// Returns how many interface descriptors carry `number`, with *first as their start in byNumber_.
// Repeated descriptors count too. The entries lie next to each other because byNumber_ is sorted
// by number first.
ULONG USBAudioDescriptorParser::InterfaceRange(UCHAR number, ULONG* first)
{
    *first = 0;
    if (!EnsureIndex() || interfaceDescriptorCount_ == 0)
        return 0;
    // std::lower_bound passes the element first and std::upper_bound the value first, hence two
    // comparisons with opposite parameters.
    auto byNumber = [](const InterfaceEntry& e, UCHAR n) { return e.number < n; };
    auto upper = [](UCHAR n, const InterfaceEntry& e) { return n < e.number; };
    InterfaceEntry* end = byNumber_ + interfaceDescriptorCount_;
    InterfaceEntry* lo = std::lower_bound(byNumber_, end, number, byNumber);
    InterfaceEntry* hi = std::upper_bound(lo, end, number, upper);
    *first = static_cast<ULONG>(lo - byNumber_);
    return static_cast<ULONG>(hi - lo);
}

LONG USBAudioDescriptorParser::FindInterfaceIndex(UCHAR number, UCHAR alternate)
{
    ULONG first;
    // Settings 0 and 5 alone make a count of 2, so setting 5 is not found even though it is
    // listed.
    const ULONG count = InterfaceRange(number, &first);
    // Alternate settings are taken to be numbered 0, 1, 2 ...
    if (alternate >= count)
        return -1;
    InterfaceEntry* end = byNumber_ + first + count;
    // Within one number the entries ascend by alternate setting and then by index, so of two equal
    // ones the earlier in the block is found.
    InterfaceEntry* at = std::lower_bound(byNumber_ + first, end, alternate,
                                          [](const InterfaceEntry& e, UCHAR a) { return e.alternate < a; });
    return at != end && at->alternate == alternate ? static_cast<LONG>(at->index) : -1;
}

const UCHAR* USBAudioDescriptorParser::GetInterface(UCHAR number, UCHAR alternate)
{
    LONG index = FindInterfaceIndex(number, alternate);
    return index < 0 ? nullptr : ViewAt(static_cast<ULONG>(index)).bytes;
}

ULONG USBAudioDescriptorParser::GetAlternateSettingCount(UCHAR number)
{
    // The position is not needed here, but InterfaceRange always writes it.
    ULONG first;
    return InterfaceRange(number, &first);
}

bool USBAudioDescriptorParser::InterfaceExists(UCHAR number)
{
    return GetAlternateSettingCount(number) != 0;
}

LONG USBAudioDescriptorParser::FindEnclosingInterface(ULONG index)
{
    if (!EnsureIndex() || index >= descriptorCount_ || interfaceDescriptorCount_ == 0)
        return -1;
    // Takes the last interface that starts at or before `index`, so an interface encloses itself.
    // With interfaces at 1 and 5, index 4 gives 1 and index 5 gives 5; index 0 comes before both
    // and gives -1.
    InterfaceEntry* end = interfaces_ + interfaceDescriptorCount_;
    InterfaceEntry* after = std::upper_bound(interfaces_, end, index,
                                             [](ULONG i, const InterfaceEntry& e) { return i < e.index; });
    return after == interfaces_ ? -1 : static_cast<LONG>((after - 1)->index);
}

LONG USBAudioDescriptorParser::EndpointIndex(LONG interfaceIndex, ULONG k)
{
    if (interfaceIndex < 0)
        return -1;
    View v = ViewAt(static_cast<ULONG>(interfaceIndex));
    // The interface's own claim is the first bound on k; the next interface or association is the
    // second.
    if (!IsInterface(v) || k >= v[InterfaceDescriptor::bNumEndpoints])
        return -1;
    ULONG seen = 0;
    // An interface that claims more endpoints than it has must not lend the next one's.
    for (ULONG j = static_cast<ULONG>(interfaceIndex) + 1; j < descriptorCount_; ++j)
    {
        View e = ViewAt(j);
        if (EndsInterface(e))
            break;
        // `seen` grows for endpoints alone, since && stops at other descriptors. For k = 1 the
        // first endpoint compares 0 and the second 1.
        if (IsEndpoint(e) && seen++ == k)
            return static_cast<LONG>(j);
    }
    return -1;
}

const UCHAR* USBAudioDescriptorParser::GetEndpoint(UCHAR number, UCHAR alternate, ULONG k)
{
    LONG index = EndpointIndex(FindInterfaceIndex(number, alternate), k);
    return index < 0 ? nullptr : ViewAt(static_cast<ULONG>(index)).bytes;
}

// Calls visit with index and view of each endpoint of the interface, under the same two bounds as
// EndpointIndex, until visit returns false. descriptorCount_ can be read directly because ViewAt
// has already made sure of the index.
template <typename Visit> void USBAudioDescriptorParser::ForEachEndpoint(LONG interfaceIndex, Visit&& visit)
{
    if (interfaceIndex < 0)
        return;
    View v = ViewAt(static_cast<ULONG>(interfaceIndex));
    if (!IsInterface(v))
        return;
    const ULONG claimed = v[InterfaceDescriptor::bNumEndpoints];
    ULONG seen = 0;
    for (ULONG j = static_cast<ULONG>(interfaceIndex) + 1; j < descriptorCount_ && seen < claimed; ++j)
    {
        View e = ViewAt(j);
        if (EndsInterface(e))
            break;
        if (IsEndpoint(e))
        {
            ++seen;
            if (!visit(j, e))
                return;
        }
    }
}

// Joins class and subclass into one word, the class in the low byte: audio (1) with subclass 2
// gives 0x0201. What is not an interface gives 0xFFFF, which matches none of the audio class
// words.
USHORT USBAudioDescriptorParser::ClassWord(const View& v)
{
    if (!IsInterface(v))
        return 0xFFFF;
    USHORT word = v.Word(InterfaceDescriptor::bInterfaceClass);
    // Overrides apply to vendor-class interfaces alone; any other class keeps what its descriptor
    // says. If several name the same interface, the last one counts.
    if (v[InterfaceDescriptor::bInterfaceClass] == INTERFACE_CLASS_VENDOR)
        for (ULONG i = 0; i < interfaceOverrideCount_; ++i)
            if (interfaceOverrides_[i].interfaceNumber == v[InterfaceDescriptor::bInterfaceNumber])
                word = static_cast<USHORT>(INTERFACE_CLASS_AUDIO | interfaceOverrides_[i].subclass << 8);
    return word;
}

USHORT USBAudioDescriptorParser::GetInterfaceClass(const UCHAR* interfaceDescriptor)
{
    return ClassWord(ViewOf(interfaceDescriptor));
}

// ---- Audio functions -------------------------------------------------------------------------------

LONG USBAudioDescriptorParser::AudioControlIndex(ULONG function)
{
    if (!EnsureIndex())
        return -1;
    // Functions are numbered by the order of their AudioControl interfaces, setting 0 only.
    // `function` is counted down just on a match: asked for 1, the first match compares 1 and
    // leaves 0, and the second is returned.
    for (ULONG i = 0; i < interfaceDescriptorCount_; ++i)
        if (interfaces_[i].alternate == 0 &&
            ClassWord(ViewAt(interfaces_[i].index)) == INTERFACE_CLASS_AUDIO_CONTROL && function-- == 0)
            return static_cast<LONG>(interfaces_[i].index);
    return -1;
}

ULONG USBAudioDescriptorParser::GetAudioControlCount()
{
    ULONG count = 0;
    if (EnsureIndex())
        for (ULONG i = 0; i < interfaceDescriptorCount_; ++i)
            count += interfaces_[i].alternate == 0 &&
                     ClassWord(ViewAt(interfaces_[i].index)) == INTERFACE_CLASS_AUDIO_CONTROL;
    return count;
}

ULONG USBAudioDescriptorParser::HeaderOf(LONG ac)
{
    // 0 can stand for no header because index 0 is the configuration descriptor. The header must
    // follow the AudioControl interface directly.
    if (ac < 0)
        return 0;
    const ULONG header = static_cast<ULONG>(ac) + 1;
    return IsKind(ViewAt(header), kControlRules, TYPE_CS_INTERFACE, AC_HEADER) ? header : 0;
}

ULONG USBAudioDescriptorParser::VersionOf(LONG ac)
{
    const ULONG header = HeaderOf(ac);
    if (!header)
        return 0;
    // HeaderOf has checked the least length, so the word may be read. Any version below 2.00
    // counts as 1 and any from 3.00 up as 3; 0 is kept for a function without a header.
    const USHORT bcd = ViewAt(header).Word(AcHeader::bcdADC);
    return bcd < kAudioClass2Version ? 1 : bcd < kAudioClass3Version ? 2 : 3;
}

USBAudioDescriptorParser::View USBAudioDescriptorParser::AssociationOf(LONG ac)
{
    const ULONG header = HeaderOf(ac);
    // header - 2 must be at least 1, the first index after the configuration descriptor, so the
    // smallest header that can have an association is 3.
    if (VersionOf(ac) < 2 || header < 3)
        return {};
    // The association stands before the AudioControl interface, which stands before the header.
    View v = ViewAt(header - 2);
    return IsKind(v, TYPE_INTERFACE_ASSOCIATION) ? v : View{};
}

// Calls visit with the interface number of each member of the function until visit returns false.
// The members come from the first source that applies: the association, the list in a class 1
// header, or the interfaces that follow. The numbers are taken as claimed, so a member need not
// exist in the block.
template <typename Visit> void USBAudioDescriptorParser::ForEachMember(LONG ac, Visit&& visit)
{
    const ULONG version = VersionOf(ac);
    if (version == 0)
        return;
    if (View iad = AssociationOf(ac); iad.Valid())
    {
        const ULONG first = iad[AssociationDescriptor::bFirstInterface];
        // Numbers past 255 are held at 255 instead of wrapping to low ones: first 250 with count
        // 10 visits 250 to 255 and then 255 four more times.
        for (ULONG i = 0; i < iad[AssociationDescriptor::bInterfaceCount]; ++i)
            if (!visit(first + i > kLastInterfaceNumber ? kLastInterfaceNumber
                                                        : static_cast<UCHAR>(first + i)))
                return;
        return;
    }
    if (version == 1)
    {
        View header = ViewAt(HeaderOf(ac));
        // The list runs to the end of the header by the header's own length.
        for (ULONG i = AcHeader::baInterfaceNr; header.Holds(i); ++i)
            if (!visit(header[i]))
                return;
        return;
    }
    // Without an association: the AudioControl interface and the audio-class interfaces that
    // follow it, up to the first one of another class or the next AudioControl interface.
    View control = ViewAt(static_cast<ULONG>(ac));
    if (!visit(control[InterfaceDescriptor::bInterfaceNumber]))
        return;
    InterfaceEntry* end = interfaces_ + interfaceDescriptorCount_;
    InterfaceEntry* at = std::upper_bound(interfaces_, end, static_cast<ULONG>(ac),
                                          [](ULONG i, const InterfaceEntry& e) { return i < e.index; });
    for (; at != end; ++at)
    {
        View v = ViewAt(at->index);
        // The descriptor's own class byte is tested first, so a vendor interface ends the group
        // even when an override gives it an audio class word.
        if (v[InterfaceDescriptor::bInterfaceClass] != INTERFACE_CLASS_AUDIO ||
            ClassWord(v) == INTERFACE_CLASS_AUDIO_CONTROL)
            break;
        // Other alternate settings are passed over, not treated as the end, so an interface is not
        // visited once per setting.
        if (at->alternate == 0 && !visit(at->number))
            return;
    }
}

ULONG USBAudioDescriptorParser::MemberCountOf(LONG ac)
{
    ULONG count = 0;
    // The comma expression counts the member and returns true to go on.
    ForEachMember(ac, [&](UCHAR) { return ++count, true; });
    return count;
}

// Counts the members whose setting 0 has the given class word and, on the way, stores the number
// of the one at position `wanted`. *number stays untouched when there are too few, so callers
// compare `wanted` with the result first. Passing ~0u and null just counts.
ULONG USBAudioDescriptorParser::StreamingOf(LONG ac, USHORT classWord, ULONG wanted, UCHAR* number)
{
    ULONG found = 0;
    ForEachMember(ac,
                  [&](UCHAR member)
                  {
                      LONG index = FindInterfaceIndex(member, 0);
                      if (index >= 0 && ClassWord(ViewAt(static_cast<ULONG>(index))) == classWord)
                      {
                          if (found == wanted && number)
                              *number = member;
                          ++found;
                      }
                      return true;
                  });
    return found;
}

ULONG USBAudioDescriptorParser::GetAudioControlHeaderIndex(ULONG function)
{
    return HeaderOf(AudioControlIndex(function));
}

ULONG USBAudioDescriptorParser::GetAudioClassVersion(ULONG function)
{
    return VersionOf(AudioControlIndex(function));
}

const UCHAR* USBAudioDescriptorParser::GetInterfaceAssociation(ULONG function)
{
    return AssociationOf(AudioControlIndex(function)).bytes;
}

ULONG USBAudioDescriptorParser::GetMemberCount(ULONG function)
{
    return MemberCountOf(AudioControlIndex(function));
}

UCHAR USBAudioDescriptorParser::GetMemberInterface(ULONG function, ULONG i)
{
    // Stays the answer when the function has no member i.
    UCHAR result = kLastInterfaceNumber;
    ULONG k = 0;
    ForEachMember(AudioControlIndex(function),
                  [&](UCHAR member)
                  {
                      if (k++ != i)
                          return true;
                      result = member;
                      return false;
                  });
    return result;
}

ULONG USBAudioDescriptorParser::GetStreamingCount(ULONG function)
{
    // ~0u is a position the search does not reach, so this only counts.
    return StreamingOf(AudioControlIndex(function), INTERFACE_CLASS_AUDIO_STREAMING, ~0u, nullptr);
}

ULONG USBAudioDescriptorParser::GetMidiStreamingCount(ULONG function)
{
    return StreamingOf(AudioControlIndex(function), INTERFACE_CLASS_MIDI_STREAMING, ~0u, nullptr);
}

// Counts the audio functions that have at least one stream of the kind, up to the cap, and stores
// the number of the one at position `wanted`. With function 0 holding only MIDI and function 1
// audio, audio configuration 0 is function 1.
ULONG USBAudioDescriptorParser::ConfigurationsOf(ULONG kind, ULONG wanted, ULONG* function)
{
    if ((kind != kAudioConfiguration && kind != kMidiConfiguration) || !EnsureIndex())
        return 0;
    const ULONG cap = kind == kAudioConfiguration ? kMaxAudioConfigurations : 1;
    const USHORT classWord =
        kind == kAudioConfiguration ? INTERFACE_CLASS_AUDIO_STREAMING : INTERFACE_CLASS_MIDI_STREAMING;
    ULONG found = 0;
    ULONG f = 0;
    for (ULONG i = 0; i < interfaceDescriptorCount_ && found < cap; ++i)
    {
        if (interfaces_[i].alternate != 0 ||
            ClassWord(ViewAt(interfaces_[i].index)) != INTERFACE_CLASS_AUDIO_CONTROL)
            continue;
        if (StreamingOf(static_cast<LONG>(interfaces_[i].index), classWord, ~0u, nullptr) != 0)
        {
            if (found == wanted && function)
                *function = f;
            ++found;
        }
        // Counts functions without a matching stream as well, so f stays the number
        // AudioControlIndex understands.
        ++f;
    }
    return found;
}

ULONG USBAudioDescriptorParser::GetConfigurationCount(ULONG kind)
{
    return ConfigurationsOf(kind, ~0u, nullptr);
}

LONG USBAudioDescriptorParser::GetConfigurationFunction(ULONG kind, ULONG n)
{
    // Without any AudioControl interface the answer is 0, not -1. AudioControlIndex(0) then finds
    // nothing, and the queries built on it come out empty.
    if (GetAudioControlCount() == 0)
        return 0;
    ULONG function = 0;
    // The call returns the whole count, so n is in range exactly when `function` has been set.
    if (n >= ConfigurationsOf(kind, n, &function))
        return -1;
    return static_cast<LONG>(function);
}

ULONG USBAudioDescriptorParser::GetAudioClassVersionOfKind(ULONG kind)
{
    // A kind's class version is that of its first configuration; later ones are not looked at.
    ULONG function = 0;
    if (ConfigurationsOf(kind, 0, &function) == 0)
        return 0;
    return GetAudioClassVersion(function);
}

UCHAR USBAudioDescriptorParser::GetAudioControlInterfaceNumber(ULONG configuration)
{
    const LONG function = GetConfigurationFunction(kAudioConfiguration, configuration);
    // 0 is also a valid interface number, so the result alone does not tell whether the
    // configuration exists.
    if (function < 0)
        return 0;
    const LONG ac = AudioControlIndex(static_cast<ULONG>(function));
    return ac < 0 ? 0 : ViewAt(static_cast<ULONG>(ac))[InterfaceDescriptor::bInterfaceNumber];
}

// ---- Streaming interfaces --------------------------------------------------------------------------

LONG USBAudioDescriptorParser::GetStreamingGeneralIndex(ULONG function, ULONG i, UCHAR alternate)
{
    UCHAR number = 0;
    // `number` is set just when stream i exists, which is what the comparison makes sure of.
    if (i >= StreamingOf(AudioControlIndex(function), INTERFACE_CLASS_AUDIO_STREAMING, i, &number))
        return -1;
    const LONG index = FindInterfaceIndex(number, alternate);
    // The general index is simply the one after the interface descriptor, so an interface that
    // ends the block has none. What stands there is not checked; readers of its fields use IsKind
    // first.
    if (index < 0 || static_cast<ULONG>(index) + 1 >= descriptorCount_)
        return -1;
    return index + 1;
}

ULONG USBAudioDescriptorParser::GetStreamingDirection(LONG generalIndex)
{
    // The interface is the one the general index was taken after.
    const LONG enclosing =
        generalIndex >= 1 ? FindEnclosingInterface(static_cast<ULONG>(generalIndex - 1)) : -1;
    // Capture is the answer whenever the direction cannot be told, so a stream without setting 1
    // or without endpoints is counted as capture.
    if (enclosing < 0)
        return kCapture;
    // The direction is read from setting 1 whichever setting the index came from, because setting
    // 0 of a streaming interface usually has no endpoints.
    const LONG alternate1 =
        FindInterfaceIndex(ViewAt(static_cast<ULONG>(enclosing))[InterfaceDescriptor::bInterfaceNumber], 1);
    if (alternate1 < 0)
        return kCapture;
    // The first isochronous endpoint decides, so a data endpoint 0x01 followed by a feedback
    // endpoint 0x81 makes the stream a render one. Without any isochronous endpoint the last
    // endpoint seen is used.
    LONG isochronous = -1;
    LONG last = -1;
    ForEachEndpoint(alternate1,
                    [&](ULONG j, const View& e)
                    {
                        last = static_cast<LONG>(j);
                        if (!EndpointDescriptor::IsIsochronous(e[EndpointDescriptor::bmAttributes]))
                            return true;
                        isochronous = static_cast<LONG>(j);
                        return false;
                    });
    const LONG chosen = isochronous >= 0 ? isochronous : last;
    return chosen < 0 ? kCapture
                      : EndpointDescriptor::DirectionOf(
                            ViewAt(static_cast<ULONG>(chosen))[EndpointDescriptor::bEndpointAddress]);
}

ULONG USBAudioDescriptorParser::CountStreaming(ULONG function, ULONG direction, UCHAR alternate)
{
    ULONG count = 0;
    const ULONG streams = GetStreamingCount(function);
    for (ULONG i = 0; i < streams; ++i)
    {
        const LONG general = GetStreamingGeneralIndex(function, i, alternate);
        // A stream without the asked setting has no general index and is not counted.
        count += general >= 0 && GetStreamingDirection(general) == direction;
    }
    return count;
}

LONG USBAudioDescriptorParser::FindFirstStreaming(ULONG function, ULONG direction, UCHAR alternate)
{
    const ULONG streams = GetStreamingCount(function);
    // Uses the same test as CountStreaming, so it finds a stream exactly when that count is not 0.
    for (ULONG i = 0; i < streams; ++i)
    {
        const LONG general = GetStreamingGeneralIndex(function, i, alternate);
        if (general >= 0 && GetStreamingDirection(general) == direction)
            return general;
    }
    return -1;
}

LONG USBAudioDescriptorParser::FormatTypeIndex(LONG generalIndex)
{
    // Turns the -1 of a failed search into another -1, so callers can pass FindFirstStreaming's
    // answer straight in.
    if (generalIndex < 1)
        return -1;
    // A format belongs to the interface it stands in.
    for (ULONG k = static_cast<ULONG>(generalIndex); k < GetDescriptorCount(); ++k)
    {
        View v = ViewAt(k);
        // Without this stop, an interface that has no format would be given the format of a later
        // one.
        if (EndsInterface(v))
            break;
        if (v.length >= Common::kSubtypeBytes && v.Type() == TYPE_CS_INTERFACE &&
            v[Common::bDescriptorSubtype] == AS_FORMAT_TYPE)
            return static_cast<LONG>(k);
    }
    return -1;
}

ULONG USBAudioDescriptorParser::GetChannelCount(LONG generalIndex, ULONG classVersion)
{
    // The format must be present for every class version, although class 2 reads its channel count
    // from the general descriptor.
    const LONG format = FormatTypeIndex(generalIndex);
    if (format < 0)
        return 0;
    if (classVersion == 1)
    {
        View f = ViewAt(static_cast<ULONG>(format));
        if (!IsKind(f, kStreaming1Rules, TYPE_CS_INTERFACE, AS_FORMAT_TYPE))
            return 0;
        const UCHAR type = f[FormatTypeDescriptor::bFormatType];
        return type == FORMAT_TYPE_I || type == FORMAT_TYPE_III ? f[FormatTypeDescriptor::bNrChannels1] : 0;
    }
    if (classVersion >= 2)
    {
        View general = ViewAt(static_cast<ULONG>(generalIndex));
        return IsKind(general, kStreaming2Rules, TYPE_CS_INTERFACE, AS_GENERAL)
                   ? general[AsGeneral2::bNrChannels]
                   : 0;
    }
    return 0;
}

ULONG USBAudioDescriptorParser::GetChannelTotal(ULONG function, ULONG direction, UCHAR alternate)
{
    ULONG total = 0;
    const ULONG version = GetAudioClassVersion(function);
    const ULONG streams = GetStreamingCount(function);
    for (ULONG i = 0; i < streams; ++i)
    {
        const LONG general = GetStreamingGeneralIndex(function, i, alternate);
        // Adds up the streams of one direction: two render streams of 8 and 2 channels give 10.
        if (general >= 0 && GetStreamingDirection(general) == direction)
            total += GetChannelCount(general, version);
    }
    return total;
}

SampleFormat USBAudioDescriptorParser::FormatOf(const View& f)
{
    using namespace FormatTypeDescriptor;
    // bFormatType must be there before it is read, since the type decides which layout the rest is
    // checked against.
    if (f.length < Common::kSubtypeBytes || !f.Holds(bFormatType))
        return SAMPLE_FORMAT_INVALID;
    const UCHAR type = f[bFormatType];
    // Type I of class 2 is known by its length; every other format is laid out as class 1.
    const bool class2 = type == FORMAT_TYPE_I && f.length == kClass2TypeILength;
    if (!IsKind(f, class2 ? kStreaming2Rules : kStreaming1Rules, TYPE_CS_INTERFACE, AS_FORMAT_TYPE))
        return SAMPLE_FORMAT_INVALID;
    // IsKind has checked the least length for the chosen layout, so both fields lie within the
    // descriptor.
    const UCHAR size = f[class2 ? bSubslotSize2 : bSubframeSize1];
    const UCHAR resolution = f[class2 ? bBitResolution2 : bBitResolution1];
    // Type III is accepted in one shape alone, 4 bytes with 32 bits, and taken as float.
    if (type == FORMAT_TYPE_III)
        return size == 4 && resolution == 32 ? SAMPLE_FORMAT_FLOAT : SAMPLE_FORMAT_INVALID;
    if (type != FORMAT_TYPE_I)
        return SAMPLE_FORMAT_INVALID;
    if (size == 2 && resolution == 16)
        return SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN;
    if (size == 3 && resolution == 24)
        return SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN;
    // PCM in a 4-byte subslot is little-endian and left-justified whatever its resolution.
    if (size == 4 && (resolution == 32 || resolution == 24))
        return SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN;
    // Other pairs are not supported: 1 byte with 8 bits, or 3 bytes with 16, end here.
    return SAMPLE_FORMAT_INVALID;
}

SampleFormat USBAudioDescriptorParser::GetSampleFormat(const UCHAR* formatTypeDescriptor)
{
    return FormatOf(ViewOf(formatTypeDescriptor));
}

LONG USBAudioDescriptorParser::FirstFormatIndex(ULONG function, UCHAR alternate)
{
    // Render comes first. Capture is tried when there is no render stream and also when the render
    // stream has no format.
    LONG format = FormatTypeIndex(FindFirstStreaming(function, kRender, alternate));
    return format >= 0 ? format : FormatTypeIndex(FindFirstStreaming(function, kCapture, alternate));
}

ULONG USBAudioDescriptorParser::GetSampleBitDepth(ULONG configuration)
{
    const LONG function = GetConfigurationFunction(kAudioConfiguration, configuration);
    if (function < 0)
        return 0;
    const LONG format = FirstFormatIndex(static_cast<ULONG>(function), GetAlternateSetting(configuration));
    if (format < 0)
        return 0;
    // The depth follows the format and not the stated resolution: 24 bits in a 4-byte subslot have
    // the 32-bit format and report its depth.
    return SampleSize(FormatOf(ViewAt(static_cast<ULONG>(format)))) * 8;
}

ULONG USBAudioDescriptorParser::RateListOf(const View& f, ULONG* base)
{
    using namespace FormatTypeDescriptor;
    if (!IsKind(f, kStreaming1Rules, TYPE_CS_INTERFACE, AS_FORMAT_TYPE))
        return 0;
    const UCHAR type = f[bFormatType];
    ULONG countAt;
    if (type == FORMAT_TYPE_I || type == FORMAT_TYPE_III)
        countAt = bSamFreqType1;
    else if (type == FORMAT_TYPE_II)
        countAt = bSamFreqTypeII;
    else
        return 0;
    if (!f.Holds(countAt))
        return 0;
    *base = countAt + 1;
    // Only the rates that are there.
    const ULONG present = f.length > *base ? (f.length - *base) / kRateBytes : 0;
    // A descriptor that claims 4 rates but has 6 bytes left after the count gives 2. *base is set
    // when this line is reached, so a caller must not use it after a 0 from an earlier return.
    return std::min<ULONG>(f[countAt], present);
}

ULONG USBAudioDescriptorParser::GetDiscreteRateCount(ULONG function, UCHAR alternate)
{
    // Only class 1 lists its rates in the format descriptor; class 2 and 3 devices report them
    // through their clock entities.
    if (GetAudioClassVersion(function) != 1)
        return 0;
    const LONG format = FirstFormatIndex(function, alternate);
    ULONG base;
    return format < 0 ? 0 : RateListOf(ViewAt(static_cast<ULONG>(format)), &base);
}

ULONG USBAudioDescriptorParser::GetDiscreteRate(ULONG function, UCHAR alternate, ULONG k)
{
    if (GetAudioClassVersion(function) != 1)
        return 0;
    const LONG format = FirstFormatIndex(function, alternate);
    if (format < 0)
        return 0;
    View f = ViewAt(static_cast<ULONG>(format));
    ULONG base = 0;
    // Sets base and limits k to the rates present, so the 3 bytes read below lie within the
    // descriptor. The bytes 80 BB 00 read as 0x00BB80, which is 48000.
    if (k >= RateListOf(f, &base))
        return 0;
    return LittleEndian::Read24(f.bytes + base + FormatTypeDescriptor::kRateBytes * k);
}

bool USBAudioDescriptorParser::SupportsRate(ULONG configuration, ULONG rate)
{
    const LONG function = GetConfigurationFunction(kAudioConfiguration, configuration);
    if (function < 0)
        return false;
    const UCHAR alternate = GetAlternateSetting(configuration);
    // The count is 0 unless the function is class 1, so for other versions no rate is supported by
    // this test.
    const ULONG count = GetDiscreteRateCount(static_cast<ULONG>(function), alternate);
    for (ULONG k = 0; k < count; ++k)
        if (GetDiscreteRate(static_cast<ULONG>(function), alternate, k) == rate)
            return true;
    return false;
}

LONG USBAudioDescriptorParser::FindFeedbackEndpoint(ULONG function, UCHAR alternate)
{
    const LONG general = FindFirstStreaming(function, kRender, alternate);
    if (general < 1)
        return -1;
    // In class 1 any isochronous IN endpoint beside a render stream is taken as feedback. Later
    // versions must mark it in the usage bits, since such an endpoint may also carry data.
    const bool anyUsage = GetAudioClassVersion(function) == 1;
    LONG found = -1;
    // The general index is one past its interface, so general - 1 is the interface of the asked
    // setting.
    ForEachEndpoint(FindEnclosingInterface(static_cast<ULONG>(general - 1)),
                    [&](ULONG j, const View& e)
                    {
                        using namespace EndpointDescriptor;
                        const UCHAR attributes = e[bmAttributes];
                        if (IsIsochronous(attributes) && DirectionOf(e[bEndpointAddress]) == kCapture &&
                            (anyUsage || (attributes & kUsageTypeMask) == kFeedbackUsage))
                        {
                            found = static_cast<LONG>(j);
                            return false;
                        }
                        return true;
                    });
    return found;
}

bool USBAudioDescriptorParser::HasFeedbackEndpoint(ULONG configuration)
{
    const LONG function = GetConfigurationFunction(kAudioConfiguration, configuration);
    return function >= 0 &&
           FindFeedbackEndpoint(static_cast<ULONG>(function), GetAlternateSetting(configuration)) >= 0;
}

StreamingInterfaces USBAudioDescriptorParser::GetStreamingInterfaces(ULONG configuration, ULONG rate)
{
    StreamingInterfaces result{-1, 0, -1, 0};
    const ULONG count = GetConfigurationCount(kAudioConfiguration);
    if (rate != 0)
    {
        // A rate other than 0 replaces the caller's configuration by the first one that lists it.
        // If none does, c ends at count and the answer below is empty.
        ULONG c = 0;
        while (c < count && !SupportsRate(c, rate))
            ++c;
        configuration = c;
    }
    if (configuration >= count)
        return result;
    // The configuration is below the count here, so the function is not -1 and the cast keeps its
    // value.
    const ULONG function = static_cast<ULONG>(GetConfigurationFunction(kAudioConfiguration, configuration));
    const UCHAR alternate = GetAlternateSetting(configuration);
    for (ULONG direction : {kRender, kCapture})
    {
        const LONG general = FindFirstStreaming(function, direction, alternate);
        const LONG enclosing = general >= 1 ? FindEnclosingInterface(static_cast<ULONG>(general - 1)) : -1;
        // A direction without a stream keeps its -1 and setting 0, so a device that only plays
        // still gives its render half.
        if (enclosing < 0)
            continue;
        const LONG number = ViewAt(static_cast<ULONG>(enclosing))[InterfaceDescriptor::bInterfaceNumber];
        if (direction == kRender)
            result.renderInterface = number, result.renderAlternate = alternate;
        else
            result.captureInterface = number, result.captureAlternate = alternate;
    }
    return result;
}

UCHAR USBAudioDescriptorParser::ChannelNamesString(ULONG function, ULONG direction, UCHAR alternate)
{
    // Only class 2 and later have this field in the general descriptor; 0 means the device names
    // no channels.
    if (GetAudioClassVersion(function) < 2)
        return 0;
    const LONG general = FindFirstStreaming(function, direction, alternate);
    View g = general >= 0 ? ViewAt(static_cast<ULONG>(general)) : View{};
    return IsKind(g, kStreaming2Rules, TYPE_CS_INTERFACE, AS_GENERAL) ? g[AsGeneral2::iChannelNames] : 0;
}

PWSTR USBAudioDescriptorParser::ChannelNameText(UCHAR names, ULONG index)
{
    // Names lie in consecutive strings, the first at `names`. The sum is cut to a byte, and 0 is
    // no string: with names 250, index 5 reads string 255, while index 6 gives 0 and falls back to
    // the default name.
    if (names != 0 && static_cast<UCHAR>(names + index) != 0)
        return GetStringOrEmpty(static_cast<UCHAR>(names + index));
    // The block comes zeroed, so from index 32 on the result is an empty text and not null. Index
    // 31 gives "Channel 32".
    PWSTR text = AllocateArray<WCHAR>(kDefaultChannelNameLength);
    if (text && index < kDefaultChannelNames)
        RtlStringCchPrintfW(text, kDefaultChannelNameLength, u"Channel %u", index + 1);
    return text;
}

PWSTR USBAudioDescriptorParser::GetChannelName(ULONG function, ULONG direction, UCHAR alternate, ULONG index)
{
    // The text is a new block on each call and belongs to the caller, unlike the cached device
    // texts.
    return ChannelNameText(ChannelNamesString(function, direction, alternate), index);
}
