/*
 * Fills placeholders by plain text search, copying the source into a new string piece by piece.
 * The search moves only forward through the source, and filled values go straight to the output,
 * so a "%d" inside a value is never taken for a placeholder.
 */
#include "Device/ZEDidivuriv/Application/TableText.h"

#include <string_view>

namespace QV
{
TablePlaceholder NumberPlaceholder(LONG value)
{
    return {u"%d", WideString(value, -1)};
}

TablePlaceholder TextPlaceholder(const WideString& value)
{
    return {u"%s", value};
}

WideString FillTableText(const WideString& text, std::initializer_list<TablePlaceholder> placeholders)
{
    const std::u16string_view source(text.GetBuffer(), static_cast<std::size_t>(text.GetLength()));
    std::u16string filled;
    std::size_t done = 0;
    for (const TablePlaceholder& placeholder : placeholders)
    {
        const std::u16string_view token(placeholder.token != nullptr ? placeholder.token : u"");
        if (token.empty())
            continue;
        const std::size_t at = source.find(token, done);
        // A missing token leaves done where it was, so the next placeholder searches from the same
        // point.
        if (at == std::u16string_view::npos)
            continue;
        filled.append(source.substr(done, at - done));
        filled.append(placeholder.value.GetBuffer(), static_cast<std::size_t>(placeholder.value.GetLength()));
        done = at + token.size();
    }
    filled.append(source.substr(done));
    return WideString(filled.c_str());
}
} // namespace QV
