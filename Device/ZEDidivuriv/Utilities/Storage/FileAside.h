// A file that cannot be read, kept beside itself before a new one takes its name: the first free
// of "name.bak", "name.bak.1" ... "name.bak.9", so that a copy kept earlier is never replaced.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

namespace QV
{
// Ten copies per file at most: a file that breaks again and again should not fill the folder.
constexpr int FileAsideCopies = 10;

// The name a kept copy takes: 0 is "path.bak", n is "path.bak.n".
WideString FileAsideName(const WideString& path, int copy);

// Moves the file to the first free copy name and answers that name. Empty, the file staying
// where it is, when every copy name is taken or the move fails. A path with no file gives an
// empty answer too: there is nothing to keep.
WideString SetFileAside(const WideString& path);
} // namespace QV
