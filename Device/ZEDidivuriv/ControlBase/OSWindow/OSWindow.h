// The operating-system window behind one root window: it makes the renderer and the root window,
// turns the window's messages into root-window calls, offers the root window the window's
// services, runs modal loops, saves the main window's placement and takes files dragged from the
// shell. Everything runs on the user-interface thread that created the window.
//
// Lifetime: the object is made with new and created with CreateEx and Create. It deletes itself
// once, when the window ends by WM_CLOSE, by EndModal without a modal loop, or at the end of its
// modal loop; the deletion waits until the dispatch, modal loop or idle pass on the stack returns
// (CWnd::DeleteAfterDispatch). The drop-target face keeps a count of its own for the shell; the
// registration's reference is given back when the window is destroyed, before the object goes,
// and the count never deletes the object.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Platform/Window/DragDrop.h"
#include "Platform/Window/MfcWindow.h"

#include <atomic>

namespace QV
{
class OSWindow : public CWnd, public IWindowOSServices, public IDropTarget
{
public:
    // Timer 1 wakes the message loop this often, so that the idle processing runs.
    static constexpr UINT IdleTimerId = 1;
    static constexpr UINT IdleTimerMilliseconds = 33;
    // The data code of a command line that a second instance of the program hands over.
    static constexpr ULONG_PTR CommandLineDataCode = 1125;

    OSWindow();
    OSWindow(const OSWindow&) = delete;
    OSWindow& operator=(const OSWindow&) = delete;

    // Makes the renderer of the type for the window, starts the idle timer and runs OnCreateHook.
    virtual HRESULT Create(int rendererType);
    // Takes the renderer (a secondary window may share its owner's), makes the render context and
    // the root window, registers the root window with the application and the window as a drop
    // target. 0.
    virtual HRESULT OnCreateHook(const RCPtr<LRenderer>& renderer);
    // The main window saves its placement first.
    BOOL DestroyWindow() override;
    BOOL PreCreateWindow(CREATESTRUCTW& create) override;
    void BeginModalState() override;
    void EndModalState() override;
    virtual HDC GetDC();
    virtual void ReleaseDC(HDC dc);

    const RCPtr<LRootWindow>& GetRootWindow() const { return mRootWindow; }
    const RCPtr<LRenderer>& GetRenderer() const { return mRenderer; }

    // IWindowOSServices.
    HRESULT SetTitle(const WideString& text) override;
    void InvalidateAll() override;
    void InvalidateRect(const RectL& rect) override;
    RectL GetClientRect() override;
    PointL ScreenToClient(const PointL& point) override;
    PointL ClientToScreen(const PointL& point) override;
    void SetClientRect(const RectL& rect) override;
    bool Show(int command) override;
    HRESULT RedrawNow() override;
    HRESULT BringToTop() override;
    HRESULT SetTopMost(bool on) override;
    void EndModal(LONG result) override;
    LONG RunModal() override;
    bool IsModal() override { return mModal; }
    bool IsActive() override;
    bool HasFocus() override;
    void SetFocus() override;
    HCURSOR SetCursor(HCURSOR cursor) override;
    PointL GetCursorPos() override;
    ULONG GetMouseButtons() override;
    HWND GetWindowHandle() override { return m_hWnd; }
    HWND GetParentWindowHandle() override;
    void UpdateFrame(bool flag, LONG value) override;
    void GetDpi(ULONG& dpiX, ULONG& dpiY) override;

    // IDropTarget.
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override;
    HRESULT DragOver(DWORD keyState, POINTL point, DWORD* effect) override;
    HRESULT DragLeave() override;
    HRESULT Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override;

    // The message handlers, in the order of the message map.
    LRESULT OnPaint(WPARAM, LPARAM);
    LRESULT OnKeyDown(WPARAM virtualKey, LPARAM flags);
    LRESULT OnKeyUp(WPARAM virtualKey, LPARAM flags);
    LRESULT OnSysKeyDown(WPARAM virtualKey, LPARAM flags);
    LRESULT OnSysKeyUp(WPARAM virtualKey, LPARAM flags);
    LRESULT OnChar(WPARAM character, LPARAM);
    template <LONG Button, LONG Action> LRESULT OnButtonPress(WPARAM keys, LPARAM point)
    {
        return ButtonPress(Button, Action, keys, point);
    }
    template <LONG Button> LRESULT OnButtonRelease(WPARAM keys, LPARAM point)
    {
        return ButtonRelease(Button, keys, point);
    }
    LRESULT OnNonClientButtonDown(WPARAM, LPARAM);
    LRESULT OnSizing(WPARAM, LPARAM rect);
    LRESULT OnSize(WPARAM type, LPARAM size);
    LRESULT OnMove(WPARAM, LPARAM);
    LRESULT OnClose(WPARAM, LPARAM);
    LRESULT OnMouseMove(WPARAM keys, LPARAM point);
    LRESULT OnMouseWheel(WPARAM keysAndDelta, LPARAM screenPoint);
    LRESULT OnMouseHorizontalWheel(WPARAM keysAndDelta, LPARAM screenPoint);
    LRESULT OnCaptureChanged(WPARAM, LPARAM newCapture);
    LRESULT OnKickIdle(WPARAM, LPARAM count);
    LRESULT OnSetFocus(WPARAM, LPARAM);
    LRESULT OnKillFocus(WPARAM, LPARAM);
    LRESULT OnSysCommand(WPARAM command, LPARAM);
    LRESULT OnCopyData(WPARAM, LPARAM data);
    LRESULT OnDestroyClipboard(WPARAM, LPARAM);
    LRESULT OnRenderFormat(WPARAM, LPARAM);
    LRESULT OnDisplayChange(WPARAM, LPARAM);
    LRESULT OnDpiChanged(WPARAM dpi, LPARAM suggested);
    LRESULT OnPowerBroadcast(WPARAM event, LPARAM data);

    // Treats the rectangle as the window's, lets the root window limit its client part and grows
    // the rectangle back by the frame when it did.
    void AdjustForFrame(RECT& rect);

protected:
    ~OSWindow() override;
    const MessageMap* GetMessageMap() const override;

private:
    // This window's root window is the application's first.
    bool IsMainWindow() const;
    LRESULT Key(WPARAM virtualKey, LPARAM flags, bool down, bool system);
    LRESULT ButtonPress(LONG button, LONG action, WPARAM keys, LPARAM point);
    LRESULT ButtonRelease(LONG button, WPARAM keys, LPARAM point);
    void HandleWheel(WPARAM keysAndDelta, LPARAM screenPoint, int axis);
    // Inside the window rectangle but outside the client area.
    bool IsOnFrame(POINT screen) const;
    void SavePlacement();

    RCPtr<LRootWindow> mRootWindow;
    RCPtr<LRenderer> mRenderer;
    RCPtr<LRenderContextInfo> mRenderContext;
    PointL mLastMousePoint{0, 0};
    // 1 left, 2 middle, 4 right, as the button messages left them.
    ULONG mHeldButtons = 0;
    // Presses since the window took the capture.
    LONG mPressCount = 0;
    // Unconsumed wheel delta, vertical then horizontal.
    LONG mWheelAccumulators[2] = {0, 0};
    bool mCaptureTaken = false;
    bool mModal = false;
    // At the last move the window reached beyond the virtual screen.
    bool mOffScreen = false;
    HCURSOR mCursor = nullptr;
    // The last DragOver of the drag in progress accepted the files.
    bool mDragAccepted = false;
    bool mDropTargetRegistered = false;
    bool mOleInitialized = false;
    std::atomic<ULONG> mDropTargetReferences{0};
};
} // namespace QV
