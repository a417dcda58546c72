// Interlocked operations as sequentially consistent atomics on plain variables. Increments wrap
// at the type's range, as the platform's do.
#pragma once

#include "Platform/Base/BaseTypes.h"

#include <atomic>

namespace platform::detail
{
// std::atomic_ref is made over the plain type, so volatile is cast off. The variable must be
// aligned as atomic_ref<T> requires.
template <typename T> std::atomic_ref<T> Atomic(volatile T* p)
{
    return std::atomic_ref<T>(*const_cast<T*>(p));
}
} // namespace platform::detail

inline LONG InterlockedIncrement(volatile LONG* p)
{
    // fetch_add returns the value before the step, so 1 is added again to get the new one. That
    // sum is done in ULONG because signed overflow is undefined: 0x7FFFFFFF becomes 0x80000000,
    // the lowest LONG.
    return static_cast<LONG>(static_cast<ULONG>(platform::detail::Atomic(p).fetch_add(1)) + 1u);
}
inline LONG InterlockedDecrement(volatile LONG* p)
{
    // The other way round, the lowest LONG wraps to 0x7FFFFFFF.
    return static_cast<LONG>(static_cast<ULONG>(platform::detail::Atomic(p).fetch_sub(1)) - 1u);
}
inline LONG InterlockedExchange(volatile LONG* p, LONG v)
{
    return platform::detail::Atomic(p).exchange(v);
}
inline LONG InterlockedExchangeAdd(volatile LONG* p, LONG v)
{
    // Returns the old value, unlike InterlockedIncrement: with 5 stored and v of 3, the variable
    // becomes 8 and the answer is 5.
    return platform::detail::Atomic(p).fetch_add(v);
}
inline LONG InterlockedCompareExchange(volatile LONG* p, LONG exchange, LONG comparand)
{
    // On a mismatch compare_exchange_strong writes the value it found into comparand; on a match
    // comparand already equals it. Either way the old value is returned, and the exchange took
    // place exactly when that equals the comparand passed in.
    platform::detail::Atomic(p).compare_exchange_strong(comparand, exchange);
    return comparand;
}
inline LONG InterlockedOr(volatile LONG* p, LONG v)
{
    // The answer holds the bits as they were before the change.
    return platform::detail::Atomic(p).fetch_or(v);
}
inline LONG InterlockedAnd(volatile LONG* p, LONG v)
{
    return platform::detail::Atomic(p).fetch_and(v);
}
inline LONG64 InterlockedIncrement64(volatile LONG64* p)
{
    return static_cast<LONG64>(static_cast<ULONG64>(platform::detail::Atomic(p).fetch_add(1)) + 1u);
}
inline LONG64 InterlockedDecrement64(volatile LONG64* p)
{
    return static_cast<LONG64>(static_cast<ULONG64>(platform::detail::Atomic(p).fetch_sub(1)) - 1u);
}
inline LONG64 InterlockedExchange64(volatile LONG64* p, LONG64 v)
{
    return platform::detail::Atomic(p).exchange(v);
}
inline LONG64 InterlockedExchangeAdd64(volatile LONG64* p, LONG64 v)
{
    return platform::detail::Atomic(p).fetch_add(v);
}
inline LONG64 InterlockedCompareExchange64(volatile LONG64* p, LONG64 exchange, LONG64 comparand)
{
    platform::detail::Atomic(p).compare_exchange_strong(comparand, exchange);
    return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v)
{
    return platform::detail::Atomic(p).exchange(v);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand)
{
    platform::detail::Atomic(p).compare_exchange_strong(comparand, exchange);
    return comparand;
}
