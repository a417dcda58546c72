// printf-style formatting with the platform's conventions (in a wide format %s takes wide text and
// %S narrow text, %I64d, %I32u, %ws, %hs ...), over arguments that carry their kind. A conversion
// only ever reads an argument that was passed and is of its kind, so a format text that comes from
// outside (string tables, skins, imported spreadsheets) cannot make it read anything else.
#pragma once

#include "Platform/Win32/Win32Types.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace QV
{
class FormatArg
{
public:
    enum class Kind : unsigned char
    {
        Signed,
        Unsigned,
        Floating,
        Pointer,
        NarrowText,
        WideText,
    };

    template <std::integral T> FormatArg(T value)
    {
        if constexpr (std::is_signed_v<T>)
        {
            mKind = Kind::Signed;
            mSigned = value;
        }
        else
        {
            mKind = Kind::Unsigned;
            mUnsigned = value;
        }
    }
    template <std::floating_point T>
    FormatArg(T value) : mKind(Kind::Floating), mFloating(static_cast<double>(value))
    {
    }
    FormatArg(const char* text) : mKind(Kind::NarrowText), mNarrow(text) {}
    FormatArg(const WCHAR* text) : mKind(Kind::WideText), mWide(text) {}
    template <class T>
    requires(!std::is_same_v<std::remove_cv_t<T>, char> && !std::is_same_v<std::remove_cv_t<T>, WCHAR>)
        FormatArg(T* pointer)
        : mKind(Kind::Pointer), mPointer(pointer)
    {
    }
    FormatArg(std::nullptr_t) : mKind(Kind::Pointer), mPointer(nullptr) {}
    // The framework's strings pass their text.
    template <class S>
    requires requires(const S& s)
    {
        s.GetBuffer();
    } &&(!std::is_pointer_v<S>)FormatArg(const S& text) : FormatArg(text.GetBuffer()) {}

    Kind GetKind() const { return mKind; }
    std::int64_t GetSigned() const { return mSigned; }
    std::uint64_t GetUnsigned() const { return mUnsigned; }
    double GetFloating() const { return mFloating; }
    const void* GetPointer() const { return mPointer; }
    const char* GetNarrow() const { return mNarrow; }
    const WCHAR* GetWide() const { return mWide; }

private:
    Kind mKind;
    union
    {
        std::int64_t mSigned;
        std::uint64_t mUnsigned;
        double mFloating;
        const void* mPointer;
        const char* mNarrow;
        const WCHAR* mWide;
    };
};

using FormatArgs = std::span<const FormatArg>;

// Longest formatted text, in units; longer output is cut there.
inline constexpr std::size_t MaxFormattedLength = 16383;

struct FormatOutcome
{
    std::size_t length;
    // Every conversion had an argument of its kind; a conversion without one is copied as written.
    bool matched;
    // The text was cut at MaxFormattedLength units.
    bool truncated;
};

// Formats into area, which has room for MaxFormattedLength units and a terminator.
template <class C> FormatOutcome FormatInto(C* area, const C* format, FormatArgs args);

extern template FormatOutcome FormatInto<char>(char*, const char*, FormatArgs);
extern template FormatOutcome FormatInto<WCHAR>(WCHAR*, const WCHAR*, FormatArgs);
} // namespace QV
