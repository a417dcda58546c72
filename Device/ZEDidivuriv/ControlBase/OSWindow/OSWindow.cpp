/*
 * Hosts a root window and its renderer in a native window, answering their questions about
 * geometry, cursor, buttons, focus and DPI from the window's handle. The handle must exist before
 * Create, which makes the renderer and leaves the root window, its registration with the shell and
 * drag and drop to OnCreateHook; the destructor undoes these. Closing depends on mModal: outside a
 * modal loop EndModal destroys the window itself, inside one it only ends the loop and RunModal
 * does the rest. The main window's placement is saved to the profile just before its handle is
 * destroyed.
 */
#include "Device/ZEDidivuriv/ControlBase/OSWindow/OSWindow.h"

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Platform/Window/MfcApp.h"

#include <cstring>

namespace QV
{
namespace
{
// The profile entry of the main window's placement, in the section named by the window class.
constexpr WCHAR PlacementEntry[] = u"WP";
constexpr UINT DefaultDpi = 96;

// RECT holds edges where RectL holds a size: x 10 with width 100 gives left 10 and right 110, the
// first column outside.
RECT ToRect(const RectL& rect)
{
    return RECT{rect.x, rect.y, rect.x + rect.width, rect.y + rect.height};
}

RectL FromRect(const RECT& rect)
{
    return RectL{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

// The button key states the system keeps, with the mask bits they give.
struct ButtonKey
{
    int virtualKey;
    ULONG mask;
};
constexpr ButtonKey ButtonKeys[] = {{VK_LBUTTON, 1}, {VK_MBUTTON, 2}, {VK_RBUTTON, 4}};
} // namespace

OSWindow::OSWindow() = default;

OSWindow::~OSWindow()
{
    // The shell must not reach a target that is going away.
    if (mDropTargetRegistered && m_hWnd != nullptr)
        RevokeDragDrop(m_hWnd);
    // Comes after RevokeDragDrop, which needs OLE still running on this thread, and only if
    // OleInitialize succeeded, since the two calls must balance.
    if (mOleInitialized)
        OleUninitialize();
    if (mRootWindow)
    {
        if (IApplicationShell* shell = GetApplicationShell())
            shell->UnregisterRootWindow(mRootWindow.Get());
        // Also forgets this window's services, so that nothing calls back into it.
        mRootWindow->ReleaseInternalReferences();
    }
    mRenderContext = nullptr;
    mRenderer = nullptr;
    mRootWindow = nullptr;
}

HRESULT OSWindow::Create(int rendererType)
{
    if (m_hWnd == nullptr)
        return E_FAIL;
    // The renderer sizes itself by the window's client area.
    const RCPtr<LRenderer> renderer = LRenderer::Create(rendererType, m_hWnd);
    // With no callback given, the ticks arrive as WM_TIMER messages at this window.
    SetTimer(m_hWnd, IdleTimerId, IdleTimerMilliseconds, nullptr);
    return OnCreateHook(renderer);
}

HRESULT OSWindow::OnCreateHook(const RCPtr<LRenderer>& renderer)
{
    mRenderer = renderer;
    const RectL client = GetClientRect();
    // A null renderer is tolerated: the context is then left as it was, and the root window is
    // created all the same.
    if (mRenderer)
        mRenderer->InitRenderContextInfo(client, m_hWnd, false, mRenderContext);
    mRootWindow = LRootWindow::Create(mRenderer, this);

    // The order of registration matters: IsMainWindow takes the shell's first root window for the
    // main one.
    if (IApplicationShell* shell = GetApplicationShell())
        shell->RegisterRootWindow(RCPtr<IRootWindow>(mRootWindow.Get()));
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    MONITORINFO monitor{};
    // GetMonitorInfoW fails unless the size is filled in beforehand.
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(GetActiveWindow(), MONITOR_DEFAULTTONEAREST), &monitor))
        mRootWindow->SetMonitorRect(FromRect(window), FromRect(monitor.rcMonitor));

