// Arrays of shared objects: a contiguous run of object pointers in which every non-null slot
// owns one reference. ConstRCPtrArray hands its elements out as ConstRCPtr, RCPtrArray as RCPtr;
// an RCPtrArray is also a ConstRCPtrArray, so a producer can keep the mutable array and give
// readers the read-only view of the very same slots. A and B are the capacity granule and the
// shrink slack counted in pointers.
//
// Storing into a slot takes the new reference under the unshare rule and then releases the old
// one. Removal moves the array's reference out without touching the count, or releases it; the
// slots themselves move as plain pointers.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/Array.h"
#include "Device/ZEDidivuriv/Utilities/Storage/ArrayBuffer.h"
#include "Device/ZEDidivuriv/ObjectBase/Exceptions.h"
#include "Device/ZEDidivuriv/Utilities/Storage/FixedErrorText.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace QV
{
// Exchanges what two counted pointers hold without a count changing and without the unshare rule.
template <class T> void ExchangeReferences(ConstRCPtr<T>& a, ConstRCPtr<T>& b) noexcept
{
    static_assert(sizeof(ConstRCPtr<T>) == sizeof(T*), "a counted pointer is one pointer");
    unsigned char held[sizeof(T*)];
    std::memcpy(held, static_cast<const void*>(&a), sizeof held);
    std::memcpy(static_cast<void*>(&a), static_cast<const void*>(&b), sizeof held);
    std::memcpy(static_cast<void*>(&b), held, sizeof held);
}

template <class T, ULONG A, ULONG B> class ConstRCPtrArray : public IArray<ConstRCPtr<T>>
{
    static_assert(sizeof(RCPtr<T>) == sizeof(T*) && sizeof(ConstRCPtr<T>) == sizeof(T*),
                  "both views read the same pointer slots");

public:
    using Element = ConstRCPtr<T>;
    using IArray<Element>::GetData;

    // Room for capacity pointers first, when more than count, then count null slots; the
    // capacity rule may give the extra room back at once.
    explicit ConstRCPtrArray(ULONG count = 0, ULONG capacity = 0) : mSlots(count, capacity)
    {
        if (count > 0)
            std::memset(static_cast<void*>(mSlots.Elements()), 0, count * sizeof(T*));
    }

    // References the source's elements.
    ConstRCPtrArray(const ConstRCPtrArray& other) : ConstRCPtrArray() { this->Append(other); }
    ConstRCPtrArray& operator=(const ConstRCPtrArray& other)
    {
        this->Assign(other);
        return *this;
    }

    // Every element is released, first to last. The array is going, so all its references leave
    // it at once: taken out one at a time, each would move the rest of the array.
    virtual ~ConstRCPtrArray()
    {
        const ULONG n = GetCount();
        if (n == 0)
            return;
        T** slots = mSlots.Elements();
        std::vector<T*> held;
        try
        {
            held.assign(slots, slots + n);
        }
        catch (const std::bad_alloc&)
        {
            ConstRCPtrArray::SetCount(0);
            return;
        }
        std::memset(static_cast<void*>(slots), 0, n * sizeof(T*));
        mSlots.ResizeTo(0);
        for (T*& slot : held)
        {
            Element released;
            ExchangeReferences(released, *reinterpret_cast<Element*>(&slot));
        }
    }

    ULONG GetCount() const override { return mSlots.Count(); }
    const Element* GetData() const override { return const_cast<ConstRCPtrArray*>(this)->GetData(); }
    Element* GetData() override { return GetCount() == 0 ? nullptr : Slots(); }
    // Allocated room, in pointers.
    ULONG GetCapacity() const { return mSlots.CapacityCount(); }

    // Exchanges the pointers: the objects keep their counts.
    HRESULT Swap(ULONG a, ULONG b) override
    {
        const ULONG n = GetCount();
        if (a >= n || b >= n)
            return E_INVALIDARG;
        ExchangeReferences(Slots()[a], Slots()[b]);
        return S_OK;
    }

    // Answers the new count.
    LONG Insert(ULONG index, const Element& value) override
    {
        // Held for the call: the value may sit in a slot that the insertion moves.
        Element held(value);
        const LONG result = InsertEmpty(index, 1);
        if (result >= 0)
            Slots()[index] = held;
        return result;
    }

    LONG RemoveItem(ULONG index, Element& out) override
    {
        return MoveOut(index, out, "ConstRCPtrArray", 217);
    }

    LONG RemoveLast(Element& out) override { return MoveOutLast(out); }

    LONG SetCount(ULONG count) override
    {
        const ULONG n = GetCount();
        if (count < n)
            return RemoveRange(count, n - count);
        if (count == n)
            return static_cast<LONG>(count);
        if (!mSlots.ResizeTo(count))
            return E_FAIL;
        std::memset(static_cast<void*>(mSlots.Elements() + n), 0, (count - n) * sizeof(T*));
        return static_cast<LONG>(count);
    }

    // The opened slots are null; no reference changes hands.
    LONG InsertEmpty(ULONG index, ULONG count) override
    {
        const ULONG n = GetCount();
        if (count == 0)
            return static_cast<LONG>(n);
        if (index > n)
            return E_INVALIDARG;
        if (count > SlotStore::MaxCount - n)
            return E_FAIL;
        if (index == n)
            return SetCount(n + count);
        if (!mSlots.ResizeTo(n + count))
            return E_FAIL;
        T** slots = mSlots.Elements();
        std::memmove(static_cast<void*>(slots + index + count), slots + index, (n - index) * sizeof(T*));
        std::memset(static_cast<void*>(slots + index), 0, count * sizeof(T*));
        return static_cast<LONG>(n + count);
    }

    // A range that does not lie within the array is refused before anything is released.
    // Otherwise the elements go one at a time, each released when the next is taken out, so
    // that they are released in their order in the array.
    LONG RemoveRange(ULONG index, ULONG count) override
    {
        const ULONG n = GetCount();
        if (count == 0)
            return static_cast<LONG>(n);
        if (index > n || count > n - index)
            return E_INVALIDARG;
        Element removed;
        for (ULONG i = 0; i < count; ++i)
        {
            removed = nullptr;
            // The release may have run code that shortened this array.
            if (index >= GetCount())
                break;
            ExchangeReferences(removed, Slots()[index]);
            DropSlot(index);
        }
        const ULONG remaining = GetCount();
        removed = nullptr;
        return static_cast<LONG>(remaining);
    }

protected:
    using SlotStore = ElementStore<T*, A, B, 8, &GetSystemAllocator>;

    Element* Slots() const { return reinterpret_cast<Element*>(mSlots.Elements()); }

    LONG MoveOut(ULONG index, Element& out, const char* className, int line)
    {
        if (index >= GetCount())
            ThrowOutOfRange(RemoveItemText(className, line).c_str());
        out = nullptr;
        // Releasing what out held may have run code that shortened the array.
        if (index >= GetCount())
            ThrowOutOfRange(RemoveItemText(className, line).c_str());
        ExchangeReferences(out, Slots()[index]);
        DropSlot(index);
        return static_cast<LONG>(GetCount());
    }

    LONG MoveOutLast(Element& out)
    {
        out = nullptr;
        const ULONG n = GetCount();
        if (n == 0)
            return E_FAIL;
        ExchangeReferences(out, Slots()[n - 1]);
        return SetCount(n - 1);
    }

private:
    static std::string RemoveItemText(const char* className, int line)
    {
        const std::string function = std::string("QV::") + className + "<" + PlatformTypeName<T>() + "," +
                                     std::to_string(A) + "," + std::to_string(B) + ">::RemoveItem";
        return FixedPlaceErrorText(ErrorKind::OutOfRange, function,
                                   std::string("Device/ZEDidivuriv/Utilities/Storage/") + className, line);
    }

    // Closes the gap of a slot whose reference has already left it.
    void DropSlot(ULONG index)
    {
        const ULONG n = GetCount();
        T** slots = mSlots.Elements();
        std::memmove(static_cast<void*>(slots + index), slots + index + 1, (n - index - 1) * sizeof(T*));
        mSlots.ResizeTo(n - 1);
    }

    SlotStore mSlots;
};

template <class T, ULONG A, ULONG B>
class RCPtrArray : public IArray<RCPtr<T>>, public ConstRCPtrArray<T, A, B>
{
    using View = IArray<RCPtr<T>>;
    using ReadOnly = ConstRCPtrArray<T, A, B>;

public:
    using Element = RCPtr<T>;

    explicit RCPtrArray(ULONG count = 0, ULONG capacity = 0) : ReadOnly(count, capacity) {}
    RCPtrArray(const RCPtrArray& other) : ReadOnly() { View::Append(other); }
    RCPtrArray& operator=(const RCPtrArray& other)
    {
        View::Assign(other);
        return *this;
    }
    ~RCPtrArray() override = default;

    // The operations of both views that have one meaning; where the views differ (Swap, Insert,
    // Add, RemoveItem, RemoveLast) a call through this class reaches the mutable view.
    using View::Advance;
    using View::Append;
    using View::AppendContiguous;
    using View::AppendRaw;
    using View::Assign;
    using View::At;
    using View::BeforeFirstPos;
    using View::BeforeFirstPosition;
    using View::Begin;
    using View::Clear;
    using View::Deref;
    using View::End;
    using View::EndPos;
    using View::EndPosition;
    using View::FirstPos;
    using View::FirstPosition;
    using View::GetAt;
    using View::GetAtChecked;
    using View::GetAtPosition;
    using View::GetMaxCount;
    using View::LastPos;
    using View::LastPosition;
    using View::MaxCount;
    using View::RBegin;
    using View::REnd;
    using View::Swap;

    ULONG GetCount() const override { return ReadOnly::GetCount(); }
    LONG SetCount(ULONG count) override { return ReadOnly::SetCount(count); }
    LONG InsertEmpty(ULONG index, ULONG count) override { return ReadOnly::InsertEmpty(index, count); }
    LONG RemoveRange(ULONG index, ULONG count) override { return ReadOnly::RemoveRange(index, count); }
    const Element* GetData() const override { return const_cast<RCPtrArray*>(this)->GetData(); }
    Element* GetData() override { return reinterpret_cast<Element*>(ReadOnly::GetData()); }

    // Answers the index of the new element, not the count.
    LONG Insert(ULONG index, const Element& value) override
    {
        Element held(value);
        const LONG result = ReadOnly::InsertEmpty(index, 1);
        if (result < 0)
            return result;
        GetData()[index] = held;
        return static_cast<LONG>(index);
    }

    LONG Add(const Element& value) override { return Insert(GetCount(), value); }

    LONG RemoveItem(ULONG index, Element& out) override
    {
        return this->MoveOut(index, out, "RCPtrArray", 175);
    }

    LONG RemoveLast(Element& out) override { return this->MoveOutLast(out); }

private:
    // The read-only view's forms take constant references; through this class only the mutable
    // ones are reachable.
    using ReadOnly::Add;
    using ReadOnly::Insert;
    using ReadOnly::RemoveItem;
    using ReadOnly::RemoveLast;
};

// A whole array of references shared through RCPtr, with a text of its own. Copying it for the
// unshare rule is not possible: it must stay shareable.
template <class T, ULONG A, ULONG B>
class LRCPtrArray : public RCPtrArray<T, A, B>, public virtual LTaggableObject
{
public:
    explicit LRCPtrArray(ULONG count = 0, ULONG capacity = 0) : RCPtrArray<T, A, B>(count, capacity) {}

    WideString ToString() const override { return mText; }
    const WideString& GetText() const { return mText; }
    void SetText(const WideString& text) { mText = text; }

protected:
    // Only the last release deletes it.
    ~LRCPtrArray() override = default;

private:
    WideString mText;
};

template <class T, ULONG A, ULONG B>
class LConstRCPtrArray : public ConstRCPtrArray<T, A, B>, public virtual LTaggableObject
{
public:
    explicit LConstRCPtrArray(ULONG count = 0, ULONG capacity = 0) : ConstRCPtrArray<T, A, B>(count, capacity)
    {
    }

protected:
    ~LConstRCPtrArray() override = default;
};
} // namespace QV
