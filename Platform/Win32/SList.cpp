// The head keeps the first entry in its first eight bytes and the depth in the next. One lock for
// every list of the process stands in for the platform's double-width compare-exchange: it keeps
// a pop from reading an entry that another thread has just taken and pushed back.
#include "Platform/Win32/SList.h"

#include "Platform/Win32/Win32Internal.h"

#include <mutex>

namespace
{
std::mutex gListLock;

PSLIST_ENTRY First(const SLIST_HEADER* head)
{
    return reinterpret_cast<PSLIST_ENTRY>(static_cast<ULONG_PTR>(head->Alignment));
}

void SetFirst(PSLIST_HEADER head, PSLIST_ENTRY entry)
{
    head->Alignment = reinterpret_cast<ULONG_PTR>(entry);
}

void Check(PSLIST_HEADER head)
{
    if (!head || reinterpret_cast<ULONG_PTR>(head) % 16 != 0)
        win32::detail::Violation("an interlocked list head must be 16-byte aligned");
}
} // namespace

void InitializeSListHead(PSLIST_HEADER head)
{
    Check(head);
    std::lock_guard g(gListLock);
    head->Alignment = 0;
    head->Region = 0;
}

PSLIST_ENTRY InterlockedPushEntrySList(PSLIST_HEADER head, PSLIST_ENTRY entry)
{
    Check(head);
    std::lock_guard g(gListLock);
    PSLIST_ENTRY previous = First(head);
    entry->Next = previous;
    SetFirst(head, entry);
    ++head->Region;
    return previous;
}

PSLIST_ENTRY InterlockedPopEntrySList(PSLIST_HEADER head)
{
    Check(head);
    std::lock_guard g(gListLock);
    PSLIST_ENTRY entry = First(head);
    if (entry)
    {
        SetFirst(head, entry->Next);
        --head->Region;
    }
    return entry;
}

PSLIST_ENTRY InterlockedFlushSList(PSLIST_HEADER head)
{
    Check(head);
    std::lock_guard g(gListLock);
    PSLIST_ENTRY entries = First(head);
    SetFirst(head, nullptr);
    head->Region = 0;
    return entries;
}

USHORT QueryDepthSList(PSLIST_HEADER head)
{
    Check(head);
    std::lock_guard g(gListLock);
    return static_cast<USHORT>(head->Region);
}
