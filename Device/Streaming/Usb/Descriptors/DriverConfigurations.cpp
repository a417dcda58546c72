/*
 * Holds the audio and MIDI stream settings of a device as copies owned by two configuration
 * classes, and flattens the audio one into a fixed-size description record. The order of calls
 * matters: channel names, sample rates and render ports allocate the arrays that the setters for
 * channel types, per-rate values, group ids and byte limits fill later. Array and count always
 * change together, since the count is what later checks, loops and frees go by. Equals compares
 * the shape of two configurations, not their names.
 */
#include "Device/Streaming/Usb/Descriptors/DriverConfigurations.h"

#include "Platform/Kernel/Wdm.h"

#include <algorithm>

using descriptors::AllocateArray;
using descriptors::DuplicateText;
using descriptors::FreePool;

namespace
{
// Frees the texts and then the array holding them. `count` may be less than the array's length
// when only that many entries were filled.
void FreeTexts(PWSTR* texts, ULONG64 count)
{
    if (!texts)
        return;
    for (ULONG64 i = 0; i < count; ++i)
        FreePool(texts[i]);
    FreePool(texts);
}

// Copies of `count` texts; a null source stays a null entry. Null when a copy cannot be had.
PWSTR* CopyTexts(ULONG64 count, PCWSTR const* texts)
{
    PWSTR* copy = AllocateArray<PWSTR>(count);
    if (!copy)
        return nullptr;
    for (ULONG64 i = 0; i < count; ++i)
    {
        // An entry without a source is skipped, not written, so it reads as null only because
        // AllocateArray is expected to return zeroed memory.
        PCWSTR source = texts ? texts[i] : nullptr;
        if (source && !(copy[i] = DuplicateText(source)))
        {
            // Entry i is the one that failed, so only the i entries before it hold copies.
            FreeTexts(copy, i);
            return nullptr;
        }
    }
    return copy;
}

// The names and ids are freed by infoCount, so the count is cleared last. With pointers and count
// both reset, the list can be freed again or filled anew.
void FreeInfo(ChannelList& list)
{
    FreePool(list.infoValues);
    FreeTexts(list.infoNames, list.infoCount);
    if (list.infoIds)
        for (ULONG64 i = 0; i < list.infoCount; ++i)
            FreePool(list.infoIds[i]);
    FreePool(list.infoIds);
    list.infoValues = nullptr;
    list.infoNames = nullptr;
    list.infoIds = nullptr;
    list.infoCount = 0;
}

void FreeList(ChannelList& list)
{
    FreePool(list.types);
    FreeTexts(list.names, list.count);
    list.types = nullptr;
    list.names = nullptr;
    list.count = 0;
    FreeInfo(list);
}

void FreeGroups(GroupList& list)
{
    FreePool(list.groups);
    list.groups = nullptr;
    list.count = 0;
}

// Takes one type per channel or a single type for all: with 8 channels, a count of 8 copies them
// in order, a count of 1 repeats types[0] eight times, and any other count, 0 included, is
// refused. SetChannelNames allocates the types array, so it has to run first; on an empty list
// only a count of 0 succeeds.
NTSTATUS SetTypes(ChannelList& list, ULONG count, const LONG* types)
{
    if (list.count == 0 && count != 0)
        return STATUS_UNSUCCESSFUL;
    if ((count != list.count && count != 1) || (count != 0 && !types))
        return STATUS_INVALID_PARAMETER;
    for (ULONG64 i = 0; i < list.count && count != 0; ++i)
        list.types[i] = count == 1 ? types[0] : types[i];
    return STATUS_SUCCESS;
}

// Replaces the info entries, whose number need not match the channel count. Values are required,
// while null `names` or `ids` leave arrays of null entries. The old info is freed before the new
// is copied, so the arguments must not point into this list's own info, and a failed allocation
// leaves the list without info.
NTSTATUS SetInfo(ChannelList& list, ULONG count, const ULONG64* values, PCWSTR const* names, const GUID* ids)
{
    if (count != 0 && !values)
        return STATUS_INVALID_PARAMETER;
    FreeInfo(list);
    if (count == 0)
        return STATUS_SUCCESS;
    ULONG64* v = AllocateArray<ULONG64>(count);
    PWSTR* n = CopyTexts(count, names);
    GUID** g = AllocateArray<GUID*>(count);
    bool ok = v && n && g;
    for (ULONG i = 0; ok && i < count; ++i)
    {
        v[i] = values[i];
        if (ids)
        {
            // Each GUID gets its own allocation because infoIds is an array of pointers; FreeInfo
            // frees them one by one.
            g[i] = AllocateArray<GUID>(1);
            if (g[i])
                *g[i] = ids[i];
            else
                ok = false;
        }
    }
    if (!ok)
    {
        // The loop may have stopped early, so this pass over all `count` ids also meets entries it
        // never reached, which must still be null from the allocation.
        FreePool(v);
        FreeTexts(n, count);
        if (g)
            for (ULONG i = 0; i < count; ++i)
                FreePool(g[i]);
        FreePool(g);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    list.infoValues = v;
    list.infoNames = n;
    list.infoIds = g;
    list.infoCount = count;
    return STATUS_SUCCESS;
}

// The copy is made before the old groups are freed, so a failure leaves the list as it was and
// `groups` may even be the list's own array. A count of 0 empties the list.
NTSTATUS SetGroups(GroupList& list, ULONG count, const ChannelGroup* groups)
{
    if (count != 0 && !groups)
        return STATUS_INVALID_PARAMETER;
    ChannelGroup* copy = nullptr;
    if (count != 0)
    {
        copy = AllocateArray<ChannelGroup>(count);
        if (!copy)
            return STATUS_INSUFFICIENT_RESOURCES;
        std::copy(groups, groups + count, copy);
    }
    FreeGroups(list);
    list.groups = copy;
    list.count = count;
    return STATUS_SUCCESS;
}

// Compares position by position, so the same groups in another order count as different.
bool GroupsEqual(const GroupList& a, const GroupList& b)
{
    if (a.count != b.count)
        return false;
    for (ULONG64 i = 0; i < a.count; ++i)
    {
        const ChannelGroup& x = a.groups[i];
        const ChannelGroup& y = b.groups[i];
        if (x.format != y.format || x.channelCount != y.channelCount ||
            x.skippedChannels != y.skippedChannels || x.channelMask != y.channelMask)
            return false;
    }
    return true;
}

ULONG64 GroupChannelTotal(const GroupList& list)
{
    ULONG64 total = 0;
    for (ULONG64 i = 0; i < list.count; ++i)
        total += list.groups[i].channelCount;
    return total;
}

// Default for both the smallest buffer and its granularity: 44100 and 48000 give 16 frames, 88200
// and 96000 give 32, 192000 gives 64.
LONG MinBufferFramesFor(ULONG rate)
{
    return rate <= 48000 ? 16 : rate <= 96000 ? 32 : 64;
}
} // namespace

// ---- Audio ---------------------------------------------------------------------------------------

AudioStreamerConfiguration::AudioStreamerConfiguration() : c_{}
{
    c_.configurationId = kNoId;
    c_.auxiliaryValue = kDefaultAuxiliaryValue;
    c_.auxiliaryFlag = FALSE;
    c_.maxBufferFrames = kDefaultMaxBufferFrames;
    c_.bufferThresholdFrames = kDefaultBufferThresholdFrames;
}

AudioStreamerConfiguration::~AudioStreamerConfiguration()
{
    Clear();
}

// Goes back to the state after construction, with configurationId reset too, unlike
// MidiStreamerConfiguration::Clear. Assigning empty contents nulls the freed pointers, so the
// destructor can run after an explicit Clear without freeing them twice.
void AudioStreamerConfiguration::Clear()
{
    FreeList(c_.renderChannels);
    FreeList(c_.captureChannels);
    FreeGroups(c_.renderGroups);
    FreeGroups(c_.captureGroups);
    FreePool(c_.rates);
    FreePool(c_.maxFramesPerPacket);
    FreePool(c_.minBufferFrames);
    FreePool(c_.bufferGranularity);
    c_ = AudioStreamerConfigurationContents{};
    c_.configurationId = kNoId;
    c_.auxiliaryValue = kDefaultAuxiliaryValue;
    c_.auxiliaryFlag = FALSE;
    c_.maxBufferFrames = kDefaultMaxBufferFrames;
    c_.bufferThresholdFrames = kDefaultBufferThresholdFrames;
}

// Sets the channel count of a direction, and with it the length of the names and types arrays.
// Every type returns to kLineChannelType and the hardware count becomes `count`, so types and a
// smaller hardware count must be set after the names. The info entries are not touched. Both new
// arrays exist before the old ones go, so a failure changes nothing.
NTSTATUS AudioStreamerConfiguration::SetChannelNames(ChannelList& list, ULONG64& hardware, ULONG count,
                                                     PCWSTR const* names)
{
    PWSTR* copies = nullptr;
    LONG* types = nullptr;
    if (count != 0)
    {
        copies = CopyTexts(count, names);
        types = AllocateArray<LONG>(count);
        if (!copies || !types)
        {
            FreeTexts(copies, count);
            FreePool(types);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        std::fill(types, types + count, kLineChannelType);
    }
    FreePool(list.types);
    FreeTexts(list.names, list.count);
    list.names = copies;
    list.types = types;
    list.count = count;
    hardware = count;
    return STATUS_SUCCESS;
}

NTSTATUS AudioStreamerConfiguration::SetRenderChannelNames(ULONG count, PCWSTR const* names)
{
    return SetChannelNames(c_.renderChannels, c_.renderHardwareChannels, count, names);
}

NTSTATUS AudioStreamerConfiguration::SetCaptureChannelNames(ULONG count, PCWSTR const* names)
{
    return SetChannelNames(c_.captureChannels, c_.captureHardwareChannels, count, names);
}

// Can only lower the count within the named capture channels. It enters the sum
// SetRenderHardwareChannels checks, so it is set before that call.
NTSTATUS AudioStreamerConfiguration::SetCaptureHardwareChannels(ULONG64 count)
{
    if (count > c_.captureChannels.count)
        return STATUS_INVALID_PARAMETER;
    c_.captureHardwareChannels = count;
    return STATUS_SUCCESS;
}

// Works only once both channel name lists, the render groups and the capture hardware count are in
// place. With 10 render and 8 capture channels, render groups totalling 10 and 6 capture hardware
// channels, the only count accepted is 8, since 8 + 8 = 10 + 6.
NTSTATUS AudioStreamerConfiguration::SetRenderHardwareChannels(ULONG64 count)
{
    if (count > c_.renderChannels.count)
        return STATUS_INVALID_PARAMETER;
    // The channels of both directions must add up to what the render groups and the capture
    // hardware carry; a refused count is not stored.
    if (count + c_.captureChannels.count != GroupChannelTotal(c_.renderGroups) + c_.captureHardwareChannels)
        return STATUS_INVALID_PARAMETER;
    c_.renderHardwareChannels = count;
    return STATUS_SUCCESS;
}

NTSTATUS AudioStreamerConfiguration::SetRenderChannelTypes(ULONG count, const LONG* types)
{
    return SetTypes(c_.renderChannels, count, types);
}

NTSTATUS AudioStreamerConfiguration::SetCaptureChannelTypes(ULONG count, const LONG* types)
{
    return SetTypes(c_.captureChannels, count, types);
}

NTSTATUS AudioStreamerConfiguration::SetRenderChannelInfo(ULONG count, const ULONG64* values,
                                                          PCWSTR const* names, const GUID* ids)
{
    return SetInfo(c_.renderChannels, count, values, names, ids);
}

NTSTATUS AudioStreamerConfiguration::SetCaptureChannelInfo(ULONG count, const ULONG64* values,
                                                           PCWSTR const* names, const GUID* ids)
{
    return SetInfo(c_.captureChannels, count, values, names, ids);
}

NTSTATUS AudioStreamerConfiguration::SetRenderGroups(ULONG count, const ChannelGroup* groups)
{
    return SetGroups(c_.renderGroups, count, groups);
}

NTSTATUS AudioStreamerConfiguration::SetCaptureGroups(ULONG count, const ChannelGroup* groups)
{
    return SetGroups(c_.captureGroups, count, groups);
}

// Replaces the rates and gives each one default packet and buffer values, so
// SetMaxFramesPerPacket, SetMinBufferFrames and SetBufferGranularity belong after it. All four
// arrays are allocated before the old ones are freed; if one fails, the previous rates stay in
// force.
NTSTATUS AudioStreamerConfiguration::SetSampleRates(ULONG count, const ULONG* rates)
{
    if (count != 0 && !rates)
        return STATUS_INVALID_PARAMETER;
    // A count of 0 always lands in this branch, so the allocations below never see an empty list.
    if (count <= c_.rateCount)
    {
        if (count == 0)
        {
            FreePool(c_.rates);
            FreePool(c_.maxFramesPerPacket);
            FreePool(c_.minBufferFrames);
            FreePool(c_.bufferGranularity);
            c_.rates = nullptr;
            c_.maxFramesPerPacket = c_.minBufferFrames = c_.bufferGranularity = nullptr;
            c_.rateCount = 0;
            return STATUS_SUCCESS;
        }
        // With 44100, 48000 and 96000 stored, setting 44100 and 48000 only lowers rateCount to 2
        // and keeps the arrays, along with any values set by hand. Setting 48000 alone does not
        // match the first entry and rebuilds everything with defaults.
        if (std::equal(rates, rates + count, c_.rates))
        {
            // A shorter list with the same leading rates keeps their per-rate values.
            c_.rateCount = count;
            return STATUS_SUCCESS;
        }
    }
    ULONG* r = AllocateArray<ULONG>(count);
    LONG* frames = AllocateArray<LONG>(count);
    LONG* minimum = AllocateArray<LONG>(count);
    LONG* granularity = AllocateArray<LONG>(count);
    if (!r || !frames || !minimum || !granularity)
    {
        FreePool(r);
        FreePool(frames);
        FreePool(minimum);
        FreePool(granularity);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    for (ULONG i = 0; i < count; ++i)
    {
        r[i] = rates[i];
        // One millisecond of frames, rounded down, plus two: 44100 gives 44 + 2 = 46 and 48000
        // gives 50.
        frames[i] = static_cast<LONG>(rates[i] / 1000 + 2);
        minimum[i] = granularity[i] = MinBufferFramesFor(rates[i]);
    }
    FreePool(c_.rates);
    FreePool(c_.maxFramesPerPacket);
    FreePool(c_.minBufferFrames);
    FreePool(c_.bufferGranularity);
    c_.rates = r;
    c_.maxFramesPerPacket = frames;
    c_.minBufferFrames = minimum;
    c_.bufferGranularity = granularity;
    c_.rateCount = count;
    return STATUS_SUCCESS;
}

// Needs exactly one value per rate; unlike SetPerRate it does not spread a single value over
// several rates.
NTSTATUS AudioStreamerConfiguration::SetMaxFramesPerPacket(ULONG count, const LONG* values)
{
    if (c_.rateCount == 0 && count != 0)
        return STATUS_UNSUCCESSFUL;
    if (count != c_.rateCount || (count != 0 && !values))
        return STATUS_INVALID_PARAMETER;
    std::copy(values, values + count, c_.maxFramesPerPacket);
    return STATUS_SUCCESS;
}

// `values` is one of the arrays SetSampleRates allocated, so it has rateCount entries. One given
// value is repeated for every rate; otherwise the counts must match, and 0 passes only while there
// are no rates.
NTSTATUS AudioStreamerConfiguration::SetPerRate(LONG* values, ULONG count, const LONG* given)
{
    if (c_.rateCount == 0 && count != 0)
        return STATUS_UNSUCCESSFUL;
    if ((count != c_.rateCount && count != 1) || (count != 0 && !given))
        return STATUS_INVALID_PARAMETER;
    for (ULONG i = 0; i < c_.rateCount && count != 0; ++i)
        values[i] = count == 1 ? given[0] : given[i];
    return STATUS_SUCCESS;
}

NTSTATUS AudioStreamerConfiguration::SetMinBufferFrames(ULONG count, const LONG* values)
{
    return SetPerRate(c_.minBufferFrames, count, values);
}

NTSTATUS AudioStreamerConfiguration::SetBufferGranularity(ULONG count, const LONG* values)
{
    return SetPerRate(c_.bufferGranularity, count, values);
}

NTSTATUS AudioStreamerConfiguration::SetMaxBufferFrames(ULONG frames)
{
    c_.maxBufferFrames = frames;
    return STATUS_SUCCESS;
}

NTSTATUS AudioStreamerConfiguration::SetBufferThresholdFrames(ULONG frames)
{
    c_.bufferThresholdFrames = frames;
    return STATUS_SUCCESS;
}

NTSTATUS AudioStreamerConfiguration::SetAuxiliaryValue(ULONG64 value)
{
    c_.auxiliaryValue = value;
    return STATUS_SUCCESS;
}

// Compares hardware channel counts, groups and rates. Names, types, info, buffer settings and the
// configuration id make no difference.
bool AudioStreamerConfiguration::Equals(const AudioStreamerConfiguration& other) const
{
    const AudioStreamerConfigurationContents& o = other.c_;
    if (c_.renderHardwareChannels != o.renderHardwareChannels ||
        !GroupsEqual(c_.renderGroups, o.renderGroups) ||
        c_.captureHardwareChannels != o.captureHardwareChannels ||
        !GroupsEqual(c_.captureGroups, o.captureGroups))
        return false;
    // A configuration without rates matches any rates of the other, as long as the channels and
    // groups agree.
    if (c_.rateCount == 0 || o.rateCount == 0)
        return true;
    return c_.rateCount == o.rateCount && std::equal(c_.rates, c_.rates + c_.rateCount, o.rates);
}

// ---- MIDI ----------------------------------------------------------------------------------------

MidiStreamerConfiguration::MidiStreamerConfiguration() : c_{}
{
    c_.configurationId = kNoId;
}

MidiStreamerConfiguration::~MidiStreamerConfiguration()
{
    Clear();
}

// Keeps configurationId across the reset, so the emptied configuration still carries its id.
void MidiStreamerConfiguration::Clear()
{
    FreeTexts(c_.captureNames, c_.captureCount);
    FreePool(c_.captureGroupIds);
    FreeTexts(c_.renderNames, c_.renderCount);
    FreePool(c_.renderGroupIds);
    FreePool(c_.renderMaxBytesPerSec);
    ULONG id = c_.configurationId;
    c_ = MidiStreamerConfigurationContents{};
    c_.configurationId = id;
}

// Numbers the render ports from 1, so three ports get group ids 1, 2 and 3. Call it before
// SetCapturePorts, which reads the render names, ids and count for spy ports and name matching.
// Calling it again does not update capture ports already built.
NTSTATUS MidiStreamerConfiguration::SetRenderPorts(ULONG count, PCWSTR const* names)
{
    PWSTR* n = nullptr;
    LONG* ids = nullptr;
    LONG* limits = nullptr;
    if (count != 0)
    {
        n = CopyTexts(count, names);
        ids = AllocateArray<LONG>(count);
        limits = AllocateArray<LONG>(count);
        if (!n || !ids || !limits)
        {
            FreeTexts(n, count);
            FreePool(ids);
            FreePool(limits);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        for (ULONG i = 0; i < count; ++i)
            ids[i] = static_cast<LONG>(i + 1);
    }
    FreeTexts(c_.renderNames, c_.renderCount);
    FreePool(c_.renderGroupIds);
    FreePool(c_.renderMaxBytesPerSec);
    c_.renderNames = n;
    c_.renderGroupIds = ids;
    c_.renderMaxBytesPerSec = limits;
    c_.renderCount = count;
    return STATUS_SUCCESS;
}

// Builds one list with the capture ports first and the spy ports after them. A wrong spy count
// still installs the capture ports and returns STATUS_INVALID_PARAMETER, so that status does not
// mean the old list was kept; only a failed allocation leaves it in place.
NTSTATUS MidiStreamerConfiguration::SetCapturePorts(ULONG count, PCWSTR const* names, ULONG spyCount,
                                                    PCWSTR const* spyNames)
{
    NTSTATUS status = STATUS_SUCCESS;
    // Spy ports mirror the render ports one to one; any other number of them is refused and the
    // list keeps only the capture ports.
    if (spyCount != 0 && spyCount != c_.renderCount)
    {
        status = STATUS_INVALID_PARAMETER;
        spyCount = 0;
    }
    // Without names of their own, spy ports take the render ports' names. The counts are equal
    // here, so indexing by i - count stays within the render list.
    if (spyCount != 0 && !spyNames)
        spyNames = c_.renderNames;

    const ULONG total = count + spyCount;
    PWSTR* n = nullptr;
    LONG* ids = nullptr;
    if (total != 0)
    {
        n = AllocateArray<PWSTR>(total);
        ids = AllocateArray<LONG>(total);
        bool ok = n && ids;
        for (ULONG i = 0; ok && i < total; ++i)
        {
            PCWSTR source = i < count ? (names ? names[i] : nullptr) : spyNames[i - count];
            if (source && !(n[i] = DuplicateText(source)))
                ok = false;
        }
        if (!ok)
        {
            // Entries after the failed copy were never written, so freeing all `total` of them
            // needs the array to start out zeroed.
            FreeTexts(n, total);
            FreePool(ids);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // Provisional ids 100, 101 and so on. The name match below replaces them: if capture port
        // 0 has the same name as render port 0, its id becomes that port's current id, 1 by
        // default.
        for (ULONG j = 0; j < count; ++j)
            ids[j] = static_cast<LONG>(j + 100);
        // Spy ids are negative, the same form Disable gives a port it turns off. With 2 capture
        // and 2 spy ports they are -202 and -203.
        for (ULONG k = 0; k < spyCount; ++k)
            ids[count + k] = -static_cast<LONG>(200 + count + k);
        // A capture port named exactly like the render port of the same index is published
        // with it.
        for (ULONG j = 0; j < count && j < c_.renderCount; ++j)
            if (n[j] && c_.renderNames[j] && descriptors::TextEquals(n[j], c_.renderNames[j]))
                ids[j] = c_.renderGroupIds[j];
    }
    FreeTexts(c_.captureNames, c_.captureCount);
    FreePool(c_.captureGroupIds);
    c_.captureNames = n;
    c_.captureGroupIds = ids;
    c_.captureCount = total;
    c_.hasSpyPorts = spyCount != 0;
    return status;
}

namespace
{
// Returns how many values were stored: extra values are dropped, and ports beyond `count` keep
// what they had. Five values for three ports store three and return 3; null values store nothing
// and return 0.
ULONG CopyValues(LONG* to, ULONG portCount, ULONG count, const LONG* values)
{
    ULONG n = std::min(count, portCount);
    if (!values)
        return 0;
    std::copy(values, values + n, to);
    return n;
}

// Marks a port disabled by making its group id negative, which keeps the number itself: 2 becomes
// -2. An index out of range makes the result STATUS_INVALID_PARAMETER, but the other indexes are
// still applied.
NTSTATUS Disable(LONG* ids, ULONG portCount, ULONG count, const ULONG* indexes)
{
    NTSTATUS status = STATUS_SUCCESS;
    if (count != 0 && !indexes)
        return STATUS_INVALID_PARAMETER;
    for (ULONG i = 0; i < count; ++i)
    {
        // Only positive ids are negated, so a repeated index or an already disabled port does not
        // switch it back on.
        if (indexes[i] >= portCount)
            status = STATUS_INVALID_PARAMETER;
        else if (ids[indexes[i]] > 0)
            ids[indexes[i]] = -ids[indexes[i]];
    }
    return status;
}
} // namespace

ULONG MidiStreamerConfiguration::SetCaptureGroupIds(ULONG count, const LONG* ids)
{
    return CopyValues(c_.captureGroupIds, c_.captureCount, count, ids);
}

ULONG MidiStreamerConfiguration::SetRenderGroupIds(ULONG count, const LONG* ids)
{
    return CopyValues(c_.renderGroupIds, c_.renderCount, count, ids);
}

ULONG MidiStreamerConfiguration::SetRenderMaxBytesPerSec(ULONG count, const LONG* values)
{
    return CopyValues(c_.renderMaxBytesPerSec, c_.renderCount, count, values);
}

NTSTATUS MidiStreamerConfiguration::DisableCapturePorts(ULONG count, const ULONG* indexes)
{
    return Disable(c_.captureGroupIds, c_.captureCount, count, indexes);
}

NTSTATUS MidiStreamerConfiguration::DisableRenderPorts(ULONG count, const ULONG* indexes)
{
    return Disable(c_.renderGroupIds, c_.renderCount, count, indexes);
}

// Compares only the port counts and the presence of spy ports. captureCount includes the spy
// ports, so the flag tells 4 capture ports from 2 capture ports with 2 spies.
bool MidiStreamerConfiguration::Equals(const MidiStreamerConfiguration& other) const
{
    return c_.captureCount == other.c_.captureCount && c_.hasSpyPorts == other.c_.hasSpyPorts &&
           c_.renderCount == other.c_.renderCount;
}

// ---- Device description record -------------------------------------------------------------------

void FillDeviceDescriptionRecord(DeviceDescriptionRecord* record,
                                 const AudioStreamerConfigurationContents* configuration, ULONG productId,
                                 ULONG value1, PCWSTR productName, ULONG value2)
{
    *record = DeviceDescriptionRecord{};
    // The record was cleared above, so without a configuration the channel counts and types stay
    // zero.
    if (configuration)
    {
        const ChannelList& capture = configuration->captureChannels;
        const ChannelList& render = configuration->renderChannels;
        record->captureChannels = static_cast<ULONG>(capture.count);
        record->renderChannels = static_cast<ULONG>(render.count);
        // The type codes are cut at kMaxTypeCodes, while captureChannels and renderChannels above
        // keep the full counts. A reader of the record must therefore not use those counts alone
        // to index the type arrays.
        if (capture.types)
            std::copy_n(capture.types,
                        std::min<ULONG64>(capture.count, DeviceDescriptionRecord::kMaxTypeCodes),
                        record->captureTypes);
        if (render.types)
            std::copy_n(render.types, std::min<ULONG64>(render.count, DeviceDescriptionRecord::kMaxTypeCodes),
                        record->renderTypes);
    }
    record->productId = productId;
    record->one = 1;
    record->value1 = value1;
    // Narrows the wide name to a char string and cuts it to fit with its terminator. The size in
    // bytes equals the size in characters here only because productName is a char array inside the
    // record; as a pointer, sizeof would give the wrong limit.
    if (productName)
        RtlStringCchPrintfA(record->productName, sizeof record->productName, "%ws", productName);
    record->value2 = value2;
}
