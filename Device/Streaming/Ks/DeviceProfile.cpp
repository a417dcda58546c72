/*
 * Combines the descriptors of a USB audio and MIDI device with fixed product values and brings the
 * device core up with the result. Start is the main path: it selects a USB configuration, builds
 * and adjusts the audio and MIDI configurations, installs them in the streamers and then
 * initialises the core. The other methods answer from the parsed configuration or pass requests to
 * the core and its streamers, with a fallback or an error where one of these is absent.
 * Configuration ids change under a spin lock that is released before a streamer is called.
 */
#include "Device/Streaming/Ks/DeviceProfile.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
// Sizes an array on the kernel stack in SelectAudioControlInterface, 64 * 4 = 256 bytes, so it
// should stay small.
constexpr ULONG kRateRangeCapacity = 64;
// The only rate offered when the device's own ranges cannot be read or are empty.
constexpr ULONG kProfileDefaultRate = 44100;
// The device core clamps a configuration number past the end to the last one.
constexpr ULONG kLastUsbConfiguration = 0x7FFFFFFF;
// What the streamer answers when it could not size its rings for a configuration.
constexpr LONG kStreamerRingsNotSized = -3;
// Moves the id of the emptied configuration away from every id the parser hands out.
constexpr ULONG kEmptiedConfigurationIdStep = 0x7FFFFFFF;

// Frames to add to the latency the core reports. A rate missing from the table gets 2 ms worth of
// frames, rounded down: 48000 gives 96 and 44100 gives 88.
ULONG ExtraLatency(ULONG rate, bool input)
{
    for (auto& e : product::kExtraLatency)
        if (e.rate == rate)
            return input ? e.inputFrames : e.outputFrames;
    return 2 * rate / 1000;
}

// Rows and columns come from user mode and place the gains in the record: all of them must lie
// inside it before anything is read or written. A row the streamer refuses fails the whole, the
// others are still done.
template <typename RowOperation>
NTSTATUS ForEachMatrixRow(const control::GainMatrixRecord& record, RowOperation operation)
{
    // Copied first, so that the check and the loop work with the same four values whatever the
    // operation does to the record.
    const ULONG firstRow = record.firstRow, rowCount = record.rowCount;
    const ULONG firstColumn = record.firstColumn, columnCount = record.columnCount;
    // Summed in 64 bits, because a first row of 0xFFFFFFFF with a count of 2 would wrap to 1 in 32
    // bits and pass. A count of 0 inside the bounds succeeds without calling the operation.
    if (ULONG64{firstRow} + rowCount > control::kMatrixSize ||
        ULONG64{firstColumn} + columnCount > control::kMatrixSize)
        return STATUS_UNSUCCESSFUL;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG row = firstRow; row < firstRow + rowCount; ++row)
        if (FAILED(operation(row, firstColumn, columnCount)))
            status = STATUS_UNSUCCESSFUL;
    return status;
}
} // namespace

// Writes each id byte by byte, lowest byte first, between two fixed pieces of text: a vendorId of
// 0x1234 appears as 34120000. The result has 8 + 16 + 8 = 32 characters, so dest needs room for 33
// with the terminator; a shorter buffer gets a truncated string and a failure status.
NTSTATUS FormatDeviceIdText(PWSTR dest, size_t destCharacters, ULONG vendorId, ULONG productId)
{
    auto b = [](ULONG v, int i) { return static_cast<int>((v >> (8 * i)) & 0xFF); };
    return RtlStringCchPrintfW(dest, destCharacters, u"01020304%02X%02X%02X%02X%02X%02X%02X%02XDECAFBAD",
                               b(vendorId, 0), b(vendorId, 1), b(vendorId, 2), b(vendorId, 3),
                               b(productId, 0), b(productId, 1), b(productId, 2), b(productId, 3));
}

// ---- DeviceProfile ----------------------------------------------------------------------------------

DeviceProfile::DeviceProfile(ProfileDeviceLink* device, PCWSTR)
    : mDevice(device), mParser(core::GetStreamingCoreFactory()->CreateDescriptorParser()),
      mConfiguration(mParser ? mParser->GetConfigurationInterface() : nullptr),
      mPublisher(device, mConfiguration)
{
    // Guards the configuration ids and must be ready before ApplyStreamerConfiguration or
    // ApplyMidiConfiguration takes it. The initialisers above build on each other, so the class
    // has to declare mParser, mConfiguration and mPublisher in that order.
    KeInitializeSpinLock(&mConfigurationLock);
}

// The publisher was given mConfiguration, which came from the parser, so it is stopped before the
// parser is deleted. The rate list is freed with the same tag BuildRateList allocates it with.
DeviceProfile::~DeviceProfile()
{
    mPublisher.Stop();
    if (mRates)
        ExFreePoolWithTag(mRates, product::kHardTag);
    delete mParser;
}

// False also when no parser could be created. Code that runs only after a true answer may
// therefore use mParser and mConfiguration without a null test of its own.
bool DeviceProfile::HasAudio()
{
    return mConfiguration && mConfiguration->HasAudio();
}

bool DeviceProfile::HasMidi()
{
    return mConfiguration && mConfiguration->HasMidi();
}

// The listener is not owned: the destructor leaves it alone. Null turns notifications off, as both
// places that call it test for null.
void DeviceProfile::SetListener(ProfileListener* listener)
{
    mListener = listener;
}

NTSTATUS DeviceProfile::Prepare(PCM_RESOURCE_LIST)
{
    return STATUS_SUCCESS;
}

