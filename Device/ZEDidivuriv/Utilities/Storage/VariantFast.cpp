// VariantFast: a one-pointer handle to shared contents that never change once built; every
// change builds new contents, so other holders never see it.
#include "Device/ZEDidivuriv/Utilities/Storage/Variant.h"

#include "Device/ZEDidivuriv/Utilities/Storage/VariantInternal.h"
#include "Device/ZEDidivuriv/Utilities/Storage/VariantRecord.h"

#include <algorithm>
#include <vector>

namespace QV
{
namespace
{
using namespace VariantType;
using namespace VariantDetail;

// Contents that hold an array, of the given elements.
VariantContentsRCPtr ArrayContents(const RCPtr<VariantContentsArray>& elements)
{
    // mValue is left null, and that is what marks contents as an array. A handle thus has three
    // states: no contents is empty, contents with mValue is a single value, and contents without
    // it is an array.
    VariantContentsRCPtr contents(new LVariantContents);
    contents->mElements = elements;
    return contents;
}

// The pools of contents and values, and their locks, are built while the library loads, as
// part of its static data, and so belong to the process as a whole rather than to whichever
// thread first made a variant. Each pool also builds itself on first use, should another
// library's static data make a variant before this runs.
const bool gVariantPoolsBuilt =
    (SharedReusePool<LVariantContents, 2048, true>(), SharedReusePool<LVariantEx, 2048, true>(), true);
} // namespace

// The value the handle reads through. An empty handle and an array both answer with the shared
// empty value. The reference is borrowed from the contents, so it must not outlive this handle's
// hold on them.
const VariantEx& VariantFast::Value() const
{
    const LVariantContents* contents = mContents.Get();
    if (contents != nullptr && contents->mValue)
        return *contents->mValue.Get();
    return VariantEx::GetEmpty();
}

// The common end of the single-value setters. It returns the type actually stored, which is Empty
// when the value was refused and the handle cleared.
LONG VariantFast::SetValue(const VariantEx& value)
{
    const LONG type = value.GetType();
    // Contents never hold an empty value, nor a reference to storage they do not own.
    if (type == Empty || type == Reserved12 || type == Reserved13)
    {
        Clear();
        return Empty;
    }
    // An array is unpacked into one handle per element rather than kept as one value, so elements
    // can later be shared one by one.
    if (type == VariantType::Array)
        return AssignArrayFrom(value, 0);
    VariantContentsRCPtr contents(new LVariantContents);
    const VariantExRCPtr copy(new LVariantEx());
    // CopyFrom shares the counted buffer, so a long string or buffer is not duplicated here. The
    // contents are filled completely before SetContents puts them in the handle.
    copy->CopyFrom(value);
    contents->mValue = copy;
    SetContents(contents);
    return type;
}

// Builds an array from a source's elements, calling AssignBaseAt for each, which comes back here
// for inner arrays with nesting one higher. At the limit the loop does not run: the array keeps
// its count, but its elements are missing.
LONG VariantFast::AssignArrayFrom(const VariantBase& source, unsigned nesting)
{
    const ULONG count = source.GetCount();
    RCPtr<VariantContentsArray> elements(new VariantContentsArray(count));
    // Elements deeper than a record may nest stay missing, as the record reader refuses them.
    const bool elementsReadable = nesting < VariantRecord::MaxNesting;
    for (ULONG i = 0; elementsReadable && i < count; ++i)
    {
        VariantBase element;
        // An unreadable element leaves its slot missing instead of closing the gap, so the later
        // ones keep their index: if the second of three fails, the count is still 3 and the third
        // stays at index 2.
        if (source.GetAt(i, element) < 0)
            continue;
        VariantFast handle;
        handle.AssignBaseAt(element, nesting + 1);
        *elements->GetAt(i) = handle.mContents;
    }
    SetContents(ArrayContents(elements));
    return VariantType::Array;
}

void VariantFast::Clear()
{
    mContents = nullptr;
}

LONG VariantFast::GetType() const
{
    const LVariantContents* contents = mContents.Get();
    if (contents == nullptr)
        return Empty;
    // Only read: dropping contents here would free them under another reader of this handle.
    return contents->mValue ? contents->mValue->GetType() : VariantType::Array;
}

// Decided by the absence of mValue, so an array without elements still answers true, while an
// empty handle answers false.
bool VariantFast::IsArray() const
{
    const LVariantContents* contents = mContents.Get();
    return contents != nullptr && !contents->mValue;
}

// The number of slots, missing elements included. It is 0 both for an empty handle and for a
// single value, so use IsArray to tell those from an array without elements.
ULONG VariantFast::GetCount() const
{
    const LVariantContents* contents = mContents.Get();
    return contents != nullptr && contents->mElements ? contents->mElements->GetCount() : 0;
}

// Each setter stores into a temporary VariantEx and passes that to SetValue, so the handle gets
// new contents and other handles sharing the old ones keep their value.
#define VARIANT_FAST_SETTER(Name, T)                                                                         \
    LONG VariantFast::Name(T value)                                                                          \
    {                                                                                                        \
        VariantEx temporary;                                                                                 \
        temporary.Name(value);                                                                               \
        return SetValue(temporary);                                                                          \
    }
VARIANT_FAST_SETTER(SetString, const char*)
VARIANT_FAST_SETTER(SetDouble, double)
VARIANT_FAST_SETTER(SetFloat, float)
VARIANT_FAST_SETTER(SetUInt64, ULONGLONG)
VARIANT_FAST_SETTER(SetUInt32, ULONG)
VARIANT_FAST_SETTER(SetUInt16, USHORT)
VARIANT_FAST_SETTER(SetUInt8, UCHAR)
VARIANT_FAST_SETTER(SetInt64, LONGLONG)
VARIANT_FAST_SETTER(SetInt32, LONG)
VARIANT_FAST_SETTER(SetInt16, SHORT)
VARIANT_FAST_SETTER(SetInt8, signed char)
VARIANT_FAST_SETTER(SetBool, bool)
#undef VARIANT_FAST_SETTER

LONG VariantFast::SetBuffer(const void* bytes, ULONG size)
{
    VariantEx temporary;
    temporary.SetBuffer(bytes, size);
    return SetValue(temporary);
}

LONG VariantFast::AssignBase(const VariantBase& source)
{
    return AssignBaseAt(source, 0);
}

LONG VariantFast::AssignBaseAt(const VariantBase& source, unsigned nesting)
{
    const LONG type = source.GetType();
    if (type == Empty)
    {
        Clear();
        return Empty;
    }
    if (type == VariantType::Array)
        return AssignArrayFrom(source, nesting);
    // A VariantEx already has a counted buffer that SetValue can share; another kind of
    // VariantBase is first turned into a VariantEx to get one.
    if (const auto* extended = dynamic_cast<const VariantEx*>(&source))
        return SetValue(*extended);
    return SetValue(VariantEx(source));
}

// Tries the cheapest route first: sharing the contents of another handle, then reading a
// VariantBase directly, and last letting an unknown IVariant write itself into a temporary.
LONG VariantFast::Assign(const IVariant& source)
{
    if (&source == this)
        return GetType();
    if (const auto* handle = dynamic_cast<const VariantFast*>(&source))
    {
        // Sharing is enough for a full copy, because a later change to either handle builds new
        // contents and leaves these as they are.
        mContents = handle->mContents;
        return GetType();
    }
    if (const auto* base = dynamic_cast<const VariantBase*>(&source))
        return AssignBase(*base);
    VariantBase temporary;
    source.AssignTo(temporary);
    return AssignBase(temporary);
}

// Builds an array from variants of mixed classes; a null pointer leaves that slot missing but
// still counts. The handle's own contents are replaced after the loop, so an item may be this
// handle itself: its previous value then becomes the element.
LONG VariantFast::SetArrayOf(const IVariant* const* items, ULONG count)
{
    RCPtr<VariantContentsArray> elements(new VariantContentsArray(count));
    for (ULONG i = 0; i < count; ++i)
    {
        if (items[i] == nullptr)
            continue;
        VariantFast handle;
        handle.Assign(*items[i]);
        *elements->GetAt(i) = handle.mContents;
    }
    SetContents(ArrayContents(elements));
    return VariantType::Array;
}

// Here the items are handles already, so each slot shares the item's contents and nothing is
// converted. A null pointer and an empty handle both leave the slot missing.
VariantFast& VariantFast::SetArray(const VariantFast* const* items, ULONG count)
{
    RCPtr<VariantContentsArray> elements(new VariantContentsArray(count));
    for (ULONG i = 0; i < count; ++i)
        if (items[i] != nullptr)
            *elements->GetAt(i) = items[i]->mContents;
    SetContents(ArrayContents(elements));
    return *this;
}

VariantFast& VariantFast::SetArray(const VariantFast* items, ULONG count)
{
    return SetArray(PointersTo(items, count).data(), count);
}

// An index past the end, a missing element and a handle that is no array all give the same answer:
// out is cleared and E_INVALIDARG returned.
LONG VariantFast::GetAt(ULONG index, VariantFast& out) const
{
    const LVariantContents* contents = mContents.Get();
    // A counted reference, not a plain pointer: when out is this same handle, assigning to it can
    // free the array, and the element must survive that.
    ConstVariantContentsRCPtr element;
    if (contents != nullptr && contents->mElements && index < contents->mElements->GetCount())
        element = *contents->mElements->GetAt(index);
    if (!element)
    {
        out.Clear();
        return E_INVALIDARG;
    }
    out.mContents = element;
    return S_OK;
}

// There is no error result here: a failed read shows up as an empty handle.
VariantFast VariantFast::GetAt(ULONG index) const
{
    VariantFast element;
    GetAt(index, element);
    return element;
}

LONG VariantFast::GetNestedAt(ULONG index, VariantFast& out, unsigned nesting) const
{
    // The limit the record reader keeps: deeper elements are refused, so that no walk over a
    // value built in code runs the stack out.
    if (nesting > VariantRecord::MaxNesting)
    {
        out.Clear();
        return E_INVALIDARG;
    }
    return GetAt(index, out);
}

// Replaces or adds one element by building a new array. The array grows to reach the index: with 2
// elements, setting index 4 gives a count of 5 and leaves 2 and 3 missing. A single value held
// before is dropped and counts as no elements.
LONG VariantFast::SetAt(ULONG index, const VariantFast& value)
{
    // Keeping the index below this limit also keeps index + 1 below from wrapping to 0.
    if (index >= static_cast<ULONG>(IArray<VariantFast>::MaxCount))
        return E_INVALIDARG;
    const LVariantContents* old = mContents.Get();
    const ULONG count = old != nullptr && !old->mValue && old->mElements ? old->mElements->GetCount() : 0;
    // The element contents never change, so the new array may share them with the old one.
    RCPtr<VariantContentsArray> elements(new VariantContentsArray(std::max(count, index + 1)));
    for (ULONG i = 0; i < count; ++i)
        *elements->GetAt(i) = *old->mElements->GetAt(i);
    *elements->GetAt(index) = value.mContents;
    SetContents(ArrayContents(elements));
    return S_OK;
}

// Unlike SetAt, this refuses a handle that holds a single value. An empty handle becomes an array,
// even when nothing is added.
LONG VariantFast::AppendItems(const IConstIterable<VariantFast>& items)
{
    const LVariantContents* old = mContents.Get();
    if (old != nullptr && old->mValue)
        return E_INVALIDARG;
    const ULONG count = old != nullptr && old->mElements ? old->mElements->GetCount() : 0;
    const ULONG added = items.GetCount();
    // The room left is compared instead of the sum, which could wrap around in 32 bits.
    if (added > static_cast<ULONG>(IArray<VariantFast>::MaxCount) - count)
        return E_INVALIDARG;
    RCPtr<VariantContentsArray> elements(new VariantContentsArray(count + added));
    for (ULONG i = 0; i < count; ++i)
        *elements->GetAt(i) = *old->mElements->GetAt(i);
    ULONG i = count;
    // An empty item takes up a slot but leaves it missing, so indexes still match the order of the
    // items.
    for (auto item = items.Begin(); item != items.End(); ++item)
        *elements->GetAt(i++) = item->mContents;
    SetContents(ArrayContents(elements));
    // The answer is the index of the last element: 3 elements plus 2 added give 4. Adding none
    // answers 1.
    return added == 0 ? 1 : static_cast<LONG>(count + added - 1);
}

namespace
{
// Element index of an array found nesting levels below the value a walk started from; missing
// past the limit the record reader keeps, so that no walk over a value runs the stack out.
const LVariantContents* NestedElement(const LVariantContents* array, ULONG index, unsigned nesting)
{
    if (nesting > VariantRecord::MaxNesting)
        return nullptr;
    return array->mElements->GetAt(index)->Get();
}

bool ContentsEqual(const LVariantContents* a, const LVariantContents* b, unsigned nesting)
{
    // The same contents need no reading, and two missing elements count as equal.
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr)
        return false;
    // A single value never equals an array, whatever either holds; two single values are left to
    // VariantBase::Equals.
    if (a->mValue || b->mValue)
    {
        if (!a->mValue || !b->mValue)
            return false;
        return a->mValue.Get() == b->mValue.Get() || static_cast<const VariantBase&>(*a->mValue)
                                                         .Equals(static_cast<const VariantBase&>(*b->mValue));
    }
    if (a->mElements.Get() == b->mElements.Get())
        return true;
    // Contents without an element array count as having 0 elements and so equal an array of length
    // 0.
    const ULONG n = a->mElements ? a->mElements->GetCount() : 0;
    const ULONG m = b->mElements ? b->mElements->GetCount() : 0;
    if (n != m)
        return false;
    for (ULONG i = 0; i < n; ++i)
        if (!ContentsEqual(NestedElement(a, i, nesting + 1), NestedElement(b, i, nesting + 1), nesting + 1))
            return false;
    return true;
}

// Gives the order missing, then single values, then arrays: an empty handle is below Int32 7, and
// that is below an array without elements. Two single values are ordered by VariantEx::Compare.
LONG CompareContents(const LVariantContents* a, const LVariantContents* b, unsigned nesting)
{
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    const bool aArray = !a->mValue;
    const bool bArray = !b->mValue;
    if (!aArray && !bArray)
        return static_cast<const VariantEx&>(*a->mValue).Compare(static_cast<const VariantEx&>(*b->mValue));
    if (aArray != bArray)
        return aArray ? 1 : -1;
    const ULONG n = a->mElements ? a->mElements->GetCount() : 0;
    const ULONG m = b->mElements ? b->mElements->GetCount() : 0;
    // As in VariantEx, the shorter array comes first and elements are looked at when the counts
    // agree. This check also keeps the index in range for both arrays in the loop.
    if (n != m)
        return n < m ? -1 : 1;
    for (ULONG i = 0; i < n; ++i)
        if (const LONG order = CompareContents(NestedElement(a, i, nesting + 1),
                                               NestedElement(b, i, nesting + 1), nesting + 1))
            return order;
    return 0;
}
} // namespace

