/*
 * Implements File over the run-time's descriptor calls, and the helpers that test, create, list
 * and take apart paths. Open puts the descriptor in a counted holder that copies of the File
 * share, and the other methods reach it through Descriptor. A refused Open or a missing folder
 * comes back as a code, while a failed read, write, move or resize is raised as a runtime error
 * naming the method.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/QVFile.h"

#include "Device/ZEDidivuriv/Utilities/Storage/FixedErrorText.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Folders.h"
#include "Platform/Win32/LowLevelIo.h"

#include <string>

namespace QV
{
namespace
{
// The file's errors keep their published place, whatever line raises them here.
constexpr char kSourcePath[] = "Device/ZEDidivuriv/Utilities/Storage/QVFile.cpp";

// Joins kind, message, function, source path and line with " : ". The line is the number the
// caller passes in, so moving code does not alter the text.
[[noreturn]] void Raise(const char* function, const char* message, int line)
{
    std::string text(ErrorKind::RuntimeError);
    text.append(" : ").append(message);
    text.append(" : ").append(function);
    text.append(" : ").append(kSourcePath);
    text.append(" : Line ").append(std::to_string(line));
    ThrowRuntimeErrorString(text);
}

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

const WCHAR kUnsafe[] = u"\\/:*?\"<>|&;,^()";
} // namespace

File::File() = default;

File::File(const WideString& folderOrPath, const WideString& name, ULONG mode)
{
    Open(folderOrPath, name, mode);
}

// The virtual call runs this class's own Close, since any derived part is already gone. When
// another File shares the descriptor, Close leaves it alone and the member's release afterwards
// just gives up this share.
File::~File()
{
    Close();
}

// -1 while closed, which no open file has as its descriptor.
int File::Descriptor() const
{
    return static_cast<bool>(mDescriptor) ? mDescriptor->GetValue() : -1;
}

HRESULT File::Open(const WideString& folderOrPath, const WideString& name, ULONG mode)
{
    if (static_cast<bool>(mDescriptor))
        return 1;
    if (name.IsEmpty())
    {
        if (folderOrPath.IsEmpty())
            Raise("QV::File::Open", "invalid pathname", 337);
        mPath = folderOrPath;
    }
    else
    {
        mName = name;
        mPath = folderOrPath + WideString(u"\\") + name;
    }
    // Path and mode are stored before the attempt, so after E_FAIL they describe the file that was
    // refused.
    mMode = mode;
    // Binary mode keeps the run-time from translating line ends, so offsets and counts are real
    // bytes. Without ModeWrite the file opens read-only, whether ModeRead is set or not. For
    // example 0xB0000 (create, write, read) gives _O_RDWR and _O_CREAT without _O_EXCL.
    int flags = _O_BINARY | ((mode & ModeWrite) != 0 ? _O_RDWR : _O_RDONLY);
    if ((mode & ModeCreate) != 0)
        flags |= _O_CREAT | ((mode & ModeExclusive) != 0 ? _O_EXCL : 0);
    int fd = -1;
    if (_wsopen_s(&fd, mPath.GetBuffer(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0)
        return E_FAIL;
    // The holder is made after the open has succeeded, so a failed Open leaves the File closed and
    // it can be tried again.
    auto holder = RCPtr<LHolder<int>>(new LHolder<int>());
    holder->SetValue(fd);
    mDescriptor = holder;
    return S_OK;
}

HRESULT File::Close()
{
    // A second Close, or one on a File that never opened, does nothing.
    if (!mDescriptor)
        return S_OK;
    // Another holder still reads and writes through the descriptor: this one stays open too.
    if (mDescriptor->GetRefCount() > 1)
        return S_OK;
    _close(mDescriptor->GetValue());
    mDescriptor = nullptr;
    // Comes after _close because Windows does not normally delete a file through its name while
    // this descriptor has it open. Copies carry the same mode, so the deletion happens whichever
    // holder is last.
    if ((mMode & ModeDeleteOnClose) != 0)
        _wunlink(mPath.GetBuffer());
    return S_OK;
}

// Function and line belong to the caller, so the error names Read or Write. An offset such as -5
// makes _lseek answer -1, which differs from the offset and raises.
void File::MoveTo(LONG offset, const char* function, int line)
{
    if (offset != -1 && _lseek(Descriptor(), offset, 0) != offset)
        Raise(function, "lseek", line);
}

LONG File::Read(void* buffer, ULONG size, LONG offset)
{
    if (offset != -1)
    {
        // Beyond the end there is nothing to read.
        const LONG end = _lseek(Descriptor(), 0, 2);
        // Measuring moves the position to the end, where it stays when 0 is returned here. A
        // failed measurement is not taken for a length; it falls through to MoveTo, which raises.
        if (end >= 0 && offset >= end)
            return 0;
    }
    // Also brings the position back from the end, where the measurement left it.
    MoveTo(offset, "QV::File::Read", 491);
    const int n = _read(Descriptor(), buffer, size);
    if (n < 0)
        Raise("QV::File::Read", "read", 519);
    return n;
}

LONG File::Write(const void* bytes, ULONG length, LONG offset)
{
    // Tested before the position moves, so a refused write changes nothing. The default mode is
    // ModeRead, so a File that was never opened is refused here as well.
    if ((mMode & ModeWrite) == 0)
        Raise("QV::File::Write", "file is read only", 598);
    MoveTo(offset, "QV::File::Write", 607);
    const int n = _write(Descriptor(), bytes, length);
    if (n < 0)
        Raise("QV::File::Write", "write", 646);
    return n;
}

LONG File::Seek(LONG offset, int origin)
{
    // Other origins are answered here and do not reach the run-time.
    if (origin < 0 || origin > 2)
        return -1;
    return _lseek(Descriptor(), offset, origin);
}

ULONG File::GetLength()
{
    if (!mDescriptor)
        return 0;
    // Asks the descriptor for its size, which leaves the read and write position where it was.
    struct _stat64 status{};
    if (_fstat64(Descriptor(), &status) != 0)
        Raise("QV::File::GetLength", "fstat", 145);
    return static_cast<ULONG>(status.st_size);
}

HRESULT File::Trunc(ULONG size)
{
    if ((mMode & ModeWrite) == 0)
        Raise("QV::File::Trunc", "file is read only", 175);
    // A size above the current length extends the file with zero bytes.
    if (_chsize_s(Descriptor(), size) != 0)
        Raise("QV::File::Trunc", "ftruncate", 300);
    return S_OK;
}

HRESULT CreateDirectoryPath(const WideString& path)
{
    const DWORD attributes = GetFileAttributesW(path.GetBuffer());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : E_FAIL;
    const int length = path.GetLength();
    const WCHAR* text = path.GetBuffer();
    // Makes each prefix that ends before a separator, parents first. "C:\a\b" tries "C:" and
    // "C:\a", and the call after the loop makes the whole path. Starting at 1 skips a leading
    // separator, which would give an empty prefix.
    for (int i = 1; i < length; ++i)
        if (IsSeparator(text[i]))
            CreateDirectoryW(path.Mid(0, i).GetBuffer(), nullptr); // a drive or an existing folder fails
    CreateDirectoryW(path.GetBuffer(), nullptr);
    // The results above are ignored; what counts is whether the path exists now.
    return _waccess(path.GetBuffer(), 0) == 0 ? S_OK : E_FAIL;
}

bool FileExists(const WideString& path)
{
    const DWORD attributes = GetFileAttributesW(path.GetBuffer());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const WideString& path)
{
    WideString tested = path;
    const int length = path.GetLength();
    const WCHAR* text = path.GetBuffer();
    // "C:\" must keep its backslash, as "C:" alone means the current folder of that drive. Other
    // paths lose one trailing backslash before the status call, so "C:\dir\" is tested as
    // "C:\dir". The length test comes first and keeps text[1] in range.
    const bool driveRoot = length == 3 && text[1] == u':';
    if (length > 0 && text[length - 1] == u'\\' && !driveRoot)
        tested = path.Mid(0, length - 1);
    struct _stat64 status{};
    return _wstat64(tested.GetBuffer(), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFDIR;
}

HRESULT ListDirectory(const WideString& folder, const WideString& pattern, StringArray& files)
{
    // Emptied before any check, so a failed call does not leave the names of an earlier listing.
    files.SetCount(0);
    if (!DirectoryExists(folder))
        return E_NOTIMPL;
    WIN32_FIND_DATAW found;
    const WideString prefix = folder + WideString(u"\\");
    HANDLE search = FindFirstFileW((prefix + pattern).GetBuffer(), &found);
    // A pattern that matches nothing is no failure: S_OK is 0, which is also the count.
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? S_OK : E_FAIL;
    do
    {
        // This drops the "." and ".." entries too, as both are folders.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            files.Add(prefix + WideString(found.cFileName));
    } while (FindNextFileW(search, &found));
    // Read before FindClose, which may overwrite the last error. Any end other than running out of
    // files is a failure, though the names found so far stay in the array.
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES)
        return E_FAIL;
    return static_cast<HRESULT>(files.GetCount());
}

WideString GetLongPath(const WideString& path)
{
    WCHAR buffer[MAX_PATH];
    // On success this is the length without the terminator; for a buffer too small it is the size
    // needed, so MAX_PATH or more means nothing usable was written.
    const DWORD n = GetLongPathNameW(path.GetBuffer(), buffer, MAX_PATH);
    // Nothing from a buffer the system did not fill.
    if (n == 0 || n >= MAX_PATH)
        return path;
    return WideString(buffer);
}

WideString MakeValidFileName(const WideString& name)
{
    // Separators are replaced as well, so this takes a bare name: "C:\a" would become "C__a".
    WideString copy = name;
    copy.ReplaceChars(kUnsafe, u'_');
    return copy;
}

bool EndsWith(const WideString& text, const WideString& suffix)
{
    const int n = text.GetLength();
    // The longer-suffix test keeps n - m from going negative. For "abc" and "bc" the comparison
    // starts at 1. Case matters, and an empty suffix fits any text.
    const int m = suffix.GetLength();
    if (m > n)
        return false;
    return std::u16string_view(text.GetBuffer() + (n - m), static_cast<std::size_t>(m)) ==
           std::u16string_view(suffix.GetBuffer(), static_cast<std::size_t>(m));
}

bool PathEndsWithBackslash(const WideString& path)
{
    const int n = path.GetLength();
    return n > 0 && path.GetBuffer()[n - 1] == u'\\';
}

WideString RemoveExtension(const WideString& path)
{
    const std::u16string_view text(path.GetBuffer(), static_cast<std::size_t>(path.GetLength()));
    const std::size_t dot = text.find_last_of(u'.');
    // A dot at 0 is kept so that a name like ".profile" does not become empty.
    if (dot == std::u16string_view::npos || dot == 0)
        return path;
    return path.Mid(0, static_cast<int>(dot));
}

WideString GetDirectoryPart(const WideString& path)
{
    const std::u16string_view text(path.GetBuffer(), static_cast<std::size_t>(path.GetLength()));
    // A slash is not looked for here, unlike in GetFileNamePart. For "a\b/c.txt" the two give "a"
    // and "c.txt", so they cannot be joined back into the path. A backslash at 0 gives an empty
    // text.
    const std::size_t cut = text.find_last_of(u'\\');
    return cut == std::u16string_view::npos ? path : path.Mid(0, static_cast<int>(cut));
}

WideString GetFileNamePart(const WideString& path)
{
    const std::u16string_view text(path.GetBuffer(), static_cast<std::size_t>(path.GetLength()));
    const std::size_t cut = text.find_last_of(u"\\/");
    if (cut == std::u16string_view::npos || cut + 1 == text.size())
        return path;
    return path.Mid(static_cast<int>(cut + 1));
}
} // namespace QV
