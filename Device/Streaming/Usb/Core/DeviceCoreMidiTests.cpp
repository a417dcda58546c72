/*
 * Drives the core's MIDI through a simulated machine, bus and device whose clock the tests advance
 * by hand. Bytes go in through a render connection or are queued on the device, the clock moves on
 * so that the pump and the transfers can run, and the bytes at the other end are compared. Timer
 * resolution requests, profile references and pending bus requests show whether a stop has given
 * everything back. The fixture starts the core before it fetches the streamer, and a derived
 * fixture replaces that start for family 6.
 */
#include "Device/Streaming/Usb/Core/CoreTestSupport.h"
#include "Device/Streaming/Usb/Midi/MidiEngine.h"

#include <array>
#include <mutex>
#include <optional>

using namespace devicecore::testing;
using platform::Machine;

namespace
{
class RenderClient : public MidiRenderClient
{
public:
    void BufferDone(RenderConnection*, const UCHAR*) override { ++done; }
    void ConfigurationChanged(RenderConnection*, ULONG) override {}
    std::atomic<int> done{0};
};

class CaptureClient : public MidiCaptureClient
{
public:
    struct Event
    {
        LONGLONG timestamp;
        std::vector<UCHAR> bytes;
    };
    LONG TakeEvent(CaptureConnection*, LONGLONG timestamp, const UCHAR* bytes, ULONG length, bool) override
    {
        std::lock_guard g(lock);
        events.push_back({timestamp, std::vector<UCHAR>(bytes, bytes + length)});
        return 0;
    }
    void DataAvailable(CaptureConnection*) override {}
    void ConfigurationChanged(CaptureConnection*, ULONG) override {}
    // Hands out a copy made under the lock, so a test can walk the events while TakeEvent goes on
    // adding to the original.
    std::vector<Event> Events()
    {
        std::lock_guard g(lock);
        return events;
    }

private:
    std::mutex lock;
    std::vector<Event> events;
};

// A started core with one render port and a capture port followed by the render port's spy port.
class CoreMidiTest : public CoreTest
{
protected:
    // The order is fixed: the streamer exists only in a started core, and the ports are allocated
    // before the configuration that names them is set.
    void SetUp() override
    {
        CoreTest::SetUp();
        StartCore();
        streamer = core->GetMidiStreamer();
        ASSERT_NE(streamer, nullptr);
        ASSERT_EQ(streamer->AllocatePorts(1, 2), S_OK);
        manager = new MidiStreamManager(streamer);
        PCWSTR names[] = {u"MIDI"};
        configuration.emplace();
        ASSERT_EQ(configuration->SetRenderPorts(1, names), STATUS_SUCCESS);
        ASSERT_EQ(configuration->SetCapturePorts(1, names, 1, nullptr), STATUS_SUCCESS);
        configuration->SetConfigurationId(7);
        ASSERT_EQ(streamer->SetConfiguration(configuration->Contents()), S_OK);
    }

    // The manager was made on the core's streamer, so it goes before the device is unplugged.
    void TearDown() override
    {
        delete manager;
        Unplug();
        configuration.reset(); // pool: gone before the machine
        CoreTest::TearDown();
    }

    virtual void StartCore() { Start(); }

    MidiStreamer* streamer = nullptr;
    MidiStreamManager* manager = nullptr;
    std::optional<MidiStreamerConfiguration> configuration;
};

// Family 6: MIDI comes as vendor messages on an interrupt IN endpoint.
class VendorMidiTest : public CoreMidiTest
{
protected:
    static constexpr ULONG kVendorMidiFamily = 6;

