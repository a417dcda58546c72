// What placement reads of a control: its bounds and scroll origin in its parent, its layout, its
// parent and children, its current look, its scale and its text overflow per axis. The control
// base implements it; placement only reads, on the user-interface thread.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/FontDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/LayoutDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/Look.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

namespace QV
{
class IPlacedControl : public virtual LRefCountedObject
{
public:
    virtual WideString GetName() const = 0;
    // In the parent's client coordinates.
    virtual RectD GetBounds() const = 0;
    // The offset by which the content is scrolled.
    virtual PointD GetOrigin() const = 0;
    // Null for a control that has none.
    virtual ConstRCPtr<LLayoutDescriptor> GetLayout() const = 0;
    // Null for a top control.
    virtual RCPtr<IPlacedControl> GetPlacedParent() const = 0;
    // Children in stored order.
    virtual ULONG GetChildCount() const = 0;
    virtual RCPtr<IPlacedControl> GetChildAt(ULONG index) const = 0;
    // The child of that name, the last in stored order when several have it, and its stored index
    // when asked for; null and -1 when none has it. A control that keeps its children by name
    // answers without a walk.
    virtual RCPtr<IPlacedControl> FindChild(const WideString& name, LONG* index) const;
    // Null without a look.
    virtual RCPtr<LLook> GetCurrentLook() const = 0;
    // Its own scale times its ancestors'.
    virtual double GetScaleFactor() const = 0;
    // axis 0 across, 1 downwards; an LFontDescriptor::Overflow value.
    virtual LONG GetTextOverflow(int axis) const = 0;
};
} // namespace QV
