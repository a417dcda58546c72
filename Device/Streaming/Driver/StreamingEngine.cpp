/*
 * Adapts the concrete USB descriptor parser, device core, streamers, stream managers and client
 * connections to the abstract core interfaces. StreamingEngine hands out the top-level adapters,
 * and each forwards calls down to the object it wraps. Configurations go up as flattened records;
 * a flat record coming back down serves mainly as an id by which the full record is found again,
 * because flattening drops data the streamers need. Callbacks run the other way: an adapter
 * registers itself as the owner of a real connection and reports to the core owner. The device
 * core comes first, since the managers are built on its streamers and the parser reads its
 * descriptors and transport.
 */
#include "Device/Streaming/Driver/StreamingEngine.h"

#include "Device/Streaming/Ks/AVStreamDevice.h"
#include "Device/Streaming/Usb/Audio/AudioStreamManager.h"
#include "Device/Streaming/Usb/Core/DeviceCore.h"
#include "Device/Streaming/Ks/DeviceProfile.h"
#include "Device/Streaming/Ks/Driver.h"
#include "Device/Streaming/Usb/Midi/MidiEngine.h"
#include "Device/Streaming/Usb/Descriptors/USBAudioDescriptorParser.h"

#include <algorithm>
#include <new>

namespace engine
{
namespace
{
// Allocation in Copy and release in FreeCopies must use the same tag, because ExFreePoolWithTag
// checks the tag against the one the block was allocated with.
constexpr ULONG kCopyTag = PoolTag("PcNw");
// The product names its MIDI ports after the device and the jack, and mirrors each render port
// with a spy port that private clients read.
constexpr ULONG kMidiNamingComposite = 2;
constexpr bool kSpyPorts = true;

// Groups cross the seam in both directions: FlattenGroups clips at the core limit and SetGroups
// sizes its array by the streamer limit. Equal limits mean that a full set of groups passes either
// way without loss.
static_assert(core::kMaxChannelGroups == AudioStreamer::kMaxGroups);

// The core list is filled by position, not by name. Reordering the members of core::ChannelList
// can therefore swap two values of the same type here without any compile error.
core::ChannelList Flatten(const ChannelList& list)
{
    return {list.count,     list.types,   list.infoCount, list.infoValues,
            list.infoNames, list.infoIds, list.names};
}

// Writes at most kMaxChannelGroups entries to out and returns the number written, which is the
// count the caller must store. An empty list writes nothing and returns 0.
ULONG64 FlattenGroups(const GroupList& groups, core::ChannelGroup* out)
{
    const ULONG64 n = std::min<ULONG64>(groups.count, core::kMaxChannelGroups);
    // The two group types order their members differently: the core one starts with the channel
    // count and has the format third, while the real one starts with the format. SetGroups does
    // the reverse mapping, so a change to either type has to be made in both places.
    for (ULONG64 i = 0; i < n; ++i)
        out[i] = {groups.groups[i].channelCount, groups.groups[i].skippedChannels, groups.groups[i].format,
                  groups.groups[i].channelMask};
    return n;
}

// Into the caller's own record: readers on several threads share nothing of ours.
void Flatten(const AudioStreamerConfigurationContents& r, core::AudioConfiguration* out)
{
    core::AudioConfiguration& c = *out;
    // Clearing first leaves the group entries beyond the copied count at zero, even when the
    // caller reuses a record that held more groups before.
    c = {};
    c.configurationId = r.configurationId;
    c.renderHardwareChannels = r.renderHardwareChannels;
    c.renderChannels = Flatten(r.renderChannels);
    c.renderGroupCount = FlattenGroups(r.renderGroups, c.renderGroups);
    c.auxiliaryValue = r.auxiliaryValue;
    c.captureHardwareChannels = r.captureHardwareChannels;
    c.captureChannels = Flatten(r.captureChannels);
    c.captureGroupCount = FlattenGroups(r.captureGroups, c.captureGroups);
    c.rateCount = r.rateCount;
    c.rates = r.rates;
    c.minBufferFrames = r.minBufferFrames;
    c.maxBufferFrames = r.maxBufferFrames;
    c.bufferThresholdFrames = r.bufferThresholdFrames;
}

// Filled by position like the channel list: the capture count and ids come first, then the render
// members, and the capture names come last. The names are thus apart from the count they belong
// to.
core::MidiConfiguration Flatten(const MidiStreamerConfigurationContents& r)
{
    return {r.configurationId, r.captureCount,    r.captureGroupIds, r.hasSpyPorts,
            r.renderCount,     r.renderNames,     r.renderGroupIds,  r.captureNames};
}

// Declared early because the streamer adapters keep a pointer to it. Those of their methods that
// use its members are defined after the class itself.
class EngineDeviceCore;

// The descriptor parser over copies of the device's descriptors, with its driver configurations.
class EngineParser final : public core::DescriptorParser, public core::ConfigurationInterface
{
public:
    // The parser goes first because it reads the descriptor copies for as long as it is bound to
    // them.
    ~EngineParser() override
    {
        delete mParser;
        FreeCopies();
    }

    // False when the inner parser could not be allocated. Most other methods use mParser without a
    // test, so this has to be asked before the object is handed on, as CreateDescriptorParser
    // does.
    bool Constructed() const { return mParser != nullptr; }
    // Gives the parser's own record rather than the flattened one. The audio streamer adapter
    // needs it to apply a configuration with its per-rate arrays intact.
    const AudioStreamerConfigurationContents* RealAudio() { return mParser->GetAudioConfiguration(); }
    const MidiStreamerConfigurationContents* RealMidi() { return mParser->GetMidiConfiguration(); }

    // DescriptorParser.
    core::ConfigurationInterface* GetConfigurationInterface() override { return this; }
    core::DeviceDescriptorFields GetDeviceDescriptor() override
    {
        // Without a descriptor copy, as before Initialize or after a failed one, the result is all
        // zero and its leading flag is false. That tells a missing descriptor from one whose ids
        // happen to be 0.
        if (!mDevice)
            return {};
        auto* d = reinterpret_cast<const USB_DEVICE_DESCRIPTOR*>(mDevice);
        return {true, d->idVendor, d->idProduct, d->bcdDevice};
    }
    ULONG GetAudioClassVersionOfKind(core::FunctionKind kind) override
    {
        return mParser->GetAudioClassVersionOfKind(KindOf(kind));
    }
    ULONG GetConfigurationCount(core::FunctionKind kind) override
    {
        return mParser->GetConfigurationCount(KindOf(kind));
    }
    ULONG GetAudioControlInterfaceNumber() override
    {
        // This and the other queries that take mSelected answer for the driver configuration last
        // selected with success, or for configuration 0 after Initialize.
        return mParser->GetAudioControlInterfaceNumber(mSelected);
    }
    core::StreamingInterfaces GetStreamingInterfaces(ULONG rate) override
    {
        const StreamingInterfaces s = mParser->GetStreamingInterfaces(mSelected, rate);
        return {s.renderInterface, s.renderAlternate, s.captureInterface, s.captureAlternate};
    }
    ULONG GetSampleBitDepth() override { return mParser->GetSampleBitDepth(mSelected); }
    bool HasFeedbackEndpoint() override { return mParser->HasFeedbackEndpoint(mSelected); }

