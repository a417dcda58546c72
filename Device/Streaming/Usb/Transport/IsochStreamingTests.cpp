/*
 * Runs the isochronous transport against a simulated device, bus and clock, and judges the streams
 * from both ends: what the transport's callbacks reported and what the device counted as sent and
 * received. StreamClient supplies an OUT ramp and records each callback under one lock, so a test
 * can read its counters while the streams run. The fixtures plug in and configure a device and set
 * its rate. A test then starts the streams, moves the virtual time on and compares. Faults and
 * clock deviations are set after the plug and before the time at which they must act. Tests that
 * end a stream also check that no transfer or owner reference is left behind.
 */
#include "Device/Streaming/Usb/Transport/TransportTestSupport.h"

#include "Simulation/Vantor8/DescriptorCatalogue.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

using namespace transport::testing;
using platform::Machine;
using platform::usb::Speed;

namespace
{
// With three-byte samples an IN sample frame takes 2 * 3 = 6 bytes and an OUT sample frame 4 * 3 =
// 12.
constexpr ULONG kInChannels = 2;
constexpr ULONG kOutChannels = 4;
constexpr ULONG kSubslot = 3;

// Little-endian and without sign extension: the bytes 01 02 03 give 0x030201. The top eight bits
// stay zero, which lets the result be compared directly with a masked counter.
uint32_t Sample24(const UCHAR* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
}

// The device core's side of the streams: a ramp for every OUT transfer, and a check that the
// IN signal arrives without a lost, doubled or reordered sample.
class StreamClient
{
public:
    // One record for each Captured call. The samples themselves are not kept, only whether they
    // were all zero; a call without a buffer also counts as silent.
    struct Capture
    {
        ULONG startFrame;
        ULONG samples;
        ULONG streamIndex;
        ULONG flags;
        ULONG outSamples;
        bool silent;
    };

    // Returns a copy made under the lock, so a test can walk it while further callbacks append to
    // the original.
    std::vector<Capture> Captures()
    {
        std::lock_guard g(mLock);
        return mCaptures;
    }
    size_t CaptureCount()
    {
        std::lock_guard g(mLock);
        return mCaptureCount;
    }
    uint64_t SignalBreaks()
    {
        std::lock_guard g(mLock);
        return mBreaks;
    }
    int StreamErrors()
    {
        std::lock_guard g(mLock);
        return mErrors;
    }
    NTSTATUS LastError()
    {
        std::lock_guard g(mLock);
        return mLastError;
    }
    // Empty until the first Fill, since any number, zero included, could be a real start frame.
    std::optional<ULONG> FirstFill()
    {
        std::lock_guard g(mLock);
        return mFirstFill;
    }
    // Sample counts of stream 0 by start frame. They are recorded even with KeepCaptures(false),
    // so a long run can still compare IN and OUT sizes frame by frame.
    std::map<ULONG, ULONG> InSizes()
    {
        std::lock_guard g(mLock);
        return mInSizes;
    }
    int LagChanges()
    {
        std::lock_guard g(mLock);
        return mLagChanges;
    }
    // This flag and the next are written without the lock, so they are set before Start, while no
    // callback can be reading them.
    void KeepCaptures(bool keep) { mKeep = keep; }
    void CheckSignal(bool check) { mCheckSignal = check; }
    // Runs inside the transport's report of a stream error, after it is counted.
    std::function<void()> onError;

    NTSTATUS Start(UsbTransport& t, ULONG warmUp)
    {
        // Each callback is followed by its context; Fill and RenderDone share the first one. The
        // transport keeps using these pointers, so a client has to outlive the streams and any
        // late completions.
        return t.StartStreaming({&StreamClient::Fill, &StreamClient::RenderDone, this, &StreamClient::Captured,
                                 this, &StreamClient::Error, this, &StreamClient::LagChanged, this, warmUp});
    }

private:
    // Writes one ramp value per sample frame, the same in all four channels, and hands back a
    // pointer into the client's own memory instead of filling a buffer of the transport's.
    static void Fill(PVOID context, ULONG startFrame, ULONG samples, ULONG streamIndex, PUCHAR* buffer, ULONG,
                     ULONG, ULONG)
    {
        auto* self = static_cast<StreamClient*>(context);
        std::lock_guard g(self->mLock);
        // Only the first call sets it, so it keeps the frame at which the warm-up gave way to real
        // data.
        if (!self->mFirstFill)
            self->mFirstFill = startFrame;
        // The slots are reused every 32 frames, well beyond the 15 transfers that the largest lag
        // target puts in flight, so a slot is not overwritten while its transfer is pending. As 32
        // divides 2^32, the rotation also continues unbroken when the frame number wraps:
        // 0xFFFFFFFF takes slot 31 and 0 takes slot 0.
        auto& own = self->mOut[startFrame % self->mOut.size()];
        PUCHAR p = own.data();
        // The second condition ends the fill at the slot's end: 16 * 84 = 1344 bytes hold 112
        // sample frames of 12 bytes, against about 44 in a millisecond at 44.1 kHz.
        for (ULONG s = 0; s < samples && (s + 1) * kOutChannels * kSubslot <= own.size(); ++s)
        {
            // The ramp goes on from one transfer to the next and wraps at 24 bits, from 0xFFFFFF
            // to 0.
            const uint32_t v = self->mRamp++ & 0xFFFFFF;
            for (ULONG c = 0; c < kOutChannels; ++c)
            {
                *p++ = static_cast<UCHAR>(v);
                *p++ = static_cast<UCHAR>(v >> 8);
                *p++ = static_cast<UCHAR>(v >> 16);
            }
        }
        *buffer = own.data();
        (void)streamIndex;
    }

    // Nothing to give back: the buffers are slots of mOut and are reused in rotation.
    static void RenderDone(PVOID, ULONG, ULONG, ULONG, PUCHAR) {}

    // Counts every call, then records it, then checks the signal. The early return for the signal
    // check comes last, so calls without data are still counted and recorded.
    static void Captured(PVOID context, ULONG startFrame, ULONG samples, ULONG streamIndex, PUCHAR buffer,
                         ULONG flags, ULONG outSamples, LONGLONG)
    {
        auto* self = static_cast<StreamClient*>(context);
        std::lock_guard g(self->mLock);
        ++self->mCaptureCount;
        bool silent = true;
        // Ends at the first byte that is not zero. A null buffer skips the loop and leaves silent
        // true.
        for (ULONG s = 0; buffer && s < samples * kInChannels * kSubslot && silent; ++s)
            silent = buffer[s] == 0;
        if (self->mKeep)
            self->mCaptures.push_back({startFrame, samples, streamIndex, flags, outSamples, silent});
        // Stream 0 alone, because a second capture stream reports the same start frames and would
        // overwrite the entry.
        if (streamIndex == 0)
            self->mInSizes[startFrame] = samples;
        if (!self->mCheckSignal || !buffer || streamIndex != 0)
            return;
        for (ULONG s = 0; s < samples; ++s)
        {
            // Reads the first channel of each two-channel sample frame, so a stream of another
            // width must be run with CheckSignal(false).
            const uint32_t v = Sample24(buffer + s * kInChannels * kSubslot);
            // The device's ramp wraps at 22 bits, so 0x3FFFFF is followed by 0. The very first
            // sample has no predecessor and is accepted whatever its value, which lets the reports
            // begin in mid-ramp after the warm-up.
            if (self->mHaveLast && v != ((self->mLast + 1) & 0x3FFFFF))
                ++self->mBreaks;
            // Moved on even after a break, so one gap counts once: 10, 12, 13 gives a single
            // break. A run of substituted zeros breaks at nearly every sample, which is why tests
            // that provoke silence turn the check off.
            self->mLast = v;
            self->mHaveLast = true;
        }
    }

