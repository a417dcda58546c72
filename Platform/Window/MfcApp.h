// The framework's thread and application objects as far as the program uses them: Run pumps the
// thread's messages and, whenever the queue is empty, calls OnIdle with a count 0, 1, 2, ... until
// it answers FALSE (see window::MessageLoop); WM_QUIT ends it with ExitInstance's answer.
#pragma once

#include "Platform/Window/MfcWindow.h"

class CWinThread
{
public:
    CWinThread();
    virtual ~CWinThread() = default;
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    virtual BOOL InitInstance();
    virtual int Run();
    // TRUE asks for another idle pass; the base has nothing to do.
    virtual BOOL OnIdle(LONG count);
    // TRUE when the message was handled here and is not to be dispatched.
    virtual BOOL PreTranslateMessage(MSG* message);
    // The exit code WM_QUIT carried.
    virtual int ExitInstance();

    // The loop Run uses, for a test driver to pump or advance time through.
    window::MessageLoop& Loop() { return mLoop; }

    CWnd* m_pMainWnd = nullptr;

private:
    window::MessageLoop mLoop;
};

class CWinApp : public CWinThread
{
public:
    virtual BOOL InitApplication();

    HINSTANCE m_hInstance = nullptr;
};
