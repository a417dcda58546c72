// The program's object: it takes the panel from process start to the message loop and back
// down. The entry drives it through three phases: InitApplication (GDI+, the splash, the control
// factory with the application descriptor, the built-in strings and the single-instance check),
// InitInstance (common controls, debug switches, OLE, the profile's key) and Run (the application
// object, its start-up, the main window, the loop and the shut-down). Another host may drive
// InitInstance and Run alone: that is hosted mode. Everything runs on the user-interface thread;
// the splash has a thread of its own that this object only commands.
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationBase/ApplicationBase.h"
#include "Device/ZEDidivuriv/Application/Program/DebugSwitches.h"
#include "Platform/Window/MfcApp.h"
#include "Platform/Window/ProgramStart.h"

#include <memory>

namespace QV
{
class SplashThread;

// What the process ends with: a normal end or a hand-over to the running copy, a start-up
// that failed, or an end whose settings could not be written.
enum ProgramExitCode : int
{
    ProgramEndedNormally = 0,
    ProgramStartupFailed = 1,
    ProgramSettingsNotSaved = 3,
};

// The data a second copy hands over with its command line.
constexpr ULONG_PTR ForwardedCommandLineCode = 1125;

class MFCFrameworkAppBase : public CWinApp
{
public:
    // The name keeps the program's profile (the main window's placement) apart from others.
    explicit MFCFrameworkAppBase(LPCWSTR profileName = nullptr);
    ~MFCFrameworkAppBase() override;

    BOOL InitApplication() override;
    BOOL InitInstance() override;
    // 1 after the shut-down.
    int Run() override;
    // TRUE asks for another idle pass: at most for counts 0 and 1, while the application has
    // more to do and has not been asked to exit.
    BOOL OnIdle(LONG count) override;
    // Hosted: the framework objects go; 1.
    int ExitInstance() override;

    // The control factory and the built-in strings; GDI+ ends unless hosted.
    void ReleaseFrameworkObjects();
    // The splash image's path, or empty when the program has none.
    virtual WideString GetSplashPath();
    virtual void StartSplash();
    virtual void CloseSplash();

    // What the entry stores before InitApplication.
    void SetUserLanguage(LANGID language) { mUserLanguage = language; }
    void SetSplashImageName(const WCHAR* name) { mSplashImageName = name; }
    // What a host gives before InitInstance: the main window's parent and the command line.
    void SetHostedParent(HWND parent) { mHostedParent = parent; }
    void SetHostedCommandLine(const WideString& commandLine) { mHostedCommandLine = commandLine; }

    bool IsHosted() const { return mHosted; }
    bool IsFirstInstance() const { return mFirstInstance; }
    // This copy found the running one, brought its window to the front and handed it the command
    // line, and so ends without a window of its own.
    bool HandedOver() const { return mHandedOver; }
    // ProgramStartupFailed once a start-up step has failed; ProgramSettingsNotSaved when the
    // run ended with settings that could not be written; a second copy that handed over ends
    // normally.
    int GetExitCode() const { return mExitCode; }
    const DebugSwitches& GetDebugSwitches() const { return mDebugSwitches; }
    const RCPtr<LControlFactory>& GetControlFactory() const { return mControlFactory; }
    const RCPtr<LStringTable>& GetStringTable() const { return mStringTable; }
    SplashThread* GetSplash() const { return mSplash.get(); }

    // Why the skin saved in the user's skin-source folder was not taken at start, which the
    // start tells once; empty when it was taken, or when the user has no such folder.
    const WideString& GetSkinSourceProblem() const { return mSkinSourceProblem; }

    // The application while the main loop runs; null otherwise.
    static const RCPtr<LApplicationBase>& GetApplication();

protected:
    // The program's application object over the framework objects.
    virtual RCPtr<LApplicationBase> CreateApplication(const WideString& commandLine,
                                                      const ApplicationHost& host) = 0;
    virtual void ParseCommandLine(LApplicationBase& application, const WideString& commandLine) = 0;
    // The folder the user saves the skin in, read before the control factory is made; empty to
    // start from the program's resources.
    virtual WideString FindSkinSourceFolder() { return WideString(); }
    // What a skin loaded from that folder lacks for this program to start with it, told as the
    // reason; empty when it lacks nothing.
    virtual WideString CheckSkinSource(LControlFactory& factory)
    {
        (void)factory;
        return WideString();
    }

private:
    // Product name, control factory, application descriptor and built-in strings.
    void LoadFrameworkObjects(const char* function, int line);
    // The factory over the skin saved in root, kept when the skin is whole; else why it is not.
    WideString LoadSkinSource(const WideString& product, const WideString& root);
    void TellSkinSourceProblem(LApplicationBase& application);
    bool HandOverToFirstInstance();
    // The start-up error box: the English texts, or the built-in strings' once they exist.
    void ShowStartupError();
    int RunApplication();
    // The main window with the main control, shown; raises what fails.
    void ShowMainWindow(LApplicationBase& application, int renderer);
    void DiscardMainWindow();
    // Whether the renderer can start here and measure text.
    bool RendererStarts(LApplicationBase& application, int renderer);
    void ShowRendererFallback(LApplicationBase& application);
    void ApplyDebugSwitches();

    bool mHosted = true;
    RCPtr<LControlFactory> mControlFactory;
    RCPtr<LStringTable> mStringTable;
    std::unique_ptr<SplashThread> mSplash;
    bool mFirstInstance = true;
    bool mHandedOver = false;
    HWND mHostedParent = nullptr;
    WideString mHostedCommandLine;
    GdiplusStartupInput mGdiplusInput;
    ULONG_PTR mGdiplusToken = 0;
    bool mGdiplusStarted = false;
    LANGID mUserLanguage = 0;
    const WCHAR* mSplashImageName = nullptr;
    int mExitCode = ProgramEndedNormally;
    bool mSettingsLost = false;
    DebugSwitches mDebugSwitches;
    WideString mSkinSourceProblem;
};

template <class TApplication>
class MFCFrameworkApp : public MFCFrameworkAppBase
{
public:
    using MFCFrameworkAppBase::MFCFrameworkAppBase;

protected:
    RCPtr<LApplicationBase> CreateApplication(const WideString& commandLine, const ApplicationHost& host) override
    {
        return RCPtr<LApplicationBase>(new TApplication(GetControlFactory(), GetStringTable(), commandLine, host));
    }
    void ParseCommandLine(LApplicationBase& application, const WideString& commandLine) override
    {
        static_cast<TApplication&>(application).ParseCommandLine(commandLine);
    }
    WideString FindSkinSourceFolder() override
    {
        if constexpr (requires { TApplication::ReadSkinSourceFolder(); })
            return TApplication::ReadSkinSourceFolder();
        else
            return WideString();
    }
    WideString CheckSkinSource(LControlFactory& factory) override
    {
        if constexpr (requires { TApplication::CheckSkinSource(factory); })
            return TApplication::CheckSkinSource(factory);
        else
            return WideString();
    }
};

// The program's entry over the one program object: the phases, the clean-up and the exit code.
int MFCFrameworkWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);
} // namespace QV
