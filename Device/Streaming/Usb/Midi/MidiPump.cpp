/*
 * Moves MIDI both ways between the streamer and USB. Run fetches events port by port, paces them
 * against each port's byte limit, mirrors them to spying capture ports and queues them on the out
 * pipe, using the port count, steps and spy matrix that Configure sets up. The decode functions
 * turn received bytes into four-byte events for PostCapture and keep no state between calls. No
 * lock is taken here, so the caller must keep Configure, SetSpyBit, ClearCredits and Run from
 * overlapping.
 */
#include "Device/Streaming/Usb/Midi/MidiPump.h"

#include <cstring>

namespace
{
constexpr ULONG kPumpTag = PoolTag("PcNw");
constexpr ULONG kVendorMessageBytes = 64;
constexpr ULONG kVendorHeaderBytes = 6;
constexpr UCHAR kVendorMidiMarker = 0x40;
constexpr ULONG kVendorCountByte = 5;
constexpr LONGLONG kHundredNsPerMs = 10000;
constexpr UCHAR kCableShift = 4;
constexpr UCHAR kCinMask = 0x0F;
constexpr ULONG kVendorCapturePort = 0;
} // namespace

MidiOutputPump::~MidiOutputPump()
{
    if (mCredits)
        ExFreePoolWithTag(mCredits, kPumpTag);
}

NTSTATUS MidiOutputPump::Configure(const MidiStreamerConfigurationContents& c)
{
    if (c.renderCount <= kMaxSpyPorts && c.captureCount <= kMaxSpyPorts)
    {
        // Routes are wiped along with the dimensions, so SetSpyBit has to be called again
        // afterwards.
        std::memset(mSpyMask, 0, sizeof(mSpyMask));
        mSpyRows = c.renderCount;
        mSpyColumns = c.captureCount;
    }
    if (mCredits)
        ExFreePoolWithTag(mCredits, kPumpTag);
    mCredits = nullptr;
    mLimits = nullptr;
    // Zeroed before the allocation so that, if it fails, Run finds no ports and does not touch the
    // null mCredits.
    mRenderCount = 0;
    if (c.renderCount == 0)
        return STATUS_SUCCESS;
    const size_t bytes = sizeof(Credit) * c.renderCount;
    mCredits = static_cast<Credit*>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, kPumpTag));
    if (!mCredits)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(mCredits, 0, bytes);
    mRenderCount = c.renderCount;
    mLimits = c.renderMaxBytesPerSec;
    // Run starts one past the cursor, so the first pass begins at port 0.
    mPortCursor = c.renderCount - 1;
    for (ULONG p = 0; p < c.renderCount; ++p)
    {
        const LONGLONG limit = mLimits ? mLimits[p] : 0;
        if (limit <= 0)
            continue;
        // bytes per millisecond, the fraction in units of 1/kFractionUnit byte
        mCredits[p].step = static_cast<LONG>(limit * kHundredNsPerMs / kFractionUnit);
        // Without the remainder a slow limit would be rounded down, at worst to a step of 0, and
        // the port's debt would never shrink.
        mCredits[p].stepFraction = static_cast<LONG>(limit * kHundredNsPerMs % kFractionUnit);
    }
    return STATUS_SUCCESS;
}

void MidiOutputPump::SetSpyBit(ULONG row, ULONG column, bool on)
{
    if (row >= mSpyRows || column >= mSpyColumns)
        return;
    if (on)
        mSpyMask[row] |= 1u << column;
    else
        mSpyMask[row] &= ~(1u << column);
}

// Forgives the debt of every port but keeps the steps, so the limits still apply.
void MidiOutputPump::ClearCredits()
{
    for (ULONG p = 0; p < mRenderCount; ++p)
        mCredits[p].credit = mCredits[p].creditFraction = 0;
}

