// The configuration layer of USBAudioDescriptorParser: the stream configurations built from the
// descriptors, the cache check across bindings, the setters and the configuration dump.
#include "Device/Streaming/Usb/Descriptors/DescriptorLayout.h"
#include "Device/Streaming/Usb/Descriptors/MidiPortNames.h"
#include "Device/Streaming/Usb/Descriptors/USBAudioDescriptorParser.h"

#include "Platform/Kernel/Wdm.h"

#include <algorithm>

using namespace descriptors;

namespace
{
// Starting limits given to each record that BuildAudioConfiguration makes. They don't come from
// the descriptors, and SetMaxBufferFrames and SetBufferThresholdFrames can replace them on the
// selected record afterwards.
constexpr ULONG kBuiltMaxBufferFrames = 4096;
constexpr ULONG kBuiltBufferThresholdFrames = 512;

// A pool array of pool texts, freed together.
struct TextArray
{
    // The count is raised only when the array itself was allocated, so after a failed allocation
    // it is 0 and loops bounded by it never touch the null pointer. Code that fills or reads the
    // texts must therefore use count, not the number it asked for. Copying is deleted because two
    // owners would free the same texts twice.
    PWSTR* texts = nullptr;
    ULONG count = 0;

    explicit TextArray(ULONG n) : texts(AllocateArray<PWSTR>(n)), count(texts ? n : 0) {}
    ~TextArray()
    {
        for (ULONG i = 0; i < count; ++i)
            FreePool(texts[i]);
        FreePool(texts);
    }
    TextArray(const TextArray&) = delete;
    TextArray& operator=(const TextArray&) = delete;
    bool Ok(ULONG wanted) const { return count == wanted; }
    PCWSTR const* Get() const { return texts; }
};

// Gives printing and name building an empty text in place of a null pointer. The result may be a
// literal, so it must not be freed.
PCWSTR OrEmpty(PCWSTR text)
{
    return text ? text : u"";
}
} // namespace

// ---- Building ----------------------------------------------------------------------------------------

AudioStreamerConfiguration* USBAudioDescriptorParser::BuildAudioConfiguration(ULONG n)
{
    // Builds a new record from the bound descriptors alone, without looking at the cache, so
    // Initialize can also use it to make a copy for comparison. The caller owns the result. Null
    // means that no function matches, a direction has too many channels, or memory ran out.
    const LONG f = GetConfigurationFunction(kAudioConfiguration, n);
    if (f < 0)
        return nullptr;
    const ULONG function = static_cast<ULONG>(f);
    const UCHAR alternate = GetAlternateSetting(n);
    // Both directions are checked before anything is allocated, so this refusal has no half-built
    // record to clean up. One direction over the limit refuses the whole configuration, even if
    // the other would fit.
    for (ULONG direction : {kRender, kCapture})
        if (GetChannelTotal(function, direction, alternate) > kMaxChannelsPerDirection)
            return nullptr;
    auto* record = new AudioStreamerConfiguration();
    if (!record)
        return nullptr;
    // The id is the position plus a base that Initialize raises for each record it drops. With a
    // base of 3, configuration 1 gets id 4.
    record->SetConfigurationId(n + static_cast<ULONG>(audioIdBase_));

    for (ULONG direction : {kRender, kCapture})
    {
        // A direction without channels is skipped, leaving that side of the record as the
        // constructor set it; a device that only plays gets no capture names or groups.
        const ULONG channels = GetChannelTotal(function, direction, alternate);
        if (channels == 0)
            continue;
        // The array and its texts are freed at the end of this pass of the loop, so the record
        // must not hold on to these pointers after the setters below return.
        TextArray names(channels);
        const UCHAR namesString = ChannelNamesString(function, direction, alternate);
        for (ULONG i = 0; i < names.count; ++i)
            names.texts[i] = ChannelNameText(namesString, i);
        // The first streaming entry found for this direction and alternate setting decides the
        // format of all its channels. They form a single group: eight render channels become one
        // group with a channelCount of 8. A missing format type gives SAMPLE_FORMAT_INVALID but
        // does not stop the build.
        const LONG format = FormatTypeIndex(FindFirstStreaming(function, direction, alternate));
        const ChannelGroup group{format < 0 ? SAMPLE_FORMAT_INVALID
                                            : FormatOf(ViewAt(static_cast<ULONG>(format))),
                                 channels, 0, 0};
        if (direction == kRender)
        {
            record->SetRenderChannelNames(names.count, names.Get());
            record->SetRenderGroups(1, &group);
        }
        else
        {
            record->SetCaptureChannelNames(names.count, names.Get());
            record->SetCaptureGroups(1, &group);
        }
    }

    // With no discrete rates, or no memory for the temporary list, the record is still returned,
    // only without rates set from here. Callers must therefore be ready for a record whose
    // rateCount says there is nothing to index.
    const ULONG rateCount = GetDiscreteRateCount(function, alternate);
    if (rateCount)
    {
        ULONG* rates = AllocateArray<ULONG>(rateCount);
        if (rates)
        {
            for (ULONG k = 0; k < rateCount; ++k)
                rates[k] = GetDiscreteRate(function, alternate, k);
            record->SetSampleRates(rateCount, rates);
            FreePool(rates);
        }
    }
    record->SetMaxBufferFrames(kBuiltMaxBufferFrames);
    record->SetBufferThresholdFrames(kBuiltBufferThresholdFrames);
    return record;
}

