/*
 * Holds the window's message map and the handlers for painting, size and position, closing, idle
 * time, the clipboard, and display and power changes. Sizes flow from OnSize into the root window
 * and the render context's viewport, which OnPaint later compares with the update region. Closing
 * takes two paths: a close command goes as a request to the application or the root window, while
 * WM_CLOSE ends the window at once. Application-wide matters go to the application shell, and
 * those handlers also work without one.
 */
#include "Device/ZEDidivuriv/ControlBase/OSWindow/OSWindow.h"

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/ClipBoard.h"

#include <cstring>
#include <limits>

namespace QV
{
namespace
{
// The system uses the low four bits of the command for itself: 0xF063 masked gives 0xF060, which
// is SC_CLOSE.
constexpr WPARAM SystemCommandMask = 0xFFF0;
constexpr WPARAM SizeMaximized = 2;
// The idle handler is asked for more time on the first passes only.
constexpr LPARAM IdlePassesWanted = 2;

WORD LowWord(ULONG_PTR value)
{
    return static_cast<WORD>(value & 0xFFFF);
}

WORD HighWord(ULONG_PTR value)
{
    return static_cast<WORD>((value >> 16) & 0xFFFF);
}

RectL FromMessageRect(const RECT& rect)
{
    // A RECT holds edges and RectL an origin and a size: the edges 10, 20, 110, 70 become the
    // point 10, 20 with width 100 and height 50.
    return RectL{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

// Wraps a member function as a plain handler at compile time, which lets the table below be
// constexpr.
template <LRESULT (OSWindow::*Member)(WPARAM, LPARAM)> constexpr auto Handler = &MessageHandler<OSWindow, Member>;

constexpr MessageMapEntry MessageEntries[] = {
    {WM_PAINT, false, Handler<&OSWindow::OnPaint>},
    {WM_KEYDOWN, false, Handler<&OSWindow::OnKeyDown>},
    {WM_KEYUP, false, Handler<&OSWindow::OnKeyUp>},
    {WM_SYSKEYDOWN, false, Handler<&OSWindow::OnSysKeyDown>},
    {WM_SYSKEYUP, false, Handler<&OSWindow::OnSysKeyUp>},
    {WM_CHAR, true, Handler<&OSWindow::OnChar>},
    {WM_LBUTTONDOWN, true, Handler<&OSWindow::OnButtonPress<MouseButton::Left, MouseActionDown>>},
    {WM_LBUTTONUP, true, Handler<&OSWindow::OnButtonRelease<MouseButton::Left>>},
    {WM_LBUTTONDBLCLK, true, Handler<&OSWindow::OnButtonPress<MouseButton::Left, MouseActionDoubleClick>>},
    {WM_MBUTTONDOWN, true, Handler<&OSWindow::OnButtonPress<MouseButton::Middle, MouseActionDown>>},
    {WM_MBUTTONUP, true, Handler<&OSWindow::OnButtonRelease<MouseButton::Middle>>},
    {WM_MBUTTONDBLCLK, true, Handler<&OSWindow::OnButtonPress<MouseButton::Middle, MouseActionDoubleClick>>},
    {WM_RBUTTONDOWN, true, Handler<&OSWindow::OnButtonPress<MouseButton::Right, MouseActionDown>>},
    {WM_RBUTTONUP, true, Handler<&OSWindow::OnButtonRelease<MouseButton::Right>>},
    {WM_RBUTTONDBLCLK, true, Handler<&OSWindow::OnButtonPress<MouseButton::Right, MouseActionDoubleClick>>},
    {WM_NCLBUTTONDOWN, true, Handler<&OSWindow::OnNonClientButtonDown>},
    {WM_NCMBUTTONDOWN, true, Handler<&OSWindow::OnNonClientButtonDown>},
    {WM_NCRBUTTONDOWN, true, Handler<&OSWindow::OnNonClientButtonDown>},
    {WM_SIZING, true, Handler<&OSWindow::OnSizing>},
    {WM_SIZE, true, Handler<&OSWindow::OnSize>},
    {WM_MOVE, true, Handler<&OSWindow::OnMove>},
    {WM_CLOSE, false, Handler<&OSWindow::OnClose>},
    {WM_MOUSEMOVE, true, Handler<&OSWindow::OnMouseMove>},
    {WM_MOUSEWHEEL, true, Handler<&OSWindow::OnMouseWheel>},
    {WM_MOUSEHWHEEL, false, Handler<&OSWindow::OnMouseHorizontalWheel>},
    {WM_CAPTURECHANGED, false, Handler<&OSWindow::OnCaptureChanged>},
    {WM_KICKIDLE, false, Handler<&OSWindow::OnKickIdle>},
    {WM_SETFOCUS, false, Handler<&OSWindow::OnSetFocus>},
    {WM_KILLFOCUS, true, Handler<&OSWindow::OnKillFocus>},
    {WM_SYSCOMMAND, false, Handler<&OSWindow::OnSysCommand>},
    {WM_COPYDATA, true, Handler<&OSWindow::OnCopyData>},
    {WM_DESTROYCLIPBOARD, false, Handler<&OSWindow::OnDestroyClipboard>},
    {WM_RENDERFORMAT, false, Handler<&OSWindow::OnRenderFormat>},
    {WM_RENDERALLFORMATS, false, Handler<&OSWindow::OnRenderFormat>},
    {WM_DISPLAYCHANGE, false, Handler<&OSWindow::OnDisplayChange>},
    {WM_DPICHANGED, false, Handler<&OSWindow::OnDpiChanged>},
    {WM_POWERBROADCAST, false, Handler<&OSWindow::OnPowerBroadcast>},
};

constexpr MessageMap Messages{nullptr, MessageEntries};

// The paint's device context stays in the render context only while the paint runs.
class PaintContext
{
public:
    // Keeps the device context found in place and not just null, so that a paint nested in another
    // gives the outer one its context back.
    PaintContext(LRenderContextInfo& context, HDC dc) : mContext(context), mOuter(context.deviceContext)
    {
        mContext.deviceContext = dc;
    }
    ~PaintContext() { mContext.deviceContext = mOuter; }
    PaintContext(const PaintContext&) = delete;
    PaintContext& operator=(const PaintContext&) = delete;

private:
    // Held by reference, so the render context has to outlive this object.
    LRenderContextInfo& mContext;
    HDC mOuter;
};

bool IsWholeWindow(const LRenderContextInfo& context)
{
    const RectNode* only = context.updateRegion.GetHead();
    const RectL& whole = context.viewport;
    // The count is tested first, so the head is not dereferenced for an empty region. The region
    // holds edges and the viewport a size: for a viewport of 800 by 600 at 0,0 the edges must be
    // 0, 0, 800 and 600.
    return context.updateRegion.GetCount() == 1 && only->left == whole.x && only->top == whole.y &&
           only->right == whole.x + whole.width && only->bottom == whole.y + whole.height;
}
} // namespace

const MessageMap* OSWindow::GetMessageMap() const
{
    return &Messages;
}

LRESULT OSWindow::OnPaint(WPARAM, LPARAM)
{
    if (!mRootWindow || !mRenderer || !mRenderContext)
    {
        // Validates, so that the paint is not asked for again and again.
        const CPaintDC dc(this);
        return 0;
    }
    // Keeps the root window alive until the paint has ended, whatever painting the controls sets
    // off.
    const RCPtr<LRootWindow> root = mRootWindow;
    RECT update{0, 0, 0, 0};
    // Has to come before CPaintDC, whose BeginPaint clears the update region. FALSE leaves the
    // background unerased.
    const bool hasUpdate = GetUpdateRect(m_hWnd, &update, FALSE) != FALSE;
    RectList local;
    root->TakeDirtyArea(local);
    LRenderContextInfo& context = *mRenderContext;
    // Two areas are kept apart: local holds what the controls marked dirty, and the context's
    // region adds what the system wants shown again.
    context.updateRegion.Clear();
    context.updateRegion.AddList(local);
    if (hasUpdate)
        context.updateRegion.AddRect(update.left, update.top, update.right, update.bottom);
    {
        CPaintDC dc(this);
        // Declared after dc, so it is destroyed first and the render context lets go of the device
        // context before EndPaint releases it.
        const PaintContext painting(context, dc.m_hDC);
        // A pass that could not start has nothing to finish; the window is validated all the
        // same, so that it is not asked to paint again at once.
        if (SUCCEEDED(mRenderer->RenderStart(mRenderContext)))
        {
            // The update rectangle alone draws nothing new: the renderer presents what it holds.
            root->Paint(IsWholeWindow(context) ? context.updateRegion : local);
            // Paired with a successful RenderStart only.
            mRenderer->RenderFinish(mRenderContext);
        }
        ValidateRect(m_hWnd, nullptr);
    }
    local.Clear();
    return 0;
}

void OSWindow::AdjustForFrame(RECT& rect)
{
    if (!mRootWindow)
        return;
    RECT window{};
    RECT client{};
    ::GetWindowRect(m_hWnd, &window);
    ::GetClientRect(m_hWnd, &client);
    // The frame is what the current window has beyond its client area. With a window of 816 by 639
    // around a client of 800 by 600 it is 16 by 39.
    const LONG frameWidth = (window.right - window.left) - client.right;
    const LONG frameHeight = (window.bottom - window.top) - client.bottom;
    PointL size{(rect.right - rect.left) - frameWidth, (rect.bottom - rect.top) - frameHeight};
    // The size goes in and comes back limited. With that frame a rectangle of 516 by 339 asks for
    // 500 by 300; if the limit makes it 640 by 480, the rectangle becomes 656 by 519. Left and top
    // stay where they are.
    if (mRootWindow->ConstrainClientSize(size))
    {
        rect.right = rect.left + size.x + frameWidth;
        rect.bottom = rect.top + size.y + frameHeight;
    }
}

LRESULT OSWindow::OnSizing(WPARAM, LPARAM rect)
{
    // Windows reads the rectangle back after the message, so changing it in place is what limits
    // the drag.
    if (auto* dragged = reinterpret_cast<RECT*>(rect))
        AdjustForFrame(*dragged);
    return TRUE;
}

LRESULT OSWindow::OnSize(WPARAM type, LPARAM size)
{
    if (!mRootWindow)
        return 0;
    const RCPtr<LRootWindow> root = mRootWindow;
    const LONG width = LowWord(static_cast<ULONG_PTR>(size));
    const LONG height = HighWord(static_cast<ULONG_PTR>(size));
    // Other types, such as minimizing with its size of 0 by 0, must not shrink the root window's
    // layout.
    if (type == SIZE_RESTORED || type == SizeMaximized)
    {
        root->OnClientResized(PointL{width, height});
        root->SetWholeRepaintPending();
    }
    RECT area{0, 0, width, height};
    AdjustForFrame(area);
    // IsWholeWindow measures the update region against this viewport, so it has to follow each
    // change of size.
    if (mRenderContext)
        mRenderContext->viewport = RectL{0, 0, area.right - area.left, area.bottom - area.top};
    return 0;
}

LRESULT OSWindow::OnMove(WPARAM, LPARAM)
{
    if (!mRootWindow)
        return 0;
    // Uses the result of the previous move: what lay beyond the screen may now show, so everything
    // is painted again once.
    if (mOffScreen)
    {
        mRootWindow->SetWholeRepaintPending();
        mOffScreen = false;
    }
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    if (const IApplicationShell* shell = GetApplicationShell())
    {
        LONG x = 0, y = 0, width = 0, height = 0;
        shell->GetScreenRect(x, y, width, height);
        // Touching the border does not count: on a screen from 0 to 1920 a right edge of 1920 is
        // inside and 1921 is beyond. Without a shell the flag stays false.
        mOffScreen = window.left < x || window.top < y || window.right > x + width || window.bottom > y + height;
    }
    MONITORINFO monitor{};
    // GetMonitorInfoW fails unless the size is filled in first.
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(GetActiveWindow(), MONITOR_DEFAULTTONEAREST), &monitor))
        mRootWindow->SetMonitorRect(FromMessageRect(window), FromMessageRect(monitor.rcMonitor));
    return 0;
}

LRESULT OSWindow::OnClose(WPARAM wParam, LPARAM lParam)
{
    // Reached without a question to the user or the application; a close command from the title
    // bar goes through OnSysCommand instead.
    DestroyWindow();
    DefWindowProc(WM_CLOSE, wParam, lParam);
    // Comes last, and no member may be relied on once the dispatch on the stack has returned.
    DeleteAfterDispatch();
    return 0;
}

LRESULT OSWindow::OnKickIdle(WPARAM, LPARAM count)
{
    IApplicationShell* shell = GetApplicationShell();
    if (shell == nullptr)
        return 0;
    // Count 0 marks the first pass of an idle period, and the shell is told so.
    const bool more = shell->OnIdle(count == 0);
    // With more work wanted, passes 0 and 1 return 1 and ask for another; from pass 2 on the
    // answer is 0, so a busy idle handler cannot keep the loop spinning.
    return more && count < IdlePassesWanted ? 1 : 0;
}

LRESULT OSWindow::OnSysCommand(WPARAM command, LPARAM)
{
    if ((command & SystemCommandMask) != SC_CLOSE)
        return Default();
    if (!mRootWindow)
        return 0;
    // Neither branch calls Default, which would send WM_CLOSE and end the window before the
    // request is answered.
    if (IsMainWindow())
    {
        // The application decides whether to exit.
        if (const NotificationCenterRCPtr center = LNotificationCenterManager::GetDefaultCenter())
            center->Post(LNotification::Create(NID_APP_EXIT_REQ));
        return 0;
    }
    mRootWindow->OnCloseRequest();
    return 0;
}

LRESULT OSWindow::OnCopyData(WPARAM, LPARAM data)
{
    // Any program may send this: the text is read only within the length it gives.
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(data);
    // The code tells a handed-over command line from other data, and an empty or null block is
    // refused before it is touched.
    if (copy == nullptr || copy->dwData != CommandLineDataCode || copy->lpData == nullptr || copy->cbData == 0)
        return FALSE;
    const auto* bytes = static_cast<const char*>(copy->lpData);
    // The search stops at cbData, so a missing terminator is no error. For the four bytes a, b, 0,
    // c the length is 2; for a, b, c, d it is 4.
    const void* end = std::memchr(bytes, 0, copy->cbData);
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - bytes)
                                              : static_cast<std::size_t>(copy->cbData);
    WideString text;
    // Insert takes an int, so a longer text is refused and not cut to a wrong or negative length.
    if (length == 0 || length > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        FAILED(text.Insert(0, bytes, static_cast<int>(length))))
        return FALSE;
    IApplicationShell* shell = GetApplicationShell();
    // A disabled window, as behind a modal dialog, takes no command line, and the sender learns it
    // from FALSE.
    if (shell == nullptr || !IsWindowEnabled(m_hWnd))
        return FALSE;
    // The sender waits in SendMessage until this returns, so slow work in the shell holds up the
    // other program.
    shell->OnCommandLine(text);
    return TRUE;
}

