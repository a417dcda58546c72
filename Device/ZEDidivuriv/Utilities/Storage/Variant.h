// Typed values. Every variant is a 32-bit type code and a value: a number, a truth value, an
// 8-bit text, a block of bytes or an array of further variants. The panel and the device-control
// library hand each other variant objects by pointer, so the classes below and the order of
// their virtual operations are shared with that library.
//
// VariantBase keeps its payload in plain heap memory, VariantEx in a shared byte buffer (copies
// share it) and reads numbers out of string values, LVariantEx is a pooled, counted VariantEx,
// and VariantFast is a one-pointer handle to shared contents that never change once built.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/Array.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Buffer.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"
#include "Device/ZEDidivuriv/Utilities/Storage/ReuseAllocator.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"
#include "Platform/Win32/Win32Types.h"

#include <atomic>
#include <cstdint>

namespace QV
{
namespace VariantType
{
inline constexpr LONG Empty = 0;
inline constexpr LONG Bool = 1;
inline constexpr LONG Int8 = 2;
inline constexpr LONG UInt8 = 3;
inline constexpr LONG Int16 = 4;
inline constexpr LONG UInt16 = 5;
inline constexpr LONG Int32 = 6;
inline constexpr LONG UInt32 = 7;
inline constexpr LONG Float = 8;
inline constexpr LONG Double = 9;
inline constexpr LONG Int64 = 10;
inline constexpr LONG UInt64 = 11;
// Held by reference, never produced and never read from a record.
inline constexpr LONG Reserved12 = 12;
inline constexpr LONG Reserved13 = 13;
inline constexpr LONG Buffer = 14;
inline constexpr LONG String = 15;
inline constexpr LONG Array = 16;
} // namespace VariantType

class VariantBase;

// Every setter answers the new type code.
class IVariant
{
public:
    virtual ~IVariant() = default;
    virtual void Clear() = 0;
    virtual LONG GetType() const = 0;
    virtual bool IsEmpty() const { return GetType() == VariantType::Empty; }
    virtual bool IsArray() const { return GetType() == VariantType::Array; }
    virtual bool GetBool() const = 0;
    virtual UCHAR GetUInt8() const = 0;
    virtual SHORT GetInt16() const = 0;
    virtual LONG GetInt32() const = 0;
    virtual LONGLONG GetInt64() const = 0;
    virtual signed char GetInt8() const = 0;
    virtual USHORT GetUInt16() const = 0;
    virtual ULONG GetUInt32() const = 0;
    virtual ULONGLONG GetUInt64() const = 0;
    virtual float GetFloat() const = 0;
    virtual double GetDouble() const = 0;
    // The value's bytes: the inline value for codes 1 to 11, the payload for 12 to 16.
    virtual const void* GetData(ULONG& size) const = 0;
    // Null unless the value is a string.
    virtual const char* GetString() const = 0;
    // The text must not be null.
    virtual LONG SetString(const char* text) = 0;
    virtual LONG SetDouble(double value) = 0;
    virtual LONG SetFloat(float value) = 0;
    virtual LONG SetUInt64(ULONGLONG value) = 0;
    virtual LONG SetUInt32(ULONG value) = 0;
    virtual LONG SetUInt16(USHORT value) = 0;
    virtual LONG SetUInt8(UCHAR value) = 0;
    virtual LONG SetInt64(LONGLONG value) = 0;
    virtual LONG SetInt32(LONG value) = 0;
    virtual LONG SetInt16(SHORT value) = 0;
    virtual LONG SetInt8(signed char value) = 0;
    virtual LONG SetBool(bool value) = 0;
    virtual LONG AssignBase(const VariantBase& source) = 0;
    virtual LONG Assign(const IVariant& source) = 0;
    // Null bytes leave the new payload zero-filled.
    virtual LONG SetBuffer(const void* bytes, ULONG size) = 0;
    // An array of copies of the items; whatever the value held before is replaced.
    virtual LONG SetArrayOf(const IVariant* const* items, ULONG count) = 0;
    virtual ULONG GetCount() const = 0;
    virtual bool IsNumeric() const { return GetType() <= VariantType::UInt64; }
    virtual bool IsNegative() const = 0;
    virtual ULONG GetSerializedSize() const = 0;
    // The bytes written, or E_FAIL with nothing written.
    virtual LONG Serialize(void* out, ULONG capacity) const = 0;
    virtual HRESULT Deserialize(const void* record, ULONG available) = 0;
    virtual void AssignTo(IVariant& target) const = 0;

