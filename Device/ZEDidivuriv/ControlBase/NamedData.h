// Skin data by name: a name that begins with "::" names a resource of the program's own module
// (the rest upper-cased, "." and " " turned into "_"), any other name is a file path. The
// descriptor readers read named data into a byte array, the bitmap loader into movable global
// memory. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/Array.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"
#include "Platform/Win32/UserHandles.h"
#include "Platform/Win32/Win32Types.h"

#include <cstdint>

namespace QV
{
// A movable global memory block holding named data, and the data's size in bytes.
struct NamedGlobalMemory
{
    HGLOBAL memory = nullptr;
    ULONG size = 0;
};

bool IsResourceName(const WideString& name);
// The resource name of a "::" name.
WideString ResourceNameOf(const WideString& name);

// The locked bytes of a resource of the application's module and their size; E_FAIL, with the
// outputs untouched, when it is missing, empty, or cannot be loaded. The bytes stay the module's.
HRESULT LoadResourceData(const WideString& resourceName, const WideString& type, const void*& data, ULONG& size);

// Files are read through OutsideFile: a file of more than limit bytes, or one that is no file on
// a disk, is refused with a line on the debug output naming it.
// E_FAIL, and the array untouched, when the data is missing or the file refused; E_FAIL after
// resizing the array when a file cannot be read whole.
HRESULT LoadDataFromResourceOrFile(const WideString& name, const WideString& type, Array<UCHAR>& bytes,
                                   std::uint64_t limit);

// The record's previous block is freed once the new one is to be filled. E_FAIL, and the record
// untouched, when the data is missing or the file refused (as above); E_FAIL with a null block of
// size 0 when no block could be allocated.
HRESULT LoadNamedDataToGlobalMemory(const WideString& name, const WideString& type, NamedGlobalMemory& record,
                                    std::uint64_t limit);

// Whether a file or folder exists, as named data tests it (QV::FileExists counts files only).
// Missing files, folders on the way, network paths and invalid names count as absent; any other
// failure raises std::filesystem::filesystem_error for the operation "exists" with the
// platform's error code.
bool NamedFileExists(const WideString& path);
} // namespace QV
