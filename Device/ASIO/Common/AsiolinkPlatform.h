// What Asiolink reaches outside itself, one seam per kind: the control filters it opens, the
// package's registry values, the client library and the desktop. The COM object is made on the
// system's own (SystemPlatform); tests make it on doubles.
#pragma once

#include "Platform/Win32/UserHandles.h"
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

// The device's monitoring: the library's parameters that switch it on, route inputs to outputs
// and set one input's levels.
constexpr LONG kMonitorEnableParameter = -240;
constexpr LONG kMonitorRoutingParameter = -241;
constexpr LONG kMonitorLevelsParameter = -242;

// The levels block of kMonitorLevelsParameter, as the device reads it.
struct MonitorLevels
{
    double leftDb;
    double rightDb;
    std::int32_t channel;
    std::int32_t padding;
};
static_assert(sizeof(MonitorLevels) == 24);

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
    // Once it returns no callback for the device runs, or will run: one already under way has
    // returned.
    virtual LONG DisconnectDevice(const DeviceId& device) = 0;
    // KORU_SetParamValue of a boolean parameter, and of the levels block (a value that refers to
    // the block).
    virtual LONG SetBoolParam(const DeviceId& device, LONG parameter, bool value) = 0;
    virtual LONG SetLevelsParam(const DeviceId& device, LONG parameter, const MonitorLevels& levels) = 0;
};

class ClientLibraries
{
public:
    virtual ~ClientLibraries() = default;
    // One binding on the library at `path`; never null. With no path, or a library that does not
    // load, every call fails.
    virtual std::unique_ptr<ClientLibrary> Make(const char* path) = 0;
};

// The desktop as the panel's launcher sees it.
class Desktop
{
public:
    virtual ~Desktop() = default;
    // FindWindowA(className, no title).
    virtual HWND FindWindowByClass(const char* className) = 0;
    // ShowWindow(SW_SHOW), then SetForegroundWindow.
    virtual void BringToFront(HWND window) = 0;
    // Starts the program at `path` with no arguments, the path taken whole: no shell, no parsing.
    virtual bool StartProgram(const char* path) = 0;
};

struct Environment
{
    DeviceIo* io;
    PackageRegistry* registry;
    ClientLibraries* libraries;
    Desktop* desktop;
};

// The system's own: the platform's calls and the client library named in the registry.
Environment SystemEnvironment();
} // namespace asiolink
