/*
 * Opens a file for reading only after checking its kind and its size, and turns a refusal into a
 * status and a message. Open records the outcome in the status, size, limit and path, which Reason
 * and Problem later put into words. ReadAt works only while the status is Opened and stays within
 * the size recorded then. ReadOutsideFile runs the whole path for callers who want the contents at
 * once.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/OutsideFile.h"

#include "Platform/Win32/Errors.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Files.h"
#include "Platform/Win32/Handles.h"

#include <algorithm>
#include <limits>

namespace QV
{
namespace
{
// Reads go in pieces a 32-bit count can give.
constexpr std::size_t ReadPiece = std::size_t{1} << 30;

// These errors count as Missing, for which Reason gives no text, so an absent file passes without
// a message.
bool IsAbsence(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_NETPATH ||
           error == ERROR_INVALID_NAME;
}
} // namespace

OutsideFile::~OutsideFile()
{
    Close();
}

// Can be repeated, as the handle is null after the first time. It resets status and size, so Open
// sets its refusal status after calling it. Path, limit and loop flag stay for the messages.
void OutsideFile::Close()
{
    if (mHandle != nullptr)
        CloseHandle(static_cast<HANDLE>(mHandle));
    mHandle = nullptr;
    mStatus = OutsideFileStatus::Missing;
    mSize = 0;
}

OutsideFileStatus OutsideFile::Open(const WideString& path, std::uint64_t limit)
{
    Close();
    mPath = path.ToNarrow().GetBuffer();
    mLimit = limit;
    mLooped = false;
    HANDLE file = CreateFileW(path.GetBuffer(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Failure is INVALID_HANDLE_VALUE, not null, so it must not reach mHandle, where null means
    // nothing is open.
    if (file == INVALID_HANDLE_VALUE)
    {
        // Read before GetFileAttributesW, which can replace the last error.
        const DWORD error = GetLastError();
        if (IsAbsence(error))
            return mStatus = OutsideFileStatus::Missing;
        mLooped = error == ERROR_CANT_RESOLVE_FILENAME;
        // CreateFileW with these flags fails on a folder, so the attributes tell it from other
        // failures. INVALID_FILE_ATTRIBUTES has the directory bit set too and is ruled out first.
        const DWORD attributes = GetFileAttributesW(path.GetBuffer());
        const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        return mStatus = folder ? OutsideFileStatus::Folder : OutsideFileStatus::Unreadable;
    }
    mHandle = file;
    if (GetFileType(file) != FILE_TYPE_DISK)
    {
        Close();
        return mStatus = OutsideFileStatus::NotAFile;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0)
    {
        Close();
        return mStatus = OutsideFileStatus::Unreadable;
    }
    // A file of exactly limit bytes is accepted.
    if (static_cast<std::uint64_t>(size.QuadPart) > limit)
    {
        Close();
        // Set after Close, which zeroes it, because the message states the size.
        mSize = static_cast<std::uint64_t>(size.QuadPart);
        return mStatus = OutsideFileStatus::TooLarge;
    }
    mSize = static_cast<std::uint64_t>(size.QuadPart);
    return mStatus = OutsideFileStatus::Opened;
}

bool OutsideFile::ReadAt(std::uint64_t offset, void* out, std::size_t count)
{
    // The order keeps mSize - offset from wrapping below zero, and offset + count, which could
    // overflow, is never formed. With size 10 and offset 7, a count of 4 exceeds the 3 left and is
    // refused.
    if (!IsOpen() || offset > mSize || count > mSize - offset || offset > std::uint64_t(std::numeric_limits<LONGLONG>::max()))
        return false;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(static_cast<HANDLE>(mHandle), at, nullptr, FILE_BEGIN))
        return false;
    auto* bytes = static_cast<std::uint8_t*>(out);
    while (count > 0)
    {
        DWORD read = 0;
        const DWORD piece = static_cast<DWORD>(std::min(count, ReadPiece));
        // Success with zero bytes means the file now ends earlier than its recorded size; without
        // this test the loop would not end. On failure out may be partly filled.
        if (!ReadFile(static_cast<HANDLE>(mHandle), bytes, piece, &read, nullptr) || read == 0)
            return false;
        bytes += read;
        count -= read;
    }
    return true;
}

std::string OutsideFile::Problem() const
{
    const std::string reason = Reason();
    return reason.empty() ? reason : mPath + ": " + reason;
}

std::string OutsideFile::Reason() const
{
    switch (mStatus)
    {
    case OutsideFileStatus::Folder:
        return "a folder, not a file";
    case OutsideFileStatus::NotAFile:
        return "not a regular file (a pipe or a device); it is not read";
    case OutsideFileStatus::TooLarge:
        return std::to_string(mSize) + " bytes, more than the " + std::to_string(mLimit) +
               " it may hold; it is not read";
    case OutsideFileStatus::Unreadable:
        return mLooped ? "a link in a loop of links, which leads to no file" : "cannot be read";
    default:
        return std::string();
    }
}

OutsideFileStatus ReadOutsideFile(const WideString& path, std::uint64_t limit, std::string& bytes,
                                  std::string* problem, std::string* reason)
{
    // Cleared first, so a refusal leaves nothing of the caller's earlier contents.
    bytes.clear();
    OutsideFile file(path, limit);
    if (problem != nullptr)
        *problem = file.Problem();
    if (reason != nullptr)
        *reason = file.Reason();
    if (!file.IsOpen())
        return file.GetStatus();
    // The size has passed the limit by now, so the limit also bounds this allocation.
    bytes.resize(static_cast<std::size_t>(file.GetSize()));
    if (file.ReadAt(0, bytes.data(), bytes.size()))
        return OutsideFileStatus::Opened;
    bytes.clear();
    bytes.shrink_to_fit();
    // The file's status is still Opened and its Problem() empty, so the text is made here.
    if (problem != nullptr)
        *problem = path.ToNarrow().GetBuffer() + std::string(": cannot be read");
    if (reason != nullptr)
        *reason = "cannot be read";
    return OutsideFileStatus::Unreadable;
}
} // namespace QV