// Runs the whole bring-up once; a repeated call succeeds without work until Stop clears mStarted.
// The first failing result is kept and returned, and the core is started only if everything before
// it succeeded. A positive value such as the 1 from ApplyStreamerConfiguration still counts as
// success and can be the return value.
NTSTATUS DeviceProfile::Start()
{
    if (IsStarted())
        return STATUS_SUCCESS;
    PublishPinNames();
    NTSTATUS result = SelectLastConfiguration();
    if (NT_SUCCESS(result))
        result = BuildConfigurations();
    // Runs even after an earlier failure, and its status is not used. It has to come before the
    // streamer configuration is applied, because it builds the rate list whose length
    // ApplyStreamerConfiguration checks against.
    SelectAudioControlInterface();
    if (HasAudio())
        if (const core::AudioConfiguration* audio = mConfiguration->GetAudioConfiguration())
        {
            // An earlier failure (the MIDI configuration) stays the start's result.
            LONG applied = ApplyStreamerConfiguration(*audio, -1);
            if (NT_SUCCESS(result))
                result = applied;
        }
    if (!NT_SUCCESS(result))
        return result;
    // A core that did not come up is a failed start, not a started device.
    NTSTATUS status = StartDeviceCore();
    if (!NT_SUCCESS(status))
        return status;
    if (mListener)
        mListener->OnStartCompleted();
    // Set after the listener has run, so IsStarted still answers false inside OnStartCompleted.
    InterlockedExchange(&mStarted, 1);
    return result;
}

// Relies on a USB configuration having been selected, since BuildDriverConfigs reads it from the
// core. Channels are named only if the MIDI part succeeded or the device has none.
NTSTATUS DeviceProfile::BuildConfigurations()
{
    ClearCustomisationFlagA(0);
    BuildDriverConfigs();
    CustomiseFormats(mFlagB);
    NTSTATUS result = HasMidi() ? ConfigureMidi() : STATUS_SUCCESS;
    if (NT_SUCCESS(result) && HasAudio())
        NameChannels();
    return result;
}

// The flag is cleared first because CustomiseMidi refuses to set port names while it is nonzero. A
// device without a MIDI configuration record counts as success, whereas a record without a MIDI
// streamer to take it fails in ApplyMidiConfiguration.
NTSTATUS DeviceProfile::ConfigureMidi()
{
    ClearCustomisationFlagC(0);
    CustomiseMidi(mFlagC);
    ULONG first, second;
    GetMidiPortSetup(&first, &second);
    if (core::MidiStreamer* midi = GetMidiStreamer())
        midi->SetupPorts(first, second);
    const core::MidiConfiguration* configuration = mConfiguration->GetMidiConfiguration();
    return configuration ? ApplyMidiConfiguration(*configuration) : STATUS_SUCCESS;
}

// Clearing mFlagB here matters beyond the names: CustomiseClock, which Start reaches later through
// SelectAudioControlInterface, tests the same flag before it installs the product's rates.
void DeviceProfile::NameChannels()
{
    ClearCustomisationFlagB(0);
    CustomiseChannels(mFlagB);
    if (const core::AudioConfiguration* audio = mConfiguration->GetAudioConfiguration())
    {
        // Default names are built only for a direction that still has no channel information after
        // the product's names were set.
        if (audio->renderChannels.infoCount == 0)
            BuildDefaultChannelNames(true);
        if (audio->captureChannels.infoCount == 0)
            BuildDefaultChannelNames(false);
    }
}

// The start delay is handed to the streamer before the core is initialised. A missing streamer is
// skipped, but a missing core fails in InitializeDeviceCore, and each later step runs only if the
// one before it succeeded.
NTSTATUS DeviceProfile::StartDeviceCore()
{
    if (core::AudioStreamer* streamer = GetAudioStreamer())
        streamer->SetStartDelay(product::kStartDelayMs);
    NTSTATUS status = InitializeDeviceCore();
    if (NT_SUCCESS(status))
        status = ApplyInitialClock();
    if (NT_SUCCESS(status))
        status = FinishStart();
    return status;
}

// The core stops first and mStarted is cleared last, so IsStarted stays true until both the core
// and the publisher have been stopped. A later Start then runs in full.
void DeviceProfile::Stop(ULONG reason)
{
    if (core::DeviceCore* core = GetDeviceCore())
        core->Stop(reason);
    mPublisher.Stop();
    InterlockedExchange(&mStarted, 0);
}

bool DeviceProfile::IsStarted()
{
    // Comparing with 0 and exchanging for 0 never changes the value; it serves as an atomic read
    // with a full barrier.
    return InterlockedCompareExchange(&mStarted, 0, 0) != 0;
}

void DeviceProfile::GetFunctionFlags(ULONG* hasAudio, ULONG* hasMidi)
{
    if (mConfiguration && mConfiguration->IsValid())
    {
        *hasAudio = HasAudio() ? 1 : 0;
        *hasMidi = HasMidi() ? 1 : 0;
        return;
    }
    // Descriptors the parser could not read still leave the endpoints the core opened.
    bool audio = false, midi = false;
    core::DeviceCore* core = GetDeviceCore();
    // A query that fails may already have written one of the two, so both are reset.
    if (!core || !NT_SUCCESS(core->GetStreamPresence(&audio, &midi)))
        audio = midi = false;
    *hasAudio = audio ? 1 : 0;
    *hasMidi = midi ? 1 : 0;
}

void DeviceProfile::GetFormatPair(ULONG* first, ULONG* second)
{
    *first = product::kFormatPair[0];
    *second = product::kFormatPair[1];
}

void DeviceProfile::GetMidiPortSetup(ULONG* first, ULONG* second)
{
    *first = product::kMidiPortSetup[0];
    *second = product::kMidiPortSetup[1];
}