    static void Error(PVOID context, NTSTATUS reason, ULONG, ULONG)
    {
        auto* self = static_cast<StreamClient*>(context);
        {
            // The lock is given up before onError runs. That hook may block for a long time, and
            // the test must still be able to call the getters meanwhile.
            std::lock_guard g(self->mLock);
            ++self->mErrors;
            self->mLastError = reason;
        }
        if (self->onError)
            self->onError();
    }

    static void LagChanged(PVOID context, LONGLONG, ULONG, ULONG)
    {
        auto* self = static_cast<StreamClient*>(context);
        std::lock_guard g(self->mLock);
        ++self->mLagChanges;
    }

    // Guards the ramp, the records and the counters below. The two flags and onError are outside
    // it and are set before the streams start.
    std::mutex mLock;
    std::array<std::array<UCHAR, 16 * 84>, 32> mOut{};
    uint32_t mRamp = 0;
    std::optional<ULONG> mFirstFill;
    std::vector<Capture> mCaptures;
    size_t mCaptureCount = 0;
    std::map<ULONG, ULONG> mInSizes;
    bool mKeep = true;
    bool mCheckSignal = true;
    bool mHaveLast = false;
    uint32_t mLast = 0;
    uint64_t mBreaks = 0;
    int mErrors = 0;
    // Holds the latest reason only; STATUS_SUCCESS means that no error has been reported yet.
    NTSTATUS mLastError = STATUS_SUCCESS;
    int mLagChanges = 0;
};

// Gives the tests a configured device and a recording client, plus two views of the outcome: the
// transport's own in-flight counters and the sizes the device received.
class StreamingTest : public TransportTest
{
protected:
    // The default machine, whose clock moves when a test advances it. LateCompletionTest overrides
    // this to get a clock that runs on by itself.
    platform::MachineOptions Options() const override { return {}; }

    void TearDown() override
    {
        // A test that leaves early through an ASSERT may still be streaming. The stop comes before
        // the base class takes its objects down and before the client, which the callbacks point
        // to, is destroyed. The pointer is null if nothing was plugged in.
        if (transport)
            transport->StopStreaming();
        TransportTest::TearDown();
    }

    // The VANTOR 8 configured the way the device core does it, its rate set.
    void Ready(vantor8::DescriptorSet descriptors = vantor8::Vantor8Descriptors(),
               platform::usb::BusOptions bus = {}, ULONG rate = 44100,
               EndpointRecord record = StreamingRecord())
    {
        // Plugging in comes first because the tests reach the device and the transport through
        // what it sets up; faults and clock deviations therefore follow Ready.
        Plug(std::move(descriptors), Speed::High, bus);
        ASSERT_EQ(Configure(record), STATUS_SUCCESS);
        ASSERT_EQ(transport->SetSampleRateUac2(rate, true), STATUS_SUCCESS);
    }

    // Adds up the transport's own counters over its pipes. Tests set it beside
    // bus->PendingRequests and owner->Held, which count the same transfers independently, so a
    // counter that drifts shows up as a disagreement.
    LONG InFlight()
    {
        LONG n = 0;
        for (ULONG i = 0; i < transport->GetPipeCount(); ++i)
        {
            // Zeroed for each pipe, so no count from the previous pipe can be added twice.
            UsbTransport::PipeSummary p{};
            transport->GetPipe(i, &p);
            n += p.inFlight;
        }
        return n;
    }

    // Sample frames the device received in each bus frame, from `from` on.
    std::map<uint64_t, uint32_t> OutSizes(uint64_t from = 0)
    {
        // Keyed by bus frame for lookup against the IN sizes. Should a frame occur twice, the
        // later entry stands.
        std::map<uint64_t, uint32_t> sizes;
        for (auto [frame, samples] : device->OutStream().perFrame)
            if (frame >= from)
                sizes[frame] = samples;
        return sizes;
    }

    StreamClient client;
};

// ---- Pure rules ----------------------------------------------------------------------------------

TEST(IsochRules, OutSamplesSpreadOverThePacketsOfAFrame)
{
    struct Case
    {
        ULONG samples;
        std::vector<ULONG> sizes;
    };
    // The sizes must add up to the samples and differ by at most one. 44 over 8 is 8 * 5 + 4, so
    // four packets carry 6 and four carry 5. A high-speed frame has eight packets, a full-speed
    // frame one, which then takes all 44.
    const Case cases[] = {
        {44, {6, 6, 5, 6, 5, 6, 5, 5}},
        {45, {6, 6, 6, 6, 5, 6, 5, 5}},
        {48, {6, 6, 6, 6, 6, 6, 6, 6}},
        {0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {44, {44}},
        {7, {2, 2, 2, 1}},
        {46, {6, 6, 6, 6, 6, 6, 5, 5}},
    };
    // 84 bytes / 12 bytes per sample frame = 7 sample frames in a packet.
    const ULONG vantorOutMaximum = 84 / (kOutChannels * kSubslot);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.samples << " over " << c.sizes.size());
        std::vector<ULONG> sizes(c.sizes.size());
        UsbTransport::SpreadSamples(c.samples, static_cast<ULONG>(sizes.size()), sizes.data());
        EXPECT_EQ(sizes, c.sizes);
        for (ULONG s : sizes)
        {
            // The limit is that of a microframe packet, so it applies to the eight-packet cases
            // alone; the single packet of 44 would exceed it.
            if (sizes.size() == 8)
            {
                EXPECT_LE(s, vantorOutMaximum);
            }
        }
    }
}

TEST(IsochRules, TheLagTargetSetsTheTransfersInFlight)
{
    // The results follow lag + 7 with a ceiling of 15: 1 gives 8, 3 gives 10, 8 gives 15 and 12
    // still 15. Zero and negative targets stand for the default of 5 and so give 12.
    const std::pair<LONGLONG, ULONG> table[] = {{-1, 12}, {0, 12}, {1, 8},  {3, 10},
                                                {5, 12},  {8, 15}, {12, 15}};
    for (auto [lag, transfers] : table)
        EXPECT_EQ(UsbTransport::DataTransfersFor(lag), transfers) << lag;
}

