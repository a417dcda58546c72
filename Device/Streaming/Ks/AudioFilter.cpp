/*
 * Publishes the driver's audio filters to kernel streaming and decides which formats they take.
 * DescribeAudioFilter either updates a factory that matches a description or builds a new one,
 * whose context holds the descriptors, pins, ranges and topology that KS reads for as long as the
 * factory lives. Opening a filter creates an AudioFilter that lists its pins, so that channel
 * changes and activity checks reach them. Proposals, range intersections and the final check on a
 * pin are separate steps of one negotiation and draw on the same profile, rate and lock state of
 * the device.
 */
#include "Device/Streaming/Ks/AudioFilter.h"

#include "Device/Streaming/Ks/AVStreamDevice.h"
#include "Device/Streaming/Ks/BagContext.h"
#include "Device/Streaming/Ks/AudioPin.h"
#include "Device/Streaming/Ks/Driver.h"
#include "Device/Streaming/Ks/MidiFilter.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace audio
{
namespace
{
constexpr ULONG kDdiLonghorn = 0x05FFFFFF;   // above: bridge pins named by the description
constexpr ULONG kDdiWin7 = 0x0601FFFF;       // above: proposed rates checked against the profile
constexpr ULONG kMinBits = 16;
constexpr ULONG kMaxBits = 32;
constexpr ULONG kWaveAt = sizeof(KSDATAFORMAT);                  // WAVEFORMATEX specifier
constexpr ULONG kDsoundWaveAt = sizeof(KSDATAFORMAT) + 2 * 4;    // after Flags and Control
// The bytes an extensible format adds: 40 - 18 = 22, the value its cbSize has to carry.
constexpr ULONG kExtensibleExtra = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
// Bounds the rereading in CurrentConfigurationRate, so a configuration that keeps changing cannot
// hold the caller there.
constexpr ULONG kConfigurationReadTries = 8;
constexpr ULONG kMaxReferenceSource = 27;   // also the most of the name a friendly name keeps
constexpr ACCESS_MASK kInterfaceKeyAccess = 0x20006; // read control, set value, create subkey
// The system's kernel-streaming proxy, the class every audio filter interface is served by.
constexpr WCHAR kProxyClsidText[] = u"{17CCA71B-ECD7-11D0-B908-00A0C9223196}";

const GUID kLineConnectorName{0x185FEDF9, 0x9905, 0x11D1, {0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};
const GUID kSpeakerName{0x185FEDF7, 0x9905, 0x11D1, {0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};
const GUID kManufacturer{0xD5A48096, 0x6D98, 0x11D1, {0xA2, 0x1A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
const GUID kNull{};
const KSCOMPONENTID kComponentId{kManufacturer, product::kPackageGuid, kNull, kNull, 0x00070000, 3504};

const GUID kRenderCategories[] = {ksguid::KSCATEGORY_AUDIO, ksguid::KSCATEGORY_RENDER};
const GUID kCaptureCategories[] = {ksguid::KSCATEGORY_AUDIO, ksguid::KSCATEGORY_CAPTURE};
// Stream pins offer both entries; bridge pins count just the first.
const KSPIN_INTERFACE kStreamInterfaces[] = {
    {ksguid::KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0},
    {ksguid::KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0}};
const KSPIN_MEDIUM kMedium{ksguid::KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
KSDATARANGE kBridgeRange{sizeof(KSDATARANGE),
                         0,
                         0,
                         0,
                         ksguid::KSDATAFORMAT_TYPE_AUDIO,
                         ksguid::KSDATAFORMAT_SUBTYPE_ANALOG,
                         ksguid::KSDATAFORMAT_SPECIFIER_NONE};
const PKSDATARANGE kBridgeRanges[] = {&kBridgeRange};
const KSALLOCATOR_FRAMING_EX kFraming{1,
                                      0,
                                      {1, 1, 0},
                                      0,
                                      {{ksguid::KSMEMORY_TYPE_KERNEL_NONPAGED,
                                        kNull,
                                        0,
                                        0,
                                        0x80000003,
                                        2,
                                        0,
                                        0,
                                        {0, 0xFFFFFFFF, 1},
                                        {{64, 8192, 1}, 0, 0}}}};

constexpr ULONG kCapturePinFlags = 0x00010011;
constexpr ULONG kRenderPinFlags = 0x00010001;

// Declared here because the tables below need their addresses, while the bodies need AudioFilter
// and the device.
NTSTATUS GetComponentId(PIRP irp, PKSIDENTIFIER, PVOID data);
NTSTATUS ProposeDataFormat(PIRP irp, PKSIDENTIFIER request, PVOID data);

const KSPROPERTY_ITEM kGeneralItems[] = {
    {KSPROPERTY_GENERAL_COMPONENTID, GetComponentId, sizeof(KSPROPERTY), sizeof(KSCOMPONENTID), nullptr,
     nullptr, 0, nullptr, nullptr, 0}};
// No get handler: a format can be proposed but not read back. The least data size covers a format
// header and a WAVEFORMATEX, so the handler can read that much whatever FormatSize claims.
const KSPROPERTY_ITEM kPinItems[] = {{KSPROPERTY_PIN_PROPOSEDATAFORMAT, nullptr, sizeof(KSP_PIN),
                                      sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX), ProposeDataFormat, nullptr, 0,
                                      nullptr, nullptr, 0}};
const KSPROPERTY_SET kFilterPropertySets[] = {{&ksguid::KSPROPSETID_General, 1, kGeneralItems, 0, nullptr},
                                              {&ksguid::KSPROPSETID_Pin, 1, kPinItems, 0, nullptr}};
const KSEVENT_ITEM kControlChangeItem[] = {{KSEVENT_CONTROL_CHANGE, sizeof(KSEVENTDATA), 0, nullptr, nullptr, nullptr}};
const KSEVENT_SET kFilterEventSets[] = {{&ksguid::KSEVENTSETID_AudioControlChange, 1, kControlChangeItem}};
// Two property sets, no methods and one event set. The counts stand apart from the arrays and have
// to be changed with them.
const KSAUTOMATION_TABLE kFilterAutomation{2, sizeof(KSPROPERTY_ITEM), kFilterPropertySets, 0,      0, nullptr,
                                           1, sizeof(KSEVENT_ITEM),    kFilterEventSets,    nullptr};

// The pointers lead into the ranges of the same object, and pin descriptors lead to the pointers.
// A copy would still point into the object it came from, so a set stays where it was filled.
struct RangeSet
{
    ULONG count = 0;
    KSDATARANGE_AUDIO ranges[4]{};
    PKSDATARANGE pointers[4]{};
};

bool IsPcm(const GUID& sub)
{
    return sub == ksguid::KSDATAFORMAT_SUBTYPE_PCM;
}
bool IsNonPcm(const GUID& sub)
{
    return sub == ksguid::KSDATAFORMAT_SUBTYPE_AC3_SPDIF || sub == ksguid::KSDATAFORMAT_SUBTYPE_WMA_SPDIF;
}

// Gives null for a null object and for one without a KS device, so callers need a single test.
AVStreamDevice* DeviceOf(PVOID object)
{
    PKSDEVICE device = object ? KsGetDevice(object) : nullptr;
    return device ? AVStreamDevice::FromKsDevice(device) : nullptr;
}

// The configuration's current rate, read again until its id matches the current rate's.
ULONG CurrentConfigurationRate(AVStreamDevice* device)
{
    DeviceProfile* profile = device->GetProfile();
    core::AudioStreamer* streamer = profile ? profile->GetAudioStreamer() : nullptr;
    if (!streamer)
        return 0;
    // The two calls below can fall on either side of a configuration change. An index of the new
    // configuration would then pick a wrong rate from the old table, so the pair counts only when
    // both ids agree.
    for (ULONG i = 0; i < kConfigurationReadTries; ++i)
    {
        core::AudioConfiguration configuration{};
        streamer->GetCurrentConfiguration(&configuration);
        ULONG id = 0;
        const LONG index = streamer->GetCurrentRateIndex(&id);
        // A negative index or one past the table gives 0, the same answer as for no streamer or no
        // matching pair after eight tries. Callers treat 0 as no rate.
        if (id == configuration.configurationId)
            return index >= 0 && static_cast<ULONG>(index) < configuration.rateCount ? configuration.rates[index]
                                                                                      : 0;
    }
    return 0;
}

// Joins both ways audio can run: an ASIO client or an active client of the stream manager. A
// missing manager counts as no stream.
bool AnyStreamRunning(AVStreamDevice* device)
{
    core::AudioStreamManager* manager = device->GetAudioStreamManager();
    return device->IsAsioStreaming() || (manager && manager->ActiveClientCount() > 0);
}

// ---- The factory context ------------------------------------------------------------------------

class AudioFilterFactory
{
public:
    // Build runs in the body, when the description and the arrays it fills have been initialised.
    explicit AudioFilterFactory(const core::AudioFilterDescription& description) : mDescription(description)
    {
        Build();
    }

    // Compares what shapes the filter and its interface. Channel count, first channel and rates
    // are left out on purpose: DescribeAudioFilter changes those in place, and comparing them
    // would create a second factory for the same filter.
    bool Matches(const core::AudioFilterDescription& d) const
    {
        const core::AudioFilterDescription& s = mDescription;
        // The whole array is compared, including what follows the terminator, so equal names match
        // only when the rest of the array is equal too.
        const bool sameName = std::memcmp(s.name, d.name, sizeof s.name) == 0;
        // Two pin names agree when they are the same pointer, both null included, or when both are
        // present and equal by value.
        const bool samePin = s.pinNameId == d.pinNameId || (s.pinNameId && d.pinNameId && *s.pinNameId == *d.pinNameId);
        return sameName && s.digital == d.digital && s.multichannel == d.multichannel && s.capture == d.capture &&
               s.digitalRender == d.digitalRender && samePin;
    }
    // Writes into the ranges that the pin descriptors already point to, so clients see the new
    // count without a new factory. Sets that this kind of filter does not use have a count of 0
    // and are passed over.
    void SetChannelCount(ULONG count)
    {
        mDescription.channelCount = count;
        for (RangeSet* set : {&mCapturePcm, &mRenderPcm, &mNonPcm})
            for (ULONG i = 0; i < set->count; ++i)
                set->ranges[i].MaximumChannels = count;
    }
    // Works like SetChannelCount: both limits go into the description and into each range in use.
    void SetRateRange(ULONG lowest, ULONG highest)
    {
        mDescription.lowestRate = lowest;
        mDescription.highestRate = highest;
        for (RangeSet* set : {&mCapturePcm, &mRenderPcm, &mNonPcm})
            for (ULONG i = 0; i < set->count; ++i)
            {
                set->ranges[i].MinimumSampleFrequency = lowest;
                set->ranges[i].MaximumSampleFrequency = highest;
            }
    }

    // Null until Register has created the factory.
    PKSFILTERFACTORY factory = nullptr;
    // The interface state last set or reported through this context; MarkDisabled clears it
    // without touching the interface.
    bool enabled = false;
    core::AudioFilterDescription mDescription;
    // The descriptor handed to KS. It points into this object's pins, nodes and connections, so
    // the object must outlive the factory.
    KSFILTER_DESCRIPTOR mFilter{};

private:
    // Fills a set with ranges in pairs: even entries take a WAVEFORMATEX specifier, odd ones
    // DSOUND. That is why each subformat stands twice in a row in the lists that Build passes. A
    // set has room for four.
    void Ranges(RangeSet* set, const GUID* subFormats, ULONG count, ULONG minBits, ULONG maxBits)
    {
        set->count = count;
        for (ULONG i = 0; i < count; ++i)
        {
            KSDATARANGE_AUDIO& r = set->ranges[i];
            r.DataRange = {sizeof(KSDATARANGE_AUDIO), 0, 0, 0, ksguid::KSDATAFORMAT_TYPE_AUDIO, subFormats[i],
                           i % 2 ? ksguid::KSDATAFORMAT_SPECIFIER_DSOUND : ksguid::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
            r.MaximumChannels = mDescription.channelCount;
            r.MinimumBitsPerSample = minBits;
            r.MaximumBitsPerSample = maxBits;
            r.MinimumSampleFrequency = mDescription.lowestRate;
            r.MaximumSampleFrequency = mDescription.highestRate;
            set->pointers[i] = &r.DataRange;
        }
    }

    // A pin that a client opens. The directions are seen from the filter: capture data flows out
    // of it and render data into it, while the client connects to a sink in both cases.
    KSPIN_DESCRIPTOR_EX StreamPin(bool capture, const RangeSet& set)
    {
        KSPIN_DESCRIPTOR_EX p{};
        p.Dispatch = capture ? &AudioPin::kCaptureDispatch : &AudioPin::kRenderDispatch;
        p.AutomationTable = &AudioPin::kAutomation;
        p.PinDescriptor.InterfacesCount = 2;
        p.PinDescriptor.Interfaces = kStreamInterfaces;
        p.PinDescriptor.MediumsCount = 1;
        p.PinDescriptor.Mediums = &kMedium;
        p.PinDescriptor.DataRangesCount = set.count;
        // Keeps the address of the set's pointer array, which is why the set must be a member of
        // this object and not a local of Build.
        p.PinDescriptor.DataRanges = set.pointers;
        p.PinDescriptor.DataFlow = capture ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
        p.PinDescriptor.Communication = KSPIN_COMMUNICATION_SINK;
        p.PinDescriptor.Category = &ksguid::KSCATEGORY_AUDIO;
        p.Flags = capture ? kCapturePinFlags : kRenderPinFlags;
        // One open stream for each pin factory at a time.
        p.InstancesPossible = 1;
        p.AllocatorFraming = &kFraming;
        p.IntersectHandler = capture ? IntersectCapture : IntersectRender;
        return p;
    }

    // The pin towards the jack, which no client can open. Its data flows the opposite way to the
    // stream pin of the same filter.
    KSPIN_DESCRIPTOR_EX BridgePin(bool capture)
    {
        KSPIN_DESCRIPTOR_EX p{};
        p.PinDescriptor.InterfacesCount = 1;
        p.PinDescriptor.Interfaces = kStreamInterfaces;
        p.PinDescriptor.MediumsCount = 1;
        p.PinDescriptor.Mediums = &kMedium;
        p.PinDescriptor.DataRangesCount = 1;
        p.PinDescriptor.DataRanges = kBridgeRanges;
        p.PinDescriptor.DataFlow = capture ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT;
        p.PinDescriptor.Communication = KSPIN_COMMUNICATION_NONE;
        const core::AudioFilterDescription& d = mDescription;
        p.PinDescriptor.Category = capture ? &ksguid::KSNODETYPE_LINE_CONNECTOR : &ksguid::KSNODETYPE_SPEAKER;
        p.PinDescriptor.Name = capture ? &kLineConnectorName : &kSpeakerName;
        // From this interface version on, the name comes from the description and a render pin
        // gets a category that tells what is plugged in. Older systems keep the fixed name and
        // category set above.
        if (d.ddiVersion > kDdiLonghorn)
        {
            p.PinDescriptor.Name = d.pinNameId;
            if (!capture)
            {
                // Multichannel is tested first, so a multichannel output is shown as a speaker
                // even when it is digital.
                if (d.multichannel)
                    p.PinDescriptor.Category = &ksguid::KSNODETYPE_SPEAKER;
                else if (d.digital == 1 || (d.digital == 3 && d.digitalRender))
                    p.PinDescriptor.Category = &ksguid::KSNODETYPE_SPDIF_INTERFACE;
                else if (d.digital == 2)
                    p.PinDescriptor.Category = &ksguid::KSNODETYPE_DIGITAL_AUDIO_INTERFACE;
                else
                    p.PinDescriptor.Category = &ksguid::KSNODETYPE_LINE_CONNECTOR;
            }
        }
        return p;
    }

    // Lays out ranges, pins, nodes and connections for one of the filter kinds, then ties them
    // together in mFilter. The ranges must be filled before StreamPin copies their count, or the
    // pin would offer no format.
    void Build()
    {
        static const GUID kPcm[] = {ksguid::KSDATAFORMAT_SUBTYPE_PCM, ksguid::KSDATAFORMAT_SUBTYPE_PCM};
        static const GUID kNonPcm[] = {ksguid::KSDATAFORMAT_SUBTYPE_AC3_SPDIF, ksguid::KSDATAFORMAT_SUBTYPE_AC3_SPDIF,
                                       ksguid::KSDATAFORMAT_SUBTYPE_WMA_SPDIF, ksguid::KSDATAFORMAT_SUBTYPE_WMA_SPDIF};
        const ULONG kind = FilterKindOf(mDescription.digital, mDescription.capture != 0);
        const bool capture = kind == kCaptureKind || kind == kDigitalCaptureKind;
        if (capture)
            Ranges(&mCapturePcm, kPcm, 2, kMinBits, kMaxBits);
        else
            Ranges(&mRenderPcm, kPcm, 2, kMinBits, kMaxBits);
        // Compressed streams travel in 16-bit words, so both limits are 16. The four ranges are
        // two subformats with two specifiers each.
        if (kind == kDigitalRenderKind)
            Ranges(&mNonPcm, kNonPcm, 4, 16, 16);

        // Node 0 converts; node 1, on S/PDIF render filters, carries the non-PCM stream.
        mNodes[0] = {nullptr, capture ? &ksguid::KSNODETYPE_ADC : &ksguid::KSNODETYPE_DAC, nullptr};
        mNodes[1] = {nullptr, &ksguid::KSNODETYPE_SPDIF_INTERFACE, nullptr};
        ULONG nodes = 1;
        if (capture)
        {
            mPins[0] = StreamPin(true, mCapturePcm);
            mPins[1] = BridgePin(true);
            mPinCount = 2;
            // A connection reads: from node, its pin, to node, its pin; KSFILTER_NODE stands for
            // the filter itself. Here audio enters at the bridge pin 1, passes node 0 from its pin
            // 1 to its pin 0, and leaves at stream pin 0.
            mConnections[0] = {KSFILTER_NODE, 1, 0, 1};
            mConnections[1] = {0, 0, KSFILTER_NODE, 0};
            mConnectionCount = 2;
        }
        else if (kind == kRenderKind)
        {
            mPins[0] = StreamPin(false, mRenderPcm);
            mPins[1] = BridgePin(false);
            mPinCount = 2;
            // The reverse of capture: stream pin 0 leads into the converter, and the converter
            // leads out to bridge pin 1.
            mConnections[0] = {KSFILTER_NODE, 0, 0, 1};
            mConnections[1] = {0, 0, KSFILTER_NODE, 1};
            mConnectionCount = 2;
        }
        else
        {
            // S/PDIF rendering has two stream pins, PCM on 0 and non-PCM on 1, so the bridge moves
            // to 2. ProposeDataFormat relies on the non-PCM pin being number 1.
            mPins[0] = StreamPin(false, mRenderPcm);
            mPins[1] = StreamPin(false, mNonPcm);
            mPins[2] = BridgePin(false);
            mPinCount = 3;
            nodes = 2;
            mConnections[0] = {KSFILTER_NODE, 0, 0, 1};
            mConnections[1] = {0, 0, KSFILTER_NODE, 2};
            // The non-PCM stream has a node of its own, so it bypasses the converter; both paths
            // meet at bridge pin 2.
            mConnections[2] = {KSFILTER_NODE, 1, 1, 1};
            mConnections[3] = {1, 0, KSFILTER_NODE, 2};
            mConnectionCount = 4;
        }
        // Filled by position. The descriptor takes addresses of members, so a factory object must
        // not be moved or copied after this.
        mFilter = {&AudioFilter::kDispatch,
                   &kFilterAutomation,
                   KSFILTER_DESCRIPTOR_VERSION,
                   0,
                   &kAudioFilterReference,
                   mPinCount,
                   sizeof(KSPIN_DESCRIPTOR_EX),
                   mPins,
                   2,
                   capture ? kCaptureCategories : kRenderCategories,
                   nodes,
                   sizeof(KSNODE_DESCRIPTOR),
                   mNodes,
                   mConnectionCount,
                   mConnections,
                   &kComponentId};
    }

    // Just the sets of the filter's kind are filled; the others keep a count of 0.
    RangeSet mCapturePcm, mRenderPcm, mNonPcm;
    KSPIN_DESCRIPTOR_EX mPins[3]{};
    ULONG mPinCount = 0;
    KSNODE_DESCRIPTOR mNodes[2]{};
    KSTOPOLOGY_CONNECTION mConnections[4]{};
    ULONG mConnectionCount = 0;
};

// Other factories, such as the MIDI ones, can hang on the same device with contexts of another
// type. The reference GUID and the dispatch table prove the type before the cast; anything else
// gives null.
AudioFilterFactory* ContextOf(PKSFILTERFACTORY factory)
{
    if (!factory || !factory->Context || !factory->FilterDescriptor || !factory->FilterDescriptor->ReferenceGuid ||
        *factory->FilterDescriptor->ReferenceGuid != kAudioFilterReference ||
        factory->FilterDescriptor->Dispatch != &AudioFilter::kDispatch)
        return nullptr;
    return static_cast<AudioFilterFactory*>(factory->Context);
}

// Undoes the placement new in DescribeAudioFilter: destructor first, then the pool block under its
// own tag. The object bag calls it too, once Register has handed the context over.
void FreeFactoryContext(PVOID item)
{
    auto* context = static_cast<AudioFilterFactory*>(item);
    context->~AudioFilterFactory();
    ExFreePoolWithTag(context, kFactoryTag);
}

// Creates the factory and hands the context to its object bag. On success the bag owns the
// context. On failure the caller still does and has to free it, which it may because no factory is
// left that points to it.
NTSTATUS Register(PKSDEVICE device, AudioFilterFactory* context)
{
    WCHAR reference[kMaxReferenceSource + 1];
    MakeReferenceString(context->mDescription.name, reference, std::size(reference));
    PKSFILTERFACTORY factory = nullptr;
    if (!NT_SUCCESS(KsCreateFilterFactory(device->FunctionalDeviceObject, &context->mFilter, reference, nullptr,
                                          KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, &factory)))
        return E_FAIL;
    context->factory = factory;
    // The values are written before the interface is enabled, so a client that reacts to its
    // arrival finds them there.
    WriteInterfaceValues(factory, context->mDescription.name);
    context->enabled = context->mDescription.flag != 0;
    KsFilterFactorySetDeviceClassesState(factory, context->enabled);
    // Changing the factory's bag requires the device mutex, which is held until the context is set
    // as well.
    KsAcquireDevice(device);
    const bool kept = NT_SUCCESS(KsAddItemToObjectBag(factory->Bag, context, FreeFactoryContext));
    // Set after the bag has taken the context. Until then ContextOf returns null for this factory,
    // and walks over the device pass it by.
    if (kept)
        factory->Context = context;
    else // the factory's descriptor lives in the context: the factory goes with it
        KsFreeObjectCreateItemsByContext(
            *static_cast<KSDEVICE_HEADER*>(device->FunctionalDeviceObject->DeviceExtension), factory);
    KsReleaseDevice(device);
    // E_FAIL is negative, so the NT_SUCCESS test in DescribeAudioFilter sees it as a failure.
    return kept ? STATUS_SUCCESS : E_FAIL;
}
} // namespace

// The values a client reads from the factory's interface: the class that serves it and the name
// it shows. The first refusal ends the step; the factory stays without them.
void WriteInterfaceValues(PKSFILTERFACTORY factory, PCWSTR friendlyName)
{
    PUNICODE_STRING link = KsFilterFactoryGetSymbolicLink(factory);
    HANDLE key = nullptr;
    if (!link || !NT_SUCCESS(IoOpenDeviceInterfaceRegistryKey(link, kInterfaceKeyAccess, &key)))
        return;
    // Zeroed and one longer than the most characters copied, so the text is terminated even when a
    // name is cut at 27. A null name gives an empty text.
    WCHAR name[kMaxReferenceSource + 1] = {};
    for (size_t i = 0; friendlyName && i < kMaxReferenceSource && friendlyName[i]; ++i)
        name[i] = friendlyName[i];
    struct
    {
        PCWSTR value;
        PCWSTR text;
    } const values[] = {{u"CLSID", kProxyClsidText}, {u"FriendlyName", name}};
    for (const auto& v : values)
    {
        UNICODE_STRING valueName;
        RtlInitUnicodeString(&valueName, v.value);
        size_t length = 0;
        while (v.text[length])
            ++length;
        // A REG_SZ value includes its terminator: the class text of 38 characters is written as 39
        // * 2 = 78 bytes.
        const ULONG bytes = static_cast<ULONG>((length + 1) * sizeof(WCHAR));
        // Breaks out of the loop and does not return, so the key is closed below.
        if (!NT_SUCCESS(ZwSetValueKey(key, &valueName, 0, REG_SZ, const_cast<PWSTR>(v.text), bytes)))
            break;
    }
    ZwClose(key);
}

// Turns a description's digital type and direction into the kind that selects the pin layout in
// Build. Types 0 and 3 share the plain kinds, and type 1 has the digital ones.
ULONG FilterKindOf(ULONG type, bool capture)
{
    switch (type)
    {
    case 0:
    case 3:
        return capture ? kCaptureKind : kRenderKind;
    case 1:
        return capture ? kDigitalCaptureKind : kDigitalRenderKind;
    default:
        return kCaptureKind;
    }
}

void MakeReferenceString(PCWSTR name, PWSTR out, size_t outCharacters)
{
    size_t n = 0;
    // n + 1 keeps one place for the terminator. A null name or a buffer of one character gives an
    // empty string, and a buffer of size 0 is not written at all.
    for (size_t i = 0; name && name[i] && i < kMaxReferenceSource && n + 1 < outCharacters; ++i)
    {
        WCHAR c = name[i];
        // Just a to z are raised by hand, so the result does not depend on any locale.
        if (c >= u'a' && c <= u'z')
            c = static_cast<WCHAR>(c - u'a' + u'A');
        else if (c == 0x00A0)
            c = u'_';
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_')
            out[n++] = c;
    }
    if (outCharacters)
        out[n] = 0;
}

// Finds the wave format inside a KS format, or gives null when the specifier is another one or
// FormatSize ends too early. The result points into the caller's memory and lives no longer than
// it does.
const WAVEFORMATEX* WaveFormatOf(const KSDATAFORMAT* format, bool* extensible)
{
    if (extensible)
        *extensible = false;
    if (!format)
        return nullptr;
    ULONG at;
    if (format->Specifier == ksguid::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)
        at = kWaveAt;
    else if (format->Specifier == ksguid::KSDATAFORMAT_SPECIFIER_DSOUND)
        at = kDsoundWaveAt;
    else
        return nullptr;
    // With a WAVEFORMATEX specifier the structure starts at 64 and needs a FormatSize of at least
    // 82; with DSOUND it starts at 72 and needs 90.
    if (format->FormatSize < at + sizeof(WAVEFORMATEX))
        return nullptr;
    auto* wave = reinterpret_cast<const WAVEFORMATEX*>(reinterpret_cast<const UCHAR*>(format) + at);
    if (wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE)
    {
        // The tag can be read only after the first size test. An extensible format then needs all
        // 40 bytes: a FormatSize of 104, or 112 with DSOUND.
        if (format->FormatSize < at + sizeof(WAVEFORMATEXTENSIBLE))
            return nullptr;
        if (extensible)
            *extensible = true;
    }
    return wave;
}

// ---- Factories ----------------------------------------------------------------------------------

NTSTATUS AudioFilterFactories::DescribeAudioFilter(PKSDEVICE device, const core::AudioFilterDescription& description)
{
    // A description without channels has nothing to show, which is no error: no factory is made or
    // changed.
    if (description.channelCount == 0)
        return STATUS_SUCCESS;
    // Holds the device mutex over the walk, so the list of factories cannot change, and over the
    // update, so the description and its ranges change together.
    KsAcquireDevice(device);
    AudioFilterFactory* match = nullptr;
    for (PKSFILTERFACTORY f = KsDeviceGetFirstChildFilterFactory(device); f && !match;
         f = KsFilterFactoryGetNextSiblingFilterFactory(f))
        if (AudioFilterFactory* context = ContextOf(f); context && context->Matches(description))
            match = context;
    if (match)
    {
        // Just the fields that Matches leaves out need updating; the rest is equal already.
        match->mDescription.firstChannel = description.firstChannel;
        match->SetRateRange(description.lowestRate, description.highestRate);
        match->SetChannelCount(description.channelCount);
    }
    KsReleaseDevice(device);
    if (match)
    {
        // Filters opened before the change have pins with the old first channel, so each of them
        // is told.
        for (PKSFILTER filter = KsFilterFactoryGetFirstChildFilter(match->factory); filter;
             filter = KsFilterGetNextSiblingFilter(filter))
            if (AudioFilter* f = AudioFilter::Of(filter))
                f->SetFirstChannel(description.firstChannel);
        match->enabled = true;
        return KsFilterFactorySetDeviceClassesState(match->factory, TRUE);
    }
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(AudioFilterFactory), kFactoryTag);
    if (!memory)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* context = new (memory) AudioFilterFactory(description);
    // The context passes to the factory's bag only if this succeeds; the branch below frees it
    // otherwise.
    const NTSTATUS status = Register(device, context);
    if (!NT_SUCCESS(status))
        FreeFactoryContext(context);
    return status;
}

NTSTATUS AudioFilterFactories::CreateMidiFilter(PKSDEVICE device, ULONG kind, LONG captureIndex, LONG renderIndex)
{
    return midi::CreateMidiFilterFactory(device, kind, captureIndex, renderIndex);
}

// The pointer leads into the factory's own context: it shows later updates and must not be kept
// beyond the factory. Factories of another type give null.
const core::AudioFilterDescription* AudioFilterFactories::AudioDescriptionOf(PKSFILTERFACTORY factory)
{
    AudioFilterFactory* context = ContextOf(factory);
    return context ? &context->mDescription : nullptr;
}

// Changes the flag alone; the state of the interface is left to the caller.
void AudioFilterFactories::MarkDisabled(PKSFILTERFACTORY factory)
{
    if (AudioFilterFactory* context = ContextOf(factory))
        context->enabled = false;
}

// Changes the description and the pins of all open filters, so that both name the same channel. A
// factory of another type is left alone.
void AudioFilterFactories::SetFirstChannel(PKSFILTERFACTORY factory, ULONG firstChannel)
{
    AudioFilterFactory* context = ContextOf(factory);
    if (!context)
        return;
    context->mDescription.firstChannel = firstChannel;
    for (PKSFILTER filter = KsFilterFactoryGetFirstChildFilter(factory); filter;
         filter = KsFilterGetNextSiblingFilter(filter))
        if (AudioFilter* f = AudioFilter::Of(filter))
            f->SetFirstChannel(firstChannel);
}

bool AudioFilterFactories::HasActiveStream(PKSFILTER filter)
{
    // The dispatch table is compared before the context is taken as an AudioFilter, since a filter
    // of another type has a context of its own.
    AudioFilter* f = filter && filter->Descriptor && filter->Descriptor->Dispatch == &AudioFilter::kDispatch
                         ? AudioFilter::Of(filter)
                         : nullptr;
    return f && f->IsAnyPinActive();
}

// ---- Filters ------------------------------------------------------------------------------------

namespace
{
// The AudioFilter is created in the filter's bag, so KS frees it with the filter. The device hears
// of the filter last; a failed create therefore has nothing to undo on the device.
NTSTATUS FilterCreate(PKSFILTER filter, PIRP)
{
    AVStreamDevice* device = DeviceOf(filter);
    if (!device)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = STATUS_SUCCESS;
    if (!NewBagContext<AudioFilter, kFactoryTag, AudioFilter>(filter, status, filter))
        return status;
    device->FilterOpened();
    device->RegisterAudioFilter(filter);
    return STATUS_SUCCESS;
}

// Reverses the last steps of FilterCreate: the filter leaves the device's list before the open
// count drops. The context needs no work here, as it belongs to the bag.
NTSTATUS FilterClose(PKSFILTER filter, PIRP)
{
    if (AVStreamDevice* device = DeviceOf(filter))
    {
        device->UnregisterAudioFilter(filter);
        device->FilterClosed();
    }
    return STATUS_SUCCESS;
}

NTSTATUS GetComponentId(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    if (!filter || !filter->Context)
        return STATUS_INVALID_PARAMETER_1;
    // The property item asks for a buffer of at least this structure's size, so the copy needs no
    // check of its own.
    std::memcpy(data, &kComponentId, sizeof kComponentId);
    return STATUS_SUCCESS;
}

// Newer systems may propose any rate the profile supports, as the device can be switched to it.
// Older ones get just the rate the configuration runs at now.
bool RateAcceptable(AVStreamDevice* device, ULONG rate)
{
    if (device->GetDdiVersion() > kDdiWin7)
        return device->GetProfile() && device->GetProfile()->IsSampleRateSupported(rate);
    return rate == CurrentConfigurationRate(device);
}

// Answers whether a pin would take a format, without opening or changing anything. PCM and non-PCM
// go separate ways below; a format that belongs to neither is refused.
NTSTATUS ProposeDataFormat(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    if (!filter || !filter->Context)
        return STATUS_INVALID_PARAMETER_1;
    const ULONG pinId = reinterpret_cast<PKSP_PIN>(request)->PinId;
    auto* format = static_cast<const KSDATAFORMAT*>(data);
    AVStreamDevice* device = DeviceOf(filter);
    if (format->MajorFormat != ksguid::KSDATAFORMAT_TYPE_AUDIO ||
        format->Specifier != ksguid::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX || !device)
        return STATUS_NO_MATCH;
    // The handler is given the whole of the caller's data; FormatSize may claim less or more.
    const bool isShort = format->FormatSize < sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
    bool extensible = false;
    const WAVEFORMATEX* wave = isShort ? nullptr : WaveFormatOf(format, &extensible);
    const KSFILTER_DESCRIPTOR* d = filter->Descriptor;
    // Gives null for a pin id past the filter's pins, since the id comes from the client.
    auto pinAt = [&](ULONG id) { return id < d->PinDescriptorsCount ? &d->PinDescriptors[id] : nullptr; };
    if (IsPcm(format->SubFormat))
    {
        // A PCM format that claims less than a whole wave structure is accepted on its header
        // alone; there are no fields to test.
        if (isShort)
            return STATUS_SUCCESS;
        if (!wave || wave->nChannels == 0)
            return STATUS_NO_MATCH;
        const KSPIN_DESCRIPTOR_EX* pin = pinAt(pinId);
        // The first range stands for the pin: the ranges of a pin all get the same channel count.
        // An unknown pin gives 0, which leaves just stereo to be accepted below.
        const ULONG pinChannels = pin && pin->PinDescriptor.DataRangesCount
                                      ? reinterpret_cast<const KSDATARANGE_AUDIO*>(pin->PinDescriptor.DataRanges[0])
                                            ->MaximumChannels
                                      : 0;
        if (!RateAcceptable(device, wave->nSamplesPerSec))
            return STATUS_NO_MATCH;
        // The product is taken in 64 bits, so a large rate cannot wrap round to the stated value.
        // For 16-bit stereo at 48000, 4 * 48000 must equal 192000.
        if ((wave->wBitsPerSample != 16 && wave->wBitsPerSample != 32) ||
            ULONG64{wave->nBlockAlign} * wave->nSamplesPerSec != wave->nAvgBytesPerSec)
            return STATUS_NO_MATCH;
        // A plain PCM tag has no channel mask, so it is taken for stereo alone and without extra
        // bytes.
        if (wave->wFormatTag == WAVE_FORMAT_PCM)
            return wave->cbSize == 0 && wave->nChannels == 2 ? STATUS_SUCCESS : STATUS_NO_MATCH;
        // An extensible format may also use the pin's full channel count. On an eight-channel pin,
        // 2 and 8 pass and 6 does not.
        if (wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE && extensible)
            return wave->cbSize == kExtensibleExtra && (wave->nChannels == 2 || wave->nChannels == pinChannels)
                       ? STATUS_SUCCESS
                       : STATUS_NO_MATCH;
        return STATUS_NO_MATCH;
    }
    if (IsNonPcm(format->SubFormat))
    {
        if (const KSPIN_DESCRIPTOR_EX* pin = pinAt(pinId);
            pin && (pinId != 1 || pin->PinDescriptor.DataFlow != KSPIN_DATAFLOW_IN))
            return STATUS_NO_MATCH;
        // A compressed stream cannot share the output with other audio, so it is refused while any
        // stream runs, ASIO included.
        if (AnyStreamRunning(device))
            return STATUS_NO_MATCH;
        if (isShort)
            return STATUS_SUCCESS;
        // Compressed data is framed as 16-bit stereo, whatever it holds once decoded.
        return wave && wave->wBitsPerSample == 16 && wave->nChannels == 2 &&
                       ULONG64{wave->nBlockAlign} * wave->nSamplesPerSec == wave->nAvgBytesPerSec
                   ? STATUS_SUCCESS
                   : STATUS_NO_MATCH;
    }
    return STATUS_NO_MATCH;
}
} // namespace

const KSFILTER_DISPATCH AudioFilter::kDispatch{FilterCreate, FilterClose, nullptr, nullptr};

AudioFilter::AudioFilter(PKSFILTER filter) : mFilter(filter)
{
    KeInitializeSpinLock(&mLock);
}

// Frees the list nodes that are left. The pins themselves are not owned here and are not touched.
AudioFilter::~AudioFilter()
{
    for (PinNode** list : {&mCapturePins, &mRenderPins})
        while (PinNode* n = *list)
        {
            *list = n->next;
            ExFreePoolWithTag(n, kFactoryTag);
        }
}

// The node is allocated before the lock is taken, to keep the time at raised IRQL short. Without
// memory the pin is simply not listed, and IsAnyPinActive and SetFirstChannel do not reach it.
void AudioFilter::AddPin(AudioPin* pin)
{
    auto* node = static_cast<PinNode*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PinNode), kFactoryTag));
    if (!node)
        return;
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mLock, &h);
    PinNode** list = pin->IsCapture() ? &mCapturePins : &mRenderPins;
    *node = {*list, pin};
    *list = node;
    KeReleaseInStackQueuedSpinLock(&h);
}

// Unlinks under the lock and frees after it. A pin that was never listed, for example because
// AddPin had no memory, is no error.
void AudioFilter::RemovePin(AudioPin* pin)
{
    PinNode* found = nullptr;
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mLock, &h);
    // Walks the links and not the nodes, so the first node is taken out the same way as the
    // others. IsCapture has to answer as it did in AddPin, or the wrong list is searched.
    for (PinNode** p = pin->IsCapture() ? &mCapturePins : &mRenderPins; *p; p = &(*p)->next)
        if ((*p)->pin == pin)
        {
            found = *p;
            *p = found->next;
            break;
        }
    KeReleaseInStackQueuedSpinLock(&h);
    if (found)
        ExFreePoolWithTag(found, kFactoryTag);
}

