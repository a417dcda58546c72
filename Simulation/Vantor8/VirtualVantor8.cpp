/*
 * Plays the device end of a simulated USB bus: it answers control requests, keeps MIDI traffic,
 * and produces and consumes isochronous audio on its own clock. The constructor reads streams,
 * clock and MIDI endpoints from the descriptors; after that the host selects a configuration, then
 * an alternate setting, and SetInterface opens the stream whose packets IsochIn or IsochOut
 * handle. Cumulative turns bus time into sample counts for both directions, and played samples
 * return through mJack when a loopback is set. Entry points take mLock, and helpers such as
 * ChangeClock and DrainOut expect it held.
 */
#include "Simulation/Vantor8/VirtualVantor8.h"

#include "Platform/Kernel/KernelMachine.h"

#include <algorithm>
#include <cstring>

using namespace platform::usb;

namespace vantor8
{
namespace
{
constexpr UCHAR kRequestCur = 0x01;
constexpr UCHAR kRequestRange = 0x02;
constexpr UCHAR kSamplingFrequencyControl = 0x01;
constexpr UCHAR kClockValidControl = 0x02;
constexpr uint64_t kPartsPerMillion = 1000000;
// The jacks remember this much of the OUT stream: more than any converter delay.
constexpr size_t kJackFrames = 16384;

struct DeclaredDelay
{
    uint32_t rate, in, out;
};
// The product's extra latency table; other rates: 2 ms each way.
constexpr DeclaredDelay kDeclaredDelays[] = {{44100, 85, 85}};

// A sample of `subslot` bytes, little-endian, as the 24-bit word it carries.
uint32_t Word24(const UCHAR* p, uint32_t subslot)
{
    // Narrow samples move up and wide ones down to fill 24 bits: two bytes holding 0x1234 become
    // 0x123400, and four bytes lose their lowest byte. The limit of 4 on b keeps the shift below
    // 32.
    uint32_t word = 0;
    for (uint32_t b = 0; b < subslot && b < 4; ++b)
        word |= static_cast<uint32_t>(p[b]) << (8 * b);
    const int shift = static_cast<int>(subslot) * 8 - 24;
    return (shift >= 0 ? word >> shift : word << -shift) & 0xFFFFFF;
}

void PutLe(std::vector<uint8_t>& out, uint32_t value, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
} // namespace

ConverterDelays DeclaredConverterDelays(uint32_t rate)
{
    // The table lists in before out, while the result takes out first. Rates without an entry get
    // two milliseconds, rounded down: 48000 gives 96 frames, 88200 gives 176.
    for (const DeclaredDelay& d : kDeclaredDelays)
        if (d.rate == rate)
            return {d.out, d.in};
    return {2 * rate / 1000, 2 * rate / 1000};
}

VirtualVantor8::VirtualVantor8(DescriptorSet descriptors, Speed speed)
    : mDescriptors(std::move(descriptors)), mSpeed(speed)
{
    ParseDescriptors();
    mRates =
        mDescriptors.sampleRates.empty() ? std::vector<uint32_t>{44100, 48000} : mDescriptors.sampleRates;
    // The first segment starts at unit 0 with nothing counted, so mClock.back() and Cumulative
    // have an entry from the start. The first rate listed is in use until a host sets another.
    mClock.push_back({0, 0, mRates.front(), 0});
    mDelays = DeclaredConverterDelays(mRates.front());
}

// What the device itself needs to know of its descriptors: where its clock, streams and MIDI
// endpoints are. Variants built with the same builder are read the same way.
void VirtualVantor8::ParseDescriptors()
{
    const std::vector<uint8_t>& c = mDescriptors.configuration;
    int interfaceClass = -1, interfaceSubClass = -1;
    bool haveControl = false;
    StreamFormat pending;
    // One stream's facts are spread over several descriptors, so pending collects them and flush
    // stores the result at the next interface descriptor or at the end. An alternate setting
    // without a data endpoint is dropped. Requiring nonzero channel and subslot counts also keeps
    // the later divisions by the frame size from dividing by zero.
    auto flush = [&]
    {
        if (pending.endpoint && pending.channels && pending.subslot)
            mStreams.push_back(pending);
        pending = {};
    };
    for (size_t pos = 0; pos + 2 <= c.size();)
    {
        const uint8_t length = c[pos], type = c[pos + 1];
        if (length < 2 || pos + length > c.size())
            break;
        const uint8_t* d = &c[pos];
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE && length >= 9)
        {
            flush();
            interfaceClass = d[5];
            interfaceSubClass = d[6];
            pending.interfaceNumber = d[2];
            pending.alternate = d[3];
            if (interfaceClass == 1 && interfaceSubClass == 1 && !haveControl)
            {
                haveControl = true;
                mAudioControlInterface = d[2];
            }
        }
        else if (type == 0x24 && interfaceClass == 1 && interfaceSubClass == 1)
        {
            if (d[2] == 0x0A && length >= 8 && !mClockId)
                mClockId = d[3];
        }
        else if (type == 0x24 && interfaceClass == 1 && interfaceSubClass == 2 && length >= 3)
        {
            // Lengths tell the classes apart: class 2 has the channel count in a general
            // descriptor of 16 bytes and the subslot size in a 6-byte format descriptor, while a
            // class 1 format descriptor has at least 8 bytes and holds both.
            if (d[2] == 1 && length >= 16)
                pending.channels = d[10];
            else if (d[2] == 2 && length == 6)
                pending.subslot = d[4];
            else if (d[2] == 2 && length >= 8)
            {
                pending.channels = d[4];
                pending.subslot = d[5];
            }
        }
        else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= 7)
        {
            const uint8_t address = d[2], kind = d[3] & 3, usage = (d[3] >> 4) & 3;
            // Usage 1 is an explicit feedback endpoint, which carries no samples and must not
            // replace the data endpoint collected in pending.
            if (interfaceClass == 1 && interfaceSubClass == 2 && kind == USB_ENDPOINT_TYPE_ISOCHRONOUS &&
                usage != 1)
            {
                pending.endpoint = address;
                pending.interval = d[6];
            }
            if (interfaceClass == 1 && interfaceSubClass == 3 &&
                (kind == USB_ENDPOINT_TYPE_BULK || kind == USB_ENDPOINT_TYPE_INTERRUPT))
                (USB_ENDPOINT_DIRECTION_IN(address) ? mMidiIn : mMidiOut) = address;
        }
        pos += length;
    }
    flush();
}

