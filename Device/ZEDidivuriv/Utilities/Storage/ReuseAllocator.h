// Object pools: storage for exactly one T at a time that, once taken from the heap, is never
// given back while the pool exists. A freed slot goes onto a free list and the most recently
// freed slot is handed out first. A class routes its allocations here through PooledObject;
// storage of any other size (an object of a derived class) comes from the C heap.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/ArrayBuffer.h"
#include "Device/ZEDidivuriv/ObjectBase/Exceptions.h"
#include "Device/ZEDidivuriv/ObjectBase/Locks.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace QV
{
// The byte a freed slot is filled with until it is handed out again.
inline constexpr unsigned char ReuseFillByte = 0x7D;

template <class T, ULONG N> class ReuseAllocator
{
public:
    // Every block, pooled or from the C heap, starts with this header, so that Free never reads
    // outside a block to tell the two apart.
    struct Header
    {
        // This slot's entry in the free list while it is free; -1 while it is handed out.
        LONG freeListPosition;
        // This slot's entry in the slot table; -1 for a block from the C heap.
        LONG index;
    };
    // The storage keeps the alignment the global allocation functions promise.
    static constexpr std::size_t StorageOffset = (sizeof(Header) + alignof(std::max_align_t) - 1) /
                                                 alignof(std::max_align_t) * alignof(std::max_align_t);

    explicit ReuseAllocator(bool threadSafe)
    {
        // Leaves a first growth step of each table in place where the capacity rule keeps it.
        mBlocks.SetCount(1);
        mBlocks.SetCount(0);
        mFreeList.SetCount(1);
        mFreeList.SetCount(0);
        if (threadSafe)
            mLock = std::make_unique<FastMutex>();
    }

    ReuseAllocator(const ReuseAllocator&) = delete;
    ReuseAllocator& operator=(const ReuseAllocator&) = delete;

    // Frees every slot, in use or not; objects still in use are not destroyed.
    virtual ~ReuseAllocator()
    {
        for (ULONG i = mBlocks.GetCount(); i-- > 0;)
            ::operator delete(*mBlocks.GetAt(i));
        mBlocks.SetCount(0);
        mFreeList.SetCount(0);
    }

    // Uninitialised storage of size bytes. Raises std::bad_alloc (the framework's "Bad Alloc")
    // when the memory cannot be had; the pool is then as it was.
    void* Allocate(std::size_t size)
    {
        if (size != sizeof(T))
            return AllocateFromHeap(size);
        Guard guard(mLock.get());
        ULONG index;
        if (mFreeList.GetCount() > 0)
        {
            unsigned last = 0;
            mFreeList.RemoveLast(last);
            index = last;
        }
        else
        {
            index = mBlocks.GetCount();
            auto* block = static_cast<Header*>(::operator new(StorageOffset + sizeof(T)));
            if (mBlocks.Add(block) < 0)
            {
                ::operator delete(block);
                ThrowBadAlloc(ErrorText(ErrorKind::BadAlloc).c_str());
            }
            block->index = static_cast<LONG>(index);
        }
        Header* block = *mBlocks.GetAt(index);
        block->freeListPosition = -1;
        return Storage(block);
    }

    // S_OK; E_FAIL, and nothing changed, for storage that is already free (a double free) and
    // when the free list cannot grow (the slot then stays unused until the pool goes);
    // E_INVALIDARG, and nothing touched, for storage that is neither this pool's nor from the heap.
    HRESULT Free(void* storage) noexcept
    {
        if (storage == nullptr)
            return S_OK;
        Header* block = BlockOf(storage);
        if (block->index == -1)
        {
            std::free(block);
            return S_OK;
        }
        Guard guard(mLock.get());
        const auto index = static_cast<ULONG>(block->index);
        if (index >= mBlocks.GetCount() || *mBlocks.GetAt(index) != block)
            return E_INVALIDARG;
        if (block->freeListPosition != -1)
            return E_FAIL;
        const LONG position = static_cast<LONG>(mFreeList.GetCount());
        if (mFreeList.Add(index) < 0)
            return E_FAIL;
        block->freeListPosition = position;
        std::memset(storage, ReuseFillByte, sizeof(T));
        return S_OK;
    }

private:
    using Guard = OptionalScopedLock<FastMutex>;

    static void* Storage(Header* block) { return reinterpret_cast<unsigned char*>(block) + StorageOffset; }
    static Header* BlockOf(void* storage)
    {
        return reinterpret_cast<Header*>(static_cast<unsigned char*>(storage) - StorageOffset);
    }

    static void* AllocateFromHeap(std::size_t size)
    {
        void* memory = size <= SIZE_MAX - StorageOffset ? std::malloc(StorageOffset + size) : nullptr;
        if (memory == nullptr)
            ThrowBadAlloc(ErrorText(ErrorKind::BadAlloc).c_str());
        auto* block = static_cast<Header*>(memory);
        block->freeListPosition = -1;
        block->index = -1;
        return Storage(block);
    }

    // Both tables grow by N entries and give memory back only when more than max(1600, N - 1)
    // entries stand spare.
    ArrayBuffer<Header*, N, 1600> mBlocks;
    ArrayBuffer<unsigned, N, 1600> mFreeList;
    std::unique_ptr<FastMutex> mLock;
};

// The one pool of a class, made on first use and never destroyed, so that objects released
// while the program ends (by other statics) still find it.
template <class T, ULONG N, bool ThreadSafe> ReuseAllocator<T, N>& SharedReusePool()
{
    static ReuseAllocator<T, N>* const pool = new ReuseAllocator<T, N>(ThreadSafe);
    return *pool;
}

// A base that makes new and delete of T use T's shared pool. A pool without a lock must only
// be used by one thread at a time.
template <class T, ULONG N, bool ThreadSafe> class PooledObject
{
public:
    static void* operator new(std::size_t size) { return SharedReusePool<T, N, ThreadSafe>().Allocate(size); }
    static void operator delete(void* storage) noexcept { SharedReusePool<T, N, ThreadSafe>().Free(storage); }

protected:
    PooledObject() = default;
    ~PooledObject() = default;
};
} // namespace QV