TEST(IsochRules, FeedbackValuesDecodeForBothSpeedsAndAreRefusedOutOfRangeOrWrongLength)
{
    struct Case
    {
        ULONG nominal;
        std::vector<UCHAR> value;
        bool accepted;
        ULONG measured;
    };
    // Three bytes of 10.14 samples per frame, so the rate is value * 1000 / 16384. 44 and 1639
    // give 44100.04, hence 44100, while 1638 gives 44099.98 and is cut to 44099: the decoder
    // truncates.
    auto fullSpeed = [](ULONG whole, ULONG fraction)
    {
        const ULONG v = whole << 14 | fraction;
        return std::vector<UCHAR>{static_cast<UCHAR>(v), static_cast<UCHAR>(v >> 8),
                                  static_cast<UCHAR>(v >> 16)};
    };
    // Four bytes of 16.16 samples per microframe, so the rate is value * 8000 / 65536. 5 and
    // 0x8000 are 5.5 samples, or 44000 Hz.
    auto highSpeed = [](ULONG whole, ULONG fraction)
    {
        const ULONG v = whole << 16 | fraction;
        return std::vector<UCHAR>{static_cast<UCHAR>(v), static_cast<UCHAR>(v >> 8),
                                  static_cast<UCHAR>(v >> 16), static_cast<UCHAR>(v >> 24)};
    };
    // The full-speed rows fix both edges of the accepted range at 44.1 kHz: from 42 samples up to
    // just under 47. The last three rows have lengths of 2, 5 and 0 bytes, which fit neither
    // format.
    const Case cases[] = {
        {44100, fullSpeed(44, 1639), true, 44100},
        {44100, fullSpeed(44, 1638), true, 44099},
        {44100, fullSpeed(42, 0), true, 42000},
        {44100, fullSpeed(46, 16383), true, 46999},
        {44100, fullSpeed(41, 16383), false, 0},
        {44100, fullSpeed(47, 0), false, 0},
        {48000, highSpeed(6, 0), true, 48000},
        {48000, highSpeed(5, 0x8000), true, 44000},
        {44100, highSpeed(5, 0x8334), true, 44100},
        {48000, highSpeed(7, 0), false, 0},
        {48000, highSpeed(4, 0xFFFF), false, 0},
        {48000, {0x00, 0x00}, false, 0},
        {48000, {0x00, 0x00, 0x06, 0x00, 0x00}, false, 0},
        {48000, {}, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.nominal << " length " << c.value.size() << " expects " << c.measured);
        ULONG measured = 0, fraction = 0;
        // No speed is passed in: the length of the value is what tells the two formats apart. For
        // the empty row data() may be null, so the length has to be looked at before the bytes.
        const bool accepted = UsbTransport::DecodeFeedback(
            c.nominal, c.value.data(), static_cast<ULONG>(c.value.size()), &measured, &fraction);
        EXPECT_EQ(accepted, c.accepted);
        if (accepted)
        {
            EXPECT_EQ(measured, c.measured);
            // The part of the rate beyond whole samples per millisecond: 44100 Hz is 44 per frame
            // with 100 left over each second.
            EXPECT_EQ(fraction, measured % 1000);
        }
    }
}

// ---- Start, warm-up, stop ------------------------------------------------------------------------

TEST_F(StreamingTest, TheLagTargetSetsTheTransfersThatAreInFlight)
{
    Ready();
    // The three rounds share one configured device, so each start after the first also shows that
    // the stop before it left the transport ready to start again.
    for (auto [lag, transfers] : {std::pair<LONGLONG, ULONG>{0, 12}, {3, 10}, {8, 15}})
    {
        SCOPED_TRACE(lag);
        transport->SetLagTarget(lag);
        // STATUS_PENDING is the successful answer of a start: the streams then run until they are
        // stopped or an error ends them.
        ASSERT_EQ(client.Start(*transport, 170), STATUS_PENDING);
        EXPECT_EQ(transport->GetDataTransfers(), transfers);
        EXPECT_EQ(InFlight(), static_cast<LONG>(transfers)); // the master alone during the warm-up
        EXPECT_EQ(bus->PendingRequests(physical), transfers);
        // Each transfer in flight holds one reference on the owner, which keeps the owner from
        // going away beneath a completion.
        EXPECT_EQ(owner->Held(), static_cast<LONG>(transfers));
        transport->StopStreaming();
        EXPECT_EQ(InFlight(), 0);
        EXPECT_EQ(owner->Held(), 0);
    }
}

TEST_F(StreamingTest, TheStreamingInterfacesAreSelectedOnlyWhileTheStreamsRun)
{
    Ready();
    EXPECT_EQ(device->AlternateSetting(vantor8::kCaptureInterface), 0);
    ASSERT_EQ(client.Start(*transport, 170), STATUS_PENDING);
    EXPECT_EQ(device->AlternateSetting(vantor8::kRenderInterface), 1);
    EXPECT_EQ(device->AlternateSetting(vantor8::kCaptureInterface), 1);
    // Exact because the clock has not moved since the start: the first transfer is scheduled eight
    // frames ahead of the bus.
    EXPECT_EQ(transport->GetFirstStartFrame(), bus->CurrentFrame() + 8);
    transport->StopStreaming();
    EXPECT_EQ(device->AlternateSetting(vantor8::kRenderInterface), 0);
    EXPECT_EQ(device->AlternateSetting(vantor8::kCaptureInterface), 0);
}

TEST_F(StreamingTest, TheWarmUpSendsItsSilentCyclesBeforeTheSlaveStartsAndReportsNothing)
{
    Ready();
    transport->SetLagTarget(3); // 10 transfers in flight: 170 warm-up transfers are 17 cycles
    ASSERT_EQ(client.Start(*transport, 170), STATUS_PENDING);
    const ULONG first = transport->GetFirstStartFrame();

    // Eight frames until the first transfer's frame and then the 170 of the warm-up.
    Machine::AdvanceMs(8 + 170);
    EXPECT_EQ(client.CaptureCount(), 0u);
    // A Fill may already have been made for frame first + 170, as OUT transfers are queued ahead
    // of the bus. What must not happen is a Fill for an earlier frame.
    EXPECT_FALSE(client.FirstFill().has_value() && *client.FirstFill() < first + 170);
    EXPECT_TRUE(device->OutStream().perFrame.empty());

    Machine::AdvanceMs(40);
    const auto captures = client.Captures();
    ASSERT_FALSE(captures.empty());
    // The first report, the first Fill and the first OUT data on the bus must all name the same
    // frame, 170 after the start. Any difference would shift the OUT stream against the IN stream.
    EXPECT_EQ(captures.front().startFrame, first + 170);
    ASSERT_TRUE(client.FirstFill().has_value());
    EXPECT_EQ(*client.FirstFill(), first + 170);
    const auto out = device->OutStream().perFrame;
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front().first, first + 170);
    EXPECT_EQ(client.StreamErrors(), 0);
    EXPECT_EQ(client.SignalBreaks(), 0u);
}

TEST_F(StreamingTest, AnOutMasterSendsSilenceThroughItsWarmUp)
{
    vantor8::DescriptorSet set = vantor8::ExplicitFeedbackDevice(vantor8::AudioClass::Uac2);
    set.sampleRates = {44100};
    EndpointRecord record = StreamingRecord({{1, 1}});
    record.feedbackEnabled = 1;
    Plug(set, Speed::High);
    device->feedbackEndpoint = 0x82;
    device->feedbackValue = [](uint64_t)
    {
        // 44100 / 8000 = 5.5125 samples per microframe; times 65536 and cut to an integer this is
        // 361267, or 0x58333, sent lowest byte first.
        const ULONG v = static_cast<ULONG>(44100.0 / 8000 * 65536);
        return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                    static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    };
    ASSERT_EQ(Configure(record), STATUS_SUCCESS);
    ASSERT_EQ(transport->SetSampleRateUac2(44100, true), STATUS_SUCCESS);
    transport->SetLagTarget(3);
    client.CheckSignal(false);
    ASSERT_EQ(client.Start(*transport, 170), STATUS_PENDING);
    const ULONG first = transport->GetFirstStartFrame();
    Machine::AdvanceMs(8 + 300);

    EXPECT_TRUE(transport->IsFeedbackValid());
    EXPECT_EQ(client.StreamErrors(), 0);
    // Every frame before the 170th carried silence; the ramp begins with it.
    const auto record2 = device->OutStream();
    ASSERT_GT(record2.perFrame.size(), 200u);
    EXPECT_EQ(record2.perFrame.front().first, first);
    // The received bytes lie end to end without frame marks, so the position of a frame is the sum
    // of the sizes before it.
    size_t offset = 0;
    for (auto [frame, samples] : record2.perFrame)
    {
        const size_t bytes = samples * 2 * kSubslot;
        bool zero = true;
        for (size_t b = 0; b < bytes; ++b)
            zero = zero && record2.bytes[offset + b] == 0;
        // Silence is demanded of the warm-up frames only; where the real data begins is settled by
        // the first Fill below.
        if (frame < first + 170)
        {
            EXPECT_TRUE(zero) << frame - first;
        }
        // Advanced for every frame, checked or not, or the following frames would be read from the
        // wrong place.
        offset += bytes;
    }
    ASSERT_TRUE(client.FirstFill().has_value());
    EXPECT_EQ(*client.FirstFill(), first + 170);
    EXPECT_GT(client.CaptureCount(), 0u); // the OUT master reports its transfers without data
}

