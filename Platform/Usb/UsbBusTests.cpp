/*
 * Drives the simulated bus as a function driver would: URBs and IRPs go to the physical device
 * object that Plug returns, and the tests check their status, completion thread, order and time.
 * Each fixture sets its bus up through BusSettings and plugs one scripted function in SetUp;
 * Configure must run before a test uses a bulk or isochronous pipe, since the pipe handles come
 * from it. Bus time moves when a test advances the machine, so due times are worked out exactly in
 * 100-ns units, 10000 to a frame. Every test that moves isochronous data builds its URB with
 * BuildIsoch and, where it needs more than one frame, widens it afterwards.
 */
#include "Platform/Usb/UsbTestSupport.h"

#include <array>
#include <set>

using namespace platform;
using namespace platform::usb;
using namespace platform::usb::testing;

namespace
{
// Carries what later requests need from a configured device: the configuration handle for
// select-interface requests, the bulk pipes of interface 0 and the isochronous pipes of interface
// 1 at alternate setting 1.
struct Configured
{
    // The interface descriptors found by the parser point into these bytes, so the vector has to
    // stay alive while a configuration request is built from them.
    std::vector<UCHAR> descriptor = ScriptedFunction::Configuration();
    USBD_CONFIGURATION_HANDLE handle = nullptr;
    USBD_PIPE_HANDLE bulkIn = nullptr, bulkOut = nullptr, isoIn = nullptr, isoOut = nullptr;
};

class UsbBus : public BusTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first because the bus it provides is used by the Plug call that
        // follows.
        BusTest::SetUp();
        pdo = bus->Plug(function);
    }

    // Selects the configuration with both interfaces at alternate 0, then interface 1 at 1.
    Configured Configure()
    {
        Configured c;
        auto* config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(c.descriptor.data());
        // Three entries for two interfaces: the last stays zeroed, and its null
        // InterfaceDescriptor marks the end of the list for USBD_CreateConfigurationRequestEx.
        std::array<USBD_INTERFACE_LIST_ENTRY, 3> list{};
        // The arguments after the start position are interface number, alternate setting, class,
        // subclass and protocol; -1 matches anything.
        list[0].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(config, config, 0, 0, -1, -1, -1);
        list[1].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(config, config, 1, 0, -1, -1, -1);
        PURB urb = USBD_CreateConfigurationRequestEx(config, list.data());
        EXPECT_EQ(SubmitAndWait(pdo, urb), STATUS_SUCCESS);
        c.handle = urb->UrbSelectConfiguration.ConfigurationHandle;
        // The list entries' Interface pointers lead into the URB's own memory, where the bus wrote
        // the pipe handles. They must be copied out before the URB is freed; the handles
        // themselves stay usable afterwards.
        c.bulkIn = list[0].Interface->Pipes[0].PipeHandle;
        c.bulkOut = list[0].Interface->Pipes[1].PipeHandle;
        ExFreePool(urb);

        UrbBuffer select(4);
        // The length has to cover the interface information and its pipe entries: 24 bytes plus 24
        // for each of two pipes, 72 bytes past the offset of Interface. The inner Length below
        // repeats the same 72.
        select->UrbHeader.Length =
            static_cast<USHORT>(offsetof(_URB_SELECT_INTERFACE, Interface) + 24 + 2 * 24);
        select->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
        select->UrbSelectInterface.ConfigurationHandle = c.handle;
        USBD_INTERFACE_INFORMATION& info = select->UrbSelectInterface.Interface;
        info.Length = 24 + 2 * 24;
        info.InterfaceNumber = 1;
        info.AlternateSetting = 1;
        EXPECT_EQ(SubmitAndWait(pdo, select.get()), STATUS_SUCCESS);
        c.isoIn = info.Pipes[0].PipeHandle;
        // Pipes is declared with a single element and the further entries simply follow it in the
        // buffer, so the second one is reached by stepping a pointer from the first.
        c.isoOut = (&info.Pipes[0])[1].PipeHandle;
        return c;
    }

    static void BuildBulk(PURB urb, USBD_PIPE_HANDLE pipe, UCHAR* buffer, ULONG length, bool in)
    {
        // A completed transfer leaves its status and actual length in the URB. Clearing it first
        // lets a test build the same URB again and resend it without leftovers from the previous
        // round.
        std::memset(urb, 0, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
        urb->UrbHeader.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
        urb->UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
        auto& r = urb->UrbBulkOrInterruptTransfer;
        r.PipeHandle = pipe;
        // Reads allow short transfers by default, so an answer of 3 bytes to a 64-byte read
        // succeeds. A test that wants the strict behaviour overwrites the flags after this call.
        r.TransferFlags = in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0;
        r.TransferBuffer = buffer;
        r.TransferBufferLength = length;
    }

    // One frame of eight packets of 192 bytes.
    static void BuildIsoch(PURB urb, USBD_PIPE_HANDLE pipe, UCHAR* buffer, bool in,
                           std::optional<ULONG> startFrame)
    {
        // Eight packets fill one high-speed frame, one per microframe. The URB needs room for
        // GET_ISO_URB_SIZE(8) and the data buffer for 8 * 192 = 1536 bytes.
        constexpr ULONG packets = 8;
        std::memset(urb, 0, GET_ISO_URB_SIZE(packets));
        urb->UrbHeader.Length = static_cast<USHORT>(GET_ISO_URB_SIZE(packets));
        urb->UrbHeader.Function = URB_FUNCTION_ISOCH_TRANSFER;
        auto& r = urb->UrbIsochronousTransfer;
        r.PipeHandle = pipe;
        // Without a start frame the transfer is sent as soon as possible, and the bus writes the
        // frame it chose into StartFrame during the submission; several tests read it back right
        // after Send.
        r.TransferFlags = (in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0) |
                          (startFrame ? 0 : USBD_START_ISO_TRANSFER_ASAP);
        r.StartFrame = startFrame.value_or(0);
        r.TransferBuffer = buffer;
        r.TransferBufferLength = packets * 192;
        r.NumberOfPackets = packets;
        // Only the offsets are inputs here: packet 0 starts at 0 and packet 7 at 1344, so the last
        // one ends at 1536, the buffer length. Each packet's Status and Length are read by the
        // tests after completion.
        for (ULONG i = 0; i < packets; ++i)
            r.IsoPacket[i].Offset = i * 192;
    }

    ScriptedFunction function;
    ScriptedFunction other; // a second function for tests that need their own port
    PDEVICE_OBJECT pdo = nullptr;
};

