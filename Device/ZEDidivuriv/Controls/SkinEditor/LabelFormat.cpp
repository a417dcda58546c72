/*
 * Fills a format text with arguments by parsing the conversions itself and copying as written
 * those it can't fill. FormatLabel walks the text once; at a percent sign Read parses flags,
 * width, precision, length and kind into a Conversion, which is marked invalid for a star, an
 * oversized number or an early end. A fitting text argument goes through FormatText and Pad, a
 * fitting number through FormatNumber, which has snprintf write the digits with a format put
 * together from the parsed parts.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/LabelFormat.h"

#include <cstdio>
#include <string>

namespace QV
{
namespace
{
constexpr char16_t Flags[] = u"-+ #0";

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool IsFlag(char16_t c)
{
    for (const char16_t* flag = Flags; *flag != 0; ++flag)
        if (*flag == c)
            return true;
    return false;
}

// One conversion as read from the format; valid when every part of it is one this formatter fills.
struct Conversion
{
    std::u16string flags;
    int width = -1;
    int precision = -1;
    bool longLong = false;
    char16_t kind = 0;
    bool valid = true;
};

// Reads the digits at position; -1 for none, and a value past the limit marks the conversion.
int ReadNumber(const std::u16string& text, size_t& position, Conversion& conversion)
{
    if (position >= text.size() || !IsDigit(text[position]))
        return -1;
    long value = 0;
    while (position < text.size() && IsDigit(text[position]))
    {
        // Stops accumulating once the limit of 64 is passed, so value stays at 649 or less however
        // many digits follow: 999999999 gives 9, then 99, and no more. The remaining digits are
        // still consumed, so that they are copied along with the refused conversion.
        if (value <= MaxLabelFieldWidth)
            value = value * 10 + (text[position] - u'0');
        ++position;
    }
    if (value > MaxLabelFieldWidth)
        conversion.valid = false;
    return static_cast<int>(value);
}

// Reads from just after the '%' up to and including the conversion character, or to the end.
Conversion Read(const std::u16string& text, size_t& position)
{
    Conversion conversion;
    // A leading zero is taken here as a flag, so %02u gives the flag 0 and the width 2, and a
    // width can't begin with a zero.
    while (position < text.size() && IsFlag(text[position]))
        conversion.flags += text[position++];
    if (position < text.size() && text[position] == u'*')
    {
        // The star is consumed although it is refused, so that the conversion character after it
        // is still reached and %*d is copied whole as one conversion.
        conversion.valid = false;
        ++position;
    }
    conversion.width = ReadNumber(text, position, conversion);
    if (position < text.size() && text[position] == u'.')
    {
        ++position;
        if (position < text.size() && text[position] == u'*')
        {
            conversion.valid = false;
            ++position;
        }
        conversion.precision = ReadNumber(text, position, conversion);
        // A point without digits means precision 0, as in printf; -1 is kept for a conversion with
        // no point at all.
        if (conversion.precision < 0)
            conversion.precision = 0;
    }
    if (text.compare(position, 2, u"ll") == 0)
    {
        conversion.longLong = true;
        position += 2;
    }
    else if (position < text.size() && (text[position] == u'l' || text[position] == u'h'))
        ++position;
    if (position >= text.size())
    {
        conversion.valid = false;
        return conversion;
    }
    conversion.kind = text[position++];
    return conversion;
}

bool IsTextKind(char16_t kind)
{
    return kind == u's' || kind == u'S';
}

bool IsNumberKind(char16_t kind)
{
    return kind == u'd' || kind == u'i' || kind == u'u' || kind == u'x' || kind == u'X' || kind == u'o';
}

std::u16string Pad(const std::u16string& text, const Conversion& conversion)
{
    const size_t width = conversion.width > 0 ? static_cast<size_t>(conversion.width) : 0;
    if (text.size() >= width)
        return text;
    const std::u16string fill(width - text.size(), u' ');
    return conversion.flags.find(u'-') != std::u16string::npos ? text + fill : fill + text;
}

std::u16string FormatText(const WideString& value, const Conversion& conversion)
{
    std::u16string text(value.GetBuffer());
    if (conversion.precision >= 0 && text.size() > static_cast<size_t>(conversion.precision))
        text.resize(static_cast<size_t>(conversion.precision));
    return Pad(text, conversion);
}

std::u16string FormatNumber(std::int64_t value, const Conversion& conversion)
{
    // The format handed to snprintf is made here from checked parts only.
    std::string format = "%";
    for (const char16_t flag : conversion.flags)
        format += static_cast<char>(flag);
    if (conversion.width >= 0)
        format += std::to_string(conversion.width);
    if (conversion.precision >= 0)
        format += "." + std::to_string(conversion.precision);
    // The value is passed as a 64-bit integer, so the format must say ll even when the skin's text
    // did not; the narrowing to 32 bits is done on the value instead, where -1 under %u becomes
    // 4294967295.
    format += "ll";
    format += static_cast<char>(conversion.kind);
    const bool isSigned = conversion.kind == u'd' || conversion.kind == u'i';
    // Width and precision are at most 64 each, so the longest field with its sign or prefix fits
    // well within these 224 characters.
    char buffer[3 * MaxLabelFieldWidth + 32] = {};
    if (isSigned)
    {
        const long long shown = conversion.longLong ? value : static_cast<std::int32_t>(value);
        std::snprintf(buffer, sizeof buffer, format.c_str(), shown);
    }
    else
    {
        const unsigned long long shown =
            conversion.longLong ? static_cast<std::uint64_t>(value) : static_cast<std::uint32_t>(value);
        std::snprintf(buffer, sizeof buffer, format.c_str(), shown);
    }
    std::u16string text;
    for (const char* c = buffer; *c != 0; ++c)
        text += static_cast<char16_t>(*c);
    return text;
}
} // namespace

WideString FormatLabel(const WideString& format, const std::vector<LabelArgument>& arguments)
{
    const std::u16string text(format.GetBuffer());
    std::u16string result;
    size_t next = 0;
    size_t position = 0;
    while (position < text.size())
    {
        if (text[position] != u'%')
        {
            result += text[position++];
            continue;
        }
        if (position + 1 < text.size() && text[position + 1] == u'%')
        {
            result += u'%';
            position += 2;
            continue;
        }
        const size_t start = position++;
        const Conversion conversion = Read(text, position);
        const LabelArgument* argument = next < arguments.size() ? &arguments[next] : nullptr;
        // Counts a conversion that will be refused too, so the later ones keep their places: %n%d
        // with 1 and 2 gives %n2. A doubled percent sign has already been handled and takes no
        // argument.
        ++next;
        if (conversion.valid && argument != nullptr && argument->isText && IsTextKind(conversion.kind))
            result += FormatText(argument->text, conversion);
        else if (conversion.valid && argument != nullptr && !argument->isText &&
                 IsNumberKind(conversion.kind))
            result += FormatNumber(argument->number, conversion);
        else
            result += text.substr(start, position - start);
    }
    return WideString(result.c_str());
}
} // namespace QV