    // Takes the place of Start() altogether, because the interrupt endpoints have to be in place
    // before Initialize runs for family 6.
    void StartCore() override
    {
        Plug(Vantor8WithInterruptEndpoints());
        // Bit 7 of an endpoint address gives the direction: 0x85 is IN endpoint 5, and 0x06 below
        // is OUT endpoint 6.
        device->interruptIn = 0x85;
        device->interruptOut = 0x06;
        ASSERT_EQ(core->ApplyAudioConfiguration(TestConfiguration().contents), STATUS_SUCCESS);
        ASSERT_EQ(core->Initialize(kVendorMidiFamily, 0, vantor8::kAudioControlInterface), STATUS_SUCCESS);
    }
};

TEST_F(CoreMidiTest, BytesWrittenOnTheRenderPortReachTheDeviceAsUsbMidiPackets)
{
    // A started core alone asks for no finer timer; the first Send does.
    EXPECT_EQ(Machine::TimerResolutionRequests(), 0u);
    RenderClient client;
    RenderConnection* render = manager->CreateRenderConnection(&client, 0);
    // The second note, 0x40 0x00, relies on running status, so its packet must carry 0x90 again.
    // The six SysEx bytes need two packets: code 0x04 for the first three and 0x07 for the last
    // three, which end the message.
    const std::vector<UCHAR> bytes = {0x90, 0x40, 0x7F, 0x40, 0x00, 0xF0, 0x01, 0x02, 0x03, 0x04, 0xF7};
    ASSERT_EQ(render->Send(Machine::Now(), bytes.data(), static_cast<ULONG>(bytes.size())), S_OK);
    EXPECT_TRUE(core->IsMidiRunning());
    // In 100 ns units, so 1 ms.
    EXPECT_EQ(Machine::TimerResolution(), 10000u);
    Machine::AdvanceMs(3);
    EXPECT_EQ(device->MidiOut(), (std::vector<uint8_t>{0x09, 0x90, 0x40, 0x7F, 0x09, 0x90, 0x40, 0x00, 0x04,
                                                       0xF0, 0x01, 0x02, 0x07, 0x03, 0x04, 0xF7}));
    // One buffer is reported done once, although it left as four packets.
    EXPECT_EQ(client.done, 1);
    manager->DestroyRenderConnection(render);
}

TEST_F(CoreMidiTest, PacketsTheDeviceSendsReachACaptureReader)
{
    CaptureClient client;
    CaptureConnection* capture = manager->CreateCaptureConnection(&client, 0);
    manager->SetCaptureActive(capture, true);
    Machine::AdvanceMs(1);
    const LONGLONG sent = Machine::Now();
    // the second packet is on another cable, the third is padding
    device->QueueMidiIn({0x09, 0x90, 0x3C, 0x40, 0x18, 0x80, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x00});
    Machine::AdvanceMs(2);
    const auto events = client.Events();
    // The high half of a packet's first byte is the cable: 0x09 is cable 0, which is read here,
    // and 0x18 is cable 1.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, (std::vector<UCHAR>{0x90, 0x3C, 0x40}));
    // The packet arrives up to 2 ms after sent and its stamp is set back by 2 ms, so it falls
    // between sent - 20000 and sent.
    EXPECT_GE(events[0].timestamp, sent - 20000);
    EXPECT_LE(events[0].timestamp, sent - 20000 + 20000);
    manager->DestroyCaptureConnection(capture);
}

TEST_F(CoreMidiTest, WithTheSpyBitSetWhatIsSentReachesTheSpyPortWithItsTime)
{
    // Copies what goes out on render port 0 to capture port 1, the spy port.
    core->SetSpyBit(0, 1, true);
    CaptureClient spy;
    CaptureConnection* capture = manager->CreateCaptureConnection(&spy, 1);
    manager->SetCaptureActive(capture, true);
    RenderClient client;
    RenderConnection* render = manager->CreateRenderConnection(&client, 0);
    const std::vector<UCHAR> bytes = {0xB0, 0x07, 0x64};
    const LONGLONG written = Machine::Now();
    ASSERT_EQ(render->Send(written, bytes.data(), 3), S_OK);
    Machine::AdvanceMs(2);
    // Spying takes nothing away: the device still gets the message.
    EXPECT_EQ(device->MidiOut(), (std::vector<uint8_t>{0x0B, 0xB0, 0x07, 0x64}));
    const auto events = spy.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, bytes);
    // the pump's time of sending plus its 2 ms look-ahead
    EXPECT_GE(events[0].timestamp, written + 20000);
    // The upper bound leaves another 2 ms, the time the clock was advanced, for the pump to get to
    // the message.
    EXPECT_LE(events[0].timestamp, written + 20000 + 20000);
    manager->DestroyRenderConnection(render);
    manager->DestroyCaptureConnection(capture);
}