TEST_F(UsbBus, SelectConfigurationReturnsPipesMatchingTheDescriptors)
{
    std::vector<UCHAR> descriptor = ScriptedFunction::Configuration();
    auto* config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(descriptor.data());
    std::array<USBD_INTERFACE_LIST_ENTRY, 3> list{};
    // Any alternate setting is accepted for interface 0, while the lookup for interface 1 asks for
    // setting 1 and class 0xFF, the setting that has the isochronous endpoints.
    list[0].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(config, config, 0, -1, -1, -1, -1);
    list[1].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(config, config, 1, 1, 0xFF, -1, -1);
    // A null descriptor would end the list early and quietly configure fewer interfaces, so both
    // lookups are checked before the request is built.
    ASSERT_TRUE(list[0].InterfaceDescriptor && list[1].InterfaceDescriptor);
    PURB urb = USBD_CreateConfigurationRequestEx(config, list.data());
    ASSERT_NE(urb, nullptr);
    // The request's fixed part takes 40 bytes and each interface 24 plus two pipes of 24, so two
    // interfaces give 40 + 72 * 2 = 184.
    EXPECT_EQ(urb->UrbHeader.Length, 40 + (24 + 2 * 24) * 2);

    ASSERT_EQ(SubmitAndWait(pdo, urb), STATUS_SUCCESS);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_SUCCESS);
    EXPECT_NE(urb->UrbSelectConfiguration.ConfigurationHandle, nullptr);

    struct Expected
    {
        int entry, pipe;
        UCHAR address;
        USBD_PIPE_TYPE type;
        USHORT maxPacket;
        UCHAR interval;
    };
    // Bit 7 of an endpoint address marks the IN direction: 0x81 and 0x83 are read, 0x02 and 0x04
    // written. The order within an interface must match the order of its endpoint descriptors.
    const Expected expected[] = {
        {0, 0, 0x81, UsbdPipeTypeBulk, 64, 0},
        {0, 1, 0x02, UsbdPipeTypeBulk, 64, 0},
        {1, 0, 0x83, UsbdPipeTypeIsochronous, 192, 1},
        {1, 1, 0x04, UsbdPipeTypeIsochronous, 192, 1},
    };
    for (const Expected& e : expected)
    {
        const USBD_INTERFACE_INFORMATION& info = *list[static_cast<size_t>(e.entry)].Interface;
        EXPECT_EQ(info.NumberOfPipes, 2u);
        EXPECT_EQ(info.Class, 0xFF);
        const USBD_PIPE_INFORMATION& p = (&info.Pipes[0])[e.pipe];
        EXPECT_EQ(p.EndpointAddress, e.address);
        EXPECT_EQ(p.PipeType, e.type);
        EXPECT_EQ(p.MaximumPacketSize, e.maxPacket);
        EXPECT_EQ(p.Interval, e.interval);
        EXPECT_EQ(p.MaximumTransferSize, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
        EXPECT_NE(p.PipeHandle, nullptr);
    }
    EXPECT_EQ(list[1].Interface->AlternateSetting, 1);
    ASSERT_FALSE(function.requests.empty());
    // The configuration request must be the last one the function saw, so choosing alternate
    // setting 1 inside the configuration URB sends no separate request for the interface after it.
    EXPECT_EQ(function.requests.back().bRequest, kRequestSetConfiguration);
    EXPECT_EQ(function.requests.back().wValue, 1);
    ExFreePool(urb);
}

TEST_F(UsbBus, CompletionRoutineReturningMoreProcessingKeepsTheIrpAndItCanBeResent)
{
    Configured c = Configure();
    Request request(pdo);
    UrbBuffer urb;
    std::array<UCHAR, 64> buffer{};
    for (UCHAR round = 1; round <= 3; ++round)
    {
        // The three bytes carry the round number, so a buffer still holding the data of an earlier
        // round would be noticed below.
        function.Queue(0x81, {round, round, round});
        // The URB is rebuilt in each round because completion replaced the requested 64 bytes with
        // the 3 that came; resending it as it stands would ask for 3.
        BuildBulk(urb.get(), c.bulkIn, buffer.data(), 64, true);
        EXPECT_EQ(request.Send(urb.get()), STATUS_PENDING);
        Machine::RunUntilIdle();
        ASSERT_TRUE(request.Completed());
        EXPECT_EQ(request.Status(), STATUS_SUCCESS);
        EXPECT_EQ(request.CompletionIrql(), DISPATCH_LEVEL);
        EXPECT_EQ(urb->UrbBulkOrInterruptTransfer.TransferBufferLength, 3u);
        EXPECT_EQ(buffer[2], round);
        // A freshly allocated IRP has its current location one past its stack count. Finding it
        // there again shows that completion passed through all the stack locations, which is what
        // makes the IRP fit to be sent once more.
        EXPECT_EQ(request.Irp()->CurrentLocation, request.Irp()->StackCount + 1) << "back with its sender";
    }
    EXPECT_EQ(request.Completions(), 3);
}

struct CancelCase
{
    CancelCompletion mode;
    // Whether the completion routine is expected to run on the thread that calls IoCancelIrp or on
    // another one.
    bool onCancellingThread;
};

class UsbBusCancel : public UsbBus, public ::testing::WithParamInterface<CancelCase>
{
protected:
    BusOptions BusSettings() const override
    {
        BusOptions o;
        o.cancel = GetParam().mode;
        return o;
    }
};

TEST_P(UsbBusCancel, CancellingAPendingBulkInCompletesItAsCancelled)
{
    Configured c = Configure();
    Request request(pdo);
    UrbBuffer urb;
    std::array<UCHAR, 64> buffer{};
    BuildBulk(urb.get(), c.bulkIn, buffer.data(), 64, true);
    ASSERT_EQ(request.Send(urb.get()), STATUS_PENDING);
    // Running to idle gives the bus the chance to ask the function for data. Nothing was queued,
    // so the transfer has to be waiting at the function when it is cancelled, not still on its way
    // there.
    Machine::RunUntilIdle();
    ASSERT_FALSE(request.Completed()) << "no data: the transfer waits";

    EXPECT_TRUE(IoCancelIrp(request.Irp()));
    // Only the synchronous mode promises completion by this point. For the asynchronous mode the
    // test first runs the machine to idle and then looks.
    if (GetParam().onCancellingThread)
    {
        EXPECT_TRUE(request.Completed()) << "before IoCancelIrp returned";
    }
    Machine::RunUntilIdle();
    ASSERT_TRUE(request.Completed());
    EXPECT_EQ(request.Status(), STATUS_CANCELLED);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_CANCELED);
    // Comparing two booleans covers both modes: the completion thread must be the test's own in
    // the synchronous case and must not be in the asynchronous one.
    EXPECT_EQ(request.CompletionThread() == std::this_thread::get_id(), GetParam().onCancellingThread);
    EXPECT_EQ(request.CompletionIrql(), DISPATCH_LEVEL);
    EXPECT_EQ(bus->PendingRequests(pdo), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, UsbBusCancel,
                         ::testing::Values(CancelCase{CancelCompletion::Synchronous, true},
                                           CancelCase{CancelCompletion::Asynchronous, false}));

