/*
 * Serves property requests on a kernel-streaming control filter. Four tables of items, one per
 * property set, are expanded at compile time into KSPROPERTY_ITEM arrays whose handlers all end in
 * Dispatch. Dispatch finds the handle's context and the device's objects, applies the item's gate,
 * packs a Call and runs the operation between Enter and Leave of the context's ASIO client. Create
 * builds that context and gives it to the filter's bag, whose free callback later runs the
 * destructor and lets go of what the handle still holds. The notification event is shared with
 * signallers outside Dispatch, so it is touched only under mNotificationLock.
 */
#include "Device/Streaming/Ks/ControlFilter.h"

#include "Device/Streaming/Ks/AVStreamDevice.h"
#include "Device/Streaming/Ks/DeviceProfile.h"
#include "Device/Streaming/Ks/Driver.h"
#include "Platform/Kernel/ObjectManager.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

// KS hands the handlers a KSPROPERTY while the tables size requests by PropertyRequest. If the two
// layouts drifted apart, the minimum sizes and the casts in Call would be wrong, so the build
// stops instead.
static_assert(sizeof(control::PropertyRequest) == sizeof(KSPROPERTY) &&
              offsetof(control::PropertyRequest, Id) == offsetof(KSPROPERTY, Id) &&
              offsetof(control::PropertyRequest, Flags) == offsetof(KSPROPERTY, Flags));
static_assert(control::kGet == KSPROPERTY_TYPE_GET && control::kSet == KSPROPERTY_TYPE_SET);

namespace control
{
namespace
{
// Used both to allocate and to free the context; ExFreePoolWithTag stops the system when the tags
// differ.
constexpr ULONG kContextTag = PoolTag("PcNw");
// The first five words of the version record. The 7 and the 3504 appear again in kComponentId as
// its version and revision, so a new version has to be entered in both places.
constexpr ULONG kDriverVersion[5] = {7, 0, 0, 3504, 0};
// Reads of a configuration and its rate index until both come from the same configuration.
constexpr ULONG kConfigurationReadTries = 8;

// ---- One request as the items see it ----------------------------------------------------------
struct Call
{
    PIRP irp;
    // Points at the common header only. Items with a larger minProperty carry more fields behind
    // it, which Index, ReadMidi and AuxTransfer read.
    PKSIDENTIFIER request;
    ULONG requestLength;
    PVOID data;
    // The length the caller really gave, which may be more than the item's minData. MapInput,
    // MapOutput and AuxTransfer need it because their data varies in length.
    ULONG dataLength;
    ControlFilterContext* context;
    // This pointer and the two after it are not null inside an operation: Dispatch lets none run
    // before all three exist, whichever gate the item has.
    AVStreamDevice* device;
    DeviceProfile* profile;
    core::AudioStreamManager* manager;

    // An unchecked cast. The item's minData must cover the whole of T, because KS turns away
    // shorter buffers before the handler runs.
    template <typename T> T* Data() const { return static_cast<T*>(data); }
    // Valid only for items whose minProperty is kIndexed; with kRequest the index would be read
    // from beyond the guaranteed request.
    ULONG Index() const { return reinterpret_cast<const IndexedPropertyRequest*>(request)->Index; }
    ULONG Value() const { return *Data<ULONG>(); }
    NTSTATUS Answer(ULONG value) const
    {
        *Data<ULONG>() = value;
        return STATUS_SUCCESS;
    }
    AsioClient& Asio() const { return context->mAsio; }
    void RaiseChangeEvent() const
    {
        device->GeneratePrivateEvent(PROPSETID_DeviceControl, device_control::kChangeEvent);
    }
};

using Operation = NTSTATUS (*)(const Call& call);

// What an item needs before its operation runs.
enum class Gate : UCHAR
{
    Objects,        // the device, its profile and its stream manager
    Ready,          // and the profile's start has completed
    ReadyOrAnswer0, // not ready: the item answers 0 and succeeds
};

// Get and set carry separate gates, so one item can be readable earlier than it is writable: the
// sample rate can be read with Gate::Objects but set only with Gate::Ready.
struct Access
{
    Operation operation; // null: the item has no such access
    Gate gate;
};

// One row of a property table. The two minimum sizes are shared by get and set, so they have to
// suit whichever access touches more memory.
struct Item
{
    ULONG id;
    ULONG minProperty;
    ULONG minData;
    Access get;
    Access set;
};

// The gate here is a filler: Offered turns the null operation into a null handler, so Dispatch
// never sees this entry.
constexpr Access kNone{nullptr, Gate::Objects};
constexpr ULONG kRequest = sizeof(PropertyRequest);
constexpr ULONG kIndexed = sizeof(IndexedPropertyRequest);

// Returns a pointer into the configuration's own table, so a caller can subtract `rates` to get
// the index: with rates {44100, 48000, 96000}, 48000 gives rates + 1, index 1. A rate that is not
// listed, or a missing table, gives null.
const ULONG* RatesOf(const core::AudioConfiguration& c, ULONG rate)
{
    const ULONG* end = c.rates + c.rateCount;
    const ULONG* found = c.rates ? std::find(c.rates, end, rate) : end;
    return found == end ? nullptr : found;
}

// ---- PROPSETID_DeviceControl ------------------------------------------------------------------
NTSTATUS GetDescription(const Call& c)
{
    // Zeroed first: words past the channel counts are not written but do travel.
    auto* record = c.Data<DeviceDescriptionRecord>();
    std::memset(record, 0, sizeof *record);
    core::AudioConfiguration configuration;
    c.profile->GetStreamerConfiguration(&configuration);
    // The full channel count is reported even when it exceeds kMaxTypeCodes, so a reader must not
    // take it as the number of type codes in the record.
    record->captureChannels = static_cast<ULONG>(configuration.captureChannels.count);
    record->renderChannels = static_cast<ULONG>(configuration.renderChannels.count);
    record->productId = c.profile->GetProductId();
    record->one = 1;
    record->value1 = c.profile->GetDescriptionValue1();
    SafeFormatString(record->productName, sizeof record->productName, "%ws", c.profile->GetProductNameWide());
    // Copies at most kMaxTypeCodes entries so that the fixed arrays in the record are not overrun.
    // A null type table leaves the zeros from the memset.
    auto copyTypes = [](const core::ChannelList& list, ULONG* out)
    {
        const ULONG64 n = std::min<ULONG64>(list.count, kMaxTypeCodes);
        for (ULONG64 i = 0; list.types && i < n; ++i)
            out[i] = static_cast<ULONG>(list.types[i]);
    };
    copyTypes(configuration.captureChannels, record->captureTypes);
    copyTypes(configuration.renderChannels, record->renderTypes);
    record->value2 = c.profile->GetDescriptionValue2();
    return STATUS_SUCCESS;
}

NTSTATUS GetDriverVersion(const Call& c)
{
    auto* record = c.Data<DriverVersionRecord>();
    // The record is this driver's five words followed by the four the profile fills in here.
    ULONG device[4];
    c.profile->GetVersionValues(device);
    *record = {kDriverVersion[0], kDriverVersion[1], kDriverVersion[2], kDriverVersion[3], kDriverVersion[4],
               device[0],         device[1],         device[2],         device[3]};
    return STATUS_SUCCESS;
}

// The data is not looked at, though the table still asks for four bytes; making the request is the
// whole message.
NTSTATUS SetClientMode(const Call& c)
{
    c.Asio().SetClientMode();
    return STATUS_SUCCESS;
}

NTSTATUS GetSampleRate(const Call& c)
{
    return c.Answer(c.profile->GetCurrentSampleRate());
}

// The manager takes an index into the rate table, not a rate in hertz, so the rate is first looked
// up in the manager's current configuration. A change event goes out on every path, refusals
// included.
NTSTATUS SetSampleRate(const Call& c)
{
    const ULONG rate = c.Value();
    core::AudioConfiguration configuration;
    c.manager->GetCurrentConfiguration(&configuration);
    const ULONG* listed = RatesOf(configuration, rate);
    if (!listed)
    {
        c.RaiseChangeEvent();
        return STATUS_UNSUCCESSFUL;
    }
    // Runs for any listed rate, before the device has agreed to it and whether or not the change
    // below succeeds.
    c.Asio().OnSampleRateSet(rate);
    // Stays a failure unless all three tests pass in order: the profile accepts the rate, the
    // manager takes its index, and the rate read back is the one asked for. The last catches a
    // setter that reports success while the device stays at another rate.
    NTSTATUS result = STATUS_UNSUCCESSFUL;
    // While any audio client streams the profile accepts only the current rate.
    if (c.profile->IsSampleRateSupported(rate) &&
        NT_SUCCESS(c.manager->SetSampleRate(static_cast<ULONG>(listed - configuration.rates))) &&
        c.profile->GetCurrentSampleRate() == rate)
    {
        result = STATUS_SUCCESS;
        // Other listeners hear of the rate only once the device really runs at it; the change
        // event below is sent either way.
        c.device->BroadcastSampleRate(rate);
    }
    c.RaiseChangeEvent();
    return result;
}

NTSTATUS GetBufferSize(const Call& c)
{
    return c.Answer(c.Asio().GetBufferSize());
}

NTSTATUS SetBufferSize(const Call& c)
{
    return c.Asio().SetBufferSize(c.Value());
}

// The first registration wins and later ones fail until ReleaseNotification. The slot is claimed
// under the lock, then the handle is referenced with the lock released, because
// ObReferenceObjectByHandle needs PASSIVE_LEVEL and the spin lock raises to DISPATCH_LEVEL.
NTSTATUS RegisterNotification(const Call& c)
{
    HANDLE handle;
    if (IoIs32bitProcess(c.irp))
    {
        // A 32-bit caller's record is narrower. It is copied out before the buffer is rewritten in
        // the 64-bit layout, which fits because minData is the size of the wide record for every
        // caller.
        NotificationEventRecord32 narrow;
        std::memcpy(&narrow, c.data, sizeof narrow);
        NotificationEventRecord wide{static_cast<ULONG64>(static_cast<LONG64>(narrow.handle))};
        std::memcpy(c.data, &wide, sizeof wide);
        handle = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(narrow.handle));
    }
    else
        handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(c.Data<NotificationEventRecord>()->handle));
    ControlFilterContext* context = c.context;
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&context->mNotificationLock, &h);
    // Both fields count. SetNotificationEvent can install an event without a handle, and testing
    // the handle alone would let a registration overwrite that event and lose its reference.
    const bool registered = context->mNotificationHandle || context->mNotificationEvent;
    if (!registered)
    {
        context->mNotificationHandle = handle;
        context->mNotificationFile = IoGetRequestFileObject(c.irp);
    }
    KeReleaseInStackQueuedSpinLock(&h);
    if (registered)
        return STATUS_UNSUCCESSFUL;
    // A handle that cannot be referenced stays recorded, with no event, until the release.
    PVOID object = nullptr;
    // UserMode makes the object manager check the caller's own access to the handle, and the type
    // argument makes sure that what KeSetEvent later receives is an event. The reference keeps the
    // event alive after the caller closes its handle.
    const NTSTATUS status =
        ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    // The event is published under the lock because SignalNotificationEvent may be reading the
    // field at the same moment.
    KeAcquireInStackQueuedSpinLock(&context->mNotificationLock, &h);
    context->mNotificationEvent = static_cast<PKEVENT>(object);
    KeReleaseInStackQueuedSpinLock(&h);
    return STATUS_SUCCESS;
}

