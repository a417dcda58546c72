/*
 * Connects the framework application to Windows: start-up and shutdown, the message loop, exit
 * requests, folders, the clock, fonts, cursors and window lookup. The host record decides between
 * two modes. A hosted application starts GDI+ itself and runs its first root window modally, while
 * a program of its own uses the MFC thread loop and quits by message. RunApplicationStartup raises
 * the timer resolution and subscribes to the exit request, ReleaseServices gives the resolution
 * back, and the destructor closes the settings before it shuts GDI+ down.
 */
#include "Device/ZEDidivuriv/Application/ApplicationBase/ApplicationBase.h"

#include "Device/ZEDidivuriv/Application/ShellConstants.h"
#include "Device/ZEDidivuriv/Application/Version.h"
#include "Device/ZEDidivuriv/Notification/NotificationQueue.h"
#include "Device/ZEDidivuriv/System/DebugStream.h"
#include "Device/ZEDidivuriv/Utilities/Storage/FixedErrorText.h"
#include "Device/ZEDidivuriv/Utilities/Storage/QVFile.h"
#include "Platform/Loader/Loader.h"
#include "Platform/Win32/Clock.h"
#include "Platform/Win32/Folders.h"
#include "Platform/Win32/Multimedia.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/MfcApp.h"
#include "Platform/Window/SystemParameters.h"

#include <cmath>
#include <string>

namespace QV
{
namespace
{
// Used both to subscribe in RunApplicationStartup and to recognise the request in
// ReceiveNotification, so the two cannot drift apart.
constexpr WCHAR ExitRequestID[] = u"NID_APP_EXIT_REQ";
constexpr WCHAR ResourceFolder[] = u"::";
// In milliseconds. Windows wants timeEndPeriod called with the same value as timeBeginPeriod.
constexpr UINT TimerResolution = 1;
constexpr WORD ApplicationIconId = 128;
constexpr LONG BoldWeight = 700;

// The values are separate bits and can be combined: bold and underlined is 1 + 4 = 5.
enum FontStyleBit : LONG
{
    FontBold = 1,
    FontItalic = 2,
    FontUnderline = 4,
    FontStrikeOut = 8,
};

struct SystemCursor
{
    const WCHAR* name;
    // The system's names are set up at program start in no fixed order with this table, so the
    // table keeps where they are and reads them when asked.
    const LPCWSTR* cursor;
};

// Searched in order; an id outside the table is the arrow.
constexpr SystemCursor SystemCursors[] = {
    {UI_CURSOR_ARROW, &IDC_ARROW},       {UI_CURSOR_IBEAM, &IDC_IBEAM},
    {UI_CURSOR_WAIT, &IDC_WAIT},         {UI_CURSOR_CROSS, &IDC_CROSS},
    {UI_CURSOR_UP_ARROW, &IDC_UPARROW},  {UI_CURSOR_SIZE_ALL, &IDC_SIZEALL},
    {UI_CURSOR_SIZE_NWSE, &IDC_SIZENWSE}, {UI_CURSOR_SIZE_NESW, &IDC_SIZENESW},
    {UI_CURSOR_SIZE_WE, &IDC_SIZEWE},    {UI_CURSOR_SIZE_NS, &IDC_SIZENS},
    {UI_CURSOR_NO_DROP, &IDC_NO},        {UI_CURSOR_HAND, &IDC_HAND},
    {UI_CURSOR_APP_STARTING, &IDC_APPSTARTING}, {UI_CURSOR_HELP, &IDC_HELP},
};

struct DataFolderEntry
{
    LONG id;
    int shellFolder;
    // The company and product sub-folders follow the shell folder.
    bool withSubFolders;
};

// Holds only the folders that come from the shell. GetFolder deals with the program and resource
// folders before it searches here.
constexpr DataFolderEntry ShellFolders[] = {
    {FolderMachineData, CSIDL_COMMON_APPDATA, true},
    {FolderUserData, CSIDL_LOCAL_APPDATA, true},
    {FolderDocuments, CSIDL_PERSONAL, false},
};

// The create flag makes a folder that does not exist yet. Failure is reported as an empty string,
// which DataFolder tests for.
WideString ShellFolderPath(int shellFolder)
{
    WCHAR path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, shellFolder | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path)))
        return WideString();
    return WideString(path);
}

WideString VersionText(const WCHAR* name)
{
    return Version(nullptr).GetString(name);
}
} // namespace

double AdvanceClock(double total, DWORD mark, DWORD now)
{
    // Unsigned subtraction survives the counter's wrap: from 0xFFFFFFF0 to 0x00000010 gives 32, so
    // 0.032 s is added. Read as signed, a reading 5 ms behind the mark takes off 0.005 s instead
    // of adding some 49 days. Two readings must therefore lie less than 2^31 ms, about 24.8 days,
    // apart.
    const auto step = static_cast<std::int32_t>(now - mark);
    return total + step / 1000.0;
}

