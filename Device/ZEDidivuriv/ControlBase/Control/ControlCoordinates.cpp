/*
 * Finds where a control lies in its parent, in the root and relative to another control, by adding
 * up origins along the parent chain.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

namespace QV
{
PointD LControl::GetOriginInParent() const
{
    if (!mParent)
        return {mX, mY};
    const RCPtr<LLook> look = mParent->GetLookAt(mParent->GetActiveLookIndex());
    const RectL content = look ? look->GetClientRect() : RectL{};
    // With mX 30, a parent scrolled by 10 and a client area starting at 4, the origin is 24.
    return {mX - mParent->mScrollX + WidenInteger(content.x), mY - mParent->mScrollY + WidenInteger(content.y)};
}

PointD LControl::GetRootPosition() const
{
    PointD position(0, 0);
    for (const LControl* control = this; control != nullptr; control = control->mParent.Get())
    {
        const PointD origin = control->GetOriginInParent();
        position.x += origin.x;
        position.y += origin.y;
    }
    return position;
}

PointD LControl::GetScreenOffset() const
{
    return GetRootPosition();
}

PointD LControl::ConvertPointFrom(const LControl& other, const PointD& point) const
{
    // Both offsets become whole numbers first, so the point is shifted by a whole amount.
    const PointL from = other.GetScreenOffset().ToPoint();
    const PointL to = GetScreenOffset().ToPoint();
    return {point.x + WidenInteger(from.x) - WidenInteger(to.x), point.y + WidenInteger(from.y) - WidenInteger(to.y)};
}
} // namespace QV