// The lock is held while each pin is asked, so RemovePin cannot take a node away during the walk.
// The walk ends at the first active pin.
bool AudioFilter::IsAnyPinActive()
{
    bool active = false;
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mLock, &h);
    for (PinNode* list : {mCapturePins, mRenderPins})
        for (PinNode* n = list; n && !active; n = n->next)
            active = n->pin->IsActive();
    KeReleaseInStackQueuedSpinLock(&h);
    return active;
}

// Runs under the list lock, so the pins are called at raised IRQL and their setter must not wait
// or come back into this filter's lists.
void AudioFilter::SetFirstChannel(ULONG firstChannel)
{
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mLock, &h);
    for (PinNode* list : {mCapturePins, mRenderPins})
        for (PinNode* n = list; n; n = n->next)
            n->pin->SetFirstChannel(firstChannel);
    KeReleaseInStackQueuedSpinLock(&h);
}

// Goes through the parent factory and not a copy, so a description updated in DescribeAudioFilter
// is seen by filters already open.
const core::AudioFilterDescription* AudioFilter::Description()
{
    AudioFilterFactory* context = ContextOf(KsFilterGetParentFilterFactory(mFilter));
    return context ? &context->mDescription : nullptr;
}

// ---- Format rules -------------------------------------------------------------------------------

