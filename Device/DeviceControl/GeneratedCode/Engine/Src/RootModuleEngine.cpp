/*
 * Ties one root module, its parameter cache and a device communication object to the default
 * notification center. Initialize has to run first: it registers for change requests, opens the
 * communication, builds the module, publishes the model's values and selects the first local
 * device found. Writes then arrive as notifications and pass through SetParamValue to the module,
 * while changes the module reports come back through OnRootValues and OnParamValues, which post
 * them. A worker thread runs alongside, so mLock covers the device list, the current device and
 * changes of the connection state; keys waiting to be requested have their own mRequestLock.
 */
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleEngine.h"

#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/Utilities/Storage/FixedErrorText.h"
#include "Platform/Window/Messages.h"

namespace QV
{
namespace
{
// Where a failed registration is reported from.
constexpr const char* kInitializeFunction = "QV::LRootModuleEngine::Initialize";
constexpr const char* kInitializeSource = "Device/DeviceControl/GeneratedCode/Engine/Src/RootModuleEngine";
// A constant rather than __LINE__, so the error text stays the same when lines of this file move.
constexpr int kInitializeLine = 320;

// A list of values longer than this travels as one notification.
constexpr ULONG kValuesPostedOneByOne = 2;

// Initialize relies on this throwing: it has no return of its own after a failed registration.
[[noreturn]] void RaiseInitializeFailure(HRESULT code)
{
    ThrowFailedResult(FixedPlaceErrorText(ErrorKind::FailedResult,
                                          ResultToString(code) + " : " + kInitializeFunction, kInitializeSource,
                                          kInitializeLine));
}
} // namespace

// The job the threader runs. It holds the engine by a plain pointer: the engine waits for every
// run to end before it goes, and a counted reference here could make the worker's thread the one
// to destroy the engine, and with it the threader that runs this very thread.
class LRootModuleEngine::WorkerRun : public LThreadWorker
{
public:
    explicit WorkerRun(LRootModuleEngine* engine) : mEngine(engine) {}

