// Byte buffers and the allocator they draw on. A BufferT keeps one block whose capacity follows
// the size in steps of its granule and is given back only when more than its slack would stand
// spare. LBufferT is the shared, reference-counted form that strings and variants hold.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Platform/Win32/Win32Types.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace QV
{
struct IAllocator
{
    virtual void* Malloc(ULONG size) = 0;
    virtual void* Calloc(ULONG count, ULONG size) = 0;
    virtual void* Realloc(void* block, ULONG size) = 0;
    virtual void Free(void* block) = 0;

protected:
    ~IAllocator() = default;
};

// The C runtime heap. Failures answer null, as the runtime does.
class SystemAllocator final : public IAllocator
{
public:
    constexpr SystemAllocator() = default;

    void* Malloc(ULONG size) override;
    void* Calloc(ULONG count, ULONG size) override;
    void* Realloc(void* block, ULONG size) override;
    void Free(void* block) override;
};

// The one process-wide instance; usable before any constructor runs and never destroyed.
IAllocator* GetSystemAllocator();

struct IBuffer
{
    virtual ULONG GetSize() const = 0;
    // Sets the size; the contents are not kept.
    virtual ULONG Allocate(ULONG size) = 0;
    // Sets the size keeping the first min(old, new) bytes.
    virtual ULONG Resize(ULONG size) = 0;
    // A negative count runs to the end. E_INVALIDARG, and nothing written, outside the size.
    virtual HRESULT Fill(UCHAR value, ULONG offset, LONG count) = 0;
    // The same in 16-bit units from a byte offset.
    virtual HRESULT Fill16(USHORT value, ULONG offset, LONG count) = 0;
    virtual ULONG GetCapacity() const = 0;
    // Null while there is no block.
    virtual void* GetData() const = 0;

protected:
    ~IBuffer() = default;
};

// Raises "Bad Alloc"; buffers call it before changing anything, so a failed allocation leaves
// them as they were.
[[noreturn]] void ThrowBufferBadAlloc();

// Granule: capacities are multiples of it. Slack: spare bytes kept on a shrink, at least
// granule - 1 so that a capacity that came from rounding survives a resize to the same size.
// Alignment: 8 in every instance; the allocator's blocks are aligned for any element already.
template <ULONG Granule, ULONG Slack, ULONG Alignment, class Pointer,
          IAllocator* (*GetAllocator)() = &GetSystemAllocator>
class BufferT : public virtual IBuffer
{
    static_assert(Granule > 0, "capacity granule of at least one byte");
    static_assert(std::is_pointer_v<Pointer>, "the element pointer type the owner reads the data as");

public:
    static constexpr ULONG KeptSpare = std::max(Slack, Granule - 1);

    // A reserve above the size is allocated first and kept only while within the slack.
    explicit BufferT(ULONG size = 0, ULONG reserve = 0)
    {
        try
        {
            if (reserve > size)
                Replace(RoundUp(reserve));
            ResizeTo(size);
        }
        catch (...)
        {
            // No destructor runs for a half-built object.
            Release();
            throw;
        }
    }

    virtual ~BufferT() { Release(); }

    BufferT(const BufferT&) = delete;
    BufferT& operator=(const BufferT&) = delete;

    ULONG GetSize() const override { return mSize; }
    ULONG GetCapacity() const override { return mCapacity; }
    void* GetData() const override { return mData; }

    ULONG Allocate(ULONG size) override { return AllocateTo(size); }

    ULONG Resize(ULONG size) override { return ResizeTo(size); }

    HRESULT Fill(UCHAR value, ULONG offset, LONG count) override
    {
        // Compared as spare room, not as offset + count, which would wrap near 2^32.
        if (offset > mSize)
            return E_INVALIDARG;
        const ULONG room = mSize - offset;
        if (count >= 0 && static_cast<ULONG>(count) > room)
            return E_INVALIDARG;
        const ULONG n = count < 0 ? room : static_cast<ULONG>(count);
        if (n > 0)
            std::memset(Bytes() + offset, value, n);
        return S_OK;
    }

    HRESULT Fill16(USHORT value, ULONG offset, LONG count) override
    {
        if (offset > mSize)
            return E_INVALIDARG;
        const ULONG room = (mSize - offset) / 2;
        if (count >= 0 && static_cast<ULONG>(count) > room)
            return E_INVALIDARG;
        const ULONG n = count < 0 ? room : static_cast<ULONG>(count);
        // The offset may be odd: units are written bytewise.
        unsigned char* at = Bytes() + offset;
        for (ULONG i = 0; i < n; ++i, at += 2)
            std::memcpy(at, &value, 2);
        return S_OK;
    }

protected:
    unsigned char* Bytes() const { return static_cast<unsigned char*>(mBlock); }

    Pointer mData = nullptr;
    ULONG mSize = 0;
    void* mBlock = nullptr;
    ULONG mCapacity = 0;

private:
    // A size whose rounding does not fit 32 bits cannot be had.
    static ULONG RoundUp(ULONG size)
    {
        const std::uint64_t rounded = (std::uint64_t{size} + Granule - 1) / Granule * Granule;
        if (rounded > 0xFFFFFFFFu)
            ThrowBufferBadAlloc();
        return static_cast<ULONG>(rounded);
    }

    // A new block in place of the old one; the contents are not kept.
    void Replace(ULONG capacity)
    {
        void* block = GetAllocator()->Malloc(capacity);
        if (block == nullptr)
            ThrowBufferBadAlloc();
        if (mBlock != nullptr)
            GetAllocator()->Free(mBlock);
        Take(block, capacity);
    }

    ULONG AllocateTo(ULONG size)
    {
        if (size == 0)
        {
            Release();
            return 0;
        }
        const ULONG capacity = RoundUp(size);
        if (capacity != mCapacity)
            Replace(capacity);
        mSize = size;
        return size;
    }

    ULONG ResizeTo(ULONG size)
    {
        if (mCapacity == 0)
            return AllocateTo(size);
        if (mCapacity >= size && mCapacity - size <= KeptSpare)
        {
            mSize = size;
            return size;
        }
        const ULONG capacity = RoundUp(size);
        if (capacity == 0)
        {
            Release();
            return 0;
        }
        // On failure the runtime keeps the old block, and so does the buffer.
        void* block = GetAllocator()->Realloc(mBlock, capacity);
        if (block == nullptr)
            ThrowBufferBadAlloc();
        Take(block, capacity);
        mSize = size;
        return size;
    }

    void Take(void* block, ULONG capacity)
    {
        mBlock = block;
        mData = static_cast<Pointer>(block);
        mCapacity = capacity;
    }

    void Release()
    {
        if (mBlock != nullptr)
            GetAllocator()->Free(mBlock);
        mData = nullptr;
        mSize = 0;
        mBlock = nullptr;
        mCapacity = 0;
    }
};

class LIBuffer;
using IBufferRCPtr = RCPtr<LIBuffer>;
using ConstIBufferRCPtr = ConstRCPtr<LIBuffer>;

// A byte buffer that is also a shared object.
class LIBuffer : public virtual IBuffer, public virtual LRefCountedObject
{
public:
    // A new zero-filled buffer of newSize bytes holding this buffer's bytes from offset on.
    virtual void Clone(IBufferRCPtr& out, ULONG newSize, ULONG offset) const = 0;

    // Clone in the form of a result.
    IBufferRCPtr CreateSizedCopy(ULONG size, ULONG offset) const;

    // Marks the buffer (un)shareable as the object base does, and remembers it for IsShareable.
    void SetUnshareable(bool unshareable)
    {
        LRefCountedObject::SetUnshareable(unshareable);
        mShareable.store(!unshareable, std::memory_order_relaxed);
    }
    // False while a string holds the buffer locked.
    bool IsShareable() const { return mShareable.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> mShareable{true};
};

template <ULONG Granule, ULONG Slack, ULONG Alignment, class Pointer,
          IAllocator* (*GetAllocator)() = &GetSystemAllocator>
class LBufferT : public BufferT<Granule, Slack, Alignment, Pointer, GetAllocator>, public LIBuffer
{
    using Base = BufferT<Granule, Slack, Alignment, Pointer, GetAllocator>;

public:
    // Starts unreferenced and shareable; the counted pointer that receives it takes the first reference.
    LBufferT(ULONG size, ULONG reserve, bool zeroFill) : Base(size, reserve)
    {
        if (zeroFill && size > 0)
            std::memset(this->mBlock, 0, size);
    }

    void Clone(IBufferRCPtr& out, ULONG newSize, ULONG offset) const override
    {
        IBufferRCPtr copy(new LBufferT(newSize, 0, true));
        const ULONG size = this->GetSize();
        if (offset < size)
        {
            const ULONG n = std::min(newSize, size - offset);
            if (n > 0)
                std::memcpy(copy->GetData(), this->Bytes() + offset, n);
        }
        out = copy;
    }

    RCPtr<LRefCountedObject> CreateCopy() const override
    {
        const ULONG size = this->GetSize();
        IBufferRCPtr copy(new LBufferT(size, 0, true));
        if (size > 0)
            std::memcpy(copy->GetData(), this->GetData(), size);
        return RCPtr<LRefCountedObject>(copy);
    }

protected:
    // Only the last release deletes it.
    ~LBufferT() override = default;
};

// A new LBufferT<Granule, Slack> held by out; the default is the strings' buffer.
template <ULONG Granule = 1, ULONG Slack = 128>
void CreateLIBuffer(IBufferRCPtr& out, ULONG size, ULONG reserve, bool zeroFill)
{
    out = IBufferRCPtr(new LBufferT<Granule, Slack, 8, char*>(size, reserve, zeroFill));
}
} // namespace QV
