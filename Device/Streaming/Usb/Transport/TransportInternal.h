// Records the transport's two halves share: transfer objects of the bulk and interrupt side and
// the contexts of isochronous transfers.
#pragma once

#include "Device/Streaming/Usb/Transport/UsbTransport.h"

#include <cstring>
#include <new>

// A bulk or interrupt transfer: a continuous read, a MIDI OUT transfer or an interrupt OUT one.
struct BulkTransfer
{
    PIRP irp;
    PURB urb;
    UsbPipe* pipe;
    PUCHAR data;
    ULONG filled;
    ULONG slot;
    ULONG errors; // reads failed in a row
    KTIMER retryTimer;
    KDPC retryDpc;
    KEVENT done;
    NTSTATUS status;
    bool waiter; // a caller waits for the completion and frees the transfer itself
};

// One isochronous transfer of a pipe's slot.
struct IsochContext
{
    PIRP irp;
    PURB urb;
    ULONG slot;
    ULONG startFrame;
    bool asap;
    UsbPipe* pipe;
    ULONG countdown; // master completions still to come before this slot carries data
    // Under the cancel lock: the transfer's own hold and, while it cancels outside the lock, the
    // stop's. A slave or feedback context is freed by whichever lets go last.
    LONG holds;
};

namespace transport
{
template <typename T> T* AllocateZeroed(SIZE_T bytes, ULONG tag)
{
    void* p = ExAllocatePoolWithTag(NonPagedPool, bytes, tag);
    if (!p)
        return nullptr;
    std::memset(p, 0, bytes);
    return static_cast<T*>(p);
}

template <typename T> T* NewZeroed(ULONG tag)
{
    void* p = AllocateZeroed<void>(sizeof(T), tag);
    return p ? new (p) T() : nullptr;
}

template <typename T> void Delete(T* p, ULONG tag)
{
    if (!p)
        return;
    p->~T();
    ExFreePoolWithTag(p, tag);
}

inline bool IsBulkOrInterrupt(const UsbPipe& p)
{
    return p.info.PipeType == UsbdPipeTypeBulk || p.info.PipeType == UsbdPipeTypeInterrupt;
}

// Statuses after which a transfer is not sent again.
inline bool EndsTransfer(NTSTATUS status)
{
    return status == STATUS_CANCELLED || status == STATUS_UNSUCCESSFUL || status == STATUS_ACCESS_VIOLATION ||
           status == STATUS_INVALID_PARAMETER || status == STATUS_NO_SUCH_DEVICE ||
           status == STATUS_DEVICE_NOT_CONNECTED;
}

inline LARGE_INTEGER RelativeMs(LONGLONG ms)
{
    LARGE_INTEGER t;
    t.QuadPart = -ms * 10000;
    return t;
}
} // namespace transport