    LONG Run(RCPtr<LRefCountedObject>& parameter) override { return mEngine->Run(parameter); }

private:
    LRootModuleEngine* const mEngine;
};

// WorkerRun only stores the pointer here, so handing out this before construction has finished
// touches no member.
LRootModuleEngine::LRootModuleEngine() : mWorkerRun(new WorkerRun(this))
{
    mThreader.GetThread().SetPriorityBoost(false);
}

LRootModuleEngine::~LRootModuleEngine()
{
    // Without a registration no internal release ran: the worker may still be going.
    StopWorker();
    // Initialize gave the module both the cache and the communication object, so the module is
    // shut down and let go before either of them. It is null when Initialize never got as far as
    // creating it.
    if (mRootModule)
        mRootModule->Shutdown();
    mRootModule = nullptr;
    mCache = nullptr;
    mCommunication = nullptr;
}

// The worker is stopped before the hook and the base class let go of anything, because a run still
// under way reaches this engine through WorkerRun's plain pointer.
HRESULT LRootModuleEngine::ReleaseInternalReferences()
{
    StopWorker();
    ReleaseHook();
    return LNotificationClient::ReleaseInternalReferences();
}

// Returns 0 even when the library cannot be opened: the module is then created as NotConnected and
// no device is looked for or selected. A failed registration throws instead of returning.
LONG LRootModuleEngine::Initialize(LONG firstID)
{
    mHandler = RCPtr<LNotificationHandler<LRootModuleEngine>>(new LNotificationHandler<LRootModuleEngine>(this));
    if (!mHandler)
        return E_FAIL;
    mCenter = LNotificationCenterManager::GetDefaultCenter();
    const HRESULT registered = mHandler->RegisterForNotification(
        &LRootModuleEngine::OnChangeRequest, NotificationDistributorRCPtr(mCenter), NID_PARAM_MODULE_CHANGE_REQ, 0);
    if (registered < 0)
        RaiseInitializeFailure(registered);

    mCommunication = CreateCommunication();
    mLibraryUnavailable.store(false);
    Array<VariantFast> local;
    if (!mCommunication || mCommunication->Open() < 0)
        mLibraryUnavailable.store(true);
    else
    {
        const Array<GUID> noFilter;
        mCommunication->FindDevices(noFilter, local);
    }

    mRootModule = CreateRootModule(mLibraryUnavailable.load());
    mCache = CreateParamCache();
    if (mRootModule)
        mRootModule->Initialize(&LRootModuleEngine::OnRootValues, this, mCache, mCommunication, firstID);
    // Set only now because ReceiveNotification drops everything until then: the handler was
    // registered before the module and the cache existed.
    mInitialised.store(true);
    RepublishAll();
    if (!mLibraryUnavailable.load() && local.GetCount() > 0)
    {
        VariantBase first;
        first.Assign(*local.GetAt(0));
        SelectDevice(first, false);
    }
    return 0;
}

// The cache is sized by the same kModelParamCount that RepublishAll covers, counted from the
// module's first ID.
RCPtr<LParamCache> LRootModuleEngine::CreateParamCache()
{
    return RCPtr<LParamCache>(new LParamCache(kModelParamCount));
}

RCPtr<LRootModule> LRootModuleEngine::CreateRootModule(bool withoutLibrary)
{
    return LRootModule::Create(withoutLibrary ? LRootModule::NotConnected : LRootModule::Connected);
}

// Initialize gets its communication object from here, so a subclass can override this to supply
// another one.
RCPtr<LDeviceCommunicationBase> LRootModuleEngine::CreateCommunication()
{
    return RCPtr<LDeviceCommunicationBase>(new DeviceCommunication());
}

// Gives 0 as long as there is no module, which is also a possible first ID.
LONG LRootModuleEngine::GetRootFirstParamID() const
{
    return mRootModule ? mRootModule->GetFirstParamID() : 0;
}

// ---- Notifications ------------------------------------------------------------------------------
void LRootModuleEngine::ReceiveNotification(const NotificationDistributorRCPtr& distributor,
                                            const ConstNotificationRCPtr& notification)
{
    if (mInitialised.load() && mHandler)
        mHandler->Handle(distributor, notification);
}

HRESULT LRootModuleEngine::OnDistributorClosing(const NotificationDistributorRCPtr& distributor, NotificationID id)
{
    if (mHandler)
        mHandler->RemoveHandler(distributor.Get(), id);
    return LNotificationClient::OnDistributorClosing(distributor, id);
}

// A parameter that is not a descriptor and value pair makes the cast yield null and is passed
// over; the request still counts as handled.
NHRESULT LRootModuleEngine::OnChangeRequest(const NotificationDistributorRCPtr&,
                                            const ConstNotificationRCPtr& notification)
{
    if (const auto* pair = dynamic_cast<const LParamDescriptorValuePair*>(notification->GetParameter().Get()))
        SetParamValue(pair->key, pair->value);
    return NH_HANDLED;
}

void LRootModuleEngine::Post(const WCHAR* name, const RCPtr<LRefCountedObject>& parameter)
{
    const NotificationRCPtr notification = LNotification::Create(name, parameter);
    if (mCenter && notification)
        mCenter->Post(notification);
}

// The comparison, the store and the post happen under one lock, so notifications are posted in the
// order of the changes and a state that is already set posts nothing. Anyone who sees the new
// state while holding mLock can rely on its notification having been posted.
void LRootModuleEngine::ChangeState(DeviceConnectionState state)
{
    Mutex::ScopedLock guard(mLock);
    if (mState.load() == state)
        return;
    mState.store(state);
    RCPtr<LHolder<DeviceConnectionState>> holder(new LHolder<DeviceConnectionState>());
    holder->SetValue(state);
    Post(NID_DEVICE_CONNECTION_STATE_CHANGE, holder);
}

// ---- Values -------------------------------------------------------------------------------------
LONG LRootModuleEngine::OnRootValues(void* engine, const IArray<ParamValueT<VariantFast>>& changes, LONG)
{
    // The pointer is the this that Initialize passed along with the callback, so the cast gets
    // back exactly the type that went in.
    static_cast<LRootModuleEngine*>(engine)->OnParamValues(changes);
    return 0;
}

// Two values give two notifications, each with a pair; three give a single one that wraps a list;
// an empty array posts nothing. Receivers therefore have to tell the two parameter types apart.
void LRootModuleEngine::OnParamValues(const IArray<ParamValueT<VariantFast>>& values)
{
    const ULONG count = values.GetCount();
    if (count > kValuesPostedOneByOne)
    {
        ParamValuesT<VariantFast> list;
        for (ULONG i = 0; i < count; ++i)
        {
            const ParamValueT<VariantFast>& v = *values.GetAt(i);
            list.Add(ParamDescriptorT<VariantFast>{v.ParamID, v.Descriptor}, v.Value);
        }
        Post(NID_PARAM_MODULE_STATE_CHANGE, CreateWrapped(list));
        return;
    }
    for (ULONG i = 0; i < count; ++i)
    {
        const ParamValueT<VariantFast>& v = *values.GetAt(i);
        Post(NID_PARAM_MODULE_STATE_CHANGE,
             RCPtr<LParamDescriptorValuePair>(
                 new LParamDescriptorValuePair(ParamDescriptorT<VariantFast>{v.ParamID, v.Descriptor}, v.Value)));
    }
}

// Refuses at once unless the state is Connected. A write that the module reports as failed may
// mean the link is gone, so the connection state is checked again before the error is returned.
LONG LRootModuleEngine::SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value)
{
    if (mState.load() != Connected || !mRootModule)
        return E_FAIL;
    const LONG result = mRootModule->SetParamValue(descriptor, value, false);
    if (result < 0)
        UpdateConnectionState();
    return result;
}

