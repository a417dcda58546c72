/*
 * Answers the registry calls from the machine's registry. An opened key is a number that leads, in
 * a table shared by all threads under a lock, to a path, a view and the rights asked for. Each
 * access looks the handle up, checks its rights, applies the view to the path and makes sure the
 * key still exists before it touches the data. Query results go through one routine that keeps the
 * rules for buffer sizes. Keys opened or created must be closed to leave the table, while
 * predefined keys are never in it.
 */
#include "Platform/Win32/Registry.h"

#include "Platform/Kernel/Registry.h"
#include "Platform/Kernel/RegistryView.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/Win32Machine.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace
{
using platform::Bitness;

// An open key: the path in the machine's registry as the program names it, and the view it
// was opened in. The view is applied at every access, so that a key opened in the 32-bit view
// keeps reaching the redirected tree for its subkeys.
struct OpenKey
{
    // Kept without the view applied; InView adds that at each use.
    std::u16string path;
    Bitness view;
    // The rights as asked for at the open, granted without a check and tested at each later use.
    REGSAM access;
};

struct KeyTable
{
    // Guards only this table, not the registry behind it.
    std::mutex lock;
    std::unordered_map<std::uintptr_t, OpenKey> keys;
    // Apart from the predefined keys' range; never reused, so a stale key is refused.
    std::uintptr_t next = 0x1000;
};

KeyTable& Keys()
{
    // Never deleted, so a key can still be closed while static objects are being destroyed at
    // exit.
    static KeyTable* table = new KeyTable;
    return *table;
}

struct PredefinedKey
{
    HKEY key;
    const char16_t* path;
};

const PredefinedKey kPredefined[] = {
    {HKEY_CLASSES_ROOT, u"\\Registry\\Machine\\Software\\Classes"},
    {HKEY_CURRENT_USER, u"\\Registry\\User\\CurrentUser"},
    {HKEY_LOCAL_MACHINE, u"\\Registry\\Machine"},
    {HKEY_USERS, u"\\Registry\\User"},
};

Bitness OwnView()
{
    // A thread outside any simulated process is treated as 64-bit.
    platform::Process* process = win32::CurrentProcess();
    return process != nullptr ? process->GetBitness() : Bitness::Bits64;
}

std::optional<Bitness> ViewOf(REGSAM access)
{
    const bool want64 = (access & KEY_WOW64_64KEY) != 0;
    const bool want32 = (access & KEY_WOW64_32KEY) != 0;
    // Asking for both views at once is a contradiction, which the callers answer with
    // ERROR_INVALID_PARAMETER.
    if (want64 && want32)
        return std::nullopt;
    return want64 ? Bitness::Bits64 : want32 ? Bitness::Bits32 : OwnView();
}

// The key behind a handle; a predefined key is always open with every right.
std::optional<OpenKey> Lookup(HKEY key)
{
    // Predefined keys are checked first and take the view of the process that is calling now.
    // Other keys are returned as a copy, so the entry may be closed by another thread while the
    // copy is in use.
    for (const auto& predefined : kPredefined)
        if (predefined.key == key)
            return OpenKey{predefined.path, OwnView(), KEY_ALL_ACCESS};
    auto& table = Keys();
    std::lock_guard guard(table.lock);
    auto it = table.keys.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == table.keys.end())
        return std::nullopt;
    return it->second;
}

std::u16string SubKeyPath(const std::u16string& path, LPCWSTR subKey)
{
    // Without a subkey the path is the key's own, so opening that way gives a second, independent
    // handle to the same key.
    if (subKey == nullptr || *subKey == 0)
        return path;
    return path + u"\\" + subKey;
}

std::u16string InView(const OpenKey& key) { return platform::ViewPath(key.path, key.view); }

