// The private property sets of the control filter as the driver and the ASIO driver exchange
// them: set identifiers, item ids and the records that travel in the data buffer. Both sides
// build from this one file; the records are a wire format, so every size and offset is checked
// here, for 64-bit and for 32-bit builds and with the records of 32-bit callers.
#pragma once

#include "Platform/Base/BaseTypes.h"

#include <cstddef>

namespace control
{
constexpr GUID PROPSETID_DeviceControl{
    0x55A8C0F3, 0x67A0, 0x4AF8, {0x9C, 0x0D, 0xEC, 0x86, 0xAE, 0x3F, 0x67, 0x89}};
constexpr GUID PROPSETID_AsioTransport{
    0xEC564D60, 0x879D, 0x44B9, {0x8A, 0xFF, 0x9B, 0x96, 0x56, 0xA8, 0x0B, 0x36}};
constexpr GUID PROPSETID_AuxControl{
    0x3961234E, 0xB801, 0x4B28, {0x8F, 0xAA, 0x5B, 0xB5, 0xDC, 0x0E, 0xF6, 0x10}};
constexpr GUID PROPSETID_MidiClient{
    0xA0634132, 0x2F7F, 0x4FDA, {0x93, 0xBA, 0xEA, 0x6D, 0x7D, 0x1B, 0xDD, 0x0D}};

// The request of every item: the set, the id and GET (1) or SET (2); indexed items carry an
// index after it.
struct PropertyRequest
{
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
struct IndexedPropertyRequest
{
    PropertyRequest Property;
    ULONG Index;
    ULONG Reserved;
};
constexpr ULONG kGet = 0x00000001;
constexpr ULONG kSet = 0x00000002;

namespace device_control
{
enum : ULONG
{
    kDescription = 0,
    kDriverVersion = 1,
    kClientMode = 2,
    kSampleRate = 4,
    kBufferSize = 5,
    kRegisterNotification = 7,
    kReleaseNotification = 8,
    kStreaming = 9,
    kClockState = 10,
    kSwitch = 11,
    kClockInfo = 12,
    kClockRecord = 13,
    kRateEntry = 14,
    kRateByIndex = 15,
    kDeviceRate = 16,
    kFlag = 17,
    kHighSpeed = 18,
    kReservedBlock = 19,
    kReserved20 = 20,
    kGainMatrix = 21,
    kCapturePeaks = 22,
    kRenderPeaks = 23,
    kAlwaysStream = 24,
};
// The device-change event of the set.
constexpr ULONG kChangeEvent = 0;
} // namespace device_control

namespace asio_transport
{
enum : ULONG
{
    kClockSources = 0,
    kActive = 1,
    kRefused = 2,
    kInputBuffers = 3,
    kOutputBuffers = 4,
    kSetEvents = 5,
    kReleaseEvents = 6,
    kUnmapInput = 7,
    kUnmapOutput = 8,
    kHalfDone = 9,
    kStart = 10,
    kStop = 11,
    kStatusBits = 12,
    kWait = 13,
    kReleaseWait = 14,
    kSamplePosition = 15,
    kInputChannelInfo = 16,
    kOutputChannelInfo = 17,
    kCanSampleRate = 18,
    kLatencies = 19,
    kBufferSizes = 20,
};

// Status bits, read and cleared by kStatusBits.
constexpr ULONG kStatusRenderRefused = 0x01;
constexpr ULONG kStatusCaptureLost = 0x02;
constexpr ULONG kStatusBufferSizeChanged = 0x10;
constexpr ULONG kStatusResetRequired = 0x20;
constexpr ULONG kStatusClockState2 = 0x40;
constexpr ULONG kStatusClockState0 = 0x80;
} // namespace asio_transport

namespace aux_control
{
constexpr ULONG kClassRequest = 0;
constexpr ULONG kMarker = 0x1000;
constexpr ULONG kMinimumData = 128;
} // namespace aux_control

namespace midi_client
{
enum : ULONG
{
    kRenderCount = 0,
    kCaptureCount = 1,
    kRegisterEvent = 2,
    kReleaseEvent = 3,
    kOpenRender = 4,
    kOpenCapture = 5,
    kCloseRender = 6,
    kCloseCapture = 7,
    kCloseAll = 8,
    kRenderMask = 9,
    kCaptureMask = 10,
    kPendingMask = 11,
    kRead = 12,
    kWrite = 13,
    kRenderName = 14,
    kCaptureName = 15,
};
} // namespace midi_client

constexpr ULONG kAsioChannels = 32;
constexpr ULONG kAsioBuffers = 2 * kAsioChannels; // two halves per channel
constexpr ULONG kAsioSampleBytes = 4;
constexpr ULONG kMaxTypeCodes = 36;
constexpr ULONG kMatrixSize = 64;
constexpr ULONG kLevelCount = 64;
constexpr ULONG kClockRecordBytes = 16;
constexpr ULONG kReservedBlockBytes = 1024;
// Channel names travel as at most 32 UTF-16 characters in a 128-byte field.
constexpr ULONG kChannelNameCharacters = 32;

// ---- PROPSETID_DeviceControl records ---------------------------------------------------------
struct DeviceDescriptionRecord
{
    ULONG captureChannels;
    ULONG renderChannels;
    ULONG productId;
    ULONG one;
    ULONG value1;
    char productName[32]; // 8-bit, terminated, at most 31 characters
    ULONG captureTypes[kMaxTypeCodes];
    ULONG renderTypes[kMaxTypeCodes];
    ULONG value2;
};

struct DriverVersionRecord
{
    ULONG major, minor, subMinor, build, reserved;
    ULONG deviceMajor, deviceMinor, deviceSubMinor, deviceReserved;
};

struct RateEntryRecord
{
    ULONG configurationId;
    ULONG rateCount;
    ULONG currentIndex;
    LONG streamingIndex; // -1 when none
};

struct RateByIndexRecord
{
    ULONG configurationId;
    ULONG index;
    ULONG rate;
};

struct ClockInfoRecord
{
    ULONG first;
    ULONG sourceCount;
    ULONG selected;
};

struct GainMatrixRecord
{
    ULONG firstRow;
    ULONG rowCount;
    ULONG firstColumn;
    ULONG columnCount;
    LONG64 gains[kMatrixSize][kMatrixSize]; // 32.32 fixed point, absolute row and column
};

// The notification event (kRegisterNotification): a 64-bit handle, or a 32-bit caller's handle
// in the first four bytes.
struct NotificationEventRecord
{
    ULONG64 handle;
};
struct NotificationEventRecord32
{
    LONG handle;
};

struct SwitchRecord
{
    USHORT enable;
    USHORT value;
};

// ---- PROPSETID_AuxControl request -----------------------------------------------------------
struct AuxRequest
{
    PropertyRequest Property;
    ULONG marker;
    UCHAR request;
    UCHAR reserved1;
    USHORT value;
    USHORT index;
    USHORT reserved2;
    ULONG length;
    UCHAR reserved3[56];
};

// ---- PROPSETID_AsioTransport records --------------------------------------------------------
struct ClockSourceEntry
{
    LONG index;
    LONG associatedChannel;
    LONG associatedGroup;
    LONG isCurrentSource;
    char name[32];
};
struct ClockSourceList
{
    ULONG count;
    ClockSourceEntry entries[12];
};

// Buffers in channel order, two halves per channel {ch0 half0, ch0 half1, ch1 half0, ...}; a
// null pointer leaves that buffer out. Samples are 4 bytes.
struct AsioBufferTable
{
    ULONG64 buffers[kAsioBuffers];
    ULONG halfSizeBytes;
    ULONG padding;
};
struct AsioBufferTable32
{
    ULONG buffers[kAsioBuffers];
    ULONG halfSizeBytes;
};

struct AsioEventPair
{
    ULONG64 half[2];
};
struct AsioEventPair32
{
    ULONG half[2];
};
constexpr ULONG kAsioEventPairBytes = 16;

struct SamplePositionRecord
{
    ULONG64 samplePosition;
    ULONG64 systemTimeNs;
};

struct ChannelInfoRecord
{
    WCHAR name[64]; // UTF-16, at most 32 characters, zero-filled
    ULONG group;
};

struct LatencyRecord
{
    ULONG inputFrames;
    ULONG outputFrames;
};

struct BufferSizeRecord
{
    ULONG minimum;
    ULONG maximum;
    ULONG preferred;
    ULONG granularity;
};

constexpr ULONG kWaitDataBytes = 24;

// ---- PROPSETID_MidiClient records ----------------------------------------------------------
// Buffer addresses are 64-bit; a 32-bit caller puts a 32-bit address in the low half, which is
// widened without its sign (the upper half is ignored).
struct MidiReadRequest
{
    PropertyRequest Property;
    ULONG port;
    ULONG reserved1;
    ULONG64 buffer;
    ULONG length;
    ULONG reserved2;
};
struct MidiReadResult
{
    ULONG64 timestamp;
    ULONG bytesRead;
    ULONG complete; // 0: a part of a system-exclusive message
};
struct MidiWriteRecord
{
    ULONG port;
    ULONG reserved1;
    ULONG64 buffer;
    ULONG length;
    ULONG reserved2;
};
struct MidiPortNameRecord
{
    WCHAR name[64]; // UTF-16, at most 32 characters, zero-filled
    LONG groupId;
};

// ---- The wire format, checked ---------------------------------------------------------------
static_assert(sizeof(PropertyRequest) == 24 && offsetof(PropertyRequest, Id) == 16 &&
              offsetof(PropertyRequest, Flags) == 20);
static_assert(sizeof(IndexedPropertyRequest) == 32 && offsetof(IndexedPropertyRequest, Index) == 24);

static_assert(sizeof(DeviceDescriptionRecord) == 344 && sizeof(DeviceDescriptionRecord) == 86 * 4);
static_assert(offsetof(DeviceDescriptionRecord, renderChannels) == 4 &&
              offsetof(DeviceDescriptionRecord, productId) == 8 &&
              offsetof(DeviceDescriptionRecord, one) == 12 &&
              offsetof(DeviceDescriptionRecord, value1) == 16 &&
              offsetof(DeviceDescriptionRecord, productName) == 20 &&
              offsetof(DeviceDescriptionRecord, captureTypes) == 52 &&
              offsetof(DeviceDescriptionRecord, renderTypes) == 196 &&
              offsetof(DeviceDescriptionRecord, value2) == 340);
static_assert(sizeof(DriverVersionRecord) == 36 && offsetof(DriverVersionRecord, build) == 12 &&
              offsetof(DriverVersionRecord, deviceMajor) == 20);
static_assert(sizeof(RateEntryRecord) == 16 && offsetof(RateEntryRecord, streamingIndex) == 12);
static_assert(sizeof(RateByIndexRecord) == 12 && offsetof(RateByIndexRecord, rate) == 8);
static_assert(sizeof(ClockInfoRecord) == 12 && offsetof(ClockInfoRecord, selected) == 8);
static_assert(sizeof(GainMatrixRecord) == 32784 && offsetof(GainMatrixRecord, columnCount) == 12 &&
              offsetof(GainMatrixRecord, gains) == 16);
static_assert(offsetof(GainMatrixRecord, gains[2][0]) == 16 + 2 * 512 &&
              offsetof(GainMatrixRecord, gains[4][3]) == 16 + 4 * 512 + 3 * 8);
static_assert(sizeof(NotificationEventRecord) == 8 && sizeof(NotificationEventRecord32) == 4);
static_assert(sizeof(SwitchRecord) == 4 && offsetof(SwitchRecord, value) == 2);

static_assert(sizeof(AuxRequest) == 96 && offsetof(AuxRequest, marker) == 24 &&
              offsetof(AuxRequest, request) == 28 && offsetof(AuxRequest, value) == 30 &&
              offsetof(AuxRequest, index) == 32 && offsetof(AuxRequest, length) == 36 &&
              offsetof(AuxRequest, reserved3) == 40);

static_assert(sizeof(ClockSourceEntry) == 48 && offsetof(ClockSourceEntry, name) == 16);
static_assert(sizeof(ClockSourceList) == 580 && offsetof(ClockSourceList, entries) == 4 &&
              offsetof(ClockSourceList, entries[1]) == 52);
static_assert(sizeof(AsioBufferTable) == 520 && offsetof(AsioBufferTable, halfSizeBytes) == 512);
static_assert(sizeof(AsioBufferTable32) == 260 && offsetof(AsioBufferTable32, halfSizeBytes) == 256);
static_assert(sizeof(AsioEventPair) == kAsioEventPairBytes && offsetof(AsioEventPair, half[1]) == 8);
static_assert(sizeof(AsioEventPair32) == 8 && offsetof(AsioEventPair32, half[1]) == 4);
static_assert(sizeof(SamplePositionRecord) == 16 && offsetof(SamplePositionRecord, systemTimeNs) == 8);
static_assert(sizeof(ChannelInfoRecord) == 132 && offsetof(ChannelInfoRecord, group) == 128);
static_assert(sizeof(LatencyRecord) == 8 && sizeof(BufferSizeRecord) == 16 &&
              offsetof(BufferSizeRecord, granularity) == 12);
static_assert(sizeof(MidiReadRequest) == 48 && offsetof(MidiReadRequest, port) == 24 &&
              offsetof(MidiReadRequest, buffer) == 32 && offsetof(MidiReadRequest, length) == 40);
static_assert(sizeof(MidiReadResult) == 16 && offsetof(MidiReadResult, bytesRead) == 8 &&
              offsetof(MidiReadResult, complete) == 12);
static_assert(sizeof(MidiWriteRecord) == 24 && offsetof(MidiWriteRecord, buffer) == 8 &&
              offsetof(MidiWriteRecord, length) == 16);
static_assert(sizeof(MidiPortNameRecord) == 132 && offsetof(MidiPortNameRecord, groupId) == 128);
} // namespace control
