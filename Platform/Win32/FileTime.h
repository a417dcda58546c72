// The platform's time stamp of files and registry keys: 100 ns units since 1601, in two halves.
#pragma once

#include "Platform/Win32/Win32Types.h"

struct FILETIME
{
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