LApplicationBase::LApplicationBase(const RCPtr<LControlFactory>& factory, const RCPtr<LStringTable>& builtinStrings,
                                   const WideString& commandLine, const ApplicationHost& host)
    : LFrameworkApp(factory, builtinStrings, commandLine.ToNarrow()), mSettings(new LIniFileManager()), mHost(host)
{
    // A program that runs itself starts GDI+ in its own start-up, before this object exists.
    if (mHost.hosted && mHost.gdiplusInput != nullptr && mHost.gdiplusToken != nullptr)
    {
        // Remembers whether this object owns the session, since the destructor shuts down only
        // what was started here. A failure is logged and construction goes on.
        mGdiplusStarted = GdiplusStartup(mHost.gdiplusToken, mHost.gdiplusInput, nullptr) == Ok;
        if (!mGdiplusStarted)
            DebugOutW() << u"GDI+ could not be started for the hosted application\n" << std::flush;
    }
    mClockMark = timeGetTime();
    mClockTotal = 0.0;
}

LApplicationBase::~LApplicationBase()
{
    // Every open settings document goes back to its file.
    if (mSettings && mSettings->CloseAll() != 0 && mHost.settingsLost != nullptr)
        *mHost.settingsLost = true;
    // The token is read through the host's pointer, so the host's storage has to outlive this
    // object.
    if (mGdiplusStarted)
    {
        GdiplusShutdown(*mHost.gdiplusToken);
        // The token names no session any more.
        *mHost.gdiplusToken = 0;
    }
    mSettings = nullptr;
}

void LApplicationBase::ReceiveNotification(const NotificationDistributorRCPtr& distributor,
                                           const ConstNotificationRCPtr& notification)
{
    if (!notification || GetIDText(notification->GetID()) != WideString(ExitRequestID))
    {
        LFrameworkApp::ReceiveNotification(distributor, notification);
        return;
    }
    // Either one can veto the exit, and the main control is not asked once the editor has refused.
    // After a veto the base class never sees the request.
    if (!CanCloseAppEditor() || !CanCloseMainControl())
        return;
    LFrameworkApp::ReceiveNotification(distributor, notification);
    if (mHost.hosted)
    {
        // The thread belongs to the host, so no quit message is posted; closing the first window
        // is what is asked for.
        if (LRootWindow* first = GetRootWindowCount() > 0 ? RootWindowAt(0) : nullptr)
            first->RequestClose(0);
        return;
    }
    CWinApp* app = AfxGetApp();
    if (app != nullptr && app->m_pMainWnd != nullptr && app->m_pMainWnd->m_hWnd != nullptr)
        PostMessageW(app->m_pMainWnd->m_hWnd, WM_CLOSE, 0, 0);
    // Windows hands out WM_QUIT only when no other posted message is waiting, so the WM_CLOSE
    // above is handled before the loop ends.
    PostQuitMessage(0);
}

WideString LApplicationBase::GetCompanyName() const
{
    return VersionText(u"CompanyName");
}

WideString LApplicationBase::GetProductName() const
{
    return VersionText(u"ProductName");
}

WideString LApplicationBase::GetProductVersion() const
{
    return VersionText(u"ProductVersion");
}

WideString LApplicationBase::JoinPath(const WideString& folder, const WideString& leaf)
{
    // A folder given in the host's form keeps it, so that a path never mixes the two separators.
    const std::u16string text(folder.GetBuffer(), static_cast<std::size_t>(folder.GetLength()));
    // Forward slashes are kept only if there is no backslash: "a/b" and "c" give "a/b/c", while
    // "C:/a\b" and a bare "a" are joined with a backslash. A folder that already ends in either
    // separator gets no second one.
    const bool host = text.find(u'/') != std::u16string::npos && text.find(u'\\') == std::u16string::npos;
    if (!text.empty() && (text.back() == u'/' || text.back() == u'\\'))
        return folder + leaf;
    return folder + WideString(host ? u"/" : u"\\") + leaf;
}

WideString LApplicationBase::DataFolder(int shellFolder, const WideString& leaf) const
{
    WideString folder = ShellFolderPath(shellFolder);
    // Joining onto an empty folder would give a path that starts with a backslash, at the root of
    // the current drive.
    if (folder.IsEmpty())
        return folder;
    // Company and product names come from version text and may hold characters that a folder name
    // cannot, so both are converted before they are joined.
    folder = JoinPath(JoinPath(folder, MakeValidFileName(GetCompanyName())), MakeValidFileName(leaf));
    CreateDirectoryPath(folder);
    return folder;
}

