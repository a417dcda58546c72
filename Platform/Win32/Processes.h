// Starting another program, as CreateProcessA does when it is given the program's name and no
// command line: the path is the program, whole; no shell and no command-line parsing see it.
#pragma once

#include "Platform/Win32/Win32Types.h"

// Starts the program at `path` (backslashes are folder separators) with no arguments. With a
// null processId the process is waited for in the background when it ends; otherwise its id is
// handed back and the caller waits for it. FALSE, with the last error set, when it does not start.
BOOL StartProcessA(LPCSTR path, DWORD* processId);