    void CopyTo(IVariant& target) const { AssignTo(target); }
};

template <class Impl> class IVariantT : public virtual IVariant
{
public:
    virtual Impl& SetArray(const Impl* const* items, ULONG count) = 0;
    virtual Impl& SetArray(const Impl* items, ULONG count) = 0;
    // 0, or a negative result with out cleared.
    virtual LONG GetAt(ULONG index, Impl& out) const = 0;
    virtual bool Equals(const Impl& other) const = 0;
    virtual bool IsLess(const Impl& other) const = 0;
    virtual LONG Compare(const Impl& other) const = 0;
};

class VariantBase : public IVariantT<VariantBase>
{
public:
    VariantBase() noexcept {}
    VariantBase(const VariantBase& other) : IVariant(), IVariantT<VariantBase>() { AssignBase(other); }
    explicit VariantBase(const IVariant& other);
    VariantBase& operator=(const VariantBase& other)
    {
        AssignBase(other);
        return *this;
    }
    ~VariantBase() override;

    // Own operations: where the stored bytes are (none for empty, 13 and arrays), and the payload
    // storage that setters and copies draw on.
    virtual const void* GetPayloadBytes(ULONG& size) const;
    virtual void* AllocatePayload(ULONG size);
    virtual void FreePayload(void* data);

    void Clear() override;
    LONG GetType() const override { return mType; }
    bool GetBool() const override;
    UCHAR GetUInt8() const override;
    SHORT GetInt16() const override;
    LONG GetInt32() const override;
    LONGLONG GetInt64() const override;
    signed char GetInt8() const override;
    USHORT GetUInt16() const override;
    ULONG GetUInt32() const override;
    ULONGLONG GetUInt64() const override;
    float GetFloat() const override;
    double GetDouble() const override;
    const void* GetData(ULONG& size) const override;
    const char* GetString() const override;
    LONG SetString(const char* text) override;
    LONG SetDouble(double value) override;
    LONG SetFloat(float value) override;
    LONG SetUInt64(ULONGLONG value) override;
    LONG SetUInt32(ULONG value) override;
    LONG SetUInt16(USHORT value) override;
    LONG SetUInt8(UCHAR value) override;
    LONG SetInt64(LONGLONG value) override;
    LONG SetInt32(LONG value) override;
    LONG SetInt16(SHORT value) override;
    LONG SetInt8(signed char value) override;
    LONG SetBool(bool value) override;
    LONG AssignBase(const VariantBase& source) override;
    LONG Assign(const IVariant& source) override;
    LONG SetBuffer(const void* bytes, ULONG size) override;
    LONG SetArrayOf(const IVariant* const* items, ULONG count) override;
    ULONG GetCount() const override;
    bool IsNegative() const override;
    ULONG GetSerializedSize() const override;
    LONG Serialize(void* out, ULONG capacity) const override;
    HRESULT Deserialize(const void* record, ULONG available) override;
    void AssignTo(IVariant& target) const override;

    VariantBase& SetArray(const VariantBase* const* items, ULONG count) override;
    VariantBase& SetArray(const VariantBase* items, ULONG count) override;
    LONG GetAt(ULONG index, VariantBase& out) const override;
    bool Equals(const VariantBase& other) const override;
    bool IsLess(const VariantBase& other) const override;
    LONG Compare(const VariantBase& other) const override;