TEST_F(StreamingTest, AnOutMasterSizesItsPacketsFromTheFeedbackEndpoint)
{
    struct Case
    {
        Speed speed;
        int ppm;
    };
    for (const Case& c : {Case{Speed::High, 200}, Case{Speed::High, -200}, Case{Speed::Full, 200}})
    {
        SCOPED_TRACE(testing::Message() << (c.speed == Speed::High ? "high speed " : "full speed ") << c.ppm);
        vantor8::AudioFunction f;
        vantor8::AudioStream render;
        render.channels = 2;
        render.explicitFeedback = true;
        // With two channels of three bytes, 42 bytes are 7 sample frames for a microframe and 288
        // bytes are 48 for a full-speed frame. Both leave room above the 5.5 and 44.1 needed on
        // average.
        render.maxPacketSize = c.speed == Speed::High ? 42 : 288;
        f.streams = {render};
        vantor8::DescriptorSet set = vantor8::MakeDescriptorSet(vantor8::Vantor8DeviceFields(), {f});
        set.sampleRates = {44100};
        Plug(set, c.speed);
        // 200 ppm are 8.82 Hz at 44.1 kHz, so the device runs at 44108.82 or 44091.18 Hz.
        const double rate = 44100.0 * (1 + c.ppm / 1e6);
        device->feedbackEndpoint = 0x82;
        // Refers to locals of this iteration, so the streams are stopped before it ends.
        device->feedbackValue = [&](uint64_t)
        {
            // 16.16 samples per microframe at high speed, 10.14 samples per frame at full speed.
            const bool high = c.speed == Speed::High;
            const auto v = static_cast<ULONG>(high ? rate / 8000 * 65536 : rate / 1000 * 16384);
            std::vector<uint8_t> bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                       static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
            // At full speed the value is about 44.1 * 16384 = 722,700, which fits in three bytes;
            // the byte dropped here is zero.
            bytes.resize(high ? 4 : 3);
            return bytes;
        };
        // The device must consume at the rate its feedback announces. With the two apart, its FIFO
        // would run empty or over even if the transport followed the feedback exactly.
        device->SetClockPpm(c.ppm);
        EndpointRecord record = StreamingRecord({{1, 1}});
        record.feedbackEnabled = 1;
        ASSERT_EQ(Configure(record), STATUS_SUCCESS);
        ASSERT_EQ(transport->SetSampleRateUac2(44100, true), STATUS_SUCCESS);
        StreamClient watched;
        watched.KeepCaptures(false);
        watched.CheckSignal(false);
        ASSERT_EQ(watched.Start(*transport, 170), STATUS_PENDING);
        Machine::AdvanceMs(5000);

        EXPECT_TRUE(transport->IsFeedbackValid());
        EXPECT_NEAR(transport->GetMeasuredRate(), rate, 1.0);
        const auto out = device->OutStream();
        EXPECT_EQ(out.underruns, 0u);
        EXPECT_EQ(out.overruns, 0u);
        // Over the last four seconds the OUT stream carried what the device's clock took, to the
        // measured rate's resolution of one hertz.
        const uint64_t from = transport->GetFirstStartFrame() + 800, to = from + 4000;
        uint64_t sent = 0;
        for (auto [frame, samples] : out.perFrame)
            if (frame >= from && frame < to)
                sent += samples;
        EXPECT_NEAR(static_cast<double>(sent), rate * 4, 5.0);
        EXPECT_EQ(watched.StreamErrors(), 0);
        transport->StopStreaming();
        EXPECT_EQ(owner->Held(), 0);
    }
}

// A render-only function with an explicit feedback endpoint 0x82, the OUT pipe its master.
class FeedbackTest : public StreamingTest
{
protected:
    // lossTolerated goes into the endpoint record and decides whether missing feedback ends the
    // streams or is streamed through.
    void ReadyWithFeedback(bool lossTolerated)
    {
        vantor8::AudioFunction f;
        vantor8::AudioStream render;
        render.channels = 2;
        render.explicitFeedback = true;
        render.maxPacketSize = 42;
        f.streams = {render};
        vantor8::DescriptorSet set = vantor8::MakeDescriptorSet(vantor8::Vantor8DeviceFields(), {f});
        set.sampleRates = {44100};
        Plug(set, Speed::High);
        device->feedbackEndpoint = 0x82;
        // Looks at the flag on every request, so a test can silence the endpoint and bring it back
        // in mid-stream. The empty vector stands for no answer.
        device->feedbackValue = [this](uint64_t) { return feedbackSilent.load() ? std::vector<uint8_t>{} : Good(); };
        EndpointRecord record = StreamingRecord({{1, 1}});
        record.feedbackEnabled = 1;
        record.feedbackLossTolerated = lossTolerated ? 1 : 0;
        ASSERT_EQ(Configure(record), STATUS_SUCCESS);
        ASSERT_EQ(transport->SetSampleRateUac2(44100, true), STATUS_SUCCESS);
        client.KeepCaptures(false);
        client.CheckSignal(false);
    }

    // 44.1 kHz as 16.16 samples per microframe.
    static std::vector<uint8_t> Good()
    {
        const auto v = static_cast<ULONG>(44100.0 / 8000 * 65536);
        return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                static_cast<uint8_t>(v >> 24)};
    }

    // Atomic because the test changes it while the device's callback, possibly on another thread,
    // reads it.
    std::atomic<bool> feedbackSilent{false};
};

TEST_F(FeedbackTest, AFeedbackEndpointThatNeverAnswersRestartsTheStreamsTwelveTimesAndThenNoMore)
{
    // restarts is both the number of stream errors expected and the number of starts that fail
    // before one keeps running.
    struct Case
    {
        bool lossTolerated;
        int restarts;
    };
    for (const Case& c : {Case{false, 12}, Case{true, 0}})
    {
        SCOPED_TRACE(c.lossTolerated ? "loss tolerated" : "loss not tolerated");
        StreamClient watched;
        ReadyWithFeedback(c.lossTolerated);
        // Set before the first start, so the transport does not receive even one valid value.
        feedbackSilent = true;
        // As the device core does: every stream error is answered by a restart.
        int starts = 0;
        // The start that stays running leaves through the break before the increment, so starts
        // counts the failed ones alone: twelve failures and then a thirteenth start that holds.
        // The bound of 20 ends the loop if the restarts never ceased.
        for (; starts < 20; ++starts)
        {
            ASSERT_EQ(watched.Start(*transport, 0), STATUS_PENDING) << starts;
            Machine::AdvanceMs(100);
            if (transport->IsRunning())
                break;
            EXPECT_EQ(watched.LastError(), STATUS_UNSUCCESSFUL);
            transport->StopStreaming();
        }
        EXPECT_EQ(watched.StreamErrors(), c.restarts);
        EXPECT_EQ(starts, c.restarts);
        EXPECT_TRUE(transport->IsRunning()); // streaming on without feedback
        EXPECT_FALSE(transport->IsFeedbackValid());
        // The counter survives the stops and starts in between and ends one past the limit; with
        // loss tolerated it never moves.
        EXPECT_EQ(transport->GetFeedbackRestarts(),
                  c.lossTolerated ? 0u : UsbTransport::kFeedbackRestartLimit + 1);
        // Well beyond the 100 ms in which the earlier starts failed, to show that the last one has
        // really settled without feedback.
        Machine::AdvanceMs(500);
        EXPECT_EQ(watched.StreamErrors(), c.restarts);

        // A value that arrives again counts as a fresh start for the restarts.
        feedbackSilent = false;
        Machine::AdvanceMs(50);
        EXPECT_TRUE(transport->IsFeedbackValid());
        EXPECT_EQ(transport->GetFeedbackRestarts(), 0u);
        transport->StopStreaming();
        EXPECT_EQ(owner->Held(), 0);
        EXPECT_EQ(InFlight(), 0);
    }
}

