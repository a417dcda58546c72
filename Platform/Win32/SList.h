// Interlocked singly linked lists: a 16-byte-aligned head and entries that the caller owns, pushed
// and popped from any thread. Last in, first out.
#pragma once

#include "Platform/Win32/Win32Types.h"

struct SLIST_ENTRY
{
    SLIST_ENTRY* Next;
};
using PSLIST_ENTRY = SLIST_ENTRY*;

struct alignas(16) SLIST_HEADER
{
    ULONG64 Alignment;
    ULONG64 Region;
};
using PSLIST_HEADER = SLIST_HEADER*;

void InitializeSListHead(PSLIST_HEADER head);
// The entry that was first before the push, or null.
PSLIST_ENTRY InterlockedPushEntrySList(PSLIST_HEADER head, PSLIST_ENTRY entry);
// The first entry, or null for an empty list.
PSLIST_ENTRY InterlockedPopEntrySList(PSLIST_HEADER head);
// Empties the list and gives its entries, still linked, first first.
PSLIST_ENTRY InterlockedFlushSList(PSLIST_HEADER head);
USHORT QueryDepthSList(PSLIST_HEADER head);
