// The user-mode platform as product code sees it.
#pragma once

#include "Errors.h"
#include "Files.h"
#include "Handles.h"
#include "Synchronization.h"
#include "Threads.h"
#include "Win32Types.h"
