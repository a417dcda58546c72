// The input side of a control as its root window calls it, in the order of its table. Pointer
// and wheel handlers answer 1 for input they leave to others.
#pragma once

#include "Device/ZEDidivuriv/System/EventParameters.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"

#include <vector>

namespace QV
{
class UITarget
{
public:
    virtual LONG OnMouseEnter(const LPointWithModifiersParam& event) { return 1; }
    virtual LONG OnMouseMove(const LPointWithModifiersParam& event) { return 1; }
    virtual LONG OnMouseDown(const LMouseButtonParam& event) { return 1; }
    virtual LONG OnMouseUp(const LMouseButtonParam& event) { return 1; }
    virtual LONG OnMouseLeave(const LPointWithModifiersParam& event) { return 1; }
    // A press of a button (a MouseButton value, 0 for none) at a point of the control.
    virtual LONG OnMousePress(LONG button, LONG x, LONG y) { return 1; }
    // The control lost the pointer capture it held while pressed; 1 when it held none.
    virtual HRESULT OnCaptureReleased() { return S_FALSE; }
    virtual LONG OnKey(const RCPtr<LKeyParam>& key) { return 1; }
    virtual LONG HandleVerticalWheel(const LMouseWheelParam& event) { return 1; }
    virtual LONG HandleHorizontalWheel(const LMouseWheelParam& event) { return 1; }
    // The parent's new size, rounded.
    virtual HRESULT OnBoundsChanged(const PointL& parentSize) { return S_OK; }
    // Pending input (an edit in progress) is taken over; false keeps the focus where it is.
    virtual bool CommitInput() { return true; }
    // The focus leaves the control or its branch: 1, or 0 when the branch held it nowhere.
    virtual LONG DropFocus() { return 1; }
    // Whether files dragged over the point would be taken.
    virtual bool OnDragFilesOver(const std::vector<WideString>& paths, const PointD& point) { return false; }
    virtual HRESULT OnDropFiles(const std::vector<WideString>& paths, const PointD& point) { return E_FAIL; }

protected:
    ~UITarget() = default;
};
} // namespace QV
