// What the device core's files share and nobody else sees: the clock, the IRQL test, the
// little-endian reads of device answers and the audio class request codes.
#pragma once

#include "Device/Streaming/Usb/Records/LittleEndian.h"
#include "Platform/Kernel/Wdm.h"

namespace devicecore::detail
{
constexpr UCHAR kRequestCur = 0x01;
constexpr UCHAR kRequestSetReport = 0x09;
// GET_MEM of audio class 1: the family-2 device's status word.
constexpr UCHAR kRequestGetMem = 0x85;
constexpr USHORT kSamplingFrequencyControl = 0x0100;
constexpr USHORT kClockValidControl = 0x0200;
constexpr LONGLONG kHundredNsPerMs = 10000;

// Families with set-up of their own.
constexpr ULONG kStatusReportFamily = 5; // rate reports on an interrupt endpoint
constexpr ULONG kVendorMidiFamily = 6;   // vendor MIDI messages on interrupt endpoints
constexpr ULONG kRecordPerRateFamily = 7; // an endpoint record per rate

inline LONGLONG Now()
{
    return static_cast<LONGLONG>(KeQueryInterruptTime());
}

inline bool Raised()
{
    return KeGetCurrentIrql() > PASSIVE_LEVEL;
}

} // namespace devicecore::detail
