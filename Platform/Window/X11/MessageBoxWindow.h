// A message box as a person sees it on a display: a window of its own, centred over its owner,
// with the caption as its heading, the text and a row of buttons, the default one framed. It
// waits for the answer: the calling thread runs the box's loop, and the thread's other windows
// take no input until the box is answered, so that nothing the box asks about changes meanwhile.
// A click on a button (pressed and let go over it), Enter or Space for the one with the keyboard
// (the framed one until it moves), Tab and the arrows to move it, the first letter of a button,
// Escape or the close box where the box may be left without a choice. The program's end leaves it
// so, and WM_QUIT does too and is posted again for the loop outside. Used on the thread that owns
// the windows.
#pragma once

#include "Platform/Window/Window.h"

namespace window
{
int RunMessageBoxWindow(const RecordedMessageBox& box);
// Where the box puts a button, in its client area; empty for a button it does not have.
RECT MessageBoxButtonPlace(const RecordedMessageBox& box, int answer);
inline constexpr char16_t kMessageBoxClass[] = u"QVMessageBox";
} // namespace window
