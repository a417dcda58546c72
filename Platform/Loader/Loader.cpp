/*
 * Maps the platform's module calls onto dlopen, dlsym and dlclose, with the dlopen handle itself
 * serving as the HMODULE, so there is no module table to keep in step. Paths are UTF-16 with
 * backslashes towards the caller and UTF-8 with slashes towards the host. Loading and unloading
 * both run inside a MachineScope, because either can run the library's static constructors or
 * destructors.
 */
#include "Platform/Loader/Loader.h"

#include "Platform/Kernel/Format.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/Win32Machine.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace
{
// Changes only separators and encoding. A drive letter stays, so C:\a becomes C:/a, which
// LoadLibraryW then refuses because it does not begin with a slash.
std::string HostPath(LPCWSTR path)
{
    std::u16string text(path);
    for (char16_t& c : text)
        if (c == u'\\')
            c = u'/';
    return platform::Utf16ToUtf8(text);
}

std::u16string PlatformPath(const std::string& path)
{
    std::u16string text = platform::Utf8ToUtf16(path);
    for (char16_t& c : text)
        if (c == u'/')
            c = u'\\';
    return text;
}
} // namespace

HMODULE LoadLibraryW(LPCWSTR fileName)
{
    // The empty name has to be caught here, because path.front() below needs at least one
    // character.
    if (fileName == nullptr || fileName[0] == 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string path = HostPath(fileName);
    // A bare or relative name would make the host's loader search its own paths.
    if (path.front() != '/')
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    struct stat file;
    // stat follows links, so a link to a regular file passes.
    if (stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode))
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // RTLD_LOCAL keeps the library's names from resolving another library's. The library's
    // static data is made, and later unmade, outside the caller's process: every process that
    // loads it shares this one copy, where on the platform each would have its own.
    void* module;
    {
        const win32::MachineScope outside;
        // RTLD_NOW makes an unresolved function fail the load here instead of at its first call.
        module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (module == nullptr)
    {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<HMODULE>(module);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    if (module == nullptr || name == nullptr)
    {
        SetLastError(module == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* address = dlsym(module, name);
    if (address == nullptr)
    {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

BOOL FreeLibrary(HMODULE module)
{
    if (module == nullptr)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const win32::MachineScope outside;
    return dlclose(module) == 0 ? TRUE : FALSE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
{
    if (module != nullptr)
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::string host(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", host.data(), host.size());
    // readlink neither terminates the text nor reports a cut, so a completely filled buffer counts
    // as failure.
    if (length <= 0 || static_cast<size_t>(length) >= host.size())
    {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    host.resize(static_cast<size_t>(length));
    const std::u16string path = PlatformPath(host);
    if (fileName == nullptr || size == 0)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The terminator needs room too: a path of 10 characters fits a size of 11, while a size of 10
    // gets 9 characters and the null, and returns 10.
    if (path.size() >= size)
    {
        path.copy(fileName, size - 1);
        fileName[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    path.copy(fileName, path.size());
    fileName[path.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}
