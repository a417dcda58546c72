// Handles of the windowing and module side of the user-mode stand-in: opaque pointers to types
// that are never defined, so that one kind of handle cannot be passed for another.
#pragma once

#include "Platform/Win32/Win32Types.h"

struct HWND__;
struct HICON__;
struct HINSTANCE__;
struct HRSRC__;

using HWND = HWND__*;
using HICON = HICON__*;
using HCURSOR = HICON;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using HRSRC = HRSRC__*;
using HGLOBAL = HANDLE;
using INT = int;
using UINT = unsigned int;
