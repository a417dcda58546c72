/*
 * Creates the application's main and secondary windows and settles where each one lands on the
 * screen. Both CreateRootWindow overloads take style, title and rectangle from a descriptor or
 * control, create an OSWindow, attach a root window to it and give that root its control. Success
 * of the attaching is read from the root window count: it must have grown by one, and the old
 * count is then the new root's index. A secondary window without a parent handle needs an owner
 * root window, whose renderer it uses. RunModalRootWindow goes the same way and then runs the new
 * root over the active one.
 */
#include "Device/ZEDidivuriv/Application/ApplicationBase/ApplicationBase.h"

#include "Device/ZEDidivuriv/Application/ApplicationBase/WindowStyle.h"
#include "Device/ZEDidivuriv/ControlBase/WindowPlacement.h"
#include "Device/ZEDidivuriv/Utilities/Storage/FixedErrorText.h"
#include "Platform/Window/Instances.h"
#include "Platform/Window/MfcApp.h"

#include <limits>
#include <vector>

namespace QV
{
namespace
{
constexpr WCHAR SecondaryWindowClass[] = u"ZEDidivurivWindow";
constexpr WCHAR PlacementEntry[] = u"WP";
constexpr WCHAR LabelKey[] = u"LABEL";
constexpr char SourcePath[] = "Device/ZEDidivuriv/Application/ApplicationBaseWin";
constexpr char CreateRootWindowName[] = "QV::LApplicationBase<class LApplication>::CreateRootWindow";
constexpr LONG AllPendingLayouts = std::numeric_limits<LONG>::max();

// Tools that read the logs look for these very texts, place and all.
[[noreturn]] void ThrowNullPointerAt(const char* message, const char* function, int line)
{
    ThrowRuntimeErrorString(FixedPlaceErrorText(std::string(ErrorKind::RuntimeError) + " : " +
                                                    std::string(ErrorKind::NullPointer) + " : " + message,
                                                function, SourcePath, line));
}

RectL FromRect(const RECT& rect)
{
    // Edges become origin and size: {300, 200, 1100, 800} gives {300, 200, 800, 600}.
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

bool AnyLimitToControl(const LLayoutDescriptor& layout)
{
    return layout.xMinimum.relative || layout.yMinimum.relative || layout.xMaximum.relative ||
           layout.yMaximum.relative;
}

WideString LabelOf(const RCPtr<LStringTable>& table)
{
    WideString label;
    if (table)
        table->Lookup(LabelKey, label);
    // Without a table the label is empty, and so is the title of the window made from it.
    return label;
}

void MoveTo(HWND window, const RectL& rect)
{
    MoveWindow(window, rect.x, rect.y, rect.width, rect.height, TRUE);
}

RectL WindowRectOf(HWND window)
{
    RECT rect{};
    ::GetWindowRect(window, &rect);
    return FromRect(rect);
}

// From the screen to the work area of the monitor nearest to the rectangle.
void ToWorkspace(RECT& rect)
{
    // Half the width is added to the left edge, because left + right could overflow for far
    // coordinates.
    const POINT centre{rect.left + (rect.right - rect.left) / 2, rect.top + (rect.bottom - rect.top) / 2};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST), &monitor))
        return;
    // Both edges of an axis move by the same amount, so the size is kept. With a work area that
    // starts at y = 40, a top of 200 becomes 160.
    rect = RECT{rect.left - monitor.rcWork.left, rect.top - monitor.rcWork.top, rect.right - monitor.rcWork.left,
                rect.bottom - monitor.rcWork.top};
}

// The window's rectangle taken as a client area, grown by the window's frame on every side.
RectL GrownByFrame(HWND window)
{
    const RectL outer = WindowRectOf(window);
    RECT client{};
    ::GetClientRect(window, &client);
    POINT origin{0, 0};
    ::ClientToScreen(window, &origin);
    // The frame's thickness is measured, not computed from the style, so the window must exist.
    // With 8 at the left, right and bottom and 31 on top, a window at (100, 100) of 400 by 300
    // becomes {92, 69, 416, 339}, and its client area is then exactly the old outer rectangle.
    const LONG left = origin.x - outer.x;
    const LONG top = origin.y - outer.y;
    const LONG right = outer.width - client.right - left;
    const LONG bottom = outer.height - client.bottom - top;
    return {outer.x - left, outer.y - top, outer.width + left + right, outer.height + top + bottom};
}

