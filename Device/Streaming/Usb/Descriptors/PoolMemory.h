// Pool allocation for the descriptor parser and the configuration records: objects come from
// non-paged pool and are zero-filled before construction; texts and arrays are zero-filled
// blocks freed with ExFreePool.
#pragma once

#include "Platform/Kernel/Wdm.h"

#include <cstring>
#include <new>

namespace descriptors
{
inline constexpr ULONG kObjectTag = PoolTag("PcNw");
inline constexpr ULONG kConfigTag = PoolTag("UDTC");

// Base of classes whose objects live in pool: `new` answers null when the pool is exhausted.
template <ULONG Tag = kObjectTag> struct PoolObject
{
    static void* operator new(size_t bytes) noexcept
    {
        void* p = ExAllocatePoolWithTag(NonPagedPoolNx, bytes, Tag);
        if (p)
            std::memset(p, 0, bytes);
        return p;
    }
    static void operator delete(void* p) noexcept
    {
        if (p)
            ExFreePool(p);
    }
};

// `count` zeroed elements, or null (also for a count of 0 or one whose size overflows).
template <typename T> T* AllocateArray(size_t count, ULONG tag = kConfigTag)
{
    if (count == 0 || count > static_cast<size_t>(-1) / sizeof(T))
        return nullptr;
    void* p = ExAllocatePoolWithTag(NonPagedPoolNx, count * sizeof(T), tag);
    if (p)
        std::memset(p, 0, count * sizeof(T));
    return static_cast<T*>(p);
}

inline void FreePool(void* p)
{
    if (p)
        ExFreePool(p);
}

inline size_t TextLength(PCWSTR text)
{
    size_t n = 0;
    if (text)
        while (text[n])
            ++n;
    return n;
}

// A terminated copy of `count` units of `text`, or null.
inline PWSTR DuplicateText(PCWSTR text, size_t count, ULONG tag = kConfigTag)
{
    PWSTR copy = AllocateArray<WCHAR>(count + 1, tag);
    if (copy && count)
        std::memcpy(copy, text, count * sizeof(WCHAR));
    return copy;
}

inline PWSTR DuplicateText(PCWSTR text, ULONG tag = kConfigTag)
{
    return text ? DuplicateText(text, TextLength(text), tag) : nullptr;
}

inline bool TextEquals(PCWSTR a, PCWSTR b)
{
    if (!a || !b)
        return a == b;
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}
} // namespace descriptors