    // ConfigurationInterface.
    bool IsValid() override { return mParser->IsValid(); }
    PCWSTR GetProductName() override { return mParser->GetProductName(); }
    bool HasAudio() override { return mParser->HasAudio(); }
    const core::AudioConfiguration* GetAudioConfiguration() override
    {
        const AudioStreamerConfigurationContents* r = mParser->GetAudioConfiguration();
        if (!r)
            return nullptr;
        // The result points at a member that each call rewrites. A caller that wants to compare
        // two configurations must copy the first before asking for the second.
        Flatten(*r, &mAudio);
        return &mAudio;
    }
    bool HasMidi() override { return mParser->HasMidi(); }
    const core::MidiConfiguration* GetMidiConfiguration() override
    {
        const MidiStreamerConfigurationContents* r = mParser->GetMidiConfiguration();
        if (!r)
            return nullptr;
        // As with the audio record, the next call overwrites what the returned pointer shows.
        mMidi = Flatten(*r);
        return &mMidi;
    }
    ULONG GetSampleRateCount() override { return mParser->GetSampleRateCount(); }
    ULONG GetSampleRate(ULONG index) override { return mParser->GetSampleRate(index); }
    LONG GetBufferGranularity(ULONG rateIndex) override { return mParser->GetBufferGranularity(rateIndex); }
    NTSTATUS SetSampleRates(ULONG count, const ULONG* rates) override
    {
        return mParser->SetSampleRates(count, rates);
    }
    NTSTATUS SetMaxFramesPerPacket(ULONG count, const LONG* values) override
    {
        return mParser->SetMaxFramesPerPacket(count, values);
    }
    NTSTATUS SetMinBufferFrames(ULONG count, const LONG* values) override
    {
        return mParser->SetMinBufferFrames(count, values);
    }
    NTSTATUS SetBufferGranularity(ULONG count, const LONG* values) override
    {
        return mParser->SetBufferGranularity(count, values);
    }
    NTSTATUS SetCaptureChannelNames(ULONG count, PCWSTR const* names) override
    {
        return mParser->SetCaptureChannelNames(count, names);
    }
    NTSTATUS SetCaptureChannelTypes(ULONG count, const LONG* types) override
    {
        return mParser->SetCaptureChannelTypes(count, types);
    }
    NTSTATUS SetRenderChannelNames(ULONG count, PCWSTR const* names) override
    {
        return mParser->SetRenderChannelNames(count, names);
    }
    NTSTATUS SetRenderChannelTypes(ULONG count, const LONG* types) override
    {
        return mParser->SetRenderChannelTypes(count, types);
    }
    NTSTATUS SetCaptureChannelInfo(ULONG count, const ULONG64* values, PCWSTR const* names,
                                   const GUID* ids) override
    {
        return mParser->SetCaptureChannelInfo(count, values, names, ids);
    }
    NTSTATUS SetRenderChannelInfo(ULONG count, const ULONG64* values, PCWSTR const* names,
                                  const GUID* ids) override
    {
        return mParser->SetRenderChannelInfo(count, values, names, ids);
    }
    NTSTATUS SetRenderGroups(ULONG count, const core::ChannelGroup* groups) override
    {
        return SetGroups(count, groups, false);
    }
    NTSTATUS SetCaptureGroups(ULONG count, const core::ChannelGroup* groups) override
    {
        return SetGroups(count, groups, true);
    }
    NTSTATUS SetMaxBufferFrames(ULONG frames) override { return mParser->SetMaxBufferFrames(frames); }
    NTSTATUS SetBufferThresholdFrames(ULONG frames) override
    {
        return mParser->SetBufferThresholdFrames(frames);
    }
    NTSTATUS SetMidiRenderPortNames(ULONG count, PCWSTR const* names) override
    {
        return mParser->SetMidiRenderPortNames(count, names);
    }
    NTSTATUS SetMidiCapturePortNames(ULONG count, PCWSTR const* names) override
    {
        return mParser->SetMidiCapturePortNames(count, names, 0, nullptr);
    }
    NTSTATUS SetAuxiliaryValue(ULONG64 value) override { return mParser->SetAuxiliaryValue(value); }
    ULONG SetMidiRenderGroupIds(ULONG count, const LONG* ids) override
    {
        return mParser->SetMidiRenderGroupIds(count, ids);
    }
    ULONG SetMidiCaptureGroupIds(ULONG count, const LONG* ids) override
    {
        return mParser->SetMidiCaptureGroupIds(count, ids);
    }
    ULONG SetMidiRenderMaxBytesPerSec(ULONG count, const LONG* values) override
    {
        return mParser->SetMidiRenderMaxBytesPerSec(count, values);
    }
    NTSTATUS DisableMidiRenderPorts(ULONG count, const ULONG* indexes) override
    {
        return mParser->DisableMidiRenderPorts(count, indexes);
    }
    NTSTATUS DisableMidiCapturePorts(ULONG count, const ULONG* indexes) override
    {
        return mParser->DisableMidiCapturePorts(count, indexes);
    }
    // Defined after EngineDeviceCore, because it turns the opaque record back into that type and
    // uses its members.
    NTSTATUS Initialize(PVOID usbConfiguration, PVOID usbConfigurationRecord) override;
    NTSTATUS SelectDriverConfiguration(ULONG index) override
    {
        const NTSTATUS status = mParser->SelectConfiguration(index);
        // The index moves only when the parser accepts it. After a refused selection, the
        // interface and bit depth queries keep using the previous index instead of one the parser
        // turned down.
        if (NT_SUCCESS(status))
            mSelected = index;
        return status;
    }

private:
    // The parser keeps its own copy of the groups.
    NTSTATUS SetGroups(ULONG count, const core::ChannelGroup* groups, bool capture)
    {
        // The count is checked before the loop because it bounds writes into a fixed array on the
        // stack. A null pointer is accepted only together with a count of 0.
        if (count > AudioStreamer::kMaxGroups || (count && !groups))
            return STATUS_INVALID_PARAMETER;
        ::ChannelGroup real[AudioStreamer::kMaxGroups]{};
        // The format moves to the front here, while the core group carries it third. The other
        // members keep their relative order.
        for (ULONG i = 0; i < count; ++i)
            real[i] = {groups[i].format, groups[i].channelCount, groups[i].skippedChannels, groups[i].channelMask};
        // A count of 0 goes down as a null pointer, not as a pointer to the zeroed array, so the
        // parser sees plainly that no groups are given.
        return capture ? mParser->SetCaptureGroups(count, count ? real : nullptr)
                       : mParser->SetRenderGroups(count, count ? real : nullptr);
    }
    // Everything other than Audio is treated as MIDI, so a new function kind would need a case of
    // its own here.
    static ULONG KindOf(core::FunctionKind kind)
    {
        return kind == core::FunctionKind::Audio ? kAudioConfiguration : kMidiConfiguration;
    }
    // Can be called at any time and repeatedly, since null pointers are skipped and freed ones are
    // reset. Initialize relies on this twice: to drop the copies of an earlier binding, and to
    // clean up when only one of the two new copies could be made.
    void FreeCopies()
    {
        for (UCHAR** p : {&mDevice, &mConfiguration})
            if (*p)
            {
                ExFreePoolWithTag(*p, kCopyTag);
                *p = nullptr;
            }
    }
    // Returns null when the pool is exhausted. The block belongs to the caller, here always one of
    // the two members that FreeCopies releases.
    static UCHAR* Copy(const void* bytes, ULONG length)
    {
        auto* copy = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, length, kCopyTag));
        if (copy)
            memcpy(copy, bytes, length);
        return copy;
    }

