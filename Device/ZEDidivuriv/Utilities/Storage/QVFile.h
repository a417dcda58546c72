// The framework's file of bytes, on the run-time's low-level descriptors, read and written at
// explicit offsets; and the path helpers, which work on the text alone with the platform's
// separator rules. One thread uses a File at a time; two Files may share a descriptor.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"
#include "Device/ZEDidivuriv/Utilities/Storage/StringArray.h"

namespace QV
{
class File
{
public:
    static constexpr ULONG ModeRead = 0x10000;
    static constexpr ULONG ModeWrite = 0x20000;
    static constexpr ULONG ModeExclusive = 0x40000; // with ModeCreate: fail for an existing file
    static constexpr ULONG ModeCreate = 0x80000;
    static constexpr ULONG ModeDeleteOnClose = 0x100000;

    File();
    // Opens at once; see Open.
    File(const WideString& folderOrPath, const WideString& name, ULONG mode);
    File(const File& other) = default; // shares the descriptor
    File& operator=(const File&) = delete;
    virtual ~File();

    // name empty: folderOrPath is the whole path; else folderOrPath + "\" + name. 1 when open
    // already, 0 when open now, E_FAIL when refused; "Runtime Error" when both are empty.
    // Opening never truncates.
    virtual HRESULT Open(const WideString& folderOrPath, const WideString& name, ULONG mode);
    // The last holder of the descriptor closes it (and deletes the file for ModeDeleteOnClose);
    // while another holds it, this does nothing and the object stays open.
    virtual HRESULT Close();
    // From offset (-1: the current position); the bytes read, 0 at the end.
    virtual LONG Read(void* buffer, ULONG size, LONG offset);
    // "Runtime Error" "file is read only" without ModeWrite.
    virtual LONG Write(const void* bytes, ULONG length, LONG offset);
    // origin 0 start, 1 current, 2 end; the new position or -1.
    virtual LONG Seek(LONG offset, int origin);
    ULONG GetLength();
    HRESULT Trunc(ULONG size);

    bool IsOpen() const { return static_cast<bool>(mDescriptor); }
    const WideString& GetPath() const { return mPath; }
    const WideString& GetName() const { return mName; }
    ULONG GetMode() const { return mMode; }

private:
    int Descriptor() const;
    void MoveTo(LONG offset, const char* function, int line);

    RCPtr<LHolder<int>> mDescriptor; // null while closed
    WideString mName;
    WideString mPath;
    ULONG mMode = ModeRead;
};

// 1 for an existing folder, E_FAIL for a file there; else makes every folder along the path
// and answers 0 when the path is then there, E_FAIL when not.
HRESULT CreateDirectoryPath(const WideString& path);
bool FileExists(const WideString& path);
// A trailing backslash is allowed, and a drive root ("C:\") is a folder.
bool DirectoryExists(const WideString& path);
// One full path per matching file (folders left out), sorted by name without case. The count;
// E_NOTIMPL for a missing folder; E_FAIL when the listing breaks off.
HRESULT ListDirectory(const WideString& folder, const WideString& pattern, StringArray& files);
// The long form of an existing path; the path unchanged when there is none.
WideString GetLongPath(const WideString& path);
// The characters \ / : * ? " < > | & ; , ^ ( ) become "_".
WideString MakeValidFileName(const WideString& name);
bool PathEndsWithBackslash(const WideString& path);
bool EndsWith(const WideString& text, const WideString& suffix);
// Without the text from the last "." on, wherever it stands (in a folder's name too); unchanged
// without a "." or when the path starts with it.
WideString RemoveExtension(const WideString& path);
// The text before the last backslash; the whole path when it has none.
WideString GetDirectoryPart(const WideString& path);
// The text after the later of the last backslash and slash; the whole path when it has
// neither or ends with one.
WideString GetFileNamePart(const WideString& path);
} // namespace QV
