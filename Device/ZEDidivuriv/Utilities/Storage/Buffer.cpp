/*
 * Holds the process-wide heap allocator, which hands each call to the C runtime, along with the
 * buffers' bad-alloc error and the returning form of Clone.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/Buffer.h"

#include <cstdlib>

namespace QV
{
namespace
{
// Initialised at compile time, so buffers built during static initialisation can already allocate.
constinit SystemAllocator gSystemAllocator;
} // namespace

void* SystemAllocator::Malloc(ULONG size)
{
    return std::malloc(size);
}

void* SystemAllocator::Calloc(ULONG count, ULONG size)
{
    return std::calloc(count, size);
}

void* SystemAllocator::Realloc(void* block, ULONG size)
{
    return std::realloc(block, size);
}

void SystemAllocator::Free(void* block)
{
    std::free(block);
}

IAllocator* GetSystemAllocator()
{
    return &gSystemAllocator;
}

void ThrowBufferBadAlloc()
{
    ThrowBadAlloc(ErrorText(ErrorKind::BadAlloc).c_str());
}

IBufferRCPtr LIBuffer::CreateSizedCopy(ULONG size, ULONG offset) const
{
    IBufferRCPtr copy;
    Clone(copy, size, offset);
    return copy;
}
} // namespace QV
