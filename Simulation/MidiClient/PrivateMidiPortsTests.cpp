/*
 * Checks the private MIDI ports of the control filter against the ordinary MIDI pins of the same
 * device. One process opens a pin and plays or records, while another opens the private capture
 * port and reads what the render pin sent. The tests follow a read through its possible ends: data
 * arriving, its handle closing, and the device disappearing. They also check that locked pages,
 * buffer descriptions and handles are given back. The private port has to be opened with
 * `kOpenCapture` before it is read, and simulated time must be advanced for data to move.
 */
#include "Simulation/MidiClient/PrivateMidiPorts.h"

#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/Kernel/Mdl.h"
#include "Platform/Usb/UsbBus.h"
#include "Simulation/Machine/PluggedVantor8TestSupport.h"
#include "Simulation/MidiClient/MidiClient.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <cstring>
#include <memory>
#include <optional>

using namespace platform;
using sim::MidiClient;
using sim::PrivateMidiPorts;
using sim::PrivateMidiRead;
namespace midi_client = control::midi_client;

namespace
{
constexpr ULONG kRenderMidiPin = 0;
constexpr ULONG kCapturePin = 4;
constexpr ULONG kSpyPort = 0; // the one private capture port: the spy of render port 0
const std::u16string kFilterName = u"VANTOR8";
// Long enough for the device's MIDI streams to start (they settle first) and a message to pass.
constexpr LONGLONG kMidiDeliveryMs = 30;

using Bytes = std::vector<uint8_t>;

// The driver image on a virtual VANTOR 8, a Windows-style MIDI client on its filter and a private
// client on its control filter, each in a process of its own. Starting MIDI waits for the device
// to settle, so time moves while the test's thread waits.
class PrivateMidiOnTheDevice : public sim::testing::PluggedVantor8Test
{
protected:
    void SetUp() override
    {
        PluggedVantor8Test::SetUp();
        // A failed ASSERT in the base class returns from its own `SetUp` only, so this one has to
        // stop by itself before it uses `plugged`.
        if (HasFatalFailure())
            return;
        ports = std::make_unique<PrivateMidiPorts>(reader, plugged.controlPath);
        ASSERT_TRUE(ports->IsOpen());
        // Allocated in the reader's process, because the driver fills the buffer through that
        // process's address.
        buffer = static_cast<uint8_t*>(reader.Allocate(4096));
    }
    void TearDown() override
    {
        Machine::AdvanceMs(kMidiDeliveryMs); // lets a MIDI start still settling finish
        // An open handle keeps the device alive, so it is closed before the base class takes the
        // machine down.
        ports.reset();
        PluggedVantor8Test::TearDown();
    }

    ULONG Get(ULONG id)
    {
        // Starts from a value no test expects, so a get that succeeds without writing is not taken
        // for 0.
        ULONG value = 0xDEAD;
        EXPECT_EQ(ports->Get(id, &value), STATUS_SUCCESS) << "id " << id;
        return value;
    }
    // A Windows-style client with the render pin running.
    std::unique_ptr<MidiClient> Writer(ULONG pinId = kRenderMidiPin)
    {
        auto client = std::make_unique<MidiClient>(writer, plugged.device, kFilterName);
        EXPECT_TRUE(client->IsOpen());
        EXPECT_EQ(client->OpenPin(pinId, false), STATUS_SUCCESS);
        EXPECT_EQ(client->SetState(KSSTATE_RUN), STATUS_SUCCESS);
        Machine::AdvanceMs(kMidiDeliveryMs);
        return client;
    }
    // The result holds a count but no address, so `at` must be the buffer the read was given, and
    // the read must have ended.
    Bytes ReadBytes(const PrivateMidiRead& read, const uint8_t* at) const
    {
        return Bytes(at, at + read.Result().bytesRead);
    }

