// The connection side of the engine: selecting and dropping a device, the connection state, and
// the worker that reconnects the device and polls for network devices.
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleEngine.h"

#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Platform/Win32/Synchronization.h"

namespace QV
{
namespace
{
// The arguments of the library's waiting and full network scans.
constexpr LONG kWaitScanArguments[5] = {0, 1, 1, 0, 0};
constexpr LONG kFullScanArguments[2] = {0, 1};
// A full scan that answers this asks for another full scan next.
constexpr LONG kScanAgain = 1;

// Compares position by position, so the same devices in another order count as a change. The
// counts are compared first, which keeps the index into b in range; two empty lists are the same.
bool SameDevices(const IArray<VariantBase>& a, const IArray<VariantBase>& b)
{
    if (a.GetCount() != b.GetCount())
        return false;
    for (ULONG i = 0; i < a.GetCount(); ++i)
        if (!a.GetAt(i)->Equals(*b.GetAt(i)))
            return false;
    return true;
}

// Wraps the number in a reference-counted holder, the form in which ScanNetwork hands it to Post.
RCPtr<LRefCountedObject> DeviceCount(ULONG count)
{
    RCPtr<LHolder<unsigned int>> holder(new LHolder<unsigned int>());
    holder->SetValue(count);
    return holder;
}

// The list goes both ways: ScanNetwork passes the devices known so far and reads the new list from
// the same array. With 0 milliseconds EnableRemotePolling uses the call as a quick trial.
LONG WaitScan(LDeviceCommunicationBase& communication, IArray<VariantBase>& devices, DWORD milliseconds)
{
    const Array<GUID> noFilter;
    const LONG* a = kWaitScanArguments;
    return communication.WaitForRemoteDeviceChange(noFilter, devices, milliseconds, a[0], a[1], a[2], a[3], a[4]);
}
} // namespace

// The answer is that of SwitchDevice, so a caller with keepTrying set still gets the failure code
// although the worker goes on trying in the background.
LONG LRootModuleEngine::SelectDevice(const VariantBase& device, bool keepTrying)
{
    // Disconnect reads this flag. While it is set, Disconnect neither publishes an intermediate
    // state nor stops a worker that this selection is about to need.
    mSelecting.store(true);
    Disconnect();
    LONG result;
    bool startWorker = false;
    {
        Mutex::ScopedLock guard(mLock);
        result = mRootModule ? mRootModule->SwitchDevice(device) : E_FAIL;
        // A positive answer is a success too; without a root module E_FAIL leads into the failure
        // branches.
        if (result >= 0)
        {
            mCurrentDevice.AssignBase(device);
            startWorker = IsDeviceAvailable(mCurrentDevice);
        }
        else if (!keepTrying)
            mCurrentDevice.Clear();
        else if (IsDeviceAvailable(device))
        {
            // Makes UpdateConnectionState answer ConnectionRequested, on which ConnectStep tries
            // mCurrentDevice again. Both are set under one lock, so the worker does not see the
            // request without its device.
            mConnectRequested.store(true);
            mCurrentDevice.AssignBase(device);
            startWorker = true;
        }
    }
    // Started outside the lock: a run that is still stopping may need the lock to end.
    if (startWorker)
        StartWorker();
    // Must come before the two calls below: StopWorkerIfIdle returns at once while a selection is
    // running.
    mSelecting.store(false);
    UpdateConnectionState();
    StopWorkerIfIdle();
    return result;
}

LONG LRootModuleEngine::Disconnect()
{
    LONG result;
    {
        // The request, the lost device and the current device go together under the lock, so
        // ConnectStep cannot pick up a device that was just dropped. They are cleared even when
        // there is no communication object and the answer is E_FAIL.
        Mutex::ScopedLock guard(mLock);
        mConnectRequested.store(false);
        mLostDevice.Clear();
        mCurrentDevice.Clear();
        result = mCommunication ? mCommunication->Disconnect() : E_FAIL;
    }
    if (!mSelecting.load())
    {
        UpdateConnectionState();
        StopWorkerIfIdle();
    }
    return result;
}

// The order of the tests is the priority: a live connection beats an open request, and a request
// beats waiting for a lost device.
void LRootModuleEngine::UpdateConnectionState()
{
    Mutex::ScopedLock guard(mLock);
    DeviceConnectionState next = Disconnected;
    if (mCommunication && mCommunication->IsDeviceConnected(LDeviceCommunicationBase::kConnectedQueryA,
                                                            LDeviceCommunicationBase::kConnectedQueryB))
        next = Connected;
    else if (mConnectRequested.load())
        next = ConnectionRequested;
    else if (mReconnect.load() && IsDeviceAvailable(mCurrentDevice))
    {
        // Only the step out of Connected records the lost device. If device A drops, this pass
        // copies A and moves to ReconnectionPending; later passes skip the copy but still find A,
        // so the state stays pending.
        if (mState.load() == Connected)
            mLostDevice.AssignBase(mCurrentDevice);
        next = mLostDevice.IsEmpty() ? Disconnected : ReconnectionPending;
    }
    ChangeState(next);
}

void LRootModuleEngine::SetReconnect(bool enable)
{
    if (enable)
    {
        mReconnect.store(true);
        return;
    }
    // The exchange returns the old value, so switching off twice does nothing the second time.
    if (!mReconnect.exchange(false))
        return;
    if (mThreader.IsPending())
    {
        Mutex::ScopedLock guard(mLock);
        mLostDevice.Clear();
    }
}

LONG LRootModuleEngine::EnableRemotePolling(bool enable)
{
    if (enable == mRemotePolling.load())
        return 0;
    // Set before StartWorker, because the new run reads it in its first pass. A failed trial below
    // takes it back.
    mRemotePolling.store(enable);
    if (!enable)
    {
        StopWorkerIfIdle();
        return 0;
    }
    // A failed first look is tried again: a passing failure must not switch polling off for good.
    if (!mRemoteReady.load() || mRemoteResult.load() < 0)
    {
        // Only the answer of this trial counts; the list is thrown away, and filling mDeviceList
        // is left to the worker.
        Array<VariantBase> unused;
        mRemoteResult.store(mCommunication ? WaitScan(*mCommunication, unused, 0) : E_FAIL);
        mRemoteReady.store(true);
    }
    const LONG result = mRemoteResult.load();
    if (result < 0)
        mRemotePolling.store(false);
    else
        StartWorker();
    return result;
}

// ---- The worker ---------------------------------------------------------------------------------
LONG LRootModuleEngine::StartWorker()
{
    // Answers 1 when a run is already working. A run that was told to stop has to end first:
    // clearing mStopRequested under it would let it carry on.
    if (mThreader.IsPending())
    {
        if (!mStopRequested.load())
            return 1;
        if (!StopWorker())
            return E_FAIL;
    }
    // A stop request left from the last run would end the new one at its first loop test.
    mStopRequested.store(false);
    mWake.Reset();
    const HRESULT triggered = mThreader.Trigger(mWorkerRun, nullptr, 0);
    // A refused trigger leaves no run: say so, and let the next start try again.
    if (triggered < 0)
        mStopRequested.store(true);
    return triggered;
}

bool LRootModuleEngine::StopWorker()
{
    if (!mThreader.IsPending())
        return true;
    // The flag is set before the wake, so a run leaving Pause finds it. The wake shortens only
    // Pause; a run inside a scan ends after that scan returns, which is why the wait below is
    // limited and can answer false.
    mStopRequested.store(true);
    mWake.Set();
    for (LONG i = 0; i < kStopWaits && mThreader.IsPending(); ++i)
        Sleep(1);
    return !mThreader.IsPending();
}

// Only asks the run to end and does not wait for it; StartWorker deals with one still ending.
// ConnectionRequested and ReconnectionPending keep the worker alive, since its passes make the
// retries.
void LRootModuleEngine::StopWorkerIfIdle()
{
    if (!mThreader.IsPending() || mStopRequested.load() || mRemotePolling.load() || mSelecting.load())
        return;
    const DeviceConnectionState state = mState.load();
    if (state == Disconnected || (state == Connected && !IsCurrentDeviceAvailable()))
    {
        mStopRequested.store(true);
        mWake.Set();
    }
}

void LRootModuleEngine::Pause(DWORD milliseconds)
{
    mWake.Wait(static_cast<int>(milliseconds));
}

void LRootModuleEngine::ConnectStep()
{
    UpdateConnectionState();
    Mutex::ScopedLock guard(mLock);
    const DeviceConnectionState state = mState.load();
    if (state != ConnectionRequested && state != ReconnectionPending)
        return;
    VariantBase device;
    // Disconnect clears these fields under the lock but updates the state after releasing it. The
    // state can therefore still ask for a connection while the device is already empty, and the
    // test for empty ends the pass.
    device.AssignBase(state == ConnectionRequested ? mCurrentDevice : mLostDevice);
    // A failed switch changes nothing: the next pass tries again.
    if (device.IsEmpty() || !mRootModule || mRootModule->SwitchDevice(device) < 0)
        return;
    // What led to this connection is used up. A request left set would make a later drop read as
    // ConnectionRequested instead of ReconnectionPending.
    if (state == ReconnectionPending)
        mLostDevice.Clear();
    else
        mConnectRequested.store(false);
    ChangeState(Connected);
}

// One waiting or full scan; true when the worker is to pause before its next pass.
bool LRootModuleEngine::ScanNetwork(LONG& incremental, bool& fullScanNext, Array<VariantBase>& working)
{
    // Up to kIncrementalScans waiting scans run between full ones. A full scan that asked for
    // another sets fullScanNext, which skips the waiting scans.
    if (!fullScanNext && incremental < kIncrementalScans)
    {
        ++incremental;
        {
            Mutex::ScopedLock guard(mLock);
            // The scan works on a copy, so the lock is not held while it waits.
            working.Assign(mDeviceList);
        }
        // The call itself waits: no pause follows.
        const LONG result = WaitScan(*mCommunication, working, kWorkerPause);
        // Only an answer of exactly 0 replaces the list, and a result that arrives after a stop
        // request is dropped.
        if (!mStopRequested.load() && result == 0)
        {
            Mutex::ScopedLock guard(mLock);
            mDeviceList.Assign(working);
            Post(NID_REMOTE_DEVICE_LIST_CHANGE, DeviceCount(mDeviceList.GetCount()));
        }
        return false;
    }
    incremental = 0;
    working.Clear();
    const Array<GUID> noFilter;
    const LONG result =
        mCommunication->FindRemoteDevices(noFilter, working, kFullScanArguments[0], kFullScanArguments[1]);
    if (mStopRequested.load())
        return false;
    // fullScanNext keeps its value here, so a full scan that was asked for and failed is tried
    // again after the pause.
    if (result < 0)
        return true;
    fullScanNext = result == kScanAgain;
    Mutex::ScopedLock guard(mLock);
    if (!SameDevices(working, mDeviceList))
    {
        mDeviceList.Assign(working);
        Post(NID_REMOTE_DEVICE_LIST_CHANGE, DeviceCount(mDeviceList.GetCount()));
    }
    return true;
}

LONG LRootModuleEngine::Run(RCPtr<LRefCountedObject>&)
{
    // Tested once for the whole run; ScanNetwork uses mCommunication without a test of its own.
    if (!mCenter || !mCommunication)
        return 0;
    LONG incremental = 0;
    bool fullScanNext = false;
    Array<VariantBase> working;
    while (!mStopRequested.load())
    {
        if (IsCurrentDeviceAvailable())
            ConnectStep();
        // With polling off the scan is skipped and the pass just pauses, so reconnecting still
        // works without network polling.
        if (!mRemotePolling.load() || ScanNetwork(incremental, fullScanNext, working))
            Pause(kWorkerPause);
    }
    return 0;
}
} // namespace QV
