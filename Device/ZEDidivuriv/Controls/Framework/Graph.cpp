/*
 * Draws a line through its child controls, taking them as points in the order they were attached.
 * A template descriptor, taken from a child named pointTemplate or handed over without a control,
 * dresses points that bring no descriptor of their own and sets how far the line's anchor lies
 * from a point's corner. Anchors are worked out at each drawing, so a moved point only needs a
 * redraw.
 */
#include "Device/ZEDidivuriv/Controls/Framework/Graph.h"

#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <algorithm>

namespace QV
{
namespace
{
const WCHAR* const PointTemplateName = u"pointTemplate";
constexpr ULONG OpaqueBlack = 0xff000000;
// The renderer's float coordinates stay whole-pixel exact within this range.
constexpr double CoordinateLimit = 8388608.0;

// Clamps while the value is still a double: 1e10 becomes 8388608, which is 2 to the power 23.
float RendererCoordinate(double value)
{
    return static_cast<float>(std::clamp(value, -CoordinateLimit, CoordinateLimit));
}
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LGraph, LControl)

LGraph::LGraph(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name)
{
    mLineColor.FromPacked(OpaqueBlack);
}

LGraph::~LGraph()
{
    // The handler was given this object's address, so it is let go before the graph's members are
    // destroyed.
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LGraph::Initialize()
{
    const HRESULT result = LControl::Initialize();
    mNotificationHandlerRCPtr = RCPtr<LNotificationHandler<LGraph>>(new LNotificationHandler<LGraph>(this));
    // The child serves only to carry a descriptor, so it is closed once that has been taken.
    if (const ControlRCPtr pointTemplate = GetChild(PointTemplateName))
    {
        SetPointTemplate(pointTemplate->GetDescriptor());
        pointTemplate->Close();
    }
    return result;
}

// The offset is anchor times size on each axis: anchor 0.5 and size 10 give 5. Without a template
// or layout it stays 0.
void LGraph::SetPointTemplate(const RCPtr<LControlDescriptor>& pointTemplate)
{
    mPointTemplate = pointTemplate;
    mTemplateOffset = PointD();
    const RCPtr<LLayoutDescriptor> layout = mPointTemplate ? mPointTemplate->GetLayout() : nullptr;
    if (layout)
        mTemplateOffset = PointD(layout->xPosition.anchor * layout->xSize.absOffset,
                                 layout->yPosition.anchor * layout->ySize.absOffset);
}

HRESULT LGraph::OnChildAttached(const ControlRCPtr& child, const RCPtr<LControlDescriptor>& descriptor)
{
    // A descriptor without a control is accepted only as the template; any other is refused.
    if (!child)
    {
        if (!descriptor || descriptor->GetControlName() != PointTemplateName)
            return E_FAIL;
        SetPointTemplate(descriptor);
        return S_OK;
    }
    RCPtr<LControlDescriptor> applied = descriptor;
    if (!applied && mPointTemplate)
    {
        // Works on a nameless copy, so the shared template stays unchanged, and puts the point's
        // own layout in so that it keeps its place.
        applied = LControlDescriptor::CloneWithName(*mPointTemplate, WideString());
        if (const RCPtr<LLayoutDescriptor>& own = child->GetLayout())
            applied->SetLayout(own->Clone());
    }
    const HRESULT result = LControl::OnChildAttached(child, applied);
    // A descriptor applied again leaves the looks unselected; a new point shows the template's first.
    if (result == S_OK && !descriptor && applied)
        child->SelectLook(0);
    // A child attached again must not enter the list twice, or the line would return to it.
    const auto same = [&child](const ControlRCPtr& point) { return point.Get() == child.Get(); };
    if (result == S_OK && child->GetParent().Get() == this && std::none_of(mPoints.begin(), mPoints.end(), same))
        mPoints.push_back(child);
    return result;
}

HRESULT LGraph::OnChildRemoved(const ControlRCPtr& child, ULONG index)
{
    // The neighbours of the removed point become directly joined at the next drawing.
    std::erase_if(mPoints, [&child](const ControlRCPtr& point) { return point.Get() == child.Get(); });
    return LControl::OnChildRemoved(child, index);
}

void LGraph::Invalidate(LControl* child)
{
    // Keeps the graph alive should a listener drop the last other reference during the
    // notification.
    const ControlRCPtr hold(this);
    Distribute(LNotification::Create(NID_GRAPH_POINT_MOVED, RCPtr<LRefCountedObject>(child)));
    // The whole area is redrawn because the lines reach far outside the moved point.
    InvalidateRect(ControlArea{0, 0, GetWidth(), GetHeight()}, !GetLayout() || GetLayout()->clip);
}

PointD LGraph::AnchorOf(const LControl& point) const
{
    // With a point at 20, a look starting at 3 and an offset of 5, the anchor is 28.
    const RectD look = GetLookRect(-1);
    const RectD place = point.GetRect();
    return PointD(place.x + look.x + mTemplateOffset.x, place.y + look.y + mTemplateOffset.y);
}

HRESULT LGraph::DrawForeground(const DrawContext& context)
{
    // One point makes no line; having nothing to draw counts as success.
    if (!mDrawLines || mPoints.size() < 2 || !context.renderer)
        return S_OK;
    PointD from = AnchorOf(*mPoints[0]);
    for (size_t i = 1; i < mPoints.size(); ++i)
    {
        const PointD to = AnchorOf(*mPoints[i]);
        context.renderer->DrawLine(PointF{RendererCoordinate(from.x), RendererCoordinate(from.y)},
                                   PointF{RendererCoordinate(to.x), RendererCoordinate(to.y)}, mLineColor,
                                   mLineWidth);
        // Each end starts the next piece, so n points give n - 1 lines.
        from = to;
    }
    return S_OK;
}
} // namespace QV