    // Allocated together with the object and owned by it. A failed allocation shows up through
    // Constructed, since a constructor has no status to return.
    USBAudioDescriptorParser* mParser = new USBAudioDescriptorParser();
    // The parser reads the blocks for as long as it is bound; the transport frees its own at a stop.
    UCHAR* mDevice = nullptr;
    // Holds the whole descriptor block of the configuration, wTotalLength bytes, and not just its
    // header.
    UCHAR* mConfiguration = nullptr;
    ULONG mSelected = 0;
    // Storage behind the pointers that the two configuration getters return, so those pointers are
    // good only while this object lives.
    core::AudioConfiguration mAudio{};
    core::MidiConfiguration mMidi{};
};

// The device core's audio streamer as the profile sees it.
class EngineAudioStreamer final : public core::AudioStreamer
{
public:
    // Neither pointer is owned. The core is needed only to reach the parser's full records when a
    // configuration is applied.
    EngineAudioStreamer(::AudioStreamer* streamer, EngineDeviceCore* core) : mStreamer(streamer), mCore(core)
    {
    }
    ::AudioStreamer* Real() { return mStreamer; }

    LONG ApplyConfiguration(const core::AudioConfiguration& configuration, LONG rateIndex) override;
    LONG GetCurrentRateIndex(ULONG* configurationId) override
    {
        // The streamer reports the configuration id and the rate index together. The id goes
        // straight to the caller's variable and the index becomes the return value.
        LONG index = 0;
        mStreamer->GetCurrentSampleRate(configurationId, &index);
        return index;
    }
    void GetCurrentConfiguration(core::AudioConfiguration* configuration) override
    {
        AudioStreamerConfigurationContents r{};
        mStreamer->GetConfiguration(&r);
        Flatten(r, configuration);
    }
    void SetStartDelay(ULONG ms) override { mStreamer->SetStartDelay(ms); }
    bool IsAnyClientStreaming() override { return mStreamer->AnyClientStreaming(); }
    HRESULT ReadMatrixEntries(ULONG row, ULONG firstColumn, ULONG count, LONG64* gains) override
    {
        return mStreamer->ReadMatrixEntries(row, firstColumn, count, gains);
    }
    HRESULT WriteMatrixEntries(ULONG row, ULONG firstColumn, ULONG count, const LONG64* gains) override
    {
        return mStreamer->WriteMatrixEntries(row, firstColumn, count, gains);
    }
    HRESULT ReadCapturePeaks(ULONG levels[64]) override
    {
        // On input the count tells the streamer how much room there is. The caller must really
        // provide 64 entries, because an array parameter is only a pointer and the compiler does
        // not enforce the size.
        ULONG count = 64;
        // Zeroing first makes channels the streamer does not report read as silent, instead of
        // showing whatever the caller's array held.
        std::fill_n(levels, 64, 0u);
        return mStreamer->ReadCapturePeaks(levels, &count) < 0 ? E_FAIL : S_OK;
    }
    HRESULT ReadRenderPeaks(ULONG levels[64]) override
    {
        ULONG count = 64;
        std::fill_n(levels, 64, 0u);
        // A negative result becomes E_FAIL and every other value S_OK, so extra information in a
        // non-negative result does not reach the caller.
        return mStreamer->ReadRenderPeaks(levels, &count) < 0 ? E_FAIL : S_OK;
    }
    HRESULT GetAlwaysStream(bool* on) override { return mStreamer->GetAlwaysStream(on); }
    HRESULT SetAlwaysStream(bool on) override { return mStreamer->SetAlwaysStream(on); }

private:
    ::AudioStreamer* mStreamer;
    EngineDeviceCore* mCore;
    // A member rather than a local, because the record without channels must outlive the call that
    // applies it.
    AudioStreamerConfigurationContents mEmpty{};
};

class EngineMidiStreamer final : public core::MidiStreamer
{
public:
    EngineMidiStreamer(::MidiStreamer* streamer, EngineDeviceCore* core) : mStreamer(streamer), mCore(core) {}
    ::MidiStreamer* Real() { return mStreamer; }

    void SetupPorts(ULONG first, ULONG second) override { mStreamer->AllocatePorts(first, second); }
    NTSTATUS ApplyConfiguration(const core::MidiConfiguration& configuration) override;
    void GetConfiguration(core::MidiConfiguration* configuration) override
    {
        MidiStreamerConfigurationContents r{};
        mStreamer->GetConfiguration(&r);
        *configuration = Flatten(r);
    }

private:
    ::MidiStreamer* mStreamer;
    EngineDeviceCore* mCore;
};

// Gives the adapter the selection of the USB configuration, which the core keeps to itself.
class SelectingDeviceCore final : public ::DeviceCore
{
public:
    using ::DeviceCore::DeviceCore;
    NTSTATUS Select(USHORT audioControlInterface, ULONG64 tag)
    {
        return SelectConfiguration(audioControlInterface, tag);
    }
    // Guards the getters for the USB configuration and its record, which give null until a
    // configuration has been selected.
    bool IsConfigurationSelected() const { return mConfigurationSelected != 0; }
};

