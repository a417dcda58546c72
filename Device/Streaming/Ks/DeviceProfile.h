// The device profile: everything in the driver that depends on the product. Its operations are
// virtual and kept in their fixed order; Start is a template method over them. UsbDeviceProfile
// is the one concrete profile, over the device core.
#pragma once

#include "Device/Streaming/Ks/MidiPortPublisher.h"
#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Device/Streaming/Ks/StreamingCore.h"
#include "Device/Streaming/Usb/Records/EndpointRecord.h"
#include "Device/Streaming/Usb/Timers/Timers.h"

// What the profile needs of the device object that owns it.
class ProfileDeviceLink : public TimerOwner
{
public:
    virtual PKSDEVICE GetKsDevice() = 0;

protected:
    ~ProfileDeviceLink() = default;
};

// The device object's side of the profile, in slot order.
class ProfileListener
{
public:
    virtual void OnClockStateChanged() = 0;
    virtual void OnConfigurationInstalled() = 0;
    virtual void OnClockSourceChanged() = 0;
    virtual void OnStartCompleted() = 0;
    virtual void OnReserved() = 0;

protected:
    ~ProfileListener() = default;
};

namespace product
{
constexpr ULONG kGeneralTag = PoolTag("PcNw");
constexpr ULONG kHardTag = PoolTag("Hard");
inline constexpr WCHAR kProductNameWide[] = u"VANTOR 8";
inline constexpr char kProductNameNarrow[] = "VANTOR 8";
constexpr ULONG kDefaultVendorId = 0x1209;
constexpr ULONG kDefaultProductId = 0x0001;
constexpr ULONG kDeviceFamily = 3;
inline constexpr WCHAR kClockSourceName[] = u"Internal";
inline constexpr ULONG kRates[] = {44100};
inline constexpr LONG kMaxFramesPerPacket[] = {46};
inline constexpr LONG kMinBufferFrames[] = {16};
inline constexpr LONG kBufferGranularity[] = {16};
struct ExtraLatency
{
    ULONG rate, inputFrames, outputFrames;
};
inline constexpr ExtraLatency kExtraLatency[] = {{44100, 85, 85}};
inline constexpr PCWSTR kCaptureChannelNames[] = {u"MICROPHONE L", u"MICROPHONE R"};
inline constexpr PCWSTR kRenderChannelNames[] = {u"MAIN / SPEAKERS L", u"MAIN / SPEAKERS R", u"HEADPHONE L",
                                                 u"HEADPHONE R"};
constexpr ULONG kBufferThresholdFrames = 512;
constexpr ULONG kMaxBufferFrames = 1024;
inline constexpr PCWSTR kMidiRenderPortNames[] = {u"VANTOR 8"};
inline constexpr PCWSTR kMidiCapturePortNames[] = {u"VANTOR 8"};
constexpr ULONG kMidiPortSetup[2] = {1, 2};
constexpr ULONG kFormatPair[2] = {4, 2};
constexpr ULONG kScratchFrames = 16;
constexpr ULONG kStreamStartValue = 170;
constexpr ULONG kStartDelayMs = 15;
// The package: its GUID names the registry key of the installed driver package.
inline constexpr WCHAR kPackageGuidText[] = u"{cbd765d0-3e45-4fce-807f-207e980055d5}";
constexpr GUID kPackageGuid{0xCBD765D0, 0x3E45, 0x4FCE, {0x80, 0x7F, 0x20, 0x7E, 0x98, 0x00, 0x55, 0xD5}};
inline constexpr WCHAR kPackageKeyBelowSoftware[] = u"Software\\Wow6432Node\\Quenmark\\Audio\\Drivers";

struct PinName
{
    GUID id;
    PCWSTR name;
};
constexpr ULONG kPinNameCount = 46;
extern const PinName kPinNames[kPinNameCount];
constexpr ULONG kMultichannelPinName = 1;
constexpr ULONG kSpdifPinName = 20;
constexpr ULONG kOutputPinName = 26;
constexpr ULONG kInputPinName = 27;
} // namespace product

