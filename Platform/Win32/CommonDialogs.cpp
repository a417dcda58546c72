/*
 * Carries out the open and save dialogs: Run checks the request, records a copy of it, settles on
 * an answer and hands that to Write, which fills the caller's buffers and the thread's dialog
 * error. The queued answers, the records and the presenter are shared by all threads under one
 * lock, while the error belongs to the calling thread. An answer has to be queued, or a presenter
 * set, before the dialog call that is to use it.
 */
#include "Platform/Win32/CommonDialogs.h"

#include <algorithm>
#include <deque>
#include <mutex>

namespace
{
// The lock guards the other three members; take it before touching any of them.
struct DialogScript
{
    std::mutex lock;
    std::deque<win32::FileDialogAnswer> answers;
    std::vector<win32::FileDialogRequest> requests;
    std::function<std::optional<win32::FileDialogAnswer>(const win32::FileDialogRequest&)> presenter;
};

DialogScript& Script()
{
    // Never destroyed, so a dialog call made while the process exits still finds it.
    static DialogScript* script = new DialogScript;
    return *script;
}

thread_local DWORD tLastDialogError = 0;

std::u16string Text(LPCWSTR text)
{
    return text != nullptr ? std::u16string(text) : std::u16string();
}

std::vector<std::pair<std::u16string, std::u16string>> Filters(LPCWSTR filter)
{
    std::vector<std::pair<std::u16string, std::u16string>> filters;
    if (filter == nullptr)
        return filters;
    for (const WCHAR* cursor = filter; *cursor != 0;)
    {
        std::u16string name(cursor);
        cursor += name.size() + 1;
        std::u16string pattern(cursor);
        // An empty pattern means the cursor already stands on the zero that ends the list.
        // Stepping over it would read past the end, so it stays and the loop stops there, keeping
        // the name with an empty pattern.
        if (!pattern.empty())
            cursor += pattern.size() + 1;
        filters.emplace_back(std::move(name), std::move(pattern));
    }
    return filters;
}

std::u16string Joined(const std::u16string& folder, const std::u16string& name)
{
    // A root such as "C:\" already ends in a backslash and gets no second one; an empty folder
    // leaves the name as it is.
    if (folder.empty() || folder.back() == u'\\')
        return folder + name;
    return folder + u"\\" + name;
}

// The file buffer's content for the answer, its zero units included.
std::u16string FileBuffer(const win32::FileDialogAnswer& answer, DWORD flags)
{
    // A single name takes the full-path form even when several are allowed, so a caller tells the
    // two forms apart by what follows the first zero unit.
    if ((flags & OFN_ALLOWMULTISELECT) != 0 && answer.names.size() > 1)
    {
        std::u16string buffer = answer.folder;
        buffer.push_back(0);
        for (const std::u16string& name : answer.names)
        {
            buffer += name;
            buffer.push_back(0);
        }
        buffer.push_back(0);
        return buffer;
    }
    std::u16string buffer = Joined(answer.folder, answer.names.front());
    buffer.push_back(0);
    buffer.push_back(0);
    return buffer;
}

BOOL Write(OPENFILENAMEW* request, const win32::FileDialogAnswer& answer)
{
    if (answer.kind == win32::FileDialogAnswer::Kind::Fail)
    {
        tLastDialogError = CDERR_DIALOGFAILURE;
        return FALSE;
    }
    // A Choose answer without names counts as a cancel, which also ensures that names.front()
    // below has an element.
    if (answer.kind == win32::FileDialogAnswer::Kind::Cancel || answer.names.empty())
    {
        tLastDialogError = 0;
        return FALSE;
    }
    const std::u16string buffer = FileBuffer(answer, request->Flags);
    // The size includes both closing zeros: "C:\data\x.txt" has 13 units and needs room for 15. A
    // buffer that is too short is left untouched.
    if (request->lpstrFile == nullptr || buffer.size() > request->nMaxFile)
    {
        tLastDialogError = FNERR_BUFFERTOOSMALL;
        return FALSE;
    }
    buffer.copy(request->lpstrFile, buffer.size());
    if (request->lpstrFileTitle != nullptr && request->nMaxFileTitle > 0)
    {
        const std::u16string& title = answer.names.front();
        // A title that is too long is cut to fit, one unit being kept for the terminator, and the
        // call still succeeds.
        const std::size_t n = std::min<std::size_t>(title.size(), request->nMaxFileTitle - 1);
        title.copy(request->lpstrFileTitle, n);
        request->lpstrFileTitle[n] = 0;
    }
    tLastDialogError = 0;
    return TRUE;
}

BOOL Run(OPENFILENAMEW* request, bool save)
{
    // Both the 32-bit record size and this build's own size are accepted. A refused request is not
    // recorded and uses up no answer.
    if (request == nullptr || (request->lStructSize != OPENFILENAMEW_SIZE && request->lStructSize != sizeof(OPENFILENAMEW)))
    {
        tLastDialogError = CDERR_STRUCTSIZE;
        return FALSE;
    }
    auto& script = Script();
    // Copied before Write runs, since lpstrFile holds the proposed name now and the chosen path
    // afterwards.
    const win32::FileDialogRequest asked{save,
                                         request->lStructSize,
                                         request->hwndOwner,
                                         Filters(request->lpstrFilter),
                                         Text(request->lpstrDefExt),
                                         Text(request->lpstrTitle),
                                         Text(request->lpstrInitialDir),
                                         Text(request->lpstrFile),
                                         request->Flags,
                                         request->nMaxFile,
                                         request->nMaxFileTitle};
    std::optional<win32::FileDialogAnswer> answer;
    std::function<std::optional<win32::FileDialogAnswer>(const win32::FileDialogRequest&)> presenter;
    {
        std::lock_guard guard(script.lock);
        script.requests.push_back(asked);
        if (!script.answers.empty())
        {
            answer = std::move(script.answers.front());
            script.answers.pop_front();
        }
        // A copy is taken under the lock, so the presenter can be replaced by another thread, or
        // by itself, while this call is still using it.
        presenter = script.presenter;
    }
    // Shown outside the lock: the dialog runs the thread's loop until the person is done.
    if (!answer && presenter)
        answer = presenter(asked);
    if (!answer)
        answer = win32::FileDialogAnswer{};
    return Write(request, *answer);
}
} // namespace

BOOL GetOpenFileNameW(OPENFILENAMEW* request)
{
    return Run(request, false);
}

BOOL GetSaveFileNameW(OPENFILENAMEW* request)
{
    return Run(request, true);
}

DWORD CommDlgExtendedError()
{
    return tLastDialogError;
}

namespace win32
{
void ScriptFileDialog(FileDialogAnswer answer)
{
    auto& script = Script();
    std::lock_guard guard(script.lock);
    script.answers.push_back(std::move(answer));
}

std::vector<FileDialogRequest> FileDialogRequests()
{
    auto& script = Script();
    std::lock_guard guard(script.lock);
    // Answers a copy, which later dialogs do not change.
    return script.requests;
}

void ClearFileDialogs()
{
    auto& script = Script();
    std::lock_guard guard(script.lock);
    // The presenter stays in place; it is removed only by setting an empty one.
    script.requests.clear();
    script.answers.clear();
}

void SetFileDialogPresenter(std::function<std::optional<FileDialogAnswer>(const FileDialogRequest&)> presenter)
{
    auto& script = Script();
    std::lock_guard guard(script.lock);
    script.presenter = std::move(presenter);
}
} // namespace win32
