// The framework's thread and application objects as far as the program uses them: Run pumps the
// thread's messages and, whenever the queue is empty, calls OnIdle with a count 0, 1, 2, ... until
// it answers FALSE (see window::MessageLoop); WM_QUIT ends it with ExitInstance's answer.
#pragma once

#include "Platform/Win32/Registry.h"
#include "Platform/Window/MfcWindow.h"

#include <string>
#include <vector>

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

// The application object: one per process, which AfxGetApp answers while it lives. Its profile
// is kept in the registry under HKEY_CURRENT_USER\Software\<registry key>\<profile name>, one key
// per section; without a registry key there is no profile.
class CWinApp : public CWinThread
{
public:
    // The profile name is the application's name.
    explicit CWinApp(LPCWSTR appName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitApplication();

    void SetRegistryKey(LPCWSTR key);
    BOOL WriteProfileBinary(LPCWSTR section, LPCWSTR entry, const BYTE* data, UINT bytes);
    // FALSE when the entry is missing or not binary.
    BOOL GetProfileBinary(LPCWSTR section, LPCWSTR entry, std::vector<BYTE>& data);

    HINSTANCE m_hInstance = nullptr;
    // Null until SetRegistryKey, or without a name; they point into the object.
    LPCWSTR m_pszRegistryKey = nullptr;
    LPCWSTR m_pszProfileName = nullptr;

private:
    std::u16string SectionKey(LPCWSTR section) const;

    std::u16string mRegistryKey;
    std::u16string mProfileName;
};

// Null while no application object exists.
CWinApp* AfxGetApp();
