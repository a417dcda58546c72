// The one application object of the framework: it owns the control factory's reference, the
// built-in and application string tables, the root-window list, the global hot keys and the
// clipboard; it runs the idle pass, switches skins and takes the exit and editor requests. The
// platform layer derives from it and fills the pure operations. Everything here runs on the
// user-interface thread, so no field has a lock.
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/Application/StringTable.h"
#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Notification/NotificationDistributor.h"
#include "Device/ZEDidivuriv/Renderer/Font.h"
#include "Device/ZEDidivuriv/System/ClipBoard.h"
#include "Device/ZEDidivuriv/System/GlobalHotKeyManager.h"
#include "Device/ZEDidivuriv/System/IniFileManager.h"

#include <vector>

namespace QV
{
// What the skin editor, when the program links it, answers for the application: the editor lives
// in a library above this one and installs itself here.
class ISkinEditorHooks : public virtual LRefCountedObject
{
public:
    virtual void OpenAppEditor() = 0;
    virtual bool IsSkinEditorWindow(const LRootWindow& window) const = 0;
    // Whether the window holds the application editor; when it does, mayClose is its answer to a
    // request to close.
    virtual bool FindAppEditorAnswer(const LRootWindow& window, bool& mayClose) = 0;
};

// Null takes the editor out: no editor opens and every window may close.
void SetSkinEditorHooks(const RCPtr<ISkinEditorHooks>& hooks);
const RCPtr<ISkinEditorHooks>& GetSkinEditorHooks();

// What keeps a program from starting with the factory's skin, told as a reason: a control class
// not registered with the factory, no skin that holds the main control, or no skin for the skin
// editor. Empty when nothing does.
WideString FindSkinStartProblem(LControlFactory& factory, const WideString& mainControlName);

class LFrameworkApp : public LNotificationClient, public IApplicationShell
{
public:
    // Installs itself as the application for its lifetime.
    LFrameworkApp(const RCPtr<LControlFactory>& factory, const RCPtr<LStringTable>& builtinStrings,
                  const NarrowString& applicationName);
    ~LFrameworkApp() override;
    LFrameworkApp(const LFrameworkApp&) = delete;
    LFrameworkApp& operator=(const LFrameworkApp&) = delete;

    // "NID_APP_EXIT_REQ" asks every root window but the main one to close;
    // "NID_OPEN_APP_EDITOR_REQ" opens the application editor.
    void ReceiveNotification(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification) override;

    // The first idle pass, the message loop and a last idle pass. An exception leaving the loop
    // is shown as the start-up error and turned into a posted exit request.
    int RunMainLoop();
    // The command line once the start-up has run and before the main window; the framework takes
    // it and does nothing with it.
    virtual LONG ProcessCommandLine(const WideString& commandLine)
    {
        (void)commandLine;
        return 0;
    }
    bool IsExitRequested() const { return mExitRequested; }

    // The stored skin index: the per-user setting when there is a settings file, else the
    // factory's.
    LONG GetCurrentSkinIndex();
    // Switches every root window but the skin editor's to the skin and records the choice, unless
    // the stored skin is held.
    HRESULT SetSkin(LONG skin);
    // Held, the stored skin index stays as it is: it names a skin of a saved skin folder this run
    // could not read, which the next start that reads the folder shows again.
    void HoldStoredSkin(bool held) { mStoredSkinHeld = held; }
    bool IsStoredSkinHeld() const { return mStoredSkinHeld; }
    // The framework's control classes, the global key bindings, the clipboard and the first
    // skin. E_FAIL when a step throws; what ran before stays.
    virtual HRESULT RunApplicationStartup();
    // The class names the start-up registered, in registration order.
    const std::vector<WideString>& GetFrameworkClassNames() const { return mFrameworkClassNames; }

    // The index of the window (compared by identity), appended when absent.
    LONG AddRootWindow(const RCPtr<LRootWindow>& window);
    // The number left, or -1 when absent.
    LONG RemoveRootWindow(const LRootWindow* window);
    // The active root window with the highest index; null when none is active.
    RCPtr<LRootWindow> FindActiveLRootWindow() const;

    // A root window and its OS window for a top-level descriptor: owned by no window when
    // topLevel, else by the active one, with the frame's boxes as asked. Null when none was made.
    virtual RCPtr<LRootWindow> CreateRootWindow(const RCPtr<LControlDescriptor>& descriptor, bool topLevel,
                                                bool systemMenu, bool minimizeBox, bool maximizeBox) = 0;
    // As CreateRootWindow, for the factory's descriptor of that control name in the named skin;
    // an empty skin name means the current skin. A skin name that names no skin finds no
    // descriptor.
    RCPtr<LRootWindow> CreateRootWindowFor(const WideString& controlName, const WideString& skinName, bool topLevel,
                                           bool systemMenu, bool minimizeBox, bool maximizeBox);
    RCPtr<LRootWindow> CreateRootWindowFor(const WideString& controlName, bool topLevel, bool systemMenu,
                                           bool minimizeBox, bool maximizeBox);
    // The first root window's renderer as far as measuring goes; null without root windows.
    ConstRCPtr<LMeasurementRenderer> GetRenderer() const;
    // Asks an open application editor (not in the main window) whether it may close; true when
    // there is none.
    bool CanCloseAppEditor();
    HRESULT ReleaseServices();