// "01020304", the vendor and product ids as eight hexadecimal bytes (least significant first),
// "DECAFBAD": the name of the per-device registry keys, with its terminator.
constexpr size_t kDeviceIdTextCharacters = 33;
NTSTATUS FormatDeviceIdText(PWSTR dest, size_t destCharacters, ULONG vendorId, ULONG productId);
// A GUID in upper-case registry form, "{XXXXXXXX-...}", with its terminator.
constexpr size_t kGuidTextCharacters = 39;
NTSTATUS FormatGuidText(PWSTR dest, size_t destCharacters, const GUID& guid);

struct ClockSourceRecord
{
    ULONG first;
    ULONG count;
    ULONG selected;
};

class DeviceProfile
{
public:
    static constexpr ULONG kReasonStartFailed = 0;
    static constexpr ULONG kMidiPortCount = 16;

    DeviceProfile(ProfileDeviceLink* device, PCWSTR registryPath);
    virtual ~DeviceProfile();
    DeviceProfile(const DeviceProfile&) = delete;
    DeviceProfile& operator=(const DeviceProfile&) = delete;
    // False when the parser could not be made.
    bool IsConstructed() const { return mParser != nullptr; }

    virtual void SetListener(ProfileListener* listener);
    virtual NTSTATUS Prepare(PCM_RESOURCE_LIST translatedResources);
    virtual NTSTATUS Start();
    virtual void Stop(ULONG reason);
    virtual bool IsStarted();
    virtual void GetFunctionFlags(ULONG* hasAudio, ULONG* hasMidi);
    virtual void GetFormatPair(ULONG* first, ULONG* second);
    virtual void GetMidiPortSetup(ULONG* first, ULONG* second);
    virtual void GetStreamerConfiguration(core::AudioConfiguration* configuration);
    virtual void GetMidiConfiguration(core::MidiConfiguration* configuration);
    virtual ULONGLONG GetInterruptTime();
    virtual ULONG GetVendorId();
    virtual ULONG GetProductId();
    virtual PCWSTR GetProductNameWide();
    virtual PCSTR GetProductNameNarrow();
    virtual ULONG GetDescriptionValue1();
    virtual ULONG GetDescriptionValue2();
    virtual HRESULT GetLatencies(ULONG rate, ULONG bufferFrames, ULONG* inputFrames, ULONG* outputFrames);
    virtual ULONG GetCallbackDelay();
    virtual void SetCallbackDelay(ULONG delay);
    virtual NTSTATUS GetClockSource(ClockSourceRecord* record);
    virtual NTSTATUS GetClockRecord(ULONG index, UCHAR record[control::kClockRecordBytes]);
    virtual bool ReadsRateFromHardware();
    virtual NTSTATUS GetClockSources(control::ClockSourceList* list);
    virtual NTSTATUS SelectClockSource(ULONG index);
    virtual ULONG UpdateClockState();
    virtual ULONG GetClockState();
    virtual ULONG GetCurrentSampleRate();
    virtual LONG GetCurrentRateIndex(ULONG* configurationId);
    virtual bool IsSampleRateSupported(ULONG rate);
    // The index of the nearest listed rate; that rate through `nearestRate`.
    virtual ULONG FindRateIndex(ULONG rate, ULONG* configurationId, ULONG* nearestRate);
    virtual LONG GetBufferGranularity(ULONG rateIndex);
    virtual ULONG GetScratchFrames();
    virtual void GetVersionValues(ULONG values[4]);
    // A class request to the device's interface; `data` holds at least the request's length.
    // `transferred` gets the bytes that went, fewer than the length when the device answered short.
    virtual NTSTATUS AuxGet(const control::AuxRequest& request, PVOID data, ULONG* transferred);
    virtual NTSTATUS AuxSet(const control::AuxRequest& request, PVOID data, ULONG* transferred);
    virtual NTSTATUS OnDeviceRate(ULONG rate);
    virtual NTSTATUS SetPinOption(ULONG option);
    virtual UCHAR GetFlag();
    virtual ULONG GetStatusFlag();
    virtual HRESULT SetSwitchValue(bool on, USHORT value);
    virtual HRESULT GetOption20(ULONG* value);
    virtual NTSTATUS GetZeroBlock(PVOID buffer);
    virtual NTSTATUS ReadMatrix(control::GainMatrixRecord* record);
    virtual NTSTATUS WriteMatrix(const control::GainMatrixRecord* record);
    virtual NTSTATUS ReadCapturePeaks(ULONG levels[control::kLevelCount]);
    virtual NTSTATUS ReadRenderPeaks(ULONG levels[control::kLevelCount]);
    virtual NTSTATUS GetAlwaysStream(bool* on);
    virtual NTSTATUS SetAlwaysStream(bool on);
    virtual void GetRateList(ULONG* count, const ULONG** rates);
    virtual bool MidiPortOpened(ULONG port);
    virtual bool MidiPortClosed(ULONG port);
    virtual core::StreamingInterfaces GetInterfaceAltSettings(ULONG rate);
    // Fills the caller's record, so that concurrent callers never share one.
    virtual void GetEndpointRecord(ULONG rate, EndpointRecord* record);
    virtual const EndpointRecord* GetDefaultEndpointRecord();
    virtual NTSTATUS SelectLastConfiguration();
    virtual NTSTATUS BuildDriverConfigs();
    virtual NTSTATUS SelectAudioControlInterface();
    virtual NTSTATUS BuildRateList();
    virtual NTSTATUS InitializeDeviceCore();
    virtual NTSTATUS ApplyInitialClock();
    virtual NTSTATUS FinishStart();
    virtual NTSTATUS ClearCustomisationFlagA(ULONG value);
    virtual NTSTATUS ClearCustomisationFlagB(ULONG value);
    virtual NTSTATUS ClearCustomisationFlagC(ULONG value);
    virtual ULONG GetDeviceFamily();
    virtual LONG ApplyStreamerConfiguration(const core::AudioConfiguration& configuration, LONG rateIndex);
    virtual NTSTATUS ApplyMidiConfiguration(const core::MidiConfiguration& configuration);
    virtual core::DeviceCore* GetDeviceCore() = 0;
    virtual void PollClock();
    virtual void PublishPinNames();
    virtual NTSTATUS SelectDriverConfiguration(ULONG count, const ULONG* index);
    virtual NTSTATUS SetSampleRates(ULONG count, const ULONG* rates);
    virtual NTSTATUS SetMaxFramesPerPacket(ULONG count, const LONG* values);
    virtual NTSTATUS SetMinBufferFrames(ULONG count, const LONG* values);
    virtual NTSTATUS SetBufferGranularity(ULONG count, const LONG* values);
    virtual NTSTATUS SetCaptureChannelNames(ULONG count, PCWSTR const* names);
    virtual NTSTATUS SetCaptureChannelTypes(ULONG count, const LONG* types);
    virtual NTSTATUS SetRenderChannelNames(ULONG count, PCWSTR const* names);
    virtual NTSTATUS SetRenderChannelTypes(ULONG count, const LONG* types);
    virtual NTSTATUS DescribeCaptureChannels(ULONG flag, const ULONG* nameIndexes, ULONG count);
    virtual NTSTATUS DescribeRenderChannels(ULONG flag, const ULONG* nameIndexes, ULONG count);
    virtual NTSTATUS SetRenderGroups(ULONG count, const core::ChannelGroup* groups);
    virtual NTSTATUS SetCaptureGroups(ULONG count, const core::ChannelGroup* groups);
    virtual NTSTATUS SetMaxBufferFrames(ULONG frames);
    virtual NTSTATUS SetBufferThresholdFrames(ULONG frames);
    virtual NTSTATUS SetAuxiliaryValue(ULONG64 value);
    virtual NTSTATUS SetMidiRenderPortNames(ULONG count, PCWSTR const* names);
    virtual NTSTATUS SetMidiCapturePortNames(ULONG count, PCWSTR const* names);
    // These three answer the number of values taken.
    virtual ULONG SetMidiRenderGroupIds(ULONG count, const LONG* ids);
    virtual ULONG SetMidiCaptureGroupIds(ULONG count, const LONG* ids);
    virtual ULONG SetMidiRenderMaxBytesPerSec(ULONG count, const LONG* values);
    virtual NTSTATUS DisableMidiRenderPorts(ULONG count, const ULONG* indexes);
    virtual NTSTATUS DisableMidiCapturePorts(ULONG count, const ULONG* indexes);
    virtual NTSTATUS CustomiseFormats(ULONG flag);
    virtual NTSTATUS CustomiseClock(ULONG flag);
    virtual NTSTATUS CustomiseChannels(ULONG flag);
    virtual NTSTATUS CustomiseMidi(ULONG flag);

