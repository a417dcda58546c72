// The C run-time's low-level file descriptors, as the platform's run-time offers them: paths
// are UTF-16 with either separator, files are always binary (there is no line-end translation
// on the host), and sharing modes are accepted but not enforced. Results and errno follow the
// run-time: -1 (or an errno value from the _s calls) on failure.
#pragma once

#include "Platform/Win32/Win32Types.h"

#include <cstdint>
#include <cstdio>

constexpr int _O_RDONLY = 0x0000;
constexpr int _O_WRONLY = 0x0001;
constexpr int _O_RDWR = 0x0002;
constexpr int _O_APPEND = 0x0008;
constexpr int _O_CREAT = 0x0100;
constexpr int _O_TRUNC = 0x0200;
constexpr int _O_EXCL = 0x0400;
constexpr int _O_TEXT = 0x4000;
constexpr int _O_BINARY = 0x8000;

constexpr int _S_IFMT = 0xF000;
constexpr int _S_IFDIR = 0x4000;
constexpr int _S_IFREG = 0x8000;
constexpr int _S_IREAD = 0x0100;
constexpr int _S_IWRITE = 0x0080;
constexpr int _S_IEXEC = 0x0040;

// st_mode holds the type (_S_IFDIR or _S_IFREG, under _S_IFMT) and permission bits as the
// platform's run-time reports them: read always, write unless the file is read-only, execute
// for folders and for names ending in .exe, .com, .bat or .cmd (a descriptor's file has no
// name, so no execute bit), the owner's three bits repeated for the group and for others.
struct _stat64
{
    std::uint32_t st_mode;
    std::int64_t st_size;
};

// 0 and the descriptor in *fd, or the errno value (*fd is then -1).
int _wsopen_s(int* fd, LPCWSTR path, int openFlags, int shareFlag, int permission);
int _close(int fd);
// The new position, or -1 (a 32-bit run-time's long).
LONG _lseek(int fd, LONG offset, int origin);
int _read(int fd, void* buffer, unsigned int count);
int _write(int fd, const void* buffer, unsigned int count);
// 0, or the errno value; extends with zero bytes.
int _chsize_s(int fd, std::int64_t size);
int _fstat64(int fd, struct _stat64* status);
int _wstat64(LPCWSTR path, struct _stat64* status);
// The file's data on the disk before the call returns.
int _commit(int fd);
int _fileno(std::FILE* stream);
// mode 0: exists, 2: writable, 4: readable, 6: both.
int _waccess(LPCWSTR path, int mode);
int _wmkdir(LPCWSTR path);
int _wunlink(LPCWSTR path);
