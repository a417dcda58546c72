#include "Platform/Window/MfcWindow.h"

#include "Platform/Win32/Threads.h"
#include "Platform/Window/MfcApp.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
// The objects attached to this thread's windows.
thread_local std::map<HWND, CWnd*> tAttached;
// The object CreateEx is creating a window for, until the window exists.
thread_local CWnd* tCreating = nullptr;
// Open CDeferredDeletions on this thread, and the objects whose deletion waits for them.
thread_local int tDeferralDepth = 0;
thread_local std::vector<CWnd*> tDeferred;
} // namespace

// Counts a dispatch or modal loop on the stack; the last one to end carries out a deletion asked
// for meanwhile.
class DispatchScope
{
public:
    explicit DispatchScope(CWnd& window) : mWindow(window) { ++mWindow.mDispatchDepth; }
    ~DispatchScope()
    {
        if (--mWindow.mDispatchDepth == 0 && mWindow.mDeletePending)
            mWindow.DeleteOrDefer();
    }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;

private:
    CWnd& mWindow;
};

LRESULT AttachedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto found = tAttached.find(window);
    if (found == tAttached.end())
        return DefWindowProcW(window, message, wParam, lParam);
    CWnd& attached = *found->second;
    DispatchScope scope(attached);
    const MSG current{window, message, wParam, lParam, 0, {0, 0}};
    const MSG* outer = std::exchange(attached.mCurrent, &current);
    const LRESULT result = attached.WindowProc(message, wParam, lParam);
    attached.mCurrent = outer;
    if (message == WM_NCDESTROY)
    {
        tAttached.erase(window);
        attached.m_hWnd = nullptr;
        // The application's main window is gone: nothing may reach the object through it any more.
        if (CWinApp* app = AfxGetApp(); app != nullptr && app->m_pMainWnd == &attached)
            app->m_pMainWnd = nullptr;
        attached.PostNcDestroy();
    }
    return result;
}

LRESULT AttachOnCreate(int code, WPARAM wParam, LPARAM lParam)
{
    if (code != HCBT_CREATEWND || tCreating == nullptr)
        return CallNextHookEx(nullptr, code, wParam, lParam);
    // Only the window CreateEx asked for; windows its WM_CREATE makes are others'.
    CWnd& creating = *std::exchange(tCreating, nullptr);
    const auto window = reinterpret_cast<HWND>(wParam);
    creating.m_hWnd = window;
    tAttached[window] = &creating;
    creating.mSuper = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AttachedWindowProc)));
    return 0;
}

CWnd::~CWnd()
{
    if (m_hWnd == nullptr)
        return;
    const HWND window = std::exchange(m_hWnd, nullptr);
    tAttached.erase(window);
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(mSuper));
    ::DestroyWindow(window);
}

CWnd* CWnd::FromHandlePermanent(HWND window)
{
    const auto found = tAttached.find(window);
    return found == tAttached.end() ? nullptr : found->second;
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu, LPVOID parameter)
{
    if (m_hWnd != nullptr)
        return FALSE;
    CREATESTRUCTW create{parameter, nullptr, menu,  parent,    height,     width,
                         y,         x,       static_cast<LONG>(style), windowName, className, exStyle};
    if (!PreCreateWindow(create))
        return FALSE;
    const HHOOK hook = SetWindowsHookExW(WH_CBT, &AttachOnCreate, nullptr, GetCurrentThreadId());
    CWnd* const outer = std::exchange(tCreating, this);
    const HWND made = CreateWindowExW(create.dwExStyle, create.lpszClass, create.lpszName,
                                      static_cast<DWORD>(create.style), create.x, create.y, create.cx, create.cy,
                                      create.hwndParent, create.hMenu, create.hInstance, create.lpCreateParams);
    tCreating = outer;
    UnhookWindowsHookEx(hook);
    // A window refused in WM_CREATE was detached, and the object may be gone with it.
    return made != nullptr ? TRUE : FALSE;
}

