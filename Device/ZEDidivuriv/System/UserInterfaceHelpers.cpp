/*
 * Guards calls to the application shell with a null check, so the helpers also work where no
 * application exists, and turns the shell's numeric answer into an HRESULT.
 */
#include "Device/ZEDidivuriv/System/UserInterfaceHelpers.h"

#include "Platform/Win32/Shell.h"

namespace QV
{
namespace
{
// Results of the shell up to this value are errors.
constexpr ULONG_PTR LargestShellError = 32;
} // namespace

LBusyCursor::LBusyCursor(const WideString& text)
{
    IApplicationShell* shell = GetApplicationShell();
    if (shell == nullptr)
        return;
    mRootWindow = shell->FindActiveRootWindow();
    // With no active root window the first one is used; with none at all the cursor steps are
    // skipped.
    if (!mRootWindow && shell->GetRootWindowCount() > 0)
        mRootWindow = shell->GetRootWindow(0);
    if (mRootWindow)
        mReplacedCursor = mRootWindow->SetCursor(GetAppCursor(u"UI_CURSOR_WAIT"));
    shell->SetStatusText(text, true);
    shell->OnIdle(true);
}

LBusyCursor::~LBusyCursor()
{
    if (mRootWindow)
        mRootWindow->SetCursor(mReplacedCursor);
    // Asked for again, not kept from the constructor, as the application may have gone meanwhile.
    if (IApplicationShell* shell = GetApplicationShell())
        shell->RefreshStatusText(false);
    mRootWindow = nullptr;
}

HCURSOR GetAppCursor(const WideString& name)
{
    IApplicationShell* shell = GetApplicationShell();
    return shell != nullptr ? shell->GetCursor(name) : nullptr;
}

HRESULT OpenWithShell(const WideString& path)
{
    HINSTANCE result = ShellExecuteW(nullptr, u"open", path.GetBuffer(), nullptr, nullptr, SW_SHOWNORMAL);
    // The HINSTANCE is a plain number here: 32 gives E_FAIL, 33 gives S_OK.
    return reinterpret_cast<ULONG_PTR>(result) > LargestShellError ? S_OK : E_FAIL;
}
} // namespace QV
