// Fills the placeholders of a text taken from a string table. Such texts are edited in the skin
// editor and imported from spreadsheets, so they are never used as a format: only the
// placeholders the caller supplies are filled, in the order given, and any other "%" is written
// as it stands. Every text looked up in a string table and filled in goes through here.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <initializer_list>

namespace QV
{
struct TablePlaceholder
{
    const WCHAR* token; // as the text writes it, e.g. "%d"
    WideString value;
};

// "%d" filled with the decimal number.
TablePlaceholder NumberPlaceholder(LONG value);
// "%s" filled with the text.
TablePlaceholder TextPlaceholder(const WideString& value);

// Each placeholder fills the first occurrence of its token after the previous one filled; a token
// the text lacks is skipped, and the text keeps everything else unchanged.
WideString FillTableText(const WideString& text, std::initializer_list<TablePlaceholder> placeholders);
} // namespace QV
