/*
 * Converts text between UTF-8 and UTF-16 and expands printf-style formats, including kernel forms
 * such as %wZ and %I64x. A single template serves both character widths: it parses a
 * specification, takes the argument with the matching type and appends to the output string.
 * Numbers go through snprintf with a rebuilt narrow specification, while characters and strings
 * are converted and padded here. Sequences the converters reject become U+FFFD instead of failing
 * the call.
 */
#include "Platform/Kernel/Format.h"

#include "Platform/Kernel/Wdm.h"

#include <cstdio>

namespace platform
{
// The lead byte gives the sequence length and the top bits of the code point, and each following
// byte adds six more. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
std::u16string Utf8ToUtf16(const std::string& s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();)
    {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t n;
        if (c < 0x80)
            cp = c, n = 1;
        else if ((c >> 5) == 6)
            cp = c & 0x1F, n = 2;
        else if ((c >> 4) == 14)
            cp = c & 0x0F, n = 3;
        else if ((c >> 3) == 30)
            cp = c & 0x07, n = 4;
        else
        {
            // This byte cannot start a sequence, so only it is skipped and decoding resumes at the
            // next one.
            out += u'\uFFFD';
            ++i;
            continue;
        }
        // Must come before the loop below, which reads up to s[i + n - 1]. A sequence cut off by
        // the end of the string becomes one U+FFFD.
        if (i + n > s.size())
        {
            out += u'\uFFFD';
            break;
        }
        bool ok = true;
        for (size_t k = 1; k < n; ++k)
        {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            ok = ok && (cc >> 6) == 2;
            cp = (cp << 6) | (cc & 0x3F);
        }
        i += n;
        // The four-byte form has room for values up to 0x1FFFFF, but a surrogate pair can express
        // nothing above 0x10FFFF.
        if (!ok || cp > 0x10FFFF)
        {
            out += u'\uFFFD';
            continue;
        }
        if (cp >= 0x10000)
        {
            // Splits the 20 bits left after the subtraction into two halves of ten. U+1F600 leaves
            // 0xF600, which gives 0xD83D and 0xDE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
        else
            out += static_cast<char16_t>(cp);
    }
    return out;
}

std::string Utf16ToUtf8(const std::u16string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
    {
        uint32_t cp = s[i];
        // A high surrogate followed by a low one forms a single code point, and ++i consumes the
        // second unit. A surrogate without its partner falls to the next branch and becomes
        // U+FFFD.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        else if (cp >= 0xD800 && cp < 0xE000)
            cp = 0xFFFD;
        if (cp < 0x80)
            out += static_cast<char>(cp);
        else if (cp < 0x800)
        {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        else if (cp < 0x10000)
        {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

namespace
{
template <typename Out> void Append(Out& out, const std::string& ascii)
{
    // Going through unsigned char keeps a byte above 0x7F from being sign-extended when the output
    // unit is 16 bits wide.
    for (char c : ascii)
        out += static_cast<typename Out::value_type>(static_cast<unsigned char>(c));
}

template <typename Out> void AppendWide(Out& out, const std::u16string& w)
{
    // The choice has to be made at compile time, because the branch for the other width would not
    // compile for this Out.
    if constexpr (sizeof(typename Out::value_type) == 2)
        out += w;
    else
        out += Utf16ToUtf8(w);
}

template <typename Out> void AppendNarrow(Out& out, const std::string& n)
{
    if constexpr (sizeof(typename Out::value_type) == 2)
        out += Utf8ToUtf16(n);
    else
        out += n;
}

// The length is passed apart from the body because %c counts as one column even when its UTF-8
// form takes several bytes. Strings pass the size of the converted body.
template <typename Out> void Pad(Out& out, size_t width, size_t length, bool left, const Out& body)
{
    if (!left)
        for (size_t i = length; i < width; ++i)
            out += static_cast<typename Out::value_type>(' ');
    out += body;
    if (left)
        for (size_t i = length; i < width; ++i)
            out += static_cast<typename Out::value_type>(' ');
}

// Parses flags, width, precision, size and conversion in that order. For example, %-8.3s with
// "abcdef" cuts the text to "abc" and adds five spaces after it. A null format gives an empty
// string.
template <typename C, typename Out> Out Format(const C* f, va_list args)
{
    constexpr bool wideFormat = sizeof(C) == 2;
    Out out;
    if (!f)
        return out;
    while (*f)
    {
        if (*f != C('%'))
        {
            out += static_cast<typename Out::value_type>(*f++);
            continue;
        }
        ++f;
        if (*f == C('%'))
        {
            out += static_cast<typename Out::value_type>('%');
            ++f;
            continue;
        }
        std::string flags;
        while (*f == C('-') || *f == C('+') || *f == C(' ') || *f == C('#') || *f == C('0'))
            flags += static_cast<char>(*f++);
        // -1 means not given, which must differ from zero: %.0s prints nothing, while %s prints
        // the whole string.
        int width = -1, precision = -1;
        if (*f == C('*'))
        {
            width = va_arg(args, int);
            ++f;
            if (width < 0)
            {
                // A negative width argument means left alignment, so -6 acts like the flag '-'
                // with width 6.
                flags += '-';
                width = -width;
            }
        }
        else
            for (width = (*f >= C('0') && *f <= C('9')) ? 0 : -1; *f >= C('0') && *f <= C('9'); ++f)
                width = width * 10 + (*f - C('0'));
        if (*f == C('.'))
        {
            ++f;
            if (*f == C('*'))
            {
                // A negative argument is kept as it is; the later tests for precision >= 0 then
                // treat it as not given.
                precision = va_arg(args, int);
                ++f;
            }
            else
                for (precision = 0; *f >= C('0') && *f <= C('9'); ++f)
                    precision = precision * 10 + (*f - C('0'));
        }
        enum
        {
            Int,
            Long64,
            Short,
            Char8,
            Size
        } size = Int;
        bool wideArg = false, narrowArg = false;
        for (;;)
        {
            if (*f == C('I') && f[1] == C('6') && f[2] == C('4'))
                size = Long64, f += 3;
            else if (*f == C('I') && f[1] == C('3') && f[2] == C('2'))
                size = Int, f += 3;
            else if (*f == C('I'))
                size = Size, ++f;
            else if (*f == C('l') && f[1] == C('l'))
                size = Long64, f += 2;
            else if (*f == C('l'))
                wideArg = true, ++f; // 'long' is 32 bits here; %ls is wide
            else if (*f == C('w'))
                wideArg = true, ++f;
            else if (*f == C('h') && f[1] == C('h'))
                size = Char8, f += 2;
            else if (*f == C('h'))
                size = Short, narrowArg = true, ++f;
            else if (*f == C('z'))
                size = Size, ++f;
            else
                break;
        }
        C conv = *f;
        // The format ended inside a specification, so nothing is printed for it, and stepping past
        // the terminator would read beyond the string.
        if (!conv)
            break;
        ++f;
        const bool left = flags.find('-') != std::string::npos;
        std::string spec = "%" + flags;
        if (width >= 0)
            spec += std::to_string(width);
        if (precision >= 0)
            spec += "." + std::to_string(precision);
        char buf[128];
        switch (conv)
        {
        case C('d'):
        case C('i'):
        {
            // Variadic arguments narrower than int arrive promoted to int, so short and char sizes
            // are read as int and cut down afterwards. With %hhd, 255 becomes -1.
            long long v = size == Long64 ? va_arg(args, long long)
                          : size == Size ? static_cast<long long>(va_arg(args, intptr_t))
                                         : va_arg(args, int);
            if (size == Short)
                v = static_cast<short>(v);
            else if (size == Char8)
                v = static_cast<signed char>(v);
            // The value has been widened to long long whatever its original size, so the "ll"
            // length always matches it.
            std::snprintf(buf, sizeof buf, (spec + "lld").c_str(), v);
            Append(out, buf);
            break;
        }
        case C('u'):
        case C('x'):
        case C('X'):
        case C('o'):
        {
            unsigned long long v = size == Long64 ? va_arg(args, unsigned long long)
                                   : size == Size ? static_cast<unsigned long long>(va_arg(args, uintptr_t))
                                                  : va_arg(args, unsigned);
            if (size == Short)
                v = static_cast<unsigned short>(v);
            else if (size == Char8)
                v = static_cast<unsigned char>(v);
            std::snprintf(buf, sizeof buf, (spec + "ll" + static_cast<char>(conv)).c_str(), v);
            Append(out, buf);
            break;
        }
        case C('p'):
            // Pointers print as 16 upper-case digits whatever the flags or width: 0x1000 gives
            // 0000000000001000.
            std::snprintf(buf, sizeof buf, "%016llX",
                          static_cast<unsigned long long>(va_arg(args, uintptr_t)));
            Append(out, buf);
            break;
        case C('f'):
        case C('e'):
        case C('g'):
        case C('F'):
        case C('E'):
        case C('G'):
            std::snprintf(buf, sizeof buf, (spec + static_cast<char>(conv)).c_str(), va_arg(args, double));
            Append(out, buf);
            break;
        case C('c'):
        case C('C'):
        {
            int v = va_arg(args, int);
            // Without a size prefix, lower-case c takes the width of the format string and
            // upper-case C the opposite one; l or w forces wide and h narrow. The s and S
            // conversions below follow the same rule.
            const bool wide = wideArg || (!narrowArg && ((conv == C('c')) == wideFormat));
            Out body;
            if (wide)
                AppendWide(body, std::u16string(1, static_cast<char16_t>(v)));
            else
                AppendNarrow(body, std::string(1, static_cast<char>(v)));
            Pad(out, width < 0 ? 0 : static_cast<size_t>(width), 1, left, body);
            break;
        }
        case C('s'):
        case C('S'):
        case C('Z'):
        {
            Out body;
            const bool wide = wideArg || (!narrowArg && ((conv == C('s')) == wideFormat));
            if (conv == C('Z'))
            {
                if (wideArg)
                {
                    auto* us = va_arg(args, const UNICODE_STRING*);
                    // Length counts bytes, hence the division: 14 bytes are 7 units. The count
                    // bounds the copy because a counted string need not end in a null.
                    if (us && us->Buffer)
                        AppendWide(body, std::u16string(us->Buffer, us->Length / 2));
                }
                else
                {
                    auto* as = va_arg(args, const ANSI_STRING*);
                    if (as && as->Buffer)
                        AppendNarrow(body, std::string(as->Buffer, as->Length));
                }
            }
            else if (wide)
            {
                auto* s = va_arg(args, const WCHAR*);
                std::u16string w = s ? std::u16string(s) : u"(null)";
                // Cut before conversion, so precision counts units of the argument, whereas
                // padding counts units of the output.
                if (precision >= 0 && w.size() > static_cast<size_t>(precision))
                    w.resize(static_cast<size_t>(precision));
                AppendWide(body, w);
            }
            else
            {
                auto* s = va_arg(args, const char*);
                std::string n = s ? std::string(s) : "(null)";
                if (precision >= 0 && n.size() > static_cast<size_t>(precision))
                    n.resize(static_cast<size_t>(precision));
                AppendNarrow(body, n);
            }
            Pad(out, width < 0 ? 0 : static_cast<size_t>(width), body.size(), left, body);
            break;
        }
        default:
            // An unknown conversion is echoed without its flags or width and takes no argument, so
            // %5q prints %q.
            out += static_cast<typename Out::value_type>('%');
            out += static_cast<typename Out::value_type>(conv);
            break;
        }
    }
    return out;
}
} // namespace

std::u16string FormatWide(const WCHAR* format, va_list args)
{
    va_list copy;
    // Formatting consumes the copy, which leaves the caller's own list where it was.
    va_copy(copy, args);
    auto r = Format<WCHAR, std::u16string>(format, copy);
    va_end(copy);
    return r;
}

std::string FormatNarrow(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    auto r = Format<char, std::string>(format, copy);
    va_end(copy);
    return r;
}
} // namespace platform