LONG LRootModuleEngine::GetParamValue(const ParamDescriptor& descriptor, VariantFast& out)
{
    if (!mRootModule)
    {
        // Clears the caller's value too, so that an old one is not taken for a result.
        out.Clear();
        return E_FAIL;
    }
    out = mRootModule->GetParamValue(descriptor);
    return 0;
}

bool LRootModuleEngine::IsReadThrough(LONG id)
{
    return mRootModule && mRootModule->IsReadThrough(id);
}

bool LRootModuleEngine::IsLocalOnly(LONG id)
{
    return mRootModule && mRootModule->IsLocalOnly(id);
}

// Each descriptor comes as a two-element array of ID and sub-descriptor. Local-only parameters are
// left out, and the rest go to OnParamValues in one call, so a dozen of them travel as one list
// rather than a dozen notifications.
LONG LRootModuleEngine::RepublishValues(const ParamDescriptorsT<VariantFast>& descriptors)
{
    Array<ParamValueT<VariantFast>> list;
    for (ULONG i = 0; i < descriptors.GetCount(); ++i)
    {
        const VariantFast entry = descriptors.GetAt(i);
        ParamDescriptor descriptor;
        if (entry.IsArray() && entry.GetCount() == 2)
        {
            descriptor.ParamID = entry.GetAt(0).GetInt32();
            descriptor.Descriptor = entry.GetAt(1);
        }
        if (IsLocalOnly(descriptor.ParamID))
            continue;
        ParamValueT<VariantFast> value;
        value.ParamID = descriptor.ParamID;
        value.Descriptor = descriptor.Descriptor;
        GetParamValue(descriptor, value.Value);
        list.Add(value);
    }
    OnParamValues(list);
    return 0;
}

LONG LRootModuleEngine::RepublishAll()
{
    return RepublishValues(
        ParamDescriptorsT<VariantFast>(ParamRangeT{GetRootFirstParamID(), kModelParamCount}, VariantFast()));
}

LONG LRootModuleEngine::ReadParamRange(const ParamRangeT& range, IArray<ParamValueT<VariantFast>>& values,
                                       LONG startIndex)
{
    // A negative index means starting afresh: with 30 old entries, a count of 12 and an index of
    // -1, the array ends with exactly 12. With an index of 0 or more the array only grows, and
    // entries outside the written stretch stay.
    if (startIndex < 0)
    {
        values.Clear();
        startIndex = 0;
    }
    const ULONG start = static_cast<ULONG>(startIndex);
    const ULONG count = range.Count > 0 ? static_cast<ULONG>(range.Count) : 0;
    if (values.GetCount() < start + count)
        values.SetCount(start + count);
    const LONG first = GetRootFirstParamID();
    for (ULONG k = 0; k < count; ++k)
    {
        ParamValueT<VariantFast>& entry = *values.GetAt(start + k);
        entry.ParamID = static_cast<LONG>(static_cast<ULONG>(first) + k);
        entry.Descriptor.Clear();
        GetParamValue(ParamDescriptor{entry.ParamID, VariantFast()}, entry.Value);
    }
    return 0;
}

