#include "Device/ZEDidivuriv/Utilities/Storage/StringFormat.h"

#include "Device/ZEDidivuriv/Utilities/Storage/UnicodeConversion.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

namespace QV
{
namespace
{
// Fields and precisions that snprintf pads out are capped: beyond these nothing more of the text
// would show, and a hostile format cannot ask for a huge field.
constexpr std::int64_t PrecisionCap = MaxFormattedLength + 1;
constexpr std::int64_t NumberWidthCap = 2 * MaxFormattedLength + 1024;

constexpr WCHAR ReplacementUnit = 0xFFFD;
constexpr std::size_t ChunkUnits = 256;

template <class C> class Sink
{
public:
    explicit Sink(C* area) : mArea(area) {}

    std::size_t Length() const { return mLength; }
    bool Truncated() const { return mTruncated; }
    const C* End() const { return mArea + mLength; }

    void Put(C unit)
    {
        if (mLength < MaxFormattedLength)
            mArea[mLength++] = unit;
        else
            mTruncated = true;
    }

    void PutAscii(const char* text, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            Put(static_cast<C>(static_cast<unsigned char>(text[i])));
    }

    template <class U> void PutUnits(const U* text, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            Put(static_cast<C>(text[i]));
    }

    // Pads the field that began at start, whose whole text is length units long (only what fit
    // was written), to width: spaces in front, or behind when left-aligned.
    void Pad(std::size_t start, std::int64_t width, bool left, std::size_t length)
    {
        if (width <= 0 || static_cast<std::uint64_t>(width) <= length)
            return;
        const std::size_t pad = static_cast<std::size_t>(width) - length;
        if (left)
        {
            for (std::size_t i = 0; i < pad && !mTruncated; ++i)
                Put(C(' '));
            return;
        }
        const std::size_t room = MaxFormattedLength - start;
        if (pad >= room)
        {
            std::fill(mArea + start, mArea + MaxFormattedLength, C(' '));
            mLength = MaxFormattedLength;
            mTruncated = true;
            return;
        }
        const std::size_t shown = std::min(length, room - pad);
        if (pad + length > room)
            mTruncated = true;
        std::memmove(mArea + start + pad, mArea + start, shown * sizeof(C));
        std::fill(mArea + start, mArea + start + pad, C(' '));
        mLength = start + pad + shown;
    }

private:
    C* mArea;
    std::size_t mLength = 0;
    bool mTruncated = false;
};

template <class C> std::size_t PrecisionLength(const C* text, std::int64_t precision)
{
    const std::size_t limit = precision < 0 ? SIZE_MAX : static_cast<std::size_t>(precision);
    std::size_t n = 0;
    while (n < limit && text[n] != 0)
        ++n;
    return n;
}

bool OnlyContinuationBytes(const char* from, const char* end)
{
    for (; from < end; ++from)
        if ((static_cast<unsigned char>(*from) & 0xC0) != 0x80)
            return false;
    return true;
}

// One chunk through the lenient converter of its direction.
ConversionResult ConvertChunk(const char** source, const char* end, WCHAR** target, WCHAR* targetEnd)
{
    return ConvertUTF8ToUTF16(source, end, target, targetEnd, ConversionFlags::Lenient);
}

ConversionResult ConvertChunk(const WCHAR** source, const WCHAR* end, char** target, char* targetEnd)
{
    return ConvertUTF16ToUTF8(source, end, target, targetEnd, ConversionFlags::Lenient);
}

// Room past the converter's limit for one U+FFFD: one UTF-16 unit, or three UTF-8 bytes.
template <class Unit> constexpr std::size_t ReplacementRoom = sizeof(Unit) == 1 ? 3 : 1;

// Where a chunk stopped at bytes that do not convert: one replacement for a sequence cut short by
// the end, one per byte otherwise.
void ReplaceUnconverted(ConversionResult result, const char*& source, const char* end, WCHAR*& target)
{
    if (result != ConversionResult::SourceIllegal && result != ConversionResult::SourceExhausted)
        return;
    const bool cutShort =
        result == ConversionResult::SourceExhausted && OnlyContinuationBytes(source + 1, end);
    *target++ = ReplacementUnit;
    source = cutShort ? end : source + 1;
}

// Where a chunk stopped at a high surrogate without its pair at the end: one replacement.
void ReplaceUnconverted(ConversionResult result, const WCHAR*& source, const WCHAR* end, char*& target)
{
    if (result != ConversionResult::SourceExhausted)
        return;
    const WCHAR replacement = ReplacementUnit;
    const WCHAR* one = &replacement;
    ConvertUTF16ToUTF8(&one, one + 1, &target, target + ReplacementRoom<char>, ConversionFlags::Lenient);
    source = end;
}

// Converts text of either form into units of form To, handing them out a chunk at a time; what
// does not convert comes out as U+FFFD. Returns the number of units produced.
template <class To, class From, class Emit> std::size_t Convert(const From* text, std::size_t n, Emit emit)
{
    if constexpr (sizeof(To) == sizeof(From))
    {
        emit(text, n);
        return n;
    }
    else
    {
        using Unit = std::conditional_t<sizeof(To) == 1, char, WCHAR>;
        std::size_t produced = 0;
        Unit chunk[ChunkUnits + ReplacementRoom<Unit>];
        const From* source = text;
        const From* const end = text + n;
        while (source < end)
        {
            Unit* target = chunk;
            const auto result = ConvertChunk(&source, end, &target, chunk + ChunkUnits);
            ReplaceUnconverted(result, source, end, target);
            const auto count = static_cast<std::size_t>(target - chunk);
            emit(chunk, count);
            produced += count;
        }
        return produced;
    }
}

// Writes text into the sink's form and answers its whole length there.
template <class C, class From> std::size_t PutText(Sink<C>& sink, const From* text, std::size_t n)
{
    return Convert<C>(text, n, [&](const auto* units, std::size_t count) { sink.PutUnits(units, count); });
}

// snprintf of one number; the field rarely exceeds the small buffer.
template <class C, class T> void PutNumber(Sink<C>& sink, const char* pattern, T value)
{
    std::array<char, 512> small;
    const int n = std::snprintf(small.data(), small.size(), pattern, value);
    if (n < 0)
        return;
    if (static_cast<std::size_t>(n) < small.size())
    {
        sink.PutAscii(small.data(), static_cast<std::size_t>(n));
        return;
    }
    std::string large(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(large.data(), large.size(), pattern, value);
    sink.PutAscii(large.data(), static_cast<std::size_t>(n));
}

enum class Size
{
    Default,
    Char,  // hh
    Short, // h
    Long,  // l or w: 32 bits for numbers, wide for text
    Wide64 // ll, I64, I, z, j, t
};

struct Field
{
    bool left = false, plus = false, space = false, alternate = false, zero = false;
    std::int64_t width = -1;
    std::int64_t precision = -1;
    Size size = Size::Default;
    bool narrowText = false; // h on a text or character conversion
    bool wideText = false;   // l or w on a text or character conversion
    char conversion = 0;

    // The flags, width and precision for snprintf, followed by length and conversion.
    std::string Printf(const char* tail) const
    {
        std::string s = "%";
        if (left)
            s += '-';
        if (plus)
            s += '+';
        if (space)
            s += ' ';
        if (alternate)
            s += '#';
        if (zero)
            s += '0';
        if (width >= 0)
            s += std::to_string(std::min(width, NumberWidthCap));
        if (precision >= 0)
            s += '.' + std::to_string(std::min(precision, PrecisionCap));
        return s + tail;
    }
};

template <class C> std::int64_t ReadNumber(const C*& f)
{
    std::int64_t value = 0;
    while (*f >= C('0') && *f <= C('9'))
    {
        value = std::min<std::int64_t>(INT32_MAX, value * 10 + (*f - C('0')));
        ++f;
    }
    return value;
}

template <class C> class Formatter
{
public:
    Formatter(C* area, FormatArgs args) : mSink(area), mArgs(args) {}

    FormatOutcome Run(const C* format)
    {
        if (format != nullptr)
        {
            const C* f = format;
            while (*f != 0)
            {
                if (*f != C('%'))
                    mSink.Put(*f++);
                else if (f[1] == C('%'))
                {
                    mSink.Put(C('%'));
                    f += 2;
                }
                else
                    f = Conversion(f);
            }
        }
        std::size_t length = mSink.Length();
        bool truncated = mSink.Truncated();
        if constexpr (sizeof(C) == 2)
        {
            // Cutting between the halves of a pair would leave half a character.
            if (truncated && length > 0 && mSink.End()[-1] >= 0xD800 && mSink.End()[-1] <= 0xDBFF)
                --length;
        }
        return {length, mMatched, truncated};
    }

private:
    const FormatArg* Next() { return mNext < mArgs.size() ? &mArgs[mNext++] : nullptr; }

    static bool IsInteger(const FormatArg* a)
    {
        return a != nullptr &&
               (a->GetKind() == FormatArg::Kind::Signed || a->GetKind() == FormatArg::Kind::Unsigned);
    }

    static std::uint64_t Bits(const FormatArg& a)
    {
        return a.GetKind() == FormatArg::Kind::Signed ? static_cast<std::uint64_t>(a.GetSigned())
                                                      : a.GetUnsigned();
    }

    // A width or precision given as '*' takes the next argument's low 32 bits as a signed int;
    // false when that argument is missing or not an integer.
    bool NextStarValue(std::int32_t& value)
    {
        const FormatArg* a = Next();
        if (!IsInteger(a))
            return false;
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(Bits(*a)));
        return true;
    }

    // Parses one conversion at f (on its '%') and writes it; returns the position after it.
    const C* Conversion(const C* const percent)
    {
        Field field;
        // A star without its integer spoils the field, but the conversion still takes its argument.
        bool ok = true;
        const C* f = ReadFlags(percent + 1, field);
        f = ReadWidth(f, field, ok);
        f = ReadPrecision(f, field, ok);
        f = ReadSize(f, field);
        if (*f == 0)
            return Verbatim(percent, f);
        const C conversion = *f++;
        if (conversion > 0x7F)
            return Verbatim(percent, f);
        field.conversion = static_cast<char>(conversion);
        return WriteField(field, ok) ? f : Verbatim(percent, f);
    }

    const C* ReadFlags(const C* f, Field& field)
    {
        for (;; ++f)
        {
            if (*f == C('-'))
                field.left = true;
            else if (*f == C('+'))
                field.plus = true;
            else if (*f == C(' '))
                field.space = true;
            else if (*f == C('#'))
                field.alternate = true;
            else if (*f == C('0'))
                field.zero = true;
            else
                return f;
        }
    }

    const C* ReadWidth(const C* f, Field& field, bool& ok)
    {
        if (*f == C('*'))
        {
            std::int32_t w = 0;
            if (!NextStarValue(w))
                ok = false;
            else
            {
                if (w < 0)
                    field.left = true;
                field.width = w < 0 ? -std::int64_t{w} : w;
            }
            return f + 1;
        }
        if (*f >= C('0') && *f <= C('9'))
            field.width = ReadNumber(f);
        return f;
    }

    const C* ReadPrecision(const C* f, Field& field, bool& ok)
    {
        if (*f != C('.'))
            return f;
        ++f;
        if (*f == C('*'))
        {
            std::int32_t p = 0;
            if (!NextStarValue(p))
                ok = false;
            else
                field.precision = p < 0 ? -1 : p;
            return f + 1;
        }
        field.precision = ReadNumber(f);
        return f;
    }

    const C* ReadSize(const C* f, Field& field)
    {
        for (;;)
        {
            if (f[0] == C('I') && f[1] == C('6') && f[2] == C('4'))
                field.size = Size::Wide64, f += 3;
            else if (f[0] == C('I') && f[1] == C('3') && f[2] == C('2'))
                field.size = Size::Default, f += 3;
            else if (f[0] == C('I') || f[0] == C('z') || f[0] == C('j') || f[0] == C('t'))
                field.size = Size::Wide64, ++f;
            else if (f[0] == C('l') && f[1] == C('l'))
                field.size = Size::Wide64, f += 2;
            else if (f[0] == C('l') || f[0] == C('w'))
                field.size = Size::Long, field.wideText = true, ++f;
            else if (f[0] == C('h') && f[1] == C('h'))
                field.size = Size::Char, f += 2;
            else if (f[0] == C('h'))
                field.size = Size::Short, field.narrowText = true, ++f;
            else if (f[0] == C('L'))
                ++f;
            else
                return f;
        }
    }

    // Writes the field from its argument; false, with nothing written, when the conversion must be
    // copied as written instead.
    bool WriteField(const Field& field, bool ok)
    {
        switch (field.conversion)
        {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            return WriteInteger(field, ok);
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            return WriteFloating(field, ok);
        case 'c':
        case 'C':
            return WriteCharacter(field, ok);
        case 's':
        case 'S':
            return WriteText(field, ok);
        case 'p':
            return WritePointer(field, ok);
        default:
            // %n among them: nothing is ever written through an argument.
            return false;
        }
    }

    bool WriteInteger(const Field& field, bool ok)
    {
        const FormatArg* a = Next();
        if (!ok || !IsInteger(a))
            return false;
        Integer(field, Bits(*a));
        return true;
    }

    bool WriteFloating(const Field& field, bool ok)
    {
        const FormatArg* a = Next();
        if (!ok || a == nullptr || a->GetKind() != FormatArg::Kind::Floating)
            return false;
        const char tail[2] = {field.conversion, 0};
        PutNumber(mSink, field.Printf(tail).c_str(), a->GetFloating());
        return true;
    }

    bool WriteCharacter(const Field& field, bool ok)
    {
        const FormatArg* a = Next();
        if (!ok || !IsInteger(a))
            return false;
        const std::size_t start = mSink.Length();
        std::size_t length;
        if (ArgumentIsWide(field))
        {
            const auto unit = static_cast<WCHAR>(Bits(*a));
            length = PutText(mSink, &unit, 1);
        }
        else
        {
            const auto byte = static_cast<char>(Bits(*a));
            length = PutText(mSink, &byte, 1);
        }
        mSink.Pad(start, field.width, field.left, length);
        return true;
    }

    bool WriteText(const Field& field, bool ok)
    {
        const FormatArg* a = Next();
        if (!ok || a == nullptr)
            return false;
        const std::size_t start = mSink.Length();
        // The argument's own form decides how it is read, whatever the conversion says.
        std::size_t length;
        if (a->GetKind() == FormatArg::Kind::NarrowText)
        {
            const char* text = a->GetNarrow() != nullptr ? a->GetNarrow() : "(null)";
            length = PutText(mSink, text, PrecisionLength(text, field.precision));
        }
        else if (a->GetKind() == FormatArg::Kind::WideText)
        {
            const WCHAR* text = a->GetWide() != nullptr ? a->GetWide() : u"(null)";
            length = PutText(mSink, text, PrecisionLength(text, field.precision));
        }
        else
            return false;
        mSink.Pad(start, field.width, field.left, length);
        return true;
    }

    bool WritePointer(const Field& field, bool ok)
    {
        const FormatArg* a = Next();
        if (!ok || a == nullptr)
            return false;
        const void* address = nullptr;
        if (a->GetKind() == FormatArg::Kind::Pointer)
            address = a->GetPointer();
        else if (a->GetKind() == FormatArg::Kind::NarrowText)
            address = a->GetNarrow();
        else if (a->GetKind() == FormatArg::Kind::WideText)
            address = a->GetWide();
        else
            return false;
        const std::size_t start = mSink.Length();
        PutNumber(mSink, "%016llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
        mSink.Pad(start, field.width, field.left, 16);
        return true;
    }

    // A character or text conversion names the argument's form relative to the format's own.
    bool ArgumentIsWide(const Field& field) const
    {
        if (field.wideText)
            return true;
        if (field.narrowText)
            return false;
        const bool sameForm = field.conversion == 'c' || field.conversion == 's';
        return sameForm == (sizeof(C) == 2);
    }

    void Integer(const Field& field, std::uint64_t bits)
    {
        int size = 32;
        if (field.size == Size::Char)
            size = 8;
        else if (field.size == Size::Short)
            size = 16;
        else if (field.size == Size::Wide64)
            size = 64;
        if (size < 64)
            bits &= (std::uint64_t{1} << size) - 1;
        if (field.conversion == 'd' || field.conversion == 'i')
        {
            std::int64_t value = static_cast<std::int64_t>(bits);
            if (size < 64 && (bits >> (size - 1)) != 0)
                value = static_cast<std::int64_t>(bits | ~((std::uint64_t{1} << size) - 1));
            PutNumber(mSink, field.Printf("lld").c_str(), static_cast<long long>(value));
        }
        else
        {
            const char tail[4] = {'l', 'l', field.conversion, 0};
            PutNumber(mSink, field.Printf(tail).c_str(), static_cast<unsigned long long>(bits));
        }
    }

    // A conversion that cannot be honoured shows as written.
    const C* Verbatim(const C* from, const C* to)
    {
        mMatched = false;
        for (; from < to; ++from)
            mSink.Put(*from);
        return to;
    }

    Sink<C> mSink;
    FormatArgs mArgs;
    std::size_t mNext = 0;
    bool mMatched = true;
};
} // namespace

template <class C> FormatOutcome FormatInto(C* area, const C* format, FormatArgs args)
{
    Formatter<C> formatter(area, args);
    FormatOutcome outcome = formatter.Run(format);
    area[outcome.length] = 0;
    // A %c of 0 ends the text, as it ends any text read up to its terminator.
    outcome.length = PrecisionLength(area, -1);
    return outcome;
}

template FormatOutcome FormatInto<char>(char*, const char*, FormatArgs);
template FormatOutcome FormatInto<WCHAR>(WCHAR*, const WCHAR*, FormatArgs);
} // namespace QV
