// The common controls the programs use: the progress bar ("msctls_progress32"), a bar from the
// left edge in proportion to its position within its range. It keeps its range, position and
// step; PBM_STEPIT past the top starts again from the bottom, as the system's does. The class is
// registered by InitCommonControls.
#pragma once

#include "Platform/Window/WindowObjects.h"

inline constexpr WCHAR PROGRESS_CLASSW[] = u"msctls_progress32";

// lParam: low word the bottom, high word the top; answers the range before in the same form.
constexpr UINT PBM_SETRANGE = WM_USER + 1;
// Clamped to the range; answers the position before.
constexpr UINT PBM_SETPOS = WM_USER + 2;
constexpr UINT PBM_DELTAPOS = WM_USER + 3;
// A signed step; answers the step before.
constexpr UINT PBM_SETSTEP = WM_USER + 4;
constexpr UINT PBM_STEPIT = WM_USER + 5;
// wParam TRUE: the bottom, else the top.
constexpr UINT PBM_GETRANGE = WM_USER + 7;
constexpr UINT PBM_GETPOS = WM_USER + 8;

namespace window
{
// What InitCommonControls registers; registering twice does no harm.
void RegisterCommonControls();
} // namespace window