// The device core of one KS device. It is also the core's profile: it reaches the KS device's
// profile once that exists, for the endpoint records and the rate list.
class EngineDeviceCore final : public core::DeviceCore, public DeviceCoreProfile
{
public:
    // The core receives this object as its profile while the object is still under construction.
    // At that moment mAudio and mMidi do not exist yet, whereas mKsDevice and mProfile are already
    // set, so a profile lookup made that early has defined members to work with.
    explicit EngineDeviceCore(PKSDEVICE device)
        : mKsDevice(device), mCore(this), mAudio(mCore.GetAudioStreamer(), this),
          mMidi(mCore.GetMidiStreamer(), this)
    {
    }
    ~EngineDeviceCore() override = default;

    SelectingDeviceCore& Real() { return mCore; }
    // Null until the KS device has a profile and that profile has a configuration. The cast is
    // unchecked and relies on the configuration interface being an EngineParser, which holds for
    // those obtained from CreateDescriptorParser.
    EngineParser* Parser()
    {
        DeviceProfile* profile = Profile();
        return profile && profile->Configuration() ? static_cast<EngineParser*>(profile->Configuration())
                                                   : nullptr;
    }

    // core::DeviceCore.
    void Stop(ULONG reason) override { mCore.Stop(reason); }
    NTSTATUS SelectConfiguration(ULONG configuration, ULONG tag) override
    {
        // The last USB configuration first, before its audio control interface is known.
        if (configuration == 0x7FFFFFFF)
        {
            // This value is a marker and not an interface number. It is stored in the core as the
            // selected configuration before selecting, and 0 is passed as the interface, since
            // narrowing the marker to 16 bits would turn it into 0xFFFF.
            mCore.SetSelectedConfiguration(configuration);
            return mCore.Select(0, tag);
        }
        // Any other value is taken as the audio control interface number, of which the low 16 bits
        // are used. The stored configuration number is not touched on this path.
        return mCore.Select(static_cast<USHORT>(configuration), tag);
    }
    NTSTATUS ReadSampleRateRanges(ULONG* count, ULONG* rates, ULONG capacity) override
    {
        ULONG* list = nullptr;
        ULONG n = 0;
        *count = 0;
        // The core allocates the list and leaves it to the caller to free. The test below looks at
        // the pointer and not at the status, so a list that comes with a failure status is
        // released too.
        const NTSTATUS status = mCore.ReadSampleRateRanges(&list, &n);
        if (list)
        {
            *count = std::min(n, capacity);
            // Only what fits is copied, and count reports the number copied, not the number found:
            // 12 entries with a capacity of 8 give a count of 8. The status does not reveal the
            // cut.
            std::copy_n(list, *count, rates);
            // The tag is the core's buffer tag and not kCopyTag, because the core made this
            // allocation.
            ExFreePoolWithTag(list, ::DeviceCore::kBufferTag);
        }
        return status;
    }
    NTSTATUS Initialize(ULONG family, ULONG flags, ULONG audioControlInterface) override
    {
        return mCore.Initialize(family, flags, static_cast<USHORT>(audioControlInterface));
    }
    NTSTATUS SetRateIndex(LONG rateIndex) override
    {
        ULONG configurationId = 0;
        LONG current = 0;
        // A rate index is meaningful only within a configuration, so the id of the current one is
        // fetched to go with it. The current index comes along and is not used.
        mCore.GetAudioStreamer()->GetCurrentSampleRate(&configurationId, &current);
        return mCore.SetRateIndex(configurationId, rateIndex);
    }
    ULONG GetCurrentSampleRate() override { return mCore.GetCurrentSampleRate(); }
    void GetLatencyFrames(ULONG rate, ULONG* input, ULONG* output) override
    {
        mCore.GetLatencyFrames(rate, input, output);
    }
    bool IsHighSpeed() override { return mCore.IsHighSpeed(); }
    NTSTATUS GetStreamPresence(bool* hasAudio, bool* hasMidi) override
    {
        return mCore.GetStreamPresence(hasAudio, hasMidi);
    }
    ULONG GetCallbackDelay() override { return mCore.GetCallbackDelay(); }
    void SetCallbackDelay(ULONG delay) override { mCore.SetCallbackDelay(delay); }
    NTSTATUS ClassRequest(bool deviceToHost, UCHAR request, USHORT value, USHORT index, PVOID data,
                          ULONG length, ULONG* transferred) override
    {
        // The request is laid out byte by byte, low byte first, so it does not depend on structure
        // packing. Byte 0 holds the request, bytes 2 and 3 the value, bytes 4 and 5 the index. A
        // value of 0x0100 is stored as 00 01. Bytes not named here start as zero.
        UCHAR record[12] = {request,
                            0,
                            static_cast<UCHAR>(value),
                            static_cast<UCHAR>(value >> 8),
                            static_cast<UCHAR>(index),
                            static_cast<UCHAR>(index >> 8)};
        // The length fills bytes 8 to 11, low byte first: a length of 0x0102 is stored as 02 01 00
        // 00. Bytes 6 and 7 stay zero.
        for (int i = 0; i < 4; ++i)
            record[8 + i] = static_cast<UCHAR>(length >> (8 * i));
        *transferred = 0;
        // Reads allow a short transfer, so a device may answer with fewer bytes than asked for
        // without that counting as an error. The caller has to look at transferred to know how
        // much of data is filled.
        return mCore.Transport().ClassRequest(
            deviceToHost ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : USBD_TRANSFER_DIRECTION_OUT,
            record, data, transferred);
    }
    void SetSpyBit(LONG renderPort, ULONG bit, bool set) override
    {
        mCore.SetSpyBit(static_cast<ULONG>(renderPort), bit, set);
    }
    PVOID GetUsbConfiguration() override
    {
        return mCore.IsConfigurationSelected() ? mCore.GetUsbConfiguration(mCore.GetSelectedConfiguration())
                                               : nullptr;
    }
    // The opaque record is this object itself, and EngineParser::Initialize casts it back. It must
    // leave here as an EngineDeviceCore pointer: the class has two bases, and a pointer to one of
    // them could have a different address that the cast from void would not correct.
    PVOID GetUsbConfigurationRecord() override { return mCore.IsConfigurationSelected() ? this : nullptr; }
    core::AudioStreamer* GetAudioStreamer() override { return &mAudio; }
    // The MIDI adapter always exists as a member, even around a null streamer. The test is
    // therefore on the core's streamer, so that a device without one yields null here and then no
    // MIDI stream manager.
    core::MidiStreamer* GetMidiStreamer() override { return mCore.GetMidiStreamer() ? &mMidi : nullptr; }

