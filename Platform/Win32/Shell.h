// The shell's ShellExecuteW: "open" hands an address or a file to the desktop's opener
// (xdg-open, found on PATH) as the desktop's file manager would, and every call is remembered.
#pragma once

#include "Platform/Win32/UserHandles.h"
#include "Platform/Win32/Win32Types.h"

#include <optional>
#include <string>
#include <vector>

constexpr INT SW_HIDE = 0;
constexpr INT SW_SHOWNORMAL = 1;

// Answers of ShellExecuteW of 32 and below are errors.
constexpr ULONG_PTR SE_ERR_FNF = 2;
constexpr ULONG_PTR SE_ERR_ACCESSDENIED = 5;
constexpr ULONG_PTR SE_ERR_NOASSOC = 31;

constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

// A file or folder that exists, or a link with a scheme ("https:", "mailto:"), opened with the
// verb "open" or no verb, is given to xdg-open as its one argument (a file by its host path), not
// waited for: above 32 once the opener started. SE_ERR_NOASSOC with ERROR_NO_ASSOCIATION when no
// opener can be started (none on PATH), SE_ERR_ACCESSDENIED when it may not be run; SE_ERR_FNF
// for anything else that does not exist; SE_ERR_NOASSOC for another verb. What the opener then
// makes of it is its own to tell.
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT showCommand);

namespace win32
{
struct ShellExecuteCall
{
    HWND owner;
    // Null arguments are recorded as absent.
    std::optional<std::u16string> verb;
    std::optional<std::u16string> file;
    std::optional<std::u16string> parameters;
    std::optional<std::u16string> directory;
    INT showCommand;
};

std::vector<ShellExecuteCall> ShellExecuteCalls();
void ClearShellExecuteCalls();
// Every later call answers this instead and starts nothing; none gives back the shell's own answers.
void SetShellExecuteAnswer(std::optional<ULONG_PTR> answer);
} // namespace win32
