/*
 * Exercises the private MIDI client against a fake engine and simulated kernel memory, processes
 * and requests. A base fixture describes the ports by their group ids; one derived fixture opens a
 * render port for writes and the other a capture port for reads. The tests play the engine's part
 * by calling the client's callbacks themselves or by setting switches on the fake connections.
 * Both derived fixtures check at teardown that no page is still locked and no MDL is left, so a
 * leak fails whichever test caused it.
 */
#include "Device/Streaming/Ks/PrivateMidiClient.h"

#include "Device/Streaming/Ks/MidiEngineTestSupport.h"
#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/Kernel/Mdl.h"
#include "Platform/Kernel/Process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

using control::PrivateMidiClient;

namespace
{
using midi_testing::FakeCapture;
using midi_testing::FakeManager;
using midi_testing::FakeRender;

// Counts spy users per engine port. The map gains an entry at the first call, so an empty map
// proves the client never told the profile anything, which a count of 0 would not.
class FakeDevice final : public control::MidiClientDevice
{
public:
    FakeManager manager;
    std::map<ULONG, LONG> spyUsers; // capture port -> opens counted by the profile
    core::MidiStreamManager* MidiManager() override { return &manager; }
    void SpyPortOpened(ULONG port) override { ++spyUsers[port]; }
    void SpyPortClosed(ULONG port) override { --spyUsers[port]; }
};

class PrivateMidi : public platform::testing::KernelTest
{
protected:
    // The configuration points into the fixture's own vectors, so they must stay alive and
    // unchanged while a client may read it. No change is announced to a client, so call this
    // before the client's first request.
    void Configure(std::vector<LONG> captures, std::vector<LONG> renders, bool spy)
    {
        mCaptureIds = std::move(captures);
        mRenderIds = std::move(renders);
        core::MidiConfiguration& c = mDevice.manager.configuration;
        c = {};
        // Any id except 0xFFFFFFFF would serve; that value tells the client it has no numbering
        // yet.
        c.configurationId = 7;
        c.captureCount = static_cast<ULONG>(mCaptureIds.size());
        c.captureGroupIds = mCaptureIds.data();
        c.renderCount = static_cast<ULONG>(mRenderIds.size());
        c.renderGroupIds = mRenderIds.data();
        c.hasSpyPorts = spy;
    }