// The path of a handle's key in its view, when the handle holds the rights and its key still
// exists; else the error to answer. No rights asked: any handle.
LSTATUS PathOf(HKEY key, REGSAM rights, std::u16string& path)
{
    const auto open = Lookup(key);
    if (!open)
        return ERROR_INVALID_HANDLE;
    // Every right asked for must be held; with rights of 0 the test cannot fail.
    if ((open->access & rights) != rights)
        return ERROR_ACCESS_DENIED;
    path = InView(*open);
    // Existence is checked by path at each call, so a handle whose key was deleted stays in the
    // table and must still be closed.
    return platform::Registry::KeyExists(path) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

LSTATUS Open(const OpenKey& parent, LPCWSTR subKey, REGSAM access, Bitness view, PHKEY result)
{
    // Subkeys are relative to the parent, so a leading backslash is refused.
    if (subKey != nullptr && subKey[0] == u'\\')
        return ERROR_BAD_PATHNAME;
    // The new key takes the view passed in, which may differ from the parent's; the parent gives
    // only its path.
    OpenKey key{SubKeyPath(parent.path, subKey), view, access};
    if (!platform::Registry::KeyExists(InView(key)))
        return ERROR_FILE_NOT_FOUND;
    auto& table = Keys();
    std::lock_guard guard(table.lock);
    // Values go up in steps of 4: 0x1000, 0x1004, 0x1008. The lock covers both reading and
    // advancing the counter, so two threads cannot get the same value.
    const std::uintptr_t value = table.next;
    table.next += 4;
    table.keys.emplace(value, std::move(key));
    *result = reinterpret_cast<HKEY>(value);
    return ERROR_SUCCESS;
}

// The key's value, or the error to answer.
LSTATUS Value(HKEY key, LPCWSTR valueName, platform::RegistryValue& out)
{
    std::u16string path;
    if (const LSTATUS status = PathOf(key, KEY_QUERY_VALUE, path); status != ERROR_SUCCESS)
        return status;
    auto value = platform::Registry::GetValue(path, valueName != nullptr ? valueName : u"");
    if (!value)
        return ERROR_FILE_NOT_FOUND;
    out = std::move(*value);
    return ERROR_SUCCESS;
}

// Hands back stored bytes under the platform's size rules. Without a buffer only the size is
// reported. With one, *dataBytes holds the room on entry and the needed size on return, even when
// the room is too small: room for 4 bytes and a value of 6 gives ERROR_MORE_DATA, a count of 6 and
// an untouched buffer.
LSTATUS CopyOut(const std::vector<uint8_t>& bytes, void* data, LPDWORD dataBytes)
{
    const DWORD needed = static_cast<DWORD>(bytes.size());
    if (data == nullptr)
    {
        if (dataBytes != nullptr)
            *dataBytes = needed;
        return ERROR_SUCCESS;
    }
    if (dataBytes == nullptr)
        return ERROR_INVALID_PARAMETER;
    // Saved before the count is overwritten, as the comparison below needs the caller's figure.
    const DWORD room = *dataBytes;
    *dataBytes = needed;
    if (room < needed)
        return ERROR_MORE_DATA;
    if (needed != 0)
        std::memcpy(data, bytes.data(), needed);
    return ERROR_SUCCESS;
}

// Pairs a stored type with the flag that lets it through, since types are plain numbers and the
// flags are single bits.
struct TypeFilter
{
    ULONG type;
    DWORD flag;
};

const TypeFilter kTypeFilters[] = {
    {REG_NONE, RRF_RT_REG_NONE},   {REG_SZ, RRF_RT_REG_SZ},         {REG_EXPAND_SZ, RRF_RT_REG_EXPAND_SZ},
    {REG_BINARY, RRF_RT_REG_BINARY}, {REG_DWORD, RRF_RT_REG_DWORD}, {REG_MULTI_SZ, RRF_RT_REG_MULTI_SZ},
    {REG_QWORD, RRF_RT_REG_QWORD},
};

bool Passes(ULONG type, DWORD flags)
{
    for (const auto& filter : kTypeFilters)
        if (filter.type == type)
            return (flags & filter.flag) != 0;
    // A type outside the table has no flag of its own, so it passes only when the caller accepts
    // every type.
    return (flags & RRF_RT_ANY) == RRF_RT_ANY;
}

bool IsText(ULONG type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Texts stored without their terminators get them, as RegGetValueW promises.
void Terminate(ULONG type, std::vector<uint8_t>& bytes)
{
    // An odd byte is filled up to a whole UTF-16 unit first, so that the checks below look at
    // whole units.
    if (bytes.size() % 2 != 0)
        bytes.push_back(0);
    // A list of texts ends with an empty text, so it needs two zero units. "ab" stored as 4 bytes
    // of REG_SZ grows to 6, and an empty REG_MULTI_SZ grows to 4; data already ended is left
    // alone.
    const std::size_t terminators = type == REG_MULTI_SZ ? 2 : 1;
    auto endsWithZeros = [&](std::size_t n) {
        if (bytes.size() < 2 * n)
            return false;
        return std::all_of(bytes.end() - static_cast<std::ptrdiff_t>(2 * n), bytes.end(),
                           [](uint8_t b) { return b == 0; });
    };
    while (!endsWithZeros(terminators))
        bytes.insert(bytes.end(), {0, 0});
}
} // namespace

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result)
{
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    const auto parent = Lookup(key);
    if (!parent)
        return ERROR_INVALID_HANDLE;
    // The view comes from the flags in desired, or from the process when there are none. It is not
    // inherited from the parent handle.
    const auto view = ViewOf(desired);
    if (!view)
        return ERROR_INVALID_PARAMETER;
    return Open(*parent, subKey, desired, *view, result);
}

