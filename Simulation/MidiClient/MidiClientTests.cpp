/*
 * Drives the sound driver's MIDI pins from a simulated host process and compares what reaches the
 * virtual device, or comes back from it, byte by byte. The fixture installs and loads the driver
 * and plugs one device in. Most tests then bring a pin to the run state through `Run`, queue
 * frames and advance simulated time until the data has passed. Expected device bytes are USB-MIDI
 * event packets of four bytes: a code byte, then up to three MIDI bytes padded with zeros. A
 * note-on of 90 40 7F therefore shows up as 09 90 40 7F.
 */
#include "Simulation/MidiClient/MidiClient.h"

#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/Kernel/Registry.h"
#include "Platform/Usb/UsbBus.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

using namespace platform;
using sim::MidiClient;

namespace
{
constexpr ULONG kRenderMidi = 0;
constexpr ULONG kRenderDirectMusic = 1;
constexpr ULONG kCapture = 4; // the capture pin of a filter with both directions
const std::u16string kFilter = u"VANTOR8";
// Long enough for the device's MIDI streams to start (they settle first) and a message to pass.
constexpr LONGLONG kDeliveryMs = 30;

using Bytes = std::vector<uint8_t>;

// Each test gets a freshly loaded driver and one plugged device. A `MidiClient` is a local of the
// test body, so its destructor has run before `TearDown` unplugs the device and unloads the
// driver.
class MidiPins : public platform::testing::KernelTest
{
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        sim::InstallPackage();
        ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
        // The machine is built only after the driver has loaded, and lives in an optional so that
        // `TearDown` can destroy it at a chosen moment and can cope with a `SetUp` that stopped
        // earlier.
        machine.emplace();
        ASSERT_EQ(machine->PlugVantor8(u"0001", &plugged), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        Machine::AdvanceMs(kDeliveryMs); // lets a MIDI start still settling finish
        if (machine)
            machine->Unplug(plugged);
        // The machine goes first, then the work its removal left behind is run, and only then is
        // the driver unloaded, so no queued work is left to run into an unloaded driver.
        machine.reset();
        Machine::RunUntilIdle();
        sim::UnloadDriver();
        KernelTest::TearDown();
    }

    // Takes a client to a running pin and waits until its stream has settled. The ASSERT macros
    // need a void return type and leave just this method, not the calling test.
    void Run(MidiClient& client, ULONG pinId, bool directMusic)
    {
        ASSERT_TRUE(client.IsOpen());
        ASSERT_EQ(client.OpenPin(pinId, directMusic), STATUS_SUCCESS);
        ASSERT_EQ(client.SetState(KSSTATE_RUN), STATUS_SUCCESS);
        Machine::AdvanceMs(kDeliveryMs);
    }
    Bytes MidiOut() { return machine->Function(0).MidiOut(); }

