/*
 * Runs a thread's message loop and keeps an application's binary profile entries in the registry.
 * The thread object gives its loop two callbacks that call the virtual OnIdle and
 * PreTranslateMessage, so a derived class steers the loop by overriding them. Reading and writing
 * the profile both build their path with SectionKey, whose empty answer makes them fail;
 * SetRegistryKey therefore has to be called first.
 */
#include "Platform/Window/MfcApp.h"

#include "Platform/Win32/Errors.h"

CWinThread::CWinThread()
    : mLoop(
          [this](LONG count) {
              // Lives until OnIdle has answered, so a window that asks for its deletion during the
              // pass is deleted after it.
              const CDeferredDeletions deferred;
              return OnIdle(count);
          },
          [this](MSG& message) { return PreTranslateMessage(&message); })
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

namespace
{
CWinApp* gApp = nullptr;
} // namespace

CWinApp::CWinApp(LPCWSTR appName) : mProfileName(appName != nullptr ? appName : u"")
{
    if (!mProfileName.empty())
        m_pszProfileName = mProfileName.c_str();
    // The first object keeps the place: a second one made while it lives is not registered, nor
    // does it move up later.
    if (gApp == nullptr)
        gApp = this;
}

CWinApp::~CWinApp()
{
    if (gApp == this)
        gApp = nullptr;
}

CWinApp* AfxGetApp()
{
    return gApp;
}

BOOL CWinApp::InitApplication()
{
    return TRUE;
}

void CWinApp::SetRegistryKey(LPCWSTR key)
{
    mRegistryKey = key != nullptr ? key : u"";
    // Taken anew after each assignment, since the string may have moved its buffer.
    m_pszRegistryKey = mRegistryKey.empty() ? nullptr : mRegistryKey.c_str();
}

std::u16string CWinApp::SectionKey(LPCWSTR section) const
{
    if (mRegistryKey.empty() || mProfileName.empty() || section == nullptr || *section == 0)
        return std::u16string();
    // For example Software\Maker\Profiled\Section.
    return u"Software\\" + mRegistryKey + u"\\" + mProfileName + u"\\" + section;
}

BOOL CWinApp::WriteProfileBinary(LPCWSTR section, LPCWSTR entry, const BYTE* data, UINT bytes)
{
    const std::u16string path = SectionKey(section);
    if (path.empty() || entry == nullptr)
        return FALSE;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return FALSE;
    const LSTATUS status = RegSetValueExW(key, entry, 0, REG_BINARY, data, bytes);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL CWinApp::GetProfileBinary(LPCWSTR section, LPCWSTR entry, std::vector<BYTE>& data)
{
    data.clear();
    const std::u16string path = SectionKey(section);
    if (path.empty() || entry == nullptr)
        return FALSE;
    DWORD type = 0;
    DWORD bytes = 0;
    // Asks for the size alone; the second call fetches the bytes and may report fewer, hence the
    // last resize.
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), entry, RRF_RT_REG_BINARY, &type, nullptr, &bytes) !=
        ERROR_SUCCESS)
        return FALSE;
    data.resize(bytes);
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), entry, RRF_RT_REG_BINARY, &type, data.data(), &bytes) !=
        ERROR_SUCCESS)
    {
        data.clear();
        return FALSE;
    }
    data.resize(bytes);
    return TRUE;
}
