/*
 * Picks, recolours, clips and hit-tests the stack of looks a control paints with. Looks and
 * weights sit in two parallel vectors matched by index, and a look shows when its weight is above
 * 0. Readers go through GetLookAt, which falls back to a showing look, while setters go through
 * LookAtIndex, which refuses a bad index. Changes that alter what shows end in InvalidateWhole.
 */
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

// The look at an index, null for an index outside the looks or an empty entry.
LLook* LookAtIndex(const std::vector<RCPtr<LLook>>& looks, LONG index)
{
    return index >= 0 && static_cast<size_t>(index) < looks.size() ? looks[static_cast<size_t>(index)].Get() : nullptr;
}
} // namespace

RCPtr<LLook> LControl::GetLookAt(LONG index) const
{
    // Only an index outside the vector, such as -1, falls through to the search below. An index
    // inside it is answered as it stands, so an empty entry gives null and no fallback.
    if (index >= 0 && static_cast<size_t>(index) < mLooks.size())
        return mLooks[static_cast<size_t>(index)];
    // With weights {0, 1} the second look wins. If no look has weight, the first entry that is not
    // empty is taken.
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
    // Without a look the whole control counts as the client area.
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
    // One weighted look with a nonzero top byte, the alpha of the color, makes the point opaque.
    // Looks of weight 0 are not asked.
    for (size_t i = 0; i < mLooks.size(); ++i)
        if (WeightAt(mLookWeights, i) > 0 && (GetColorAtPoint(point, static_cast<LONG>(i)) >> AlphaShift) != 0)
            return false;
    return true;
}

HRESULT LControl::SetLookByIndex(const ConstRCPtr<IPartBitmap>& image, LONG mode, LONG index, bool replacesClientPart)
{
    LLook* look = LookAtIndex(mLooks, index);
    if (look == nullptr)
        return E_FAIL;
    const int result = look->SetImage(image, mode, replacesClientPart);
    // 1 is S_FALSE, the answer when there was nothing to change, so it asks for no repaint. A
    // change to a look that is not the active one needs none either.
    if (result != 1 && index == GetActiveLookIndex())
        InvalidateWhole();
    return result;
}

HRESULT LControl::SetAllLooksImage(const ConstRCPtr<IPartBitmap>& image, LONG mode, bool replacesClientPart)
{
    // S_OK stands when there are no looks. Otherwise the caller gets the result of the last look
    // handled, and S_FALSE does not stop the loop, as FAILED is false for it.
    HRESULT result = S_OK;
    for (size_t i = mLooks.size(); i-- > 0;)
    {
        if (!mLooks[i])
            continue;
        result = SetLookByIndex(image, mode, static_cast<LONG>(i), replacesClientPart);
        if (FAILED(result))
            break;
    }
    return result;
}

HRESULT LControl::SetLookPart(const ConstRCPtr<LVisualPart>& part, LONG index)
{
    LLook* look = LookAtIndex(mLooks, index);
    if (look == nullptr)
        return E_FAIL;
    if (!part)
        return E_INVALIDARG;
    look->SetClientPart(part);
    return S_OK;
}

void LControl::ClearLookRegions()
{
    for (size_t i = mLooks.size(); i-- > 0;)
        if (mLooks[i])
            mLooks[i]->GetDrawArea().Clear();
}

HRESULT LControl::ClearLookRegion(LONG index)
{
    LLook* look = LookAtIndex(mLooks, index);
    if (look == nullptr)
        return E_INVALIDARG;
    look->GetDrawArea().Clear();
    return S_OK;
}

HRESULT LControl::SetLookRegion(LONG index, const RectList& region)
{
    LLook* look = LookAtIndex(mLooks, index);
    if (look == nullptr)
        return E_INVALIDARG;
    RectList& area = look->GetDrawArea();
    area.Clear();
    area.AddList(region);
    InvalidateWhole();
    return S_OK;
}

HRESULT LControl::SetLookRegionExcept(LONG a, LONG b)
{
    LLook* look = LookAtIndex(mLooks, a);
    LLook* other = LookAtIndex(mLooks, b);
    if (look == nullptr || other == nullptr)
        return E_INVALIDARG;
    RectList region;
    // Adding 0.5 before the cast rounds to whole pixels: 40.4 becomes 40 and 40.5 becomes 41.
    region.AddRect(0, 0, static_cast<LONG>(mWidth + 0.5), static_cast<LONG>(mHeight + 0.5));
    // Copied first: a and b may be one look.
    RectList excluded;
    excluded.AddList(other->GetDrawArea());
    region.SubtractList(excluded);
    RectList& area = look->GetDrawArea();
    area.Clear();
    area.AddList(region);
    InvalidateWhole();
    return S_OK;
}
} // namespace QV
