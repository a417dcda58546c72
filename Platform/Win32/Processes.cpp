/*
 * Starts a program with posix_spawn, which hands back its error as a result that is then mapped to
 * the platform's last error. The child inherits this process's environment, and either the caller
 * or a detached thread collects its exit status.
 */
#include "Platform/Win32/Processes.h"

#include "Platform/Win32/Errors.h"

#include <cerrno>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
DWORD ErrorOf(int error)
{
    switch (error)
    {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_GEN_FAILURE;
    }
}
} // namespace

BOOL StartProcessA(LPCSTR path, DWORD* processId)
{
    if (path == nullptr || path[0] == '\0')
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A copy, because the separators are rewritten and argv needs writable text.
    std::string program(path);
    for (char& c : program)
        if (c == '\\')
            c = '/';
    // The program's own name is its only argument: nothing is split out of the path.
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    // The PATH folders are not searched: a bare name is taken from the current folder.
    const int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0)
    {
        SetLastError(ErrorOf(error));
        return FALSE;
    }
    if (processId != nullptr)
        *processId = static_cast<DWORD>(pid);
    else
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
            {
            }
        }).detach();
    return TRUE;
}