bool MidiOutputPump::Run(MidiStreamer& streamer, MidiOutPipe& out, LONGLONG now)
{
    const LONGLONG limit = now + mLookAhead;
    const LONG pending = out.GetPendingMidiOut();
    // With the pipe full the budget is 0: no event is fetched, but the loop still pays down the
    // debt of limited ports.
    const LONG budget = pending >= kMaxTransfersInFlight ? 0 : kMaxTransfersInFlight - pending;
    LONG flushes = 0;
    HRESULT last = S_OK;

    // every port once a tick, starting after the one served last
    const ULONG64 first = mPortCursor + 1;
    for (ULONG visited = 0; visited < mRenderCount; ++visited)
    {
        const ULONG p = static_cast<ULONG>((first + visited) % mRenderCount);
        const bool limited = mLimits && mLimits[p] > 0;
        Credit& c = mCredits[p];
        // The credit is a debt: sent bytes raise it and each Run lowers it by one step, however
        // much time has passed, so pacing depends on a steady call rate. The fraction borrows from
        // the whole part: a debt of 10 less a step of 3 and a fraction f leaves 6 and
        // kFractionUnit - f.
        if (limited && (c.credit > 0 || c.creditFraction > 0))
        {
            c.creditFraction -= c.stepFraction;
            c.credit -= c.step;
            if (c.creditFraction < 0)
            {
                c.creditFraction += kFractionUnit;
                c.credit -= 1;
            }
            // Stopping at zero keeps an idle port from saving up allowance for a larger burst
            // later.
            if (c.credit < 0)
                c.credit = c.creditFraction = 0;
        }
        if (flushes >= budget)
            continue;
        // Ports skipped for lack of budget do not move the cursor. With four ports and cursor 3, a
        // pass that spends its budget on port 1 leaves 1 here, and the next pass starts at port 2,
        // so low ports cannot starve the others.
        mPortCursor = p;
        while (!limited || c.credit <= kBurstBytes)
        {
            UCHAR event[4] = {};
            LONGLONG wait = 0;
            last = streamer.GetNextEvent(limit, p, event, &wait);
            if (FAILED(last) || last < 0 || event[0] == UsbMidi::kNoEvent)
                break;
            for (ULONG k = 0; p < mSpyRows && k < mSpyColumns; ++k)
                if (mSpyMask[p] & (1u << k))
                    streamer.PostCapture(limit, k, event);
            if (out.QueueMidiEvent(event, static_cast<UCHAR>(p)) == 1)
                ++flushes;
            // Charged after queuing, while the debt is tested before the fetch, so one event can
            // carry it past kBurstBytes.
            if (limited)
                c.credit += UsbMidi::CinToLength(event[0]);
            // The event just fetched is already queued when a nonzero wait ends this port's turn.
            if (wait != 0 || flushes >= budget)
                break;
        }
    }
    out.FlushMidiOut();
    return last != -1;
}

HRESULT DecodeUsbMidiPackets(MidiStreamer& streamer, LONGLONG time, const UCHAR* bytes, ULONG length)
{
    // only whole packets: a short tail would be read past the transfer
    for (ULONG at = 0; bytes && length - at >= UsbMidi::kPacketBytes && at < length; at += UsbMidi::kPacketBytes)
    {
        // The cable number travels as the port argument, so it is stripped from the event. A first
        // byte of 0x1B gives port 1 and code 0x0B.
        const UCHAR event[4] = {static_cast<UCHAR>(bytes[at] & kCinMask), bytes[at + 1], bytes[at + 2],
                                bytes[at + 3]};
        const HRESULT hr = streamer.PostCapture(time, bytes[at] >> kCableShift, event);
        if (hr < 0)
            return hr;
    }
    return S_OK;
}

HRESULT DecodeVendorMidiMessage(MidiStreamer& streamer, LONGLONG time, const UCHAR* message, ULONG length)
{
    // A message of another size or marker is ignored rather than reported as an error.
    if (!message || length != kVendorMessageBytes || message[0] != kVendorMidiMarker)
        return S_OK;
    ULONG count = message[kVendorCountByte];
    // the count comes from the device: the message holds at most 58 MIDI bytes
    if (count > kVendorMessageBytes - kVendorHeaderBytes)
        count = kVendorMessageBytes - kVendorHeaderBytes;
    return DecodeVendorMidi(streamer, time, message + kVendorHeaderBytes, count);
}

HRESULT DecodeVendorMidi(MidiStreamer& streamer, LONGLONG time, const UCHAR* bytes, ULONG count)
{
    ULONG at = 0;
    while (at < count)
    {
        const UCHAR status = bytes[at];
        // Running status is not expanded: a data byte where a status is due ends the decode, and
        // events already posted stay posted.
        if (!UsbMidi::IsStatus(status))
            return S_OK;
        if (status == UsbMidi::kSysExStart)
        {
            ULONG end = at;
            while (end < count && bytes[end] != UsbMidi::kSysExEnd)
                ++end;
            // A SysEx without its end byte is not posted even in part, and nothing after it is
            // decoded.
            if (end == count)
                return S_OK;
            ULONG left = end + 1 - at;
            while (left > 0)
            {
                UCHAR event[4] = {};
                const bool last = left <= UsbMidi::kPacketDataBytes;
                const ULONG n = last ? left : UsbMidi::kPacketDataBytes;
                // The end codes are consecutive, for one, two or three final bytes. F0 01 02 03 F7
                // becomes F0 01 02 with the start code, then 03 F7 with kCinSysExEnd1 + 1 and a
                // zero pad byte.
                event[0] = last ? static_cast<UCHAR>(UsbMidi::kCinSysExEnd1 + n - 1) : UsbMidi::kCinSysExStart;
                std::memcpy(event + 1, bytes + at, n);
                const HRESULT hr = streamer.PostCapture(time, kVendorCapturePort, event);
                if (hr < 0)
                    return hr;
                at += n;
                left -= n;
            }
            continue;
        }
        const ULONG n = UsbMidi::StatusToLength(status);
        // Stops at a status that has no length and at a message cut off by the end of the data,
        // which would otherwise be read past count.
        if (n == 0 || at + n > count)
            return S_OK;
        UCHAR event[4] = {UsbMidi::StatusToCin(status), 0, 0, 0};
        std::memcpy(event + 1, bytes + at, n);
        const HRESULT hr = streamer.PostCapture(time, kVendorCapturePort, event);
        if (hr < 0)
            return hr;
        at += n;
    }
    return S_OK;
}