LRESULT OSWindow::OnDestroyClipboard(WPARAM, LPARAM)
{
    // Windows sends this to the clipboard's owner when the clipboard is emptied, so the text
    // offered earlier is no longer wanted.
    if (const IApplicationShell* shell = GetApplicationShell())
        if (LClipboard* clipboard = shell->GetClipboard())
            clipboard->SetText(nullptr);
    return 0;
}

LRESULT OSWindow::OnRenderFormat(WPARAM, LPARAM)
{
    return 0;
}

LRESULT OSWindow::OnDisplayChange(WPARAM, LPARAM)
{
    if (mRootWindow)
        mRootWindow->UpdateClientRect();
    return 1;
}

LRESULT OSWindow::OnDpiChanged(WPARAM dpi, LPARAM suggested)
{
    if (!mRootWindow)
        return 1;
    // SetWindowPos runs the size and move handlers before it returns, so the root window is held
    // across it.
    const RCPtr<LRootWindow> root = mRootWindow;
    // The window takes the suggested rectangle first, so the root window already has its new size
    // when it hears of the new resolution.
    if (const auto* rect = reinterpret_cast<const RECT*>(suggested))
        SetWindowPos(m_hWnd, nullptr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    // The low word is the horizontal and the high word the vertical resolution: 0x00900090 gives
    // 144 for both, which is 150 percent of 96.
    root->OnDpiChanged(LowWord(dpi), HighWord(dpi));
    return 1;
}

LRESULT OSWindow::OnPowerBroadcast(WPARAM event, LPARAM data)
{
    if (!mRootWindow)
        return 1;
    LRESULT result = 1;
    // The main window alone passes the event on, so the application hears it once however many
    // windows are open. The others, and a main window without a shell, answer 1.
    if (IsMainWindow())
        if (IApplicationShell* shell = GetApplicationShell())
            result = shell->OnPowerBroadcast(event, data);
    mRootWindow->UpdateClientRect();
    return result;
}
} // namespace QV
