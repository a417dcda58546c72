/*
 * Carries out the host's direct-monitoring requests, which arrive through future as a selector and
 * an untyped record. InputMonitor checks the record, switches monitoring and routing on, turns
 * gain and pan into two decibel levels, and writes them to the device and channel that mInputMap
 * gives for each input concerned. mMonitorEnabled and mMonitorRouted remember what was last sent,
 * so that later requests write only levels.
 */
#include "Device/ASIO/Common/Monitoring.h"

#include "Device/ASIO/Common/BrevikAsio.h"
#include "Device/ASIO/Common/Guarded.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace asiolink
{
namespace
{
constexpr LONG kLevelScale = 0x7fffffff;
// Gain of 0 dB.
constexpr double kUnityGain = 0x20000000;
// The host's input position that stands for every input.
constexpr LONG kAllInputs = -1;

double Decibels(double factor)
{
    // A factor of 0 would be minus infinity, which the device cannot take as a level.
    return factor > 0 ? std::max(20.0 * std::log10(factor), kMonitorFloorDb) : kMonitorFloorDb;
}

// The selectors answered with success and nothing to do.
constexpr LONG kAcknowledged[] = {kAsioEnableTimeCodeRead, kAsioDisableTimeCodeRead, kAsioCanInputMonitor,
                                  kAsioCanTimeInfo, kAsioCanTimeCode};
} // namespace

MonitorLevelPair MonitorLevelsFor(LONG gain, LONG pan, ASIOBool state)
{
    if (state != ASIOTrue)
        return {kMonitorFloorDb, kMonitorFloorDb};
    // Pan is spread over a quarter circle. The centre 0x3fffffff gives about pi/4, where cosine
    // and sine are both 0.7071, so unity gain comes out at -3.01 dB on each side.
    const double angle = std::clamp<LONG>(pan, 0, kLevelScale) / double{kLevelScale} * (std::numbers::pi / 2);
    // Full gain 0x7fffffff divides to almost 4, which is +12.04 dB; a negative gain is clamped to
    // 0 and so becomes silence.
    const double g = std::clamp<LONG>(gain, 0, kLevelScale) / kUnityGain;
    // At full right the cosine is about 6e-17 rather than 0, and only the floor in Decibels turns
    // its roughly -324 dB into -200.
    return {Decibels(std::cos(angle) * g), Decibels(std::sin(angle) * g)};
}

ASIOError BrevikASIO::SetMonitorEnable(bool on)
{
    if (on == mMonitorEnabled)
        return ASE_SUCCESS;
    for (ULONG i = 0; i < mDeviceCount; ++i)
        mSlots[i].library->SetBoolParam(mSlots[i].deviceId, kMonitorEnableParameter, on);
    mMonitorEnabled = on;
    return ASE_SUCCESS;
}

ASIOError BrevikASIO::SetMonitorRouting(bool on)
{
    for (ULONG i = 0; i < mDeviceCount; ++i)
        mSlots[i].library->SetBoolParam(mSlots[i].deviceId, kMonitorRoutingParameter, on);
    mMonitorRouted = on;
    return ASE_SUCCESS;
}

ASIOError BrevikASIO::SetMonitorLevels(double leftDb, double rightDb, LONG channel)
{
    // A channel without a map entry is skipped with success, so the loop over every input can run
    // through mTotalInputs even where that exceeds the map.
    if (channel < 0 || static_cast<ULONG>(channel) >= mTotalInputs || channel >= static_cast<LONG>(kMapEntries))
        return ASE_SUCCESS;
    const ChannelMapEntry& entry = mInputMap[channel];
    if (entry.device >= mDeviceCount)
        return ASE_SUCCESS;
    // The device is sent its own channel number, not the joined one: with two four-input devices,
    // input 5 is channel 1 of the second.
    const MonitorLevels levels{leftDb, rightDb, static_cast<std::int32_t>(entry.channel), 0};
    DeviceSlot& slot = mSlots[entry.device];
    slot.library->SetLevelsParam(slot.deviceId, kMonitorLevelsParameter, levels);
    return ASE_SUCCESS;
}

ASIOError BrevikASIO::InputMonitor(const ASIOInputMonitor* monitor)
{
    // The position is checked before anything is sent: a refused call changes nothing.
    if (!monitor)
        return ASE_InvalidParameter;
    const LONG position = monitor->input;
    const bool all = position == kAllInputs;
    // The bounds tests must come before mActiveInputs is read, since position is its index; the
    // entry found there is the joined input number.
    if (!all && (position < 0 || position >= static_cast<LONG>(kMapEntries) ||
                 mActiveInputs[position] < 0 || static_cast<ULONG>(mActiveInputs[position]) >= mTotalInputs))
        return ASE_InvalidParameter;

    SetMonitorEnable(true);
    // SetMonitorRouting writes on each call, unlike SetMonitorEnable, so the repeat is held back
    // here.
    if (!mMonitorRouted)
        SetMonitorRouting(true);
    const MonitorLevelPair levels = MonitorLevelsFor(monitor->gain, monitor->pan, monitor->state);
    if (all)
        for (ULONG channel = 0; channel < mTotalInputs; ++channel)
            SetMonitorLevels(levels.leftDb, levels.rightDb, static_cast<LONG>(channel));
    else
        SetMonitorLevels(levels.leftDb, levels.rightDb, mActiveInputs[position]);
    return ASE_SUCCESS;
}

ASIOError BrevikASIO::future(LONG selector, void* opt)
{
    return Guarded(ASE_HWMalfunction, [&]() -> ASIOError {
        if (selector == kAsioSetInputMonitor)
            return InputMonitor(static_cast<const ASIOInputMonitor*>(opt));
        const bool acknowledged =
            std::find(std::begin(kAcknowledged), std::end(kAcknowledged), selector) != std::end(kAcknowledged);
        return acknowledged ? ASE_SUCCESS : ASE_NotPresent;
    });
}
} // namespace asiolink
