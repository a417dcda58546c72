/*
 * Checks, reads and writes the binary record of a variant: three 32-bit words for total size,
 * encoding and type, then the payload, which for an array is a run of further records. Records are
 * written in the native encoding, while reading also takes the legacy type numbers. ReadHeader
 * guards both ways in: Deserialize looks at the outer record and keeps an array's payload as
 * bytes, while IsWellFormed walks the nested records too. A caller that will unpack the elements
 * should therefore ask IsWellFormed first.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/VariantRecord.h"

#include "Device/ZEDidivuriv/Utilities/Storage/Variant.h"
#include "Device/ZEDidivuriv/Utilities/Storage/VariantInternal.h"

#include <cstring>
#include <iterator>
#include <vector>

namespace QV
{
namespace
{
using namespace VariantType;
using VariantDetail::ScalarWidth;

// Copied bytewise because the address may be unaligned: a nested record begins right where the
// last one ended, which after a one-byte Bool is an odd distance further on.
ULONG ReadU32(const unsigned char* at)
{
    ULONG value;
    std::memcpy(&value, at, 4);
    return value;
}

void WriteU32(unsigned char* at, ULONG value)
{
    std::memcpy(at, &value, 4);
}

// A header already read. The payload pointer is borrowed from the record's bytes, and payloadSize
// leaves the header out.
struct RecordView
{
    LONG type;
    const unsigned char* payload;
    ULONG payloadSize;
};

// The header checks that leave a target unchanged when they fail.
bool ReadHeader(const void* record, ULONG available, RecordView& view)
{
    if (record == nullptr || available < VariantRecord::HeaderSize)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(record);
    const ULONG total = ReadU32(bytes);
    // The total counts the header as well, so the subtraction below cannot wrap. It may be smaller
    // than available; the bytes after it are ignored.
    if (total > available || total < VariantRecord::HeaderSize)
        return false;
    const LONG type = VariantRecord::NativeType(ReadU32(bytes + 4), ReadU32(bytes + 8));
    if (type < 0)
        return false;
    view = {type, bytes + VariantRecord::HeaderSize, total - VariantRecord::HeaderSize};
    return true;
}

// Whether the reader takes a record whose header has read.
bool Accepts(const RecordView& view)
{
    // Without a payload just Empty and Array make sense: a string needs at least its zero byte,
    // and a Buffer record of size 0 is refused.
    if (view.payloadSize == 0)
        return view.type == Empty || view.type == VariantType::Array;
    if (const ULONG width = ScalarWidth(view.type))
        return view.payloadSize == width;
    switch (view.type)
    {
    case String:
        // The zero byte must lie inside the payload, or reading the string would run past the
        // record.
        return std::memchr(view.payload, 0, view.payloadSize) != nullptr;
    case Buffer:
    case VariantType::Array:
        return true;
    default:
        return false;
    }
}

bool IsWellFormedAt(const void* record, ULONG available, unsigned depthLeft)
{
    RecordView view;
    if (!ReadHeader(record, available, view) || !Accepts(view))
        return false;
    if (view.type != VariantType::Array)
        return true;
    ULONG offset = 0;
    while (offset < view.payloadSize)
    {
        // Tested when a child is about to be read, so an array without elements passes even at
        // depth 0. With 1 level left, an array of numbers passes, but an inner array that has
        // elements does not.
        if (depthLeft == 0)
            return false;
        const ULONG left = view.payloadSize - offset;
        if (left < VariantRecord::HeaderSize)
            return false;
        const ULONG size = ReadU32(view.payload + offset);
        // The lower bound also makes the loop advance: a size of 0 would leave offset where it is
        // forever. Comparing with what is left avoids a sum that could wrap.
        if (size < VariantRecord::HeaderSize || size > left)
            return false;
        if (!IsWellFormedAt(view.payload + offset, size, depthLeft - 1))
            return false;
        offset += size;
    }
    return true;
}
} // namespace

LONG VariantRecord::NativeType(ULONG encoding, ULONG type)
{
    // The position is the legacy number: 2 becomes Int32 and 8 becomes Buffer. Reordering this
    // table would change how existing legacy records read.
    static constexpr LONG Legacy[] = {
        Empty, Bool, Int32, Int64, Float, Double, Reserved12, Reserved13, Buffer, String, VariantType::Array};
    if (encoding == NativeEncoding)
        return type <= static_cast<ULONG>(VariantType::Array) ? static_cast<LONG>(type) : -1;
    if (encoding == LegacyEncoding)
        return type < std::size(Legacy) ? Legacy[type] : -1;
    return -1;
}

bool VariantRecord::IsWellFormed(const void* record, ULONG available)
{
    return IsWellFormedAt(record, available, MaxNesting);
}

LONG VariantDetail::SerializeIntoBuffer(const IVariant& value, IBufferRCPtr& buffer, ULONG offset)
{
    // Added in 64 bits so that a large offset shows up as too big instead of wrapping to a small
    // size.
    ULONGLONG needed = ULONGLONG{value.GetSerializedSize()} + offset;
    if (needed > 0xFFFFFFFFu)
        return E_FAIL;
    if (buffer)
    {
        const ULONG size = buffer->GetSize();
        if (size < needed)
            buffer->Resize(static_cast<ULONG>(needed));
        else
            needed = size;
    }
    else
        CreateLIBuffer(buffer, static_cast<ULONG>(needed), 0, true);
    auto* data = static_cast<unsigned char*>(buffer->GetData());
    void* destination = buffer->GetSize() > offset && data != nullptr ? data + offset : nullptr;
    return value.Serialize(destination, static_cast<ULONG>(needed - offset));
}

ULONG VariantBase::GetSerializedSize() const
{
    ULONG size = 0;
    GetData(size);
    return size + VariantRecord::HeaderSize;
}

LONG VariantBase::Serialize(void* out, ULONG capacity) const
{
    ULONG size = 0;
    const void* bytes = GetData(size);
    if (size == 0 && (mType == Reserved12 || mType == Reserved13))
        return E_FAIL;
    // The size is tested before the header is added to it, so the sum in the capacity test and in
    // total cannot wrap.
    if (out == nullptr || size > 0xFFFFFFFFu - VariantRecord::HeaderSize ||
        capacity < size + VariantRecord::HeaderSize)
        return E_FAIL;
    auto* at = static_cast<unsigned char*>(out);
    const ULONG total = size + VariantRecord::HeaderSize;
    WriteU32(at, total);
    WriteU32(at + 4, VariantRecord::NativeEncoding);
    WriteU32(at + 8, static_cast<ULONG>(mType));
    if (size > 0)
        std::memmove(at + VariantRecord::HeaderSize, bytes, size);
    return static_cast<LONG>(total);
}

// Failures found before Clear leave the value as it was; later ones leave it cleared. Nested
// records are not looked at here.
HRESULT VariantBase::Deserialize(const void* record, ULONG available)
{
    RecordView view;
    if (!ReadHeader(record, available, view))
        return E_FAIL;
    // A record inside this value's own payload would be freed by the clearing below.
    const auto* own = GetPayload();
    if (mType >= Buffer && own != nullptr && view.payload + view.payloadSize > own &&
        view.payload - VariantRecord::HeaderSize < own + mSize)
    {
        const auto* bytes = static_cast<const unsigned char*>(record);
        const std::vector<unsigned char> copy(bytes, bytes + VariantRecord::HeaderSize + view.payloadSize);
        // The copy lies outside this value's payload, so the second pass goes straight on to the
        // clearing.
        return Deserialize(copy.data(), static_cast<ULONG>(copy.size()));
    }
    if (view.payloadSize == 0)
    {
        if (view.type != Empty && view.type != VariantType::Array)
            return E_FAIL;
        Clear();
        mType = view.type;
        return S_OK;
    }
    if (view.type == Empty)
        return E_FAIL;
    Clear();
    if (const ULONG width = ScalarWidth(view.type))
    {
        // A truth value is one byte, 0 or 1, whatever non-zero byte the record holds.
        if (view.payloadSize == width && view.type == Bool)
            SetBool(view.payload[0] != 0);
        else if (view.payloadSize == width)
            StoreInline(view.type, view.payload, width);
    }
    else if (view.type == String)
    {
        if (std::memchr(view.payload, 0, view.payloadSize) != nullptr)
            SetString(reinterpret_cast<const char*>(view.payload));
    }
    else
    {
        // An array is stored as the raw run of its element records, then relabelled from Buffer to
        // Array.
        SetBuffer(view.payload, view.payloadSize);
        if (view.type == VariantType::Array)
            mType = VariantType::Array;
    }
    // The stored type tells whether a branch above took the payload: an Int32 record with 3 bytes
    // stores nothing, so the types differ and the call fails.
    return mType == view.type ? S_OK : E_FAIL;
}
} // namespace QV
