// The top of the device model: holds the device tree, keeps every value in the parameter cache
// (indexed by offset from the first ID), receives what the device reports and sends the model's
// writes to the device.
#pragma once

#include "Device/DeviceControl/Communication/DeviceCommunication.h"
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/GeneratedModules.h"
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/ParamCache.h"
#include "Device/ZEDidivuriv/ObjectBase/Locks.h"

#include <memory>

namespace QV
{
using DeviceCommunication = LDeviceCommunicationInterfaceT<1>;

// Why the change callback is called.
namespace ParamChangeReason
{
inline constexpr LONG Changed = 0;
inline constexpr LONG LocalOnly = 2;
} // namespace ParamChangeReason

// Special IDs the root answers or asks for.
namespace SpecialParamID
{
inline constexpr LONG Available = -2;
inline constexpr LONG SpecialDescriptor = -3;
inline constexpr LONG LocalValue = -4;
inline constexpr LONG SpecialValue = -8;
inline constexpr LONG InterfaceVersion = -11;
} // namespace SpecialParamID

inline constexpr ULONG SupportedInterfaceVersion = 1;

class LRootModule : public IRootModule, public DeviceCommunicationReceiver
{
public:
    enum State : UCHAR
    {
        Connected = 0,
        NotConnected = 1,
    };

    using ChangeCallback = LONG (*)(void* userData, const IArray<ParamValueT<VariantFast>>& changes, LONG reason);

    static RCPtr<LRootModule> Create(UCHAR initialState);
    ~LRootModule() override;

    // IRootModule and LParameterizedModule.
    void SetFirstParamID(LParameterizedModule* parent, LONG firstParamID, LONG reserved) override;
    LParameterizedModuleRCPtr FindParamModule(LONG id) override;
    LONG SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value, bool localOnly) override;
    VariantFast GetParamValue(const ParamDescriptor& descriptor) override;
    void OnDeviceAvailable() override;
    void OnDeviceBroadcast() override;
    LONG StoreParamValue(const ParamDescriptor& descriptor, const VariantFast& value) override;
    VariantFast FetchParamValue(const ParamDescriptor& descriptor) override;
    LONG NotifyParamChanged(const ParamDescriptor& descriptor, const VariantFast& value, LONG reason) override;
    LONG SetLocalParamValue(const ParamDescriptor& descriptor, const VariantFast& value) override;
    LONG GetLocalParamValue(const ParamDescriptor& descriptor, VariantFast& out) override;
    RCPtr<LDevice> GetDevice() override { return mDevice; }

    // Own operations.
    virtual LONG Initialize(ChangeCallback callback, void* userData, const LParamCacheRCPtr& cache,
                            const RCPtr<LDeviceCommunicationBase>& communication, LONG firstParamID);
    virtual LONG SwitchDevice(const VariantBase& device);
    virtual LONG Shutdown();
    virtual LParamCacheRCPtr GetParamCache() { return mCache; }
    virtual RCPtr<DeviceCommunication> GetCommunication() { return mCommunication; }
    virtual LONG CallChangeCallback(const IArray<ParamValueT<VariantFast>>& changes, LONG reason);
    virtual bool IsReadThrough(LONG id);
    virtual bool IsLocalOnly(LONG id);
    virtual void CreateDevice();

    // DeviceCommunicationReceiver, on the device-data thread.
    LONG ReceiveParamValues(const ParamValuesT<VariantFast>& values) override;
    HRESULT ReceiveNotice(const VariantFast& notice) override;

    UCHAR GetState() const;

private:
    explicit LRootModule(UCHAR initialState);

    ParamDescriptorEx CacheKey(const ParamDescriptor& descriptor) const;
    // The value before a write, so that a refused write can be taken back.
    VariantFast CachedValue(const ParamDescriptor& descriptor);

    // Re-entrant: a report made while the lock is held takes it again. Guards mState and the
    // change list, and keeps the device-data thread and writers from reporting at once.
    mutable Mutex mLock;
    UCHAR mState;
    std::unique_ptr<Array<ParamValueT<VariantFast>>> mChanges;

    // Set by Create and Initialize before the module is shared, then only read.
    RCPtr<LDevice> mDevice;
    RCPtr<DeviceCommunication> mCommunication;
    LParamCacheRCPtr mCache;
    ChangeCallback mCallback = nullptr;
    void* mUserData = nullptr;
};
} // namespace QV
