// The device model at work: creates the communication object, the root module and the cache,
// connects the selected device and keeps it connected from a worker thread, polls for network
// devices while asked to, throttles value requests, and reports every change by posting a
// notification to the application's centre, so that listeners hear of it on the user-interface
// thread.
//
// Locks: the engine lock is taken before the root module's (the device switch runs under the
// engine lock). The request lock guards the pending requests and is held across their send, which
// reaches only the communication layer; nothing holding it takes the engine or the root module's
// lock. Values reach OnParamValues with the root module's lock held, so OnParamValues never takes
// the engine lock. The flags and the state are atomics
// that some operations read without the lock; the state is written only under the engine lock.
#pragma once

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModule.h"
#include "Device/ZEDidivuriv/Notification/NotificationHandler.h"
#include "Device/ZEDidivuriv/Notification/NotificationQueue.h"
#include "Device/ZEDidivuriv/ObjectBase/Event.h"
#include "Device/ZEDidivuriv/System/Threaders.h"

#include <atomic>

namespace QV
{
class LRootModuleEngine : public LNotificationClient, public LThreadWorker
{
public:
    enum DeviceConnectionState : LONG
    {
        Disconnected = 0,
        ConnectionRequested = 1,
        ReconnectionPending = 2,
        Connected = 3,
    };

    // The model's parameters and the cache's slots.
    static constexpr LONG kModelParamCount = ModelParamCount;
    static constexpr ULONG kDefaultRequestInterval = 67;
    // The pause between two passes of the worker, and the longest wait of one network scan.
    static constexpr DWORD kWorkerPause = 1500;
    // Waiting scans before a full network scan.
    static constexpr LONG kIncrementalScans = 8;
    // StopWorker waits this many times 1 ms for a run to end.
    static constexpr LONG kStopWaits = 10000;

    LRootModuleEngine();
    ~LRootModuleEngine() override;

    LRootModuleEngine(const LRootModuleEngine&) = delete;
    LRootModuleEngine& operator=(const LRootModuleEngine&) = delete;

    void ReceiveNotification(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification) override;
    HRESULT OnDistributorClosing(const NotificationDistributorRCPtr& distributor, NotificationID id) override;

    // Once, on the user-interface thread. A failed registration with the application's centre
    // raises "Failed Result"; every other failure is left to the parts it concerns.
    virtual LONG Initialize(LONG firstID);
    virtual void ReleaseHook() {}
    virtual bool IsEngine() { return true; }

    // E_FAIL unless connected; a failed write makes the engine look at the connection again.
    virtual LONG SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value);
    virtual LONG GetParamValue(const ParamDescriptor& descriptor, VariantFast& out);
    // Posts the current values of the listed parameters that are not local-only.
    virtual LONG RepublishValues(const ParamDescriptorsT<VariantFast>& descriptors);
    virtual LONG ReadParamRange(const ParamRangeT& range, IArray<ParamValueT<VariantFast>>& values, LONG startIndex);
    // 0 when this call sent every pending key, 1 when it only recorded the key (not connected,
    // or within the interval since the last send), else the send's failure. A key stays pending
    // until the device answers it.
    virtual LONG QueueParamValueRequest(const ParamDescriptor& descriptor);
    virtual void SetRequestInterval(ULONG milliseconds);
    virtual ULONG GetRequestInterval();

    virtual LONG FindDevices(IArray<VariantBase>& devices);
    // The network devices: the polled list while polling, else a fresh look at once.
    virtual LONG GetDeviceList(IArray<VariantBase>& devices);
    virtual LONG SetUInt32List(const IArray<unsigned int>& list);
    virtual LONG SelectDevice(const VariantBase& device, bool keepTrying);
    virtual LONG Disconnect();
    virtual void GetCurrentDevice(VariantBase& device);
    virtual DeviceConnectionState GetConnectionState();
    virtual LONG GetDeviceInfo(const VariantBase& device, void* info);
    virtual LONG EnableRemotePolling(bool enable);
    virtual void SetReconnect(bool enable);
    virtual bool IsReadThrough(LONG id);
    virtual bool IsLocalOnly(LONG id);
    virtual LONG RepublishAll();

