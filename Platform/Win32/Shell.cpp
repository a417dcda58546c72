#include "Platform/Win32/Shell.h"

#include "Platform/Win32/Errors.h"
#include "Platform/Win32/FileSystem.h"

#include <mutex>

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
    return i >= 2 && i < file.size() && file[i] == u':';
}

ULONG_PTR Answer(LPCWSTR verb, LPCWSTR file)
{
    if (file == nullptr || *file == 0)
        return SE_ERR_FNF;
    const bool opens = verb == nullptr || std::u16string(verb) == u"open";
    if (IsLink(file))
        return opens ? kStarted : SE_ERR_NOASSOC;
    if (GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES)
        return SE_ERR_FNF;
    return opens ? kStarted : SE_ERR_NOASSOC;
}
} // namespace

HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT showCommand)
{
    auto& recorder = TheRecorder();
    std::optional<ULONG_PTR> forced;
    {
        std::lock_guard guard(recorder.lock);
        recorder.calls.push_back({owner, OptionalText(verb), OptionalText(file), OptionalText(parameters),
                                  OptionalText(directory), showCommand});
        forced = recorder.answer;
    }
    const ULONG_PTR answer = forced ? *forced : Answer(verb, file);
    if (answer <= 32)
        SetLastError(answer == SE_ERR_FNF ? ERROR_FILE_NOT_FOUND : ERROR_GEN_FAILURE);
    return reinterpret_cast<HINSTANCE>(answer);
}

namespace win32
{
std::vector<ShellExecuteCall> ShellExecuteCalls()
{
    auto& recorder = TheRecorder();
    std::lock_guard guard(recorder.lock);
    return recorder.calls;
}

void ClearShellExecuteCalls()
{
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
