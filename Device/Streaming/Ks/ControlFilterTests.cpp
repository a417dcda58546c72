#include "Device/Streaming/Ks/ControlTestSupport.h"

#include "Platform/KernelStreaming/KsMachine.h"

using namespace platform;
using namespace control;
using driver::testing::ControlTest;
using driver::testing::EventCounter;
using driver::testing::Host;

namespace
{
constexpr NTSTATUS kInvalidBufferSize = static_cast<NTSTATUS>(0xC0000206u);
constexpr ULONG kAny = 0xFFFFFFFF;

struct ItemCase
{
    ULONG id;
    ULONG flags;
    ULONG requestSize;
    ULONG dataSize;
    bool otherAccess; // the item also has the other access
    NTSTATUS before;  // with the device stopped
    NTSTATUS after;
    ULONG value; // the 32-bit answer after the start, or kAny
};

class DeviceControlItems : public ControlTest
{
};

TEST_F(DeviceControlItems, RefuseWrongAccessAndShortBuffersAndPassTheirGates)
{
    constexpr NTSTATUS ok = STATUS_SUCCESS, no = STATUS_UNSUCCESSFUL;
    using namespace device_control;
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
    auto send = [&](const ItemCase& c, ULONG flags, ULONG requestSize, ULONG dataSize, ULONG* first)
    {
        IndexedPropertyRequest request{{PROPSETID_DeviceControl, c.id, flags}, 0, 0};
        std::vector<uint8_t> data(std::max<ULONG>(dataSize, 4), 0);
        if (c.id == kSampleRate && flags == kSet)
            *reinterpret_cast<ULONG*>(data.data()) = 44100;
        if (c.id == kBufferSize && flags == kSet)
            *reinterpret_cast<ULONG*>(data.data()) = 512;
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

    platform::ks::StopDevice(KsDevice());
    for (const ItemCase& c : cases)
    {
        SCOPED_TRACE("stopped: id " + std::to_string(c.id) + (c.flags == kGet ? " GET" : " SET"));
        ULONG value = 0xDEAD;
        EXPECT_EQ(send(c, c.flags, c.requestSize, c.dataSize, &value), c.before);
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
    constexpr ULONG kMicrophone = u'M' | u'I' << 16; // "MICROPHONE L"
    constexpr ULONG kMain = u'M' | u'A' << 16;       // "MAIN / SPEAKERS L"
    constexpr ULONG kInputLatency = 10 + 85 + 512;   // device, extra and buffer frames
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
        std::vector<uint8_t> data(std::max<ULONG>(dataSize, 8), 0);
        if (c.id == kCanSampleRate)
            *reinterpret_cast<ULONG*>(data.data()) = 44100;
        NTSTATUS status = host.Send(&request, requestSize, data.data(), dataSize);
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
            if (!c.otherAccess)
            {
                EXPECT_EQ(send(c, c.flags ^ (kGet | kSet), c.requestSize, c.dataSize, nullptr),
                          STATUS_NOT_FOUND);
            }
            EXPECT_EQ(send(c, c.flags, c.requestSize, c.dataSize - 1, nullptr), STATUS_BUFFER_TOO_SMALL);
            if (c.requestSize > 24)
            {
                EXPECT_EQ(send(c, c.flags, 24, c.dataSize, nullptr), kInvalidBufferSize);
            }
            ULONG value = 0xDEAD;
            EXPECT_EQ(send(c, c.flags, c.requestSize, c.dataSize, &value), stopped ? c.before : c.after);
            if (c.value != kAny)
            {
                EXPECT_EQ(value, c.value);
            }
        }
    }
}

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
    list.entries[0].index = 1;
    EXPECT_EQ(host.Property(PROPSETID_AsioTransport, kClockSources, kSet, &list, sizeof list),
              STATUS_UNSUCCESSFUL)
        << "only the current source can be selected";
}