    Process reader;
    Process writer;
    std::unique_ptr<PrivateMidiPorts> ports;
    uint8_t* buffer = nullptr;
};

TEST_F(PrivateMidiOnTheDevice, TheSpyOfTheRenderPortIsTheOnePrivatePortWithANegativeGroupId)
{
    EXPECT_EQ(Get(midi_client::kRenderCount), 0u) << "the device's ports all have filters";
    EXPECT_EQ(Get(midi_client::kCaptureCount), 0u) << "spy ports are left out of the count";

    control::MidiPortNameRecord record{};
    // The spy port answers by index although the count above is 0, so a client cannot find it by
    // counting.
    ASSERT_EQ(ports->PortName(true, kSpyPort, &record), STATUS_SUCCESS);
    EXPECT_LT(record.groupId, 0);
    // The render port's name: its jack is named after the product, so the product alone.
    EXPECT_EQ(std::u16string(record.name), u"VANTOR 8");
    struct Case
    {
        bool capture;
        // One past the spy port, a render port where there are none, and a capture index far out
        // of range must be refused alike.
        ULONG port;
    } refused[] = {{true, kSpyPort + 1}, {false, 0}, {true, 32}};
    for (const Case& c : refused)
        EXPECT_EQ(ports->PortName(c.capture, c.port, &record), STATUS_UNSUCCESSFUL)
            << (c.capture ? "capture " : "render ") << c.port;
    // Opening follows the same limits as asking for a name.
    EXPECT_EQ(ports->Set(midi_client::kOpenCapture, kSpyPort + 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ports->Set(midi_client::kOpenRender, 0), STATUS_UNSUCCESSFUL);
}
TEST_F(PrivateMidiOnTheDevice, APendedReadOnTheSpyPortGetsWhatTheRenderPinSendsInOrder)
{
    ASSERT_EQ(ports->Set(midi_client::kOpenCapture, kSpyPort), STATUS_SUCCESS);
    auto pin = Writer();
    // Sent before anything is written, so the first message has to complete a waiting read rather
    // than be found by a new one.
    PrivateMidiRead first(*ports, kSpyPort, buffer, 64);
    ASSERT_TRUE(first.Pending()) << first.Error();
    Machine::AdvanceMs(kMidiDeliveryMs);
    EXPECT_FALSE(first.Done()) << "nothing was written yet";

    const Bytes messages[] = {{0x90, 0x40, 0x7F}, {0xC0, 0x05}, {0x80, 0x40, 0x00}};
    for (const Bytes& m : messages)
        pin->Queue(sim::MidiFrame(m));
    Machine::AdvanceMs(kMidiDeliveryMs);
    ASSERT_TRUE(first.Done());
    ASSERT_EQ(first.Finish(), static_cast<long>(sizeof(control::MidiReadResult)));
    EXPECT_EQ(first.Result().complete, 1u);
    Bytes spied = ReadBytes(first, buffer);
    // One read may bring one message or several, so reading goes on until the 3 + 2 + 3 = 8 bytes
    // are there. If the first read returns 3, two more can bring the remaining 2 and 3. The limit
    // of four rounds ends the loop if bytes are missing.
    for (int i = 0; i < 4 && spied.size() < 8; ++i)
    {
        PrivateMidiRead next(*ports, kSpyPort, buffer + 64, 64);
        // A read that finds data waiting ends at once; time is advanced just for one that has to
        // wait.
        if (next.Pending())
            Machine::AdvanceMs(kMidiDeliveryMs);
        ASSERT_EQ(next.Finish(), static_cast<long>(sizeof(control::MidiReadResult)));
        const Bytes more = ReadBytes(next, buffer + 64);
        spied.insert(spied.end(), more.begin(), more.end());
    }
    // The spy port delivers plain MIDI bytes, whereas the device below receives them in four-byte
    // packets with a code byte and padding.
    EXPECT_EQ(spied, (Bytes{0x90, 0x40, 0x7F, 0xC0, 0x05, 0x80, 0x40, 0x00}));
    EXPECT_EQ(machine->Function(0).MidiOut(),
              (Bytes{0x09, 0x90, 0x40, 0x7F, 0x0C, 0xC0, 0x05, 0x00, 0x08, 0x80, 0x40, 0x00}))
        << "the device got them too";
    ULONG pending = 0xDEAD;
    EXPECT_EQ(ports->Get(midi_client::kPendingMask, &pending), STATUS_SUCCESS);
    EXPECT_EQ(pending, 0u) << "nothing more was spied";
}

TEST_F(PrivateMidiOnTheDevice, BytesFromTheDeviceReachTheCapturePinAndNotTheSpyPort)
{
    ASSERT_EQ(ports->Set(midi_client::kOpenCapture, kSpyPort), STATUS_SUCCESS);
    auto capture = Writer(kCapturePin);
    ks::Frame& frame = capture->Queue(Bytes(64, 0));
    PrivateMidiRead read(*ports, kSpyPort, buffer, 64);
    ASSERT_TRUE(read.Pending());
    machine->Function(0).QueueMidiIn({0x09, 0x90, 0x3C, 0x40});
    Machine::AdvanceMs(kMidiDeliveryMs);
    ASSERT_TRUE(frame.IsDone());
    EXPECT_EQ(Bytes(capture->DataOf(0).begin() + sizeof(KSMUSICFORMAT),
                    capture->DataOf(0).begin() + sizeof(KSMUSICFORMAT) + 3),
              (Bytes{0x90, 0x3C, 0x40}));
    // This read is still waiting when the test ends. Its destructor cancels it, before `TearDown`
    // closes the handle.
    EXPECT_FALSE(read.Done()) << "the spy port shows what is sent to the device only";
    ULONG pending = 0xDEAD;
    EXPECT_EQ(ports->Get(midi_client::kPendingMask, &pending), STATUS_SUCCESS);
    EXPECT_EQ(pending, 0u);
}

TEST_F(PrivateMidiOnTheDevice, ClosingTheHandleMidReadLeavesNothingLockedAndTheSpyPortFree)
{
    ASSERT_EQ(ports->Set(midi_client::kOpenCapture, kSpyPort), STATUS_SUCCESS);
    // A baseline is taken after the port is opened, so the count below shows what the read alone
    // adds.
    const size_t mdlsBefore = LiveMdls();
    {
        PrivateMidiRead read(*ports, kSpyPort, buffer, 64);
        ASSERT_TRUE(read.Pending());
        ASSERT_GT(reader.LockedPages(), 0u);
        ASSERT_EQ(LiveMdls(), mdlsBefore + 1);
        ports->Close();
        // The read kept its own copy of the handle, so its end can still be collected after
        // `Close` has reset the one in `ports`.
        EXPECT_EQ(read.Finish(), -1);
        EXPECT_EQ(read.Error(), static_cast<DWORD>(ERROR_OPERATION_ABORTED)) << "it goes with its handle";
    }
    EXPECT_EQ(reader.LockedPages(), 0u);
    EXPECT_EQ(LiveMdls(), mdlsBefore) << "the read's buffer description went with it";
    EXPECT_EQ(reader.OpenHandles(), 0u);

    // Another client finds the port closed and spying still on for it.
    ports = std::make_unique<PrivateMidiPorts>(reader, plugged.controlPath);
    // Opening succeeds although the first client never sent `kCloseCapture`: closing its handle
    // gave the port back.
    ASSERT_EQ(ports->Set(midi_client::kOpenCapture, kSpyPort), STATUS_SUCCESS);
    auto pin = Writer();
    PrivateMidiRead read(*ports, kSpyPort, buffer, 64);
    pin->Queue(sim::MidiFrame({0x90, 0x41, 0x7F}));
    Machine::AdvanceMs(kMidiDeliveryMs);
    ASSERT_EQ(read.Finish(), static_cast<long>(sizeof(control::MidiReadResult)));
    EXPECT_EQ(ReadBytes(read, buffer), (Bytes{0x90, 0x41, 0x7F}));
}

TEST_F(PrivateMidiOnTheDevice, SurpriseRemovalEndsAPendedReadWithNoData)
{
    ASSERT_EQ(ports->Set(midi_client::kOpenCapture, kSpyPort), STATUS_SUCCESS);
    PrivateMidiRead read(*ports, kSpyPort, buffer, 64);
    ASSERT_TRUE(read.Pending());
    machine->UsbBus().SurpriseRemove(plugged.physicalDevice);
    Machine::RunUntilIdle();
    // Removal ends the read successfully with 0 bytes, unlike a closed handle, which gives -1 and
    // ERROR_OPERATION_ABORTED.
    EXPECT_EQ(read.Finish(), 0) << "ended with no data, and no error: " << read.Error();
    EXPECT_EQ(reader.LockedPages(), 0u);
    EXPECT_EQ(LiveMdls(), 0u);
    // The handle is still open, so this request is answered for a removed device and must end at
    // once instead of pending.
    PrivateMidiRead after(*ports, kSpyPort, buffer, 64);
    EXPECT_FALSE(after.Pending()) << "nothing waits for a device that is gone";
    EXPECT_EQ(ports->Set(midi_client::kCloseCapture, kSpyPort), STATUS_UNSUCCESSFUL) << "the device is not ready";

    machine->Unplug(plugged);
    EXPECT_EQ(ks::LiveDevices(), 1u) << "the reader's handle keeps the device";
    // Closing the last handle releases the device object. Both reads have already ended, so their
    // destructors just close their events.
    ports->Close();
    EXPECT_EQ(ks::LiveDevices(), 0u);
}
} // namespace
