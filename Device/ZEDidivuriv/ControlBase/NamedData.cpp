#include "Device/ZEDidivuriv/ControlBase/NamedData.h"

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/GlobalMemory.h"
#include "Platform/Win32/Resources.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace QV
{
namespace
{
constexpr WCHAR ResourcePrefix[] = u"::";

HMODULE ResourceModule()
{
    IApplicationShell* shell = GetApplicationShell();
    return shell != nullptr ? shell->GetInstanceHandle() : nullptr;
}

// An open file of known size.
class FileReader
{
public:
    explicit FileReader(const WideString& path) : mFile(_wfsopen(path.GetBuffer(), u"rb", _SH_DENYNO))
    {
        if (mFile != nullptr && std::fseek(mFile, 0, SEEK_END) == 0)
        {
            const long size = std::ftell(mFile);
            std::rewind(mFile);
            if (size > 0)
                mSize = static_cast<ULONG>(size);
        }
    }
    ~FileReader()
    {
        if (mFile != nullptr)
            std::fclose(mFile);
    }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool IsOpen() const { return mFile != nullptr; }
    ULONG Size() const { return mSize; }

    // All of it, without an error of the stream.
    bool ReadInto(void* bytes)
    {
        const std::size_t read = mSize == 0 ? 0 : std::fread(bytes, 1, mSize, mFile);
        return read == mSize && std::ferror(mFile) == 0;
    }

private:
    std::FILE* mFile;
    ULONG mSize = 0;
};

void FreeBlock(NamedGlobalMemory& record)
{
    if (record.memory != nullptr)
    {
        GlobalUnlock(record.memory);
        GlobalFree(record.memory);
    }
    record.memory = nullptr;
    record.size = 0;
}

// Frees the record's block and gives it a new one of the size; false, with a null block of size
// 0, when there is no memory.
bool ReplaceBlock(NamedGlobalMemory& record, ULONG size)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    FreeBlock(record);
    if (memory == nullptr)
        return false;
    record.memory = memory;
    record.size = size;
    return true;
}

bool FillBlock(const NamedGlobalMemory& record, const void* bytes)
{
    if (record.size == 0)
        return true;
    void* target = GlobalLock(record.memory);
    if (target == nullptr)
        return false;
    std::memcpy(target, bytes, record.size);
    GlobalUnlock(record.memory);
    return true;
}
} // namespace

bool IsResourceName(const WideString& name)
{
    return name.GetLength() >= 2 && name.GetBuffer()[0] == ResourcePrefix[0] && name.GetBuffer()[1] == ResourcePrefix[1];
}

WideString ResourceNameOf(const WideString& name)
{
    WideString resource = name.Mid(2).ToUpper();
    resource.ReplaceChars(u". ", u'_');
    return resource;
}

HRESULT LoadResourceData(const WideString& resourceName, const WideString& type, const void*& data, ULONG& size)
{
    HMODULE module = ResourceModule();
    HRSRC found = FindResourceW(module, resourceName.GetBuffer(), type.GetBuffer());
    if (found == nullptr)
        return E_FAIL;
    const DWORD length = SizeofResource(module, found);
    if (length == 0)
        return E_FAIL;
    HGLOBAL loaded = LoadResource(module, found);
    if (loaded == nullptr)
        return E_FAIL;
    const void* bytes = LockResource(loaded);
    if (bytes == nullptr)
        return E_FAIL;
    data = bytes;
    size = length;
    return S_OK;
}

HRESULT LoadDataFromResourceOrFile(const WideString& name, const WideString& type, Array<UCHAR>& bytes)
{
    if (IsResourceName(name))
    {
        const void* data = nullptr;
        ULONG size = 0;
        const HRESULT result = LoadResourceData(ResourceNameOf(name), type, data, size);
        if (SUCCEEDED(result))
        {
            bytes.SetCount(size);
            std::memcpy(bytes.GetData(), data, size);
        }
        return result;
    }
    if (!NamedFileExists(name))
        return E_FAIL;
    FileReader file(name);
    if (!file.IsOpen())
        return E_FAIL;
    bytes.SetCount(file.Size());
    return file.ReadInto(bytes.GetData()) ? S_OK : E_FAIL;
}

HRESULT LoadNamedDataToGlobalMemory(const WideString& name, const WideString& type, NamedGlobalMemory& record)
{
    if (IsResourceName(name))
    {
        const void* data = nullptr;
        ULONG size = 0;
        const HRESULT result = LoadResourceData(ResourceNameOf(name), type, data, size);
        if (FAILED(result))
            return result;
        if (!ReplaceBlock(record, size))
            return E_FAIL;
        return FillBlock(record, data) ? S_OK : E_FAIL;
    }
    if (!NamedFileExists(name))
        return E_FAIL;
    FileReader file(name);
    if (!file.IsOpen())
        return E_FAIL;
    if (!ReplaceBlock(record, file.Size()))
        return E_FAIL;
    if (record.size == 0)
        return S_OK;
    void* target = GlobalLock(record.memory);
    if (target == nullptr)
        return E_FAIL;
    const bool read = file.ReadInto(target);
    GlobalUnlock(record.memory);
    return read ? S_OK : E_FAIL;
}

bool NamedFileExists(const WideString& path)
{
    if (GetFileAttributesW(path.GetBuffer()) != INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD error = GetLastError();
    switch (error)
    {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
        return false;
    default:
        throw std::filesystem::filesystem_error("exists", std::filesystem::path(path.ToNarrow().GetBuffer()),
                                                std::error_code(static_cast<int>(error), std::system_category()));
    }
}
} // namespace QV
