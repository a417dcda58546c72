// The object's queue of jobs and the thread that runs them: records come from a free list and go
// back to it, both interlocked lists; the thread sleeps on the queue's event until it is stopped.
#pragma once

#include "Platform/Win32/SList.h"
#include "Platform/Win32/Win32Types.h"

#include <atomic>
#include <memory>

namespace asiolink
{
using JobRoutine = void (*)(void* user, void* first, void* second, void* third);

class WorkerQueue
{
public:
    static constexpr ULONG kCapacity = 16;
    // How long Stop waits for a thread in a job.
    static constexpr DWORD kStopWaitMs = 500;

    WorkerQueue() = default;
    ~WorkerQueue() { Stop(); }
    WorkerQueue(const WorkerQueue&) = delete;
    WorkerQueue& operator=(const WorkerQueue&) = delete;

    // False, with everything undone, when a list head, the event or the thread cannot be made.
    bool Start();
    // Waits for the thread; for a thread in a job, a bounded time. A thread still in a job then
    // keeps the lists, records and event, and frees them when it ends.
    void Stop();
    // False when no free record is left or the queue does not run.
    bool Post(JobRoutine routine, void* user, void* first, void* second, void* third);

    bool IsRunning() const { return mThread != nullptr; }

private:
    struct Lists;

    static DWORD ThreadProc(LPVOID lists);

    // Shared with the thread: whichever of the two lets go last frees it.
    std::shared_ptr<Lists> mLists;
    HANDLE mThread = nullptr;
};
} // namespace asiolink
