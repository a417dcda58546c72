/*
 * Keeps a count for each thread, raised by CoInitialize and lowered by CoUninitialize, which stops
 * at zero.
 */
#include "Platform/Win32/ComLibrary.h"

namespace
{
thread_local ULONG tInitializations = 0;
} // namespace

HRESULT CoInitialize(LPVOID)
{
    return tInitializations++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (tInitializations > 0)
        --tInitializations;
}

namespace win32
{
ULONG ComInitializeCount()
{
    return tInitializations;
}
} // namespace win32
