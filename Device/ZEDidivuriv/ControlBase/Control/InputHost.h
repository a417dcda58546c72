// What a root window offers the controls of its tree for input: the pointer capture, the record
// of the focus control, the pointer and the buttons held, Tab past the ends of the window, and the
// control under a point. A root window that hosts input implements it beside IRootWindow; a tree
// whose root window does not goes without capture and focus records. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/System/EventParameters.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"

namespace QV
{
class LControl;

class IInputHost
{
public:
    // E_INVALIDARG for null. A control that held the capture hears OnCaptureReleased first.
    virtual HRESULT SetMouseCapture(LControl* control) = 0;
    // Clears the capture control, whichever it is. 0.
    virtual HRESULT ReleaseMouseCapture(LControl* control) = 0;
    virtual void SetFocusControl(LControl* control) = 0;
    virtual void ClearFocusControl() = 0;
    // The mouse buttons held (1 left, 2 middle, 4 right).
    virtual ULONG GetMouseButtons() = 0;
    // The pointer in the window's client coordinates.
    virtual PointL GetCursorPos() = 0;
    // Tab went past the first or last control of the window (Shift in the key: backwards).
    virtual void TabOut(const RCPtr<LKeyParam>& key) = 0;
    // The control under a point of the client area, null for none; with updateHover it becomes
    // the hover control.
    virtual RCPtr<LControl> ControlAtPoint(const PointL& point, PointL& localPoint, bool updateHover) = 0;
    // Some control is under the pointer.
    virtual bool HasHoverControl() const = 0;

protected:
    ~IInputHost() = default;
};
} // namespace QV
