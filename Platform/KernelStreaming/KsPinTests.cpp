/*
 * Tests a simulated kernel streaming pin layer by loading a small driver whose descriptors define
 * one filter with a capture pin and a render pin. The fixture brings the driver, device and filter
 * up, and each test then opens pins, queues frames or changes states through a host process. The
 * layer answers by calling the pin callbacks defined here, which take their orders from one shared
 * script and record there what they saw. That script must be in place before the driver loads, and
 * pins are closed before the filter handle goes.
 */
#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/KernelStreaming/KsMachine.h"

#include <cstring>
#include <string>
#include <vector>

using namespace platform;
using namespace platform::ks;

namespace
{
constexpr GUID kMajor{0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kSub{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// In neither pin's range list, so asking for it must end in STATUS_NO_MATCH.
constexpr GUID kOtherSub{0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kThirdSub{0x00000005, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kSpecifier{0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
constexpr GUID kPinReference{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

// What the test pin does when processed, and what it saw.
struct PinScript
{
    // Callback entries in call order, compared as a whole, so an extra or misplaced call fails a
    // test too.
    std::vector<std::string> log;
    int processCalls = 0;
    NTSTATUS processAnswer = STATUS_SUCCESS;
    bool cloneAndAdvance = false; // clone the leading edge and move it past the frame
    int cancelCallbacks = 0;
    // Starts at a value no test expects, so a pin that was never processed cannot pass for one
    // that ran at PASSIVE_LEVEL, which is 0.
    KIRQL processIrql = 0xFF;
    // Answer given only for a move to RUN; the other transitions succeed whatever this holds.
    NTSTATUS refuseState = STATUS_SUCCESS;
    // What the intersect handler was given, one entry per call.
    struct Intersection
    {
        PVOID context;
        PKSFILTER filterOfIrp;
        ULONG pinId;
        // Kept only to compare addresses. The subformats are copied by value beside it, so nothing
        // has to read the range after the handler has returned.
        const void* callerRange;
        GUID callerSub;
        GUID ourSub;
        ULONG bufferSize;
        bool hasData;
    };
    std::vector<Intersection> intersections;
};
// The pin callbacks have no parameter that leads back to the test, so they reach its script
// through this pointer. It points into the running fixture and is set anew by each SetUp.
PinScript* gPin;

const char* StateName(KSSTATE s)
{
    // Indexed by the KSSTATE value, so the order must stay STOP 0, ACQUIRE 1, PAUSE 2, RUN 3.
    static const char* names[] = {"STOP", "ACQUIRE", "PAUSE", "RUN"};
    return names[s];
}

// Cancelling does not by itself end the clone's hold on the frame; deleting the clone here does,
// and lets the cancelled frame complete.
void OnCancel(PKSSTREAM_POINTER clone)
{
    ++gPin->cancelCallbacks;
    KsStreamPointerDelete(clone);
}

NTSTATUS PinProcess(PKSPIN pin)
{
    // Count and IRQL are noted before any stream work, so they are recorded even when no frame is
    // queued.
    ++gPin->processCalls;
    gPin->processIrql = KeGetCurrentIrql();
    // Each pass leaves one clone behind and advances the edge by all that remains, which moves it
    // off the frame. With two frames queued, the first advance lands on the second frame and the
    // next returns STATUS_DEVICE_NOT_READY, which ends the loop. The clones stay alive and keep
    // both frames pending.
    if (gPin->cloneAndAdvance)
        while (PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED))
        {
            PKSSTREAM_POINTER clone;
            KsStreamPointerClone(edge, OnCancel, 8, &clone);
            if (KsStreamPointerAdvanceOffsets(edge, 0, edge->OffsetOut.Remaining, FALSE) ==
                STATUS_DEVICE_NOT_READY)
                break;
        }
    return gPin->processAnswer;
}

NTSTATUS SetDeviceState(PKSPIN, KSSTATE to, KSSTATE from)
{
    // Logged before the answer is chosen, so a refused transition shows up in the log as well.
    gPin->log.push_back(std::string(StateName(from)) + ">" + StateName(to));
    return to == KSSTATE_RUN ? gPin->refuseState : STATUS_SUCCESS;
}

NTSTATUS SetDataFormat(PKSPIN pin, PKSDATAFORMAT old, PKSMULTIPLE_ITEM, const KSDATARANGE* range,
                       const KSATTRIBUTE_LIST*)
{
    // There is no old format while a pin is being created, which separates the first format from a
    // later change.
    gPin->log.push_back(old ? "format change" : "format");
    // A sample size of 99 is the tests' signal for a refusal: the range still matches, so only
    // this callback can turn the format down.
    return pin->ConnectionFormat->SampleSize == 99 ? STATUS_NO_MATCH : STATUS_SUCCESS;
}

NTSTATUS PinCreate(PKSPIN pin, PIRP irp)
{
    gPin->log.push_back("create");
    // The IRP must already lead to the new pin while its create callback is running.
    EXPECT_EQ(KsGetPinFromIrp(irp), pin);
    return STATUS_SUCCESS;
}

NTSTATUS PinClose(PKSPIN, PIRP)
{
    gPin->log.push_back("close");
    return STATUS_SUCCESS;
}

// Matches the caller's range only with the pin's range of the same subformat, and answers with a
// bare KSDATAFORMAT that carries the caller's SampleSize.
NTSTATUS Intersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange, PKSDATARANGE ourRange,
                   ULONG bufferSize, PVOID data, PULONG dataSize)
{
    // Recorded before any check, so calls that end in a refusal are counted too.
    gPin->intersections.push_back({context, KsGetFilterFromIrp(irp), pin->PinId, callerRange, callerRange->SubFormat,
                                   ourRange->SubFormat, bufferSize, data != nullptr});
    // STATUS_NO_MATCH makes the search go on to the pin's next range; other answers end it.
    if (callerRange->SubFormat != ourRange->SubFormat)
        return STATUS_NO_MATCH;
    *dataSize = sizeof(KSDATAFORMAT);
    // The needed size is already stored at this point, so a query with a zero-length buffer gets
    // 64 back along with the overflow status. A buffer of 10 bytes falls through to the next check
    // instead.
    if (bufferSize == 0)
        return STATUS_BUFFER_OVERFLOW;
    if (bufferSize < sizeof(KSDATAFORMAT))
        return STATUS_BUFFER_TOO_SMALL;
    // The sample size comes from the caller and the subformat from the pin's range, so the result
    // shows that both reached the handler.
    KSDATAFORMAT format{sizeof(KSDATAFORMAT), 0, callerRange->SampleSize, 0, kMajor, ourRange->SubFormat, kSpecifier};
    std::memcpy(data, &format, sizeof format);
    return STATUS_SUCCESS;
}

const KSPIN_DISPATCH kPinDispatch{PinCreate,      PinClose, PinProcess, nullptr, SetDataFormat,
                                  SetDeviceState, nullptr,  nullptr,    nullptr, nullptr};
// Not const, because the range arrays hold PKSDATARANGE, a pointer to a writable range.
KSDATARANGE kRange{sizeof(KSDATARANGE), 0, 0, 0, kMajor, kSub, kSpecifier};
const PKSDATARANGE kRanges[] = {&kRange};
KSDATARANGE kThirdRange{sizeof(KSDATARANGE), 0, 0, 0, kMajor, kThirdSub, kSpecifier};
// Order matters: a caller asking for kThirdSub must miss kRange first, which proves that the
// ranges are tried in turn.
const PKSDATARANGE kRenderRanges[] = {&kRange, &kThirdRange};
// The array index is the pin id, so 0 is capture, 1 is render and 2 does not exist. Capture allows
// one instance and has no intersect handler; render allows two and has one. Several tests rely on
// these differences.
const KSPIN_DESCRIPTOR_EX kPins[] = {
    // a capture pin processed at DISPATCH_LEVEL in RUN only
    {&kPinDispatch,
     nullptr,
     {0,
      nullptr,
      0,
      nullptr,
      1,
      kRanges,
      KSPIN_DATAFLOW_OUT,
      KSPIN_COMMUNICATION_SINK,
      nullptr,
      nullptr,
      {0}},
     KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY | KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING,
     1,
     0,
     nullptr,
     nullptr},
    // a render pin that starts processing itself only
    {&kPinDispatch,
     nullptr,
     {0, nullptr, 0, nullptr, 2, kRenderRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, nullptr, nullptr, {0}},
     KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING,
     2,
     0,
     nullptr,
     Intersect},
};
const KSFILTER_DISPATCH kPinFilterDispatch{};
const GUID kPinCategories[] = {ksguid::KSCATEGORY_AUDIO};
// The pin count and descriptor size given here must agree with kPins, since they are how the array
// is walked.
const KSFILTER_DESCRIPTOR kPinFilter{&kPinFilterDispatch,
                                     nullptr,
                                     KSFILTER_DESCRIPTOR_VERSION,
                                     0,
                                     &kPinReference,
                                     2,
                                     sizeof(KSPIN_DESCRIPTOR_EX),
                                     kPins,
                                     1,
                                     kPinCategories,
                                     0,
                                     sizeof(KSNODE_DESCRIPTOR),
                                     nullptr,
                                     0,
                                     nullptr,
                                     nullptr};
const KSFILTER_DESCRIPTOR* const kPinFilters[] = {&kPinFilter};
const KSDEVICE_DISPATCH kPinDeviceDispatch{};
const KSDEVICE_DESCRIPTOR kPinDevice{&kPinDeviceDispatch, 1, kPinFilters, KSDEVICE_DESCRIPTOR_VERSION, 0};

NTSTATUS Entry(PDRIVER_OBJECT d, PUNICODE_STRING p)
{
    return KsInitializeDriver(d, p, &kPinDevice);
}

class Pins : public platform::testing::KernelTest
{
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        // Must come before the driver is loaded, because the callbacks write through this pointer
        // without checking it.
        gPin = &mScript;
        ASSERT_EQ(LoadDriver(Entry, u"\\Registry\\Machine\\System\\Services\\pins"), STATUS_SUCCESS);
        ASSERT_EQ(AddDevice(u"dev", &mDevice), STATUS_SUCCESS);
        ASSERT_EQ(StartDevice(mDevice), STATUS_SUCCESS);
        // The filter is opened by its interface path, so the device has to be started first.
        ASSERT_EQ(OpenFilter(mHost, Interfaces(mDevice)[0].path, &mFilter), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the handle first, then the device, then the driver.
        mHost.CloseHandle(mFilter);
        RemoveDevice(mDevice);
        UnloadDriver();
        KernelTest::TearDown();
    }
    // Opens a pin and checks the status against the expected one. It uses EXPECT because ASSERT
    // macros cannot be used in a function that returns a value, so callers that depend on the
    // handle must check it themselves.
    HANDLE Open(ULONG id, const GUID& sub = kSub, ULONG sampleSize = 4, NTSTATUS expected = STATUS_SUCCESS)
    {
        KSDATAFORMAT format{sizeof(KSDATAFORMAT), 0, sampleSize, 0, kMajor, sub, kSpecifier};
        HANDLE pin = nullptr;
        EXPECT_EQ(OpenPin(mHost, mFilter, id, &format, sizeof format, &pin), expected);
        return pin;
    }

    // Googletest builds a new fixture for each test, so log and counters start empty every time.
    PinScript mScript;
    platform::Process mHost;
    PKSDEVICE mDevice = nullptr;
    HANDLE mFilter = nullptr;
};

TEST_F(Pins, CreationChecksTheRangeTheFormatAndTheInstanceCount)
{
    HANDLE pin = Open(0);
    ASSERT_NE(pin, nullptr);
    // The format is offered to the pin before its create callback runs, so a refused format never
    // gets as far as "create".
    EXPECT_EQ(mScript.log, (std::vector<std::string>{"format", "create"}));
    EXPECT_EQ(PinOf(mHost, pin)->ConnectionFormat->SampleSize, 4u);
    // The first handle is still open and uses up the capture pin's single instance.
    Open(0, kSub, 4, STATUS_UNSUCCESSFUL);      // one instance only
    Open(1, kOtherSub, 4, STATUS_NO_MATCH);     // no range for it
    // Uses the render pin, where no instance is open, so the limit cannot be what refuses it.
    Open(1, kSub, 99, STATUS_NO_MATCH);         // refused by the pin's format check
    Open(2, kSub, 4, STATUS_INVALID_PARAMETER); // no such pin type
    EXPECT_EQ(KsGetParent(PinOf(mHost, pin)), KsPinGetParentFilter(PinOf(mHost, pin)));
    mHost.CloseHandle(pin);
}

TEST_F(Pins, DataIntersectionOffersTheCallersRangeToEachPinRangeInTurnAndCopiesTheFormatBack)
{
    // The pin's own ranges have a sample size of 0, so the 77 in the answer can only have come
    // from this range.
    KSDATARANGE caller{sizeof(KSDATARANGE), 0, 77, 0, kMajor, kThirdSub, kSpecifier};
    KSDATAFORMAT format{};
    ULONG size = 0;
    ASSERT_EQ(DataIntersection(mHost, mFilter, 1, &caller, sizeof caller, &format, sizeof format, &size),
              STATUS_SUCCESS);
    EXPECT_EQ(size, sizeof(KSDATAFORMAT));
    EXPECT_EQ(format.SubFormat, kThirdSub);
    EXPECT_EQ(format.SampleSize, 77u);
    ASSERT_EQ(mScript.intersections.size(), 2u) << "the first range answered NO_MATCH, the second matched";
    auto* filterFile = static_cast<PFILE_OBJECT>(mHost.ObjectOf(mFilter));
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& call = mScript.intersections[i];
        EXPECT_EQ(call.context, filterFile->FsContext) << "the handler's context is the filter";
        EXPECT_EQ(call.filterOfIrp, filterFile->FsContext);
        EXPECT_EQ(call.pinId, 1u);
        EXPECT_NE(call.callerRange, &caller) << "a kernel copy, not the caller's memory";
        EXPECT_EQ(call.callerSub, kThirdSub);
        EXPECT_EQ(call.bufferSize, sizeof format);
        EXPECT_TRUE(call.hasData);
    }
    EXPECT_EQ(mScript.intersections[0].ourSub, kSub);
    EXPECT_EQ(mScript.intersections[1].ourSub, kThirdSub);

    // Asking for the size: no buffer, the size needed, nothing copied.
    mScript.intersections.clear();
    KSDATAFORMAT untouched{};
    size = 0;
    EXPECT_EQ(DataIntersection(mHost, mFilter, 1, &caller, sizeof caller, &untouched, 0, &size),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(size, sizeof(KSDATAFORMAT));
    // The last entry is the call for kThirdRange, the one that matched and reported the size.
    EXPECT_FALSE(mScript.intersections.back().hasData);
    EXPECT_EQ(untouched.FormatSize, 0u);

    // formatSize is what the range claims in its header, callerSize is the number of bytes
    // actually sent. The two differ in the last two cases: 200 claims more than the 64 sent, and 8
    // is less than the structure itself.
    struct Case
    {
        const char* what;
        ULONG pinId;
        GUID sub;
        ULONG formatSize, callerSize, bufferSize;
        NTSTATUS status;
    } cases[] = {
        {"too small a buffer", 1, kSub, sizeof(KSDATARANGE), sizeof(KSDATARANGE), 10, STATUS_BUFFER_TOO_SMALL},
        {"no range matches", 1, kOtherSub, sizeof(KSDATARANGE), sizeof(KSDATARANGE), 64, STATUS_NO_MATCH},
        {"a pin without a handler", 0, kSub, sizeof(KSDATARANGE), sizeof(KSDATARANGE), 64, STATUS_NOT_FOUND},
        {"no such pin type", 2, kSub, sizeof(KSDATARANGE), sizeof(KSDATARANGE), 64, STATUS_INVALID_PARAMETER},
        {"a range claiming more than was sent", 1, kSub, 200, sizeof(KSDATARANGE), 64, STATUS_INVALID_PARAMETER},
        {"a range shorter than its header", 1, kSub, 8, sizeof(KSDATARANGE), 64, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        KSDATARANGE range{c.formatSize, 0, 0, 0, kMajor, c.sub, kSpecifier};
        // Zeroed and as large as the biggest bufferSize in the table, so a changed first byte
        // reveals a copy made on failure.
        uint8_t out[64] = {};
        EXPECT_EQ(DataIntersection(mHost, mFilter, c.pinId, &range, c.callerSize, out, c.bufferSize, &size), c.status);
        EXPECT_EQ(out[0], 0) << "nothing copied back on failure";
    }
}

TEST_F(Pins, FrameCompletesOnlyWhenTheLeadingEdgeHasLeftItAndItsLastCloneIsGone)
{
    HANDLE h = Open(0);
    PKSPIN pin = PinOf(mHost, h);
    uint8_t buffer[64] = {};
    Frame frame(mHost, h, buffer, sizeof buffer);
    PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(edge->OffsetOut.Remaining, 64u);
    PKSSTREAM_POINTER first, second;
    ASSERT_EQ(KsStreamPointerClone(edge, nullptr, 16, &first), STATUS_SUCCESS);
    ASSERT_EQ(KsStreamPointerClone(edge, nullptr, 0, &second), STATUS_SUCCESS);
    EXPECT_NE(first->Context, nullptr);
    EXPECT_EQ(KsPinGetFirstCloneStreamPointer(pin), first);
    EXPECT_EQ(KsStreamPointerGetNextClone(first), second);

    // Fills the first 40 of 64 bytes through the edge; advancing by 40 leaves 24, and advancing by
    // those takes the edge off the frame.
    std::memset(edge->OffsetOut.Data, 7, 40);
    EXPECT_EQ(KsStreamPointerAdvanceOffsets(edge, 0, 40, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(edge->OffsetOut.Remaining, 24u);
    EXPECT_EQ(KsStreamPointerAdvanceOffsets(edge, 0, 24, FALSE), STATUS_DEVICE_NOT_READY) << "no next frame";
    EXPECT_EQ(KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED), nullptr);
    EXPECT_FALSE(frame.IsDone()) << "two clones still hold it";
    // Written through a clone after the edge has gone, and still expected in the header that the
    // frame returns.
    first->StreamHeader->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    KsStreamPointerDelete(first);
    EXPECT_FALSE(frame.IsDone());
    // The status set on the last clone becomes the status the whole frame completes with.
    KsStreamPointerSetStatusCode(second, STATUS_DEVICE_NOT_CONNECTED);
    KsStreamPointerDelete(second);
    ASSERT_TRUE(frame.IsDone());
    EXPECT_EQ(frame.Status(), STATUS_DEVICE_NOT_CONNECTED);
    // 40 + 24 bytes advanced by the edge.
    EXPECT_EQ(frame.Header().DataUsed, 64u);
    EXPECT_EQ(frame.Header().OptionsFlags, KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
    // Index 39 is the last of the 40 bytes written, so the pin's writes reached the caller's
    // buffer.
    EXPECT_EQ(buffer[39], 7);
    mHost.CloseHandle(h);
}

TEST_F(Pins, ProcessRunsOnlyInRunAtDispatchLevelAndNotOnArrivalWhenThePinInitiatesItself)
{
    HANDLE capture = Open(0);
    HANDLE render = Open(1);
    // Declared outside the block so that the buffers outlive the frames using them.
    uint8_t a[16], b[16], c[16];
    {
        Frame early(mHost, capture, a, sizeof a);
        EXPECT_EQ(mScript.processCalls, 0) << "not outside RUN";
        ASSERT_EQ(SetPinState(mHost, capture, KSSTATE_RUN), STATUS_SUCCESS);
        mScript.cloneAndAdvance = true;
        Frame arrival(mHost, capture, b, sizeof b);
        // The total of 1 also shows that entering RUN with a frame already queued did not process
        // by itself.
        EXPECT_EQ(mScript.processCalls, 1) << "on arrival in RUN";
        EXPECT_EQ(mScript.processIrql, DISPATCH_LEVEL);
        mScript.cloneAndAdvance = false;

        ASSERT_EQ(SetPinState(mHost, render, KSSTATE_RUN), STATUS_SUCCESS);
        Frame quiet(mHost, render, c, sizeof c);
        EXPECT_EQ(mScript.processCalls, 1) << "not on arrival for a pin that initiates processing itself";
        // TRUE asks for asynchronous processing, so the count is checked only after the machine
        // has run its queued work. This pin lacks the dispatch-level flag and is therefore
        // processed at PASSIVE_LEVEL.
        KsPinAttemptProcessing(PinOf(mHost, render), TRUE);
        Machine::RunUntilIdle();
        EXPECT_EQ(mScript.processCalls, 2);
        EXPECT_EQ(mScript.processIrql, PASSIVE_LEVEL);

        mScript.processAnswer = STATUS_PENDING;
        // FALSE processes within the call, so the count goes up without running the machine. This
        // call returns STATUS_PENDING, which switches off processing on arrival for the next
        // frame.
        KsPinAttemptProcessing(PinOf(mHost, capture), FALSE);
        EXPECT_EQ(mScript.processCalls, 3);
        Frame held(mHost, capture, a, sizeof a);
        EXPECT_EQ(mScript.processCalls, 3) << "after STATUS_PENDING only a request processes again";
        KsPinAttemptProcessing(PinOf(mHost, capture), TRUE);
        Machine::RunUntilIdle();
        EXPECT_EQ(mScript.processCalls, 4);
        EXPECT_EQ(mScript.processIrql, DISPATCH_LEVEL);
        // The clones made earlier still hold the first two capture frames, so closing has to
        // release those as well as frames never processed.
        mHost.CloseHandle(capture);
        mHost.CloseHandle(render);
        EXPECT_TRUE(early.IsDone());
        EXPECT_TRUE(arrival.IsDone());
        EXPECT_TRUE(quiet.IsDone());
        EXPECT_TRUE(held.IsDone()) << "closing returns every frame";
    }
}

TEST_F(Pins, ClosingARunningPinWalksItDownOneStateAtATime)
{
    HANDLE h = Open(0);
    // Drops the "format" and "create" entries, leaving only transitions and the close.
    mScript.log.clear();
    mScript.refuseState = STATUS_UNSUCCESSFUL;
    EXPECT_EQ(SetPinState(mHost, h, KSSTATE_RUN), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(PinState(mHost, h), KSSTATE_PAUSE) << "the walk stops at the refusal";
    mScript.refuseState = STATUS_SUCCESS;
    EXPECT_EQ(SetPinState(mHost, h, KSSTATE_RUN), STATUS_SUCCESS);
    mHost.CloseHandle(h);
    // The first walk logs three steps, the last one refused, and leaves the pin in PAUSE. The
    // retry therefore logs only PAUSE>RUN, and closing adds three steps down before "close".
    EXPECT_EQ(mScript.log,
              (std::vector<std::string>{"STOP>ACQUIRE", "ACQUIRE>PAUSE", "PAUSE>RUN", "PAUSE>RUN",
                                        "RUN>PAUSE", "PAUSE>ACQUIRE", "ACQUIRE>STOP", "close"}));
}

TEST_F(Pins, CancellingAFrameRunsTheCloneCancelCallbacks)
{
    HANDLE h = Open(0);
    ASSERT_EQ(SetPinState(mHost, h, KSSTATE_RUN), STATUS_SUCCESS);
    // Set before the frame is queued, because its arrival in RUN is what triggers the processing
    // that clones it.
    mScript.cloneAndAdvance = true;
    uint8_t buffer[32];
    Frame frame(mHost, h, buffer, sizeof buffer);
    ASSERT_NE(KsPinGetFirstCloneStreamPointer(PinOf(mHost, h)), nullptr);
    EXPECT_FALSE(frame.IsDone());
    frame.Cancel();
    // One frame was queued, so one clone was made and one callback is due.
    EXPECT_EQ(mScript.cancelCallbacks, 1);
    EXPECT_TRUE(frame.IsDone());
    EXPECT_EQ(frame.Status(), STATUS_CANCELLED);
    EXPECT_EQ(KsPinGetFirstCloneStreamPointer(PinOf(mHost, h)), nullptr);
    mHost.CloseHandle(h);
}

TEST_F(Pins, ReferenceClockFollowsTheMachineClock)
{
    HANDLE h = Open(0);
    PIKSREFERENCECLOCK clock = nullptr;
    ASSERT_EQ(KsPinGetReferenceClockInterface(PinOf(mHost, h), &clock), STATUS_SUCCESS);
    LONGLONG before = clock->GetTime();
    Machine::AdvanceMs(5);
    // The clock counts in units of 100 ns, so 5 ms is 5 * 10,000 = 50,000. Only the difference is
    // checked, as the starting value does not matter.
    EXPECT_EQ(clock->GetTime() - before, 50000);
    clock->Release();
    SetReferenceClockAvailable(false);
    EXPECT_EQ(KsPinGetReferenceClockInterface(PinOf(mHost, h), &clock), STATUS_UNSUCCESSFUL);
    // The switch is not part of the fixture, so it is turned back on here for whatever runs next.
    SetReferenceClockAvailable(true);
    mHost.CloseHandle(h);
}
} // namespace