// Empties the slot and passes the event's reference to the caller, who must dereference it; null
// means there was none. Signallers set the event with the lock held, so once this returns none of
// them can still be using the pointer.
PKEVENT DetachNotificationEvent(ControlFilterContext* context)
{
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&context->mNotificationLock, &h);
    PKEVENT event = context->mNotificationEvent;
    context->mNotificationEvent = nullptr;
    context->mNotificationHandle = nullptr;
    context->mNotificationFile = nullptr;
    KeReleaseInStackQueuedSpinLock(&h);
    return event;
}

NTSTATUS ReleaseNotification(const Call& c)
{
    // Succeeds with nothing registered as well. It also clears a handle that could not be
    // referenced, after which a new registration is accepted.
    if (PKEVENT event = DetachNotificationEvent(c.context))
        ObDereferenceObject(event);
    return STATUS_SUCCESS;
}

NTSTATUS GetStreaming(const Call& c)
{
    // Reduced to a yes or no: three active clients answer 1, not 3.
    return c.Answer(c.manager->ActiveClientCount() > 0 ? 1 : 0);
}

NTSTATUS GetClockState(const Call& c)
{
    // Only states 1 and 2 are passed on; a state of 3, for example, is answered as 0.
    const ULONG state = c.profile->UpdateClockState();
    return c.Answer(state == 1 || state == 2 ? state : 0);
}

#ifdef VANTOR_PLANTED_FAULT
// A fault planted for the fuzzers, built only by -DVANTOR_PLANTED_FAULT=ON in a sanitizer build:
// the switch reads the byte after its record, which is past the data when the caller gives the
// record's size exactly. The text lets a check find the fault in any binary that carries it.
[[gnu::used]] constexpr char kPlantedFaultMarker[] = "planted fault: the switch reads past its data";
volatile UCHAR gPlantedFaultSink;

void PlantedFault(const Call& c)
{
    gPlantedFaultSink = c.Data<UCHAR>()[sizeof(SwitchRecord)];
}
#endif

NTSTATUS SetSwitch(const Call& c)
{
    auto* record = c.Data<SwitchRecord>();
#ifdef VANTOR_PLANTED_FAULT
    PlantedFault(c);
#endif
    // Any non-zero `enable` counts as on, so callers need not send exactly 1.
    c.profile->SetSwitchValue(record->enable != 0, record->value);
    return STATUS_SUCCESS;
}

NTSTATUS GetClockInfo(const Call& c)
{
    ClockSourceRecord current;
    NTSTATUS status = c.profile->GetClockSource(&current);
    *c.Data<ClockInfoRecord>() = {current.first, current.count, current.selected};
    return status;
}