    // Must precede RegisterDragDrop, which fails on a thread without OLE. S_FALSE, for a thread
    // already initialized, counts as success and needs its OleUninitialize too. If either step
    // fails the window still works without drops, and the flags tell the destructor what to undo.
    mOleInitialized = SUCCEEDED(OleInitialize(nullptr));
    mDropTargetRegistered = RegisterDragDrop(m_hWnd, this) == S_OK;
    return S_OK;
}

BOOL OSWindow::PreCreateWindow(CREATESTRUCTW& create)
{
    if (!CWnd::PreCreateWindow(create))
        return FALSE;
    create.style |= static_cast<LONG>(WS_CLIPCHILDREN | WS_CLIPSIBLINGS);
    // Without CS_DBLCLKS the window would get no double-click messages; the two redraw styles
    // invalidate the whole client area when its size changes.
    constexpr UINT classStyle = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    const IApplicationShell* shell = GetApplicationShell();
    const WideString programClass = shell != nullptr ? shell->GetWindowClassName() : WideString(ProgramWindowClassName);
    // Only a window that asks for the program's own class name gets a class registered under that
    // name. Any other, or one that names no class, takes the class that MFC registers for this
    // style and cursor.
    if (create.lpszClass != nullptr && programClass == WideString(create.lpszClass))
    {
        // Registered on first use; the name stays registered for the life of the process.
        static bool registered = false;
        if (registered)
            return TRUE;
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.style = classStyle;
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hCursor = arrow;
        windowClass.lpszClassName = create.lpszClass;
        if (RegisterClassExW(&windowClass) == 0)
            AfxThrowResourceException();
        // Set only after success, so a failed registration is tried again with the next window.
        // Registering the name twice would fail and throw.
        registered = true;
        return TRUE;
    }
    create.lpszClass = AfxRegisterWndClass(classStyle, arrow);
    return TRUE;
}

// True for the window whose root window the shell lists first; without a shell or a root window
// there is no main window.
bool OSWindow::IsMainWindow() const
{
    const IApplicationShell* shell = GetApplicationShell();
    if (!mRootWindow || shell == nullptr || shell->GetRootWindowCount() == 0)
        return false;
    const RCPtr<IRootWindow> first = shell->GetRootWindow(0);
    // Both sides are compared as IRootWindow pointers, because a base class part may lie at
    // another address than the object itself.
    return first.Get() == static_cast<IRootWindow*>(mRootWindow.Get());
}

void OSWindow::SavePlacement()
{
    WINDOWPLACEMENT placement{};
    // The structure's size has to be filled in before the call.
    placement.length = sizeof placement;
    if (!GetWindowPlacement(m_hWnd, &placement))
        return;
    // The system gives the normal position relative to the work area; the saved one is the
    // window's place on the screen.
    if (placement.showCmd == static_cast<UINT>(SW_SHOWNORMAL))
        ::GetWindowRect(m_hWnd, &placement.rcNormalPosition);
    CWinApp* app = AfxGetApp();
    const IApplicationShell* shell = GetApplicationShell();
    if (app == nullptr || shell == nullptr)
        return;
    const WideString section = shell->GetWindowClassName();
    // The structure is stored as raw bytes, so whatever reads the entry depends on the same layout
    // and size. For a maximized or minimized window it holds the normal position as the system
    // gave it.
    BYTE bytes[sizeof placement];
    std::memcpy(bytes, &placement, sizeof placement);
    app->WriteProfileBinary(section.GetBuffer(), PlacementEntry, bytes, sizeof bytes);
}

BOOL OSWindow::DestroyWindow()
{
    // No window of this system has a parent frame.
    if (m_hWnd != nullptr && IsMainWindow())
    {
        // Both steps need a living handle, so they come before CWnd::DestroyWindow; the first
        // carries out any painting still pending.
        UpdateWindow(m_hWnd);
        SavePlacement();
    }
    return CWnd::DestroyWindow();
}

// Shuts out mouse and keyboard input. The calls are not counted: one EndModalState enables the
// window again after any number of these.
void OSWindow::BeginModalState()
{
    if (m_hWnd != nullptr)
        EnableWindow(m_hWnd, FALSE);
}

void OSWindow::EndModalState()
{
    if (m_hWnd != nullptr)
        EnableWindow(m_hWnd, TRUE);
}

// The caller has to hand the device context back through ReleaseDC.
HDC OSWindow::GetDC()
{
    return ::GetDC(m_hWnd);
}

void OSWindow::ReleaseDC(HDC dc)
{
    ::ReleaseDC(m_hWnd, dc);
}

HRESULT OSWindow::SetTitle(const WideString& text)
{
    if (m_hWnd == nullptr)
        return E_FAIL;
    // No window of this system has a parent frame whose title would follow.
    SetWindowTextW(m_hWnd, text.GetBuffer());
    return S_OK;
}

void OSWindow::InvalidateAll()
{
    // TRUE has the background erased at the next painting, while InvalidateRect below leaves it in
    // place.
    if (m_hWnd != nullptr)
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void OSWindow::InvalidateRect(const RectL& rect)
{
    if (m_hWnd == nullptr)
        return;
    const RECT area = ToRect(rect);
    ::InvalidateRect(m_hWnd, &area, FALSE);
}

// The origin is 0, 0 in client coordinates, so only the size carries information. Without a
// window, or with edges in the wrong order, the result is an empty rectangle.
RectL OSWindow::GetClientRect()
{
    RECT client{};
    if (m_hWnd == nullptr || !::GetClientRect(m_hWnd, &client) || client.right < client.left ||
        client.bottom < client.top)
        return RectL{0, 0, 0, 0};
    return FromRect(client);
}

PointL OSWindow::ScreenToClient(const PointL& point)
{
    POINT converted{point.x, point.y};
    ::ScreenToClient(m_hWnd, &converted);
    return PointL{converted.x, converted.y};
}

PointL OSWindow::ClientToScreen(const PointL& point)
{
    POINT converted{point.x, point.y};
    ::ClientToScreen(m_hWnd, &converted);
    return PointL{converted.x, converted.y};
}

// Takes the wanted client area in screen coordinates and works out the window around it. Say the
// window spans x 100 to 516 and its client area begins at 108 with width 400: the frame takes 416
// - 400 = 16. A client area at 200 with width 500 then needs the window at 200 + (100 - 108) = 192
// with width 516.
void OSWindow::SetClientRect(const RectL& rect)
{
    if (m_hWnd == nullptr)
        return;
    RECT window{};
    RECT client{};
    ::GetWindowRect(m_hWnd, &window);
    ::GetClientRect(m_hWnd, &client);
    POINT clientOrigin{0, 0};
    ::ClientToScreen(m_hWnd, &clientOrigin);
    const LONG frameWidth = (window.right - window.left) - client.right;
    const LONG frameHeight = (window.bottom - window.top) - client.bottom;
    // The style is tested first because GetParent returns the owner for a popup window, and an
    // owner must not be moved.
    const bool child = (static_cast<DWORD>(GetWindowLongPtrW(m_hWnd, GWL_STYLE)) & WS_CHILD) != 0;
    const HWND parent = child ? ::GetParent(m_hWnd) : nullptr;
    if (parent == nullptr)
    {
        SetWindowPos(m_hWnd, nullptr, rect.x + (window.left - clientOrigin.x), rect.y + (window.top - clientOrigin.y),
                     rect.width + frameWidth, rect.height + frameHeight, SWP_NOZORDER);
        return;
    }
    // A child's client area is placed by moving and sizing its parent by the same amounts.
    RECT parentRect{};
    ::GetWindowRect(parent, &parentRect);
    // The differences between the wanted and the present client area: if it lies at x 50 with
    // width 300 and is wanted at 60 with width 320, the parent moves right by 10 and grows by 20.
    const LONG dx = rect.x - clientOrigin.x;
    const LONG dy = rect.y - clientOrigin.y;
    const LONG dw = rect.width - client.right;
    const LONG dh = rect.height - client.bottom;
    // SetWindowPos expects screen coordinates for a top-level window but the parent's client
    // coordinates for a child, so the origin is converted only when the parent is itself a child.
    POINT parentOrigin{parentRect.left, parentRect.top};
    if (const HWND grandParent = ::GetParent(parent);
        grandParent != nullptr && (static_cast<DWORD>(GetWindowLongPtrW(parent, GWL_STYLE)) & WS_CHILD) != 0)
        ::ScreenToClient(grandParent, &parentOrigin);
    SetWindowPos(parent, nullptr, parentOrigin.x + dx, parentOrigin.y + dy, parentRect.right - parentRect.left + dw,
                 parentRect.bottom - parentRect.top + dh, SWP_NOZORDER);
}

// ShowWindow reports whether the window was visible before, so true does not mean that the command
// succeeded.
bool OSWindow::Show(int command)
{
    return m_hWnd != nullptr && ShowWindow(m_hWnd, command) != FALSE;
}

// RDW_UPDATENOW has the window painted before the call returns, without waiting for the message
// loop.
HRESULT OSWindow::RedrawNow()
{
    return RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW) ? S_OK : E_FAIL;
}

HRESULT OSWindow::BringToTop()
{
    if (m_hWnd == nullptr)
        return E_FAIL;
    return BringWindowToTop(m_hWnd) ? S_OK : E_FAIL;
}

HRESULT OSWindow::SetTopMost(bool on)
{
    if (m_hWnd == nullptr)
        return E_FAIL;
    // The zero position and size are ignored because of SWP_NOMOVE and SWP_NOSIZE; only the order
    // changes.
    return SetWindowPos(m_hWnd, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE) ? S_OK
                                                                                                          : E_FAIL;
}

void OSWindow::EndModal(LONG result)
{
    if (mModal)
    {
        // Destroying the window is left to RunModal, which still works with this object after its
        // loop returns.
        EndModalLoop(static_cast<int>(result));
        mModal = false;
        return;
    }
    DestroyWindow();
    DeleteAfterDispatch();
}

// Runs the window as a dialog and returns the value given to EndModal, or -1 without a window. The
// window is destroyed and the object's deletion requested before the return, so the caller must
// not go on using it.
LONG OSWindow::RunModal()
{
    if (m_hWnd == nullptr)
        return -1;
    int result = -1;
    {
        // A WM_CLOSE inside the loop asks for the deletion too; it waits for the steps below.
        const CDeferredDeletions deferred;
        mModal = true;
        // Fetched before the loop, since the handle may be gone afterwards.
        const HWND parent = ::GetParent(m_hWnd);
        // The loop disables the parent (when there is one and it is enabled) and gives it back.
        result = RunModalLoop();
        mModal = false;
        // The handle is checked again because a close inside the loop may have destroyed the
        // window. Activation is passed on before DestroyWindow, as the system would otherwise
        // choose the next active window itself.
        if (parent != nullptr && m_hWnd != nullptr && GetActiveWindow() == m_hWnd)
            SetActiveWindow(parent);
        DestroyWindow();
        DeleteAfterDispatch();
    }
    return result;
}

bool OSWindow::IsActive()
{
    const HWND active = GetActiveWindow();
    if (m_hWnd == nullptr || active == nullptr)
        return false;
    // Other windows count as active only when they are the active window themselves. The main
    // window also counts when the active one lies below it, because GetParent climbs through
    // parents and owners.
    if (!IsMainWindow())
        return active == m_hWnd;
    for (HWND window = active; window != nullptr; window = ::GetParent(window))
        if (window == m_hWnd)
            return true;
    return false;
}

bool OSWindow::HasFocus()
{
    return m_hWnd != nullptr && GetFocus() == m_hWnd;
}

void OSWindow::SetFocus()
{
    if (m_hWnd != nullptr)
        ::SetFocus(m_hWnd);
}

HCURSOR OSWindow::SetCursor(HCURSOR cursor)
{
    const HCURSOR previous = mCursor;
    if (cursor != mCursor && m_hWnd != nullptr)
    {
        // The system restores the class cursor when the mouse moves, so setting only the current
        // cursor would not last. The class cursor is shared by all windows of the class.
        SetClassLongPtrW(m_hWnd, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(cursor));
        ::SetCursor(cursor);
        // Remembered only when it was applied: a call without a window changes nothing, and a
        // later call with the same cursor still takes effect.
        mCursor = cursor;
    }
    return previous;
}

PointL OSWindow::GetCursorPos()
{
    // While the capture is marked as taken, the last known point is returned and the system is not
    // asked. Both ways give client coordinates.
    if (mCaptureTaken)
        return mLastMousePoint;
    POINT screen{0, 0};
    ::GetCursorPos(&screen);
    mLastMousePoint = ScreenToClient(PointL{screen.x, screen.y});
    return mLastMousePoint;
}

ULONG OSWindow::GetMouseButtons()
{
    if (mCaptureTaken)
        return mHeldButtons;
    ULONG buttons = 0;
    // The high bit of GetKeyState means that the key is down. Left and right together give 1 | 4 =
    // 5.
    for (const ButtonKey& key : ButtonKeys)
        if ((GetKeyState(key.virtualKey) & 0x8000) != 0)
            buttons |= key.mask;
    mHeldButtons = buttons;
    return buttons;
}

HWND OSWindow::GetParentWindowHandle()
{
    return m_hWnd != nullptr ? ::GetParent(m_hWnd) : nullptr;
}

void OSWindow::UpdateFrame(bool, LONG)
{
}

void OSWindow::GetDpi(ULONG& dpiX, ULONG& dpiY)
{
    // The stand-in keeps the DPI of the monitor a window was moved to with the window.
    UINT dpi = GetDpiForWindow(m_hWnd);
    // GetDpiForWindow returns 0 for an invalid handle; 96 stands for a scale of 100 percent.
    if (dpi == 0)
        dpi = DefaultDpi;
    dpiX = dpiY = dpi;
}
} // namespace QV
