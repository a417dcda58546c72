// The framework side of one OS window: it holds the top control of one tree and what exists once
// per window (the focus, hover, capture, tooltip and file-drop controls, the dirty area, the
// layouts waiting for the idle step, the window's hot keys and a queue of posted notifications).
// The OS window forwards its input and paint messages here. Everything runs on the user-interface
// thread except InvalidateClippedRect, which any thread may call: the dirty area, the client
// rectangle it is clipped to and the OS window it tells are guarded by a lock (mDirtyLock).
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/WindowOSServices.h"
#include "Device/ZEDidivuriv/Notification/NotificationQueue.h"
#include "Device/ZEDidivuriv/Renderer/Renderer.h"
#include "Device/ZEDidivuriv/System/GlobalHotKeyManager.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/RectList.h"
#include "Device/ZEDidivuriv/ObjectBase/Locks.h"

#include <deque>
#include <vector>

namespace QV
{
// Pointer actions as the OS window reports them.
enum MouseAction : LONG
{
    MouseActionDown = 0,
    MouseActionUp = 1,
    MouseActionDoubleClick = 2,
};

class LRootWindow : public LNotificationDistributor,
                   public LNotificationQueue,
                   public IRootWindow,
                   public IInvalidationSink,
                   public ILayoutHost,
                   public IInputHost
{
public:
    // A window whose own queue delivers to it; services may be null (a window not shown).
    static RCPtr<LRootWindow> Create(const RCPtr<LRenderer>& renderer, IWindowOSServices* services);
    LRootWindow(const LRootWindow&) = delete;
    LRootWindow& operator=(const LRootWindow&) = delete;

    // Replaces the top control; null leaves the window empty. 0.
    HRESULT SetRootControl(const ControlRCPtr& control);
    // The application's factory builds the named top control; an empty name sets none. E_FAIL
    // when the factory is missing or builds nothing (the old top control is gone either way).
    HRESULT CreateRootControl(const WideString& name);
    const ControlRCPtr& GetRootControl() const { return mTopControl; }
    HRESULT ReleaseInternalReferences() override;
    // The renderer the window paints with; null for a window that paints nowhere.
    const RCPtr<LRenderer>& GetRenderer() const { return mRenderer; }

    // Geometry and scale. The client rectangle's x and y are the screen position of its origin.
    RectL GetClientRect();
    // Takes the client rectangle anew from the OS window and repaints the whole client area: the
    // display or the power state changed, or the skin did.
    void UpdateClientRect();
    float GetScale() const override;
    void OnDpiChanged(ULONG dpiX, ULONG dpiY);
    void OnClientResized(const PointL& size);
    // The client size the top control's placement allows for a proposed one, each side at least
    // 1, written back; true when it differs from the proposal.
    bool ConstrainClientSize(PointL& size);
    // The window was placed on a monitor (rectangles in screen coordinates); the application is
    // told of the change.
    void SetMonitorRect(const RectL& windowRect, const RectL& monitorRect);
    const RectL& GetMonitorRect() const { return mMonitorRect; }
    // The application's root window whose OS window is this one's parent; null for none.
    RCPtr<LRootWindow> GetParentRootWindow() const;
    // A control asks for a frame change; the flag holds only for a control that has the focus.
    void UpdateFrame(bool flag, const ControlRCPtr& control, LONG value);
    // The OS window's modal loop: its close result, -1 when the loop was quit; E_FAIL without one.
    LONG RunModal() { return mServices != nullptr ? mServices->RunModal() : E_FAIL; }
    // The window that runs modally over this one; null when none does.
    const RCPtr<LRootWindow>& GetModalChild() const { return mModalChild; }
    void SetModalChild(const RCPtr<LRootWindow>& child) { mModalChild = child; }
    // RunModal, the owner (when there is one) holding this window as its modal child meanwhile.
    LONG RunModalOver(const RCPtr<LRootWindow>& owner)
    {
        if (owner)
            owner->SetModalChild(RCPtr<LRootWindow>(this));
        const LONG result = RunModal();
        if (owner)
            owner->SetModalChild(nullptr);
        return result;
    }
    // Paints the whole window now; E_FAIL without an OS window or when the system could not.
    HRESULT RedrawNow() { return mServices != nullptr ? mServices->RedrawNow() : E_FAIL; }
    // The close box of a window that is not the main window: a dialog on top closes with 2,
    // anything else is closed in the next idle step.
    void OnCloseRequest();
    // Escape, or Alt+F4, in a window whose top control is a dialog: OnCloseRequest.
    bool CloseOnKey(const KeyCode& key) override;

    // IRootWindow.
    HCURSOR SetCursor(HCURSOR cursor) override;
    HWND GetWindowHandle() const override;
    HRESULT SetTitle(const WideString& text) override;
    bool Minimize() override;
    RCPtr<IControl> GetFocusControl() const override { return RCPtr<IControl>(mFocusControl.Get()); }
    LGlobalHotKeyManager* GetHotKeyManager() const override { return mHotKeys.Get(); }
    bool GetClientArea(LONG& screenX, LONG& screenY, LONG& width, LONG& height) override;

    // Pointer and keyboard state.
    PointL GetCursorPos() override;
    ULONG GetMouseButtons() override;
    ULONG GetKeyModifiers() const;
    bool IsActive() const { return mServices != nullptr && mServices->IsActive(); }

    // Input from the OS window; points in client coordinates.
    void OnMouseButton(LONG action, LONG button, ULONG modifiers, const PointL& point, LONG pointerIndex);
    void OnMouseMove(const PointL& point, ULONG modifiers, LONG pointerIndex);
    // direction: 0 vertical backward, 1 vertical forward, 2 horizontal backward, 3 forward.
    void OnMouseWheel(const PointL& point, ULONG modifiers, LONG direction);
    void DeliverKey(const RCPtr<LKeyParam>& key);
    void OnFocusGained();
    void OnFocusLost();

    // A file drag over the window. A drag begins with SetDragFiles, asks the control under the
    // pointer at each DragOver, and ends with EndDrag whether or not it was dropped.
    void SetDragFiles(const std::vector<WideString>& files);
    bool DragOver(const PointL& point);
    // Delivered only to a target that accepted the files; E_FAIL otherwise. The drag ends.
    HRESULT DropFiles();
    void EndDrag();

    // IInputHost.
    HRESULT SetMouseCapture(LControl* control) override;
    HRESULT ReleaseMouseCapture(LControl* control) override;
    void SetFocusControl(LControl* control) override;
    void ClearFocusControl() override;
    void TabOut(const RCPtr<LKeyParam>& key) override;
    ControlRCPtr ControlAtPoint(const PointL& point, PointL& localPoint, bool updateHover) override;
    bool HasHoverControl() const override { return static_cast<bool>(mHoverControl); }
    // The capture control is told the system took the pointer; it stays recorded.
    void NotifyCaptureLost();
    HRESULT SetHoverControl(const ControlRCPtr& control);
    const ControlRCPtr& GetHoverControl() const { return mHoverControl; }
    const ControlRCPtr& GetCaptureControl() const { return mCaptureControl; }
    const ControlRCPtr& GetLastFocusControl() const { return mLastFocusControl; }
    const ControlRCPtr& GetToolTipOwner() const { return mToolTipOwner; }

    // Painting. Any thread may invalidate.
    void InvalidateClippedRect(const RectL& rect) override;
    void TakeDirtyArea(RectList& out);
    // Called between the renderer's RenderStart and RenderFinish.
    void Paint(const RectList& dirty);
    // The next TakeDirtyArea repaints the whole client area first.
    void SetWholeRepaintPending() { mWholeRepaintPending = true; }

    // Layout and idle.
    void QueueLayout(const ControlRCPtr& control) override;
    void DropQueuedLayouts(const LControl& subtree) override;
    void SetWindowRect(const RectL& rect) override;
    // E_INVALIDARG for null; else the number of layouts pending.
    LONG QueueLayoutOf(const ControlRCPtr& control);
    LONG GetPendingLayoutCount() const { return static_cast<LONG>(mPendingLayouts.size()); }
    // Runs at most maxCount of the layouts pending; answers how many ran.
    LONG ProcessPendingLayouts(LONG maxCount);
    // The window's idle step: the layouts queued when it began, the posted notifications, then
    // "NID_IDLE" when sendIdle, then a requested close. True while work is left.
    bool Idle(bool sendIdle);
    // E_FAIL without an OS window; the close happens in the next idle step.
    HRESULT RequestClose(LONG result);

private:
    LRootWindow(const RCPtr<LRenderer>& renderer, IWindowOSServices* services);
    ~LRootWindow() override;

    // The overlays of one pass drawn over the rest, each at its place in the window.
    void DrawControls(const ControlRCPtr& control, const RectList& dirty, bool overlayPass);
    void DrawOverlay(const ControlRCPtr& overlay, const RectList& dirty);
    // The local point of a window point against the capture control.
    PointL CaptureLocal(const PointL& point) const;
    void HideToolTip();
    void RouteWheel(const ControlRCPtr& target, const LMouseWheelParam& event, bool vertical);

    RCPtr<LRenderer> mRenderer;
    // Not counted: the OS window owns this window; null once it is gone. Written on the
    // user-interface thread under mDirtyLock, which the other threads hold to use it.
    IWindowOSServices* mServices;
    // Also guarded by mDirtyLock: invalidations from any thread clip to it.
    RectL mClientRect{0, 0, 1024, 768};
    ControlRCPtr mTopControl;
    // Guards mDirtyArea, which any thread may add to, and mClientRect.
    Mutex mDirtyLock;
    RectList mDirtyArea;
    bool mWholeRepaintPending = false;
    ULONG mDoubleClickFlags = 0;
    RCPtr<LGlobalHotKeyManager> mHotKeys;
    ControlRCPtr mFocusControl;
    ControlRCPtr mLastFocusControl;
    ControlRCPtr mHoverControl;
    ControlRCPtr mDropTargetControl;
    ControlRCPtr mToolTipOwner;
    ControlRCPtr mCaptureControl;
    bool mCloseRequested = false;
    LONG mCloseResult = 0;
    std::vector<WideString> mDragFiles;
    bool mDropAccepted = false;
    // The pointer in the drop target's coordinates when it was asked.
    PointL mDropPoint;
    RectL mMonitorRect{0, 0, 0, 0};
    // 0 until first asked of the OS window.
    mutable ULONG mDpiX = 0;
    mutable ULONG mDpiY = 0;
    // Taken from the front, one at a time.
    std::deque<ControlRCPtr> mPendingLayouts;
    RCPtr<LRootWindow> mModalChild;
};
} // namespace QV
