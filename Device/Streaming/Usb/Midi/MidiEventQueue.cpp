/*
 * Queues MIDI input in a ring whose slots hold either up to three bytes inline or a pointer to a
 * growing SysEx byte chain. Push fills the newest slot or takes another and Pop drains the oldest,
 * so one SysEx can be written in pieces while it is being read in pieces. The queue lock covers
 * the counters and the slots; a chain's own lock is taken inside it, never the other way round.
 * Code under these locks runs at DISPATCH_LEVEL, so the callers' buffers must be resident.
 */
#include "Device/Streaming/Usb/Midi/MidiEventQueue.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
constexpr ULONG kNodeTag = PoolTag("PcNw");
constexpr ULONG kDataTag = PoolTag("BxSw");
constexpr UCHAR kSysExStartStatus = 0xF0;
constexpr UCHAR kSysExEndStatus = 0xF7;

// The handle is the lock's queue node and holds the old IRQL, so it must stay in place until
// release, and a copy would release twice. Early returns release through the destructor.
class QueueGuard
{
public:
    explicit QueueGuard(KSPIN_LOCK* lock) { KeAcquireInStackQueuedSpinLock(lock, &mHandle); }
    ~QueueGuard() { KeReleaseInStackQueuedSpinLock(&mHandle); }
    QueueGuard(const QueueGuard&) = delete;
    QueueGuard& operator=(const QueueGuard&) = delete;

private:
    KLOCK_QUEUE_HANDLE mHandle;
};
} // namespace

SysExBuffer* SysExBuffer::Create()
{
    void* p = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(SysExBuffer), kNodeTag);
    if (!p)
        return nullptr;
    auto* b = new (p) SysExBuffer();
    KeInitializeSpinLock(&b->mLock);
    b->mFirst = b->mLast = b->NewBlock();
    for (int i = 0; i < 3 && b->mFirst; ++i)
        if (Block* spare = b->NewBlock())
        {
            spare->next = b->mSpare;
            b->mSpare = spare;
        }
    if (!b->mFirst)
    {
        Destroy(b);
        return nullptr;
    }
    return b;
}

void SysExBuffer::Destroy(SysExBuffer* buffer)
{
    if (!buffer)
        return;
    // Both lists own their blocks. A null head is skipped, which lets Create call this when its
    // first block could not be allocated.
    for (Block* list : {buffer->mFirst, buffer->mSpare})
        while (list)
        {
            Block* next = list->next;
            ExFreePoolWithTag(list->data, kDataTag);
            ExFreePoolWithTag(list, kNodeTag);
            list = next;
        }
    buffer->~SysExBuffer();
    ExFreePoolWithTag(buffer, kNodeTag);
}

SysExBuffer::Block* SysExBuffer::NewBlock()
{
    // Spares go before the pool, so a reader that keeps up feeds its finished blocks back to the
    // writer. Write calls this with mLock held; Create needs no lock because nobody else has the
    // object yet.
    if (mSpare)
    {
        Block* b = mSpare;
        mSpare = b->next;
        b->next = nullptr;
        return b;
    }
    auto* b = static_cast<Block*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(Block), kNodeTag));
    if (!b)
        return nullptr;
    b->next = nullptr;
    b->data = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, kBlockBytes, kDataTag));
    if (!b->data)
    {
        ExFreePoolWithTag(b, kNodeTag);
        return nullptr;
    }
    return b;
}

ULONG SysExBuffer::Write(const UCHAR* bytes, ULONG length)
{
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mLock, &h);
    ULONG done = 0;
    while (done < length)
    {
        // A full last block gets a successor only when another byte has to be stored. If none can
        // be had, the bytes stored so far still count.
        if (mWritePosition == kBlockBytes)
        {
            Block* b = NewBlock();
            if (!b)
                break;
            mLast->next = b;
            mLast = b;
            mWritePosition = 0;
        }
        const ULONG n = std::min(length - done, kBlockBytes - mWritePosition);
        std::memcpy(mLast->data + mWritePosition, bytes + done, n);
        mWritePosition += n;
        done += n;
    }
    if (done && bytes[done - 1] == kSysExEndStatus)
        mWriteEnded = true;
    KeReleaseInStackQueuedSpinLock(&h);
    return done;
}

ULONG SysExBuffer::Read(UCHAR* out, ULONG length)
{
    KLOCK_QUEUE_HANDLE h;
    KeAcquireInStackQueuedSpinLock(&mLock, &h);
    ULONG done = 0;
    while (done < length && !Drained())
    {
        // Drained() was false, so a fully read first block has a successor and mFirst cannot
        // become null. With 300 bytes stored, one large read copies 256, moves on here, then
        // copies the 44 in the last block.
        if (mReadPosition == kBlockBytes)
        {
            // a finished block goes back to the spares
            Block* b = mFirst;
            mFirst = b->next;
            b->next = mSpare;
            mSpare = b;
            mReadPosition = 0;
            continue;
        }
        const ULONG available = (mFirst == mLast ? mWritePosition : kBlockBytes) - mReadPosition;
        const ULONG n = std::min(length - done, available);
        std::memcpy(out + done, mFirst->data + mReadPosition, n);
        mReadPosition += n;
        done += n;
    }
    if (done && out[done - 1] == kSysExEndStatus)
        mReadEnded = true;
    KeReleaseInStackQueuedSpinLock(&h);
    return done;
}