// ---- Test controls ---------------------------------------------------------------------------------

void VirtualVantor8::SetFaults(const Vantor8Faults& faults)
{
    // The port is copied under the lock but called after its release, because a retried transfer
    // enters Control, BulkIn or BulkOut, and these take mLock themselves.
    FunctionPort* port;
    {
        std::lock_guard g(mLock);
        mFaults = faults;
        port = mPort;
    }
    // Requests that were left unanswered get their answer now.
    if (port)
        for (uint8_t endpoint : {uint8_t{0}, mMidiIn, mMidiOut})
            port->EndpointReady(endpoint);
}

Vantor8Faults VirtualVantor8::Faults() const
{
    std::lock_guard g(mLock);
    return mFaults;
}

void VirtualVantor8::SetClockPpm(int32_t ppm)
{
    std::lock_guard g(mLock);
    ChangeClock(mClock.back().rate, ppm);
}

void VirtualVantor8::SetClockSettleMs(uint32_t ms)
{
    std::lock_guard g(mLock);
    mSettleMs = ms;
}

uint32_t VirtualVantor8::SampleRate() const
{
    std::lock_guard g(mLock);
    return mClock.back().rate;
}

uint8_t VirtualVantor8::AlternateSetting(uint8_t interfaceNumber) const
{
    std::lock_guard g(mLock);
    auto it = mAlternates.find(interfaceNumber);
    return it == mAlternates.end() ? 0 : it->second;
}

InStreamRecord VirtualVantor8::InStream() const
{
    std::lock_guard g(mLock);
    return mIn;
}

