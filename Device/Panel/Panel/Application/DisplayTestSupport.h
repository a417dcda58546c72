// A control's place and pixels in its window, for tests of the program on a display.
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Platform/Window/Messages.h"
#include "Platform/Window/Window.h"

#include <cstdint>
#include <vector>

namespace QV::Testing
{
// A control's place in its window's client area.
inline RECT ClientRect(const LControl& control)
{
    const PointL at = control.GetRootPosition().ToPoint();
    const PointL size = PointD(control.GetRect().width, control.GetRect().height).ToPoint();
    return RECT{at.x, at.y, at.x + size.x, at.y + size.y};
}

// What a window shows in a control's rectangle, after it painted what it was waiting to paint;
// nothing for a control in no window.
inline std::vector<std::uint32_t> ShownIn(LControl& control)
{
    std::vector<std::uint32_t> pixels;
    const RCPtr<IRootWindow> root = control.GetRootWindowRef();
    if (!root)
        return pixels;
    const HWND window = root->GetWindowHandle();
    UpdateWindow(window);
    const RECT rect = ClientRect(control);
    for (LONG y = rect.top; y < rect.bottom; ++y)
        for (LONG x = rect.left; x < rect.right; ++x)
            pixels.push_back(window::FrontBufferPixel(window, x, y));
    return pixels;
}
} // namespace QV::Testing
