// What Asiolink reaches outside itself, one seam per kind: the control filters it opens, the
// package's registry values and the client library. The COM object is made on the system's own
// (SystemPlatform); tests make it on doubles.
#pragma once

#include "Platform/Win32/Win32Types.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace asiolink
{
class DeviceIo
{
public:
    virtual ~DeviceIo() = default;
    // CreateFileA for reading and writing, not shared; INVALID_HANDLE_VALUE when it fails.
    virtual HANDLE Open(const char* path) = 0;
    // DeviceIoControl with IOCTL_KS_PROPERTY, not overlapped.
    virtual bool Property(HANDLE device, void* request, DWORD requestBytes, void* data, DWORD dataBytes) = 0;
    virtual void Close(HANDLE device) = 0;
};

class PackageRegistry
{
public:
    virtual ~PackageRegistry() = default;
    // RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, plus KEY_WOW64_32KEY when view32),
    // RegQueryValueExA of `name` into data (bytes in: its size; out: the value's size), then
    // RegCloseKey. ERROR_SUCCESS or the first failing call's result.
    virtual LONG QueryValue(const char* keyPath, bool view32, const char* name, char* data, DWORD* bytes) = 0;
};

// A device id as the client library gave it: one serialised value record.
using DeviceId = std::vector<std::uint8_t>;

// The library's information record about a device.
constexpr DWORD kDeviceInfoBytes = 256;
constexpr DWORD kDeviceInfoIdOffset = 0;
constexpr DWORD kDeviceInfoInstanceOffset = 152;
constexpr DWORD kDeviceIdBytes = 16;

// Called on the library's own thread with the attached state of a device whenever it arrives.
using AttachedCallback = void (*)(void* context, const DeviceId& device, bool attached);

class ClientLibrary
{
public:
    virtual ~ClientLibrary() = default;
    // KORU_FindDevices with no filter: the payload of the list value and its value type;
    // negative on failure.
    virtual LONG FindDevices(std::vector<std::uint8_t>* payload, ULONG* valueType) = 0;
    // KORU_GetDeviceInfo into a record of kDeviceInfoBytes.
    virtual LONG GetDeviceInfo(const DeviceId& device, std::uint8_t* info) = 0;
    virtual LONG ConnectDevice(const DeviceId& device, AttachedCallback callback, void* context) = 0;
    virtual LONG DisconnectDevice(const DeviceId& device) = 0;
};

class ClientLibraries
{
public:
    virtual ~ClientLibraries() = default;
    // One binding on the library at `path`; never null. With no path, or a library that does not
    // load, every call fails.
    virtual std::unique_ptr<ClientLibrary> Make(const char* path) = 0;
};

struct Environment
{
    DeviceIo* io;
    PackageRegistry* registry;
    ClientLibraries* libraries;
};

// The system's own: the platform's calls and the client library named in the registry.
Environment SystemEnvironment();
} // namespace asiolink
