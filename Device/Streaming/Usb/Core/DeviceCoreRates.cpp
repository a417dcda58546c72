// The device core's rates: the switch each device family wants (endpoint requests, the clock
// source, the rate the device reported, an endpoint record per rate), the rate read back from
// the device, the clock source's RANGE answer turned into a rate list, and the latencies a rate
// gives.
#include "Device/Streaming/Usb/Core/DeviceCore.h"
#include "Device/Streaming/Usb/Core/DeviceCoreInternal.h"

#include <algorithm>
#include <cstring>
#include <iterator>

using namespace devicecore::detail;

// How a family's rate is set.
enum class DeviceCore::RateControl : UCHAR
{
    None,
    EndpointRequest, // audio class 1 SET_CUR to the streaming endpoints
    ClockSource,     // audio class 2 SET_CUR to the clock source, then the selector
    ReportedClock,   // as ClockSource, and only to the rate the device reported
    RecordPerRate,   // the rate's own endpoint record, then as EndpointRequest
};

namespace
{
using RateControl = DeviceCore::RateControl;

// Where a family's rate is read back from.
enum class RateReadBack : UCHAR
{
    None,
    MeasuredRate,  // the transport's measurement of the streams
    MemoryRequest, // the device's status word, by GET_MEM
    ClockSource,   // CLOCK_VALID and SAM_FREQ of the clock source
    StatusReport,  // the rate of the device's last status report
};

struct FamilyRates
{
    RateControl control;
    RateReadBack readBack;
};

constexpr FamilyRates kFamilyRates[] = {
    /* 0 */ {RateControl::EndpointRequest, RateReadBack::MeasuredRate},
    /* 1 */ {RateControl::EndpointRequest, RateReadBack::MeasuredRate},
    /* 2 */ {RateControl::EndpointRequest, RateReadBack::MemoryRequest},
    /* 3 */ {RateControl::ClockSource, RateReadBack::ClockSource},
    /* 4 */ {RateControl::EndpointRequest, RateReadBack::MeasuredRate},
    /* 5 */ {RateControl::ReportedClock, RateReadBack::StatusReport},
    /* 6 */ {RateControl::ClockSource, RateReadBack::ClockSource},
    /* 7 */ {RateControl::RecordPerRate, RateReadBack::MeasuredRate},
};

FamilyRates RatesOf(ULONG family)
{
    return family < std::size(kFamilyRates) ? kFamilyRates[family]
                                            : FamilyRates{RateControl::None, RateReadBack::None};
}

// The family-2 status word: GET_MEM of 54 bytes at 0x0504; bit 12 set while unlocked, bits 8-9
// the rate.
constexpr USHORT kStatusWordValue = 0x0100;
constexpr USHORT kStatusWordIndex = 0x0504;
constexpr ULONG kStatusWordAnswerBytes = 54;
constexpr ULONG kStatusWordUnlocked = 0x1000;
constexpr ULONG kStatusWordRateShift = 8;
constexpr ULONG kStatusWordRates[4] = {44100, 48000, 88200, 96000};

// A RANGE answer: a 16-bit subrange count, then (minimum, maximum, resolution) in 32 bits each.
constexpr ULONG kRangeHeaderBytes = 2;
constexpr ULONG kSubrangeBytes = 12;

// What a subrange too fine to list in full still offers: the rates hosts ask for.
constexpr ULONG kStandardRates[] = {8000,  11025,  16000,  22050,  32000,  44100,  48000, 88200,
                                    96000, 176400, 192000, 352800, 384000, 705600, 768000};

class RangeRates
{
public:
    void Add(ULONG rate)
    {
        // Rates no audio device runs at are a broken answer, not a rate.
        if (rate < DeviceCore::kLowestRate || rate > DeviceCore::kHighestRate || mCount == std::size(mRates))
            return;
        if (std::find(mRates, mRates + mCount, rate) != mRates + mCount)
            return;
        mRates[mCount++] = rate;
        DbgPrint("Added sample rate %d\n", rate);
    }

    void AddSubrange(ULONG minimum, ULONG maximum, ULONG resolution)
    {
        if (minimum > maximum)
            return;
        if (minimum == maximum || resolution == 0)
        {
            Add(minimum);
            return;
        }
        const ULONG64 steps = (static_cast<ULONG64>(maximum) - minimum) / resolution + 1;
        if (steps <= DeviceCore::kMaxRangeRates)
        {
            for (ULONG64 rate = minimum; rate <= maximum; rate += resolution)
                Add(static_cast<ULONG>(rate));
            return;
        }
        // Too many steps to list (a continuous range has millions): the standard rates on its grid.
        for (ULONG rate : kStandardRates)
            if (rate >= minimum && rate <= maximum && (rate - minimum) % resolution == 0)
                Add(rate);
    }

    const ULONG* Rates() const { return mRates; }
    ULONG Count() const { return mCount; }

private:
    ULONG mRates[DeviceCore::kMaxRangeRates];
    ULONG mCount = 0;
};
} // namespace