namespace
{
constexpr ULONG kNoneResultBytes = sizeof(KSDATAFORMAT);
constexpr ULONG kWaveResultBytes = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE);
constexpr ULONG kDsoundResultBytes = kDsoundWaveAt + sizeof(WAVEFORMATEXTENSIBLE);
// 64 + 40 = 104, and 64 + 8 + 40 = 112. Clients read these layouts byte by byte, so a change in
// packing must stop the build.
static_assert(kWaveResultBytes == 104 && kDsoundResultBytes == 112);

// The rate both sides can run: the locked rate, or the configuration's current one clamped into
// both ranges and accepted by the profile. 0 when there is none.
ULONG IntersectRate(AVStreamDevice* device, const KSDATARANGE_AUDIO& caller, const KSDATARANGE_AUDIO& ours)
{
    DeviceProfile* profile = device->GetProfile();
    if (!profile)
        return 0;
    // While something streams, the rate cannot move: either the caller's range holds the current
    // rate, or there is no match.
    if (device->IsSampleRateLocked())
    {
        const ULONG rate = profile->GetCurrentSampleRate();
        return rate >= caller.MinimumSampleFrequency && rate <= caller.MaximumSampleFrequency ? rate : 0;
    }
    // The overlap of both ranges. An empty one has to leave before std::clamp, which requires its
    // lower bound not to exceed the upper.
    const ULONG lo = std::max(caller.MinimumSampleFrequency, ours.MinimumSampleFrequency);
    const ULONG hi = std::min(caller.MaximumSampleFrequency, ours.MaximumSampleFrequency);
    if (lo > hi)
        return 0;
    // With 44100 running, a caller range of 48000 to 96000 and a filter range of 44100 to 96000,
    // the result is 48000. A current rate of 0, meaning unknown, is raised to the lower bound in
    // the same way.
    const ULONG rate = std::clamp(CurrentConfigurationRate(device), lo, hi);
    return profile->IsSampleRateSupported(rate) ? rate : 0;
}

