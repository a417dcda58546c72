// What the framework's services, the renderers and the skin model ask of the application: its
// root windows (with their focus and hot keys), cursors, status text, idle pass, clock, instance
// handle, message box, strings, hot keys and main renderer. The framework application implements
// it and installs itself for its lifetime; tests install a double (ApplicationShellTestSupport.h).
// Used on the user-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Array.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"
#include "Platform/Win32/UserHandles.h"
#include "Platform/Win32/Win32Types.h"

namespace QV
{
class LClipboard;
class LControlFactory;
struct KeyCode;
class LGlobalHotKeyManager;
class LRenderer;

// The panel's window class: the package GUID, then "_ControlPanel"; other programs find the running
// panel by it.
inline constexpr WCHAR ProgramWindowClassName[] = u"{cbd765d0-3e45-4fce-807f-207e980055d5}_ControlPanel";

// Edit commands, as the clipboard runs them on the control that has the focus.
enum EditCommand : LONG
{
    EditDelete = 0,
    EditCut = 1,
    EditCopy = 2,
    EditPaste = 3,
};

// A control as the services see it: its parent and the edit commands it takes.
class IControl : public virtual LRefCountedObject
{
public:
    // Null for a top control.
    virtual RCPtr<IControl> GetParentControl() const = 0;
    // True for controls that take edit commands at all.
    virtual bool CanPerformEdit() const { return false; }
    // True when the command can run now.
    virtual bool IsEditAvailable(LONG command) const
    {
        (void)command;
        return false;
    }
    virtual void PerformEdit(LONG command)
    {
        (void)command;
        ThrowLogicErrorString(ErrorText(ErrorKind::LogicError, "PerformEdit() not implemented for this control"));
    }

    // This control when it takes edit commands, else the nearest ancestor that does; null for none.
    RCPtr<IControl> FindEditTarget()
    {
        for (RCPtr<IControl> control(this); control; control = control->GetParentControl())
            if (control->CanPerformEdit())
                return control;
        return nullptr;
    }
};

// A root window as the services see it.
class IRootWindow : public virtual LRefCountedObject
{
public:
    // Sets the cursor of the root window's own window and answers the cursor it replaced; a null
    // cursor means the application's default. Without a window of its own, nothing changes and
    // the answer is null.
    virtual HCURSOR SetCursor(HCURSOR cursor) = 0;
    // The root window's own window; null when it has none.
    virtual HWND GetWindowHandle() const { return nullptr; }
    // The control that has the window's keyboard focus; null for none.
    virtual RCPtr<IControl> GetFocusControl() const { return nullptr; }
    // The window's own hot keys, whose notifications go to the window's own queue; owned by the
    // window, null when it has none.
    virtual LGlobalHotKeyManager* GetHotKeyManager() const { return nullptr; }
    // The window's display scale, which multiplies font sizes.
    virtual float GetScale() const { return 1.0f; }
    // Shows the text as the window's title: 0, or E_FAIL without a window of its own.
    virtual HRESULT SetTitle(const WideString& text)
    {
        (void)text;
        return E_FAIL;
    }
    // Shows the window as an icon, as the minimise box of a system frame would: false without a
    // window of its own.
    virtual bool Minimize() { return false; }
    // A key that neither the focused control nor the window's hot keys took, offered to the
    // window before the application's hot keys: a dialog's window closes on Escape and Alt+F4 as
    // its Cancel does. Answers whether the window took it.
    virtual bool CloseOnKey(const KeyCode& key)
    {
        (void)key;
        return false;
    }
    // The cached client area's size and the screen position of its origin, refreshed first when
    // the root window has its own window; answers whether it has (else the origin means nothing).
    virtual bool GetClientArea(LONG& screenX, LONG& screenY, LONG& width, LONG& height)
    {
        screenX = screenY = width = height = 0;
        return false;
    }
};

// A string table as key bindings read it: every entry as (key, text in the current language).
class IStringTable : public virtual LRefCountedObject
{
public:
    virtual void GetEntries(Array<Pair<WideString, WideString>>& entries) const = 0;
};

class IApplicationShell
{
public:
    // The active root window, searched from the last one; null when none is active.
    virtual RCPtr<IRootWindow> FindActiveRootWindow() const = 0;
    // The root windows in order of creation; the first is the main one.
    virtual ULONG GetRootWindowCount() const = 0;
    virtual RCPtr<IRootWindow> GetRootWindow(ULONG index) const = 0;

    // The cursor of a "UI_CURSOR_" name, from the application's own table; for a name the table
    // lacks, whatever the table answers.
    virtual HCURSOR GetCursor(const WideString& name) const = 0;

    // Immediate: the main root window's status bar shows the text at once; otherwise the text is
    // posted to it. E_FAIL without a main root window or status bar.
    virtual HRESULT SetStatusText(const WideString& text, bool immediate) = 0;
    // Sets the status bar's current text again, at once or by posting; E_FAIL as above.
    virtual HRESULT RefreshStatusText(bool immediate) = 0;

    // One idle pass: posted notifications delivered, then every root window's idle step. True
    // while work is left.
    virtual bool OnIdle(bool firstPass) = 0;

