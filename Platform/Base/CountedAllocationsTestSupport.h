#pragma once
// Counts the blocks a test program allocates through operator new while a count lives. A program
// that uses it links CountedAllocationsTestSupport.cpp, which replaces its operator new and delete;
// one count at a time.
#include <cstddef>

namespace platform::testing
{
class AllocationCount
{
public:
    enum class Threads
    {
        Calling, // the thread that made the count
        Every,
    };
    // Blocks of at least `smallest` bytes.
    explicit AllocationCount(Threads threads = Threads::Calling, std::size_t smallest = 0);
    ~AllocationCount();
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

    void Stop();
    long Seen() const;

private:
    long mStart;
};
} // namespace platform::testing