TEST_F(FeedbackTest, AFeedbackTransferThatKeepsCompletingInsideItsOwnResubmissionStopsTheStreams)
{
    // Loss is not tolerated here, so the restart counter checked below would move if the runaway
    // were taken for lost feedback.
    ReadyWithFeedback(false);
    ASSERT_EQ(client.Start(*transport, 0), STATUS_PENDING);
    Machine::AdvanceMs(100);
    ASSERT_TRUE(transport->IsFeedbackValid());
    ASSERT_EQ(client.StreamErrors(), 0);

    // Every feedback transfer from now on fails inside its IoCallDriver with an error that does
    // not end it, so each completion resubmits from inside the last.
    filter->failIsochIn = -1;
    Machine::AdvanceMs(20);
    // The chain of nested completions ends at exactly the fifth failure. Without such a limit each
    // level would add to the stack until it ran out.
    EXPECT_EQ(filter->isochInFailures.load(), 5);
    EXPECT_EQ(client.StreamErrors(), 1);
    EXPECT_EQ(client.LastError(), STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(transport->IsRunning());
    EXPECT_EQ(transport->GetFeedbackRestarts(), 0u); // a runaway is not a lost feedback stream
    filter->failIsochIn = 0;
    transport->StopStreaming();
    EXPECT_EQ(InFlight(), 0);
    EXPECT_EQ(owner->Held(), 0);
    // The transfer whose completion broke the chain is freed like the others, although it failed
    // inside its own submission.
    EXPECT_EQ(Machine::LiveBlocks(UsbTransport::kTransferTag), 0u);
}

// ---- Rates ---------------------------------------------------------------------------------------

// Ten minutes of streaming cost about two minutes of a sanitizer or unoptimised build's time;
// there the soak is shortened to what still outlasts the drift an untracked OUT stream needs to
// break the FIFO.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTOR_UNDER_SANITIZER 1
#endif
#endif
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(VANTOR_UNDER_SANITIZER)
// An OUT stream that ignored a deviation of 200 ppm would be off by 8.82 samples each second:
// about 5,290 in ten minutes and still about 265 in the thirty seconds of the short run.
constexpr LONGLONG kSoakMs = 10 * 60 * 1000;
#else
constexpr LONGLONG kSoakMs = 30 * 1000;
#endif

// The parameter is the deviation of the device's clock in ppm.
class DriftTest : public StreamingTest, public testing::WithParamInterface<int>
{
};

TEST_P(DriftTest, TheMeasuredRateFollowsTheDeviceAndTheOutStreamFollowsTheInStream)
{
    const int ppm = GetParam();
    Ready();
    device->SetClockPpm(ppm);
    // Ten minutes are 600,000 frames, too many records to be worth keeping. The signal check stays
    // on and covers the whole soak.
    client.KeepCaptures(false);
    ASSERT_EQ(client.Start(*transport, 170), STATUS_PENDING);
    const ULONG transfers = transport->GetDataTransfers();

    Machine::AdvanceMs(3000); // the warm-up and a full history
    const double deviceRate = 44100.0 * (1 + ppm / 1e6);
    EXPECT_NEAR(transport->GetMeasuredRate(), deviceRate, 1.0);

    // Every OUT frame carries what the IN stream carried `transfers` frames before it.
    const auto in = client.InSizes();
    // Begins 1200 frames after the first, when the warm-up is over and the rate has settled. The
    // three seconds run so far leave about 1800 frames to compare.
    const auto out = OutSizes(transport->GetFirstStartFrame() + 1200);
    ASSERT_GT(out.size(), 1000u);
    size_t compared = 0;
    for (auto [frame, samples] : out)
    {
        // With 12 transfers in flight, OUT frame 5000 must have the size of IN frame 4988. The
        // cast brings the 64-bit bus frame to the 32-bit key of the map.
        auto it = in.find(static_cast<ULONG>(frame - transfers));
        if (it == in.end())
            continue;
        // Frames without a recorded partner are skipped, so the count is checked afterwards;
        // otherwise the loop could pass without comparing anything.
        ++compared;
        EXPECT_EQ(samples, it->second) << frame;
    }
    EXPECT_GT(compared, 1000u);

    Machine::AdvanceMs(kSoakMs - 3000);
    const auto record = device->OutStream();
    EXPECT_EQ(record.underruns, 0u);
    EXPECT_EQ(record.overruns, 0u);
    EXPECT_EQ(client.StreamErrors(), 0);
    EXPECT_EQ(client.SignalBreaks(), 0u);
    EXPECT_NEAR(transport->GetMeasuredRate(), deviceRate, 1.0);
    // Everything the device sent after the warm-up was reported: 15 cycles of 12 transfers.
    ASSERT_EQ(transfers, 12u);
    const auto sent = device->InStream();
    // The warm-up is rounded up to whole cycles: 170 / 12 gives 15 cycles, or 180 frames. At 44.1
    // kHz those 180 ms are 7938 sample frames that the device sent but the transport left out of
    // its total.
    EXPECT_NEAR(static_cast<double>(sent.sampleFrames - transport->GetTotalSamples()), deviceRate * 0.180,
                2.0);
}

INSTANTIATE_TEST_SUITE_P(Ppm, DriftTest, testing::Values(0, 200, -200));

TEST_F(StreamingTest, InFramesOutsideTheMeasuredRateAreReplacedBySilence)
{
    struct Case
    {
        uint32_t samples;
        bool passes;
    };
    // At 44.1 kHz a frame may differ from 44 samples by two: 42 and 46 pass as they are, 41 and 47
    // are replaced.
    const Case cases[] = {{42, true}, {46, true}, {47, false}, {41, false}};
    vantor8::Vantor8Faults faults;
    // The fault indexes count from the device's first IN frame. Fifty ordinary frames lie between
    // one fault and the next, so each is judged on its own.
    for (size_t i = 0; i < std::size(cases); ++i)
        faults.inFrames[400 + 50 * i] = {vantor8::InFrameFault::Samples, cases[i].samples};
    faults.inFrames[700] = {vantor8::InFrameFault::ZeroLength};
    Ready();
    device->SetFaults(faults);
    // The substituted silence and the odd sizes interrupt the ramp by design.
    client.CheckSignal(false);
    ASSERT_EQ(client.Start(*transport, 170), STATUS_PENDING);
    Machine::AdvanceMs(800);
    const ULONG first = device->InStream().firstFrame;
    std::map<ULONG, StreamClient::Capture> byFrame;
    for (auto& c : client.Captures())
        byFrame[c.startFrame] = c;

    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].samples);
        // at() throws if the frame was never reported, so a dropped frame fails the test as surely
        // as a wrong one.
        const auto& c = byFrame.at(first + 400 + 50 * static_cast<ULONG>(i));
        if (cases[i].passes)
        {
            EXPECT_EQ(c.samples, cases[i].samples);
            EXPECT_FALSE(c.silent);
        }
        else
        {
            // The replacement does not keep the wrong size but takes what the measured rate calls
            // for, 44 or 45 at 44.1 per frame. The client's count of samples thus stays in step
            // with time.
            EXPECT_TRUE(c.samples == 44 || c.samples == 45) << c.samples;
            EXPECT_TRUE(c.silent);
        }
    }
    const auto& empty = byFrame.at(first + 700);
    EXPECT_TRUE(empty.samples == 44 || empty.samples == 45);
    EXPECT_TRUE(empty.silent);
    // A frame that arrived empty is also marked in the flags, so the client can tell it from real
    // silence.
    EXPECT_EQ(empty.flags & UsbTransport::kFlagInFailed, UsbTransport::kFlagInFailed);
    EXPECT_EQ(client.StreamErrors(), 0);
}

