// The framework application as the demo's window tours run it: no settings file, no skins of a
// descriptor, root windows made headless through the GDI+ renderer, and the message loop of the
// stand-in's application object pumped until nothing waits.
#pragma once

#include "Device/ZEDidivuriv/FrameworkApp/FrameworkApp.h"
#include "Platform/Window/MfcApp.h"

namespace demo
{
class DemoApplication : public QV::LFrameworkApp
{
public:
    // mainControl names the top control of the tour's main window.
    DemoApplication(const QV::RCPtr<QV::LControlFactory>& factory, const QV::WideString& mainControl);

    HCURSOR GetCursor(const QV::WideString& name) const override;
    DWORD GetMilliseconds() const override;
    HINSTANCE GetInstanceHandle() const override { return nullptr; }
    // Nobody is there to answer: the default button.
    INT MessageBox(const QV::WideString& text, const QV::WideString& caption, UINT style) override;
    // The tours' skins carry no string tables: the framework's built-in texts stand in.
    QV::WideString LookupString(const QV::WideString& key) const override;
    // A window over the descriptor's absolute place and size, owned by the active root window (else
    // the main one) unless topLevel; the frame's boxes do not show on the demo's frameless windows.
    QV::RCPtr<QV::LRootWindow> CreateRootWindow(const QV::RCPtr<QV::LControlDescriptor>& descriptor, bool topLevel,
                                                bool systemMenu, bool minimizeBox, bool maximizeBox) override;

protected:
    HRESULT QueryDefaultFont(QV::WideString& family, float& size, LONG& style) override;
    QV::IIniFileManager* GetIniFileManager() override { return nullptr; }
    QV::WideString GetMainControlName() const override { return mMainControl; }
    QV::IniFileHandle GetSettingsFile(LONG kind) override;
    LONG RunMessageLoop() override;

private:
    QV::WideString mMainControl;
};

// The stand-in's application object, whose idle handler runs the framework application's pass.
class DemoWinApp : public CWinApp
{
public:
    explicit DemoWinApp(const char16_t* name) : CWinApp(name) {}
    BOOL OnIdle(LONG count) override;
};
} // namespace demo