bool VariantFast::Equals(const VariantFast& other) const
{
    return ContentsEqual(mContents.Get(), other.mContents.Get(), 0);
}

LONG VariantFast::Compare(const VariantFast& other) const
{
    return CompareContents(mContents.Get(), other.mContents.Get(), 0);
}

bool VariantFast::IsNegative() const
{
    // UInt64 is left out because a value with its top bit set would look negative when read as a
    // signed 64-bit number.
    return IsNumeric() && GetType() != UInt64 && GetInt64() < 0;
}

// Writes the value into any IVariant through the setter matching its type, so the type survives
// whatever class the target is. An empty handle clears the target.
void VariantFast::AssignTo(IVariant& target) const
{
    if (&target == this)
        return;
    switch (GetType())
    {
    case Bool:
        target.SetBool(GetBool());
        break;
    case Int8:
        target.SetInt8(GetInt8());
        break;
    case UInt8:
        target.SetUInt8(GetUInt8());
        break;
    case Int16:
        target.SetInt16(GetInt16());
        break;
    case UInt16:
        target.SetUInt16(GetUInt16());
        break;
    case Int32:
        target.SetInt32(GetInt32());
        break;
    case UInt32:
        target.SetUInt32(GetUInt32());
        break;
    case Float:
        target.SetFloat(GetFloat());
        break;
    case Double:
        target.SetDouble(GetDouble());
        break;
    case Int64:
        target.SetInt64(GetInt64());
        break;
    case UInt64:
        target.SetUInt64(GetUInt64());
        break;
    case VariantType::Buffer:
    {
        ULONG size = 0;
        const void* bytes = GetData(size);
        target.SetBuffer(bytes, size);
        break;
    }
    case VariantType::String:
        target.SetString(GetString());
        break;
    case VariantType::Array:
    {
        // The elements are first written into VariantEx objects, with inner arrays handled by the
        // same recursion. The array gets its full count before pointers into it are taken, and
        // both lists last until SetArrayOf has returned.
        const ULONG count = GetCount();
        QV::Array<VariantEx> elements;
        elements.SetCount(count);
        std::vector<const IVariant*> pointers(count);
        for (ULONG i = 0; i < count; ++i)
        {
            // For a missing element, GetAt returns an empty handle, which clears the target; the
            // count and the positions are kept.
            GetAt(i).AssignTo(*elements.GetAt(i));
            pointers[i] = elements.GetAt(i);
        }
        target.SetArrayOf(pointers.data(), count);
        break;
    }
    default:
        target.Clear();
        break;
    }
}