TEST_F(UsbBus, AbortPipeCompletesEveryPendingTransferOfThePipeBeforeItself)
{
    Configured c = Configure();
    std::vector<std::unique_ptr<Request>> reads;
    std::vector<UrbBuffer> urbs(4);
    std::array<UCHAR, 64> buffer{};
    for (int i = 0; i < 4; ++i)
    {
        reads.push_back(std::make_unique<Request>(pdo));
        // Three reads wait on the bulk pipe and the fourth request is an isochronous one on
        // another pipe, there to show that the abort reaches no further than its own pipe.
        if (i < 3)
            BuildBulk(urbs[static_cast<size_t>(i)].get(), c.bulkIn, buffer.data(), 64, true);
        else
            BuildIsoch(urbs[3].get(), c.isoIn, nullptr, true, std::nullopt);
    }
    std::vector<UCHAR> isoBuffer(8 * 192);
    // The isochronous URB was built with a null buffer because this vector did not exist yet; the
    // pointer has to be filled in before the requests are sent.
    urbs[3]->UrbIsochronousTransfer.TransferBuffer = isoBuffer.data();
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(reads[static_cast<size_t>(i)]->Send(urbs[static_cast<size_t>(i)].get()), STATUS_PENDING);

    Request abort(pdo);
    UrbBuffer abortUrb;
    abortUrb->UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    abortUrb->UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    abortUrb->UrbPipeRequest.PipeHandle = c.bulkIn;
    abort.Send(abortUrb.get());
    Machine::RunUntilIdle();

    ASSERT_TRUE(abort.Completed());
    EXPECT_EQ(abort.Status(), STATUS_SUCCESS);
    for (int i = 0; i < 3; ++i)
    {
        const Request& r = *reads[static_cast<size_t>(i)];
        ASSERT_TRUE(r.Completed()) << i;
        EXPECT_EQ(r.Status(), STATUS_CANCELLED);
        EXPECT_EQ(urbs[static_cast<size_t>(i)]->UrbHeader.Status, USBD_STATUS_CANCELED);
        // A driver frees or reuses a pipe's buffers once its abort has completed, so the aborted
        // transfers must be handed back before the abort itself.
        EXPECT_LT(r.Order(), abort.Order());
        if (i > 0)
        {
            EXPECT_LT(reads[static_cast<size_t>(i - 1)]->Order(), r.Order()) << "in submission order";
        }
    }
    EXPECT_FALSE(reads[3]->Completed()) << "another pipe's transfer is left alone";
    // The isochronous transfer was sent in frame 0 to an idle pipe, so it starts two frames on, in
    // frame 2, and is due when that frame ends at 3 ms.
    Machine::AdvanceMs(4);
    EXPECT_TRUE(reads[3]->Completed());
}

TEST_F(UsbBus, ExplicitStartFramesOutsideTheWindowAreRefusedInsideTheSubmission)
{
    Configured c = Configure();
    Machine::AdvanceMs(50);
    const ULONG now = bus->CurrentFrame();
    struct Case
    {
        LONG offset;
        bool accepted;
    };
    // With the current frame at 50 and a window of 1024, start frames from 51 up to but not
    // including 1074 are taken. Offset 0 is the frame in progress and is refused, 1023 gives 1073,
    // the last one accepted, and 1024 gives 1074, the first one beyond.
    const Case cases[] = {{-10, false}, {-1, false}, {0, false}, {1, true}, {1023, true}, {1024, false}};
    std::vector<UCHAR> buffer(8 * 192);
    for (const Case& k : cases)
    {
        Request request(pdo);
        UrbBuffer urb(8);
        // The negative offsets rely on unsigned wrapping: 50 plus the converted -10 gives 40.
        BuildIsoch(urb.get(), c.isoIn, buffer.data(), true, now + static_cast<ULONG>(k.offset));
        const NTSTATUS status = request.Send(urb.get());
        if (k.accepted)
        {
            EXPECT_EQ(status, STATUS_PENDING) << k.offset;
            // An accepted transfer may lie a second ahead, and its request, URB and pipe are
            // needed no longer than this round. Aborting the pipe returns it before those locals
            // go out of scope and leaves the pipe empty for the next case.
            Request abort(pdo);
            UrbBuffer abortUrb;
            abortUrb->UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
            abortUrb->UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
            abortUrb->UrbPipeRequest.PipeHandle = c.isoIn;
            abort.Send(abortUrb.get());
            Machine::RunUntilIdle();
            continue;
        }
        EXPECT_TRUE(request.CompletedInsideSubmission()) << k.offset;
        EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
        EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_BAD_START_FRAME) << k.offset;
    }
}

class UsbBusWrap : public UsbBus
{
protected:
    BusOptions BusSettings() const override
    {
        BusOptions o;
        // Sixteen frames before the 32-bit counter returns to 0, so a few milliseconds bring a
        // test close to the wrap.
        o.startFrame = 0xFFFFFFF0u;
        return o;
    }
};

TEST_F(UsbBusWrap, AsapTransfersFollowEachOtherAcrossTheWrapAndCompleteWhenTheirFramePassed)
{
    Configured c = Configure();
    Machine::AdvanceMs(10); // frame 0xFFFFFFFA
    constexpr int kCount = 12;
    std::vector<std::unique_ptr<Request>> requests;
    std::vector<UrbBuffer> urbs;
    std::vector<std::vector<UCHAR>> buffers(kCount, std::vector<UCHAR>(8 * 192));
    // Reserving the full count keeps the vector from moving earlier elements while their URBs are
    // pending.
    urbs.reserve(kCount);
    for (int i = 0; i < kCount; ++i)
    {
        requests.push_back(std::make_unique<Request>(pdo));
        urbs.emplace_back(8);
        BuildIsoch(urbs.back().get(), c.isoIn, buffers[static_cast<size_t>(i)].data(), true, std::nullopt);
        ASSERT_EQ(requests.back()->Send(urbs.back().get()), STATUS_PENDING);
    }
    const ULONG first = urbs[0]->UrbIsochronousTransfer.StartFrame;
    // The pipe is idle, so the first transfer starts asapDelay = 2 frames on, at 0xFFFFFFFC. The
    // following ones queue directly behind it: transfer 3 gets 0xFFFFFFFF, transfer 4 gets frame 0
    // and transfer 11 gets frame 7.
    EXPECT_EQ(first, 0xFFFFFFFAu + 2);
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(urbs[static_cast<size_t>(i)]->UrbIsochronousTransfer.StartFrame,
                  first + static_cast<ULONG>(i))
            << "no gap, and the wrap to 0 in between";

    // Transfer i covers frame first + i and completes once that frame has passed.
    for (int i = 0; i < kCount; ++i)
    {
        // The first transfer's frame starts 12 frames after the bus did and ends at 13 ms, so
        // transfer 0 is due at 130000 and each later one 10000 further on. The test stops one unit
        // before that moment and then takes the last step, which pins the completion to the exact
        // end of the frame.
        const LONGLONG due = (13 + i) * 10000LL;
        Machine::Advance(due - 1 - Machine::Now());
        EXPECT_FALSE(requests[static_cast<size_t>(i)]->Completed()) << i;
        Machine::Advance(1);
        ASSERT_TRUE(requests[static_cast<size_t>(i)]->Completed()) << i;
        EXPECT_EQ(requests[static_cast<size_t>(i)]->Status(), STATUS_SUCCESS);
    }
}

TEST_F(UsbBusWrap, ExplicitStartFramesAcrossTheWrapKeepTheirOrder)
{
    Configured c = Configure();
    Machine::AdvanceMs(14); // frame 0xFFFFFFFE
    std::vector<UCHAR> buffer(8 * 192);
    const std::array<ULONG, 4> starts = {0xFFFFFFFFu, 0u, 1u, 2u};
    std::vector<std::unique_ptr<Request>> requests;
    std::vector<UrbBuffer> urbs;
    urbs.reserve(starts.size());
    // Submitted out of frame order: completion follows the frames.
    for (ULONG start : {starts[3], starts[1], starts[0], starts[2]})
    {
        requests.push_back(std::make_unique<Request>(pdo));
        urbs.emplace_back(8);
        BuildIsoch(urbs.back().get(), c.isoIn, buffer.data(), true, start);
        ASSERT_EQ(requests.back()->Send(urbs.back().get()), STATUS_PENDING) << start;
    }
    Machine::AdvanceMs(10);
    // Index in submission order of the transfer of each start frame.
    const std::array<size_t, 4> byFrame = {2, 1, 3, 0};
    // Request 2 carries frame 0xFFFFFFFF, request 1 frame 0, request 3 frame 1 and request 0 frame
    // 2; the completion order must follow that chain.
    for (size_t k = 1; k < byFrame.size(); ++k)
        EXPECT_LT(requests[byFrame[k - 1]]->Order(), requests[byFrame[k]]->Order());
    auto served = function.ServedPackets();
    // Four transfers of eight packets each.
    ASSERT_EQ(served.size(), 32u);
    // This check needs a recorded frame number that goes on rising past the wrap; a 32-bit one
    // would fall from 0xFFFFFFFF to 0 after the first transfer.
    for (size_t k = 1; k < served.size(); ++k)
        EXPECT_LE(served[k - 1].frame, served[k].frame);
}

