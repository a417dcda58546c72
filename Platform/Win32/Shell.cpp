/*
 * Records each ShellExecuteW call, then answers it with a value set beforehand or by checking the
 * target and starting xdg-open. Control goes from ShellExecuteW through Answer, which tells links
 * from files, to StartOpener, which spawns the process. The recorded calls and the set answer sit
 * in one process-wide recorder behind one lock.
 */
#include "Platform/Win32/Shell.h"

#include "Platform/Win32/Errors.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/FileSystemInternal.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

// POSIX leaves this declaration to the program. It is handed on so that the opener runs in the
// caller's environment.
extern char** environ;

namespace
{
// What the shell answers when it has started the handler.
constexpr ULONG_PTR kStarted = 42;

struct Recorder
{
    std::mutex lock;
    std::vector<win32::ShellExecuteCall> calls;
    std::optional<ULONG_PTR> answer;
};

Recorder& TheRecorder()
{
    // Never deleted, so a call made while static objects are destroyed still finds it.
    static Recorder* recorder = new Recorder;
    return *recorder;
}

std::optional<std::u16string> OptionalText(LPCWSTR text)
{
    return text == nullptr ? std::nullopt : std::optional<std::u16string>(text);
}

// A scheme of two letters or more, so that a drive letter ("C:") is not taken for one.
bool IsLink(const std::u16string& file)
{
    std::size_t i = 0;
    auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    while (i < file.size() && (letter(file[i]) || (i > 0 && (file[i] == u'+' || file[i] == u'-' || file[i] == u'.'))))
        ++i;
    // For "C:\x" the scan stops at i = 1 and the text is no link; for "https:" it stops at the
    // colon with i = 5. Text without a colon runs to its end and fails the second test.
    return i >= 2 && i < file.size() && file[i] == u':';
}

std::string Utf8(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        char32_t c = text[i];
        // A surrogate pair makes one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600, and ++i steps over the second half. A half without its partner becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800)
            out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        else if (c < 0x10000)
            out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (c & 0x3F))};
        else
            out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                    static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return out;
}

ULONG_PTR ShellFail(ULONG_PTR answer, DWORD error)
{
    SetLastError(error);
    return answer;
}

// The desktop's opener with the one argument, never through a shell, so that nothing in the
// address is read as a command. Not waited for: a browser it starts may run for hours.
ULONG_PTR StartOpener(const std::string& target)
{
    // argv takes pointers to writable characters, hence the local copies.
    std::string program = "xdg-open";
    std::string argument = target;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    // The error number is the return value itself, so errno is not consulted.
    const int failed = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
    if (failed != 0)
        return failed == EACCES ? ShellFail(SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED)
                                : ShellFail(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    // An ended child stays a zombie until it is waited for; the detached thread does that without
    // holding up the caller.
    std::thread([child] { waitpid(child, nullptr, 0); }).detach();
    return kStarted;
}

ULONG_PTR Answer(LPCWSTR verb, LPCWSTR file)
{
    if (file == nullptr || *file == 0)
        return ShellFail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    const bool link = IsLink(file);
    // The file is looked up before the verb is judged, so a missing file with another verb answers
    // SE_ERR_FNF. A link skips the look-up.
    if (!link && GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES)
        return ShellFail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    if (verb != nullptr && std::u16string(verb) != u"open")
        return ShellFail(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    if (link)
        return StartOpener(Utf8(file));
    // A file named like an option is still a file to the opener.
    const std::string path = win32::detail::HostPath(file);
    return StartOpener(path.rfind('-', 0) == 0 ? "./" + path : path);
}
} // namespace

HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT showCommand)
{
    auto& recorder = TheRecorder();
    std::optional<ULONG_PTR> forced;
    {
        // One hold of the lock covers both the record and the forced answer. It ends before Answer
        // runs, so starting a process does not block other callers.
        std::lock_guard guard(recorder.lock);
        recorder.calls.push_back({owner, OptionalText(verb), OptionalText(file), OptionalText(parameters),
                                  OptionalText(directory), showCommand});
        forced = recorder.answer;
    }
    const ULONG_PTR answer = forced ? *forced : Answer(verb, file);
    // Answer sets the last error for its own failures; a forced one gets it here. A forced answer
    // above 32 leaves the last error as it was.
    if (forced && answer <= 32)
        SetLastError(answer == SE_ERR_FNF ? ERROR_FILE_NOT_FOUND : ERROR_GEN_FAILURE);
    return reinterpret_cast<HINSTANCE>(answer);
}

namespace win32
{
std::vector<ShellExecuteCall> ShellExecuteCalls()
{
    auto& recorder = TheRecorder();
    // The returned copy is made before the guard lets go of the lock.
    std::lock_guard guard(recorder.lock);
    return recorder.calls;
}

void ClearShellExecuteCalls()
{
    // A forced answer stays in place; only SetShellExecuteAnswer removes it.
    auto& recorder = TheRecorder();
    std::lock_guard guard(recorder.lock);
    recorder.calls.clear();
}

void SetShellExecuteAnswer(std::optional<ULONG_PTR> answer)
{
    auto& recorder = TheRecorder();
    std::lock_guard guard(recorder.lock);
    recorder.answer = answer;
}
} // namespace win32
