// VariantEx: a VariantBase whose payload lives in a shared, counted buffer, so that copies share
// it; its own order, and the pooled LVariantEx. Its text and the numbers read out of strings are
// in VariantText.cpp.
#include "Device/ZEDidivuriv/Utilities/Storage/Variant.h"

#include "Device/ZEDidivuriv/Utilities/Storage/FixedErrorText.h"
#include "Device/ZEDidivuriv/Utilities/Storage/VariantInternal.h"

#include <cstring>
#include <vector>

namespace QV
{
using namespace VariantType;
using namespace VariantDetail;

// Copying goes through CopyFrom, so the new value takes another reference to the other's buffer
// and no payload bytes are duplicated.
VariantEx::VariantEx(const VariantEx& other)
    : IVariant(), VariantBase(), IVariantT<VariantEx>(), IStringable()
{
    CopyFrom(other);
}

VariantEx::VariantEx(const VariantBase& other)
{
    AssignBase(other);
}

VariantEx::~VariantEx()
{
    // The base destructor would free the payload as plain heap memory.
    Clear();
}

void VariantEx::CopyFrom(const VariantEx& other)
{
    // Without this test, Clear below would wipe the very value that is about to be read.
    if (&other == this)
        return;
    IBufferRCPtr buffer = other.mBuffer;
    Clear();
    // The payload pointer copied next points into this buffer, so the reference and the pointer
    // must be taken together; the reference is what keeps the bytes alive.
    mBuffer = buffer;
    mValue = other.mValue;
    mSize = other.mSize;
    mType = other.mType;
}

// Makes the buffer that owns the payload and hands back a pointer into it. The pointer is borrowed
// from mBuffer; size 0 gives no buffer and a null payload.
void* VariantEx::AllocatePayload(ULONG size)
{
    if (size == 0)
    {
        mBuffer = nullptr;
        return nullptr;
    }
    CreateLIBuffer(mBuffer, size, 0, true);
    return mBuffer->GetData();
}

// The pointer is ignored because this object does not own the bytes directly: dropping the
// reference gives them up, and they live on while another copy still holds the buffer.
void VariantEx::FreePayload(void*)
{
    mBuffer = nullptr;
}

// Takes a private copy of the bytes, so later writes to the caller's buffer do not show here. A
// null buffer clears the value, while a buffer of size 0 still gives the type Buffer, with a null
// payload.
LONG VariantEx::SetBuffer(const IBufferRCPtr& buffer)
{
    if (!buffer)
    {
        Clear();
        return mType;
    }
    const ULONG size = buffer->GetSize();
    // The copy is made before Clear because the argument may be a reference to this value's own
    // mBuffer, which Clear would drop.
    IBufferRCPtr copy = size != 0 ? buffer->CreateSizedCopy(size, 0) : IBufferRCPtr();
    Clear();
    mBuffer = copy;
    mValue.payload = copy ? copy->GetData() : nullptr;
    mSize = size;
    mType = VariantType::Buffer;
    return mType;
}

LONG VariantEx::SetString(const NarrowString& text)
{
    return VariantBase::SetString(text.GetBuffer());
}

LONG VariantEx::SetArrayOf(const IVariant* const* items, ULONG count)
{
    return VariantBase::SetArrayOf(items, count);
}

// Hands out the shared buffer itself, not a copy, and throws for types other than Buffer and
// String. A Buffer value of size 0 yields a null pointer.
IBufferRCPtr VariantEx::GetBuffer() const
{
    if (mType != VariantType::Buffer && mType != VariantType::String)
        ThrowRuntimeErrorString(FixedPlaceErrorText(ErrorKind::RuntimeError, "QV::VariantEx::GetBuffer",
                                                    "Device/ZEDidivuriv/Utilities/Storage/VariantEx", 483));
    return mBuffer;
}

VariantEx& VariantEx::SetArray(const VariantEx* const* items, ULONG count)
{
    // A list of VariantEx pointers cannot be passed as a list of VariantBase pointers, so each one
    // is converted into a new list first.
    std::vector<const VariantBase*> pointers(items, items + count);
    VariantBase::SetArray(pointers.data(), count);
    return *this;
}

VariantEx& VariantEx::SetArray(const VariantEx* items, ULONG count)
{
    // The temporary pointer list lives until the end of this full expression, which covers the
    // whole call.
    return VariantEx::SetArray(PointersTo(items, count).data(), count);
}

LONG VariantEx::GetAt(ULONG index, VariantEx& out) const
{
    return VariantBase::GetAt(index, static_cast<VariantBase&>(out));
}

bool VariantEx::IsLess(const VariantEx& other) const
{
    return CompareAt(other, 0) < 0;
}

LONG VariantEx::Compare(const VariantEx& other) const
{
    return CompareAt(other, 0);
}

LONG VariantEx::CompareAt(const VariantEx& other, unsigned nesting) const
{
    if (mType != VariantType::Array || other.mType != VariantType::Array)
    {
        // Two one-way tests make a three-way answer: if neither side is less, the values tie.
        // Int32 5 against Double 5.0 gives 0.
        if (IsLessAsValue(other))
            return -1;
        return other.IsLessAsValue(*this) ? 1 : 0;
    }
    // Element by element, shorter first, as VariantFast orders arrays: an order that never
    // answers "less" both ways.
    const ULONG n = GetCount();
    const ULONG m = other.GetCount();
    // The count outranks the contents: an array holding 9 orders before one holding 1 and 1.
    if (n != m)
        return n < m ? -1 : 1;
    for (ULONG i = 0; i < n; ++i)
    {
        VariantEx e;
        VariantEx f;
        GetNestedAt(i, e, nesting + 1);
        other.GetNestedAt(i, f, nesting + 1);
        // The first unequal pair decides: 1, 5 against 1, 3 ties at index 0 and answers 1 at index
        // 1.
        if (const LONG order = e.CompareAt(f, nesting + 1))
            return order;
    }
    return 0;
}

bool VariantEx::IsLessAsValue(const VariantEx& other) const
{
    const LONG a = mType;
    const LONG b = other.mType;
    if (a != b)
    {
        // Against an empty value the type numbers decide, so nothing is converted to a number.
        if (a == Empty || b == Empty)
            return a < b;
        // Different types meet as doubles: Int8 3 orders before Float 3.5, and the string "10"
        // after Int32 9.
        return GetDouble() < other.GetDouble();
    }
    switch (a)
    {
    case Bool:
        return static_cast<UCHAR>(mValue.bits) < static_cast<UCHAR>(other.mValue.bits);
    case Int8:
    case Int16:
    case Int32:
    case Int64:
        // Integers of one type are compared as integers, since a double cannot tell 2^53 from 2^53
        // + 1.
        return GetInt64() < other.GetInt64();
    case UInt8:
    case UInt16:
    case UInt32:
    case UInt64:
        return mValue.bits < other.mValue.bits;
    case Float:
    case Double:
        return FloatingValue(*this) < FloatingValue(other);
    case Reserved12:
    case Reserved13:
        if (mSize != other.mSize)
            return mSize < other.mSize;
        return static_cast<ULONG>(mValue.bits) < static_cast<ULONG>(other.mValue.bits);
    case VariantType::Buffer:
        return BytesLess(mValue.payload, mSize, other.mValue.payload, other.mSize);
    case VariantType::String:
        // Copies share one payload, so equal pointers mean equal text; this also keeps two null
        // payloads away from strcmp.
        if (mValue.payload == other.mValue.payload)
            return false;
        return std::strcmp(GetString(), other.GetString()) < 0;
    default:
        return false;
    }
}

LONG VariantEx::SerializeInto(IBufferRCPtr& buffer, ULONG offset) const
{
    return SerializeIntoBuffer(*this, buffer, offset);
}

const VariantEx& VariantEx::GetEmpty()
{
    // Never deleted, so the returned reference stays valid even while static data is being
    // destroyed at exit.
    static const VariantEx* const empty = new VariantEx();
    return *empty;
}
} // namespace QV