// What the PnP manager hears from the bus; one recorder for the whole program, as handlers stay.
std::mutex gLostLock;
// Shared by all tests of the program. The handler appends to it and LostDevices copies and clears
// it, in both cases under gLostLock.
std::vector<PDEVICE_OBJECT> gLost;
std::vector<PDEVICE_OBJECT> LostDevices(bool clear = false)
{
    // The static initializer registers the handler once, on the first call, and the comma operator
    // turns the registration into a value to store. Losses before that first call are not
    // recorded, so a test must call LostDevices before it causes one.
    static const bool listening = (Machine::AddDeviceLostHandler(
                                       [](PDEVICE_OBJECT device)
                                       {
                                           std::lock_guard g(gLostLock);
                                           gLost.push_back(device);
                                       }),
                                   true);
    static_cast<void>(listening);
    std::lock_guard g(gLostLock);
    // The caller gets a copy and can compare it without holding the lock.
    std::vector<PDEVICE_OBJECT> out = gLost;
    if (clear)
        gLost.clear();
    return out;
}

struct Pull
{
    // Becomes part of the generated test name, so it may hold only letters, digits and
    // underscores.
    const char* how;
    // A plain function pointer is enough because the lambdas below capture nothing and receive all
    // they act on as arguments.
    void (*pull)(platform::usb::Bus& bus, PDEVICE_OBJECT pdo, ScriptedFunction& function);
};

class UsbBusCablePull : public UsbBus, public ::testing::WithParamInterface<Pull>
{
};

