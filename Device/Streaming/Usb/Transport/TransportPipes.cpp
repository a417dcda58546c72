// The pipe records of the selected configuration: their creation and buffers, the buffer sets
// kept across changes of alternate setting, channel offsets, and walks over the list.
#include "Device/Streaming/Usb/Transport/TransportInternal.h"

using namespace transport;

namespace
{
// High-speed audio data endpoints with bInterval 1, 2 or 3 carry 8, 4 or 2 packets per frame.
constexpr UCHAR kLongestPacketedInterval = 3;
} // namespace

// Returns a record with no buffers yet, which AllocatePipeBuffers supplies later, or null when the
// pool is exhausted. Fields not set here stay zero from NewZeroed, so a null buffers[0] reads as
// "no buffers".
UsbPipe* UsbTransport::CreatePipe(const USBD_PIPE_INFORMATION& info, ULONG interfaceNumber, UCHAR alternate,
                                  const EndpointAnalysis& analysis)
{
    auto* pipe = NewZeroed<UsbPipe>(kPipeTag);
    if (!pipe)
        return nullptr;
    pipe->info = info;
    pipe->interfaceNumber = interfaceNumber;
    pipe->alternateSetting = alternate;
    pipe->analysis = analysis;
    pipe->packetsPerMs = 1;
    // Examples are bInterval 1, which shifts by 0 and gives 8, and bInterval 3, which shifts by 2
    // and gives 2. The lower bound keeps an Interval of 0 from producing a negative shift count.
    // Everything else keeps the 1 set above.
    if (mHighSpeed && analysis.isAudioData && info.Interval >= 1 && info.Interval <= kLongestPacketedInterval)
        pipe->packetsPerMs = kMicroframesPerFrame >> (info.Interval - 1);
    pipe->expectedSlot = -1;
    KeInitializeEvent(&pipe->drained, NotificationEvent, FALSE);
    pipe->ownerTransport = this;
    // This one reference belongs to the pipe list and is given up through FreePipe. Any further
    // holder must add its own and return it with DropPipe.
    pipe->references.store(1);
    return pipe;
}

// Accepts a partly filled set, and nulls each entry so that a second call on the same set frees
// nothing twice.
void UsbTransport::FreeBufferSet(PUCHAR* buffers)
{
    for (ULONG i = 0; i < kMaxIsochSlots; ++i)
    {
        if (buffers[i])
            ExFreePoolWithTag(buffers[i], kDataTag);
        buffers[i] = nullptr;
    }
}

// Gives up the list's reference, and with saveBuffers first moves the buffers into the saved
// table, where AllocatePipeBuffers can find them for the same endpoint. It does not take the pipe
// out of mPipes, so the caller must clear that entry.
void UsbTransport::FreePipe(UsbPipe* pipe, bool saveBuffers)
{
    // Transfers a stop gave up on may still reach the buffers: those go with the record, once the
    // last of them has completed.
    if (saveBuffers && pipe->buffers[0] && mSavedBufferCount < kMaxPipes && pipe->references.load() == 1)
    {
        SavedBuffers& s = mSavedBuffers[mSavedBufferCount++];
        s.interfaceNumber = pipe->interfaceNumber;
        s.alternateSetting = pipe->alternateSetting;
        s.endpointAddress = pipe->info.EndpointAddress;
        std::memcpy(s.buffers, pipe->buffers, sizeof s.buffers);
        // The buffers were sized from this value, so it has to travel with them.
        s.bytesPerMs = pipe->bytesPerMs;
        // Completes the change of ownership: with the pointers left in place, DropPipe would free
        // memory that the saved entry now refers to.
        std::memset(pipe->buffers, 0, sizeof pipe->buffers);
    }
    DropPipe(pipe);
}

// May be called by any holder of a reference, and whoever drops the last one frees the buffers and
// the record. The pipe must not be touched afterwards.
void UsbTransport::DropPipe(UsbPipe* pipe)
{
    // fetch_sub returns the count before the subtraction. With two holders the first call sees 2
    // and leaves, and the second sees 1 and frees.
    if (pipe->references.fetch_sub(1) != 1)
        return;
    FreeBufferSet(pipe->buffers);
    Delete(pipe, kPipeTag);
}

// Empties the list and the saved table together under the list lock. A pipe that still has another
// reference leaves the list here but lives on until that holder calls DropPipe.
void UsbTransport::FreeAllPipes()
{
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
    for (ULONG i = 0; i < mPipeCount; ++i)
    {
        FreePipe(mPipes[i], false);
        mPipes[i] = nullptr;
    }
    mPipeCount = 0;
    for (ULONG i = 0; i < mSavedBufferCount; ++i)
        FreeBufferSet(mSavedBuffers[i].buffers);
    mSavedBufferCount = 0;
    mInStreamCount = mOutStreamCount = 0;
    KeReleaseInStackQueuedSpinLock(&lock);
}

