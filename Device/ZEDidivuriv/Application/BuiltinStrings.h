// The framework's own string table: the texts its services show before or outside any skin (edit
// commands, start-up and application errors, OpenGL errors, time units, PNG errors), each key in
// nine languages. Built on the first request, by whichever thread makes it, and shared read-only
// from then on; its languages stay none, so its lookups give the English texts.
#pragma once

#include "Device/ZEDidivuriv/Application/StringTable.h"

#include <array>

namespace QV
{
// The languages of every built-in key, in the order of the texts in BuiltinStrings.inc.
inline constexpr std::array<ULONG, 9> BuiltinLanguages = {9, 10, 7, 17, 12, 16, 18, 31748, 4};

// The one built-in table: every call gives the same object.
RCPtr<LStringTable> GetBuiltinStringTable();

// Tests only: forgets the table, so that the next call builds it again as the first one did.
// Tables already handed out stay valid.
void ResetBuiltinStringTableForTests();
} // namespace QV