ULONG DeviceCore::RateAt(LONG rateIndex) const
{
    return rateIndex >= 0 && static_cast<ULONG>(rateIndex) < mRateCount ? mRates[rateIndex] : 0;
}

ULONG DeviceCore::FramesPerPacketAt(LONG rateIndex) const
{
    if (rateIndex < 0 || static_cast<ULONG>(rateIndex) >= mRateCount || mMaxFramesPerPacket[rateIndex] < 0)
        return 0;
    return static_cast<ULONG>(mMaxFramesPerPacket[rateIndex]);
}

// ---- Rate switch ---------------------------------------------------------------------------------

NTSTATUS DeviceCore::SetRateIndex(ULONG configurationId, LONG rateIndex)
{
    if (configurationId != mAudioConfigurationId)
        return STATUS_UNSUCCESSFUL;
    if (Raised())
        return QueueWork(WorkKind::RateIndex, 0, configurationId, rateIndex) ? STATUS_SUCCESS
                                                                             : STATUS_UNSUCCESSFUL;
    bool sent = false;
    return SwitchRate(rateIndex, &sent);
}

NTSTATUS DeviceCore::SwitchRate(LONG rateIndex, bool* sent)
{
    *sent = false;
    Lock();
    const NTSTATUS status = SwitchRateLocked(rateIndex, sent);
    Unlock();
    return status;
}

NTSTATUS DeviceCore::SwitchRateLocked(LONG rateIndex, bool* sent)
{
    if (!mConfigured || mProfile->ReadsRateFromHardware())
        return STATUS_SUCCESS;
    mRateChanged = 1;
    const ULONG rate = RateAt(rateIndex);
    if (!rate)
        return STATUS_UNSUCCESSFUL;
    const RateControl control = RatesOf(mDeviceFamily).control;
    if (control == RateControl::ReportedClock)
        return SetReportedRate(rate);
    const bool force = mForceRateChange != 0;
    if (control == RateControl::None || (rate == mTransport.GetNominalRate() && !force))
        return STATUS_SUCCESS;

    const NTSTATUS status = SendRate(control, rate, force);
    *sent = true;
    mLastRateChangeTick = Now();
    mRateSwitched = true;
    mForceRateChange = 0;
    return status;
}

NTSTATUS DeviceCore::SendRate(RateControl control, ULONG rate, bool force)
{
    switch (control)
    {
    case RateControl::RecordPerRate:
    {
        EndpointRecord record{};
        mProfile->GetEndpointRecord(rate, &record);
        mTransport.SetEndpointRecord(&record);
        return mTransport.SetSampleRateUac1(rate, force);
    }
    case RateControl::EndpointRequest:
        return mTransport.SetSampleRateUac1(rate, force);
    case RateControl::ClockSource:
        return SelectClock(mTransport.SetSampleRateUac2(rate, force));
    default:
        return STATUS_SUCCESS;
    }
}

// The device decides its rate and reports it; only that rate may be set, and the switch leaves
// the hold-off clock alone.
NTSTATUS DeviceCore::SetReportedRate(ULONG rate)
{
    const ULONG reported = mStatusRate.load();
    if (reported && reported != rate)
        return STATUS_UNSUCCESSFUL;
    const NTSTATUS status = SelectClock(mTransport.SetSampleRateUac2(rate, mForceRateChange != 0));
    mForceRateChange = 0;
    return status;
}

NTSTATUS DeviceCore::SelectClock(NTSTATUS rateStatus)
{
    // Selector values count from 1: 0 would stall the selector and fail the switch.
    return NT_SUCCESS(rateStatus) && mClockSelectorValue ? mTransport.SetClockSelector(mClockSelectorValue)
                                                        : rateStatus;
}

// ---- Rate read-back ------------------------------------------------------------------------------

NTSTATUS DeviceCore::ReadHardwareSampleRate(bool* locked, ULONG* rate)
{
    switch (RatesOf(mDeviceFamily).readBack)
    {
    case RateReadBack::MemoryRequest:
        return ReadStatusWordRate(locked, rate);
    case RateReadBack::ClockSource:
        return ReadClockSourceRate(locked, rate);
    case RateReadBack::StatusReport:
        *rate = mStatusRate.load();
        *locked = *rate != 0;
        return STATUS_SUCCESS;
    default:
        return E_NOTIMPL;
    }
}

NTSTATUS DeviceCore::ReadStatusWordRate(bool* locked, ULONG* rate)
{
    UCHAR answer[kStatusWordAnswerBytes] = {};
    ULONG length = sizeof answer;
    const NTSTATUS status = mTransport.ClassInterfaceRequestEx(false, kRequestGetMem, kStatusWordValue,
                                                               kStatusWordIndex, answer, &length);
    if (!NT_SUCCESS(status))
        return status;
    if (length < sizeof(ULONG))
        return STATUS_UNSUCCESSFUL;
    const ULONG word = LittleEndian::Read32(answer);
    *locked = !(word & kStatusWordUnlocked);
    *rate = kStatusWordRates[word >> kStatusWordRateShift & 3];
    return STATUS_SUCCESS;
}

