// The splash: a borderless picture with a progress bar, centred in the primary monitor's work
// area while the program starts. It runs on a thread of its own with its own queue, so it keeps
// animating while the user-interface thread is busy. The user-interface thread owns the object and
// only posts commands to the thread; what the thread uses lives in a record the thread holds a
// share of, so nothing it touches goes away while it runs.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Graphics/Bitmap.h"
#include "Platform/Window/Messages.h"

#include <atomic>
#include <memory>

namespace QV
{
// Thread commands: set the bar (wParam the position), and animate it (wParam low word the start,
// high word the end; lParam whole seconds).
constexpr UINT SplashSetProgress = WM_USER + 2;
constexpr UINT SplashAnimateProgress = WM_USER + 4;

class SplashThread
{
public:
    SplashThread();
    // Ends the thread and waits until it has ended.
    ~SplashThread();
    SplashThread(const SplashThread&) = delete;
    SplashThread& operator=(const SplashThread&) = delete;

    // The first image given is kept (its own picture, else its parent's); later ones are ignored.
    // The splash holds a reference, so the caller may drop its own at once.
    void SetImage(const RCPtr<LBitmap>& image);
    // Once: starts the thread and waits up to 5 s for its window; a thread that does not get
    // that far says so on the debug output, and the program starts without a splash.
    void Start();
    // The bar moves from one position to the other over the time, in steps every 250 ms; a time
    // of 0 counts as 1 second. FALSE when the thread does not take commands.
    BOOL AnimateProgress(LONG from, LONG to, LONG seconds);
    // Stops any animation and sets the bar.
    BOOL SetProgress(LONG position);

    // What the thread made, for tests; null before it exists or after it has gone.
    HWND GetWindow() const;
    HWND GetProgressBar() const;
    // Animation ticks still to come.
    LONG GetRemainingTicks() const;

    struct Record;

private:
    std::shared_ptr<Record> mRecord;
    HANDLE mThread = nullptr;
    DWORD mThreadId = 0;
    HANDLE mReady = nullptr;
    // The record's image is the thread's once it runs.
    bool mImageSet = false;
};
} // namespace QV
