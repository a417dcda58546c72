#include "Device/ZEDidivuriv/Utilities/Storage/FileAside.h"

#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Folders.h"

#include <string>

namespace QV
{
WideString FileAsideName(const WideString& path, int copy)
{
    WideString name = path + WideString(u".bak");
    if (copy > 0)
    {
        const std::string number = std::to_string(copy);
        name = name + WideString(u".") + WideString(number.c_str());
    }
    return name;
}

WideString SetFileAside(const WideString& path)
{
    for (int copy = 0; copy < FileAsideCopies; ++copy)
    {
        const WideString aside = FileAsideName(path, copy);
        if (GetFileAttributesW(aside.GetBuffer()) != INVALID_FILE_ATTRIBUTES)
            continue;
        // Without replacing: a copy that appeared meanwhile stays, and the next name is tried.
        if (MoveFileExW(path.GetBuffer(), aside.GetBuffer(), 0))
            return aside;
        if (GetFileAttributesW(path.GetBuffer()) == INVALID_FILE_ATTRIBUTES ||
            GetFileAttributesW(aside.GetBuffer()) == INVALID_FILE_ATTRIBUTES)
            return WideString();
    }
    return WideString();
}
} // namespace QV