// The selection takes effect only when the caller's `first` matches the current clock source
// record. With a current `first` of 1, a request carrying 2 changes nothing and still succeeds, so
// success alone does not prove that the source was switched.
NTSTATUS SetClockInfo(const Call& c)
{
    const ClockInfoRecord wanted = *c.Data<ClockInfoRecord>();
    ClockSourceRecord current;
    c.profile->GetClockSource(&current);
    if (wanted.first != current.first)
        return STATUS_SUCCESS;
    return c.profile->SelectClockSource(wanted.selected);
}

NTSTATUS GetClockRecord(const Call& c)
{
    return c.profile->GetClockRecord(c.Index(), c.Data<UCHAR>());
}

// The record holds the configuration's id, its rate count, the index of the current rate and the
// index of the one rate in force, or -1 when the choice is open.
NTSTATUS GetRateEntry(const Call& c)
{
    core::AudioConfiguration configuration;
    LONG index = -1;
    ULONG id = 0;
    // Both halves of the record describe one configuration.
    for (ULONG tries = 0; tries < kConfigurationReadTries; ++tries)
    {
        // The configuration is read before the index, and the id returned with the index shows
        // whether it changed in between. Differing ids cause another round; after
        // kConfigurationReadTries rounds the last pair is used as it is.
        c.profile->GetStreamerConfiguration(&configuration);
        index = c.profile->GetCurrentRateIndex(&id);
        if (id == configuration.configurationId)
            break;
    }
    auto* record = c.Data<RateEntryRecord>();
    // Without rates there is no index to report, and the work below would have nothing to search.
    if (configuration.rateCount == 0)
    {
        *record = {0, 0, 0, -1};
        return STATUS_SUCCESS;
    }
    // While a client streams, the rate in use is the only choice. Otherwise this starts at -1 and
    // the loop below may still find one.
    LONG streaming = c.manager->ActiveClientCount() > 0 ? index : -1;
    if (streaming == -1 && configuration.rateCount > 1)
    {
        // Finds out whether the device accepts just one of several listed rates. With {44100,
        // 48000, 96000} and only 48000 accepted, `accepted` is 1 and `only` is 1, so the answer is
        // index 1; with two accepted it stays -1. A configuration with a single rate skips this
        // and keeps -1.
        ULONG accepted = 0;
        LONG only = -1;
        for (ULONG i = 0; i < configuration.rateCount; ++i)
            if (c.profile->IsSampleRateSupported(configuration.rates[i]))
            {
                ++accepted;
                only = static_cast<LONG>(i);
            }
        if (accepted == 1)
            streaming = only;
    }
    ULONG current = static_cast<ULONG>(index);
    // The ASIO client's rate takes precedence as the current one if it is both listed and
    // accepted. With the profile at index 0 and ASIO at 96000 in the table above, `current`
    // becomes 2 while `streaming` is left alone.
    const ULONG asioRate = AsioClient::DriverRate();
    if (const ULONG* listed = RatesOf(configuration, asioRate);
        listed && c.profile->IsSampleRateSupported(asioRate))
        current = static_cast<ULONG>(listed - configuration.rates);
    *record = {configuration.configurationId, configuration.rateCount, current, streaming};
    return STATUS_SUCCESS;
}

NTSTATUS GetRateByIndex(const Call& c)
{
    core::AudioConfiguration configuration;
    c.manager->GetCurrentConfiguration(&configuration);
    const ULONG index = c.Index();
    // With three rates the valid indices are 0 to 2. Index 3 fails, which also gives a caller that
    // counts upwards its end.
    if (index >= configuration.rateCount)
        return STATUS_UNSUCCESSFUL;
    *c.Data<RateByIndexRecord>() = {configuration.configurationId, index, configuration.rates[index]};
    return STATUS_SUCCESS;
}