// The record layout belongs to VariantBase, so the whole value is first flattened into one. That
// work is repeated on each call, here and in Serialize.
ULONG VariantFast::GetSerializedSize() const
{
    VariantBase temporary;
    AssignTo(temporary);
    return temporary.GetSerializedSize();
}

LONG VariantFast::Serialize(void* out, ULONG capacity) const
{
    VariantBase temporary;
    AssignTo(temporary);
    return temporary.Serialize(out, capacity);
}

// Checks the whole record, nested ones included, before anything is built, because AssignBase then
// unpacks the elements at once. On failure the handle keeps its previous value.
HRESULT VariantFast::Deserialize(const void* record, ULONG available)
{
    if (!VariantRecord::IsWellFormed(record, available))
        return E_FAIL;
    VariantBase temporary;
    const HRESULT result = temporary.Deserialize(record, available);
    if (FAILED(result))
        return result;
    AssignBase(temporary);
    return result;
}

LONG VariantFast::SerializeTo(IBufferRCPtr& buffer, ULONG offset) const
{
    // Flattened once here: SerializeIntoBuffer asks for the size and then the bytes, and given
    // this handle directly it would rebuild the value for each.
    VariantEx temporary;
    AssignTo(temporary);
    return SerializeIntoBuffer(temporary, buffer, offset);
}

// Copies part of an array into out. A start at or past the end empties out and returns 1, as do an
// empty handle and a single value, whose count is 0; otherwise the result is 0.
LONG VariantFast::GetRange(IArray<VariantFast>& out, ULONG start, ULONG count) const
{
    const ULONG total = GetCount();
    if (start >= total)
    {
        out.SetCount(0);
        return 1;
    }
    const ULONG remaining = total - start;
    // A count that is negative when read as signed means all the rest. With 5 elements and start
    // 3, counts of 10 and 0xFFFFFFFF both give 2, and a count of 1 gives 1.
    const ULONG wanted = static_cast<LONG>(count) < 0 || count > remaining ? remaining : count;
    out.SetCount(wanted);
    // An array of fixed count may hold fewer.
    const ULONG taken = std::min(wanted, out.GetCount());
    for (ULONG i = 0; i < taken; ++i)
        GetAt(start + i, *out.GetAt(i));
    return 0;
}
} // namespace QV
