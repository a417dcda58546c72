/*
 * Fills one OPENFILENAMEW that lives as long as the dialog object and shows it through
 * GetOpenFileNameW or GetSaveFileNameW. Each shown dialog follows the same order: reset the name
 * strings, lock them as output buffers, set the texts and flags, run the modal call, then unlock.
 * The request holds only pointers, so the strings behind them are kept in Data or belong to the
 * caller for the length of the call. After construction the initial folder changes only when a
 * file is accepted, and so carries over to the next dialog.
 */
#include "Device/ZEDidivuriv/System/FileDialog.h"

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/Utilities/Storage/QVFile.h"
#include "Platform/Win32/ComLibrary.h"
#include "Platform/Win32/CommonDialogs.h"

#include <string>

namespace QV
{
namespace
{
// Size in UTF-16 units of both locked buffers; nMaxFile and nMaxFileTitle must not state more, or
// the system could write past them.
constexpr DWORD BufferUnits = 2600;
// Explorer style and resizable, until a save dialog replaces the flags with its own.
constexpr DWORD BaseFlags = OFN_EXPLORER | OFN_ENABLESIZING;
// Added by every open dialog, and kept.
constexpr DWORD OpenFlags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_READONLY;
constexpr DWORD SaveFlags = OFN_OVERWRITEPROMPT;
constexpr UINT MessageBoxErrorOk = 0x10;

// Null without a shell or an active root window; the dialog then has no owner.
HWND ActiveWindow()
{
    IApplicationShell* shell = GetApplicationShell();
    RCPtr<IRootWindow> window = shell != nullptr ? shell->FindActiveRootWindow() : nullptr;
    return window ? window->GetWindowHandle() : nullptr;
}
} // namespace

struct LFileDialog::Data
{
    OPENFILENAMEW request{};
    WideString fileName;
    WideString fileTitle;
    WideString initialFolder;
    Array<WideString> selection;
    // The filter as the dialog reads it; lives as long as the request points at it.
    std::u16string filter;

    // Locks both strings for the dialog and hands them to the request.
    void LockBuffers()
    {
        request.lpstrFile = fileName.Lock(BufferUnits);
        request.lpstrFileTitle = fileTitle.Lock(BufferUnits);
    }

    void UnlockBuffers()
    {
        fileName.Unlock();
        fileTitle.Unlock();
        request.lpstrFile = nullptr;
        request.lpstrFileTitle = nullptr;
    }

    void SetTexts(const WideString& filterText, const WideString& defaultExtension, const WideString& title)
    {
        // Turns the "|" separators into the nulls the dialog expects: "Text|*.txt|" becomes Text,
        // null, *.txt, null. The pushed null and the one c_str adds end the list even when the
        // text lacks its last "|".
        filter.assign(filterText.GetBuffer());
        for (char16_t& c : filter)
            if (c == u'|')
                c = 0;
        filter.push_back(0);
        request.lpstrFilter = filter.c_str();
        // These two point into the caller's strings, so they hold only for the running call;
        // ShowOpen and ShowSaveAs set them anew each time.
        request.lpstrDefExt = defaultExtension.GetBuffer();
        request.lpstrTitle = title.GetBuffer();
    }

    void SetInitialFolder(const WideString& folder)
    {
        initialFolder = folder;
        request.lpstrInitialDir = initialFolder.GetBuffer();
    }

