/*
 * Describes the device once as values and lets MakeDescriptorSet turn them into bytes. The
 * function, device fields and strings are separate so that variants can change one and keep the
 * rest, and the string indexes used in the first two need matching entries in the third.
 */
#include "Simulation/Vantor8/Vantor8Descriptors.h"

namespace vantor8
{
AudioFunction Vantor8Function()
{
    AudioFunction f;
    f.audioClass = AudioClass::Uac2;
    f.clockId = kClockId;
    f.clockAttributes = 0x03; // internal, programmable
    f.clockString = kClockString;

    AudioStream render;
    render.capture = false;
    render.channels = 4;
    render.subslotBytes = 3;
    render.bitResolution = 24;
    render.channelNamesString = kRenderChannelNames;

    // Starting from a copy keeps the sample format and remaining fields equal on both streams;
    // direction, channel count and names are what differ.
    AudioStream capture = render;
    capture.capture = true;
    capture.channels = 2;
    capture.channelNamesString = kCaptureChannelNames;

    f.streams = {render, capture};
    f.midi = MidiPorts{1, 1, {kProductString}, {kProductString}, 0x0100};
    return f;
}

DeviceDescriptorFields Vantor8DeviceFields()
{
    DeviceDescriptorFields d;
    d.bcdUSB = 0x0200;
    d.vendorId = kVendorId;
    d.productId = kProductId;
    d.bcdDevice = kBcdDevice;
    d.iManufacturer = kManufacturerString;
    d.iProduct = kProductString;
    d.iSerialNumber = kSerialString;
    return d;
}

std::map<uint8_t, std::u16string> Vantor8Strings()
{
    std::map<uint8_t, std::u16string> s{
        {kManufacturerString, u"Quenmark"},
        {kProductString, u"VANTOR 8"},
        {kSerialString, u"00000001"},
        {kClockString, u"Internal"},
    };
    for (size_t i = 0; i < kRenderChannelNameTexts.size(); ++i)
        s[static_cast<uint8_t>(kRenderChannelNames + i)] = kRenderChannelNameTexts[i];
    // Indexes 14 and 15 follow directly on the four render names at 10 to 13, so a fifth render
    // name would be overwritten here.
    for (size_t i = 0; i < kCaptureChannelNameTexts.size(); ++i)
        s[static_cast<uint8_t>(kCaptureChannelNames + i)] = kCaptureChannelNameTexts[i];
    return s;
}

DescriptorSet Vantor8Descriptors()
{
    DescriptorSet set = MakeDescriptorSet(Vantor8DeviceFields(), {Vantor8Function()}, Vantor8Strings());
    set.sampleRates = {44100};
    return set;
}
} // namespace vantor8