TEST_F(DeviceControlItems, DescriptionZeroesWhatItDoesNotWriteAndKeepsTheFirst36TypeCodes)
{
    Core().captureChannels = 40;
    platform::ks::StopDevice(KsDevice());
    ASSERT_EQ(platform::ks::StartDevice(KsDevice()), STATUS_SUCCESS);
    Host host(Bitness::Bits32, mPlugged.controlPath);
    DeviceDescriptionRecord record;
    std::memset(&record, 0xCC, sizeof record);
    ASSERT_EQ(host.Get(PROPSETID_DeviceControl, device_control::kDescription, &record), STATUS_SUCCESS);
    EXPECT_EQ(record.captureChannels, 40u);
    EXPECT_EQ(record.renderChannels, 4u);
    EXPECT_EQ(record.productId, 1u);
    EXPECT_STREQ(record.productName, "VANTOR 8");
    for (ULONG i = 0; i < kMaxTypeCodes; ++i)
        EXPECT_EQ(record.captureTypes[i], static_cast<ULONG>(core::kTypeLine)) << i;
    for (ULONG i = 0; i < kMaxTypeCodes; ++i)
        EXPECT_EQ(record.renderTypes[i], i < 4 ? static_cast<ULONG>(core::kTypeLine) : 0u) << i;
    EXPECT_EQ(record.value2, 0u);
}

