// The platform layer of the framework application: version texts, folders, the clock, key and
// cursor state, the system font, message boxes, the exit request, start-up and shut-down, the
// message loop, and the windows that turn control descriptors into OS windows. The program
// derives from it and names its settings files, main control, renderer and cursors. Everything
// runs on the user-interface thread, so no field has a lock.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/OSWindow/OSWindow.h"
#include "Device/ZEDidivuriv/FrameworkApp/FrameworkApp.h"
#include "Device/ZEDidivuriv/System/IniFileManager.h"
#include "Platform/Gdiplus/Gdiplus.h"

namespace QV
{
// Folder ids of GetFolder.
enum ApplicationFolder : LONG
{
    FolderProgram = 0,
    FolderResources = 1,
    FolderMachineData = 2,
    FolderUserData = 3,
    FolderDocuments = 4,
};

// The eight fields GetLocalTime writes, in order.
struct LocalTimeFields
{
    LONG year;
    LONG month;
    LONG dayOfWeek;
    LONG day;
    LONG hour;
    LONG minute;
    LONG second;
    LONG milliseconds;
};

// What the program's application object hands this one at construction: how it is driven, the
// GDI+ session it keeps, and the user's language the entry stored.
struct ApplicationHost
{
    // Code other than the program's own entry drives the application: GDI+ is started and shut
    // down here, the exit request closes the first root window, and the message loop is that
    // window's modal loop.
    bool hosted = false;
    // The program object's start-up input and the place for its token; a hosted application
    // without both runs without GDI+.
    const GdiplusStartupInput* gdiplusInput = nullptr;
    ULONG_PTR* gdiplusToken = nullptr;
    // The low word of the user's locale.
    LANGID userLanguage = 0;
    // Set true when the settings could not all be written back as the application ended.
    bool* settingsLost = nullptr;
};

class LApplicationBase : public LFrameworkApp
{
public:
    // The command line is kept as the application's name text, where the entry reads it back.
    LApplicationBase(const RCPtr<LControlFactory>& factory, const RCPtr<LStringTable>& builtinStrings,
                     const WideString& commandLine, const ApplicationHost& host = ApplicationHost());
    ~LApplicationBase() override;

    // "NID_APP_EXIT_REQ" ends the application once the editor and the main control agree: the
    // exit flag, then WM_CLOSE to the main window and the quit message, or, hosted, a close
    // request to the first root window. Anything else goes to the framework.
    void ReceiveNotification(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification) override;

    // The version resource's texts.
    virtual WideString GetCompanyName() const;
    virtual WideString GetProductName() const;
    virtual WideString GetProductVersion() const;
    WideString GetApplicationName() const { return GetProductName(); }
    virtual WideString GetSettingsVersion() const = 0;
    // The user's language as the entry stored it.
    virtual LONG GetLanguageId() const { return mHost.userLanguage; }
    bool IsHosted() const { return mHost.hosted; }

    // The folder of an ApplicationFolder id; any other id raises "Out of Range". The data folders
    // are made when missing; empty when the system has no such folder.
    virtual WideString GetFolder(LONG id);

    // The clock in seconds since construction; a wrap of the millisecond counter does no harm.
    double GetApplicationTime() const;
    void GetLocalTime(LocalTimeFields& fields) const;

    // The virtual screen and the primary work area as (x, y, width, height).
    RectL GetVirtualScreenRect() const;
    RectL GetWorkArea() const;
    // The display count after the change.
    LONG ShowSystemCursor(bool show);
    HICON GetApplicationIcon() const;

    IIniFileManager* GetIniFileManager() override { return mSettings.Get(); }
    // 0 for no file; kind 0 is the machine-wide settings file, 1 the per-user one.
    IniFileHandle GetSettingsFile(LONG kind) override = 0;
    virtual LONG GetRendererType() = 0;
    virtual bool CanCloseMainControl() = 0;
    // The program's entry names the main window's control by it.
    using LFrameworkApp::GetMainControlName;

