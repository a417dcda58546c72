#include "Platform/Win32/FileSystem.h"

#include "Platform/Win32/Errors.h"
#include "Platform/Win32/FileSystemInternal.h"
#include "Platform/Win32/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

namespace win32::detail
{
std::string HostPath(LPCWSTR path)
{
    std::string out;
    for (const WCHAR* p = path; p != nullptr && *p != 0; ++p)
    {
        char32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF)
        {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        if (c == u'\\')
            c = u'/';
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
        else if (c < 0x800)
        {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        else if (c < 0x10000)
        {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        else
        {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}
} // namespace win32::detail

namespace
{
std::mutex gInjectedLock;
std::map<std::string, DWORD>& Injected()
{
    static auto* injected = new std::map<std::string, DWORD>;
    return *injected;
}

bool IsNetworkPath(LPCWSTR path)
{
    auto separator = [](WCHAR c) { return c == u'\\' || c == u'/'; };
    return separator(path[0]) && separator(path[1]);
}

// Characters that no part of a path may hold on the platform; ':' is allowed for drive letters.
bool HasInvalidCharacter(LPCWSTR path)
{
    for (const WCHAR* p = path; *p != 0; ++p)
        if (*p < 0x20 || *p == u'<' || *p == u'>' || *p == u'"' || *p == u'|' || *p == u'?' || *p == u'*')
            return true;
    return false;
}

DWORD ErrorOfHost(int error)
{
    switch (error)
    {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case ENAMETOOLONG:
        return ERROR_INVALID_NAME;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    default:
        return ERROR_GEN_FAILURE;
    }
}

DWORD FailAttributes(DWORD error)
{
    SetLastError(error);
    return INVALID_FILE_ATTRIBUTES;
}
} // namespace

DWORD GetFileAttributesW(LPCWSTR fileName)
{
    if (fileName == nullptr)
        return FailAttributes(ERROR_INVALID_PARAMETER);
    const std::string path = win32::detail::HostPath(fileName);
    {
        std::lock_guard guard(gInjectedLock);
        auto it = Injected().find(path);
        if (it != Injected().end())
            return FailAttributes(it->second);
    }
    if (IsNetworkPath(fileName))
        return FailAttributes(ERROR_BAD_NETPATH);
    if (HasInvalidCharacter(fileName))
        return FailAttributes(ERROR_INVALID_NAME);
    if (path.empty())
        return FailAttributes(ERROR_PATH_NOT_FOUND);
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0)
    {
        const int error = errno;
        // A missing folder on the way is a missing path, not a missing file.
        if (error == ENOENT)
        {
            const auto slash = path.find_last_of('/');
            if (slash != std::string::npos && slash > 0 && ::access(path.substr(0, slash).c_str(), F_OK) != 0)
                return FailAttributes(ERROR_PATH_NOT_FOUND);
        }
        return FailAttributes(ErrorOfHost(error));
    }
    if (S_ISDIR(status.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    return ::access(path.c_str(), W_OK) == 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_READONLY;
}

std::FILE* _wfsopen(LPCWSTR fileName, LPCWSTR mode, int)
{
    if (fileName == nullptr || mode == nullptr)
    {
        errno = EINVAL;
        return nullptr;
    }
    return std::fopen(win32::detail::HostPath(fileName).c_str(), win32::detail::HostPath(mode).c_str());
}

namespace win32
{
void SetFileAttributesError(LPCWSTR fileName, DWORD error)
{
    std::lock_guard guard(gInjectedLock);
    const std::string path = detail::HostPath(fileName);
    if (error == 0)
        Injected().erase(path);
    else
        Injected()[path] = error;
}
} // namespace win32