WideString LApplicationBase::GetFolder(LONG id)
{
    if (id == FolderProgram)
    {
        WCHAR path[MAX_PATH] = {};
        // A null module means the executable of the process, which for a hosted application is the
        // host's. "C:\Apps\x.exe" gives "C:\Apps", without a closing backslash; if the call fails,
        // the path stays empty and so does the result.
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        const std::u16string module(path);
        const std::size_t slash = module.rfind(u'\\');
        return slash == std::u16string::npos ? WideString() : WideString(module.substr(0, slash).c_str());
    }
    if (id == FolderResources)
        return WideString(ResourceFolder);
    for (const DataFolderEntry& entry : ShellFolders)
        if (entry.id == id)
            return entry.withSubFolders ? DataFolder(entry.shellFolder, GetProductName())
                                        : ShellFolderPath(entry.shellFolder);
    // Tools that read the logs look for this very text, place and all.
    ThrowOutOfRange(FixedPlaceErrorText(std::string(ErrorKind::OutOfRange) + " : Unknown Path ID.",
                                        "QV::MFCFrameworkApp<class LApplication>::GetFolder",
                                        "Device/ZEDidivuriv/Application/ApplicationBaseWin", 661)
                        .c_str());
}

// Although const, each call moves the clock on: it adds the time since the previous call and sets
// a new mark. Summing short steps lets the total run past the 49.7 days at which the system
// counter wraps.
double LApplicationBase::GetApplicationTime() const
{
    const DWORD now = timeGetTime();
    mClockTotal = AdvanceClock(mClockTotal, mClockMark, now);
    mClockMark = now;
    return mClockTotal;
}

double LApplicationBase::GetAppTime() const
{
    return GetApplicationTime();
}

// The raw counter, which wraps after about 49.7 days; compare two readings by unsigned
// subtraction.
DWORD LApplicationBase::GetMilliseconds() const
{
    return timeGetTime();
}

void LApplicationBase::GetLocalTime(LocalTimeFields& fields) const
{
    SYSTEMTIME time{};
    ::GetLocalTime(&time);
    // Filled by position, with the day of the week ahead of the day of the month, as in
    // SYSTEMTIME.
    fields = LocalTimeFields{time.wYear, time.wMonth, time.wDayOfWeek, time.wDay,
                             time.wHour, time.wMinute, time.wSecond, time.wMilliseconds};
}

// Gives origin and size, not two corners. The origin can be negative when a monitor stands to the
// left of or above the primary one.
RectL LApplicationBase::GetVirtualScreenRect() const
{
    return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
            GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

RectL LApplicationBase::GetWorkArea() const
{
    RectL work;
    GetWorkAreaRect(work.x, work.y, work.width, work.height);
    return work;
}

// Windows keeps a display count that this raises or lowers by one, and shows the cursor while it
// is zero or more. Each hide therefore needs its own show; the result is the new count.
LONG LApplicationBase::ShowSystemCursor(bool show)
{
    return ShowCursor(show ? TRUE : FALSE);
}

HICON LApplicationBase::GetApplicationIcon() const
{
    return LoadIconW(GetInstanceHandle(), MakeCursorName(ApplicationIconId));
}

// The executable's module, so GetApplicationIcon looks for its icon there even when the
// application is hosted.
HINSTANCE LApplicationBase::GetInstanceHandle() const
{
    return GetModuleHandleW(nullptr);
}

HCURSOR LApplicationBase::GetCursor(const WideString& name) const
{
    LPCWSTR cursor = IDC_ARROW;
    for (const SystemCursor& entry : SystemCursors)
        if (name == WideString(entry.name))
        {
            cursor = *entry.cursor;
            break;
        }
    // Without an instance this loads a shared system cursor, which the caller must not destroy.
    return LoadCursorW(nullptr, cursor);
}

HRESULT LApplicationBase::QueryDefaultFont(WideString& family, float& size, LONG& style)
{
    // Cleared first, so that a failed call leaves an empty family, size 0 and no style.
    family = WideString();
    size = 0;
    style = 0;
    int resolution = 0;
    // The stand-in gives the screen's context through the display driver rather than the null
    // window.
    if (const HDC screen = ::GetDC(nullptr))
    {
        resolution = GetDeviceCaps(screen, LOGPIXELSY);
        ::ReleaseDC(nullptr, screen);
    }
    else if (const HDC display = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr))
    {
        resolution = GetDeviceCaps(display, LOGPIXELSY);
        DeleteDC(display);
    }
    LOGFONTW font{};
    // The resolution is the divisor below and is still 0 if no screen context could be opened.
    if (!SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof font, &font, 0) || resolution <= 0)
        return E_FAIL;
    family = WideString(font.lfFaceName);
    // Pixels to points, at 72 points to the inch. The height is negative when it measures the
    // characters themselves, hence the absolute value: -12 at 96 dpi gives 12 * 72 / 96 = 9.
    size = static_cast<float>(std::abs(font.lfHeight) * 72) / static_cast<float>(resolution);
    style = (font.lfWeight >= BoldWeight ? FontBold : 0) | (font.lfItalic ? FontItalic : 0) |
            (font.lfUnderline ? FontUnderline : 0) | (font.lfStrikeOut ? FontStrikeOut : 0);
    return S_OK;
}

