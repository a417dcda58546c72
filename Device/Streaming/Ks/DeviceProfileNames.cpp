// The product's names as the system shows them: the pin-name table, its registry entries, and
// the channel descriptions that the audio filters are made from.
#include "Device/Streaming/Ks/DeviceProfile.h"

#include <algorithm>

namespace product
{
// clang-format off
const PinName kPinNames[kPinNameCount] = {
    {{0x00000000, 0x0000, 0x0000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, u"INVALID"},
    {{0x6E7982E0, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Multichannel"},
    {{0x6E7982E1, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 1/2"},
    {{0x6E7982E2, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 3/4"},
    {{0x6E7982E3, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 5/6"},
    {{0x6E7982E4, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 7/8"},
    {{0x6E7982EC, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 9/10"},
    {{0x6E7982F0, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 01/02"},
    {{0x6E7982F1, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 03/04"},
    {{0x6E7982F2, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 05/06"},
    {{0x6E7982F3, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 07/08"},
    {{0x6E7982F4, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 09/10"},
    {{0x6E7982ED, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 11/12"},
    {{0x6E7982EE, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 13/14"},
    {{0x6E7982EF, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 15/16"},
    {{0x6E7982F4, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x42}}, u"Line 17/18"},
    {{0x6E7982ED, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x42}}, u"Line 19/20"},
    {{0x6E7982EE, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x42}}, u"Line 21/22"},
    {{0x6E7982EF, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x42}}, u"Line 23/24"},
    {{0x6E7982E5, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"ADAT"},
    {{0x6E7982E6, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"S/PDIF"},
    {{0x6E7982E7, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Monitor"},
    {{0x6E7982E8, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"ADAT (1)"},
    {{0x6E7982E9, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"ADAT (2)"},
    {{0x6E7982EA, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"ADAT (3)"},
    {{0x6E7982EB, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"ADAT (4)"},
    {{0x6E7982EB, 0x155C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Output"},
    {{0x6E7982EB, 0x255C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Input"},
    {{0x6E7982E0, 0x2550, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Reamp Out 1/2"},
    {{0x6E7982E1, 0x2550, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Main Out 1/2"},
    {{0x6E7982E2, 0x2550, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Guitar In"},
    {{0x6E7982E3, 0x2550, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Mic In"},
    {{0x6E7982E4, 0x2550, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Rig In"},
    {{0x6E7982E5, 0x2550, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line In"},
    {{0x39EFF344, 0xD8D4, 0x4385, {0x98, 0x13, 0x71, 0x8A, 0x92, 0xD5, 0x11, 0x89}}, u"Record (L/R)"},
    {{0x0885EC73, 0x1B81, 0x49AD, {0x9D, 0xD0, 0x41, 0x55, 0x1D, 0x61, 0x6E, 0xBC}}, u"Send 1 (L/R)"},
    {{0xD795CA2F, 0x8BB3, 0x423A, {0x87, 0x0D, 0xCE, 0xAE, 0xF1, 0x51, 0x61, 0x5A}}, u"Send 2 (L/R)"},
    {{0x42232687, 0x5326, 0x49C4, {0x81, 0x44, 0xAD, 0xDF, 0x68, 0x66, 0xB3, 0xF5}}, u"Deck 1 (L/R)"},
    {{0x0C2ED73E, 0x5BB9, 0x4460, {0x98, 0x6F, 0xC6, 0x13, 0x79, 0x6E, 0xBA, 0xD8}}, u"Deck 2 (L/R)"},
    {{0xCC8F33A2, 0x1391, 0x4B1F, {0xA3, 0xD0, 0xE9, 0xC3, 0xD2, 0x0B, 0xCF, 0xD0}}, u"Deck 3 (L/R)"},
    {{0x5F2D3BB5, 0xBE7F, 0x4E34, {0x8F, 0x77, 0x47, 0xDC, 0x6E, 0x86, 0xE9, 0x15}}, u"Deck 4 (L/R)"},
    {{0xBA443F9A, 0xA3AF, 0x4B77, {0xA1, 0x58, 0x13, 0x46, 0x04, 0x86, 0xE4, 0x71}}, u"Sampler (L/R)"},
    {{0xB6A82F7E, 0xB01A, 0x4690, {0x97, 0x2D, 0xA6, 0x0B, 0x07, 0x36, 0xF4, 0x06}}, u"Return (L/R)"},
    {{0x429141E4, 0x794E, 0x439C, {0xB5, 0x60, 0x6B, 0x55, 0xC4, 0xA5, 0x69, 0xB9}}, u"MICROPHONE"},
    {{0x420818DD, 0x7BCE, 0x4026, {0x8D, 0x69, 0x1A, 0x07, 0xEA, 0x01, 0xCA, 0xB3}}, u"MAIN / SPEAKERS"},
    {{0x9A201529, 0x769D, 0x454A, {0x93, 0xC2, 0x69, 0xD0, 0x92, 0x1E, 0x68, 0x67}}, u"HEADPHONE"},
};
// clang-format on
} // namespace product

namespace
{
// "\MediaCategories\" and a GUID in registry form.
constexpr size_t kPinKeyCharacters = 64;

// The number of names the product defines for one direction. DescribeChannels uses it as an upper
// limit, so no description reaches past the last named channel.
ULONG ChannelNameCount(bool render)
{
    return render ? static_cast<ULONG>(std::size(product::kRenderChannelNames))
                  : static_cast<ULONG>(std::size(product::kCaptureChannelNames));
}
} // namespace

// Writes the braced registry form of a GUID: 38 characters, so the buffer needs room for 39 with
// the terminator. A shorter buffer gives the failure status of the print function.
NTSTATUS FormatGuidText(PWSTR dest, size_t destCharacters, const GUID& g)
{
    // The first two bytes of Data4 form the fourth group and the other six the last one, as in
    // {6E7982E0-055C-4684-808A-6E481F5FA041}.
    return RtlStringCchPrintfW(dest, destCharacters, u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                               g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                               g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

// Writes one key per table entry under the system's MediaCategories key. The ids written here are
// the same ones DescribeChannels hands out, which is how a channel group and its registry name
// belong together.
void DeviceProfile::PublishPinNames()
{
    // Entry 0 is the placeholder for an invalid index, so it gets no key.
    for (ULONG i = 1; i < product::kPinNameCount; ++i)
    {
        // The path is built afresh on each pass because the GUID is appended to it. The prefix
        // takes 17 characters and the GUID 38, which with the terminator makes 56 of the 64
        // available.
        WCHAR path[kPinKeyCharacters] = u"\\MediaCategories\\";
        WCHAR guid[kGuidTextCharacters];
        FormatGuidText(guid, std::size(guid), product::kPinNames[i].id);
        RtlStringCchCatW(path, std::size(path), guid);
        PCWSTR name = product::kPinNames[i].name;
        // The length is in bytes and includes the terminator: "Multichannel" has 12 characters and
        // is written as 26 bytes.
        RtlWriteRegistryValue(RTL_REGISTRY_CONTROL, path, u"Name", REG_SZ, const_cast<PWSTR>(name),
                              static_cast<ULONG>((WcsLen(name) + 1) * sizeof(WCHAR)));
        ULONG display = 0;
        RtlWriteRegistryValue(RTL_REGISTRY_CONTROL, path, u"Display", REG_BINARY, &display, sizeof display);
    }
}

// Passes on to DescribeChannels without using the flag. BuildDefaultChannelNames calls this method
// and its render twin, so an override of either sees the chosen indexes before they are turned
// into descriptions.
NTSTATUS DeviceProfile::DescribeCaptureChannels(ULONG, const ULONG* nameIndexes, ULONG count)
{
    return DescribeChannels(false, nameIndexes, count);
}

NTSTATUS DeviceProfile::DescribeRenderChannels(ULONG, const ULONG* nameIndexes, ULONG count)
{
    return DescribeChannels(true, nameIndexes, count);
}

// Turns name indexes into channel groups and gives them to the configuration. A group is a first
// channel, a channel count, a name and an id. The indexes must be in channel order, with the
// multichannel name, if used, in front.
NTSTATUS DeviceProfile::DescribeChannels(bool render, const ULONG* nameIndexes, ULONG count)
{
    if (!mConfiguration)
        return STATUS_UNSUCCESSFUL;
    // Both directions take the same arguments, so the choice of setter is made here once.
    auto set = [&](ULONG n, const ULONG64* values, PCWSTR const* names, const GUID* ids)
    {
        return render ? mConfiguration->SetRenderChannelInfo(n, values, names, ids)
                      : mConfiguration->SetCaptureChannelInfo(n, values, names, ids);
    };
    // No names means that the descriptions are cleared. This must come before nameIndexes[0] is
    // read below, since an empty list may have no array.
    if (count == 0)
        return set(0, nullptr, nullptr, nullptr);
    const core::AudioConfiguration* audio = mConfiguration->GetAudioConfiguration();
    // Zero stands for an unknown number of channels as well as for none. In both cases the total
    // below falls back to the number of product names.
    const ULONG64 channels =
        audio ? (render ? audio->renderChannels.count : audio->captureChannels.count) : 0;
    const ULONG names = ChannelNameCount(render);
    // Never describe a channel the configuration does not have.
    ULONG total = names ? static_cast<ULONG>(channels ? std::min<ULONG64>(names, channels) : names)
                        : static_cast<ULONG>(channels);
    const bool multichannel = nameIndexes[0] == product::kMultichannelPinName;
    // One name per pair, one for an odd last channel and one for the multichannel entry. Three
    // channels with a multichannel name need 3 / 2 + 3 % 2 + 1 = 3 names.
    const ULONG expected = total / 2 + total % 2 + (multichannel ? 1 : 0);
    // With any other number of names the pairs cannot be matched to them, so a single group with
    // the first name covers all the channels.
    const ULONG groups = count == expected ? count : 1;

    auto* values = static_cast<ULONG64*>(
        ExAllocatePoolWithTag(NonPagedPool, groups * sizeof(ULONG64), product::kHardTag));
    auto* texts =
        static_cast<PCWSTR*>(ExAllocatePoolWithTag(NonPagedPool, groups * sizeof(PCWSTR), product::kHardTag));
    auto* ids =
        static_cast<GUID*>(ExAllocatePoolWithTag(NonPagedPool, groups * sizeof(GUID), product::kHardTag));
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    // The three allocations are judged together. If one of them failed, the configuration is left
    // untouched and the others are still freed below.
    if (values && texts && ids)
    {
        ULONG g = 0;
        ULONG first = 0;
        // The high half of a value is the channel count and the low half the first channel. This
        // entry starts at channel 0 and spans the total, so four channels give 4 << 32.
        if (groups == 1 || multichannel)
            values[g++] = static_cast<ULONG64>(total) << 32;
        for (; g < groups; ++g, first += 2)
        {
            // The last pair shrinks to what is left: with three channels the group that starts at
            // channel 2 gets a count of 1.
            ULONG n = std::min<ULONG>(2, total > first ? total - first : 0);
            values[g] = first | static_cast<ULONG64>(n) << 32;
        }
        for (ULONG i = 0; i < groups; ++i)
        {
            // An index outside the table becomes entry 0, so a bad index shows as "INVALID" and
            // does not read past the end.
            ULONG index = nameIndexes[i] < product::kPinNameCount ? nameIndexes[i] : 0;
            texts[i] = product::kPinNames[index].name;
            ids[i] = product::kPinNames[index].id;
        }
        status = set(groups, values, texts, ids);
    }
    // The arrays are temporary, so the configuration must not keep pointers to them. The name
    // strings belong to the constant table and stay valid.
    if (values)
        ExFreePoolWithTag(values, product::kHardTag);
    if (texts)
        ExFreePoolWithTag(texts, product::kHardTag);
    if (ids)
        ExFreePoolWithTag(ids, product::kHardTag);
    return status;
}

// Chooses names from the number and types of the channels and passes them to the describe method
// of that direction. Without a configuration or without channels it fails and leaves the existing
// descriptions as they are.
NTSTATUS DeviceProfile::BuildDefaultChannelNames(bool render)
{
    const core::AudioConfiguration* audio =
        mConfiguration ? mConfiguration->GetAudioConfiguration() : nullptr;
    if (!audio)
        return STATUS_UNSUCCESSFUL;
    const core::ChannelList& list = render ? audio->renderChannels : audio->captureChannels;
    if (list.count == 0)
        return STATUS_UNSUCCESSFUL;
    const ULONG64 n = list.count;
    // Room for the multichannel name, one name per pair and one for an odd last channel. Three
    // channels fill it exactly: 3 / 2 + 2 = 3.
    const ULONG capacity = static_cast<ULONG>(n / 2 + 2);
    auto* indexes =
        static_cast<ULONG*>(ExAllocatePoolWithTag(NonPagedPool, capacity * sizeof(ULONG), product::kHardTag));
    if (!indexes)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG count = 0;
    // One or two channels are fully covered by their own single name, so a group for all of them
    // would repeat it.
    if (n >= 3)
        indexes[count++] = product::kMultichannelPinName;
    ULONG line = 0;
    for (ULONG64 pair = 0; pair < n / 2; ++pair)
    {
        // The first channel of a pair decides the type for both. Without a type list every pair
        // counts as a line.
        LONG type = list.types ? list.types[2 * pair] : core::kTypeLine;
        if (type == core::kTypeSpdf || type == core::kTypeSpdo)
            indexes[count++] = product::kSpdifPinName;
        else
        {
            // Any other type is named as a line pair: it is an analogue channel to the user.
            ULONG k = line++;
            ULONG index = k <= 4    ? (n > 10 ? 7 + k : 2 + k)
                          : k <= 11 ? 12 + (k - 5)
                                    : product::kMultichannelPinName;
            indexes[count++] = index;
        }
    }
    if (n % 2)
        indexes[count++] = render ? product::kOutputPinName : product::kInputPinName;
    NTSTATUS status = render ? DescribeRenderChannels(mFlagB, indexes, count)
                             : DescribeCaptureChannels(mFlagB, indexes, count);
    ExFreePoolWithTag(indexes, product::kHardTag);
    return status;
}
