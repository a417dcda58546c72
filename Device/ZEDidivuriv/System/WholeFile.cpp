#include "Device/ZEDidivuriv/System/WholeFile.h"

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
    bytes.clear();
    std::FILE* file = _wfsopen(path.GetBuffer(), u"rb", _SH_DENYNO);
    if (file == nullptr)
        return E_FAIL;
    HRESULT result = S_OK;
    char chunk[65536];
    for (;;)
    {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (bytes.size() + got > limit)
        {
            result = E_OUTOFMEMORY;
            break;
        }
        bytes.append(chunk, got);
        if (got < sizeof chunk)
        {
            if (std::ferror(file))
                result = E_FAIL;
            break;
        }
    }
    std::fclose(file);
    if (result != S_OK)
        bytes.clear();
    return result;
}
} // namespace QV