    virtual RCPtr<LParamCache> CreateParamCache();
    virtual RCPtr<LRootModule> CreateRootModule(bool withoutLibrary);
    virtual RCPtr<LDeviceCommunicationBase> CreateCommunication();
    // On the thread that hands values to the root module: one notification for a list of more
    // than two, one per value otherwise.
    virtual void OnParamValues(const IArray<ParamValueT<VariantFast>>& values);
    virtual bool IsDeviceAvailable(const VariantBase& device);
    virtual bool IsCurrentDeviceAvailable();
    virtual void UpdateConnectionState();
    // 0 when a run was started, 1 when one runs already, else why none could start.
    virtual LONG StartWorker();
    virtual void StopWorkerIfIdle();
    // True once no run is active.
    virtual bool StopWorker();

    // The worker loop; it runs until a stop is requested.
    LONG Run(RCPtr<LRefCountedObject>& parameter) override;
    HRESULT ReleaseInternalReferences() override;

    LONG GetRootFirstParamID() const;
    bool IsLibraryUnavailable() const { return mLibraryUnavailable.load(); }
    bool IsWorkerRunning() const { return mThreader.IsPending(); }

private:
    class WorkerRun;

    NHRESULT OnChangeRequest(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
    static LONG OnRootValues(void* engine, const IArray<ParamValueT<VariantFast>>& changes, LONG reason);

    void Post(const WCHAR* name, const RCPtr<LRefCountedObject>& parameter);
    // Stores the state and posts it when it changed; under the engine lock.
    void ChangeState(DeviceConnectionState state);
    // The worker's attempt to connect the wanted or lost device.
    void ConnectStep();
    bool ScanNetwork(LONG& incremental, bool& fullScanNext, Array<VariantBase>& working);
    void Pause(DWORD milliseconds);
    void ForgetAnswered(const IArray<ParamValueT<VariantFast>>& values);

    RCPtr<LNotificationHandler<LRootModuleEngine>> mHandler;
    NotificationCenterRCPtr mCenter; // set by Initialize, then only read

    std::atomic<bool> mInitialised{false};
    std::atomic<bool> mLibraryUnavailable{false};
    std::atomic<bool> mStopRequested{true};
    std::atomic<bool> mConnectRequested{false};
    std::atomic<bool> mReconnect{false};
    std::atomic<bool> mRemotePolling{false};
    std::atomic<bool> mRemoteReady{false};
    std::atomic<bool> mSelecting{false};
    std::atomic<LONG> mRemoteResult{0};
    std::atomic<DeviceConnectionState> mState{Disconnected}; // written under mLock

    Mutex mLock; // the engine lock; re-entrant
    Array<VariantBase> mDeviceList; // mLock
    VariantBase mCurrentDevice;     // mLock
    VariantBase mLostDevice;        // mLock
    Array<unsigned int> mUInt32List; // mLock

    FastMutex mRequestLock;
    Array<ParamDescriptorT<VariantFast>> mPendingRequests; // mRequestLock; sorted, no duplicates
    ULONG mLastRequestTime = 0;                            // mRequestLock
    std::atomic<ULONG> mRequestInterval{kDefaultRequestInterval};

    // Set to end the worker's pause at once when a stop is requested.
    Event mWake{true};
    ThreadWorkerRCPtr mWorkerRun; // the job handed to the threader

    // Set by Initialize on the user-interface thread before the worker can run; then only read.
    RCPtr<LDeviceCommunicationBase> mCommunication;
    RCPtr<LParamCache> mCache;
    RCPtr<LRootModule> mRootModule;

    // Last: destroyed first, so that its thread has ended before anything it reaches goes.
    RetriggerableThreader mThreader;
};

using RootModuleEngineRCPtr = RCPtr<LRootModuleEngine>;
} // namespace QV