PWSTR USBAudioDescriptorParser::PortName(ULONG direction, ULONG port, PWSTR jack)
{
    // Takes ownership of jack: each path either frees it or hands it back as the result, so the
    // caller must not use or free it afterwards and owns only the returned text. Mode 0 ignores
    // the jack text and numbers the port after the product. Mode 1 uses the jack text if there is
    // one. An empty or null jack in mode 1, and any other mode, falls through to the composite
    // name.
    if (midiNaming_ == 0)
    {
        FreePool(jack);
        return NumberedMidiPortName(direction, port, GetProductName());
    }
    if (midiNaming_ == 1 && jack && *jack)
        return jack;
    // The composite name reads the jack text, so jack can be freed only after this call.
    PWSTR name = CompositeMidiPortName(GetProductName(), GetManufacturerName(), OrEmpty(jack), port);
    FreePool(jack);
    return name;
}

MidiStreamerConfiguration* USBAudioDescriptorParser::BuildMidiConfiguration()
{
    // Like the audio builder, this makes a fresh record that the caller owns and does not touch
    // the cache. It reads midiNaming_ (through the port names) and spyPorts_, so both must be set
    // before it runs.
    const LONG f = GetConfigurationFunction(kMidiConfiguration, 0);
    if (f < 0 || GetConfigurationCount(kMidiConfiguration) == 0)
        return nullptr;
    const ULONG function = static_cast<ULONG>(f);
    auto* record = new MidiStreamerConfiguration();
    if (!record)
        return nullptr;
    record->SetConfigurationId(static_cast<ULONG>(midiIdBase_));

    const ULONG render = CountFunctionMidiPorts(function, kRender);
    const ULONG capture = CountFunctionMidiPorts(function, kCapture);
    if (render)
    {
        TextArray names(render);
        PortNames(function, kRender, names.texts, names.count);
        record->SetRenderPorts(names.count, names.Get());
    }
    // Without capture ports the record is complete, unless spy ports are wanted and there are
    // render ports to spy on. In that case the code goes on with an empty list of capture names,
    // just to add the spy ports.
    if (capture == 0 && (render == 0 || !spyPorts_))
        return record;
    TextArray names(capture);
    PortNames(function, kCapture, names.texts, names.count);
    // There is one spy port for each render port. The number is read back from the record, not
    // taken from render, because the record may hold fewer ports if the name array could not be
    // allocated. Two capture and three render ports with spying on give a call with 2 names and 3
    // spy ports, whose names are passed as null.
    record->SetCapturePorts(names.count, names.Get(), spyPorts_ ? record->Contents().renderCount : 0,
                            nullptr);
    return record;
}

AudioStreamerConfiguration* USBAudioDescriptorParser::GetAudioConfigurationAt(ULONG index)
{
    // Builds the record on first use and keeps it, so later calls return the same object with
    // whatever the setters changed in it. The parser keeps ownership; callers must not delete it.
    // A failed build leaves the slot null, and the next call tries again. The index is checked
    // against the array size as well as the device's count, since the count alone does not bound
    // the array.
    if (index >= kMaxAudioConfigurations || index >= GetConfigurationCount(kAudioConfiguration))
        return nullptr;
    if (!audioConfigurations_[index])
        audioConfigurations_[index] = BuildAudioConfiguration(index);
    return audioConfigurations_[index];
}

MidiStreamerConfiguration* USBAudioDescriptorParser::GetMidiConfigurationAt(ULONG index)
{
    // There is a single MIDI slot, so an index other than 0 gives null even if the device reports
    // more MIDI configurations. Loops over the count have to skip null results.
    if (index != 0 || GetConfigurationCount(kMidiConfiguration) == 0)
        return nullptr;
    if (!midiConfiguration_)
        midiConfiguration_ = BuildMidiConfiguration();
    return midiConfiguration_;
}

// ---- Initialising ----------------------------------------------------------------------------------

