// The application's millisecond clock as the control's animations read it; the system's tick
// count before an application exists.
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Platform/Win32/Clock.h"

namespace QV
{
inline DWORD ControlMilliseconds()
{
    const IApplicationShell* shell = GetApplicationShell();
    return shell != nullptr ? shell->GetMilliseconds() : GetTickCount();
}
} // namespace QV
