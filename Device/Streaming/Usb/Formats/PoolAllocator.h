// The allocator that rings and other stream buffers allocate through: non-paged pool with the
// owner's tag. Virtual so that an owner can put its buffers elsewhere.
#pragma once

#include "Platform/Kernel/Wdm.h"

#include <cstddef>

inline constexpr ULONG kGeneralPoolTag = PoolTag("PcNw");
inline constexpr ULONG kRenderRingPoolTag = PoolTag("XiMw");
inline constexpr ULONG kCaptureRingPoolTag = PoolTag("ASCC");

class PoolAllocator
{
public:
    PoolAllocator(POOL_TYPE poolType, ULONG tag) : poolType(poolType), tag(tag) {}
    virtual ~PoolAllocator() = default;

    // The block, also stored through handle; null when the pool is exhausted.
    virtual void* Allocate(size_t size, void** handle);
    virtual void Free(void* pointer, void* handle);

    POOL_TYPE PoolType() const { return poolType; }
    ULONG Tag() const { return tag; }

private:
    POOL_TYPE poolType;
    ULONG tag;
};