OutStreamRecord VirtualVantor8::OutStream() const
{
    std::lock_guard g(mLock);
    OutStreamRecord r = mOut;
    // Frames from the current one on are trimmed, since more of their packets may arrive and raise
    // the count. Without a port the limit is the largest number, so the whole list stays.
    const uint64_t now = mPort ? mPort->CurrentFrame() : ~uint64_t{0};
    while (!r.perFrame.empty() && r.perFrame.back().first >= now)
        r.perFrame.pop_back();
    return r;
}

void VirtualVantor8::QueueMidiIn(const std::vector<uint8_t>& packets)
{
    FunctionPort* port;
    {
        std::lock_guard g(mLock);
        mMidiInQueue.insert(mMidiInQueue.end(), packets.begin(), packets.end());
        port = mPort;
    }
    // BulkIn answers Nak while the queue is empty, so the port is told that there is data now,
    // again outside the lock.
    if (port)
        port->EndpointReady(mMidiIn);
}

std::vector<uint8_t> VirtualVantor8::MidiOut() const
{
    std::lock_guard g(mLock);
    return mMidiOutRecord;
}

void VirtualVantor8::SetOutRecordLimit(size_t bytes)
{
    std::lock_guard g(mLock);
    mOutRecordLimit = bytes;
    if (mOut.running)
        mOut.bytes.reserve(bytes);
}

void VirtualVantor8::SetLoopback(unsigned inputPair, std::optional<unsigned> outputPair)
{
    std::lock_guard g(mLock);
    // Pairs count in twos: pair 1 is channels 2 and 3. Passing no output pair pulls the cable, and
    // IsochIn goes back to InSignal for that input pair.
    if (outputPair)
        mLoopback[inputPair] = *outputPair;
    else
        mLoopback.erase(inputPair);
}

void VirtualVantor8::SetConverterDelays(const ConverterDelays& delays)
{
    std::lock_guard g(mLock);
    // Remembered apart from mDelays so that a later rate change does not bring back the declared
    // table.
    mDelaysSet = delays;
    mDelays = delays;
}

ConverterDelays VirtualVantor8::Delays() const
{
    std::lock_guard g(mLock);
    return mDelays;
}

// ---- Attachment ------------------------------------------------------------------------------------

void VirtualVantor8::Attached(FunctionPort* port)
{
    std::lock_guard g(mLock);
    mPort = port;
}

// Returns to the unconfigured state and arms the removal fault again, but the clock, the MIDI
// queue and the stream records stay as they were.
void VirtualVantor8::Reset()
{
    std::lock_guard g(mLock);
    mConfiguration = 0;
    mAlternates.clear();
    mRemovalRequested = false;
    StopStreams();
}

void VirtualVantor8::Detached()
{
    std::lock_guard g(mLock);
    StopStreams();
}

void VirtualVantor8::StopStreams()
{
    // The records themselves stay readable; SetInterface clears them when a stream opens again.
    mIn.running = false;
    mOut.running = false;
}

// ---- Clock -----------------------------------------------------------------------------------------

uint64_t VirtualVantor8::CurrentUnit() const
{
    // Gives the first unit of the next frame, so clock changes fall on a frame boundary: frame 10
    // with 8 units per frame gives 88.
    return mPort ? (mPort->CurrentFrame() + 1) * UnitsPerFrame() : 0;
}

uint64_t VirtualVantor8::Cumulative(uint64_t unit) const
{
    // Finds the last segment that starts at or before the unit, then counts sample frames up to
    // it. At 44100 Hz with one unit per frame, unit 1 gives 44, unit 9 gives 396 and unit 10 gives
    // 441: nine packets of 44 frames are followed by one of 45, and no fraction is lost.
    auto it = std::upper_bound(mClock.begin(), mClock.end(), unit,
                               [](uint64_t u, const ClockSegment& s) { return u < s.unit; });
    if (it == mClock.begin())
        return 0;
    const ClockSegment& s = *(it - 1);
    // 128 bits are needed because the numerators grow undivided: at 44100 Hz a 64-bit value would
    // overflow after about 418 million units.
    const unsigned __int128 divisor =
        static_cast<unsigned __int128>(1000 * UnitsPerFrame()) * kPartsPerMillion;
    const unsigned __int128 perUnit = static_cast<unsigned __int128>(s.rate) *
                                      static_cast<uint64_t>(static_cast<int64_t>(kPartsPerMillion) + s.ppm);
    return static_cast<uint64_t>((s.numerator + (unit - s.unit) * perUnit) / divisor);
}