// Keeps an item present but failing. A null operation would instead leave KS to answer that the
// access does not exist.
NTSTATUS Refuse(const Call&)
{
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS SetDeviceRate(const Call& c)
{
    // The value is not compared with the rate table here; the profile alone decides whether to
    // take it.
    return c.profile->OnDeviceRate(c.Value());
}

NTSTATUS GetFlag(const Call& c)
{
    // The item's gate is ReadyOrAnswer0, so before the start has completed the caller gets 0 from
    // Dispatch and this does not run. The same holds for GetHighSpeed.
    return c.Answer(c.profile->GetFlag());
}

NTSTATUS GetHighSpeed(const Call& c)
{
    return c.Answer(c.profile->GetStatusFlag());
}

NTSTATUS GetReservedBlock(const Call& c)
{
    return c.profile->GetZeroBlock(c.data);
}

NTSTATUS GetZero(const Call& c)
{
    return c.Answer(0);
}

NTSTATUS GetGainMatrix(const Call& c)
{
    return c.profile->ReadMatrix(c.Data<GainMatrixRecord>());
}

NTSTATUS SetGainMatrix(const Call& c)
{
    return c.profile->WriteMatrix(c.Data<GainMatrixRecord>());
}

NTSTATUS GetCapturePeaks(const Call& c)
{
    // The profile is given no length. The table's minimum of 4 * kLevelCount bytes is what makes
    // room for the levels, here and in GetRenderPeaks.
    return c.profile->ReadCapturePeaks(c.Data<ULONG>());
}

NTSTATUS GetRenderPeaks(const Call& c)
{
    return c.profile->ReadRenderPeaks(c.Data<ULONG>());
}

NTSTATUS GetAlwaysStream(const Call& c)
{
    bool on = false;
    NTSTATUS status = c.profile->GetAlwaysStream(&on);
    // On failure the buffer is left unwritten, so the caller must look at the status before the
    // value.
    return NT_SUCCESS(status) ? c.Answer(on ? 1 : 0) : status;
}

NTSTATUS SetAlwaysStream(const Call& c)
{
    return c.profile->SetAlwaysStream(c.Value() != 0);
}

// ---- PROPSETID_AsioTransport --------------------------------------------------------------------
NTSTATUS GetClockSources(const Call& c)
{
    return c.profile->GetClockSources(c.Data<ClockSourceList>());
}

NTSTATUS SetClockSource(const Call& c)
{
    // The index is signed so that a negative one can be refused before the cast; -1 would
    // otherwise reach the profile as 4294967295.
    LONG index;
    // The set shares its item with the get, so the caller sends a whole ClockSourceList and the
    // wanted index sits where the first entry begins. Bytes before and after it are ignored.
    std::memcpy(&index, c.Data<UCHAR>() + offsetof(ClockSourceList, entries), sizeof index);
    return index < 0 ? STATUS_UNSUCCESSFUL : c.profile->SelectClockSource(static_cast<ULONG>(index));
}

NTSTATUS GetActive(const Call& c)
{
    return c.Answer(c.Asio().IsConnectionActive() ? 1 : 0);
}

NTSTATUS MapInput(const Call& c)
{
    // The table guarantees only the size of the 32-bit buffer table, so the real length goes along
    // for the ASIO client to judge. `true` selects the input side, `false` in MapOutput the output
    // side.
    return c.Asio().MapBuffers(c.irp, true, c.data, c.dataLength);
}

NTSTATUS MapOutput(const Call& c)
{
    return c.Asio().MapBuffers(c.irp, false, c.data, c.dataLength);
}

NTSTATUS SetEvents(const Call& c)
{
    return c.Asio().SetEvents(c.irp, c.data);
}

NTSTATUS ReleaseEvents(const Call& c)
{
    return c.Asio().ReleaseEvents(c.irp);
}

NTSTATUS UnmapInput(const Call& c)
{
    return c.Asio().UnmapBuffers(c.irp, true);
}

NTSTATUS UnmapOutput(const Call& c)
{
    return c.Asio().UnmapBuffers(c.irp, false);
}

NTSTATUS HalfDone(const Call& c)
{
    return c.Asio().HalfDone(c.Value());
}

NTSTATUS Start(const Call& c)
{
    return c.Asio().Start();
}

NTSTATUS Stop(const Call& c)
{
    return c.Asio().Stop();
}

NTSTATUS GetStatusBits(const Call& c)
{
    return c.Answer(c.Asio().TakeStatusBits());
}

NTSTATUS Wait(const Call& c)
{
    return c.Asio().QueueWait(c.irp);
}

NTSTATUS ReleaseWait(const Call& c)
{
    c.Asio().ReleaseOneWait();
    return STATUS_SUCCESS;
}

NTSTATUS GetSamplePosition(const Call& c)
{
    c.Asio().GetSamplePosition(c.Data<SamplePositionRecord>());
    return STATUS_SUCCESS;
}

// Serves both directions. The group number counts how often the type changes between neighbouring
// channels up to this one: with types {1, 1, 2, 2, 1}, channel 3 is in group 1 and channel 4 in
// group 2, although channel 4 has the same type as channel 0.
NTSTATUS ChannelInfo(const Call& c, bool input)
{
    core::AudioConfiguration configuration;
    c.profile->GetStreamerConfiguration(&configuration);
    const core::ChannelList& list = input ? configuration.captureChannels : configuration.renderChannels;
    const ULONG index = c.Index();
    if (index >= list.count)
        return STATUS_UNSUCCESSFUL;
    auto* record = c.Data<ChannelInfoRecord>();
    // Clears the name as well, so a channel without one is reported with an empty string rather
    // than with old buffer contents.
    std::memset(record, 0, sizeof *record);
    ULONG group = 0;
    // Starts at 1 because each step looks back at the channel before; channel 0 is therefore in
    // group 0, and so is every channel when there is no type table.
    for (ULONG i = 1; list.types && i <= index; ++i)
        group += list.types[i] != list.types[i - 1];
    record->group = group;
    // The size is in bytes and includes the terminator. Both the name table and the single entry
    // may be null.
    if (list.channelNames && list.channelNames[index])
        SafeCopyWideString(record->name, sizeof(WCHAR) * (kChannelNameCharacters + 1),
                           list.channelNames[index]);
    return STATUS_SUCCESS;
}

NTSTATUS GetInputChannelInfo(const Call& c)
{
    return ChannelInfo(c, true);
}

NTSTATUS GetOutputChannelInfo(const Call& c)
{
    return ChannelInfo(c, false);
}

// A question asked as a set: the rate travels in the data and the answer is the status alone.
NTSTATUS CanSampleRate(const Call& c)
{
    return c.Asio().CanSampleRate(c.Value());
}

NTSTATUS GetLatencies(const Call& c)
{
    // The latencies are worked out for the ASIO client's rate and buffer size, which need not
    // match the rate the profile is running at.
    auto* record = c.Data<LatencyRecord>();
    // E_FAIL without audio is a warning status: the estimate still reaches the caller.
    return c.profile->GetLatencies(AsioClient::DriverRate(), c.Asio().GetBufferSize(), &record->inputFrames,
                                   &record->outputFrames);
}

NTSTATUS GetBufferSizes(const Call& c)
{
    return c.Asio().GetBufferSizeRecord(c.Data<BufferSizeRecord>());
}

// ---- PROPSETID_MidiClient -------------------------------------------------------------------------
// The private MIDI client's view of the device: its MIDI engine and the profile's spy switch.
class MidiDevice final : public MidiClientDevice
{
public:
    // Made on the stack for each request and not owning the device, so it costs nothing to build.
    // The device may be null when the context's destructor makes one, and the methods then do
    // nothing or return null.
    explicit MidiDevice(AVStreamDevice* device) : mDevice(device) {}
    core::MidiStreamManager* MidiManager() override { return mDevice ? mDevice->GetMidiStreamManager() : nullptr; }
    void SpyPortOpened(ULONG port) override
    {
        if (DeviceProfile* profile = mDevice ? mDevice->GetProfile() : nullptr)
            profile->MidiPortOpened(port);
    }
    void SpyPortClosed(ULONG port) override
    {
        if (DeviceProfile* profile = mDevice ? mDevice->GetProfile() : nullptr)
            profile->MidiPortClosed(port);
    }

private:
    AVStreamDevice* mDevice;
};

// A 32-bit caller fills only the low half of a 64-bit field.
HANDLE CallerHandle(const Call& c, ULONG64 wide)
{
    // The low half is sign-extended, as Windows widens 32-bit handles: 0xFFFFFFFE becomes
    // 0xFFFFFFFFFFFFFFFE. Whatever was in the upper half is dropped.
    if (IoIs32bitProcess(c.irp))
        return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(static_cast<LONG>(static_cast<ULONG>(wide))));
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(wide));
}

// Kept apart from CallerHandle because the widening differs: the address 0x90000000 stays
// 0x0000000090000000 here, where CallerHandle would give 0xFFFFFFFF90000000.
PVOID CallerBuffer(const Call& c, ULONG64 wide)
{
    // Widened without its sign: a 32-bit process's memory reaches up to 4 GB, and a buffer above
    // 2 GB would otherwise become a kernel address that no probe accepts.
    if (IoIs32bitProcess(c.irp))
        return reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(static_cast<ULONG>(wide)));
    return reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(wide));
}

NTSTATUS GetMidiRenderCount(const Call& c)
{
    MidiDevice device(c.device);
    return c.Answer(c.context->mMidi.RenderCount(device));
}

NTSTATUS GetMidiCaptureCount(const Call& c)
{
    MidiDevice device(c.device);
    return c.Answer(c.context->mMidi.CaptureCount(device));
}

// Success is returned even when the handle is bad or the MIDI client refuses the event, so the
// caller gets no sign that no event will be set.
NTSTATUS RegisterMidiEvent(const Call& c)
{
    ULONG64 wide = 0;
    std::memcpy(&wide, c.data, sizeof wide);
    const HANDLE handle = CallerHandle(c, wide);
    PVOID object = nullptr;
    // Only an event that could be referenced is kept: nothing ever sets a handle it does not hold.
    if (!NT_SUCCESS(ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object,
                                              nullptr)))
        return STATUS_SUCCESS;
    // A true return passes the reference to the MIDI client, and DetachEvent gives it back later.
    // On refusal it is still held here and has to be dropped.
    if (!c.context->mMidi.AdoptEvent(static_cast<PKEVENT>(object)))
        ObDereferenceObject(object);
    return STATUS_SUCCESS;
}

