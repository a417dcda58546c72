// Events and waits of a thread in a simulated process: the kernel's event objects in the
// process's handle table, waited on in the machine's time.
#include "Platform/Win32/Synchronization.h"
#include "Platform/Win32/Win32Internal.h"

#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/Process.h"

namespace win32::detail
{
HANDLE CreateKernelEvent(platform::Process& process, bool manualReset, bool signalled)
{
    return process.CreateEvent(manualReset, signalled, EVENT_ALL_ACCESS);
}

DWORD WaitForKernelObject(platform::Process& process, HANDLE object, DWORD milliseconds)
{
    // The handle is resolved while attached to the process, since its value has meaning only in
    // that process's table. The reference taken here keeps the event alive through the wait, even
    // if another thread closes the handle.
    PVOID body = nullptr;
    {
        platform::Process::Attach in(process);
        if (!NT_SUCCESS(
                ObReferenceObjectByHandle(object, SYNCHRONIZE, *ExEventObjectType, UserMode, &body, nullptr)))
        {
            platform::CheckHandleOfAnotherProcess(process.Get(), object, "WaitForSingleObject");
            SetLastErrorFromStatus(STATUS_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    LARGE_INTEGER timeout;
    // A negative timeout is relative, in units of 100 ns: 5 ms becomes -50000. Widening before the
    // multiplication matters, as 500000 ms already gives 5000000000, more than 32 bits hold. For
    // INFINITE the value is unused and a null pointer is passed.
    timeout.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    NTSTATUS status = KeWaitForSingleObject(body, UserRequest, UserMode, FALSE,
                                            milliseconds == INFINITE ? nullptr : &timeout);
    ObDereferenceObject(body);
    if (status == STATUS_WAIT_0)
        return WAIT_OBJECT_0;
    if (status == STATUS_TIMEOUT)
        return WAIT_TIMEOUT;
    // Any other status, such as a wait cut short, is reported as a failure.
    SetLastErrorFromStatus(status);
    return WAIT_FAILED;
}
DWORD WaitForKernelObjects(platform::Process& process, DWORD count, const HANDLE* objects, DWORD milliseconds)
{
    PVOID bodies[MAXIMUM_WAIT_OBJECTS] = {};
    // Entries start as null, so this also serves a partly filled array: if the third handle is
    // refused, only the first two are released.
    auto release = [&] {
        for (DWORD i = 0; i < count; ++i)
            if (bodies[i])
                ObDereferenceObject(bodies[i]);
    };
    {
        platform::Process::Attach in(process);
        // All handles are resolved before the wait starts, so one bad handle fails the call even
        // if another event is already signalled.
        for (DWORD i = 0; i < count; ++i)
            if (!NT_SUCCESS(ObReferenceObjectByHandle(objects[i], SYNCHRONIZE, *ExEventObjectType, UserMode,
                                                      &bodies[i], nullptr)))
            {
                platform::CheckHandleOfAnotherProcess(process.Get(), objects[i], "WaitForMultipleObjects");
                release();
                SetLastErrorFromStatus(STATUS_INVALID_HANDLE);
                return WAIT_FAILED;
            }
    }
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    const NTSTATUS status = KeWaitForMultipleObjects(count, bodies, WaitAny, UserRequest, UserMode, FALSE,
                                                     milliseconds == INFINITE ? nullptr : &timeout, nullptr);
    release();
    // The status carries the index of the event that ended the wait: STATUS_WAIT_0 + 2 becomes
    // WAIT_OBJECT_0 + 2, which stands for objects[2].
    if (status >= STATUS_WAIT_0 && status < static_cast<NTSTATUS>(STATUS_WAIT_0 + count))
        return WAIT_OBJECT_0 + static_cast<DWORD>(status - STATUS_WAIT_0);
    if (status == STATUS_TIMEOUT)
        return WAIT_TIMEOUT;
    SetLastErrorFromStatus(status);
    return WAIT_FAILED;
}
} // namespace win32::detail
