// The panel's application object: its two settings files, its main control, its cursors, the
// renderer the user chose and the switch that chooses GDI+, and the device-control engine made
// at start-up. One per process, made by the entry after the framework exists; user-interface
// thread only.
#pragma once

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleEngine.h"
#include "Device/ZEDidivuriv/Application/ApplicationBase/ApplicationBase.h"

namespace QV
{
// The settings files by kind.
enum SettingsFileKind : LONG
{
    MachineSettingsFile = 0,
    UserSettingsFile = 1,
};

// Whether the command line asks for the GDI+ renderer: a "-" or "/" switch reading exactly
// "renderer_gdi" in any case. The program's path in front, quoted or not, is not searched.
bool HasRendererGdiSwitch(const WideString& commandLine);

class LApplication : public LApplicationBase
{
public:
    LApplication(const RCPtr<LControlFactory>& factory, const RCPtr<LStringTable>& builtinStrings,
                 const WideString& commandLine, const ApplicationHost& host = ApplicationHost());
    ~LApplication() override;

    // The "renderer_gdi" switch stores the GDI+ renderer in the machine-wide settings. 0.
    LONG ParseCommandLine(const WideString& commandLine);
    // Stores the type without changing the one this process uses; false when it was not written.
    bool SetRendererType(LONG type);
    // Read once per process; GDI+ (1) when nothing is stored.
    LONG GetRendererType() override;

    WideString GetSettingsVersion() const override;
    WideString GetMainControlName() const override;
    HCURSOR GetCursor(const WideString& name) const override;
    // The data folders end in the package's GUID rather than the product name.
    WideString GetFolder(LONG id) override;
    // Opened on first use. Without a folder to keep it in, no file is opened and the defaults
    // apply; the debug stream says so.
    IniFileHandle GetSettingsFile(LONG kind) override;
    // The path of the settings file of a kind as the application opens it, found without an
    // application and without making any folder, for the program's usage and the demo; empty
    // when there is no data folder.
    static WideString SettingsFilePlace(LONG kind);
    // The folder the skin editor last wrote the skin files to, read from the user's settings
    // before the control factory is made (nothing else of the settings is touched); empty when
    // none is set.
    static WideString ReadSkinSourceFolder();
    // What a skin read from that folder lacks for the panel to start with it (the program's
    // control classes are registered with the factory to tell); empty when nothing.
    static WideString CheckSkinSource(LControlFactory& factory);
    bool CanCloseMainControl() override;
    HRESULT RunApplicationStartup() override;

    const RCPtr<LRootModuleEngine>& GetEngine() const { return mEngine; }

protected:
    // The engine start-up makes; the tests give one of their own.
    virtual RCPtr<LRootModuleEngine> CreateEngine();

private:
    RCPtr<LRootModuleEngine> mEngine;
    IniFileHandle mSettingsFiles[2] = {0, 0};
    bool mNoSettingsFolderTold[2] = {false, false}; // said once, not at every look-up
    // -1 until first read.
    LONG mRendererType = -1;
    // The skin editor answers the application's editor requests from start-up to the end.
    bool mEditorInstalled = false;
};
} // namespace QV