    FakeDevice mDevice;
    std::vector<LONG> mCaptureIds, mRenderIds;
};

// In the second case the captures {-1, 0, -1} with one render port put the first spy port at 3 - 1
// = 2. Private ports 0 and 1 are therefore engine ports 0 and 2, and the reported capture count is
// 1 because the spy port is left out.
TEST_F(PrivateMidi, PortsAreNumberedOverNegativeGroupIdsWithSpyPortsAtTheEnd)
{
    struct Case
    {
        const char* what;
        std::vector<LONG> captures, renders;
        bool spy;
        ULONG renderCount, captureCount;
        std::vector<ULONG> renderPorts;  // engine port of each private render port
        std::vector<ULONG> capturePorts; // engine port of each private capture port
        std::vector<ULONG> spyPorts;     // engine ports told to the profile on open
    };
    const Case cases[] = {
        {"render ids {0,-1,-1}", {}, {0, -1, -1}, false, 2, 0, {1, 2}, {}, {}},
        {"3 captures, 1 render, spy", {-1, 0, -1}, {0}, true, 0, 1, {}, {0, 2}, {2}},
        {"no private ports", {0, 1}, {0, 1}, false, 0, 0, {}, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Configure(c.captures, c.renders, c.spy);
        // A fresh client for each case, since a client keeps the numbering it has read.
        PrivateMidiClient client;
        EXPECT_EQ(client.RenderCount(mDevice), c.renderCount);
        EXPECT_EQ(client.CaptureCount(mDevice), c.captureCount);
        for (ULONG k = 0; k < c.renderPorts.size(); ++k)
        {
            ASSERT_EQ(client.OpenRender(mDevice, k), STATUS_SUCCESS);
            EXPECT_TRUE(mDevice.manager.renders.count(c.renderPorts[k]));
        }
        // The index just past the last private port must be refused, also when there are no
        // private ports and that index is 0.
        EXPECT_EQ(client.OpenRender(mDevice, static_cast<ULONG>(c.renderPorts.size())), STATUS_UNSUCCESSFUL);
        for (ULONG k = 0; k < c.capturePorts.size(); ++k)
        {
            ASSERT_EQ(client.OpenCapture(mDevice, k), STATUS_SUCCESS);
            ASSERT_TRUE(mDevice.manager.captures.count(c.capturePorts[k]));
            EXPECT_TRUE(mDevice.manager.captures[c.capturePorts[k]]->active);
        }
        EXPECT_EQ(client.OpenCapture(mDevice, static_cast<ULONG>(c.capturePorts.size())), STATUS_UNSUCCESSFUL);
        // Opening n ports from 0 up sets the lowest n bits: two ports give (1 << 2) - 1 = 3, none
        // gives 0.
        EXPECT_EQ(client.RenderMask(), (1u << c.renderPorts.size()) - 1);
        EXPECT_EQ(client.CaptureMask(), (1u << c.capturePorts.size()) - 1);
        for (ULONG spy : c.spyPorts)
            EXPECT_EQ(mDevice.spyUsers[spy], 1);
        client.CloseAll(mDevice);
        EXPECT_EQ(client.RenderMask() | client.CaptureMask(), 0u);
        EXPECT_TRUE(mDevice.manager.renders.empty() && mDevice.manager.captures.empty());
        for (auto& [port, users] : mDevice.spyUsers)
            EXPECT_EQ(users, 0) << "spy port " << port;
        mDevice.spyUsers.clear();
    }
}

TEST_F(PrivateMidi, SpyCountsMoveOnlyForOpensThatSucceededAndTheirCloses)
{
    // Two captures less two renders put the first spy port at 0.
    Configure({-1, -1}, {0, 0}, true); // both captures are spy ports
    PrivateMidiClient client;
    // Closing ports never opened, as every handle close does, leaves the profile's counts alone.
    client.CloseAll(mDevice);
    client.CloseCapture(mDevice, 1);
    EXPECT_TRUE(mDevice.spyUsers.empty());
    // An open the engine refuses is not counted either.
    mDevice.manager.refuseCaptures = true;
    EXPECT_EQ(client.OpenCapture(mDevice, 0), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(mDevice.spyUsers.empty());
    mDevice.manager.refuseCaptures = false;
    ASSERT_EQ(client.OpenCapture(mDevice, 1), STATUS_SUCCESS);
    // A port already open is refused before the engine or the profile is asked, so the count stays
    // 1.
    EXPECT_EQ(client.OpenCapture(mDevice, 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(mDevice.spyUsers[1], 1);
    client.CloseAll(mDevice);
    // The second close finds no open port; if it were counted again, the total would fall to -1.
    client.CloseAll(mDevice);
    EXPECT_EQ(mDevice.spyUsers[1], 0);
}

TEST_F(PrivateMidi, PortsPastThirtyTwoAreNeitherOpenedNorCounted)
{
    // Forty private ports in each direction, of which the client numbers the first 32.
    std::vector<LONG> many(40, -1);
    Configure(many, many, false);
    PrivateMidiClient client;
    EXPECT_EQ(client.RenderCount(mDevice), PrivateMidiClient::kPorts);
    EXPECT_EQ(client.CaptureCount(mDevice), PrivateMidiClient::kPorts);
    // Ports 32 to 39 exist in the configuration but lie past the limit, while 40 does not exist at
    // all. Closing them must return before any table of 32 entries is indexed.
    for (ULONG k : {32u, 33u, 39u, 40u})
    {
        EXPECT_EQ(client.OpenRender(mDevice, k), STATUS_UNSUCCESSFUL) << k;
        EXPECT_EQ(client.OpenCapture(mDevice, k), STATUS_UNSUCCESSFUL) << k;
        client.CloseRender(mDevice, k);
        client.CloseCapture(mDevice, k);
    }
    EXPECT_TRUE(mDevice.manager.renders.empty() && mDevice.manager.captures.empty());
    EXPECT_EQ(client.OpenRender(mDevice, 31), STATUS_SUCCESS);
    // Port 31 is the last one reachable and uses the top bit of the mask.
    EXPECT_EQ(client.RenderMask(), 0x80000000u);
    client.CloseAll(mDevice);
}

// Opens one render port for a simulated process with 64 KB of memory. The mRender pointer belongs
// to the fake manager and is usable only while the port is open.
class PrivateMidiWrites : public PrivateMidi
{
protected:
    void SetUp() override
    {
        PrivateMidi::SetUp();
        Configure({}, {-1}, false);
        mProcess = std::make_unique<platform::Process>();
        mMemory = static_cast<UCHAR*>(mProcess->Allocate(64 * 1024));
        ASSERT_EQ(mClient.OpenRender(mDevice, 0), STATUS_SUCCESS);
        mRender = mDevice.manager.renders[0].get();
    }
    // Ports are closed before the process is destroyed, because held buffers are locked pages of
    // that process.
    void TearDown() override
    {
        mClient.CloseAll(mDevice);
        EXPECT_EQ(mProcess->LockedPages(), 0u);
        EXPECT_EQ(platform::LiveMdls(), 0u);
        mProcess.reset();
        PrivateMidi::TearDown();
    }
    // Attaches to the process for the call, since the client locks the address in whichever
    // process is current.
    NTSTATUS Write(UCHAR* at, ULONG length, ULONG port = 0)
    {
        platform::Process::Attach in(*mProcess);
        return mClient.Write(port, at, length, 0);
    }

    std::unique_ptr<platform::Process> mProcess;
    UCHAR* mMemory = nullptr;
    PrivateMidiClient mClient;
    FakeRender* mRender = nullptr;
};

// The fake finishes the buffer inside the send unless keep is set. This passes only if the client
// records the buffer before sending, as OnMidiSent would otherwise find no slot and the byte would
// stay 0x90 instead of becoming 0x6F.
TEST_F(PrivateMidiWrites, AShortMessageIsMarkedDoneBeforeTheWriteReturns)
{
    UCHAR* buffer = mMemory;
    const UCHAR note[3] = {0x90, 0x40, 0x7F};
    std::memcpy(buffer, note, 3);
    ASSERT_EQ(Write(buffer, 3), STATUS_SUCCESS);
    ASSERT_EQ(mRender->sent.size(), 1u);
    EXPECT_EQ(mRender->sent[0], std::vector<UCHAR>(note, note + 3));
    EXPECT_EQ(buffer[0], static_cast<UCHAR>(~0x90));
    EXPECT_EQ(mClient.HeldBuffers(0), 0u);
    EXPECT_EQ(mProcess->LockedPages(), 0u);
}

TEST_F(PrivateMidiWrites, SixteenHeldBuffersRefuseTheSeventeenthUntilOneIsDone)
{
    mRender->keep = true;
    // Buffers lie 256 bytes apart, so each has a first byte of its own to check for the marker.
    for (ULONG i = 0; i < PrivateMidiClient::kSlots; ++i)
    {
        mMemory[i * 256] = 0xF0;
        ASSERT_EQ(Write(mMemory + i * 256, 8), STATUS_SUCCESS) << i;
    }
    EXPECT_EQ(mClient.HeldBuffers(0), 16u);
    // The refusal comes before the send, which is why the engine's count stays at 16 below.
    EXPECT_EQ(Write(mMemory + 16 * 256, 8), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(mRender->sent.size(), 16u);
    // The engine is done with the fifth: its byte is marked and its slot free again.
    mClient.OnMidiSent(mRender, mRender->kept[4]);
    EXPECT_EQ(mMemory[4 * 256], static_cast<UCHAR>(~0xF0));
    // The neighbouring buffer is still held and must keep its byte.
    EXPECT_EQ(mMemory[5 * 256], 0xF0);
    EXPECT_EQ(mClient.HeldBuffers(0), 15u);
    EXPECT_EQ(Write(mMemory + 16 * 256, 8), STATUS_SUCCESS);
    // A buffer handed back twice, or one never given, changes nothing.
    mClient.OnMidiSent(mRender, mRender->kept[4]);
    EXPECT_EQ(mClient.HeldBuffers(0), 16u);
    // A second inversion would have brought 0xF0 back.
    EXPECT_EQ(mMemory[4 * 256], static_cast<UCHAR>(~0xF0));
}

// Whether the engine hands a buffer back during the close or the client sweeps it up afterwards,
// it must be marked once; two inversions would leave 0xF0.
TEST_F(PrivateMidiWrites, ClosingThePortReleasesAndMarksEveryHeldBuffer)
{
    mRender->keep = true;
    for (ULONG i = 0; i < 3; ++i)
    {
        mMemory[i * 256] = 0xF0;
        ASSERT_EQ(Write(mMemory + i * 256, 8), STATUS_SUCCESS);
    }
    // Shows that pages really were locked, so that the zero expected after the close means
    // something.
    EXPECT_GT(mProcess->LockedPages(), 0u);
    mClient.CloseRender(mDevice, 0);
    for (ULONG i = 0; i < 3; ++i)
        EXPECT_EQ(mMemory[i * 256], static_cast<UCHAR>(~0xF0)) << i;
    EXPECT_EQ(mProcess->LockedPages(), 0u);
    EXPECT_EQ(mClient.RenderMask(), 0u);
}

// The two port cases fail before memory is looked at, the other two because the range is not the
// process's own. The last starts 2 bytes before the end of the 64 KB and is 3 long, so it runs
// over by one byte.
TEST_F(PrivateMidiWrites, BadWritesAreRefusedWithNothingHeldOrMarked)
{
    struct Case
    {
        const char* what;
        ULONG port;
        ULONG offset;
        ULONG length;
    };
    const Case cases[] = {
        {"huge length", 0, 0, 0x7FFFFFFF},
        {"port not open", 1, 0, 3},
        {"port past 32", 40, 0, 3},
        {"past the process's memory", 0, 64 * 1024 - 2, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Written before the attempt, so that a refused write that still inverted the byte would
        // show.
        mMemory[c.offset] = 0x90;
        EXPECT_EQ(Write(mMemory + c.offset, c.length, c.port), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(mMemory[c.offset], 0x90);
        EXPECT_EQ(mClient.HeldBuffers(0), 0u);
        EXPECT_EQ(mProcess->LockedPages(), 0u);
        EXPECT_EQ(platform::LiveMdls(), 0u);
    }
}

TEST_F(PrivateMidiWrites, AnEmptyWriteIsFinishedWithNothingSentHeldOrMarked)
{
    mMemory[0] = 0x90;
    EXPECT_EQ(Write(mMemory, 0), STATUS_SUCCESS);
    EXPECT_EQ(mMemory[0], 0x90) << "the byte is not the write's";
    EXPECT_TRUE(mRender->sent.empty());
    EXPECT_EQ(mClient.HeldBuffers(0), 0u);
    EXPECT_EQ(mProcess->LockedPages(), 0u);
}

// Sends 40960 bytes, ten times the limit on a single read, to show that writes are neither cut nor
// split.
TEST_F(PrivateMidiWrites, ASystemExclusiveDumpGoesToTheEngineWholeAndIsHeldUntilDone)
{
    mRender->keep = true;
    const ULONG length = 40 * 1024;
    mMemory[0] = 0xF0;
    // Stops one byte short of the end to leave room for 0xF7. The mask keeps the bytes between at
    // 0x7F or below, as MIDI data bytes must be.
    for (ULONG i = 1; i + 1 < length; ++i)
        mMemory[i] = static_cast<UCHAR>(i & 0x7F);
    mMemory[length - 1] = 0xF7;
    ASSERT_EQ(Write(mMemory, length), STATUS_SUCCESS);
    ASSERT_EQ(mRender->sent.size(), 1u);
    // Compared while the buffer is still held: once it is done, its first byte is inverted and
    // would no longer match what was sent.
    EXPECT_EQ(mRender->sent[0], std::vector<UCHAR>(mMemory, mMemory + length));
    EXPECT_EQ(mClient.HeldBuffers(0), 1u);
    EXPECT_GT(mProcess->LockedPages(), 0u);
    mClient.OnMidiSent(mRender, mRender->kept[0]);
    EXPECT_EQ(mMemory[0], static_cast<UCHAR>(~0xF0));
    EXPECT_EQ(mClient.HeldBuffers(0), 0u);
    EXPECT_EQ(mProcess->LockedPages(), 0u);
}

// The status is success even though nothing was played: the writer waits for the marker, so the
// client sets it at once and frees the slot.
TEST_F(PrivateMidiWrites, AWriteTheEngineRefusesIsFinishedAtOnceMarkedAndSucceeds)
{
    mRender->refuse = true;
    mMemory[0] = 0x90;
    EXPECT_EQ(Write(mMemory, 3), STATUS_SUCCESS);
    EXPECT_EQ(mMemory[0], static_cast<UCHAR>(~0x90)) << "the writer may reuse the buffer";
    EXPECT_EQ(mClient.HeldBuffers(0), 0u);
    EXPECT_EQ(mProcess->LockedPages(), 0u);
    mRender->refuse = false;
}
// Opens one capture port and keeps each request it makes, so that teardown can free them whether
// they were answered at once, refused, completed later or cancelled.
class PrivateMidiReads : public PrivateMidi
{
protected:
    void SetUp() override
    {
        PrivateMidi::SetUp();
        Configure({-1}, {}, false);
        mProcess = std::make_unique<platform::Process>();
        mMemory = static_cast<UCHAR*>(mProcess->Allocate(16 * 1024));
        ASSERT_EQ(mClient.OpenCapture(mDevice, 0), STATUS_SUCCESS);
        mCapture = mDevice.manager.captures[0].get();
    }
    void TearDown() override
    {
        // Ends a read still waiting, so a request that is still STATUS_PENDING in the loop below
        // is one the client left to its caller.
        mClient.CloseAll(mDevice);
        // Requests answered at once are completed by their caller, as the dispatcher does.
        for (PIRP irp : mIrps)
        {
            if (irp->IoStatus.Status == STATUS_PENDING)
            {
                irp->IoStatus.Status = STATUS_SUCCESS;
                IoCompleteRequest(irp, IO_NO_INCREMENT);
            }
            IoFreeIrp(irp);
        }
        EXPECT_EQ(mProcess->LockedPages(), 0u);
        EXPECT_EQ(platform::LiveMdls(), 0u);
        mProcess.reset();
        PrivateMidi::TearDown();
    }
    // Sets a stack location because marking a request pending writes to the current one. The
    // initial STATUS_PENDING shows that nobody has completed the request yet, and the requests
    // share one result buffer, which a waiting read fills.
    PIRP NewIrp()
    {
        PIRP irp = IoAllocateIrp(1, FALSE);
        IoSetNextIrpStackLocation(irp);
        irp->AssociatedIrp.SystemBuffer = &mResultData;
        irp->IoStatus.Status = STATUS_PENDING;
        mIrps.push_back(irp);
        return irp;
    }
    NTSTATUS Read(PIRP irp, ULONG length, control::MidiReadResult* result)
    {
        platform::Process::Attach in(*mProcess);
        return mClient.Read(irp, 0, mMemory, length, result);
    }

    std::unique_ptr<platform::Process> mProcess;
    UCHAR* mMemory = nullptr;
    PrivateMidiClient mClient;
    FakeCapture* mCapture = nullptr;
    control::MidiReadResult mResultData{};
    std::vector<PIRP> mIrps;
};

// Asks for 10000 bytes, which the client cuts to 4096 before locking pages and reading. An
// immediate answer arrives through the result pointer, not the request's system buffer.
TEST_F(PrivateMidiReads, AreAnsweredAtOnceWhenDataWaitsAndCutTo4096Bytes)
{
    mCapture->ring.push_back({0x90, 0x40, 0x7F});
    control::MidiReadResult result{};
    ASSERT_EQ(Read(NewIrp(), 10000, &result), STATUS_SUCCESS);
    EXPECT_EQ(mCapture->lastLength, PrivateMidiClient::kMaxRead);
    EXPECT_EQ(result.bytesRead, 3u);
    EXPECT_EQ(result.timestamp, 1234u);
    EXPECT_EQ(result.complete, 1u);
    EXPECT_EQ(mMemory[0], 0x90);
    EXPECT_EQ(mProcess->LockedPages(), 0u);
}

TEST_F(PrivateMidiReads, WaitOnAnEmptyRingUntilDataArrivesOrThePortCloses)
{
    for (bool byData : {true, false})
    {
        SCOPED_TRACE(byData ? "data arrives" : "port closes");
        // The data pass runs first and leaves the port open, so this reopens it only if a pass
        // that closes it is placed earlier.
        if (!mDevice.manager.captures.count(0))
        {
            ASSERT_EQ(mClient.OpenCapture(mDevice, 0), STATUS_SUCCESS);
            mCapture = mDevice.manager.captures[0].get();
        }
        mResultData = {};
        control::MidiReadResult ignored{};
        PIRP irp = NewIrp();
        ASSERT_EQ(Read(irp, 64, &ignored), STATUS_PENDING);
        EXPECT_GT(mProcess->LockedPages(), 0u);
        // The refused request is not queued and must not disturb the first, which stays pending.
        EXPECT_EQ(Read(NewIrp(), 64, &ignored), STATUS_UNSUCCESSFUL) << "one waiting read per port";
        EXPECT_EQ(irp->IoStatus.Status, STATUS_PENDING);
        if (byData)
        {
            mCapture->ring.push_back({0xB0, 7, 100});
            mClient.OnMidiPending(mCapture);
            // A full-size Information says a result was delivered; the 0 in the other branch says
            // the wait ended without one. The status is STATUS_SUCCESS in both.
            EXPECT_EQ(irp->IoStatus.Information, sizeof(control::MidiReadResult));
            EXPECT_EQ(mResultData.bytesRead, 3u);
            EXPECT_EQ(mMemory[0], 0xB0);
        }
        else
        {
            mClient.CloseCapture(mDevice, 0);
            EXPECT_EQ(irp->IoStatus.Information, 0u);
        }
        EXPECT_EQ(irp->IoStatus.Status, STATUS_SUCCESS);
        EXPECT_EQ(mProcess->LockedPages(), 0u);
        std::memset(mMemory, 0, 4);
    }
}

TEST_F(PrivateMidiReads, ACancelledReadUnlocksItsBufferAndFreesThePort)
{
    control::MidiReadResult ignored{};
    PIRP irp = NewIrp();
    ASSERT_EQ(Read(irp, 64, &ignored), STATUS_PENDING);
    EXPECT_GT(mProcess->LockedPages(), 0u);
    // Runs the client's cancel routine, which unlocks the buffer, frees its MDL and completes the
    // request before this returns.
    IoCancelIrp(irp);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_CANCELLED);
    EXPECT_EQ(mProcess->LockedPages(), 0u);
    EXPECT_EQ(platform::LiveMdls(), 0u);
    // The port takes a new read, and data reaches it.
    PIRP next = NewIrp();
    // Being accepted shows the cancelled request has left the queue, as a read still waiting there
    // would cause a refusal.
    ASSERT_EQ(Read(next, 64, &ignored), STATUS_PENDING);
    mCapture->ring.push_back({0xF8});
    mClient.OnMidiPending(mCapture);
    EXPECT_EQ(next->IoStatus.Information, sizeof(control::MidiReadResult));
}

// The first four are turned away before an MDL is made: no length, no address, a port not open and
// a port past the limit. The last asks for 8 bytes starting 4 before the end of the 16 KB, so it
// fails when its pages are locked, and the MDL made for it must be freed.
TEST_F(PrivateMidiReads, BadReadsAreRefusedWithNothingLocked)
{
    control::MidiReadResult ignored{};
    platform::Process::Attach in(*mProcess);
    EXPECT_EQ(mClient.Read(NewIrp(), 0, mMemory, 0, &ignored), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(mClient.Read(NewIrp(), 0, nullptr, 8, &ignored), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(mClient.Read(NewIrp(), 1, mMemory, 8, &ignored), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(mClient.Read(NewIrp(), 40, mMemory, 8, &ignored), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(mClient.Read(NewIrp(), 0, mMemory + 16 * 1024 - 4, 8, &ignored), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(mProcess->LockedPages(), 0u);
    EXPECT_EQ(platform::LiveMdls(), 0u);
}

// Follows a finished write through OnMidiSent to the event. The events live on this test's stack,
// so the adopted one must be detached before the test ends, and the second write shows that the
// client no longer reaches it.
TEST_F(PrivateMidiWrites, TheNotificationEventIsSetWhenABufferIsDoneAndNotAfterItIsReleased)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    ASSERT_TRUE(mClient.AdoptEvent(&event));
    KEVENT other;
    KeInitializeEvent(&other, NotificationEvent, FALSE);
    EXPECT_FALSE(mClient.AdoptEvent(&other)) << "the first event stays";
    mMemory[0] = 0x90;
    ASSERT_EQ(Write(mMemory, 3), STATUS_SUCCESS);
    // The fake finishes a short write inside the send, so the event is already set here.
    EXPECT_NE(KeReadStateEvent(&event), 0);
    KeClearEvent(&event);
    EXPECT_EQ(mClient.DetachEvent(), &event);
    ASSERT_EQ(Write(mMemory, 3), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&event), 0);
    EXPECT_EQ(KeReadStateEvent(&other), 0);
}
} // namespace
