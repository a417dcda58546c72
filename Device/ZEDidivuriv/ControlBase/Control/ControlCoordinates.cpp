#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

namespace QV
{
PointD LControl::GetScreenOffset() const
{
    PointD offset(mX, mY);
    for (const LControl* ancestor = mParent.Get(); ancestor != nullptr; ancestor = ancestor->mParent.Get())
    {
        const RCPtr<LLook> look = ancestor->GetLookAt(ancestor->GetActiveLookIndex());
        const RectL content = look ? look->GetClientRect() : RectL{};
        offset.x += ancestor->mX + WidenInteger(content.x) - ancestor->mScrollX;
        offset.y += ancestor->mY + WidenInteger(content.y) - ancestor->mScrollY;
    }
    return offset;
}

PointD LControl::ConvertPointFrom(const LControl& other, const PointD& point) const
{
    const PointL from = other.GetScreenOffset().ToPoint();
    const PointL to = GetScreenOffset().ToPoint();
    return {point.x + WidenInteger(from.x) - WidenInteger(to.x), point.y + WidenInteger(from.y) - WidenInteger(to.y)};
}
} // namespace QV