NTSTATUS ReleaseMidiEvent(const Call& c)
{
    // DetachEvent hands over the reference, which is dropped here; with no event registered there
    // is nothing to do and the request still succeeds.
    if (PKEVENT event = c.context->mMidi.DetachEvent())
        ObDereferenceObject(event);
    return STATUS_SUCCESS;
}

NTSTATUS OpenMidiRender(const Call& c)
{
    MidiDevice device(c.device);
    return c.context->mMidi.OpenRender(device, c.Value());
}

NTSTATUS OpenMidiCapture(const Call& c)
{
    MidiDevice device(c.device);
    return c.context->mMidi.OpenCapture(device, c.Value());
}

NTSTATUS CloseMidiRender(const Call& c)
{
    MidiDevice device(c.device);
    // Settle runs before the operations that close a single port, report a mask or move data, so
    // they act on the state it leaves. Counting, opening and CloseMidiPorts go without it.
    c.context->mMidi.Settle(device);
    c.context->mMidi.CloseRender(device, c.Value());
    return STATUS_SUCCESS;
}

NTSTATUS CloseMidiCapture(const Call& c)
{
    MidiDevice device(c.device);
    c.context->mMidi.Settle(device);
    c.context->mMidi.CloseCapture(device, c.Value());
    return STATUS_SUCCESS;
}

NTSTATUS CloseMidiPorts(const Call& c)
{
    MidiDevice device(c.device);
    c.context->mMidi.CloseAll(device);
    return STATUS_SUCCESS;
}

NTSTATUS GetMidiRenderMask(const Call& c)
{
    MidiDevice device(c.device);
    c.context->mMidi.Settle(device);
    return c.Answer(c.context->mMidi.RenderMask());
}

NTSTATUS GetMidiCaptureMask(const Call& c)
{
    MidiDevice device(c.device);
    c.context->mMidi.Settle(device);
    return c.Answer(c.context->mMidi.CaptureMask());
}

NTSTATUS GetMidiPendingMask(const Call& c)
{
    MidiDevice device(c.device);
    c.context->mMidi.Settle(device);
    return c.Answer(c.context->mMidi.PendingMask());
}

NTSTATUS ReadMidi(const Call& c)
{
    // The request is longer than the common header; the item's minProperty guarantees all of it.
    // It is copied to a local so that the port, address and length used below are one fixed set.
    MidiReadRequest request;
    std::memcpy(&request, c.request, sizeof request);
    // Cleared before the read is tried, so a failure cannot leave the buffer's old contents
    // looking like a result.
    auto* result = c.Data<MidiReadResult>();
    *result = {};
    MidiDevice device(c.device);
    c.context->mMidi.Settle(device);
    // The MIDI bytes do not travel in the property's data. `request.buffer` is an address in the
    // caller's process, and only the result record goes through the data buffer.
    return c.context->mMidi.Read(c.irp, request.port, CallerBuffer(c, request.buffer), request.length, result);
}

NTSTATUS WriteMidi(const Call& c)
{
    MidiWriteRecord record;
    std::memcpy(&record, c.data, sizeof record);
    LARGE_INTEGER frequency;
    // The time is taken before Settle and Write, so the work they do does not shift it. It is in
    // units of 100 ns: 3,000,000 ticks at 3 MHz is one second, or 10,000,000 units.
    const LARGE_INTEGER ticks = KeQueryPerformanceCounter(&frequency);
    const auto timestamp = static_cast<LONGLONG>(TicksToHundredNs(static_cast<ULONGLONG>(ticks.QuadPart),
                                                                  static_cast<ULONGLONG>(frequency.QuadPart)));
    MidiDevice device(c.device);
    c.context->mMidi.Settle(device);
    return c.context->mMidi.Write(record.port, CallerBuffer(c, record.buffer), record.length, timestamp);
}

NTSTATUS MidiPortName(const Call& c, bool capture)
{
    // Starts zeroed, so that what the profile leaves alone reads as no ports and no names.
    core::MidiConfiguration configuration{};
    c.profile->GetMidiConfiguration(&configuration);
    ULONG port = 0;
    // The caller's index counts ports as the MIDI client shows them. EnginePort turns it into the
    // index used by the configuration's arrays, and only that `port` may be used on the group ids
    // and names below.
    if (!PrivateMidiClient::EnginePort(configuration, capture, c.Index(), &port))
        return STATUS_UNSUCCESSFUL;
    auto* record = c.Data<MidiPortNameRecord>();
    std::memset(record, 0, sizeof *record);
    record->groupId = capture ? configuration.captureGroupIds[port] : configuration.renderGroupIds[port];
    PCWSTR const* names = capture ? configuration.captureNames : configuration.renderNames;
    if (names && names[port])
        SafeCopyWideString(record->name, sizeof(WCHAR) * (kChannelNameCharacters + 1), names[port]);
    return STATUS_SUCCESS;
}

NTSTATUS GetMidiRenderName(const Call& c)
{
    return MidiPortName(c, false);
}

NTSTATUS GetMidiCaptureName(const Call& c)
{
    return MidiPortName(c, true);
}

// ---- PROPSETID_AuxControl -------------------------------------------------------------------------
NTSTATUS AuxTransfer(const Call& c, bool deviceToHost)
{
    // The lengths are tested here as well as by the table, because the code below copies the full
    // request and hands the data pointer to the profile.
    if (c.requestLength < sizeof(AuxRequest) || !c.data)
        return STATUS_INVALID_PARAMETER;
    AuxRequest request;
    // Copied first so that the marker and length tested are the same values the transfer then
    // uses.
    std::memcpy(&request, c.request, sizeof request);
    if (request.marker != aux_control::kMarker)
        return STATUS_UNSUCCESSFUL;
    // The transfer runs into the data buffer: it may not be longer.
    if (request.length > c.dataLength)
        return STATUS_INVALID_PARAMETER;
    // A device may answer fewer bytes than asked: the rest of the buffer is not its data.
    ULONG transferred = 0;
    NTSTATUS status = deviceToHost ? c.profile->AuxGet(request, c.data, &transferred)
                                   : c.profile->AuxSet(request, c.data, &transferred);
    // Tells how many bytes go back to the caller. For a read of 64 bytes, 10 transferred gives 10
    // and a reported 80 is cut to 64; a write or a failure gives 0.
    c.irp->IoStatus.Information =
        deviceToHost && NT_SUCCESS(status) ? std::min(transferred, request.length) : 0;
    return status;
}

NTSTATUS AuxGet(const Call& c)
{
    return AuxTransfer(c, true);
}

NTSTATUS AuxSet(const Call& c)
{
    return AuxTransfer(c, false);
}

