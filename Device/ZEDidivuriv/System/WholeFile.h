// Whole-file reads and writes for files the user keeps (skins, sheets, sources, settings). A file is written beside its
// target under a name of its own and put in its place, so a failed write leaves the old file whole; a read stops at its
// limit.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace QV
{
// The hexadecimal digits between a target's name and the end of a file written beside it.
constexpr std::size_t BesideTokenDigits = 16;

// 0, or E_FAIL with the target untouched.
HRESULT ReplaceFileContents(const WideString& path, const std::string& bytes);
// 0; E_FAIL for a missing or unreadable file, or one that is no file on a disk (OutsideFile);
// E_OUTOFMEMORY, nothing kept, above limit bytes.
HRESULT ReadWholeFile(const WideString& path, std::string& bytes, std::size_t limit);

// A new file "<target>.<token><end>" open for writing bytes as they are, under a name that nothing had: whatever
// stands at a name taken (a link, a pipe) is neither followed nor waited on, and another name is tried. Before its
// first byte it is no more open to others than the target is. Null with errno set when none can be made.
std::FILE* CreateFileBeside(const WideString& target, const char* end, WideString& made);
// Puts the whole file in the target's place in one step. A target that exists keeps its mode and owner, and a
// read-only one is not replaced (EACCES). 0, or an error number.
int PutFileInPlace(const WideString& file, const WideString& target);
} // namespace QV