// Units already gone keep the old clock, so what they carried stays consistent.
void VirtualVantor8::ChangeClock(uint32_t rate, int32_t ppm)
{
    ClockSegment& last = mClock.back();
    // Taking the later of the two keeps the segments in ascending order, which the search in
    // Cumulative needs. A second change before the next frame falls on the same unit and
    // overwrites that segment instead of adding an empty one.
    const uint64_t unit = std::max(CurrentUnit(), last.unit);
    if (unit == last.unit)
    {
        last.rate = rate;
        last.ppm = ppm;
        return;
    }
    const unsigned __int128 perUnit =
        static_cast<unsigned __int128>(last.rate) *
        static_cast<uint64_t>(static_cast<int64_t>(kPartsPerMillion) + last.ppm);
    // The new segment carries the undivided sum of the old one, so the fraction of a sample at the
    // change is kept.
    mClock.push_back({unit, last.numerator + (unit - last.unit) * perUnit, rate, ppm});
}

// ---- Control requests ------------------------------------------------------------------------------

Handshake VirtualVantor8::Control(const SetupPacket& setup, UCHAR* data, ULONG& length)
{
    std::lock_guard g(mLock);
    if (mFaults.neverAnswerControl)
        return Handshake::Nak;
    // Bits 5 and 6 hold the request type, 0 for standard and 0x20 for class; the low five bits
    // name the recipient, 0 for the device and 1 for an interface.
    const uint8_t type = setup.bmRequestType & 0x60, recipient = setup.bmRequestType & 0x1F;
    if (type == 0x20)
        return ClassRequest(setup, data, length);
    if (type != 0)
        return Handshake::Stall;
    switch (setup.bRequest)
    {
    case kRequestGetDescriptor:
        return (setup.bmRequestType & 0x80) ? GetDescriptor(setup, data, length) : Handshake::Stall;
    case kRequestSetConfiguration:
    {
        const uint8_t value = static_cast<uint8_t>(setup.wValue);
        // Byte 5 of the configuration descriptor is the value a host must select; 0 returns to the
        // unconfigured state. Either way the alternate settings are cleared and the streams stop.
        const uint8_t ours = mDescriptors.configuration.size() > 5 ? mDescriptors.configuration[5] : 1;
        if (recipient != 0 || (value != 0 && value != ours))
            return Handshake::Stall;
        mConfiguration = value;
        mAlternates.clear();
        StopStreams();
        return Handshake::Ack;
    }
    case kRequestSetInterface:
        if (recipient != 1 || !mConfiguration)
            return Handshake::Stall;
        return SetInterface(static_cast<uint8_t>(setup.wIndex), static_cast<uint8_t>(setup.wValue));
    default:
        return Handshake::Stall;
    }
}

std::vector<uint8_t> VirtualVantor8::ConfigurationNow() const
{
    std::vector<uint8_t> c = mDescriptors.configuration;
    // The first read returns the original block, because GetDescriptor sets mConfigurationRead
    // after calling here. Later reads are longer, with the total length in bytes 2 and 3 adjusted
    // to match.
    if (mFaults.configurationGrowth && mConfigurationRead && c.size() >= 4)
    {
        // A descriptor of a type nobody knows, as a device whose firmware changed under the host.
        std::vector<uint8_t> extra(mFaults.configurationGrowth, 0);
        extra[0] = mFaults.configurationGrowth;
        if (extra.size() > 1)
            extra[1] = 0x41;
        c.insert(c.end(), extra.begin(), extra.end());
        const uint16_t total = static_cast<uint16_t>(c.size());
        c[2] = static_cast<uint8_t>(total);
        c[3] = static_cast<uint8_t>(total >> 8);
    }
    return c;
}

