// The user-mode platform as product code sees it. Sockets.h stays apart: its names are the
// host C library's too.
#pragma once

#include "Platform/Win32/Clock.h"
#include "Platform/Win32/Console.h"
#include "Platform/Win32/Debug.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Files.h"
#include "Platform/Win32/Folders.h"
#include "Platform/Win32/GlobalMemory.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/LowLevelIo.h"
#include "Platform/Win32/Multimedia.h"
#include "Platform/Win32/Registry.h"
#include "Platform/Win32/Resources.h"
#include "Platform/Win32/Shell.h"
#include "Platform/Win32/Synchronization.h"
#include "Platform/Win32/Threads.h"
#include "Platform/Win32/UserHandles.h"
#include "Platform/Win32/VirtualMemory.h"
#include "Platform/Win32/Win32Types.h"