    HRESULT RunApplicationStartup() override;
    // The framework's services, then the timer resolution given back. 0.
    HRESULT ReleaseServices();

    // Windows. The main window: E_FAIL when it cannot be made, else OSWindow::Create's result.
    // A main control name the skin lacks raises "Invalid Control Name".
    virtual HRESULT CreateMainWindow(int rendererType);
    // A secondary root window for the descriptor, owned by the active root window (else the
    // first); null when there is no owner or nothing could be made. A null descriptor raises.
    RCPtr<LRootWindow> CreateRootWindow(const RCPtr<LControlDescriptor>& descriptor, bool topLevel, bool systemMenu,
                                        bool minimizeBox, bool maximizeBox) override;
    // A root window for an existing control, or for a named control under a given parent window;
    // the new window's index in the root-window list, or E_FAIL.
    LONG CreateRootWindow(const RCPtr<LControl>& control, bool topLevel, bool systemMenu, bool minimizeBox,
                          bool maximizeBox, HWND parentWindow, const WideString& controlName);
    virtual LONG CreateRootWindowForControl(const RCPtr<LControl>& control, bool systemMenu, bool minimizeBox,
                                            bool maximizeBox);
    virtual HRESULT CreateRootControlByName(RCPtr<LControl>& control, const WideString& controlName);
    // Runs the control in a modal window owned by the active root window; the close result, or
    // E_FAIL when no window could be made.
    virtual LONG RunModalRootWindow(const RCPtr<LControl>& control, bool systemMenu);
    // The window class of the main window, made once for the process.
    static const WCHAR* GetWindowClassNameText();
    // The main window's object while its window lives; the entry shows it once its control exists.
    OSWindow* GetMainWindow() const;

    // IApplicationShell.
    HCURSOR GetCursor(const WideString& name) const override;
    DWORD GetMilliseconds() const override;
    double GetAppTime() const override;
    HINSTANCE GetInstanceHandle() const override;
    INT MessageBox(const WideString& text, const WideString& caption, UINT style) override;
    LRenderer* GetMainRenderer() const override;
    WideString GetWindowClassName() const override { return WideString(GetWindowClassNameText()); }

protected:
    HRESULT QueryDefaultFont(WideString& family, float& size, LONG& style) override;
    // The framework's loop until WM_QUIT, or, hosted, the first root window's modal loop (E_FAIL
    // without one).
    LONG RunMessageLoop() override;

    // <shell folder>\<company>\<leaf>, each level a valid file name and made when missing; empty
    // when the system has no such shell folder.
    WideString DataFolder(int shellFolder, const WideString& leaf) const;
    // folder and leaf joined by the separator the folder already uses.
    static WideString JoinPath(const WideString& folder, const WideString& leaf);

private:
    // The root window's OS window while it lives; null otherwise.
    static OSWindow* OSWindowOf(const IRootWindow* window);
    LRootWindow* RootWindowAt(ULONG index) const;
    // The active root window, else the first; null for none.
    RCPtr<LRootWindow> FindOwnerRootWindow() const;
    void SetIcons(HWND window) const;
    void RestorePlacement(OSWindow& window);

    HWND mMainWindow = nullptr;
    // The clock moves on every reading, which the shell's callers make through const access.
    mutable DWORD mClockMark = 0;
    mutable double mClockTotal = 0.0;
    RCPtr<LIniFileManager> mSettings;
    bool mTimerPeriodSet = false;
    const ApplicationHost mHost;
    // Hosted only: the session this object started and shuts down.
    bool mGdiplusStarted = false;
};

// The clock's step: total plus the milliseconds from mark to now, read as a signed 32-bit
// difference so that the counter's wrap counts as a small step.
double AdvanceClock(double total, DWORD mark, DWORD now);
} // namespace QV
