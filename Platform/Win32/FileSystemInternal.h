// Paths of the user-mode stand-in on the host. Not for product code.
#pragma once

#include "Platform/Win32/Win32Types.h"

#include <string>

namespace win32::detail
{
// A host's name may hold characters that a name on the platform cannot: the separator '\\',
// controls and <>"|?*. Such a character c stands in a path as U+F000 + c, as other hosts of the
// platform's programs write them, so that it is never taken for a separator or a wildcard.
constexpr char32_t HostCharacterBase = 0xF000;
constexpr bool IsHostOnlyCharacter(char32_t c)
{
    return (c > 0 && c < 0x20) || c == U'\\' || c == U'<' || c == U'>' || c == U'"' || c == U'|' || c == U'?' ||
           c == U'*';
}

// The UTF-8 form of a UTF-16 path with its backslashes turned into the host's separator and the
// characters that stand for the host's own turned back; unpaired surrogates become U+FFFD.
std::string HostPath(LPCWSTR path);
// The path for a host's name (UTF-8): its host-only characters stand as above, '/' stays the
// separator. False when the name has bytes that are no UTF-8, or would not come back as it is.
bool PathOfHostName(const std::string& name, std::u16string& path);
// The platform's FILE_ATTRIBUTE_READONLY for a file of the host with this mode: its owner may not
// write it, or this user may not.
bool IsReadOnly(const std::string& path, unsigned mode);
// Takes the shared lock by which a file open through the run-time is in use: true when it is
// held and the path still names the open file, false when a delete holds or took the name.
bool HeldOpen(int fd, const std::string& path);
// Makes `name` in `folder` (AT_FDCWD for a path) new for writing, to replace `replaced` in
// `replacedFolder`: refused (EEXIST) whatever stands at the name, and no more open to others than
// `replaced` is from its making (as a new file when there is none). The descriptor, or -1 with
// errno set. Every copy that replaces a file is made here.
int CreateReplacement(int folder, const char* name, int replacedFolder, const char* replaced);
} // namespace win32::detail
