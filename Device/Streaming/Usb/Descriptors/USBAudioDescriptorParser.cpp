#include "Device/Streaming/Usb/Descriptors/USBAudioDescriptorParser.h"

#include "Platform/Kernel/Wdm.h"

#include <algorithm>

using namespace descriptors;

namespace
{
constexpr UCHAR TYPE_INTERFACE = 4;
constexpr UCHAR TYPE_ENDPOINT = 5;
constexpr UCHAR TYPE_INTERFACE_ASSOCIATION = 11;
constexpr UCHAR TYPE_CS_INTERFACE = 0x24;
constexpr UCHAR TYPE_CS_ENDPOINT = 0x25;
constexpr UCHAR HEADER = 0x01;
constexpr UCHAR AS_GENERAL = 0x01;
constexpr UCHAR FORMAT_TYPE = 0x02;
constexpr UCHAR MIDI_IN_JACK = 0x02;
constexpr UCHAR MIDI_OUT_JACK = 0x03;
constexpr UCHAR MS_GENERAL = 0x01;

// USB-MIDI 1.0 addresses the embedded jacks of an endpoint by a 4-bit cable number, and a
// device has at most 15 endpoints each way.
constexpr ULONG kMaxJacksPerEndpoint = 16;
constexpr ULONG kMaxEndpointsPerDirection = 15;

constexpr WCHAR kHardwareIdTemplate[] = u"USB\\VID_0000&PID_0000";
constexpr WCHAR kHexDigits[] = u"0123456789ABCDEF";

bool IsIsochronous(UCHAR attributes)
{
    return (attributes & 3) == 1;
}
bool IsBulk(UCHAR attributes)
{
    return (attributes & 3) == 2;
}
ULONG DirectionOf(UCHAR address)
{
    return address >> 7;
}
} // namespace

bool USBAudioDescriptorParser::View::Read8(ULONG at, UCHAR* value) const
{
    if (at >= length)
        return false;
    *value = bytes[at];
    return true;
}

bool USBAudioDescriptorParser::View::Read16(ULONG at, USHORT* value) const
{
    if (at + 1 >= length)
        return false;
    *value = static_cast<USHORT>(bytes[at] | bytes[at + 1] << 8);
    return true;
}

USBAudioDescriptorParser::USBAudioDescriptorParser()
{
    std::copy(std::begin(kHardwareIdTemplate), std::end(kHardwareIdTemplate), hardwareId_);
}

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
    if (end >= 4)
        end = std::min<ULONG>(end, configurationDescriptor[2] | configurationDescriptor[3] << 8);
    blockEnd_ = end;
    strings_ = strings;
    interfaceOverrideCount_ = overrides ? overrideCount : 0;
    interfaceOverrides_ = overrides;
    // Counts and texts of an earlier binding may belong to another device or firmware.
    ResetIndex();
    ResetTexts();
}

