// Asks a bound parser every question it answers, over every index the block has and a few past
// it, and builds and dumps every configuration: for the tests and the fuzz target. Besides
// crashes, hangs and reads out of bounds (which the sanitizers see), the sweep checks what holds
// for any block: every descriptor it is handed is a descriptor of the block of the kind asked
// for, counts agree with the items that can be fetched, and answers stay within their limits.
#pragma once

#include "Device/Streaming/Usb/Descriptors/USBAudioDescriptorParser.h"

#include "Platform/Kernel/Wdm.h"

#include <string>
#include <vector>

// For texts the parser hands over to its caller. Those it caches, such as the one from
// GetProductName, stay its own and must not come here.
inline void FreeText(PWSTR text)
{
    if (text)
        ExFreePool(text);
}

// The rules a sweep found broken, one line each; empty when every answer held.
struct SweepFaults
{
    std::vector<std::string> lines;

    // Records a broken rule and goes on, so one sweep can report several; `at` tells which index
    // was being asked. After 32 lines further ones are dropped, which bounds the output for a
    // large block that breaks a rule everywhere.
    void Check(bool holds, const char* rule, ULONG at = 0)
    {
        if (!holds && lines.size() < 32)
            lines.push_back(std::string(rule) + " (at " + std::to_string(at) + ")");
    }
};

// Whether `d` is descriptor `type` (and `subtype`, unless 0) of the parser's block. The
// configuration descriptor counts as 9 bytes long whatever its bLength says.
inline bool IsDescriptorOf(USBAudioDescriptorParser& p, const UCHAR* d, UCHAR type, UCHAR subtype = 0)
{
    // Null passes, because the parser may answer that there is no such descriptor. Callers that
    // need one test for null as well.
    if (!d)
        return true;
    const LONG k = p.FindDescriptorIndex(d);
    const ULONG length = k == 0 ? 9 : d[0];
    // The length is tested before the subtype byte, which a 2-byte descriptor does not have.
    return k >= 0 && length >= 2 && d[1] == type && (subtype == 0 || (length >= 3 && d[2] == subtype));
}

inline bool IsKnownFormat(SampleFormat f)
{
    // An enum variable can hold a value that is none of its enumerators, hence the comparison one
    // by one. A new sample format must be added to this list or the sweep reports it as unknown.
    for (SampleFormat known :
         {SAMPLE_FORMAT_INVALID, SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN,
          SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, SAMPLE_FORMAT_FLOAT})
        if (f == known)
            return true;
    return false;
}

// The descriptors are laid end to end: each starts where the one before it ends.
inline void CheckIndex(USBAudioDescriptorParser& p, SweepFaults& faults)
{
    const ULONG descriptors = p.GetDescriptorCount();
    faults.Check(p.GetDescriptor(descriptors) == nullptr, "no descriptor past the count", descriptors);
    for (ULONG k = 0; k < descriptors; ++k)
    {
        const UCHAR* d = p.GetDescriptor(k);
        // GetDescriptor and FindDescriptorIndex must undo each other: going from k to the pointer
        // and back has to give k.
        faults.Check(d != nullptr && p.FindDescriptorIndex(d) == static_cast<LONG>(k),
                     "descriptor k has index k", k);
        if (!d)
            continue;
        faults.Check(k == 0 || d[0] >= 2, "a descriptor has at least its type", k);
        // Descriptor k is at least 2 bytes long, so d + 1 lies inside it and cannot be the start
        // of another.
        faults.Check(p.FindDescriptorIndex(d + 1) == -1, "only descriptor starts have an index", k);
        if (k + 1 < descriptors)
            faults.Check(p.GetDescriptor(k + 1) == d + (k == 0 ? 9 : d[0]), "descriptors lie end to end", k);
    }
    const ULONG interfaces = p.GetInterfaceDescriptorCount();
    faults.Check(interfaces <= descriptors, "interfaces are descriptors");
    for (ULONG i = 0; i < interfaces; ++i)
    {
        const UCHAR* d = p.GetInterfaceDescriptor(i);
        faults.Check(d && IsDescriptorOf(p, d, 4) && d[0] >= 9, "an interface descriptor is one", i);
        if (!d || d[0] < 9)
            continue;
        const ULONG alternates = p.GetAlternateSettingCount(d[2]);
        faults.Check(p.InterfaceExists(d[2]) && alternates >= 1, "a listed interface exists", i);
        // The count is cast to UCHAR, so a count of 256 would ask for setting 0, which may well
        // exist. Counts above 255 are therefore left out.
        faults.Check(alternates > 255 || p.FindInterfaceIndex(d[2], static_cast<UCHAR>(alternates)) == -1,
                     "no alternate setting past the count", i);
    }
}

