// The common open and save dialogs: each call is recorded for a test to check and answered by the
// next scripted answer (a file, several files, cancel, failure) when there is one, else by the
// presenter, where a person can see the dialog, else as cancelled by the user; the answer is
// written into the request as the dialog would.
#pragma once

#include "Platform/Win32/UserHandles.h"
#include "Platform/Win32/Win32Types.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>


constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_EXPLORER = 0x00080000;
constexpr DWORD OFN_ENABLESIZING = 0x00800000;

// The record's size as the 32-bit program passes it.
constexpr DWORD OPENFILENAMEW_SIZE = 88;

// The members the framework fills; every text is UTF-16.
struct OPENFILENAMEW
{
    DWORD lStructSize;
    HWND hwndOwner;
    // Display name and pattern in alternation, each ended by a zero unit, the list by a second.
    LPCWSTR lpstrFilter;
    // In: the proposed name. Out: the chosen path or, for several files, the folder and then
    // each name, every one ended by a zero unit and the list by a second.
    LPWSTR lpstrFile;
    DWORD nMaxFile;
    // Out: the chosen file's name without its folder.
    LPWSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCWSTR lpstrInitialDir;
    LPCWSTR lpstrTitle;
    DWORD Flags;
    LPCWSTR lpstrDefExt;
};

constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
constexpr DWORD CDERR_DIALOGFAILURE = 0xFFFF;
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

// TRUE when a file was chosen; FALSE on cancel (CommDlgExtendedError 0) or failure (not 0).
BOOL GetOpenFileNameW(OPENFILENAMEW* request);
BOOL GetSaveFileNameW(OPENFILENAMEW* request);
// The calling thread's last dialog error; 0 after a cancel.
DWORD CommDlgExtendedError();

namespace win32
{
struct FileDialogAnswer
{
    enum class Kind
    {
        Choose,
        Cancel,
        Fail,
    };
    Kind kind = Kind::Cancel;
    // For Choose: the folder and the chosen names in it. A dialog without OFN_ALLOWMULTISELECT
    // lets the user choose the first one only.
    std::u16string folder;
    std::vector<std::u16string> names;
};

struct FileDialogRequest
{
    bool save;
    DWORD structSize;
    HWND owner;
    // (display name, pattern) pairs as the dialog read them.
    std::vector<std::pair<std::u16string, std::u16string>> filters;
    std::u16string defaultExtension;
    std::u16string title;
    std::u16string initialFolder;
    std::u16string proposedName;
    DWORD flags;
    DWORD fileBufferSize;
    DWORD titleBufferSize;
};

// Answers are taken in order, one per dialog.
void ScriptFileDialog(FileDialogAnswer answer);
std::vector<FileDialogRequest> FileDialogRequests();
// Drops the recorded requests and the answers not yet taken.
void ClearFileDialogs();
// Shows the dialog to a person and answers what they did, on the calling thread; nothing when it
// cannot show it there. Null removes it.
void SetFileDialogPresenter(std::function<std::optional<FileDialogAnswer>(const FileDialogRequest&)> presenter);
} // namespace win32
