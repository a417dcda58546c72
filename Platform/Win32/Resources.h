// Resources of a module: bytes found by (type, name). The program's own resources come from a
// table that the build generates from files (cmake/Resources.cmake); tests may add more.
#pragma once

#include "Platform/Win32/GlobalMemory.h"
#include "Platform/Win32/UserHandles.h"
#include "Platform/Win32/Win32Types.h"

#include <cstddef>

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// Only null, for the module the process was started from.
HMODULE GetModuleHandleW(LPCWSTR moduleName);

// Names and types match ignoring the case of ASCII letters. A null module means the program's.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// The loaded resource; not a global memory block, and never to be freed.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
// The resource's bytes, owned by the module and read-only.
LPVOID LockResource(HGLOBAL loaded);

namespace win32
{
// Adds a resource to a module (null: the program's); the bytes must outlive the process's use
// of them. A resource of the same type and name is replaced.
void AddResource(HMODULE module, LPCWSTR type, LPCWSTR name, const void* bytes, std::size_t size);
// Forgets one resource of a module (null: the program's).
void RemoveResource(HMODULE module, LPCWSTR type, LPCWSTR name);
// A module of its own for a test, with no resources yet.
HMODULE CreateResourceModule();
// Forgets the module's resources; the program's stay.
void RemoveResourceModule(HMODULE module);
} // namespace win32
