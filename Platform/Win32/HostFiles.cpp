// Files of the host opened for reading through CreateFileW. Opening never waits, as on the
// platform: the descriptor opens without blocking, and keeps that only where it matters (a pipe or
// a device), so that neither the open nor a read can stop the caller.
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/FileSystemInternal.h"
#include "Platform/Win32/Files.h"
#include "Platform/Win32/Win32Internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace
{
// Owns one open descriptor. Copying is deleted because two owners would close the same number
// twice. A call that has looked the object up holds a shared pointer to it, so the descriptor
// stays open until that call is done.
class HostFile final : public win32::detail::HandleObject
{
public:
    HostFile(int descriptor, DWORD type) : mDescriptor(descriptor), mType(type) {}
    ~HostFile() override { ::close(mDescriptor); }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    int Descriptor() const { return mDescriptor; }
    DWORD Type() const { return mType; }

private:
    int mDescriptor;
    DWORD mType;
};

// Turns the host's errno into the platform's last error. Codes without a case of their own, such
// as EMFILE, become ERROR_GEN_FAILURE.
DWORD ErrorOfOpen(int error)
{
    switch (error)
    {
    case ENOENT:
    case ENXIO: // a socket, or a device that is not there
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case ENAMETOOLONG:
        return ERROR_INVALID_NAME;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    default:
        return ERROR_GEN_FAILURE;
    }
}

DWORD TypeOf(mode_t mode)
{
    if (S_ISREG(mode))
        return FILE_TYPE_DISK;
    if (S_ISFIFO(mode) || S_ISSOCK(mode))
        return FILE_TYPE_PIPE;
    if (S_ISCHR(mode))
        return FILE_TYPE_CHAR;
    return FILE_TYPE_UNKNOWN;
}

// Gives null and sets ERROR_INVALID_HANDLE when the handle has no HostFile behind it, so callers
// return their failure value without setting that error again.
std::shared_ptr<HostFile> LookupHostFile(HANDLE file)
{
    auto found = win32::detail::LookupHandleAs<HostFile>(file);
    if (!found)
        SetLastError(ERROR_INVALID_HANDLE);
    return found;
}
} // namespace

namespace win32::detail
{
HANDLE OpenHostFile(LPCWSTR fileName, DWORD desiredAccess, DWORD creationDisposition)
{
    // Any access bit besides GENERIC_READ is refused before the path is looked at: GENERIC_READ |
    // GENERIC_WRITE leaves GENERIC_WRITE after the mask. An access of 0 passes.
    if ((desiredAccess & ~GENERIC_READ) != 0 || creationDisposition != OPEN_EXISTING)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = HostPath(fileName);
    if (path.empty())
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // O_NOCTTY keeps a terminal from becoming the process's controlling one, and O_CLOEXEC keeps
    // the descriptor out of programs started later.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
    {
        SetLastError(ErrorOfOpen(errno));
        return INVALID_HANDLE_VALUE;
    }
    // The host opens a folder for reading without complaint, so the folder is found and refused
    // here, after the open.
    struct stat status{};
    if (::fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode))
    {
        // The error is saved before close, which may change errno. If fstat failed, status is
        // still zeroed and not a folder, so errno is used.
        const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
        ::close(descriptor);
        SetLastError(ErrorOfOpen(error));
        return INVALID_HANDLE_VALUE;
    }
    const DWORD type = TypeOf(status.st_mode);
    // A file on a disk reads as a blocking one; only a pipe or a device could make a read wait.
    if (type == FILE_TYPE_DISK)
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    // From here the HostFile owns the descriptor; the paths above had to close it by hand.
    return InsertHandle(std::make_shared<HostFile>(descriptor, type));
}
} // namespace win32::detail

DWORD GetFileType(HANDLE file)
{
    const auto found = LookupHostFile(file);
    if (!found)
        return FILE_TYPE_UNKNOWN;
    // FILE_TYPE_UNKNOWN is also the answer for a bad handle, so the last error is cleared to let
    // callers tell the two apart.
    SetLastError(ERROR_SUCCESS);
    return found->Type();
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size)
{
    const auto found = LookupHostFile(file);
    if (!found || size == nullptr)
        return FALSE;
    // Asked afresh at each call, so a file that has grown since it was opened gives its present
    // size.
    struct stat status{};
    if (found->Type() != FILE_TYPE_DISK || ::fstat(found->Descriptor(), &status) != 0)
    {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    size->QuadPart = status.st_size;
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod)
{
    const auto found = LookupHostFile(file);
    if (!found)
        return FALSE;
    // Only absolute positions in a disk file are taken. A position past the end is accepted by
    // lseek, and reads from there return 0 bytes.
    if (moveMethod != FILE_BEGIN || distance.QuadPart < 0 || found->Type() != FILE_TYPE_DISK)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const off_t at = ::lseek(found->Descriptor(), static_cast<off_t>(distance.QuadPart), SEEK_SET);
    if (at < 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (newPosition != nullptr)
        newPosition->QuadPart = at;
    return TRUE;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, OVERLAPPED* overlapped)
{
    // Cleared first, so that each failure below, and a read that would have to wait, leaves a
    // count of 0.
    if (read != nullptr)
        *read = 0;
    const auto found = LookupHostFile(file);
    if (!found)
        return FALSE;
    if (overlapped != nullptr || (buffer == nullptr && count != 0))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A signal may interrupt the read before any byte arrives; it is then tried again rather than
    // reported.
    ssize_t got = 0;
    do
        got = ::read(found->Descriptor(), buffer, count);
    while (got < 0 && errno == EINTR);
    if (got < 0)
    {
        // Only a descriptor still in non-blocking mode gets here: a pipe that has a writer but no
        // data yet. It succeeds with 0 bytes, which looks the same as the end of the data.
        if (errno == EAGAIN)
            return TRUE;
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    if (read != nullptr)
        *read = static_cast<DWORD>(got);
    return TRUE;
}