TEST_F(CoreMidiTest, TheLastConnectionGoneStopsMidiAndLeavesNothingBehind)
{
    RenderClient client;
    CaptureClient reader;
    RenderConnection* render = manager->CreateRenderConnection(&client, 0);
    CaptureConnection* capture = manager->CreateCaptureConnection(&reader, 0);
    manager->SetCaptureActive(capture, true);
    const std::vector<UCHAR> bytes = {0x90, 0x40, 0x7F};
    render->Send(Machine::Now(), bytes.data(), 3);
    ASSERT_TRUE(core->IsMidiRunning());
    // Two connections but one request, since the second finds MIDI already running.
    EXPECT_EQ(Machine::TimerResolutionRequests(), 1u);
    EXPECT_GT(profile->References(), 0);

    // a configuration change is refused while MIDI runs
    MidiStreamerConfiguration other;
    // The fixture's configuration has id 7, so 8 makes this a real change.
    other.SetConfigurationId(8);
    EXPECT_EQ(streamer->SetConfiguration(other.Contents()), E_FAIL);

    manager->StopRenderConnection(render);
    Machine::AdvanceMs(5);
    EXPECT_TRUE(core->IsMidiRunning()); // the capture connection still holds it
    manager->SetCaptureActive(capture, false);
    Machine::AdvanceMs(5);
    // A stop asked for at raised IRQL ends in a work item, so queued work has to run before the
    // results are checked.
    Machine::RunUntilIdle();
    EXPECT_FALSE(core->IsMidiRunning());
    EXPECT_EQ(Machine::TimerResolutionRequests(), 0u);
    EXPECT_EQ(profile->References(), 0);
    EXPECT_EQ(device->MidiOut(), (std::vector<uint8_t>{0x09, 0x90, 0x40, 0x7F}));

    // and the next connection starts it again
    render->Send(Machine::Now(), bytes.data(), 3);
    EXPECT_TRUE(core->IsMidiRunning());
    manager->DestroyRenderConnection(render);
    manager->DestroyCaptureConnection(capture);
    Machine::AdvanceMs(5);
    Machine::RunUntilIdle();
    EXPECT_FALSE(core->IsMidiRunning());
    EXPECT_EQ(profile->References(), 0);
}

TEST_F(CoreMidiTest, AStoppedCoreRestartsTheMidiThatRan)
{
    RenderClient client;
    RenderConnection* render = manager->CreateRenderConnection(&client, 0);
    const std::vector<UCHAR> bytes = {0xF8};
    render->Send(Machine::Now(), bytes.data(), 1);
    ASSERT_TRUE(core->IsMidiRunning());
    // The stop keeps the running state, which tells the next Initialize to start MIDI again
    // without a new Send.
    core->Stop(0);
    EXPECT_FALSE(core->IsMidiRunning());
    EXPECT_EQ(Machine::TimerResolutionRequests(), 0u);
    EXPECT_EQ(profile->References(), 0);
    ASSERT_EQ(core->Initialize(3, 0, vantor8::kAudioControlInterface), STATUS_SUCCESS);
    EXPECT_TRUE(core->IsMidiRunning());
    // Exactly one request shows that the restart took the resolution anew and took it once.
    EXPECT_EQ(Machine::TimerResolutionRequests(), 1u);
    manager->DestroyRenderConnection(render);
}
} // namespace

