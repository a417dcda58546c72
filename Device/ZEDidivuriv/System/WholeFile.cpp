#include "Device/ZEDidivuriv/System/WholeFile.h"

#include "Device/ZEDidivuriv/Utilities/Storage/OutsideFile.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Folders.h"

#include <cstdio>

namespace QV
{
HRESULT ReplaceFileContents(const WideString& path, const std::string& bytes)
{
    const WideString temporary = path + WideString(u".saving");
    std::FILE* file = _wfsopen(temporary.GetBuffer(), u"wb", _SH_DENYNO);
    if (file == nullptr)
        return E_FAIL;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    written = std::fflush(file) == 0 && written;
    written = std::fclose(file) == 0 && written;
    written = written &&
              MoveFileExW(temporary.GetBuffer(), path.GetBuffer(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!written)
    {
        DeleteFileW(temporary.GetBuffer());
        return E_FAIL;
    }
    return S_OK;
}

HRESULT ReadWholeFile(const WideString& path, std::string& bytes, std::size_t limit)
{
    switch (ReadOutsideFile(path, limit, bytes))
    {
    case OutsideFileStatus::Opened:
        return S_OK;
    case OutsideFileStatus::TooLarge:
        return E_OUTOFMEMORY;
    default:
        return E_FAIL;
    }
}
} // namespace QV
