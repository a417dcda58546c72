/*
 * Keeps a table of resources for each module and answers the Win32 lookup calls from it. A found
 * HRSRC points straight at a table record; LoadResource passes the same pointer on as an HGLOBAL,
 * and LockResource takes the data pointer out of it, so no bytes are copied on the way. One mutex
 * guards the table during lookups and changes, while the calls that take an HRSRC read the record
 * without it.
 */
#include "Platform/Win32/Resources.h"

#include "Platform/Win32/Errors.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct HRSRC__
{
    const void* bytes;
    std::size_t size;
};

namespace
{
// The value of the program's module handle.
HMODULE const ProgramModule = reinterpret_cast<HMODULE>(std::uintptr_t{0x400000});

// Upper-cases a to z and keeps every other character, so "qvjson" becomes "QVJSON". Null gives an
// empty string.
std::u16string FoldedName(LPCWSTR text)
{
    std::u16string folded;
    for (; text != nullptr && *text != 0; ++text)
        folded.push_back(*text >= u'a' && *text <= u'z' ? static_cast<char16_t>(*text - u'a' + u'A') : *text);
    return folded;
}

// The lock covers both the map and nextModule. Records are keyed by type first, then name, both
// folded.
struct ResourceTable
{
    std::mutex lock;
    // Records are never freed while the module lives, so that a found resource stays valid.
    std::map<HMODULE, std::map<std::pair<std::u16string, std::u16string>, std::unique_ptr<HRSRC__>>> modules;
    std::uintptr_t nextModule = 0x10000000;
};

// Allocated on first use and never deleted, so it can be used from static initialisers in any
// order and still during exit.
ResourceTable& Modules()
{
    static ResourceTable* table = new ResourceTable;
    return *table;
}

// Makes null and the program's own handle share one entry.
HMODULE Resolve(HMODULE module)
{
    return module == nullptr ? ProgramModule : module;
}
} // namespace

HMODULE GetModuleHandleW(LPCWSTR moduleName)
{
    if (moduleName != nullptr)
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return ProgramModule;
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    auto& table = Modules();
    std::lock_guard guard(table.lock);
    auto found = table.modules.find(Resolve(module));
    if (found == table.modules.end())
    {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    const std::u16string wantedType = FoldedName(type);
    // Remembers whether the type occurred at all, which decides between the two error codes after
    // the loop.
    bool typeSeen = false;
    for (const auto& [key, record] : found->second)
    {
        if (key.first != wantedType)
            continue;
        typeSeen = true;
        if (key.second == FoldedName(name))
            return record.get();
    }
    SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC resource)
{
    if (resource == nullptr)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(resource->size);
}

HGLOBAL LoadResource(HMODULE, HRSRC resource)
{
    if (resource == nullptr)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return resource;
}

LPVOID LockResource(HGLOBAL loaded)
{
    if (loaded == nullptr)
        return nullptr;
    // The cast only fits the API's return type; the bytes stay read-only.
    return const_cast<void*>(static_cast<HRSRC>(loaded)->bytes);
}

namespace win32
{
void AddResource(HMODULE module, LPCWSTR type, LPCWSTR name, const void* bytes, std::size_t size)
{
    auto& table = Modules();
    std::lock_guard guard(table.lock);
    auto& resources = table.modules[Resolve(module)];
    resources[{FoldedName(type), FoldedName(name)}] = std::make_unique<HRSRC__>(HRSRC__{bytes, size});
}

void RemoveResource(HMODULE module, LPCWSTR type, LPCWSTR name)
{
    auto& table = Modules();
    std::lock_guard guard(table.lock);
    table.modules[Resolve(module)].erase({FoldedName(type), FoldedName(name)});
}

HMODULE CreateResourceModule()
{
    auto& table = Modules();
    std::lock_guard guard(table.lock);
    HMODULE module = reinterpret_cast<HMODULE>(table.nextModule);
    // Handles are 0x10000 apart: 0x10000000, then 0x10010000. The counter does not go back when a
    // module is removed.
    table.nextModule += 0x10000;
    // Indexing creates the empty entry, so a lookup in a new module reports a missing type rather
    // than missing resource data.
    table.modules[module];
    return module;
}

void RemoveResourceModule(HMODULE module)
{
    if (module == nullptr || module == ProgramModule)
        return;
    auto& table = Modules();
    std::lock_guard guard(table.lock);
    // Frees the module's records, so no HRSRC found in it may be used afterwards.
    table.modules.erase(module);
}
} // namespace win32