Handshake VirtualVantor8::GetDescriptor(const SetupPacket& setup, UCHAR* data, ULONG& length)
{
    const uint8_t type = static_cast<uint8_t>(setup.wValue >> 8), index = static_cast<uint8_t>(setup.wValue);
    std::vector<uint8_t> answer;
    switch (type)
    {
    case USB_DEVICE_DESCRIPTOR_TYPE:
        answer = mDescriptors.device;
        break;
    case USB_CONFIGURATION_DESCRIPTOR_TYPE:
        if (index != 0)
            return Handshake::Stall;
        answer = ConfigurationNow();
        mConfigurationRead = true;
        break;
    case USB_STRING_DESCRIPTOR_TYPE:
        if (index == 0)
            answer = LanguageDescriptor();
        else if (!mFaults.missingStrings.count(index))
            answer = mDescriptors.StringDescriptorAt(index);
        if (answer.empty())
            return Handshake::Stall;
        break;
    default:
        return Handshake::Stall;
    }
    ULONG n = std::min<ULONG>(length, static_cast<ULONG>(answer.size()));
    if (mFaults.shortDescriptorReads && n > 0)
    {
        --mFaults.shortDescriptorReads;
        --n;
    }
    if (n)
        std::memcpy(data, answer.data(), n);
    // Flipping bit 6 makes the type byte wrong while the length stays right: a device descriptor's
    // 1 becomes 0x41. The counter goes down with each such answer, so the fault wears off.
    if (mFaults.wrongTypeDescriptorReads && n >= 2)
    {
        --mFaults.wrongTypeDescriptorReads;
        data[1] ^= 0x40;
    }
    length = n;
    return Handshake::Ack;
}

Handshake VirtualVantor8::ClassRequest(const SetupPacket& setup, UCHAR* data, ULONG& length)
{
    const bool in = (setup.bmRequestType & 0x80) != 0;
    const uint8_t recipient = setup.bmRequestType & 0x1F;
    // The high byte of wIndex names the clock and the low byte the AudioControl interface.
    if (mFaults.stallClassRequests || recipient != 1 || (setup.wIndex & 0xFF) != mAudioControlInterface ||
        !mClockId || (setup.wIndex >> 8) != mClockId)
        return Handshake::Stall;
    const uint8_t control = static_cast<uint8_t>(setup.wValue >> 8);
    const uint64_t frame = mPort ? mPort->CurrentFrame() : 0;
    std::vector<uint8_t> answer;
    if (!in)
    {
        if (setup.bRequest != kRequestCur || control != kSamplingFrequencyControl || length < 4)
            return Handshake::Stall;
        const uint32_t rate = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
        if (std::find(mRates.begin(), mRates.end(), rate) == mRates.end())
            return Handshake::Stall;
        // Asking for the rate already in use does not disturb the clock. A new rate starts the
        // settling time: at frame 100 with 50 ms, the valid control reads 0 until frame 150.
        if (rate != mClock.back().rate)
        {
            ChangeClock(rate, mClock.back().ppm);
            mClockValidFromFrame = frame + mSettleMs;
            mDelays = mDelaysSet ? *mDelaysSet : DeclaredConverterDelays(rate);
        }
        return Handshake::Ack;
    }
    if (setup.bRequest == kRequestCur && control == kSamplingFrequencyControl)
        PutLe(answer, mClock.back().rate, 4);
    else if (setup.bRequest == kRequestCur && control == kClockValidControl)
        answer.push_back(frame >= mClockValidFromFrame ? 1 : 0);
    else if (setup.bRequest == kRequestRange && control == kSamplingFrequencyControl)
    {
        // A count, then minimum, maximum and step for each rate; equal minimum and maximum with
        // step 0 mean one discrete rate. Two rates make 26 bytes, and a host that asks for 2 bytes
        // gets just the count.
        PutLe(answer, static_cast<uint32_t>(mRates.size()), 2);
        for (uint32_t rate : mRates)
        {
            PutLe(answer, rate, 4);
            PutLe(answer, rate, 4);
            PutLe(answer, 0, 4);
        }
    }
    else
        return Handshake::Stall;
    length = std::min<ULONG>(length, static_cast<ULONG>(answer.size()));
    if (length)
        std::memcpy(data, answer.data(), length);
    return Handshake::Ack;
}

