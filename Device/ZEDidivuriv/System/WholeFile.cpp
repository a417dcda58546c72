/*
 * Writes a file by filling a new one beside the target and then exchanging the two, and reads one
 * through ReadOutsideFile. ReplaceFileContents runs the whole sequence: CreateFileBeside, write,
 * close, PutFileInPlace, and deletes the new file if a step after its creation fails.
 */
#include "Device/ZEDidivuriv/System/WholeFile.h"

#include "Device/ZEDidivuriv/Utilities/Storage/OutsideFile.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Folders.h"

#include <cerrno>
#include <random>

namespace QV
{
namespace
{
constexpr int BesideAttempts = 16;

// Two 32-bit draws make 64 bits, which print as exactly 16 digits with leading zeros kept.
std::string BesideToken()
{
    std::random_device source;
    const unsigned long long value = (static_cast<unsigned long long>(source()) << 32) | source();
    char text[BesideTokenDigits + 1];
    std::snprintf(text, sizeof text, "%016llx", value);
    return text;
}

int ErrorOf(DWORD error) { return error == ERROR_ACCESS_DENIED ? EACCES : EIO; }
} // namespace

std::FILE* CreateFileBeside(const WideString& target, const char* end, WideString& made)
{
    for (int attempt = 0;; ++attempt)
    {
        made = target + WideString(("." + BesideToken() + end).c_str());
        // Cleared so that a failure that sets no errno can be told apart below and reported as
        // EIO.
        errno = 0;
        // Created here or not at all, and from the start no more open to others than the target.
        if (std::FILE* stream = CreateReplacementFileW(made.GetBuffer(), target.GetBuffer()))
            return stream;
        // A taken name is the one failure that another token can cure; the 16th attempt is the
        // last.
        if (errno != EEXIST || attempt + 1 == BesideAttempts)
        {
            if (errno == 0)
                errno = EIO;
            // Emptied so that the caller is not left with the name of a file it did not make.
            made = WideString();
            return nullptr;
        }
    }
}

int PutFileInPlace(const WideString& file, const WideString& target)
{
    // Unreadable attributes do not end the attempt: like a missing target, they lead to the move
    // below.
    const DWORD attributes = GetFileAttributesW(target.GetBuffer());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    {
        if (ReplaceFileW(target.GetBuffer(), file.GetBuffer(), nullptr, REPLACEFILE_WRITE_THROUGH, nullptr, nullptr))
            return 0;
        if (GetLastError() != ERROR_FILE_NOT_FOUND)
            return ErrorOf(GetLastError());
        // gone since: the file is a new one
    }
    if (MoveFileExW(file.GetBuffer(), target.GetBuffer(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return ErrorOf(GetLastError());
}

HRESULT ReplaceFileContents(const WideString& path, const std::string& bytes)
{
    WideString temporary;
    std::FILE* file = CreateFileBeside(path, ".saving", temporary);
    if (file == nullptr)
        return E_FAIL;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The call stands left of the && so that flush and close run even after a failed write;
    // buffered bytes may fail only here.
    written = std::fflush(file) == 0 && written;
    written = std::fclose(file) == 0 && written;
    if (!written || PutFileInPlace(temporary, path) != 0)
    {
        DeleteFileW(temporary.GetBuffer());
        return E_FAIL;
    }
    return S_OK;
}

HRESULT ReadWholeFile(const WideString& path, std::string& bytes, std::size_t limit)
{
    switch (ReadOutsideFile(path, limit, bytes))
    {
    case OutsideFileStatus::Opened:
        return S_OK;
    case OutsideFileStatus::TooLarge:
        return E_OUTOFMEMORY;
    default:
        return E_FAIL;
    }
}
} // namespace QV