    // DeviceCoreProfile.
    bool AcquireRemoveLock() override { return Link()->AcquireRemoveLock(); }
    void ReleaseRemoveLock() override { Link()->ReleaseRemoveLock(); }
    PDEVICE_OBJECT GetNextDeviceObject() override { return mKsDevice->NextDeviceObject; }
    CHAR GetNextStackSize() override
    {
        // An IRP sent to the next device needs as many stack locations as that device's StackSize.
        // With no device below, 1 is reported, so that the answer is still a usable size.
        return mKsDevice->NextDeviceObject ? mKsDevice->NextDeviceObject->StackSize : 1;
    }
    DevicePnpState GetPnpState() const override { return Link()->GetPnpState(); }
    PDEVICE_OBJECT GetFunctionalDeviceObject() override { return mKsDevice->FunctionalDeviceObject; }
    void GetEndpointRecord(ULONG tagOrRate, EndpointRecord* record) override
    {
        // The core can ask before the KS device has built its profile. It then gets a zeroed
        // record rather than one left unwritten.
        if (DeviceProfile* profile = Profile())
            profile->GetEndpointRecord(tagOrRate, record);
        else
            *record = {};
    }
    const EndpointRecord* GetDefaultEndpointRecord() override
    {
        // Static, so the returned address stays valid after the call. Callers get an empty record
        // and not null while there is no profile.
        static const EndpointRecord kNone{};
        DeviceProfile* profile = Profile();
        return profile ? profile->GetDefaultEndpointRecord() : &kNone;
    }
    bool ReadsRateFromHardware() override { return Profile() && Profile()->ReadsRateFromHardware(); }
    LONG GetCurrentRateIndex(ULONG* configurationId) override
    {
        return mAudio.GetCurrentRateIndex(configurationId);
    }
    ULONG FindRateIndex(ULONG rate, ULONG* configurationId, ULONG* nearestRate) override
    {
        // Without a profile there is no rate list to search. The rate asked for is then returned
        // as its own nearest, so 48000 gives index 0 and nearest rate 48000. The configuration id
        // is not written in that case, so the caller should set it beforehand.
        if (DeviceProfile* profile = Profile())
            return profile->FindRateIndex(rate, configurationId, nearestRate);
        *nearestRate = rate;
        return 0;
    }
    // Only devices that report their rate on an interrupt endpoint call this, and the product
    // is not one of them.
    NTSTATUS OnDeviceRate(ULONG) override { return STATUS_NOT_SUPPORTED; }
    ULONG GetStreamStartValue() override { return product::kStreamStartValue; }
    PCWSTR GetDriverRegistryPath() override { return ::GetDriverRegistryPath(); }

private:
    AVStreamDevice* Link() const { return AVStreamDevice::FromKsDevice(mKsDevice); }
    // Null while the KS device is still building its profile.
    DeviceProfile* Profile()
    {
        // Only a found profile is kept. While the lookup still gives null, each call tries again,
        // which lets this object be created before the profile and pick it up later without being
        // told.
        if (!mProfile)
            mProfile = Link() ? Link()->GetProfile() : nullptr;
        return mProfile;
    }

    PKSDEVICE mKsDevice;
    DeviceProfile* mProfile = nullptr;
    // Must stay declared before the two streamer adapters. Members are built in the order of
    // declaration, whatever the initializer list says, and both adapters take their streamers from
    // this core.
    SelectingDeviceCore mCore;
    EngineAudioStreamer mAudio;
    EngineMidiStreamer mMidi;
};