// A rectangle of integers from the layout's absolute parts, each cut towards zero.
RectL LayoutRect(const LLayoutDescriptor& layout)
{
    // 99.9 becomes 99 and -0.5 becomes 0.
    return {static_cast<LONG>(layout.xPosition.absOffset), static_cast<LONG>(layout.yPosition.absOffset),
            static_cast<LONG>(layout.xSize.absOffset), static_cast<LONG>(layout.ySize.absOffset)};
}
} // namespace

// The text is both the main window's class name and the profile section of its saved placement, so
// changing it also loses the places users have saved. Being static, the returned pointer stays
// valid after the call.
const WCHAR* LApplicationBase::GetWindowClassNameText()
{
    static const std::u16string name = std::u16string(ProgramWindowClassName);
    return name.c_str();
}

void LApplicationBase::SetIcons(HWND window) const
{
    const HICON icon = GetApplicationIcon();
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
}

void LApplicationBase::RestorePlacement(OSWindow& window)
{
    const HWND handle = window.m_hWnd;
    // A saved place may use the whole virtual screen; without a usable record the else branch
    // narrows this to the work area. Both the limiting of the record and the final move below
    // depend on which one is in force.
    RectL bounds = GetVirtualScreenRect();
    WINDOWPLACEMENT placement{};
    std::vector<BYTE> saved;
    CWinApp* app = AfxGetApp();
    if (app != nullptr && app->GetProfileBinary(GetWindowClassNameText(), PlacementEntry, saved) &&
        ReadSavedPlacement(saved, placement))
    {
        // The record may ask for any size: it is limited to the screen before the window takes it.
        const RectL limited = KeepInside(CutAtEnd(FromRect(placement.rcNormalPosition), bounds), bounds);
        // The limiting is done in screen coordinates, as bounds is, and so has to come before
        // ToWorkspace shifts the rectangle.
        placement.rcNormalPosition = RECT{limited.x, limited.y, limited.x + limited.width, limited.y + limited.height};
        // A window shown normally saved its place on the screen (see OSWindow's saving); the
        // placement has it relative to the work area.
        if (placement.showCmd == static_cast<UINT>(SW_SHOWNORMAL))
            ToWorkspace(placement.rcNormalPosition);
        // This applies showCmd along with the rectangle: a maximised record brings the window back
        // maximised, a minimised one leaves it iconic for the step below to restore.
        SetWindowPlacement(handle, &placement);
    }
    else
        bounds = GetWorkArea();
    if (IsIconic(handle))
        ShowWindow(handle, SW_RESTORE);
    // Measured only after the restore, since an iconic window's rectangle is not its normal place.
    // This pass also serves a first start: a layout of {1800, 900, 400, 300} in a work area of
    // 1920 by 1040 ends at {1520, 740, 400, 300}.
    const RectL cut = CutAtEnd(WindowRectOf(handle), bounds);
    RECT rect{cut.x, cut.y, cut.x + cut.width, cut.y + cut.height};
    window.AdjustForFrame(rect);
    MoveTo(handle, KeepInside(FromRect(rect), bounds));
}

HRESULT LApplicationBase::CreateMainWindow(int rendererType)
{
    const WideString title = GetCompanyName();
    LControlFactory* factory = GetControlFactory();
    const RCPtr<LControlDescriptor> descriptor =
        factory != nullptr ? factory->FindControlDescriptor(GetMainControlName(), nullptr) : nullptr;
    // Raised before any window exists, so there is nothing to undo.
    if (!descriptor || !descriptor->GetLayout())
        ThrowNullPointerAt("Invalid Control Name", "QV::LApplicationBase<class LApplication>::CreateMainWindow", 1605);
    const LLayoutDescriptor& layout = *descriptor->GetLayout();
    const RectL rect = LayoutRect(layout);

    // No smart pointer holds the window. If CreateEx fails, DeleteAfterDispatch disposes of it;
    // otherwise it deletes itself once closed.
    auto* window = new OSWindow();
    if (!window->CreateEx(0, GetWindowClassNameText(), title.GetBuffer(), MainWindowStyle(layout), rect.x, rect.y,
                          rect.width, rect.height, nullptr, nullptr))
    {
        window->DeleteAfterDispatch();
        mMainWindow = nullptr;
        return E_FAIL;
    }
    mMainWindow = window->m_hWnd;
    SetIcons(window->m_hWnd);
    if (CWinApp* app = AfxGetApp())
        app->m_pMainWnd = window;
    // The placement comes before Create, so the root window is attached to a native window that
    // already has its restored size.
    RestorePlacement(*window);
    return window->Create(rendererType);
}