    ULONG GetStreamStartValue() const { return product::kStreamStartValue; }
    core::AudioStreamer* GetAudioStreamer();
    core::MidiStreamer* GetMidiStreamer();
    bool AcquireRemoveLock() { return mDevice->AcquireRemoveLock(); }
    void ReleaseRemoveLock() { mDevice->ReleaseRemoveLock(); }
    PKSDEVICE GetKsDevice() { return mDevice->GetKsDevice(); }
    NTSTATUS BuildDefaultChannelNames(bool render);
    core::ConfigurationInterface* Configuration() { return mConfiguration; }
    MidiPortPublisher& Publisher() { return mPublisher; }

private:
    bool HasAudio();
    bool HasMidi();
    // The steps of Start.
    NTSTATUS BuildConfigurations();
    NTSTATUS ConfigureMidi();
    void NameChannels();
    NTSTATUS StartDeviceCore();
    NTSTATUS DescribeChannels(bool render, const ULONG* nameIndexes, ULONG count);
    NTSTATUS AuxTransfer(bool deviceToHost, const control::AuxRequest& request, PVOID data,
                         ULONG* transferred);
    bool MidiPortChanged(ULONG port, bool opened);

    // One spin lock, mConfigurationLock, held for a few stores only and never across a call
    // into the streamers. Start and Stop come from Plug and Play and power, one at a time.
    ProfileDeviceLink* mDevice;
    core::DescriptorParser* mParser;
    core::ConfigurationInterface* mConfiguration;
    ProfileListener* mListener = nullptr;
    KSPIN_LOCK mConfigurationLock;
    LONG mCurrentConfigurationId = -1;  // mConfigurationLock
    LONG mPreviousConfigurationId = -1; // mConfigurationLock
    LONG mMidiConfigurationId = -1;     // mConfigurationLock
    // Start and Stop.
    ULONG mFlagA = 0, mFlagB = 1, mFlagC = 1;
    // Interlocked: the PnP thread stops the profile while requests of any handle ask whether it is ready.
    volatile LONG mStarted = 0;
    LONG64 mClockSelection = 0;
    ULONG mRateCount = 0;
    ULONG* mRates = nullptr;
    UCHAR mFlag = 0;
    // Written only by the holder of mClockPollGuard, which is taken by interlocked exchange.
    ULONG mClockState = 1;
    volatile LONG mClockPollGuard = 0;
    // Interlocked.
    volatile LONG mMidiPortOpenCounts[kMidiPortCount] = {};
    EndpointRecord mDefaultEndpointRecord = {};
    MidiPortPublisher mPublisher;
};

class UsbDeviceProfile : public DeviceProfile
{
public:
    UsbDeviceProfile(ProfileDeviceLink* device, PCWSTR registryPath);
    ~UsbDeviceProfile() override;
    core::DeviceCore* GetDeviceCore() override { return mCore; }
    bool IsConstructed() const { return DeviceProfile::IsConstructed() && mCore; }

private:
    core::DeviceCore* mCore;
};