    // The payload as stored, whatever the kind: the stored bytes of a buffer, string or array.
    const unsigned char* GetPayload() const { return static_cast<const unsigned char*>(mValue.payload); }
    ULONG GetPayloadSize() const { return mSize; }
    // The 8 value bytes as one little-endian number.
    ULONGLONG GetValueBits() const { return mValue.bits; }

protected:
    // The bytes of the record at offset in an array payload, or null when none starts there: a
    // record counts only when its size field is at least a header and within the payload.
    const unsigned char* ElementRecord(ULONG offset, ULONG& recordSize) const;
    // The start of element index, or null.
    const unsigned char* FindElement(ULONG index, ULONG& available) const;
    // Element index, which lies nesting levels below the value a walk started from; past
    // VariantRecord::MaxNesting it is refused as a record nested that deep is: -1, out empty.
    LONG GetNestedAt(ULONG index, VariantBase& out, unsigned nesting) const;
    // The order of IsLess for a value found nesting levels deep.
    bool IsLessAt(const VariantBase& other, unsigned nesting) const;
    // The array payload built from records, installed in place of the current value.
    void TakeArrayPayload(const unsigned char* bytes, ULONG size);
    LONG StoreInline(LONG type, const void* value, ULONG width);
    // A payload copied from bytes (zero-filled for null bytes) in place of the current value.
    void StorePayload(LONG type, const void* bytes, ULONG size);

    union Value
    {
        ULONGLONG bits;
        void* payload;
    };
    Value mValue{0};
    ULONG mSize = 0;
    LONG mType = VariantType::Empty;

private:
    // The steps of IsLess: two kinds, one kind other than an array, two arrays.
    bool IsLessAcrossKinds(const VariantBase& other) const;
    bool IsLessWithinKind(const VariantBase& other) const;
    bool IsLessByElements(const VariantBase& other, unsigned nesting) const;
};

class VariantEx : public VariantBase, public IVariantT<VariantEx>, public IStringable
{
public:
    VariantEx() noexcept {}
    // Shares the other's payload buffer.
    VariantEx(const VariantEx& other);
    // Copies the payload into a buffer of its own.
    explicit VariantEx(const VariantBase& other);
    VariantEx& operator=(const VariantEx& other)
    {
        CopyFrom(other);
        return *this;
    }
    ~VariantEx() override;

    void* AllocatePayload(ULONG size) override;
    void FreePayload(void* data) override;
    // The text of the value, arrays laid out element by element with nested arrays indented.
    virtual NarrowString ToIndentedString(unsigned level) const;

    void CopyFrom(const VariantEx& other);

    // Numbers read out of string values; every other kind converts as in VariantBase.
    bool GetBool() const override;
    UCHAR GetUInt8() const override;
    SHORT GetInt16() const override;
    LONG GetInt32() const override;
    LONGLONG GetInt64() const override;
    signed char GetInt8() const override;
    USHORT GetUInt16() const override;
    ULONG GetUInt32() const override;
    ULONGLONG GetUInt64() const override;
    float GetFloat() const override;
    double GetDouble() const override;

    using VariantBase::SetBuffer;
    using VariantBase::SetString;
    // A copy of the given buffer; a null buffer leaves the value empty (0).
    LONG SetBuffer(const IBufferRCPtr& buffer);
    LONG SetString(const NarrowString& text);
    LONG SetArrayOf(const IVariant* const* items, ULONG count) override;

    // The payload buffer of a buffer or string value; "Runtime Error" for any other kind.
    IBufferRCPtr GetBuffer() const;

    using VariantBase::Equals;
    using VariantBase::GetAt;
    using VariantBase::SetArray;
    VariantEx& SetArray(const VariantEx* const* items, ULONG count) override;
    VariantEx& SetArray(const VariantEx* items, ULONG count) override;
    LONG GetAt(ULONG index, VariantEx& out) const override;
    bool Equals(const VariantEx& other) const override { return VariantBase::Equals(other); }
    using VariantBase::Compare;
    using VariantBase::IsLess;
    bool IsLess(const VariantEx& other) const override;
    LONG Compare(const VariantEx& other) const override;

