#include "Platform/Window/MfcApp.h"

CWinThread::CWinThread()
    : mLoop([this](LONG count) { return OnIdle(count); }, [this](MSG& message) { return PreTranslateMessage(&message); })
{
}

BOOL CWinThread::InitInstance()
{
    return TRUE;
}

int CWinThread::Run()
{
    mLoop.Run();
    return ExitInstance();
}

BOOL CWinThread::OnIdle(LONG)
{
    return FALSE;
}

BOOL CWinThread::PreTranslateMessage(MSG*)
{
    return FALSE;
}

int CWinThread::ExitInstance()
{
    return mLoop.ExitCode();
}

BOOL CWinApp::InitApplication()
{
    return TRUE;
}
