// The platform's own control filters and registry, as the COM object uses them.
#include "Device/ASIO/Common/SystemEnvironment.h"

#include "Platform/Win32/AnsiCalls.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/Files.h"
#include "Platform/Win32/Handles.h"

namespace asiolink
{
namespace
{
// The kernel-streaming property request, as user mode's headers define it.
constexpr DWORD IOCTL_KS_PROPERTY = 0x002F0003;
} // namespace

HANDLE SystemDeviceIo::Open(const char* path)
{
    // Share mode 0 makes the open exclusive: a second open fails until this handle is closed.
    // Failure gives INVALID_HANDLE_VALUE, not null.
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool SystemDeviceIo::Property(HANDLE device, void* request, DWORD requestBytes, void* data, DWORD dataBytes)
{
    // With no OVERLAPPED the call must have somewhere to put its byte count; the count is then
    // dropped, so callers learn only success or failure.
    DWORD returned = 0;
    return DeviceIoControl(device, IOCTL_KS_PROPERTY, request, requestBytes, data, dataBytes, &returned, nullptr) !=
           FALSE;
}

void SystemDeviceIo::Close(HANDLE device)
{
    CloseHandle(device);
}

LONG SystemPackageRegistry::QueryValue(const char* keyPath, bool view32, const char* name, char* data,
                                       DWORD* bytes)
{
    HKEY key = nullptr;
    // Without the flag, the process's own bitness picks the registry view.
    const REGSAM access = KEY_QUERY_VALUE | (view32 ? KEY_WOW64_32KEY : 0);
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, access, &key);
    if (status != ERROR_SUCCESS)
        return status;
    // `bytes` holds the room in `data` going in and the value's size coming out, also on
    // ERROR_MORE_DATA.
    status = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(data), bytes);
    RegCloseKey(key);
    return status;
}
} // namespace asiolink