    // Writes the record at offset in the buffer, making or growing it as needed.
    LONG SerializeInto(IBufferRCPtr& buffer, ULONG offset) const;

    NarrowString ToNarrowString() const;
    WideString ToWideString() const;
    WideString ToString() const override;

    // The value that stands in for a missing one; exists for the whole process.
    static const VariantEx& GetEmpty();

private:
    // Compare for a value found nesting levels deep: each pair of elements is compared once.
    LONG CompareAt(const VariantEx& other, unsigned nesting) const;
    // The order of two values that are not both arrays.
    bool IsLessAsValue(const VariantEx& other) const;

    IBufferRCPtr mBuffer;
};

class LVariantEx : public VariantEx, public LTaggableObject, public PooledObject<LVariantEx, 2048, true>
{
public:
    LVariantEx() = default;
    explicit LVariantEx(const VariantEx& value) : VariantEx(value) {}
    WideString ToString() const override { return VariantEx::ToString(); }

    using PooledObject<LVariantEx, 2048, true>::operator new;
    using PooledObject<LVariantEx, 2048, true>::operator delete;

protected:
    ~LVariantEx() override = default;
};

class LVariantContents;
using VariantContentsArray = LConstRCPtrArray<LVariantContents, 1, 0>;

// Built once, then only read: a value, or (without one) the elements of an array, each of which
// may be missing.
class LVariantContents : public LRefCountedObject, public PooledObject<LVariantContents, 2048, true>
{
public:
    LVariantContents() = default;

    using PooledObject<LVariantContents, 2048, true>::operator new;
    using PooledObject<LVariantContents, 2048, true>::operator delete;

    RCPtr<LVariantEx> mValue;
    RCPtr<VariantContentsArray> mElements;

protected:
    ~LVariantContents() override = default;
};

using VariantContentsRCPtr = RCPtr<LVariantContents>;
using ConstVariantContentsRCPtr = ConstRCPtr<LVariantContents>;

class VariantFast : public IVariantT<VariantFast>
{
public:
    VariantFast() noexcept {}
    VariantFast(const VariantFast& other) : IVariant(), IVariantT<VariantFast>(), mContents(other.mContents)
    {
    }
    explicit VariantFast(LONG value) { SetInt32(value); }
    VariantFast(const VariantFast* items, ULONG count) { SetArray(items, count); }
    VariantFast& operator=(const VariantFast& other)
    {
        SetContents(other.mContents);
        return *this;
    }
    ~VariantFast() override = default;

    // Own operations.
    virtual WideString ToWideString() const;
    virtual LONG SerializeTo(IBufferRCPtr& buffer, ULONG offset) const;
    // Elements start.. into out (all that remain when count is negative as a signed value or
    // runs past the end); 0, or 1 with out cleared when start is not below the count.
    virtual LONG GetRange(IArray<VariantFast>& out, ULONG start, ULONG count) const;

    WideString ToString() const { return ToWideString(); }
    LONG SerializeInto(IBufferRCPtr& buffer, ULONG offset) const { return SerializeTo(buffer, offset); }
    NarrowString ToNarrowString() const;
    // Elements nested deeper than VariantRecord::MaxNesting below the value printed read as empty.
    void ToIndentedString(WideString& out, unsigned level) const;

    void SetContents(const ConstVariantContentsRCPtr& contents) { mContents = contents; }
    ConstVariantContentsRCPtr GetContents() const { return ConstVariantContentsRCPtr(mContents.Get()); }