// Cleared first, so without a core or streamer the caller gets an empty configuration with a
// rateCount of 0. FindRateIndex, IsSampleRateSupported and ApplyInitialClock depend on that.
void DeviceProfile::GetStreamerConfiguration(core::AudioConfiguration* configuration)
{
    *configuration = {};
    if (core::AudioStreamer* streamer = GetAudioStreamer())
        streamer->GetCurrentConfiguration(configuration);
}

void DeviceProfile::GetMidiConfiguration(core::MidiConfiguration* configuration)
{
    *configuration = {};
    if (core::MidiStreamer* midi = GetMidiStreamer())
        midi->GetConfiguration(configuration);
}

ULONGLONG DeviceProfile::GetInterruptTime()
{
    return KeQueryInterruptTime();
}

// Falls back to the product's constant when the descriptors gave no valid configuration, as
// GetProductId does. A non-null mConfiguration implies a non-null mParser, because it was obtained
// from it.
ULONG DeviceProfile::GetVendorId()
{
    if (mConfiguration && mConfiguration->IsValid())
        return mParser->GetDeviceDescriptor().idVendor;
    return product::kDefaultVendorId;
}

ULONG DeviceProfile::GetProductId()
{
    if (mConfiguration && mConfiguration->IsValid())
        return mParser->GetDeviceDescriptor().idProduct;
    return product::kDefaultProductId;
}

PCWSTR DeviceProfile::GetProductNameWide()
{
    if (mConfiguration && mConfiguration->IsValid() && mConfiguration->GetProductName())
        return mConfiguration->GetProductName();
    return product::kProductNameWide;
}

PCSTR DeviceProfile::GetProductNameNarrow()
{
    return product::kProductNameNarrow;
}

ULONG DeviceProfile::GetDescriptionValue1()
{
    return 0;
}

ULONG DeviceProfile::GetDescriptionValue2()
{
    return 0;
}

// Both outputs are filled even when the call fails, using the 2 ms estimate: 48000 with 256 buffer
// frames gives 96 + 256 = 352 in each direction. On success the estimate is replaced by the core's
// figure plus the product's extra frames.
HRESULT DeviceProfile::GetLatencies(ULONG rate, ULONG bufferFrames, ULONG* inputFrames, ULONG* outputFrames)
{
    if (!HasAudio() || !GetDeviceCore())
    {
        *inputFrames = *outputFrames = 2 * rate / 1000 + bufferFrames;
        return E_FAIL;
    }
    ULONG deviceIn = 0, deviceOut = 0;
    GetDeviceCore()->GetLatencyFrames(rate, &deviceIn, &deviceOut);
    *inputFrames = deviceIn + ExtraLatency(rate, true) + bufferFrames;
    *outputFrames = deviceOut + ExtraLatency(rate, false) + bufferFrames;
    return S_OK;
}

ULONG DeviceProfile::GetCallbackDelay()
{
    return GetDeviceCore() ? GetDeviceCore()->GetCallbackDelay() : 0;
}

void DeviceProfile::SetCallbackDelay(ULONG delay)
{
    if (GetDeviceCore())
        GetDeviceCore()->SetCallbackDelay(delay);
}

NTSTATUS DeviceProfile::GetClockSource(ClockSourceRecord* record)
{
    *record = {0, 1, 0};
    return STATUS_SUCCESS;
}

// Only index 0 exists, and its record is all zeros. A device without audio answers
// STATUS_NOT_IMPLEMENTED whatever the index.
NTSTATUS DeviceProfile::GetClockRecord(ULONG index, UCHAR record[control::kClockRecordBytes])
{
    if (!HasAudio())
        return STATUS_NOT_IMPLEMENTED;
    if (index >= 1)
        return STATUS_UNSUCCESSFUL;
    std::memset(record, 0, control::kClockRecordBytes);
    return STATUS_SUCCESS;
}

// Any selection but 0 counts, including the temporary -1 in ApplyInitialClock. The answer limits
// IsSampleRateSupported to the current rate and decides whether PollClock does anything.
bool DeviceProfile::ReadsRateFromHardware()
{
    return mClockSelection != 0;
}

NTSTATUS DeviceProfile::GetClockSources(control::ClockSourceList* list)
{
    // Also supplies the terminator of the name, because the copy loop below stops one byte short
    // of the field and writes none itself.
    std::memset(list, 0, sizeof *list);
    list->count = 1;
    control::ClockSourceEntry& entry = list->entries[0];
    entry.isCurrentSource = mClockSelection == 0 ? 1 : 0;
    // The name is plain ASCII; the last byte stays the terminator.
    for (size_t i = 0; i + 1 < sizeof entry.name && product::kClockSourceName[i]; ++i)
        entry.name[i] = static_cast<char>(product::kClockSourceName[i]);
    return STATUS_SUCCESS;
}

