// The byte layout of the descriptors the parser reads: descriptor types and subtypes, the
// offsets of their fields, and the one table of minimum lengths that every descriptor is checked
// against before its fixed fields are read. Fields past the minimum (rate lists, member lists,
// jack lists) are variable and read only within bLength.
#pragma once

#include "Platform/Kernel/NtTypes.h"

namespace descriptors
{
// ---- Types and subtypes ----
constexpr UCHAR TYPE_DEVICE = 1;
constexpr UCHAR TYPE_CONFIGURATION = 2;
constexpr UCHAR TYPE_INTERFACE = 4;
constexpr UCHAR TYPE_ENDPOINT = 5;
constexpr UCHAR TYPE_INTERFACE_ASSOCIATION = 11;
constexpr UCHAR TYPE_CS_INTERFACE = 0x24;
constexpr UCHAR TYPE_CS_ENDPOINT = 0x25;

// Class-specific interface subtypes of the audio classes.
constexpr UCHAR AC_HEADER = 0x01;
constexpr UCHAR AS_GENERAL = 0x01;
constexpr UCHAR AS_FORMAT_TYPE = 0x02;
// Of USB-MIDI 1.0.
constexpr UCHAR MS_HEADER = 0x01;
constexpr UCHAR MIDI_IN_JACK = 0x02;
constexpr UCHAR MIDI_OUT_JACK = 0x03;
constexpr UCHAR MS_GENERAL = 0x01; // the class-specific MS endpoint

constexpr UCHAR INTERFACE_CLASS_AUDIO = 0x01;
constexpr UCHAR INTERFACE_CLASS_VENDOR = 0xFF;

constexpr UCHAR FORMAT_TYPE_I = 1;
constexpr UCHAR FORMAT_TYPE_II = 2;
constexpr UCHAR FORMAT_TYPE_III = 3;

constexpr USHORT kMidiClassVersion = 0x0100;   // bcdMSC of the only MIDI class the parser reads
constexpr USHORT kAudioClass2Version = 0x0200; // bcdADC from which the class 2 rules apply
constexpr USHORT kAudioClass3Version = 0x0300;

// ---- Field offsets ----
namespace Common
{
constexpr ULONG bLength = 0;
constexpr ULONG bDescriptorType = 1;
constexpr ULONG bDescriptorSubtype = 2;
constexpr ULONG kTypeBytes = 2;    // bLength and bDescriptorType: the least a walk can step over
constexpr ULONG kSubtypeBytes = 3; // and a class-specific subtype
} // namespace Common

namespace DeviceDescriptor
{
constexpr ULONG bcdUSB = 2;
constexpr ULONG bDeviceClass = 4;
constexpr ULONG bDeviceSubClass = 5;
constexpr ULONG bDeviceProtocol = 6;
constexpr ULONG idVendor = 8;
constexpr ULONG idProduct = 10;
constexpr ULONG iManufacturer = 14;
constexpr ULONG iProduct = 15;
constexpr ULONG iSerialNumber = 16;
} // namespace DeviceDescriptor

namespace ConfigurationDescriptor
{
constexpr ULONG wTotalLength = 2;
constexpr ULONG bNumInterfaces = 4;
constexpr ULONG kLength = 9; // whatever its bLength says: the first descriptor after it starts here
} // namespace ConfigurationDescriptor

namespace InterfaceDescriptor
{
constexpr ULONG bInterfaceNumber = 2;
constexpr ULONG bAlternateSetting = 3;
constexpr ULONG bNumEndpoints = 4;
constexpr ULONG bInterfaceClass = 5; // with bInterfaceSubClass after it: the class word
constexpr ULONG bInterfaceSubClass = 6;
} // namespace InterfaceDescriptor

namespace EndpointDescriptor
{
constexpr ULONG bEndpointAddress = 2;
constexpr ULONG bmAttributes = 3;
constexpr ULONG wMaxPacketSize = 4;
constexpr ULONG bInterval = 6;
constexpr ULONG kLongestLength = 9; // with the audio class 1 bRefresh and bSynchAddress

constexpr UCHAR kTransferTypeMask = 0x03;
constexpr UCHAR kIsochronous = 0x01;
constexpr UCHAR kBulk = 0x02;
constexpr UCHAR kUsageTypeMask = 0x30;
constexpr UCHAR kFeedbackUsage = 0x10;
constexpr ULONG kDirectionShift = 7; // bit 7 of the address: 1 for IN

constexpr bool IsIsochronous(UCHAR attributes)
{
    return (attributes & kTransferTypeMask) == kIsochronous;
}
constexpr bool IsBulk(UCHAR attributes)
{
    return (attributes & kTransferTypeMask) == kBulk;
}
// 0 for OUT (render, MIDI OUT), 1 for IN (capture, MIDI IN).
constexpr ULONG DirectionOf(UCHAR address)
{
    return address >> kDirectionShift;
}
} // namespace EndpointDescriptor

namespace AssociationDescriptor
{
constexpr ULONG bFirstInterface = 2;
constexpr ULONG bInterfaceCount = 3;
} // namespace AssociationDescriptor

namespace AcHeader
{
constexpr ULONG bcdADC = 3;
constexpr ULONG baInterfaceNr = 8; // class 1: the member interfaces, to bLength
} // namespace AcHeader

namespace AsGeneral2
{
constexpr ULONG bNrChannels = 10;
constexpr ULONG iChannelNames = 15;
} // namespace AsGeneral2

namespace FormatTypeDescriptor
{
constexpr ULONG bFormatType = 3;
// Class 2 Type I is exactly this long; any other length is laid out as class 1.
constexpr ULONG kClass2TypeILength = 6;
constexpr ULONG bSubslotSize2 = 4;
constexpr ULONG bBitResolution2 = 5;
constexpr ULONG bNrChannels1 = 4;
constexpr ULONG bSubframeSize1 = 5;
constexpr ULONG bBitResolution1 = 6;
constexpr ULONG bSamFreqType1 = 7;  // Type I and III
constexpr ULONG bSamFreqTypeII = 8; // Type II
constexpr ULONG kRateBytes = 3;     // each tSamFreq, after bSamFreqType
} // namespace FormatTypeDescriptor

namespace MsHeader
{
constexpr ULONG bcdMSC = 3;
constexpr ULONG wTotalLength = 5;
constexpr ULONG kLength = 7; // exactly: a longer header belongs to another MIDI class
} // namespace MsHeader

namespace MidiJack
{
constexpr ULONG bJackID = 4;
constexpr ULONG iJackOfIn = 5;
constexpr ULONG bNrInputPins = 5; // of an OUT jack; iJack follows the pins' source pairs
constexpr ULONG baSourcePins = 6;
constexpr ULONG kPinBytes = 2;
} // namespace MidiJack

namespace MsEndpoint
{
constexpr ULONG bNumEmbMIDIJack = 3;
constexpr ULONG baAssocJackID = 4;
} // namespace MsEndpoint

// ---- Minimum lengths ----
// The rules a class-specific descriptor is read by: the interface it stands in (AudioControl,
// AudioStreaming, MIDIStreaming, whose subtypes overlap) and its function's audio class version
// (class 3 and later follow the class 2 rules). Standard descriptors match any.
enum ClassRules : UCHAR
{
    kControl1Rules = 1,
    kControl2Rules = 2,
    kStreaming1Rules = 4,
    kStreaming2Rules = 8,
    kMidiRules = 16,
    kControlRules = kControl1Rules | kControl2Rules,
    kAnyRules = 0xFF,
};

constexpr UCHAR kAnySubtype = 0xFF;

struct MinimumLength
{
    UCHAR rules; // ClassRules the row applies under
    UCHAR type;
    UCHAR subtype; // kAnySubtype for descriptors without one
    UCHAR length;
};

constexpr MinimumLength kMinimumLengths[] = {
    {kAnyRules, TYPE_INTERFACE, kAnySubtype, 9},
    {kAnyRules, TYPE_ENDPOINT, kAnySubtype, 7},
    {kAnyRules, TYPE_INTERFACE_ASSOCIATION, kAnySubtype, 8},
    // Up to bcdADC, which decides the rules for the rest of the function.
    {kControlRules, TYPE_CS_INTERFACE, AC_HEADER, 5},
    {kStreaming2Rules, TYPE_CS_INTERFACE, AS_GENERAL, 16},
    {kStreaming1Rules, TYPE_CS_INTERFACE, AS_FORMAT_TYPE, 8},
    {kStreaming2Rules, TYPE_CS_INTERFACE, AS_FORMAT_TYPE, 6},
    {kMidiRules, TYPE_CS_INTERFACE, MS_HEADER, MsHeader::kLength},
    {kMidiRules, TYPE_CS_INTERFACE, MIDI_IN_JACK, 6},
    {kMidiRules, TYPE_CS_INTERFACE, MIDI_OUT_JACK, 7},
    {kMidiRules, TYPE_CS_ENDPOINT, MS_GENERAL, 4},
};

// The least bLength of the kind; kTypeBytes for kinds the parser reads nothing of.
constexpr ULONG MinimumLengthOf(UCHAR rules, UCHAR type, UCHAR subtype)
{
    for (const MinimumLength& row : kMinimumLengths)
        if ((row.rules & rules) != 0 && row.type == type &&
            (row.subtype == kAnySubtype || row.subtype == subtype))
            return row.length;
    return Common::kTypeBytes;
}

} // namespace descriptors