TEST_F(DeviceControlItems, GainRowsLandAtTheirPlaceAndRangesOutsideTheMatrixAreRefusedWhole)
{
    Host host(Bitness::Bits64, mPlugged.controlPath);
    auto record = std::make_unique<GainMatrixRecord>();
    auto get = [&](ULONG firstRow, ULONG rows, ULONG firstColumn, ULONG columns)
    {
        std::memset(record.get(), 0, sizeof *record);
        record->firstRow = firstRow;
        record->rowCount = rows;
        record->firstColumn = firstColumn;
        record->columnCount = columns;
        return host.Property(PROPSETID_DeviceControl, device_control::kGainMatrix, kGet, record.get(),
                             sizeof *record);
    };
    ASSERT_EQ(get(2, 3, 5, 2), STATUS_SUCCESS);
    for (ULONG r = 2; r < 5; ++r)
    {
        LONG64 at;
        std::memcpy(&at, reinterpret_cast<uint8_t*>(record.get()) + 16 + r * 512 + 6 * 8, 8);
        EXPECT_EQ(at, static_cast<LONG64>(r * 64 + 6));
    }
    EXPECT_EQ(record->gains[1][5], 0) << "rows outside the range stay as sent";
    EXPECT_EQ(get(60, 5, 0, 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(get(0, 1, 0, 65), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(get(0xFFFFFFFF, 2, 0, 1), STATUS_UNSUCCESSFUL) << "a range that wraps";
    EXPECT_EQ(record->gains[0][0], 0) << "nothing was read for a refused range";
}

// ---- Sample rate ----------------------------------------------------------------------------------
struct RateCase
{
    const char* what;
    ULONG rate;
    bool windowsStreamRuns;
    NTSTATUS status;
    ULONG rateAfter;
};

class SampleRate : public ControlTest
{
protected:
    void Script(sim::CoreScript& s) override { s.deviceRates = s.configurationRates = {44100, 48000}; }
};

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
        Core().currentRateIndex = 0;
        Core().clientStreaming = c.windowsStreamRuns;
        Host host(Bitness::Bits64, mPlugged.controlPath);
        Host other(Bitness::Bits32, mPlugged.controlPath);
        EventCounter changes(host);
        ASSERT_EQ(host.EnableChangeEvent(changes.Event()), STATUS_SUCCESS);
        EXPECT_EQ(host.Set(PROPSETID_DeviceControl, device_control::kSampleRate, c.rate), c.status);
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

TEST_F(Notification, IsRegisteredOnceReleasedAndSetWhenTheDeviceStops)
{
    Host host(Bitness::Bits64, mPlugged.controlPath);
    HANDLE event = host.CreateEvent(true);
    ULONG64 record = reinterpret_cast<ULONG_PTR>(event);
    auto registerEvent = [&]
    {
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
    EXPECT_EQ(ObjectReferences(control::ContextOf(host.Filter())->mNotificationEvent), 1);
    EXPECT_TRUE(KeReadStateEvent(control::ContextOf(host.Filter())->mNotificationEvent));
}

TEST_F(Notification, ABadHandleLeavesNothingRegistered)
{
    Host host(Bitness::Bits64, mPlugged.controlPath);
    HANDLE file = host.Handle(); // a handle, but not of an event
    ULONG64 record = reinterpret_cast<ULONG_PTR>(file);
    EXPECT_EQ(host.Property(PROPSETID_DeviceControl, device_control::kRegisterNotification, kSet, &record,
                            sizeof record),
              STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(control::ContextOf(host.Filter())->mNotificationEvent, nullptr);
    HANDLE event = host.CreateEvent(true);
    record = reinterpret_cast<ULONG_PTR>(event);
    EXPECT_EQ(host.Property(PROPSETID_DeviceControl, device_control::kRegisterNotification, kSet, &record,
                            sizeof record),
              STATUS_SUCCESS)
        << "the failed registration did not take the handle's place";
    platform::ks::StopDevice(KsDevice()); // sets only an event that is held
    EXPECT_TRUE(host.Signalled(event));
    host.CloseEvent(event);
}

TEST_F(Notification, AThirtyTwoBitHandleIsSignExtended)
{
    Host host(Bitness::Bits32, mPlugged.controlPath);
    host.Process().SetNextHandleValue(0xFFFFFFFFFFFFFF00ull);
    HANDLE event = host.CreateEvent(true);
    ASSERT_EQ(reinterpret_cast<ULONG_PTR>(event), 0xFFFFFFFFFFFFFF00ull);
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

TEST_F(AuxControl, PassesClassRequestsWhoseMarkerAndLengthHold)
{
    Host host(Bitness::Bits64, mPlugged.controlPath);
    struct Case
    {
        ULONG marker;
        ULONG length;
        ULONG flags;
        NTSTATUS status;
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
        EXPECT_EQ(host.Send(&request, sizeof request, data, sizeof data, &returned), c.status);
        EXPECT_EQ(Core().Count("core.ClassRequest") - before, c.transfers);
        if (c.status == STATUS_SUCCESS && c.flags == kGet)
        {
            EXPECT_EQ(returned, c.length);
            EXPECT_EQ(data[c.length - 1], 0xA5);
        }
    }
}

// ---- Waits through overlapped requests ------------------------------------------------------------
class Waits : public ControlTest
{
};

TEST_F(Waits, PendUntilReleasedAndEndWhenCancelledOrClosed)
{
    Host host(Bitness::Bits32, mPlugged.controlPath);
    win32::ProcessScope in(host.Process());
    PropertyRequest wait{PROPSETID_AsioTransport, asio_transport::kWait, kGet};
    uint8_t data[kWaitDataBytes];
    OVERLAPPED first{}, second{}, third{};
    first.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(::DeviceIoControl(host.Handle(), IOCTL_KS_PROPERTY, &wait, sizeof wait, data, sizeof data,
                                   nullptr, &first));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(::DeviceIoControl(host.Handle(), IOCTL_KS_PROPERTY, &wait, sizeof wait, data, sizeof data,
                                   nullptr, &second));
    DWORD got = 1;
    EXPECT_FALSE(GetOverlappedResult(host.Handle(), &first, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    ULONG one = 1;
    PropertyRequest release{PROPSETID_AsioTransport, asio_transport::kReleaseWait, kSet};
    EXPECT_TRUE(::DeviceIoControl(host.Handle(), IOCTL_KS_PROPERTY, &release, sizeof release, &one, 4, &got,
                                  nullptr));
    EXPECT_EQ(WaitForSingleObject(first.hEvent, INFINITE), WAIT_OBJECT_0)
        << "the oldest wait completes first";
    EXPECT_TRUE(GetOverlappedResult(host.Handle(), &first, &got, TRUE));
    EXPECT_EQ(got, 0u);

    EXPECT_TRUE(CancelIoEx(host.Handle(), &second));
    EXPECT_FALSE(GetOverlappedResult(host.Handle(), &second, &got, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);

    EXPECT_TRUE(
        ::DeviceIoControl(host.Handle(), IOCTL_KS_PROPERTY, &release, sizeof release, &one, 4, &got, nullptr))
        << "nothing waits: still a success";
    EXPECT_FALSE(::DeviceIoControl(host.Handle(), IOCTL_KS_PROPERTY, &wait, sizeof wait, data, sizeof data,
                                   nullptr, &third));
    HANDLE h = host.Handle();
    host.Close();
    EXPECT_FALSE(GetOverlappedResult(h, &third, &got, TRUE))
        << "closing the handle ends what it left pending";
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    CloseHandle(first.hEvent);
}

TEST_F(Waits, AreRefusedWhenTheDeviceIsNotStarted)
{
    Host host(Bitness::Bits64, mPlugged.controlPath);
    platform::ks::StopDevice(KsDevice());
    uint8_t data[kWaitDataBytes];
    EXPECT_EQ(host.Property(PROPSETID_AsioTransport, asio_transport::kWait, kGet, data, sizeof data),
              STATUS_UNSUCCESSFUL);
}
} // namespace
