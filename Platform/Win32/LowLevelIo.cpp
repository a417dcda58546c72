/*
 * Carries the run-time's descriptor calls out with the host's POSIX ones, so a descriptor here is
 * the host's own number. Calls that take a path convert it with HostPath first, and flags and
 * permission bits are translated where the two sides differ. Both status calls gather the host's
 * data and share one routine that rewrites it in the platform's form.
 */
#include "Platform/Win32/LowLevelIo.h"

#include "Platform/Win32/FileSystemInternal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

namespace
{
struct FlagMap
{
    int platform;
    int host;
};

// Flags missing from this table, such as _O_TEXT and _O_BINARY, are dropped without an error.
const FlagMap kOpenFlags[] = {
    {_O_APPEND, O_APPEND},
    {_O_CREAT, O_CREAT},
    {_O_TRUNC, O_TRUNC},
    {_O_EXCL, O_EXCL},
};

int AccessOf(int flags)
{
    // The access mode is a two-bit number rather than a set of flags, so it is compared whole
    // after masking.
    switch (flags & 3)
    {
    case _O_WRONLY:
        return O_WRONLY;
    case _O_RDWR:
        return O_RDWR;
    default:
        return O_RDONLY;
    }
}

bool RunsAsProgram(const std::string& path)
{
    // Searching for a dot or a slash finds whichever comes last, so the dot in "dir.exe/tool" is
    // not taken for an extension.
    const auto dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.')
        return false;
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == "exe" || extension == "com" || extension == "bat" || extension == "cmd";
}

// The owner's bits are shifted down by 3 and 6 for the group and for others. A writable plain file
// gets 0x8000 | 0x180 | 0x30 | 0x6 = 0x81B6, a read-only one 0x8124 and a folder 0x41FF.
void Fill(const struct stat& host, bool program, struct _stat64* status)
{
    const bool folder = S_ISDIR(host.st_mode);
    // The read-only attribute belongs to the file, whoever asks: a file its owner may not write.
    const bool readOnly = !folder && (host.st_mode & S_IWUSR) == 0;
    const std::uint32_t owner = _S_IREAD | (readOnly ? 0 : _S_IWRITE) | (folder || program ? _S_IEXEC : 0);
    status->st_mode = (folder ? _S_IFDIR : _S_IFREG) | owner | owner >> 3 | owner >> 6;
    status->st_size = host.st_size;
}
} // namespace

int _wsopen_s(int* fd, LPCWSTR path, int openFlags, int, int permission)
{
    if (fd == nullptr || path == nullptr)
        return EINVAL;
    *fd = -1;
    int flags = AccessOf(openFlags) | O_CLOEXEC;
    for (const auto& map : kOpenFlags)
        if ((openFlags & map.platform) != 0)
            flags |= map.host;
    // Counts only when the file is created, and the host's umask still applies: _S_IREAD alone
    // gives 0444, which reads back as read-only.
    const mode_t mode = ((permission & _S_IREAD) != 0 ? 0444 : 0) | ((permission & _S_IWRITE) != 0 ? 0222 : 0);
    const int opened = ::open(win32::detail::HostPath(path).c_str(), flags, mode & 0666);
    if (opened < 0)
        return errno;
    struct stat status{};
    // The platform refuses to open a folder as a file.
    if (::fstat(opened, &status) == 0 && S_ISDIR(status.st_mode))
    {
        ::close(opened);
        return EACCES;
    }
    *fd = opened;
    return 0;
}

int _close(int fd) { return ::close(fd); }

LONG _lseek(int fd, LONG offset, int origin)
{
    const off_t position = ::lseek(fd, offset, origin);
    // A LONG has 32 bits, so a position past 0x7FFFFFFF cannot be returned.
    if (position < 0 || position > 0x7FFFFFFF)
        return -1;
    return static_cast<LONG>(position);
}

int _read(int fd, void* buffer, unsigned int count)
{
    // The count is capped so that the number of bytes always fits the int result; -1 stays the
    // mark of failure.
    return static_cast<int>(::read(fd, buffer, count > 0x7FFFFFFF ? 0x7FFFFFFF : count));
}

int _write(int fd, const void* buffer, unsigned int count)
{
    return static_cast<int>(::write(fd, buffer, count > 0x7FFFFFFF ? 0x7FFFFFFF : count));
}

int _chsize_s(int fd, std::int64_t size)
{
    if (size < 0)
        return EINVAL;
    return ::ftruncate(fd, size) == 0 ? 0 : errno;
}

int _fstat64(int fd, struct _stat64* status)
{
    struct stat host{};
    if (status == nullptr || ::fstat(fd, &host) != 0)
        return -1;
    Fill(host, false, status);
    return 0;
}

int _wstat64(LPCWSTR path, struct _stat64* status)
{
    struct stat host{};
    if (path == nullptr || status == nullptr)
        return -1;
    const std::string hostPath = win32::detail::HostPath(path);
    if (::stat(hostPath.c_str(), &host) != 0)
        return -1;
    Fill(host, RunsAsProgram(hostPath), status);
    return 0;
}

int _commit(int fd) { return ::fsync(fd); }

int _fileno(std::FILE* stream) { return stream == nullptr ? -1 : ::fileno(stream); }

int _waccess(LPCWSTR path, int mode)
{
    if (path == nullptr)
        return -1;
    // Bits 2 and 4 become the host's write and read checks; with neither set, only existence is
    // checked.
    const int host = ((mode & 2) != 0 ? W_OK : 0) | ((mode & 4) != 0 ? R_OK : 0);
    return ::access(win32::detail::HostPath(path).c_str(), host == 0 ? F_OK : host);
}

int _wmkdir(LPCWSTR path) { return path == nullptr ? -1 : ::mkdir(win32::detail::HostPath(path).c_str(), 0777); }

int _wunlink(LPCWSTR path) { return path == nullptr ? -1 : ::unlink(win32::detail::HostPath(path).c_str()); }
