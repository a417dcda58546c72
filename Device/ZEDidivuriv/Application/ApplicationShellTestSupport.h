// A scriptable application shell for tests: it installs itself for its lifetime, answers from
// its fields and writes every request into one log, so that a test can check what was asked and
// in which order. Its root windows have a focus, a queue of their own and their own hot keys.
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/Notification/NotificationQueue.h"
#include "Device/ZEDidivuriv/System/GlobalHotKeyManager.h"

#include <map>
#include <utility>
#include <string>
#include <vector>

namespace QV::Testing
{
// The number only has to tell cursors apart: SetCursor writes it back into the log as an integer.
inline HCURSOR CursorHandle(ULONG_PTR value)
{
    return reinterpret_cast<HCURSOR>(value);
}

// A control that takes the edit commands it is given and logs the ones it runs.
class LControlDouble : public IControl
{
public:
    // The log is borrowed and must outlive the control's last PerformEdit; the parent is held by a
    // counted reference.
    LControlDouble(std::vector<std::string>* log, std::string name, RCPtr<IControl> parent = nullptr)
        : mLog(log), mName(std::move(name)), mParent(std::move(parent))
    {
    }

    RCPtr<IControl> GetParentControl() const override { return mParent; }
    bool CanPerformEdit() const override { return mCanPerformEdit; }
    bool IsEditAvailable(LONG command) const override
    {
        // The range check keeps an unknown command from indexing past the four flags.
        return command >= 0 && command < 4 && mAvailable[static_cast<std::size_t>(command)];
    }
    // Runs without looking at mCanPerformEdit or mAvailable, so the log also shows a command its
    // caller should have held back. Command 3 on a control named "edit" logs "edit.PerformEdit 3".
    void PerformEdit(LONG command) override { mLog->push_back(mName + ".PerformEdit " + std::to_string(command)); }

    // The script.
    bool mCanPerformEdit = false;
    // Indexed by EditCommand: delete, cut, copy, paste.
    bool mAvailable[4] = {false, false, false, false};

private:
    std::vector<std::string>* mLog;
    std::string mName;
    RCPtr<IControl> mParent;
};

// Hot keys post into the window's queue, Idle has the queue process what is pending, and listeners
// are reached through the distributor. A test must therefore call Idle before it expects a queued
// notification to arrive.
class LRootWindowDouble : public IRootWindow
{
public:
    LRootWindowDouble(std::vector<std::string>* log, std::string name, HCURSOR cursor = CursorHandle(1))
        : mLog(log), mName(std::move(name)), mCursor(cursor), mDistributor(new LNotificationDistributor),
          mQueue(new LNotificationQueue)
    {
        mQueue->SetDistributor(mDistributor);
        // Made in the body, once the queue exists, because the manager needs the queue's posting
        // receiver.
        mHotKeys = RCPtr<LGlobalHotKeyManager>(new LGlobalHotKeyManager(mQueue->GetPostingReceiver()));
    }

    // The hot keys go first because they were given the queue's receiver; only then is the queue
    // detached. Nothing here may write to the log: the shell's mLog is destroyed before its
    // mRootWindows, so the last reference to a window can go when the log is already gone.
    ~LRootWindowDouble() override
    {
        mHotKeys = nullptr;
        mQueue->Detach();
    }

    HCURSOR SetCursor(HCURSOR cursor) override
    {
        mLog->push_back(mName + ".SetCursor " + std::to_string(reinterpret_cast<ULONG_PTR>(cursor)));
        // With the default cursor, a first SetCursor(CursorHandle(5)) logs 5 and answers handle 1.
        // A null cursor is stored as null, not replaced by a default.
        HCURSOR replaced = mCursor;
        mCursor = cursor;
        return replaced;
    }

    HWND GetWindowHandle() const override { return mWindow; }
    RCPtr<IControl> GetFocusControl() const override { return mFocus; }
    // The window keeps ownership, so the pointer is good only while the window lives.
    LGlobalHotKeyManager* GetHotKeyManager() const override { return mHotKeys.Get(); }
    float GetScale() const override { return mScale; }

    // The window's idle step: what its queue holds reaches the window's listeners.
    bool Idle(bool firstPass) { return mQueue->ProcessPending(firstPass); }

