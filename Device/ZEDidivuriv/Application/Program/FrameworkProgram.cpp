/*
 * Takes the program from its start to its exit code: splash, framework objects, hand-over to a
 * copy already running, main window, main loop and release. MFCFrameworkWinMain calls
 * InitApplication, InitInstance and Run in that order, each only if the one before allowed it.
 * VerifyAt turns failed results into exceptions, which those three catch, report to the user and
 * record as ProgramStartupFailed. The application object sits in a process-wide slot, where OnIdle
 * and the failure path of Run find it. A hosted run loads its objects in InitInstance and puts its
 * window under the host's parent.
 */
#include "Device/ZEDidivuriv/Application/Program/FrameworkProgram.h"

#include "Device/ZEDidivuriv/Application/Program/SplashThread.h"
#include "Device/ZEDidivuriv/Application/Version.h"
#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"
#include "Device/ZEDidivuriv/Renderer/Font.h"
#include "Device/ZEDidivuriv/Renderer/Renderer.h"
#include "Device/ZEDidivuriv/System/DebugStream.h"
#include "Device/ZEDidivuriv/Utilities/Storage/FixedErrorText.h"
#include "Device/ZEDidivuriv/Utilities/Storage/QVFile.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Resources.h"
#include "Platform/Window/Instances.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace QV
{
namespace
{
constexpr WCHAR ResourceFolder[] = u"::";
constexpr WCHAR ImageResourceType[] = u"GDIPLUS";
constexpr WCHAR SplashImageName[] = u"Splash.png";
constexpr WCHAR MutexSuffix[] = u"Prevent";
constexpr WCHAR StartupErrorText[] = u"The application encountered problems during startup and will now close.";
constexpr WCHAR StartupErrorCaption[] = u"Error";
constexpr WCHAR StartupErrorKey[] = u"STARTUP_ERROR";
constexpr WCHAR StartupErrorCaptionKey[] = u"STARTUP_ERROR_CAPTION";
constexpr UINT ErrorIcon = 0x10;
constexpr UINT WarningIcon = 0x30;
constexpr WCHAR RendererFallbackText[] =
    u"The renderer chosen in the settings could not start on this machine. The panel draws with GDI+ "
    u"this time; the setting is kept.";
constexpr WCHAR SkinSourceProblemStart[] = u"The skin saved in ";
constexpr WCHAR SkinSourceProblemMiddle[] = u" could not be read, so the panel starts with its built-in skin.\n\n";
constexpr WCHAR SkinSourceProblemEnd[] =
    u"\n\nThe saved files are left as they are; the skin editor asks before it saves over them.";
constexpr LONG SplashEnd = 100;
constexpr LONG SplashSeconds = 8;

// Logs that have recorded these texts name the places by these words.
constexpr char FunctionPrefix[] = "QV::MFCFrameworkApp<class LApplication>::";
constexpr char SourcePath[] = "Device/ZEDidivuriv/Application/ApplicationBaseWin";
constexpr int InitApplicationLine = 169;
constexpr int InitInstanceLine = 261;
constexpr int HostedWindowLine = 358;
constexpr int MainWindowLine = 362;
constexpr int MainControlLine = 363;
constexpr int StartupLine = 381;

// Start-up results that end the start without a main window; nothing returns them yet.
constexpr HRESULT StartupWithoutWindow[] = {
    static_cast<HRESULT>(0x8000A000), static_cast<HRESULT>(0x8000A001), static_cast<HRESULT>(0x8000A002),
    static_cast<HRESULT>(0x8000A003), static_cast<HRESULT>(0x8000A010), static_cast<HRESULT>(0x8000A020),
};

void VerifyAt(HRESULT result, const char* function, int line)
{
    // Only negative values are failures, so a window index from CreateRootWindow passes just as
    // S_OK does.
    if (result >= 0)
        return;
    ThrowFailedResult(FixedPlaceErrorText(std::string(ErrorKind::FailedResult) + " : " + ResultToString(result),
                                          std::string(FunctionPrefix) + function, SourcePath, line));
}

// The listed codes are negative like any failure, so callers must ask here before they hand a
// result to VerifyAt, which would throw for them.
bool EndsWithoutWindow(HRESULT result)
{
    for (const HRESULT code : StartupWithoutWindow)
        if (code == result)
            return true;
    return false;
}

// Null until RunApplication fills it, and emptied again when the run ends or fails. It is returned
// by reference so that callers can replace the pointer itself.
RCPtr<LApplicationBase>& ProcessApplication()
{
    static RCPtr<LApplicationBase> application;
    return application;
}

// Why the user's skin folder is no folder to read: what stands at its name, when anything does.
WideString FolderProblem(const WideString& folder)
{
    if (FileExists(folder))
        return WideString(u"It is a file, not a folder.");
    // The error code belongs to the attributes call, so it is read only when that call has just
    // failed; && keeps this order.
    if (GetFileAttributesW(folder.GetBuffer()) == INVALID_FILE_ATTRIBUTES &&
        GetLastError() == ERROR_CANT_RESOLVE_FILENAME)
        return WideString(u"It is a link in a loop of links, which leads to no folder.");
    return WideString(u"The folder could not be found.");
}

// "::Splash.png" is the resource SPLASH_PNG.
WideString ResourceName(const WideString& name)
{
    std::u16string text(name.ToUpper().GetBuffer());
    for (char16_t& c : text)
        if (c == u'.' || c == u' ')
            c = u'_';
    return WideString(text.c_str());
}
} // namespace

MFCFrameworkAppBase::MFCFrameworkAppBase(LPCWSTR profileName) : CWinApp(profileName) {}

MFCFrameworkAppBase::~MFCFrameworkAppBase()
{
    mSplash.reset();
    mStringTable = nullptr;
    mControlFactory = nullptr;
}

const RCPtr<LApplicationBase>& MFCFrameworkAppBase::GetApplication()
{
    return ProcessApplication();
}

// Both InitApplication and InitInstance load through here, so they pass the function name and line
// that an error text should give as its place.
void MFCFrameworkAppBase::LoadFrameworkObjects(const char* function, int line)
{
    const WideString product = Version(nullptr).GetString(u"ProductName");
    mSkinSourceProblem = WideString();
    // The skin the user saved is the one the program starts with; one that cannot be read leaves
    // the start to the resources, and the folder as it is.
    const WideString root = FindSkinSourceFolder();
    // An empty result means success, with mControlFactory already set; any other text is the
    // reason to fall back on the resources and is told to the user later.
    if (!root.IsEmpty())
        mSkinSourceProblem = LoadSkinSource(product, root);
    if (root.IsEmpty() || !mSkinSourceProblem.IsEmpty())
    {
        // The resources are the last source: a failure here throws and ends the start.
        mControlFactory = LControlFactory::Create(product, WideString());
        VerifyAt(mControlFactory->LoadApplicationDescriptor(WideString(ResourceFolder), mUserLanguage), function,
                 line);
    }
    // The one built-in table, in English whatever the user's language.
    mStringTable = LControlFactory::InitBuiltinStrings();
}

// Works on a local factory and stores it in mControlFactory only after the checks have passed, so
// a failed read leaves the member as it was. Returns an empty text on success, otherwise the
// problem in words for the user.
WideString MFCFrameworkAppBase::LoadSkinSource(const WideString& product, const WideString& root)
{
    if (!DirectoryExists(root))
        return FolderProblem(root);
    const RCPtr<LControlFactory> factory = LControlFactory::Create(product, root);
    const HRESULT loaded = factory->LoadApplicationDescriptor(WideString(ResourceFolder), mUserLanguage);
    const SkinReadProblem problem = factory->GetLoadProblem();
    // A document the load did without (a skin file, a control skin file) is as much a loss as
    // the descriptor itself: the skin read would not be the one saved.
    if (problem.IsSet())
    {
        std::u16string file = problem.path.GetBuffer();
        const std::u16string inRoot = std::u16string(root.GetBuffer()) + u"\\";
        // With the root "C:\Skin", the path "C:\Skin\a\b.json" becomes "a\b.json". The size test
        // makes sure that something is left after the cut, and a path outside the root stays
        // whole.
        if (file.size() > inRoot.size() && file.compare(0, inRoot.size(), inRoot) == 0)
            file = file.substr(inRoot.size());
        // Named in the form of the folder the user knows.
        if (std::u16string_view(root.GetBuffer()).find(u'\\') == std::u16string_view::npos)
            std::replace(file.begin(), file.end(), u'\\', u'/');
        // The reader's own kind of error means nothing to the user.
        std::string reason = problem.reason;
        // rfind with position 0 tests only the start of the text. "[json.exception.x] bad value"
        // becomes "bad value", the 2 skipping the bracket and the space.
        if (reason.rfind("[json.exception.", 0) == 0 && reason.find("] ") != std::string::npos)
            reason = reason.substr(reason.find("] ") + 2);
        return WideString(file.c_str()) + WideString(u": ") + WideString(reason.c_str()) + WideString(u".");
    }
    // Reached when no document reported a problem of its own. A load that did not come from JSON
    // storage, or that left no descriptor, still does not count as the saved skin.
    if (FAILED(loaded) || factory->GetStorageKind() != StorageJson || !factory->GetApplicationDescriptor())
        return WideString(u"The skin could not be read.");
    if (const WideString lacking = CheckSkinSource(*factory); !lacking.IsEmpty())
        return lacking;
    mControlFactory = factory;
    return WideString();
}

// Called once the main window is up and the splash is closed. The reason goes to the debug stream
// as well as to the message box.
void MFCFrameworkAppBase::TellSkinSourceProblem(LApplicationBase& application)
{
    if (mSkinSourceProblem.IsEmpty())
        return;
    DebugOutW() << u"The saved skin was not read: " << mSkinSourceProblem.GetBuffer() << u"\n" << std::flush;
    const WideString text = WideString(SkinSourceProblemStart) + FindSkinSourceFolder() +
                            WideString(SkinSourceProblemMiddle) + mSkinSourceProblem +
                            WideString(SkinSourceProblemEnd);
    application.MessageBox(text, application.GetProductName(), MB_OK | MB_ICONWARNING);
}

BOOL MFCFrameworkAppBase::InitApplication()
{
    CWinApp::InitApplication();
    try
    {
        mHosted = false;
        // GDI+ has to run before GDI+ objects can be made, so this comes ahead of the splash image
        // and the framework objects. The flag also tells ReleaseFrameworkObjects whether there is
        // something to shut down.
        mGdiplusStarted = GdiplusStartup(&mGdiplusToken, &mGdiplusInput, nullptr) == Ok;
        if (!mGdiplusStarted)
            VerifyAt(E_FAIL, "InitApplication", InitApplicationLine);
        StartSplash();
        LoadFrameworkObjects("InitApplication", InitApplicationLine);

        // The name needs no descriptor, but a second copy still loads one before it asks: the
        // order the program has always had.
        const WideString className(LApplicationBase::GetWindowClassNameText());
        const WideString mutexName = className + WideString(MutexSuffix);
        const HANDLE mutex = CreateMutexW(nullptr, TRUE, mutexName.GetBuffer());
        // Has to follow CreateMutexW directly: for an existing name the call still returns a
        // handle, and only the last error tells the two cases apart.
        mFirstInstance = GetLastError() != ERROR_ALREADY_EXISTS;
        // The name marks the first copy, not the ownership, so the mutex is released while its
        // handle stays open. A named mutex exists only as long as a handle to it does; closing
        // this one would make a later copy believe it is the first.
        if (mutex != nullptr)
            ReleaseMutex(mutex);
        if (mFirstInstance)
            return TRUE;
        // FALSE ends this copy without an error, since the exit code is left alone. When the first
        // copy has no window to be found, this one carries on as a normal start.
        mHandedOver = HandOverToFirstInstance();
        return mHandedOver ? FALSE : TRUE;
    }
    catch (...)
    {
        // The splash goes first, so that it does not stand over the error message.
        CloseSplash();
        ShowStartupError();
        mExitCode = ProgramStartupFailed;
        return FALSE;
    }
}

// Finds the first copy's window by its class, brings it forward and sends it this copy's command
// line. Returns false only when there is no such window; an empty command line is not sent but
// still counts as handed over.
bool MFCFrameworkAppBase::HandOverToFirstInstance()
{
    const HWND first = FindWindowW(LApplicationBase::GetWindowClassNameText(), nullptr);
    if (first == nullptr)
        return false;
    const HWND popup = GetLastActivePopup(first);
    BringWindowToTop(first);
    if (IsIconic(first))
        ShowWindow(first, SW_RESTORE);
    // GetLastActivePopup gives the window itself when it owns no popup, so only a different window
    // is raised. It is raised after the main window so that an open dialog ends up on top.
    if (popup != nullptr && popup != first)
        BringWindowToTop(popup);
    const NarrowString text = WideString(GetCommandLineW()).ToNarrow();
    if (text.GetLength() > 0)
    {
        std::string bytes(text.GetBuffer(), static_cast<std::size_t>(text.GetLength()));
        // The size includes the terminating null: a text of 5 bytes is sent as 6.
        COPYDATASTRUCT data{ForwardedCommandLineCode, static_cast<DWORD>(bytes.size() + 1), bytes.data()};
        // SendMessageW returns only after the receiver has handled the message, so the local
        // buffer outlives its use; a posted message would refer to freed memory.
        SendMessageW(first, WM_COPYDATA, ForwardedCommandLineCode, reinterpret_cast<LPARAM>(&data));
    }
    return true;
}

void MFCFrameworkAppBase::ShowStartupError()
{
    WideString text(StartupErrorText);
    WideString caption(StartupErrorCaption);
    // A start can fail before the string table exists, so the constants are filled in first.
    // Lookup replaces them only where it finds the key.
    if (mStringTable)
    {
        mStringTable->Lookup(WideString(StartupErrorKey), text);
        mStringTable->Lookup(WideString(StartupErrorCaptionKey), caption);
    }
    MessageBoxW(nullptr, text.GetBuffer(), caption.GetBuffer(), ErrorIcon);
}

void MFCFrameworkAppBase::ApplyDebugSwitches()
{
    mDebugSwitches = ParseDebugSwitches(WideString(GetCommandLineW()));
    // The parser sets the console flag or a port, not both. An empty host is passed on as null.
    if (mDebugSwitches.console)
        OpenDebugConsole();
    else if (mDebugSwitches.port != 0)
        SetDebugDatagramDestination(mDebugSwitches.host.empty() ? nullptr : mDebugSwitches.host.c_str(),
                                    mDebugSwitches.port);
}

BOOL MFCFrameworkAppBase::InitInstance()
{
    InitCommonControls();
    try
    {
        // A hosted start ends after loading its objects: the debug switches, OLE and the registry
        // key are set up only for a program of its own.
        if (mHosted)
        {
            LoadFrameworkObjects("InitInstance", InitInstanceLine);
            if (m_hInstance == nullptr)
                m_hInstance = GetModuleHandleW(nullptr);
            return TRUE;
        }
        ApplyDebugSwitches();
        // AfxOleInit reports failure by its result instead of an exception, so the steps of the
        // handler below are repeated here.
        if (!AfxOleInit())
        {
            ShowStartupError();
            mExitCode = ProgramStartupFailed;
            return FALSE;
        }
        const WideString company = Version(nullptr).GetString(u"CompanyName");
        // From here on MFC keeps the profile settings in the registry under this company name
        // instead of in an INI file, so it comes before Run creates the application.
        SetRegistryKey(company.GetBuffer());
        return TRUE;
    }
    catch (...)
    {
        ShowStartupError();
        mExitCode = ProgramStartupFailed;
        return FALSE;
    }
}

int MFCFrameworkAppBase::RunApplication()
{
    const WideString commandLine = mHosted ? mHostedCommandLine : WideString(GetCommandLineW());
    // The host record points into this object, so these members have to outlive the application.
    // mSettingsLost is its way to report back, and is read after the application has been let go.
    const ApplicationHost host{mHosted, &mGdiplusInput, &mGdiplusToken, mUserLanguage, &mSettingsLost};
    RCPtr<LApplicationBase> application = CreateApplication(commandLine, host);
    // Filled before the start-up runs, so that the handler in Run can still release the services
    // if a step below throws.
    ProcessApplication() = application;
    // The stored skin is of the folder that was not read: this run's skin switches do not name it.
    application->HoldStoredSkin(!mSkinSourceProblem.IsEmpty());
    ParseCommandLine(*application,
                     WideString(static_cast<const LFrameworkApp&>(*application).GetApplicationName()));
    const HRESULT started = application->RunApplicationStartup();
    // The codes for a start without a window are negative too and must be let through, or VerifyAt
    // would throw for them.
    if (started < 0 && !EndsWithoutWindow(started))
        VerifyAt(started, "Run", StartupLine);
    if (!EndsWithoutWindow(started))
        application->ProcessCommandLine(commandLine);
    if (EndsWithoutWindow(started))
    {
        if (!mHosted)
        {
            CloseSplash();
            // Without a main window the plain MFC loop runs instead of RunMainLoop. A hosted run
            // skips this and goes straight on to the release.
            CWinThread::Run();
        }
    }
    else if (!mHosted)
    {
        // Later copies find this window and hand their command line to it.
        window::OfferWindowClass(LApplicationBase::GetWindowClassNameText());
        int renderer = static_cast<int>(application->GetRendererType());
        // A renderer the machine cannot run would stop every start while the setting stays: this
        // run draws with GDI+, and the user's setting is kept for a machine that can.
        if (renderer != RendererTypeGdiPlus && !RendererStarts(*application, renderer))
        {
            ShowRendererFallback(*application);
            renderer = RendererTypeGdiPlus;
        }
        // The splash stays until the main window is shown, and the message about the skin waits
        // for both, so it appears with the window in place and the splash gone.
        ShowMainWindow(*application, renderer);
        CloseSplash();
        TellSkinSourceProblem(*application);
    }
    else
    {
        const LONG index = application->CreateRootWindow(RCPtr<LControl>(), false, true, true, false, mHostedParent,
                                                         application->GetMainControlName());
        VerifyAt(index, "Run", HostedWindowLine);
    }
    if (!EndsWithoutWindow(started))
        application->RunMainLoop();
    // The services go first, while the application is still in the slot, then the slot's reference
    // and the local one. The settings flag is tested only after that.
    application->ReleaseServices();
    ProcessApplication() = nullptr;
    application = nullptr;
    // The application's end wrote the settings back; changes that could not be written are lost
    // and the process says so.
    if (mSettingsLost && mExitCode == ProgramEndedNormally)
        mExitCode = ProgramSettingsNotSaved;
    mSplash.reset();
    // MFCFrameworkWinMain does not use this value; the process returns GetExitCode().
    return 1;
}

void MFCFrameworkAppBase::ShowMainWindow(LApplicationBase& application, int renderer)
{
    VerifyAt(application.CreateMainWindow(renderer), "Run", MainWindowLine);
    const RCPtr<IRootWindow> first = application.GetRootWindow(0);
    auto* root = dynamic_cast<LRootWindow*>(first.Get());
    // With no first window, or one that is no LRootWindow, the cast gives null and E_FAIL makes
    // VerifyAt throw.
    VerifyAt(root != nullptr ? root->CreateRootControl(application.GetMainControlName()) : E_FAIL, "Run",
             MainControlLine);
    if (m_pMainWnd != nullptr && m_pMainWnd->m_hWnd != nullptr)
    {
        // Shown only after the root control has been made, so the first paint already has content
        // to draw.
        ShowWindow(m_pMainWnd->m_hWnd, SW_SHOW);
        UpdateWindow(m_pMainWnd->m_hWnd);
    }
}

// Tries the renderer out on a window that is never shown. A null renderer, a measured height of 0
// and an exception all count as not started, and so does a probe window that could not be made.
bool MFCFrameworkAppBase::RendererStarts(LApplicationBase& application, int renderer)
{
    // On a window of its own, as the main window would have it: made, and its text measured in
    // the system's font, which every skin falls back on.
    const HWND probe = CreateWindowExW(0, u"STATIC", nullptr, 0, 0, 0, 16, 16, nullptr, nullptr, nullptr, nullptr);
    if (probe == nullptr)
        return false;
    bool started = false;
    try
    {
        const RCPtr<LRenderer> made = LRenderer::Create(renderer, probe);
        WideString family;
        float size = 0.0f;
        LONG style = 0;
        application.GetDefaultFont(family, size, style);
        RectF bounds{};
        started = made && made->MeasureString(bounds, WideString(u"Ag"), LFont::GetFont(family, size, style), 0, 2)
                                  .height > 0.0f;
    }
    catch (...)
    {
        started = false;
    }
    // The renderer's pointer is local to the try block, so this reference is gone before the
    // window it was made for is destroyed.
    DestroyWindow(probe);
    return started;
}

void MFCFrameworkAppBase::DiscardMainWindow()
{
    // The main window goes as a close takes it: the window, then its object.
    if (CWnd* main = std::exchange(m_pMainWnd, nullptr))
    {
        // The member is already null here, so code that runs during the destruction does not find
        // the dying window through it.
        main->DestroyWindow();
        main->DeleteAfterDispatch();
    }
}

void MFCFrameworkAppBase::ShowRendererFallback(LApplicationBase& application)
{
    DebugOutW() << u"The renderer could not start; GDI+ draws instead\n" << std::flush;
    const WideString caption = application.GetProductName();
    // No owner is given, because the main window is created only after this message.
    MessageBoxW(nullptr, RendererFallbackText, caption.GetBuffer(), WarningIcon);
}

// Runs the application and turns an exception from any step into a reported failure. The return
// value is 1 either way; the outcome is in mExitCode.
int MFCFrameworkAppBase::Run()
{
    try
    {
        return RunApplication();
    }
    catch (...)
    {
        // Nothing above catches a failed start-up: it is reported, and the process ends with
        // its services released and a code that says it failed.
        CloseSplash();
        ShowStartupError();
        mExitCode = ProgramStartupFailed;
        DiscardMainWindow();
        // The local reference keeps the application alive while the slot is emptied, so OnIdle
        // finds nothing to call during the release.
        RCPtr<LApplicationBase> application = ProcessApplication();
        ProcessApplication() = nullptr;
        if (application)
        {
            // An exception that left this handler would escape Run and skip the release in
            // MFCFrameworkWinMain, so it is only logged.
            try
            {
                application->ReleaseServices();
            }
            catch (...)
            {
                DebugOutW() << u"The services could not all be released after a failed start\n" << std::flush;
            }
        }
        application = nullptr;
        return 1;
    }
}

// MFC counts idle calls from 0 after each message. The application learns whether this is the
// first, and may ask for more at counts 0 and 1; at 2 the answer is FALSE even if it has more to
// do, and the loop waits for messages.
BOOL MFCFrameworkAppBase::OnIdle(LONG count)
{
    const RCPtr<LApplicationBase>& application = ProcessApplication();
    if (!application || application->IsExitRequested())
        return FALSE;
    const bool more = application->OnIdle(count == 0);
    return more && count < 2 ? TRUE : FALSE;
}

int MFCFrameworkAppBase::ExitInstance()
{
    // A hosted run releases its objects here; the program's own run does so at the end of
    // MFCFrameworkWinMain.
    if (mHosted)
        ReleaseFrameworkObjects();
    return 1;
}

// Can be called again without effect, since the pointers are null and the GDI+ flag is false after
// the first time. The factory and the strings are let go before GDI+ shuts down, and a hosted run
// leaves GDI+ alone.
void MFCFrameworkAppBase::ReleaseFrameworkObjects()
{
    mControlFactory = nullptr;
    mStringTable = nullptr;
    if (!mHosted && mGdiplusStarted)
        GdiplusShutdown(mGdiplusToken);
    mGdiplusStarted = false;
}

// An empty path means no splash: either no image name was set or the module holds no resource for
// it. The resource is looked up here so that StartSplash does not load an image that is not there.
WideString MFCFrameworkAppBase::GetSplashPath()
{
    if (mSplashImageName == nullptr || *mSplashImageName == 0)
        return WideString();
    const WideString name(mSplashImageName);
    const WideString path = WideString(ResourceFolder) + name;
    if (FindResourceW(m_hInstance, ResourceName(name).GetBuffer(), ImageResourceType) == nullptr)
        return WideString();
    return path;
}

void MFCFrameworkAppBase::StartSplash()
{
    const WideString path = GetSplashPath();
    if (path.IsEmpty())
        return;
    RCPtr<LBitmap> image(new LBitmap(path, path));
    if (mSplash)
        return;
    mSplash = std::make_unique<SplashThread>();
    mSplash->SetImage(image);
    mSplash->Start();
    // The bar follows the clock rather than the real work: from 0 to 100 in 8 seconds. CloseSplash
    // sets it to 100 if the start is done earlier.
    mSplash->AnimateProgress(0, SplashEnd, SplashSeconds);
}

void MFCFrameworkAppBase::CloseSplash()
{
    // Error paths call this without knowing whether a splash was shown or already closed, so a
    // missing one is no error.
    if (!mSplash)
        return;
    mSplash->SetProgress(SplashEnd);
    mSplash.reset();
}

int MFCFrameworkWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand)
{
    // AfxGetApp gives the application object that registered itself with MFC when constructed, so
    // one must exist before this function runs. Null or another kind of object ends the process as
    // a failed start.
    auto* program = dynamic_cast<MFCFrameworkAppBase*>(AfxGetApp());
    if (program == nullptr)
        return ProgramStartupFailed;
    if (!AfxWinInit(instance, previous, commandLine, showCommand))
    {
        program->ReleaseFrameworkObjects();
        AfxWinTerm();
        return ProgramStartupFailed;
    }
    program->m_hInstance = instance != nullptr ? instance : GetModuleHandleW(nullptr);
    // The language is the low 16 bits of the locale: 0x00010407 gives 0x0407. It and the image
    // name must be set before InitApplication, which loads the descriptor and starts the splash
    // with them.
    program->SetUserLanguage(static_cast<LANGID>(GetUserDefaultLCID() & 0xFFFF));
    program->SetSplashImageName(SplashImageName);
    // FALSE can mean a failure or a hand-over to the first copy; the exit code returned at the end
    // tells which.
    if (program->InitApplication())
    {
        if (program->InitInstance())
            program->Run();
        else
        {
            // A failed InitInstance skips Run and its handler, so a main window that already
            // exists is taken down here.
            if (CWnd* main = std::exchange(program->m_pMainWnd, nullptr))
            {
                main->DestroyWindow();
                main->DeleteAfterDispatch();
            }
            program->ExitInstance();
        }
    }
    // Reached by success, failure and hand-over alike. After Run the application's own references
    // are already gone, so GDI+ shuts down behind its users.
    program->ReleaseFrameworkObjects();
    AfxWinTerm();
    return program->GetExitCode();
}
} // namespace QV
