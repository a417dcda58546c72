/*
 * Holds a zeroed run of 32-bit levels in nonpaged pool. Resize frees the old run first, so nothing
 * carries over, and count is set only once the new memory is ready.
 */
#include "Device/Streaming/Usb/Formats/LevelArray.h"

#include "Device/Streaming/Usb/Formats/PoolAllocator.h"

#include <cstring>
#include <limits>

LevelArray::~LevelArray()
{
    Free();
}

void LevelArray::Free()
{
    if (values)
        ExFreePoolWithTag(values, kGeneralPoolTag);
    values = nullptr;
    count = 0;
}

bool LevelArray::Resize(uint64_t newCount)
{
    Free();
    if (newCount == 0)
        return true;
    // Keeps the byte count below from wrapping.
    if (newCount > std::numeric_limits<size_t>::max() / sizeof(uint32_t))
        return false;
    const size_t bytes = static_cast<size_t>(newCount) * sizeof(uint32_t);
    values = static_cast<uint32_t*>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, kGeneralPoolTag));
    if (!values)
        return false;
    std::memset(values, 0, bytes);
    count = newCount;
    return true;
}