    // The application's millisecond clock.
    virtual DWORD GetMilliseconds() const = 0;
    // The application's clock in seconds, the time base of repeats, flashes, paging and the caret.
    virtual double GetAppTime() const { return GetMilliseconds() / 1000.0; }
    // The state of a virtual key as the system keeps it for the user-interface thread; by
    // default the system's.
    virtual void GetKeyState(ULONG virtualKey, bool& down, bool& toggled) const;
    // The mouse buttons held (1 left, 2 middle, 4 right): the active root window's, else as the
    // key states tell; by default the key states.
    virtual ULONG GetMouseButtons() const;
    // The program module, recorded at start-up; its resources are the program's.
    virtual HINSTANCE GetInstanceHandle() const = 0;

    // A message box owned by the active root window's window (no owner without root windows);
    // answers the button pressed.
    virtual INT MessageBox(const WideString& text, const WideString& caption, UINT style) = 0;

    // A string of the application's string table in the current language; empty when unknown.
    virtual WideString LookupString(const WideString& key) const = 0;

    // The user's display scale, which every window's DPI scale multiplies.
    virtual double GetDisplayScale() const { return 1.0; }
    // The virtual screen, spanning every display; by default the system's.
    virtual void GetScreenRect(LONG& x, LONG& y, LONG& width, LONG& height) const;
    // The primary display's work area, which the main window is kept within; by default the
    // system's, else the virtual screen.
    virtual void GetWorkAreaRect(LONG& x, LONG& y, LONG& width, LONG& height) const;
    // The pointer's position on the screen; by default the system's.
    virtual void GetCursorPosition(LONG& x, LONG& y) const;
    // Moves the pointer to a point of the screen: 0, or E_FAIL when the system refuses.
    virtual HRESULT SetCursorPosition(LONG x, LONG y);

    // The renderer of the first root window, owned by that window; null while there is none.
    virtual LRenderer* GetMainRenderer() const = 0;

    // The application's own hot keys, whose notifications go to the default notification
    // centre's queue; owned by the application, null before it has them.
    virtual LGlobalHotKeyManager* GetHotKeyManager() const { return nullptr; }

    // The clipboard service the edit commands go through; owned by the application, null before
    // it has one.
    virtual LClipboard* GetClipboard() const { return nullptr; }

    // The factory that holds the skin model; owned by the application, null before it has one.
    virtual LControlFactory* GetControlFactory() const { return nullptr; }
    // Writes the application's default font; an application without one leaves the outputs.
    virtual void GetDefaultFont(WideString& family, float& size, LONG& style) const
    {
        (void)family;
        (void)size;
        (void)style;
    }
    // Writes the system's interface font, which the skin editor's own windows start from whatever
    // font the application's skin sets; by default the application's.
    virtual void GetSystemFont(WideString& family, float& size, LONG& style) const
    {
        GetDefaultFont(family, size, style);
    }

    // The root-window list: an OS window adds its root window at the end when it is made and
    // removes it when it goes. The first is the main window.
    virtual void RegisterRootWindow(const RCPtr<IRootWindow>& window) { (void)window; }
    virtual void UnregisterRootWindow(const IRootWindow* window) { (void)window; }
    // The program's window class, built at start-up; it also names the profile section that
    // keeps the main window's placement.
    virtual WideString GetWindowClassName() const { return WideString(ProgramWindowClassName); }

    // Hooks of the OS windows. A root window moved to another monitor (rectangles in screen
    // coordinates); nothing to do in this system.
    virtual void OnMonitorChanged(IRootWindow& window, const RectL& oldMonitor, const RectL& newMonitor)
    {
        (void)window;
        (void)oldMonitor;
        (void)newMonitor;
    }
    // A power broadcast reached the main window; the answer is the message's result.
    virtual LONG_PTR OnPowerBroadcast(ULONG_PTR event, LONG_PTR data)
    {
        (void)event;
        (void)data;
        return 1;
    }
    // The command line a second instance of the program handed over; ignored in this system.
    virtual LONG OnCommandLine(const WideString& text)
    {
        (void)text;
        return 0;
    }

protected:
    ~IApplicationShell() = default;
};

// Virtual keys of the modifier keys, and the modifier mask they make (Ctrl 0x1, Shift 0x8,
// Alt 0x40) as pointer events carry it.
inline constexpr ULONG VirtualKeyShift = 16;
inline constexpr ULONG VirtualKeyControl = 17;
inline constexpr ULONG VirtualKeyMenu = 18;

inline ULONG KeyModifiersFromKeyStates(const IApplicationShell& shell)
{
    struct ModifierKey
    {
        ULONG virtualKey;
        ULONG mask;
    };
    constexpr ModifierKey keys[] = {{VirtualKeyControl, 0x1}, {VirtualKeyShift, 0x8}, {VirtualKeyMenu, 0x40}};
    ULONG modifiers = 0;
    for (const ModifierKey& key : keys)
    {
        bool down = false;
        bool toggled = false;
        shell.GetKeyState(key.virtualKey, down, toggled);
        if (down)
            modifiers |= key.mask;
    }
    return modifiers;
}

namespace detail
{
inline IApplicationShell*& CurrentApplicationShell()
{
    static IApplicationShell* shell = nullptr;
    return shell;
}
} // namespace detail

// Null before the application exists and after it is gone.
inline IApplicationShell* GetApplicationShell()
{
    return detail::CurrentApplicationShell();
}

// Answers the shell installed before.
inline IApplicationShell* SetApplicationShell(IApplicationShell* shell)
{
    IApplicationShell* previous = detail::CurrentApplicationShell();
    detail::CurrentApplicationShell() = shell;
    return previous;
}
} // namespace QV