    // The file buffer holds one full path, or the folder followed by the names.
    void ReadSelection(const WCHAR* buffer)
    {
        const std::u16string first(buffer);
        // Index of the unit after the first terminator. A null there means one full path;
        // otherwise first is the folder and a name starts here: for C:\d, a.txt, b.txt the names
        // start at 5 and 11, and the null at 17 ends the loop.
        std::size_t at = first.size() + 1;
        if (at >= BufferUnits || buffer[at] == 0)
        {
            selection.Add(WideString(first.c_str()));
            SetInitialFolder(GetDirectoryPart(WideString(first.c_str())));
            return;
        }
        const WideString folder(first.c_str());
        SetInitialFolder(folder);
        while (at < BufferUnits && buffer[at] != 0)
        {
            std::size_t end = at;
            while (end < BufferUnits && buffer[end] != 0)
                ++end;
            // A name that reaches the buffer's end without a terminator may be cut off, so it is
            // not added.
            if (end == BufferUnits)
                break;
            selection.Add(folder + WideString(u"\\") + WideString(std::u16string(buffer + at, end - at).c_str()));
            at = end + 1;
        }
    }
};

LFileDialog::LFileDialog(const WideString& startingFolder) : mData(new Data)
{
    CoInitialize(nullptr);
    OPENFILENAMEW& request = mData->request;
    request.lStructSize = OPENFILENAMEW_SIZE;
    // Read once, here: a root window that becomes active later does not become the owner.
    request.hwndOwner = ActiveWindow();
    request.nMaxFile = BufferUnits;
    request.nMaxFileTitle = BufferUnits;
    request.Flags = BaseFlags;
    mData->SetInitialFolder(startingFolder);
}

LFileDialog::~LFileDialog()
{
    CoUninitialize();
}

HRESULT LFileDialog::ShowOpen(const WideString& filter, const WideString& defaultExtension, const WideString& title,
                              bool multiSelect)
{
    Data& data = *mData;
    data.fileName = WideString();
    data.fileTitle = WideString();
    data.selection.SetCount(0);
    data.LockBuffers();
    data.SetTexts(filter, defaultExtension, title);
    // Multi-select is this dialog's alone: kept, it would let a later single-select dialog take
    // several names and answer their folder as the chosen file.
    data.request.Flags = (data.request.Flags & ~OFN_ALLOWMULTISELECT) | OpenFlags | (multiSelect ? OFN_ALLOWMULTISELECT : 0);
    const BOOL chosen = GetOpenFileNameW(&data.request);
    if (chosen)
    {
        // The raw buffer is read before unlocking, as a string would stop at the folder's
        // terminator.
        if (multiSelect)
            data.ReadSelection(data.request.lpstrFile);
        else
        {
            data.fileName.Unlock();
            data.SetInitialFolder(GetDirectoryPart(data.fileName));
        }
    }
    data.UnlockBuffers();
    return chosen ? S_OK : E_FAIL;
}

HRESULT LFileDialog::ShowSave(const WideString& filter, const WideString& defaultExtension, const WideString& title,
                              LONG maxNameLength)
{
    return ShowSaveAs(filter, defaultExtension, title, WideString(), maxNameLength);
}

HRESULT LFileDialog::ShowSaveAs(const WideString& filter, const WideString& defaultExtension,
                                const WideString& title, const WideString& startingName, LONG maxNameLength)
{
    // Checked before anything is touched, so the last name stays as it was.
    if (maxNameLength == 0)
        return E_INVALIDARG;
    Data& data = *mData;
    data.fileName = startingName.IsEmpty() ? WideString(u"Untitled") : startingName;
    data.fileTitle = WideString();
    data.LockBuffers();
    data.SetTexts(filter, defaultExtension, title);
    data.request.Flags = SaveFlags;
    const BOOL chosen = GetSaveFileNameW(&data.request);
    data.UnlockBuffers();
    if (!chosen)
        return E_FAIL;
    // A refused name returns before the folder is remembered, so the next dialog is given the same
    // initial folder again.
    if (maxNameLength > 0 && GetFileNamePart(data.fileName).GetLength() > maxNameLength)
    {
        if (IApplicationShell* shell = GetApplicationShell())
            shell->MessageBox(
                WideString::Format(u"The file length is larger than the maximum limit of %d characters ", maxNameLength),
                u"File Save Error", MessageBoxErrorOk);
        return E_FAIL;
    }
    data.SetInitialFolder(GetDirectoryPart(data.fileName));
    return S_OK;
}

WideString LFileDialog::GetFileName() const
{
    return mData->fileName;
}

Array<WideString> LFileDialog::GetSelection() const
{
    return mData->selection;
}
} // namespace QV
