// Whole-file reads and writes for files the user keeps (skins, sheets, sources). A file is written beside its target and
// renamed over it, so a failed write leaves the old file whole; a read stops at its limit.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <cstddef>
#include <string>

namespace QV
{
// 0, or E_FAIL with the target untouched.
HRESULT ReplaceFileContents(const WideString& path, const std::string& bytes);
// 0; E_FAIL for a missing or unreadable file, or one that is no file on a disk (OutsideFile);
// E_OUTOFMEMORY, nothing kept, above limit bytes.
HRESULT ReadWholeFile(const WideString& path, std::string& bytes, std::size_t limit);
} // namespace QV