TEST_F(StreamingTest, SilenceForLostFramesOfASlightlySlowDeviceFollowsItsRate)
{
    // 48 kHz less 200 ppm: 47990 Hz, below the nominal rate's thousand.
    vantor8::DescriptorSet set = vantor8::Vantor8Descriptors();
    set.sampleRates = {48000};
    vantor8::Vantor8Faults faults;
    // One full second of empty frames, long enough for an error in the rate of the silence to add
    // up to something measurable.
    for (uint64_t f = 1500; f < 2500; ++f)
        faults.inFrames[f] = {vantor8::InFrameFault::ZeroLength};
    Ready(set, {}, 48000);
    device->SetClockPpm(-200);
    device->SetFaults(faults);
    client.CheckSignal(false);
    ASSERT_EQ(client.Start(*transport, 170), STATUS_PENDING);
    Machine::AdvanceMs(2700);

    const ULONG first = device->InStream().firstFrame;
    ULONG64 replaced = 0;
    for (auto [frame, samples] : client.InSizes())
        if (frame >= first + 1500 && frame < first + 2500)
            replaced += samples;
    // 47.99 samples per frame over 1000 frames are 990 frames of 48 and ten of 47. Silence at the
    // nominal 48 would give 48000, ten too many and outside the tolerance.
    EXPECT_NEAR(static_cast<double>(replaced), 47990.0, 2.0);
    // The thousand empty frames must not have dragged the measurement down.
    EXPECT_EQ(transport->GetMeasuredRate(), 47990u);
    EXPECT_EQ(device->OutStream().underruns, 0u);
}

// ---- Faults --------------------------------------------------------------------------------------

TEST_F(StreamingTest, PullingTheDeviceEndsEveryTransferAndStopDoesNotWait)
{
    Ready();
    ASSERT_EQ(client.Start(*transport, 170), STATUS_PENDING);
    Machine::AdvanceMs(400);
    ASSERT_GT(client.CaptureCount(), 0u);

    bus->SurpriseRemove(physical);
    Machine::RunUntilIdle();
    EXPECT_FALSE(transport->IsRunning());
    // Many transfers fail together when the device goes, but the client hears of it once.
    EXPECT_EQ(client.StreamErrors(), 1);
    EXPECT_EQ(client.LastError(), USBD_STATUS_DEVICE_GONE);
    EXPECT_EQ(InFlight(), 0);
    EXPECT_EQ(bus->PendingRequests(physical), 0u);
    EXPECT_EQ(owner->Held(), 0);

    const size_t captures = client.CaptureCount();
    Machine::AdvanceMs(100);
    EXPECT_EQ(client.CaptureCount(), captures);
    // The virtual time is compared across the stop: if it has not moved, the stop found nothing
    // left to wait for.
    const LONGLONG before = Machine::Now();
    transport->StopStreaming();
    EXPECT_EQ(Machine::Now(), before);
}

// The device goes while a master completion is still inside the call that hands its resubmission
// down: the stop cancels that transfer, drains the pipe and releases the transport before the
// call returns to the completion.
TEST_F(StreamingTest, ARemovalWhileACompletionHandsItsTransferDownFreesNothingTheCompletionStillUses)
{
    Plug();
    ASSERT_EQ(Configure(StreamingRecord(), 0, true), STATUS_SUCCESS);
    ASSERT_EQ(transport->SetSampleRateUac2(44100, true), STATUS_SUCCESS);
    ASSERT_EQ(client.Start(*transport, 170), STATUS_PENDING);
    Machine::AdvanceMs(30);
    ASSERT_TRUE(transport->IsRunning());

    bus->HoldNextIsochCall(physical);
    // The clock is moved on a thread of its own because the completion it runs will be held inside
    // the lower driver's call.
    std::thread dpcs([] { Machine::AdvanceMs(5); });
    // Release must not begin earlier, or the completion would not yet be inside the call that this
    // test is about.
    bus->WaitForHeldCall();
    transport->Release();
    dpcs.join();
    Machine::RunUntilIdle();

    EXPECT_FALSE(transport->IsRunning());
    EXPECT_EQ(owner->Held(), 0);
    EXPECT_EQ(bus->PendingRequests(physical), 0u);
    // After a Release the pipes must be gone as well as the transfers, including the pipe that the
    // held completion was still using.
    EXPECT_EQ(Machine::LiveBlocks(UsbTransport::kPipeTag), 0u);
    EXPECT_EQ(Machine::LiveBlocks(UsbTransport::kTransferTag), 0u);
}

// A lower driver slow to hand completions back, the cancelled ones included. The clock moves on
// while the stop waits, as it does for the person who pulled the cable.
class LateCompletionTest : public StreamingTest
{
protected:
    platform::MachineOptions Options() const override
    {
        platform::MachineOptions o;
        // The stop waits with a timeout on the test's own thread. The clock has to run on by
        // itself for that timeout to expire.
        o.clock = platform::ClockMode::AutoAdvance;
        return o;
    }
};