// Builds the one format that a caller range and a pin range have in common. KS calls it first with
// a size of 0 to learn the length and then with a buffer, so the length has to be settled before
// anything that depends on the device.
NTSTATUS IntersectFormat(bool, PVOID context, PKSDATARANGE callerRange, PKSDATARANGE ourRange, ULONG bufferSize,
                         PVOID data, PULONG dataSize)
{
    const bool none = callerRange->Specifier == ksguid::KSDATAFORMAT_SPECIFIER_NONE;
    ULONG resultBytes = kNoneResultBytes;
    if (!none)
    {
        if (callerRange->MajorFormat != ksguid::KSDATAFORMAT_TYPE_AUDIO || !IsPcm(callerRange->SubFormat))
            return STATUS_INVALID_PARAMETER;
        resultBytes = callerRange->Specifier == ksguid::KSDATAFORMAT_SPECIFIER_DSOUND ? kDsoundResultBytes
                                                                                      : kWaveResultBytes;
    }
    // The size query: the overflow status together with the length tells the caller what to
    // allocate.
    if (bufferSize == 0)
    {
        *dataSize = resultBytes;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (bufferSize < resultBytes)
        return STATUS_BUFFER_TOO_SMALL;
    if (none)
    {
        // Without a specifier there is nothing to choose, so the caller's own 64-byte header is
        // the result. This is the case for the analog bridge range.
        std::memcpy(data, callerRange, kNoneResultBytes);
        *dataSize = kNoneResultBytes;
        return STATUS_SUCCESS;
    }
    // An audio range's limits follow the 64-byte header; a shorter caller range has none.
    if (callerRange->FormatSize < sizeof(KSDATARANGE_AUDIO) || ourRange->FormatSize < sizeof(KSDATARANGE_AUDIO))
        return STATUS_NO_MATCH;
    AVStreamDevice* device = DeviceOf(context);
    if (!device)
        return STATUS_NO_MATCH;
    const auto& caller = *reinterpret_cast<const KSDATARANGE_AUDIO*>(callerRange);
    const auto& ours = *reinterpret_cast<const KSDATARANGE_AUDIO*>(ourRange);
    const ULONG rate = IntersectRate(device, caller, ours);
    // The range tests matter when the rate is locked, as IntersectRate then compares with the
    // caller's range alone.
    if (rate == 0 || caller.MaximumSampleFrequency < ours.MinimumSampleFrequency ||
        caller.MinimumSampleFrequency > ours.MaximumSampleFrequency)
        return STATUS_NO_MATCH;

    // Stereo when the smaller of both maxima is two, else every channel of the filter.
    const ULONG smaller = std::min(caller.MaximumChannels, ours.MaximumChannels);
    // A caller that takes 2 of 8 channels gets stereo with its speaker mask. One that takes 6 of 8
    // gets all 8 with a mask of 0, which assigns no speakers.
    const ULONG channels = smaller == 2 ? 2 : ours.MaximumChannels;
    const ULONG mask = smaller == 2 ? KSAUDIO_SPEAKER_STEREO : 0;
    if (channels == 0)
        return STATUS_NO_MATCH;

    // 24 valid bits travel in a 32-bit container: the valid bits are what both ranges must take.
    const ULONG container =
        std::min(caller.MaximumBitsPerSample, ours.MaximumBitsPerSample) <= 16 ? 16 : 32;
    // With maxima of 24 and 32 the smaller is 24, so the container is 32 bits with 24 valid. A
    // caller whose minimum is 32 is refused by the next test, since 24 lies below it.
    const ULONG valid = container == 16 ? 16 : 24;
    if (valid < caller.MinimumBitsPerSample || valid > caller.MaximumBitsPerSample ||
        valid < ours.MinimumBitsPerSample || valid > ours.MaximumBitsPerSample)
        return STATUS_NO_MATCH;

    auto* out = static_cast<UCHAR*>(data);
    KSDATAFORMAT header{resultBytes, 0, 0, 0, ksguid::KSDATAFORMAT_TYPE_AUDIO, ksguid::KSDATAFORMAT_SUBTYPE_PCM,
                        callerRange->Specifier};
    // Copied as bytes, because the output buffer has no promised alignment for these structures.
    std::memcpy(out, &header, sizeof header);
    WAVEFORMATEXTENSIBLE wave{};
    wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave.Format.nChannels = static_cast<USHORT>(channels);
    wave.Format.nSamplesPerSec = rate;
    // For stereo in 32-bit containers this is 32 * 2 / 8 = 8 bytes a frame, and at 48000 the next
    // line gives 384000 bytes a second. The container counts here, not the valid bits.
    wave.Format.nBlockAlign = static_cast<USHORT>(container * channels / 8);
    wave.Format.nAvgBytesPerSec = rate * wave.Format.nBlockAlign;
    wave.Format.wBitsPerSample = static_cast<USHORT>(container);
    wave.Format.cbSize = kExtensibleExtra;
    wave.wValidBitsPerSample = static_cast<USHORT>(valid);
    wave.dwChannelMask = mask;
    wave.SubFormat = ksguid::KSDATAFORMAT_SUBTYPE_PCM;
    const bool dsound = resultBytes == kDsoundResultBytes;
    // The 8 bytes of Flags and Control lie between the header and the wave format; cleared, so
    // that no old content of the buffer reaches the client.
    if (dsound)
        std::memset(out + sizeof header, 0, 8);
    std::memcpy(out + (dsound ? kDsoundWaveAt : kWaveAt), &wave, sizeof wave);
    *dataSize = resultBytes;
    return STATUS_SUCCESS;
}
} // namespace