INT LApplicationBase::MessageBox(const WideString& text, const WideString& caption, UINT style)
{
    // Stays null until there is a main window, and the box then opens without an owner.
    HWND owner = nullptr;
    const CWinApp* app = AfxGetApp();
    if (app != nullptr && app->m_pMainWnd != nullptr)
        if (const RCPtr<LRootWindow> window = FindOwnerRootWindow())
            owner = window->GetWindowHandle();
    return MessageBoxW(owner, text.GetBuffer(), caption.GetBuffer(), style);
}

// Goes by the first root window, not by the handle that GetMainWindow uses. Null if there is no
// such window or it is not an OSWindow.
LRenderer* LApplicationBase::GetMainRenderer() const
{
    const OSWindow* window = GetRootWindowCount() > 0 ? OSWindowOf(RootWindowAt(0)) : nullptr;
    return window != nullptr ? window->GetRenderer().Get() : nullptr;
}

HRESULT LApplicationBase::RunApplicationStartup()
{
    // Recorded before anything can fail, so that ReleaseServices can undo it even after a failed
    // start-up.
    mTimerPeriodSet = timeBeginPeriod(TimerResolution) == TIMERR_NOERROR;
    if (FAILED(LFrameworkApp::RunApplicationStartup()))
        return E_FAIL;
    RegisterWithDistributor(NotificationDistributorRCPtr(LNotificationCenterManager::GetDefaultCenter()),
                            ExitRequestID, 0);
    // A binding the string table's "GHK" entries made stays.
    if (LGlobalHotKeyManager* hotKeys = GetHotKeyManager())
        BindApplicationExitKey(*hotKeys);
    return S_OK;
}

HRESULT LApplicationBase::ReleaseServices()
{
    LFrameworkApp::ReleaseServices();
    if (mTimerPeriodSet)
        timeEndPeriod(TimerResolution);
    // Cleared so that a second call does not end the period twice; Windows expects one end for
    // each begin.
    mTimerPeriodSet = false;
    return S_OK;
}

LONG LApplicationBase::RunMessageLoop()
{
    if (mHost.hosted)
    {
        LRootWindow* first = GetRootWindowCount() > 0 ? RootWindowAt(0) : nullptr;
        // Blocks until the modal run of the first window ends. Having no root window counts as
        // failure.
        return first != nullptr ? first->RunModal() : E_FAIL;
    }
    // The thread's own loop: the program object's Run is the whole program, not its loop.
    CWinApp* app = AfxGetApp();
    return app != nullptr ? app->CWinThread::Run() : E_FAIL;
}

OSWindow* LApplicationBase::GetMainWindow() const
{
    // The permanent map knows only windows that have a lasting CWnd object. For other handles it
    // gives null rather than a temporary wrapper, and the cast passes that null on.
    return mMainWindow != nullptr ? dynamic_cast<OSWindow*>(CWnd::FromHandlePermanent(mMainWindow)) : nullptr;
}

OSWindow* LApplicationBase::OSWindowOf(const IRootWindow* window)
{
    const HWND handle = window != nullptr ? window->GetWindowHandle() : nullptr;
    return handle != nullptr ? dynamic_cast<OSWindow*>(CWnd::FromHandlePermanent(handle)) : nullptr;
}

// The local reference ends on return, so the plain pointer is good only while something else holds
// the window. Null also when the window is of another type, which callers have to check.
LRootWindow* LApplicationBase::RootWindowAt(ULONG index) const
{
    const RCPtr<IRootWindow> window = GetRootWindow(index);
    return dynamic_cast<LRootWindow*>(window.Get());
}

// Prefers the active window and falls back to the first one; the result is null if there is
// neither.
RCPtr<LRootWindow> LApplicationBase::FindOwnerRootWindow() const
{
    if (RCPtr<LRootWindow> active = FindActiveLRootWindow())
        return active;
    return RCPtr<LRootWindow>(GetRootWindowCount() > 0 ? RootWindowAt(0) : nullptr);
}
} // namespace QV
