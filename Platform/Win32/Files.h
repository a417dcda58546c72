// Devices opened by their interface path and the requests sent to them, and files of the host
// opened for reading. Only the devices of the simulated machine exist: device calls need the
// calling thread to be in one of its processes (Win32Machine.h).
#pragma once

#include "Platform/Kernel/NtTypes.h"
#include "Platform/Win32/Win32Types.h"

constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

// What GetFileType tells of an open handle.
constexpr DWORD FILE_TYPE_UNKNOWN = 0x0000;
constexpr DWORD FILE_TYPE_DISK = 0x0001;
constexpr DWORD FILE_TYPE_CHAR = 0x0002;
constexpr DWORD FILE_TYPE_PIPE = 0x0003;

constexpr DWORD FILE_BEGIN = 0;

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

// A path beginning with "\\?\" or "\\.\" names a device: INVALID_HANDLE_VALUE with
// ERROR_FILE_NOT_FOUND for a path no enabled device interface has. Any other path names a file
// of the host, which opens for GENERIC_READ with OPEN_EXISTING only (ERROR_ACCESS_DENIED for
// other access). As on the platform, opening never waits: a pipe without a writer opens at
// once, and a folder is refused with ERROR_ACCESS_DENIED. GetFileType tells what opened.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);

// FILE_TYPE_DISK for a file on a disk, FILE_TYPE_PIPE for a pipe, FILE_TYPE_CHAR for a device;
// FILE_TYPE_UNKNOWN with ERROR_INVALID_HANDLE for no open file.
DWORD GetFileType(HANDLE file);
// The size of a file on a disk; FALSE for any other handle.
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
// Moves where the next read of a file starts (FILE_BEGIN only).
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod);
// Reads from the file's position; TRUE with 0 bytes at its end. A pipe or device never waits:
// with nothing there yet it reads 0 bytes.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, OVERLAPPED* overlapped);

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