    std::optional<sim::VantorMachine> machine;
    sim::PluggedDevice plugged;
    Process host;
};

// The set ignores order and repeats, so this proves which categories carry the reference string,
// not how many interfaces there are; the next test counts the audio one.
TEST_F(MidiPins, TheDevicesPortGroupIsOneFilterForBothDirections)
{
    std::set<std::u16string> categories;
    for (const auto& i : ks::Interfaces(plugged.device))
        if (i.reference == kFilter)
            categories.insert(ks::GuidText(i.category));
    EXPECT_EQ(categories,
              (std::set<std::u16string>{ks::GuidText(ksguid::KSCATEGORY_AUDIO), ks::GuidText(ksguid::KSCATEGORY_CAPTURE),
                                        ks::GuidText(ksguid::KSCATEGORY_RENDER)}));
}

TEST_F(MidiPins, TheFiltersInterfaceNamesTheProxyClassAndThePortsName)
{
    // The factory's link is the interface of its first category.
    size_t seen = 0;
    for (const auto& i : ks::Interfaces(plugged.device))
        if (i.reference == kFilter && i.category == ksguid::KSCATEGORY_AUDIO)
        {
            const std::u16string key = Registry::DeviceInterfaceKey(i.path);
            EXPECT_EQ(Registry::GetString(key, u"CLSID"), u"{17CCA71B-ECD7-11D0-B908-00A0C9223196}");
            EXPECT_EQ(Registry::GetString(key, u"FriendlyName"), u"VANTOR 8");
            ++seen;
        }
    // Without this count the test would pass when no interface matched, since the checks inside
    // the loop would not run.
    EXPECT_EQ(seen, 1u);
}

TEST_F(MidiPins, SynthesizerPropertiesAnswerOneChannelGroupAndTheirNodesDescription)
{
    MidiClient client(host, plugged.device, kFilter);
    ASSERT_TRUE(client.IsOpen());
    // Asks for 16 channel groups where the node has one. The driver answers with what it grants,
    // and the status says that the request was not met in full.
    SYNTH_PORTPARAMS asked{SYNTH_PORTPARAMS_CHANNELGROUPS | 1, 32, 16, 2, 44100, 0, 0};
    SYNTH_PORTPARAMS given{};
    EXPECT_EQ(client.NodeProperty(0, KSPROPERTY_SYNTH_PORTPARAMETERS, KSPROPERTY_TYPE_GET, &asked, sizeof asked, &given,
                                  sizeof given),
              STATUS_NOT_ALL_ASSIGNED);
    EXPECT_EQ(given.ChannelGroups, 1u);
    EXPECT_EQ(given.ValidParams, SYNTH_PORTPARAMS_CHANNELGROUPS);
    // ValidParams still carries its extra bit here, so the group count alone turns the answer into
    // STATUS_SUCCESS.
    asked.ChannelGroups = 1;
    EXPECT_EQ(client.NodeProperty(0, KSPROPERTY_SYNTH_PORTPARAMETERS, KSPROPERTY_TYPE_GET, &asked, sizeof asked, &given,
                                  sizeof given),
              STATUS_SUCCESS);

    for (ULONG node : {0u, 1u})
    {
        SYNTHCAPS caps{};
        ASSERT_EQ(client.NodeProperty(node, KSPROPERTY_SYNTH_CAPS, KSPROPERTY_TYPE_GET, nullptr, 0, &caps, sizeof caps),
                  STATUS_SUCCESS);
        EXPECT_EQ(std::u16string(caps.Description), node == 0 ? u"MIDI Out " : u"MIDI In ");
        EXPECT_EQ(caps.Flags, SYNTH_PC_EXTERNAL);
        EXPECT_EQ(caps.MaxChannelGroups, 1u);
    }
    // Setting 7 groups is accepted without an error, yet reading the value back gives the fixed
    // count of 1. The same variable is reused, so a get that wrote nothing would leave 7 and fail.
    ULONG groups = 7;
    EXPECT_EQ(client.NodeProperty(0, KSPROPERTY_SYNTH_CHANNELGROUPS, KSPROPERTY_TYPE_SET, nullptr, 0, &groups,
                                  sizeof groups),
              STATUS_SUCCESS);
    EXPECT_EQ(client.NodeProperty(0, KSPROPERTY_SYNTH_CHANNELGROUPS, KSPROPERTY_TYPE_GET, nullptr, 0, &groups,
                                  sizeof groups),
              STATUS_SUCCESS);
    EXPECT_EQ(groups, 1u);

    // The master clock is read before the latency clock, so time passing between the two calls can
    // only widen the gap. In the 100 ns units of kernel streaming, the latency clock must be at
    // least 4 ms ahead (40000) and less than a further second beyond that (10000000).
    LONGLONG now = 0, latency = 0;
    ASSERT_EQ(client.MasterClock(&now), STATUS_SUCCESS);
    ASSERT_EQ(client.NodeProperty(0, KSPROPERTY_SYNTH_LATENCYCLOCK, KSPROPERTY_TYPE_GET, nullptr, 0, &latency,
                                  sizeof latency),
              STATUS_SUCCESS);
    EXPECT_GE(latency, now + 40000);
    EXPECT_LT(latency, now + 40000 + 10000000);
}

TEST_F(MidiPins, BytesWrittenThroughTheRenderPinReachTheDevice)
{
    MidiClient client(host, plugged.device, kFilter);
    Run(client, kRenderMidi, false);
    ks::Frame& frame = client.Queue(sim::MidiFrame({0x90, 0x40, 0x7F}));
    Machine::AdvanceMs(kDeliveryMs);
    EXPECT_EQ(MidiOut(), (Bytes{0x09, 0x90, 0x40, 0x7F}));
    EXPECT_TRUE(frame.IsDone());
    EXPECT_EQ(frame.Status(), STATUS_SUCCESS);
}

TEST_F(MidiPins, AMidiFrameSendsOnlyItsFirstMessage)
{
    MidiClient client(host, plugged.device, kFilter);
    Run(client, kRenderMidi, false);
    // Lays two complete frames end to end: 8 header bytes and 3 message bytes each, so the second
    // header starts at offset 11 of 22. The second message must be left unsent although it lies
    // inside the frame.
    Bytes two = sim::MidiFrame({0x90, 0x40, 0x7F});
    const Bytes second = sim::MidiFrame({0x80, 0x40, 0x00});
    two.insert(two.end(), second.begin(), second.end());
    // the first message's count covers its own bytes only
    KSMUSICFORMAT first{0, 3};
    std::memcpy(two.data(), &first, sizeof first);
    client.Queue(two);
    Machine::AdvanceMs(kDeliveryMs);
    EXPECT_EQ(MidiOut(), (Bytes{0x09, 0x90, 0x40, 0x7F}));
}

TEST_F(MidiPins, SeveralEventsOfADirectMusicFrameAreSentInOrder)
{
    MidiClient client(host, plugged.device, kFilter);
    Run(client, kRenderDirectMusic, true);
    ks::Frame& frame =
        client.Queue(sim::DirectMusicFrame({{{0x90, 0x40, 0x7F}}, {{0xC0, 0x05}}, {{0x80, 0x40, 0x00}}}));
    Machine::AdvanceMs(kDeliveryMs);
    // The program change has two bytes, so its packet 0C C0 05 00 ends in a padding zero, while
    // both notes fill their packets.
    EXPECT_EQ(MidiOut(), (Bytes{0x09, 0x90, 0x40, 0x7F, 0x0C, 0xC0, 0x05, 0x00, 0x08, 0x80, 0x40, 0x00}));
    EXPECT_TRUE(frame.IsDone());
}

TEST_F(MidiPins, AByteCountBeyondTheFrameIsBoundedByIt)
{
    MidiClient client(host, plugged.device, kFilter);
    Run(client, kRenderMidi, false);
    // The count claims far more than the frame holds; reading it would run past the client's buffer.
    ks::Frame& frame = client.Queue(sim::MidiFrame({0x90, 0x40, 0x7F}, 0, 4000));
    Machine::AdvanceMs(kDeliveryMs);
    // Of the 4000 bytes claimed, the 3 that follow the header are sent, and the frame still
    // completes.
    EXPECT_EQ(MidiOut(), (Bytes{0x09, 0x90, 0x40, 0x7F}));
    EXPECT_TRUE(frame.IsDone());
}

TEST_F(MidiPins, ADirectMusicEventClaimingMoreThanItsFrameSendsNothingAndTheStreamGoesOn)
{
    MidiClient client(host, plugged.device, kFilter);
    Run(client, kRenderDirectMusic, true);
    // Its padded size wraps to 8 in 32 bits, which would read an event out of its own header and
    // bytes: a note the client never wrote.
    sim::DirectMusicEvent liar{{0, 0, 0, 0, 0, 0, 0, 0, 0x90, 0x42, 0x7F, 0}, 3};
    liar.claimedBytes = 0xFFFFFFED;
    ks::Frame& bad = client.Queue(sim::DirectMusicFrame({liar}));
    // The first reference stays valid after this second call because the client holds each frame
    // through its own pointer, so a growing list does not move it.
    ks::Frame& good = client.Queue(sim::DirectMusicFrame({{{0x90, 0x40, 0x7F}}}));
    Machine::AdvanceMs(kDeliveryMs);
    EXPECT_EQ(MidiOut(), (Bytes{0x09, 0x90, 0x40, 0x7F}));
    EXPECT_TRUE(bad.IsDone());
    EXPECT_TRUE(good.IsDone());
}

TEST_F(MidiPins, AFrameStaysUntilTheEngineHasSentItsMessageWhileLaterFramesComplete)
{
    MidiClient client(host, plugged.device, kFilter);
    Run(client, kRenderMidi, false);
    // The message is 62 bytes long: F0, sixty data bytes and F7. That makes 21 packets, twenty of
    // three bytes and a last one of two.
    Bytes sysEx{0xF0};
    for (uint8_t i = 0; i < 60; ++i)
        sysEx.push_back(i);
    sysEx.push_back(0xF7);
    ks::Frame& held = client.Queue(sim::MidiFrame(sysEx));
    ks::Frame& note = client.Queue(sim::MidiFrame({0x90, 0x40, 0x7F}));
    // Runs the work that is ready without waiting out the delivery time, to catch the moment when
    // the later frame is back and the earlier one is still in use.
    Machine::RunUntilIdle();
    // The note is copied and handed back at once; the system exclusive is read from the frame.
    EXPECT_TRUE(note.IsDone());
    EXPECT_FALSE(held.IsDone());
    Machine::AdvanceMs(100);
    EXPECT_TRUE(held.IsDone());
    const Bytes out = MidiOut();
    Bytes sent;
    // Rebuilds the system exclusive from its packets. Codes 4 to 7 mark its parts, so the note's
    // packet, code 9, is passed over wherever it was placed among them. A padding zero from the
    // last packet may be collected too: 63 bytes for 62, which the comparison below cuts off.
    for (size_t i = 0; i + 4 <= out.size(); i += 4)
        if ((out[i] & 0x0F) >= 4 && (out[i] & 0x0F) <= 7)
            for (size_t b = 1; b <= 3 && (b < 3 || (out[i] & 0x0F) != 5); ++b)
                sent.push_back(out[i + b]);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + std::min(sent.size(), sysEx.size())), sysEx);
}

