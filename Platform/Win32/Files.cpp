// Devices of the simulated machine opened from user mode, and the requests sent to them. A
// request the driver keeps is followed by a thread of its own that finishes the OVERLAPPED and
// sets its event when the driver completes it, as the platform's I/O completion would.
#include "Platform/Win32/Files.h"

#include "Platform/Win32/Errors.h"
#include "Platform/Win32/Win32Internal.h"

#include "Platform/Kernel/KernelMachine.h"
#include "Platform/KernelStreaming/KsMachine.h"
#include "Platform/Kernel/ObjectManager.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// A request the driver kept, listed from DeviceIoControl until Take removes it. `process`,
// `device` and `overlapped` are the keys it is found by. The finisher must be joined before the
// entry is destroyed, because destroying a joinable std::thread ends the program.
struct PendingIo
{
    EPROCESS* process;
    HANDLE device;
    OVERLAPPED* overlapped;
    std::shared_ptr<platform::ks::Request> request;
    std::thread finisher;
};

std::mutex gPendingLock;
// Use the list only under gPendingLock. It is never freed, so it stays usable while other statics
// are being destroyed.
std::vector<std::unique_ptr<PendingIo>>& Pending()
{
    static auto* pending = new std::vector<std::unique_ptr<PendingIo>>;
    return *pending;
}

// The finisher writes these fields while the caller's threads may read them, so both sides go
// through atomic_ref on the plain fields of OVERLAPPED.
void Store(ULONG_PTR* field, ULONG_PTR value)
{
    std::atomic_ref<ULONG_PTR>(*field).store(value);
}

ULONG_PTR Load(ULONG_PTR* field)
{
    return std::atomic_ref<ULONG_PTR>(*field).load();
}

// Success here is NT_SUCCESS, a status that is not negative. A warning such as 0x80000005 is
// negative as an NTSTATUS, so it returns FALSE like an error.
BOOL Finish(NTSTATUS status)
{
    win32::detail::SetLastErrorFromStatus(status);
    return NT_SUCCESS(status) ? TRUE : FALSE;
}

// The requests taken out of the list, once they are finished.
void JoinAll(std::vector<std::unique_ptr<PendingIo>>& taken)
{
    for (auto& io : taken)
        if (io->finisher.joinable())
            io->finisher.join();
}

// Moves the matching entries to the caller, which must join them; a null `device` or `overlapped`
// matches any. Removal under the lock gives each entry one owner, so no two threads join the same
// finisher, and the joining can be done after the lock is released.
std::vector<std::unique_ptr<PendingIo>> Take(EPROCESS* process, HANDLE device, OVERLAPPED* overlapped)
{
    std::vector<std::unique_ptr<PendingIo>> taken;
    std::lock_guard g(gPendingLock);
    auto& pending = Pending();
    for (auto it = pending.begin(); it != pending.end();)
        if ((*it)->process == process && (!device || (*it)->device == device) &&
            (!overlapped || (*it)->overlapped == overlapped))
        {
            taken.push_back(std::move(*it));
            it = pending.erase(it);
        }
        else
            ++it;
    return taken;
}

// What a test left pending when the machine goes is cancelled, so that no finisher outlives it.
void CancelAndJoinAll()
{
    std::vector<std::unique_ptr<PendingIo>> taken;
    {
        std::lock_guard g(gPendingLock);
        taken.swap(Pending());
    }
    // Cancels before the first join, because a finisher sits in Wait until its request completes.
    for (auto& io : taken)
        io->request->Cancel();
    JoinAll(taken);
}

// Exists for its initializer, which registers the check during static initialization.
const bool gRegistered = (platform::Machine::AddShutdownCheck(CancelAndJoinAll), true);
} // namespace

namespace win32::detail
{
// A handle without listed requests takes nothing from the list and is closed at once.
bool CloseKernelHandle(platform::Process& process, HANDLE object)
{
    // As the platform's cleanup of a file does, the handle's requests still with the driver are
    // cancelled first: each holds the file, which closes only once they are done.
    auto taken = Take(process.Get(), object, nullptr);
    for (auto& io : taken)
        io->request->Cancel();
    JoinAll(taken);
    return process.CloseHandle(object);
}
} // namespace win32::detail

// The sharing mode, attributes, flags and template have no effect here. Device paths go to the
// simulated machine through the calling thread's process; other paths go to OpenHostFile, which
// needs no process.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, SECURITY_ATTRIBUTES*, DWORD creationDisposition,
                   DWORD, HANDLE)
{
    // Each character is read only if those before it matched, so a short path stops at its
    // terminator. "\\server\share" has 's' in third place and counts as a host path.
    const bool device = fileName != nullptr && (fileName[0] == u'\\' && fileName[1] == u'\\' &&
                                                (fileName[2] == u'?' || fileName[2] == u'.') && fileName[3] == u'\\');
    if (fileName != nullptr && !device)
        return win32::detail::OpenHostFile(fileName, desiredAccess, creationDisposition);
    platform::Process* process = win32::detail::BoundProcess();
    if (!process || !fileName)
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = nullptr;
    NTSTATUS status = platform::ks::OpenFilter(*process, fileName, &handle);
    Finish(status);
    return NT_SUCCESS(status) ? handle : INVALID_HANDLE_VALUE;
}

