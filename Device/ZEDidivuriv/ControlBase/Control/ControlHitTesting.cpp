/*
 * Finds the control at a point and, from a control, the one that takes a drop. HitTest works down
 * the tree in each control's own coordinates, asks children before the control itself and lets the
 * greatest z-order among unclipped controls win. FindControlUnder starts that search at the root
 * from a screen point. ControlAtPoint climbs from a control through its parents until one accepts
 * the drop, and searches again beneath when the climb meets an unclipped control.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

#include <algorithm>
#include <cstdint>

namespace QV
{
namespace
{
bool RectContains(const RectL& rect, const PointL& point)
{
    // The far edges are outside: x 10 with width 30 holds 10 to 39. The sums are made in 64 bits
    // because x + width may exceed a LONG.
    return point.x >= rect.x && point.y >= rect.y &&
           static_cast<std::int64_t>(point.x) < static_cast<std::int64_t>(rect.x) + rect.width &&
           static_cast<std::int64_t>(point.y) < static_cast<std::int64_t>(rect.y) + rect.height;
}

// The point moved by a double offset, rounded and held within the LONG range.
PointL Shifted(const PointL& point, double dx, double dy)
{
    return PointD(point.x + dx, point.y + dy).ToPoint();
}

bool Holds(const std::vector<ControlRCPtr>& controls, const LControl* control)
{
    return std::any_of(controls.begin(), controls.end(),
                       [control](const ControlRCPtr& entry) { return entry.Get() == control; });
}

// Hides controls from hit testing for one search, also when the search throws.
class HitTestExclusion
{
public:
    HitTestExclusion(LControl* dragged, const std::vector<ControlRCPtr>& controls)
        : mDragged(dragged), mControls(controls)
    {
        Set(true);
    }
    ~HitTestExclusion() { Set(false); }
    HitTestExclusion(const HitTestExclusion&) = delete;
    HitTestExclusion& operator=(const HitTestExclusion&) = delete;

private:
    void Set(bool excluded)
    {
        if (mDragged != nullptr)
            mDragged->SetHitTestExcluded(excluded);
        for (const ControlRCPtr& control : mControls)
            control->SetHitTestExcluded(excluded);
    }

    LControl* const mDragged;
    // A reference, so the vector must outlive this object and keep its entries until the
    // destructor has cleared their flags.
    const std::vector<ControlRCPtr>& mControls;
};
} // namespace

bool LControl::ContainsPoint(const PointL& point)
{
    // The point counts from the rounded corner but is judged against the unrounded bounds. At mX
    // 10.4 with width 5, point 0 is 10 and falls outside, while point 5 is 15 and lies inside
    // 15.4.
    const double x = RoundHalfAway(mX) + point.x;
    const double y = RoundHalfAway(mY) + point.y;
    return mX <= x && x < mX + mWidth && mY <= y && y < mY + mHeight;
}

LONG LControl::GetEffectiveZOrder() const
{
    LONG level = ClippedLevel;
    for (const LControl* control = this; control != nullptr; control = control->mParent.Get())
        if (control->IsUnclipped())
            level = std::max(level, control->mLayout->zOrder);
    return level;
}

bool LControl::ShouldTryChild(const LControl& child, bool haveBest, LONG ownLevel, bool inside, bool allowClipped,
                              bool inLook) const
{
    // Something below an unclipped child, or the child itself, may lie anywhere.
    if (child.IsUnclipped() || child.mUnclippedCount > 0)
        return true;
    // Children are tried topmost first, so a clipped child further down cannot beat a hit already
    // made; only an unclipped control can, by its z-order.
    if (haveBest)
        return false;
    return ownLevel > ClippedLevel || (inside && allowClipped && (inLook || child.IsDockedOnBothAxes()));
}

bool LControl::InsideParentLook(const PointL& point) const
{
    const PointL inParent = mParent->ConvertPointFrom(*this, PointD(point.x, point.y)).ToPoint();
    return RectContains(mParent->GetLookRect(mParent->GetActiveLookIndex()).ToRect(), inParent);
}

ControlRCPtr LControl::HitTest(const PointL& point, bool allowClipped, LONG& level, PointL& localPoint)
{
    localPoint = PointL{};
    const bool visible = !mLayout || mLayout->visible;
    if (!visible || !(mWidth > 0) || !(mHeight > 0))
        return nullptr;
    const bool inside = ContainsPoint(point);
    if (!inside && mUnclippedCount <= 0)
        return nullptr;

    const LONG ownLevel = GetEffectiveZOrder();
    ControlRCPtr best;
    LONG bestLevel = ClippedLevel;
    for (size_t look = 0; look < mLooks.size(); ++look)
    {
        if (!(look < mLookWeights.size() && mLookWeights[look] > 0))
            continue;
        const RectD lookRect = GetLookRect(static_cast<LONG>(look));
        const bool inLook = RectContains(lookRect.ToRect(), point);
        const PointL contentPoint = Shifted(point, mScrollX - lookRect.x, mScrollY - lookRect.y);
        for (ULONG i = mChildren.GetCount(); i-- > 0;)
        {
            // Held, so that a child closed by a hit test of its own stays valid to the end.
            const ControlRCPtr child = mChildren.GetAt(i, DrawingOrder);
            if (!ShouldTryChild(*child, static_cast<bool>(best), ownLevel, inside, allowClipped, inLook))
                continue;
            const PointL childPoint = Shifted(contentPoint, -RoundHalfAway(child->mX), -RoundHalfAway(child->mY));
            PointL childLocal;
            // Clipped descendants count only while the point lies inside each control on the way
            // down. The level carries the z-order that an unclipped control has to exceed.
            ControlRCPtr found = child->HitTest(childPoint, allowClipped && inside, level, childLocal);
            if (!found)
                continue;
            const LONG foundLevel = found->GetEffectiveZOrder();
            if (!best || foundLevel > bestLevel)
            {
                best = std::move(found);
                bestLevel = foundLevel;
                localPoint = childLocal;
            }
        }
    }
    if (best)
    {
        // A later child's clipped hit may have set level to ClippedLevel even though it lost to
        // best, so the winner's level is written back.
        level = bestLevel;
        return best;
    }

    // Exclusion is tested for the control itself only, after its children have been searched,
    // which is why ControlAtPoint excludes the descendants as well.
    if (!inside || mHitTestExcluded || IsTransparentAt(point))
        return nullptr;
    if (mParent && !IsUnclipped() && !IsDockedOnBothAxes() && !InsideParentLook(point))
        return nullptr;
    // An equal level loses, so of two pop-ups at z-order 3 the one drawn on top, which is searched
    // first, keeps the hit.
    if (ownLevel > ClippedLevel ? ownLevel <= level : !allowClipped)
        return nullptr;
    localPoint = point;
    level = ownLevel;
    return ControlRCPtr(this);
}

ControlRCPtr LControl::FindControlUnder(const PointD& point)
{
    const ControlRCPtr top = GetRootControl();
    if (!top)
        return nullptr;
    const PointL origin = top->GetScreenOffset().ToPoint();
    const PointL local = Shifted(point.ToPoint(), -static_cast<double>(origin.x), -static_cast<double>(origin.y));
    LONG level = ClippedLevel;
    PointL found;
    return top->HitTest(local, true, level, found);
}

ControlRCPtr LControl::ControlAtPoint(LControl* dragged, const PointD& point)
{
    std::vector<ControlRCPtr> visited;
    ControlRCPtr candidate(this);
    while (candidate)
    {
        if (candidate->AcceptsDrop(dragged))
            return candidate;
        if (!candidate->IsUnclipped())
        {
            candidate = candidate->mParent;
            continue;
        }
        // An unclipped control may cover the target: look again past it and all it holds.
        if (Holds(visited, candidate.Get()))
            return nullptr;
        visited.push_back(candidate);
        std::vector<ControlRCPtr> descendants;
        candidate->CollectDescendants(descendants);
        visited.insert(visited.end(), descendants.begin(), descendants.end());
        ControlRCPtr found;
        {
            const HitTestExclusion exclusion(dragged, visited);
            found = FindControlUnder(point);
        }
        // A search goes on only from a control not yet visited, so the list grows with each round
        // and the loop cannot circle between pop-ups.
        if (found && Holds(visited, found.Get()))
            return nullptr;
        candidate = std::move(found);
    }
    return nullptr;
}
} // namespace QV