Handshake VirtualVantor8::SetInterface(uint8_t interfaceNumber, uint8_t alternate)
{
    const std::vector<uint8_t>& c = mDescriptors.configuration;
    bool exists = false;
    // The interface and setting must appear together in one interface descriptor; otherwise the
    // request is stalled before anything changes.
    for (size_t pos = 0; pos + 2 <= c.size() && c[pos] >= 2 && !exists; pos += c[pos])
        exists = c[pos + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && c[pos] >= 9 && pos + 4 <= c.size() &&
                 c[pos + 2] == interfaceNumber && c[pos + 3] == alternate;
    if (!exists)
        return Handshake::Stall;
    mAlternates[interfaceNumber] = alternate;
    for (const StreamFormat& s : mStreams)
    {
        if (s.interfaceNumber != interfaceNumber)
            continue;
        const bool on = s.alternate == alternate;
        // A stream opens with the next whole frame: at frame 99 with 8 units per frame, firstFrame
        // is 100 and mInFirstUnit is 800. mInBase is the clock's count at that unit, so the signal
        // index begins at 0.
        const uint64_t firstFrame = mPort ? mPort->CurrentFrame() + 1 : 0;
        if (USB_ENDPOINT_DIRECTION_IN(s.endpoint))
        {
            if (on && !mIn.running)
            {
                mIn = {};
                mIn.running = true;
                mIn.firstFrame = firstFrame;
                mInFirstUnit = firstFrame * UnitsPerFrame();
                mInBase = Cumulative(mInFirstUnit);
            }
            else if (!on)
                mIn.running = false;
        }
        else if (on && !mOut.running)
        {
            mOut = {};
            // The record grows under the lock the bus delivers packets under: its room is taken
            // now, so that no packet waits while what it holds is copied to a larger block.
            mOut.bytes.reserve(mOutRecordLimit);
            mOut.running = true;
            mOutStarted = false;
            mOutConsumedTo = firstFrame * UnitsPerFrame();
            mOutChannels = s.channels;
            mOutBaseSet = false;
            mJackFrames = 0;
            mJack.assign(kJackFrames * mOutChannels, 0);
        }
        else if (!on)
            mOut.running = false;
    }
    return Handshake::Ack;
}

// ---- MIDI ------------------------------------------------------------------------------------------

Handshake VirtualVantor8::BulkIn(UCHAR endpointAddress, UCHAR* data, ULONG& length)
{
    std::lock_guard g(mLock);
    if (endpointAddress != mMidiIn || mFaults.stallMidiIn)
        return Handshake::Stall;
    if (mFaults.neverAnswerMidiIn || mMidiInQueue.empty())
        return Handshake::Nak;
    // What does not fit stays queued: with room for 10 bytes and 12 waiting, 8 go out and 4 stay.
    ULONG n = std::min<ULONG>(length, static_cast<ULONG>(mMidiInQueue.size()));
    if (n >= 4)
        n -= n % 4; // whole event packets only
    std::copy_n(mMidiInQueue.begin(), n, data);
    mMidiInQueue.erase(mMidiInQueue.begin(), mMidiInQueue.begin() + n);
    length = n;
    return Handshake::Ack;
}

Handshake VirtualVantor8::BulkOut(UCHAR endpointAddress, const UCHAR* data, ULONG length)
{
    std::lock_guard g(mLock);
    if (endpointAddress != mMidiOut || mFaults.stallMidiOut)
        return Handshake::Stall;
    if (mFaults.neverAnswerMidiOut)
        return Handshake::Nak;
    mMidiOutRecord.insert(mMidiOutRecord.end(), data, data + length);
    return Handshake::Ack;
}

// ---- Audio -----------------------------------------------------------------------------------------

const VirtualVantor8::StreamFormat* VirtualVantor8::StreamOf(uint8_t endpoint) const
{
    for (const StreamFormat& s : mStreams)
    {
        // Alternate settings of one interface can share an endpoint address, so the selected
        // setting decides which format applies.
        auto it = mAlternates.find(s.interfaceNumber);
        if (s.endpoint == endpoint && it != mAlternates.end() && it->second == s.alternate)
            return &s;
    }
    return nullptr;
}

unsigned VirtualVantor8::UnitsPerPacket(const StreamFormat& s) const
{
    if (mSpeed != Speed::High)
        return 1;
    // At high speed the interval is an exponent: 1 gives one microframe, 3 gives four and 4 gives
    // eight. Longer intervals are held at eight, one packet per frame.
    return s.interval <= 1 ? 1 : s.interval >= 4 ? 8 : 1u << (s.interval - 1);
}

void VirtualVantor8::IsochIn(UCHAR endpointAddress, IsoPacket& packet)
{
    std::lock_guard g(mLock);
    const StreamFormat* s = StreamOf(endpointAddress);
    const uint64_t unit = packet.frame * UnitsPerFrame() + packet.microframe;
    if (!s || !mIn.running || unit < mInFirstUnit)
    {
        packet.length = 0;
        return;
    }
    const uint64_t ordinal = packet.frame - mIn.firstFrame;
    if (!mIn.firstServedFrame)
        mIn.firstServedFrame = packet.frame;
    if (mFaults.removeAfterInFrames && ordinal >= mFaults.removeAfterInFrames && !mRemovalRequested && mPort)
    {
        mRemovalRequested = true;
        mPort->RequestSurpriseRemoval();
    }
    const unsigned span = UnitsPerPacket(*s);
    // The count is the difference of two running totals, so rounding does not build up over
    // packets. The index comes from the clock too: frames that are dropped or faulted away leave a
    // gap in the signal instead of delaying it.
    uint64_t count = Cumulative(unit + span) - Cumulative(unit);
    const uint64_t index = Cumulative(unit) - mInBase;
    if (auto f = mFaults.inFrames.find(ordinal); f != mFaults.inFrames.end())
    {
        if (f->second.kind != InFrameFault::Samples)
        {
            packet.length = 0;
            if (f->second.kind == InFrameFault::PacketError)
                packet.status = f->second.status;
            return;
        }
        // Spreads the asked number of samples over the packets of the frame without losing any: 47
        // over eight packets gives 5, then seven times 6.
        const uint64_t packets = UnitsPerFrame() / span, k = packet.microframe / span, n = f->second.samples;
        count = n * (k + 1) / packets - n * k / packets;
    }
    const uint32_t frameBytes = s->channels * s->subslot;
    // On entry packet.length is the room, on return the bytes used. 45 frames of 6 bytes do not
    // fit in 264 bytes, so 44 are sent and one overflow is counted.
    uint64_t frames = std::min<uint64_t>(count, packet.length / frameBytes);
    if (frames < count)
        ++mIn.overflows;
    const int shift = static_cast<int>(s->subslot) * 8 - 24;
    // The clock frame the inputs sampled what this packet's first frame carries.
    const uint64_t sampled = Cumulative(unit) - std::min<uint64_t>(Cumulative(unit), mDelays.inFrames);
    UCHAR* out = packet.data;
    for (uint64_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < s->channels; ++c)
        {
            // Channel pairs are wired as a unit: with input pair 0 on output pair 1, input
            // channels 0 and 1 carry output channels 2 and 3.
            const auto cable = mLoopback.find(c / 2);
            const uint32_t v = cable == mLoopback.end() ? InSignal(c, index + f)
                                                        : JackSample(cable->second * 2 + c % 2, sampled + f);
            const uint32_t word = shift >= 0 ? v << shift : v >> -shift;
            for (uint32_t b = 0; b < s->subslot; ++b)
                *out++ = static_cast<UCHAR>(word >> (8 * b));
        }
    packet.length = static_cast<ULONG>(frames * frameBytes);
    mIn.sampleFrames += frames;
}

void VirtualVantor8::DrainOut(uint64_t upToUnit)
{
    if (upToUnit <= mOutConsumedTo)
        return;
    // Until the converter starts, time passes without using samples, so the wait is not charged to
    // the FIFO later.
    if (!mOutStarted)
    {
        mOutConsumedTo = upToUnit;
        return;
    }
    for (uint64_t u = mOutConsumedTo; u < upToUnit; ++u)
    {
        const int64_t need = SamplesIn(u);
        if (mOut.fifoLevel < need)
        {
            ++mOut.underruns;
            mOut.fifoLevel = 0;
        }
        else
            mOut.fifoLevel -= need;
    }
    mOutConsumedTo = upToUnit;
}

void VirtualVantor8::KeepForJacks(const StreamFormat& s, const IsoPacket& packet, uint32_t samples)
{
    if (!samples)
        return;
    if (!mOutBaseSet)
    {
        mOutBase = Cumulative(packet.frame * UnitsPerFrame() + packet.microframe);
        mOutBaseSet = true;
    }
    // IsochOut adds to mOut.sampleFrames after this call, so the entry pairs the time with the
    // position of the packet's first frame.
    if (mOut.fetches.size() < mOutRecordLimit / 8)
        mOut.fetches.push_back({platform::Machine::Now(), mOut.sampleFrames});
    const uint32_t frameBytes = s.channels * s.subslot;
    const uint32_t channels = std::min(s.channels, mOutChannels);
    for (uint32_t f = 0; f < samples; ++f, ++mJackFrames)
    {
        // A ring: frame 16384 overwrites frame 0, while mJackFrames keeps the full count so that
        // JackSample can tell what is gone.
        uint32_t* words = mJack.data() + (mJackFrames % kJackFrames) * mOutChannels;
        for (uint32_t c = 0; c < channels; ++c)
            words[c] = Word24(packet.data + f * frameBytes + c * s.subslot, s.subslot);
    }
}

uint32_t VirtualVantor8::JackSample(uint32_t channel, uint64_t at) const
{
    if (!mOutBaseSet || channel >= mOutChannels || at < mOutBase + mDelays.outFrames)
        return 0;
    // Frame k leaves the jack at mOutBase plus the output delay plus k. With a base of 1000 and 85
    // frames each way, an IN packet at clock 1170 sampled its inputs at 1085 and so carries frame
    // 0. Frames not yet received or already overwritten read as silence.
    const uint64_t k = at - mOutBase - mDelays.outFrames;
    if (k >= mJackFrames || mJackFrames - k > kJackFrames)
        return 0;
    return mJack[(k % kJackFrames) * mOutChannels + channel];
}

void VirtualVantor8::IsochOut(UCHAR endpointAddress, IsoPacket& packet)
{
    std::lock_guard g(mLock);
    const StreamFormat* s = StreamOf(endpointAddress);
    if (!s || !mOut.running)
        return;
    const uint64_t unit = packet.frame * UnitsPerFrame() + packet.microframe;
    const uint32_t frameBytes = s->channels * s->subslot;
    const uint32_t samples = packet.length / frameBytes;
    // Recording ends at the limit while counting goes on, so sampleFrames can exceed what bytes
    // holds.
    const size_t keep =
        std::min<size_t>(packet.length, mOutRecordLimit - std::min(mOutRecordLimit, mOut.bytes.size()));
    mOut.bytes.insert(mOut.bytes.end(), packet.data, packet.data + keep);
    if (!mOut.perFrame.empty() && mOut.perFrame.back().first == packet.frame)
        mOut.perFrame.back().second += samples;
    else if (mOut.perFrame.size() < mOutRecordLimit / 8)
        mOut.perFrame.push_back({packet.frame, samples});
    KeepForJacks(*s, packet, samples);
    mOut.sampleFrames += samples;

    // The converter starts once two milliseconds wait in its FIFO, which holds eight.
    const int64_t perMs = mClock.back().rate / 1000;
    // Time up to this packet is drained before its samples are added, and the packet's own span
    // afterwards; adding first would hide an underrun. At 44100 Hz perMs is 44, so the converter
    // starts at 88 samples and the FIFO is cut off at 352.
    DrainOut(unit);
    mOut.fifoLevel += samples;
    if (mOut.fifoLevel > 8 * perMs)
    {
        ++mOut.overruns;
        mOut.fifoLevel = 8 * perMs;
    }
    if (!mOutStarted && mOut.fifoLevel >= 2 * perMs)
    {
        mOutStarted = true;
        mOutConsumedTo = unit;
    }
    DrainOut(unit + UnitsPerPacket(*s));
}
} // namespace vantor8
