// The user-mode platform as product code sees it.
#pragma once

#include "Platform/Win32/Clock.h"
#include "Platform/Win32/Debug.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Files.h"
#include "Platform/Win32/GlobalMemory.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/Resources.h"
#include "Platform/Win32/Shell.h"
#include "Platform/Win32/Synchronization.h"
#include "Platform/Win32/Threads.h"
#include "Platform/Win32/UserHandles.h"
#include "Platform/Win32/Win32Types.h"
