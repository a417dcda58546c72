/*
 * Forwards the model's requests to the client library and brings the library's reports back to one
 * receiver. A request loads the library pointer, copies the connected ID under the state lock and
 * makes the call with the lock released; with no library it gets an error or, for a few IDs, a
 * local answer. Reports go the other way: the callback queues a copy and sets an event, and Drain
 * on the device-data thread hands the lists over while receiving is on. Open has to come before
 * Connect, and the final release switches receiving off, closes the library and then joins the
 * thread.
 */
#include "Device/DeviceControl/Communication/DeviceCommunication.h"

#include "Platform/Win32/Win32.h"

#include <new>

namespace QV
{
namespace
{
struct ProductTexts
{
    const char* brand;
    const char* product;
};
// One row per product index.
constexpr ProductTexts kProductTexts[] = {{"Talvik DJ", "VANTOR 8"}};

// Also the step by which the wait's elapsed time is counted.
constexpr DWORD kRemotePollMilliseconds = 250;

// An empty filter becomes a null pointer, so element 0 is not asked for when there is none. The
// pointer leads into the filter's own storage and is good only while the filter is unchanged.
const GUID* FilterData(const IArray<GUID>& filter)
{
    return filter.GetCount() > 0 ? filter.GetAt(0) : nullptr;
}

// The elements of a list the library returned, each as a VariantBase.
void CopyAsBase(const VariantFast& list, IArray<VariantBase>& out)
{
    const ULONG count = list.GetCount();
    out.SetCount(count);
    for (ULONG i = 0; i < count; ++i)
        out.GetAt(i)->Assign(list.GetAt(i));
}

// Compares position by position, so the same devices in another order count as a change.
bool SameList(const IArray<VariantBase>& a, const IArray<VariantBase>& b)
{
    if (a.GetCount() != b.GetCount())
        return false;
    for (ULONG i = 0; i < a.GetCount(); ++i)
        if (!a.GetAt(i)->Equals(*b.GetAt(i)))
            return false;
    return true;
}

ParamDescriptorT<VariantFast> SpecialValueDescriptor()
{
    ParamDescriptorT<VariantFast> descriptor;
    descriptor.ParamID = LDeviceCommunicationBase::kSpecialValueID;
    return descriptor;
}
} // namespace

// ---- LDeviceCommunicationBase -------------------------------------------------------------------
LDeviceCommunicationBase::LDeviceCommunicationBase() = default;

// Does nothing more if ReleaseInternalReferences has already closed the library, because the
// pointer is null by then.
LDeviceCommunicationBase::~LDeviceCommunicationBase()
{
    CloseLibrary();
}

void LDeviceCommunicationBase::CloseLibrary()
{
    // The exchange gives the pointer to one caller only, so two closings can't both delete it, and
    // later requests find no library.
    VelnorInterface* library = mLibrary.exchange(nullptr);
    if (library == nullptr)
        return;
    const VariantBase device = CopyConnectedDevice();
    library->DisconnectDevice(&device);
    delete library;
}

// Returns a copy so that callers can pass its address to the library after the lock is released.
// The guard is let go only after the return value has been built.
VariantBase LDeviceCommunicationBase::CopyConnectedDevice() const
{
    Mutex::ScopedLock guard(mLock);
    return mConnectedDevice;
}

void LDeviceCommunicationBase::StoreConnectedDevice(const VariantBase& device)
{
    Mutex::ScopedLock guard(mLock);
    mConnectedDevice.AssignBase(device);
}

// Does not wait for a drain that has already loaded the old pointer. Before a receiver is
// destroyed, call SetReceiving(false) and then set null here.
void LDeviceCommunicationBase::SetReceiver(DeviceCommunicationReceiver* receiver)
{
    mReceiver.store(receiver);
}

DeviceCommunicationReceiver* LDeviceCommunicationBase::GetReceiver() const
{
    return mReceiver.load();
}

HRESULT LDeviceCommunicationBase::Open()
{
    return E_FAIL;
}

bool LDeviceCommunicationBase::IsAvailable() const
{
    return true;
}

// Calls the receiver directly on the caller's thread, past the queue and the receiving switch.
// Posting 7 gives a list of one entry with ID -4 and the value {7, true}. The result is the
// availability flag, not the receiver's answer, and it is also false when there is no receiver.
bool LDeviceCommunicationBase::PostLocalValue(LONGLONG value)
{
    DeviceCommunicationReceiver* receiver = GetReceiver();
    if (receiver == nullptr)
        return false;
    const bool available = IsAvailable();
    VariantFast parts[2];
    parts[0].SetInt64(value);
    parts[1].SetBool(available);
    ParamDescriptorT<VariantFast> descriptor;
    descriptor.ParamID = kLocalValueID;
    const ParamValuesT<VariantFast> values(descriptor, VariantFast(parts, 2));
    receiver->ReceiveParamValues(values);
    return available;
}

void LDeviceCommunicationBase::Synchronize()
{
    Mutex::ScopedLock guard(mLock);
}

void LDeviceCommunicationBase::SetReceiving(bool on)
{
    mReceiving.store(on);
}

void LDeviceCommunicationBase::OnReceiverReady() {}

// A negative library result becomes E_FAIL and a result of zero or more becomes 0. The list is
// emptied first, so a failed call leaves no old entries in it.
LONG LDeviceCommunicationBase::FindDevices(const IArray<GUID>& filter, IArray<VariantFast>& devices)
{
    devices.Clear();
    VelnorInterface* library = Library();
    if (library == nullptr)
        return -1;
    VariantFast found;
    if (library->FindDevices(FilterData(filter), filter.GetCount(), &found) < 0)
        return E_FAIL;
    const ULONG count = found.GetCount();
    devices.SetCount(count);
    for (ULONG i = 0; i < count; ++i)
        *devices.GetAt(i) = found.GetAt(i);
    return 0;
}

// Polls until the remote list differs from the one passed in: 0 means changed, 1 timed out, E_FAIL
// no library or a failed call. Only the sleeps count as elapsed time, in steps of 250, so a
// timeout of 300 gives polls at 0, 250 and 500. With INFINITE the limit is never met, since
// elapsed stays even and 0xFFFFFFFF is odd.
LONG LDeviceCommunicationBase::WaitForRemoteDeviceChange(const IArray<GUID>& filter, IArray<VariantBase>& devices,
                                                         DWORD timeoutMilliseconds, LONG a, LONG b, LONG c, LONG d,
                                                         LONG e)
{
    VelnorInterface* library = Library();
    if (library == nullptr)
        return E_FAIL;
    // The caller's list is overwritten on each pass, so the comparison needs its own copy of the
    // starting state.
    Array<VariantBase> previous;
    previous.Assign(devices);
    for (DWORD elapsed = 0;; elapsed += kRemotePollMilliseconds)
    {
        VariantFast found;
        if (library->FindRemoteDevices(FilterData(filter), filter.GetCount(), &found, 0, a, b, c, d, e) < 0)
            return E_FAIL;
        CopyAsBase(found, devices);
        if (!SameList(previous, devices))
            return 0;
        // Tested after the poll, so a timeout of 0 still makes one library call and does not
        // sleep.
        if (elapsed >= timeoutMilliseconds)
            return 1;
        Sleep(kRemotePollMilliseconds);
    }
}

LONG LDeviceCommunicationBase::GetLocalIPAddresses(LONG a, LONG b, ULONG* first, ULONG* second)
{
    // The outputs are cleared before the library is looked up, so they are defined even when the
    // answer is -1. Either pointer may be null.
    if (first != nullptr)
        *first = 0;
    if (second != nullptr)
        *second = 0;
    VelnorInterface* library = Library();
    return library ? library->GetLocalIPAddresses(a, b, first, second) : -1;
}

LONG LDeviceCommunicationBase::GetLocalNetworkDeviceInfo(LONG_PTR a, LONG_PTR b, LONG_PTR c)
{
    VelnorInterface* library = Library();
    return library ? library->GetLocalNetworkDeviceInfo(a, b, c) : -1;
}

LONG LDeviceCommunicationBase::GetLocalNetworkDevices(const IArray<GUID>& filter, IArray<VariantBase>& devices)
{
    devices.Clear();
    VelnorInterface* library = Library();
    if (library == nullptr)
        return -1;
    VariantFast found;
    if (library->GetLocalNetworkDevices(FilterData(filter), filter.GetCount(), &found) < 0)
        return E_FAIL;
    CopyAsBase(found, devices);
    return 0;
}

// Unlike the local searches, this returns the library's own result and leaves the caller's list as
// it was on failure.
LONG LDeviceCommunicationBase::FindRemoteDevices(const IArray<GUID>& filter, IArray<VariantBase>& devices, LONG a,
                                                 LONG b)
{
    VelnorInterface* library = Library();
    if (library == nullptr)
        return -1;
    VariantFast found;
    const LONG result = library->FindRemoteDevices(FilterData(filter), filter.GetCount(), &found, 1, a, b, 1, 0, 0);
    if (result < 0)
        return result;
    CopyAsBase(found, devices);
    return result;
}

// The base has no callback to register, so it refuses and does not store the device.
LONG LDeviceCommunicationBase::Connect(const VariantBase& device)
{
    return -1;
}

LONG LDeviceCommunicationBase::RequestParamRanges(const ParamRangesT<VariantFast>& ranges)
{
    VelnorInterface* library = Library();
    if (library == nullptr)
        return -1;
    // The library gets the address of this local copy. Passing the member's address instead would
    // mean holding the state lock across the call.
    const VariantBase device = CopyConnectedDevice();
    return library->RequestParamRanges(&device, &ranges);
}

LONG LDeviceCommunicationBase::RequestParamValues(const ParamDescriptorsT<VariantFast>& descriptors)
{
    VelnorInterface* library = Library();
    if (library == nullptr)
        return -1;
    const VariantBase device = CopyConnectedDevice();
    return library->RequestParamValues(&device, &descriptors);
}

LONG LDeviceCommunicationBase::RequestParamValue(const ParamDescriptorT<VariantFast>& descriptor)
{
    VelnorInterface* library = Library();
    if (library == nullptr)
        return -1;
    const VariantBase device = CopyConnectedDevice();
    return library->RequestParamValue(&device, descriptor);
}

LONG LDeviceCommunicationBase::GetParamRanges(LONG_PTR a, LONG_PTR b)
{
    VelnorInterface* library = Library();
    if (library == nullptr)
        return -1;
    const VariantBase device = CopyConnectedDevice();
    return library->GetParamRanges(&device, a, b);
}

LONG LDeviceCommunicationBase::GetParamValues(LONG_PTR a, LONG_PTR b)
{
    VelnorInterface* library = Library();
    if (library == nullptr)
        return -1;
    const VariantBase device = CopyConnectedDevice();
    return library->GetParamValues(&device, a, b);
}

// With a library, even the special IDs go to it; the switch below serves only the time before
// Open. An ID that has no local answer returns E_FAIL and leaves the value untouched.
LONG LDeviceCommunicationBase::GetParamValue(const ParamDescriptorT<VariantFast>& descriptor, VariantFast& value)
{
    if (VelnorInterface* library = Library())
    {
        const VariantBase device = CopyConnectedDevice();
        return library->GetParamValue(&device, &descriptor, &value);
    }
    // The index is used on kProductTexts without a range check, so an override of GetProductIndex
    // must stay within the table's rows.
    LONG product = 0;
    GetProductIndex(product);
    switch (descriptor.ParamID)
    {
    case kInterfaceVersionID:
        value.SetUInt32(1);
        return 0;
    case kProductNameID:
        value.SetString(kProductTexts[product].product);
        return 0;
    case kBrandID:
        value.SetString(kProductTexts[product].brand);
        return 0;
    case kSpecialValueID:
        return GetSpecialParamValue(value);
    case kAvailableID:
        value.SetBool(IsAvailable());
        return 0;
    default:
        return E_FAIL;
    }
}

LONG LDeviceCommunicationBase::SetParamValue(const ParamDescriptorT<VariantFast>& descriptor,
                                             const VariantFast& value)
{
    // Tested before the library is looked up, so a local value never goes to the device. The
    // receiver is checked here as well because PostLocalValue returns false both for no receiver
    // and for not available; callers see E_FAIL for the first and 1 for the second.
    if (descriptor.ParamID == kLocalValueID)
    {
        if (GetReceiver() == nullptr)
            return E_FAIL;
        return PostLocalValue(value.GetInt64()) ? 0 : 1;
    }
    if (VelnorInterface* library = Library())
    {
        const VariantBase device = CopyConnectedDevice();
        return library->SetParamValue(&device, &descriptor, &value);
    }
    return descriptor.ParamID == kSpecialValueID ? SetSpecialParamValue(value) : E_FAIL;
}

LONG LDeviceCommunicationBase::SetParamValues(const ParamValuesT<VariantFast>& values)
{
    VelnorInterface* library = Library();
    if (library == nullptr)
        return -1;
    const VariantBase device = CopyConnectedDevice();
    return library->SetParamValues(&device, &values);
}

bool LDeviceCommunicationBase::IsDeviceConnected(LONG a, LONG b)
{
    VelnorInterface* library = Library();
    if (library == nullptr)
        return false;
    const VariantBase device = CopyConnectedDevice();
    return library->IsDeviceConnected(&device, a, b);
}

LONG LDeviceCommunicationBase::GetConnectedDevice(VariantBase& device)
{
    // Without a library the caller's variable is left as it was.
    if (Library() == nullptr)
        return -1;
    {
        // The inner block ends the lock before IsDeviceConnected, which takes the same lock to
        // copy the ID and then calls the library.
        Mutex::ScopedLock guard(mLock);
        device.AssignBase(mConnectedDevice);
    }
    return IsDeviceConnected(kConnectedQueryA, kConnectedQueryB) ? 0 : -3;
}

LONG LDeviceCommunicationBase::Disconnect()
{
    VelnorInterface* library = Library();
    if (library == nullptr)
        return -1;
    const VariantBase device = CopyConnectedDevice();
    return library->DisconnectDevice(&device);
}

LONG LDeviceCommunicationBase::GetDeviceInfo(const VariantBase* device, void* record)
{
    VelnorInterface* library = Library();
    return library ? library->GetDeviceInfo(device, record, 0) : -1;
}

// Goes to the library directly and not through GetParamValue, which calls this method when there
// is no library and would otherwise recurse.
LONG LDeviceCommunicationBase::GetSpecialParamValue(VariantFast& value)
{
    VelnorInterface* library = Library();
    if (library == nullptr)
        return -1;
    const VariantBase device = CopyConnectedDevice();
    const ParamDescriptorT<VariantFast> descriptor = SpecialValueDescriptor();
    return library->GetParamValue(&device, &descriptor, &value);
}

LONG LDeviceCommunicationBase::SetSpecialParamValue(const VariantFast& value)
{
    VelnorInterface* library = Library();
    if (library == nullptr)
        return -1;
    const VariantBase device = CopyConnectedDevice();
    const ParamDescriptorT<VariantFast> descriptor = SpecialValueDescriptor();
    return library->SetParamValue(&device, &descriptor, &value);
}

LONG LDeviceCommunicationBase::GetProductIndex(LONG& index)
{
    index = 0;
    return 0;
}

// ---- LDeviceCommunicationInterfaceT<1> ----------------------------------------------------------
class LDeviceCommunicationInterfaceT<1>::Worker : public LThreadWorker
{
public:
    // Finding the owner takes a dynamic_cast: LRefCountedObject is a virtual base, and static_cast
    // can't go down from one.
    LONG Run(RCPtr<LRefCountedObject>& parameter) override
    {
        // The threader's parameter keeps the object alive for the whole run: its last outside
        // release joins this thread before it lets go. A reference of our own would make this
        // thread the one to run that release, which waits for this very drain.
        auto* owner = dynamic_cast<LDeviceCommunicationInterfaceT<1>*>(parameter.Get());
        return owner ? owner->Drain() : 0;
    }
};

LDeviceCommunicationInterfaceT<1>::LDeviceCommunicationInterfaceT()
    : mDataReady(new LEvent()), mWorker(new Worker())
{
    // The thread may run before this constructor returns. The queue and locks already exist by
    // then, and receiving starts off, so an early Drain returns without touching the queue.
    mThreader = RCPtr<LEventGatedThreader>(new LEventGatedThreader(
        mDataReady, mWorker, RCPtr<LRefCountedObject>(this), THREAD_PRIORITY_NORMAL));
    // Marks the threader's reference as the object's own, so that it can be told apart from
    // outside ones. ReleaseInternalReferences takes the count back.
    IncrementInternalRefCount();
}

LDeviceCommunicationInterfaceT<1>::~LDeviceCommunicationInterfaceT()
{
    // The threader goes first because it was built on the event and the worker.
    mThreader = nullptr;
    mWorker = nullptr;
    mDataReady = nullptr;
}

HRESULT LDeviceCommunicationInterfaceT<1>::Open()
{
    // Keeps the present binding. SetLibrary only stores the pointer, so a second binding would
    // leak the first.
    if (Library() != nullptr)
        return 1;
    // An empty path is passed on as null and a binding is still created. A result of 0 therefore
    // means that a binding exists, not that a library file was loaded.
    const std::u16string path = ResolveLibraryPath(ReadLibraryLocation());
    VelnorInterface* library = new (std::nothrow) VelnorInterface(path.empty() ? nullptr : path.c_str());
    if (library == nullptr)
        return E_FAIL;
    SetLibrary(library);
    return 0;
}

void LDeviceCommunicationInterfaceT<1>::SetReceiving(bool on)
{
    // The flag has to change before the lock is taken: in the other order a new drain could start
    // between the two steps. A caller switching off must not hold a lock that the receiver needs
    // in ReceiveParamValues, or the two would wait for each other.
    LDeviceCommunicationBase::SetReceiving(on);
    if (!on)
        FastMutex::ScopedLock wait(mHandOverLock);
}

LONG LDeviceCommunicationInterfaceT<1>::Connect(const VariantBase& device)
{
    VelnorInterface* library = Library();
    if (library == nullptr)
        return -1;
    // Stored before the library is called, so a request made as soon as the connection stands
    // finds the ID. It stays stored if connecting fails.
    StoreConnectedDevice(device);
    // The context is a bare pointer without a reference, so the device must be disconnected before
    // this object is gone; CloseLibrary does that on release.
    return library->ConnectDevice(&device, &LDeviceCommunicationInterfaceT<1>::OnParamValues, this);
}

HRESULT LDeviceCommunicationInterfaceT<1>::ReservedOperation(void*)
{
    return E_FAIL;
}

void LDeviceCommunicationInterfaceT<1>::OnParamValues(void* context, const void*, const VariantFast* values)
{
    auto* self = static_cast<LDeviceCommunicationInterfaceT<1>*>(context);
    if (self == nullptr || values == nullptr)
        return;
    // The list is copied because the library's pointer is used only during this call. It must be
    // queued before the event is set, or the thread could wake, find nothing and sleep again with
    // the list left behind.
    self->mQueue.Enqueue(CreateWrapped(ParamValuesT<VariantFast>(*values)));
    self->mDataReady->Set();
}

LONG LDeviceCommunicationInterfaceT<1>::GetQueuedCount() const
{
    return mQueue.GetCount();
}

LONG LDeviceCommunicationInterfaceT<1>::Drain()
{
    FastMutex::ScopedLock handOver(mHandOverLock);
    // Returning here leaves the queue whole, so lists that arrive while receiving is off are kept
    // for a later drain.
    if (!IsReceiving())
        return 0;
    // Runs until the queue is empty, because several lists may have been queued by the time the
    // thread wakes.
    while (mQueue.GetCount() > 0)
    {
        const ParamValuesWrapperRCPtr block = mQueue.Dequeue();
        if (!block)
            continue;
        const ParamValuesT<VariantFast> values(*block);
        DeviceCommunicationReceiver* receiver = GetReceiver();
        // Checked again for each list, since receiving can be switched off in the middle of a
        // drain. The remaining lists are then taken out and dropped, and the waiting
        // SetReceiving(false) can return.
        if (IsReceiving() && receiver != nullptr)
            receiver->ReceiveParamValues(values);
    }
    return 0;
}

HRESULT LDeviceCommunicationInterfaceT<1>::ReleaseInternalReferences()
{
    // The order matters: first no hand-over is running, then the library is disconnected and its
    // callback has no more use for this object, and only then is the thread joined.
    SetReceiving(false);
    CloseLibrary();
    // A second call finds no threader and so doesn't lower the internal count twice.
    if (mThreader)
    {
        // Joins the device-data thread, which lets go of its reference to this object.
        mThreader = nullptr;
        DecrementInternalRefCount();
    }
    return LRefCountedObject::ReleaseInternalReferences();
}
} // namespace QV
