/*
 * Shows a picture with a progress bar in a window run by its own thread, so the bar can advance
 * while the owning thread is busy. The owner sets an image, starts the thread and waits for its
 * ready event, then posts progress messages to the thread's queue. The thread's loop turns these
 * into timer changes and messages to the splash window, whose procedure makes and moves the bar.
 * Both sides hold one shared record, and its atomics carry the window handles and tick count back
 * to the owner. The image has to be set before the start, and destruction asks the thread to quit
 * and waits for it.
 */
#include "Device/ZEDidivuriv/Application/Program/SplashThread.h"

#include "Platform/Gdiplus/Gdiplus.h"
#include "Platform/Win32/Debug.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/Resources.h"
#include "Platform/Win32/Synchronization.h"
#include "Platform/Win32/Threads.h"
#include "Platform/Window/CommonControls.h"
#include "Platform/Window/LayeredWindows.h"
#include "Platform/Window/SystemParameters.h"

namespace QV
{
namespace
{
constexpr WCHAR SplashClassName[] = u"SplashWnd";
constexpr UINT_PTR AnimationTimer = 10;
constexpr UINT AnimationPeriod = 250;
// 1000 / 250 gives 4 ticks a second.
constexpr LONG TicksPerSecond = 1000 / AnimationPeriod;
constexpr DWORD ReadyWait = 5000;
constexpr ARGB OpaqueBlack = 0xFF000000;
constexpr LONG BarRise = 20;
constexpr LONG BarHeight = 16;
// The bar is this fraction of the picture's width in from each side.
constexpr LONG BarInsetDivisor = 25;
// Upper end of the bar's range, not a screen coordinate: positions run from 0 to 100.
constexpr LONG BarTop = 100;
} // namespace

// What the splash thread uses: the user-interface thread fills it before the thread starts and
// afterwards only reads the atomics; the thread keeps a share of it while it runs.
struct SplashThread::Record
{
    // Set before the thread starts; the thread drops it once the picture is copied into the
    // bitmap.
    RCPtr<LBitmap> image;
    // Set by the owner before it posts WM_QUIT, so that a thread not yet in its loop ends there.
    std::atomic<bool> quit{false};
    // Null until the thread has made the window, and null again once the thread is closing it.
    std::atomic<HWND> window{nullptr};
    std::atomic<HWND> bar{nullptr};
    std::atomic<LONG> remainingTicks{0};
    // The thread's own from here on.
    RECT rect{0, 0, 0, 0};
    // Has to outlive the drawing in WM_CREATE; the thread deletes it on its way out.
    HBITMAP bitmap = nullptr;
};

namespace
{
LONG Width(const RECT& r)
{
    return r.right - r.left;
}

// Makes the bar on first use, then sets its position.
void SetBar(SplashThread::Record& record, HWND splash, WPARAM position)
{
    HWND bar = record.bar.load();
    if (bar == nullptr || !window::IsWindow(bar))
    {
        // For a picture 500 wide, d is 20 and the bar is 460 wide. It starts 20 above the
        // picture's bottom edge and is 16 high, which leaves 4 below it.
        const LONG w = Width(record.rect);
        const LONG d = w / BarInsetDivisor;
        bar = CreateWindowExW(0, PROGRESS_CLASSW, u"", WS_POPUP | WS_VISIBLE, record.rect.left + d,
                              record.rect.bottom - BarRise, w - 2 * d, BarHeight, splash, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
        record.bar = bar;
        // PBM_SETRANGE takes the minimum in the low word and the maximum in the high word, so this
        // sets 0 to 100.
        SendMessageW(bar, PBM_SETRANGE, 0, static_cast<LPARAM>(BarTop) << 16);
    }
    SendMessageW(bar, PBM_SETPOS, position, 0);
}

void ShowPicture(HWND splash, HBITMAP picture)
{
    BITMAP size{};
    GetObjectW(picture, sizeof size, &size);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    // Centres the picture in the primary monitor's work area: with a work area 1920 wide and a
    // picture 600 wide, left is 660. The thread works out the same place for the record's
    // rectangle, from which the bar is placed, so the two calculations have to agree.
    POINT destination{work.left + (work.right - work.left - size.bmWidth) / 2,
                      work.top + (work.bottom - work.top - size.bmHeight) / 2};
    SIZE extent{size.bmWidth, size.bmHeight};
    POINT origin{0, 0};
    const HDC screen = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    const HGDIOBJ old = SelectObject(memory, picture);
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    if (!UpdateLayeredWindow(splash, screen, &destination, &extent, memory, &origin, 0, &blend, ULW_ALPHA))
        OutputDebugStringW(u"Unable to UpdateLayeredWindow\n");
    // The bitmap has to leave the device context before the context goes, because GDI does not
    // delete a bitmap that is still selected and the thread deletes this one later.
    if (old != nullptr)
        SelectObject(memory, old);
    DeleteDC(memory);
    DeleteDC(screen);
}

LRESULT SplashWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE)
    {
        // The record comes with the creation, before the window's user data is set.
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        if (const auto* record = static_cast<const SplashThread::Record*>(create->lpCreateParams))
            ShowPicture(window, record->bitmap);
        return DefWindowProcW(window, message, wParam, lParam);
    }
    // Messages sent during creation arrive before the thread stores the record here, so they get
    // the default handling.
    auto* record = reinterpret_cast<SplashThread::Record*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (record == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message)
    {
    case WM_PAINT:
        // The picture was handed to the system by UpdateLayeredWindow, so nothing is drawn here.
        // Without the validation WM_PAINT would keep coming back.
        ValidateRect(window, nullptr);
        return 0;
    case SplashSetProgress:
        SetBar(*record, window, wParam);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

bool RegisterSplashClass()
{
    WNDCLASSEXW splash{};
    splash.cbSize = sizeof splash;
    splash.style = CS_HREDRAW | CS_VREDRAW;
    splash.lpfnWndProc = SplashWndProc;
    splash.hInstance = GetModuleHandleW(nullptr);
    splash.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    splash.hIconSm = splash.hIcon;
    splash.hCursor = LoadCursorW(nullptr, IDC_APPSTARTING);
    splash.hbrBackground = GetStockObject(BLACK_BRUSH);
    splash.lpszClassName = SplashClassName;
    // A splash shown earlier in the process left the class behind.
    return RegisterClassExW(&splash) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The thread's commands; false for what goes the usual way.
void HandleCommand(SplashThread::Record& record, HWND splash, const MSG& message)
{
    switch (message.message)
    {
    case SplashSetProgress:
        // A fixed position ends a running animation; otherwise its next tick would move the bar on
        // from there.
        KillTimer(splash, AnimationTimer);
        record.remainingTicks = 0;
        SendMessageW(splash, SplashSetProgress, message.wParam, message.lParam);
        break;
    case SplashAnimateProgress: {
        const LONG start = static_cast<LONG>(message.wParam & 0xFFFF);
        const LONG end = static_cast<LONG>((message.wParam >> 16) & 0xFFFF);
        // The owner never posts less than a second; anything else still divides safely.
        const LONG seconds = message.lParam > 0 ? static_cast<LONG>(message.lParam) : 1;
        // From 0 to 100 in 5 seconds makes 20 ticks with a step of 5.
        const LONG ticks = seconds * TicksPerSecond;
        // Has to come before the step is set: the send runs the window procedure at once, and that
        // makes the bar if there is none yet.
        SendMessageW(splash, SplashSetProgress, static_cast<WPARAM>(start), 0);
        SendMessageW(record.bar.load(), PBM_SETSTEP, static_cast<WPARAM>((end - start) / ticks), 0);
        // Setting a timer with the same number replaces the old one, so a new animation takes over
        // from one still running.
        SetTimer(splash, AnimationTimer, AnimationPeriod, nullptr);
        record.remainingTicks = ticks;
        break;
    }
    case WM_TIMER:
        if (message.hwnd != splash || message.wParam != AnimationTimer)
            break;
        SendMessageW(record.bar.load(), PBM_STEPIT, 0, 0);
        if (--record.remainingTicks <= 0)
        {
            KillTimer(splash, AnimationTimer);
            record.remainingTicks = 0;
        }
        break;
    default:
        break;
    }
}

// Handed from Start to the new thread, which frees it. The event handle stays the owner's to
// close.
struct ThreadStart
{
    std::shared_ptr<SplashThread::Record> record;
    HANDLE ready;
};

DWORD SplashThreadProc(LPVOID parameter)
{
    const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
    // This share keeps the record alive until the thread returns, so the raw pointer kept in the
    // window's user data stays valid as long as the window.
    const std::shared_ptr<SplashThread::Record> held = start->record;
    SplashThread::Record& record = *held;
    GpBitmap* image = record.image ? record.image->GetSourceImage() : nullptr;
    if (image == nullptr)
        return 0;
    if (!RegisterSplashClass())
    {
        OutputDebugStringW(u"Unable to register class SplashWnd\n");
        return 0;
    }
    UINT width = 0;
    UINT height = 0;
    GdipGetImageWidth(image, &width);
    GdipGetImageHeight(image, &height);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const LONG w = static_cast<LONG>(width);
    const LONG h = static_cast<LONG>(height);
    record.rect.left = (work.left + work.right - w) / 2;
    record.rect.top = (work.top + work.bottom - h) / 2;
    record.rect.right = record.rect.left + w;
    record.rect.bottom = record.rect.top + h;
    GdipCreateHBITMAPFromBitmap(image, &record.bitmap, OpaqueBlack);
    // The picture is the bitmap's from here; the image goes back to whoever else holds it.
    record.image = nullptr;

    const HWND splash = CreateWindowExW(WS_EX_LAYERED, SplashClassName, u"", WS_POPUP | WS_CLIPCHILDREN,
                                        record.rect.left, record.rect.top, w, h, nullptr, nullptr,
                                        GetModuleHandleW(nullptr), &record);
    record.window = splash;
    if (splash == nullptr)
    {
        OutputDebugStringW(u"Unable to create SplashWnd\n");
        if (record.bitmap != nullptr)
            DeleteObject(record.bitmap);
        record.bitmap = nullptr;
        return 0;
    }
    SetWindowLongPtrW(splash, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&record));
    // Shows the window without taking the activation from another one.
    ShowWindow(splash, SW_SHOWNOACTIVATE);
    MSG message{};
    // The queue exists before anyone is told to post to it.
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    SetEvent(start->ready);

    // A WM_QUIT posted before the queue existed is lost, but the flag was set before that post, so
    // it is seen here and the loop is skipped.
    if (!record.quit)
        for (BOOL got; (got = GetMessageW(&message, nullptr, 0, 0)) != 0;)
        {
            if (got == -1)
                continue;
            // Messages posted to the thread carry no window, so DispatchMessageW would deliver
            // them nowhere; they have to be handled here first.
            HandleCommand(record, splash, message);
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }

    // A window can be destroyed only by the thread that made it, so both go here. Each handle is
    // cleared before its window is destroyed, so the getters stop returning it.
    if (const HWND bar = record.bar.exchange(nullptr))
        DestroyWindow(bar);
    record.window = nullptr;
    DestroyWindow(splash);
    if (record.bitmap != nullptr)
        DeleteObject(record.bitmap);
    record.bitmap = nullptr;
    return 0;
}
} // namespace

SplashThread::SplashThread() : mRecord(std::make_shared<Record>()) {}

SplashThread::~SplashThread()
{
    // Without a thread there is nothing to release, since a failed Start has already closed the
    // event.
    if (mThread == nullptr)
        return;
    mRecord->quit = true;
    PostThreadMessageW(mThreadId, WM_QUIT, 0, 0);
    // The thread may still be drawing; its windows and bitmap go with it, so wait for the end.
    WaitForSingleObject(mThread, INFINITE);
    CloseHandle(mThread);
    CloseHandle(mReady);
    mThread = nullptr;
}

// The first usable image stays and later ones are ignored. A null image, or one without a source
// image, does not count, so a later call can still set one.
void SplashThread::SetImage(const RCPtr<LBitmap>& image)
{
    // A sub-picture shows the image it was cut from, and holds it.
    if (mImageSet || !image || image->GetSourceImage() == nullptr)
        return;
    mRecord->image = image;
    mImageSet = true;
}

void SplashThread::Start()
{
    if (mThread != nullptr)
        return;
    // Resets itself after one wait and starts unset.
    mReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    auto* start = new ThreadStart{mRecord, mReady};
    mThread = CreateThread(nullptr, 0, SplashThreadProc, start, 0, &mThreadId);
    if (mThread == nullptr)
    {
        // No thread took the start data over, so it is freed here.
        delete start;
        CloseHandle(mReady);
        mReady = nullptr;
        OutputDebugStringW(u"Error starting SplashThread\n");
        return;
    }
    // A thread that ends before showing its window never sets the event, so this waits the full
    // 5000 ms. The thread handle is kept even then, and the destructor still ends and closes
    // everything.
    if (WaitForSingleObject(mReady, ReadyWait) != WAIT_OBJECT_0)
        OutputDebugStringW(u"Error starting SplashThread\n");
}

// Packs both positions into one message parameter, 16 bits each: from 20 to 80 gives 0x00500014. A
// time below one second counts as one. The result tells whether the message was queued, not
// whether the bar has moved.
BOOL SplashThread::AnimateProgress(LONG from, LONG to, LONG seconds)
{
    const WPARAM span = (static_cast<WPARAM>(to & 0xFFFF) << 16) | static_cast<WPARAM>(from & 0xFFFF);
    return PostThreadMessageW(mThreadId, SplashAnimateProgress, span, seconds > 0 ? seconds : 1);
}

BOOL SplashThread::SetProgress(LONG position)
{
    return PostThreadMessageW(mThreadId, SplashSetProgress, static_cast<WPARAM>(position), 0);
}

HWND SplashThread::GetWindow() const
{
    return mRecord->window.load();
}

HWND SplashThread::GetProgressBar() const
{
    return mRecord->bar.load();
}

// Counts down by one a tick and is 0 when no animation runs. A request just posted shows here only
// after the thread has handled it.
LONG SplashThread::GetRemainingTicks() const
{
    return mRecord->remainingTicks.load();
}
} // namespace QV