inline void CheckMidi(USBAudioDescriptorParser& p, LONG ms, SweepFaults& faults)
{
    for (ULONG direction : {kRender, kCapture})
    {
        const ULONG endpoints = p.CountMidiEndpoints(ms, direction);
        // At most 4 are fetched to keep the sweep short, but the question past the end below uses
        // the whole count.
        for (ULONG i = 0; i < endpoints && i < 4; ++i)
            faults.Check(IsDescriptorOf(p, p.GetMidiEndpoint(ms, direction, i), 0x25, 0x01) &&
                             p.GetMidiEndpoint(ms, direction, i) != nullptr,
                         "each counted MIDI endpoint is a class-specific MS endpoint", i);
        faults.Check(p.GetMidiEndpoint(ms, direction, endpoints) == nullptr,
                     "no MIDI endpoint past the count");
        const ULONG ports = p.CountMidiPorts(ms, direction);
        // Render ports must be MIDI IN jacks (0x02) and capture ports MIDI OUT jacks (0x03): what
        // the host renders enters the device through an IN jack.
        const UCHAR jack = direction == kRender ? 0x02 : 0x03;
        for (ULONG i = 0; i < ports && i < 4; ++i)
            faults.Check(p.GetMidiPortJack(ms, direction, i) != nullptr &&
                             IsDescriptorOf(p, p.GetMidiPortJack(ms, direction, i), 0x24, jack),
                         "each counted port is a jack of its direction", i);
        faults.Check(p.GetMidiPortJack(ms, direction, ports) == nullptr, "no port past the count");
    }
    const UCHAR* in = p.FindMidiInJack(ms, 1);
    // IsDescriptorOf lets null through, hence the separate null test before the id in byte 4 is
    // read. The same holds for the OUT jack.
    faults.Check(IsDescriptorOf(p, in, 0x24, 0x02) && (!in || in[4] == 1), "a found MIDI IN jack has its id");
    const UCHAR* out = p.FindMidiOutJack(ms, 3);
    faults.Check(IsDescriptorOf(p, out, 0x24, 0x03) && (!out || out[4] == 3),
                 "a found MIDI OUT jack has its id");
}

inline void CheckConfigurations(USBAudioDescriptorParser& p, SweepFaults& faults)
{
    faults.Check(p.GetConfigurationCount(kAudioConfiguration) <= kMaxAudioConfigurations,
                 "at most eight audio configurations");
    faults.Check(p.GetConfigurationCount(kMidiConfiguration) <= 1, "at most one MIDI configuration");
    faults.Check(p.GetConfigurationCount(2) == 0, "no configurations of an unknown kind");
    const ULONG audio = p.GetConfigurationCount(kAudioConfiguration);
    // `audio` is one past the last configuration, and rate 0 selects by index, so the answer must
    // be the one that stands for no interface in either direction.
    faults.Check(p.GetStreamingInterfaces(audio, 0) == StreamingInterfaces{-1, 0, -1, 0},
                 "no streaming interfaces past the configurations");
    for (ULONG n = 0; n < audio; ++n)
    {
        const ULONG depth = p.GetSampleBitDepth(n);
        faults.Check(depth == 0 || depth == 8 || depth == 16 || depth == 24 || depth == 32, "a sample depth",
                     n);
        // A null record is not counted as a broken rule; the bounds are checked on the records
        // that exist.
        if (AudioStreamerConfiguration* record = p.GetAudioConfigurationAt(n))
        {
            const AudioStreamerConfigurationContents& c = record->Contents();
            faults.Check(c.renderHardwareChannels <= kMaxChannelsPerDirection &&
                             c.captureHardwareChannels <= kMaxChannelsPerDirection,
                         "a configuration within the channel bound", n);
            for (ULONG64 i = 0; i < c.renderChannels.count; ++i)
                faults.Check(c.renderChannels.names[i] != nullptr, "every channel has a name", n);
        }
    }
}