    HCURSOR Cursor() const { return mCursor; }
    // Where the window's queued notifications are sent.
    const NotificationDistributorRCPtr& GetDistributor() const { return mDistributor; }
    // Lets a test tell a notification that is still queued from one already delivered.
    LONG GetPendingCount() const { return mQueue->GetPendingCount(); }

    // The script.
    RCPtr<IControl> mFocus;
    HWND mWindow = nullptr;
    float mScale = 1.0f;

private:
    std::vector<std::string>* mLog;
    std::string mName;
    HCURSOR mCursor;
    NotificationDistributorRCPtr mDistributor;
    RCPtr<LNotificationQueue> mQueue;
    RCPtr<LGlobalHotKeyManager> mHotKeys;
};

// A string table of the given entries.
class LStringTableDouble : public IStringTable
{
public:
    void GetEntries(Array<Pair<WideString, WideString>>& entries) const override
    {
        // Drops whatever the caller's array held, so the result is exactly this table's entries.
        entries.SetCount(0);
        for (const auto& [key, text] : mEntries)
            entries.Add({WideString(key.c_str()), WideString(text.c_str())});
    }

    // A vector, not a map, so entries keep their order and a key may appear twice.
    std::vector<std::pair<std::u16string, std::u16string>> mEntries;
};

// The screen and work-area rectangles are not overridden, so those answers still come from the
// machine the test runs on.
class ApplicationShellDouble : public IApplicationShell
{
public:
    // Remembers the shell it replaces, so doubles can be nested. They must go in reverse order of
    // creation, as locals do; otherwise a destructor would reinstall a shell that no longer
    // exists.
    ApplicationShellDouble() : mPrevious(SetApplicationShell(this)) {}
    ~ApplicationShellDouble() { SetApplicationShell(mPrevious); }
    // A copy's destructor would reinstall the previous shell while the original is still in use.
    ApplicationShellDouble(const ApplicationShellDouble&) = delete;
    ApplicationShellDouble& operator=(const ApplicationShellDouble&) = delete;

    // A root window logging into this shell's log.
    RCPtr<LRootWindowDouble> AddRootWindow(const std::string& name)
    {
        // The first window added is the main one. Adding a window does not make it active: the
        // test sets mActiveRootWindow itself. The window writes to this shell's log, so it must
        // not be used after the shell is gone.
        RCPtr<LRootWindowDouble> window(new LRootWindowDouble(&mLog, name));
        mRootWindows.push_back(window);
        return window;
    }

    RCPtr<IRootWindow> FindActiveRootWindow() const override { return mActiveRootWindow; }
    ULONG GetRootWindowCount() const override { return static_cast<ULONG>(mRootWindows.size()); }
    RCPtr<IRootWindow> GetRootWindow(ULONG index) const override
    {
        // An index past the end answers null.
        return index < mRootWindows.size() ? mRootWindows[index] : RCPtr<IRootWindow>();
    }

    HCURSOR GetCursor(const WideString& name) const override
    {
        auto found = mCursors.find(std::u16string(name.GetBuffer()));
        return found != mCursors.end() ? found->second : mUnknownCursor;
    }

    HRESULT SetStatusText(const WideString& text, bool immediate) override
    {
        // Logged before the check, so a refused request appears in the log too, while mStatusText
        // changes only on success.
        mLog.push_back(std::string("SetStatusText ") + Narrow(text) + (immediate ? " immediate" : " posted"));
        if (mRootWindows.empty())
            return E_FAIL;
        mStatusText = text;
        return S_OK;
    }

    HRESULT RefreshStatusText(bool immediate) override
    {
        mLog.push_back(std::string("RefreshStatusText") + (immediate ? " immediate" : " posted"));
        return mRootWindows.empty() ? E_FAIL : S_OK;
    }

    bool OnIdle(bool firstPass) override
    {
        // Only records the pass and reports no work left; the windows' own Idle is not called.
        mLog.push_back(std::string("OnIdle") + (firstPass ? " first" : ""));
        return false;
    }

