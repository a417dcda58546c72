// What the transport's files share and no other folder sees: transfer objects of the bulk and
// interrupt side, the contexts of isochronous transfers, and small helpers.
#pragma once

#include "Device/Streaming/Usb/Records/LittleEndian.h"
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
    KTIMER retryTimer;
    KDPC retryDpc;
    KEVENT done;
    NTSTATUS status;
    bool waiter; // a caller waits for the completion and frees the transfer itself
};

// Where an isochronous transfer stands; changed under the transport's cancel lock.
enum class TransferState : UCHAR
{
    Idle,       // built and not sent, or ended: whoever holds its slot frees it
    Out,        // with the lower driver: counted in flight, holding a reference of its pipe
    Completing, // its completion runs: still counted, still holding the reference
    Abandoned,  // kept by the lower driver past a stop that gave up on it: out of its slot and no
                // longer counted; its completion frees it and lets go of the reference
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
    TransferState state;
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

// Interface classes and descriptor types the transport reads.
constexpr UCHAR kClassAudio = 1;
constexpr UCHAR kClassHid = 3;
constexpr UCHAR kClassVendor = 0xFF;
constexpr UCHAR kSubclassAudioControl = 1;
constexpr UCHAR kSubclassAudioStreaming = 2;
constexpr UCHAR kSubclassMidiStreaming = 3;
constexpr UCHAR kCsInterface = 0x24;
constexpr UCHAR kCsEndpoint = 0x25;

constexpr ULONG kMicroframesPerFrame = 8; // of a high-speed bus
// The bit of an audio endpoint's controls that says its sample rate can be set.
constexpr UCHAR kSamplingFrequencyControlBit = 1;

// Statuses after which a transfer is not sent again.
inline bool EndsTransfer(NTSTATUS status)
{
    return status == STATUS_CANCELLED || status == STATUS_UNSUCCESSFUL || status == STATUS_ACCESS_VIOLATION ||
           status == STATUS_INVALID_PARAMETER || status == STATUS_NO_SUCH_DEVICE ||
           status == STATUS_DEVICE_NOT_CONNECTED;
}

inline void InitialiseUrb(PURB urb, USHORT length, USHORT function)
{
    std::memset(urb, 0, length);
    urb->UrbHeader.Length = length;
    urb->UrbHeader.Function = function;
}

// Frame numbers are 32-bit and wrap; they are compared only by their signed difference.
inline LONG FrameDifference(ULONG later, ULONG earlier)
{
    return static_cast<LONG>(later - earlier);
}

inline bool IsDataPipe(const UsbPipe& p)
{
    return p.analysis.isAudioData != 0;
}

inline bool IsFeedbackPipe(const UsbPipe& p)
{
    return p.analysis.isFeedback != 0;
}

inline ULONG BytesPerSampleFrame(const UsbPipe& p)
{
    return p.analysis.subframeBytes * p.analysis.channels;
}

inline LARGE_INTEGER RelativeMs(LONGLONG ms)
{
    LARGE_INTEGER t;
    t.QuadPart = -ms * 10000;
    return t;
}
} // namespace transport
