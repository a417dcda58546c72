// The localisation spreadsheet: every string table of an application descriptor out as a
// tab-separated UTF-8 sheet, and translated texts back in from a tab-separated UTF-8 or UTF-16LE
// sheet.
//
// Out: a byte-order mark, a header "APP CONTROL SKIN STRING_ID HINT" and one "LOCALE <decimal
// id>" column per language (English first), then one row per string ID. Help and texts are
// quoted, with backslash, line feed and tab escaped and quotes doubled.
// In: the same sheet as UTF-8 (with or without its byte-order mark) or as UTF-16LE (by its mark, or
// by the zero byte of the header's first character); only string IDs the tables already hold take texts, and only
// for the languages the sheet has a cell for. The editor's own skin is neither written nor read.
// User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Application/StringTable.h"
#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"

#include <cstddef>
#include <string>
#include <vector>

namespace QV::SkinUtils
{
// A sheet file above this size is refused unread.
inline constexpr std::size_t MaxSheetBytes = 64u << 20;

// 0 with the sheet's bytes; E_INVALIDARG, bytes empty, when the application, a skin, a control
// or a string ID name holds a tab or a line break (the columns would shift); message says which.
HRESULT ExportStringTables(LApplicationDescriptor& application, std::string& bytes, WideString& message);

// Merges the sheet into the tables; count is the number of entries changed. E_FAIL with
// a message, nothing changed, for a header without language columns or with a column that is no
// "LOCALE <decimal id>". Rows for another application, for tables or string IDs the descriptor
// lacks, or with the wrong number of cells are skipped.
HRESULT ImportStringTables(LApplicationDescriptor& application, const void* sheet, std::size_t size, LONG& count,
                           WideString& message);

// One data row (tabs between cells, no line end) against the header's languages. 0 with the
// identifier text ("class-or--App-:skin:control"), the string ID and the row's help and texts;
// a cell left empty and unquoted gives no text for its language. E_FAIL for a malformed row.
struct SheetRow
{
    WideString identifierText;
    WideString stringId;
    StringTableEntry entry;
};
HRESULT ImportStringTableRow(const WideString& line, const std::vector<ULONG>& locales, SheetRow& row);

// The cell text as the export writes it (without the quotes) and as the import reads it back.
WideString EscapeSheetText(const WideString& text);
// Removes one pair of enclosing quotes and undoes doubled ones; then \\, \n and \t in one pass.
WideString UnescapeSheetCell(const WideString& cell);

// Through files: the export is written beside the target and renamed over it; the import reads
// at most MaxSheetBytes. Failures end with a message and change nothing.
HRESULT ExportStringTablesToFile(LApplicationDescriptor& application, const WideString& path, WideString& message);
HRESULT ImportStringTablesFromFile(LApplicationDescriptor& application, const WideString& path, LONG& count,
                                   WideString& message);
} // namespace QV::SkinUtils
