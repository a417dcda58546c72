/*
 * Hosts one control tree in a system window: the window services, the top control and the
 * application shell are tied together here. System events such as a resize, a DPI change or a
 * close request are passed on to the top control, while layouts and closing are only recorded and
 * carried out later by Idle. The services pointer becomes null in ReleaseInternalReferences, and
 * the methods that need it then do nothing or report failure. The window counts references it
 * causes to itself, one for its distributor link and one for a top control, and these must be
 * given back in pairs.
 */
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"

#include "Device/ZEDidivuriv/ControlBase/Control/ControlPlacement.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlRoles.h"
#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/ControlBase/Placement.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace QV
{
namespace
{
constexpr ULONG DefaultDpi = 96;
// The DPI at which the application's display scale holds as it is, for both axes together.
constexpr float ReferenceDpiSum = 192.0f;

// Takes a copy, so fields that aren't set here keep the control's own values. A size of 1.0 times
// the client extent with no offsets makes the control exactly as large as the client area.
AxisPlacement FillingPlacement(AxisPlacement placement)
{
    // By the client area, not the screen, so that the window's own position does not move it.
    placement.position.anchor = 0;
    placement.position.referenceKind = PositionClient;
    placement.position.referenceName = WideString();
    placement.position.relOffset = 0;
    placement.position.absOffset = 0;
    placement.docked = true;
    placement.size.referenceKind = SizeClient;
    placement.size.referenceName = WideString();
    placement.size.relOffset = 1.0f;
    placement.size.absOffset = 0;
    return placement;
}

// The dialog's answer when the close box closes it.
constexpr LONG CloseBoxResult = 2;
// The system's SW_MINIMIZE, handed to the window as it is.
constexpr int MinimizeCommand = 6;

LONG RoundedSide(double value)
{
    // Written as a negated comparison so that NaN also ends up as 1, as do zero and negative
    // sides. A value of 0.4 becomes 1 and 291.5 becomes 292.
    if (!(value >= 1.0))
        return 1;
    const double rounded = std::round(value);
    // Converting a double that is too large for LONG is undefined, so the limit is tested before
    // the cast.
    return rounded >= static_cast<double>(std::numeric_limits<LONG>::max()) ? std::numeric_limits<LONG>::max()
                                                                             : static_cast<LONG>(rounded);
}
} // namespace

RCPtr<LRootWindow> LRootWindow::Create(const RCPtr<LRenderer>& renderer, IWindowOSServices* services)
{
    RCPtr<LRootWindow> window(new LRootWindow(renderer, services));
    // The queue's reference to its distributor, this window, is one of the window's own.
    if (window->SetDistributor(NotificationDistributorRCPtr(window.Get())) == S_OK)
        window->IncrementInternalRefCount();
    return window;
}

LRootWindow::LRootWindow(const RCPtr<LRenderer>& renderer, IWindowOSServices* services)
    : mRenderer(renderer), mServices(services),
      mHotKeys(new LGlobalHotKeyManager(NotificationReceiverRCPtr(GetPostingReceiver().Get())))
{
}

LRootWindow::~LRootWindow() = default;

// Takes the window apart in a fixed order: clients are told first, then the services are cut off,
// and the control tree is closed after that, so its closing can no longer reach the system window
// through this object. S_OK means that no internal reference is left and the caller holds the last
// one.
HRESULT LRootWindow::ReleaseInternalReferences()
{
    NotifyClientsOfShutdown();
    {
        Mutex::ScopedLock lock(mDirtyLock);
        mServices = nullptr;
    }
    mModalChild = nullptr;
    CreateRootControl(WideString());
    // Asked before Detach, because the decrement below must happen only if Create's increment did.
    const bool linked = static_cast<bool>(GetPostingReceiver());
    Detach();
    if (linked)
        DecrementInternalRefCount();
    return GetInternalRefCount() == 0 && GetRefCount() == 1 ? S_OK : E_FAIL;
}

// An empty name removes the current control and succeeds. If there is no factory or it makes
// nothing, the old control is closed all the same and E_FAIL is returned, so a failure leaves the
// window empty.
HRESULT LRootWindow::CreateRootControl(const WideString& name)
{
    if (name.IsEmpty())
        return SetRootControl(nullptr);
    IApplicationShell* shell = GetApplicationShell();
    LControlFactory* factory = shell != nullptr ? shell->GetControlFactory() : nullptr;
    ControlRCPtr control;
    if (factory != nullptr)
        control = factory->CreateRootControl(name, RCPtr<IRootWindow>(this), nullptr);
    SetRootControl(control);
    return control ? S_OK : E_FAIL;
}

HRESULT LRootWindow::SetRootControl(const ControlRCPtr& control)
{
    // Giving back the internal reference or closing the old tree may release the last other
    // reference, so the window holds itself until the end.
    const RCPtr<LRootWindow> hold(this);
    // These point into the old tree and are cleared before it closes, so that nothing reaches a
    // closing control through them.
    mFocusControl = nullptr;
    mLastFocusControl = nullptr;
    mHoverControl = nullptr;
    mCaptureControl = nullptr;
    mDropTargetControl = nullptr;
    if (mTopControl)
    {
        mPendingLayouts.clear();
        // Pairs with the increment made near the end when that control was set. An empty window
        // holds no such reference, which is why the branch for a null control returns before the
        // increment.
        DecrementInternalRefCount();
        mTopControl->Close();
        mHotKeys->GetBindings() = KeyBindingTable();
    }
    if (!control)
    {
        mTopControl = nullptr;
        return S_OK;
    }
    mTopControl = control;
    if (const RCPtr<LStringTable> table = control->GetStringTable())
        mHotKeys->GetBindings().LoadFromStringTable(table.Get(), WideString(u"GHK"));
    if (!control->GetRootWindowRef())
        control->SetRootWindow(RCPtr<IRootWindow>(this));

    // Both axes must be readable before either is changed; otherwise the control keeps its
    // placement.
    AxisPlacement x;
    AxisPlacement y;
    if (control->GetLayoutParams(0, x) == S_OK && control->GetLayoutParams(1, y) == S_OK)
        control->SetLayoutParams(FillingPlacement(x), FillingPlacement(y));

    // The steps above may already have given a control the focus, and that choice is kept. Without
    // system focus the window asks for it instead of focusing the control directly.
    if (!mFocusControl && mServices != nullptr)
    {
        if (mServices->HasFocus())
            control->SetFocus(true);
        else
            mServices->SetFocus();
    }
    IncrementInternalRefCount();
    // The client rectangle is positioned on the screen, while invalidation counts from the
    // window's corner, so only its width and height are used.
    const RectL client = GetClientRect();
    InvalidateClippedRect(RectL{0, 0, client.width, client.height});
    return S_OK;
}

// Joins the size from the services with the screen position of the client corner and remembers the
// result. Once the services are gone, the last remembered rectangle is returned. The lock covers
// only the stored rectangle and isn't held while the services are called.
RectL LRootWindow::GetClientRect()
{
    if (mServices != nullptr)
    {
        const RectL size = mServices->GetClientRect();
        const PointL origin = mServices->ClientToScreen(PointL{0, 0});
        Mutex::ScopedLock lock(mDirtyLock);
        mClientRect = RectL{origin.x, origin.y, size.width, size.height};
        return mClientRect;
    }
    Mutex::ScopedLock lock(mDirtyLock);
    return mClientRect;
}

void LRootWindow::UpdateClientRect()
{
    const RectL client = GetClientRect();
    InvalidateClippedRect(RectL{0, 0, client.width, client.height});
}

// The values are filled in even when false is returned; they are then the last known ones.
bool LRootWindow::GetClientArea(LONG& screenX, LONG& screenY, LONG& width, LONG& height)
{
    const RectL client = GetClientRect();
    screenX = client.x;
    screenY = client.y;
    width = client.width;
    height = client.height;
    return mServices != nullptr;
}

float LRootWindow::GetScale() const
{
    ULONG dpiX = mDpiX;
    ULONG dpiY = mDpiY;
    // A DPI of 0 means that it isn't known yet. The answer is stored only when there are services
    // to ask; the default of 96 used without them isn't.
    if (dpiX == 0 || dpiY == 0)
    {
        dpiX = dpiY = DefaultDpi;
        if (mServices != nullptr)
            mServices->GetDpi(dpiX, dpiY);
        if (mServices != nullptr)
        {
            mDpiX = dpiX;
            mDpiY = dpiY;
        }
    }
    const IApplicationShell* shell = GetApplicationShell();
    const float display = shell != nullptr ? static_cast<float>(shell->GetDisplayScale()) : 1.0f;
    // Averages both axes: 96 and 96 add up to 192 and give the display scale itself, 144 and 144
    // give 1.5 times it.
    return display * static_cast<float>(dpiX + dpiY) / ReferenceDpiSum;
}

void LRootWindow::OnDpiChanged(ULONG dpiX, ULONG dpiY)
{
    if (dpiX == mDpiX && dpiY == mDpiY)
        return;
    // Must be read before the new values are stored, since GetScale computes from them. Going from
    // 96 to 144 at a display scale of 1 passes 1 and 1.5 to the control.
    const float oldScale = GetScale();
    mDpiX = dpiX;
    mDpiY = dpiY;
    if (mTopControl)
        mTopControl->RescaleFromParent(oldScale, GetScale());
}

void LRootWindow::SetWindowRect(const RectL& rect)
{
    if (mServices == nullptr)
        return;
    const RectL current = GetClientRect();
    // An unchanged rectangle returns early, which spares the system call and a repaint of the
    // whole control.
    if (rect.x == current.x && rect.y == current.y && rect.width == current.width && rect.height == current.height)
        return;
    mServices->SetClientRect(rect);
    if (mTopControl)
    {
        const RectD whole = mTopControl->GetRect();
        const bool clip = !mTopControl->GetLayout() || mTopControl->GetLayout()->clip;
        mTopControl->InvalidateRect(ControlArea{0, 0, whole.width, whole.height}, clip);
    }
}

void LRootWindow::OnClientResized(const PointL& size)
{
    if (mTopControl)
        mTopControl->OnBoundsChanged(size);
}

// Answers what size the top control's layout would accept for a proposed client size, without
// resizing anything. Without a layout each side is only kept at 1 or more. True means that size
// was changed: a filling control with a fixed minimum width of 400 at scale 1 turns a proposed 300
// into 400.
bool LRootWindow::ConstrainClientSize(PointL& size)
{
    const PointL proposed = size;
    PointL constrained{std::max<LONG>(size.x, 1), std::max<LONG>(size.y, 1)};
    const RCPtr<LLayoutDescriptor> layout = mTopControl ? mTopControl->GetLayout() : nullptr;
    if (layout)
    {
        LONG screenX = 0, screenY = 0, screenWidth = 0, screenHeight = 0;
        LONG pointerX = 0, pointerY = 0;
        if (IApplicationShell* shell = GetApplicationShell())
        {
            shell->GetScreenRect(screenX, screenY, screenWidth, screenHeight);
            shell->GetCursorPosition(pointerX, pointerY);
        }
        const RectL client = GetClientRect();
        PlacementArea area;
        // The area is expressed from the client corner, so a window at 200, 100 sees the screen
        // start at -200, -100.
        area.outer = RectD(-static_cast<double>(client.x), -static_cast<double>(client.y),
                           static_cast<double>(screenWidth), static_cast<double>(screenHeight));
        // The proposed size takes the place of the current one, so a control that fills the client
        // area is evaluated at the size being asked about.
        area.clientExtent = PointD(static_cast<double>(proposed.x), static_cast<double>(proposed.y));
        // Widened to 64 bits first, so that the subtraction can't overflow a 32-bit LONG.
        area.siblingOrigin = PointD(static_cast<double>(std::int64_t{pointerX} - client.x),
                                    static_cast<double>(std::int64_t{pointerY} - client.y));
        RectD placed;
        if (EvaluatePlacement(layout.Get(), nullptr, area, GetScale(), placed) == S_OK)
        {
            placed.Normalize();
            PointD position(placed.x, placed.y);
            PointD extent(placed.width, placed.height);
            const RCPtr<IPlacedControl> self = PlacedView(mTopControl);
            // The maximum step must follow the minimum step, as it works on the position and size
            // the first one leaves. Both results are ignored, because an axis that fails simply
            // keeps its extent.
            EvaluateContentSize(*self, position, extent);
            EvaluateChildrenExtent(*self, position, extent);
            RectD bounds(position.x, position.y, extent.x, extent.y);
            bounds.Normalize();
            constrained = PointL{RoundedSide(bounds.width), RoundedSide(bounds.height)};
        }
    }
    size = constrained;
    return size.x != proposed.x || size.y != proposed.y;
}

void LRootWindow::SetMonitorRect(const RectL& windowRect, const RectL& monitorRect)
{
    (void)windowRect;
    const RectL old = mMonitorRect;
    // Stored before the shell is told, so a handler that asks this window already finds the new
    // rectangle; the old one is passed along.
    mMonitorRect = monitorRect;
    if (IApplicationShell* shell = GetApplicationShell())
        shell->OnMonitorChanged(*this, old, monitorRect);
}

RCPtr<LRootWindow> LRootWindow::GetParentRootWindow() const
{
    IApplicationShell* shell = GetApplicationShell();
    if (mServices == nullptr || shell == nullptr)
        return nullptr;
    const HWND parent = mServices->GetParentWindowHandle();
    // Searches from the last window to the first. A window with the right handle but of another
    // class doesn't end the search.
    for (ULONG i = shell->GetRootWindowCount(); i > 0; --i)
    {
        const RCPtr<IRootWindow> window = shell->GetRootWindow(i - 1);
        if (window && window->GetWindowHandle() == parent)
            if (auto* root = dynamic_cast<LRootWindow*>(window.Get()))
                return RCPtr<LRootWindow>(root);
    }
    return nullptr;
}

void LRootWindow::UpdateFrame(bool flag, const ControlRCPtr& control, LONG value)
{
    if (mServices == nullptr)
        return;
    mServices->UpdateFrame(flag && control && control->HasFocus(), value);
}

void LRootWindow::OnCloseRequest()
{
    if (auto* dialog = dynamic_cast<IDialogRole*>(mTopControl.Get()))
    {
        // The dialog's close may let the window go.
        const RCPtr<LRootWindow> hold(this);
        // The dialog pointer is a plain one into the top control. This reference keeps it valid if
        // closing replaces or clears the top control.
        const ControlRCPtr top = mTopControl;
        dialog->Close(CloseBoxResult);
        return;
    }
    if (mServices != nullptr)
        RequestClose(0);
}

// Acts only while the top control is a dialog. True tells the caller that the key was used up;
// otherwise it can go on to other handlers.
bool LRootWindow::CloseOnKey(const KeyCode& key)
{
    if (dynamic_cast<IDialogRole*>(mTopControl.Get()) == nullptr)
        return false;
    static const KeyCode cancelKeys[] = {KeyCode::Parse(u"VKEY_ESCAPE"), KeyCode::Parse(u"Alt+VKEY_F4")};
    for (const KeyCode& cancel : cancelKeys)
        if (key.code == cancel.code)
        {
            OnCloseRequest();
            return true;
        }
    return false;
}

HCURSOR LRootWindow::SetCursor(HCURSOR cursor)
{
    if (mServices == nullptr)
        return nullptr;
    if (cursor == nullptr)
        if (const IApplicationShell* shell = GetApplicationShell())
            cursor = shell->GetCursor(WideString(u"UI_CURSOR_ARROW"));
    return mServices->SetCursor(cursor);
}

HWND LRootWindow::GetWindowHandle() const
{
    return mServices != nullptr ? mServices->GetWindowHandle() : nullptr;
}

HRESULT LRootWindow::SetTitle(const WideString& text)
{
    return mServices != nullptr ? mServices->SetTitle(text) : E_FAIL;
}

bool LRootWindow::Minimize()
{
    if (mServices == nullptr || mServices->GetWindowHandle() == nullptr)
        return false;
    mServices->Show(MinimizeCommand);
    return true;
}

void LRootWindow::QueueLayout(const ControlRCPtr& control)
{
    QueueLayoutOf(control);
}

LONG LRootWindow::QueueLayoutOf(const ControlRCPtr& control)
{
    if (!control)
        return E_INVALIDARG;
    // Only a repeat of the last entry is dropped: A, A queues once, but A, B, A stays three
    // entries. The length returned includes the new entry, and a null control gives the error code
    // instead.
    if (mPendingLayouts.empty() || mPendingLayouts.back().Get() != control.Get())
        mPendingLayouts.push_back(control);
    return static_cast<LONG>(mPendingLayouts.size());
}

void LRootWindow::DropQueuedLayouts(const LControl& subtree)
{
    // Walks from each queued control up through its parents, so the subtree's root goes as well as
    // what lies below it.
    std::erase_if(mPendingLayouts, [&subtree](const ControlRCPtr& control) {
        for (const LControl* c = control.Get(); c != nullptr; c = c->GetParent().Get())
            if (c == &subtree)
                return true;
        return false;
    });
}

LONG LRootWindow::ProcessPendingLayouts(LONG maxCount)
{
    LONG ran = 0;
    while (ran < maxCount && !mPendingLayouts.empty())
    {
        // Held by a local reference and removed before it runs, so that the layout may queue the
        // same control again or empty the queue without disturbing this loop.
        const ControlRCPtr control = mPendingLayouts.front();
        mPendingLayouts.pop_front();
        control->UpdateLayout();
        ++ran;
    }
    return ran;
}

bool LRootWindow::Idle(bool sendIdle)
{
    // A client of the idle notification may drop the window's last outside reference.
    const RCPtr<LRootWindow> hold(this);
    // Layouts that queue each other would otherwise keep the step from ever ending; what they
    // queue now waits for the next step.
    const LONG ran = ProcessPendingLayouts(static_cast<LONG>(mPendingLayouts.size()));
    const bool remaining = ProcessPending(sendIdle);
    // Checked after the notifications, so a close requested by one of them takes effect in the
    // same step. The flag is cleared before EndModal, so the request isn't carried out twice.
    if (mCloseRequested && mServices != nullptr)
    {
        mCloseRequested = false;
        mServices->EndModal(mCloseResult);
    }
    // True asks for another step, also when layouts ran and the queue is now empty.
    return ran > 0 || remaining || !mPendingLayouts.empty();
}

// A second request before the next Idle replaces the result of the first.
HRESULT LRootWindow::RequestClose(LONG result)
{
    if (mServices == nullptr)
        return E_FAIL;
    mCloseResult = result;
    mCloseRequested = true;
    return S_OK;
}
} // namespace QV
