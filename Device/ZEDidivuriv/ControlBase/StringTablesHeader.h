// "StringTables.h", the source header that names every string-table key of the application
// descriptor for the application's own sources: one SID_ identifier per key. A build compares
// and compiles it, so an unchanged header is left alone, time stamp included. Keys become
// identifiers and quoted strings of that header, so only [A-Za-z0-9_.-] is accepted, and two
// keys that would give one identifier are refused.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"

#include <set>
#include <string>

namespace QV
{
constexpr WCHAR StringTablesHeaderName[] = u"StringTables.h";

// The header's text for these keys; E_INVALIDARG, text untouched, for a key outside the
// accepted characters or two keys of one identifier.
HRESULT BuildStringTablesHeader(const std::set<WideString, WideStringLess>& keys, std::string& text);

// Writes folder\StringTables.h, making the folder when it is missing: 0 written, 1 already up to
// date, E_INVALIDARG for keys the header cannot hold (nothing written), E_FAIL when the folder
// or the file cannot be made or opened.
HRESULT GenerateStringTablesHeader(LApplicationDescriptor& descriptor, const WideString& folder);
} // namespace QV
