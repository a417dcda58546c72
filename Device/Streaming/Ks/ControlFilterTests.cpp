/*
 * Sends property requests to the driver's control device from simulated 32-bit and 64-bit
 * processes, and checks the status, the returned data and the side effects. The requests cover the
 * device control, ASIO transport, auxiliary and MIDI client property sets. Each test opens a Host
 * on the fixture's control path, while Core() and the MIDI fakes let it prepare and inspect what
 * lies behind the driver. The table tests put each row through its refusals before its valid call.
 * They run with the device started first and then stopped, because stopping is not undone within
 * them.
 */
#include "Device/Streaming/Ks/ControlTestSupport.h"

#include "Device/Streaming/Ks/MidiEngineTestSupport.h"
#include "Platform/Kernel/Mdl.h"
#include "Platform/KernelStreaming/KsMachine.h"

#include <memory>

using namespace platform;
using namespace control;
using driver::testing::ControlTest;
using driver::testing::EventCounter;
using driver::testing::Host;

namespace
{
// Expected when an item that needs more than the 24-byte property header gets only that header;
// data that is too short gives STATUS_BUFFER_TOO_SMALL instead.
constexpr NTSTATUS kInvalidBufferSize = static_cast<NTSTATUS>(0xC0000206u);
// Marks a row whose answer is not compared, so a real answer of 0xFFFFFFFF cannot be expected
// through this column.
constexpr ULONG kAny = 0xFFFFFFFF;

// One access to one item, with the smallest sizes it takes and its outcome in both device states.
// The tables of three property sets share this type, each with its own `send` lambda.
struct ItemCase
{
    ULONG id;
    ULONG flags;
    // 24 is the bare property header. A larger size means the item reads an index or other fields
    // behind it, and adds the header-only check to the row.
    ULONG requestSize;
    // Tested as a minimum: one byte less must be refused.
    ULONG dataSize;
    // An item with both accesses has a row for each, and both rows set this. It switches off the
    // check that the opposite access is unknown.
    bool otherAccess; // the item also has the other access
    NTSTATUS before;  // with the device stopped
    // With the device started. The fixture begins in that state, so this column is checked first
    // in spite of its name.
    NTSTATUS after;
    ULONG value; // the 32-bit answer after the start, or kAny
};

class DeviceControlItems : public ControlTest
{
};

// A row makes up to four sends. For kRateByIndex: SET gives STATUS_NOT_FOUND, GET with 11 data
// bytes is too small, GET with a 24-byte request has an invalid size, and GET with 32 and 12
// succeeds. The valid call comes last, so the refusals before it must not have spoiled the item's
// state.
TEST_F(DeviceControlItems, RefuseWrongAccessAndShortBuffersAndPassTheirGates)
{
    constexpr NTSTATUS ok = STATUS_SUCCESS, no = STATUS_UNSUCCESSFUL;
    using namespace device_control;
    // The data is zero unless `send` fills it in, which decides some results:
    // kRegisterNotification gets a null handle and so answers STATUS_INVALID_HANDLE in both
    // states.
    const ItemCase cases[] = {
        {kDescription, kGet, 24, 344, false, ok, ok, kAny},
        {kDriverVersion, kGet, 24, 36, false, no, ok, 7},
        {kClientMode, kSet, 24, 4, false, ok, ok, kAny},
        {kSampleRate, kGet, 24, 4, true, ok, ok, 44100},
        {kSampleRate, kSet, 24, 4, true, no, ok, kAny},
        {kBufferSize, kGet, 24, 4, true, ok, ok, 512},
        {kBufferSize, kSet, 24, 4, true, no, ok, kAny},
        {kRegisterNotification, kSet, 24, 8, false, STATUS_INVALID_HANDLE, STATUS_INVALID_HANDLE, kAny},
        {kReleaseNotification, kSet, 24, 4, false, ok, ok, kAny},
        {kStreaming, kGet, 24, 4, false, ok, ok, 0},
        {kClockState, kGet, 24, 4, false, ok, ok, 1},
        {kSwitch, kSet, 24, 4, false, no, ok, kAny},
        {kClockInfo, kGet, 24, 12, true, no, ok, 0},
        {kClockInfo, kSet, 24, 12, true, no, ok, kAny},
        {kClockRecord, kGet, 32, 16, false, no, ok, 0},
        {kRateEntry, kGet, 24, 16, false, no, ok, kAny},
        {kRateByIndex, kGet, 32, 12, false, no, ok, kAny},
        {kDeviceRate, kSet, 24, 4, false, no, no, kAny},
        {kFlag, kGet, 24, 4, false, ok, ok, 0},
        {kHighSpeed, kGet, 24, 4, false, ok, ok, 1},
        {kReservedBlock, kGet, 24, 1024, false, no, ok, 0},
        {kReserved20, kGet, 24, 4, false, ok, ok, 0},
        {kGainMatrix, kGet, 24, sizeof(GainMatrixRecord), true, no, ok, kAny},
        {kGainMatrix, kSet, 24, sizeof(GainMatrixRecord), true, no, ok, kAny},
        {kCapturePeaks, kGet, 24, 256, false, no, ok, 0x100},
        {kRenderPeaks, kGet, 24, 256, false, no, ok, 0x200},
        {kAlwaysStream, kGet, 24, 4, true, no, ok, 0},
        {kAlwaysStream, kSet, 24, 4, true, no, ok, kAny},
    };
    Host host(Bitness::Bits64, mPlugged.controlPath);
    ASSERT_TRUE(host.IsOpen());
    // The two sizes are only the lengths declared to the driver. The objects behind them keep
    // their full size, so a short send tests the length check without cutting the memory. `first`
    // may be null when the answer does not matter.
    auto send = [&](const ItemCase& c, ULONG flags, ULONG requestSize, ULONG dataSize, ULONG* first)
    {
        IndexedPropertyRequest request{{PROPSETID_DeviceControl, c.id, flags}, 0, 0};
        // At least 4 bytes, because a 4-byte item is also sent with a length of 3 while the ULONG
        // accesses below still touch four bytes.
        std::vector<uint8_t> data(std::max<ULONG>(dataSize, 4), 0);
        // The rate the GET row reports, so setting it leaves the state as the other rows expect
        // it.
        if (c.id == kSampleRate && flags == kSet)
            *reinterpret_cast<ULONG*>(data.data()) = 44100;
        // Likewise the buffer size that is already in force.
        if (c.id == kBufferSize && flags == kSet)
            *reinterpret_cast<ULONG*>(data.data()) = 512;
        // All other range fields stay zero, so the request names one row and no columns.
        if (c.id == kGainMatrix)
            *reinterpret_cast<ULONG*>(data.data() + 4) = 1; // one row
        NTSTATUS status = host.Send(&request, requestSize, data.data(), dataSize);
        if (first)
            *first = *reinterpret_cast<ULONG*>(data.data());
        return status;
    };
    for (const ItemCase& c : cases)
    {
        SCOPED_TRACE("id " + std::to_string(c.id) + (c.flags == kGet ? " GET" : " SET"));
        // A request carries one of the two access bits, and the XOR swaps it for the other. For an
        // item with both accesses the swapped request would be a valid one.
        if (!c.otherAccess)
        {
            EXPECT_EQ(send(c, c.flags ^ (kGet | kSet), c.requestSize, c.dataSize, nullptr), STATUS_NOT_FOUND);
        }
        EXPECT_EQ(send(c, c.flags, c.requestSize, c.dataSize - 1, nullptr), STATUS_BUFFER_TOO_SMALL);
        if (c.requestSize > 24)
        {
            EXPECT_EQ(send(c, c.flags, 24, c.dataSize, nullptr), kInvalidBufferSize);
        }
        ULONG value = 0;
        EXPECT_EQ(send(c, c.flags, c.requestSize, c.dataSize, &value), c.after);
        if (c.value != kAny)
        {
            EXPECT_EQ(value, c.value);
        }
    }

    // The handle stays open across the stop, so this pass shows how an existing client sees a
    // stopped device. Only the valid call is repeated.
    platform::ks::StopDevice(KsDevice());
    for (const ItemCase& c : cases)
    {
        SCOPED_TRACE("stopped: id " + std::to_string(c.id) + (c.flags == kGet ? " GET" : " SET"));
        ULONG value = 0xDEAD;
        EXPECT_EQ(send(c, c.flags, c.requestSize, c.dataSize, &value), c.before);
        // kHighSpeed shows the difference best: it answered 1 in the first pass and has to answer
        // 0 here, still with a success status.
        if (c.before == ok && (c.id == kFlag || c.id == kHighSpeed || c.id == kReserved20))
        {
            EXPECT_EQ(value, 0u) << "answers 0 until the device is ready";
        }
    }
}

class AsioTransportItems : public ControlTest
{
};

// The items that need the device and its profile but not a started device answer the same
// once it stops; item 2 refuses both ways.
TEST_F(AsioTransportItems, RefuseWrongAccessAndShortBuffersAndPassTheirGates)
{
    constexpr NTSTATUS ok = STATUS_SUCCESS, no = STATUS_UNSUCCESSFUL;
    using namespace asio_transport;
    // The first two UTF-16 units of the name, read as one little-endian ULONG: 'M' is 0x4D and 'I'
    // is 0x49, giving 0x0049004D. The shift binds tighter than the OR.
    constexpr ULONG kMicrophone = u'M' | u'I' << 16; // "MICROPHONE L"
    constexpr ULONG kMain = u'M' | u'A' << 16;       // "MAIN / SPEAKERS L"
    // 607 in all. The last term is the current buffer size, so a different default size in the
    // fixture changes this answer too.
    constexpr ULONG kInputLatency = 10 + 85 + 512;   // device, extra and buffer frames
    // The SET of kClockSources succeeds because its zeroed list names source 0, the current one.
    const ItemCase cases[] = {
        {kClockSources, kGet, 24, sizeof(ClockSourceList), true, ok, ok, 1},
        {kClockSources, kSet, 24, sizeof(ClockSourceList), true, ok, ok, kAny},
        {kRefused, kGet, 24, 4, true, no, no, kAny},
        {kRefused, kSet, 24, 4, true, no, no, kAny},
        {kInputChannelInfo, kGet, 32, sizeof(ChannelInfoRecord), false, ok, ok, kMicrophone},
        {kOutputChannelInfo, kGet, 32, sizeof(ChannelInfoRecord), false, ok, ok, kMain},
        {kCanSampleRate, kSet, 24, 4, false, ok, ok, kAny},
        {kLatencies, kGet, 24, sizeof(LatencyRecord), false, ok, ok, kInputLatency},
    };
    Host host(Bitness::Bits64, mPlugged.controlPath);
    ASSERT_TRUE(host.IsOpen());
    auto send = [&](const ItemCase& c, ULONG flags, ULONG requestSize, ULONG dataSize, ULONG* first)
    {
        IndexedPropertyRequest request{{PROPSETID_AsioTransport, c.id, flags}, 0, 0};
        // kCanSampleRate is also sent with a length of 3, and its four-byte rate is written into
        // the buffer even then.
        std::vector<uint8_t> data(std::max<ULONG>(dataSize, 8), 0);
        // A zero would not be a listed rate; 44100 is one the default script supports.
        if (c.id == kCanSampleRate)
            *reinterpret_cast<ULONG*>(data.data()) = 44100;
        NTSTATUS status = host.Send(&request, requestSize, data.data(), dataSize);
        if (first)
            *first = *reinterpret_cast<ULONG*>(data.data());
        return status;
    };
    // The started pass has to come first, since nothing here starts the device again.
    for (bool stopped : {false, true})
    {
        if (stopped)
            platform::ks::StopDevice(KsDevice());
        for (const ItemCase& c : cases)
        {
            SCOPED_TRACE(std::string(stopped ? "stopped: " : "") + "id " + std::to_string(c.id) +
                         (c.flags == kGet ? " GET" : " SET"));
            if (!c.otherAccess)
            {
                EXPECT_EQ(send(c, c.flags ^ (kGet | kSet), c.requestSize, c.dataSize, nullptr),
                          STATUS_NOT_FOUND);
            }
            // Expected in both device states and also for kRefused, so the size check has to come
            // before an item's own refusal.
            EXPECT_EQ(send(c, c.flags, c.requestSize, c.dataSize - 1, nullptr), STATUS_BUFFER_TOO_SMALL);
            if (c.requestSize > 24)
            {
                EXPECT_EQ(send(c, c.flags, 24, c.dataSize, nullptr), kInvalidBufferSize);
            }
            ULONG value = 0xDEAD;
            EXPECT_EQ(send(c, c.flags, c.requestSize, c.dataSize, &value), stopped ? c.before : c.after);
            // Compared in both passes, unlike in the device control table, because these answers
            // must not change when the device stops.
            if (c.value != kAny)
            {
                EXPECT_EQ(value, c.value);
            }
        }
    }
}

// Tries the last valid index and the one after it: 1 and 2 for the two inputs, 3 and 4 for the
// four outputs. 48000 is refused here because only the SampleRate fixture below adds it to the
// lists.
TEST_F(AsioTransportItems, ChannelInfoStopsAtTheChannelCountAndRatesOutsideTheListAreRefused)
{
    using namespace asio_transport;
    Host host(Bitness::Bits32, mPlugged.controlPath);
    ChannelInfoRecord record{};
    EXPECT_EQ(host.Indexed(PROPSETID_AsioTransport, kInputChannelInfo, 1, &record, sizeof record),
              STATUS_SUCCESS);
    EXPECT_EQ(host.Indexed(PROPSETID_AsioTransport, kInputChannelInfo, 2, &record, sizeof record),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(host.Indexed(PROPSETID_AsioTransport, kOutputChannelInfo, 3, &record, sizeof record),
              STATUS_SUCCESS);
    EXPECT_EQ(host.Indexed(PROPSETID_AsioTransport, kOutputChannelInfo, 4, &record, sizeof record),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(host.Set(PROPSETID_AsioTransport, kCanSampleRate, 48000), STATUS_UNSUCCESSFUL);
    ClockSourceList list{};
    // A list left at zero would name the current source and be accepted, so 1 is what makes this a
    // request for another source.
    list.entries[0].index = 1;
    EXPECT_EQ(host.Property(PROPSETID_AsioTransport, kClockSources, kSet, &list, sizeof list),
              STATUS_UNSUCCESSFUL)
        << "only the current source can be selected";
}

// With 40 capture channels there are more channels than type codes. The count must still say 40,
// while the codes stop at the end of their array and do not run into the fields behind it.
TEST_F(DeviceControlItems, DescriptionZeroesWhatItDoesNotWriteAndKeepsTheFirst36TypeCodes)
{
    // Changed before the restart, so that the device comes up with 40 channels. The host is opened
    // only after that.
    Core().captureChannels = 40;
    platform::ks::StopDevice(KsDevice());
    ASSERT_EQ(platform::ks::StartDevice(KsDevice()), STATUS_SUCCESS);
    Host host(Bitness::Bits32, mPlugged.controlPath);
    DeviceDescriptionRecord record;
    // A non-zero fill makes a field the driver forgets stand out: the unused render codes and
    // value2 must come back as 0, not 0xCCCCCCCC.
    std::memset(&record, 0xCC, sizeof record);
    ASSERT_EQ(host.Get(PROPSETID_DeviceControl, device_control::kDescription, &record), STATUS_SUCCESS);
    EXPECT_EQ(record.captureChannels, 40u);
    EXPECT_EQ(record.renderChannels, 4u);
    EXPECT_EQ(record.productId, 1u);
    EXPECT_STREQ(record.productName, "VANTOR 8");
    for (ULONG i = 0; i < kMaxTypeCodes; ++i)
        EXPECT_EQ(record.captureTypes[i], static_cast<ULONG>(core::kTypeLine)) << i;
    // There are four render channels, so entries 0 to 3 hold a code and the rest must have been
    // cleared.
    for (ULONG i = 0; i < kMaxTypeCodes; ++i)
        EXPECT_EQ(record.renderTypes[i], i < 4 ? static_cast<ULONG>(core::kTypeLine) : 0u) << i;
    EXPECT_EQ(record.value2, 0u);
}

// The matrix has 64 rows and 64 columns of 64-bit gains. A request selects a rectangle, but the
// answer keeps each gain at its full-matrix position and does not pack the rectangle together.
TEST_F(DeviceControlItems, GainRowsLandAtTheirPlaceAndRangesOutsideTheMatrixAreRefusedWhole)
{
    Host host(Bitness::Bits64, mPlugged.controlPath);
    // 64 * 64 * 8 bytes of gains plus a 16-byte header come to over 32 KB, which is kept off the
    // stack.
    auto record = std::make_unique<GainMatrixRecord>();
    auto get = [&](ULONG firstRow, ULONG rows, ULONG firstColumn, ULONG columns)
    {
        // Cleared before each request, so a non-zero gain can only come from the request just
        // made.
        std::memset(record.get(), 0, sizeof *record);
        record->firstRow = firstRow;
        record->rowCount = rows;
        record->firstColumn = firstColumn;
        record->columnCount = columns;
        return host.Property(PROPSETID_DeviceControl, device_control::kGainMatrix, kGet, record.get(),
                             sizeof *record);
    };
    // Rows 2 to 4 and columns 5 and 6.
    ASSERT_EQ(get(2, 3, 5, 2), STATUS_SUCCESS);
    for (ULONG r = 2; r < 5; ++r)
    {
        LONG64 at;
        // The position is computed in bytes to pin the record's layout: a 16-byte header, 512
        // bytes per row, 8 per gain. Row 2, column 6 is at 16 + 1024 + 48 = 1088 and must hold 2 *
        // 64 + 6 = 134.
        std::memcpy(&at, reinterpret_cast<uint8_t*>(record.get()) + 16 + r * 512 + 6 * 8, 8);
        EXPECT_EQ(at, static_cast<LONG64>(r * 64 + 6));
    }
    // A gain of this cell would be 1 * 64 + 5 = 69, so 0 shows that row 1 was not filled in.
    EXPECT_EQ(record->gains[1][5], 0) << "rows outside the range stay as sent";
    // 60 + 5 is 65, one row past the end.
    EXPECT_EQ(get(60, 5, 0, 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(get(0, 1, 0, 65), STATUS_UNSUCCESSFUL);
    // In 32 bits, 0xFFFFFFFF + 2 is 1, so a check of the sum alone would let this range through.
    EXPECT_EQ(get(0xFFFFFFFF, 2, 0, 1), STATUS_UNSUCCESSFUL) << "a range that wraps";
    EXPECT_EQ(record->gains[0][0], 0) << "nothing was read for a refused range";
}

// ---- Sample rate ----------------------------------------------------------------------------------
struct RateCase
{
    const char* what;
    ULONG rate;
    // Copied to Core().clientStreaming. While it is set, a change to another rate must be refused.
    bool windowsStreamRuns;
    NTSTATUS status;
    // Read through a second handle, so it is the device's rate and not something kept for the
    // handle that asked.
    ULONG rateAfter;
};

class SampleRate : public ControlTest
{
protected:
    // The order matters to the tests: index 0 is 44100 and index 1 is 48000.
    void Script(sim::CoreScript& s) override { s.deviceRates = s.configurationRates = {44100, 48000}; }
};

// The change event is raised for refused attempts too, so a client that gets it has to read the
// rate again and cannot take it as proof of a change.
TEST_F(SampleRate, EveryAttemptRaisesExactlyOneChangeEvent)
{
    const RateCase cases[] = {
        {"a rate not in the list", 47000, false, STATUS_UNSUCCESSFUL, 44100},
        {"a listed rate while a stream runs at another", 48000, true, STATUS_UNSUCCESSFUL, 44100},
        {"a listed rate while idle", 48000, false, STATUS_SUCCESS, 48000},
    };
    for (const RateCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Puts the rate back to 44100, so the rows do not depend on each other.
        Core().currentRateIndex = 0;
        Core().clientStreaming = c.windowsStreamRuns;
        Host host(Bitness::Bits64, mPlugged.controlPath);
        Host other(Bitness::Bits32, mPlugged.controlPath);
        // Made anew for each row, so the count expected below is always 1 and not a running total.
        EventCounter changes(host);
        ASSERT_EQ(host.EnableChangeEvent(changes.Event()), STATUS_SUCCESS);
        EXPECT_EQ(host.Set(PROPSETID_DeviceControl, device_control::kSampleRate, c.rate), c.status);
        // Exactly one, whatever the status: none would leave a client waiting after a refusal, and
        // two would make it read the rate twice.
        EXPECT_EQ(changes.Count(), 1);
        ULONG rate = 0;
        EXPECT_EQ(other.Get(PROPSETID_DeviceControl, device_control::kSampleRate, &rate), STATUS_SUCCESS);
        EXPECT_EQ(rate, c.rateAfter);
        if (c.status == STATUS_SUCCESS)
        {
            RateEntryRecord entry{};
            EXPECT_EQ(other.Get(PROPSETID_DeviceControl, device_control::kRateEntry, &entry), STATUS_SUCCESS);
            EXPECT_EQ(entry.rateCount, 2u);
            EXPECT_EQ(entry.currentIndex, 1u) << "the rate ASIO clients asked for reaches every handle";
        }
    }
}

// With two rates, index 1 is the last valid one and 2 the first refused. The answer repeats the
// index that was asked for.
TEST_F(SampleRate, RatesAreListedByIndexUpToTheirCount)
{
    Host host(Bitness::Bits32, mPlugged.controlPath);
    RateByIndexRecord record{};
    ASSERT_EQ(host.Indexed(PROPSETID_DeviceControl, device_control::kRateByIndex, 1, &record, sizeof record),
              STATUS_SUCCESS);
    EXPECT_EQ(record.index, 1u);
    EXPECT_EQ(record.rate, 48000u);
    EXPECT_EQ(host.Indexed(PROPSETID_DeviceControl, device_control::kRateByIndex, 2, &record, sizeof record),
              STATUS_UNSUCCESSFUL);
}

// ---- Notification event ---------------------------------------------------------------------------
class Notification : public ControlTest
{
};

// Follows one event through registration, a refused second registration, release and registration
// again, and then checks that stopping the device sets it.
TEST_F(Notification, IsRegisteredOnceReleasedAndSetWhenTheDeviceStops)
{
    Host host(Bitness::Bits64, mPlugged.controlPath);
    HANDLE event = host.CreateEvent(true);
    ULONG64 record = reinterpret_cast<ULONG_PTR>(event);
    auto registerEvent = [&]
    {
        // A fresh copy for each call, so the request buffer cannot change the handle kept for the
        // next registration.
        ULONG64 copy = record;
        return host.Property(PROPSETID_DeviceControl, device_control::kRegisterNotification, kSet, &copy,
                             sizeof copy);
    };
    ASSERT_EQ(registerEvent(), STATUS_SUCCESS);
    EXPECT_EQ(registerEvent(), STATUS_UNSUCCESSFUL) << "one event per handle";
    EXPECT_EQ(host.Set(PROPSETID_DeviceControl, device_control::kReleaseNotification, 1), STATUS_SUCCESS);
    ASSERT_EQ(registerEvent(), STATUS_SUCCESS) << "after the release it may be registered again";
    host.CloseEvent(event); // the driver's reference keeps the object
    platform::ks::StopDevice(KsDevice());
    // The host's handle is closed by now, so the one reference left is the driver's. Stopping sets
    // the event but does not end the registration.
    EXPECT_EQ(ObjectReferences(control::ContextOf(host.Filter())->mNotificationEvent), 1);
    EXPECT_TRUE(KeReadStateEvent(control::ContextOf(host.Filter())->mNotificationEvent));
}

// A failed registration still occupies the handle's single place: the value is recorded although
// no event object is held, and a good event is refused until kReleaseNotification clears it.
TEST_F(Notification, ABadHandleStaysRecordedWithoutAnEventUntilTheRelease)
{
    Host host(Bitness::Bits64, mPlugged.controlPath);
    auto registerHandle = [&](HANDLE handle)
    {
        ULONG64 record = reinterpret_cast<ULONG_PTR>(handle);
        return host.Property(PROPSETID_DeviceControl, device_control::kRegisterNotification, kSet, &record,
                             sizeof record);
    };
    HANDLE file = host.Handle(); // a handle, but not of an event
    EXPECT_EQ(registerHandle(file), STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(control::ContextOf(host.Filter())->mNotificationHandle, file);
    EXPECT_EQ(control::ContextOf(host.Filter())->mNotificationEvent, nullptr);
    HANDLE event = host.CreateEvent(true);
    EXPECT_EQ(registerHandle(event), STATUS_UNSUCCESSFUL) << "a handle is registered until the release";
    EXPECT_EQ(host.Set(PROPSETID_DeviceControl, device_control::kReleaseNotification, 1), STATUS_SUCCESS);
    EXPECT_EQ(control::ContextOf(host.Filter())->mNotificationHandle, nullptr);
    EXPECT_EQ(registerHandle(event), STATUS_SUCCESS);
    platform::ks::StopDevice(KsDevice());
    EXPECT_TRUE(host.Signalled(event));
    host.CloseEvent(event);
}

// The driver has to rebuild the full handle from its low 32 bits. Sign extension turns 0xFFFFFF00
// into 0xFFFFFFFFFFFFFF00; zero extension would give a handle the process does not have.
TEST_F(Notification, AThirtyTwoBitHandleIsSignExtended)
{
    Host host(Bitness::Bits32, mPlugged.controlPath);
    // A handle with bit 31 set is forced because for a small value both kinds of extension give
    // the same result.
    host.Process().SetNextHandleValue(0xFFFFFFFFFFFFFF00ull);
    HANDLE event = host.CreateEvent(true);
    ASSERT_EQ(reinterpret_cast<ULONG_PTR>(event), 0xFFFFFFFFFFFFFF00ull);
    // Low half first, with the upper half left at zero as a 32-bit caller may leave it.
    ULONG record[2] = {0xFFFFFF00u, 0};
    ASSERT_EQ(host.Property(PROPSETID_DeviceControl, device_control::kRegisterNotification, kSet, record,
                            sizeof record),
              STATUS_SUCCESS);
    EXPECT_EQ(control::ContextOf(host.Filter())->mNotificationHandle, event);
    host.CloseEvent(event);
}

// ---- Auxiliary requests ---------------------------------------------------------------------------
class AuxControl : public ControlTest
{
};

// The marker has to be 0x1000 and the length at most 128. The two refusals have different
// statuses, and neither may reach the core.
TEST_F(AuxControl, PassesClassRequestsWhoseMarkerAndLengthHold)
{
    Host host(Bitness::Bits64, mPlugged.controlPath);
    struct Case
    {
        ULONG marker;
        ULONG length;
        ULONG flags;
        NTSTATUS status;
        // How many transfers the core must have seen for this row.
        size_t transfers;
    } cases[] = {
        {0x1000, 64, kGet, STATUS_SUCCESS, 1},
        {0x1000, 128, kSet, STATUS_SUCCESS, 1},
        {0x1001, 64, kGet, STATUS_UNSUCCESSFUL, 0},
        {0x1000, 129, kGet, STATUS_INVALID_PARAMETER, 0},
        {0x1000, 0xFFFFFFFF, kSet, STATUS_INVALID_PARAMETER, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("marker " + std::to_string(c.marker) + " length " + std::to_string(c.length));
        // The core's count runs on over the rows, so each row compares the difference.
        const size_t before = Core().Count("core.ClassRequest");
        AuxRequest request{{PROPSETID_AuxControl, aux_control::kClassRequest, c.flags},
                           c.marker,
                           0x81,
                           0,
                           0x0100,
                           0x0200,
                           0,
                           c.length,
                           {}};
        uint8_t data[128] = {};
        ULONG returned = 0;
        // The data buffer is 128 bytes in every row. The length under test is the one inside the
        // request, so 129 is refused for its own value and not for a short buffer.
        EXPECT_EQ(host.Send(&request, sizeof request, data, sizeof data, &returned), c.status);
        EXPECT_EQ(Core().Count("core.ClassRequest") - before, c.transfers);
        if (c.status == STATUS_SUCCESS && c.flags == kGet)
        {
            EXPECT_EQ(returned, c.length);
            // The last byte of the transfer, data[63] for a length of 64. The buffer started at
            // zero, so 0xA5 shows that the whole length was copied back.
            EXPECT_EQ(data[c.length - 1], 0xA5);
        }
    }
}

// ---- Waits through overlapped requests ------------------------------------------------------------
class Waits : public ControlTest
{
};

// Uses DeviceIoControl with OVERLAPPED directly, because the pending state itself is under test.
// The three waits end in three ways: the first by a release, the second by a cancel, the third by
// closing the handle.
TEST_F(Waits, PendUntilReleasedAndEndWhenCancelledOrClosed)
{
    Host host(Bitness::Bits32, mPlugged.controlPath);
    win32::ProcessScope in(host.Process());
    PropertyRequest wait{PROPSETID_AsioTransport, asio_transport::kWait, kGet};
    uint8_t data[kWaitDataBytes];
    // These have to stay in place until their requests end, since a pending request completes into
    // them.
    OVERLAPPED first{}, second{}, third{};
    // Manual-reset and initially unset: WaitForSingleObject below must leave it set for the
    // GetOverlappedResult that follows.
    first.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(::DeviceIoControl(host.Handle(), IOCTL_KS_PROPERTY, &wait, sizeof wait, data, sizeof data,
                                   nullptr, &first));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(::DeviceIoControl(host.Handle(), IOCTL_KS_PROPERTY, &wait, sizeof wait, data, sizeof data,
                                   nullptr, &second));
    DWORD got = 1;
    // FALSE only polls. ERROR_IO_INCOMPLETE confirms that the first wait is still pending before
    // anything releases it.
    EXPECT_FALSE(GetOverlappedResult(host.Handle(), &first, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    ULONG one = 1;
    PropertyRequest release{PROPSETID_AsioTransport, asio_transport::kReleaseWait, kSet};
    EXPECT_TRUE(::DeviceIoControl(host.Handle(), IOCTL_KS_PROPERTY, &release, sizeof release, &one, 4, &got,
                                  nullptr));
    // One release ends one wait. The second has to stay pending, which the cancel below confirms
    // by ending it as aborted.
    EXPECT_EQ(WaitForSingleObject(first.hEvent, INFINITE), WAIT_OBJECT_0)
        << "the oldest wait completes first";
    EXPECT_TRUE(GetOverlappedResult(host.Handle(), &first, &got, TRUE));
    EXPECT_EQ(got, 0u);

    // Naming the OVERLAPPED limits the cancel to this one request.
    EXPECT_TRUE(CancelIoEx(host.Handle(), &second));
    EXPECT_FALSE(GetOverlappedResult(host.Handle(), &second, &got, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);

    // A release with nothing waiting is not saved up: the third wait, sent next, has to pend and
    // still be there when the handle closes.
    EXPECT_TRUE(
        ::DeviceIoControl(host.Handle(), IOCTL_KS_PROPERTY, &release, sizeof release, &one, 4, &got, nullptr))
        << "nothing waits: still a success";
    EXPECT_FALSE(::DeviceIoControl(host.Handle(), IOCTL_KS_PROPERTY, &wait, sizeof wait, data, sizeof data,
                                   nullptr, &third));
    // Saved because the result is collected after Close.
    HANDLE h = host.Handle();
    host.Close();
    EXPECT_FALSE(GetOverlappedResult(h, &third, &got, TRUE))
        << "closing the handle ends what it left pending";
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    CloseHandle(first.hEvent);
}

// A stopped device must refuse the wait at once; a pended one would have nothing to release it.
TEST_F(Waits, AreRefusedWhenTheDeviceIsNotStarted)
{
    Host host(Bitness::Bits64, mPlugged.controlPath);
    platform::ks::StopDevice(KsDevice());
    uint8_t data[kWaitDataBytes];
    EXPECT_EQ(host.Property(PROPSETID_AsioTransport, asio_transport::kWait, kGet, data, sizeof data),
              STATUS_UNSUCCESSFUL);
}
} // namespace

// ---- The private MIDI client's requests -----------------------------------------------------------
namespace
{
using midi_testing::FakeCapture;
using midi_testing::FakeManager;
using midi_testing::FakeRender;

constexpr NTSTATUS kRefused = STATUS_UNSUCCESSFUL;

// Clients number the private ports from 0, while the fakes are keyed by the engine's port number,
// which is one higher here. Render 0 and 1 are engine ports 1 and 2. Capture 0 is engine port 1,
// and captures 1 to 3 are the spy ports 2 to 4. Midi().renders[2] is therefore what a client opens
// as render port 1.
class MidiRequests : public ControlTest
{
protected:
    // Render ports 1 and 2 and capture port 1 are private; capture ports 2 to 4 spy on render
    // ports 0 to 2.
    void Script(sim::CoreScript& s) override
    {
        // The negative groups are the private ports; PortNames below expects these same numbers
        // back as group ids.
        s.midiRenderGroups = {1, -2, -3};
        s.midiCaptureGroups = {1, -7, -203, -204, -205};
        s.midiSpyPorts = true;
    }

    // The cast is unchecked, so it relies on the device having been given the FakeManager double
    // as its MIDI manager.
    FakeManager& Midi() { return *static_cast<FakeManager*>(Device()->GetMidiStreamManager()); }

    // The default value serves items such as kCloseAll and kReleaseEvent, which are called here
    // without one.
    static NTSTATUS Set(Host& host, ULONG id, ULONG value = 0)
    {
        return host.Set(PROPSETID_MidiClient, id, value);
    }
    static ULONG Get(Host& host, ULONG id)
    {
        // Returned unchanged if the request fails, so that a failure is not mistaken for an empty
        // mask. A function with a return value cannot use ASSERT_EQ, hence the non-fatal check.
        ULONG value = 0xDEAD;
        EXPECT_EQ(host.Get(PROPSETID_MidiClient, id, &value), STATUS_SUCCESS) << "id " << id;
        return value;
    }
    // A 32-bit caller's address goes in the low half; `high` is what it leaves in the other.
    static ULONG64 Wire(Host& host, const void* address, ULONG high = 0)
    {
        const auto wide = static_cast<ULONG64>(reinterpret_cast<ULONG_PTR>(address));
        // For a 32-bit host, address 0x12340 with high 0xDEADBEEF becomes 0xDEADBEEF00012340. A
        // 64-bit host sends the address whole and `high` is ignored.
        return host.Process().Is32Bit() ? (wide & 0xFFFFFFFFu) | (ULONG64{high} << 32) : wide;
    }
    // The record carries only the address, so the bytes must stay in place until the engine is
    // done with them. The driver shows that by inverting the first byte: 0x90 becomes 0x6F.
    static NTSTATUS Write(Host& host, ULONG port, const void* bytes, ULONG length, ULONG high = 0)
    {
        MidiWriteRecord record{port, 0, Wire(host, bytes, high), length, 0};
        return host.Property(PROPSETID_MidiClient, midi_client::kWrite, kSet, &record, sizeof record);
    }
    static NTSTATUS RegisterEvent(Host& host, HANDLE event)
    {
        ULONG64 wide = reinterpret_cast<ULONG_PTR>(event);
        // Only the low half goes out, so the driver must restore the upper half by sign extension,
        // as for the device notification event.
        if (host.Process().Is32Bit())
            wide &= 0xFFFFFFFFu;
        return host.Property(PROPSETID_MidiClient, midi_client::kRegisterEvent, kSet, &wide, sizeof wide);
    }

    // A read sent with its own OVERLAPPED, as a reader that waits does.
    struct Read
    {
        // Request, result and OVERLAPPED live in the object because a pending read still uses them
        // after the constructor returns. The object has to outlive its read.
        MidiReadRequest request{};
        MidiReadResult result{};
        OVERLAPPED overlapped{};
        bool pending = false;
        DWORD error = 0;

        Read(Host& host, ULONG port, void* buffer, ULONG length, ULONG high = 0) : mHost(host)
        {
            request = {{PROPSETID_MidiClient, midi_client::kRead, kGet}, port, 0, Wire(host, buffer, high),
                       length, 0};
            win32::ProcessScope in(host.Process());
            overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            DWORD got = 0;
            // Three outcomes: completed at once (pending false, error 0), waiting (pending true),
            // or refused (pending false with another error). A test that needs to tell the first
            // from the last has to look at `error`.
            if (!::DeviceIoControl(host.Handle(), IOCTL_KS_PROPERTY, &request, sizeof request, &result,
                                   sizeof result, &got, &overlapped))
            {
                error = GetLastError();
                pending = error == ERROR_IO_PENDING;
            }
        }
        // Closes the event but neither cancels nor waits, so a test has to end a pending read
        // before this object goes.
        ~Read()
        {
            win32::ProcessScope in(mHost.Process());
            CloseHandle(overlapped.hEvent);
        }
        // A copy would close the same event twice and hold an OVERLAPPED the driver knows nothing
        // of.
        Read(const Read&) = delete;
        Read& operator=(const Read&) = delete;

        bool Done()
        {
            win32::ProcessScope in(mHost.Process());
            // A zero timeout makes this a poll, and the manual-reset event stays set for Finish.
            return WaitForSingleObject(overlapped.hEvent, 0) == WAIT_OBJECT_0;
        }
        // Waits for the end; the bytes it returned, or -1 with `error` set.
        long Finish(HANDLE handle)
        {
            win32::ProcessScope in(mHost.Process());
            DWORD got = 0;
            // TRUE blocks until the read ends, so a read that nothing completes would hang the
            // test. Success with 0 bytes and an aborted read stay distinct as 0 and -1.
            if (!GetOverlappedResult(handle, &overlapped, &got, TRUE))
            {
                error = GetLastError();
                return -1;
            }
            return static_cast<long>(got);
        }
        // For a host that is still open. After Close the caller has to pass the handle it saved.
        long Finish() { return Finish(mHost.Handle()); }

    private:
        // Also used by the destructor, so the Host has to outlive the Read.
        Host& mHost;
    };

    // As a member of the derived fixture it is destroyed before the base part that holds mCore.
    midi_testing::MidiEngineDoubles mMidiEngine{mCore};
};

// The rows build on each other. The zeroed data of the open rows names port 0, which gives both
// masks the value 1 and lets the write and read rows succeed. The counts of 2 and 1 show that spy
// ports are left out of kCaptureCount, and 1234 is the time stamp the fake capture reports.
TEST_F(MidiRequests, ItemsRefuseWrongAccessAndShortBuffersAndPassTheirGates)
{
    constexpr NTSTATUS ok = STATUS_SUCCESS, no = kRefused;
    constexpr ULONG kMidiName = u'M' | u'I' << 16;
    using namespace midi_client;
    // In order: ports opened here are used and closed by the rows after them.
    const ItemCase cases[] = {
        {kRenderCount, kGet, 24, 4, false, no, ok, 2},
        {kCaptureCount, kGet, 24, 4, false, no, ok, 1},
        {kRegisterEvent, kSet, 24, 8, false, no, ok, kAny},
        {kReleaseEvent, kSet, 24, 4, false, no, ok, kAny},
        {kOpenRender, kSet, 24, 4, false, no, ok, kAny},
        {kOpenCapture, kSet, 24, 4, false, no, ok, kAny},
        {kRenderMask, kGet, 24, 4, false, no, ok, 1},
        {kCaptureMask, kGet, 24, 4, false, no, ok, 1},
        {kPendingMask, kGet, 24, 4, false, no, ok, 0},
        {kWrite, kSet, 24, 24, false, no, ok, kAny},
        {kRead, kGet, 48, 16, false, no, ok, 1234},
        {kRenderName, kGet, 32, 132, false, ok, ok, kMidiName},
        {kCaptureName, kGet, 32, 132, false, ok, ok, 0},
        {kCloseRender, kSet, 24, 4, false, no, ok, kAny},
        {kCloseCapture, kSet, 24, 4, false, no, ok, kAny},
        {kCloseAll, kSet, 24, 4, false, no, ok, kAny},
    };
    Host host(Bitness::Bits64, mPlugged.controlPath);
    ASSERT_TRUE(host.IsOpen());
    // Write and read pass their buffers by address, so the buffer has to be memory of the host's
    // process. The write uses offset 0 and the read offset 64.
    auto* memory = static_cast<uint8_t*>(host.Process().Allocate(4096));
    memory[0] = 0x90;
    auto send = [&](const ItemCase& c, ULONG flags, ULONG requestSize, ULONG dataSize, ULONG* first)
    {
        // 48 bytes hold the longest request, that of kRead; the other items use the front of it.
        uint8_t request[48] = {};
        PropertyRequest property{PROPSETID_MidiClient, c.id, flags};
        std::memcpy(request, &property, sizeof property);
        // The write record is 24 bytes and is copied in whole even when the declared length is 23.
        std::vector<uint8_t> data(std::max<ULONG>(dataSize, 24), 0);
        if (c.id == kRead)
        {
            const MidiReadRequest read{property, 0, 0, reinterpret_cast<ULONG_PTR>(memory + 64), 64, 0};
            std::memcpy(request, &read, sizeof read);
            // Data has to be there first, or the valid read would pend. The count check keeps
            // operator[] from creating an empty entry while the port is closed. The kPendingMask
            // row comes earlier in the table and so still sees 0.
            if (Midi().captures.count(1))
                Midi().captures[1]->ring.push_back({0xF8});
        }
        if (c.id == kWrite)
        {
            const MidiWriteRecord write{0, 0, reinterpret_cast<ULONG_PTR>(memory), 3, 0};
            std::memcpy(data.data(), &write, sizeof write);
        }
        NTSTATUS status = host.Send(request, requestSize, data.data(), dataSize);
        if (first)
            *first = *reinterpret_cast<ULONG*>(data.data());
        return status;
    };
    for (bool stopped : {false, true})
    {
        if (stopped)
            platform::ks::StopDevice(KsDevice());
        for (const ItemCase& c : cases)
        {
            SCOPED_TRACE(std::string(stopped ? "stopped: " : "") + "id " + std::to_string(c.id) +
                         (c.flags == kGet ? " GET" : " SET"));
            // Unconditional, since no item in this table has both accesses.
            EXPECT_EQ(send(c, c.flags ^ (kGet | kSet), c.requestSize, c.dataSize, nullptr), STATUS_NOT_FOUND);
            EXPECT_EQ(send(c, c.flags, c.requestSize, c.dataSize - 1, nullptr), STATUS_BUFFER_TOO_SMALL);
            if (c.requestSize > 24)
            {
                EXPECT_EQ(send(c, c.flags, 24, c.dataSize, nullptr), kInvalidBufferSize);
            }
            ULONG value = 0xDEAD;
            EXPECT_EQ(send(c, c.flags, c.requestSize, c.dataSize, &value), stopped ? c.before : c.after);
            // Most items are refused once the device is stopped and then have no answer to
            // compare.
            if (!stopped && c.value != kAny)
            {
                EXPECT_EQ(value, c.value);
            }
        }
        EXPECT_TRUE(Midi().renders.empty() && Midi().captures.empty()) << "every port opened was closed";
    }
    // The memory is written only once, before both passes. Another write that ran would invert the
    // byte again, so 0x6F also shows that the short and stopped sends did not reach it. The cast
    // drops the upper bits that ~ gains by promotion to int.
    EXPECT_EQ(memory[0], static_cast<uint8_t>(~0x90)) << "the one write that ran was sent and marked done";
}

// The index runs over private and spy ports together for captures, so 0 to 3 are valid there
// although kCaptureCount answers 1. 0xFFFFFFFF is tried because adding one to it wraps to 0, which
// is a port that is not private.
TEST_F(MidiRequests, PortNamesCarryTheNameAndNegativeGroupIdOfEachPrivatePort)
{
    struct Case
    {
        ULONG id;
        ULONG k;
        NTSTATUS status;
        LONG groupId;
        std::u16string name;
    };
    const Case cases[] = {
        {midi_client::kRenderName, 0, STATUS_SUCCESS, -2, u"MIDI"},
        {midi_client::kRenderName, 1, STATUS_SUCCESS, -3, u"MIDI"},
        {midi_client::kRenderName, 2, kRefused, 0, u""},
        {midi_client::kCaptureName, 0, STATUS_SUCCESS, -7, u""},
        {midi_client::kCaptureName, 1, STATUS_SUCCESS, -203, u""}, // the spy ports count here
        {midi_client::kCaptureName, 3, STATUS_SUCCESS, -205, u""},
        {midi_client::kCaptureName, 4, kRefused, 0, u""},
        {midi_client::kCaptureName, 0xFFFFFFFF, kRefused, 0, u""},
    };
    Host host(Bitness::Bits64, mPlugged.controlPath);
    for (const Case& c : cases)
    {
        SCOPED_TRACE("id " + std::to_string(c.id) + " port " + std::to_string(c.k));
        MidiPortNameRecord record;
        // Lets the loop below see whether the rest of the name was really cleared: for "MIDI",
        // characters 4 to the end must be 0.
        std::memset(&record, 0xCC, sizeof record);
        ASSERT_EQ(host.Indexed(PROPSETID_MidiClient, c.id, c.k, &record, sizeof record), c.status);
        if (c.status != STATUS_SUCCESS)
            continue;
        EXPECT_EQ(record.groupId, c.groupId);
        EXPECT_EQ(std::u16string(record.name), c.name);
        for (size_t i = c.name.size(); i < std::size(record.name); ++i)
            ASSERT_EQ(record.name[i], 0) << "the name field is zero-filled, character " << i;
    }
}

// Private ports open an engine port each. A spy capture port also sets a bit on the render port it
// listens to and clears it again when closed.
TEST_F(MidiRequests, PrivatePortsOpenTheirEnginePortsAndSpyPortsSwitchSpyingOnAndOff)
{
    Host host(Bitness::Bits64, mPlugged.controlPath);
    ASSERT_EQ(Set(host, midi_client::kOpenRender, 1), STATUS_SUCCESS);
    EXPECT_EQ(Set(host, midi_client::kOpenRender, 1), kRefused) << "open already";
    EXPECT_EQ(Set(host, midi_client::kOpenRender, 2), kRefused) << "two private render ports";
    ASSERT_EQ(Set(host, midi_client::kOpenCapture, 0), STATUS_SUCCESS);
    ASSERT_EQ(Set(host, midi_client::kOpenCapture, 2), STATUS_SUCCESS); // spies on render port 1
    EXPECT_EQ(Set(host, midi_client::kOpenCapture, 4), kRefused);
    // The masks have 32 bits, so port 32 has no bit, and shifting a 32-bit one by 32 is undefined.
    EXPECT_EQ(Set(host, midi_client::kOpenCapture, 32), kRefused);
    // Bits follow the client's numbering: render 1 gives 0x2, captures 0 and 2 give 0x1 | 0x4 =
    // 0x5. The fakes checked next use the engine's numbers 2, 1 and 3.
    EXPECT_EQ(Get(host, midi_client::kRenderMask), 0x2u);
    EXPECT_EQ(Get(host, midi_client::kCaptureMask), 0x5u);
    EXPECT_EQ(Midi().renders.count(2), 1u);
    EXPECT_EQ(Midi().captures.count(1) + Midi().captures.count(3), 2u);
    EXPECT_TRUE(Midi().captures[3]->active);
    using Bits = std::vector<std::pair<LONG, ULONG>>;
    // The pair is the render port and the bit, and the bit is the engine number of the spying
    // capture port: capture 2 is engine port 3 and spies on render 1.
    EXPECT_EQ(Core().spyBits, (Bits{{1, 3}}));

    Midi().captures[1]->ring.push_back({0xF8});
    EXPECT_EQ(Get(host, midi_client::kPendingMask), 0x1u);
    EXPECT_EQ(Set(host, midi_client::kCloseRender, 40), STATUS_SUCCESS) << "ignored";
    ASSERT_EQ(Set(host, midi_client::kCloseCapture, 2), STATUS_SUCCESS);
    // Bit 3 is cleared with -(3 + 1) = -4. The extra one keeps bit 0 distinct, as minus zero would
    // look like setting it.
    EXPECT_EQ(Core().spyBits, (Bits{{1, 3}, {1, static_cast<ULONG>(-4)}})) << "cleared bits are -(bit + 1)";
    ASSERT_EQ(Set(host, midi_client::kCloseAll), STATUS_SUCCESS);
    EXPECT_EQ(Get(host, midi_client::kRenderMask) | Get(host, midi_client::kCaptureMask), 0u);
    EXPECT_TRUE(Midi().renders.empty() && Midi().captures.empty());
    EXPECT_EQ(Core().spyBits.size(), 2u) << "closing ports never opened leaves spying alone";
}

// Each pass opens the port, leaves a read waiting, ends it in one of three ways and leaves the
// port closed for the next pass.
TEST_F(MidiRequests, APendedReadIsCompletedByDataOrByClosingItsPort)
{
    enum How
    {
        Data,
        ClosePort,
        CloseAll
    };
    Host host(Bitness::Bits64, mPlugged.controlPath);
    auto* buffer = static_cast<uint8_t*>(host.Process().Allocate(4096));
    for (How how : {Data, ClosePort, CloseAll})
    {
        SCOPED_TRACE(how == Data ? "data" : how == ClosePort ? "port closed" : "all ports closed");
        ASSERT_EQ(Set(host, midi_client::kOpenCapture, 0), STATUS_SUCCESS);
        std::memset(buffer, 0, 16);
        // Asks for more than the 4096 bytes allocated, to show below that the engine is asked for
        // only 4096.
        Read read(host, 0, buffer, 10000);
        ASSERT_TRUE(read.pending) << read.error;
        EXPECT_GT(host.Process().LockedPages(), 0u);
        EXPECT_FALSE(read.Done());
        // Refused without disturbing the first read, which Done confirms next.
        Read second(host, 0, buffer + 64, 64);
        EXPECT_FALSE(second.pending) << "one waiting read per port";
        EXPECT_FALSE(read.Done());
        if (how == Data)
        {
            Midi().captures[1]->Arrive({0x90, 0x40, 0x7F});
            // The request returns the size of the result record. The number of MIDI bytes is in
            // bytesRead; the bytes themselves go to the buffer named in the request.
            ASSERT_EQ(read.Finish(), static_cast<long>(sizeof(MidiReadResult)));
            EXPECT_EQ(read.result.bytesRead, 3u);
            EXPECT_EQ(read.result.timestamp, 1234u);
            EXPECT_EQ(read.result.complete, 1u);
            EXPECT_EQ(Midi().captures[1]->lastLength, 4096u) << "a read takes at most 4096 bytes";
            EXPECT_EQ(buffer[0], 0x90);
            EXPECT_EQ(buffer[2], 0x7F);
            // Data ends the read but not the port, so this way has to close it itself.
            ASSERT_EQ(Set(host, midi_client::kCloseCapture, 0), STATUS_SUCCESS);
        }
        else
        {
            ASSERT_EQ(Set(host, how == ClosePort ? midi_client::kCloseCapture : midi_client::kCloseAll, 0),
                      STATUS_SUCCESS);
            // Closing the port counts as a normal end with 0 bytes, unlike a cancel, which gives
            // -1.
            EXPECT_EQ(read.Finish(), 0) << "ends with no data";
            EXPECT_EQ(buffer[0], 0);
        }
        // Checked in every pass, so a buffer left locked is reported under the way of ending that
        // caused it.
        EXPECT_EQ(host.Process().LockedPages(), 0u);
        EXPECT_EQ(LiveMdls(), 0u);
    }
}

TEST_F(MidiRequests, AConfigurationChangeEndsAWaitingReadAndClosesEveryPort)
{
    Host host(Bitness::Bits64, mPlugged.controlPath);
    auto* buffer = static_cast<uint8_t*>(host.Process().Allocate(4096));
    ASSERT_EQ(Set(host, midi_client::kOpenCapture, 0), STATUS_SUCCESS);
    ASSERT_EQ(Set(host, midi_client::kOpenRender, 0), STATUS_SUCCESS);
    Read read(host, 0, buffer, 64);
    ASSERT_TRUE(read.pending) << read.error;
    core::MidiConfiguration configuration{};
    Midi().GetConfiguration(&configuration);
    // The engine announces the new configuration to the connections of the old one.
    FakeCapture* capture = Midi().captures[1].get();
    // Any id other than the current one announces a change. The call closes the connections and
    // empties the fake's maps, so `capture` must not be used after it.
    capture->owner->OnMidiConfigurationChanged(capture, configuration.configurationId + 1);
    // Ended there and then, with no request of the handle to come first.
    ASSERT_EQ(host.Process().LockedPages(), 0u) << "the read's buffer is let go";
    EXPECT_EQ(LiveMdls(), 0u);
    EXPECT_EQ(read.Finish(), 0) << "ends with no data";
    // The OR is 0 only if both masks are 0.
    EXPECT_EQ(Get(host, midi_client::kCaptureMask) | Get(host, midi_client::kRenderMask), 0u);
    EXPECT_TRUE(Midi().renders.empty() && Midi().captures.empty());
    Read next(host, 0, buffer, 64);
    EXPECT_FALSE(next.pending) << "the port is closed";
}

// A cancel has to undo all that the waiting read held: its locked pages, its MDL and its place as
// the port's one waiting read. The port itself stays open.
TEST_F(MidiRequests, ACancelledReadUnlocksItsBufferAndLeavesThePortFree)
{
    Host host(Bitness::Bits64, mPlugged.controlPath);
    auto* buffer = static_cast<uint8_t*>(host.Process().Allocate(4096));
    ASSERT_EQ(Set(host, midi_client::kOpenCapture, 0), STATUS_SUCCESS);
    {
        Read read(host, 0, buffer, 64);
        ASSERT_TRUE(read.pending);
        ASSERT_GT(host.Process().LockedPages(), 0u);
        {
            // The inner block ends this scope before Finish enters its own.
            win32::ProcessScope in(host.Process());
            EXPECT_TRUE(CancelIoEx(host.Handle(), &read.overlapped));
        }
        EXPECT_EQ(read.Finish(), -1);
        EXPECT_EQ(read.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
        EXPECT_EQ(host.Process().LockedPages(), 0u);
        EXPECT_EQ(LiveMdls(), 0u);
    }
    Read next(host, 0, buffer, 64);
    ASSERT_TRUE(next.pending) << "the cancelled read no longer holds the port";
    // Goes to the new read, which shows that the cancelled one no longer takes the data.
    Midi().captures[1]->Arrive({0xF8});
    EXPECT_EQ(next.Finish(), static_cast<long>(sizeof(MidiReadResult)));
    EXPECT_EQ(buffer[0], 0xF8);
}

TEST_F(MidiRequests, TheDeviceGoingEndsAWaitingReadWithNoDataAndRefusesTheNext)
{
    Host host(Bitness::Bits64, mPlugged.controlPath);
    auto* buffer = static_cast<uint8_t*>(host.Process().Allocate(4096));
    ASSERT_EQ(Set(host, midi_client::kOpenCapture, 0), STATUS_SUCCESS);
    Read read(host, 0, buffer, 64);
    ASSERT_TRUE(read.pending);
    // No data can come, and the port can no longer be closed through the set.
    platform::ks::SurpriseRemoveDevice(KsDevice());
    EXPECT_EQ(read.Finish(), 0) << "no data, and no error: " << read.error;
    EXPECT_EQ(host.Process().LockedPages(), 0u);
    EXPECT_EQ(LiveMdls(), 0u);
    Read after(host, 0, buffer, 64);
    EXPECT_FALSE(after.pending) << "nothing waits for a device that is gone";
}

// Sixteen buffers may be with the engine at a time per this test's port. The next write is refused
// before it reaches the engine, and its first byte stays as it was.
TEST_F(MidiRequests, TheSeventeenthWriteWithSixteenHeldIsRefusedUntilOneIsDone)
{
    Host host(Bitness::Bits64, mPlugged.controlPath);
    auto* memory = static_cast<uint8_t*>(host.Process().Allocate(32 * 256));
    ASSERT_EQ(Set(host, midi_client::kOpenRender, 0), STATUS_SUCCESS);
    FakeRender& engine = *Midi().renders[1];
    // Makes the fake hold on to its buffers; otherwise each write would be done at once and the
    // limit never reached.
    engine.keep = true;
    // Seventeen blocks of 256 bytes, so each buffer has its own first byte to watch.
    for (ULONG i = 0; i <= 16; ++i)
        memory[i * 256] = 0xF0;
    for (ULONG i = 0; i < 16; ++i)
        ASSERT_EQ(Write(host, 0, memory + i * 256, 8), STATUS_SUCCESS) << i;
    EXPECT_EQ(Write(host, 0, memory + 16 * 256, 8), kRefused);
    EXPECT_EQ(engine.sent.size(), 16u);
    EXPECT_EQ(memory[16 * 256], 0xF0) << "the refused buffer is not marked";
    for (ULONG i = 0; i < 16; ++i)
        ASSERT_EQ(memory[i * 256], 0xF0) << "still held: " << i;

    // The eighth buffer is finished before the older ones, so a place has to come free in any
    // order. Its mark goes from 0xF0 to 0x0F.
    engine.owner->OnMidiSent(&engine, engine.kept[7]);
    EXPECT_EQ(memory[7 * 256], static_cast<uint8_t>(~0xF0));
    EXPECT_EQ(Write(host, 0, memory + 16 * 256, 8), STATUS_SUCCESS);
    EXPECT_EQ(engine.sent.size(), 17u);
}

// Unlike the device notification, this registration answers success even when it keeps nothing:
// for a handle of another kind, and for a second event while one is held.
TEST_F(MidiRequests, TheNotificationEventIsSetByDataAndByDoneBuffersUntilReleased)
{
    Host host(Bitness::Bits64, mPlugged.controlPath);
    auto* memory = static_cast<uint8_t*>(host.Process().Allocate(4096));
    HANDLE event = host.CreateEvent(true);
    HANDLE other = host.CreateEvent(true);
    // A handle of something else is taken without complaint, and nothing is kept of it.
    ASSERT_EQ(RegisterEvent(host, host.Handle()), STATUS_SUCCESS);
    ASSERT_EQ(RegisterEvent(host, event), STATUS_SUCCESS);
    ASSERT_EQ(RegisterEvent(host, other), STATUS_SUCCESS) << "the first event stays";
    ASSERT_EQ(Set(host, midi_client::kOpenRender, 0), STATUS_SUCCESS);
    ASSERT_EQ(Set(host, midi_client::kOpenCapture, 0), STATUS_SUCCESS);

    memory[0] = 0x90;
    ASSERT_EQ(Write(host, 0, memory, 3), STATUS_SUCCESS);
    EXPECT_TRUE(host.Signalled(event)) << "a buffer done";
    // Reset so that the next check sees a signal from the arriving data and not the one left by
    // the write.
    host.Process().ResetEvent(event);
    Midi().captures[1]->Arrive({0xF8});
    EXPECT_TRUE(host.Signalled(event)) << "data arrived";
    EXPECT_FALSE(host.Signalled(other));

    host.Process().ResetEvent(event);
    PVOID object = host.Process().ObjectOf(event);
    EXPECT_EQ(ObjectReferences(object), 2) << "the process's handle and the client's";
    ASSERT_EQ(Set(host, midi_client::kReleaseEvent), STATUS_SUCCESS);
    EXPECT_EQ(ObjectReferences(object), 1);
    // The event was reset before the release, so a signal now could only come from a reference the
    // client should have given up.
    ASSERT_EQ(Write(host, 0, memory, 3), STATUS_SUCCESS);
    EXPECT_FALSE(host.Signalled(event));
    ASSERT_EQ(Set(host, midi_client::kReleaseEvent), STATUS_SUCCESS) << "nothing held: still a success";
    ASSERT_EQ(RegisterEvent(host, other), STATUS_SUCCESS);
    ASSERT_EQ(Write(host, 0, memory, 3), STATUS_SUCCESS);
    EXPECT_TRUE(host.Signalled(other)) << "after a release another event may be registered";
    host.CloseEvent(event);
    host.CloseEvent(other);
}

// Addresses and handles are widened differently: the upper half of an address is ignored, while a
// handle is sign-extended from its low half.
TEST_F(MidiRequests, AThirtyTwoBitCallerFillsOnlyTheLowHalfOfAddressesAndHandles)
{
    Host host(Bitness::Bits32, mPlugged.controlPath);
    host.Process().SetNextHandleValue(0xFFFFFFFFFFFFFF00ull);
    HANDLE event = host.CreateEvent(true);
    ASSERT_EQ(reinterpret_cast<ULONG_PTR>(event), 0xFFFFFFFFFFFFFF00ull);
    auto* memory = static_cast<uint8_t*>(host.Process().Allocate(4096));
    // Wire keeps only 32 bits for this host, so a higher address would be cut to a different one.
    ASSERT_LT(reinterpret_cast<ULONG_PTR>(memory), 0x100000000ull);
    ASSERT_EQ(RegisterEvent(host, event), STATUS_SUCCESS);
    ASSERT_EQ(Set(host, midi_client::kOpenRender, 0), STATUS_SUCCESS);
    ASSERT_EQ(Set(host, midi_client::kOpenCapture, 0), STATUS_SUCCESS);

    // What a 32-bit caller leaves in the upper half of an address is not part of it.
    memory[0] = 0xB0;
    memory[1] = 7;
    ASSERT_EQ(Write(host, 0, memory, 2, 0xDEADBEEF), STATUS_SUCCESS);
    ASSERT_EQ(Midi().renders[1]->sent.size(), 1u);
    EXPECT_EQ(Midi().renders[1]->sent[0], (std::vector<UCHAR>{0xB0, 7}));
    EXPECT_EQ(memory[0], static_cast<uint8_t>(~0xB0));
    EXPECT_TRUE(host.Signalled(event)) << "the handle was sign-extended to the event's";

    // Queued before the read, which therefore completes in the call: not pending and without an
    // error.
    Midi().captures[1]->ring.push_back({0xFE});
    Read read(host, 0, memory + 64, 64, 0xFFFFFFFF);
    EXPECT_FALSE(read.pending);
    EXPECT_EQ(read.error, 0u);
    EXPECT_EQ(read.result.bytesRead, 1u);
    EXPECT_EQ(memory[64], 0xFE);
    host.CloseEvent(event);
}

TEST_F(MidiRequests, AThirtyTwoBitCallersBufferAboveTwoGigabytesIsReached)
{
    Host host(Bitness::Bits32, mPlugged.controlPath);
    // The address has bit 31 set. Widened like a handle it would become 0xFFFFFFFF90000000, so
    // this catches a mix-up that lower addresses would hide.
    auto* memory = static_cast<uint8_t*>(host.Process().AllocateAt(0x90000000, 4096));
    if (!memory)
        GTEST_SKIP() << "this build's address space has no room at 0x90000000 (AddressSanitizer keeps it)";
    ASSERT_EQ(Set(host, midi_client::kOpenRender, 0), STATUS_SUCCESS);
    ASSERT_EQ(Set(host, midi_client::kOpenCapture, 0), STATUS_SUCCESS);
    memory[0] = 0x90;
    EXPECT_EQ(Write(host, 0, memory, 3), STATUS_SUCCESS) << "the address is widened without its sign";
    EXPECT_EQ(memory[0], static_cast<uint8_t>(~0x90));
    Midi().captures[1]->ring.push_back({0xFE});
    Read read(host, 0, memory + 64, 64);
    EXPECT_EQ(read.error, 0u);
    EXPECT_EQ(memory[64], 0xFE);
}

// Leaves everything a client can hold open at once: an event, three writes, a waiting read, a
// private render and capture port and a spy port. Closing the handle alone has to give all of it
// back.
TEST_F(MidiRequests, ClosingTheHandleLeavesNothingLockedHeldOrReferenced)
{
    auto host = std::make_unique<Host>(Bitness::Bits64, mPlugged.controlPath);
    // The Host object lives on after Close, so the process can still be examined through this
    // reference.
    platform::Process& process = host->Process();
    auto* memory = static_cast<uint8_t*>(process.Allocate(4096));
    HANDLE event = host->CreateEvent(true);
    ASSERT_EQ(RegisterEvent(*host, event), STATUS_SUCCESS);
    ASSERT_EQ(Set(*host, midi_client::kOpenRender, 1), STATUS_SUCCESS);
    ASSERT_EQ(Set(*host, midi_client::kOpenCapture, 0), STATUS_SUCCESS);
    ASSERT_EQ(Set(*host, midi_client::kOpenCapture, 3), STATUS_SUCCESS); // a spy port
    // Client render port 1 is engine port 2. Keeping its buffers leaves the three writes
    // unfinished when the handle closes.
    Midi().renders[2]->keep = true;
    for (ULONG i = 0; i < 3; ++i)
    {
        memory[i * 256] = 0xF0;
        ASSERT_EQ(Write(*host, 1, memory + i * 256, 8), STATUS_SUCCESS);
    }
    // Offset 1024 lies past the three write blocks, which end at 768, so the read cannot touch
    // their marks.
    Read read(*host, 0, memory + 1024, 64);
    ASSERT_TRUE(read.pending);
    ASSERT_GT(process.LockedPages(), 0u);
    PVOID object = process.ObjectOf(event);
    ASSERT_EQ(ObjectReferences(object), 2);

    HANDLE h = host->Handle();
    host->Close();
    // Either 0 or -1 will do: the read may end without data or as aborted, as long as it returns
    // nothing.
    EXPECT_LE(read.Finish(h), 0) << "the waiting read ended";
    EXPECT_EQ(process.LockedPages(), 0u);
    EXPECT_EQ(LiveMdls(), 0u);
    for (ULONG i = 0; i < 3; ++i)
        EXPECT_EQ(memory[i * 256], static_cast<uint8_t>(~0xF0)) << "held buffer " << i << " let go";
    EXPECT_TRUE(Midi().renders.empty() && Midi().captures.empty());
    EXPECT_EQ(ObjectReferences(object), 1) << "only the process's own handle is left";
    using Bits = std::vector<std::pair<LONG, ULONG>>;
    // Capture 3 is engine port 4 and spies on render port 2, so bit 4 is set on opening and
    // cleared on closing as -(4 + 1) = -5.
    EXPECT_EQ(Core().spyBits, (Bits{{2, 4}, {2, static_cast<ULONG>(-5)}}));
    host->CloseEvent(event);
}
} // namespace