    float GetScaleFactor() const { return mScaleFactor; }
    HRESULT SetScaleFactor(float factor)
    {
        mScaleFactor = factor;
        return S_OK;
    }
    const ConstRCPtr<LFont>& GetDefaultFontObject() const { return mDefaultFont; }
    const RCPtr<LStringTable>& GetApplicationStrings() const { return mApplicationStrings; }
    const NarrowString& GetApplicationName() const { return mApplicationName; }

    // IApplicationShell.
    RCPtr<IRootWindow> FindActiveRootWindow() const override;
    ULONG GetRootWindowCount() const override { return static_cast<ULONG>(mRootWindows.size()); }
    RCPtr<IRootWindow> GetRootWindow(ULONG index) const override;
    HRESULT SetStatusText(const WideString& text, bool immediate) override;
    HRESULT RefreshStatusText(bool immediate) override;
    bool OnIdle(bool firstPass) override;
    ULONG GetMouseButtons() const override;
    WideString LookupString(const WideString& key) const override;
    // The active root window's pointer, else the system's.
    void GetCursorPosition(LONG& x, LONG& y) const override;
    LGlobalHotKeyManager* GetHotKeyManager() const override { return mHotKeyManager.Get(); }
    LControlFactory* GetControlFactory() const override { return mControlFactory.Get(); }
    void GetDefaultFont(WideString& family, float& size, LONG& style) const override;
    void GetSystemFont(WideString& family, float& size, LONG& style) const override;
    LRenderer* GetMainRenderer() const override;
    LClipboard* GetClipboard() const override { return mClipboard.Get(); }
    void RegisterRootWindow(const RCPtr<IRootWindow>& window) override;
    void UnregisterRootWindow(const IRootWindow* window) override;

protected:
    // The platform's part.
    // The system's default font for this application: S_OK, or a failure that stops a skin switch.
    virtual HRESULT QueryDefaultFont(WideString& family, float& size, LONG& style) = 0;
    virtual IIniFileManager* GetIniFileManager() = 0;
    // The top control of the main window.
    virtual WideString GetMainControlName() const = 0;
    // 0 for none; kind 1 is the per-user settings file.
    virtual IniFileHandle GetSettingsFile(LONG kind) = 0;
    virtual LONG RunMessageLoop() = 0;
    virtual void BeforeMainLoop() {}

    // The skin editor's part, answered by the installed hooks.
    // True when the window's top control is one of the skin editor's dialogs, which keep the
    // skin they were opened with.
    virtual bool IsSkinEditorWindow(const LRootWindow& window) const;
    // The application editor in the window, asked whether it may close; false when there is none.
    virtual bool FindAppEditorAnswer(const LRootWindow& window, bool& mayClose);
    virtual void OpenAppEditor();

    // The skin to start with: the one asked for, unless it lacks the main control.
    LONG StartingSkin(LONG index) const;

private:
    RCPtr<LControlFactory> mControlFactory;
    NarrowString mApplicationName;
    std::vector<RCPtr<LRootWindow>> mRootWindows;
    RCPtr<LStringTable> mBuiltinStrings;
    RCPtr<LStringTable> mApplicationStrings;
    bool mExitRequested = false;
    bool mStoredSkinHeld = false;
    ConstRCPtr<LFont> mDefaultFont;
    WideString mDefaultFontFamily;
    float mDefaultFontSize = 9.0f;
    LONG mDefaultFontStyle = 0;
    // The system's font as the last skin switch found it, before the skin's font.
    WideString mSystemFontFamily;
    float mSystemFontSize = 9.0f;
    LONG mSystemFontStyle = 0;
    float mScaleFactor = 1.0f;
    RCPtr<LGlobalHotKeyManager> mHotKeyManager;
    RCPtr<LClipboard> mClipboard;
    std::vector<WideString> mFrameworkClassNames;
    IApplicationShell* mPreviousShell = nullptr;
    LFrameworkApp* mPreviousApp = nullptr;
};

// The framework application while it lives, set by its constructor before it makes any service;
// null without one. User-interface thread only.
extern LFrameworkApp* TheFrameworkApp;
} // namespace QV
