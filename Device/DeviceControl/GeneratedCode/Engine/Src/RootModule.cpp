/*
 * Stands at the top of the parameter tree and joins the device's modules, the cache of known
 * values and the communication layer. Create makes the device, Initialize connects cache and
 * receiver, and SwitchDevice then opens a connection. A module's write is cached, reported to the
 * callback and sent to the device; a received value passes through its owning module into the
 * cache and is not sent back. Methods that hold mLock call others that take it again, so the mutex
 * has to allow the same thread in repeatedly.
 */
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModule.h"

namespace QV
{
namespace
{
// An entry of a received list: [value, ParamID, descriptor].
constexpr ULONG ReceivedEntrySize = 3;
} // namespace

LRootModule::LRootModule(UCHAR initialState)
    : IRootModule(0), mState(initialState), mChanges(new Array<ParamValueT<VariantFast>>())
{
    // This one element is reused for every report; NotifyParamChanged fills it in.
    mChanges->SetCount(1);
}

RCPtr<LRootModule> LRootModule::Create(UCHAR initialState)
{
    RCPtr<LRootModule> root(new LRootModule(initialState));
    // Other methods use mDevice without a null check, so it has to exist before the root is handed
    // out.
    root->CreateDevice();
    return root;
}

LRootModule::~LRootModule()
{
    if (mCommunication)
    {
        // Receiving stops before the connection is closed. The receiver is reset only if it is
        // still this object, so another one that has taken over the layer keeps its place.
        mCommunication->SetReceiving(false);
        mCommunication->Disconnect();
        // Nothing may reach this object through the layer once it is gone.
        if (mCommunication->GetReceiver() == this)
            mCommunication->SetReceiver(nullptr);
    }
}

void LRootModule::CreateDevice()
{
    mDevice = LDevice::Create();
}

UCHAR LRootModule::GetState() const
{
    Mutex::ScopedLock guard(mLock);
    return mState;
}

void LRootModule::SetFirstParamID(LParameterizedModule* parent, LONG firstParamID, LONG reserved)
{
    LParameterizedModule::SetFirstParamID(parent, firstParamID, reserved);
    // The device gets the same first ID and this root as its parent, so requests its modules pass
    // up end here.
    mDevice->SetFirstParamID(this, firstParamID, 0);
}

LParameterizedModuleRCPtr LRootModule::FindParamModule(LONG id)
{
    const ULONG k = static_cast<ULONG>(id) - static_cast<ULONG>(GetFirstParamID());
    // An ID outside the model gives null, and ReceiveParamValues then reports the value without
    // storing it.
    return k < static_cast<ULONG>(ModelParamCount) ? mDevice->FindParamModule(id) : nullptr;
}

void LRootModule::OnDeviceAvailable()
{
    mDevice->OnDeviceAvailable();
}

void LRootModule::OnDeviceBroadcast()
{
    mDevice->OnDeviceBroadcast();
}

// Cache slots count from 0: with first ID 100, parameter 103 is slot 3. An ID below the first one
// wraps to an index that the cache refuses.
ParamDescriptorEx LRootModule::CacheKey(const ParamDescriptor& descriptor) const
{
    const ULONG k = static_cast<ULONG>(descriptor.ParamID) - static_cast<ULONG>(GetFirstParamID());
    return ParamDescriptorEx(static_cast<LONG>(k), descriptor.Descriptor);
}

LONG LRootModule::Initialize(ChangeCallback callback, void* userData, const LParamCacheRCPtr& cache,
                             const RCPtr<LDeviceCommunicationBase>& communication, LONG firstParamID)
{
    mCallback = callback;
    mUserData = userData;
    mCache = cache;
    // A layer of another type becomes null here; the root then works from its cache alone, and
    // Initialize still returns 0.
    mCommunication = RCPtr<DeviceCommunication>(dynamic_cast<DeviceCommunication*>(communication.Get()));

    // Has to come before the loop, because FindParamModule works relative to the first ID.
    SetFirstParamID(nullptr, firstParamID, 0);
    if (mCache)
    {
        // Defaults go in without a change report, and before the receiver is set, so that they
        // cannot overwrite a value the device has sent.
        for (LONG i = 0; i < ModelParamCount; ++i)
            if (const LParameterizedModuleRCPtr module = FindParamModule(firstParamID + i))
                mCache->SetValue(ParamDescriptorEx(i), module->GetParamValueDefault(firstParamID + i), false);
        mCache->SetSeeded(true);
    }
    if (mCommunication)
    {
        // The receiver is in place before receiving is switched on, and the layer is told that it
        // is ready only after both.
        mCommunication->SetReceiver(this);
        mCommunication->SetReceiving(true);
        mCommunication->OnReceiverReady();
    }
    return 0;
}

LONG LRootModule::SwitchDevice(const VariantBase& device)
{
    Mutex::ScopedLock guard(mLock);
    if (!mCommunication)
    {
        mState = NotConnected;
        return E_FAIL;
    }
    mCommunication->Disconnect();
    const LONG connected = mCommunication->Connect(device);
    if (connected < 0)
    {
        mState = NotConnected;
        return connected;
    }

    // The version is compared before mState becomes Connected. The lock is held throughout, so
    // GetState sees only the outcome and no step in between.
    ParamDescriptor version;
    version.ParamID = SpecialParamID::InterfaceVersion;
    VariantFast versionValue;
    GetLocalParamValue(version, versionValue);
    if (versionValue.GetUInt32() != SupportedInterfaceVersion)
    {
        mState = NotConnected;
        return E_INVALIDARG;
    }
    mState = Connected;

    ParamRangesT<VariantFast> ranges;
    // A single range from the first ID covers the whole model.
    const ParamRangeT all{GetFirstParamID(), ModelParamCount};
    ranges.Set(&all, 1);
    mCommunication->RequestParamRanges(ranges);

    ParamDescriptor specialDescriptor;
    specialDescriptor.ParamID = SpecialParamID::SpecialDescriptor;
    ParamDescriptor special;
    special.ParamID = SpecialParamID::SpecialValue;
    // The descriptor for the special value is itself read first, straight into special, and only
    // then can the value be requested.
    GetLocalParamValue(specialDescriptor, special.Descriptor);
    mCommunication->RequestParamValue(special);
    return connected;
}

LONG LRootModule::Shutdown()
{
    // Only stops receiving; the connection is closed by the destructor.
    if (mCommunication)
        mCommunication->SetReceiving(false);
    return 0;
}

LONG LRootModule::CallChangeCallback(const IArray<ParamValueT<VariantFast>>& changes, LONG reason)
{
    return mCallback != nullptr ? mCallback(mUserData, changes, reason) : 0;
}

// As long as this is false, GetParamValue answers from the cache and sends no request.
bool LRootModule::IsReadThrough(LONG)
{
    return false;
}

bool LRootModule::IsLocalOnly(LONG)
{
    return false;
}

LONG LRootModule::ReceiveParamValues(const ParamValuesT<VariantFast>& values)
{
    // Held for the whole batch, so a write from another thread cannot come between two of its
    // values.
    Mutex::ScopedLock guard(mLock);
    for (ULONG i = 0; i < values.GetCount(); ++i)
    {
        const VariantFast entry = values.GetAt(i);
        ParamDescriptor descriptor;
        VariantFast value;
        // An entry of any other shape keeps the default descriptor and an empty value, and still
        // goes through the steps below.
        if (entry.IsArray() && entry.GetCount() == ReceivedEntrySize)
        {
            value = entry.GetAt(0);
            descriptor.ParamID = entry.GetAt(1).GetInt32();
            descriptor.Descriptor = entry.GetAt(2);
        }
        LParameterizedModuleRCPtr module;
        if (descriptor.ParamID >= 0)
            module = FindParamModule(descriptor.ParamID);
        else if (IsSpecialModuleParamID(descriptor.ParamID))
            module = FindSpecialParamModule(descriptor.ParamID);
        else if (descriptor.ParamID == SpecialParamID::Available && value.GetBool())
            OnDeviceAvailable();

        // With a module, the callback hears of the value only if it differs from the cached one.
        // Without a module nothing is compared or stored, and every arrival is reported.
        if (module)
            module->SetParamValueLocal(descriptor, value, true);
        else
            NotifyParamChanged(descriptor, value, ParamChangeReason::Changed);
    }
    return 0;
}

HRESULT LRootModule::ReceiveNotice(const VariantFast&)
{
    return E_FAIL;
}

VariantFast LRootModule::CachedValue(const ParamDescriptor& descriptor)
{
    VariantFast value;
    if (mCache)
        mCache->GetValue(CacheKey(descriptor), value);
    return value;
}

LONG LRootModule::SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value, bool localOnly)
{
    // Held across the device's answer, so that no report slips between a write and its undoing.
    Mutex::ScopedLock guard(mLock);
    LONG local = 0;
    VariantFast previous;
    if (IsLocalOnly(descriptor.ParamID))
    {
        if (localOnly)
            NotifyParamChanged(descriptor, value, ParamChangeReason::LocalOnly);
    }
    else
    {
        // Has to be read before the store, as it is what a refused write puts back.
        previous = CachedValue(descriptor);
        local = StoreParamValue(descriptor, value);
    }
    // Values received from the device end here with the result of the store: 0 for stored, 1 for
    // unchanged, -1 for refused.
    if (localOnly)
        return local;
    if (!mCommunication)
        return E_FAIL;
    // Undoing also requires that this call changed the cache and that the value is still there. If
    // 7 replaces 5 and the device refuses it, 5 is stored again, and the callback hears of 7 and
    // then of 5.
    const LONG sent = mCommunication->SetParamValue(descriptor, value);
    // A refused write leaves the model as the device has it: the views must not show a value
    // the device never took.
    if (sent < 0 && local == 0 && CachedValue(descriptor).Equals(value))
        StoreParamValue(descriptor, previous);
    return sent;
}

