// Arrays of plain values held in the bytes of a BufferT: elements are copied bytewise, never
// constructed or destroyed, and slots opened by a growth are zero. G and S are the buffer's
// capacity granule and shrink slack counted in elements.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/Array.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Buffer.h"

#include <cstring>
#include <new>
#include <type_traits>

namespace QV
{
// The block of an element array: a BufferT whose sizes are counted in elements. A growth that
// cannot be had leaves it as it was; a shrink always succeeds, keeping the larger block when the
// smaller one cannot be allocated, so that removing never fails.
template <class Element, ULONG Granule, ULONG Slack, ULONG Alignment, IAllocator* (*GetAllocator)()>
class ElementStore final
    : public BufferT<static_cast<ULONG>(Granule * sizeof(Element)),
                     static_cast<ULONG>(Slack * sizeof(Element)), Alignment, Element*, GetAllocator>
{
    using Base = BufferT<static_cast<ULONG>(Granule * sizeof(Element)),
                         static_cast<ULONG>(Slack * sizeof(Element)), Alignment, Element*, GetAllocator>;

public:
    // The largest count whose byte size and whose count as a result both fit 32 bits.
    static constexpr ULONG MaxCount =
        std::min<ULONG>(0x7fffffff, static_cast<ULONG>(0xffffffffu / sizeof(Element)));

    // A reserve above the count is kept only while within the slack; raises "Bad Alloc".
    ElementStore(ULONG count, ULONG reserve) : Base(Bytes(count), Bytes(std::min(reserve, MaxCount))) {}

    ULONG Count() const { return this->mSize / sizeof(Element); }
    ULONG CapacityCount() const { return this->mCapacity / sizeof(Element); }
    Element* Elements() const { return this->mData; }

    bool ResizeTo(ULONG count)
    {
        if (count > MaxCount)
            return false;
        try
        {
            this->Resize(count * sizeof(Element));
            return true;
        }
        catch (const std::bad_alloc&)
        {
            if (count * sizeof(Element) > this->mSize)
                return false;
            this->mSize = count * sizeof(Element);
            return true;
        }
    }

private:
    static ULONG Bytes(ULONG count)
    {
        if (count > MaxCount)
            ThrowBufferBadAlloc();
        return static_cast<ULONG>(count * sizeof(Element));
    }
};

// The fourth argument is 1 in every instance and has no meaning of its own; the fifth is the
// buffer's alignment.
template <class T, ULONG G, ULONG S, ULONG Unit = 1, ULONG Alignment = 8,
          IAllocator* (*GetAllocator)() = &GetSystemAllocator>
class ArrayBuffer : public IArray<T>
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "plain values, copied bytewise");
    static_assert(G > 0, "a capacity granule of at least one element");

public:
    using IArray<T>::GetData;

    ArrayBuffer() : mStore(0, 0) {}
    ArrayBuffer(const ArrayBuffer&) = delete;
    ArrayBuffer& operator=(const ArrayBuffer&) = delete;
    virtual ~ArrayBuffer() = default;

    ULONG GetCount() const override { return mStore.Count(); }
    T* GetData() override { return GetCount() == 0 ? nullptr : mStore.Elements(); }
    // Allocated room, in elements.
    ULONG GetCapacity() const { return mStore.CapacityCount(); }

    LONG RemoveItem(ULONG index, T& out) override
    {
        if (index >= GetCount())
            return E_INVALIDARG;
        out = mStore.Elements()[index];
        return RemoveRange(index, 1);
    }

    LONG SetCount(ULONG count) override
    {
        const ULONG old = GetCount();
        const LONG result = ResizeElements(count);
        if (result >= 0 && count > old)
            std::memset(static_cast<void*>(mStore.Elements() + old), 0, (count - old) * sizeof(T));
        return result;
    }

    LONG InsertEmpty(ULONG index, ULONG count) override
    {
        const ULONG n = GetCount();
        if (count == 0)
            return static_cast<LONG>(n);
        if (index > n)
            return E_INVALIDARG;
        if (count > Store::MaxCount - n)
            return E_FAIL;
        if (index == n)
            return SetCount(n + count);
        const LONG result = ResizeElements(n + count);
        if (result < 0)
            return result;
        T* data = mStore.Elements();
        std::memmove(static_cast<void*>(data + index + count), data + index, (n - index) * sizeof(T));
        std::memset(static_cast<void*>(data + index), 0, count * sizeof(T));
        return static_cast<LONG>(n + count);
    }

    LONG RemoveRange(ULONG index, ULONG count) override
    {
        const ULONG n = GetCount();
        if (count == 0)
            return static_cast<LONG>(n);
        if (index > n || count > n - index)
            return E_INVALIDARG;
        T* data = mStore.Elements();
        std::memmove(static_cast<void*>(data + index), data + index + count, (n - index - count) * sizeof(T));
        return ResizeElements(n - count);
    }

    // The buffer resized to count elements, contents kept, new slots not cleared; E_FAIL when
    // the memory cannot be had.
    virtual LONG ResizeElements(ULONG count)
    {
        return mStore.ResizeTo(count) ? static_cast<LONG>(GetCount()) : E_FAIL;
    }
    LONG ResizeStorage(ULONG count) { return ResizeElements(count); }

private:
    using Store = ElementStore<T, G, S, Alignment, GetAllocator>;

    Store mStore;
};
} // namespace QV
