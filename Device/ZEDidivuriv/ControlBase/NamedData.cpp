/*
 * Fetches the bytes behind a name from a module's resources or from a file, and hands them over as
 * an array or as a global memory block. Both loaders sort the name first: a resource name is
 * rewritten and looked up, and any other name must pass the existence test before the file is
 * opened under a size limit. The caller's array or record is left alone until the source has been
 * found. The existence test can throw, so callers meet failures both as result codes and as
 * exceptions.
 */
#include "Device/ZEDidivuriv/ControlBase/NamedData.h"

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/System/DebugStream.h"
#include "Device/ZEDidivuriv/Utilities/Storage/OutsideFile.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/GlobalMemory.h"
#include "Platform/Win32/Resources.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace QV
{
namespace
{
constexpr WCHAR ResourcePrefix[] = u"::";
// A size a ULONG can count.
constexpr std::uint64_t MaxULONG = 0xFFFFFFFFu;

// Without a shell the handle is null, and FindResourceW then searches the executable the process
// was started from.
HMODULE ResourceModule()
{
    IApplicationShell* shell = GetApplicationShell();
    return shell != nullptr ? shell->GetInstanceHandle() : nullptr;
}

// The named file opened for reading, or a line on the debug output naming it and why not.
bool OpenNamedFile(OutsideFile& file, const WideString& path, std::uint64_t limit)
{
    const OutsideFileStatus status = file.Open(path, limit);
    // A file that vanishes between the existence test and this call comes back as Missing and
    // fails without a line.
    if (status != OutsideFileStatus::Opened && status != OutsideFileStatus::Missing)
        DebugOut() << file.Problem() << std::endl;
    return status == OutsideFileStatus::Opened;
}

void FreeBlock(NamedGlobalMemory& record)
{
    if (record.memory != nullptr)
    {
        // Unlocking a block whose lock count is already zero only returns FALSE, so this is
        // harmless after the loaders' own unlock.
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
    // Allocated before the old block is freed, so the new handle always differs from the old one.
    // The old block goes even when this fails.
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
    // A movable block of size 0 cannot be locked, so without this test empty data would count as a
    // failure.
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
    // The length is tested first, so neither unit is read from a shorter name. A bare "::" passes
    // and gives an empty resource name.
    return name.GetLength() >= 2 && name.GetBuffer()[0] == ResourcePrefix[0] && name.GetBuffer()[1] == ResourcePrefix[1];
}

WideString ResourceNameOf(const WideString& name)
{
    // "::a b.c" loses its prefix, becomes "A B.C" and then "A_B_C". Different names can meet in
    // one resource: "::a.b" and "::a b" both give "A_B".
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
    // SizeofResource also returns 0 when it fails, so an empty resource and a failed query end the
    // same way.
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

HRESULT LoadDataFromResourceOrFile(const WideString& name, const WideString& type, Array<UCHAR>& bytes,
                                   std::uint64_t limit)
{
    if (IsResourceName(name))
    {
        const void* data = nullptr;
        ULONG size = 0;
        const HRESULT result = LoadResourceData(ResourceNameOf(name), type, data, size);
        if (SUCCEEDED(result))
        {
            // The limit applies to files only; a resource is copied at whatever size it has.
            bytes.SetCount(size);
            std::memcpy(bytes.GetData(), data, size);
        }
        return result;
    }
    if (!NamedFileExists(name))
        return E_FAIL;
    OutsideFile file;
    // Capping the limit at MaxULONG keeps the cast below exact: a file of 4294967297 bytes would
    // otherwise be counted as 1.
    if (!OpenNamedFile(file, name, std::min<std::uint64_t>(limit, MaxULONG)))
        return E_FAIL;
    bytes.SetCount(static_cast<ULONG>(file.GetSize()));
    return file.ReadAt(0, bytes.GetData(), bytes.GetCount()) ? S_OK : E_FAIL;
}

HRESULT LoadNamedDataToGlobalMemory(const WideString& name, const WideString& type, NamedGlobalMemory& record,
                                    std::uint64_t limit)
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
    OutsideFile file;
    if (!OpenNamedFile(file, name, std::min<std::uint64_t>(limit, MaxULONG)))
        return E_FAIL;
    // The previous data is gone from here on. If the lock or the read below fails, the record
    // keeps its new block, which the caller still has to free.
    if (!ReplaceBlock(record, static_cast<ULONG>(file.GetSize())))
        return E_FAIL;
    if (record.size == 0)
        return S_OK;
    void* target = GlobalLock(record.memory);
    if (target == nullptr)
        return E_FAIL;
    const bool read = file.ReadAt(0, target, record.size);
    GlobalUnlock(record.memory);
    return read ? S_OK : E_FAIL;
}

bool NamedFileExists(const WideString& path)
{
    if (GetFileAttributesW(path.GetBuffer()) != INVALID_FILE_ATTRIBUTES)
        return true;
    // Read at once, before another call can overwrite the thread's last error.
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
