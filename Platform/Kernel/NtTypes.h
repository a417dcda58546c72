// Basic types, status codes and small records of the kernel stand-in. Sizes follow the platform
// where records cross a boundary: LONG and ULONG are 32 bits, pointers and handles 64.
#pragma once

#include "Platform/Base/BaseTypes.h"

#include <cstddef>
#include <cstdint>

using PCVOID = const void*;
using PUCHAR = UCHAR*;
using PULONG = ULONG*;
using PWCHAR = WCHAR*;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using PSTR = char*;
using PCSTR = const char*;
using NTSTATUS = int32_t;
using KIRQL = UCHAR;
using PKIRQL = KIRQL*;
using KPRIORITY = LONG;
using ACCESS_MASK = ULONG;

// Both views share the same 8 bytes, low half first as on a little-endian machine. A QuadPart of
// -10000 reads as LowPart 0xFFFFD8F0 and HighPart -1; the sign lives in HighPart alone.
union LARGE_INTEGER
{
    struct
    {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;
static_assert(sizeof(LARGE_INTEGER) == 8);

// The levels are ordered numbers, so code compares them with < and > to ask whether a call is
// allowed at the current level.
constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;
constexpr KIRQL HIGH_LEVEL = 15;

// True for informational codes as well as for STATUS_SUCCESS: STATUS_TIMEOUT and STATUS_PENDING
// both pass, so a caller that cares about them must compare explicitly.
constexpr bool NT_SUCCESS(NTSTATUS s)
{
    return s >= 0;
}
constexpr bool NT_ERROR(NTSTATUS s)
{
    // The top two bits hold the severity. The cast to unsigned makes the shift bring in zeros;
    // shifting the negative value 0xC0000001 would give -1 instead of 3.
    return static_cast<ULONG>(s) >> 30 == 3;
}
// Warnings such as STATUS_BUFFER_OVERFLOW (0x80000005, top bits 2) fail NT_SUCCESS too, yet are
// not NT_ERROR.
constexpr bool NT_WARNING(NTSTATUS s)
{
    return static_cast<ULONG>(s) >> 30 == 2;
}

// Pastes a u suffix onto the literal and then casts, so codes from 0x80000000 up become negative
// NTSTATUS values. The value must therefore be a bare literal.
#define VANTOR_STATUS(name, value) constexpr NTSTATUS name = static_cast<NTSTATUS>(value##u)
VANTOR_STATUS(STATUS_SUCCESS, 0x00000000);
// Equal to STATUS_SUCCESS, so the two cannot both be case labels in one switch.
VANTOR_STATUS(STATUS_WAIT_0, 0x00000000);
VANTOR_STATUS(STATUS_WAIT_1, 0x00000001);
VANTOR_STATUS(STATUS_ABANDONED, 0x00000080);
VANTOR_STATUS(STATUS_USER_APC, 0x000000C0);
VANTOR_STATUS(STATUS_ALERTED, 0x00000101);
VANTOR_STATUS(STATUS_TIMEOUT, 0x00000102);
VANTOR_STATUS(STATUS_PENDING, 0x00000103);
VANTOR_STATUS(STATUS_NOT_ALL_ASSIGNED, 0x00000106);
VANTOR_STATUS(STATUS_MORE_PROCESSING_REQUIRED, 0xC0000016);
VANTOR_STATUS(STATUS_BUFFER_OVERFLOW, 0x80000005);
VANTOR_STATUS(STATUS_NO_MORE_ENTRIES, 0x8000001A);
VANTOR_STATUS(STATUS_UNSUCCESSFUL, 0xC0000001);
VANTOR_STATUS(STATUS_NOT_IMPLEMENTED, 0xC0000002);
VANTOR_STATUS(STATUS_INVALID_HANDLE, 0xC0000008);
VANTOR_STATUS(STATUS_INVALID_PARAMETER, 0xC000000D);
VANTOR_STATUS(STATUS_NO_SUCH_DEVICE, 0xC000000E);
VANTOR_STATUS(STATUS_INVALID_DEVICE_REQUEST, 0xC0000010);
VANTOR_STATUS(STATUS_ACCESS_DENIED, 0xC0000022);
VANTOR_STATUS(STATUS_BUFFER_TOO_SMALL, 0xC0000023);
VANTOR_STATUS(STATUS_OBJECT_TYPE_MISMATCH, 0xC0000024);
VANTOR_STATUS(STATUS_OBJECT_NAME_INVALID, 0xC0000033);
VANTOR_STATUS(STATUS_OBJECT_NAME_NOT_FOUND, 0xC0000034);
VANTOR_STATUS(STATUS_OBJECT_NAME_COLLISION, 0xC0000035);
VANTOR_STATUS(STATUS_OBJECT_PATH_NOT_FOUND, 0xC000003A);
VANTOR_STATUS(STATUS_DELETE_PENDING, 0xC0000056);
VANTOR_STATUS(STATUS_INSUFFICIENT_RESOURCES, 0xC000009A);
VANTOR_STATUS(STATUS_DEVICE_NOT_READY, 0xC00000A3);
VANTOR_STATUS(STATUS_IO_TIMEOUT, 0xC00000B5);
VANTOR_STATUS(STATUS_NOT_SUPPORTED, 0xC00000BB);
VANTOR_STATUS(STATUS_INVALID_PARAMETER_1, 0xC00000EF);
VANTOR_STATUS(STATUS_INVALID_PARAMETER_2, 0xC00000F0);
VANTOR_STATUS(STATUS_CANCELLED, 0xC0000120);
VANTOR_STATUS(STATUS_INVALID_DEVICE_STATE, 0xC0000184);
VANTOR_STATUS(STATUS_DEVICE_DATA_ERROR, 0xC000009C);
VANTOR_STATUS(STATUS_ACCESS_VIOLATION, 0xC0000005);
VANTOR_STATUS(STATUS_DEVICE_NOT_CONNECTED, 0xC000009D);
VANTOR_STATUS(STATUS_NO_MATCH, 0xC0000272);
VANTOR_STATUS(STATUS_NOT_FOUND, 0xC0000225);
VANTOR_STATUS(STATUS_INTEGER_OVERFLOW, 0xC0000095);
VANTOR_STATUS(STATUS_PROCEDURE_NOT_FOUND, 0xC000007A);
VANTOR_STATUS(STATUS_INVALID_IMAGE_FORMAT, 0xC000007B);
#undef VANTOR_STATUS

// A pool tag from its four characters, in the byte order of the platform's multi-character
// literals: the first character is the lowest byte in memory order of the dump ("Urb " reads as
// 'U','r','b',' ').
constexpr ULONG PoolTag(const char (&t)[5])
{
    // Going through UCHAR first keeps a character above 0x7F from sign-extending over the other
    // bytes. "Urb " gives 0x20627255. The array parameter of 5 admits four characters plus the
    // terminator.
    return static_cast<ULONG>(static_cast<UCHAR>(t[0])) | static_cast<ULONG>(static_cast<UCHAR>(t[1])) << 8 |
           static_cast<ULONG>(static_cast<UCHAR>(t[2])) << 16 |
           static_cast<ULONG>(static_cast<UCHAR>(t[3])) << 24;
}

struct UNICODE_STRING
{
    // Divide by sizeof(WCHAR) for a character count. Buffer need not be terminated, so readers
    // must stop at Length.
    USHORT Length;        // bytes, without a terminator
    USHORT MaximumLength; // bytes
    PWCHAR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

struct ANSI_STRING
{
    USHORT Length;
    USHORT MaximumLength;
    PSTR Buffer;
};

// A link embedded in a record. The list is circular and its head is a bare LIST_ENTRY that belongs
// to no record, so inserting and removing need no null checks.
struct LIST_ENTRY
{
    LIST_ENTRY* Flink;
    LIST_ENTRY* Blink;
};
using PLIST_ENTRY = LIST_ENTRY*;

// Steps back from a member to its record: a field at offset 16 found at 0x1010 gives 0x1000. The
// list head has no such record, so it must not be passed here.
#define CONTAINING_RECORD(address, type, field)                                                              \
    (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

// Must run before the head is used; a zeroed head does not count as empty, and inserting into it
// would follow a null link.
inline void InitializeListHead(PLIST_ENTRY head)
{
    head->Flink = head->Blink = head;
}
inline bool IsListEmpty(const LIST_ENTRY* head)
{
    return head->Flink == head;
}
inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY e)
{
    e->Flink = head;
    e->Blink = head->Blink;
    // The old tail is reached through head->Blink, so this must come before the next line
    // overwrites it. In an empty list the old tail is the head itself, which sets head->Flink.
    head->Blink->Flink = e;
    head->Blink = e;
}
inline void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY e)
{
    e->Flink = head->Flink;
    e->Blink = head;
    head->Flink->Blink = e;
    head->Flink = e;
}
inline bool RemoveEntryList(PLIST_ENTRY e)
{
    // The entry's own links are left as they were, so removing it twice would write to neighbours
    // that may have changed. The neighbours are equal when both are the head, so true means the
    // list is now empty.
    PLIST_ENTRY f = e->Flink, b = e->Blink;
    b->Flink = f;
    f->Blink = b;
    return f == b;
}
// On an empty list this returns the head itself, not null; check IsListEmpty first.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head)
{
    PLIST_ENTRY e = head->Flink;
    RemoveEntryList(e);
    return e;
}
// As with RemoveHeadList, an empty list yields the head.
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY head)
{
    PLIST_ENTRY e = head->Blink;
    RemoveEntryList(e);
    return e;
}
