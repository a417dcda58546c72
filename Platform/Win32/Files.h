// Devices opened by their interface path and the requests sent to them. Only the devices of
// the simulated machine exist: these calls need the calling thread to be in one of its
// processes (Win32Machine.h).
#pragma once

#include "Platform/Win32/Win32Types.h"

constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

struct SECURITY_ATTRIBUTES;

// The status of an overlapped request and what it returned; hEvent, when given, is set when it
// completes.
struct OVERLAPPED
{
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND for a path no enabled device interface has.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);

// TRUE when the driver completes the request with success. A warning (more data) returns FALSE
// with the data copied back. With an OVERLAPPED, a request the driver keeps returns FALSE with
// ERROR_IO_PENDING and finishes through GetOverlappedResult.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned, OVERLAPPED* overlapped);
// Without wait, FALSE with ERROR_IO_INCOMPLETE while the request is still with the driver.
BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, LPDWORD bytesTransferred, BOOL wait);
// Cancels the handle's pending requests, or only the one of `overlapped`; they finish with
// ERROR_OPERATION_ABORTED.
BOOL CancelIoEx(HANDLE device, OVERLAPPED* overlapped);
