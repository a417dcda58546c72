// The platform's own implementations of Asiolink's seams.
#pragma once

#include "Device/ASIO/Common/AsiolinkPlatform.h"

namespace asiolink
{
// Keeps no record of open handles: whoever calls Open must pass the handle to Close.
class SystemDeviceIo final : public DeviceIo
{
public:
    HANDLE Open(const char* path) override;
    bool Property(HANDLE device, void* request, DWORD requestBytes, void* data, DWORD dataBytes) override;
    void Close(HANDLE device) override;
};

class SystemPackageRegistry final : public PackageRegistry
{
public:
    // Gives back a Win32 error code, ERROR_SUCCESS when the value was read; no key stays open
    // between calls.
    LONG QueryValue(const char* keyPath, bool view32, const char* name, char* data, DWORD* bytes) override;
};
class SystemDesktop final : public Desktop
{
public:
    // Matches on class alone, whatever the title; null when no top-level window has it.
    HWND FindWindowByClass(const char* className) override;
    void BringToFront(HWND window) override;
    bool StartProgram(const char* path) override;
};
} // namespace asiolink
