/*
 * Blocks come from the constructor's pool type and go back under the same tag; freeing null does
 * nothing.
 */
#include "Device/Streaming/Usb/Formats/PoolAllocator.h"

void* PoolAllocator::Allocate(size_t size, void** handle)
{
    void* p = ExAllocatePoolWithTag(poolType, size, tag);
    if (handle)
        *handle = p;
    return p;
}

void PoolAllocator::Free(void* pointer, void* handle)
{
    if (pointer)
        ExFreePoolWithTag(pointer, tag);
}
