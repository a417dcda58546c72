// The per-device context that AVStream keeps in KSDEVICE.Context: the profile and the stream
// managers, the Plug and Play and power state, the lists of open filters, the filter factories
// made at run time, and the remove lock that timers, work items and USB requests hold.
//
// Throughout this folder, a value that threads share outside a lock is a volatile LONG (or
// LONG64) read and written through the platform's Interlocked calls; std::atomic is not used.
#pragma once

#include "Device/Streaming/Ks/DeviceProfile.h"
#include "Device/Streaming/Ks/StreamingCore.h"

class AVStreamDevice final : public ProfileDeviceLink,
                             public ProfileListener,
                             public core::StreamManagerListener
{
public:
    static constexpr ULONG kTag = PoolTag("PcNw");
    static constexpr ULONG kWorkTag = PoolTag("MaDe");
    static constexpr ULONG kRemoveLockTag = PoolTag("EDAM");

    // The device dispatch.
    static NTSTATUS Create(PKSDEVICE device);
    static NTSTATUS Start(PKSDEVICE device, PIRP irp, PCM_RESOURCE_LIST translated,
                          PCM_RESOURCE_LIST untranslated);
    static NTSTATUS PostStart(PKSDEVICE device);
    static NTSTATUS QueryStop(PKSDEVICE device, PIRP irp);
    static void CancelStop(PKSDEVICE device, PIRP irp);
    static void Stop(PKSDEVICE device, PIRP irp);
    static NTSTATUS QueryRemove(PKSDEVICE device, PIRP irp);
    static void CancelRemove(PKSDEVICE device, PIRP irp);
    static void Remove(PKSDEVICE device, PIRP irp);
    static NTSTATUS QueryCapabilities(PKSDEVICE device, PIRP irp, PDEVICE_CAPABILITIES capabilities);
    static void SurpriseRemoval(PKSDEVICE device, PIRP irp);
    static NTSTATUS QueryPower(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE deviceTo,
                               DEVICE_POWER_STATE deviceFrom, SYSTEM_POWER_STATE systemTo,
                               SYSTEM_POWER_STATE systemFrom, POWER_ACTION action);
    static void SetPower(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from);
    static const KSDEVICE_DISPATCH kDispatch;

    static AVStreamDevice* FromKsDevice(PKSDEVICE device)
    {
        return static_cast<AVStreamDevice*>(device->Context);
    }

    explicit AVStreamDevice(PKSDEVICE device);
    ~AVStreamDevice();

    // TimerOwner and the profile's link.
    bool AcquireRemoveLock() override;
    void ReleaseRemoveLock() override;
    DevicePnpState GetPnpState() const override { return static_cast<DevicePnpState>(Read(mPnpState)); }
    PDEVICE_OBJECT GetFunctionalDeviceObject() override { return mKsDevice->FunctionalDeviceObject; }
    PKSDEVICE GetKsDevice() override { return mKsDevice; }

    DevicePnpState GetPreviousPnpState() const
    {
        return static_cast<DevicePnpState>(Read(mPreviousPnpState));
    }
    DeviceProfile* GetProfile() { return mProfile; }
    core::AudioStreamManager* GetAudioStreamManager() { return mAudioStreamManager; }
    core::MidiStreamManager* GetMidiStreamManager() { return mMidiStreamManager; }

    bool IsDeviceReady();
    bool IsUpdatingFilterFactories() const { return Read(mUpdatingFactories) != 0; }
    bool IsSampleRateLocked();
    void RegisterAudioFilter(PKSFILTER filter);
    void UnregisterAudioFilter(PKSFILTER filter);
    void RegisterMidiFilter(PKSFILTER filter);
    void UnregisterMidiFilter(PKSFILTER filter);
    // Whether a MIDI filter of the device has the pin among its capture pins; `visit`, when given,
    // runs on the pin while it is held there (a drain that must not outlive the pin).
    bool IsMidiCapturePinRegistered(PKSPIN pin, void (*visit)(PKSPIN pin) = nullptr);
    void RegisterControlFilter(PKSFILTER filter);
    void UnregisterControlFilter(PKSFILTER filter);
    void FilterOpened();
    void FilterClosed();
    LONG OpenFilterCount() const { return Read(mOpenFilters); }
    void GeneratePrivateEvent(const GUID& set, ULONG eventId);
    void GenerateControlChangeEvents(PKSFILTER originator);
    void SignalNotificationEvents();
    void EndMidiReads();
    // The ASIO clients of every control filter.
    bool IsAsioStreaming();
    void BroadcastStatusBits(ULONG bits);
    void BroadcastSampleRate(ULONG rate);
    void OnAsioClientStateChanged();
    void OnPinStateChanged(bool started, PKSPIN pin);
    ULONG GetDdiVersion();
    void SetRateHold(bool hold) { InterlockedExchange(&mRateHold, hold ? 1 : 0); }

    // ProfileListener.
    void OnClockStateChanged() override;
    void OnConfigurationInstalled() override;
    void OnClockSourceChanged() override;
    void OnStartCompleted() override;
    void OnReserved() override;

    // StreamManagerListener.
    void OnStreamEvent(ULONG code, bool coreStopFlag) override;
    void OnSampleRateChanged() override;

    void UpdateAudioFilterFactories();
    void CreateMidiFilterFactories();

private:
    struct FilterNode
    {
        FilterNode* next;
        PKSFILTER filter;
    };
    struct WorkRecord
    {
        AVStreamDevice* device;
        PIO_WORKITEM item;
        ULONG what;
        bool powerUp;
        PVOID originator; // the factory whose filters are left out of a control change
    };
    enum : ULONG
    {
        kWorkUpdateFactories,
        kWorkControlChange,
        kWorkPower,
    };

    static LONG Read(const volatile LONG& value)
    {
        return InterlockedCompareExchange(const_cast<volatile LONG*>(&value), 0, 0);
    }
    void SetState(DevicePnpState state);
    void TellProfileStop(ULONG reason);
    void AddNode(FilterNode** list, PKSPIN_LOCK lock, PKSFILTER filter);
    void RemoveNode(FilterNode** list, PKSPIN_LOCK lock, PKSFILTER filter);
    template <typename Visit> void ForEachControlFilter(Visit&& visit);
    bool QueueWork(ULONG what, bool powerUp, PVOID originator);
    static void RunWork(PDEVICE_OBJECT deviceObject, PVOID context);
    void UpdateAudioFilterFactoriesNow();
    void GenerateControlChangeEventsNow(PVOID originatorFactory);
    void PowerStep(bool powerUp);
    void StopInternal();

    // Locks, taken in this order: the power mutex (one power step at a time), then the KS
    // device mutex (KsAcquireDevice: the filter factories). Each list lock guards its own list
    // and is never held with another list lock; under the control list lock a visit may take a
    // handle's notification lock (ControlFilterContext), and under a list lock KS may take the
    // filter's event lock, never the reverse.
    PKSDEVICE mKsDevice;
    IO_REMOVE_LOCK mRemoveLock;
    KMUTEX mPowerMutex;
    KSPIN_LOCK mAudioListLock;
    FilterNode* mAudioFilters = nullptr; // mAudioListLock
    KSPIN_LOCK mMidiListLock;
    FilterNode* mMidiFilters = nullptr; // mMidiListLock
    KSPIN_LOCK mControlListLock;
    FilterNode* mControlFilters = nullptr; // mControlListLock
    // Interlocked. The Plug and Play states change one request at a time but are read from
    // work items, timers and requests on other threads.
    volatile LONG mPreviousPnpState = NotStarted;
    volatile LONG mPnpState = NotStarted;
    volatile LONG mOpenFilters = 0;
    volatile LONG mPendingPowerWork = 0;
    volatile LONG mUpdatingFactories = 0;
    volatile LONG mRateHold = 0;
    volatile LONG mDdiVersion = -1; // -1 until first probed
    // Set up once at creation, before any filter or work item exists.
    UsbDeviceProfile* mProfile = nullptr;
    core::AudioStreamManager* mAudioStreamManager = nullptr;
    core::MidiStreamManager* mMidiStreamManager = nullptr;
};
