// The device model's one way to the device: owns the client-library binding, remembers the
// connected device, turns each model request into a library call with that device's ID, answers
// a few special IDs itself while there is no library, and carries values that the library
// reports on its own thread over to a device-data thread, which hands them to one receiver.
//
// Locks: the state lock guards the connected device ID and is never held while the library or
// the receiver is called. The queue has its own lock, held for one enqueue or dequeue. The
// hand-over lock is held by the device-data thread for a whole drain; switching receiving off
// takes it to wait for the drain to end. The receiver may hold its own lock while calling in
// here, never the reverse.
#pragma once

#include "Device/DeviceControl/Communication/VelnorInterface.h"
#include "Device/ZEDidivuriv/ObjectBase/ObjectBase.h"
#include "Device/ZEDidivuriv/System/Threaders.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Storage.h"

#include <atomic>
#include <memory>

namespace QV
{
class DeviceCommunicationReceiver
{
public:
    virtual LONG ReceiveParamValues(const ParamValuesT<VariantFast>& values) = 0;
    virtual HRESULT ReceiveNotice(const VariantFast& notice) = 0;

protected:
    ~DeviceCommunicationReceiver() = default;
};

class LDeviceCommunicationBase : public virtual LRefCountedObject
{
public:
    // Special IDs answered or handled here.
    static constexpr LONG kInterfaceVersionID = -11;
    static constexpr LONG kProductNameID = -10;
    static constexpr LONG kBrandID = -9;
    static constexpr LONG kSpecialValueID = -8;
    static constexpr LONG kLocalValueID = -4;
    static constexpr LONG kAvailableID = -2;
    // The first argument pair of every connection query the panel makes.
    static constexpr LONG kConnectedQueryA = 1;
    static constexpr LONG kConnectedQueryB = 500;

    LDeviceCommunicationBase();
    ~LDeviceCommunicationBase() override;

    virtual LONG GetVersion() const = 0;
    virtual void SetReceiver(DeviceCommunicationReceiver* receiver);
    virtual DeviceCommunicationReceiver* GetReceiver() const;
    virtual HRESULT Open();
    virtual bool IsAvailable() const;
    virtual bool PostLocalValue(LONGLONG value);
    // Returns once no other thread is inside the state lock.
    virtual void Synchronize();
    virtual void SetReceiving(bool on);
    virtual void OnReceiverReady();
    virtual LONG FindDevices(const IArray<GUID>& filter, IArray<VariantFast>& devices);
    virtual LONG WaitForRemoteDeviceChange(const IArray<GUID>& filter, IArray<VariantBase>& devices,
                                           DWORD timeoutMilliseconds, LONG a, LONG b, LONG c, LONG d, LONG e);
    virtual LONG GetLocalIPAddresses(LONG a, LONG b, ULONG* first, ULONG* second);
    virtual LONG GetLocalNetworkDeviceInfo(LONG_PTR a, LONG_PTR b, LONG_PTR c);
    virtual LONG GetLocalNetworkDevices(const IArray<GUID>& filter, IArray<VariantBase>& devices);
    virtual LONG FindRemoteDevices(const IArray<GUID>& filter, IArray<VariantBase>& devices, LONG a, LONG b);
    virtual LONG Connect(const VariantBase& device);
    virtual LONG RequestParamRanges(const ParamRangesT<VariantFast>& ranges);
    virtual LONG RequestParamValues(const ParamDescriptorsT<VariantFast>& descriptors);
    virtual LONG RequestParamValue(const ParamDescriptorT<VariantFast>& descriptor);
    virtual LONG GetParamRanges(LONG_PTR a, LONG_PTR b);
    virtual LONG GetParamValues(LONG_PTR a, LONG_PTR b);
    virtual LONG GetParamValue(const ParamDescriptorT<VariantFast>& descriptor, VariantFast& value);
    virtual LONG SetParamValue(const ParamDescriptorT<VariantFast>& descriptor, const VariantFast& value);
    virtual LONG SetParamValues(const ParamValuesT<VariantFast>& values);
    virtual bool IsDeviceConnected(LONG a, LONG b);
    // 0 when the library reports the stored device connected, -3 when not; `device` gets the
    // stored ID either way.
    virtual LONG GetConnectedDevice(VariantBase& device);
    // The stored ID stays.
    virtual LONG Disconnect();
    virtual LONG GetDeviceInfo(const VariantBase* device, void* record);
    virtual LONG GetSpecialParamValue(VariantFast& value);
    virtual LONG SetSpecialParamValue(const VariantFast& value);
    virtual LONG GetProductIndex(LONG& index);

protected:
    VelnorInterface* Library() const { return mLibrary.load(); }
    void SetLibrary(VelnorInterface* library) { mLibrary.store(library); }
    bool IsReceiving() const { return mReceiving.load(); }
    // Disconnects the stored device and drops the binding, when there is one.
    void CloseLibrary();
    VariantBase CopyConnectedDevice() const;
    void StoreConnectedDevice(const VariantBase& device);

private:
    mutable Mutex mLock;
    std::atomic<VelnorInterface*> mLibrary{nullptr}; // owned; set by Open, dropped at release
    VariantBase mConnectedDevice;                    // mLock
    // Written by the receiver's owner, read by the device-data thread.
    std::atomic<bool> mReceiving{false};
    std::atomic<DeviceCommunicationReceiver*> mReceiver{nullptr};
};

template <int Version> class LDeviceCommunicationInterfaceT;

template <> class LDeviceCommunicationInterfaceT<1> : public LDeviceCommunicationBase
{
public:
    // Starts the device-data thread at once.
    LDeviceCommunicationInterfaceT();
    ~LDeviceCommunicationInterfaceT() override;

    LONG GetVersion() const override { return 1; }
    HRESULT Open() override;
    // Switching off returns only after a hand-over in progress has ended.
    void SetReceiving(bool on) override;
    LONG Connect(const VariantBase& device) override;
    virtual HRESULT ReservedOperation(void* argument);

    // The callback handed to the library: queues the list and wakes the device-data thread.
    static void OnParamValues(void* context, const void* reserved, const VariantFast* values);

    HRESULT ReleaseInternalReferences() override;

    // Lists received and not yet handed over.
    LONG GetQueuedCount() const;

private:
    class Worker;
    friend class Worker;

    LONG Drain();

    FastMutex mQueueLock;
    ParamValuesQueue mQueue{&mQueueLock};
    FastMutex mHandOverLock;
    EventRCPtr mDataReady;
    RCPtr<LThreadWorker> mWorker;
    // Holds this object as its parameter, counted as an internal reference.
    RCPtr<LEventGatedThreader> mThreader;
};

using DeviceCommunicationRCPtr = RCPtr<LDeviceCommunicationInterfaceT<1>>;
} // namespace QV
