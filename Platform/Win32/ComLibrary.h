// The component object library's per-thread initialisation, counted as the system counts it:
// nothing else of the library is needed.
#pragma once

#include "Platform/Win32/Win32Types.h"

// S_OK for the thread's first initialisation, S_FALSE for every further one.
HRESULT CoInitialize(LPVOID reserved);
// Undoes one initialisation of the thread; more calls than initialisations are ignored.
void CoUninitialize();

namespace win32
{
// The calling thread's initialisations not yet undone.
ULONG ComInitializeCount();
} // namespace win32