// The direction flag has no name in IntersectFormat and does not change its answer, so capture and
// render follow the same rules.
NTSTATUS IntersectCapture(PVOID context, PIRP, PKSP_PIN, PKSDATARANGE callerRange, PKSDATARANGE ourRange,
                          ULONG bufferSize, PVOID data, PULONG dataSize)
{
    return IntersectFormat(true, context, callerRange, ourRange, bufferSize, data, dataSize);
}

NTSTATUS IntersectRender(PVOID context, PIRP, PKSP_PIN, PKSDATARANGE callerRange, PKSDATARANGE ourRange,
                         ULONG bufferSize, PVOID data, PULONG dataSize)
{
    return IntersectFormat(false, context, callerRange, ourRange, bufferSize, data, dataSize);
}

// The last word on a pin's format, when it is opened and when a client changes it. The device
// state is tested first, because the profile is used without a null test afterwards. Each later
// test may rely on what the ones before it settled.
NTSTATUS CheckDataFormat(bool capture, PKSPIN pin, PKSDATAFORMAT oldFormat, const KSDATARANGE* dataRange)
{
    AVStreamDevice* device = DeviceOf(pin);
    if (!device || !device->IsDeviceReady() || device->IsUpdatingFilterFactories() ||
        device->GetPnpState() != Started)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (device->GetProfile()->GetFlag())
        return STATUS_NO_MATCH;
    const KSDATAFORMAT* format = pin->ConnectionFormat;
    // The size test comes before the cast to an audio range below; a shorter range has no limits
    // to read.
    if (!format || format->MajorFormat != ksguid::KSDATAFORMAT_TYPE_AUDIO || !dataRange ||
        dataRange->FormatSize < sizeof(KSDATARANGE_AUDIO))
        return STATUS_NO_MATCH;
    const bool pcm = IsPcm(format->SubFormat);
    const bool waveSpecifier = format->Specifier == ksguid::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    if (!pcm && !IsNonPcm(format->SubFormat))
        return STATUS_NO_MATCH;
    // Capture takes PCM with the plain wave specifier and nothing else; DSOUND and the compressed
    // formats are for rendering.
    if (capture && !(pcm && waveSpecifier))
        return STATUS_NO_MATCH;
    // Repeats the rule of ProposeDataFormat, as a stream may have started since the proposal was
    // accepted.
    if (!pcm && AnyStreamRunning(device))
        return STATUS_NO_MATCH;
    // A truncated format or one without channels is refused before its fields are used.
    const WAVEFORMATEX* wave = WaveFormatOf(format);
    if (!wave || wave->nChannels == 0)
        return STATUS_NO_MATCH;
    const auto& range = *reinterpret_cast<const KSDATARANGE_AUDIO*>(dataRange);
    if (wave->wBitsPerSample < range.MinimumBitsPerSample || wave->wBitsPerSample > range.MaximumBitsPerSample ||
        wave->nSamplesPerSec < range.MinimumSampleFrequency || wave->nSamplesPerSec > range.MaximumSampleFrequency)
        return STATUS_NO_MATCH;
    if (pcm)
    {
        // The divisor is known not to be 0 from the test above. The remainder refuses packed
        // 24-bit samples: stereo with 6 bytes a frame gives 3, while 24 bits in a 32-bit container
        // give 8 / 2 = 4 and pass. A result of 0 is refused as well.
        const ULONG bytesPerSample = wave->nBlockAlign / wave->nChannels;
        if (bytesPerSample % 3 == 0 || (wave->nChannels != range.MaximumChannels && wave->nChannels != 2) ||
            (!capture && wave->wBitsPerSample < 16))
            return STATUS_NO_MATCH;
    }
    else if (wave->nBlockAlign != 4 || wave->wBitsPerSample != 16 || wave->nChannels != 2)
        return STATUS_NO_MATCH;
    if (!device->GetProfile()->IsSampleRateSupported(wave->nSamplesPerSec))
        return STATUS_NO_MATCH;
    // No old format means that the pin is just being opened, so there is nothing to replace and
    // the check is all that is needed.
    if (!oldFormat)
        return STATUS_SUCCESS;
    // A running or paused pin keeps its format, as its stream was set up for the old one.
    if (pin->DeviceState != KSSTATE_STOP)
        return STATUS_INVALID_DEVICE_STATE;
    AudioPin* audioPin = AudioPin::Of(pin);
    // The new format is handed to the pin last, after all the tests, so a refusal leaves the old
    // one in force.
    return audioPin && audioPin->CopyWaveFormat(format) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}
} // namespace audio