void USBAudioDescriptorParser::Initialize(const UCHAR* deviceDescriptor, ULONG deviceBytes,
                                          const UCHAR* configurationDescriptor, ULONG configurationBytes,
                                          IUsbStringSource* strings, ULONG midiNaming, bool spyPorts,
                                          ULONG overrideCount, const InterfaceOverride* overrides)
{
    // Binding comes first because the trial builds below must read the new descriptors. The naming
    // mode and the spy flag follow before any build for the same reason: a MIDI record built with
    // the old values would be compared wrongly.
    Bind(deviceDescriptor, deviceBytes, configurationDescriptor, configurationBytes, strings, overrideCount,
         overrides);
    midiNaming_ = midiNaming;
    spyPorts_ = spyPorts;

    // Records that still describe the device keep their ids and the profile's changes.
    bool keepAudio = false;
    // The cached audio record is kept only if there is exactly one configuration and a fresh build
    // equals it. With two or more configurations the cached records are always dropped, and a
    // fresh build that fails also counts as a difference.
    if (GetConfigurationCount(kAudioConfiguration) == 1 && audioConfigurations_[0])
    {
        AudioStreamerConfiguration* fresh = BuildAudioConfiguration(0);
        keepAudio = fresh && fresh->Equals(*audioConfigurations_[0]);
        delete fresh;
    }
    // The loop variable is a reference to the array slot, so the null is stored in the cache and
    // the next lookup builds again. Each record dropped moves the id base by one: with a base of 0
    // and records 0 and 1 cached, the base becomes 2 and the next builds get ids 2 and 3. Pointers
    // obtained earlier from these records are dangling from here on.
    if (!keepAudio)
        for (AudioStreamerConfiguration*& c : audioConfigurations_)
            if (c)
            {
                delete c;
                c = nullptr;
                ++audioIdBase_;
            }

    // The same test for MIDI. A match returns from the function at once, so any step added after
    // this block would be skipped whenever the record is kept.
    if (GetConfigurationCount(kMidiConfiguration) == 1 && midiConfiguration_)
    {
        MidiStreamerConfiguration* fresh = BuildMidiConfiguration();
        const bool same = fresh && fresh->Equals(*midiConfiguration_);
        delete fresh;
        if (same)
            return;
    }
    if (midiConfiguration_)
    {
        delete midiConfiguration_;
        midiConfiguration_ = nullptr;
        ++midiIdBase_;
    }
}

NTSTATUS USBAudioDescriptorParser::SelectConfiguration(ULONG index)
{
    // Stores the index only; no record is built here. An index out of range leaves the earlier
    // selection in place.
    if (index >= GetConfigurationCount(kAudioConfiguration))
        return STATUS_UNSUCCESSFUL;
    selectedAudio_ = index;
    return STATUS_SUCCESS;
}

// ---- The interface -----------------------------------------------------------------------------------

bool USBAudioDescriptorParser::IsValid()
{
    return deviceDescriptor_ && configurationDescriptor_;
}

bool USBAudioDescriptorParser::HasAudio()
{
    return GetConfigurationCount(kAudioConfiguration) != 0;
}

bool USBAudioDescriptorParser::HasMidi()
{
    return GetConfigurationCount(kMidiConfiguration) != 0;
}

const AudioStreamerConfigurationContents* USBAudioDescriptorParser::GetAudioConfiguration()
{
    // The pointer leads into the cached record, not to a copy. It shows later setter changes and
    // is valid only until Initialize drops the record, so fetch it again after each binding.
    AudioStreamerConfiguration* record = SelectedAudio();
    return record ? &record->Contents() : nullptr;
}

const MidiStreamerConfigurationContents* USBAudioDescriptorParser::GetMidiConfiguration()
{
    MidiStreamerConfiguration* record = SelectedMidi();
    return record ? &record->Contents() : nullptr;
}

LONG USBAudioDescriptorParser::GetLargestMinBufferFrames()
{
    // Covers all configurations, not just the selected one, and so builds and caches any that were
    // not built yet. Configurations that can't be built are passed over, and with no rates
    // anywhere the result is 0.
    LONG largest = 0;
    const ULONG count = GetConfigurationCount(kAudioConfiguration);
    for (ULONG n = 0; n < count; ++n)
        if (AudioStreamerConfiguration* record = GetAudioConfigurationAt(n))
        {
            const AudioStreamerConfigurationContents& c = record->Contents();
            for (ULONG r = 0; r < c.rateCount; ++r)
                largest = std::max(largest, c.minBufferFrames[r]);
        }
    return largest;
}

LONG USBAudioDescriptorParser::GetBufferGranularity(ULONG rateIndex)
{
    const AudioStreamerConfigurationContents* c = GetAudioConfiguration();
    // Without a record, or for a rate index past the end, the answer is 32 frames and not an
    // error.
    return c && rateIndex < c->rateCount ? c->bufferGranularity[rateIndex] : 32;
}

ULONG USBAudioDescriptorParser::GetSampleRateCount()
{
    // A single configuration, or audio class version 2 and up, takes the rates from the selected
    // record, so rates set through SetSampleRates are counted. Otherwise the discrete rates of all
    // configurations are added up straight from the descriptors. GetSampleRate makes the same
    // choice; the two conditions must stay alike, or indexes below this count would not match the
    // rates returned.
    const ULONG count = GetConfigurationCount(kAudioConfiguration);
    if (count == 1 || GetAudioClassVersionOfKind(kAudioConfiguration) >= 2)
    {
        const AudioStreamerConfigurationContents* c = GetAudioConfiguration();
        return c ? c->rateCount : 0;
    }
    ULONG total = 0;
    for (ULONG n = 0; n < count; ++n)
        total += GetDiscreteRateCount(static_cast<ULONG>(GetConfigurationFunction(kAudioConfiguration, n)),
                                      GetAlternateSetting(n));
    return total;
}

