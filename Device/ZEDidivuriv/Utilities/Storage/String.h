// The framework's string, over one unit type: StringT<WCHAR, char> holds UTF-16 text (the
// platform's StringT<wchar_t, char>; WCHAR is its 16-bit unit) and StringT<char, WCHAR> holds
// bytes, as a rule UTF-8. The second argument names the other form's unit, into and from which
// the string converts. Copies share one counted buffer until one of them is written; Lock hands
// out exclusive, writable storage of a chosen size and Unlock takes it back.
//
// An unlocked string's buffer holds exactly its text and one zero unit, so its length is known
// without scanning; a locked string's text ends at the first zero unit of its storage.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/Buffer.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/StringFormat.h"
#include "Device/ZEDidivuriv/Utilities/Storage/UnicodeConversion.h"
#include "Platform/Win32/Win32Types.h"

#include <array>
#include <type_traits>

namespace QV
{
// A length argument of this value means the whole text.
inline constexpr int NoLengthLimit = 2147483646;

template <class C, class O> class StringArrayT;

template <class C, class O> class StringT
{
    static_assert((std::is_same_v<C, WCHAR> && std::is_same_v<O, char>) ||
                      (std::is_same_v<C, char> && std::is_same_v<O, WCHAR>),
                  "a UTF-16 and a byte form");

public:
    using Unit = C;
    using OtherString = StringT<O, C>;
    static constexpr bool IsWide = std::is_same_v<C, WCHAR>;

    // Shares the empty string of its form.
    StringT();
    // Shares the other's buffer, or copies the text of a locked one.
    StringT(const StringT& other);
    // A buffer of its own, also for a zero unit (then empty).
    explicit StringT(C unit);
    StringT(const C* text);
    // From the other form's text (UTF-8 into UTF-16, or UTF-16 into UTF-8), converted leniently.
    StringT(const O* text);
    explicit StringT(const OtherString& other);
    // Over a byte buffer, cut at its first zero byte: a shareable buffer is shared (and trimmed
    // for every holder), an unshareable one copied.
    explicit StringT(const IBufferRCPtr& buffer) requires(!IsWide);
    // Decimal text, zero-padded to width when width >= 0.
    StringT(LONG value, int width);
    StringT(ULONG value, int width);
    // Fixed-point text with precision decimals, six when precision < 0.
    StringT(double value, int precision);
    virtual ~StringT();

    // Takes the other's buffer when both are unlocked, else copies its text (in place when this
    // string is locked).
    StringT& operator=(const StringT& other);

    // At most maxLength units of text; a locked string keeps its storage, and a text that does
    // not fit it is cut to fit (S_FALSE).
    HRESULT Assign(const C* text, int maxLength = NoLengthLimit);
    // UTF-8 text of length bytes (negative: up to and including its terminator), into a new
    // buffer that ends any lock. E_FAIL when the conversion stopped early; the converted prefix stays.
    HRESULT Assign(const char* text, int length) requires IsWide;
    // The same from UTF-16 text of length units.
    HRESULT AssignWide(const WCHAR* text, int length) requires(!IsWide);
    // At most maxLength bytes of UTF-8 text; in place when locked, as Assign.
    void AssignNarrow(const char* text, int maxLength) requires IsWide;

    int GetLength() const;
    // Read-only: the buffer may be shared.
    const C* GetBuffer() const;
    bool IsEmpty() const;

    // A null or empty text equals an empty string; otherwise unit by unit, case-sensitive.
    bool operator==(const C* text) const;
    bool operator==(const StringT& other) const;
    // By unsigned code units; a prefix orders first; a string never orders before itself.
    bool operator<(const StringT& other) const;

    // Index of the first occurrence, -1 when there is none; an empty text is found at 0.
    int Find(const StringT& text) const;
    // Index of the first unit at or after start that occurs in set, or -1.
    int FindOneOf(const StringT& set, int start) const;

    // A negative start counts from the end; a negative count runs to the end.
    StringT Mid(int start, int count) const;
    StringT Mid(int start) const;

    // A locked string grows its own storage and stays locked; an unlocked one ends exact.
    StringT& operator+=(const StringT& other);
    StringT operator+(const StringT& other) const;
    // E_INVALIDARG, and no change, for an index past the end. The result is unlocked and exact.
    HRESULT Insert(unsigned index, const StringT& text);
    // At most maxCount units of the text (NoLengthLimit or more: all of it).
    HRESULT Insert(unsigned index, const C* text, unsigned maxCount);
    // The UTF-16 form of at most maxLength bytes of UTF-8 text.
    HRESULT Insert(unsigned index, const char* text, int maxLength) requires IsWide;
    // False, and no change, unless the range lies within the text.
    bool Delete(unsigned position, unsigned count);

    // Copies with the ASCII letters mapped; every other unit, UTF-8 bytes included, is kept.
    StringT ToLower() const;
    StringT ToUpper() const;
    OtherString ToNarrow() const requires IsWide;

    // Every unit that occurs in set becomes replacement; a replacement of 0 changes nothing.
    StringT& ReplaceChars(const C* set, C replacement);
    // Takes out every occurrence of the unit; answers how many went. A zero unit removes nothing.
    int RemoveAll(C unit);
    // This string becomes its first token (leading delimiters skipped); the result is the text
    // after the delimiter that ended it, which may begin with more delimiters.
    StringT Tokenize(const StringT& delimiters);
    // Cut at every unit that occurs in delimiters, left to right, into parts (emptied first): each
    // piece between delimiters, an empty one too; after the last delimiter the rest unless it is
    // empty, and then only with keepTrailingEmpty. A text without a delimiter is the one part.
    // Answers the number of parts. (Declared with StringArray.h.)
    int Split(StringArrayT<C, O>& parts, const StringT& delimiters, bool keepTrailingEmpty) const;
    StringArrayT<C, O> SplitToArray(const StringT& delimiters, bool keepTrailingEmpty) const;
    // Replaces occurrences of find, left to right, searching on after each inserted replacement,
    // until maxCount are replaced (-1: all); answers how many. 0, no change, for a maxCount of 0 or
    // an empty find or replacement.
    int ReplaceText(const StringT& find, const StringT& replacement, int maxCount);
    // True when the text begins with prefix (an empty prefix too), or both share one buffer.
    bool StartsWith(const StringT& prefix) const;
    // A zero unit appends nothing.
    StringT& AppendChar(C unit);
    // Without leading and trailing space, tab, carriage return and line feed.
    StringT Trim() const;
    // Without leading whitespace; a text of whitespace only comes back whole.
    StringT TrimLeft() const;
    StringT TrimRight(const StringT& set) const;
    // The leading decimal number (white space skipped first); 0 when there is none.
    double ToDouble() const;
    // Raises "Runtime Error" for an index outside the text; a zero unit ends the text there.
    void SetCharAt(int index, C unit);

    // Writable storage of n units (0: length + 1) whose last unit is zero, holding the text as
    // far as it fits; null when already locked or for a negative n.
    C* Lock(int n);
    // The text ends at the first zero unit; S_FALSE when the string was not locked.
    HRESULT Unlock();

    static const StringT& GetEmpty();

    static StringT FromInt(LONG value, int width);
    static StringT FromUnsigned(ULONG value, int width);
    static StringT FromDouble(double value, int precision);

    // printf-style formatting with the platform's conventions (StringFormat.h); in the wide form
    // %s takes wide text, in the narrow form narrow text, though each text argument is read in
    // its own form. Output is cut at MaxFormattedLength units. A conversion without a passed
    // argument of its kind is copied as written: nothing else is ever read.
    template <class... Args> static StringT Format(const C* format, const Args&... args)
    {
        const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
        return FormatV(format, FormatArgs(list.data(), list.size()));
    }
    static StringT FormatV(const C* format, FormatArgs args);

    // For format texts that come from outside: E_INVALIDARG, and out unchanged, when a conversion
    // has no passed argument of its kind; S_FALSE when the text was cut; else S_OK.
    template <class... Args> static HRESULT TryFormat(StringT& out, const C* format, const Args&... args)
    {
        const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
        return TryFormatV(out, format, FormatArgs(list.data(), list.size()));
    }
    static HRESULT TryFormatV(StringT& out, const C* format, FormatArgs args);

    // Mode 0: upper-case hexadecimal, mode 1: Base64; any other mode, or no bytes: empty.
    static StringT FromBytes(int mode, const void* bytes, unsigned count) requires(!IsWide);

private:
    template <class, class> friend class StringT;

    C* Data() const { return static_cast<C*>(mIBufferRCPtr->GetData()); }
    ULONG Units() const { return mIBufferRCPtr->GetSize() / sizeof(C); }
    bool IsLocked() const { return !mIBufferRCPtr->IsShareable(); }
    void ShareEmpty();
    // A new exact, unlocked buffer holding length units of text.
    void Adopt(const C* text, std::size_t length);
    // A copy with the ASCII letters first..last moved by shift, for the two case mappings.
    StringT ShiftedLetters(C first, C last, int shift) const;
    HRESULT AssignUtf8(const char* text, std::size_t length) requires IsWide;
    static FormatOutcome FormatTo(StringT& out, const C* format, FormatArgs args);

    IBufferRCPtr mIBufferRCPtr;
};

extern template class StringT<WCHAR, char>;
extern template class StringT<char, WCHAR>;

// The comparator of string-keyed ordered maps: operator<.
struct WideStringLess
{
    bool operator()(const WideString& a, const WideString& b) const { return a < b; }
};

// The object's text, or the empty string for no object.
WideString IStringableToString(const ConstRCPtr<LRefCountedObject>& object);

// The text function of the stringable wrapper over a wide string: the string itself.
WideString StringToString(const WideString& text);
} // namespace QV
