/*
 * Answers the framework's requests to its host, with fixed values for cursor, font and message box
 * and with real windows for root windows. CreateRootWindow turns a descriptor into an OSWindow
 * whose root control comes from the factory. RunMessageLoop pumps the process's application
 * object, and DemoWinApp::OnIdle passes that object's idle time on to the application shell.
 */
#include "Simulation/Machine/DemoApplication.h"

#include "Device/ZEDidivuriv/Application/BuiltinStrings.h"
#include "Device/ZEDidivuriv/ControlBase/OSWindow/OSWindow.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/Messages.h"

namespace demo
{
using namespace QV;

namespace
{
constexpr INT DefaultButton = 1;
}

DemoApplication::DemoApplication(const RCPtr<LControlFactory>& factory, const WideString& mainControl)
    : LFrameworkApp(factory, GetBuiltinStringTable(), NarrowString("vantor_demo")), mMainControl(mainControl)
{
}

HCURSOR DemoApplication::GetCursor(const WideString& name) const
{
    (void)name;
    return LoadCursorW(nullptr, IDC_ARROW);
}

DWORD DemoApplication::GetMilliseconds() const
{
    return timeGetTime();
}

INT DemoApplication::MessageBox(const WideString& text, const WideString& caption, UINT style)
{
    (void)text;
    (void)caption;
    (void)style;
    return DefaultButton;
}

RCPtr<LRootWindow> DemoApplication::CreateRootWindow(const RCPtr<LControlDescriptor>& descriptor, bool topLevel,
                                                     bool systemMenu, bool minimizeBox, bool maximizeBox)
{
    (void)systemMenu;
    (void)minimizeBox;
    (void)maximizeBox;
    // Without a layout there is no rectangle, and without a factory no root control, so nothing is
    // created.
    if (!descriptor || !descriptor->GetLayout() || !GetControlFactory())
        return nullptr;
    const LLayoutDescriptor& layout = *descriptor->GetLayout();
    HWND owner = nullptr;
    if (!topLevel)
    {
        RCPtr<IRootWindow> ownerWindow = FindActiveRootWindow();
        if (!ownerWindow && GetRootWindowCount() > 0)
            ownerWindow = GetRootWindow(0);
        owner = ownerWindow ? ownerWindow->GetWindowHandle() : nullptr;
    }
    auto* window = new OSWindow;
    if (!window->CreateEx(0, ProgramWindowClassName, u"", WS_POPUP | WS_VISIBLE,
                          static_cast<int>(layout.xPosition.absOffset), static_cast<int>(layout.yPosition.absOffset),
                          static_cast<int>(layout.xSize.absOffset), static_cast<int>(layout.ySize.absOffset), owner,
                          nullptr))
        return nullptr;
    if (FAILED(window->Create(RendererTypeGdiPlus)) || !window->GetRootWindow())
    {
        // The native window exists by now, so a failure has to close it; SendMessageW returns only
        // after WM_CLOSE was handled.
        SendMessageW(window->m_hWnd, WM_CLOSE, 0, 0);
        return nullptr;
    }
    // The control takes its root window as an argument, so this must follow Create.
    window->GetRootWindow()->SetRootControl(
        GetControlFactory()->CreateTopLevelControl(descriptor, RCPtr<IRootWindow>(window->GetRootWindow().Get())));
    return window->GetRootWindow();
}

WideString DemoApplication::LookupString(const WideString& key) const
{
    WideString text = LFrameworkApp::LookupString(key);
    // A text that was found but is empty counts as missing too.
    if (text.IsEmpty())
        GetBuiltinStringTable()->Lookup(key, text);
    return text;
}

HRESULT DemoApplication::QueryDefaultFont(WideString& family, float& size, LONG& style)
{
    family = u"DejaVu Sans";
    size = 9.0f;
    style = 0;
    return S_OK;
}

IniFileHandle DemoApplication::GetSettingsFile(LONG kind)
{
    (void)kind;
    return 0;
}

LONG DemoApplication::RunMessageLoop()
{
    if (CWinApp* app = AfxGetApp())
        app->Loop().Pump();
    return 0;
}

BOOL DemoWinApp::OnIdle(LONG count)
{
    IApplicationShell* shell = GetApplicationShell();
    // The shell's pass runs before count is tested. Counts 0 and 1 ask for more idle time if the
    // shell does; at 2 the pass still runs, but the result is FALSE.
    return shell != nullptr && shell->OnIdle(count == 0) && count < 2 ? TRUE : FALSE;
}
} // namespace demo