ULONG USBAudioDescriptorParser::GetSampleRate(ULONG index)
{
    const ULONG count = GetConfigurationCount(kAudioConfiguration);
    if (count == 1 || GetAudioClassVersionOfKind(kAudioConfiguration) >= 2)
    {
        const AudioStreamerConfigurationContents* c = GetAudioConfiguration();
        return c && index < c->rateCount ? c->rates[index] : 0;
    }
    // Treats the rates of all configurations as one list, in configuration order, and walks it by
    // taking off each configuration's share. With 2 rates in the first and 3 in the second, index
    // 3 becomes 1 and picks the second rate of the second configuration. The subtraction can't
    // wrap, because it is reached only when index is at least rates. An index past the end gives
    // 0, as it does on the record path.
    for (ULONG n = 0; n < count; ++n)
    {
        const ULONG function = static_cast<ULONG>(GetConfigurationFunction(kAudioConfiguration, n));
        const ULONG rates = GetDiscreteRateCount(function, GetAlternateSetting(n));
        if (index < rates)
            return GetDiscreteRate(function, GetAlternateSetting(n), index);
        index -= rates;
    }
    return 0;
}

NTSTATUS USBAudioDescriptorParser::SetSampleRates(ULONG count, const ULONG* rates)
{
    // Changes the selected record in the cache, not the descriptors, as the other setters below
    // do. An empty or null list is refused here before the record sees it.
    AudioStreamerConfiguration* record = SelectedAudio();
    if (count == 0 || !rates || !record)
        return STATUS_INVALID_PARAMETER;
    return record->SetSampleRates(count, rates);
}

NTSTATUS USBAudioDescriptorParser::SetMaxFramesPerPacket(ULONG count, const LONG* values)
{
    AudioStreamerConfiguration* record = SelectedAudio();
    return record ? record->SetMaxFramesPerPacket(count, values) : STATUS_INVALID_PARAMETER;
}

NTSTATUS USBAudioDescriptorParser::SetMinBufferFrames(ULONG count, const LONG* values)
{
    AudioStreamerConfiguration* record = SelectedAudio();
    return record ? record->SetMinBufferFrames(count, values) : STATUS_INVALID_PARAMETER;
}

NTSTATUS USBAudioDescriptorParser::SetBufferGranularity(ULONG count, const LONG* values)
{
    AudioStreamerConfiguration* record = SelectedAudio();
    return record ? record->SetBufferGranularity(count, values) : STATUS_INVALID_PARAMETER;
}

NTSTATUS USBAudioDescriptorParser::SetCaptureChannelInfo(ULONG count, const ULONG64* values,
                                                         PCWSTR const* names, const GUID* ids)
{
    AudioStreamerConfiguration* record = SelectedAudio();
    return record ? record->SetCaptureChannelInfo(count, values, names, ids) : STATUS_INVALID_PARAMETER;
}

NTSTATUS USBAudioDescriptorParser::SetRenderChannelInfo(ULONG count, const ULONG64* values,
                                                        PCWSTR const* names, const GUID* ids)
{
    AudioStreamerConfiguration* record = SelectedAudio();
    return record ? record->SetRenderChannelInfo(count, values, names, ids) : STATUS_INVALID_PARAMETER;
}

