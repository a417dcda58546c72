#include "Device/Streaming/Ks/DeviceProfile.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace product
{
// clang-format off
const PinName kPinNames[kPinNameCount] = {
    {{0x00000000, 0x0000, 0x0000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, u"INVALID"},
    {{0x6E7982E0, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Multichannel"},
    {{0x6E7982E1, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 1/2"},
    {{0x6E7982E2, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 3/4"},
    {{0x6E7982E3, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 5/6"},
    {{0x6E7982E4, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 7/8"},
    {{0x6E7982EC, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 9/10"},
    {{0x6E7982F0, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 01/02"},
    {{0x6E7982F1, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 03/04"},
    {{0x6E7982F2, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 05/06"},
    {{0x6E7982F3, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 07/08"},
    {{0x6E7982F4, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 09/10"},
    {{0x6E7982ED, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 11/12"},
    {{0x6E7982EE, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 13/14"},
    {{0x6E7982EF, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line 15/16"},
    {{0x6E7982F4, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x42}}, u"Line 17/18"},
    {{0x6E7982ED, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x42}}, u"Line 19/20"},
    {{0x6E7982EE, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x42}}, u"Line 21/22"},
    {{0x6E7982EF, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x42}}, u"Line 23/24"},
    {{0x6E7982E5, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"ADAT"},
    {{0x6E7982E6, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"S/PDIF"},
    {{0x6E7982E7, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Monitor"},
    {{0x6E7982E8, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"ADAT (1)"},
    {{0x6E7982E9, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"ADAT (2)"},
    {{0x6E7982EA, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"ADAT (3)"},
    {{0x6E7982EB, 0x055C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"ADAT (4)"},
    {{0x6E7982EB, 0x155C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Output"},
    {{0x6E7982EB, 0x255C, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Input"},
    {{0x6E7982E0, 0x2550, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Reamp Out 1/2"},
    {{0x6E7982E1, 0x2550, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Main Out 1/2"},
    {{0x6E7982E2, 0x2550, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Guitar In"},
    {{0x6E7982E3, 0x2550, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Mic In"},
    {{0x6E7982E4, 0x2550, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Rig In"},
    {{0x6E7982E5, 0x2550, 0x4684, {0x80, 0x8A, 0x6E, 0x48, 0x1F, 0x5F, 0xA0, 0x41}}, u"Line In"},
    {{0x39EFF344, 0xD8D4, 0x4385, {0x98, 0x13, 0x71, 0x8A, 0x92, 0xD5, 0x11, 0x89}}, u"Record (L/R)"},
    {{0x0885EC73, 0x1B81, 0x49AD, {0x9D, 0xD0, 0x41, 0x55, 0x1D, 0x61, 0x6E, 0xBC}}, u"Send 1 (L/R)"},
    {{0xD795CA2F, 0x8BB3, 0x423A, {0x87, 0x0D, 0xCE, 0xAE, 0xF1, 0x51, 0x61, 0x5A}}, u"Send 2 (L/R)"},
    {{0x42232687, 0x5326, 0x49C4, {0x81, 0x44, 0xAD, 0xDF, 0x68, 0x66, 0xB3, 0xF5}}, u"Deck 1 (L/R)"},
    {{0x0C2ED73E, 0x5BB9, 0x4460, {0x98, 0x6F, 0xC6, 0x13, 0x79, 0x6E, 0xBA, 0xD8}}, u"Deck 2 (L/R)"},
    {{0xCC8F33A2, 0x1391, 0x4B1F, {0xA3, 0xD0, 0xE9, 0xC3, 0xD2, 0x0B, 0xCF, 0xD0}}, u"Deck 3 (L/R)"},
    {{0x5F2D3BB5, 0xBE7F, 0x4E34, {0x8F, 0x77, 0x47, 0xDC, 0x6E, 0x86, 0xE9, 0x15}}, u"Deck 4 (L/R)"},
    {{0xBA443F9A, 0xA3AF, 0x4B77, {0xA1, 0x58, 0x13, 0x46, 0x04, 0x86, 0xE4, 0x71}}, u"Sampler (L/R)"},
    {{0xB6A82F7E, 0xB01A, 0x4690, {0x97, 0x2D, 0xA6, 0x0B, 0x07, 0x36, 0xF4, 0x06}}, u"Return (L/R)"},
    {{0x429141E4, 0x794E, 0x439C, {0xB5, 0x60, 0x6B, 0x55, 0xC4, 0xA5, 0x69, 0xB9}}, u"MICROPHONE"},
    {{0x420818DD, 0x7BCE, 0x4026, {0x8D, 0x69, 0x1A, 0x07, 0xEA, 0x01, 0xCA, 0xB3}}, u"MAIN / SPEAKERS"},
    {{0x9A201529, 0x769D, 0x454A, {0x93, 0xC2, 0x69, 0xD0, 0x92, 0x1E, 0x68, 0x67}}, u"HEADPHONE"},
};
// clang-format on
} // namespace product

namespace
{
constexpr ULONG kMidiPortCount = 16;
constexpr ULONG kRateRangeCapacity = 64;
constexpr ULONG kDefaultRate = 44100;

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
    const ULONG firstRow = record.firstRow, rowCount = record.rowCount;
    const ULONG firstColumn = record.firstColumn, columnCount = record.columnCount;
    if (ULONG64{firstRow} + rowCount > control::kMatrixSize ||
        ULONG64{firstColumn} + columnCount > control::kMatrixSize)
        return STATUS_UNSUCCESSFUL;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG row = firstRow; row < firstRow + rowCount; ++row)
        if (FAILED(operation(row, firstColumn, columnCount)))
            status = STATUS_UNSUCCESSFUL;
    return status;
}

ULONG ChannelNameCount(bool render)
{
    return render ? static_cast<ULONG>(std::size(product::kRenderChannelNames))
                  : static_cast<ULONG>(std::size(product::kCaptureChannelNames));
}
} // namespace

NTSTATUS FormatDeviceIdText(PWSTR dest, size_t destCharacters, ULONG vendorId, ULONG productId)
{
    auto b = [](ULONG v, int i) { return static_cast<int>((v >> (8 * i)) & 0xFF); };
    return RtlStringCchPrintfW(dest, destCharacters, u"01020304%02X%02X%02X%02X%02X%02X%02X%02XDECAFBAD",
                               b(vendorId, 0), b(vendorId, 1), b(vendorId, 2), b(vendorId, 3),
                               b(productId, 0), b(productId, 1), b(productId, 2), b(productId, 3));
}

NTSTATUS FormatGuidText(PWSTR dest, size_t destCharacters, const GUID& g)
{
    return RtlStringCchPrintfW(dest, destCharacters, u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                               g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                               g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

// ---- MidiPortPublisher ------------------------------------------------------------------------------

MidiPortPublisher::MidiPortPublisher(ProfileDeviceLink* device, core::ConfigurationInterface* configuration)
    : mTimer(device, kPeriodMs, TimerCallback, this), mConfiguration(configuration)
{
}

MidiPortPublisher::~MidiPortPublisher()
{
    mTimer.Cancel();
}

bool MidiPortPublisher::HasMidi()
{
    return mConfiguration && mConfiguration->HasMidi();
}

void MidiPortPublisher::TimerCallback(PVOID self)
{
    static_cast<MidiPortPublisher*>(self)->OnTimer();
}

void MidiPortPublisher::SetIds(ULONG vendorId, ULONG productId)
{
    mVendorId = vendorId;
    mProductId = productId;
    if (HasMidi())
        mTimer.Start(kPeriodMs);
}

void MidiPortPublisher::OnTimer()
{
    if (!mDone)
        Publish();
    if (mDone)
        mTimer.Cancel();
}

void MidiPortPublisher::Stop()
{
    if (HasMidi())
        mTimer.Cancel();
}

NTSTATUS MidiPortPublisher::Publish()
{
    WCHAR id[40];
    FormatDeviceIdText(id, std::size(id), mVendorId, mProductId);
    WCHAR key[256] = {};
    RtlStringCchCopyW(key, std::size(key), u"\\Registry\\Machine\\");
    RtlStringCchCatW(key, std::size(key), product::kPackageKeyBelowSoftware);
    RtlStringCchCatW(key, std::size(key), u"\\");
    RtlStringCchCatW(key, std::size(key), product::kPackageGuidText);
    RtlStringCchCatW(key, std::size(key), u"\\");
    RtlStringCchCatW(key, std::size(key), id);

    UNICODE_STRING name;
    RtlInitUnicodeString(&name, key);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    HANDLE handle = nullptr;
    NTSTATUS status =
        ZwCreateKey(&handle, KEY_SET_VALUE, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
    if (!NT_SUCCESS(status))
        return status;

    const core::MidiConfiguration* midi = mConfiguration ? mConfiguration->GetMidiConfiguration() : nullptr;
    ULONG count = midi ? midi->renderCount : 0;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, u"MidiRenderPortCount");
    status = ZwSetValueKey(handle, &valueName, 0, REG_DWORD, &count, sizeof count);
    for (ULONG i = 0; i < count && NT_SUCCESS(status); ++i)
    {
        WCHAR portValue[32];
        RtlStringCchPrintfW(portValue, std::size(portValue), u"%s%d", u"RenderPort", static_cast<int>(i));
        RtlInitUnicodeString(&valueName, portValue);
        PCWSTR portName = midi->renderNames[i] ? midi->renderNames[i] : u"";
        status = ZwSetValueKey(handle, &valueName, 0, REG_SZ, const_cast<PWSTR>(portName),
                               static_cast<ULONG>((WcsLen(portName) + 1) * sizeof(WCHAR)));
    }
    ZwClose(handle);
    mDone = NT_SUCCESS(status);
    return status;
}

// ---- DeviceProfile ----------------------------------------------------------------------------------

DeviceProfile::DeviceProfile(ProfileDeviceLink* device, PCWSTR)
    : mDevice(device), mParser(core::GetStreamingCoreFactory()->CreateDescriptorParser()),
      mConfiguration(mParser ? mParser->GetConfigurationInterface() : nullptr),
      mPublisher(device, mConfiguration)
{
    KeInitializeSpinLock(&mConfigurationLock);
}

DeviceProfile::~DeviceProfile()
{
    mPublisher.Stop();
    if (mRates)
        ExFreePoolWithTag(mRates, product::kHardTag);
    delete mParser;
}

bool DeviceProfile::HasAudio()
{
    return mConfiguration && mConfiguration->HasAudio();
}

bool DeviceProfile::HasMidi()
{
    return mConfiguration && mConfiguration->HasMidi();
}

void DeviceProfile::SetListener(ProfileListener* listener)
{
    mListener = listener;
}

NTSTATUS DeviceProfile::Prepare(PCM_RESOURCE_LIST)
{
    return STATUS_SUCCESS;
}

NTSTATUS DeviceProfile::Start()
{
    if (mStarted)
        return STATUS_SUCCESS;
    PublishPinNames();
    NTSTATUS result = SelectLastConfiguration();
    if (NT_SUCCESS(result))
    {
        ClearCustomisationFlagA(0);
        BuildDriverConfigs();
        CustomiseFormats(mFlagB);
        if (HasMidi())
        {
            ClearCustomisationFlagC(0);
            CustomiseMidi(mFlagC);
            ULONG first, second;
            GetMidiPortSetup(&first, &second);
            if (core::MidiStreamer* midi = GetMidiStreamer())
                midi->SetupPorts(first, second);
            if (const core::MidiConfiguration* configuration = mConfiguration->GetMidiConfiguration())
            {
                NTSTATUS status = ApplyMidiConfiguration(*configuration);
                if (!NT_SUCCESS(status))
                    result = status;
            }
        }
        if (NT_SUCCESS(result) && HasAudio())
        {
            ClearCustomisationFlagB(0);
            CustomiseChannels(mFlagB);
            if (const core::AudioConfiguration* audio = mConfiguration->GetAudioConfiguration())
            {
                if (audio->renderChannels.infoCount == 0)
                    BuildDefaultChannelNames(true);
                if (audio->captureChannels.infoCount == 0)
                    BuildDefaultChannelNames(false);
            }
        }
    }
    SelectAudioControlInterface();
    if (HasAudio())
    {
        if (const core::AudioConfiguration* audio = mConfiguration->GetAudioConfiguration())
        {
            // An earlier failure (the MIDI configuration) stays the start's result.
            LONG applied = ApplyStreamerConfiguration(*audio, -1);
            if (NT_SUCCESS(result))
                result = applied;
        }
    }
    if (NT_SUCCESS(result))
    {
        if (core::AudioStreamer* streamer = GetAudioStreamer())
            streamer->SetStartDelay(product::kStartDelayMs);
        // A core that did not come up is a failed start, not a started device.
        NTSTATUS status = InitializeDeviceCore();
        if (NT_SUCCESS(status))
            status = ApplyInitialClock();
        if (NT_SUCCESS(status))
            status = FinishStart();
        if (!NT_SUCCESS(status))
            return status;
        if (mListener)
            mListener->OnStartCompleted();
        mStarted = true;
    }
    return result;
}

void DeviceProfile::Stop(ULONG reason)
{
    if (core::DeviceCore* core = GetDeviceCore())
        core->Stop(reason);
    mPublisher.Stop();
    mStarted = false;
}

bool DeviceProfile::IsStarted()
{
    return mStarted;
}

void DeviceProfile::GetFunctionFlags(ULONG* hasAudio, ULONG* hasMidi)
{
    *hasAudio = HasAudio() ? 1 : 0;
    *hasMidi = HasMidi() ? 1 : 0;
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

NTSTATUS DeviceProfile::GetClockRecord(ULONG index, UCHAR record[16])
{
    if (!HasAudio())
        return STATUS_NOT_IMPLEMENTED;
    if (index >= 1)
        return STATUS_UNSUCCESSFUL;
    std::memset(record, 0, 16);
    return STATUS_SUCCESS;
}

bool DeviceProfile::ReadsRateFromHardware()
{
    return mClockSelection != 0;
}

NTSTATUS DeviceProfile::GetClockSources(control::ClockSourceList* list)
{
    std::memset(list, 0, sizeof *list);
    list->count = 1;
    control::ClockSourceEntry& entry = list->entries[0];
    entry.isCurrentSource = mClockSelection == 0 ? 1 : 0;
    // The name is plain ASCII; the last byte stays the terminator.
    for (size_t i = 0; i + 1 < sizeof entry.name && product::kClockSourceName[i]; ++i)
        entry.name[i] = static_cast<char>(product::kClockSourceName[i]);
    return STATUS_SUCCESS;
}

NTSTATUS DeviceProfile::SelectClockSource(ULONG index)
{
    return static_cast<LONG64>(index) == mClockSelection ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

ULONG DeviceProfile::UpdateClockState()
{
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

LONG DeviceProfile::GetCurrentRateIndex(ULONG* configurationId)
{
    *configurationId = 0xFFFFFFFF;
    core::AudioStreamer* streamer = GetAudioStreamer();
    return streamer ? streamer->GetCurrentRateIndex(configurationId) : -1;
}

bool DeviceProfile::IsSampleRateSupported(ULONG rate)
{
    core::AudioStreamer* streamer = GetAudioStreamer();
    if ((streamer && streamer->IsAnyClientStreaming()) || ReadsRateFromHardware())
        return rate == GetCurrentSampleRate();
    core::AudioConfiguration configuration;
    GetStreamerConfiguration(&configuration);
    return std::find(configuration.rates, configuration.rates + configuration.rateCount, rate) !=
           configuration.rates + configuration.rateCount;
}

ULONG DeviceProfile::FindRateIndex(ULONG rate, ULONG* configurationId, ULONG* nearestRate)
{
    core::AudioConfiguration configuration;
    GetStreamerConfiguration(&configuration);
    *configurationId = configuration.configurationId;
    const ULONG n = configuration.rateCount;
    const ULONG* rates = configuration.rates;
    ULONG index = 0;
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

NTSTATUS DeviceProfile::AuxTransfer(bool deviceToHost, const control::AuxRequest& request, PVOID data)
{
    core::DeviceCore* core = GetDeviceCore();
    if (!core)
        return STATUS_UNSUCCESSFUL;
    return core->ClassRequest(deviceToHost, request.request, request.value, request.index, data,
                              request.length);
}

NTSTATUS DeviceProfile::AuxGet(const control::AuxRequest& request, PVOID data)
{
    return AuxTransfer(true, request, data);
}

NTSTATUS DeviceProfile::AuxSet(const control::AuxRequest& request, PVOID data)
{
    return AuxTransfer(false, request, data);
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
    std::memset(buffer, 0, 1024);
    return STATUS_SUCCESS;
}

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

void DeviceProfile::GetRateList(ULONG* count, const ULONG** rates)
{
    *count = mRateCount;
    *rates = mRates;
}

bool DeviceProfile::MidiPortChanged(ULONG port, bool opened)
{
    if (!HasMidi())
        return false;
    if (port >= kMidiPortCount)
        return true;
    if (opened ? InterlockedIncrement(&mMidiPortOpenCounts[port]) != 1
               : InterlockedDecrement(&mMidiPortOpenCounts[port]) != 0)
        return true;
    core::MidiConfiguration midi;
    GetMidiConfiguration(&midi);
    LONG target = -1;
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
        if (alternate != 0 && static_cast<ULONG>(number) < 8)
            record->alternateSetting[number] = static_cast<UCHAR>(alternate);
    };
    put(s.captureInterface, s.captureAlternate);
    put(s.renderInterface, s.renderAlternate);
    record->sampleBitDepth = mParser->GetSampleBitDepth();
    if (mParser->HasFeedbackEndpoint())
    {
        ULONG64 total = 0, usable = 0;
        for (ULONG64 g = 0; g < audio->captureGroupCount; ++g)
        {
            const core::ChannelGroup& group = audio->captureGroups[g];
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
    return GetDeviceCore() ? GetDeviceCore()->SelectConfiguration(0x7FFFFFFF, mFlagB) : STATUS_UNSUCCESSFUL;
}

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
    if (mParser->GetAudioClassVersionOfKind(core::FunctionKind::Audio) > 1)
    {
        ULONG rates[kRateRangeCapacity];
        ULONG count = 0;
        if (!NT_SUCCESS(GetDeviceCore()->ReadSampleRateRanges(&count, rates, kRateRangeCapacity)) ||
            count == 0)
        {
            rates[0] = kDefaultRate;
            count = 1;
        }
        mConfiguration->SetSampleRates(std::min(count, kRateRangeCapacity), rates);
    }
    CustomiseClock(mFlagB);
    BuildRateList();
    return status;
}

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
        if (!rates)
            return STATUS_INSUFFICIENT_RESOURCES;
        for (ULONG i = 0; i < count; ++i)
            rates[i] = source ? source[i] : mConfiguration->GetSampleRate(i);
    }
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
    if (configuration.renderChannels.count == 0 && configuration.captureChannels.count == 0)
        return STATUS_SUCCESS;
    ULONG id;
    LONG index = GetCurrentRateIndex(&id);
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

LONG DeviceProfile::ApplyStreamerConfiguration(const core::AudioConfiguration& configuration, LONG rateIndex)
{
    if (configuration.rateCount > mRateCount)
        return E_INVALIDARG;
    core::AudioStreamer* streamer = GetAudioStreamer();
    if (!streamer)
        return E_FAIL;
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&mConfigurationLock, &lock);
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
    if (result == -3)
    {
        core::AudioConfiguration empty = configuration;
        empty.configurationId = configuration.configurationId + 0x7FFFFFFFu;
        empty.renderHardwareChannels = empty.captureHardwareChannels = 0;
        empty.renderChannels.count = empty.captureChannels.count = 0;
        empty.renderChannels.infoCount = empty.captureChannels.infoCount = 0;
        empty.renderGroupCount = empty.captureGroupCount = 0;
        streamer->ApplyConfiguration(empty, -1);
        KeAcquireInStackQueuedSpinLock(&mConfigurationLock, &lock);
        mCurrentConfigurationId = static_cast<LONG>(empty.configurationId);
        KeReleaseInStackQueuedSpinLock(&lock);
    }
    if (result >= 0 && mListener)
        mListener->OnConfigurationInstalled();
    return result;
}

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

void DeviceProfile::PollClock()
{
    if (ReadsRateFromHardware())
        UpdateClockState();
}

void DeviceProfile::PublishPinNames()
{
    for (ULONG i = 1; i < product::kPinNameCount; ++i)
    {
        WCHAR path[64] = u"\\MediaCategories\\";
        WCHAR guid[40];
        FormatGuidText(guid, std::size(guid), product::kPinNames[i].id);
        RtlStringCchCatW(path, std::size(path), guid);
        PCWSTR name = product::kPinNames[i].name;
        RtlWriteRegistryValue(RTL_REGISTRY_CONTROL, path, u"Name", REG_SZ, const_cast<PWSTR>(name),
                              static_cast<ULONG>((WcsLen(name) + 1) * sizeof(WCHAR)));
        ULONG display = 0;
        RtlWriteRegistryValue(RTL_REGISTRY_CONTROL, path, u"Display", REG_BINARY, &display, sizeof display);
    }
}

NTSTATUS DeviceProfile::SelectDriverConfiguration(ULONG count, const ULONG* index)
{
    if (count != 1 || !mConfiguration)
        return STATUS_INVALID_PARAMETER;
    return mConfiguration->SelectDriverConfiguration(*index);
}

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

NTSTATUS DeviceProfile::DescribeCaptureChannels(ULONG, const ULONG* nameIndexes, ULONG count)
{
    return DescribeChannels(false, nameIndexes, count);
}

NTSTATUS DeviceProfile::DescribeRenderChannels(ULONG, const ULONG* nameIndexes, ULONG count)
{
    return DescribeChannels(true, nameIndexes, count);
}

NTSTATUS DeviceProfile::DescribeChannels(bool render, const ULONG* nameIndexes, ULONG count)
{
    if (!mConfiguration)
        return STATUS_UNSUCCESSFUL;
    auto set = [&](ULONG n, const ULONG64* values, PCWSTR const* names, const GUID* ids)
    {
        return render ? mConfiguration->SetRenderChannelInfo(n, values, names, ids)
                      : mConfiguration->SetCaptureChannelInfo(n, values, names, ids);
    };
    if (count == 0)
        return set(0, nullptr, nullptr, nullptr);
    const core::AudioConfiguration* audio = mConfiguration->GetAudioConfiguration();
    const ULONG64 channels =
        audio ? (render ? audio->renderChannels.count : audio->captureChannels.count) : 0;
    const ULONG names = ChannelNameCount(render);
    // Never describe a channel the configuration does not have.
    ULONG total = names ? static_cast<ULONG>(channels ? std::min<ULONG64>(names, channels) : names)
                        : static_cast<ULONG>(channels);
    const bool multichannel = nameIndexes[0] == product::kMultichannelPinName;
    const ULONG expected = total / 2 + total % 2 + (multichannel ? 1 : 0);
    const ULONG groups = count == expected ? count : 1;

    auto* values = static_cast<ULONG64*>(
        ExAllocatePoolWithTag(NonPagedPool, groups * sizeof(ULONG64), product::kHardTag));
    auto* texts =
        static_cast<PCWSTR*>(ExAllocatePoolWithTag(NonPagedPool, groups * sizeof(PCWSTR), product::kHardTag));
    auto* ids =
        static_cast<GUID*>(ExAllocatePoolWithTag(NonPagedPool, groups * sizeof(GUID), product::kHardTag));
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (values && texts && ids)
    {
        ULONG g = 0;
        ULONG first = 0;
        if (groups == 1 || multichannel)
            values[g++] = static_cast<ULONG64>(total) << 32;
        for (; g < groups; ++g, first += 2)
        {
            ULONG n = std::min<ULONG>(2, total > first ? total - first : 0);
            values[g] = first | static_cast<ULONG64>(n) << 32;
        }
        for (ULONG i = 0; i < groups; ++i)
        {
            ULONG index = nameIndexes[i] < product::kPinNameCount ? nameIndexes[i] : 0;
            texts[i] = product::kPinNames[index].name;
            ids[i] = product::kPinNames[index].id;
        }
        status = set(groups, values, texts, ids);
    }
    if (values)
        ExFreePoolWithTag(values, product::kHardTag);
    if (texts)
        ExFreePoolWithTag(texts, product::kHardTag);
    if (ids)
        ExFreePoolWithTag(ids, product::kHardTag);
    return status;
}

NTSTATUS DeviceProfile::BuildDefaultChannelNames(bool render)
{
    const core::AudioConfiguration* audio =
        mConfiguration ? mConfiguration->GetAudioConfiguration() : nullptr;
    if (!audio)
        return STATUS_UNSUCCESSFUL;
    const core::ChannelList& list = render ? audio->renderChannels : audio->captureChannels;
    if (list.count == 0)
        return STATUS_UNSUCCESSFUL;
    const ULONG64 n = list.count;
    const ULONG capacity = static_cast<ULONG>(n / 2 + 2);
    auto* indexes =
        static_cast<ULONG*>(ExAllocatePoolWithTag(NonPagedPool, capacity * sizeof(ULONG), product::kHardTag));
    if (!indexes)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG count = 0;
    if (n >= 3)
        indexes[count++] = product::kMultichannelPinName;
    ULONG line = 0;
    for (ULONG64 pair = 0; pair < n / 2; ++pair)
    {
        LONG type = list.types ? list.types[2 * pair] : core::kTypeLine;
        if (type == core::kTypeSpdf || type == core::kTypeSpdo)
            indexes[count++] = product::kSpdifPinName;
        else
        {
            // Any other type is named as a line pair: it is an analogue channel to the user.
            ULONG k = line++;
            ULONG index = k <= 4    ? (n > 10 ? 7 + k : 2 + k)
                          : k <= 11 ? 12 + (k - 5)
                                    : product::kMultichannelPinName;
            indexes[count++] = index;
        }
    }
    if (n % 2)
        indexes[count++] = render ? product::kOutputPinName : product::kInputPinName;
    NTSTATUS status = render ? DescribeRenderChannels(mFlagB, indexes, count)
                             : DescribeCaptureChannels(mFlagB, indexes, count);
    ExFreePoolWithTag(indexes, product::kHardTag);
    return status;
}

NTSTATUS DeviceProfile::CustomiseFormats(ULONG flag)
{
    return flag ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

NTSTATUS DeviceProfile::CustomiseClock(ULONG flag)
{
    if (flag)
        return STATUS_UNSUCCESSFUL;
    const ULONG n = static_cast<ULONG>(std::size(product::kRates));
    SetSampleRates(n, product::kRates);
    SetMaxFramesPerPacket(n, product::kMaxFramesPerPacket);
    SetMinBufferFrames(n, product::kMinBufferFrames);
    SetBufferGranularity(n, product::kBufferGranularity);
    return STATUS_SUCCESS;
}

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
    SetMidiRenderPortNames(1, product::kMidiRenderPortNames);
    SetMidiCapturePortNames(1, product::kMidiCapturePortNames);
    return STATUS_SUCCESS;
}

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

UsbDeviceProfile::~UsbDeviceProfile()
{
    delete mCore;
}
