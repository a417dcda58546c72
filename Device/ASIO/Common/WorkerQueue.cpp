#include "Device/ASIO/Common/WorkerQueue.h"

#include "Platform/Win32/AnsiCalls.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/Synchronization.h"
#include "Platform/Win32/Threads.h"

#include <new>

namespace asiolink
{
namespace
{
SLIST_HEADER* NewHead()
{
    auto* head = new (std::nothrow) SLIST_HEADER;
    if (head)
        InitializeSListHead(head);
    return head;
}
} // namespace

bool WorkerQueue::Start()
{
    mStop = false;
    mJobs = NewHead();
    mFree = mJobs ? NewHead() : nullptr;
    if (!mFree)
    {
        Stop();
        return false;
    }
    for (ULONG i = 0; i < kCapacity; ++i)
        if (Job* job = new (std::nothrow) Job{})
            InterlockedPushEntrySList(mFree, &job->link);
    mEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    mThread = mEvent ? CreateThread(nullptr, 0, &WorkerQueue::ThreadProc, this, 0, nullptr) : nullptr;
    if (!mThread)
    {
        Stop();
        return false;
    }
    return true;
}

void WorkerQueue::Stop()
{
    if (mThread)
    {
        mStop.store(true, std::memory_order_release);
        SetEvent(mEvent);
        WaitForSingleObject(mThread, INFINITE);
        CloseHandle(mThread);
        mThread = nullptr;
    }
    if (mEvent)
    {
        CloseHandle(mEvent);
        mEvent = nullptr;
    }
    for (SLIST_HEADER** head : {&mJobs, &mFree})
    {
        if (!*head)
            continue;
        for (SLIST_ENTRY* entry = InterlockedFlushSList(*head); entry;)
        {
            SLIST_ENTRY* next = entry->Next;
            delete reinterpret_cast<Job*>(entry);
            entry = next;
        }
        delete *head;
        *head = nullptr;
    }
}

bool WorkerQueue::Post(JobRoutine routine, void* user, void* first, void* second, void* third)
{
    if (!mThread)
        return false;
    SLIST_ENTRY* entry = InterlockedPopEntrySList(mFree);
    if (!entry)
        return false;
    auto* job = reinterpret_cast<Job*>(entry);
    job->routine = routine;
    job->user = user;
    job->arguments[0] = first;
    job->arguments[1] = second;
    job->arguments[2] = third;
    InterlockedPushEntrySList(mJobs, &job->link);
    SetEvent(mEvent);
    return true;
}

DWORD WorkerQueue::ThreadProc(LPVOID parameter)
{
    static_cast<WorkerQueue*>(parameter)->RunJobs();
    return 0;
}

void WorkerQueue::RunJobs()
{
    while (!mStop.load(std::memory_order_acquire))
    {
        WaitForSingleObject(mEvent, INFINITE);
        while (!mStop.load(std::memory_order_acquire))
        {
            SLIST_ENTRY* entry = InterlockedPopEntrySList(mJobs);
            if (!entry)
                break;
            auto* job = reinterpret_cast<Job*>(entry);
            if (job->routine)
                job->routine(job->user, job->arguments[0], job->arguments[1], job->arguments[2]);
            job->routine = nullptr;
            job->user = nullptr;
            job->arguments[0] = job->arguments[1] = job->arguments[2] = nullptr;
            InterlockedPushEntrySList(mFree, &job->link);
        }
    }
}
} // namespace asiolink