// Throws for a null descriptor and answers null for every other failure it detects. It does not
// call ShowWindow; showing the window is left to the caller.
RCPtr<LRootWindow> LApplicationBase::CreateRootWindow(const RCPtr<LControlDescriptor>& descriptor, bool topLevel,
                                                      bool systemMenu, bool minimizeBox, bool maximizeBox)
{
    if (!descriptor)
        ThrowNullPointerAt("Control descriptor is null", CreateRootWindowName, 1089);
    const LLayoutDescriptor* layout = descriptor->GetLayout().Get();
    // A window that is not top-level keeps a fixed size whatever its layout allows.
    const bool resizable = topLevel && layout != nullptr && IsRootWindowResizable(*layout);
    const DWORD style = SecondaryWindowStyle(systemMenu, minimizeBox, maximizeBox, resizable);

    // A top-level window needs the owner too: it is not owned by it, but it takes over its
    // renderer.
    const RCPtr<LRootWindow> owner = FindOwnerRootWindow();
    OSWindow* ownerWindow = OSWindowOf(owner.Get());
    if (!owner || ownerWindow == nullptr)
        return nullptr;
    const WideString title = LabelOf(descriptor->stringTable);
    RectL rect{0, 0, 0, 0};
    ComputeInitialWindowRect(layout, rect);

    auto* window = new OSWindow();
    // Read before CreateEx, so that a root window added at any point of the creation is counted.
    // With the main window alone this is 1, the count must become 2, and the new root is at index
    // 1.
    const ULONG before = GetRootWindowCount();
    if (!window->CreateEx(topLevel ? 0 : ExStyleDialogFrame, SecondaryWindowClass, title.GetBuffer(), style, rect.x,
                          rect.y, rect.width, rect.height, topLevel ? nullptr : ownerWindow->m_hWnd, nullptr))
    {
        window->DeleteAfterDispatch();
        return nullptr;
    }
    SetIcons(window->m_hWnd);
    window->OnCreateHook(ownerWindow->GetRenderer());
    if (GetRootWindowCount() != before + 1)
    {
        // A window no root window of the list stands for would stay on the screen for good.
        window->DestroyWindow();
        window->DeleteAfterDispatch();
        return nullptr;
    }
    const RCPtr<LRootWindow> root(RootWindowAt(before));
    LControlFactory* factory = GetControlFactory();
    const RCPtr<LControl> control =
        factory != nullptr ? factory->CreateTopLevelControl(descriptor, RCPtr<IRootWindow>(root.Get())) : nullptr;
    if (!control)
    {
        // The root is in the list by now, so the window is ended through it and not by
        // DestroyWindow.
        root->RequestClose(0);
        return nullptr;
    }
    if (layout != nullptr && AnyLimitToControl(*layout))
    {
        // The window takes its content's laid-out size before it is shown.
        root->ProcessPendingLayouts(AllPendingLayouts);
        // The control has its real size only after the layouts above have run. Its size is joined
        // to the client area's origin, so that the client area, and not the outer frame, matches
        // the content.
        const PointL origin = window->ClientToScreen(PointL{0, 0});
        const RectD bounds = control->GetRect();
        const PointL size = PointD(bounds.width, bounds.height).ToPoint();
        root->SetWindowRect(RectL{origin.x, origin.y, size.x, size.y});
    }
    root->SetRootControl(control);
    // A window too large for the screen keeps its end in view: 1500 high on a screen of 1080, its
    // top goes to -420 and its bottom to 1080.
    MoveTo(window->m_hWnd, KeepInsideEndFirst(WindowRectOf(window->m_hWnd), GetVirtualScreenRect()));
    return root;
}