// ---- The tables -----------------------------------------------------------------------------------
using G = Gate;
// Each row gives the id, the least request bytes, the least data bytes, then the get and the set.
// KS rejects anything shorter before the handler runs, and the operations rely on that when they
// cast the data. A new row must therefore ask for all that its operations touch, and for at least
// four bytes if its gate is ReadyOrAnswer0.
constexpr Item kDeviceControlItems[] = {
    {device_control::kDescription,
     kRequest,
     sizeof(DeviceDescriptionRecord),
     {GetDescription, G::Objects},
     kNone},
    {device_control::kDriverVersion,
     kRequest,
     sizeof(DriverVersionRecord),
     {GetDriverVersion, G::Ready},
     kNone},
    {device_control::kClientMode, kRequest, 4, kNone, {SetClientMode, G::Objects}},
    {device_control::kSampleRate, kRequest, 4, {GetSampleRate, G::Objects}, {SetSampleRate, G::Ready}},
    {device_control::kBufferSize, kRequest, 4, {GetBufferSize, G::Objects}, {SetBufferSize, G::Objects}},
    {device_control::kRegisterNotification,
     kRequest,
     sizeof(NotificationEventRecord),
     kNone,
     {RegisterNotification, G::Objects}},
    {device_control::kReleaseNotification, kRequest, 4, kNone, {ReleaseNotification, G::Objects}},
    {device_control::kStreaming, kRequest, 4, {GetStreaming, G::Objects}, kNone},
    {device_control::kClockState, kRequest, 4, {GetClockState, G::Objects}, kNone},
    {device_control::kSwitch, kRequest, sizeof(SwitchRecord), kNone, {SetSwitch, G::Ready}},
    {device_control::kClockInfo,
     kRequest,
     sizeof(ClockInfoRecord),
     {GetClockInfo, G::Ready},
     {SetClockInfo, G::Ready}},
    {device_control::kClockRecord, kIndexed, kClockRecordBytes, {GetClockRecord, G::Ready}, kNone},
    {device_control::kRateEntry, kRequest, sizeof(RateEntryRecord), {GetRateEntry, G::Ready}, kNone},
    {device_control::kRateByIndex, kIndexed, sizeof(RateByIndexRecord), {GetRateByIndex, G::Ready}, kNone},
    {device_control::kDeviceRate, kRequest, 4, kNone, {SetDeviceRate, G::Ready}},
    {device_control::kFlag, kRequest, 4, {GetFlag, G::ReadyOrAnswer0}, kNone},
    {device_control::kHighSpeed, kRequest, 4, {GetHighSpeed, G::ReadyOrAnswer0}, kNone},
    {device_control::kReservedBlock, kRequest, kReservedBlockBytes, {GetReservedBlock, G::Ready}, kNone},
    {device_control::kReserved20, kRequest, 4, {GetZero, G::ReadyOrAnswer0}, kNone},
    {device_control::kGainMatrix,
     kRequest,
     sizeof(GainMatrixRecord),
     {GetGainMatrix, G::Ready},
     {SetGainMatrix, G::Ready}},
    {device_control::kCapturePeaks, kRequest, 4 * kLevelCount, {GetCapturePeaks, G::Ready}, kNone},
    {device_control::kRenderPeaks, kRequest, 4 * kLevelCount, {GetRenderPeaks, G::Ready}, kNone},
    {device_control::kAlwaysStream, kRequest, 4, {GetAlwaysStream, G::Ready}, {SetAlwaysStream, G::Ready}},
};

// Commands such as start, stop and the unmaps are sets that ask for four bytes although their
// operations read none. Items that describe the device open with Gate::Objects, while those that
// work on buffers, events and the running stream need Gate::Ready.
constexpr Item kAsioTransportItems[] = {
    {asio_transport::kClockSources,
     kRequest,
     sizeof(ClockSourceList),
     {GetClockSources, G::Objects},
     {SetClockSource, G::Objects}},
    {asio_transport::kActive, kRequest, 4, {GetActive, G::Objects}, kNone},
    {asio_transport::kRefused, kRequest, 4, {Refuse, G::Objects}, {Refuse, G::Objects}},
    {asio_transport::kInputBuffers, kRequest, sizeof(AsioBufferTable32), kNone, {MapInput, G::Ready}},
    {asio_transport::kOutputBuffers, kRequest, sizeof(AsioBufferTable32), kNone, {MapOutput, G::Ready}},
    {asio_transport::kSetEvents, kRequest, kAsioEventPairBytes, kNone, {SetEvents, G::Ready}},
    {asio_transport::kReleaseEvents, kRequest, 4, kNone, {ReleaseEvents, G::Ready}},
    {asio_transport::kUnmapInput, kRequest, 4, kNone, {UnmapInput, G::Ready}},
    {asio_transport::kUnmapOutput, kRequest, 4, kNone, {UnmapOutput, G::Ready}},
    {asio_transport::kHalfDone, kRequest, 4, kNone, {HalfDone, G::Ready}},
    {asio_transport::kStart, kRequest, 4, kNone, {Start, G::Ready}},
    {asio_transport::kStop, kRequest, 4, kNone, {Stop, G::Ready}},
    {asio_transport::kStatusBits, kRequest, 4, {GetStatusBits, G::Ready}, kNone},
    {asio_transport::kWait, kRequest, kWaitDataBytes, {Wait, G::Ready}, kNone},
    {asio_transport::kReleaseWait, kRequest, 4, kNone, {ReleaseWait, G::Ready}},
    {asio_transport::kSamplePosition,
     kRequest,
     sizeof(SamplePositionRecord),
     {GetSamplePosition, G::Ready},
     kNone},
    {asio_transport::kInputChannelInfo,
     kIndexed,
     sizeof(ChannelInfoRecord),
     {GetInputChannelInfo, G::Objects},
     kNone},
    {asio_transport::kOutputChannelInfo,
     kIndexed,
     sizeof(ChannelInfoRecord),
     {GetOutputChannelInfo, G::Objects},
     kNone},
    {asio_transport::kCanSampleRate, kRequest, 4, kNone, {CanSampleRate, G::Objects}},
    {asio_transport::kLatencies, kRequest, sizeof(LatencyRecord), {GetLatencies, G::Objects}, kNone},
    {asio_transport::kBufferSizes, kRequest, sizeof(BufferSizeRecord), {GetBufferSizes, G::Ready}, kNone},
};

// The two name items need only the profile's configuration and so open with Gate::Objects; the
// rest wait until the start has completed.
constexpr Item kMidiClientItems[] = {
    {midi_client::kRenderCount, kRequest, 4, {GetMidiRenderCount, G::Ready}, kNone},
    {midi_client::kCaptureCount, kRequest, 4, {GetMidiCaptureCount, G::Ready}, kNone},
    {midi_client::kRegisterEvent, kRequest, sizeof(NotificationEventRecord), kNone, {RegisterMidiEvent, G::Ready}},
    {midi_client::kReleaseEvent, kRequest, 4, kNone, {ReleaseMidiEvent, G::Ready}},
    {midi_client::kOpenRender, kRequest, 4, kNone, {OpenMidiRender, G::Ready}},
    {midi_client::kOpenCapture, kRequest, 4, kNone, {OpenMidiCapture, G::Ready}},
    {midi_client::kCloseRender, kRequest, 4, kNone, {CloseMidiRender, G::Ready}},
    {midi_client::kCloseCapture, kRequest, 4, kNone, {CloseMidiCapture, G::Ready}},
    {midi_client::kCloseAll, kRequest, 4, kNone, {CloseMidiPorts, G::Ready}},
    {midi_client::kRenderMask, kRequest, 4, {GetMidiRenderMask, G::Ready}, kNone},
    {midi_client::kCaptureMask, kRequest, 4, {GetMidiCaptureMask, G::Ready}, kNone},
    {midi_client::kPendingMask, kRequest, 4, {GetMidiPendingMask, G::Ready}, kNone},
    {midi_client::kRead, sizeof(MidiReadRequest), sizeof(MidiReadResult), {ReadMidi, G::Ready}, kNone},
    {midi_client::kWrite, kRequest, sizeof(MidiWriteRecord), kNone, {WriteMidi, G::Ready}},
    {midi_client::kRenderName, kIndexed, sizeof(MidiPortNameRecord), {GetMidiRenderName, G::Objects}, kNone},
    {midi_client::kCaptureName, kIndexed, sizeof(MidiPortNameRecord), {GetMidiCaptureName, G::Objects}, kNone},
};

