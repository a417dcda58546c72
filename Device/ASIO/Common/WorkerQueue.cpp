/*
 * Runs posted jobs one at a time on a single thread. Post takes a record from the free list, fills
 * it, pushes it on the job list and sets the event; the thread pops it, runs it inside the gate
 * and returns the record. Start must succeed before Post accepts anything, and Stop ends the
 * thread and lets go of the shared lists.
 */
#include "Device/ASIO/Common/WorkerQueue.h"
#include "Device/ASIO/Common/HostGate.h"

#include "Platform/Win32/AnsiCalls.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/Synchronization.h"
#include "Platform/Win32/Threads.h"

#include <new>

namespace asiolink
{
namespace
{
// The link comes first so that a list entry's address is also its job's, which the casts rely on;
// interlocked lists need the 16-byte alignment on 64-bit systems. With 8-byte pointers the six
// fields take 48 bytes and the padding 16.
struct alignas(16) WorkerJob
{
    SLIST_ENTRY link;
    JobRoutine routine;
    void* user;
    void* arguments[3];
    char padding[64 - 6 * sizeof(void*)];
};
static_assert(sizeof(WorkerJob) == 64);

SLIST_HEADER* NewJobListHead()
{
    auto* head = new (std::nothrow) SLIST_HEADER;
    if (head)
        InitializeSListHead(head);
    return head;
}
} // namespace

struct WorkerQueue::Lists
{
    Lists() = default;
    // Runs when the last owner lets go, so nobody else is using the lists. Jobs still waiting are
    // freed without being run.
    ~Lists()
    {
        if (event)
            CloseHandle(event);
        for (SLIST_HEADER* head : {jobs, free})
        {
            if (!head)
                continue;
            for (SLIST_ENTRY* entry = InterlockedFlushSList(head); entry;)
            {
                // Read before the delete, as the link lies inside the record.
                SLIST_ENTRY* next = entry->Next;
                delete reinterpret_cast<WorkerJob*>(entry);
                entry = next;
            }
            delete head;
        }
    }
    Lists(const Lists&) = delete;
    Lists& operator=(const Lists&) = delete;

    void RunJobs();

    SLIST_HEADER* jobs = nullptr;
    SLIST_HEADER* free = nullptr;
    HANDLE event = nullptr;
    std::atomic<bool> stop{false};
    // Every job calls the host.
    HostGate gate;
};

bool WorkerQueue::Start()
{
    try
    {
        mLists = std::make_shared<Lists>();
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    Lists& lists = *mLists;
    lists.jobs = NewJobListHead();
    // Made only if the first head was, so testing this one covers both.
    lists.free = lists.jobs ? NewJobListHead() : nullptr;
    if (!lists.free)
    {
        Stop();
        return false;
    }
    // A failed allocation just leaves fewer records to post with.
    for (ULONG i = 0; i < kCapacity; ++i)
        if (WorkerJob* job = new (std::nothrow) WorkerJob{})
            InterlockedPushEntrySList(lists.free, &job->link);
    // Auto-reset: several posts may merge into one wake, so the thread empties the job list each
    // time.
    lists.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (lists.event)
    {
        // The thread owns its share of the lists from its first instruction.
        auto* held = new (std::nothrow) std::shared_ptr<Lists>(mLists);
        mThread = held ? CreateThread(nullptr, 0, &WorkerQueue::ThreadProc, held, 0, nullptr) : nullptr;
        if (!mThread)
            delete held;
    }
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
        // Set before the event, or the woken thread could miss it and sleep again.
        mLists->stop.store(true, std::memory_order_release);
        SetEvent(mLists->event);
        mLists->gate.CloseAndWait(mThread, kStopWaitMs);
        CloseHandle(mThread);
        mThread = nullptr;
    }
    mLists.reset();
}

bool WorkerQueue::Post(JobRoutine routine, void* user, void* first, void* second, void* third)
{
    if (!mThread)
        return false;
    // A record stays taken while its job runs, so with all 16 made, 15 more can wait behind a
    // running one.
    SLIST_ENTRY* entry = InterlockedPopEntrySList(mLists->free);
    if (!entry)
        return false;
    auto* job = reinterpret_cast<WorkerJob*>(entry);
    job->routine = routine;
    job->user = user;
    job->arguments[0] = first;
    job->arguments[1] = second;
    job->arguments[2] = third;
    // Pushed before the event is set, or the thread could wake to an empty list and sleep on. The
    // list is last in, first out: of A then B posted during a job, B runs first.
    InterlockedPushEntrySList(mLists->jobs, &job->link);
    SetEvent(mLists->event);
    return true;
}

DWORD WorkerQueue::ThreadProc(LPVOID parameter)
{
    // This local share keeps the lists alive until RunJobs returns, even after Stop has dropped
    // its own.
    const std::shared_ptr<Lists> lists = std::move(*static_cast<std::shared_ptr<Lists>*>(parameter));
    delete static_cast<std::shared_ptr<Lists>*>(parameter);
    lists->RunJobs();
    return 0;
}

void WorkerQueue::Lists::RunJobs()
{
    while (!stop.load(std::memory_order_acquire))
    {
        WaitForSingleObject(event, INFINITE);
        while (!stop.load(std::memory_order_acquire))
        {
            SLIST_ENTRY* entry = InterlockedPopEntrySList(jobs);
            if (!entry)
                break;
            auto* job = reinterpret_cast<WorkerJob*>(entry);
            // If the gate refuses entry the job is skipped, yet its record is still recycled.
            if (job->routine && gate.Enter())
            {
                job->routine(job->user, job->arguments[0], job->arguments[1], job->arguments[2]);
                gate.Leave();
            }
            // Cleared before the push, since Post may refill the record as soon as it is free.
            job->routine = nullptr;
            job->user = nullptr;
            job->arguments[0] = job->arguments[1] = job->arguments[2] = nullptr;
            InterlockedPushEntrySList(free, &job->link);
        }
    }
}
} // namespace asiolink