// Prefers a saved set of the same interface, alternate setting and endpoint, and allocates only
// when there is none. A pipe that already has buffers keeps them and succeeds.
NTSTATUS UsbTransport::AllocatePipeBuffers(UsbPipe* pipe)
{
    bool taken = false;
    // Runs downwards because a removal moves the last entry into slot i. With three entries,
    // removing entry 1 puts entry 2 in its place, and entry 2 has already been looked at.
    for (ULONG i = mSavedBufferCount; i-- > 0;)
    {
        SavedBuffers& s = mSavedBuffers[i];
        if (s.interfaceNumber != pipe->interfaceNumber)
            continue;
        // A set kept for another alternate setting of this interface is out of date and is freed.
        // Sets for other endpoints of the same setting stay for their own pipes.
        if (s.alternateSetting != pipe->alternateSetting)
            FreeBufferSet(s.buffers);
        else if (s.endpointAddress == pipe->info.EndpointAddress && !taken && !pipe->buffers[0])
        {
            std::memcpy(pipe->buffers, s.buffers, sizeof s.buffers);
            pipe->bytesPerMs = s.bytesPerMs;
            taken = true;
        }
        else
            continue;
        // Reached both when a set was freed and when it was taken. In either case the table must
        // lose its pointers, or they would be freed again later.
        mSavedBuffers[i] = mSavedBuffers[--mSavedBufferCount];
    }
    if (taken || pipe->buffers[0])
        return STATUS_SUCCESS;
    // For example, a 300-byte maximum packet with 8 packets per frame gives 2400 bytes per
    // millisecond, and each slot then holds mBuffersPerMs times that.
    pipe->bytesPerMs = pipe->info.MaximumPacketSize * pipe->packetsPerMs;
    const ULONG bytes = pipe->bytesPerMs * mBuffersPerMs;
    if (!bytes)
        return STATUS_UNSUCCESSFUL;
    for (ULONG i = 0; i < kMaxIsochSlots; ++i)
    {
        pipe->buffers[i] = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, bytes, kDataTag));
        if (!pipe->buffers[i])
        {
            // Undoes the slots already filled, which keeps the all-or-none rule that the
            // buffers[0] checks depend on.
            FreeBufferSet(pipe->buffers);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    return STATUS_SUCCESS;
}

// Numbers the audio data pipes in list order, separately for each direction. Two IN pipes with 8
// and 2 channels get offsets 0 and 8 and stream indexes 0 and 1, while the first OUT pipe starts
// again at 0. Other pipes are left as they are.
void UsbTransport::AssignChannelOffsets()
{
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
    ULONG inChannels = 0, outChannels = 0, inCount = 0, outCount = 0;
    for (ULONG i = 0; i < mPipeCount; ++i)
    {
        UsbPipe* p = mPipes[i];
        if (!p->analysis.isAudioData)
            continue;
        if (p->analysis.isIn)
        {
            p->channelOffset = inChannels;
            p->streamIndex = inCount++;
            inChannels += p->analysis.channels;
        }
        else
        {
            p->channelOffset = outChannels;
            p->streamIndex = outCount++;
            outChannels += p->analysis.channels;
        }
    }
    mInStreamCount = inCount;
    mOutStreamCount = outCount;
    KeReleaseInStackQueuedSpinLock(&lock);
}

// Walks the list one call at a time without holding the lock in between. Start with a null
// previous, for which *index need not be set, then pass back the last result and the same index
// until null comes back.
UsbPipe* UsbTransport::NextPipe(UsbPipe* previous, ULONG* index)
{
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
    ULONG next = 0;
    if (previous)
    {
        // Fallback by position, used when previous is no longer listed. The search below overrides
        // it when previous is found, even if it has moved. previous is only compared and never
        // dereferenced.
        next = *index + 1;
        for (ULONG i = 0; i < mPipeCount; ++i)
            if (mPipes[i] == previous)
            {
                next = i + 1;
                break;
            }
    }
    UsbPipe* pipe = next < mPipeCount ? mPipes[next] : nullptr;
    *index = next;
    KeReleaseInStackQueuedSpinLock(&lock);
    return pipe;
}

// Has no early exit, so the last match in list order wins. match runs under the spin lock at
// DISPATCH_LEVEL: it must not block, nor call a method that takes mPipeListLock, which would
// deadlock.
UsbPipe* UsbTransport::LastPipe(bool (*match)(const UsbPipe&))
{
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
    UsbPipe* found = nullptr;
    for (ULONG i = 0; i < mPipeCount; ++i)
        if (match(*mPipes[i]))
            found = mPipes[i];
    KeReleaseInStackQueuedSpinLock(&lock);
    return found;
}

ULONG UsbTransport::GetPipeCount()
{
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
    const ULONG n = mPipeCount;
    KeReleaseInStackQueuedSpinLock(&lock);
    return n;
}

// Copies the fields under the lock so that the caller needs no pointer into the list. For an index
// past the end it returns false and leaves *summary untouched.
bool UsbTransport::GetPipe(ULONG index, PipeSummary* summary)
{
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&mPipeListLock, &lock);
    const bool exists = index < mPipeCount;
    if (exists)
    {
        const UsbPipe& p = *mPipes[index];
        summary->info = p.info;
        summary->interfaceNumber = p.interfaceNumber;
        summary->alternateSetting = p.alternateSetting;
        summary->channelOffset = p.channelOffset;
        summary->streamIndex = p.streamIndex;
        summary->analysis = p.analysis;
        summary->packetsPerMs = p.packetsPerMs;
        summary->bytesPerMs = p.bytesPerMs;
        summary->hasBuffers = p.buffers[0] != nullptr;
        summary->inFlight = p.inFlight.load();
    }
    KeReleaseInStackQueuedSpinLock(&lock);
    return exists;
}

NTSTATUS UsbTransport::PipeRequest(UsbPipe* pipe, USHORT function)
{
    auto* urb = AllocateZeroed<URB>(sizeof(_URB_PIPE_REQUEST), kUrbTag);
    if (!urb)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The length is that of this request's own structure and not of the whole URB union, matching
    // what was allocated.
    urb->UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    urb->UrbHeader.Function = function;
    urb->UrbPipeRequest.PipeHandle = pipe->info.PipeHandle;
    const NTSTATUS status = SubmitUrbSync(urb);
    ExFreePoolWithTag(urb, kUrbTag);
    return status;
}
