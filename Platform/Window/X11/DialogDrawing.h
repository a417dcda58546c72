// What the program's own dialogs on a display share: their faces and colours, text measured and
// drawn with Cairo into the window's pixels, their place over the owner, and the loop that holds
// the thread while one waits for a person. Used on the thread that owns the windows.
#pragma once

#include "Platform/Kernel/Format.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/WindowObjects.h"

#include <cairo.h>

#include <functional>
#include <string>
#include <vector>

namespace window::dialog
{
struct Colour
{
    double r, g, b;
};
inline constexpr Colour kBackground{0.94, 0.94, 0.95};
inline constexpr Colour kBorder{0.45, 0.47, 0.52};
inline constexpr Colour kInk{0.10, 0.10, 0.12};
inline constexpr Colour kButtonFace{0.99, 0.99, 1.00};
inline constexpr Colour kButtonHot{0.86, 0.91, 0.98};
inline constexpr Colour kButtonPressed{0.70, 0.79, 0.93};
inline constexpr Colour kDefaultFrame{0.16, 0.38, 0.75};

// The platform's own conversion: a UTF-16 unit of no pair, which Cairo would refuse and then draw
// nothing more, becomes U+FFFD.
inline std::string Utf8(const std::u16string& text)
{
    return platform::Utf16ToUtf8(text);
}
inline std::u16string Utf16(const std::string& text)
{
    return platform::Utf8ToUtf16(text);
}

void UseFont(cairo_t* cr, double size, bool bold);
double TextWidth(cairo_t* cr, const std::string& text);
void Fill(cairo_t* cr, const Colour& c);
// The dotted ring of the part that has the keyboard.
void FocusRing(cairo_t* cr, double left, double top, double width, double height);
// A button as the boxes draw it: framed when Enter presses it, ringed when it has the keyboard.
void Button(cairo_t* cr, const RECT& place, const std::string& label, bool hot, bool pressed, bool framed,
            bool focused);
// Draws the window's client area at once through the painter.
void PaintWindow(HWND window, int width, int height, const std::function<void(cairo_t*)>& painter);

// Where a window of the size goes: centred over the owner's top-level window when it is shown,
// else over the primary monitor's work area; kept within the work area of the owner's monitor.
POINT CentreOver(HWND owner, int width, int height);

// Runs the thread's loop for a dialog window until answered() holds. The thread's other shown
// windows take no input meanwhile; the program's end or WM_QUIT calls leave() and ends the loop,
// and WM_QUIT is posted again once the windows are given back. The window is destroyed at the
// end and the window active before is activated again.
void RunDialogLoop(HWND window, const std::function<bool()>& answered, const std::function<void()>& leave);
} // namespace window::dialog
