// The platform's own windows and program start, as the panel's launcher uses them.
#include "Device/ASIO/Common/SystemEnvironment.h"

#include "Platform/Win32/Processes.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/WindowObjects.h"

namespace asiolink
{
HWND SystemDesktop::FindWindowByClass(const char* className)
{
    return FindWindowA(className, nullptr);
}

void SystemDesktop::BringToFront(HWND window)
{
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
}

bool SystemDesktop::StartProgram(const char* path)
{
    return StartProcessA(path, nullptr) != FALSE;
}
} // namespace asiolink
