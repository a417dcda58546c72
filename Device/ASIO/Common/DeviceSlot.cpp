#include "Device/ASIO/Common/DeviceSlot.h"

namespace asiolink
{
DeviceSlot::~DeviceSlot()
{
    HANDLE handle = mHandle.exchange(INVALID_HANDLE_VALUE);
    if (handle != INVALID_HANDLE_VALUE && mIo)
        mIo->Close(handle);
}

bool DeviceSlot::Open(const char* devicePath)
{
    // A handle still open from before is dropped as the open's own use: requests still in flight
    // keep it until their release.
    DropOpenReference();
    HANDLE handle = mIo->Open(devicePath);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    mHandle.store(handle, std::memory_order_release);
    mOpenHeld.store(true, std::memory_order_relaxed);
    mUses.store(1, std::memory_order_release);
    return true;
}

bool DeviceSlot::Call(const GUID& set, ULONG id, ULONG flags, void* data, ULONG bytes, const ULONG* index)
{
    // A use is counted only while another one holds the handle open: counting up from 0 would
    // revive a handle that its last user has already closed.
    LONG uses = mUses.load(std::memory_order_acquire);
    do
    {
        if (uses <= 0)
            return false;
    } while (!mUses.compare_exchange_weak(uses, uses + 1, std::memory_order_acq_rel, std::memory_order_acquire));

    control::IndexedPropertyRequest request{{set, id, flags}, index ? *index : 0, 0};
    const DWORD requestBytes = index ? sizeof(control::IndexedPropertyRequest) : sizeof(control::PropertyRequest);
    const bool answered = mIo->Property(mHandle.load(std::memory_order_acquire), &request, requestBytes, data, bytes);
    if (Release())
        return false;
    return answered;
}

void DeviceSlot::DropOpenReference()
{
    // Once only: a second drop would take the use of a request still in flight.
    if (mOpenHeld.exchange(false, std::memory_order_acq_rel))
        Release();
}

bool DeviceSlot::Release()
{
    if (mUses.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return false;
    HANDLE handle = mHandle.exchange(INVALID_HANDLE_VALUE, std::memory_order_acq_rel);
    if (handle != INVALID_HANDLE_VALUE)
        mIo->Close(handle);
    return true;
}
} // namespace asiolink