NTSTATUS EngineParser::Initialize(PVOID usbConfiguration, PVOID usbConfigurationRecord)
{
    // The record has to come from GetUsbConfigurationRecord and must not be null, which means that
    // a configuration has to be selected before the parser is initialized. A null configuration or
    // a missing device descriptor is answered with a failure status.
    auto* core = static_cast<EngineDeviceCore*>(usbConfigurationRecord);
    auto* configuration = static_cast<const USB_CONFIGURATION_DESCRIPTOR*>(usbConfiguration);
    const USB_DEVICE_DESCRIPTOR* device = core->Real().GetDeviceDescriptor();
    if (!device || !configuration)
        return STATUS_UNSUCCESSFUL;
    FreeCopies();
    mDevice = Copy(device, sizeof *device);
    // wTotalLength covers the configuration descriptor and all the interface, endpoint and class
    // descriptors that follow it. The size of the structure alone would copy only the header and
    // leave the parser nothing to walk.
    mConfiguration = Copy(configuration, configuration->wTotalLength);
    if (!mDevice || !mConfiguration)
    {
        // Either both copies exist or neither does. GetDeviceDescriptor then reports that there is
        // no descriptor.
        FreeCopies();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The parser is bound to the copies and not to the blocks received from the core, so they can
    // be freed at a stop without pulling data from under it.
    mParser->Initialize(mDevice, sizeof *device, mConfiguration, configuration->wTotalLength,
                        &core->Real().Transport(), kMidiNamingComposite, kSpyPorts, 0, nullptr);
    // A newly bound set of descriptors starts at its first driver configuration. An index kept
    // from an earlier binding might not exist in this one.
    mSelected = 0;
    return STATUS_SUCCESS;
}

// Looks for a full record to stand behind the flat one in three steps: the parser's selected
// configuration, then the one the streamer already runs, and last a version of the parser's record
// with its channels removed. Only the id decides the first two; other changes made to the flat
// record have no effect there.
LONG EngineAudioStreamer::ApplyConfiguration(const core::AudioConfiguration& configuration, LONG rateIndex)
{
    // The flat record has lost the per-rate arrays: apply the record it was read from.
    EngineParser* parser = mCore->Parser();
    const AudioStreamerConfigurationContents* real = parser ? parser->RealAudio() : nullptr;
    if (real && real->configurationId == configuration.configurationId)
        return mStreamer->ApplyConfiguration(*real, rateIndex);
    // Covers the time when the parser has moved on but the streamer has not. With the parser at id
    // 8 and the streamer still at 7, a request for 7 with a new rate index is answered from the
    // streamer's own record.
    AudioStreamerConfigurationContents current{};
    mStreamer->GetConfiguration(&current);
    if (current.configurationId == configuration.configurationId)
        return mStreamer->ApplyConfiguration(current, rateIndex);
    // A record without channels under an id of its own, as the profile installs when the ring
    // cannot be sized: the rates and limits stay those of the record it came from.
    const bool noChannels = configuration.renderHardwareChannels == 0 &&
                            configuration.captureHardwareChannels == 0 &&
                            configuration.renderGroupCount == 0 && configuration.captureGroupCount == 0;
    // An unknown id that does have channels is refused, because its per-rate data cannot be
    // recovered from the flat record. The parser's record is also required, since the rates and
    // buffer limits are taken from it.
    if (!noChannels || !real)
        return STATUS_INVALID_PARAMETER;
    AudioStreamerConfigurationContents empty = *real;
    empty.configurationId = configuration.configurationId;
    // Channel counts, channel lists and groups are cleared together for both directions, so that
    // no list is left describing channels the counts deny.
    empty.renderHardwareChannels = empty.captureHardwareChannels = 0;
    empty.renderChannels = empty.captureChannels = {};
    empty.renderGroups = empty.captureGroups = {};
    mEmpty = empty; // the streamer keeps reading the record it was given
    return mStreamer->ApplyConfiguration(mEmpty, rateIndex);
}

NTSTATUS EngineMidiStreamer::ApplyConfiguration(const core::MidiConfiguration& configuration)
{
    EngineParser* parser = mCore->Parser();
    const MidiStreamerConfigurationContents* real = parser ? parser->RealMidi() : nullptr;
    // Stricter than the audio side: only the configuration the parser has selected now can be
    // applied. There is no fallback to the streamer's current record and no variant without ports.
    if (!real || real->configurationId != configuration.configurationId)
        return STATUS_INVALID_PARAMETER;
    // Turns an HRESULT into an NTSTATUS. The particular failure code is lost, and callers see only
    // that the configuration was not taken.
    return SUCCEEDED(mStreamer->SetConfiguration(*real)) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// One ASIO client's connection: the real connection reports to this adapter, which reports on
// to the client with the seam's connection.
class AsioConnectionAdapter final : public core::AsioStreamConnection, public StreamClientOwner
{
public:
    AsioConnectionAdapter(::AudioStreamManager* manager, core::AsioConnectionOwner* owner)
        : mManager(manager), mOwner(owner)
    {
    }
    bool Create()
    {
        // The manager needs the owner when it makes the connection, so the adapter must exist
        // first. This is why creation is a separate step whose failure can be reported.
        mConnection = mManager->CreateAsioConnection(this);
        return mConnection != nullptr;
    }
    ::AsioStreamConnection* Real() { return mConnection; }

    HRESULT ConfigureChecked(const core::AudioConfiguration& configuration, ULONG blockFrames,
                             ULONG bytesPerSample, ULONG channelCount, ULONG firstChannel) override
    {
        AudioStreamerConfigurationContents current{};
        mManager->GetCurrentConfiguration(&current);
        // The configuration may have changed since the client read its copy. Comparing ids catches
        // that, and the client must read the current configuration before trying again. The full
        // current record is passed on, not the client's flat one.
        if (current.configurationId != configuration.configurationId)
            return E_FAIL;
        return mConnection->ConfigureChecked(current, blockFrames, bytesPerSample, channelCount,
                                             firstChannel);
    }
    HRESULT SetTargetBuffer(PVOID const* target, ULONG frames) override
    {
        return mConnection->SetTargetBuffer(target, frames);
    }
    bool NeedsBuffer() override { return mConnection->NeedsBuffer(); }
    HRESULT ProcessBlock(PVOID const* source) override { return mConnection->ProcessBlock(source); }
    ULONG GetBlockFrames() override { return mConnection->GetBlockFrames(); }
    bool IsActive() override { return mConnection->IsActive(); }
    void Slip(LONG frames) override { mConnection->Slip(frames); }
    void Lock() override { mConnection->Lock(); }
    void Unlock() override { mConnection->Unlock(); }

    // StreamClientOwner.
    void OnBlockDone(StreamClient*) override { mOwner->OnBlockDone(this); }
    void OnClientConfigurationChanged(StreamClient*, ULONG configurationId) override
    {
        mOwner->OnClientConfigurationChanged(this, configurationId);
    }
    void OnFlags(StreamClient*, ULONG flags) override { mOwner->OnFlags(this, flags); }
    // Stream events reach render clients only.
    void OnClientStreamEvent(ULONG) override {}

private:
    ::AudioStreamManager* mManager;
    // Not owned. It must stay alive until the connection is destroyed, because callbacks go to it
    // without a test for null.
    core::AsioConnectionOwner* mOwner;
    ::AsioStreamConnection* mConnection = nullptr;
};

// An audio pin's render client or capture connection: the real one reports to this adapter,
// which reports on to the pin.
class PinClientAdapter final : public core::PinStreamClient, public StreamClientOwner
{
public:
    PinClientAdapter(::AudioStreamManager* manager, bool capture, core::PinClientOwner* owner)
        : mManager(manager), mCapture(capture), mOwner(owner)
    {
    }
    bool Create()
    {
        // A capture connection is stored under both pointers and a render client only under
        // mClient. Calls common to both directions go through mClient, while a set mConnection
        // marks capture in the calls that differ.
        if (mCapture)
            mClient = mConnection = mManager->CreateCaptureConnection(this);
        else
            mClient = mManager->CreateRenderClient(this);
        return mClient != nullptr;
    }
    // Ends the real object only. It does not clear the pointers, so it is to be called once,
    // directly before the adapter is deleted.
    void Destroy()
    {
        if (mConnection)
            mManager->DestroyCaptureConnection(mConnection);
        else if (mClient)
            mManager->DestroyRenderClient(mClient);
    }
    StreamClient* Client() { return mClient; }
    StreamConnection* Connection() { return mConnection; }

    HRESULT Configure(const core::AudioConfiguration& configuration, ULONG blockFrames, ULONG bytesPerSample,
                      ULONG channelCount, ULONG firstChannel) override
    {
        AudioStreamerConfigurationContents current{};
        mManager->GetCurrentConfiguration(&current);
        // An outdated id is refused, as for an ASIO connection, and the pin has to pick up the
        // current configuration first.
        if (current.configurationId != configuration.configurationId)
            return E_FAIL;
        return mConnection ? mConnection->ConfigureChecked(current, blockFrames, bytesPerSample, channelCount,
                                                           firstChannel)
                           : mClient->Configure(current, blockFrames, bytesPerSample, channelCount, firstChannel);
    }
    HRESULT SetBuffer(PVOID buffer, ULONG frames) override
    {
        // Both calls take an array of buffer pointers, while a pin has a single buffer. The array
        // wraps that one pointer and lasts only for this call.
        void* const one[1] = {buffer};
        return mConnection ? mConnection->SetTargetBuffer(one, frames) : mClient->SetSourceBuffer(one, frames);
    }
    // This and the calls that follow need a client, so they are valid only after Create has
    // returned true.
    void Reset() override { mClient->Reset(); }
    ULONG GetBlockFrames() override { return mClient->GetBlockFrames(); }
    bool IsActive() override { return mClient->IsActive(); }
    void SetFirstChannel(ULONG firstChannel) override { mClient->SetPinParameter(firstChannel); }

    // StreamClientOwner.
    void OnBlockDone(StreamClient*) override { mOwner->OnBlockDone(); }
    void OnClientConfigurationChanged(StreamClient*, ULONG configurationId) override
    {
        mOwner->OnClientConfigurationChanged(configurationId);
    }
    void OnFlags(StreamClient*, ULONG flags) override { mOwner->OnFlags(flags); }
    void OnClientStreamEvent(ULONG code) override { mOwner->OnClientStreamEvent(code); }

private:
    ::AudioStreamManager* mManager;
    // Read only by Create. After that the direction is told by whether mConnection is set.
    bool mCapture;
    core::PinClientOwner* mOwner;
    StreamClient* mClient = nullptr;
    StreamConnection* mConnection = nullptr;
};

class EngineAudioStreamManager final : public core::AudioStreamManager, public AudioStreamManagerListener
{
public:
    explicit EngineAudioStreamManager(::AudioStreamer* streamer) : mManager(streamer)
    {
        // Registered here while mListener is still null. Events that arrive before the core sets
        // its own listener are dropped by the handlers below.
        mManager.SetListener(this);
    }
    // The body of a destructor runs before the members are destroyed, so the manager stops calling
    // this object before its own teardown begins.
    ~EngineAudioStreamManager() override { mManager.SetListener(nullptr); }

    // Null is allowed and turns reporting off, since both event handlers test for it.
    void SetListener(core::StreamManagerListener* listener) override { mListener = listener; }
    void GetCurrentConfiguration(core::AudioConfiguration* configuration) override
    {
        AudioStreamerConfigurationContents r{};
        mManager.GetCurrentConfiguration(&r);
        Flatten(r, configuration);
    }
    LONG ActiveClientCount() override { return mManager.GetActiveClientCount(); }
    NTSTATUS SetSampleRate(ULONG rateIndex) override
    {
        ULONG configurationId = 0;
        // The manager's result is only tested for zero, which means failure here. SelectSampleRate
        // makes the same call but returns the result itself. The configuration id is required by
        // the call and then discarded.
        return mManager.SetSampleRate(&configurationId, static_cast<LONG>(rateIndex)) ? STATUS_SUCCESS
                                                                                      : STATUS_UNSUCCESSFUL;
    }
    core::AsioStreamConnection* CreateAsioConnection(core::AsioConnectionOwner* owner) override
    {
        auto* adapter = new AsioConnectionAdapter(&mManager, owner);
        // When the manager makes no connection, the adapter is deleted and the caller gets null. A
        // returned adapter has to be given back through DestroyAsioConnection, which ends both
        // halves.
        if (!adapter->Create())
        {
            delete adapter;
            return nullptr;
        }
        return adapter;
    }
    void DestroyAsioConnection(core::AsioStreamConnection* connection) override
    {
        auto* adapter = static_cast<AsioConnectionAdapter*>(connection);
        // The real connection goes first because it holds the adapter as its owner. Deleting the
        // adapter first would leave that pointer dangling while the connection is being taken
        // down.
        mManager.DestroyAsioConnection(adapter->Real());
        delete adapter;
    }
    HRESULT SetConnectionActive(core::AsioStreamConnection* connection, bool active) override
    {
        const HRESULT hr = mManager.SetConnectionActive(Real(connection), active);
        // The manager can answer 1, which is S_FALSE and already a success. It is folded into S_OK
        // for callers that compare with S_OK exactly; all other results pass unchanged.
        return hr == 1 ? S_OK : hr;
    }
    void ResetConnection(core::AsioStreamConnection* connection) override
    {
        mManager.ResetConnection(Real(connection));
    }
    HRESULT QueryStreamerForClient(core::AsioStreamConnection* connection, ULONG frames) override
    {
        return mManager.QueryStreamerForClient(Real(connection), frames);
    }

    core::PinStreamClient* CreatePinClient(bool capture, core::PinClientOwner* owner) override
    {
        auto* adapter = new (std::nothrow) PinClientAdapter(&mManager, capture, owner);
        // Null has two causes here: the adapter could not be allocated, in which case the test is
        // skipped and null is returned below, or the manager refused the client.
        if (adapter && !adapter->Create())
        {
            delete adapter;
            return nullptr;
        }
        return adapter;
    }
    void DestroyPinClient(core::PinStreamClient* client) override
    {
        auto* adapter = static_cast<PinClientAdapter*>(client);
        // Has to precede the delete: the adapter's destructor does not release the real client,
        // and that client still reports to the adapter.
        adapter->Destroy();
        delete adapter;
    }
    HRESULT StartRenderClient(core::PinStreamClient* client) override
    {
        return mManager.StartRenderClient(static_cast<PinClientAdapter*>(client)->Client());
    }
    HRESULT StopRenderClient(core::PinStreamClient* client) override
    {
        return mManager.StopRenderClient(static_cast<PinClientAdapter*>(client)->Client());
    }
    HRESULT SetCaptureActive(core::PinStreamClient* client, bool active) override
    {
        StreamConnection* connection = static_cast<PinClientAdapter*>(client)->Connection();
        // A client made for rendering has no connection. It is refused here and is started and
        // stopped with StartRenderClient and StopRenderClient instead.
        if (!connection)
            return E_FAIL;
        const HRESULT hr = mManager.SetConnectionActive(connection, active);
        return hr == 1 ? S_OK : hr;
    }
    ULONG GetMinimumBlockFrames() override { return mManager.GetRateTableValue(); }
    ULONG SelectSampleRate(ULONG rateIndex) override
    {
        ULONG configurationId = 0;
        return mManager.SetSampleRate(&configurationId, static_cast<LONG>(rateIndex));
    }

    // AudioStreamManagerListener.
    void OnStreamEvent(ULONG code, ULONG argument) override
    {
        // The argument is reduced to whether it is nonzero, so a listener cannot tell 1 from 2.
        if (mListener)
            mListener->OnStreamEvent(code, argument != 0);
    }
    // Neither value is passed on. A listener that needs the new rate or configuration has to ask
    // for it.
    void OnSampleRateChanged(ULONG, ULONG) override
    {
        if (mListener)
            mListener->OnSampleRateChanged();
    }

private:
    // The cast is unchecked: the connection must be one that CreateAsioConnection returned, and it
    // must not be null.
    static ::AsioStreamConnection* Real(core::AsioStreamConnection* connection)
    {
        return static_cast<AsioConnectionAdapter*>(connection)->Real();
    }

    ::AudioStreamManager mManager;
    core::StreamManagerListener* mListener = nullptr;
};

// A MIDI pin's or client's connection: the real one reports to this adapter, which reports on to
// the owner with the seam's connection.
class MidiRenderAdapter final : public core::MidiRenderConnection, public ::MidiRenderClient
{
public:
    // The real connection is filled in after construction, because the manager wants the adapter
    // as its client before it can return a connection. Calls down to it are valid only once that
    // has happened.
    explicit MidiRenderAdapter(core::MidiRenderOwner* owner) : mOwner(owner) {}
    ::RenderConnection* real = nullptr;

    HRESULT Send(LONGLONG time, const UCHAR* bytes, ULONG length) override { return real->Send(time, bytes, length); }
    bool IsActive() override { return real->IsActive(); }
    void SetOwnerId(ULONG configurationId) override { real->SetOwnerId(configurationId); }

    // Passes up the buffer address just as the real connection reports it, so the owner can tell
    // which of its buffers is finished.
    void BufferDone(::RenderConnection*, const UCHAR* buffer) override { mOwner->OnMidiSent(this, buffer); }
    void ConfigurationChanged(::RenderConnection*, ULONG newId) override
    {
        mOwner->OnMidiConfigurationChanged(this, newId);
    }

private:
    core::MidiRenderOwner* mOwner;
};

class MidiCaptureAdapter final : public core::MidiCaptureConnection, public ::MidiCaptureClient
{
public:
    explicit MidiCaptureAdapter(core::MidiCaptureOwner* owner) : mOwner(owner) {}
    ::CaptureConnection* real = nullptr;

    LONG Read(LONGLONG* time, UCHAR* buffer, ULONG length, bool* complete) override
    {
        return real->Read(time, buffer, length, complete);
    }
    bool HasPendingEvents() override { return real->HasPendingEvents(); }
    bool IsActive() override { return real->IsActive(); }
    void SetOwnerId(ULONG configurationId) override { real->SetOwnerId(configurationId); }
    LONG ArrivalCount() override { return real->PostedEvents(); }

    LONG TakeEvent(::CaptureConnection*, LONGLONG time, const UCHAR* bytes, ULONG length, bool complete) override
    {
        // The owner's answer goes back to the real connection unchanged, so its meaning is settled
        // between those two and not here.
        return mOwner->OnMidiData(this, time, bytes, length, complete);
    }
    // This notice carries no data. The owner fetches the bytes with Read, whereas TakeEvent hands
    // them over directly.
    void DataAvailable(::CaptureConnection*) override { mOwner->OnMidiPending(this); }
    void ConfigurationChanged(::CaptureConnection*, ULONG newId) override
    {
        mOwner->OnMidiConfigurationChanged(this, newId);
    }

private:
    core::MidiCaptureOwner* mOwner;
};

class EngineMidiStreamManager final : public core::MidiStreamManager
{
public:
    explicit EngineMidiStreamManager(::MidiStreamer* streamer) : mManager(streamer) {}
    ::MidiStreamManager* Real() { return &mManager; }
    void GetConfiguration(core::MidiConfiguration* configuration) override
    {
        MidiStreamerConfigurationContents r{};
        mManager.GetConfiguration(&r);
        *configuration = Flatten(r);
    }

    core::MidiCaptureConnection* CreateCaptureConnection(core::MidiCaptureOwner* owner, ULONG port) override
    {
        auto* adapter = new (std::nothrow) MidiCaptureAdapter(owner);
        // The connection is stored as part of the test. If the port gives none, the adapter is
        // deleted and null is returned, the same result as when the adapter itself could not be
        // allocated.
        if (adapter && !(adapter->real = mManager.CreateCaptureConnection(adapter, port)))
        {
            delete adapter;
            return nullptr;
        }
        return adapter;
    }
    core::MidiRenderConnection* CreateRenderConnection(core::MidiRenderOwner* owner, ULONG port) override
    {
        auto* adapter = new (std::nothrow) MidiRenderAdapter(owner);
        // Works like the capture case, so a null result does not tell a lack of memory from a port
        // without a connection.
        if (adapter && !(adapter->real = mManager.CreateRenderConnection(adapter, port)))
        {
            delete adapter;
            return nullptr;
        }
        return adapter;
    }
    void DestroyCaptureConnection(core::MidiCaptureConnection* connection) override
    {
        auto* adapter = static_cast<MidiCaptureAdapter*>(connection);
        // A null connection stays null through the cast and is ignored, so cleanup code can call
        // this without knowing whether creation succeeded. The audio counterparts have no such
        // test.
        if (!adapter)
            return;
        // The connection is ended while its client still exists; the adapter follows.
        mManager.DestroyCaptureConnection(adapter->real);
        delete adapter;
    }
    void DestroyRenderConnection(core::MidiRenderConnection* connection) override
    {
        auto* adapter = static_cast<MidiRenderAdapter*>(connection);
        if (!adapter)
            return;
        // As for capture, the real connection must be gone before the client it reports to is
        // deleted.
        mManager.DestroyRenderConnection(adapter->real);
        delete adapter;
    }
    void SetCaptureActive(core::MidiCaptureConnection* connection, bool active) override
    {
        if (connection)
            mManager.SetCaptureActive(static_cast<MidiCaptureAdapter*>(connection)->real, active);
    }
    void StopRenderConnection(core::MidiRenderConnection* connection) override
    {
        if (connection)
            mManager.StopRenderConnection(static_cast<MidiRenderAdapter*>(connection)->real);
    }

private:
    ::MidiStreamManager mManager;
};
} // namespace

StreamingEngine::StreamingEngine(core::FilterFactories* filters) : mFilters(filters) {}

StreamingEngine::~StreamingEngine() = default;

core::DescriptorParser* StreamingEngine::CreateDescriptorParser()
{
    auto* parser = new EngineParser();
    // The outer object can exist while its inner parser does not. Returning null here spares the
    // callers from meeting a parser on which nearly every call would fail.
    if (!parser->Constructed())
    {
        delete parser;
        return nullptr;
    }
    return parser;
}

core::DeviceCore* StreamingEngine::CreateDeviceCore(PKSDEVICE device)
{
    // The KS device need not have its profile yet, because the core looks it up when it is first
    // needed. The caller owns the result.
    return new EngineDeviceCore(device);
}

core::AudioStreamManager* StreamingEngine::CreateAudioStreamManager(core::AudioStreamer* streamer)
{
    // The streamer must come from a device core made by this engine, since the cast to the adapter
    // is not checked. The manager is built on the real streamer, so later calls bypass the
    // streamer adapter.
    return streamer ? new EngineAudioStreamManager(static_cast<EngineAudioStreamer*>(streamer)->Real())
                    : nullptr;
}

core::MidiStreamManager* StreamingEngine::CreateMidiStreamManager(core::MidiStreamer* streamer)
{
    // Null is an expected input: a device core without a MIDI streamer returns null for it, and
    // that carries through to a null manager.
    return streamer ? new EngineMidiStreamManager(static_cast<EngineMidiStreamer*>(streamer)->Real())
                    : nullptr;
}

::MidiStreamManager* RealMidiStreamManager(core::MidiStreamManager* manager)
{
    // Checked at run time, unlike the casts above. A null manager, or one of a different class,
    // gives null instead of a wrong pointer, so callers must test the result.
    auto* made = dynamic_cast<EngineMidiStreamManager*>(manager);
    return made ? made->Real() : nullptr;
}
} // namespace engine
