// The virtual VANTOR 8 behind the USB stand-in: it answers descriptor, string and class requests
// from a descriptor set (the device's own by default), starts and stops its streams on
// SET_INTERFACE, runs one sample clock with a settable drift, sends a known signal on its IN
// stream, takes in and accounts for what comes on its OUT stream, carries USB-MIDI on its bulk
// endpoints, and can be made to misbehave in the ways a driver must survive.
//
// Its converters sit between the streams and the jacks: a frame of the OUT stream reaches the
// output jacks a fixed number of frames after its place in the stream, and the inputs sample the
// jacks a fixed number of frames before the IN stream carries what they sampled. A cable from an
// output pair to an input pair (the loopback switch) makes the round trip through the device
// exactly the sum of the two delays.
#pragma once

#include "Platform/Usb/SimulatedFunction.h"
#include "Simulation/Vantor8/Vantor8Descriptors.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace vantor8
{
// The IN stream's signal: channel c's sample number k, 24 bits. The low 22 bits count the
// samples, the top two name the channel, so a lost, doubled or reordered frame shows as a jump.
constexpr uint32_t InSignal(unsigned channel, uint64_t index)
{
    return static_cast<uint32_t>((index & 0x3FFFFF) | (static_cast<uint64_t>(channel & 3) << 22));
}

// What one IN frame (eight packets at high speed) does instead of carrying the signal.
struct InFrameFault
{
    enum Kind
    {
        PacketError, // every packet fails with `status`
        ZeroLength,  // every packet comes back empty
        Samples,     // the frame carries `samples` sample frames instead of the clock's count
    } kind = PacketError;
    uint32_t samples = 0;
    USBD_STATUS status = USBD_STATUS_ISO_TD_ERROR;
};

// The frames the product declares its converters add, each way, at a rate: the driver reports them
// in its latencies, so the virtual device delays by the same amount and its delay is known.
struct ConverterDelays
{
    uint32_t outFrames = 0; // OUT stream to the output jacks
    uint32_t inFrames = 0;  // input jacks to the IN stream
};
ConverterDelays DeclaredConverterDelays(uint32_t rate);

struct Vantor8Faults
{
    uint32_t shortDescriptorReads = 0;     // the next n descriptor answers are one byte short
    uint32_t wrongTypeDescriptorReads = 0; // the next n descriptor answers carry a wrong bDescriptorType
    std::set<uint8_t> missingStrings;      // string descriptors that STALL
    uint8_t configurationGrowth = 0;       // after its first read the configuration grows by so many bytes
    bool neverAnswerControl = false;       // NAK every control request, forever
    bool stallClassRequests = false;
    bool neverAnswerMidiOut = false;
    bool neverAnswerMidiIn = false;
    bool stallMidiOut = false;
    bool stallMidiIn = false;
    // IN frames counted from the stream's first frame (0) that misbehave.
    std::map<uint64_t, InFrameFault> inFrames;
    // Pulls the device out once the IN stream has sent so many frames; 0 never.
    uint64_t removeAfterInFrames = 0;
};

struct InStreamRecord
{
    bool running = false;
    uint64_t firstFrame = 0;   // bus frame of the stream's first packet
    uint64_t firstServedFrame = 0; // bus frame of the first packet the host asked for
    uint64_t sampleFrames = 0; // sample frames sent
    uint64_t overflows = 0;    // packets too small for what the clock produced
};

struct OutStreamRecord
{
    bool running = false;
    uint64_t sampleFrames = 0; // sample frames received
    uint64_t underruns = 0;    // microframes the converter found too little in the FIFO
    uint64_t overruns = 0;     // packets that did not fit into the FIFO
    int64_t fifoLevel = 0;     // sample frames waiting in the FIFO
    // Bus frame and sample frames received in it, for every frame the bus has finished: the
    // controller reads a frame's data before the frame, the device gets it during the frame.
    // Both lists stop at an eighth of the record limit in entries; they grow in blocks, never by
    // copying what they hold, since they grow under the lock the bus delivers packets under.
    std::deque<std::pair<uint64_t, uint32_t>> perFrame;
    // Per packet that carried samples: the kernel clock when the host controller fetched it and
    // the stream's sample frame it starts with.
    std::deque<std::pair<int64_t, uint64_t>> fetches;
    // What arrived, as sent, up to the limit; room for all of it is taken as the stream starts.
    std::vector<uint8_t> bytes;
};

class VirtualVantor8 : public platform::usb::SimulatedFunction
{
public:
    explicit VirtualVantor8(DescriptorSet descriptors = Vantor8Descriptors(),
                            platform::usb::Speed speed = platform::usb::Speed::High);

    // ---- Test controls; any thread ----
    void SetFaults(const Vantor8Faults& faults);
    Vantor8Faults Faults() const;
    // The clock runs at the nominal rate times (1 + ppm / 1e6) from the current frame on.
    void SetClockPpm(int32_t ppm);
    // CLOCK_VALID reads 0 for this long after a rate change.
    void SetClockSettleMs(uint32_t ms);
    uint32_t SampleRate() const;
    uint8_t AlternateSetting(uint8_t interfaceNumber) const;
    InStreamRecord InStream() const;
    OutStreamRecord OutStream() const;
    // Device-to-host USB-MIDI event packets, sent as the host reads them.
    void QueueMidiIn(const std::vector<uint8_t>& packets);
    std::vector<uint8_t> MidiOut() const;
    // The limit of OutStreamRecord::bytes (and of its fetch and per-frame lists, in entries, / 8).
    void SetOutRecordLimit(size_t bytes);
    // Cables output pair `outputPair` (channels 2p, 2p + 1) to input pair `inputPair`; none unplugs
    // it and the input hears its own signal again.
    void SetLoopback(unsigned inputPair, std::optional<unsigned> outputPair);
    // The declared delays of the current rate until set; a rate change takes them back to those.
    void SetConverterDelays(const ConverterDelays& delays);
    ConverterDelays Delays() const;

    // ---- The function ----
    platform::usb::Speed GetSpeed() const override { return mSpeed; }
    void Attached(platform::usb::FunctionPort* port) override;
    void Reset() override;
    void Detached() override;
    platform::usb::Handshake Control(const platform::usb::SetupPacket& setup, UCHAR* data,
                                     ULONG& length) override;
    platform::usb::Handshake BulkIn(UCHAR endpointAddress, UCHAR* data, ULONG& length) override;
    platform::usb::Handshake BulkOut(UCHAR endpointAddress, const UCHAR* data, ULONG length) override;
    void IsochIn(UCHAR endpointAddress, platform::usb::IsoPacket& packet) override;
    void IsochOut(UCHAR endpointAddress, platform::usb::IsoPacket& packet) override;

private:
    struct StreamFormat
    {
        uint8_t interfaceNumber = 0;
        uint8_t alternate = 0;
        uint8_t endpoint = 0;
        uint8_t interval = 1;
        uint32_t channels = 0;
        uint32_t subslot = 0;
    };
    // One stretch of the clock at one rate and drift, from `unit` on.
    struct ClockSegment
    {
        uint64_t unit;
        unsigned __int128 numerator; // sample frames since the first segment, times the divisor
        uint32_t rate;
        int32_t ppm;
    };

    void ParseDescriptors();
    platform::usb::Handshake GetDescriptor(const platform::usb::SetupPacket& setup, UCHAR* data,
                                           ULONG& length);
    platform::usb::Handshake ClassRequest(const platform::usb::SetupPacket& setup, UCHAR* data,
                                          ULONG& length);
    platform::usb::Handshake SetInterface(uint8_t interfaceNumber, uint8_t alternate);
    std::vector<uint8_t> ConfigurationNow() const;
    const StreamFormat* StreamOf(uint8_t endpoint) const;
    unsigned UnitsPerPacket(const StreamFormat& s) const;
    void StopStreams();

    // Clock, in units of microframes (high speed) or frames (full speed).
    unsigned UnitsPerFrame() const { return mSpeed == platform::usb::Speed::High ? 8 : 1; }
    uint64_t CurrentUnit() const;
    uint64_t Cumulative(uint64_t unit) const;
    uint32_t SamplesIn(uint64_t unit) const
    {
        return static_cast<uint32_t>(Cumulative(unit + 1) - Cumulative(unit));
    }
    void ChangeClock(uint32_t rate, int32_t ppm);
    void DrainOut(uint64_t upToUnit);
    void KeepForJacks(const StreamFormat& s, const platform::usb::IsoPacket& packet, uint32_t samples);
    // What output channel `channel` carries at the jacks at absolute clock frame `at`; 0 before the
    // stream's first frame got there and once it is forgotten.
    uint32_t JackSample(uint32_t channel, uint64_t at) const;

    const DescriptorSet mDescriptors;
    const platform::usb::Speed mSpeed;
    mutable std::mutex mLock;
    platform::usb::FunctionPort* mPort = nullptr;
    Vantor8Faults mFaults;
    bool mConfigurationRead = false;

    uint8_t mAudioControlInterface = 0;
    uint8_t mClockId = 0;
    std::vector<StreamFormat> mStreams;
    uint8_t mMidiIn = 0, mMidiOut = 0;
    std::vector<uint32_t> mRates;
    std::map<uint8_t, uint8_t> mAlternates;
    uint8_t mConfiguration = 0;

    std::vector<ClockSegment> mClock;
    uint32_t mSettleMs = 0;
    uint64_t mClockValidFromFrame = 0;

    InStreamRecord mIn;
    uint64_t mInFirstUnit = 0;
    uint64_t mInBase = 0; // Cumulative at the IN stream's first unit
    bool mRemovalRequested = false;

    OutStreamRecord mOut;
    bool mOutStarted = false; // the FIFO was filled up to its start level
    uint64_t mOutConsumedTo = 0;
    size_t mOutRecordLimit = 4u << 20;

    // The output jacks: the OUT stream's last frames as 24-bit words, kept for as long as any
    // cable may still want them.
    std::map<unsigned, unsigned> mLoopback; // input pair -> output pair
    std::optional<ConverterDelays> mDelaysSet;
    ConverterDelays mDelays;
    uint32_t mOutChannels = 0;
    uint64_t mOutBase = 0;     // absolute clock frame of the OUT stream's first frame
    bool mOutBaseSet = false;
    uint64_t mJackFrames = 0;    // stream frames kept so far; frame k sits at k % its length
    std::vector<uint32_t> mJack; // a ring of mOutChannels words per frame

    std::deque<uint8_t> mMidiInQueue;
    std::vector<uint8_t> mMidiOutRecord;
};
} // namespace vantor8
