#include "Device/Streaming/Usb/Midi/MidiPump.h"

#include <cstring>

namespace
{
constexpr ULONG kObjectTag = PoolTag("PcNw");
constexpr ULONG kVendorMessageBytes = 64;
constexpr ULONG kVendorHeaderBytes = 6;
constexpr UCHAR kVendorMidiMarker = 0x40;
} // namespace

MidiOutputPump::~MidiOutputPump()
{
    if (mCredits)
        ExFreePoolWithTag(mCredits, kObjectTag);
}

NTSTATUS MidiOutputPump::Configure(const MidiStreamerConfigurationContents& c)
{
    if (c.renderCount <= kMaxSpyPorts && c.captureCount <= kMaxSpyPorts)
    {
        std::memset(mSpyMask, 0, sizeof(mSpyMask));
        mSpyRows = c.renderCount;
        mSpyColumns = c.captureCount;
    }
    if (mCredits)
        ExFreePoolWithTag(mCredits, kObjectTag);
    mCredits = nullptr;
    mLimits = nullptr;
    mRenderCount = 0;
    if (c.renderCount == 0)
        return STATUS_SUCCESS;
    const size_t bytes = sizeof(Credit) * c.renderCount;
    mCredits = static_cast<Credit*>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, kObjectTag));
    if (!mCredits)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(mCredits, 0, bytes);
    mRenderCount = c.renderCount;
    mLimits = c.renderMaxBytesPerSec;
    mPortCursor = c.renderCount - 1;
    for (ULONG p = 0; p < c.renderCount; ++p)
    {
        const LONGLONG limit = mLimits ? mLimits[p] : 0;
        if (limit <= 0)
            continue;
        mCredits[p].step = static_cast<LONG>(limit * 10000 / kFractionUnit);
        mCredits[p].stepFraction = static_cast<LONG>(limit * 10000 % kFractionUnit);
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

void MidiOutputPump::ClearCredits()
{
    for (ULONG p = 0; p < mRenderCount; ++p)
        mCredits[p].credit = mCredits[p].creditFraction = 0;
}

bool MidiOutputPump::Run(MidiStreamer& streamer, MidiOutPipe& out, LONGLONG now)
{
    const LONGLONG limit = now + lookAhead;
    const LONG pending = out.GetPendingMidiOut();
    const LONG budget = pending >= kMaxTransfersInFlight ? 0 : kMaxTransfersInFlight - pending;
    LONG flushes = 0;
    HRESULT last = S_OK;

    for (ULONG visited = 0; visited < mRenderCount; ++visited)
    {
        const ULONG p = static_cast<ULONG>((mPortCursor + 1 + visited) % mRenderCount);
        const bool limited = mLimits && mLimits[p] > 0;
        Credit& c = mCredits[p];
        if (limited && (c.credit > 0 || c.creditFraction > 0))
        {
            c.creditFraction -= c.stepFraction;
            c.credit -= c.step;
            if (c.creditFraction < 0)
            {
                c.creditFraction += kFractionUnit;
                c.credit -= 1;
            }
            if (c.credit < 0)
                c.credit = c.creditFraction = 0;
        }
        if (flushes >= budget)
            continue;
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
            if (limited)
                c.credit += UsbMidi::CinToLength(event[0]);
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
    for (ULONG at = 0; bytes && length - at >= 4 && at < length; at += 4)
    {
        const UCHAR event[4] = {static_cast<UCHAR>(bytes[at] & 0x0F), bytes[at + 1], bytes[at + 2],
                                bytes[at + 3]};
        const HRESULT hr = streamer.PostCapture(time, bytes[at] >> 4, event);
        if (hr < 0)
            return hr;
    }
    return S_OK;
}

HRESULT DecodeVendorMidiMessage(MidiStreamer& streamer, LONGLONG time, const UCHAR* message, ULONG length)
{
    if (!message || length != kVendorMessageBytes || message[0] != kVendorMidiMarker)
        return S_OK;
    ULONG count = message[5];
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
        if (status < 0x80)
            return S_OK;
        if (status == 0xF0)
        {
            ULONG end = at;
            while (end < count && bytes[end] != 0xF7)
                ++end;
            if (end == count)
                return S_OK;
            ULONG left = end + 1 - at;
            while (left > 0)
            {
                UCHAR event[4] = {};
                const ULONG n = left > 3 ? 3 : left;
                event[0] = left > 3 ? 4 : static_cast<UCHAR>(4 + n);
                std::memcpy(event + 1, bytes + at, n);
                const HRESULT hr = streamer.PostCapture(time, 0, event);
                if (hr < 0)
                    return hr;
                at += n;
                left -= n;
            }
            continue;
        }
        const ULONG n = UsbMidi::StatusToLength(status);
        if (n == 0 || at + n > count)
            return S_OK;
        UCHAR event[4] = {UsbMidi::StatusToCin(status), 0, 0, 0};
        std::memcpy(event + 1, bytes + at, n);
        const HRESULT hr = streamer.PostCapture(time, 0, event);
        if (hr < 0)
            return hr;
        at += n;
    }
    return S_OK;
}
