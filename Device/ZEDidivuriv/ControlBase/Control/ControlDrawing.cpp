/*
 * Paints a control and its children within the dirty area, and collects unclipped controls for a
 * later pass. Draw checks the pass, narrows the clip, then paints look layers, content, labels
 * with children, and foreground. Where a control is out of sight or not dirty, the walk goes on
 * only to find unclipped descendants, which may still be visible. Clips, offsets and opacity are
 * held by scoped objects, so their nesting follows the C++ scopes. The child walk depends on
 * DrawingOrder sorting the clipped children into three consecutive runs.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

#include <optional>

namespace QV
{
namespace
{
constexpr double ExtentTolerance = 2.220446049250313e-16;

// A zero or negative width or height counts as nothing to draw.
bool HasExtent(const RectD& rect)
{
    return rect.width > ExtentTolerance && rect.height > ExtentTolerance;
}

// What drawing would be clipped to and moved by; a renderer outside a pass clips nothing and
// moves nothing.
RectD CurrentClip(const LRenderer& renderer)
{
    const LRenderContextInfo* context = renderer.GetCurrentContext();
    return context != nullptr ? context->current.clip : RenderState().clip;
}

PointD CurrentTranslation(const LRenderer& renderer)
{
    const LRenderContextInfo* context = renderer.GetCurrentContext();
    return context != nullptr ? context->current.translation : PointD(0, 0);
}

// Gives 0, 1 or 2. A control without a layout counts as undocked, and as clipped below, so it
// falls into the scrolling run.
int DockedAxesOf(const LControl& control)
{
    const RCPtr<LLayoutDescriptor>& layout = control.GetLayout();
    return layout ? (layout->xDocked ? 1 : 0) + (layout->yDocked ? 1 : 0) : 0;
}

bool IsClipped(const LControl& control)
{
    return !control.GetLayout() || control.GetLayout()->clip;
}

// The three runs of a look's children, in the order the drawing order sorts them.
bool ScrollsWithContent(const LControl& child)
{
    return IsClipped(child) && DockedAxesOf(child) == 0;
}

bool DockedOnOneAxis(const LControl& child)
{
    return IsClipped(child) && DockedAxesOf(child) == 1;
}

bool DockedOnBothAxes(const LControl& child)
{
    return IsClipped(child) && DockedAxesOf(child) == 2;
}

ClipDescription ClipTo(const RectD& area, const RectD& clip)
{
    ClipDescription description;
    description.flavor = ClipFlavorClip;
    description.area = area;
    description.clip = clip;
    description.relative = true;
    return description;
}

ClipDescription Offset(const PointD& offset)
{
    ClipDescription description;
    description.flavor = ClipFlavorOffset;
    description.offset = offset;
    return description;
}

// A copy of the state, its opacity multiplied by a look's weight.
class FadedState
{
public:
    // The push happens in the initializer, before the opacity is changed, so the change affects
    // only the pushed state. Weights multiply through nesting: 0.5 inside 0.5 draws at 0.25.
    FadedState(const RCPtr<LRenderer>& renderer, double weight) : mPushed(renderer, ClipDescription())
    {
        renderer->SetOpacity(renderer->GetOpacity() * static_cast<float>(weight));
    }

private:
    CAutoClip mPushed;
};
} // namespace

HRESULT LControl::Draw(const DrawContext& context)
{
    // Rejects a control offered in the wrong pass: an unclipped one in the normal pass or a
    // clipped one in the unclipped pass.
    if (context.unclippedPass == !IsUnclipped())
        return E_INVALIDARG;
    if (!IsShowing() || !context.renderer)
        return S_OK;
    RectD visible = GetRect();
    // Intersect narrows visible in place, and the result is used for the clip below. An unclipped
    // control skips this and needs only a size of its own.
    const bool seen = context.unclippedPass ? HasExtent(visible) : visible.Intersect(CurrentClip(*context.renderer));
    if (!seen)
    {
        DeferUnclippedDescendants(context);
        return S_OK;
    }
    const CAutoClip stencil(context.renderer, ClipTo(GetRect(), RectD::FromRect(visible.ToRect())));

    // Returning on a null list also lets the drawing helpers below dereference context.dirty
    // without a check.
    if (context.dirty == nullptr ||
        !RectListIntersects(*context.dirty, RectD(0, 0, mWidth, mHeight), CurrentTranslation(*context.renderer)))
    {
        // Overlays above an untouched control may still lie in the dirty area.
        DeferUnclippedDescendants(context);
        return S_OK;
    }
    // The client layer of every weighted look goes down before the part layer of any, so a later
    // look's client layer can't cover an earlier look's parts.
    DrawLookLayers(context, false);
    DrawLookLayers(context, true);
    DrawClippedToDirty(context, &LControl::DrawContent);
    for (size_t i = 0; i < mLooks.size(); ++i)
        if (const double weight = i < mLookWeights.size() ? mLookWeights[i] : 0.0; weight > 0)
            DrawLookWithChildren(context, i, weight);
    DrawClippedToDirty(context, &LControl::DrawForeground);
    // Only direct children are added here; clipped children that are drawn add their own unclipped
    // ones from within Draw.
    if (context.deferred != nullptr && mUnclippedCount > 0)
        for (ULONG i = 0; i < mChildren.GetCount(); ++i)
        {
            const ControlRCPtr& child = mChildren.GetAt(i, DrawingOrder);
            if (child->IsUnclipped() && child->IsShowing())
                context.deferred->push_back(child);
        }
    return S_OK;
}

void LControl::DrawLookLayers(const DrawContext& context, bool partLayer)
{
    for (size_t i = 0; i < mLooks.size(); ++i)
    {
        const double weight = i < mLookWeights.size() ? mLookWeights[i] : 0.0;
        // Written as a negation so that a NaN weight is skipped too.
        if (!mLooks[i] || !(weight > 0))
            continue;
        const FadedState faded(context.renderer, weight);
        if (partLayer)
            mLooks[i]->Draw(context.renderer, *context.dirty);
        else
            mLooks[i]->DrawClient(context.renderer, *context.dirty);
    }
}

// Calls the hook once per dirty rectangle that is still visible, so a hook may run several times
// in one Draw and must paint the same picture each time.
void LControl::DrawClippedToDirty(const DrawContext& context, HRESULT (LControl::*hook)(const DrawContext&))
{
    for (const RectNode* node = context.dirty->GetHead(); node != nullptr; node = node->next)
    {
        const PointD origin = CurrentTranslation(*context.renderer);
        // Moves the dirty rectangle into the control's coordinates: left 110 and right 150 with an
        // origin of 100 give x 10 and width 40. Converting before subtracting avoids integer
        // overflow.
        RectD piece(node->left - origin.x, node->top - origin.y, static_cast<double>(node->right) - node->left,
                    static_cast<double>(node->bottom) - node->top);
        if (!piece.Intersect(CurrentClip(*context.renderer)))
            continue;
        const CAutoClip clipped(context.renderer, ClipTo(RectD(0, 0, mWidth, mHeight), piece));
        (this->*hook)(context);
    }
}

void LControl::DrawLookWithChildren(const DrawContext& context, size_t look, double weight)
{
    const FadedState faded(context.renderer, weight);
    if (mLooks[look])
        mLooks[look]->DrawLabelText(context.renderer, *context.dirty,
                                    mLabelFollowsScroll ? PointD(mScrollX, mScrollY) : PointD(0, 0));
    if (mChildren.GetCount() == 0)
        return;
    const RectD content = GetLookRect(static_cast<LONG>(look));
    // Each run returns the index where it stopped, and the next starts there. With two scrolling
    // children and one of each docked kind, the runs end at 2, 3 and 4. An unclipped child fits no
    // run and ends the walk, so it must sort behind the clipped ones.
    ULONG next = DrawChildRun(context, 0, &ScrollsWithContent, true, content);
    next = DrawChildRun(context, next, &DockedOnOneAxis, true, content);
    // Children docked on both axes add the scroll offset to their own position, so they stay put.
    DrawChildRun(context, next, &DockedOnBothAxes, false, content);
}

ULONG LControl::DrawChildRun(const DrawContext& context, ULONG index, bool (*belongs)(const LControl&), bool clipped,
                             const RectD& content)
{
    const ULONG count = mChildren.GetCount();
    if (index >= count || !belongs(*mChildren.GetAt(index, DrawingOrder)))
        return index;
    const RectD clip = RectD::FromRect(content.ToRect());
    RectD visible = clip;
    const bool shown = !clipped || visible.Intersect(CurrentClip(*context.renderer));
    // Declared in this order so that the offset is released before the clip it was pushed on.
    std::optional<CAutoClip> clipPush;
    std::optional<CAutoClip> offsetPush;
    if (shown && clipped)
        clipPush.emplace(context.renderer, ClipTo(RectD(0, 0, mWidth, mHeight), clip));
    // Content at x 5 scrolled by 20 shifts the children by -15.
    if (shown)
        offsetPush.emplace(context.renderer, Offset(PointD(content.x - mScrollX, content.y - mScrollY)));
    // This control may itself be drawn in the unclipped pass, but its clipped children would
    // reject that pass with E_INVALIDARG.
    DrawContext normalPass = context;
    normalPass.unclippedPass = false;
    // A list that shrinks under the walk raises from GetAt rather than skipping a sibling.
    for (; index < count; ++index)
    {
        // Held, so that a child that closes itself while drawing stays valid to the end.
        const ControlRCPtr child = mChildren.GetAt(index, DrawingOrder);
        if (!belongs(*child))
            break;
        if (shown)
            child->Draw(normalPass);
        else if (child->IsShowing())
            child->DeferUnclippedDescendants(context);
    }
    return index;
}

// The count must include unclipped controls at any depth, because a zero stops the walk before it
// reaches the children.
void LControl::DeferUnclippedDescendants(const DrawContext& context)
{
    if (context.deferred == nullptr || mUnclippedCount <= 0)
        return;
    for (ULONG i = 0; i < mChildren.GetCount(); ++i)
    {
        const ControlRCPtr& child = mChildren.GetAt(i, DrawingOrder);
        if (!child->IsShowing())
            continue;
        // An unclipped control passes its own unclipped children on when it is drawn, so the
        // walk stops there: each is drawn once.
        if (child->IsUnclipped())
            context.deferred->push_back(child);
        else
            child->DeferUnclippedDescendants(context);
    }
}
} // namespace QV