// Asks the questions first and calls the setters and Dump last. No rule is checked after the
// setters, so every check sees answers given before names, rates and ports were changed. Returns
// the broken rules, empty when all held.
inline std::vector<std::string> SweepParser(USBAudioDescriptorParser& p)
{
    SweepFaults faults;
    CheckIndex(p, faults);
    // The answers dropped here and below are asked for the memory reads they cause. The name texts
    // are owned by the parser, so they are not freed.
    p.IsValid();
    p.GetManufacturerName();
    p.GetProductName();
    p.GetSerialNumber();
    p.GetHardwareId();
    p.GetVendorId();
    p.GetProductId();
    for (UCHAR s : {UCHAR{0}, UCHAR{1}, UCHAR{2}, UCHAR{255}})
        FreeText(p.GetStringOrEmpty(s));

    // Every index of a small block; a sample of a large one, whose queries each walk it.
    const ULONG descriptors = p.GetDescriptorCount();
    // A block of 255 descriptors gives step 1 and one of 1000 gives step 4, so the loop makes at
    // most 256 rounds.
    const ULONG step = descriptors / 256 + 1;
    for (ULONG k = 0; k <= descriptors; k += step)
    {
        // When k reaches the count, d is null, and the queries that take a descriptor have to
        // accept that.
        const UCHAR* d = p.GetDescriptor(k);
        p.GetInterfaceClass(d);
        faults.Check(IsKnownFormat(p.GetSampleFormat(d)), "a known sample format", k);
        const LONG enclosing = p.FindEnclosingInterface(k);
        // Index 0 is the configuration descriptor, so no interface can stand before index 1. Index
        // k itself counts when it is an interface.
        faults.Check(enclosing == -1 ||
                         (enclosing >= 1 && static_cast<ULONG>(enclosing) <= k &&
                          IsDescriptorOf(p, p.GetDescriptor(static_cast<ULONG>(enclosing)), 4)),
                     "the enclosing interface is an interface at or before", k);
        // The word 0x0224 is type 0x24 in the low byte and subtype 0x02 in the high byte, as the
        // two bytes lie in the block.
        faults.Check(IsDescriptorOf(p, p.FindClassDescriptor(k, 0x0224), 0x24, 0x02),
                     "a found format type is one", k);
        // k is passed as the index of a MIDI streaming interface whatever descriptor stands there,
        // so these queries must cope with a wrong kind too.
        CheckMidi(p, static_cast<LONG>(k), faults);
        p.GetStreamingDirection(static_cast<LONG>(k));
        p.GetChannelCount(static_cast<LONG>(k), 1);
        p.GetChannelCount(static_cast<LONG>(k), 2);
    }
    const ULONG interfaces = p.GetInterfaceDescriptorCount();
    for (ULONG i = 0; i <= interfaces; ++i)
    {
        const UCHAR* d = p.GetInterfaceDescriptor(i);
        if (!d)
            continue;
        const UCHAR number = d[2];
        p.InterfaceExists(number);
        const ULONG alternates = p.GetAlternateSettingCount(number);
        // The <= asks for one setting past the count as well, as long as the cap of 8 allows it.
        for (ULONG a = 0; a <= alternates && a < 8; ++a)
        {
            p.FindInterfaceIndex(number, static_cast<UCHAR>(a));
            const UCHAR* alternate = p.GetInterface(number, static_cast<UCHAR>(a));
            faults.Check(IsDescriptorOf(p, alternate, 4) &&
                             (!alternate || (alternate[2] == number && alternate[3] == a)),
                         "an alternate setting is its interface descriptor", i);
            for (ULONG e = 0; e < 4; ++e)
            {
                const UCHAR* endpoint = p.GetEndpoint(number, static_cast<UCHAR>(a), e);
                faults.Check(IsDescriptorOf(p, endpoint, 5) && (!endpoint || endpoint[0] >= 7),
                             "an endpoint is an endpoint descriptor", i);
                // Byte 4 of the interface is its endpoint count. e runs to 3 whatever that byte
                // says, so an interface followed by more endpoints than it claims is tested too.
                faults.Check(!endpoint || (alternate && e < alternate[4]), "no endpoint past bNumEndpoints",
                             i);
            }
        }
    }

    const ULONG functions = p.GetAudioControlCount();
    // f equal to the count asks about a function that does not exist; its queries must come out
    // empty.
    for (ULONG f = 0; f <= functions && f < 12; ++f)
    {
        p.GetAudioControlHeaderIndex(f);
        const ULONG version = p.GetAudioClassVersion(f);
        faults.Check(version <= 3, "a class version", f);
        faults.Check(IsDescriptorOf(p, p.GetInterfaceAssociation(f), 11), "an association is one", f);
        const ULONG members = p.GetMemberCount(f);
        for (ULONG m = 0; m <= members && m < 20; ++m)
            p.GetMemberInterface(f, m);
        // 255 is what GetMemberInterface answers when there is no such member.
        faults.Check(members > 255 || p.GetMemberInterface(f, members) == 255, "no member past the count", f);
        const ULONG streams = p.GetStreamingCount(f);
        p.GetMidiStreamingCount(f);
        for (UCHAR a = 0; a < 4; ++a)
        {
            // GetStreamingGeneralIndex may answer -1, which GetChannelCount has to accept and turn
            // into 0 channels.
            for (ULONG i = 0; i <= streams && i < 20; ++i)
                p.GetChannelCount(p.GetStreamingGeneralIndex(f, i, a), version);
            for (ULONG direction : {kRender, kCapture})
            {
                // This `streams` counts one direction and hides the outer one, which counts both.
                const ULONG streams = p.CountStreaming(f, direction, a);
                faults.Check((streams == 0) == (p.FindFirstStreaming(f, direction, a) < 0),
                             "a first stream exactly when there are streams", f);
                p.GetChannelTotal(f, direction, a);
                // Index 32 is the first one without a default name. Its text may be empty, but it
                // is still a block that must be freed.
                for (ULONG c : {0u, 1u, 32u})
                {
                    PWSTR name = p.GetChannelName(f, direction, a, c);
                    faults.Check(name != nullptr, "every channel index has a text", f);
                    FreeText(name);
                }
            }
            const ULONG rates = p.GetDiscreteRateCount(f, a);
            for (ULONG r = 0; r <= rates && r < 64; ++r)
                p.GetDiscreteRate(f, a, r);
            p.FindFeedbackEndpoint(f, a);
        }
        for (ULONG direction : {kRender, kCapture})
        {
            const ULONG ports = p.CountFunctionMidiPorts(f, direction);
            for (ULONG port = 0; port <= ports && port < 4; ++port)
            {
                PWSTR name = p.GetMidiPortName(f, direction, port);
                faults.Check(name != nullptr, "every port has a text", f);
                FreeText(name);
            }
        }
    }

    // 2 is no known kind: its count must be 0, and the other queries must accept it.
    for (ULONG kind : {kMidiConfiguration, kAudioConfiguration, 2u})
    {
        const ULONG configurations = p.GetConfigurationCount(kind);
        p.GetAudioClassVersionOfKind(kind);
        for (ULONG n = 0; n <= configurations; ++n)
            p.GetConfigurationFunction(kind, n);
    }
    CheckConfigurations(p, faults);
    const ULONG audio = p.GetConfigurationCount(kAudioConfiguration);
    for (ULONG n = 0; n <= audio; ++n)
    {
        p.GetAudioControlInterfaceNumber(n);
        p.GetSampleBitDepth(n);
        p.SupportsRate(n, 48000);
        p.HasFeedbackEndpoint(n);
        p.GetStreamingInterfaces(n, 0);
        // A rate other than 0 makes the parser choose the configuration by that rate and ignore n.
        p.GetStreamingInterfaces(n, 44100);
        p.GetAudioConfigurationAt(n);
    }
    p.GetMidiConfigurationAt(0);

    p.HasAudio();
    p.HasMidi();
    p.GetAudioConfiguration();
    p.GetMidiConfiguration();
    p.GetLargestMinBufferFrames();
    const ULONG rates = p.GetSampleRateCount();
    for (ULONG r = 0; r <= rates && r < 64; ++r)
        p.GetSampleRate(r);
    p.GetBufferGranularity(0);
    PCWSTR names[6] = {u"A", u"B", u"C", u"D", u"E", u"F"};
    p.SetRenderChannelNames(6, names);
    p.SetCaptureChannelNames(6, names);
    const ULONG rate = 48000;
    p.SetSampleRates(1, &rate);
    p.SetMidiRenderPortNames(1, names);
    p.SetMidiCapturePortNames(2, names, 0, nullptr);
    const ULONG disable = 0;
    p.DisableMidiRenderPorts(1, &disable);
    p.Dump();
    return faults.lines;
}