// Sends the request, then takes one of two ways. If the driver keeps it and there is an
// OVERLAPPED, a finisher thread completes it later; otherwise this call waits and fills in the
// results itself.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned, OVERLAPPED* overlapped)
{
    platform::Process* process = win32::detail::BoundProcess();
    if (!process)
    {
        win32::detail::CheckNotAProcessHandle(nullptr, device, "DeviceIoControl");
        return Finish(STATUS_INVALID_HANDLE);
    }
    PKEVENT completion = nullptr;
    if (overlapped && overlapped->hEvent)
    {
        // The event's handle has meaning only in the caller's process, so the lookup is made while
        // attached to it.
        platform::Process::Attach in(*process);
        PVOID object = nullptr;
        if (!NT_SUCCESS(ObReferenceObjectByHandle(overlapped->hEvent, EVENT_MODIFY_STATE, *ExEventObjectType,
                                                  KernelMode, &object, nullptr)))
        {
            platform::CheckHandleOfAnotherProcess(process->Get(), overlapped->hEvent, "DeviceIoControl");
            return Finish(STATUS_INVALID_HANDLE);
        }
        completion = static_cast<PKEVENT>(object);
        // Cleared before the request is made; clearing it later could wipe out the signal of a
        // request that completes quickly. The reference taken above keeps the event alive until
        // completion, even if its handle is closed meanwhile.
        KeClearEvent(completion);
    }
    auto request = std::make_shared<platform::ks::Request>(*process, device, ioControlCode, inBuffer,
                                                           inBufferSize, outBuffer, outBufferSize);
    // A request that has already completed takes the waiting path below even with an OVERLAPPED,
    // and is never listed.
    if (overlapped && request->IsPending())
    {
        // Must come before the thread starts, or it could overwrite the final status.
        Store(&overlapped->Internal, static_cast<ULONG_PTR>(static_cast<ULONG>(STATUS_PENDING)));
        Store(&overlapped->InternalHigh, 0);
        auto io = std::make_unique<PendingIo>(PendingIo{process->Get(), device, overlapped, request, {}});
        io->finisher = std::thread(
            [request, overlapped, completion]
            {
                NTSTATUS status = request->Wait();
                // The count goes first, then the status, then the event: whoever sees the final
                // status or the event also finds the count in place.
                Store(&overlapped->InternalHigh, request->Information());
                Store(&overlapped->Internal, static_cast<ULONG_PTR>(static_cast<ULONG>(status)));
                if (completion)
                {
                    KeSetEvent(completion, 0, FALSE);
                    ObDereferenceObject(completion);
                }
            });
        std::lock_guard g(gPendingLock);
        Pending().push_back(std::move(io));
        win32::detail::SetLastErrorFromStatus(STATUS_PENDING);
        return FALSE;
    }
    NTSTATUS status = request->Wait();
    if (status == STATUS_INVALID_HANDLE)
        platform::CheckHandleOfAnotherProcess(process->Get(), device, "DeviceIoControl");
    // The count is handed over on failure too, so that a warning can tell how much data came back.
    const ULONG_PTR information = request->Information();
    if (bytesReturned)
        *bytesReturned = static_cast<DWORD>(information);
    if (overlapped)
    {
        // Filled in here as well, so that GetOverlappedResult works the same for a request that
        // never was pending.
        Store(&overlapped->InternalHigh, information);
        Store(&overlapped->Internal, static_cast<ULONG_PTR>(static_cast<ULONG>(status)));
    }
    if (completion)
    {
        KeSetEvent(completion, 0, FALSE);
        ObDereferenceObject(completion);
    }
    return Finish(status);
}

// Collects a finished request: takes its entry, joins the finisher and reads the result from the
// OVERLAPPED. With nothing listed, as after a request completed at once or a second call, it just
// reads the stored fields again.
BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, LPDWORD bytesTransferred, BOOL wait)
{
    platform::Process* process = win32::detail::BoundProcess();
    if (!process || !overlapped)
        return Finish(STATUS_INVALID_HANDLE);
    if (!wait)
    {
        std::lock_guard g(gPendingLock);
        for (auto& io : Pending())
            if (io->process == process->Get() && io->overlapped == overlapped && io->request->IsPending())
            {
                SetLastError(ERROR_IO_INCOMPLETE);
                return FALSE;
            }
    }
    // Without `wait` the request has already left the driver, so the join lasts only until the
    // finisher has stored its results.
    auto taken = Take(process->Get(), device, overlapped);
    JoinAll(taken);
    // Internal holds the status zero-extended: 0xC0000120 is stored as a positive 64-bit value,
    // and narrowing to ULONG first brings back the negative NTSTATUS.
    const auto status = static_cast<NTSTATUS>(static_cast<ULONG>(Load(&overlapped->Internal)));
    if (bytesTransferred)
        *bytesTransferred = static_cast<DWORD>(Load(&overlapped->InternalHigh));
    return Finish(status);
}

// Only asks for cancellation and does not wait. The entries stay listed until GetOverlappedResult,
// the closing of the handle or the machine's shutdown collects them.
BOOL CancelIoEx(HANDLE device, OVERLAPPED* overlapped)
{
    platform::Process* process = win32::detail::BoundProcess();
    if (!process)
        return Finish(STATUS_INVALID_HANDLE);
    bool found = false;
    {
        std::lock_guard g(gPendingLock);
        for (auto& io : Pending())
            if (io->process == process->Get() && io->device == device &&
                (!overlapped || io->overlapped == overlapped) && io->request->IsPending())
            {
                io->request->Cancel();
                found = true;
            }
    }
    // Requests that have already completed do not count, so cancelling too late ends here as well.
    if (!found)
    {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}
