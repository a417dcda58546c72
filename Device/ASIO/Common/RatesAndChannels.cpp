// The joined device's shape as the host asks for it: channel counts and names from the maps that
// discovery built, latencies, buffer sizes and clocks from the master, rates from every device.
#include "Device/ASIO/Common/BrevikAsio.h"
#include "Device/ASIO/Common/Guarded.h"

#include <algorithm>
#include <cstring>

namespace asiolink
{
namespace
{
using namespace control;

constexpr char kPseudoClockName[] = "See Control Panel";
// Taken from the record's own array, so that the limit in getClockSources follows the type.
constexpr ULONG kClockListEntries = sizeof(ClockSourceList::entries) / sizeof(ClockSourceList::entries[0]);
// The clock choice travels in the list's record: the chosen entry at byte 4, the rest zero.
constexpr size_t kClockChoiceOffset = 4;
constexpr size_t kHostNameBytes = sizeof(ASIOChannelInfo::name);
// CopyName takes one array size and serves the clock names, while its size comes from the channel
// names; the two must agree.
static_assert(sizeof(ASIOClockSource::name) == kHostNameBytes);

// Host name fields are read as terminated text: a longer name is cut to leave room for the 0.
void CopyName(char (&to)[kHostNameBytes], const char* from, size_t fromBytes)
{
    const size_t length = std::min(::strnlen(from, fromBytes), kHostNameBytes - 1);
    std::memcpy(to, from, length);
    std::memset(to + length, 0, kHostNameBytes - length);
}
} // namespace

bool BrevikASIO::StartDevice(ULONG slot)
{
    ULONG one = 1;
    return mSlots[slot].Call(PROPSETID_AsioTransport, asio_transport::kStart, kSet, &one, sizeof one);
}

bool BrevikASIO::StopDevice(ULONG slot)
{
    ULONG one = 1;
    return mSlots[slot].Call(PROPSETID_AsioTransport, asio_transport::kStop, kSet, &one, sizeof one);
}

// Starts the other devices first and the master last. Only the master's answer decides the result;
// if it refuses, the others are stopped again so that none runs on without it. mMaster must be a
// valid slot, which is not checked here.
bool BrevikASIO::StartDevices()
{
    for (ULONG s = 0; s < kSlotCount; ++s)
        if (s != mMaster && mSlots[s].inUse)
            StartDevice(s);
    if (StartDevice(mMaster))
        return true;
    for (ULONG s = 0; s < kSlotCount; ++s)
        if (s != mMaster && mSlots[s].inUse)
            StopDevice(s);
    return false;
}

// The master goes first, the reverse of StartDevices. Devices that are not running get the call as
// well, as setSampleRate calls this whether or not the host has started.
void BrevikASIO::StopDevices()
{
    StopDevice(mMaster);
    for (ULONG s = 0; s < kSlotCount; ++s)
        if (s != mMaster && mSlots[s].inUse)
            StopDevice(s);
}

// Searches only the first count entries of the list, so with no active channels the answer is
// false.
bool BrevikASIO::IsActive(LONG channel, bool input) const
{
    const LONG* list = input ? mActiveInputs : mActiveOutputs;
    const ULONG count = input ? mActiveInputCount : mActiveOutputCount;
    return std::find(list, list + count, channel) != list + count;
}

ASIOError BrevikASIO::getChannels(LONG* numInputChannels, LONG* numOutputChannels)
{
    return Guarded(ASE_HWMalfunction, [&] {
        if (!numInputChannels || !numOutputChannels)
            return ASE_InvalidParameter;
        *numInputChannels = static_cast<LONG>(mTotalInputs);
        *numOutputChannels = static_cast<LONG>(mTotalOutputs);
        return ASE_OK;
    });
}

// A failed read is told to the host: values it never got would be taken for the device's.
ASIOError BrevikASIO::getLatencies(LONG* inputLatency, LONG* outputLatency)
{
    return Guarded(ASE_HWMalfunction, [&] {
        if (!inputLatency || !outputLatency)
            return ASE_InvalidParameter;
        // Read into a local record first: the host's variables are written only after the device
        // has answered.
        LatencyRecord latencies{};
        if (!MasterPresent() || !mSlots[mMaster].Call(PROPSETID_AsioTransport, asio_transport::kLatencies, kGet,
                                                      &latencies, sizeof latencies))
            return ASE_HWMalfunction;
        *inputLatency = static_cast<LONG>(latencies.inputFrames);
        *outputLatency = static_cast<LONG>(latencies.outputFrames);
        return ASE_OK;
    });
}

ASIOError BrevikASIO::getBufferSize(LONG* minSize, LONG* maxSize, LONG* preferredSize, LONG* granularity)
{
    return Guarded(ASE_HWMalfunction, [&] {
        if (!minSize || !maxSize || !preferredSize || !granularity)
            return ASE_InvalidParameter;
        BufferSizeRecord sizes{};
        if (!MasterPresent() ||
            !mSlots[mMaster].Call(PROPSETID_AsioTransport, asio_transport::kBufferSizes, kGet, &sizes, sizeof sizes))
            return ASE_HWMalfunction;
        *minSize = static_cast<LONG>(sizes.minimum);
        *maxSize = static_cast<LONG>(sizes.maximum);
        *preferredSize = static_cast<LONG>(sizes.preferred);
        *granularity = static_cast<LONG>(sizes.granularity);
        return ASE_OK;
    });
}

// Every device in use must accept the rate, and there must be at least one. The range test is
// written as a negation so that NaN fails it as well, and its upper bound of 2^32 keeps the
// conversion to ULONG within range.
ASIOError BrevikASIO::canSampleRate(ASIOSampleRate sampleRate)
{
    return Guarded(ASE_NoClock, [&] {
        // Rates are whole hertz on the wire; anything else cannot be asked for.
        if (!(sampleRate >= 1.0 && sampleRate < 4294967296.0))
            return ASE_NoClock;
        bool any = false;
        for (DeviceSlot& slot : mSlots)
        {
            if (!slot.inUse)
                continue;
            // A fraction is dropped, so 44100.5 is asked for as 44100. The copy is made afresh for
            // each device, as the call gets a pointer it could write through.
            ULONG rate = static_cast<ULONG>(sampleRate);
            if (!slot.Call(PROPSETID_AsioTransport, asio_transport::kCanSampleRate, kSet, &rate, sizeof rate))
                return ASE_NoClock;
            any = true;
        }
        // With no device in use the loop asks nobody, which must not pass for agreement.
        return any ? ASE_OK : ASE_NoClock;
    });
}

ASIOError BrevikASIO::getSampleRate(ASIOSampleRate* sampleRate)
{
    return Guarded(ASE_HWMalfunction, [&] {
        if (!sampleRate)
            return ASE_InvalidParameter;
        if (!MasterPresent())
            return ASE_HWMalfunction;
        // Here the master is present but its rate cannot be read, which is told apart from a
        // missing master by ASE_NoClock.
        double rate = 0;
        if (!ReadMasterRate(&rate))
            return ASE_NoClock;
        *sampleRate = rate;
        return ASE_OK;
    });
}

// Asks all devices first, stops them, sets the rate on each, starts them again if the host was
// running, and then tells the host the rate that now holds. The callback runs inside this call,
// before the host has its answer.
ASIOError BrevikASIO::setSampleRate(ASIOSampleRate sampleRate)
{
    return Guarded(ASE_HWMalfunction, [&] {
        if (canSampleRate(sampleRate) != ASE_OK)
            return ASE_NoClock;
        if (!MasterPresent())
            return ASE_HWMalfunction;
        // Comes after both checks, so a rate that is refused up front does not interrupt the
        // audio.
        StopDevices();
        ASIOError result = ASE_NoClock;
        for (DeviceSlot& slot : mSlots)
        {
            if (!slot.inUse)
                continue;
            ULONG rate = static_cast<ULONG>(sampleRate);
            if (!slot.Call(PROPSETID_DeviceControl, device_control::kSampleRate, kSet, &rate, sizeof rate))
            {
                // An earlier device may have set this to ASE_OK; one refusal makes the whole
                // change a failure.
                result = ASE_NoClock;
                break;
            }
            result = ASE_OK;
        }
        // Also reached after a refusal, so that a running host gets its devices back.
        if (mRunning)
            StartDevices();
        // A device that refused leaves the rate where the master has it: the host is told what
        // the device runs at, and told of a change only when there was one.
        double now = static_cast<double>(static_cast<ULONG>(sampleRate));
        // The master is read only after a refusal. If that fails too, the last known rate is
        // taken, which makes the comparison below find no change.
        if (result != ASE_OK && !ReadMasterRate(&now))
            now = mSampleRate.load();
        // A successful call is announced even when the rate is the one already held; after a
        // refusal only a real difference is.
        if (now != mSampleRate.load() || result == ASE_OK)
        {
            mSampleRate = now;
            // Adds its bit to those already waiting, such as the one that setClockSource raises,
            // without clearing them.
            mTimeInfoFlags.fetch_or(kSampleRateChanged, std::memory_order_acq_rel);
            if (mCallbacks && mCallbacks->sampleRateDidChange)
                mCallbacks->sampleRateDidChange(now);
        }
        return result;
    });
}

// Fills in as many clocks as the host has room for. When the master is missing or does not answer,
// the host still gets a single entry that points to the control panel, as it is given at least one
// clock to show.
ASIOError BrevikASIO::getClockSources(ASIOClockSource* clocks, LONG* numSources)
{
    return Guarded(ASE_HWMalfunction, [&] {
        if (!clocks || !numSources || *numSources < 1)
            return ASE_InvalidParameter;
        ClockSourceList list{};
        if (!MasterPresent() ||
            !mSlots[mMaster].Call(PROPSETID_AsioTransport, asio_transport::kClockSources, kGet, &list, sizeof list))
        {
            // Index 0, tied to no channel and no group, and marked as the current source.
            clocks[0] = {0, -1, -1, ASIOTrue, {}};
            CopyName(clocks[0].name, kPseudoClockName, sizeof kPseudoClockName);
            *numSources = 1;
            return ASE_OK;
        }
        // The record holds twelve entries whatever count the device claims.
        list.count = std::min(list.count, kClockListEntries);
        // Kept with its count already limited, because setClockSource checks the host's choice
        // against it.
        mClockSources = list;
        // The room must be read before the same variable is overwritten with the count. A host
        // with room for 2 of 5 clocks gets two entries and the number 5.
        const ULONG room = static_cast<ULONG>(*numSources);
        *numSources = static_cast<LONG>(list.count);
        for (ULONG i = 0; i < list.count && i < room; ++i)
        {
            const ClockSourceEntry& entry = list.entries[i];
            clocks[i] = {entry.index, entry.associatedChannel, entry.associatedGroup, entry.isCurrentSource, {}};
            // The device's name need not be terminated; CopyName stops at the end of its field.
            CopyName(clocks[i].name, entry.name, sizeof entry.name);
        }
        return ASE_OK;
    });
}

// The reference is checked against the list that getClockSources keeps, then sent to the master in
// a record of the list's full size. The host gets ASE_OK when the master accepts, and for
// reference 0 even when it does not.
ASIOError BrevikASIO::setClockSource(LONG reference)
{
    return Guarded(ASE_HWMalfunction, [&] {
        if (reference < 0 || static_cast<ULONG>(reference) >= mClockSources.count)
            return ASE_NotPresent;
        std::uint8_t choice[sizeof(ClockSourceList)] = {};
        const ULONG chosen = static_cast<ULONG>(reference);
        std::memcpy(choice + kClockChoiceOffset, &chosen, sizeof chosen);
        const bool accepted = MasterPresent() && mSlots[mMaster].Call(PROPSETID_AsioTransport,
                                                                      asio_transport::kClockSources, kSet, choice,
                                                                      sizeof choice);
        // The first source stands for the one the control panel chose, and is always there.
        if (!accepted && reference != 0)
            return ASE_NotPresent;
        // Reached for reference 0 even without the device's consent, so the change is flagged in
        // that case too.
        mTimeInfoFlags.fetch_or(kClockSourceChanged, std::memory_order_acq_rel);
        return ASE_OK;
    });
}

ASIOError BrevikASIO::getSamplePosition(ASIOSamples* samplePosition, ASIOTimeStamp* timeStamp)
{
    return Guarded(ASE_HWMalfunction, [&] {
        if (!samplePosition || !timeStamp)
            return ASE_InvalidParameter;
        // Position and time are held as single 64-bit values and handed over as high and low
        // halves: 0x100000005 becomes 1 and 5.
        const ULONGLONG position = mRunningPosition.load(std::memory_order_acquire);
        const ULONGLONG time = mSystemTimeNs.load(std::memory_order_acquire);
        *samplePosition = {static_cast<ULONG>(position >> 32), static_cast<ULONG>(position)};
        *timeStamp = {static_cast<ULONG>(time >> 32), static_cast<ULONG>(time)};
        return ASE_OK;
    });
}

// The host sets channel and isInput, and the rest is filled in. Type, activity and an empty name
// are in place before the device is asked, so a device that does not answer costs the host only
// the name and the group.
ASIOError BrevikASIO::getChannelInfo(ASIOChannelInfo* info)
{
    return Guarded(ASE_HWMalfunction, [&] {
        if (!info)
            return ASE_InvalidParameter;
        // Anything other than ASIOFalse counts as an input.
        const bool input = info->isInput != ASIOFalse;
        const ULONG total = input ? mTotalInputs : mTotalOutputs;
        if (info->channel < 0 || static_cast<ULONG>(info->channel) >= total)
            return ASE_InvalidParameter;
        info->type = ASIOSTInt32LSB;
        info->isActive = IsActive(info->channel, input) ? ASIOTrue : ASIOFalse;
        info->channelGroup = 0;
        // The loop below writes no terminator and stops one short of the field's end, so these
        // zeros are what end the name.
        std::memset(info->name, 0, sizeof info->name);

        // The map turns the joined channel number into a slot and the channel within that device;
        // the range check above keeps the index inside the total.
        const ChannelMapEntry& where = (input ? mInputMap : mOutputMap)[info->channel];
        ChannelInfoRecord record{};
        const ULONG id = input ? asio_transport::kInputChannelInfo : asio_transport::kOutputChannelInfo;
        if (!mSlots[where.slot].Call(PROPSETID_AsioTransport, id, kGet, &record, sizeof record, &where.channel))
            return ASE_OK;
        // Names are plain text: each UTF-16 unit's low byte, up to the first 0.
        for (size_t i = 0; i + 1 < sizeof info->name && i < kChannelNameCharacters && record.name[i] != 0; ++i)
            info->name[i] = static_cast<char>(record.name[i] & 0xff);
        info->channelGroup = static_cast<LONG>(record.group);
        return ASE_OK;
    });
}
} // namespace asiolink
