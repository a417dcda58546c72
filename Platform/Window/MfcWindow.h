// The part of the framework's window base the program's windows derive from: a CWnd is attached
// to its window while the window is created and sees every message through its message map, a
// table searched from the derived class to its bases. The object outlives every dispatch to it:
// DeleteAfterDispatch deletes it once the last dispatch (or modal loop) on the stack for it has
// returned. A CWnd is used only on the thread that created its window.
#pragma once

#include "Platform/Window/MessageLoop.h"

#include <exception>
#include <span>

class CWnd;

struct MessageMapEntry
{
    UINT message;
    // The message goes on to the default procedure after the handler; the handler's answer stays.
    bool thenDefault;
    LRESULT (*handler)(CWnd& window, WPARAM wParam, LPARAM lParam);
};

struct MessageMap
{
    const MessageMap* base;
    std::span<const MessageMapEntry> entries;
};

// A table entry's handler from a member of the derived class.
template <class Window, LRESULT (Window::*Member)(WPARAM, LPARAM)>
LRESULT MessageHandler(CWnd& window, WPARAM wParam, LPARAM lParam)
{
    return (static_cast<Window&>(window).*Member)(wParam, lParam);
}

class CWnd
{
public:
    CWnd() = default;
    // Destroys a window still attached.
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // The object attached to the window on this thread; null for none.
    static CWnd* FromHandlePermanent(HWND window);
    HWND GetSafeHwnd() const { return m_hWnd; }

    // PreCreateWindow may change the request; FALSE when it refuses or the window is not made.
    BOOL CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                  int height, HWND parent, HMENU menu, LPVOID parameter = nullptr);
    virtual BOOL PreCreateWindow(CREATESTRUCTW& create);
    virtual BOOL DestroyWindow();

    // The message map's handler, else the default procedure.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The procedure the window had before it was attached.
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The message being handled, to the default procedure.
    LRESULT Default();
    // After the window's last message; the object is detached by then.
    virtual void PostNcDestroy();
    // Asked more than once, the object is still deleted once.
    void DeleteAfterDispatch();

    // Hooks for a window that another one's modal state disables and enables again.
    virtual void BeginModalState();
    virtual void EndModalState();
    // The window's modal loop: see window::ModalLoop. -1 without a window.
    int RunModalLoop();
    void EndModalLoop(int result);
    BOOL ContinueModal() const;

    HWND m_hWnd = nullptr;

protected:
    virtual const MessageMap* GetMessageMap() const;

private:
    friend LRESULT AttachedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    friend class DispatchScope;
    friend LRESULT AttachOnCreate(int code, WPARAM wParam, LPARAM lParam);
    friend class CDeferredDeletions;

    // Deletes now, or leaves it to the deferral that is open.
    void DeleteOrDefer();

    WNDPROC mSuper = nullptr;
    // Dispatches and modal loops for this object now on the stack.
    int mDispatchDepth = 0;
    bool mDeletePending = false;
    const MSG* mCurrent = nullptr;
    window::ModalLoop* mModal = nullptr;
};

// While one of these lives on a thread, deletions asked for there through DeleteAfterDispatch wait
// until the last of them ends, even where no dispatch to the window is on the stack: an idle pass
// may still be walking the windows that its own steps close.
class CDeferredDeletions
{
public:
    CDeferredDeletions();
    ~CDeferredDeletions();
    CDeferredDeletions(const CDeferredDeletions&) = delete;
    CDeferredDeletions& operator=(const CDeferredDeletions&) = delete;
};

// What the framework raises when the system refuses a resource, such as a window class.
class CResourceException : public std::exception
{
public:
    const char* what() const noexcept override { return "resource exception"; }
};

[[noreturn]] void AfxThrowResourceException();

// A class of the given style and cursor with the default procedure, registered on first use;
// the name stays valid for the life of the process.
LPCWSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor);

// Paints the window between its construction and destruction.
class CPaintDC
{
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    HDC m_hDC = nullptr;
    PAINTSTRUCT m_ps{};

private:
    HWND mWindow;
};
