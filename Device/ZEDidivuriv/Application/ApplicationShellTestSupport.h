// A scriptable application shell for tests: it installs itself for its lifetime, answers from
// its fields and writes every request into one log, so that a test can check what was asked and
// in which order.
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"

#include <map>
#include <string>
#include <vector>

namespace QV::Testing
{
inline HCURSOR CursorHandle(ULONG_PTR value)
{
    return reinterpret_cast<HCURSOR>(value);
}

class LRootWindowDouble : public IRootWindow
{
public:
    LRootWindowDouble(std::vector<std::string>* log, std::string name, HCURSOR cursor = CursorHandle(1))
        : mLog(log), mName(std::move(name)), mCursor(cursor)
    {
    }

    HCURSOR SetCursor(HCURSOR cursor) override
    {
        mLog->push_back(mName + ".SetCursor " + std::to_string(reinterpret_cast<ULONG_PTR>(cursor)));
        HCURSOR replaced = mCursor;
        mCursor = cursor;
        return replaced;
    }

    HCURSOR Cursor() const { return mCursor; }

private:
    std::vector<std::string>* mLog;
    std::string mName;
    HCURSOR mCursor;
};

class ApplicationShellDouble : public IApplicationShell
{
public:
    ApplicationShellDouble() : mPrevious(SetApplicationShell(this)) {}
    ~ApplicationShellDouble() { SetApplicationShell(mPrevious); }
    ApplicationShellDouble(const ApplicationShellDouble&) = delete;
    ApplicationShellDouble& operator=(const ApplicationShellDouble&) = delete;

    // A root window logging into this shell's log.
    RCPtr<LRootWindowDouble> AddRootWindow(const std::string& name)
    {
        RCPtr<LRootWindowDouble> window(new LRootWindowDouble(&mLog, name));
        mRootWindows.push_back(window);
        return window;
    }

    RCPtr<IRootWindow> FindActiveRootWindow() const override { return mActiveRootWindow; }
    ULONG GetRootWindowCount() const override { return static_cast<ULONG>(mRootWindows.size()); }
    RCPtr<IRootWindow> GetRootWindow(ULONG index) const override
    {
        return index < mRootWindows.size() ? mRootWindows[index] : RCPtr<IRootWindow>();
    }

    HCURSOR GetCursor(const WideString& name) const override
    {
        auto found = mCursors.find(std::u16string(name.GetBuffer()));
        return found != mCursors.end() ? found->second : mUnknownCursor;
    }

    HRESULT SetStatusText(const WideString& text, bool immediate) override
    {
        mLog.push_back(std::string("SetStatusText ") + Narrow(text) + (immediate ? " immediate" : " posted"));
        if (mRootWindows.empty())
            return E_FAIL;
        mStatusText = text;
        return S_OK;
    }

    HRESULT RestoreStatusText(bool immediate) override
    {
        mLog.push_back(std::string("RestoreStatusText") + (immediate ? " immediate" : " posted"));
        return mRootWindows.empty() ? E_FAIL : S_OK;
    }

    bool OnIdle(bool firstPass) override
    {
        mLog.push_back(std::string("OnIdle") + (firstPass ? " first" : ""));
        return false;
    }

    DWORD GetMilliseconds() const override { return mMilliseconds; }
    HINSTANCE GetInstanceHandle() const override { return mInstance; }

    INT MessageBox(const WideString& text, const WideString& caption, UINT style) override
    {
        mLog.push_back("MessageBox " + Narrow(caption) + ": " + Narrow(text) + " style " + std::to_string(style));
        return mMessageBoxAnswer;
    }

    WideString LookupString(const WideString& key) const override
    {
        auto found = mStrings.find(std::u16string(key.GetBuffer()));
        return found != mStrings.end() ? WideString(found->second.c_str()) : WideString();
    }

    LRenderer* GetMainRenderer() const override { return mMainRenderer; }

    static std::string Narrow(const WideString& text)
    {
        const NarrowString narrow = text.ToNarrow();
        return narrow.GetBuffer();
    }

    // The script.
    std::vector<RCPtr<IRootWindow>> mRootWindows;
    RCPtr<IRootWindow> mActiveRootWindow;
    std::map<std::u16string, HCURSOR> mCursors;
    HCURSOR mUnknownCursor = nullptr;
    DWORD mMilliseconds = 0;
    HINSTANCE mInstance = nullptr;
    INT mMessageBoxAnswer = 1;
    std::map<std::u16string, std::u16string> mStrings;
    LRenderer* mMainRenderer = nullptr;

    // What was asked.
    std::vector<std::string> mLog;
    WideString mStatusText;

private:
    IApplicationShell* mPrevious;
};
} // namespace QV::Testing
