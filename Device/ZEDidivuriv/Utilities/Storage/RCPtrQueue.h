// The first-in-first-out queue of references that hands objects from any thread to one consumer.
// A ring over an RCPtrArray: it starts with N slots, holds at most slots - 1 entries, and grows by
// one slot whenever an entry arrives while it is full, so that nothing is ever dropped. The lock
// belongs to the owner, who may share it between queues; a null lock means no locking.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/Exceptions.h"
#include "Device/ZEDidivuriv/Utilities/Storage/FixedErrorText.h"
#include "Device/ZEDidivuriv/ObjectBase/Locks.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"

#include <string>

namespace QV
{
template <class T, ULONG N, class Lock> class RCPtrQueue
{
    static_assert(N >= 2, "room for one entry and the free slot");

public:
    explicit RCPtrQueue(Lock* lock) : mSlots(N, N), mLock(lock) {}

    RCPtrQueue(const RCPtrQueue&) = delete;
    RCPtrQueue& operator=(const RCPtrQueue&) = delete;

    // Takes a reference (under the unshare rule) and answers the number of entries afterwards.
    // A null entry is queued like any other. Raises "Bad Alloc" when the ring must grow and
    // cannot; the queue is then unchanged.
    LONG Enqueue(const RCPtr<T>& entry)
    {
        Guard guard(mLock);
        if (Count() == mSlots.GetCount() - 1)
        {
            // The new slot opens at the head, so the oldest entry stays next in line.
            Grow(mSlots.InsertEmpty(mRead, 1));
            if (mWrite > mRead)
                ++mWrite;
            mRead = (mRead + 1) % mSlots.GetCount();
        }
        *mSlots.GetAt(mWrite) = entry;
        mWrite = (mWrite + 1) % mSlots.GetCount();
        return static_cast<LONG>(Count());
    }

    // The oldest entry with the queue's reference in it; raises "Runtime Error" on an empty queue,
    // which it leaves unchanged.
    RCPtr<T> Dequeue()
    {
        RCPtr<T> entry;
        Dequeue(entry);
        return entry;
    }

    void Dequeue(RCPtr<T>& out)
    {
        {
            Guard guard(mLock);
            // Tested under the same lock as the removal, so the answer cannot be stale.
            if (Count() > 0)
            {
                out = nullptr;
                ExchangeReferences<T>(out, *mSlots.GetAt(mRead));
                mRead = (mRead + 1) % mSlots.GetCount();
                return;
            }
        }
        ThrowRuntimeErrorString(FixedPlaceErrorText(ErrorKind::RuntimeError,
                                                    "QV::RCPtrQueue<" + PlatformTypeName<T>() + "," +
                                                        std::to_string(N) + "," + PlatformTypeName<Lock>() +
                                                        ">::Dequeue",
                                                    "Device/ZEDidivuriv/Utilities/Storage/RCPtrQueue", 115));
    }

    LONG GetCount() const
    {
        Guard guard(mLock);
        return static_cast<LONG>(Count());
    }

private:
    using Guard = OptionalScopedLock<Lock>;

    static void Grow(LONG result)
    {
        if (result < 0)
            ThrowBadAlloc(ErrorText(ErrorKind::BadAlloc).c_str());
    }

    ULONG Count() const
    {
        const ULONG slots = mSlots.GetCount();
        return (mWrite + slots - mRead) % slots;
    }

    RCPtrArray<T, N, N> mSlots;
    ULONG mWrite = 0;
    ULONG mRead = 0;
    Lock* mLock;
};
} // namespace QV
