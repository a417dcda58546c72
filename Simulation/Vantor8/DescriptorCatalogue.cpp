/*
 * Builds descriptor sets for devices of many shapes, then names them in one list together with
 * deliberately damaged blocks. The device functions fill AudioFunction values and hand them to
 * MakeDescriptorSet, most of them sharing the identity and string table from OtherDevice and
 * OtherStrings. DescriptorCatalogue adds those sets first, then copies sound blocks and overwrites
 * single bytes at offsets found by Offsets and Find. The hostile- prefix separates the two kinds,
 * and the tests rely on it to decide which blocks must have a correct total length.
 */
#include "Simulation/Vantor8/DescriptorCatalogue.h"

#include "Simulation/Vantor8/Vantor8Descriptors.h"

#include <algorithm>

namespace vantor8
{
namespace
{
DeviceDescriptorFields OtherDevice(uint16_t bcdUSB = 0x0200)
{
    DeviceDescriptorFields d;
    d.bcdUSB = bcdUSB;
    d.vendorId = 0x1209;
    d.productId = 0x7001;
    // These indexes must match the keys in OtherStrings.
    d.iManufacturer = 1;
    d.iProduct = 2;
    return d;
}

std::map<uint8_t, std::u16string> OtherStrings()
{
    return {{1, u"Test Maker"}, {2, u"Test Device"}};
}

AudioStream Stream(bool capture, uint8_t channels, uint8_t subslot = 3, uint8_t bits = 24)
{
    AudioStream s;
    s.capture = capture;
    s.channels = channels;
    s.subslotBytes = subslot;
    s.bitResolution = bits;
    return s;
}

// Pushes the OUT stream before the IN stream, both with 16-bit samples in 2 bytes, the same rate
// list and the same number of alternate settings.
AudioFunction Uac1Function(const std::vector<uint32_t>& rates, uint8_t alternates = 1)
{
    AudioFunction f;
    f.audioClass = AudioClass::Uac1;
    for (bool capture : {false, true})
    {
        AudioStream s = Stream(capture, 2, 2, 16);
        s.rates = rates;
        s.alternateSettings = alternates;
        f.streams.push_back(s);
    }
    return f;
}
} // namespace

DescriptorSet Uac1Device(const std::vector<uint32_t>& rates)
{
    return MakeDescriptorSet(OtherDevice(0x0110), {Uac1Function(rates)}, OtherStrings());
}

DescriptorSet TwoUac1Functions(const std::vector<uint32_t>& firstRates,
                               const std::vector<uint32_t>& secondRates)
{
    return MakeDescriptorSet(OtherDevice(0x0110), {Uac1Function(firstRates), Uac1Function(secondRates, 2)},
                             OtherStrings());
}

DescriptorSet ManyAudioFunctions(unsigned count)
{
    std::vector<AudioFunction> functions;
    for (unsigned i = 0; i < count; ++i)
    {
        AudioFunction f;
        f.streams = {Stream(false, 2)};
        functions.push_back(f);
    }
    return MakeDescriptorSet(OtherDevice(), functions, OtherStrings());
}

DescriptorSet TwoMidiFunctions()
{
    AudioFunction first;
    first.streams = {Stream(false, 2)};
    first.midi = MidiPorts{1, 1, {}, {}, 0x0100};
    AudioFunction second;
    // The second function has no streams, so its MIDI ports come without audio beside them.
    second.midi = MidiPorts{2, 2, {}, {}, 0x0100};
    return MakeDescriptorSet(OtherDevice(), {first, second}, OtherStrings());
}

DescriptorSet TwoCaptureStreams()
{
    AudioFunction f;
    f.streams = {Stream(false, 2), Stream(true, 4), Stream(true, 4)};
    return MakeDescriptorSet(OtherDevice(), {f}, OtherStrings());
}

DescriptorSet FormatDevice(AudioClass audioClass, uint8_t subslotBytes, uint8_t bitResolution,
                           uint8_t formatType)
{
    AudioFunction f;
    f.audioClass = audioClass;
    AudioStream s = Stream(false, 2, subslotBytes, bitResolution);
    s.formatType = formatType;
    // Class 1 lists its rates in the format descriptor, while class 2 reports them through its
    // clock, so rates are set for class 1 alone.
    if (audioClass == AudioClass::Uac1)
        s.rates = {48000};
    f.streams = {s};
    return MakeDescriptorSet(OtherDevice(audioClass == AudioClass::Uac1 ? 0x0110 : 0x0200), {f},
                             OtherStrings());
}

DescriptorSet MidiOnlyDevice()
{
    AudioFunction f;
    f.audioClass = AudioClass::Uac1;
    f.midi = MidiPorts{1, 1, {}, {}, 0x0100};
    DeviceDescriptorFields d = OtherDevice(0x0110);
    // A zero device class, subclass and protocol tells the host to look for the class in the
    // interfaces.
    d.deviceClass = 0;
    d.deviceSubClass = 0;
    d.deviceProtocol = 0;
    return MakeDescriptorSet(d, {f}, OtherStrings());
}

DescriptorSet AudioOnlyDevice()
{
    AudioFunction f = Vantor8Function();
    // Dropping the MIDI ports is the one change to the function. The rate list is set again below
    // because a virtual device with an empty list would offer 44100 and 48000.
    f.midi.reset();
    DescriptorSet set = MakeDescriptorSet(Vantor8DeviceFields(), {f}, Vantor8Strings());
    set.sampleRates = {44100};
    return set;
}

DescriptorSet ExplicitFeedbackDevice(AudioClass audioClass)
{
    AudioFunction f;
    f.audioClass = audioClass;
    AudioStream s =
        Stream(false, 2, audioClass == AudioClass::Uac1 ? 2 : 3, audioClass == AudioClass::Uac1 ? 16 : 24);
    s.explicitFeedback = true;
    if (audioClass == AudioClass::Uac1)
        s.rates = {44100, 48000};
    f.streams = {s};
    return MakeDescriptorSet(OtherDevice(audioClass == AudioClass::Uac1 ? 0x0110 : 0x0200), {f},
                             OtherStrings());
}

DescriptorSet ManyChannelsDevice(unsigned streams, uint8_t channelsEach, uint8_t channelNamesString)
{
    AudioFunction f;
    for (unsigned i = 0; i < streams; ++i)
    {
        AudioStream s = Stream(false, channelsEach);
        s.channelNamesString = channelNamesString;
        f.streams.push_back(s);
    }
    std::map<uint8_t, std::u16string> strings = OtherStrings();
    // The streams share this first string index, and a text is added for that index alone, not for
    // the channels after the first.
    strings[channelNamesString] = u"Line";
    return MakeDescriptorSet(OtherDevice(), {f}, strings);
}

namespace
{
// Offsets of the descriptors of a well-formed block, configuration descriptor first.
std::vector<size_t> Offsets(const Bytes& block)
{
    // Offset 0 stands for the configuration descriptor. The walk ends at a length below 2 or when
    // fewer than two bytes remain, so a descriptor that runs past the end is still listed.
    std::vector<size_t> offsets{0};
    for (size_t at = 9; at + 1 < block.size() && block[at] >= 2; at += block[at])
        offsets.push_back(at);
    return offsets;
}

// The first descriptor of the type (and subtype, when not 0) at or after `from`.
size_t Find(const Bytes& block, uint8_t type, uint8_t subtype = 0, size_t from = 1)
{
    // The from argument counts descriptors, not bytes; its default of 1 skips the configuration
    // descriptor. That leaves 0 free to mean not found, but a patch at 0 plus a field offset would
    // land in the configuration descriptor, so callers must look for descriptors that are present.
    std::vector<size_t> offsets = Offsets(block);
    for (size_t k = from; k < offsets.size(); ++k)
    {
        size_t at = offsets[k];
        if (block[at + 1] == type && (subtype == 0 || (at + 2 < block.size() && block[at + 2] == subtype)))
            return at;
    }
    return 0;
}

// Works on its own copy, so calls can be nested to change two bytes while the source block stays
// whole. An offset past the end leaves the copy unchanged.
Bytes Patched(Bytes block, size_t at, uint8_t value)
{
    if (at < block.size())
        block[at] = value;
    return block;
}
} // namespace

std::vector<NamedBlock> DescriptorCatalogue()
{
    std::vector<NamedBlock> out;
    auto add = [&](std::string name, const DescriptorSet& set) {
        // Strings and sample rates are not kept: the list holds raw descriptor bytes.
        out.push_back({std::move(name), set.device, set.configuration});
    };

    DescriptorSet vantor = Vantor8Descriptors();
    add("vantor8", vantor);
    add("uac1-rates", Uac1Device());
    add("uac1-two-functions", TwoUac1Functions());
    add("nine-functions", ManyAudioFunctions(9));
    add("two-midi-functions", TwoMidiFunctions());
    add("two-capture-streams", TwoCaptureStreams());
    add("uac2-16bit", FormatDevice(AudioClass::Uac2, 2, 16));
    add("uac2-24in32", FormatDevice(AudioClass::Uac2, 4, 24));
    add("uac2-32bit", FormatDevice(AudioClass::Uac2, 4, 32));
    add("uac1-float", FormatDevice(AudioClass::Uac1, 4, 32, 3));
    add("uac1-24bit", FormatDevice(AudioClass::Uac1, 3, 24));
    add("midi-only", MidiOnlyDevice());
    add("audio-only", AudioOnlyDevice());
    add("uac2-explicit-feedback", ExplicitFeedbackDevice(AudioClass::Uac2));
    add("uac1-explicit-feedback", ExplicitFeedbackDevice(AudioClass::Uac1));

    // Malformed and hostile blocks, all derived from the VANTOR 8's.
    const Bytes& v = vantor.configuration;
    const Bytes& dev = vantor.device;
    std::vector<size_t> offsets = Offsets(v);
    auto hostile = [&](std::string name, Bytes block) {
        out.push_back({"hostile-" + std::move(name), dev, block});
    };

    // A length of 0 gives a parser no step forward, and 1 does not even cover the length and type
    // bytes.
    hostile("length-0", Patched(v, offsets[5], 0));
    hostile("length-1", Patched(v, offsets[5], 1));
    hostile("length-past-end", Patched(v, offsets.back(), 200));
    // Bytes 2 and 3 hold the total length, low byte first; both at 0xFF claim 65535 bytes.
    hostile("total-short", Patched(v, 2, 5));
    hostile("total-long", Patched(Patched(v, 2, 0xFF), 3, 0xFF));
    // The header still claims the full length here, as it does in the 9-byte block below.
    hostile("cut-in-half", Bytes(v.begin(), v.begin() + static_cast<long>(v.size() / 2)));
    hostile("empty", Bytes{});
    hostile("config-only", Bytes(v.begin(), v.begin() + 9));
    size_t general = 0;
    // Subtype 1 also marks the AudioControl and MIDI headers, which are 9 and 7 bytes long, so
    // length 16 singles out a stream's general descriptor. With the length cut to 10, a parser
    // takes the channel count 4 for the next descriptor's length.
    for (size_t at : offsets)
        if (!general && v[at] == 16 && v[at + 1] == usb::CS_INTERFACE && v[at + 2] == 0x01)
            general = at;
    hostile("general-short", Patched(v, general, 10));
    size_t format = Find(v, usb::CS_INTERFACE, 0x02);
    hostile("format-short", Patched(v, format, 4));
    size_t firstInterface = Find(v, usb::INTERFACE);
    hostile("many-endpoints", Patched(v, firstInterface + 4, 30));
    size_t msHeader = 0;
    // Here length 7 picks the MIDI header. Its bytes 5 and 6 become 0x7FFF, a claim of 32767
    // bytes.
    for (size_t at : offsets)
        if (v[at + 1] == usb::CS_INTERFACE && v[at + 2] == 0x01 && v[at] == 7)
            msHeader = at;
    hostile("ms-total-long", Patched(Patched(v, msHeader + 5, 0xFF), msHeader + 6, 0x7F));
    hostile("ms-version-2", Patched(v, msHeader + 4, 0x02));
    // Audio stream endpoints have descriptors of the same type and subtype, so the search starts
    // at the third descriptor from the end, which belongs to the first MIDI endpoint.
    size_t msEndpoint = Find(v, usb::CS_ENDPOINT, 0x01, offsets.size() - 3);
    hostile("ms-jacks-many", Patched(v, msEndpoint + 3, 200));

    // Class 1 blocks: rate lists and headers that claim more than they hold.
    DescriptorSet uac1 = Uac1Device();
    const Bytes& u = uac1.configuration;
    size_t uacFormat = Find(u, usb::CS_INTERFACE, 0x02, 4);
    out.push_back({"hostile-uac1-rates-many", uac1.device, Patched(u, uacFormat + 7, 60)});
    size_t acHeader = Find(u, usb::CS_INTERFACE, 0x01);
    out.push_back({"hostile-uac1-header-long", uac1.device, Patched(u, acHeader, 255)});

    // 40 streams of 255 channels claim 10200 channels.
    DescriptorSet crowded = ManyChannelsDevice(40, 255);
    out.push_back({"hostile-many-channels", crowded.device, crowded.configuration});

    // A block of nothing but tiny descriptors.
    ConfigurationBuilder tiny;
    // 100 two-byte descriptors follow the 9-byte configuration descriptor, 209 bytes in all; they
    // have an interface's type but none of its fields.
    for (int i = 0; i < 100; ++i)
        tiny.Raw({2, usb::INTERFACE});
    out.push_back({"hostile-tiny-descriptors", dev, tiny.Build()});
    return out;
}
} // namespace vantor8