// Open before the profile's start has completed. The minimum data size cannot cover a transfer of
// varying length, which is why AuxTransfer compares the length itself.
constexpr Item kAuxControlItems[] = {
    {aux_control::kClassRequest,
     sizeof(AuxRequest),
     aux_control::kMinimumData,
     {AuxGet, G::Objects},
     {AuxSet, G::Objects}},
};

// The one guard of every item: the filter's context, the device's objects and the item's gate,
// then the operation with the handle's requests serialised.
NTSTATUS Dispatch(const Access& access, PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    // Null when the filter never got a context, since Create sets it only after the bag has
    // accepted it. No operation could work without one.
    ControlFilterContext* context = ContextOf(KsGetFilterFromIrp(irp));
    if (!context)
        return STATUS_INVALID_PARAMETER_1;
    PKSDEVICE ksDevice = KsGetDevice(context->mFilter);
    // Each pointer is looked up only if the one before it exists, so a missing device shows up as
    // `objects` being false rather than as a crash.
    AVStreamDevice* device = ksDevice ? AVStreamDevice::FromKsDevice(ksDevice) : nullptr;
    DeviceProfile* profile = device ? device->GetProfile() : nullptr;
    core::AudioStreamManager* manager = device ? device->GetAudioStreamManager() : nullptr;
    const bool objects = device && profile && manager;
    const bool ready = objects && device->IsDeviceReady();
    switch (access.gate)
    {
    case Gate::ReadyOrAnswer0:
        // Answered without the device, which may not even exist at this point. The write relies on
        // the item's minimum of four data bytes.
        if (!ready)
        {
            *static_cast<ULONG*>(data) = 0;
            return STATUS_SUCCESS;
        }
        break;
    case Gate::Ready:
        if (!ready)
            return STATUS_UNSUCCESSFUL;
        break;
    case Gate::Objects:
        if (!objects)
            return STATUS_UNSUCCESSFUL;
        break;
    }
    // For a property request the input buffer is the request itself and the output buffer is the
    // data, for a set as well as for a get.
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const Call call{irp,
                    request,
                    stack->Parameters.DeviceIoControl.InputBufferLength,
                    data,
                    stack->Parameters.DeviceIoControl.OutputBufferLength,
                    context,
                    device,
                    profile,
                    manager};
    // Refusals above return before Enter, so they need no Leave. From here on nothing may return
    // early, or the handle's next request would find the client still entered. Each filter has its
    // own context, so requests on different handles do not wait for each other here.
    context->mAsio.Enter();
    NTSTATUS status = access.operation(call);
    context->mAsio.Leave();
    return status;
}

// KS does not tell a handler which item it was called for, so each row and direction gets its own
// instance with table and index built in. With kDeviceControlItems, I = 3 and Get false, it runs
// SetSampleRate behind Gate::Ready.
template <const Item* Items, size_t I, bool Get> NTSTATUS Handler(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    const Item& item = Items[I];
    return Dispatch(Get ? item.get : item.set, irp, request, data);
}

constexpr bool Offered(const Access& access)
{
    return access.operation != nullptr;
}

// Expands the table row by row, in order, into the layout KS reads. An access that is not offered
// gets a null handler, and KS refuses it by itself; the remaining fields stay empty because no
// item uses them.
template <const Item* Items, size_t... I> constexpr auto PropertyItems(std::index_sequence<I...>)
{
    return std::array<KSPROPERTY_ITEM, sizeof...(I)>{KSPROPERTY_ITEM{
        Items[I].id, Offered(Items[I].get) ? &Handler<Items, I, true> : nullptr, Items[I].minProperty,
        Items[I].minData, Offered(Items[I].set) ? &Handler<Items, I, false> : nullptr, nullptr, 0, nullptr,
        nullptr, 0}...};
}

template <const Item* Items, size_t N> constexpr auto PropertyItems()
{
    return PropertyItems<Items>(std::make_index_sequence<N>());
}

// These arrays need static lifetime: the property sets below store pointers into them, and KS
// reads through those as long as the filter exists.
constexpr auto kDeviceControlProperties =
    PropertyItems<kDeviceControlItems, std::size(kDeviceControlItems)>();
constexpr auto kAsioTransportProperties =
    PropertyItems<kAsioTransportItems, std::size(kAsioTransportItems)>();
constexpr auto kAuxControlProperties = PropertyItems<kAuxControlItems, std::size(kAuxControlItems)>();
constexpr auto kMidiClientProperties = PropertyItems<kMidiClientItems, std::size(kMidiClientItems)>();

// ---- The filter -----------------------------------------------------------------------------------
void FreeContext(PVOID p)
{
    // Called by KS when the bag lets go of the context, or by Create when the bag refuses it. The
    // memory came from placement new in pool, so the destructor has to be run by hand before the
    // block is freed.
    auto* context = static_cast<ControlFilterContext*>(p);
    context->~ControlFilterContext();
    ExFreePoolWithTag(context, kContextTag);
}

NTSTATUS Create(PKSFILTER filter, PIRP)
{
    PKSDEVICE device = KsGetDevice(filter);
    // May be null. The context is still built with it, and the missing device is reported only at
    // the end.
    AVStreamDevice* owner = device ? AVStreamDevice::FromKsDevice(device) : nullptr;
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(ControlFilterContext), kContextTag);
    if (!memory)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* context = new (memory) ControlFilterContext(filter, owner);
    // An object's bag may be changed only while its control mutex is held.
    KsAcquireControl(filter);
    NTSTATUS status = KsAddItemToObjectBag(filter->Bag, context, FreeContext);
    KsReleaseControl(filter);
    if (!NT_SUCCESS(status))
    {
        // The bag did not take the context, so nobody else would free it.
        FreeContext(context);
        return status;
    }
    // From here on the bag owns the context, so the failing return below must not free it.
    filter->Context = context;
    if (!owner)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Reached only with a device and a complete context, so whoever finds the filter through the
    // registration can use ContextOf on it at once.
    owner->FilterOpened();
    owner->RegisterControlFilter(filter);
    return STATUS_SUCCESS;
}

// Undoes Create's two calls in reverse order. The context is not freed here; that is left to the
// bag, after the filter is out of the device's list.
NTSTATUS Close(PKSFILTER filter, PIRP)
{
    PKSDEVICE device = KsGetDevice(filter);
    if (AVStreamDevice* owner = device ? AVStreamDevice::FromKsDevice(device) : nullptr)
    {
        owner->UnregisterControlFilter(filter);
        owner->FilterClosed();
    }
    return STATUS_SUCCESS;
}