BOOL CWnd::PreCreateWindow(CREATESTRUCTW&)
{
    return TRUE;
}

BOOL CWnd::DestroyWindow()
{
    return m_hWnd != nullptr ? ::DestroyWindow(m_hWnd) : FALSE;
}

const MessageMap* CWnd::GetMessageMap() const
{
    return nullptr;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    for (const MessageMap* map = GetMessageMap(); map != nullptr; map = map->base)
        for (const MessageMapEntry& entry : map->entries)
            if (entry.message == message)
            {
                const LRESULT result = entry.handler(*this, wParam, lParam);
                if (entry.thenDefault)
                    DefWindowProc(message, wParam, lParam);
                return result;
            }
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A handler may have destroyed the window; the message still names it.
    const HWND window = mCurrent != nullptr ? mCurrent->hwnd : m_hWnd;
    return CallWindowProcW(mSuper != nullptr ? mSuper : DefWindowProcW, window, message, wParam, lParam);
}

LRESULT CWnd::Default()
{
    return mCurrent != nullptr ? DefWindowProc(mCurrent->message, mCurrent->wParam, mCurrent->lParam) : 0;
}

void CWnd::PostNcDestroy()
{
}

void CWnd::DeleteAfterDispatch()
{
    if (mDeletePending)
        return;
    mDeletePending = true;
    if (mDispatchDepth == 0)
        DeleteOrDefer();
}

void CWnd::DeleteOrDefer()
{
    if (tDeferralDepth == 0)
        delete this;
    else
        tDeferred.push_back(this);
}

CDeferredDeletions::CDeferredDeletions()
{
    ++tDeferralDepth;
}

CDeferredDeletions::~CDeferredDeletions()
{
    if (--tDeferralDepth != 0)
        return;
    // A destructor may ask for more deletions; they join the list being emptied.
    while (!tDeferred.empty())
    {
        CWnd* const window = tDeferred.back();
        tDeferred.pop_back();
        delete window;
    }
}

void CWnd::BeginModalState()
{
}

void CWnd::EndModalState()
{
}

int CWnd::RunModalLoop()
{
    if (m_hWnd == nullptr)
        return -1;
    // The loop counts as a dispatch: a deletion asked for inside it waits for its end.
    DispatchScope scope(*this);
    window::ModalLoop loop(m_hWnd);
    window::ModalLoop* const outer = std::exchange(mModal, &loop);
    const int result = loop.Run();
    mModal = outer;
    return result;
}

void CWnd::EndModalLoop(int result)
{
    if (mModal != nullptr)
        mModal->EndModal(result);
}

BOOL CWnd::ContinueModal() const
{
    return mModal != nullptr && mModal->Running() ? TRUE : FALSE;
}

void AfxThrowResourceException()
{
    throw CResourceException();
}

LPCWSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor)
{
    static std::mutex lock;
    // Names handed out stay put: a set never moves its strings.
    static std::set<std::u16string> names;
    std::u16string name = u"Afx:";
    for (ULONG_PTR part : {static_cast<ULONG_PTR>(classStyle), reinterpret_cast<ULONG_PTR>(cursor)})
    {
        for (int shift = 60; shift >= 0; shift -= 4)
            name.push_back(u"0123456789abcdef"[(part >> shift) & 0xF]);
        name.push_back(u':');
    }
    std::lock_guard hold(lock);
    const auto [entry, added] = names.insert(name);
    if (added)
    {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.style = classStyle;
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hCursor = cursor;
        windowClass.lpszClassName = entry->c_str();
        RegisterClassExW(&windowClass);
    }
    return entry->c_str();
}

CPaintDC::CPaintDC(CWnd* window) : mWindow(window != nullptr ? window->m_hWnd : nullptr)
{
    m_hDC = BeginPaint(mWindow, &m_ps);
}

CPaintDC::~CPaintDC()
{
    EndPaint(mWindow, &m_ps);
}