NTSTATUS DeviceCore::ReadClockSourceRate(bool* locked, ULONG* rate)
{
    // The clock source the rate is set on, on the audio control interface it lives on.
    const USHORT index = static_cast<USHORT>(mTransport.GetClockSourceId() << 8 | mAudioControlInterface);
    UCHAR valid = 0;
    ULONG length = sizeof valid;
    *locked = NT_SUCCESS(mTransport.ClassInterfaceRequestEx(false, kRequestCur, kClockValidControl, index,
                                                            &valid, &length)) &&
              length == sizeof valid && valid;
    *rate = mTransport.GetMeasuredRate();
    if (!*locked)
    {
        *rate = 0;
        return STATUS_SUCCESS;
    }
    UCHAR bytes[sizeof(ULONG)] = {};
    length = sizeof bytes;
    if (NT_SUCCESS(mTransport.ClassInterfaceRequestEx(false, kRequestCur, kSamplingFrequencyControl, index,
                                                      bytes, &length)) &&
        length == sizeof bytes)
        *rate = LittleEndian::Read32(bytes);
    return STATUS_SUCCESS;
}

ULONG DeviceCore::GetCurrentSampleRate()
{
    if (mStreaming.load() && mProfile->ReadsRateFromHardware())
    {
        switch (RatesOf(mDeviceFamily).readBack)
        {
        case RateReadBack::MeasuredRate:
            return mTransport.GetMeasuredRate();
        case RateReadBack::MemoryRequest:
        case RateReadBack::ClockSource:
        {
            bool locked = false;
            ULONG rate = 0;
            return NT_SUCCESS(ReadHardwareSampleRate(&locked, &rate)) ? rate : 0;
        }
        default:
            break;
        }
    }
    ULONG configurationId = 0;
    LONG rateIndex = -1;
    return mAudioStreamer ? mAudioStreamer->GetCurrentSampleRate(&configurationId, &rateIndex) : 0;
}

bool DeviceCore::GetMeasuredRate(ULONG* rate)
{
    *rate = mTransport.GetMeasuredRate();
    return !mTransport.IsRunning();
}

// ---- Clock source ranges -------------------------------------------------------------------------

NTSTATUS DeviceCore::ReadSampleRateRanges(ULONG** list, ULONG* count)
{
    *list = nullptr;
    *count = 0;
    auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, kRangeBufferBytes, kBufferTag));
    if (!block)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG length = kRangeBufferBytes;
    NTSTATUS status = mTransport.GetClockRange(block, &length);
    if (NT_SUCCESS(status))
        status = ParseSampleRateRanges(block, std::min(length, kRangeBufferBytes), list, count);
    ExFreePoolWithTag(block, kBufferTag);
    return status;
}

NTSTATUS DeviceCore::ParseSampleRateRanges(const UCHAR* block, ULONG bytes, ULONG** list, ULONG* count)
{
    *list = nullptr;
    *count = 0;
    if (!block || bytes < kRangeHeaderBytes)
        return STATUS_SUCCESS;
    const ULONG subranges = LittleEndian::Read16(block);
    RangeRates rates;
    for (ULONG i = 0;
         i < subranges && kRangeHeaderBytes + kSubrangeBytes * static_cast<ULONG64>(i + 1) <= bytes; ++i)
    {
        const UCHAR* p = block + kRangeHeaderBytes + kSubrangeBytes * i;
        const ULONG minimum = LittleEndian::Read32(p), maximum = LittleEndian::Read32(p + 4), resolution = LittleEndian::Read32(p + 8);
        DbgPrint("Entry number %d, Min = %d, Max %d, Res %d \n", i, minimum, maximum, resolution);
        rates.AddSubrange(minimum, maximum, resolution);
    }
    DbgPrint("Number of sample rates: %d\n", rates.Count());
    if (!rates.Count())
        return STATUS_SUCCESS;
    *list = static_cast<ULONG*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, rates.Count() * sizeof(ULONG), kBufferTag));
    if (!*list)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(*list, rates.Rates(), rates.Count() * sizeof(ULONG));
    *count = rates.Count();
    return STATUS_SUCCESS;
}

// ---- Latency -------------------------------------------------------------------------------------

void DeviceCore::GetLatencyFrames(ULONG rate, ULONG* first, ULONG* second)
{
    ULONG packet = DefaultFramesPerPacket(rate);
    if (mRateCount)
    {
        ULONG configurationId = 0, nearest = 0;
        const ULONG index = mProfile->FindRateIndex(rate, &configurationId, &nearest);
        if (index < mRateCount && mMaxFramesPerPacket[index] > 0)
            packet = static_cast<ULONG>(mMaxFramesPerPacket[index]);
    }
    *first = packet / 2 + (mCallbackDelay ? mCallbackDelay * packet : packet);
    *second = packet + packet / 2;
}