// ---- Requests -----------------------------------------------------------------------------------
LONG LRootModuleEngine::QueueParamValueRequest(const ParamDescriptor& descriptor)
{
    FastMutex::ScopedLock guard(mRequestLock);
    // The search gives the index of an equal key, or the complement of the place where it belongs.
    // With 2 and 7 waiting, 5 gives ~1, which is -2, and is inserted at index 1, so the list stays
    // sorted and free of duplicates.
    const LONG found = FindParamDescriptor(descriptor, mPendingRequests);
    if (found >= 0)
        *mPendingRequests.GetAt(static_cast<ULONG>(found)) = descriptor;
    else
        mPendingRequests.Insert(static_cast<ULONG>(~found), descriptor);

    // A result of 1 means the key is kept for a later call, 0 that all waiting keys were sent, and
    // a negative value that the send failed.
    if (mState.load() != Connected || !mCommunication)
        return 1;
    const ULONG now = timeGetTime();
    // The unsigned difference stays right when timeGetTime wraps around. An elapsed time equal to
    // the interval is still too short.
    if (now - mLastRequestTime <= mRequestInterval.load())
        return 1;
    // Noted before the send, so a failed one also starts a new interval; its keys stay in the list
    // for the next try.
    mLastRequestTime = now;
    ParamDescriptorsT<VariantFast> keys;
    keys.Set(mPendingRequests.GetData(), mPendingRequests.GetCount());
    const LONG sent = mCommunication->RequestParamValues(keys);
    if (sent < 0)
        return sent;
    // Sent keys are answered by the device; only what waits for the next send stays, so that a
    // send never grows with every key ever asked for.
    mPendingRequests.Clear();
    return 0;
}

void LRootModuleEngine::SetRequestInterval(ULONG milliseconds)
{
    mRequestInterval.store(milliseconds);
}

ULONG LRootModuleEngine::GetRequestInterval()
{
    return mRequestInterval.load();
}

// ---- Devices ------------------------------------------------------------------------------------
LONG LRootModuleEngine::FindDevices(IArray<VariantBase>& devices)
{
    devices.Clear();
    if (!mCommunication)
        return E_FAIL;
    const Array<GUID> noFilter;
    Array<VariantFast> found;
    const LONG result = mCommunication->FindDevices(noFilter, found);
    // The list is filled with whatever was found before the result is returned, error or not.
    devices.SetCount(found.GetCount());
    for (ULONG i = 0; i < found.GetCount(); ++i)
        devices.GetAt(i)->Assign(*found.GetAt(i));
    return result;
}

// With polling on, this returns the list as last stored. With polling off it first makes a scan
// that does not wait, outside mLock so that other threads are not held up; if that scan fails,
// both the stored list and the caller's stay as they were.
LONG LRootModuleEngine::GetDeviceList(IArray<VariantBase>& devices)
{
    if (!mRemotePolling.load())
    {
        // The worker does not touch the list while it does not poll; the lock keeps it so even
        // when polling starts meanwhile.
        if (!mCommunication)
            return E_FAIL;
        const Array<GUID> noFilter;
        Array<VariantBase> fresh;
        const LONG result = mCommunication->WaitForRemoteDeviceChange(noFilter, fresh, 0, 0, 1, 1, 0, 0);
        if (result < 0)
            return result;
        Mutex::ScopedLock guard(mLock);
        mDeviceList.Assign(fresh);
    }
    Mutex::ScopedLock guard(mLock);
    devices.Assign(mDeviceList);
    return 0;
}

LONG LRootModuleEngine::SetUInt32List(const IArray<unsigned int>& list)
{
    Mutex::ScopedLock guard(mLock);
    mUInt32List.Assign(list);
    return 0;
}

void LRootModuleEngine::GetCurrentDevice(VariantBase& device)
{
    Mutex::ScopedLock guard(mLock);
    device.AssignBase(mCurrentDevice);
}

// Taking mLock makes the caller wait for a ChangeState in progress, so the notification for the
// state returned here has already been posted.
LRootModuleEngine::DeviceConnectionState LRootModuleEngine::GetConnectionState()
{
    Mutex::ScopedLock guard(mLock);
    return mState.load();
}

// The buffer travels without its size, so the caller must make it large enough, as
// IsDeviceAvailable does with kDeviceInfoBytes.
LONG LRootModuleEngine::GetDeviceInfo(const VariantBase& device, void* info)
{
    return mCommunication ? mCommunication->GetDeviceInfo(&device, info) : E_FAIL;
}

// An empty device, a missing communication object and a failed query all count as not available.
bool LRootModuleEngine::IsDeviceAvailable(const VariantBase& device)
{
    if (device.IsEmpty() || !mCommunication)
        return false;
    unsigned char info[velnor::kDeviceInfoBytes] = {};
    if (mCommunication->GetDeviceInfo(&device, info) < 0)
        return false;
    return info[velnor::kDeviceInfoAvailableOffset] != 0;
}

bool LRootModuleEngine::IsCurrentDeviceAvailable()
{
    // Held through the device query so that the current device cannot be replaced meanwhile;
    // others needing mLock wait that long.
    Mutex::ScopedLock guard(mLock);
    return IsDeviceAvailable(mCurrentDevice);
}
} // namespace QV