TEST_F(MidiPins, BytesFromTheDeviceReachACapturePinInEitherFormat)
{
    // Each round has its own client, whose destruction closes the pin before the next round opens
    // it in the other format.
    for (bool directMusic : {false, true})
    {
        SCOPED_TRACE(directMusic);
        MidiClient client(host, plugged.device, kFilter);
        Run(client, kCapture, directMusic);
        // The 0xEE fill makes bytes the driver did not write stand out from real data.
        ks::Frame& frame = client.Queue(Bytes(64, 0xEE));
        Machine::RunUntilIdle();
        machine->Function(0).QueueMidiIn({0x09, 0x90, 0x3C, 0x40});
        Machine::AdvanceMs(kDeliveryMs);
        ASSERT_TRUE(frame.IsDone());
        const Bytes& data = client.DataOf(0);
        const size_t header = directMusic ? sizeof(DMUS_EVENTHEADER) : sizeof(KSMUSICFORMAT);
        // A MIDI frame uses 8 + 3 = 11 bytes. A DirectMusic event takes 20 + 3 = 23, padded to 24.
        EXPECT_EQ(frame.Header().DataUsed, directMusic ? 24u : 11u);
        EXPECT_EQ(Bytes(data.begin() + header, data.begin() + header + 3), (Bytes{0x90, 0x3C, 0x40}));
    }
}

