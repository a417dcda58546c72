#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

namespace QV
{
namespace
{
// A look without a weight entry counts as weight 0.
double WeightAt(const std::vector<double>& weights, size_t index)
{
    return index < weights.size() ? weights[index] : 0.0;
}
} // namespace

RCPtr<LLook> LControl::GetLookAt(LONG index) const
{
    if (index >= 0 && static_cast<size_t>(index) < mLooks.size())
        return mLooks[static_cast<size_t>(index)];
    for (size_t i = 0; i < mLooks.size(); ++i)
        if (mLooks[i] && WeightAt(mLookWeights, i) > 0)
            return mLooks[i];
    for (const RCPtr<LLook>& look : mLooks)
        if (look)
            return look;
    return nullptr;
}

LONG LControl::GetActiveLookIndex() const
{
    for (size_t i = 0; i < mLooks.size(); ++i)
        if (mLooks[i] && WeightAt(mLookWeights, i) > 0)
            return static_cast<LONG>(i);
    return -1;
}

RectD LControl::GetLookRect(LONG index) const
{
    const RCPtr<LLook> look = GetLookAt(index);
    return look ? RectD::FromRect(look->GetClientRect()) : RectD(0, 0, mWidth, mHeight);
}

ULONG LControl::GetColorAtPoint(const PointL& point, LONG lookIndex)
{
    const RCPtr<LLook> look = GetLookAt(lookIndex);
    return look ? look->GetColorAtPoint(point) : LVisualPart::NoPixel;
}

bool LControl::IsTransparentAt(const PointL& point)
{
    constexpr int AlphaShift = 24;
    for (size_t i = 0; i < mLooks.size(); ++i)
        if (WeightAt(mLookWeights, i) > 0 && (GetColorAtPoint(point, static_cast<LONG>(i)) >> AlphaShift) != 0)
            return false;
    return true;
}
} // namespace QV
