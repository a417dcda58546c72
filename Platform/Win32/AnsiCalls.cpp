/*
 * Converts the 8-bit text arguments of file, event and registry calls to UTF-16 and forwards to
 * the wide forms, which do the real work. The value query also converts on the way back: it reads
 * the whole stored value into a buffer of its own first, because the size in the code page is
 * known only after conversion. Text that does not convert is an invalid parameter, reported
 * through the last error by the calls that return handles and as the returned status by the
 * registry calls.
 */
#include "Platform/Win32/AnsiCalls.h"

#include "Platform/Win32/CodePages.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/Files.h"
#include "Platform/Win32/Synchronization.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Null for a text that does not convert.
bool Widen(LPCSTR text, std::u16string* wide)
{
    // With a length of -1 the terminator is counted too, so an empty text gives 1 and a count of 0
    // means failure.
    const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (units <= 0)
        return false;
    wide->assign(static_cast<size_t>(units), u'\0');
    return MultiByteToWideChar(CP_ACP, 0, text, -1, wide->data(), units) == units;
}
} // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile)
{
    std::u16string wide;
    if (!fileName || !Widen(fileName, &wide))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(wide.c_str(), desiredAccess, shareMode, attributes, creationDisposition, flagsAndAttributes,
                       templateFile);
}

HANDLE CreateEventA(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    if (!name)
        return CreateEventW(attributes, manualReset, initialState, nullptr);
    std::u16string wide;
    if (!Widen(name, &wide))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateEventW(attributes, manualReset, initialState, wide.c_str());
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result)
{
    std::u16string wide;
    if (subKey && !Widen(subKey, &wide))
        return ERROR_INVALID_PARAMETER;
    return RegOpenKeyExW(key, subKey ? wide.c_str() : nullptr, options, desired, result);
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataBytes)
{
    std::u16string name;
    if (valueName && !Widen(valueName, &name))
        return ERROR_INVALID_PARAMETER;
    LPCWSTR wideName = valueName ? name.c_str() : nullptr;
    DWORD valueType = 0;
    DWORD wideBytes = 0;
    LSTATUS status = RegQueryValueExW(key, wideName, reserved, &valueType, nullptr, &wideBytes);
    if (status != ERROR_SUCCESS)
        return status;
    std::vector<BYTE> stored(wideBytes);
    // wideBytes goes in as the capacity and comes back as the size read, so the code below goes by
    // it and not by stored.size().
    status = RegQueryValueExW(key, wideName, reserved, &valueType, stored.data(), &wideBytes);
    if (status != ERROR_SUCCESS)
        return status;
    if (type)
        *type = valueType;

    std::vector<char> converted;
    const bool text = valueType == REG_SZ || valueType == REG_EXPAND_SZ || valueType == REG_MULTI_SZ;
    // A string value of fewer than two bytes holds no whole unit and leaves converted empty, so
    // the call succeeds with size 0.
    if (text && wideBytes >= sizeof(WCHAR))
    {
        std::u16string units(wideBytes / sizeof(WCHAR), u'\0');
        std::memcpy(units.data(), stored.data(), units.size() * sizeof(WCHAR));
        const int length = static_cast<int>(units.size());
        // The explicit length carries embedded terminators through, as REG_MULTI_SZ needs, and
        // adds none of its own.
        const int bytes = WideCharToMultiByte(CP_ACP, 0, units.data(), length, nullptr, 0, nullptr, nullptr);
        converted.resize(static_cast<size_t>(bytes));
        WideCharToMultiByte(CP_ACP, 0, units.data(), length, converted.data(), bytes, nullptr, nullptr);
    }
    else if (!text)
        converted.assign(stored.begin(), stored.begin() + wideBytes);

    const DWORD needed = static_cast<DWORD>(converted.size());
    if (!dataBytes)
        return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    // A null data pointer asks only for the size and succeeds; a short buffer is left unwritten.
    if (data && *dataBytes < needed)
    {
        *dataBytes = needed;
        return ERROR_MORE_DATA;
    }
    if (data && needed != 0)
        std::memcpy(data, converted.data(), needed);
    *dataBytes = needed;
    return ERROR_SUCCESS;
}