LSTATUS RegCloseKey(HKEY key)
{
    // Closing a predefined key succeeds and changes nothing, so it can be used again afterwards.
    for (const auto& predefined : kPredefined)
        if (predefined.key == key)
            return ERROR_SUCCESS;
    auto& table = Keys();
    std::lock_guard guard(table.lock);
    return table.keys.erase(reinterpret_cast<std::uintptr_t>(key)) != 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR, DWORD, REGSAM desired, const void*,
                        PHKEY result, LPDWORD disposition)
{
    if (result == nullptr || reserved != 0)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    const auto parent = Lookup(key);
    if (!parent)
        return ERROR_INVALID_HANDLE;
    const auto view = ViewOf(desired);
    if (!view)
        return ERROR_INVALID_PARAMETER;
    if (subKey != nullptr && subKey[0] == u'\\')
        return ERROR_BAD_PATHNAME;
    // Must be the same path and view that Open works out below, or the key just created would not
    // be found there.
    const std::u16string path = platform::ViewPath(SubKeyPath(parent->path, subKey), *view);
    const bool existed = platform::Registry::KeyExists(path);
    if (!existed)
    {
        // The right to create is needed only when the key is missing; opening an existing one does
        // not ask for it.
        if ((parent->access & KEY_CREATE_SUB_KEY) == 0)
            return ERROR_ACCESS_DENIED;
        if (!platform::Registry::CreateKey(path))
            return ERROR_BAD_PATHNAME;
    }
    if (disposition != nullptr)
        *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    return Open(*parent, subKey, desired, *view, result);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataBytes)
{
    if (reserved != 0 || (data == nullptr && dataBytes != 0))
        return ERROR_INVALID_PARAMETER;
    std::u16string path;
    // The handle must have been opened with KEY_SET_VALUE; a key opened only for queries gives
    // ERROR_ACCESS_DENIED.
    if (const LSTATUS status = PathOf(key, KEY_SET_VALUE, path); status != ERROR_SUCCESS)
        return status;
    return platform::Registry::SetValue(path, valueName != nullptr ? valueName : u"", type, data, dataBytes)
               ? ERROR_SUCCESS
               : ERROR_INVALID_PARAMETER;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataBytes)
{
    if (reserved != nullptr || (data != nullptr && dataBytes == nullptr))
        return ERROR_INVALID_PARAMETER;
    platform::RegistryValue value;
    if (const LSTATUS status = Value(key, valueName, value); status != ERROR_SUCCESS)
        return status;
    if (type != nullptr)
        *type = value.type;
    // Bytes are returned exactly as stored, so a text may lack its terminator here, unlike in
    // RegGetValueW.
    return CopyOut(value.data, data, dataBytes);
}

