/*
 * Implements one string class for two unit types, WCHAR and char, each able to convert from the
 * other. Strings share a reference-counted buffer; operations such as Assign and Insert build a
 * new buffer and swap it in, so other holders keep their text. Lock gives the caller a private,
 * unshareable buffer to write to, and Unlock trims it to its text and makes it shareable again.
 * While a string is locked its length is found by searching for the terminator; otherwise it
 * follows from the buffer's size, which must therefore be the text plus one unit.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include "Device/ZEDidivuriv/ObjectBase/Locks.h"
#include "Device/ZEDidivuriv/Utilities/Storage/StringArray.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace QV
{
namespace
{
// Longest storage of a string, in units with its terminator: lengths stay within int.
constexpr std::uint64_t MaxUnits = 0x7FFFFFFF;

// Takes the count in 64 bits, so that callers can add a terminator or multiply before the check.
// The largest count accepted, 0x7FFFFFFF, makes 0xFFFFFFFE bytes with two-byte units, just inside
// 32 bits.
template <class C> ULONG BytesFor(std::uint64_t units)
{
    if (units > MaxUnits)
        ThrowBufferBadAlloc();
    return static_cast<ULONG>(units * sizeof(C));
}

// The limit is tested before the unit is read, so text[limit] is not touched and counted text
// needs no terminator. Null counts as length 0.
template <class C> std::size_t BoundedLength(const C* text, std::size_t limit)
{
    std::size_t n = 0;
    if (text != nullptr)
        while (n < limit && text[n] != 0)
            ++n;
    return n;
}

// A negative maximum means no limit, while 0 stays a real limit of nothing.
std::size_t Limit(int maxLength)
{
    return maxLength < 0 ? SIZE_MAX : static_cast<std::size_t>(maxLength);
}

template <class C> bool Contains(const C* set, std::size_t setLength, C unit)
{
    return std::find(set, set + setLength, unit) != set + setLength;
}

template <class C> bool IsTrimmedSpace(C unit)
{
    return unit == C(' ') || unit == C('\t') || unit == C('\r') || unit == C('\n');
}

// A format literal in either unit type.
template <class C, std::size_t N> struct Literal
{
    C units[N];
    // N includes the terminator, so a four-character text needs Literal<C, 5>. Units are cast one
    // by one, which suits ASCII text.
    constexpr Literal(const char (&text)[N])
    {
        for (std::size_t i = 0; i < N; ++i)
            units[i] = static_cast<C>(text[i]);
    }
};

// One per form: formatting shares it, so it is taken under its lock. Never destroyed, since
// formatting may run from static destructors.
template <class C> struct ScratchArea
{
    FastMutex mutex;
    C area[MaxFormattedLength + 1];
};

template <class C> ScratchArea<C>& GetScratchArea()
{
    static ScratchArea<C>* const scratch = new ScratchArea<C>();
    return *scratch;
}

constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char HexDigits[] = "0123456789ABCDEF";
} // namespace

// ---- Construction ---------------------------------------------------------------------------

template <class C, class O> StringT<C, O>::StringT() : mIBufferRCPtr(GetEmpty().mIBufferRCPtr) {}

// A locked buffer is not shared, since its owner may still write to it; its text is copied
// instead. ShareEmpty comes first because Assign asks whether this string is locked.
template <class C, class O> StringT<C, O>::StringT(const StringT& other)
{
    if (!other.IsLocked())
        mIBufferRCPtr = other.mIBufferRCPtr;
    else
    {
        ShareEmpty();
        Assign(other.GetBuffer(), other.GetLength());
    }
}

// Zero gives the empty string, a lone terminator. Otherwise the second unit keeps what
// CreateLIBuffer put there, and it has to be zero for the string to end.
template <class C, class O> StringT<C, O>::StringT(C unit)
{
    CreateLIBuffer(mIBufferRCPtr, unit != 0 ? 2 * sizeof(C) : sizeof(C), 0, true);
    Data()[0] = unit;
}

template <class C, class O> StringT<C, O>::StringT(const C* text) : StringT()
{
    Assign(text, NoLengthLimit);
}

template <class C, class O> StringT<C, O>::StringT(const O* text) : StringT()
{
    if constexpr (IsWide)
        Assign(text, -1);
    else
        AssignWide(text, -1);
}

template <class C, class O> StringT<C, O>::StringT(const OtherString& other) : StringT()
{
    if constexpr (IsWide)
        AssignUtf8(other.GetBuffer(), static_cast<std::size_t>(other.GetLength()));
    else
        AssignWide(other.GetBuffer(), other.GetLength());
}

template <class C, class O> StringT<C, O>::StringT(const IBufferRCPtr& buffer) requires(!IsWide)
{
    if (!buffer)
    {
        ShareEmpty();
        return;
    }
    // Taking the reference copies an unshareable buffer (the unshare rule).
    mIBufferRCPtr = buffer;
    // The bytes need no terminator: the search is bounded by the buffer's size. Two bytes "ab"
    // grow to three, and a longer buffer with a zero after "ab" shrinks to three.
    const ULONG size = mIBufferRCPtr->GetSize();
    const char* bytes = static_cast<const char*>(mIBufferRCPtr->GetData());
    const std::size_t length = BoundedLength(bytes, size);
    mIBufferRCPtr->Resize(BytesFor<C>(length + 1));
    // Data() is asked again because Resize may have moved the storage that bytes points to.
    Data()[length] = 0;
}

template <class C, class O> StringT<C, O>::StringT(LONG value, int width) : StringT(FromInt(value, width)) {}

template <class C, class O>
StringT<C, O>::StringT(ULONG value, int width) : StringT(FromUnsigned(value, width))
{
}

template <class C, class O>
StringT<C, O>::StringT(double value, int precision) : StringT(FromDouble(value, precision))
{
}

template <class C, class O> StringT<C, O>::~StringT() = default;

// Built through the single-unit constructor: the default constructor calls this function and would
// re-enter the static's initialisation.
template <class C, class O> const StringT<C, O>& StringT<C, O>::GetEmpty()
{
    // Never destroyed: strings in static objects may still reach for it during exit.
    static const StringT* const empty = new StringT(C(0));
    return *empty;
}

// ---- Assignment -----------------------------------------------------------------------------

template <class C, class O> StringT<C, O>& StringT<C, O>::operator=(const StringT& other)
{
    // Sharing needs both sides unlocked. A locked target keeps its storage and takes as much of
    // the text as fits; a locked source is copied.
    if (!IsLocked() && !other.IsLocked())
        mIBufferRCPtr = other.mIBufferRCPtr;
    else
        Assign(other.GetBuffer(), other.GetLength());
    return *this;
}

template <class C, class O> void StringT<C, O>::ShareEmpty()
{
    mIBufferRCPtr = GetEmpty().mIBufferRCPtr;
}

// Swaps in a private buffer of length + 1 units, whatever was held before. text may be null when
// length is 0, and it may point into this string's own buffer. The last unit is not written here,
// so it has to come zeroed from CreateLIBuffer.
template <class C, class O> void StringT<C, O>::Adopt(const C* text, std::size_t length)
{
    IBufferRCPtr fresh;
    CreateLIBuffer(fresh, BytesFor<C>(std::uint64_t{length} + 1), 0, true);
    if (length > 0)
        std::memcpy(fresh->GetData(), text, length * sizeof(C));
    // The old buffer goes only now: text may lie in it.
    mIBufferRCPtr = fresh;
}

template <class C, class O> HRESULT StringT<C, O>::Assign(const C* text, int maxLength)
{
    // A counted range is never read past its count, not even its first unit.
    if (text == nullptr || maxLength == 0 || text[0] == 0)
    {
        if (IsLocked())
        {
            if (Units() > 0)
                Data()[0] = 0;
        }
        else
            ShareEmpty();
        return S_OK;
    }
    // Unlocked, the text goes into a new buffer. Locked, it is written in place and cut to fit:
    // five units into storage of four leave room for three, then the terminator, and the result is
    // S_FALSE.
    std::size_t length = BoundedLength(text, Limit(maxLength));
    if (!IsLocked())
    {
        Adopt(text, length);
        return S_OK;
    }
    // The caller may hold the locked storage's address: it is never moved from under it.
    const std::size_t room = Units() > 0 ? Units() - 1 : 0;
    HRESULT result = S_OK;
    if (length > room)
    {
        length = room;
        result = S_FALSE;
    }
    // Storage without a single unit has no room even for the terminator.
    if (Units() > 0)
    {
        // memmove, because text may lie inside the locked storage itself.
        std::memmove(Data(), text, length * sizeof(C));
        Data()[length] = 0;
    }
    return result;
}

template <class C, class O> HRESULT StringT<C, O>::Assign(const char* text, int length) requires IsWide
{
    if (text == nullptr || length == 0 || text[0] == 0)
    {
        ShareEmpty();
        return S_OK;
    }
    // With a negative length the terminator is converted too; the search for zero in AssignUtf8
    // then leaves it out of the length.
    const std::size_t n = length < 0 ? std::strlen(text) + 1 : static_cast<std::size_t>(length);
    return AssignUtf8(text, n);
}

// Replaces the buffer even if the string is locked, which ends the lock. AssignNarrow is the route
// that keeps locked storage in place.
template <class C, class O>
HRESULT StringT<C, O>::AssignUtf8(const char* text, std::size_t length) requires IsWide
{
    if (text == nullptr || length == 0 || text[0] == 0)
    {
        ShareEmpty();
        return S_OK;
    }
    IBufferRCPtr fresh;
    // UTF-16 needs no more units than UTF-8 has bytes: one byte makes one unit, and four bytes
    // make a surrogate pair. The surplus is trimmed after the conversion.
    CreateLIBuffer(fresh, BytesFor<C>(std::uint64_t{length} + 1), 0, true);
    WCHAR* const units = static_cast<WCHAR*>(fresh->GetData());
    const char* source = text;
    WCHAR* target = units;
    const ConversionResult result =
        ConvertUTF8ToUTF16(&source, text + length, &target, units + length + 1, ConversionFlags::Lenient);
    // Gives the search below an end even if the conversion filled all the units before it.
    units[length] = 0;
    const std::size_t converted = BoundedLength(units, length);
    fresh->Resize(BytesFor<C>(converted + 1));
    mIBufferRCPtr = fresh;
    // A failed conversion still leaves its converted part in the string; the caller learns of it
    // from E_FAIL.
    return result == ConversionResult::OK ? S_OK : E_FAIL;
}

template <class C, class O> HRESULT StringT<C, O>::AssignWide(const WCHAR* text, int length) requires(!IsWide)
{
    if (text == nullptr || length == 0 || text[0] == 0)
    {
        ShareEmpty();
        return S_OK;
    }
    const std::size_t n = length < 0 ? BoundedLength(text, SIZE_MAX) + 1 : static_cast<std::size_t>(length);
    IBufferRCPtr fresh;
    // Four bytes a unit is enough: a single unit takes at most three, and a surrogate pair takes
    // four for its two units. The product is formed in 64 bits so that BytesFor sees an excessive
    // size instead of a wrapped one.
    CreateLIBuffer(fresh, BytesFor<C>(std::uint64_t{n} * 4 + 1), 0, true);
    char* const bytes = static_cast<char*>(fresh->GetData());
    const WCHAR* source = text;
    char* target = bytes;
    const ConversionResult result =
        ConvertUTF16ToUTF8(&source, text + n, &target, bytes + n * 4, ConversionFlags::Lenient);
    bytes[n * 4] = 0;
    const std::size_t converted = BoundedLength(bytes, n * 4);
    fresh->Resize(BytesFor<C>(converted + 1));
    mIBufferRCPtr = fresh;
    return result == ConversionResult::OK ? S_OK : E_FAIL;
}

template <class C, class O> void StringT<C, O>::AssignNarrow(const char* text, int maxLength) requires IsWide
{
    // A counted range is never read past its count, not even its first unit.
    if (text == nullptr || maxLength == 0 || text[0] == 0)
    {
        Assign(static_cast<const C*>(nullptr), 0);
        return;
    }
    const std::size_t n = BoundedLength(text, Limit(maxLength));
    if (!IsLocked())
    {
        AssignUtf8(text, n);
        return;
    }
    // Converting into a temporary and then assigning units keeps the address that Lock returned
    // valid. Text that does not fit is cut.
    StringT converted;
    converted.AssignUtf8(text, n);
    Assign(converted.GetBuffer(), converted.GetLength());
}

// ---- Queries --------------------------------------------------------------------------------

template <class C, class O> int StringT<C, O>::GetLength() const
{
    // Unlocked, the size answers at once: four units are a length of 3. Locked, the caller may
    // have written a shorter text than the storage holds, so the terminator is searched for, but
    // not beyond the storage.
    const ULONG units = Units();
    if (!IsLocked())
        return units > 0 ? static_cast<int>(units - 1) : 0;
    return static_cast<int>(BoundedLength(Data(), units));
}

template <class C, class O> const C* StringT<C, O>::GetBuffer() const
{
    return Data();
}

template <class C, class O> bool StringT<C, O>::IsEmpty() const
{
    return Units() == 0 || Data()[0] == 0;
}

template <class C, class O> bool StringT<C, O>::operator==(const C* text) const
{
    const int length = GetLength();
    if (text == nullptr || text[0] == 0)
        return length == 0;
    const C* units = Data();
    // With no zero inside this string, a shorter text fails at its own terminator and is not read
    // past it: "abc" against "ab" compares c with 0 at index 2.
    for (int i = 0; i < length; ++i)
        if (text[i] != units[i])
            return false;
    // The common part is equal, so the strings match if text ends here as well.
    return text[length] == 0;
}

template <class C, class O> bool StringT<C, O>::operator==(const StringT& other) const
{
    if (mIBufferRCPtr.Get() == other.mIBufferRCPtr.Get())
        return true;
    const int length = GetLength();
    return length == other.GetLength() &&
           std::memcmp(Data(), other.Data(), static_cast<std::size_t>(length) * sizeof(C)) == 0;
}

template <class C, class O> bool StringT<C, O>::operator<(const StringT& other) const
{
    if (mIBufferRCPtr.Get() == other.mIBufferRCPtr.Get())
        return false;
    using Code = std::make_unsigned_t<C>;
    const C* a = Data();
    const C* b = other.Data();
    // Units are compared as unsigned, so a char from 0x80 up sorts after ASCII even where char is
    // signed.
    return std::lexicographical_compare(a, a + GetLength(), b, b + other.GetLength(),
                                        [](C x, C y) { return static_cast<Code>(x) < static_cast<Code>(y); });
}

// Empty text is found at 0, as basic_string_view defines it, also in an empty string.
template <class C, class O> int StringT<C, O>::Find(const StringT& text) const
{
    const std::basic_string_view<C> self(Data(), static_cast<std::size_t>(GetLength()));
    const auto at =
        self.find(std::basic_string_view<C>(text.Data(), static_cast<std::size_t>(text.GetLength())));
    return at == std::basic_string_view<C>::npos ? -1 : static_cast<int>(at);
}

template <class C, class O> int StringT<C, O>::FindOneOf(const StringT& set, int start) const
{
    const int length = GetLength();
    if (start < 0 || start >= length)
        return -1;
    const C* units = Data();
    const C* setUnits = set.Data();
    const auto setLength = static_cast<std::size_t>(set.GetLength());
    for (int i = start; i < length; ++i)
        if (Contains(setUnits, setLength, units[i]))
            return i;
    return -1;
}

// ---- Substrings and changes -----------------------------------------------------------------

template <class C, class O> StringT<C, O> StringT<C, O>::Mid(int start, int count) const
{
    // A negative start counts from the end: on "abcdef", Mid(-2, 1) starts at 4 and gives "e". If
    // it reaches back before the string, a non-negative count loses that part: Mid(-8, 3) has
    // start -2, count 1, and gives "a". A negative count means all the rest.
    const int length = GetLength();
    if (start < 0)
    {
        start += length;
        if (start < 0)
        {
            // A window that ends before the string begins holds nothing.
            if (count >= 0)
            {
                count += start;
                if (count <= 0)
                    return StringT();
            }
            start = 0;
        }
    }
    if (start >= length || count == 0)
        return StringT();
    // Compared by subtraction, since start + count could overflow int.
    if (count < 0 || count > length - start)
        count = length - start;
    StringT result;
    result.Adopt(Data() + start, static_cast<std::size_t>(count));
    return result;
}

template <class C, class O> StringT<C, O> StringT<C, O>::Mid(int start) const
{
    return Mid(start, -1);
}

template <class C, class O> StringT<C, O>& StringT<C, O>::operator+=(const StringT& other)
{
    const int added = other.GetLength();
    if (added == 0)
        return *this;
    const int length = GetLength();
    // Summed in 64 bits, because two int lengths and a terminator can exceed int.
    const std::uint64_t total = std::uint64_t(length) + std::uint64_t(added) + 1;
    if (IsLocked())
    {
        const bool self = other.mIBufferRCPtr.Get() == mIBufferRCPtr.Get();
        // The string stays locked, but its storage may move, so an address obtained from Lock
        // earlier must not be used after an append.
        mIBufferRCPtr->Resize(BytesFor<C>(total));
        C* units = Data();
        units[total - 1] = 0;
        std::memmove(units + length, self ? units : other.Data(),
                     static_cast<std::size_t>(added) * sizeof(C));
        return *this;
    }
    // Has to come before the cast below, which would otherwise narrow too large a total.
    if (total > MaxUnits)
        ThrowBufferBadAlloc();
    // Lock gives this string a grown buffer of its own. The buffers are compared afterwards: if
    // other merely shared the old one, it still has it and remains the source.
    C* units = Lock(static_cast<int>(total));
    // Appending a string to itself reads from the storage just grown.
    const C* source = other.mIBufferRCPtr.Get() == mIBufferRCPtr.Get() ? units : other.Data();
    std::memmove(units + length, source, static_cast<std::size_t>(added) * sizeof(C));
    // Unlock measures up to the first zero. For "ab" plus "cd" the total is 5, Lock put the zero
    // in unit 4, and the length comes out as 4.
    Unlock();
    return *this;
}

template <class C, class O> StringT<C, O> StringT<C, O>::operator+(const StringT& other) const
{
    // The copy may share this string's buffer; the append then gives result its own, so this
    // string does not change.
    StringT result(*this);
    result += other;
    return result;
}

template <class C, class O> HRESULT StringT<C, O>::Insert(unsigned index, const StringT& text)
{
    const auto length = static_cast<unsigned>(GetLength());
    if (index > length)
        return E_INVALIDARG;
    // The short way is for unlocked strings: += would leave a locked one locked, while the path
    // below ends the lock.
    if (index == length && !IsLocked())
    {
        *this += text;
        return S_OK;
    }
    // The result is complete before the buffer is replaced, so text may be this string, and an
    // exception leaves it unchanged. "XY" at index 2 of "abcd" joins "ab", "XY" and "cd".
    StringT result;
    if (index == length)
        result = *this + text;
    else if (index == 0)
        result = text + *this;
    else
        result = Mid(0, static_cast<int>(index)) + text + Mid(static_cast<int>(index));
    // Replacing the buffer ends a lock.
    mIBufferRCPtr = result.mIBufferRCPtr;
    return S_OK;
}

template <class C, class O> HRESULT StringT<C, O>::Insert(unsigned index, const C* text, unsigned maxCount)
{
    if (index > static_cast<unsigned>(GetLength()))
        return E_INVALIDARG;
    // A maxCount of NoLengthLimit or more reads up to the terminator.
    const std::size_t limit = maxCount < static_cast<unsigned>(NoLengthLimit) ? maxCount : SIZE_MAX;
    StringT piece;
    // Null or empty text leaves piece empty, so the call succeeds without changing the text.
    const std::size_t n = BoundedLength(text, limit);
    if (n > 0)
        piece.Adopt(text, n);
    return Insert(index, piece);
}

template <class C, class O>
HRESULT StringT<C, O>::Insert(unsigned index, const char* text, int maxLength) requires IsWide
{
    if (index > static_cast<unsigned>(GetLength()))
        return E_INVALIDARG;
    const std::size_t limit = maxLength < 0 || maxLength >= NoLengthLimit ? SIZE_MAX : Limit(maxLength);
    StringT piece;
    piece.AssignUtf8(text, BoundedLength(text, limit));
    return Insert(index, piece);
}

template <class C, class O> bool StringT<C, O>::Delete(unsigned position, unsigned count)
{
    const auto length = static_cast<unsigned>(GetLength());
    // The first test keeps length - position from wrapping, and the subtraction avoids overflow in
    // position + count. A count past the end is refused, not shortened: on "abcd", position 1 and
    // count 2 leave "ad", but position 3 and count 2 return false.
    if (position >= length || count > length - position)
        return false;
    *this = Mid(0, static_cast<int>(position)) + Mid(static_cast<int>(position + count));
    return true;
}

// Changes a private copy and leaves units outside first to last alone. For lower case the shift is
// 32, so B (66) becomes b (98).
template <class C, class O> StringT<C, O> StringT<C, O>::ShiftedLetters(C first, C last, int shift) const
{
    StringT result;
    const int length = GetLength();
    if (length == 0)
        return result;
    result.Adopt(Data(), static_cast<std::size_t>(length));
    C* units = result.Data();
    for (int i = 0; i < length; ++i)
        if (units[i] >= first && units[i] <= last)
            units[i] = static_cast<C>(units[i] + shift);
    return result;
}

// The C library's mappings in the default locale, which the panel never changes.
template <class C, class O> StringT<C, O> StringT<C, O>::ToLower() const
{
    return ShiftedLetters(C('A'), C('Z'), 'a' - 'A');
}

template <class C, class O> StringT<C, O> StringT<C, O>::ToUpper() const
{
    return ShiftedLetters(C('a'), C('z'), -('a' - 'A'));
}

template <class C, class O> StringT<O, C> StringT<C, O>::ToNarrow() const requires IsWide
{
    OtherString result;
    result.AssignWide(Data(), GetLength());
    return result;
}

template <class C, class O> StringT<C, O>& StringT<C, O>::ReplaceChars(const C* set, C replacement)
{
    const int length = GetLength();
    // A zero replacement is refused, as it would put a terminator into the middle of the text.
    if (replacement == 0 || set == nullptr || length == 0)
        return *this;
    const std::size_t setLength = BoundedLength(set, SIZE_MAX);
    // The changes go into a copy, so set may point into this string's own buffer and still be read
    // unchanged throughout.
    StringT copy;
    copy.Adopt(Data(), static_cast<std::size_t>(length));
    C* units = copy.Data();
    for (int i = 0; i < length; ++i)
        if (Contains(set, setLength, units[i]))
            units[i] = replacement;
    *this = copy;
    return *this;
}

template <class C, class O> int StringT<C, O>::RemoveAll(C unit)
{
    const int length = GetLength();
    if (unit == 0 || length == 0)
        return 0;
    const C* units = Data();
    int kept = 0;
    std::vector<C> copy(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        if (units[i] != unit)
            copy[static_cast<std::size_t>(kept++)] = units[i];
    // Nothing was removed, so the current buffer stays as it is, shared or not.
    if (kept == length)
        return 0;
    StringT result;
    result.Adopt(copy.data(), static_cast<std::size_t>(kept));
    *this = result;
    // The number of units removed: taking the dashes from "a-b-c" keeps 3 of 5 and returns 2.
    return length - kept;
}

// Leaves the first token in this string and returns the rest. Leading delimiters are skipped, but
// only one is dropped after the token: ",,ab,,cd" split at "," becomes "ab" and returns ",cd". To
// go on, the caller tokenizes the returned string.
template <class C, class O> StringT<C, O> StringT<C, O>::Tokenize(const StringT& delimiters)
{
    const int length = GetLength();
    const C* units = Data();
    const C* set = delimiters.Data();
    const auto setLength = static_cast<std::size_t>(delimiters.GetLength());
    int first = 0;
    while (first < length && Contains(set, setLength, units[first]))
        ++first;
    int end = first;
    while (end < length && !Contains(set, setLength, units[end]))
        ++end;
    // Both pieces are taken before this string is overwritten, since Mid reads its present text.
    StringT rest = end < length ? Mid(end + 1) : StringT();
    StringT token = Mid(first, end - first);
    *this = token;
    return rest;
}

// Empty parts between delimiters are kept: "a,,b," gives "a", "" and "b", with a last "" if
// keepTrailingEmpty is set. Without a delimiter the whole string is the one part, even when it is
// empty.
template <class C, class O>
int StringT<C, O>::Split(StringArrayT<C, O>& parts, const StringT& delimiters, bool keepTrailingEmpty) const
{
    const int length = GetLength();
    const C* units = Data();
    const C* set = delimiters.Data();
    const auto setLength = static_cast<std::size_t>(delimiters.GetLength());
    parts.SetCount(0);
    if (FindOneOf(delimiters, 0) < 0)
    {
        parts.Add(*this);
        return static_cast<int>(parts.GetCount());
    }
    int start = 0;
    for (int i = 0; i < length; ++i)
        if (Contains(set, setLength, units[i]))
        {
            parts.Add(Mid(start, i - start));
            start = i + 1;
        }
    if (start < length || keepTrailingEmpty)
        parts.Add(Mid(start));
    return static_cast<int>(parts.GetCount());
}

template <class C, class O>
StringArrayT<C, O> StringT<C, O>::SplitToArray(const StringT& delimiters, bool keepTrailingEmpty) const
{
    StringArrayT<C, O> parts;
    Split(parts, delimiters, keepTrailingEmpty);
    return parts;
}

template <class C, class O>
int StringT<C, O>::ReplaceText(const StringT& find, const StringT& replacement, int maxCount)
{
    // An empty pattern or an empty replacement changes nothing; Delete and RemoveAll are the calls
    // that take text out.
    if (maxCount == 0 || find.IsEmpty() || replacement.IsEmpty())
        return 0;
    const std::basic_string_view<C> pattern(find.Data(), static_cast<std::size_t>(find.GetLength()));
    const std::basic_string_view<C> inserted(replacement.Data(), static_cast<std::size_t>(replacement.GetLength()));
    // The work is done on a copy, so the views stay valid even if find or replacement is this same
    // string.
    std::basic_string<C> text(Data(), static_cast<std::size_t>(GetLength()));
    int count = 0;
    // The search resumes behind the inserted text, so a replacement that contains the pattern is
    // not replaced again: "a" to "aa" turns "aba" into "aabaa" with a count of 2. A negative
    // maxCount sets no limit.
    for (std::size_t at = text.find(pattern); at != std::basic_string<C>::npos && (maxCount < 0 || count < maxCount);
         at = text.find(pattern, at + inserted.size()))
    {
        text.replace(at, pattern.size(), inserted);
        ++count;
    }
    if (count > 0)
    {
        StringT result;
        result.Adopt(text.data(), text.size());
        *this = result;
    }
    return count;
}

template <class C, class O> bool StringT<C, O>::StartsWith(const StringT& prefix) const
{
    if (prefix.mIBufferRCPtr.Get() == mIBufferRCPtr.Get())
        return true;
    // An empty prefix matches, since a comparison of no units is true.
    const int length = prefix.GetLength();
    return length <= GetLength() && std::equal(prefix.Data(), prefix.Data() + length, Data());
}

template <class C, class O> StringT<C, O>& StringT<C, O>::AppendChar(C unit)
{
    // A zero unit would be a terminator, not text, so it is ignored.
    if (unit != 0)
        *this += StringT(unit);
    return *this;
}

template <class C, class O> StringT<C, O> StringT<C, O>::TrimLeft() const
{
    const int length = GetLength();
    const C* units = Data();
    int first = 0;
    while (first < length && IsTrimmedSpace(units[first]))
        ++first;
    if (first == length)
        return *this;
    return Mid(first);
}

template <class C, class O> StringT<C, O> StringT<C, O>::TrimRight(const StringT& set) const
{
    const int length = GetLength();
    const C* units = Data();
    const C* setUnits = set.Data();
    const auto setLength = static_cast<std::size_t>(set.GetLength());
    int end = length;
    while (end > 0 && Contains(setUnits, setLength, units[end - 1]))
        --end;
    if (end == length)
        return *this;
    // If all units belong to the set, end is 0 and Mid returns the empty string.
    return Mid(0, end);
}

template <class C, class O> StringT<C, O> StringT<C, O>::Trim() const
{
    static constexpr Literal<C, 5> whitespace(" \t\r\n");
    // Text of nothing but whitespace becomes empty in the TrimRight step.
    return TrimLeft().TrimRight(StringT(whitespace.units));
}

template <class C, class O> double StringT<C, O>::ToDouble() const
{
    // Every character that can belong to a number is ASCII; the number ends before anything else.
    const int length = GetLength();
    const C* units = Data();
    // strtod needs terminated char text, so the leading ASCII part is copied: 12.5 followed by a
    // degree sign is passed on as 12.5. Text that does not start with a number gives 0.
    std::string ascii;
    for (int i = 0; i < length && static_cast<std::make_unsigned_t<C>>(units[i]) < 0x80; ++i)
        ascii += static_cast<char>(units[i]);
    return std::strtod(ascii.c_str(), nullptr);
}

template <class C, class O> void StringT<C, O>::SetCharAt(int index, C unit)
{
    if (index < 0 || index >= GetLength())
        ThrowRuntimeErrorString(ErrorText(ErrorKind::RuntimeError));
    // A locked string is written in place and stays locked.
    if (IsLocked())
    {
        Data()[index] = unit;
        return;
    }
    // Lock(0) keeps the size but separates this string from others that share the buffer. Unlock
    // measures again, so writing a zero at index 2 of "abcd" leaves "ab".
    Lock(0)[index] = unit;
    Unlock();
}

// ---- Lock and Unlock ------------------------------------------------------------------------

template <class C, class O> C* StringT<C, O>::Lock(int n)
{
    // n counts units including the terminator, and 0 asks for room for the present text. A second
    // Lock before Unlock gets null, so locks do not nest. A smaller n cuts the text: Lock(4) on
    // "abcdef" leaves "abc".
    if (IsLocked() || n < 0)
        return nullptr;
    if (n == 0)
        n = GetLength() + 1;
    const ULONG bytes = BytesFor<C>(static_cast<std::uint64_t>(n));
    if (mIBufferRCPtr->GetRefCount() > 1)
    {
        // Other strings keep the shared buffer as it is.
        IBufferRCPtr copy;
        try
        {
            mIBufferRCPtr->Clone(copy, bytes, 0);
        }
        catch (const std::bad_alloc&)
        {
            // A bad_alloc and a Clone that yields no buffer both end in the runtime error below,
            // with the string still on its old buffer.
            copy = nullptr;
        }
        if (!copy)
            ThrowRuntimeErrorString(ErrorText(ErrorKind::RuntimeError));
        mIBufferRCPtr = copy;
    }
    // Resized before it is marked, so that a failed resize leaves the string unlocked.
    mIBufferRCPtr->Resize(bytes);
    mIBufferRCPtr->SetUnshareable(true);
    C* units = Data();
    // The last unit is zero from the start, so a caller who fills all the others still has a
    // terminated string.
    units[n - 1] = 0;
    return units;
}

// Finds the length from what the caller wrote and gives back the surplus: after Lock(100) and
// writing "abc" with its terminator, 4 units remain. The address from Lock must not be used
// afterwards.
template <class C, class O> HRESULT StringT<C, O>::Unlock()
{
    if (!IsLocked())
        return S_FALSE;
    const int length = GetLength();
    if (length == 0)
    {
        // The locked buffer is dropped for the common empty one, so there is no mark to clear.
        ShareEmpty();
        return S_OK;
    }
    // Trimmed while still locked, so that a failed resize leaves the string as it was.
    mIBufferRCPtr->Resize(BytesFor<C>(std::uint64_t(length) + 1));
    Data()[length] = 0;
    mIBufferRCPtr->SetUnshareable(false);
    return S_OK;
}

// ---- Numbers and formatting -----------------------------------------------------------------

template <class C, class O> StringT<C, O> StringT<C, O>::FromInt(LONG value, int width)
{
    static constexpr Literal<C, 5> plain("%lld");
    static constexpr Literal<C, 7> padded("%0*lld");
    // %lld reads a long long, so the value is widened to exactly that type whatever the width of
    // LONG.
    const long long wide = value;
    // A negative width means no padding; otherwise zeros fill up to it, so 42 with width 5 is
    // 00042.
    return width < 0 ? Format(plain.units, wide) : Format(padded.units, width, wide);
}

template <class C, class O> StringT<C, O> StringT<C, O>::FromUnsigned(ULONG value, int width)
{
    static constexpr Literal<C, 5> plain("%llu");
    static constexpr Literal<C, 7> padded("%0*llu");
    const unsigned long long wide = value;
    return width < 0 ? Format(plain.units, wide) : Format(padded.units, width, wide);
}

template <class C, class O> StringT<C, O> StringT<C, O>::FromDouble(double value, int precision)
{
    static constexpr Literal<C, 4> plain("%Lf");
    static constexpr Literal<C, 6> fixed("%.*Lf");
    const long double wide = value;
    // A negative precision leaves the number of decimals to the plain form.
    return precision < 0 ? Format(plain.units, wide) : Format(fixed.units, precision, wide);
}

template <class C, class O>
FormatOutcome StringT<C, O>::FormatTo(StringT& out, const C* format, FormatArgs args)
{
    ScratchArea<C>& scratch = GetScratchArea<C>();
    // Held until the return, because the text is still copied out of the shared area after
    // formatting.
    FastMutex::ScopedLock lock(scratch.mutex);
    scratch.area[0] = 0;
    const FormatOutcome outcome = FormatInto(scratch.area, format, args);
    // out changes only after formatting has finished, so args may refer to its old text.
    if (outcome.length > 0)
        out.Adopt(scratch.area, outcome.length);
    else
        out.ShareEmpty();
    return outcome;
}

template <class C, class O> StringT<C, O> StringT<C, O>::FormatV(const C* format, FormatArgs args)
{
    StringT result;
    FormatTo(result, format, args);
    return result;
}

template <class C, class O> HRESULT StringT<C, O>::TryFormatV(StringT& out, const C* format, FormatArgs args)
{
    // Formats into a local string, so that out keeps its text when E_INVALIDARG is returned.
    // Truncated text is still delivered, with S_FALSE.
    StringT result;
    const FormatOutcome outcome = FormatTo(result, format, args);
    if (!outcome.matched)
        return E_INVALIDARG;
    out = result;
    return outcome.truncated ? S_FALSE : S_OK;
}

// Mode 0 writes two hexadecimal digits a byte, high half first; mode 1 writes Base64 with padding.
// Other modes, null and a zero count give the empty string.
template <class C, class O>
StringT<C, O> StringT<C, O>::FromBytes(int mode, const void* bytes, unsigned count) requires(!IsWide)
{
    StringT result;
    if (bytes == nullptr || count == 0 || (mode != 0 && mode != 1))
        return result;
    const auto* in = static_cast<const unsigned char*>(bytes);
    // Base64 turns each started group of three bytes into four characters: 4 bytes give (4 + 2) /
    // 3 * 4 = 8. The 64-bit sums keep a large count from wrapping.
    const std::uint64_t length = mode == 0 ? std::uint64_t{count} * 2 : (std::uint64_t{count} + 2) / 3 * 4;
    if (length + 1 > MaxUnits)
        ThrowBufferBadAlloc();
    C* out = result.Lock(static_cast<int>(length + 1));
    if (mode == 0)
    {
        for (unsigned i = 0; i < count; ++i)
        {
            *out++ = HexDigits[in[i] >> 4];
            *out++ = HexDigits[in[i] & 0x0F];
        }
    }
    else
    {
        unsigned i = 0;
        for (; i + 3 <= count; i += 3)
        {
            const std::uint32_t group =
                (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
            // Takes the 24 bits six at a time from the top: bytes 00 00 01 give AAAB.
            for (int shift = 18; shift >= 0; shift -= 6)
                *out++ = Base64Alphabet[(group >> shift) & 0x3F];
        }
        const unsigned left = count - i;
        if (left > 0)
        {
            // One byte left gives two characters and two equals signs, two bytes give three and
            // one. A lone FF becomes FF0000, whose top six-bit values 63 and 48 write /w==.
            std::uint32_t group = std::uint32_t{in[i]} << 16;
            if (left == 2)
                group |= std::uint32_t{in[i + 1]} << 8;
            *out++ = Base64Alphabet[(group >> 18) & 0x3F];
            *out++ = Base64Alphabet[(group >> 12) & 0x3F];
            *out++ = left == 2 ? Base64Alphabet[(group >> 6) & 0x3F] : '=';
            *out++ = '=';
        }
    }
    // The characters written contain no zero, so Unlock finds the full length at the terminator
    // that Lock placed.
    result.Unlock();
    return result;
}

// The member templates are defined in this source file, so these instantiations are what other
// sources link to; a further unit type would need its own line.
template class StringT<WCHAR, char>;
template class StringT<char, WCHAR>;

// ---- Free functions -------------------------------------------------------------------------

WideString IStringableToString(const ConstRCPtr<LRefCountedObject>& object)
{
    // A null reference gives the empty string, so callers need not test before they print an
    // object.
    if (!object)
        return WideString::GetEmpty();
    return object->ToString();
}

WideString StringToString(const WideString& text)
{
    return text;
}
} // namespace QV
