#include "Platform/Win32/Handles.h"

#include "Platform/Win32/Errors.h"
#include "Platform/Win32/Win32Internal.h"

#include "Platform/Kernel/Process.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace win32::detail
{
namespace
{
struct HandleTable
{
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<HandleObject>> objects;
    // Far above the values a simulated process hands out, so that a thread in a process can
    // hold handles of both kinds and each finds its own object.
    std::uintptr_t next = 0x40000000;
};

HandleTable& Table()
{
    // Never destroyed: objects with static storage close their handles at exit, after the
    // statics of this library may already be gone.
    static HandleTable* table = new HandleTable;
    return *table;
}
} // namespace

HANDLE InsertHandle(std::shared_ptr<HandleObject> object)
{
    auto& table = Table();
    std::lock_guard guard(table.lock);
    const std::uintptr_t value = table.next;
    table.next += 4;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle)
{
    auto& table = Table();
    std::lock_guard guard(table.lock);
    auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == table.objects.end() ? nullptr : it->second;
}

void CheckNotAProcessHandle(platform::Process* caller, HANDLE handle, const char* call)
{
    // A thread in a process has had the handle looked up in its process's table already.
    if (caller == nullptr)
        platform::CheckHandleOfAnotherProcess(nullptr, handle, call);
}

void Violation(const char* what)
{
    std::fprintf(stderr, "Win32 stand-in: %s\n", what);
    std::fflush(stderr);
    std::abort();
}
} // namespace win32::detail

BOOL CloseHandle(HANDLE object)
{
    platform::Process* process = win32::detail::BoundProcess();
    if (process && !win32::detail::LookupHandle(object))
    {
        if (win32::detail::CloseKernelHandle(*process, object))
            return TRUE;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::shared_ptr<win32::detail::HandleObject> closed;
    auto& table = win32::detail::Table();
    {
        std::lock_guard guard(table.lock);
        auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(object));
        if (it != table.objects.end())
        {
            closed = std::move(it->second);
            table.objects.erase(it);
        }
    }
    if (!closed)
    {
        win32::detail::CheckNotAProcessHandle(process, object, "CloseHandle");
        return FALSE;
    }
    // The object may be destroyed here, outside the table's lock.
    return TRUE;
}

std::size_t win32::OpenHandleCount()
{
    auto& table = win32::detail::Table();
    std::lock_guard guard(table.lock);
    return table.objects.size();
}