// The process and reset callbacks are null: no data flows through this filter, only requests.
const KSFILTER_DISPATCH kDispatch{Create, Close, nullptr, nullptr};

const KSPROPERTY_SET kPropertySets[] = {
    {&PROPSETID_DeviceControl, static_cast<ULONG>(kDeviceControlProperties.size()),
     kDeviceControlProperties.data(), 0, nullptr},
    {&PROPSETID_AsioTransport, static_cast<ULONG>(kAsioTransportProperties.size()),
     kAsioTransportProperties.data(), 0, nullptr},
    {&PROPSETID_AuxControl, static_cast<ULONG>(kAuxControlProperties.size()), kAuxControlProperties.data(), 0,
     nullptr},
    {&PROPSETID_MidiClient, static_cast<ULONG>(kMidiClientProperties.size()), kMidiClientProperties.data(), 0,
     nullptr},
};
// One event with id 0, shared by three of the property sets. The null handlers leave enabling and
// removing it to KS.
const KSEVENT_ITEM kEventItem[] = {{0, sizeof(KSEVENTDATA), 0, nullptr, nullptr, nullptr}};
const KSEVENT_SET kEventSets[] = {
    {&PROPSETID_DeviceControl, 1, kEventItem},
    {&PROPSETID_AuxControl, 1, kEventItem},
    {&PROPSETID_MidiClient, 1, kEventItem},
};
// The counts 4 and 3 are written by hand and must follow kPropertySets and kEventSets when a set
// is added or removed; a count that is too high makes KS read past the array.
const KSAUTOMATION_TABLE kAutomation{4, sizeof(KSPROPERTY_ITEM), kPropertySets, 0,      0, nullptr,
                                     3, sizeof(KSEVENT_ITEM),    kEventSets,    nullptr};

const KSPIN_INTERFACE kInterface{ksguid::KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
const KSPIN_MEDIUM kMedium{ksguid::KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
// Not const because KS declares range lists as arrays of pointers to writable KSDATARANGE.
KSDATARANGE kAnalogRange{sizeof(KSDATARANGE),
                         0,
                         0,
                         0,
                         ksguid::KSDATAFORMAT_TYPE_AUDIO,
                         ksguid::KSDATAFORMAT_SUBTYPE_ANALOG,
                         ksguid::KSDATAFORMAT_SPECIFIER_NONE};
const PKSDATARANGE kRanges[] = {&kAnalogRange};
// The filter's single pin cannot be connected: its communication is KSPIN_COMMUNICATION_NONE and
// it allows no instances. It only describes an analog audio output.
const KSPIN_DESCRIPTOR_EX kPins[] = {{nullptr,
                                      nullptr,
                                      {1,
                                       &kInterface,
                                       1,
                                       &kMedium,
                                       1,
                                       kRanges,
                                       KSPIN_DATAFLOW_OUT,
                                       KSPIN_COMMUNICATION_NONE,
                                       &ksguid::KSCATEGORY_AUDIO,
                                       nullptr,
                                       {0}},
                                      0,
                                      0,
                                      0,
                                      nullptr,
                                      nullptr}};
const GUID kCategories[] = {ksguid::KSCATEGORY_TOPOLOGY};
const KSCOMPONENTID kComponentId{
    {0xD5A48096, 0x6D98, 0x11D1, {0xA2, 0x1A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},
    product::kPackageGuid,
    {},
    {},
    0x00070000,
    3504};
} // namespace

// The one object here with external use as data: it ties dispatch, automation, pin, category and
// component id together. The pin and category counts are also written by hand and must match kPins
// and kCategories; there are no nodes or connections.
const KSFILTER_DESCRIPTOR kControlFilterDescriptor{&kDispatch,
                                                   &kAutomation,
                                                   KSFILTER_DESCRIPTOR_VERSION,
                                                   0,
                                                   &product::kPackageGuid,
                                                   1,
                                                   sizeof(KSPIN_DESCRIPTOR_EX),
                                                   kPins,
                                                   1,
                                                   kCategories,
                                                   0,
                                                   sizeof(KSNODE_DESCRIPTOR),
                                                   nullptr,
                                                   0,
                                                   nullptr,
                                                   &kComponentId};

ControlFilterContext::ControlFilterContext(PKSFILTER owner, AVStreamDevice* device)
    : mFilter(owner), mAsio(device), mDevice(device)
{
    // Done in the constructor, and so before Create makes the context reachable through the
    // filter; a signal can never meet an uninitialised lock.
    KeInitializeSpinLock(&mNotificationLock);
}

ControlFilterContext::~ControlFilterContext()
{
    // Nothing of the handle may stay with the engine: connections, locked buffers, the event.
    MidiDevice midiDevice(mDevice);
    // The MIDI event is detached only after the ports are closed, so it is still valid while
    // CloseAll runs.
    mMidi.CloseAll(midiDevice);
    if (PKEVENT event = mMidi.DetachEvent())
        ObDereferenceObject(event);
    // A handle closed without releasing its notification event still lets go of it.
    if (PKEVENT event = DetachNotificationEvent(this))
        ObDereferenceObject(event);
}

// Gives null for a null filter and for one whose context was never set; callers test the result
// before using it.
ControlFilterContext* ContextOf(PKSFILTER filter)
{
    return filter ? static_cast<ControlFilterContext*>(filter->Context) : nullptr;
}

// Takes over the caller's reference to `event`, which is dropped later by a release, a replacement
// or the destructor. Without a context the event is not taken. A null event simply empties the
// slot.
void SetNotificationEvent(PKSFILTER filter, PKEVENT event)
{
    ControlFilterContext* context = ContextOf(filter);
    if (!context)
        return;
    PKEVENT previous = DetachNotificationEvent(context);
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&context->mNotificationLock, &h);
    context->mNotificationEvent = event;
    KeReleaseInStackQueuedSpinLock(&h);
    // Dropped once the slot has been refilled. The old event was detached under the lock, so no
    // signaller can still be holding it.
    if (previous)
        ObDereferenceObject(previous);
}

void SignalNotificationEvent(PKSFILTER filter)
{
    ControlFilterContext* context = ContextOf(filter);
    if (!context)
        return;
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&context->mNotificationLock, &h);
    // The event is set with the lock held, so that DetachNotificationEvent cannot hand it to
    // someone who dereferences it in between. KeSetEvent may be called at DISPATCH_LEVEL because
    // its wait argument is FALSE; the 8 is the priority boost for the woken thread.
    if (context->mNotificationEvent)
        KeSetEvent(context->mNotificationEvent, 8, FALSE);
    KeReleaseInStackQueuedSpinLock(&h);
}

void EndMidiReads(PKSFILTER filter)
{
    // Without a context the handle can have no reads to end, so a filter that failed to open may
    // be passed here.
    if (ControlFilterContext* context = ContextOf(filter))
        context->mMidi.EndReads();
}

ULONG GetAsioSampleRate()
{
    // Needs no filter: the rate belongs to the driver's ASIO side as a whole, and SetSampleRate's
    // per-handle client is not consulted.
    return AsioClient::DriverRate();
}
} // namespace control