void USBAudioDescriptorParser::ResetIndex()
{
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

bool USBAudioDescriptorParser::EnsureIndex()
{
    if (indexed_)
        return descriptorCount_ != 0;
    if (!deviceDescriptor_ || !configurationDescriptor_)
        return false;
    if (blockEnd_ < 9)
    {
        indexed_ = true;
        return false;
    }

    const UCHAR* block = configurationDescriptor_;
    ULONG count = 1;
    ULONG interfaceCount = 0;
    for (ULONG at = 9; at < blockEnd_;)
    {
        const UCHAR length = block[at];
        if (length < 2 || length > blockEnd_ - at)
            break; // the block ends where its lengths stop making sense
        if (at + 1 < blockEnd_ && block[at + 1] == TYPE_INTERFACE && length >= 9)
            ++interfaceCount;
        ++count;
        at += length;
    }

    ULONG* offsets = AllocateArray<ULONG>(count, kObjectTag);
    InterfaceEntry* interfaces =
        interfaceCount ? AllocateArray<InterfaceEntry>(interfaceCount, kObjectTag) : nullptr;
    InterfaceEntry* byNumber =
        interfaceCount ? AllocateArray<InterfaceEntry>(interfaceCount, kObjectTag) : nullptr;
    if (!offsets || (interfaceCount && (!interfaces || !byNumber)))
    {
        FreePool(offsets);
        FreePool(interfaces);
        FreePool(byNumber);
        return false;
    }

    ULONG k = 1;
    ULONG i = 0;
    offsets[0] = 0;
    for (ULONG at = 9; k < count; ++k)
    {
        offsets[k] = at;
        if (block[at + 1] == TYPE_INTERFACE && block[at] >= 9)
            interfaces[i++] = InterfaceEntry{k, block[at + 2], block[at + 3]};
        at += block[at];
    }
    std::copy(interfaces, interfaces + interfaceCount, byNumber);
    std::sort(byNumber, byNumber + interfaceCount,
              [](const InterfaceEntry& a, const InterfaceEntry& b)
              {
                  return a.number != b.number         ? a.number < b.number
                         : a.alternate != b.alternate ? a.alternate < b.alternate
                                                      : a.index < b.index;
              });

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

USBAudioDescriptorParser::View USBAudioDescriptorParser::ViewAt(ULONG index)
{
    if (!EnsureIndex() || index >= descriptorCount_)
        return {};
    const UCHAR* at = configurationDescriptor_ + offsets_[index];
    // The configuration descriptor is taken to be 9 bytes long whatever its bLength says.
    return View{at, index == 0 ? 9u : at[0]};
}

USBAudioDescriptorParser::View USBAudioDescriptorParser::ViewOf(const UCHAR* descriptor)
{
    LONG index = FindDescriptorIndex(descriptor);
    return index < 0 ? View{} : ViewAt(static_cast<ULONG>(index));
}

bool USBAudioDescriptorParser::IsInterface(const View& v)
{
    return v.Type() == TYPE_INTERFACE && v.length >= 9;
}

bool USBAudioDescriptorParser::IsEndpoint(const View& v)
{
    return v.Type() == TYPE_ENDPOINT && v.length >= 7;
}

bool USBAudioDescriptorParser::EndsInterface(const View& v)
{
    return v.Type() == TYPE_INTERFACE || v.Type() == TYPE_INTERFACE_ASSOCIATION;
}

bool USBAudioDescriptorParser::IsClass(const View& v, UCHAR type, UCHAR subtype)
{
    return v.length >= 3 && v.bytes[1] == type && v.bytes[2] == subtype;
}

UCHAR USBAudioDescriptorParser::DeviceByte(ULONG at)
{
    return deviceDescriptor_ && at < deviceBytes_ ? deviceDescriptor_[at] : 0;
}

// ---- Strings ---------------------------------------------------------------------------------------

PWSTR USBAudioDescriptorParser::GetString(UCHAR index)
{
    if (!strings_)
        return nullptr;
    ULONG bytes = 0;
    auto* buffer = static_cast<UCHAR*>(strings_->ReadStringDescriptor(index, &bytes));
    if (!buffer)
        return nullptr;
    if (bytes < 2)
    {
        FreePool(buffer);
        return nullptr;
    }
    // The characters move over the 2-byte header, up to the first zero unit, within both the
    // descriptor's bLength and the bytes actually read.
    const ULONG limit = std::min<ULONG>(buffer[0], bytes);
    const ULONG units = limit >= 2 ? (limit - 2) / 2 : 0;
    ULONG n = 0;
    for (; n < units; ++n)
    {
        WCHAR c;
        std::memcpy(&c, buffer + 2 + 2 * n, sizeof c);
        if (c == 0)
            break;
        std::memcpy(buffer + 2 * n, &c, sizeof c);
    }
    const WCHAR zero = 0;
    std::memcpy(buffer + 2 * n, &zero, sizeof zero);
    return reinterpret_cast<PWSTR>(buffer);
}

PWSTR USBAudioDescriptorParser::GetStringOrEmpty(UCHAR index)
{
    PWSTR text = GetString(index);
    return text ? text : AllocateArray<WCHAR>(1);
}

PCWSTR USBAudioDescriptorParser::CachedText(PWSTR& cache, ULONG stringOffset)
{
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
    return CachedText(manufacturerName_, 14);
}

PCWSTR USBAudioDescriptorParser::GetProductName()
{
    return CachedText(productName_, 15);
}

PCWSTR USBAudioDescriptorParser::GetSerialNumber()
{
    return CachedText(serialNumber_, 16);
}

USHORT USBAudioDescriptorParser::GetVendorId()
{
    return static_cast<USHORT>(DeviceByte(8) | DeviceByte(9) << 8);
}

USHORT USBAudioDescriptorParser::GetProductId()
{
    return static_cast<USHORT>(DeviceByte(10) | DeviceByte(11) << 8);
}

PCWSTR USBAudioDescriptorParser::GetHardwareId()
{
    // "USB\VID_xxxx&PID_xxxx": the digits start at 8 and 17.
    const USHORT ids[2] = {GetVendorId(), GetProductId()};
    const size_t starts[2] = {8, 17};
    for (int k = 0; k < 2; ++k)
        for (int d = 0; d < 4; ++d)
            hardwareId_[starts[k] + d] = kHexDigits[(ids[k] >> (12 - 4 * d)) & 0xF];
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
    const auto base = reinterpret_cast<uintptr_t>(configurationDescriptor_);
    const auto at = reinterpret_cast<uintptr_t>(descriptor);
    if (at < base || at - base >= blockEnd_)
        return -1;
    const ULONG offset = static_cast<ULONG>(at - base);
    const ULONG* found = std::lower_bound(offsets_, offsets_ + descriptorCount_, offset);
    if (found == offsets_ + descriptorCount_ || *found != offset)
        return -1;
    return static_cast<LONG>(found - offsets_);
}

const UCHAR* USBAudioDescriptorParser::FindClassDescriptor(ULONG startIndex, USHORT typeAndSubtype)
{
    for (ULONG k = startIndex; k < GetDescriptorCount(); ++k)
    {
        View v = ViewAt(k);
        if (v.length >= 3 && (v.bytes[1] | v.bytes[2] << 8) == typeAndSubtype)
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
    return i < GetInterfaceDescriptorCount() ? ViewAt(interfaces_[i].index).bytes : nullptr;
}

ULONG USBAudioDescriptorParser::InterfaceRange(UCHAR number, ULONG* first)
{
    *first = 0;
    if (!EnsureIndex() || interfaceDescriptorCount_ == 0)
        return 0;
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
    const ULONG count = InterfaceRange(number, &first);
    // Alternate settings are taken to be numbered 0, 1, 2 ...
    if (alternate >= count)
        return -1;
    InterfaceEntry* end = byNumber_ + first + count;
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
    if (!IsInterface(v) || k >= v.bytes[4])
        return -1;
    ULONG seen = 0;
    // An interface that claims more endpoints than it has must not lend the next one's.
    for (ULONG j = static_cast<ULONG>(interfaceIndex) + 1; j < descriptorCount_; ++j)
    {
        View e = ViewAt(j);
        if (EndsInterface(e))
            break;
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

template <typename Visit> void USBAudioDescriptorParser::ForEachEndpoint(LONG interfaceIndex, Visit&& visit)
{
    if (interfaceIndex < 0)
        return;
    View v = ViewAt(static_cast<ULONG>(interfaceIndex));
    if (!IsInterface(v))
        return;
    const ULONG claimed = v.bytes[4];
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

USHORT USBAudioDescriptorParser::ClassWord(const View& v)
{
    if (!IsInterface(v))
        return 0xFFFF;
    USHORT word = static_cast<USHORT>(v.bytes[5] | v.bytes[6] << 8);
    if (v.bytes[5] == 0xFF)
        for (ULONG i = 0; i < interfaceOverrideCount_; ++i)
            if (interfaceOverrides_[i].interfaceNumber == v.bytes[2])
                word = static_cast<USHORT>(0x01 | interfaceOverrides_[i].subclass << 8);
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
    if (ac < 0)
        return 0;
    const ULONG header = static_cast<ULONG>(ac) + 1;
    View v = ViewAt(header);
    return IsClass(v, TYPE_CS_INTERFACE, HEADER) && v.length >= 5 ? header : 0;
}

ULONG USBAudioDescriptorParser::VersionOf(LONG ac)
{
    USHORT bcd;
    const ULONG header = HeaderOf(ac);
    if (!header || !ViewAt(header).Read16(3, &bcd))
        return 0;
    return bcd < 0x0200 ? 1 : bcd <= 0x02FF ? 2 : 3;
}

USBAudioDescriptorParser::View USBAudioDescriptorParser::AssociationOf(LONG ac)
{
    const ULONG header = HeaderOf(ac);
    if (VersionOf(ac) < 2 || header < 3)
        return {};
    View v = ViewAt(header - 2);
    return v.Type() == TYPE_INTERFACE_ASSOCIATION && v.length >= 8 ? v : View{};
}

template <typename Visit> void USBAudioDescriptorParser::ForEachMember(LONG ac, Visit&& visit)
{
    const ULONG version = VersionOf(ac);
    if (version == 0)
        return;
    if (View iad = AssociationOf(ac); iad.Valid())
    {
        const ULONG first = iad.bytes[2];
        for (ULONG i = 0; i < iad.bytes[3]; ++i)
            if (!visit(first + i > 255 ? UCHAR{255} : static_cast<UCHAR>(first + i)))
                return;
        return;
    }
    if (version == 1)
    {
        View header = ViewAt(HeaderOf(ac));
        for (ULONG i = 8; i < header.length; ++i)
            if (!visit(header.bytes[i]))
                return;
        return;
    }
    // Without an association: the AudioControl interface and the audio-class interfaces that
    // follow it, up to the first one of another class or the next AudioControl interface.
    View control = ViewAt(static_cast<ULONG>(ac));
    if (!visit(control.bytes[2]))
        return;
    InterfaceEntry* end = interfaces_ + interfaceDescriptorCount_;
    InterfaceEntry* at = std::upper_bound(interfaces_, end, static_cast<ULONG>(ac),
                                          [](ULONG i, const InterfaceEntry& e) { return i < e.index; });
    for (; at != end; ++at)
    {
        View v = ViewAt(at->index);
        if (v.bytes[5] != 1 || ClassWord(v) == INTERFACE_CLASS_AUDIO_CONTROL)
            break;
        if (at->alternate == 0 && !visit(at->number))
            return;
    }
}

ULONG USBAudioDescriptorParser::MemberCountOf(LONG ac)
{
    ULONG count = 0;
    ForEachMember(ac, [&](UCHAR) { return ++count, true; });
    return count;
}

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
    UCHAR result = 255;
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
    return StreamingOf(AudioControlIndex(function), INTERFACE_CLASS_AUDIO_STREAMING, ~0u, nullptr);
}

ULONG USBAudioDescriptorParser::GetMidiStreamingCount(ULONG function)
{
    return StreamingOf(AudioControlIndex(function), INTERFACE_CLASS_MIDI_STREAMING, ~0u, nullptr);
}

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
    if (GetAudioControlCount() == 0)
        return 0;
    ULONG function = 0;
    if (n >= ConfigurationsOf(kind, n, &function))
        return -1;
    return static_cast<LONG>(function);
}

ULONG USBAudioDescriptorParser::GetAudioClassVersionOfKind(ULONG kind)
{
    ULONG function = 0;
    if (ConfigurationsOf(kind, 0, &function) == 0)
        return 0;
    return GetAudioClassVersion(function);
}

UCHAR USBAudioDescriptorParser::GetAudioControlInterfaceNumber(ULONG configuration)
{
    const LONG function = GetConfigurationFunction(kAudioConfiguration, configuration);
    if (function < 0)
        return 0;
    const LONG ac = AudioControlIndex(static_cast<ULONG>(function));
    return ac < 0 ? 0 : ViewAt(static_cast<ULONG>(ac)).bytes[2];
}

// ---- Streaming interfaces --------------------------------------------------------------------------

LONG USBAudioDescriptorParser::GetStreamingGeneralIndex(ULONG function, ULONG i, UCHAR alternate)
{
    UCHAR number = 0;
    if (i >= StreamingOf(AudioControlIndex(function), INTERFACE_CLASS_AUDIO_STREAMING, i, &number))
        return -1;
    const LONG index = FindInterfaceIndex(number, alternate);
    if (index < 0 || static_cast<ULONG>(index) + 1 >= descriptorCount_)
        return -1;
    return index + 1;
}

ULONG USBAudioDescriptorParser::GetStreamingDirection(LONG generalIndex)
{
    // The interface is the one the general index was taken after.
    const LONG enclosing =
        generalIndex >= 1 ? FindEnclosingInterface(static_cast<ULONG>(generalIndex - 1)) : -1;
    if (enclosing < 0)
        return kCapture;
    const LONG alternate1 = FindInterfaceIndex(ViewAt(static_cast<ULONG>(enclosing)).bytes[2], 1);
    if (alternate1 < 0)
        return kCapture;
    LONG isochronous = -1;
    LONG last = -1;
    ForEachEndpoint(alternate1,
                    [&](ULONG j, const View& e)
                    {
                        last = static_cast<LONG>(j);
                        if (!IsIsochronous(e.bytes[3]))
                            return true;
                        isochronous = static_cast<LONG>(j);
                        return false;
                    });
    const LONG chosen = isochronous >= 0 ? isochronous : last;
    return chosen < 0 ? kCapture : DirectionOf(ViewAt(static_cast<ULONG>(chosen)).bytes[2]);
}

ULONG USBAudioDescriptorParser::CountStreaming(ULONG function, ULONG direction, UCHAR alternate)
{
    ULONG count = 0;
    const ULONG streams = GetStreamingCount(function);
    for (ULONG i = 0; i < streams; ++i)
    {
        const LONG general = GetStreamingGeneralIndex(function, i, alternate);
        count += general >= 0 && GetStreamingDirection(general) == direction;
    }
    return count;
}

LONG USBAudioDescriptorParser::FindFirstStreaming(ULONG function, ULONG direction, UCHAR alternate)
{
    const ULONG streams = GetStreamingCount(function);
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
    if (generalIndex < 1)
        return -1;
    // A format belongs to the interface it stands in.
    for (ULONG k = static_cast<ULONG>(generalIndex); k < GetDescriptorCount(); ++k)
    {
        View v = ViewAt(k);
        if (EndsInterface(v))
            break;
        if (IsClass(v, TYPE_CS_INTERFACE, FORMAT_TYPE))
            return static_cast<LONG>(k);
    }
    return -1;
}

ULONG USBAudioDescriptorParser::GetChannelCount(LONG generalIndex, ULONG classVersion)
{
    const LONG format = FormatTypeIndex(generalIndex);
    if (format < 0)
        return 0;
    UCHAR channels = 0;
    if (classVersion == 1)
    {
        View f = ViewAt(static_cast<ULONG>(format));
        const UCHAR type = f.At(3);
        return (type == 1 || type == 3) && f.Read8(4, &channels) ? channels : 0;
    }
    if (classVersion >= 2)
    {
        View general = ViewAt(static_cast<ULONG>(generalIndex));
        return IsClass(general, TYPE_CS_INTERFACE, AS_GENERAL) && general.Read8(10, &channels) ? channels : 0;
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
        if (general >= 0 && GetStreamingDirection(general) == direction)
            total += GetChannelCount(general, version);
    }
    return total;
}

SampleFormat USBAudioDescriptorParser::FormatOf(const View& f)
{
    UCHAR type, size, resolution;
    if (!f.Read8(3, &type))
        return SAMPLE_FORMAT_INVALID;
    if (type == 1)
    {
        // Audio class 2 Type I is 6 bytes long; audio class 1 puts the fields one byte later.
        const ULONG at = f.length == 6 ? 4 : 5;
        if (!f.Read8(at, &size) || !f.Read8(at + 1, &resolution))
            return SAMPLE_FORMAT_INVALID;
        if (size == 2 && resolution == 16)
            return SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN;
        if (size == 3 && resolution == 24)
            return SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN;
        // PCM in a 4-byte subslot is little-endian and left-justified whatever its resolution.
        if (size == 4 && (resolution == 32 || resolution == 24))
            return SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN;
        return SAMPLE_FORMAT_INVALID;
    }
    if (type == 3)
        return f.Read8(5, &size) && f.Read8(6, &resolution) && size == 4 && resolution == 32
                   ? SAMPLE_FORMAT_FLOAT
                   : SAMPLE_FORMAT_INVALID;
    return SAMPLE_FORMAT_INVALID;
}

SampleFormat USBAudioDescriptorParser::GetSampleFormat(const UCHAR* formatTypeDescriptor)
{
    return FormatOf(ViewOf(formatTypeDescriptor));
}

LONG USBAudioDescriptorParser::FirstFormatIndex(ULONG function, UCHAR alternate)
{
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
    return (FormatOf(ViewAt(static_cast<ULONG>(format))) & 3) * 8 + 8;
}

ULONG USBAudioDescriptorParser::RateListOf(const View& f, ULONG* base)
{
    UCHAR type, count;
    if (!f.Read8(3, &type))
        return 0;
    ULONG countAt;
    if (type == 1 || type == 3)
        countAt = 7;
    else if (type == 2)
        countAt = 8;
    else
        return 0;
    if (!f.Read8(countAt, &count))
        return 0;
    *base = countAt + 1;
    // Only the rates that are there.
    const ULONG present = f.length > *base ? (f.length - *base) / 3 : 0;
    return std::min<ULONG>(count, present);
}

ULONG USBAudioDescriptorParser::GetDiscreteRateCount(ULONG function, UCHAR alternate)
{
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
    if (k >= RateListOf(f, &base))
        return 0;
    const UCHAR* r = f.bytes + base + 3 * k;
    return r[0] | r[1] << 8 | static_cast<ULONG>(r[2]) << 16;
}

bool USBAudioDescriptorParser::SupportsRate(ULONG configuration, ULONG rate)
{
    const LONG function = GetConfigurationFunction(kAudioConfiguration, configuration);
    if (function < 0)
        return false;
    const UCHAR alternate = GetAlternateSetting(configuration);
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
    const bool anyUsage = GetAudioClassVersion(function) == 1;
    LONG found = -1;
    ForEachEndpoint(FindEnclosingInterface(static_cast<ULONG>(general - 1)),
                    [&](ULONG j, const View& e)
                    {
                        const UCHAR attributes = e.bytes[3];
                        if (IsIsochronous(attributes) && DirectionOf(e.bytes[2]) == kCapture &&
                            (anyUsage || (attributes & 0x30) == 0x10))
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
        ULONG c = 0;
        while (c < count && !SupportsRate(c, rate))
            ++c;
        configuration = c;
    }
    if (configuration >= count)
        return result;
    const ULONG function = static_cast<ULONG>(GetConfigurationFunction(kAudioConfiguration, configuration));
    const UCHAR alternate = GetAlternateSetting(configuration);
    for (ULONG direction : {kRender, kCapture})
    {
        const LONG general = FindFirstStreaming(function, direction, alternate);
        const LONG enclosing = general >= 1 ? FindEnclosingInterface(static_cast<ULONG>(general - 1)) : -1;
        if (enclosing < 0)
            continue;
        const LONG number = ViewAt(static_cast<ULONG>(enclosing)).bytes[2];
        if (direction == kRender)
            result.renderInterface = number, result.renderAlternate = alternate;
        else
            result.captureInterface = number, result.captureAlternate = alternate;
    }
    return result;
}

UCHAR USBAudioDescriptorParser::ChannelNamesString(ULONG function, ULONG direction, UCHAR alternate)
{
    if (GetAudioClassVersion(function) < 2)
        return 0;
    const LONG general = FindFirstStreaming(function, direction, alternate);
    View g = general >= 0 ? ViewAt(static_cast<ULONG>(general)) : View{};
    UCHAR names = 0;
    return IsClass(g, TYPE_CS_INTERFACE, AS_GENERAL) && g.Read8(15, &names) ? names : 0;
}

PWSTR USBAudioDescriptorParser::ChannelNameText(UCHAR names, ULONG index)
{
    if (names != 0 && static_cast<UCHAR>(names + index) != 0)
        return GetStringOrEmpty(static_cast<UCHAR>(names + index));
    PWSTR text = AllocateArray<WCHAR>(16);
    if (text && index < 32)
        RtlStringCchPrintfW(text, 16, u"Channel %u", index + 1);
    return text;
}

PWSTR USBAudioDescriptorParser::GetChannelName(ULONG function, ULONG direction, UCHAR alternate, ULONG index)
{
    return ChannelNameText(ChannelNamesString(function, direction, alternate), index);
}

// ---- MIDI ------------------------------------------------------------------------------------------

bool USBAudioDescriptorParser::ValidMidiInterface(LONG ms)
{
    if (ms < 1 || !IsInterface(ViewAt(static_cast<ULONG>(ms))))
        return false;
    View header = ViewAt(static_cast<ULONG>(ms) + 1);
    USHORT version;
    return header.length == 7 && IsClass(header, TYPE_CS_INTERFACE, HEADER) && header.Read16(3, &version) &&
           version == 0x0100;
}

LONG USBAudioDescriptorParser::MidiEndpointIndex(LONG ms, ULONG direction, ULONG i)
{
    if (i >= kMaxEndpointsPerDirection || !ValidMidiInterface(ms))
        return -1;
    ULONG seen = 0;
    for (ULONG k = static_cast<ULONG>(ms) + 1; k < descriptorCount_; ++k)
    {
        View v = ViewAt(k);
        if (EndsInterface(v))
            break;
        if (!IsClass(v, TYPE_CS_ENDPOINT, MS_GENERAL))
            continue;
        // Its standard endpoint stands right before it, or one further back.
        View standard = ViewAt(k - 1);
        if (!IsEndpoint(standard) || standard.length > 9)
            standard = k - 2 > static_cast<ULONG>(ms) ? ViewAt(k - 2) : View{};
        if (IsEndpoint(standard) && IsBulk(standard.bytes[3]) &&
            DirectionOf(standard.bytes[2]) == direction && seen++ == i)
            return static_cast<LONG>(k);
    }
    return -1;
}

ULONG USBAudioDescriptorParser::CountMidiEndpoints(LONG ms, ULONG direction)
{
    ULONG count = 0;
    while (MidiEndpointIndex(ms, direction, count) >= 0)
        ++count;
    return count;
}

const UCHAR* USBAudioDescriptorParser::GetMidiEndpoint(LONG ms, ULONG direction, ULONG i)
{
    const LONG index = MidiEndpointIndex(ms, direction, i);
    return index < 0 ? nullptr : ViewAt(static_cast<ULONG>(index)).bytes;
}

const UCHAR* USBAudioDescriptorParser::FindMidiJack(LONG ms, UCHAR subtype, UCHAR jackId)
{
    if (!ValidMidiInterface(ms))
        return nullptr;
    const ULONG header = static_cast<ULONG>(ms) + 1;
    USHORT total = 0;
    ViewAt(header).Read16(5, &total);
    const ULONG end = offsets_[header] + total;
    for (ULONG k = header; k < descriptorCount_ && offsets_[k] < end; ++k)
    {
        View v = ViewAt(k);
        if (k > header && EndsInterface(v))
            break;
        if (IsClass(v, TYPE_CS_INTERFACE, subtype) && v.length >= 5 && v.bytes[4] == jackId)
            return v.bytes;
    }
    return nullptr;
}

const UCHAR* USBAudioDescriptorParser::FindMidiInJack(LONG ms, UCHAR jackId)
{
    return FindMidiJack(ms, MIDI_IN_JACK, jackId);
}

const UCHAR* USBAudioDescriptorParser::FindMidiOutJack(LONG ms, UCHAR jackId)
{
    return FindMidiJack(ms, MIDI_OUT_JACK, jackId);
}

template <typename Visit>
void USBAudioDescriptorParser::ForEachMidiPort(LONG ms, ULONG direction, Visit&& visit)
{
    const UCHAR jackType = direction == kRender ? MIDI_IN_JACK : MIDI_OUT_JACK;
    for (ULONG i = 0;; ++i)
    {
        const LONG endpoint = MidiEndpointIndex(ms, direction, i);
        if (endpoint < 0)
            return;
        View e = ViewAt(static_cast<ULONG>(endpoint));
        UCHAR jacks = 0;
        e.Read8(3, &jacks);
        const ULONG last = std::min<ULONG>(4 + std::min<ULONG>(jacks, kMaxJacksPerEndpoint), e.length);
        for (ULONG at = 4; at < last; ++at)
            if (const UCHAR* jack = FindMidiJack(ms, jackType, e.bytes[at]); jack && !visit(jack))
                return;
    }
}

ULONG USBAudioDescriptorParser::CountMidiPorts(LONG ms, ULONG direction)
{
    ULONG count = 0;
    ForEachMidiPort(ms, direction, [&](const UCHAR*) { return ++count, true; });
    return count;
}

const UCHAR* USBAudioDescriptorParser::GetMidiPortJack(LONG ms, ULONG direction, ULONG i)
{
    const UCHAR* found = nullptr;
    ULONG k = 0;
    ForEachMidiPort(ms, direction,
                    [&](const UCHAR* jack)
                    {
                        if (k++ != i)
                            return true;
                        found = jack;
                        return false;
                    });
    return found;
}

LONG USBAudioDescriptorParser::MidiInterfaceIndex(ULONG function, ULONG i)
{
    UCHAR number = 0;
    if (i >= StreamingOf(AudioControlIndex(function), INTERFACE_CLASS_MIDI_STREAMING, i, &number))
        return -1;
    return FindInterfaceIndex(number, 0);
}

ULONG USBAudioDescriptorParser::CountFunctionMidiPorts(ULONG function, ULONG direction)
{
    ULONG total = 0;
    const ULONG interfaces = GetMidiStreamingCount(function);
    for (ULONG i = 0; i < interfaces; ++i)
        total += CountMidiPorts(MidiInterfaceIndex(function, i), direction);
    return total;
}

PWSTR USBAudioDescriptorParser::GetMidiPortName(ULONG function, ULONG direction, ULONG port)
{
    const ULONG interfaces = GetMidiStreamingCount(function);
    for (ULONG i = 0; i < interfaces; ++i)
    {
        const LONG ms = MidiInterfaceIndex(function, i);
        const ULONG ports = CountMidiPorts(ms, direction);
        if (port >= ports)
        {
            port -= ports;
            continue;
        }
        return JackText(GetMidiPortJack(ms, direction, port), direction);
    }
    return AllocateArray<WCHAR>(1);
}

PWSTR USBAudioDescriptorParser::JackText(const UCHAR* jackDescriptor, ULONG direction)
{
    View jack = ViewOf(jackDescriptor);
    UCHAR string = 0;
    if (direction == kRender)
        jack.Read8(5, &string);
    else if (UCHAR pins; jack.Read8(5, &pins))
        jack.Read8(6 + 2 * ULONG{pins}, &string); // iJack follows the input pins
    return string ? GetStringOrEmpty(string) : AllocateArray<WCHAR>(1);
}

void USBAudioDescriptorParser::PortNames(ULONG function, ULONG direction, PWSTR* names, ULONG count)
{
    ULONG port = 0;
    const ULONG interfaces = GetMidiStreamingCount(function);
    for (ULONG i = 0; i < interfaces && port < count; ++i)
        ForEachMidiPort(MidiInterfaceIndex(function, i), direction,
                        [&](const UCHAR* jack)
                        {
                            names[port] =
                                PortName(direction, port, midiNaming_ ? JackText(jack, direction) : nullptr);
                            return ++port < count;
                        });
}
