// How a root window's frame follows from its control's size limits, how a saved placement is
// checked before it is trusted, and how a window is kept on the screen. Pure functions.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/LayoutDescriptor.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"
#include "Platform/Window/WindowObjects.h"

#include <vector>

namespace QV
{
inline constexpr DWORD MainStyleFixed = 0x00CA0000;     // caption, system menu, minimise box
inline constexpr DWORD MainStyleResizable = 0x00CF0000; // the overlapped window: all of it
inline constexpr DWORD MainStyleNoMaximize = 0x00CE0000; // caption, menu, thick frame, minimise
inline constexpr DWORD SecondaryStyleBase = 0x80C00000; // popup with caption
inline constexpr DWORD StyleSystemMenu = 0x00080000;
inline constexpr DWORD StyleThickFrame = 0x00040000;
inline constexpr DWORD StyleMinimizeBox = 0x00020000;
inline constexpr DWORD StyleMaximizeBox = 0x00010000;
inline constexpr DWORD ExStyleDialogFrame = 0x00000001;

// The main window's style from its control's four limits.
DWORD MainWindowStyle(const LLayoutDescriptor& layout);
// A secondary window's style from the boxes asked for and whether its frame can be dragged.
DWORD SecondaryWindowStyle(bool systemMenu, bool minimizeBox, bool maximizeBox, bool resizable);

// The saved placement as the system's record, when the bytes are one whole record that says so
// and its rectangle has a size a window can take; false for anything else, which is then ignored.
bool ReadSavedPlacement(const std::vector<BYTE>& bytes, WINDOWPLACEMENT& placement);

// A rectangle wider (taller) than the bounds is cut at their right (bottom) edge. One that starts
// outside them is cut to their size from their left (top) edge instead: cut at the edge, it would
// keep no size or too much.
RectL CutAtEnd(const RectL& window, const RectL& bounds);
// Moves the rectangle inside the bounds at its size, in the order left, top, right, bottom; a
// rectangle wider (taller) than the bounds ends on their left (top) edge.
RectL KeepInside(const RectL& window, const RectL& bounds);
// The same, but a rectangle too large for the bounds ends on their right or bottom edge, as
// secondary windows are placed.
RectL KeepInsideEndFirst(const RectL& window, const RectL& bounds);
} // namespace QV