NTSTATUS USBAudioDescriptorParser::SetChannelNames(ULONG direction, ULONG count, PCWSTR const* names)
{
    // Shared by the capture and render setters. The names must cover at least the channels the
    // device has in this direction. Any beyond that are accepted as extra channels, and the
    // hardware count is then set to the device's own number: 10 names for 8 device channels leave
    // 10 named channels, 8 of them hardware.
    AudioStreamerConfiguration* record = SelectedAudio();
    if (!record)
        return STATUS_INVALID_PARAMETER;
    const LONG function = GetConfigurationFunction(kAudioConfiguration, selectedAudio_);
    // The device's count comes from the descriptors, not the record, so it is not affected by
    // names set earlier. If no function is found it is 0, and then no list is too short.
    const ULONG onDevice = function < 0 ? 0
                                        : GetChannelTotal(static_cast<ULONG>(function), direction,
                                                          GetAlternateSetting(selectedAudio_));
    if (count < onDevice)
        return STATUS_INVALID_PARAMETER;
    if (count > onDevice && direction == kRender)
    {
        // Setting the names and then the hardware count back must not fail half way: test
        // the hardware count's condition first, with the capture side as it stands.
        const AudioStreamerConfigurationContents& c = record->Contents();
        // An example with 8 render channels on the device and 4 capture channels, all 4 hardware:
        // render groups adding up to 8 pass, as 8 + 4 equals 8 + 4. Groups adding up to 10 give 12
        // against 14, and the call is refused with the old names still in place.
        ULONG64 groups = 0;
        for (ULONG64 g = 0; g < c.renderGroups.count; ++g)
            groups += c.renderGroups.groups[g].channelCount;
        if (onDevice + c.captureChannels.count != groups + c.captureHardwareChannels)
            return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = direction == kRender ? record->SetRenderChannelNames(count, names)
                                           : record->SetCaptureChannelNames(count, names);
    // When the list matches the device exactly, there are no extra channels and the hardware count
    // needs no second step.
    if (!NT_SUCCESS(status) || count == onDevice)
        return status;
    // The names beyond the device's channels name channels that are not on the device.
    return direction == kRender ? record->SetRenderHardwareChannels(onDevice)
                                : record->SetCaptureHardwareChannels(onDevice);
}

NTSTATUS USBAudioDescriptorParser::SetCaptureChannelNames(ULONG count, PCWSTR const* names)
{
    return SetChannelNames(kCapture, count, names);
}

NTSTATUS USBAudioDescriptorParser::SetRenderChannelNames(ULONG count, PCWSTR const* names)
{
    return SetChannelNames(kRender, count, names);
}

NTSTATUS USBAudioDescriptorParser::SetCaptureChannelTypes(ULONG count, const LONG* types)
{
    AudioStreamerConfiguration* record = SelectedAudio();
    return record ? record->SetCaptureChannelTypes(count, types) : STATUS_INVALID_PARAMETER;
}

NTSTATUS USBAudioDescriptorParser::SetRenderChannelTypes(ULONG count, const LONG* types)
{
    AudioStreamerConfiguration* record = SelectedAudio();
    return record ? record->SetRenderChannelTypes(count, types) : STATUS_INVALID_PARAMETER;
}

NTSTATUS USBAudioDescriptorParser::SetBufferThresholdFrames(ULONG frames)
{
    AudioStreamerConfiguration* record = SelectedAudio();
    return record ? record->SetBufferThresholdFrames(frames) : STATUS_INVALID_PARAMETER;
}

NTSTATUS USBAudioDescriptorParser::SetMaxBufferFrames(ULONG frames)
{
    AudioStreamerConfiguration* record = SelectedAudio();
    return record ? record->SetMaxBufferFrames(frames) : STATUS_INVALID_PARAMETER;
}

NTSTATUS USBAudioDescriptorParser::SetAuxiliaryValue(ULONG64 value)
{
    // Without a selected record this setter and the two group setters report STATUS_UNSUCCESSFUL,
    // where the ones above report STATUS_INVALID_PARAMETER. Keep the difference in mind when
    // routing them through a common helper.
    AudioStreamerConfiguration* record = SelectedAudio();
    return record ? record->SetAuxiliaryValue(value) : STATUS_UNSUCCESSFUL;
}

NTSTATUS USBAudioDescriptorParser::SetCaptureGroups(ULONG count, const ChannelGroup* groups)
{
    AudioStreamerConfiguration* record = SelectedAudio();
    return record ? record->SetCaptureGroups(count, groups) : STATUS_UNSUCCESSFUL;
}

NTSTATUS USBAudioDescriptorParser::SetRenderGroups(ULONG count, const ChannelGroup* groups)
{
    AudioStreamerConfiguration* record = SelectedAudio();
    return record ? record->SetRenderGroups(count, groups) : STATUS_UNSUCCESSFUL;
}

NTSTATUS USBAudioDescriptorParser::SetMidiRenderPortNames(ULONG count, PCWSTR const* names)
{
    MidiStreamerConfiguration* record = SelectedMidi();
    const LONG function = GetConfigurationFunction(kMidiConfiguration, 0);
    // Fewer names than the device has render ports are allowed, more are not. The capture setter
    // below reads the record's render count for unnamed spy ports, so a shorter list here also
    // affects how many of those it asks for.
    if (!record || function < 0 || count > CountFunctionMidiPorts(static_cast<ULONG>(function), kRender))
        return STATUS_INVALID_PARAMETER;
    return record->SetRenderPorts(count, names);
}

NTSTATUS USBAudioDescriptorParser::SetMidiCapturePortNames(ULONG count, PCWSTR const* names, ULONG spyCount,
                                                           PCWSTR const* spyNames)
{
    MidiStreamerConfiguration* record = SelectedMidi();
    const LONG function = GetConfigurationFunction(kMidiConfiguration, 0);
    if (!record || function < 0)
        return STATUS_INVALID_PARAMETER;
    // Here p is the number of capture ports on the device and e the number of spy ports, one for
    // each render port on the device, or 0 with spying off. A list may name up to p ports or
    // exactly p + e. With p = 2 and e = 3, counts 0 to 2 and 5 pass this test, while 3 and 4 are
    // refused because they would name only some of the spy ports.
    const ULONG p = CountFunctionMidiPorts(static_cast<ULONG>(function), kCapture);
    const ULONG e = spyPorts_ ? CountFunctionMidiPorts(static_cast<ULONG>(function), kRender) : 0;
    if (count > p && count != p + e)
        return STATUS_INVALID_PARAMETER;
    // Spy names given in their own list must cover all spy ports. With spying off e is 0, so a
    // nonzero spyCount is refused.
    if (spyCount != 0)
        return spyCount == e ? record->SetCapturePorts(count, names, e, spyNames) : STATUS_INVALID_PARAMETER;
    if (e == 0)
        return record->SetCapturePorts(count, names, 0, nullptr);
    // No spy names were given, so the spy ports are asked for with null names. Their number is the
    // record's current render count, which can be below e after a shorter render name list was
    // set.
    if (count <= p)
        return record->SetCapturePorts(count, names, record->Contents().renderCount, nullptr);
    // Only count == p + e is left here, so the one list is split: with p = 2 and e = 3, names 0
    // and 1 go to the capture ports and names 2 to 4 to the spy ports.
    return record->SetCapturePorts(p, names, e, names + p);
}

ULONG USBAudioDescriptorParser::SetMidiRenderGroupIds(ULONG count, const LONG* ids)
{
    // The result is a ULONG and not a status, here and in the next two setters. Without a record
    // it is 0, which would look like success if it were tested as an NTSTATUS.
    MidiStreamerConfiguration* record = SelectedMidi();
    return record ? record->SetRenderGroupIds(count, ids) : 0;
}

ULONG USBAudioDescriptorParser::SetMidiCaptureGroupIds(ULONG count, const LONG* ids)
{
    MidiStreamerConfiguration* record = SelectedMidi();
    return record ? record->SetCaptureGroupIds(count, ids) : 0;
}

ULONG USBAudioDescriptorParser::SetMidiRenderMaxBytesPerSec(ULONG count, const LONG* values)
{
    MidiStreamerConfiguration* record = SelectedMidi();
    return record ? record->SetRenderMaxBytesPerSec(count, values) : 0;
}

NTSTATUS USBAudioDescriptorParser::DisableMidiRenderPorts(ULONG count, const ULONG* indexes)
{
    MidiStreamerConfiguration* record = SelectedMidi();
    return record ? record->DisableRenderPorts(count, indexes) : STATUS_INVALID_PARAMETER;
}

NTSTATUS USBAudioDescriptorParser::DisableMidiCapturePorts(ULONG count, const ULONG* indexes)
{
    MidiStreamerConfiguration* record = SelectedMidi();
    return record ? record->DisableCapturePorts(count, indexes) : STATUS_INVALID_PARAMETER;
}

// ---- Dumps -------------------------------------------------------------------------------------------

namespace
{
// "12.34" and its terminator.
constexpr size_t kBcdTextLength = 6;
// The most characters one endpoint line of the dump takes, with its terminator.
constexpr size_t kDumpLineLength = 256;
// Alternate settings are numbered by one byte.
constexpr ULONG kAlternateSettingLimit = 256;

// Writes one digit for each group of four bits, the high byte before the point: 0x0210 becomes
// "02.10". The digit table runs to F, so a value that is not proper BCD still prints and can't
// index outside it. Taking the array by reference makes the compiler check its length.
void BcdText(USHORT bcd, char (&text)[kBcdTextLength])
{
    constexpr char digits[] = "0123456789ABCDEF";
    text[0] = digits[(bcd >> 12) & 0xF];
    text[1] = digits[(bcd >> 8) & 0xF];
    text[2] = '.';
    text[3] = digits[(bcd >> 4) & 0xF];
    text[4] = digits[bcd & 0xF];
    text[5] = 0;
}

const char* ClassName(USHORT word)
{
    switch (word)
    {
    case INTERFACE_CLASS_AUDIO_CONTROL:
        return "INTERFACE_CLASS_AUDIO_CONTROL";
    case INTERFACE_CLASS_AUDIO_STREAMING:
        return "INTERFACE_CLASS_AUDIO_STREAMING";
    case INTERFACE_CLASS_MIDI_STREAMING:
        return "INTERFACE_CLASS_MIDI_STREAMING";
    default:
        return "UNKNOWN INTERFACE CLASS!";
    }
}

// The channels of one direction of an audio configuration; side is "Capture" or "Render".
void DumpChannels(const char* side, ULONG64 hardwareChannels, const GroupList& groups,
                  const ChannelList& channels)
{
    // A hardware count of 0 ends the section. Otherwise all named channels are listed, which can
    // be more than the hardware count, since SetChannelNames accepts names for channels not on the
    // device. Only the first group's format is shown. The 64-bit counts are cast because %u and %d
    // read 32 bits.
    DbgPrint("NumHardware%sChannels: %u\n", side, static_cast<ULONG>(hardwareChannels));
    if (!hardwareChannels)
        return;
    DbgPrint("%s Sample Format: %s\n", side,
             SampleFormatName(groups.count ? groups.groups[0].format : SAMPLE_FORMAT_INVALID));
    for (ULONG64 i = 0; i < channels.count; ++i)
        DbgPrint("%s Channel %d FriendlyName: %ws\n", side, static_cast<LONG>(i), OrEmpty(channels.names[i]));
}

// Passed to DbgPrint as the format string itself, so it must not contain a percent sign. The
// assertion counts 69 dashes, the newline and the terminator.
constexpr char kClosingLine[] = "---------------------------------------------------------------------\n";
static_assert(sizeof kClosingLine == 69 + 2);
} // namespace

void USBAudioDescriptorParser::DumpEndpoint(LONG interfaceIndex, ULONG k)
{
    DbgPrint("     EndPoint %u:\n", k);
    const LONG e = EndpointIndex(interfaceIndex, k);
    if (e < 0)
    {
        DbgPrint("<Invalid Endpoint Descriptor!>\n\n");
        return;
    }
    using namespace EndpointDescriptor;
    View ep = ViewAt(static_cast<ULONG>(e));
    // A pool buffer keeps these 256 bytes off the small kernel stack. If it can't be allocated,
    // the endpoint shows only its heading and the dump goes on.
    char* line = AllocateArray<char>(kDumpLineLength, kObjectTag);
    if (!line)
        return;
    // RtlStringCchPrintfA ends the text within the buffer even if it has to cut it short, so the
    // result can be printed without checking the status. The descriptor fields are widened to
    // ULONG to match %u.
    RtlStringCchPrintfA(line, kDumpLineLength,
                        "Endpoint - Address %u, Attributes %u, MaxPacketSize %u, Interval %u\n",
                        ULONG{ep[bEndpointAddress]}, ULONG{ep[bmAttributes]}, ULONG{ep.Word(wMaxPacketSize)},
                        ULONG{ep[bInterval]});
    DbgPrint("%s", line);
    FreePool(line);
}

void USBAudioDescriptorParser::DumpInterface(UCHAR number)
{
    // The counter is a ULONG because a UCHAR could never reach the limit of 256 and the loop would
    // not end. With the cap, the cast to UCHAR below loses nothing, as the highest value is 255.
    // Numbers without a descriptor are skipped.
    const ULONG alternates = std::min<ULONG>(GetAlternateSettingCount(number), kAlternateSettingLimit);
    for (ULONG a = 0; a < alternates; ++a)
    {
        const LONG index = FindInterfaceIndex(number, static_cast<UCHAR>(a));
        if (index < 0)
            continue;
        View v = ViewAt(static_cast<ULONG>(index));
        const ULONG endpoints = v[InterfaceDescriptor::bNumEndpoints];
        DbgPrint("Interface %u Alternate Setting %u\n", ULONG{number}, a);
        DbgPrint("%s\n", ClassName(ClassWord(v)));
        DbgPrint("     This Alternate Setting has %u endpoints:\n\n", endpoints);
        for (ULONG k = 0; k < endpoints; ++k)
            DumpEndpoint(index, k);
    }
}

void USBAudioDescriptorParser::DumpDescriptors()
{
    if (!deviceDescriptor_ || !configurationDescriptor_)
        return;
    DbgPrint("-----------------------------USBAudioDescriptorParser-------------------------------\n");
    DbgPrint("%ws\n", GetManufacturerName());
    DbgPrint("%ws\n", GetProductName());
    char version[kBcdTextLength];
    BcdText(DeviceWord(DeviceDescriptor::bcdUSB), version);
    DbgPrint("Device USB Version %s\n", version);
    DbgPrint("%ws\n", GetHardwareId());
    DbgPrint("DeviceClass = 0x%02X  DeviceSubClass = 0x%02X  DeviceProtocol = 0x%02X\n\n",
             DeviceByte(DeviceDescriptor::bDeviceClass), DeviceByte(DeviceDescriptor::bDeviceSubClass),
             DeviceByte(DeviceDescriptor::bDeviceProtocol));
    DbgPrint("Descriptor Count = %u\n", GetDescriptorCount());
    // Entry 0 is the configuration descriptor. The two counts printed next can differ, because
    // each alternate setting has its own interface descriptor: one interface with settings 0 and 1
    // gives 2 descriptors but 1 interface. A descriptor too short to hold bNumInterfaces prints 0.
    const View configuration = ViewAt(0);
    DbgPrint("Interface Descriptor Count = %u. Interface Count = %u.\n\n", GetInterfaceDescriptorCount(),
             configuration.Holds(ConfigurationDescriptor::bNumInterfaces)
                 ? ULONG{configuration[ConfigurationDescriptor::bNumInterfaces]}
                 : 0u);

    const ULONG interfaceCount = GetInterfaceDescriptorCount();
    for (ULONG i = 0; i < interfaceCount; ++i)
    {
        const UCHAR number = interfaces_[i].number;
        bool seen = false;
        // Looks only at earlier entries, so the first descriptor of an interface triggers its
        // dump. For the numbers 0, 1, 1, 2 the third entry finds the second and is skipped.
        for (ULONG j = 0; j < i && !seen; ++j)
            seen = interfaces_[j].number == number;
        if (!seen) // each interface once, with all its alternate settings
            DumpInterface(number);
    }

    const ULONG controls = GetAudioControlCount();
    DbgPrint("There are %u Audio Control Interfaces\n", controls);
    for (ULONG f = 0; f < controls; ++f)
    {
        char classVersion[kBcdTextLength] = "";
        // Index 0 belongs to the configuration descriptor and can't be a header, so 0 serves as
        // "none found" and prints as <unknown>.
        const ULONG header = GetAudioControlHeaderIndex(f);
        if (header)
            BcdText(ViewAt(header).Word(AcHeader::bcdADC), classVersion);
        DbgPrint("Audio Control Interface %u uses USB Audio Spec %s\n", f,
                 header ? classVersion : "<unknown>");
        DbgPrint(" and has %u Audio Streaming Interfaces ", GetStreamingCount(f));
        DbgPrint("and %u Midi Streaming Interfaces\n", GetMidiStreamingCount(f));
    }
    DbgPrint(kClosingLine);
}

void USBAudioDescriptorParser::DumpConfigurations()
{
    DbgPrint("-----------------------------USBDescriptorsToDriverConfigs-------------------------------\n");
    // The records come through the caching getters, so dumping builds those not built yet and
    // shows the values as changed by the setters, not just what the descriptors say. Records that
    // can't be built are left out without a message.
    const ULONG midi = GetConfigurationCount(kMidiConfiguration);
    for (ULONG n = 0; n < midi; ++n)
    {
        MidiStreamerConfiguration* record = GetMidiConfigurationAt(n);
        if (!record)
            continue;
        const MidiStreamerConfigurationContents& c = record->Contents();
        DbgPrint("\n\nMidiStreamerConfiguration: %u\n", n);
        DbgPrint("ConfigurationID: %u\n", c.configurationId);
        DbgPrint("HasSpyPorts: %s\n", c.hasSpyPorts ? "True" : "False");
        DbgPrint("NumCapturePorts: %u\n", c.captureCount);
        for (ULONG i = 0; i < c.captureCount; ++i)
        {
            DbgPrint("CapturePort %d FriendlyName: %ws\n", static_cast<LONG>(i), OrEmpty(c.captureNames[i]));
            DbgPrint("CapturePort %d GroupID: %d\n", static_cast<LONG>(i), c.captureGroupIds[i]);
        }
        DbgPrint("NumRenderPorts: %u\n", c.renderCount);
        for (ULONG i = 0; i < c.renderCount; ++i)
        {
            DbgPrint("RenderPort %d FriendlyName: %ws\n", static_cast<LONG>(i), OrEmpty(c.renderNames[i]));
            DbgPrint("RenderPort %d GroupID: %d\n", static_cast<LONG>(i), c.renderGroupIds[i]);
            // A stored limit of 0 means that the port has no limit, so it is printed as a word and
            // not as zero bytes per second.
            if (c.renderMaxBytesPerSec[i] == 0)
                DbgPrint("RenderPort %d MaxBytesPerSec: Unlimited\n", static_cast<LONG>(i));
            else
                DbgPrint("RenderPort %d MaxBytesPerSec: %u\n", static_cast<LONG>(i),
                         static_cast<ULONG>(c.renderMaxBytesPerSec[i]));
        }
    }

    const ULONG audio = GetConfigurationCount(kAudioConfiguration);
    for (ULONG n = 0; n < audio; ++n)
    {
        AudioStreamerConfiguration* record = GetAudioConfigurationAt(n);
        if (!record)
            continue;
        const AudioStreamerConfigurationContents& c = record->Contents();
        DbgPrint("\n\nAudioStreamerConfiguration: %u\n", n);
        DbgPrint("ConfigurationID: %u\n", c.configurationId);
        DumpChannels("Capture", c.captureHardwareChannels, c.captureGroups, c.captureChannels);
        DumpChannels("Render", c.renderHardwareChannels, c.renderGroups, c.renderChannels);
        DbgPrint("The Audio Control Interface number for this Configuration is: %d\n",
                 static_cast<LONG>(GetAudioControlInterfaceNumber(n)));
    }
    DbgPrint(kClosingLine);
}

void USBAudioDescriptorParser::Dump()
{
    // Prints nothing until both descriptors are bound. The %ws texts in both parts limit this to
    // PASSIVE_LEVEL, as DbgPrint allows wide-text formats only there. Since DumpConfigurations may
    // allocate and cache records, a dump is not a purely reading operation and must not run
    // alongside Initialize.
    if (!IsValid())
        return;
    DumpDescriptors();
    DumpConfigurations();
}
