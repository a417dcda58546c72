// Shared state of the user-mode stand-in's parts. Not for product code.
#pragma once

#include "Platform/Win32/Win32Types.h"

#include <memory>

namespace platform
{
class Process;
}

namespace win32::detail
{
// The simulated process the calling thread runs in; null for none.
platform::Process* BoundProcess();

// The thread's last error from a status of the kernel, as the platform maps it.
void SetLastErrorFromStatus(int32_t status);

// Kernel objects of the bound process behind the handle calls.
HANDLE CreateKernelEvent(platform::Process& process, bool manualReset, bool signalled);
DWORD WaitForKernelObject(platform::Process& process, HANDLE object, DWORD milliseconds);
// Wait-any over events of the process.
DWORD WaitForKernelObjects(platform::Process& process, DWORD count, const HANDLE* objects, DWORD milliseconds);
// A file of the host for CreateFileW, in the machine's handle table.
HANDLE OpenHostFile(LPCWSTR fileName, DWORD desiredAccess, DWORD creationDisposition);
// Closes a handle of the process; a device's requests still pending finish first.
bool CloseKernelHandle(platform::Process& process, HANDLE object);

// Anything a handle can refer to.
class HandleObject
{
public:
    virtual ~HandleObject() = default;
};

class WaitableObject : public HandleObject
{
public:
    // WAIT_OBJECT_0 or WAIT_TIMEOUT; milliseconds may be INFINITE.
    virtual DWORD Wait(DWORD milliseconds) = 0;
};

HANDLE InsertHandle(std::shared_ptr<HandleObject> object);

// The object stays alive while the caller holds it, even if the handle is closed meanwhile.
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);

template <class T> std::shared_ptr<T> LookupHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// For a handle found in neither the machine's table nor, for a thread in a process (caller),
// that process's: reports a thread in no process using a handle that a process holds.
void CheckNotAProcessHandle(platform::Process* caller, HANDLE handle, const char* call);

// A broken rule that the platform would only crash on: report it and stop the process.
[[noreturn]] void Violation(const char* what);
} // namespace win32::detail