// Works in two ways. With a parentWindow, the control is made from controlName, the window gets a
// renderer of its own and is shown at once. Without one, the given control is put into a window
// that shares the owner's renderer and stays where the control was. The answer is the root's index
// or the negative E_FAIL, so callers test for less than zero.
LONG LApplicationBase::CreateRootWindow(const RCPtr<LControl>& control, bool topLevel, bool systemMenu,
                                        bool minimizeBox, bool maximizeBox, HWND parentWindow,
                                        const WideString& controlName)
{
    LControlFactory* factory = GetControlFactory();
    const auto findByName = [&] {
        return factory != nullptr ? factory->FindControlDescriptor(controlName, nullptr) : nullptr;
    };
    bool resizable = false;
    if (parentWindow != nullptr || topLevel)
    {
        // The control's own descriptor goes before the name. An owned window without a
        // parentWindow skips this lookup and stays fixed in size.
        const RCPtr<LControlDescriptor> descriptor = control ? control->GetDescriptor() : findByName();
        if (!descriptor)
            ThrowNullPointerAt("Control descriptor is null", CreateRootWindowName, 1229);
        resizable = descriptor->GetLayout() && IsRootWindowResizable(*descriptor->GetLayout());
    }
    const DWORD style = SecondaryWindowStyle(systemMenu, minimizeBox, maximizeBox, resizable);

    WideString title;
    RectL rect{0, 0, 0, 0};
    OSWindow* ownerWindow = nullptr;
    if (parentWindow != nullptr)
    {
        // Looked up again because the descriptor above may have been the control's. If there was
        // no control, a missing name has already thrown there, with the other text.
        const RCPtr<LControlDescriptor> descriptor = findByName();
        if (!descriptor)
            ThrowNullPointerAt("Invalid Control Name", CreateRootWindowName, 1287);
        title = LabelOf(descriptor->stringTable);
        if (descriptor->GetLayout())
            rect = LayoutRect(*descriptor->GetLayout());
    }
    else
    {
        const RCPtr<LRootWindow> owner = FindOwnerRootWindow();
        ownerWindow = OSWindowOf(owner.Get());
        if (!control || ownerWindow == nullptr)
            return E_FAIL;
        title = control->GetText();
        rect = control->GetRect().ToRect();
        // The control's position counts from the owner's client area: with that at (100, 100), a
        // control at (30, 40) gives a window at (130, 140).
        const PointL origin = ownerWindow->ClientToScreen(PointL{rect.x, rect.y});
        rect.x = origin.x;
        rect.y = origin.y;
    }

    auto* window = new OSWindow();
    const ULONG before = GetRootWindowCount();
    // topLevel overrides parentWindow. ownerWindow is not null where it is used, since the branch
    // without a parentWindow has returned otherwise.
    const HWND parent = topLevel ? nullptr : (parentWindow != nullptr ? parentWindow : ownerWindow->m_hWnd);
    if (!window->CreateEx(topLevel ? 0 : ExStyleDialogFrame, SecondaryWindowClass, title.GetBuffer(), style, rect.x,
                          rect.y, rect.width, rect.height, parent, nullptr))
    {
        window->DeleteAfterDispatch();
        return E_FAIL;
    }
    // The rectangle was the client area's; the window grows by its frame around it.
    MoveTo(window->m_hWnd, KeepInsideEndFirst(GrownByFrame(window->m_hWnd), GetVirtualScreenRect()));
    SetIcons(window->m_hWnd);

    if (parentWindow != nullptr)
        window->Create(GetRendererType());
    else
        window->OnCreateHook(ownerWindow->GetRenderer());
    if (GetRootWindowCount() != before + 1)
    {
        window->DestroyWindow();
        window->DeleteAfterDispatch();
        return E_FAIL;
    }
    const RCPtr<LRootWindow> root(RootWindowAt(before));
    if (parentWindow != nullptr)
    {
        if (CWinApp* app = AfxGetApp())
            app->m_pMainWnd = window;
        // The control is created before the window is shown, so the first painting already has
        // content.
        root->CreateRootControl(controlName);
        ShowWindow(window->m_hWnd, SW_SHOW);
        UpdateWindow(window->m_hWnd);
    }
    else
        root->SetRootControl(control);
    return static_cast<LONG>(before);
}

LONG LApplicationBase::CreateRootWindowForControl(const RCPtr<LControl>& control, bool systemMenu,
                                                  bool minimizeBox, bool maximizeBox)
{
    return CreateRootWindow(control, true, systemMenu, minimizeBox, maximizeBox, nullptr, WideString());
}

HRESULT LApplicationBase::CreateRootControlByName(RCPtr<LControl>& control, const WideString& controlName)
{
    LControlFactory* factory = GetControlFactory();
    // The caller's pointer is overwritten on failure too, and is then null.
    control = factory != nullptr ? factory->CreateRootControl(controlName, nullptr, nullptr) : nullptr;
    return control ? S_OK : E_FAIL;
}

LONG LApplicationBase::RunModalRootWindow(const RCPtr<LControl>& control, bool systemMenu)
{
    // Fetched before the new window is made, which could otherwise become the active one and be
    // taken for its own owner.
    const RCPtr<LRootWindow> owner = FindActiveLRootWindow();
    const LONG index = CreateRootWindow(control, false, systemMenu, false, false, nullptr, WideString());
    if (index < 0)
        return E_FAIL;
    const RCPtr<LRootWindow> window(RootWindowAt(static_cast<ULONG>(index)));
    if (!window)
        return E_FAIL;
    // Does not return until the window is closed, and answers the value given to RequestClose.
    return window->RunModalOver(owner);
}
} // namespace QV
