// Thread identity of the user-mode stand-in.
#pragma once

#include "Platform/Win32/Win32Types.h"

// Non-zero, distinct for every thread of the process and never reused while the process runs.
DWORD GetCurrentThreadId();
