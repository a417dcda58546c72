/*
 * Keeps the process each thread runs in, with its last error and last kernel status. A scope saves
 * the thread's binding and restores it on destruction, so nested scopes must end in reverse order
 * on the thread that made them. A thread without a scope falls back to one default shared by the
 * program. Kernel statuses become error codes through a table.
 */
#include "Platform/Win32/Win32Machine.h"

#include "Platform/Win32/Errors.h"
#include "Platform/Win32/Win32Internal.h"

#include "Platform/Kernel/NtTypes.h"

#include <atomic>

namespace
{
thread_local platform::Process* tProcess = nullptr;
// Whether a scope has bound the thread: then tProcess holds, null included.
thread_local bool tBound = false;
// Atomic because threads may read the default while another sets it.
std::atomic<platform::Process*> gDefaultProcess{nullptr};
thread_local DWORD tLastError = ERROR_SUCCESS;
thread_local int32_t tLastStatus = STATUS_SUCCESS;

constexpr NTSTATUS kInvalidBufferSize = static_cast<NTSTATUS>(0xC0000206u);

struct StatusError
{
    NTSTATUS status;
    DWORD error;
};
constexpr StatusError kStatusErrors[] = {
    {STATUS_SUCCESS, ERROR_SUCCESS},
    {STATUS_PENDING, ERROR_IO_PENDING},
    {STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA},
    {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
    {STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
    {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
    {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
    {STATUS_OBJECT_TYPE_MISMATCH, ERROR_INVALID_HANDLE},
    {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    {STATUS_INVALID_PARAMETER_1, ERROR_INVALID_PARAMETER},
    {STATUS_INVALID_PARAMETER_2, ERROR_INVALID_PARAMETER},
    {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {STATUS_ACCESS_VIOLATION, ERROR_NOACCESS},
    {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
    {kInvalidBufferSize, ERROR_INVALID_USER_BUFFER},
    {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {STATUS_OBJECT_PATH_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {STATUS_NOT_FOUND, ERROR_NOT_FOUND},
    {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
    {STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES},
    {STATUS_DEVICE_NOT_READY, ERROR_NOT_READY},
    {STATUS_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
    {STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
};
} // namespace

namespace win32
{
ProcessScope::ProcessScope(platform::Process& process) : mPrevious(tProcess), mPreviousBound(tBound)
{
    // Only the pointer is kept, so the process must outlive the scope.
    tProcess = &process;
    tBound = true;
}

ProcessScope::~ProcessScope()
{
    tProcess = mPrevious;
    tBound = mPreviousBound;
}

MachineScope::MachineScope() : mPrevious(tProcess), mPreviousBound(tBound)
{
    // Null together with tBound set makes CurrentProcess answer null instead of the default.
    tProcess = nullptr;
    tBound = true;
}

MachineScope::~MachineScope()
{
    tProcess = mPrevious;
    tBound = mPreviousBound;
}

void SetDefaultProcess(platform::Process* process)
{
    gDefaultProcess.store(process);
}

platform::Process* CurrentProcess()
{
    return tBound ? tProcess : gDefaultProcess.load();
}

int32_t LastNtStatus()
{
    return tLastStatus;
}

namespace detail
{
platform::Process* BoundProcess()
{
    return CurrentProcess();
}

void SetLastErrorFromStatus(int32_t status)
{
    // Kept as it came, so a status missing from the table can still be read exactly. SetLastError
    // leaves it alone.
    tLastStatus = status;
    DWORD error = ERROR_MR_MID_NOT_FOUND; // what the platform answers for a status it cannot map
    // The loop runs to the end, so if a status were listed twice the later row would win.
    // STATUS_SUCCESS has a row too and sets ERROR_SUCCESS, clearing an earlier error.
    for (const StatusError& e : kStatusErrors)
        if (e.status == status)
            error = e.error;
    tLastError = error;
}
} // namespace detail
} // namespace win32

DWORD GetLastError()
{
    return tLastError;
}

void SetLastError(DWORD error)
{
    tLastError = error;
}