TEST_F(MidiPins, MessagesThatFindNoFrameWaitAndAreDrainedWhenFramesArrive)
{
    MidiClient client(host, plugged.device, kFilter);
    Run(client, kCapture, false);
    // Both messages arrive while the pin is running with no frame queued, so the driver has to
    // keep them.
    machine->Function(0).QueueMidiIn({0x09, 0x90, 0x3C, 0x40, 0x08, 0x80, 0x3C, 0x00});
    Machine::AdvanceMs(kDeliveryMs);
    ks::Frame& first = client.Queue(Bytes(64, 0));
    ks::Frame& second = client.Queue(Bytes(64, 0));
    Machine::AdvanceMs(kDeliveryMs);
    ASSERT_TRUE(first.IsDone());
    ASSERT_TRUE(second.IsDone());
    // Each message fills a frame of its own, oldest first; its bytes start at offset 8, after the
    // KSMUSICFORMAT header.
    EXPECT_EQ(Bytes(client.DataOf(0).begin() + 8, client.DataOf(0).begin() + 11), (Bytes{0x90, 0x3C, 0x40}));
    EXPECT_EQ(Bytes(client.DataOf(1).begin() + 8, client.DataOf(1).begin() + 11), (Bytes{0x80, 0x3C, 0x00}));
}

TEST_F(MidiPins, StoppingACapturePinReturnsItsFramesEmpty)
{
    MidiClient client(host, plugged.device, kFilter);
    Run(client, kCapture, false);
    ks::Frame& frame = client.Queue(Bytes(64, 0));
    Machine::RunUntilIdle();
    ASSERT_FALSE(frame.IsDone());
    ASSERT_EQ(client.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    // No time is advanced after the stop, so the frame must be back by the time `SetState`
    // returns. DataUsed of 0 tells the client that nothing was captured.
    EXPECT_TRUE(frame.IsDone());
    EXPECT_EQ(frame.Header().DataUsed, 0u);
}
} // namespace