VariantFast LRootModule::GetParamValue(const ParamDescriptor& descriptor)
{
    // The request goes out first; the result is whatever the cache holds after that.
    if (IsReadThrough(descriptor.ParamID) && mCommunication)
        mCommunication->RequestParamValue(descriptor);
    return FetchParamValue(descriptor);
}

LONG LRootModule::StoreParamValue(const ParamDescriptor& descriptor, const VariantFast& value)
{
    const ParamDescriptorEx key = CacheKey(descriptor);
    if (key.GetAt(0).GetUInt32() >= static_cast<ULONG>(ModelParamCount) || !mCache)
        return -1;
    VariantFast stored;
    mCache->GetValue(key, stored);
    // An equal value stops here, so neither the cache's handler nor the callback runs for it.
    if (value.Equals(stored))
        return 1;
    // Stored before the callback runs, so a callback that reads the parameter gets the new value.
    mCache->SetValue(key, value, true);
    NotifyParamChanged(descriptor, value, ParamChangeReason::Changed);
    return 0;
}

VariantFast LRootModule::FetchParamValue(const ParamDescriptor& descriptor)
{
    VariantFast value;
    // A result of 1, for a descriptor without an entry, also reads as empty.
    if (!mCache || mCache->GetValue(CacheKey(descriptor), value) != 0)
        value.Clear();
    return value;
}

