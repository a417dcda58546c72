// The object's queue of jobs and the thread that runs them: records come from a free list and go
// back to it, both interlocked lists; the thread sleeps on the queue's event until it is stopped.
#pragma once

#include "Platform/Win32/SList.h"
#include "Platform/Win32/Win32Types.h"

#include <atomic>

namespace asiolink
{
using JobRoutine = void (*)(void* user, void* first, void* second, void* third);

class WorkerQueue
{
public:
    static constexpr ULONG kCapacity = 16;

    WorkerQueue() = default;
    ~WorkerQueue() { Stop(); }
    WorkerQueue(const WorkerQueue&) = delete;
    WorkerQueue& operator=(const WorkerQueue&) = delete;

    // False, with everything undone, when a list head, the event or the thread cannot be made.
    bool Start();
    // Waits for the thread without a limit: its records and event are freed only after it ends.
    void Stop();
    // False when no free record is left or the queue does not run.
    bool Post(JobRoutine routine, void* user, void* first, void* second, void* third);

    bool IsRunning() const { return mThread != nullptr; }

private:
    struct alignas(16) Job
    {
        SLIST_ENTRY link;
        JobRoutine routine;
        void* user;
        void* arguments[3];
        char padding[64 - 6 * sizeof(void*)];
    };
    static_assert(sizeof(Job) == 64);

    static DWORD ThreadProc(LPVOID queue);
    void RunJobs();

    SLIST_HEADER* mJobs = nullptr;
    SLIST_HEADER* mFree = nullptr;
    HANDLE mEvent = nullptr;
    HANDLE mThread = nullptr;
    std::atomic<bool> mStop{false};
};
} // namespace asiolink