namespace
{
TEST_F(CoreMidiTest, ADeviceThatStopsTakingOutputLeavesMessagesWaitingInTheirQueue)
{
    vantor8::Vantor8Faults faults;
    faults.neverAnswerMidiOut = true;
    device->SetFaults(faults);
    RenderClient client;
    RenderConnection* render = manager->CreateRenderConnection(&client, 0);
    std::vector<std::array<UCHAR, 3>> notes(20); // 5 ms apart: one a transfer
    const LONGLONG start = Machine::Now();
    for (size_t i = 0; i < notes.size(); ++i)
    {
        notes[i] = {0x90, static_cast<UCHAR>(i), 0x7F};
        // 50000 units are 5 ms, so the last note is due at 19 * 5 = 95 ms, inside the 100 ms
        // advanced below.
        ASSERT_EQ(render->Send(start + static_cast<LONGLONG>(i) * 50000, notes[i].data(), 3), S_OK);
    }
    Machine::AdvanceMs(100);
    // one transfer a note until eight are in flight, then nothing more goes out
    EXPECT_EQ(core->Transport().GetPendingMidiOut(), 8);
    EXPECT_TRUE(device->MidiOut().empty());
    UCHAR event[4];
    LONGLONG wait;
    // With eight notes in flight, twelve of the twenty are overdue but unsent, so the streamer
    // must still have one to give.
    EXPECT_EQ(streamer->GetNextEvent(Machine::Now(), 0, event, &wait), S_OK);
    EXPECT_EQ(event[0], 9); // still queued
    manager->DestroyRenderConnection(render);
}
} // namespace

namespace
{
TEST_F(VendorMidiTest, TheDeviceIsStartedAndReadWithTwoReadsOnItsInterruptPipe)
{
    // This goes out while the core initializes, before a MIDI connection exists; the reads begin
    // only when MIDI starts.
    EXPECT_EQ(device->InterruptOut(), (std::vector<std::vector<uint8_t>>{{0x36, 0, 0, 0, 0, 1}}));
    EXPECT_EQ(bus->PendingRequests(physical), 0u);
    CaptureClient reader;
    CaptureConnection* capture = manager->CreateCaptureConnection(&reader, 0);
    manager->SetCaptureActive(capture, true);
    ASSERT_TRUE(core->IsMidiRunning());
    // Two reads wait on the pipe, so a message never waits for a read to be sent again.
    EXPECT_EQ(bus->PendingRequests(physical), 2u);

    // Byte 5 holds the number of MIDI bytes and they begin at byte 6. The remaining zeros of the
    // 64 must not reach the reader.
    std::vector<uint8_t> message(64, 0);
    message[0] = 0x40;
    message[5] = 6;
    const uint8_t sysEx[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    std::copy(std::begin(sysEx), std::end(sysEx), message.begin() + 6);
    device->QueueReport(message);
    Machine::AdvanceMs(2);
    // The events are joined because only the bytes and their order matter here, not how the SysEx
    // is divided among events.
    std::vector<UCHAR> received;
    for (auto& e : reader.Events())
        received.insert(received.end(), e.bytes.begin(), e.bytes.end());
    EXPECT_EQ(received, (std::vector<UCHAR>(std::begin(sysEx), std::end(sysEx))));
    // Still two: the read that brought the message was sent again.
    EXPECT_EQ(bus->PendingRequests(physical), 2u);

    manager->DestroyCaptureConnection(capture);
    Machine::AdvanceMs(5);
    Machine::RunUntilIdle();
    EXPECT_FALSE(core->IsMidiRunning());
    // Stopping MIDI must also take back the two reads that were waiting.
    EXPECT_EQ(bus->PendingRequests(physical), 0u);
    EXPECT_EQ(profile->References(), 0);
}
} // namespace