// Switches nothing: it only confirms an index that is already selected. While mClockSelection
// holds -1, index 0 fails, which ApplyInitialClock makes use of.
NTSTATUS DeviceProfile::SelectClockSource(ULONG index)
{
    return static_cast<LONG64>(index) == mClockSelection ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

ULONG DeviceProfile::UpdateClockState()
{
    // A caller that finds another one inside returns the last stored state instead of waiting.
    if (InterlockedExchange(&mClockPollGuard, 1) != 0)
        return mClockState;
    // Only the internal clock exists, so the device is always locked to it.
    mClockState = 1;
    InterlockedExchange(&mClockPollGuard, 0);
    return mClockState;
}

ULONG DeviceProfile::GetClockState()
{
    return mClockState;
}

ULONG DeviceProfile::GetCurrentSampleRate()
{
    return GetDeviceCore() ? GetDeviceCore()->GetCurrentSampleRate() : 0;
}

// Without a streamer the result is -1 and the configuration id all ones, so neither looks like a
// real answer.
LONG DeviceProfile::GetCurrentRateIndex(ULONG* configurationId)
{
    *configurationId = 0xFFFFFFFF;
    core::AudioStreamer* streamer = GetAudioStreamer();
    return streamer ? streamer->GetCurrentRateIndex(configurationId) : -1;
}

bool DeviceProfile::IsSampleRateSupported(ULONG rate)
{
    core::AudioStreamer* streamer = GetAudioStreamer();
    // While a client streams, or the rate comes from the hardware, the rate cannot be chosen, so
    // only the one in use is accepted.
    if ((streamer && streamer->IsAnyClientStreaming()) || ReadsRateFromHardware())
        return rate == GetCurrentSampleRate();
    core::AudioConfiguration configuration;
    GetStreamerConfiguration(&configuration);
    return std::find(configuration.rates, configuration.rates + configuration.rateCount, rate) !=
           configuration.rates + configuration.rateCount;
}

// Finds the entry closest to rate in a list that must be in ascending order; rates outside the
// list are clamped to its ends. With 44100 and 48000, a request for 46000 lies 1900 above the one
// and 2000 below the other, so index 0 and 44100 come back.
ULONG DeviceProfile::FindRateIndex(ULONG rate, ULONG* configurationId, ULONG* nearestRate)
{
    core::AudioConfiguration configuration;
    GetStreamerConfiguration(&configuration);
    *configurationId = configuration.configurationId;
    const ULONG n = configuration.rateCount;
    const ULONG* rates = configuration.rates;
    ULONG index = 0;
    // With no list there is nothing to round to: the rate is returned as it came, with index 0.
    if (n == 0)
    {
        *nearestRate = rate;
        return 0;
    }
    if (rate <= rates[0])
        index = 0;
    else if (rate >= rates[n - 1])
        index = n - 1;
    else
    {
        for (ULONG i = 1; i < n; ++i)
        {
            if (rates[i - 1] == rate)
            {
                index = i - 1;
                break;
            }
            if (rates[i] >= rate)
            {
                // Equal distance goes to the lower rate.
                index = rates[i] - rate >= rate - rates[i - 1] ? i - 1 : i;
                break;
            }
        }
    }
    *nearestRate = rates[index];
    return index;
}

LONG DeviceProfile::GetBufferGranularity(ULONG rateIndex)
{
    return mConfiguration ? mConfiguration->GetBufferGranularity(rateIndex) : 0;
}

ULONG DeviceProfile::GetScratchFrames()
{
    return product::kScratchFrames;
}

// Splits the BCD device version into its digits: 0x1234 gives 1 * 10 + 2 = 12, then 3 and 4. A
// missing parser or a descriptor not marked valid gives zeros.
void DeviceProfile::GetVersionValues(ULONG values[4])
{
    core::DeviceDescriptorFields d =
        mParser ? mParser->GetDeviceDescriptor() : core::DeviceDescriptorFields{};
    ULONG bcd = d.valid ? d.bcdDevice : 0;
    values[0] = ((bcd >> 12) & 0xF) * 10 + ((bcd >> 8) & 0xF);
    values[1] = (bcd >> 4) & 0xF;
    values[2] = bcd & 0xF;
    values[3] = 0;
}

// The length comes from the request and goes to the core as it is, so data must hold
// request.length bytes. transferred is 0 if there is no core to ask.
NTSTATUS DeviceProfile::AuxTransfer(bool deviceToHost, const control::AuxRequest& request, PVOID data,
                                    ULONG* transferred)
{
    *transferred = 0;
    core::DeviceCore* core = GetDeviceCore();
    if (!core)
        return STATUS_UNSUCCESSFUL;
    return core->ClassRequest(deviceToHost, request.request, request.value, request.index, data,
                              request.length, transferred);
}

NTSTATUS DeviceProfile::AuxGet(const control::AuxRequest& request, PVOID data, ULONG* transferred)
{
    return AuxTransfer(true, request, data, transferred);
}

NTSTATUS DeviceProfile::AuxSet(const control::AuxRequest& request, PVOID data, ULONG* transferred)
{
    return AuxTransfer(false, request, data, transferred);
}

NTSTATUS DeviceProfile::OnDeviceRate(ULONG)
{
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceProfile::SetPinOption(ULONG)
{
    return STATUS_UNSUCCESSFUL;
}

UCHAR DeviceProfile::GetFlag()
{
    return mFlag;
}

ULONG DeviceProfile::GetStatusFlag()
{
    return GetDeviceCore() && GetDeviceCore()->IsHighSpeed() ? 1 : 0;
}

HRESULT DeviceProfile::SetSwitchValue(bool, USHORT)
{
    return E_FAIL;
}

HRESULT DeviceProfile::GetOption20(ULONG* value)
{
    *value = 0;
    return E_NOTIMPL;
}

NTSTATUS DeviceProfile::GetZeroBlock(PVOID buffer)
{
    std::memset(buffer, 0, control::kReservedBlockBytes);
    return STATUS_SUCCESS;
}

// Gains keep their absolute place in the record and are not packed: the entry for row 2, column 3
// is gains[2][3] even when the request starts there. The element address is formed only after
// ForEachMatrixRow has checked the bounds.
NTSTATUS DeviceProfile::ReadMatrix(control::GainMatrixRecord* record)
{
    core::AudioStreamer* streamer = GetAudioStreamer();
    return streamer ? ForEachMatrixRow(*record,
                                       [&](ULONG row, ULONG firstColumn, ULONG count) {
                                           return streamer->ReadMatrixEntries(
                                               row, firstColumn, count, &record->gains[row][firstColumn]);
                                       })
                    : STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceProfile::WriteMatrix(const control::GainMatrixRecord* record)
{
    core::AudioStreamer* streamer = GetAudioStreamer();
    return streamer ? ForEachMatrixRow(*record,
                                       [&](ULONG row, ULONG firstColumn, ULONG count) {
                                           return streamer->WriteMatrixEntries(
                                               row, firstColumn, count, &record->gains[row][firstColumn]);
                                       })
                    : STATUS_UNSUCCESSFUL;
}

// The array parameter is really a pointer, so the caller has to supply kLevelCount entries; the
// same goes for ReadRenderPeaks.
NTSTATUS DeviceProfile::ReadCapturePeaks(ULONG levels[control::kLevelCount])
{
    core::AudioStreamer* streamer = GetAudioStreamer();
    return streamer && SUCCEEDED(streamer->ReadCapturePeaks(levels)) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceProfile::ReadRenderPeaks(ULONG levels[control::kLevelCount])
{
    core::AudioStreamer* streamer = GetAudioStreamer();
    return streamer && SUCCEEDED(streamer->ReadRenderPeaks(levels)) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Reads as off whenever the streamer is missing, and the status tells that apart from a real off.
NTSTATUS DeviceProfile::GetAlwaysStream(bool* on)
{
    core::AudioStreamer* streamer = GetAudioStreamer();
    *on = false;
    return streamer && SUCCEEDED(streamer->GetAlwaysStream(on)) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceProfile::SetAlwaysStream(bool on)
{
    core::AudioStreamer* streamer = GetAudioStreamer();
    return streamer && SUCCEEDED(streamer->SetAlwaysStream(on)) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Hands out the profile's own array. BuildRateList frees it when it installs a new one, so the
// pointer must not be kept across a rebuild.
void DeviceProfile::GetRateList(ULONG* count, const ULONG** rates)
{
    *count = mRateCount;
    *rates = mRates;
}

// False only says that the device has no MIDI; a port number out of range changes nothing and
// still returns true.
bool DeviceProfile::MidiPortChanged(ULONG port, bool opened)
{
    if (!HasMidi())
        return false;
    if (port >= kMidiPortCount)
        return true;
    // Only the first open and the last close of a port reach the device core. A second open takes
    // the count from 1 to 2 and returns here, as does the first of two closes.
    if (opened ? InterlockedIncrement(&mMidiPortOpenCounts[port]) != 1
               : InterlockedDecrement(&mMidiPortOpenCounts[port]) != 0)
        return true;
    core::MidiConfiguration midi;
    GetMidiConfiguration(&midi);
    LONG target = -1;
    // Spy ports are the last renderCount capture ports, each paired with a render port. With 4
    // capture and 2 render ports, ports 0 and 1 give -1, port 2 gives 2 + 2 - 4 = 0 and port 3
    // gives 1.
    if (midi.hasSpyPorts)
    {
        LONG capture = static_cast<LONG>(midi.captureCount), render = static_cast<LONG>(midi.renderCount);
        LONG index = static_cast<LONG>(port);
        target = index < capture - render ? -1 : index + render - capture;
    }
    if (GetDeviceCore())
        GetDeviceCore()->SetSpyBit(target, port, opened);
    return true;
}

bool DeviceProfile::MidiPortOpened(ULONG port)
{
    return MidiPortChanged(port, true);
}

bool DeviceProfile::MidiPortClosed(ULONG port)
{
    return MidiPortChanged(port, false);
}

core::StreamingInterfaces DeviceProfile::GetInterfaceAltSettings(ULONG rate)
{
    return mParser ? mParser->GetStreamingInterfaces(rate) : core::StreamingInterfaces{-1, 0, -1, 0};
}

// Without an audio configuration the default record is copied whole. Otherwise the record starts
// cleared and receives only the interfaces that have a nonzero alternate setting.
void DeviceProfile::GetEndpointRecord(ULONG rate, EndpointRecord* record)
{
    *record = {};
    const core::AudioConfiguration* audio =
        mConfiguration ? mConfiguration->GetAudioConfiguration() : nullptr;
    if (!audio)
    {
        *record = *GetDefaultEndpointRecord();
        return;
    }
    core::StreamingInterfaces s = GetInterfaceAltSettings(rate);
    auto put = [&](LONG number, LONG alternate)
    {
        // The unsigned cast turns a missing interface, -1, into a huge number, so one comparison
        // keeps the index within 0 to 7.
        if (alternate != 0 && static_cast<ULONG>(number) < 8)
            record->alternateSetting[number] = static_cast<UCHAR>(alternate);
    };
    put(s.captureInterface, s.captureAlternate);
    put(s.renderInterface, s.renderAlternate);
    record->sampleBitDepth = mParser->GetSampleBitDepth();
    // The feedback flag is set only when no capture channel is usable. One group of 2 channels
    // with both skipped leaves usable at 0 and sets it; with one skipped, usable is 1 and it stays
    // clear. A device with no capture groups sets it too.
    if (mParser->HasFeedbackEndpoint())
    {
        ULONG64 total = 0, usable = 0;
        for (ULONG64 g = 0; g < audio->captureGroupCount; ++g)
        {
            const core::ChannelGroup& group = audio->captureGroups[g];
            // A group that would exceed the hardware channels ends the count and adds nothing, not
            // even in part.
            if (total + group.channelCount > audio->captureHardwareChannels)
                break;
            total += group.channelCount;
            usable += group.channelCount - group.skippedChannels;
        }
        if (usable == 0)
            record->feedbackEnabled = 1;
    }
}

const EndpointRecord* DeviceProfile::GetDefaultEndpointRecord()
{
    return &mDefaultEndpointRecord;
}

NTSTATUS DeviceProfile::SelectLastConfiguration()
{
    return GetDeviceCore() ? GetDeviceCore()->SelectConfiguration(kLastUsbConfiguration, mFlagB)
                           : STATUS_UNSUCCESSFUL;
}

// Needs both the USB configuration and its record from the core, so SelectLastConfiguration has to
// come first. Driver configuration 0 becomes the current one.
NTSTATUS DeviceProfile::BuildDriverConfigs()
{
    core::DeviceCore* core = GetDeviceCore();
    PVOID usb = core ? core->GetUsbConfiguration() : nullptr;
    PVOID record = core ? core->GetUsbConfigurationRecord() : nullptr;
    if (!usb || !record || !mConfiguration)
        return STATUS_UNSUCCESSFUL;
    mConfiguration->Initialize(usb, record);
    return mConfiguration->SelectDriverConfiguration(0);
}

NTSTATUS DeviceProfile::SelectAudioControlInterface()
{
    const bool audio = HasAudio();
    ULONG number = audio ? mParser->GetAudioControlInterfaceNumber() : 0;
    NTSTATUS status =
        GetDeviceCore() ? GetDeviceCore()->SelectConfiguration(number, mFlagB) : STATUS_UNSUCCESSFUL;
    if (!audio || !NT_SUCCESS(status))
        return status;
    // For these class versions the rates are asked from the device. A failed or empty answer is
    // replaced by a single rate, so the configuration is never given an empty list.
    if (mParser->GetAudioClassVersionOfKind(core::FunctionKind::Audio) > 1)
    {
        ULONG rates[kRateRangeCapacity];
        ULONG count = 0;
        if (!NT_SUCCESS(GetDeviceCore()->ReadSampleRateRanges(&count, rates, kRateRangeCapacity)) ||
            count == 0)
        {
            rates[0] = kProfileDefaultRate;
            count = 1;
        }
        // The reported count is limited to what the array can hold.
        mConfiguration->SetSampleRates(std::min(count, kRateRangeCapacity), rates);
    }
    // Must follow the rates set above, because the product's table replaces them when mFlagB is 0.
    // BuildRateList comes last so that it copies the final values.
    CustomiseClock(mFlagB);
    BuildRateList();
    return status;
}

// Copies the rates into an array owned by the profile, either from the current audio configuration
// or one by one through GetSampleRate. When the first source applies but there is no audio
// configuration, the count stays 0 and the list ends up empty.
NTSTATUS DeviceProfile::BuildRateList()
{
    if (!mConfiguration)
        return STATUS_UNSUCCESSFUL;
    ULONG count = 0;
    const ULONG* source = nullptr;
    const core::AudioConfiguration* audio = mConfiguration->GetAudioConfiguration();
    const bool fromConfiguration = mParser->GetAudioClassVersionOfKind(core::FunctionKind::Audio) > 1 ||
                                   mParser->GetConfigurationCount(core::FunctionKind::Audio) == 1;
    if (fromConfiguration && audio)
    {
        count = audio->rateCount;
        source = audio->rates;
    }
    else if (!fromConfiguration)
        count = mConfiguration->GetSampleRateCount();
    ULONG* rates = nullptr;
    if (count)
    {
        rates = static_cast<ULONG*>(
            ExAllocatePoolWithTag(NonPagedPool, count * sizeof(ULONG), product::kHardTag));
        // The old list has not been touched yet, so it stays in use when memory runs out.
        if (!rates)
            return STATUS_INSUFFICIENT_RESOURCES;
        for (ULONG i = 0; i < count; ++i)
            rates[i] = source ? source[i] : mConfiguration->GetSampleRate(i);
    }
    // The new array is complete before the old one is freed. With a count of 0, rates is null and
    // mRates is cleared.
    if (mRates)
        ExFreePoolWithTag(mRates, product::kHardTag);
    mRates = rates;
    mRateCount = count;
    return STATUS_SUCCESS;
}

NTSTATUS DeviceProfile::InitializeDeviceCore()
{
    ULONG number = HasAudio() ? mParser->GetAudioControlInterfaceNumber() : 0;
    return GetDeviceCore() ? GetDeviceCore()->Initialize(product::kDeviceFamily, 0, number)
                           : STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceProfile::ApplyInitialClock()
{
    core::AudioConfiguration configuration;
    GetStreamerConfiguration(&configuration);
    // Also the way out when there is no core or streamer, since the configuration is then empty.
    // Past this point a streamer exists to give the rate index.
    if (configuration.renderChannels.count == 0 && configuration.captureChannels.count == 0)
        return STATUS_SUCCESS;
    ULONG id;
    LONG index = GetCurrentRateIndex(&id);
    // No index matches -1, so SelectClockSource(0) as written above fails and the branch sends the
    // streamer's current rate index to the core. On success the selection goes from 0 to -1 and
    // back to 0; if the core refuses the index it stays 0. Either way the method ends on clock 0
    // and reports success.
    mClockSelection = -1;
    if (!NT_SUCCESS(SelectClockSource(0)))
    {
        mClockSelection = 0;
        if (GetDeviceCore() && NT_SUCCESS(GetDeviceCore()->SetRateIndex(index)))
        {
            mClockSelection = -1;
            if (!NT_SUCCESS(SelectClockSource(0)))
                mClockSelection = 0;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS DeviceProfile::FinishStart()
{
    return STATUS_SUCCESS;
}

namespace
{
// The only change allowed is from 1 to 0. Clearing a flag that is already 0 fails and leaves it at
// 0, so a repeated bring-up gets a failure status here, which the build steps ignore.
NTSTATUS ClearFlag(ULONG& flag, ULONG value)
{
    if (value == 0 && flag == 1)
    {
        flag = 0;
        return STATUS_SUCCESS;
    }
    return STATUS_UNSUCCESSFUL;
}
} // namespace

NTSTATUS DeviceProfile::ClearCustomisationFlagA(ULONG value)
{
    return ClearFlag(mFlagA, value);
}

NTSTATUS DeviceProfile::ClearCustomisationFlagB(ULONG value)
{
    return ClearFlag(mFlagB, value);
}

NTSTATUS DeviceProfile::ClearCustomisationFlagC(ULONG value)
{
    return ClearFlag(mFlagC, value);
}

ULONG DeviceProfile::GetDeviceFamily()
{
    return product::kDeviceFamily;
}

// Installs a configuration in the streamer unless it is already the current one. The return value
// mixes kinds: negative for failure, 1 for nothing to do, otherwise the streamer's own result.
LONG DeviceProfile::ApplyStreamerConfiguration(const core::AudioConfiguration& configuration, LONG rateIndex)
{
    // The list from BuildRateList must cover at least as many rates as the configuration has.
    if (configuration.rateCount > mRateCount)
        return E_INVALIDARG;
    core::AudioStreamer* streamer = GetAudioStreamer();
    if (!streamer)
        return E_FAIL;
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&mConfigurationLock, &lock);
    // Comparing and replacing the id under one hold of the lock means that of two callers with the
    // same configuration only one goes on to the streamer.
    if (static_cast<LONG>(configuration.configurationId) == mCurrentConfigurationId)
    {
        KeReleaseInStackQueuedSpinLock(&lock);
        return 1;
    }
    mPreviousConfigurationId = mCurrentConfigurationId;
    mCurrentConfigurationId = static_cast<LONG>(configuration.configurationId);
    KeReleaseInStackQueuedSpinLock(&lock);
    // The streamer waits for the device core: never under the spin lock.
    LONG result = streamer->ApplyConfiguration(configuration, rateIndex);
    // The streamer gets the same configuration without channels or groups instead. With the
    // original id 2, the emptied one is 2 + 0x7FFFFFFF = 0x80000001, and since that is stored as
    // current, a later attempt with id 2 is not turned away as already installed.
    if (result == kStreamerRingsNotSized)
    {
        core::AudioConfiguration empty = configuration;
        empty.configurationId = configuration.configurationId + kEmptiedConfigurationIdStep;
        empty.renderHardwareChannels = empty.captureHardwareChannels = 0;
        empty.renderChannels.count = empty.captureChannels.count = 0;
        empty.renderChannels.infoCount = empty.captureChannels.infoCount = 0;
        empty.renderGroupCount = empty.captureGroupCount = 0;
        streamer->ApplyConfiguration(empty, -1);
        KeAcquireInStackQueuedSpinLock(&mConfigurationLock, &lock);
        mCurrentConfigurationId = static_cast<LONG>(empty.configurationId);
        KeReleaseInStackQueuedSpinLock(&lock);
    }
    // result still holds the first attempt's value, so installing the emptied configuration does
    // not notify the listener.
    if (result >= 0 && mListener)
        mListener->OnConfigurationInstalled();
    return result;
}

// Only the id is stored under the lock; the streamer is called after its release. The publisher
// receives the vendor and product ids even if the streamer refuses the configuration.
NTSTATUS DeviceProfile::ApplyMidiConfiguration(const core::MidiConfiguration& configuration)
{
    core::MidiStreamer* midi = GetMidiStreamer();
    if (!midi)
        return STATUS_UNSUCCESSFUL;
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&mConfigurationLock, &lock);
    mMidiConfigurationId = static_cast<LONG>(configuration.configurationId);
    KeReleaseInStackQueuedSpinLock(&lock);
    NTSTATUS status = midi->ApplyConfiguration(configuration);
    mPublisher.SetIds(GetVendorId(), GetProductId());
    return status;
}

// Does nothing while clock 0 is selected.
void DeviceProfile::PollClock()
{
    if (ReadsRateFromHardware())
        UpdateClockState();
}

NTSTATUS DeviceProfile::SelectDriverConfiguration(ULONG count, const ULONG* index)
{
    // Exactly one index is accepted, and the test comes before index is read.
    if (count != 1 || !mConfiguration)
        return STATUS_INVALID_PARAMETER;
    return mConfiguration->SelectDriverConfiguration(*index);
}

// This setter and those after it pass their arguments to the parsed configuration and report a
// failure when there is none.
NTSTATUS DeviceProfile::SetSampleRates(ULONG count, const ULONG* rates)
{
    return mConfiguration ? mConfiguration->SetSampleRates(count, rates) : STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceProfile::SetMaxFramesPerPacket(ULONG count, const LONG* values)
{
    return mConfiguration ? mConfiguration->SetMaxFramesPerPacket(count, values) : STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceProfile::SetMinBufferFrames(ULONG count, const LONG* values)
{
    return mConfiguration ? mConfiguration->SetMinBufferFrames(count, values) : STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceProfile::SetBufferGranularity(ULONG count, const LONG* values)
{
    return mConfiguration ? mConfiguration->SetBufferGranularity(count, values) : STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceProfile::SetCaptureChannelNames(ULONG count, PCWSTR const* names)
{
    return mConfiguration ? mConfiguration->SetCaptureChannelNames(count, names) : STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceProfile::SetRenderChannelNames(ULONG count, PCWSTR const* names)
{
    return mConfiguration ? mConfiguration->SetRenderChannelNames(count, names) : STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceProfile::SetCaptureChannelTypes(ULONG count, const LONG* types)
{
    return mConfiguration ? mConfiguration->SetCaptureChannelTypes(count, types) : STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceProfile::SetRenderChannelTypes(ULONG count, const LONG* types)
{
    return mConfiguration ? mConfiguration->SetRenderChannelTypes(count, types) : STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceProfile::SetRenderGroups(ULONG count, const core::ChannelGroup* groups)
{
    return mConfiguration ? mConfiguration->SetRenderGroups(count, groups) : STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceProfile::SetCaptureGroups(ULONG count, const core::ChannelGroup* groups)
{
    return mConfiguration ? mConfiguration->SetCaptureGroups(count, groups) : STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceProfile::SetMaxBufferFrames(ULONG frames)
{
    return mConfiguration ? mConfiguration->SetMaxBufferFrames(frames) : STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceProfile::SetBufferThresholdFrames(ULONG frames)
{
    return mConfiguration ? mConfiguration->SetBufferThresholdFrames(frames) : STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceProfile::SetAuxiliaryValue(ULONG64 value)
{
    return mConfiguration ? mConfiguration->SetAuxiliaryValue(value) : STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceProfile::SetMidiRenderPortNames(ULONG count, PCWSTR const* names)
{
    return mConfiguration ? mConfiguration->SetMidiRenderPortNames(count, names) : STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceProfile::SetMidiCapturePortNames(ULONG count, PCWSTR const* names)
{
    return mConfiguration ? mConfiguration->SetMidiCapturePortNames(count, names) : STATUS_UNSUCCESSFUL;
}

// Unlike the status setters, this one and the two that follow answer 0 when there is no
// configuration.
ULONG DeviceProfile::SetMidiRenderGroupIds(ULONG count, const LONG* ids)
{
    return mConfiguration ? mConfiguration->SetMidiRenderGroupIds(count, ids) : 0;
}

ULONG DeviceProfile::SetMidiCaptureGroupIds(ULONG count, const LONG* ids)
{
    return mConfiguration ? mConfiguration->SetMidiCaptureGroupIds(count, ids) : 0;
}

ULONG DeviceProfile::SetMidiRenderMaxBytesPerSec(ULONG count, const LONG* values)
{
    return mConfiguration ? mConfiguration->SetMidiRenderMaxBytesPerSec(count, values) : 0;
}

NTSTATUS DeviceProfile::DisableMidiRenderPorts(ULONG count, const ULONG* indexes)
{
    return mConfiguration ? mConfiguration->DisableMidiRenderPorts(count, indexes) : STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceProfile::DisableMidiCapturePorts(ULONG count, const ULONG* indexes)
{
    return mConfiguration ? mConfiguration->DisableMidiCapturePorts(count, indexes) : STATUS_UNSUCCESSFUL;
}

NTSTATUS DeviceProfile::CustomiseFormats(ULONG flag)
{
    return flag ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

NTSTATUS DeviceProfile::CustomiseClock(ULONG flag)
{
    if (flag)
        return STATUS_UNSUCCESSFUL;
    // The four tables run in parallel, one entry per rate, and n is taken from kRates alone. A
    // rate added there needs a matching entry in each of the others, or the setters read past
    // their end.
    const ULONG n = static_cast<ULONG>(std::size(product::kRates));
    SetSampleRates(n, product::kRates);
    SetMaxFramesPerPacket(n, product::kMaxFramesPerPacket);
    SetMinBufferFrames(n, product::kMinBufferFrames);
    SetBufferGranularity(n, product::kBufferGranularity);
    return STATUS_SUCCESS;
}

// Runs before NameChannels looks for directions without channel information, so names set here
// take precedence over the default ones. The results of the setters are not passed on.
NTSTATUS DeviceProfile::CustomiseChannels(ULONG flag)
{
    if (flag)
        return STATUS_UNSUCCESSFUL;
    SetCaptureChannelNames(static_cast<ULONG>(std::size(product::kCaptureChannelNames)),
                           product::kCaptureChannelNames);
    SetRenderChannelNames(static_cast<ULONG>(std::size(product::kRenderChannelNames)),
                          product::kRenderChannelNames);
    SetMaxBufferFrames(product::kMaxBufferFrames);
    SetBufferThresholdFrames(product::kBufferThresholdFrames);
    return STATUS_SUCCESS;
}

NTSTATUS DeviceProfile::CustomiseMidi(ULONG flag)
{
    if (flag)
        return STATUS_UNSUCCESSFUL;
    // The count of 1 means that only the first name of each table is used.
    SetMidiRenderPortNames(1, product::kMidiRenderPortNames);
    SetMidiCapturePortNames(1, product::kMidiCapturePortNames);
    return STATUS_SUCCESS;
}

// Null without a core as well as without a streamer, so callers need one test for both.
core::AudioStreamer* DeviceProfile::GetAudioStreamer()
{
    return GetDeviceCore() ? GetDeviceCore()->GetAudioStreamer() : nullptr;
}

core::MidiStreamer* DeviceProfile::GetMidiStreamer()
{
    return GetDeviceCore() ? GetDeviceCore()->GetMidiStreamer() : nullptr;
}

// ---- UsbDeviceProfile -------------------------------------------------------------------------------

UsbDeviceProfile::UsbDeviceProfile(ProfileDeviceLink* device, PCWSTR registryPath)
    : DeviceProfile(device, registryPath),
      mCore(core::GetStreamingCoreFactory()->CreateDeviceCore(device->GetKsDevice()))
{
}

// This body runs before the base destructor, so the core is already gone when the base stops the
// publisher and deletes the parser. Nothing in ~DeviceProfile may use the core.
UsbDeviceProfile::~UsbDeviceProfile()
{
    delete mCore;
}
