// Asks a bound parser every question it answers, over every index the block has and a few past
// it, and builds and dumps every configuration: for the tests and the fuzz target, which look
// only for crashes, hangs and reads out of bounds.
#pragma once

#include "Device/Streaming/Usb/Descriptors/USBAudioDescriptorParser.h"

#include "Platform/Kernel/Wdm.h"

inline void FreeText(PWSTR text)
{
    if (text)
        ExFreePool(text);
}

inline void SweepParser(USBAudioDescriptorParser& p)
{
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
    const ULONG step = descriptors / 256 + 1;
    for (ULONG k = 0; k <= descriptors; k += step)
    {
        const UCHAR* d = p.GetDescriptor(k);
        p.FindDescriptorIndex(d);
        p.FindDescriptorIndex(d ? d + 1 : nullptr);
        p.GetInterfaceClass(d);
        p.GetSampleFormat(d);
        p.FindEnclosingInterface(k);
        p.FindClassDescriptor(k, 0x0224);
        p.CountMidiEndpoints(static_cast<LONG>(k), kRender);
        p.CountMidiEndpoints(static_cast<LONG>(k), kCapture);
        for (ULONG direction : {kRender, kCapture})
        {
            const ULONG ports = p.CountMidiPorts(static_cast<LONG>(k), direction);
            for (ULONG i = 0; i <= ports && i < 4; ++i)
            {
                p.GetMidiPortJack(static_cast<LONG>(k), direction, i);
                p.GetMidiEndpoint(static_cast<LONG>(k), direction, i);
            }
        }
        p.FindMidiInJack(static_cast<LONG>(k), 1);
        p.FindMidiOutJack(static_cast<LONG>(k), 3);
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
        for (ULONG a = 0; a <= alternates && a < 8; ++a)
        {
            p.FindInterfaceIndex(number, static_cast<UCHAR>(a));
            p.GetInterface(number, static_cast<UCHAR>(a));
            for (ULONG e = 0; e < 4; ++e)
                p.GetEndpoint(number, static_cast<UCHAR>(a), e);
        }
    }

    const ULONG functions = p.GetAudioControlCount();
    for (ULONG f = 0; f <= functions && f < 12; ++f)
    {
        p.GetAudioControlHeaderIndex(f);
        const ULONG version = p.GetAudioClassVersion(f);
        p.GetInterfaceAssociation(f);
        const ULONG members = p.GetMemberCount(f);
        for (ULONG m = 0; m <= members && m < 20; ++m)
            p.GetMemberInterface(f, m);
        const ULONG streams = p.GetStreamingCount(f);
        p.GetMidiStreamingCount(f);
        for (UCHAR a = 0; a < 4; ++a)
        {
            for (ULONG i = 0; i <= streams && i < 20; ++i)
                p.GetChannelCount(p.GetStreamingGeneralIndex(f, i, a), version);
            for (ULONG direction : {kRender, kCapture})
            {
                p.CountStreaming(f, direction, a);
                p.FindFirstStreaming(f, direction, a);
                p.GetChannelTotal(f, direction, a);
                for (ULONG c : {0u, 1u, 32u})
                    FreeText(p.GetChannelName(f, direction, a, c));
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
                FreeText(p.GetMidiPortName(f, direction, port));
        }
    }

    for (ULONG kind : {kMidiConfiguration, kAudioConfiguration, 2u})
    {
        const ULONG configurations = p.GetConfigurationCount(kind);
        p.GetAudioClassVersionOfKind(kind);
        for (ULONG n = 0; n <= configurations; ++n)
            p.GetConfigurationFunction(kind, n);
    }
    const ULONG audio = p.GetConfigurationCount(kAudioConfiguration);
    for (ULONG n = 0; n <= audio; ++n)
    {
        p.GetAudioControlInterfaceNumber(n);
        p.GetSampleBitDepth(n);
        p.SupportsRate(n, 48000);
        p.HasFeedbackEndpoint(n);
        p.GetStreamingInterfaces(n, 0);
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
}