MidiEventQueue::MidiEventQueue()
{
    // Entry has no initialisers; without null sysEx pointers the first Clear would free garbage.
    std::memset(static_cast<void*>(mEntries), 0, sizeof(mEntries));
    KeInitializeSpinLock(&mLock);
}

MidiEventQueue::~MidiEventQueue()
{
    Flush();
}

void MidiEventQueue::Clear(Entry& e)
{
    SysExBuffer::Destroy(e.sysEx);
    e = Entry{};
}

// The counters grow until Flush and are reduced modulo kEntries on access. One slot stays unused:
// with mRead 0 and mWrite 1023, slot 0 is dropped, the new event goes into slot 1023 and the count
// stays 1023.
MidiEventQueue::Entry& MidiEventQueue::TakeNewEntry(LONGLONG timestamp)
{
    if ((mWrite + 1) % kEntries == mRead % kEntries)
    {
        // full: the oldest event is lost
        Clear(mEntries[mRead % kEntries]);
        ++mRead;
    }
    Entry& e = mEntries[mWrite % kEntries];
    Clear(e);
    e.timestamp = timestamp;
    ++mWrite;
    return e;
}

LONG MidiEventQueue::Push(LONGLONG timestamp, const UCHAR* bytes, ULONG length, bool complete)
{
    if (!bytes || length == 0)
        return E_INVALIDARG;
    QueueGuard g(&mLock);
    Entry* newest = NewestLocked();
    Entry* e;
    if (complete)
    {
        // A SysEx read dry before its end byte still occupies the newest slot. A complete event
        // takes that slot over, and clearing it first lets a short event go inline.
        if (newest && newest->sysEx && newest->sysEx->Drained())
        {
            Clear(*newest);
            newest->timestamp = timestamp;
            e = newest;
        }
        else
        {
            e = &TakeNewEntry(timestamp);
        }
    }
    else if (newest && newest->sysEx && (bytes[0] != kSysExStartStatus || newest->sysEx->Drained()))
    {
        // Continuation bytes join the SysEx in the newest slot and keep its timestamp. A start
        // byte opens another entry unless that SysEx has been read dry.
        e = newest;
    }
    else
    {
        e = &TakeNewEntry(timestamp);
    }

    if (complete && length <= 3 && !e->sysEx)
    {
        e->length = static_cast<UCHAR>(length);
        std::memcpy(e->bytes, bytes, length);
    }
    else
    {
        if (!e->sysEx)
            e->sysEx = SysExBuffer::Create();
        if (e->sysEx)
            e->sysEx->Write(bytes, length);
    }
    return static_cast<LONG>(mWrite - mRead);
}

LONG MidiEventQueue::Pop(LONGLONG* timestamp, UCHAR* buffer, ULONG length, bool* complete)
{
    QueueGuard g(&mLock);
    *timestamp = 0;
    *complete = false;
    if (EmptyLocked())
        return 0;
    Entry& e = mEntries[mRead % kEntries];
    *timestamp = e.timestamp;
    if (!e.sysEx)
    {
        // The event stays queued and its timestamp is already set, so the caller can retry with a
        // larger buffer.
        if (!buffer || length < e.length)
            return E_INVALIDARG;
        const LONG n = e.length;
        std::memcpy(buffer, e.bytes, e.length);
        *complete = true;
        Clear(e);
        ++mRead;
        return n;
    }
    // A null buffer leaves the SysEx bytes in place and only fetches the timestamp.
    const LONG n = buffer ? static_cast<LONG>(e.sysEx->Read(buffer, length)) : 0;
    const bool only = mWrite - mRead == 1;
    // Push appends only to the newest entry, so a drained SysEx with others behind it can gain no
    // more bytes and goes. As the only entry it stays for its next piece, until a read finishes on
    // the end byte.
    if (e.sysEx->ReadEnded() || (e.sysEx->Drained() && !only))
    {
        Clear(e);
        ++mRead;
    }
    return n;
}

bool MidiEventQueue::HasPendingEvents()
{
    QueueGuard g(&mLock);
    if (EmptyLocked())
        return false;
    // Checking the oldest is enough: Push reuses a drained newest entry instead of queuing behind
    // it. While such an entry waits, this and IsEmpty both return false.
    const Entry& e = mEntries[mRead % kEntries];
    return !e.sysEx || !e.sysEx->Drained();
}

bool MidiEventQueue::IsEmpty()
{
    QueueGuard g(&mLock);
    return EmptyLocked();
}

ULONG MidiEventQueue::Count()
{
    QueueGuard g(&mLock);
    return static_cast<ULONG>(mWrite - mRead);
}

void MidiEventQueue::Flush()
{
    QueueGuard g(&mLock);
    for (Entry& e : mEntries)
        Clear(e);
    mRead = mWrite = 0;
}
