#include "Platform/Win32/FileSystem.h"

#include "Platform/Win32/Errors.h"
#include "Platform/Win32/FileSystemInternal.h"
#include "Platform/Win32/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

namespace win32::detail
{
bool HeldOpen(int fd, const std::string& path)
{
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
        return errno != EWOULDBLOCK; // a file that takes no lock is held as it is
    struct stat opened{};
    struct stat named{};
    return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

int CreateReplacement(int folder, const char* name, int replacedFolder, const char* replaced)
{
    // The umask narrows this further; the replaced file's execute bits come with its mode later.
    struct stat old{};
    const mode_t mode =
        ::fstatat(replacedFolder, replaced, &old, 0) == 0 && S_ISREG(old.st_mode) ? old.st_mode & 0666 : 0666;
    return ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool IsReadOnly(const std::string& path, unsigned mode)
{
    // As _wstat sees it: without its owner's write bit a file is read-only also to a user whom the
    // host lets write anything.
    return (mode & S_IWUSR) == 0 || ::access(path.c_str(), W_OK) != 0;
}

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
        else if (c > HostCharacterBase && c < HostCharacterBase + 0x80 && IsHostOnlyCharacter(c - HostCharacterBase))
            c -= HostCharacterBase;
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

bool PathOfHostName(const std::string& name, std::u16string& path)
{
    path.clear();
    for (std::size_t i = 0; i < name.size();)
    {
        const auto b = static_cast<unsigned char>(name[i]);
        const std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > name.size())
            return false;
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k)
        {
            const auto next = static_cast<unsigned char>(name[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = c << 6 | (next & 0x3F);
        }
        i += n;
        if (IsHostOnlyCharacter(c))
            c += HostCharacterBase;
        if (c >= 0x10000)
        {
            c -= 0x10000;
            path.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            path.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        }
        else
            path.push_back(static_cast<char16_t>(c));
    }
    // Overlong forms, surrogates and the characters that stand for the host's own do not
    // come back.
    return HostPath(path.c_str()) == name;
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

// The platform's "\\server\share". A path that starts with '/' is the host's own, from its root,
// however many slashes begin it: the host's folders are handed out so.
bool IsNetworkPath(LPCWSTR path)
{
    return path[0] == u'\\' && (path[1] == u'\\' || path[1] == u'/');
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
    return win32::detail::IsReadOnly(path, status.st_mode) ? FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_READONLY
                                                          : FILE_ATTRIBUTE_NORMAL;
}

std::FILE* _wfsopen(LPCWSTR fileName, LPCWSTR mode, int)
{
    if (fileName == nullptr || mode == nullptr)
    {
        errno = EINVAL;
        return nullptr;
    }
    const std::string path = win32::detail::HostPath(fileName);
    const std::string hostMode = win32::detail::HostPath(mode);
    // The open holds a shared lock that DeleteFileW respects, in every process. A delete that
    // came between the open and the lock took the name away: the file is opened again.
    for (int attempt = 0;; ++attempt)
    {
        std::FILE* stream = std::fopen(path.c_str(), hostMode.c_str());
        if (stream == nullptr || attempt == 7 || win32::detail::HeldOpen(::fileno(stream), path))
            return stream;
        std::fclose(stream);
    }
}

std::FILE* CreateReplacementFileW(LPCWSTR fileName, LPCWSTR replaced)
{
    if (fileName == nullptr)
    {
        errno = EINVAL;
        return nullptr;
    }
    const std::string path = win32::detail::HostPath(fileName);
    const std::string old = replaced != nullptr ? win32::detail::HostPath(replaced) : std::string();
    // As _wfsopen holds what it opens; a delete between the making and the lock took the name, and
    // the file is made again.
    for (int attempt = 0;; ++attempt)
    {
        const int fd = win32::detail::CreateReplacement(AT_FDCWD, path.c_str(), AT_FDCWD, old.c_str());
        if (fd < 0)
            return nullptr;
        std::FILE* stream = ::fdopen(fd, "wb");
        if (stream == nullptr)
        {
            const int error = errno;
            ::close(fd);
            errno = error;
            return nullptr;
        }
        if (attempt == 7 || win32::detail::HeldOpen(fd, path))
            return stream;
        std::fclose(stream);
    }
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