// The completions come after the stop has given up waiting for them and the pipes are gone, at a
// removal or by the stop's own change of alternate settings: what they touch stays until they have
// run, and goes then.
TEST_F(LateCompletionTest, CompletionsAfterAStopThatGaveUpFindWhatTheyTouchAndFreeIt)
{
    struct Case
    {
        const char* name;
        bool released; // else the stop selects the alternate settings itself
    };
    const Case cases[] = {{"released as at a removal", true}, {"stopped with its own alternate settings", false}};
    // Three times the stop's own timeout, so it gives up long before the completions arrive.
    const LONGLONG lateMs = 3 * UsbTransport::kSyncTimeoutMs;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StreamClient watched;
        watched.KeepCaptures(false);
        Plug();
        ASSERT_EQ(Configure(StreamingRecord(), 0, c.released), STATUS_SUCCESS);
        ASSERT_EQ(transport->SetSampleRateUac2(44100, true), STATUS_SUCCESS);
        ASSERT_EQ(watched.Start(*transport, 0), STATUS_PENDING);
        Machine::AdvanceMs(100);
        ASSERT_EQ(watched.StreamErrors(), 0);

        filter->delayIsochMs = lateMs;
        Machine::AdvanceMs(20); // what was in flight is done at the bus and held above it
        if (c.released)
            transport->Release();
        else
            transport->StopStreaming();
        EXPECT_FALSE(transport->IsRunning());
        // Confirms the situation the test needs: completions still outstanding after the stop has
        // returned. Without them the checks below would prove nothing.
        ASSERT_GT(filter->Delayed(), 0u) << "the stop returned before the completions came";

        // The held completions now run against a transport that has already stopped.
        Machine::AdvanceMs(lateMs);
        EXPECT_EQ(filter->Delayed(), 0u);
        EXPECT_EQ(owner->Held(), 0);
        EXPECT_EQ(Machine::LiveBlocks(UsbTransport::kTransferTag), 0u);
        EXPECT_EQ(Machine::LiveBlocks(UsbTransport::kUrbTag), 0u);
        EXPECT_EQ(Machine::LiveBlocks(kIrpTag), 0u);
        // Just the current pipes remain. Those kept alive for the late completions were freed
        // along with the last of them.
        EXPECT_EQ(Machine::LiveBlocks(UsbTransport::kPipeTag), transport->GetPipeCount());
        EXPECT_EQ(watched.StreamErrors(), 0);
    }
}

// A master transfer that fails inside its own submission, on the thread starting the streams, and
// an earlier one that the DPC completes meanwhile. The first is held inside its evaluation (in its
// report of the error) until the DPC's completion has either run to its end beside it or reached a
// lock held by it: the second is evaluated only once the first is done.
TEST_F(StreamingTest, ACompletionInsideItsSubmissionAndOneOnTheDpcAreEvaluatedOneAtATime)
{
    Ready();
    // The first IN transfer goes through to the bus and the next one fails inside its submission,
    // so one transfer is pending while the other is being evaluated.
    filter->passIsochIn = 1;
    filter->failIsochIn = 1;
    std::mutex lock;
    std::condition_variable changed;
    // All three are read and written under the lock above. inside is true while the error report
    // is being held, and completedBeside stays true once set.
    bool inside = false, letGo = false, completedBeside = false;
    client.onError = [&]
    {
        std::unique_lock g(lock);
        inside = true;
        changed.notify_all();
        // The wait gives up the lock, so the completion hook and the test can go on taking it
        // while the report is held.
        changed.wait(g, [&] { return letGo; });
        inside = false;
    };
    // Only transfers count: the stream error's pipe reset may rightly complete meanwhile.
    bus->SetCompletionHook(
        [&](USHORT function)
        {
            if (function != URB_FUNCTION_ISOCH_TRANSFER)
                return;
            std::lock_guard g(lock);
            completedBeside = completedBeside || inside;
        });
    // On a thread of its own because the start blocks in the held error report.
    std::thread starter([&] { client.Start(*transport, 170); });
    {
        // The clock must not move before the first evaluation is under way, or the other transfer
        // could complete ahead of it without any contest.
        std::unique_lock g(lock);
        changed.wait(g, [&] { return inside; });
    }
    std::thread dpcs([] { Machine::AdvanceMs(10); }); // past the end of the first transfer's frame
    // Ends on either outcome: the second completion ran to its end, which the test then fails, or
    // a thread is spinning on a lock, which is expected. It polls because a spinning thread
    // signals nobody.
    for (;;)
    {
        {
            std::lock_guard g(lock);
            if (completedBeside)
                break;
        }
        if (Machine::SpinningThreads() != 0)
            break;
        std::this_thread::yield();
    }
    {
        std::lock_guard g(lock);
        // Both threads depend on this: the starter waits for it directly and the other for the
        // lock the starter holds. Joining first would never return.
        letGo = true;
        changed.notify_all();
    }
    starter.join();
    dpcs.join();
    // The hook refers to locals of this test, so it is removed before they go out of scope.
    bus->SetCompletionHook(nullptr);

    EXPECT_FALSE(completedBeside);
    // The second transfer is evaluated after the streams have already been stopped, so it adds no
    // error of its own.
    EXPECT_EQ(client.StreamErrors(), 1);
    EXPECT_TRUE(transport->StartEndedByStreamError());
    EXPECT_FALSE(transport->IsRunning());
    transport->StopStreaming();
    EXPECT_EQ(owner->Held(), 0);
    EXPECT_EQ(InFlight(), 0);
}