    void Clear() override;
    LONG GetType() const override;
    bool IsEmpty() const override { return mContents.Get() == nullptr; }
    bool IsArray() const override;
    bool GetBool() const override { return Value().GetBool(); }
    UCHAR GetUInt8() const override { return Value().GetUInt8(); }
    SHORT GetInt16() const override { return Value().GetInt16(); }
    LONG GetInt32() const override { return Value().GetInt32(); }
    LONGLONG GetInt64() const override { return Value().GetInt64(); }
    signed char GetInt8() const override { return Value().GetInt8(); }
    USHORT GetUInt16() const override { return Value().GetUInt16(); }
    ULONG GetUInt32() const override { return Value().GetUInt32(); }
    ULONGLONG GetUInt64() const override { return Value().GetUInt64(); }
    float GetFloat() const override { return Value().GetFloat(); }
    double GetDouble() const override { return Value().GetDouble(); }
    const void* GetData(ULONG& size) const override { return Value().GetData(size); }
    const char* GetString() const override { return Value().GetString(); }
    LONG SetString(const char* text) override;
    LONG SetDouble(double value) override;
    LONG SetFloat(float value) override;
    LONG SetUInt64(ULONGLONG value) override;
    LONG SetUInt32(ULONG value) override;
    LONG SetUInt16(USHORT value) override;
    LONG SetUInt8(UCHAR value) override;
    LONG SetInt64(LONGLONG value) override;
    LONG SetInt32(LONG value) override;
    LONG SetInt16(SHORT value) override;
    LONG SetInt8(signed char value) override;
    LONG SetBool(bool value) override;
    LONG AssignBase(const VariantBase& source) override;
    LONG Assign(const IVariant& source) override;
    LONG SetBuffer(const void* bytes, ULONG size) override;
    LONG SetArrayOf(const IVariant* const* items, ULONG count) override;
    ULONG GetCount() const override;
    // Numeric, not uint64, and below zero once rounded to an integer.
    bool IsNegative() const override;
    ULONG GetSerializedSize() const override;
    LONG Serialize(void* out, ULONG capacity) const override;
    // A refused record, or one whose nested records do not all read, leaves the value unchanged.
    HRESULT Deserialize(const void* record, ULONG available) override;
    void AssignTo(IVariant& target) const override;

    VariantFast& SetArray(const VariantFast* const* items, ULONG count) override;
    VariantFast& SetArray(const VariantFast* items, ULONG count) override;
    // Shares the element's contents; E_INVALIDARG with out cleared for no contents or no element.
    LONG GetAt(ULONG index, VariantFast& out) const override;
    VariantFast GetAt(ULONG index) const;
    // Equals and Compare read nested arrays no deeper than VariantRecord::MaxNesting: deeper
    // elements count as missing.
    bool Equals(const VariantFast& other) const override;
    bool IsLess(const VariantFast& other) const override { return Compare(other) < 0; }
    // Empty first, then every other value by the VariantEx order, then arrays: shorter first,
    // then element by element.
    LONG Compare(const VariantFast& other) const override;

    // The array with element index replaced (grown with missing elements as needed); a value that
    // is not an array becomes one. Holders of the old contents see no change.
    LONG SetAt(ULONG index, const VariantFast& value);
    // Appends the items, sharing their contents; an empty value first becomes an empty array.
    // The index of the last item, 1 for no items, E_INVALIDARG (and no change) for a value that
    // is not an array.
    LONG AppendItems(const IConstIterable<VariantFast>& items);

private:
    const VariantEx& Value() const;
    LONG SetValue(const VariantEx& value);
    // AssignBase for a value found nesting levels below the one assigned.
    LONG AssignBaseAt(const VariantBase& source, unsigned nesting);
    // Arrays of the VariantBase family become one contents object per element; elements past
    // VariantRecord::MaxNesting below the value assigned stay missing.
    LONG AssignArrayFrom(const VariantBase& source, unsigned nesting);
    // Element index, which lies nesting levels below the value a walk started from; past
    // VariantRecord::MaxNesting it is refused as a record nested that deep is.
    LONG GetNestedAt(ULONG index, VariantFast& out, unsigned nesting) const;

    ConstRCPtr<LVariantContents, std::atomic<LVariantContents*>> mContents;
};

class LVariantFast : public VariantFast, public LRefCountedObject
{
protected:
    ~LVariantFast() override = default;
};

using VariantExRCPtr = RCPtr<LVariantEx>;
using ConstVariantExRCPtr = ConstRCPtr<LVariantEx>;
using ConstVariantFastRCPtr = ConstRCPtr<LVariantFast>;
} // namespace QV
