// VariantBase: the value inline, the payload in plain heap memory; the conversions, the array
// payload of packed records, equality and order that the other variants build on.
#include "Device/ZEDidivuriv/Utilities/Storage/Variant.h"

#include "Device/ZEDidivuriv/Utilities/Storage/FixedErrorText.h"
#include "Device/ZEDidivuriv/Utilities/Storage/VariantInternal.h"
#include "Device/ZEDidivuriv/Utilities/Storage/VariantRecord.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace QV
{
namespace
{
using namespace VariantType;
using namespace VariantDetail;

// Takes in the two reserved kinds, whose pointer this class holds without freeing it, as well as
// the owned kinds that start at Buffer.
bool IsPayloadKind(LONG type)
{
    return type >= Reserved12 && type <= VariantType::Array;
}

// Half away from zero, then toward zero; NaN reads as 0 and values beyond the target saturate, so
// that no conversion leaves its range.
double Rounded(double value)
{
    // Shifting by a half before cutting the fraction gives the rounding: 2.5 becomes 3.0 and then
    // 3, -2.5 becomes -3.0 and then -3.
    return std::trunc(value < 0 ? value - 0.5 : value + 0.5);
}

LONG RoundToInt32(double value)
{
    const double r = Rounded(value);
    // NaN has to leave before the clamp, which would hand it through unchanged to a cast with no
    // defined result.
    if (std::isnan(r))
        return 0;
    return static_cast<LONG>(std::clamp(r, -2147483648.0, 2147483647.0));
}

ULONG RoundToUInt32(double value)
{
    const double r = Rounded(value);
    if (std::isnan(r))
        return 0;
    // Negative values end at 0 here, so -3.0 gives 0 and not a wrapped 4294967293.
    return static_cast<ULONG>(std::clamp(r, 0.0, 4294967295.0));
}

LONGLONG RoundToInt64(double value)
{
    const double r = Rounded(value);
    if (std::isnan(r))
        return 0;
    // INT64_MAX has no exact double, so the test is against 2^63, the first value too large. The
    // lower bound -2^63 is exact and itself valid, hence the strict comparison there.
    if (r >= 9223372036854775808.0)
        return INT64_MAX;
    if (r < -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<LONGLONG>(r);
}

ULONGLONG RoundToUInt64(double value)
{
    const double r = Rounded(value);
    if (std::isnan(r) || r <= 0)
        return 0;
    if (r >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<ULONGLONG>(r);
}

float ToFloat(double value)
{
    // Casting a finite double beyond the float range is undefined in C++, so overflow is turned
    // into a signed infinity by hand. NaN and real infinities pass through the cast.
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX)
        return value < 0 ? -HUGE_VALF : HUGE_VALF;
    return static_cast<float>(value);
}

// The first bytes of a payload as a little-endian number; bytes the payload lacks read as zero.
ULONGLONG PayloadPrefix(const VariantBase& value)
{
    ULONGLONG bits = 0;
    // At most eight bytes are copied over a zeroed number: a payload of 01 02 03 reads as
    // 0x030201.
    if (value.GetPayload() != nullptr)
        std::memcpy(&bits, value.GetPayload(), std::min<ULONG>(value.GetPayloadSize(), 8));
    return bits;
}

// The 64-bit intermediate of the integer getters; signed kinds widen with their sign only when asked.
ULONGLONG IntegerBits(const VariantBase& value, bool signExtend)
{
    const ULONGLONG bits = value.GetValueBits();
    switch (value.GetType())
    {
    case Bool:
        return (bits & 0xFF) != 0 ? 1 : 0;
    case Int8:
        // The byte 0xFF becomes 0xFFFFFFFFFFFFFFFF with sign extension and 0xFF without it; the
        // caller then cuts the result to its own width.
        return signExtend ? static_cast<ULONGLONG>(static_cast<signed char>(bits)) : bits & 0xFF;
    case Int16:
        return signExtend ? static_cast<ULONGLONG>(static_cast<SHORT>(bits)) : bits & 0xFFFF;
    case Int32:
        return signExtend ? static_cast<ULONGLONG>(static_cast<LONG>(bits)) : bits & 0xFFFFFFFF;
    case UInt8:
    case UInt16:
    case UInt32:
    case Int64:
    case UInt64:
        // Needs no mask for the narrow unsigned kinds, because StoreInline zeroes all eight bytes
        // before it writes the few in use.
        return bits;
    case Reserved12:
    case Reserved13:
    case VariantType::Buffer:
        return PayloadPrefix(value);
    case VariantType::String:
        // A string counts as its length, not as the number it may spell: "abc" is stored in 4
        // bytes with its terminator and gives 3.
        return value.GetPayloadSize() > 0 ? value.GetPayloadSize() - 1 : 0;
    default:
        return 0;
    }
}

// Orders an integer against a floating value, or two integers of different kinds, without turning
// the integer into a double first, which would lose low digits above 2^53. Once the signs are
// known to match, each branch can pick the signed or unsigned 64-bit getter without misreading the
// other side.
bool MixedNumericLess(const VariantBase& a, const VariantBase& b)
{
    const bool aNegative = a.IsNegative();
    const bool bNegative = b.IsNegative();
    if (aNegative != bNegative)
        return aNegative;
    if (IsFloating(a.GetType()))
    {
        const double d = FloatingValue(a);
        // The range checks come before the casts below, since casting a double outside the target
        // range is undefined. A value of 2^64 or more is above every 64-bit integer, so it cannot
        // be the lesser one.
        if (std::isnan(d) || d >= 18446744073709551616.0)
            return false;
        if (d < -9223372036854775808.0)
            return true;
        // Cutting the fraction is enough here: 2.5 becomes 2, which is below 3 but not below 2,
        // the same answer as the exact comparison.
        if (d >= 0)
            return static_cast<ULONGLONG>(d) < b.GetUInt64();
        const auto t = static_cast<LONGLONG>(d);
        const LONGLONG x = b.GetInt64();
        // Truncation moves a negative value up, so a tie needs a second look: -2.5 becomes -2,
        // ties with the integer -2, and is still less because -2.5 < -2.
        return t < x || (t == x && d < static_cast<double>(t));
    }
    if (IsFloating(b.GetType()))
    {
        const double d = FloatingValue(b);
        if (std::isnan(d) || d < -9223372036854775808.0)
            return false;
        if (d >= 18446744073709551616.0)
            return true;
        if (d >= 0)
        {
            const auto t = static_cast<ULONGLONG>(d);
            const ULONGLONG x = a.GetUInt64();
            // With the floating value on the right the tie matters for positive numbers: 2 against
            // 2.5 ties at 2, and the lost fraction makes 2 the lesser.
            return x < t || (x == t && d > static_cast<double>(t));
        }
        // No tie check is needed: for -2.5 the cut value is -2, and the integers below -2 are
        // exactly those below -2.5.
        return a.GetInt64() < static_cast<LONGLONG>(d);
    }
    return aNegative ? a.GetInt64() < b.GetInt64() : a.GetUInt64() < b.GetUInt64();
}

void ThrowVariantBadAlloc()
{
    ThrowBadAlloc(ErrorText(ErrorKind::BadAlloc).c_str());
}

// The records of the items back to back; an item that cannot be written is left out.
std::vector<unsigned char> PackRecords(const IVariant* const* items, ULONG count)
{
    // Summed in 64 bits so that many large items cannot wrap the total before it is checked
    // against the 32-bit payload size.
    ULONGLONG total = 0;
    for (ULONG i = 0; i < count; ++i)
        total += items[i] != nullptr ? items[i]->GetSerializedSize() : VariantRecord::HeaderSize;
    if (total > 0xFFFFFFFFu)
        ThrowVariantBadAlloc();
    std::vector<unsigned char> bytes(static_cast<std::size_t>(total));
    ULONG offset = 0;
    for (ULONG i = 0; i < count; ++i)
    {
        const VariantBase empty;
        // A null item is written as an empty variant, so it keeps its place and later items keep
        // their index.
        const IVariant& item = items[i] != nullptr ? *items[i] : empty;
        const LONG written = item.Serialize(bytes.data() + offset, static_cast<ULONG>(total) - offset);
        if (written > 0)
            offset += static_cast<ULONG>(written);
    }
    // Drops the room reserved for items that wrote nothing; zero bytes left at the end would
    // otherwise become part of the array payload.
    bytes.resize(offset);
    return bytes;
}
} // namespace

VariantBase::VariantBase(const IVariant& other)
{
    Assign(other);
}

VariantBase::~VariantBase()
{
    // A derived part is already gone at this point, so a FreePayload of a derived class cannot be
    // reached from here. A class that allocates differently has to clear in its own destructor.
    VariantBase::Clear();
}

const void* VariantBase::GetPayloadBytes(ULONG& size) const
{
    if (const ULONG width = ScalarWidth(mType))
    {
        size = width;
        return &mValue;
    }
    // Reserved13 and Array are left out and yield null with size 0, unlike in GetData, which hands
    // out the payload of every payload kind.
    if (mType == Reserved12 || mType == VariantType::Buffer || mType == VariantType::String)
    {
        size = mSize;
        return mValue.payload;
    }
    size = 0;
    return nullptr;
}

void* VariantBase::AllocatePayload(ULONG size)
{
    // Null means either size 0 or no memory, so callers test the size first. The zero fill matters
    // to StorePayload, which leaves the block as it is when it gets no bytes.
    return size == 0 ? nullptr : std::calloc(size, 1);
}

void VariantBase::FreePayload(void* data)
{
    std::free(data);
}

void VariantBase::Clear()
{
    // Kinds from Buffer upward own their block. The reserved kinds only carry a pointer, which is
    // dropped here and not freed.
    if (mType >= VariantType::Buffer)
        FreePayload(mValue.payload);
    // Zeroing the whole value, not just the pointer, lets a narrow scalar stored next be read back
    // as a full 64-bit number.
    mValue.bits = 0;
    mSize = 0;
    mType = Empty;
}

bool VariantBase::GetBool() const
{
    switch (mType)
    {
    case Empty:
        return false;
    case Float:
        return StoredFloat(mValue.bits) != 0.0f;
    case Double:
        return StoredDouble(mValue.bits) != 0.0;
    case Reserved12:
    case Reserved13:
        return mValue.payload != nullptr;
    case VariantType::Buffer:
    case VariantType::Array:
        return mSize != 0;
    case VariantType::String:
        // A size of 1 is the terminator alone, so "" is false while "0", with size 2, is true.
        return mSize > 1;
    default:
        return mType < Reserved12 && IntegerBits(*this, false) != 0;
    }
}

UCHAR VariantBase::GetUInt8() const
{
    // Rounding saturates at 32 bits, and the cast then keeps the low byte: 300.0 gives 44 and -1.0
    // gives 255.
    if (IsFloating(mType))
        return static_cast<UCHAR>(RoundToInt32(FloatingValue(*this)));
    return static_cast<UCHAR>(IntegerBits(*this, false));
}

signed char VariantBase::GetInt8() const
{
    return static_cast<signed char>(VariantBase::GetUInt8());
}

USHORT VariantBase::GetUInt16() const
{
    if (IsFloating(mType))
        return static_cast<USHORT>(RoundToInt32(FloatingValue(*this)));
    // Signed kinds are not widened with their sign here: an Int8 of -1 gives 255, while GetInt16
    // gives -1 for the same value.
    return static_cast<USHORT>(IntegerBits(*this, false));
}

SHORT VariantBase::GetInt16() const
{
    if (IsFloating(mType))
        return static_cast<SHORT>(RoundToInt32(FloatingValue(*this)));
    return static_cast<SHORT>(IntegerBits(*this, true));
}

LONG VariantBase::GetInt32() const
{
    if (IsFloating(mType))
        return RoundToInt32(FloatingValue(*this));
    return static_cast<LONG>(IntegerBits(*this, true));
}

ULONG VariantBase::GetUInt32() const
{
    // Negative input differs by kind: a Double of -1.0 saturates to 0, but an Int32 of -1 keeps
    // its bits and gives 4294967295.
    if (IsFloating(mType))
        return RoundToUInt32(FloatingValue(*this));
    return static_cast<ULONG>(IntegerBits(*this, true));
}

LONGLONG VariantBase::GetInt64() const
{
    if (IsFloating(mType))
        return RoundToInt64(FloatingValue(*this));
    return static_cast<LONGLONG>(IntegerBits(*this, true));
}

ULONGLONG VariantBase::GetUInt64() const
{
    if (IsFloating(mType))
        return RoundToUInt64(FloatingValue(*this));
    return IntegerBits(*this, true);
}

double VariantBase::GetDouble() const
{
    switch (mType)
    {
    case Float:
    case Double:
        return FloatingValue(*this);
    // Handled apart from the default, whose signed step would make values from 2^63 upward
    // negative.
    case UInt64:
        return static_cast<double>(mValue.bits);
    case Reserved12:
    case Reserved13:
    case VariantType::Buffer:
        return static_cast<double>(VariantBase::GetInt64());
    case VariantType::String:
        return static_cast<double>(IntegerBits(*this, false));
    case VariantType::Array:
        return 0;
    default:
        return static_cast<double>(static_cast<LONGLONG>(IntegerBits(*this, true)));
    }
}

float VariantBase::GetFloat() const
{
    switch (mType)
    {
    case Float:
        return StoredFloat(mValue.bits);
    case Reserved12:
    case Reserved13:
    case VariantType::Buffer:
        // Only the first four payload bytes count here, while GetDouble uses eight: a buffer of 00
        // 00 00 00 01 00 00 00 gives 0 as float and 4294967296 as double.
        return static_cast<float>(VariantBase::GetInt32());
    default:
        return ToFloat(VariantBase::GetDouble());
    }
}

// The pointer leads into this object or its payload, so it holds only until the value is next
// changed or destroyed.
const void* VariantBase::GetData(ULONG& size) const
{
    if (const ULONG width = ScalarWidth(mType))
    {
        size = width;
        return &mValue;
    }
    if (IsPayloadKind(mType))
    {
        size = mSize;
        return mValue.payload;
    }
    size = 0;
    return nullptr;
}

const char* VariantBase::GetString() const
{
    return mType == VariantType::String ? static_cast<const char*>(mValue.payload) : nullptr;
}

// Clears first, which frees an old payload and zeroes the bytes above the width. The source must
// therefore not lie inside this value; the setters pass the address of a local copy.
LONG VariantBase::StoreInline(LONG type, const void* value, ULONG width)
{
    Clear();
    std::memcpy(&mValue, value, width);
    mType = type;
    return type;
}

LONG VariantBase::SetString(const char* text)
{
    // The terminator is stored with the text, which is what the length and emptiness rules
    // elsewhere count on. The text must not be null, but it may be this value's own string, since
    // SetBuffer copes with that.
    SetBuffer(text, static_cast<ULONG>(std::strlen(text) + 1));
    mType = VariantType::String;
    return mType;
}

LONG VariantBase::SetDouble(double value)
{
    return StoreInline(Double, &value, sizeof value);
}
LONG VariantBase::SetFloat(float value)
{
    return StoreInline(Float, &value, sizeof value);
}
LONG VariantBase::SetUInt64(ULONGLONG value)
{
    return StoreInline(UInt64, &value, sizeof value);
}
LONG VariantBase::SetUInt32(ULONG value)
{
    return StoreInline(UInt32, &value, sizeof value);
}
LONG VariantBase::SetUInt16(USHORT value)
{
    return StoreInline(UInt16, &value, sizeof value);
}
LONG VariantBase::SetUInt8(UCHAR value)
{
    return StoreInline(UInt8, &value, sizeof value);
}
LONG VariantBase::SetInt64(LONGLONG value)
{
    return StoreInline(Int64, &value, sizeof value);
}
LONG VariantBase::SetInt32(LONG value)
{
    return StoreInline(Int32, &value, sizeof value);
}
LONG VariantBase::SetInt16(SHORT value)
{
    return StoreInline(Int16, &value, sizeof value);
}
LONG VariantBase::SetInt8(signed char value)
{
    return StoreInline(Int8, &value, sizeof value);
}
LONG VariantBase::SetBool(bool value)
{
    const UCHAR byte = value ? 1 : 0;
    return StoreInline(Bool, &byte, 1);
}

// Deep copy for the owned kinds; the reserved kinds copy the bare pointer, so both values then
// refer to the same memory.
LONG VariantBase::AssignBase(const VariantBase& source)
{
    // Without this check the clearing below would wipe the source before it is read.
    if (&source == this)
        return mType;
    Clear();
    const LONG type = source.mType;
    const ULONG size = source.mSize;
    if (type >= VariantType::Buffer)
    {
        if (size != 0)
        {
            void* block = AllocatePayload(size);
            // A failed allocation does not throw here, unlike in StorePayload: the value stays
            // Empty, and the returned type tells the caller.
            if (block == nullptr)
                return mType;
            std::memcpy(block, source.mValue.payload, size);
            mValue.payload = block;
        }
    }
    else
        mValue = source.mValue;
    mSize = size;
    mType = type;
    return mType;
}

LONG VariantBase::Assign(const IVariant& source)
{
    if (const auto* base = dynamic_cast<const VariantBase*>(&source))
        return AssignBase(*base);
    // A source of another class writes itself into this value through its own AssignTo, so the
    // resulting type is read back afterwards.
    source.AssignTo(*this);
    return GetType();
}

LONG VariantBase::SetBuffer(const void* bytes, ULONG size)
{
    // The bytes may be this value's own payload, which clearing frees.
    const auto* from = static_cast<const unsigned char*>(bytes);
    const auto* own = static_cast<const unsigned char*>(mValue.payload);
    // The reserved kinds need no such check, as clearing does not free what they point to.
    if (from != nullptr && mType >= VariantType::Buffer && own != nullptr && from >= own &&
        from < own + mSize)
    {
        const std::vector<unsigned char> copy(from, from + size);
        // The recursion ends after one step, because the copy lies outside the payload.
        return SetBuffer(copy.data(), size);
    }
    StorePayload(VariantType::Buffer, from, size);
    return mType;
}

LONG VariantBase::SetArrayOf(const IVariant* const* items, ULONG count)
{
    // Every item is first brought into a VariantBase of its own, with null items left Empty. Both
    // vectors get their full size up front, so the stored addresses stay valid.
    std::vector<VariantBase> copies(count);
    std::vector<const VariantBase*> pointers(count);
    for (ULONG i = 0; i < count; ++i)
    {
        if (items[i] != nullptr)
            items[i]->AssignTo(copies[i]);
        pointers[i] = &copies[i];
    }
    SetArray(pointers.data(), count);
    return mType;
}

// Clears before it allocates, so if the allocation throws, the old content is gone and the value
// is Empty. The bytes must not come from this value's payload. Null bytes with a size give a
// zero-filled block.
void VariantBase::StorePayload(LONG type, const void* bytes, ULONG size)
{
    Clear();
    if (size != 0)
    {
        void* block = AllocatePayload(size);
        if (block == nullptr)
            ThrowVariantBadAlloc();
        if (bytes != nullptr)
            std::memcpy(block, bytes, size);
        mValue.payload = block;
    }
    mSize = size;
    mType = type;
}

void VariantBase::TakeArrayPayload(const unsigned char* bytes, ULONG size)
{
    StorePayload(VariantType::Array, bytes, size);
}

VariantBase& VariantBase::SetArray(const VariantBase* const* items, ULONG count)
{
    std::vector<const IVariant*> list(items, items + count);
    // The records are complete before the old payload is released, so this value may itself be
    // among the items.
    const std::vector<unsigned char> records = PackRecords(list.data(), count);
    TakeArrayPayload(records.data(), static_cast<ULONG>(records.size()));
    return *this;
}

VariantBase& VariantBase::SetArray(const VariantBase* items, ULONG count)
{
    // The temporary list of pointers lives until the end of the full statement, long enough for
    // the inner call to pack the items.
    return SetArray(PointersTo(items, count).data(), count);
}

const unsigned char* VariantBase::ElementRecord(ULONG offset, ULONG& recordSize) const
{
    // The offset is checked before the subtraction, which is unsigned and would wrap to a huge
    // remainder if the offset were past the end.
    if (mType != VariantType::Array || offset > mSize || mSize - offset < VariantRecord::HeaderSize)
        return nullptr;
    const unsigned char* record = GetPayload() + offset;
    ULONG size;
    // Copied rather than read through a pointer, because records follow each other without padding
    // and may start at any address. The size counts the whole record, header included, so adding
    // it to the offset reaches the next one.
    std::memcpy(&size, record, 4);
    // A damaged size field ends the walk instead of wrapping the offset or leaving the payload.
    if (size < VariantRecord::HeaderSize || size > mSize - offset)
        return nullptr;
    recordSize = size;
    return record;
}

// Records have no index, so each lookup walks from the start, and visiting all elements this way
// takes quadratic time.
const unsigned char* VariantBase::FindElement(ULONG index, ULONG& available) const
{
    ULONG offset = 0;
    ULONG size = 0;
    for (ULONG i = 0;; ++i)
    {
        const unsigned char* record = ElementRecord(offset, size);
        if (record == nullptr)
            return nullptr;
        if (i == index)
        {
            // This is the rest of the payload from the record on, not just the record's own size;
            // it serves as the reading limit for Deserialize.
            available = mSize - offset;
            return record;
        }
        offset += size;
    }
}

// Counts by walking until the payload ends or a size field does not fit, so records behind a
// damaged one are not counted.
ULONG VariantBase::GetCount() const
{
    ULONG count = 0;
    ULONG offset = 0;
    ULONG size = 0;
    while (ElementRecord(offset, size) != nullptr)
    {
        ++count;
        offset += size;
    }
    return count;
}

LONG VariantBase::GetAt(ULONG index, VariantBase& out) const
{
    ULONG available = 0;
    const unsigned char* record = FindElement(index, available);
    // The element is decoded into a local first, so out may be this array itself: its payload is
    // still intact while the record is read.
    VariantBase element;
    if (record == nullptr || FAILED(element.Deserialize(record, available)))
    {
        out.Clear();
        return -1;
    }
    out.AssignBase(element);
    return 0;
}

bool VariantBase::IsNegative() const
{
    switch (mType)
    {
    case Int8:
        return static_cast<signed char>(mValue.bits) < 0;
    case Int16:
        return static_cast<SHORT>(mValue.bits) < 0;
    case Int32:
        return static_cast<LONG>(mValue.bits) < 0;
    case Int64:
        return static_cast<LONGLONG>(mValue.bits) < 0;
    case Float:
    case Double:
        // Negative zero and NaN both count as not negative.
        return FloatingValue(*this) < 0;
    default:
        return false;
    }
}

void VariantBase::AssignTo(IVariant& target) const
{
    if (&target != this)
        target.AssignBase(*this);
}

bool VariantBase::Equals(const VariantBase& other) const
{
    // Equality is strict about kind: an Int32 of 5 does not equal an Int64 of 5, although Compare
    // returns 0 for them.
    if (mType != other.mType)
        return false;
    switch (mType)
    {
    case Empty:
        return true;
    case Float:
        // Compared as numbers, so 0.0 equals -0.0 and NaN does not equal itself.
        return StoredFloat(mValue.bits) == StoredFloat(other.mValue.bits);
    case Double:
        return StoredDouble(mValue.bits) == StoredDouble(other.mValue.bits);
    case Reserved12:
    case Reserved13:
        return mValue.payload == other.mValue.payload && mSize == other.mSize;
    case VariantType::Buffer:
    case VariantType::String:
    case VariantType::Array:
        // Arrays are compared by their packed bytes, not element by element, so the floating rules
        // above do not apply inside them.
        return mSize == other.mSize &&
               (mSize == 0 || std::memcmp(mValue.payload, other.mValue.payload, mSize) == 0);
    default:
    {
        const ULONG width = ScalarWidth(mType);
        // Width 8 is split off because shifting a 64-bit one by 64 is undefined. A width of 2
        // gives the mask 0xFFFF.
        const ULONGLONG mask = width >= 8 ? ~0ULL : (1ULL << (8 * width)) - 1;
        return (mValue.bits & mask) == (other.mValue.bits & mask);
    }
    }
}

bool VariantBase::IsLess(const VariantBase& other) const
{
    return IsLessAt(other, 0);
}

bool VariantBase::IsLessAt(const VariantBase& other, unsigned nesting) const
{
    if (mType != other.mType)
        return IsLessAcrossKinds(other);
    if (mType == VariantType::Array)
        return IsLessByElements(other, nesting);
    return IsLessWithinKind(other);
}

bool VariantBase::IsLessAcrossKinds(const VariantBase& other) const
{
    const LONG a = mType;
    const LONG b = other.mType;
    // The kinds differ, so at most one side is Empty, and it sorts before everything else.
    if (a == Empty || b == Empty)
        return a == Empty;
    if (a <= Double && b <= Double)
        return GetDouble() < other.GetDouble();
    if (a >= Reserved12 || b >= Reserved12)
    {
        ULONG aSize = 8;
        ULONG bSize = 8;
        // A scalar facing a payload joins the byte comparison with all eight bytes of its inline
        // value, whatever its width. The comma expression sets the size along with the pointer,
        // before BytesLess uses either.
        const void* aBytes = a >= Reserved12 ? (aSize = mSize, mValue.payload) : &mValue;
        const void* bBytes = b >= Reserved12 ? (bSize = other.mSize, other.mValue.payload) : &other.mValue;
        return BytesLess(aBytes, aSize, bBytes, bSize);
    }
    return MixedNumericLess(*this, other);
}

bool VariantBase::IsLessWithinKind(const VariantBase& other) const
{
    const ULONGLONG x = mValue.bits;
    const ULONGLONG y = other.mValue.bits;
    switch (mType)
    {
    case Bool:
    case UInt8:
        return static_cast<UCHAR>(x) < static_cast<UCHAR>(y);
    case Int8:
        return static_cast<signed char>(x) < static_cast<signed char>(y);
    case Int16:
        return static_cast<SHORT>(x) < static_cast<SHORT>(y);
    case UInt16:
        return static_cast<USHORT>(x) < static_cast<USHORT>(y);
    case Int32:
        return static_cast<LONG>(x) < static_cast<LONG>(y);
    case UInt32:
        return static_cast<ULONG>(x) < static_cast<ULONG>(y);
    case Int64:
        return static_cast<LONGLONG>(x) < static_cast<LONGLONG>(y);
    case UInt64:
        return x < y;
    case Float:
    case Double:
        return FloatingValue(*this) < FloatingValue(other);
    case Reserved12:
    case Reserved13:
        if (mSize != other.mSize)
            return mSize < other.mSize;
        // The addresses are compared as integers, since ordering unrelated pointers with < has no
        // specified result.
        return reinterpret_cast<std::uintptr_t>(mValue.payload) <
               reinterpret_cast<std::uintptr_t>(other.mValue.payload);
    case VariantType::Buffer:
        return BytesLess(mValue.payload, mSize, other.mValue.payload, other.mSize);
    case VariantType::String:
    {
        // The shorter string comes first whatever its text, so "b" sorts before "aa"; only equal
        // lengths are compared by character.
        if (mSize != other.mSize)
            return mSize < other.mSize;
        // Characters compare as signed, so bytes from 0x80 upward sort before the ASCII ones.
        const auto* p = static_cast<const signed char*>(mValue.payload);
        const auto* q = static_cast<const signed char*>(other.mValue.payload);
        for (ULONG i = 0; i < mSize; ++i)
            if (p[i] != q[i])
                return p[i] < q[i];
        return false;
    }
    default:
        return false;
    }
}

// The first pair of unequal elements decides; if there is none, the array with fewer elements is
// the lesser, as [1, 2] is against [1, 2, 3]. Elements that cannot be read come out Empty and take
// part as such.
bool VariantBase::IsLessByElements(const VariantBase& other, unsigned nesting) const
{
    const ULONG n = GetCount();
    const ULONG m = other.GetCount();
    for (ULONG i = 0; i < std::min(n, m); ++i)
    {
        VariantBase e;
        VariantBase f;
        GetNestedAt(i, e, nesting + 1);
        other.GetNestedAt(i, f, nesting + 1);
        if (!e.Equals(f))
            return e.IsLessAt(f, nesting + 1);
    }
    return n < m;
}

LONG VariantBase::GetNestedAt(ULONG index, VariantBase& out, unsigned nesting) const
{
    // The limit the record reader keeps: deeper elements are refused, so that no walk over a
    // value from outside runs the stack out.
    if (nesting > VariantRecord::MaxNesting)
    {
        out.Clear();
        return -1;
    }
    return VariantBase::GetAt(index, out);
}

LONG VariantBase::Compare(const VariantBase& other) const
{
    if (IsLess(other))
        return -1;
    // A result of 0 means that neither side is less, which is weaker than Equals: two NaN values
    // give 0 here and yet are not equal.
    return other.IsLess(*this) ? 1 : 0;
}
} // namespace QV
