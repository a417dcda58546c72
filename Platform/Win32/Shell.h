// The shell's ShellExecuteW as a recorder: it answers as the shell would for the file given,
// remembers every call and starts nothing.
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

// Above 32 for a file or folder that exists, or for a link with a scheme ("https:", "mailto:"),
// opened with the verb "open" or no verb; SE_ERR_FNF for anything else that does not exist;
// SE_ERR_NOASSOC for another verb.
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
// Every later call answers this instead; none gives back the shell's own answers.
void SetShellExecuteAnswer(std::optional<ULONG_PTR> answer);
} // namespace win32
