// The framework's one array interface, IArray<T>, and the arrays that keep their elements by value:
// Array<T> over a standard vector and FixedCountArray<T, N> with exactly N elements inside the
// object. ArrayBuffer (ArrayBuffer.h) and the reference arrays (RCPtrArray.h) implement the same
// interface, so code can walk, read, insert and remove without knowing the storage.
//
// Results that change the count answer the new count (or an index) when not negative, else
// E_INVALIDARG for an index past the end or E_FAIL when the array cannot take the new count.
// A position is the address of an element slot; it is only good for the array that produced it
// and only until that array's count or storage changes.
#pragma once

#include "Platform/Win32/Win32Types.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace QV
{
template <class T> class IConstIterable;

// Raised by every checked element access outside the array.
[[noreturn]] inline void ThrowInvalidSubscript()
{
    throw std::out_of_range("invalid vector subscript");
}

// A place in an array and the direction of the walk. It does no work of its own: reading and
// moving go through the array, which alone knows its storage.
template <class T> struct ArrayIterator
{
    const IConstIterable<T>* mIterable = nullptr;
    T* mPosition = nullptr;
    LONG mStep = 1;

    const T& operator*() const { return *mIterable->GetAtPosition(mPosition); }
    const T* operator->() const { return mIterable->GetAtPosition(mPosition); }
    ArrayIterator& operator++()
    {
        mPosition = mIterable->Advance(mPosition, mStep);
        return *this;
    }
    bool operator==(const ArrayIterator& other) const { return mPosition == other.mPosition; }
};

template <class T> class IConstIterable
{
public:
    using Position = T*;
    using Iterator = ArrayIterator<T>;

    virtual ULONG GetCount() const = 0;
    virtual LONG GetMaxCount() const = 0;
    virtual Iterator Begin() const = 0;
    virtual Iterator End() const = 0;
    virtual Iterator RBegin() const = 0;
    virtual Iterator REnd() const = 0;
    virtual const T* GetAtPosition(Position position) const = 0;
    // Raises std::out_of_range for an index at or past the count.
    virtual const T* GetAtChecked(ULONG index) const = 0;
    // The caller keeps the index below the count.
    virtual const T* GetAt(ULONG index) const = 0;
    // Clamped between the position before the first element and the end position; null when empty.
    virtual Position Advance(Position position, LONG count) const = 0;
    virtual Position FirstPosition() const = 0;
    virtual Position EndPosition() const = 0;
    virtual Position LastPosition() const = 0;
    virtual Position BeforeFirstPosition() const = 0;

protected:
    ~IConstIterable() = default;
};

template <class T> class IIterable : public IConstIterable<T>
{
public:
    using typename IConstIterable<T>::Position;
    using typename IConstIterable<T>::Iterator;
    using IConstIterable<T>::Begin;
    using IConstIterable<T>::End;
    using IConstIterable<T>::RBegin;
    using IConstIterable<T>::REnd;
    using IConstIterable<T>::GetAtPosition;
    using IConstIterable<T>::GetAtChecked;
    using IConstIterable<T>::GetAt;

    virtual Iterator Begin() = 0;
    virtual Iterator End() = 0;
    virtual Iterator RBegin() = 0;
    virtual Iterator REnd() = 0;
    virtual T* GetAtPosition(Position position) = 0;
    virtual T* GetAtChecked(ULONG index) = 0;
    virtual T* GetAt(ULONG index) = 0;

protected:
    ~IIterable() = default;
};

template <class T> class IIterableModifiable : public IIterable<T>
{
public:
    virtual HRESULT Swap(ULONG a, ULONG b) = 0;
    virtual HRESULT Clear() = 0;
    virtual LONG Insert(ULONG index, const T& value) = 0;
    // The element is handed to out, then removed.
    virtual LONG RemoveItem(ULONG index, T& out) = 0;
    virtual LONG Append(const IConstIterable<T>& source) = 0;
    // The index of the new element.
    virtual LONG Add(const T& value) = 0;
    virtual LONG RemoveLast(T& out) = 0;
    virtual LONG Assign(const IConstIterable<T>& source) = 0;
    virtual LONG SetCount(ULONG count) = 0;
    virtual LONG InsertEmpty(ULONG index, ULONG count) = 0;
    virtual LONG RemoveRange(ULONG index, ULONG count) = 0;

protected:
    ~IIterableModifiable() = default;
};

// The shared bodies below serve every storage scheme that does not bring its own.
template <class T> class IArray : public IIterableModifiable<T>
{
public:
    using typename IConstIterable<T>::Position;
    using typename IConstIterable<T>::Iterator;

    static constexpr LONG MaxCount = 0x7fffffff;

    LONG GetMaxCount() const override { return MaxCount; }

    Iterator Begin() const override { return {this, FirstPosition(), 1}; }
    Iterator End() const override { return {this, EndPosition(), 1}; }
    Iterator RBegin() const override { return {this, LastPosition(), -1}; }
    Iterator REnd() const override { return {this, BeforeFirstPosition(), -1}; }
    Iterator Begin() override { return {this, FirstPosition(), 1}; }
    Iterator End() override { return {this, EndPosition(), 1}; }
    Iterator RBegin() override { return {this, LastPosition(), -1}; }
    Iterator REnd() override { return {this, BeforeFirstPosition(), -1}; }

    const T* GetAtPosition(Position position) const override
    {
        return const_cast<IArray*>(this)->GetAtPosition(position);
    }
    T* GetAtPosition(Position position) override { return position; }

    const T* GetAtChecked(ULONG index) const override
    {
        return const_cast<IArray*>(this)->GetAtChecked(index);
    }
    T* GetAtChecked(ULONG index) override
    {
        if (index >= this->GetCount())
            ThrowInvalidSubscript();
        return GetData() + index;
    }
    const T* GetAt(ULONG index) const override { return GetData() + index; }
    T* GetAt(ULONG index) override { return GetData() + index; }

    Position Advance(Position position, LONG count) const override
    {
        const ULONG n = this->GetCount();
        if (n == 0)
            return nullptr;
        // Worked out as an index, so that no address outside the array is ever computed by
        // pointer arithmetic.
        const auto first = reinterpret_cast<std::intptr_t>(FirstPosition());
        const auto from = reinterpret_cast<std::intptr_t>(position);
        const std::int64_t index = std::clamp<std::int64_t>(
            (from - first) / static_cast<std::intptr_t>(sizeof(T)) + count, -1, static_cast<std::int64_t>(n));
        return index < 0 ? BeforeFirstPosition() : FirstPosition() + index;
    }

    Position FirstPosition() const override { return this->GetCount() == 0 ? nullptr : Data(); }
    Position EndPosition() const override
    {
        return this->GetCount() == 0 ? nullptr : Data() + this->GetCount();
    }
    Position LastPosition() const override
    {
        return this->GetCount() == 0 ? nullptr : Data() + (this->GetCount() - 1);
    }
    Position BeforeFirstPosition() const override
    {
        if (this->GetCount() == 0)
            return nullptr;
        // One element before the storage: only ever compared, never read.
        return reinterpret_cast<Position>(reinterpret_cast<std::uintptr_t>(Data()) - sizeof(T));
    }

    HRESULT Swap(ULONG a, ULONG b) override
    {
        const ULONG n = this->GetCount();
        if (a >= n || b >= n)
            return E_INVALIDARG;
        T held(*GetAtChecked(a));
        *GetAtChecked(a) = *GetAtChecked(b);
        *GetAtChecked(b) = held;
        return S_OK;
    }

    HRESULT Clear() override { return this->SetCount(0) == 0 ? S_OK : E_FAIL; }

    LONG Insert(ULONG index, const T& value) override
    {
        // The value may be an element of this very array, which the insertion may move.
        T held(value);
        const LONG result = this->InsertEmpty(index, 1);
        if (result < 0)
            return result;
        *GetAtChecked(index) = held;
        return result;
    }

    LONG RemoveItem(ULONG index, T& out) override
    {
        out = *GetAtChecked(index);
        return this->RemoveRange(index, 1);
    }

    LONG Append(const IConstIterable<T>& source) override { return AppendFrom(source, false); }
    LONG AppendRaw(const IConstIterable<T>& source) { return AppendFrom(source, true); }

    LONG Add(const T& value) override
    {
        // A refusal is passed on as it came, not as a neighbouring code.
        const LONG result = this->Insert(this->GetCount(), value);
        return result < 0 ? result : result - 1;
    }

    LONG RemoveLast(T& out) override { return this->RemoveItem(this->GetCount() - 1, out); }

    LONG Assign(const IConstIterable<T>& source) override
    {
        // Emptying first would leave nothing to copy from.
        if (&source == static_cast<const IConstIterable<T>*>(this))
            return static_cast<LONG>(this->GetCount());
        this->SetCount(0);
        return this->Append(source);
    }

    virtual const T* GetData() const { return const_cast<IArray*>(this)->GetData(); }
    // Null when the array is empty.
    virtual T* GetData() = 0;

    // The same operations under their shorter names.
    const T* At(ULONG index) const { return GetAtChecked(index); }
    T* At(ULONG index) { return GetAtChecked(index); }
    const T* Deref(Position position) const { return GetAtPosition(position); }
    T* Deref(Position position) { return GetAtPosition(position); }
    Position FirstPos() const { return FirstPosition(); }
    Position EndPos() const { return EndPosition(); }
    Position LastPos() const { return LastPosition(); }
    Position BeforeFirstPos() const { return BeforeFirstPosition(); }
    LONG AppendContiguous(const IConstIterable<T>& source) { return AppendRaw(source); }

protected:
    ~IArray() = default;

private:
    Position Data() const { return const_cast<IArray*>(this)->GetData(); }

    LONG AppendFrom(const IConstIterable<T>& source, bool raw)
    {
        const ULONG old = this->GetCount();
        const ULONG added = source.GetCount();
        if (added == 0)
            return static_cast<LONG>(old);
        if (added > static_cast<ULONG>(MaxCount) - old)
            return E_FAIL;
        const ULONG total = old + added;
        if (this->SetCount(total) != static_cast<LONG>(total))
            return E_FAIL;
        // Taken only now, after the resize, so that an array can be appended to itself.
        Position from = source.FirstPosition();
        Position to = raw ? GetData() + old : Advance(FirstPosition(), static_cast<LONG>(old));
        for (ULONG i = 0; i < added; ++i)
        {
            const T* element = source.GetAtPosition(from);
            from = source.Advance(from, 1);
            if (raw)
                to[i] = *element;
            else
            {
                *GetAtPosition(to) = *element;
                to = Advance(to, 1);
            }
        }
        return static_cast<LONG>(total);
    }
};

// Elements by value in one contiguous standard vector.
template <class T> class Array : public IArray<T>
{
    static_assert(!std::is_same_v<T, bool>, "the vector of bool has no contiguous elements");

public:
    using IArray<T>::GetData;

    Array() = default;
    Array(const Array&) = default;
    Array& operator=(const Array&) = default;
    virtual ~Array() = default;

    ULONG GetCount() const override { return static_cast<ULONG>(mElements.size()); }

    LONG Insert(ULONG index, const T& value) override
    {
        if (index > GetCount())
            return E_INVALIDARG;
        CheckLength(std::uint64_t{GetCount()} + 1);
        // The vector copes with a value that is one of its own elements.
        mElements.insert(mElements.begin() + index, value);
        return static_cast<LONG>(GetCount());
    }

    LONG SetCount(ULONG count) override
    {
        CheckLength(count);
        mElements.resize(count);
        return static_cast<LONG>(count);
    }

    LONG InsertEmpty(ULONG index, ULONG count) override
    {
        if (index > GetCount())
            return E_INVALIDARG;
        CheckLength(std::uint64_t{GetCount()} + count);
        mElements.insert(mElements.begin() + index, count, T{});
        return static_cast<LONG>(GetCount());
    }

    // Also refuses an index at the count when nothing is to be removed.
    LONG RemoveRange(ULONG index, ULONG count) override
    {
        const ULONG n = GetCount();
        if (index >= n || count > n - index)
            return E_INVALIDARG;
        mElements.erase(mElements.begin() + index, mElements.begin() + (index + count));
        return static_cast<LONG>(GetCount());
    }

    T* GetData() override { return mElements.empty() ? nullptr : mElements.data(); }

private:
    void CheckLength(std::uint64_t count) const
    {
        const std::uint64_t limit = std::min<std::uint64_t>(IArray<T>::MaxCount, mElements.max_size());
        if (count > limit)
            throw std::length_error("vector too long");
    }

    std::vector<T> mElements;
};

// Exactly N elements for the whole life of the object: the count never changes, so operations
// that would change it answer N (or E_FAIL where they must reach another count).
template <class T, ULONG N> class FixedCountArray final : public IArray<T>
{
    static_assert(N > 0, "at least one element");

public:
    using IArray<T>::GetData;

    ULONG GetCount() const override { return N; }
    LONG SetCount(ULONG) override { return N; }
    LONG InsertEmpty(ULONG, ULONG) override { return N; }
    LONG RemoveRange(ULONG, ULONG) override { return N; }
    T* GetData() override { return mElements; }

    // Stores over the element at index.
    LONG Insert(ULONG index, const T& value) override
    {
        if (index >= N)
            return E_INVALIDARG;
        mElements[index] = value;
        return N;
    }

    // Copies the element out and keeps it.
    LONG RemoveItem(ULONG index, T& out) override
    {
        if (index >= N)
            return E_INVALIDARG;
        out = mElements[index];
        return N;
    }

private:
    T mElements[N]{};
};
} // namespace QV