    DWORD GetMilliseconds() const override { return mMilliseconds; }
    // Kept apart from mMilliseconds, whereas the interface derives one from the other: setting
    // 1500 milliseconds here leaves the time in seconds at 0.
    double GetAppTime() const override { return mAppTime; }
    void GetKeyState(ULONG virtualKey, bool& down, bool& toggled) const override
    {
        // KeyModifiersFromKeyStates reads through this: with keys 17 and 16 listed as down it
        // makes 0x1 | 0x8 = 0x9.
        auto found = mKeyStates.find(virtualKey);
        down = found != mKeyStates.end() && found->second.first;
        toggled = found != mKeyStates.end() && found->second.second;
    }
    // Scripted separately, so marking a mouse button down in mKeyStates does not show here.
    ULONG GetMouseButtons() const override { return mMouseButtons; }
    double GetDisplayScale() const override { return mDisplayScale; }
    void GetCursorPosition(LONG& x, LONG& y) const override
    {
        x = mCursorX;
        y = mCursorY;
    }
    HRESULT SetCursorPosition(LONG x, LONG y) override
    {
        mLog.push_back("SetCursorPosition " + std::to_string(x) + "," + std::to_string(y));
        // Later GetCursorPosition calls answer the new point, as they would after a real move.
        mCursorX = x;
        mCursorY = y;
        return S_OK;
    }
    HINSTANCE GetInstanceHandle() const override { return mInstance; }

    INT MessageBox(const WideString& text, const WideString& caption, UINT style) override
    {
        // Shows no box and returns at once, so a test never waits for a user.
        mLog.push_back("MessageBox " + Narrow(caption) + ": " + Narrow(text) + " style " + std::to_string(style));
        return mMessageBoxAnswer;
    }

    WideString LookupString(const WideString& key) const override
    {
        auto found = mStrings.find(std::u16string(key.GetBuffer()));
        return found != mStrings.end() ? WideString(found->second.c_str()) : WideString();
    }

    LRenderer* GetMainRenderer() const override { return mMainRenderer; }
    LGlobalHotKeyManager* GetHotKeyManager() const override { return mHotKeyManager; }
    LControlFactory* GetControlFactory() const override { return mControlFactory; }
    LClipboard* GetClipboard() const override { return mClipboard; }
    // The inherited GetSystemFont calls this, so both fonts are the scripted one.
    void GetDefaultFont(WideString& family, float& size, LONG& style) const override
    {
        family = mDefaultFontFamily;
        size = mDefaultFontSize;
        style = mDefaultFontStyle;
    }

    static std::string Narrow(const WideString& text)
    {
        // Held in a local so that its buffer lives until the returned string has copied it.
        const NarrowString narrow = text.ToNarrow();
        return narrow.GetBuffer();
    }

    // The script.
    std::vector<RCPtr<IRootWindow>> mRootWindows;
    RCPtr<IRootWindow> mActiveRootWindow;
    std::map<std::u16string, HCURSOR> mCursors;
    // The answer for a name that mCursors lacks; set it to tell a failed lookup from a found
    // cursor.
    HCURSOR mUnknownCursor = nullptr;
    DWORD mMilliseconds = 0;
    double mAppTime = 0;
    // Virtual key -> (down, toggled); keys not listed are up.
    std::map<ULONG, std::pair<bool, bool>> mKeyStates;
    ULONG mMouseButtons = 0;
    double mDisplayScale = 1.0;
    LONG mCursorX = 0;
    LONG mCursorY = 0;
    HINSTANCE mInstance = nullptr;
    // 1 is the system's answer for the OK button.
    INT mMessageBoxAnswer = 1;
    std::map<std::u16string, std::u16string> mStrings;
    // This pointer and the three after it are borrowed: the test owns the objects and must keep
    // them alive while the shell may hand them out.
    LRenderer* mMainRenderer = nullptr;
    LGlobalHotKeyManager* mHotKeyManager = nullptr;
    LControlFactory* mControlFactory = nullptr;
    LClipboard* mClipboard = nullptr;
    WideString mDefaultFontFamily = u"Nunito";
    float mDefaultFontSize = 9.0f;
    LONG mDefaultFontStyle = 0;

    // What was asked.
    std::vector<std::string> mLog;
    WideString mStatusText;

private:
    IApplicationShell* mPrevious;
};
} // namespace QV::Testing
