/*
 * Replaces the program's unaligned operator new and delete with malloc and free, and counts blocks
 * while counting is switched on. The new forms all go through CountedAllocation, which adds to one
 * running total. An AllocationCount sets the size limit and a switch, then reports how far the
 * total has moved since it was made.
 */
#include "Platform/Base/CountedAllocationsTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<long> gCounted{0};
std::atomic<bool> gEveryThread{false};
std::atomic<std::size_t> gSmallest{0};
thread_local bool gCallingThread = false;

void* CountedAllocation(std::size_t size) noexcept
{
    // The size compared is the one asked for, so a limit of 0 counts empty blocks too.
    if ((gCallingThread || gEveryThread.load(std::memory_order_relaxed)) &&
        size >= gSmallest.load(std::memory_order_relaxed))
        ++gCounted;
    // malloc(0) may return null, which callers of operator new would take for failure, so an empty
    // request gets one byte.
    return std::malloc(size == 0 ? 1 : size);
}

void* CountedOrThrow(std::size_t size)
{
    if (void* storage = CountedAllocation(size))
        return storage;
    throw std::bad_alloc();
}
} // namespace

namespace platform::testing
{
AllocationCount::AllocationCount(Threads threads, std::size_t smallest) : mStart(gCounted.load())
{
    // The limit goes in before the switch, so no block is measured against an earlier count's
    // limit.
    gSmallest = smallest;
    if (threads == Threads::Every)
        gEveryThread = true;
    else
        gCallingThread = true;
}

AllocationCount::~AllocationCount()
{
    Stop();
}

void AllocationCount::Stop()
{
    gEveryThread = false;
    gCallingThread = false;
}

long AllocationCount::Seen() const
{
    // The total is never reset: a start of 40 and a total of 43 give 3.
    return gCounted.load() - mStart;
}
} // namespace platform::testing

// The whole replaceable set but the aligned forms, so that every allocation and its release meet.
void* operator new(std::size_t size)
{
    return CountedOrThrow(size);
}
void* operator new[](std::size_t size)
{
    return CountedOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return CountedAllocation(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return CountedAllocation(size);
}
void operator delete(void* storage) noexcept
{
    std::free(storage);
}
void operator delete[](void* storage) noexcept
{
    std::free(storage);
}
void operator delete(void* storage, std::size_t) noexcept
{
    std::free(storage);
}
void operator delete[](void* storage, std::size_t) noexcept
{
    std::free(storage);
}
void operator delete(void* storage, const std::nothrow_t&) noexcept
{
    std::free(storage);
}
void operator delete[](void* storage, const std::nothrow_t&) noexcept
{
    std::free(storage);
}