TEST_P(UsbBusCablePull, TellsThePnpManagerOnceAndEndsThePendingRequests)
{
    Configured c = Configure();
    // Starts the recorder if no earlier test did, and drops what earlier tests left in the shared
    // list.
    LostDevices(true);
    Request read(pdo);
    UrbBuffer readUrb;
    std::array<UCHAR, 64> buffer{};
    BuildBulk(readUrb.get(), c.bulkIn, buffer.data(), 64, true);
    ASSERT_EQ(read.Send(readUrb.get()), STATUS_PENDING);
    // The read waits for data that never comes, so it is the one URB the machine counts as pending
    // until the device goes.
    EXPECT_EQ(Machine::Live().pendingUrbs, 1u);
    GetParam().pull(*bus, pdo, function);
    Machine::RunUntilIdle();
    EXPECT_EQ(LostDevices(), std::vector<PDEVICE_OBJECT>{pdo});
    EXPECT_EQ(Machine::Live().pendingUrbs, 0u);
    bus->SurpriseRemove(pdo); // already gone: nothing more to tell
    // Still one entry after the second removal. The list is emptied here as well, so that nothing
    // stays for a later user.
    EXPECT_EQ(LostDevices(true).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Usb, UsbBusCablePull,
    ::testing::Values(Pull{"FromTheTest", [](platform::usb::Bus& bus, PDEVICE_OBJECT pdo,
                                             ScriptedFunction&) { bus.SurpriseRemove(pdo); }},
                      Pull{"FromTheFunction",
                           [](platform::usb::Bus&, PDEVICE_OBJECT, ScriptedFunction& function)
                           { function.mPort->RequestSurpriseRemoval(); }}),
    [](const ::testing::TestParamInfo<Pull>& info) { return std::string(info.param.how); });

TEST_F(UsbBus, AfterSurpriseRemovalPendingRequestsEndAsDeviceGoneAndNewOnesFailInsideTheCall)
{
    Configured c = Configure();
    std::vector<PortEvent> events;
    bus->SetPortEventHandler(
        [&](PDEVICE_OBJECT device, PortEvent e)
        {
            EXPECT_EQ(device, pdo);
            events.push_back(e);
        });
    // Two kinds of waiting request are tried: a bulk read that the function has no data for, and
    // an isochronous transfer scheduled for a coming frame. The removal has to end both without
    // waiting for that frame.
    Request read(pdo), iso(pdo);
    UrbBuffer readUrb, isoUrb;
    std::array<UCHAR, 64> buffer{};
    std::vector<UCHAR> isoBuffer(8 * 192);
    BuildBulk(readUrb.get(), c.bulkIn, buffer.data(), 64, true);
    BuildIsoch(isoUrb.get(), c.isoIn, isoBuffer.data(), true, std::nullopt);
    ASSERT_EQ(read.Send(readUrb.get()), STATUS_PENDING);
    ASSERT_EQ(iso.Send(isoUrb.get()), STATUS_PENDING);

    bus->SurpriseRemove(pdo);
    Machine::RunUntilIdle();
    for (auto* r : {&read, &iso})
    {
        ASSERT_TRUE(r->Completed());
        EXPECT_EQ(r->Status(), STATUS_NO_SUCH_DEVICE);
    }
    EXPECT_EQ(readUrb->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    EXPECT_EQ(isoUrb->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    EXPECT_EQ(events, std::vector<PortEvent>{PortEvent::Removed});

    // The URB still says that the device is gone from its first trip. Building it again clears the
    // status, so the value checked below must come from the second submission.
    BuildBulk(readUrb.get(), c.bulkIn, buffer.data(), 64, true);
    EXPECT_EQ(read.Send(readUrb.get()), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(read.CompletedInsideSubmission());
    EXPECT_EQ(readUrb->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    EXPECT_EQ(bus->PendingRequests(pdo), 0u);
}

// A device that answers an IN transfer with fewer bytes than asked ends it with a short packet; the
// host controller fails the transfer unless the caller allowed it.
TEST_F(UsbBus, AShortAnswerToAnInTransferFailsUnlessTheCallerAllowedIt)
{
    Configured c = Configure();
    // Four bytes answer the control requests, which ask for 64. The bulk cases queue the same four
    // bytes for each transfer, so one set of checks fits both kinds.
    function.classAnswer = {0x44, 0xAC, 0x00, 0x00};
    struct Case
    {
        bool control;
        ULONG flags;
        NTSTATUS status;
        USBD_STATUS urbStatus;
    } cases[] = {
        {true, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, STATUS_SUCCESS, USBD_STATUS_SUCCESS},
        {true, USBD_TRANSFER_DIRECTION_IN, STATUS_UNSUCCESSFUL, USBD_STATUS_ERROR_SHORT_TRANSFER},
        {false, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, STATUS_SUCCESS, USBD_STATUS_SUCCESS},
        {false, USBD_TRANSFER_DIRECTION_IN, STATUS_UNSUCCESSFUL, USBD_STATUS_ERROR_SHORT_TRANSFER},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::string(k.control ? "control" : "bulk") + " flags " + std::to_string(k.flags));
        std::array<UCHAR, 64> buffer{};
        UrbBuffer urb;
        if (k.control)
        {
            urb->UrbHeader.Length = sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
            urb->UrbHeader.Function = URB_FUNCTION_CLASS_INTERFACE;
            auto& r = urb->UrbControlVendorClassRequest;
            r.TransferFlags = k.flags;
            r.Request = 0x01;
            r.Value = 0x0100;
            r.TransferBuffer = buffer.data();
            r.TransferBufferLength = 64;
        }
        else
        {
            function.Queue(0x81, {0x44, 0xAC, 0x00, 0x00});
            BuildBulk(urb.get(), c.bulkIn, buffer.data(), 64, true);
            // BuildBulk allows short transfers for every read, so the flags of the case have to
            // replace its own after it has run.
            urb->UrbBulkOrInterruptTransfer.TransferFlags = k.flags;
        }
        EXPECT_EQ(SubmitAndWait(pdo, urb.get()), k.status);
        EXPECT_EQ(urb->UrbHeader.Status, k.urbStatus);
        // The two URB types keep their length in different structures of the union, so it must be
        // read through the one that was sent.
        const ULONG length = k.control ? urb->UrbControlVendorClassRequest.TransferBufferLength
                                       : urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
        // The count and the data are checked in the failing cases too: a refused short transfer
        // still delivers the 4 bytes and reports them.
        EXPECT_EQ(length, 4u) << "the bytes that came";
        EXPECT_EQ(buffer[1], 0xAC);
    }
}

TEST_F(UsbBus, BusInterfaceGivesSpeedAndTheFrameOfTheFrameNumberRequest)
{
    USB_BUS_INTERFACE_USBDI_V1 bi{};
    PIRP irp = IoAllocateIrp(pdo->StackSize, FALSE);
    // PnP requests start out as not supported, and a driver that does not handle one leaves the
    // status alone. A success afterwards can therefore only come from the bus having answered.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(irp);
    s->MajorFunction = IRP_MJ_PNP;
    s->MinorFunction = IRP_MN_QUERY_INTERFACE;
    s->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
    s->Parameters.QueryInterface.Size = sizeof bi;
    s->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_1;
    // The caller provides the memory for the interface, and the bus fills in the functions and the
    // context directly in bi.
    s->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&bi);
    EXPECT_EQ(IoCallDriver(pdo, irp), STATUS_SUCCESS);
    IoFreeIrp(irp);
    ASSERT_NE(bi.QueryBusTime, nullptr);
    EXPECT_TRUE(bi.IsDeviceHighSpeed(bi.BusContext));

    Machine::AdvanceMs(37);
    UrbBuffer urb;
    urb->UrbHeader.Length = sizeof(_URB_GET_CURRENT_FRAME_NUMBER);
    urb->UrbHeader.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
    EXPECT_EQ(SubmitAndWait(pdo, urb.get()), STATUS_SUCCESS);
    ULONG frame = 0;
    // The frame is queried at DISPATCH_LEVEL, where a driver's completion routine would ask for
    // it, so the call must not wait.
    RunAtIrql(DISPATCH_LEVEL, [&] { EXPECT_EQ(bi.QueryBusTime(bi.BusContext, &frame), STATUS_SUCCESS); });
    // The bus started at frame 0 and 37 ms have been advanced. Submitting the frame number request
    // takes no bus time, so both ways of asking give 37.
    EXPECT_EQ(frame, 37u);
    EXPECT_EQ(urb->UrbGetCurrentFrameNumber.FrameNumber, frame);
    // A successful interface query hands out a reference, which its receiver has to give back.
    bi.InterfaceDereference(bi.BusContext);
}

TEST_F(UsbBus, BusWithoutTheInterfaceLeavesTheQueryUnsupported)
{
    PortOptions options;
    options.busInterface = false;
    PDEVICE_OBJECT device = bus->Plug(other, options);
    USB_BUS_INTERFACE_USBDI_V1 bi{};
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(irp);
    s->MajorFunction = IRP_MJ_PNP;
    s->MinorFunction = IRP_MN_QUERY_INTERFACE;
    s->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
    s->Parameters.QueryInterface.Size = sizeof bi;
    s->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_1;
    s->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&bi);
    // The status set before the call comes back unchanged, and the zeroed interface structure is
    // left as it was.
    EXPECT_EQ(IoCallDriver(device, irp), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(bi.QueryBusTime, nullptr);
    IoFreeIrp(irp);
}

TEST_F(UsbBus, CyclingThePortDetachesAndTheFunctionComesBackAfterTheDelay)
{
    PortOptions options;
    options.topology.PciBusNumber = 3;
    options.topology.RootHubPortNumber = 2;
    options.topology.HubPortNumber[0] = 4;
    PDEVICE_OBJECT device = bus->Plug(other, options);

    USB_TOPOLOGY_ADDRESS address{};
    KEVENT done;
    // A notification event stays signalled until it is cleared, so the second request below has to
    // clear it first; otherwise the wait could end before that request does.
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    // The TRUE argument makes this an internal device control request, the kind the bus answers.
    // An IRP built this way is freed by the I/O manager when it completes, so the test does not
    // free it.
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_GET_TOPOLOGY_ADDRESS, device, nullptr, 0,
                                             nullptr, 0, TRUE, &done, &iosb);
    // This request has no input or output buffer: the address structure is passed in the stack
    // location's first argument and must be set before the call.
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &address;
    EXPECT_EQ(IoCallDriver(device, irp), STATUS_SUCCESS);
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(address.PciBusNumber, 3u);
    EXPECT_EQ(address.RootHubPortNumber, 2);
    EXPECT_EQ(address.HubPortNumber[0], 4);

    std::vector<PortEvent> events;
    bus->SetPortEventHandler([&](PDEVICE_OBJECT, PortEvent e) { events.push_back(e); });
    KeClearEvent(&done);
    irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_CYCLE_PORT, device, nullptr, 0, nullptr, 0, TRUE,
                                        &done, &iosb);
    if (IoCallDriver(device, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
    EXPECT_FALSE(bus->IsConnected(device));
    // The detach is reported by the time the cycle request has completed; the return of the
    // function is a separate event after the delay.
    EXPECT_EQ(events, std::vector<PortEvent>{PortEvent::Removed});
    // The default delay is 100 ms, so the device has to be absent at 99 ms and back one
    // millisecond later.
    Machine::AdvanceMs(99);
    EXPECT_FALSE(bus->IsConnected(device));
    Machine::AdvanceMs(1);
    EXPECT_TRUE(bus->IsConnected(device));
    EXPECT_EQ(events, (std::vector<PortEvent>{PortEvent::Removed, PortEvent::Arrived}));
    EXPECT_EQ(bus->PortCycles(device), 1u);
}

TEST_F(UsbBus, ControlRequestToAFunctionThatNeverAnswersWaitsUntilCancelled)
{
    function.nakControl = true;
    Request request(pdo);
    UrbBuffer urb;
    std::array<UCHAR, 18> buffer{};
    urb->UrbHeader.Length = sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST);
    urb->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    urb->UrbControlDescriptorRequest.DescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
    urb->UrbControlDescriptorRequest.TransferBuffer = buffer.data();
    urb->UrbControlDescriptorRequest.TransferBufferLength = 18;
    ASSERT_EQ(request.Send(urb.get()), STATUS_PENDING);
    // Five seconds pass without an answer: the bus sets no time limit of its own on a control
    // request, so a driver that wants one has to cancel.
    Machine::AdvanceMs(5000);
    EXPECT_FALSE(request.Completed());
    IoCancelIrp(request.Irp());
    // No run of the machine is needed in between, because in the default mode a cancelled IRP
    // completes inside IoCancelIrp.
    ASSERT_TRUE(request.Completed());
    EXPECT_EQ(request.Status(), STATUS_CANCELLED);
}

TEST_F(UsbBus, AnIsochronousRequestCancelledBeforeItArrivesCompletesCancelled)
{
    // The sender may cancel while its request is on the way down; the bus sees it only as it
    // leaves the request waiting, and must not touch the transfer it then gives back.
    Configured c = Configure();
    Request iso(pdo);
    UrbBuffer isoUrb;
    std::vector<UCHAR> isoBuffer(8 * 192);
    BuildIsoch(isoUrb.get(), c.isoIn, isoBuffer.data(), true, std::nullopt);
    // Setting the flag by hand stands for a cancel that came before the bus had a cancel routine
    // in place, so nobody calls one. The bus has to notice the flag itself when it is about to
    // leave the request waiting.
    iso.Irp()->Cancel = TRUE;
    iso.Send(isoUrb.get());
    // Well past the end of frame 2, where the transfer would have been scheduled; had it stayed in
    // the schedule, its frame would have been worked on in this time.
    Machine::AdvanceMs(20);
    ASSERT_TRUE(iso.Completed());
    EXPECT_EQ(iso.Status(), STATUS_CANCELLED);
    EXPECT_EQ(isoUrb->UrbHeader.Status, USBD_STATUS_CANCELED);
}

TEST_F(UsbBus, SelectingAnotherAlternateSettingCancelsTheOldPipesTransfers)
{
    Configured c = Configure();
    Request iso(pdo);
    UrbBuffer isoUrb;
    std::vector<UCHAR> isoBuffer(8 * 192);
    BuildIsoch(isoUrb.get(), c.isoIn, isoBuffer.data(), true, std::nullopt);
    ASSERT_EQ(iso.Send(isoUrb.get()), STATUS_PENDING);

    UrbBuffer select;
    // The length covers the 24 bytes of interface information and no pipe entries, unlike the 72
    // bytes Configure uses for the setting with two pipes.
    select->UrbHeader.Length = static_cast<USHORT>(offsetof(_URB_SELECT_INTERFACE, Interface) + 24);
    select->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    select->UrbSelectInterface.ConfigurationHandle = c.handle;
    select->UrbSelectInterface.Interface.Length = 24;
    select->UrbSelectInterface.Interface.InterfaceNumber = 1;
    EXPECT_EQ(SubmitAndWait(pdo, select.get()), STATUS_SUCCESS);
    // The old transfer must already be back when the select request completes, as its pipe no
    // longer exists after that.
    ASSERT_TRUE(iso.Completed());
    EXPECT_EQ(iso.Status(), STATUS_CANCELLED);
    EXPECT_EQ(isoUrb->UrbHeader.Status, USBD_STATUS_CANCELED);

    BuildIsoch(isoUrb.get(), c.isoIn, isoBuffer.data(), true, std::nullopt);
    EXPECT_EQ(iso.Send(isoUrb.get()), STATUS_INVALID_PARAMETER) << "the old pipe is closed";
    EXPECT_EQ(isoUrb->UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);

    // A setting that cannot be selected comes back as a stall in the URB and as
    // STATUS_UNSUCCESSFUL in the IRP.
    select->UrbSelectInterface.Interface.AlternateSetting = 7;
    EXPECT_EQ(SubmitAndWait(pdo, select.get()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(select->UrbHeader.Status, USBD_STATUS_STALL_PID);
}

class UsbBusLate : public UsbBus
{
protected:
    BusOptions BusSettings() const override
    {
        BusOptions o;
        // With no late window the frame in progress would be refused as a start frame; a window of
        // 8 lets a transfer begin there, with the packets of that frame counted as late.
        o.lateFrameWindow = 8;
        return o;
    }
};

TEST_F(UsbBusLate, PacketsOfFramesAlreadyGoneCompleteLate)
{
    Configured c = Configure();
    Machine::AdvanceMs(20);
    std::vector<UCHAR> buffer(16 * 192);
    Request request(pdo);
    UrbBuffer urb(16);
    BuildIsoch(urb.get(), c.isoIn, buffer.data(), true, 20); // frames 20 and 21; 20 is in progress
    // BuildIsoch prepares a single frame, so the packet count, both lengths and all the offsets
    // are widened here to 16 packets. The URB and the buffer were allocated for 16 from the start.
    auto& r = urb->UrbIsochronousTransfer;
    r.NumberOfPackets = 16;
    r.TransferBufferLength = 16 * 192;
    urb->UrbHeader.Length = static_cast<USHORT>(GET_ISO_URB_SIZE(16));
    for (ULONG i = 0; i < 16; ++i)
        r.IsoPacket[i].Offset = i * 192;
    ASSERT_EQ(request.Send(urb.get()), STATUS_PENDING);
    // Frame 21, the second of the transfer, ends at 22 ms, exactly two milliseconds from now.
    Machine::AdvanceMs(2);
    ASSERT_TRUE(request.Completed());
    // Late packets do not fail the transfer: the IRP succeeds, and the loss shows only in
    // ErrorCount and in the status of each packet.
    EXPECT_EQ(request.Status(), STATUS_SUCCESS);
    EXPECT_EQ(r.ErrorCount, 8u);
    for (ULONG i = 0; i < 16; ++i)
    {
        EXPECT_EQ(r.IsoPacket[i].Status, i < 8 ? USBD_STATUS_ISO_NOT_ACCESSED_LATE : USBD_STATUS_SUCCESS)
            << i;
        EXPECT_EQ(r.IsoPacket[i].Length, i < 8 ? 0u : 8u) << i;
    }
}

struct OrderCase
{
    CompletionOrder order;
    bool inBeforeOut; // of the first pair due together; shuffled: either
};

class UsbBusOrder : public UsbBus, public ::testing::WithParamInterface<OrderCase>
{
protected:
    BusOptions BusSettings() const override
    {
        BusOptions o;
        o.order = GetParam().order;
        // A fixed seed makes the shuffled order the same on every run.
        o.shuffleSeed = 7;
        return o;
    }
};

TEST_P(UsbBusOrder, TransfersDueTogetherCompleteInTheChosenOrderAndEachPipeInItsOwn)
{
    Configured c = Configure();
    constexpr int kPerPipe = 6;
    std::vector<std::unique_ptr<Request>> requests;
    std::vector<UrbBuffer> urbs;
    urbs.reserve(2 * kPerPipe);
    std::vector<UCHAR> buffer(8 * 192);
    // Each round adds an OUT and an IN transfer for the same frame, 5 to 10, so even indexes are
    // OUT, odd ones IN, and neighbours k and k + 1 fall due together.
    for (int i = 0; i < kPerPipe; ++i)
        for (USBD_PIPE_HANDLE pipe : {c.isoOut, c.isoIn})
        {
            requests.push_back(std::make_unique<Request>(pdo));
            urbs.emplace_back(8);
            BuildIsoch(urbs.back().get(), pipe, buffer.data(), pipe == c.isoIn, 5 + i);
            ASSERT_EQ(requests.back()->Send(urbs.back().get()), STATUS_PENDING);
        }
    Machine::AdvanceMs(20);
    // Two places back in the list is the previous transfer of the same pipe.
    for (size_t k = 2; k < requests.size(); ++k)
        EXPECT_LT(requests[k - 2]->Order(), requests[k]->Order()) << "each pipe in order";
    int inFirst = 0;
    // Counts the pairs in which the IN transfer completed before the OUT transfer of the same
    // frame: six for IN first, none for OUT first.
    for (size_t k = 0; k < requests.size(); k += 2)
        inFirst += requests[k + 1]->Order() < requests[k]->Order();
    if (GetParam().order == CompletionOrder::Shuffled)
    {
        // Both outcomes have to occur among the six pairs. This depends on the seed, so a
        // different seed or another way of drawing the order could put all six on one side and
        // fail here.
        EXPECT_GT(inFirst, 0);
        EXPECT_LT(inFirst, kPerPipe);
    }
    else
        EXPECT_EQ(inFirst, GetParam().inBeforeOut ? kPerPipe : 0);
}

INSTANTIATE_TEST_SUITE_P(Orders, UsbBusOrder,
                         ::testing::Values(OrderCase{CompletionOrder::InFirst, true},
                                           OrderCase{CompletionOrder::OutFirst, false},
                                           OrderCase{CompletionOrder::Shuffled, false}));

TEST_F(UsbBus, IsochronousTransferFailingInsideItsSubmissionCompletesBeforeTheCallReturns)
{
    Configured c = Configure();
    bus->FailIsochInsideSubmission(pdo, 1);
    std::vector<UCHAR> buffer(8 * 192);
    Request request(pdo);
    UrbBuffer urb;
    BuildIsoch(urb.get(), c.isoIn, buffer.data(), true, std::nullopt);
    EXPECT_EQ(request.Send(urb.get()), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(request.CompletedInsideSubmission());
    // Even a transfer that fails inside IoCallDriver calls its completion routine at
    // DISPATCH_LEVEL, so a driver's routine sees one level on every path.
    EXPECT_EQ(request.CompletionIrql(), DISPATCH_LEVEL);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_ISOCH_REQUEST_FAILED);
    // The same request is sent again to show that the switch counted down to 0 with the first
    // transfer.
    BuildIsoch(urb.get(), c.isoIn, buffer.data(), true, std::nullopt);
    EXPECT_EQ(request.Send(urb.get()), STATUS_PENDING) << "only the first";
    Machine::AdvanceMs(4);
    EXPECT_EQ(request.Status(), STATUS_SUCCESS);
}

TEST_F(UsbBus, RefusedStartFramesSwitchFailsOnlyTheNextExplicitTransfers)
{
    Configured c = Configure();
    bus->RefuseStartFrames(pdo, 1);
    std::vector<UCHAR> buffer(8 * 192);
    Request request(pdo);
    UrbBuffer urb;
    // Five frames ahead lies well inside the start frame window, so the refusal can only come from
    // the switch.
    BuildIsoch(urb.get(), c.isoIn, buffer.data(), true, bus->CurrentFrame() + 5);
    EXPECT_EQ(request.Send(urb.get()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_BAD_START_FRAME);
    BuildIsoch(urb.get(), c.isoIn, buffer.data(), true, bus->CurrentFrame() + 5);
    EXPECT_EQ(request.Send(urb.get()), STATUS_PENDING);
    // The transfer covers the fifth frame from the current one, which ends 6 ms after the current
    // one began.
    Machine::AdvanceMs(6);
    EXPECT_EQ(request.Status(), STATUS_SUCCESS);
}
} // namespace

namespace
{
class UsbBusThreshold : public UsbBus, public ::testing::WithParamInterface<LONGLONG>
{
protected:
    BusOptions BusSettings() const override
    {
        BusOptions o;
        // The parameter is the threshold itself in 100-ns units: how long before a frame starts
        // its OUT data is read.
        o.schedulingThreshold = GetParam();
        return o;
    }
};

// The host rewrites the packets' first bytes every microframe: what the device got shows when the
// controller read each packet.
TEST_P(UsbBusThreshold, OutPacketsAreReadAtTheStartOfTheirFrameLessTheThreshold)
{
    Configured c = Configure();
    Machine::AdvanceMs(10);
    const LONGLONG start = Machine::Now();
    // Three frames ahead leaves room for the largest threshold, a whole frame, so that the fetch
    // time is still to come at submission.
    const ULONG frame = bus->CurrentFrame() + 3;
    std::vector<UCHAR> buffer(8 * 192, 0xEE);
    Request request(pdo);
    UrbBuffer urb(8);
    BuildIsoch(urb.get(), c.isoOut, buffer.data(), false, frame);
    ASSERT_EQ(request.Send(urb.get()), STATUS_PENDING);
    // Each step marks the first byte of all eight packets and then lets one microframe, 1250
    // units, go by. The limit of 60 steps, 7.5 ms, only ends the loop if the transfer never
    // completes.
    for (UCHAR step = 0; !request.Completed() && step < 60; ++step)
    {
        for (ULONG p = 0; p < 8; ++p)
            buffer[p * 192] = step;
        Machine::Advance(1250);
    }
    ASSERT_TRUE(request.Completed());
    EXPECT_EQ(request.Status(), STATUS_SUCCESS);
    // The frame begins 30000 after the start and lasts 10000. The threshold moves the reading of
    // the data, not the completion.
    EXPECT_EQ(request.CompletedAt(), start + 40000) << "once the frame has passed";
    const auto served = function.ServedPackets();
    ASSERT_EQ(served.size(), 8u);
    for (unsigned p = 0; p < 8; ++p)
    {
        // All eight packets share one fetch time, that of their frame, and are not read one
        // microframe after another.
        const LONGLONG fetch = start + 30000 - GetParam();
        EXPECT_EQ(served[p].microframe, p);
        EXPECT_EQ(served[p].at, fetch) << "packet " << p;
        // With a threshold of 1250 the fetch comes 28750 after the start, 23 microframes on. Step
        // 22 was written at 27500, and step 23 is written only after the advance that reaches
        // 28750 has returned, so the device gets 28750 / 1250 - 1 = 22.
        EXPECT_EQ(served[p].first, (fetch - start) / 1250 - 1) << "the host's bytes at that moment";
    }
}

// Ten units make a microsecond, so 1250 is named 125us.
INSTANTIATE_TEST_SUITE_P(Thresholds, UsbBusThreshold, ::testing::Values(0, 1250, 5000, 10000),
                         [](const auto& info) { return std::to_string(info.param / 10) + "us"; });

class UsbBusTypicalThreshold : public UsbBus
{
protected:
    BusOptions BusSettings() const override
    {
        BusOptions o;
        o.schedulingThreshold = 5000;
        return o;
    }
};

TEST_F(UsbBusTypicalThreshold, OutPacketsWhoseFetchTimePassedBeforeTheirSubmissionAreLate)
{
    Configured c = Configure();
    Machine::AdvanceMs(10);
    // The time is now 107500 in frame 10. Frame 11 starts at 110000 and its data was due to be
    // read at 105000, which has passed; frame 12 is read at 115000, still ahead. So the first
    // eight packets are late and the other eight are sent.
    Machine::Advance(7500); // three quarters into the frame; the threshold is half a frame
    std::vector<UCHAR> buffer(16 * 192);
    Request request(pdo);
    UrbBuffer urb(16);
    BuildIsoch(urb.get(), c.isoOut, buffer.data(), false, bus->CurrentFrame() + 1); // two frames
    auto& r = urb->UrbIsochronousTransfer;
    r.NumberOfPackets = 16;
    r.TransferBufferLength = 16 * 192;
    urb->UrbHeader.Length = static_cast<USHORT>(GET_ISO_URB_SIZE(16));
    for (ULONG i = 0; i < 16; ++i)
        r.IsoPacket[i].Offset = i * 192;
    ASSERT_EQ(request.Send(urb.get()), STATUS_PENDING);
    Machine::AdvanceMs(4);
    ASSERT_TRUE(request.Completed());
    EXPECT_EQ(r.ErrorCount, 8u);
    for (ULONG p = 0; p < 16; ++p)
        EXPECT_EQ(r.IsoPacket[p].Status, p < 8 ? USBD_STATUS_ISO_NOT_ACCESSED_LATE : USBD_STATUS_SUCCESS) << p;
    EXPECT_EQ(function.ServedPackets().size(), 8u) << "late packets never reach the function";
}

struct CompletionCase
{
    // Both in 100-ns units. The jitter is the largest extra delay and stays below the 10000 of a
    // frame.
    LONGLONG delay, jitter;
};

class UsbBusCompletion : public UsbBus, public ::testing::WithParamInterface<CompletionCase>
{
protected:
    BusOptions BusSettings() const override
    {
        BusOptions o;
        o.completionDelay = GetParam().delay;
        o.completionJitter = GetParam().jitter;
        o.jitterSeed = 5;
        return o;
    }
};

TEST_P(UsbBusCompletion, InDataArrivesAfterItsFrameEndsPlusTheDelayAndAJitterOfItsFrame)
{
    const CompletionCase& k = GetParam();
    Configured c = Configure();
    constexpr int kTransfers = 30;
    std::vector<std::unique_ptr<Request>> requests;
    std::vector<UrbBuffer> urbs;
    urbs.reserve(kTransfers);
    std::vector<UCHAR> buffer(8 * 192);
    for (int i = 0; i < kTransfers; ++i)
    {
        requests.push_back(std::make_unique<Request>(pdo));
        urbs.emplace_back(8);
        BuildIsoch(urbs.back().get(), c.isoIn, buffer.data(), true, std::nullopt);
        ASSERT_EQ(requests.back()->Send(urbs.back().get()), STATUS_PENDING);
    }
    // The transfers cover frames 2 to 31. The last frame ends at 32 ms, and even the largest delay
    // and jitter given below add less than one more.
    Machine::AdvanceMs(kTransfers + 5);
    std::set<LONGLONG> lateness;
    for (int i = 0; i < kTransfers; ++i)
    {
        ASSERT_TRUE(requests[i]->Completed());
        // This holds because the bus of this fixture starts at frame 0 at time 0, so frame n ends
        // at (n + 1) * 10000.
        const LONGLONG frameEnd = (urbs[i]->UrbIsochronousTransfer.StartFrame + 1) * 10000LL;
        const LONGLONG late = requests[i]->CompletedAt() - frameEnd;
        EXPECT_GE(late, k.delay) << i;
        EXPECT_LE(late, k.delay + k.jitter) << i;
        lateness.insert(late);
        if (i > 0)
        {
            // The order survives the jitter because it is less than a frame: with 9999, one frame
            // completes at the latest one unit before the next one ends.
            EXPECT_LT(requests[i - 1]->Order(), requests[i]->Order()) << "frames complete in their order";
        }
    }
    // Without jitter every transfer is late by the same amount and the set holds one value; with
    // jitter, 30 frames must show at least two different ones.
    EXPECT_EQ(lateness.size() > 1, k.jitter > 0) << "a jitter that varies from frame to frame";
}

INSTANTIATE_TEST_SUITE_P(Delays, UsbBusCompletion,
                         ::testing::Values(CompletionCase{0, 0}, CompletionCase{2000, 0},
                                           CompletionCase{1000, 3000}, CompletionCase{0, 9999}));

// A machine that stalls its completions: the frames go on, the function is served in them, and
// what came due completes all at once, in its order, when the stall ends.
TEST_F(UsbBus, HeldCompletionsWaitForTheStallToEndWhileTheFramesAndTheirDataGoOn)
{
    Configured c = Configure();
    constexpr int kTransfers = 8;
    constexpr ULONG kHeld = 4;
    std::vector<std::unique_ptr<Request>> requests;
    std::vector<UrbBuffer> urbs;
    urbs.reserve(kTransfers);
    std::vector<UCHAR> buffer(8 * 192);
    for (int i = 0; i < kTransfers; ++i)
    {
        requests.push_back(std::make_unique<Request>(pdo));
        urbs.emplace_back(8);
        BuildIsoch(urbs.back().get(), c.isoIn, buffer.data(), true, std::nullopt);
        ASSERT_EQ(requests.back()->Send(urbs.back().get()), STATUS_PENDING);
    }
    const ULONG first = urbs[0]->UrbIsochronousTransfer.StartFrame;
    // The transfers start at frame 2, so this moves to 35000, the middle of frame 3: transfer 0
    // completed at 30000, and transfer 1 is due at 40000.
    Machine::Advance((first + 1) * 10000LL + 5000 - Machine::Now()); // halfway into the second frame
    ASSERT_TRUE(requests[0]->Completed());
    ASSERT_FALSE(requests[1]->Completed());
    // The hold counts from the frame in progress, so it covers frames 3 to 6 and ends at 70000,
    // not four full frames from this moment.
    bus->HoldCompletions(kHeld);

    const ULONG stalled = bus->CurrentFrame();
    // One unit before the hold ends, at 69999, the bus is still in frame 6.
    Machine::Advance((stalled + kHeld) * 10000LL - 1 - Machine::Now());
    EXPECT_EQ(bus->CurrentFrame(), stalled + kHeld - 1) << "the frames go on";
    for (int i = 1; i < kTransfers; ++i)
        EXPECT_FALSE(requests[static_cast<size_t>(i)]->Completed()) << i;
    std::set<uint64_t> served;
    for (const auto& p : function.ServedPackets())
    {
        EXPECT_LE(p.at, static_cast<LONGLONG>(p.frame + 1) * 10000) << "data moves as its frame ends";
        served.insert(p.frame);
    }
    // A frame's data moves as it ends, so frames 2, 3, 4 and 5 have been served: one before the
    // hold and three under it. Frame 6 ends only with the next unit of time.
    EXPECT_EQ(served.size(), kHeld) << "the frames up to the stall and under it were served";

    Machine::Advance(1);
    for (int i = 0; i < kTransfers; ++i)
    {
        // The hold ends at the start of frame 7, so the transfers of frames 2 to 6, numbers 0 to
        // 4, are complete now, while number 5 still has its own frame to wait for.
        const bool due = urbs[static_cast<size_t>(i)]->UrbIsochronousTransfer.StartFrame < stalled + kHeld;
        EXPECT_EQ(requests[static_cast<size_t>(i)]->Completed(), due) << i;
        // Transfer 0 completed before the stall, so the shared completion time is compared from
        // transfer 1 onwards.
        if (due && i > 1)
        {
            EXPECT_EQ(requests[static_cast<size_t>(i)]->CompletedAt(), requests[1]->CompletedAt());
            EXPECT_LT(requests[static_cast<size_t>(i - 1)]->Order(),
                      requests[static_cast<size_t>(i)]->Order());
        }
    }
    Machine::AdvanceMs(kTransfers);
    for (int i = 0; i < kTransfers; ++i)
        EXPECT_EQ(requests[static_cast<size_t>(i)]->Status(), STATUS_SUCCESS) << i;
    EXPECT_EQ(requests[kTransfers - 1]->CompletedAt(),
              (urbs[kTransfers - 1]->UrbIsochronousTransfer.StartFrame + 1) * 10000LL)
        << "after the stall, completions fall on frame ends again";
}
} // namespace