TEST_F(StreamingTest, AFailedAllocationForASlaveStopsTheStreamsInsteadOfLeavingAHole)
{
    Ready();
    transport->SetLagTarget(3);
    ASSERT_EQ(client.Start(*transport, 0), STATUS_PENDING);
    Machine::AdvanceMs(100);
    ASSERT_EQ(client.StreamErrors(), 0);

    // With the streams running, the next transfer allocated is one for the OUT slave. Without it a
    // frame would go out with no data, so the transport ends the streams instead.
    Machine::FailNthAllocation(UsbTransport::kTransferTag, 1);
    Machine::AdvanceMs(5);
    Machine::ClearFaults();
    EXPECT_EQ(client.StreamErrors(), 1);
    EXPECT_EQ(client.LastError(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(transport->IsRunning());
    // The transfers already queued run out by themselves, before StopStreaming is called.
    Machine::AdvanceMs(20);
    EXPECT_EQ(InFlight(), 0);
    transport->StopStreaming();
    EXPECT_EQ(owner->Held(), 0);
}

TEST_F(StreamingTest, AStartThatCannotAllocateStartsNothing)
{
    Ready();
    for (ULONG tag : {UsbTransport::kTransferTag, UsbTransport::kUrbTag})
    {
        // The default target needs 12 transfers, so a failure at the fifth allocation leaves
        // earlier ones that have to be undone. The second round uses the same transport and so
        // also shows that the first left it usable.
        Machine::FailNthAllocation(tag, 5);
        EXPECT_EQ(client.Start(*transport, 170), STATUS_INSUFFICIENT_RESOURCES);
        Machine::ClearFaults();
        EXPECT_FALSE(transport->IsRunning());
        EXPECT_EQ(InFlight(), 0);
        EXPECT_EQ(owner->Held(), 0);
        EXPECT_EQ(Machine::LiveBlocks(UsbTransport::kTransferTag), 0u);
        // The capture interface must be back at, or still at, setting 0 after the failed start.
        EXPECT_EQ(device->AlternateSetting(vantor8::kCaptureInterface), 0);
    }
}

TEST_F(StreamingTest, AStreamWhoseFormatIsIncompleteIsRefusedAtStart)
{
    // The capture stream's format type descriptor names Type II: no subslot size is found.
    vantor8::DescriptorSet set = vantor8::Vantor8Descriptors();
    auto& c = set.configuration;
    // Walks the descriptors by their length bytes, starting past the nine-byte configuration
    // header. The counter is the last condition, so it moves only for format type descriptors, and
    // equals 2 at the second one alone: the render stream's stays as it was.
    for (size_t pos = 9, seenFormats = 0; pos + 3 < c.size(); pos += c[pos])
        if (c[pos] == 6 && c[pos + 1] == 0x24 && c[pos + 2] == 2 && ++seenFormats == 2)
            c[pos + 3] = 2;
    Ready(set);
    // Ready has succeeded, so the incomplete format does not hinder the configuration; the refusal
    // comes at the start, before any transfer is submitted.
    EXPECT_EQ(client.Start(*transport, 170), STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(transport->IsRunning());
    EXPECT_EQ(InFlight(), 0);
    EXPECT_EQ(device->AlternateSetting(vantor8::kCaptureInterface), 0);
}

TEST_F(StreamingTest, TwoCaptureStreamsOfFourChannelsReportAsStreamsZeroAndOne)
{
    vantor8::DescriptorSet set = vantor8::TwoCaptureStreams();
    set.sampleRates = {44100};
    Ready(set, {}, 44100, StreamingRecord({{1, 1}, {2, 1}, {3, 1}}));
    // These streams have four channels, while the check steps through the buffer in sample frames
    // of two.
    client.CheckSignal(false);
    ASSERT_EQ(client.Start(*transport, 0), STATUS_PENDING);
    Machine::AdvanceMs(100);
    // A set drops repeats, so the comparison shows both that each index occurs and that no other
    // does.
    std::set<ULONG> indexes;
    for (auto& c : client.Captures())
        indexes.insert(c.streamIndex);
    EXPECT_EQ(indexes, (std::set<ULONG>{0, 1}));
    EXPECT_EQ(client.StreamErrors(), 0);
}

TEST_F(StreamingTest, LateCompletionsRaiseTheLagTargetOrStopTheStreamsOnceTheBusOvertakesThem)
{
    struct Case
    {
        LONGLONG delayMs;
        int lagChanges;
        LONGLONG lagTarget;
        bool stops;
    };
    // The default target of 5 gives 12 transfers in flight; a completion seen L frames after its
    // frame leaves the next one of its slot 12 - L frames ahead of the bus.
    const Case cases[] = {{0, 0, 5, false}, {6, 1, 7, false}, {10, 0, 5, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.delayMs);
        StreamClient watched;
        Ready();
        watched.KeepCaptures(false);
        ASSERT_EQ(watched.Start(*transport, 170), STATUS_PENDING);
        Machine::AdvanceMs(5500); // past the first five seconds, in which lags are not taken
        EXPECT_EQ(watched.LagChanges(), 0);
        // Switched on in mid-stream, so the completions turn late after a long regular run.
        filter->delayIsochMs = c.delayMs;
        Machine::AdvanceMs(100);
        EXPECT_EQ(watched.LagChanges(), c.lagChanges);
        EXPECT_EQ(transport->GetLagTarget(), c.lagTarget);
        EXPECT_EQ(watched.StreamErrors(), c.stops ? 1 : 0);
        EXPECT_EQ(transport->IsRunning(), !c.stops);
        filter->delayIsochMs = 0;
        // With the delay gone, the completions still held come through before the stop.
        Machine::AdvanceMs(20);
        transport->StopStreaming();
        EXPECT_EQ(InFlight(), 0);
        EXPECT_EQ(owner->Held(), 0);
        // Zero selects the default again, so a target raised to 7 is not carried on.
        transport->SetLagTarget(0);
    }
}

TEST_F(StreamingTest, AControlRequestWhileStreamingGoesDownRightAfterAMasterCompletion)
{
    Ready();
    ASSERT_EQ(client.Start(*transport, 170), STATUS_PENDING);
    Machine::AdvanceMs(300);
    // The clock counts in units of 100 ns: 4000 are 0.4 ms, and the 6000 added later complete the
    // frame of 10,000.
    Machine::Advance(4000); // into the middle of a frame
    // Forgets the rate request made by Ready, so the one below is the only one counted.
    device->ClearRequests();
    NTSTATUS status = STATUS_PENDING;
    // Runs in the background because the request blocks until the frame ends, and it is this
    // thread that moves the clock there.
    platform::testing::Background request([&] { status = transport->SetSampleRateUac2(44100, true); });
    // Makes sure the request is really waiting; otherwise the frame could end before it was made.
    Machine::WaitForBlockedWaits(1);
    EXPECT_TRUE(device->ClassRequests().empty()); // held back until the frame ends
    Machine::Advance(6000);                       // to the frame's end, where the master completes
    request.Join();
    EXPECT_EQ(status, STATUS_SUCCESS);
    const auto sent = device->ClassRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at % 10000, 0); // at a frame boundary
    EXPECT_EQ(client.StreamErrors(), 0);
}

// ---- Races and the wrap --------------------------------------------------------------------------

class RandomStartStopTest : public StreamingTest,
                            public testing::WithParamInterface<platform::usb::CancelCompletion>
{
};

TEST_P(RandomStartStopTest, RandomStartsAndStopsLeaveNothingInFlight)
{
    platform::usb::BusOptions options;
    options.order = platform::usb::CompletionOrder::Shuffled;
    options.cancel = GetParam();
    // This seed and the one of the generator below are fixed, so a failing cycle can be repeated
    // by its number.
    options.shuffleSeed = 7;
    Ready(vantor8::Vantor8Descriptors(), options);
    client.KeepCaptures(false);
    client.CheckSignal(false);
    std::mt19937 random(11);
    const ULONG warmUps[] = {0, 20, 170};
    for (int cycle = 0; cycle < 1000; ++cycle)
    {
        // Targets from 0 to 8 cover every number of transfers from 8 to 15.
        transport->SetLagTarget(static_cast<LONGLONG>(random() % 9));
        ASSERT_EQ(client.Start(*transport, warmUps[random() % 3]), STATUS_PENDING) << cycle;
        // Between 0 and just under 40 ms in steps of a microsecond. Stops therefore fall before
        // the first frame, inside the warm-up and, with the shorter warm-ups, in full streaming.
        Machine::Advance(static_cast<LONGLONG>(random() % 40000) * 10);
        transport->StopStreaming();
        // Asserted in each cycle, so a leak is reported where it arises and not a thousand cycles
        // later.
        ASSERT_EQ(InFlight(), 0) << cycle;
        ASSERT_EQ(bus->PendingRequests(physical), 0u) << cycle;
        ASSERT_EQ(owner->Held(), 0) << cycle;
    }
    EXPECT_EQ(client.StreamErrors(), 0);
    EXPECT_EQ(Machine::LiveBlocks(UsbTransport::kTransferTag), 0u);
}

// The fixed seeds give both kinds of cancellation the same sequence of starts and stops.
INSTANTIATE_TEST_SUITE_P(Cancel, RandomStartStopTest,
                         testing::Values(platform::usb::CancelCompletion::Synchronous,
                                         platform::usb::CancelCompletion::Asynchronous));

TEST_F(StreamingTest, AFrameCounterNearItsEndStreamsAcrossTheWrap)
{
    platform::usb::BusOptions options;
    // The counter wraps about 400 ms into the run. The eight frames of lead and the 180 of the
    // warm-up are over by then, so the wrap meets both streams in full operation.
    options.startFrame = 0xFFFFFFFFu - 400;
    Ready(vantor8::Vantor8Descriptors(), options);
    client.KeepCaptures(false);
    ASSERT_EQ(client.Start(*transport, 170), STATUS_PENDING);
    Machine::AdvanceMs(1200);
    EXPECT_LT(bus->CurrentFrame(), 1000u); // wrapped
    EXPECT_TRUE(transport->IsRunning());
    EXPECT_EQ(client.StreamErrors(), 0);
    // The sample check is on throughout, so a frame lost or repeated at the wrap would show here.
    EXPECT_EQ(client.SignalBreaks(), 0u);
    const auto out = device->OutStream();
    EXPECT_EQ(out.underruns, 0u);
    EXPECT_EQ(out.overruns, 0u);
    // Of the 1200 frames about 1012 remain after the lead and the warm-up. The limit of 900 shows
    // that the reports went on long after the wrap.
    EXPECT_GT(client.CaptureCount(), 900u);
}
} // namespace