LSTATUS RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type, PVOID data,
                     LPDWORD dataBytes)
{
    // At least one type must be allowed, or no value could ever pass.
    if ((flags & RRF_RT_ANY) == 0 || (data != nullptr && dataBytes == nullptr))
        return ERROR_INVALID_PARAMETER;
    const bool hasSubKey = subKey != nullptr && *subKey != 0;
    HKEY opened = nullptr;
    if (hasSubKey)
    {
        // If both view flags are given, the 64-bit one wins; with neither, the subkey opens in the
        // process's own view.
        const REGSAM view = (flags & RRF_SUBKEY_WOW6464KEY) != 0   ? KEY_WOW64_64KEY
                            : (flags & RRF_SUBKEY_WOW6432KEY) != 0 ? KEY_WOW64_32KEY
                                                                   : 0;
        if (const LSTATUS status = RegOpenKeyExW(key, subKey, 0, KEY_QUERY_VALUE | view, &opened);
            status != ERROR_SUCCESS)
            return status;
    }
    platform::RegistryValue value;
    const LSTATUS status = Value(hasSubKey ? opened : key, valueName, value);
    // The temporary key is closed before the status is looked at, so the error returns below
    // cannot leak it.
    if (opened != nullptr)
        RegCloseKey(opened);
    if (status != ERROR_SUCCESS)
        return status;
    if (!Passes(value.type, flags))
        return ERROR_UNSUPPORTED_TYPE;
    // A number must have its exact size, 4 or 8 bytes, as the caller will read it as a whole
    // integer.
    if ((value.type == REG_DWORD && value.data.size() != 4) || (value.type == REG_QWORD && value.data.size() != 8))
        return ERROR_DATATYPE_MISMATCH;
    // Done before the size is reported, so the count includes any terminator added here. Only this
    // copy changes, not the stored value.
    if (IsText(value.type))
        Terminate(value.type, value.data);
    if (type != nullptr)
        *type = value.type;
    return CopyOut(value.data, data, dataBytes);
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR className, LPDWORD classChars, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyChars, LPDWORD maxClassChars, LPDWORD values, LPDWORD maxValueNameChars,
                         LPDWORD maxValueBytes, LPDWORD securityDescriptorBytes, FILETIME* lastWriteTime)
{
    if (reserved != nullptr)
        return ERROR_INVALID_PARAMETER;
    std::u16string path;
    // No particular right is asked for, so any open handle to an existing key will do.
    if (const LSTATUS status = PathOf(key, 0, path); status != ERROR_SUCCESS)
        return status;
    // Classes are not kept: RegCreateKeyExW ignores the one it is given, so the class reads as
    // empty here.
    if (className != nullptr && classChars != nullptr && *classChars > 0)
        className[0] = 0;
    if (classChars != nullptr)
        *classChars = 0;
    const auto names = platform::Registry::SubKeys(path);
    const auto all = platform::Registry::Values(path);
    // Gives the largest size in a range, or 0 for an empty one. Name lengths leave out the
    // terminator, so a buffer for RegEnumKeyExW needs one character more.
    auto longest = [](auto first, auto last, auto size) {
        DWORD n = 0;
        for (; first != last; ++first)
            n = std::max(n, static_cast<DWORD>(size(*first)));
        return n;
    };
    if (subKeys != nullptr)
        *subKeys = static_cast<DWORD>(names.size());
    if (maxSubKeyChars != nullptr)
        *maxSubKeyChars = longest(names.begin(), names.end(), [](const auto& n) { return n.size(); });
    if (maxClassChars != nullptr)
        *maxClassChars = 0;
    if (values != nullptr)
        *values = static_cast<DWORD>(all.size());
    if (maxValueNameChars != nullptr)
        *maxValueNameChars = longest(all.begin(), all.end(), [](const auto& v) { return v.name.size(); });
    if (maxValueBytes != nullptr)
        *maxValueBytes = longest(all.begin(), all.end(), [](const auto& v) { return v.data.size(); });
    if (securityDescriptorBytes != nullptr)
        *securityDescriptorBytes = 0;
    // No write times are recorded, so a zero time is returned.
    if (lastWriteTime != nullptr)
        *lastWriteTime = FILETIME{};
    return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved, LPWSTR className,
                      LPDWORD classChars, FILETIME* lastWriteTime)
{
    if (name == nullptr || nameChars == nullptr || reserved != nullptr)
        return ERROR_INVALID_PARAMETER;
    std::u16string path;
    if (const LSTATUS status = PathOf(key, KEY_ENUMERATE_SUB_KEYS, path); status != ERROR_SUCCESS)
        return status;
    // The list is fetched anew at each call, so adding or deleting subkeys during an enumeration
    // can shift the indexes.
    const auto names = platform::Registry::SubKeys(path);
    if (index >= names.size())
        return ERROR_NO_MORE_ITEMS;
    const std::u16string& found = names[index];
    // *nameChars counts the terminator on entry but not on return: "Panel" needs room for 6 and
    // gives back 5. When the room is too small, neither the name nor the count is changed.
    if (found.size() + 1 > *nameChars)
        return ERROR_MORE_DATA;
    std::copy(found.begin(), found.end(), name);
    name[found.size()] = 0;
    *nameChars = static_cast<DWORD>(found.size());
    if (className != nullptr && classChars != nullptr && *classChars > 0)
        className[0] = 0;
    if (classChars != nullptr)
        *classChars = 0;
    if (lastWriteTime != nullptr)
        *lastWriteTime = FILETIME{};
    return ERROR_SUCCESS;
}

namespace win32
{
// Counts handles, not distinct keys: a key opened twice counts as two.
std::size_t OpenRegistryKeyCount()
{
    auto& table = Keys();
    std::lock_guard guard(table.lock);
    return table.keys.size();
}
} // namespace win32