LONG LRootModule::NotifyParamChanged(const ParamDescriptor& descriptor, const VariantFast& value, LONG reason)
{
    // All reports share one change record, so the lock has to cover both filling it and the
    // callback. A callback must not wait for a thread that needs this root, and must copy what it
    // wants to keep, because the next report overwrites the record.
    Mutex::ScopedLock guard(mLock);
    ParamValueT<VariantFast>& change = *mChanges->GetAt(0);
    change.ParamID = descriptor.ParamID;
    change.Descriptor = descriptor.Descriptor;
    change.Value = value;
    return CallChangeCallback(*mChanges, reason);
}

LONG LRootModule::SetLocalParamValue(const ParamDescriptor& descriptor, const VariantFast& value)
{
    Mutex::ScopedLock guard(mLock);
    if (descriptor.ParamID == SpecialParamID::LocalValue)
        return mCommunication && mCommunication->PostLocalValue(value.GetInt64()) ? 0 : 1;
    // Without a connection the value goes only into the cache and to the callback.
    if (mState != Connected)
        return StoreParamValue(descriptor, value);
    return IRootModule::SetLocalParamValue(descriptor, value);
}

LONG LRootModule::GetLocalParamValue(const ParamDescriptor& descriptor, VariantFast& out)
{
    Mutex::ScopedLock guard(mLock);
    // Negative IDs are answered by the communication layer whatever mState is; the cache has no
    // slots for them.
    if (descriptor.ParamID < 0)
    {
        out.Clear();
        return mCommunication ? mCommunication->GetParamValue(descriptor, out) : E_FAIL;
    }
    if (mState != Connected)
    {
        // Without a connection the result is 0 even when the cache has no value and out ends up
        // empty.
        out = FetchParamValue(descriptor);
        return 0;
    }
    return IRootModule::GetLocalParamValue(descriptor, out);
}
} // namespace QV
