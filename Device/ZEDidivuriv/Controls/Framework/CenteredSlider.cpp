/*
 * Keeps two optional range parts of a slider centred on its thumb. Initialisation finds the parts,
 * takes them out of hit testing and listens to the thumb's mouse moves. From then on a value set
 * through SetValueAndThumb and a mouse move on the thumb both end in SetBoundsPosFromThumbPos,
 * which picks the axis from the two markers and lets FollowOnAxis write the offset. The
 * notification handler doubles as the sign that initialisation has got far enough to place the
 * parts.
 */
#include "Device/ZEDidivuriv/Controls/Framework/CenteredSlider.h"

#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/ObjectBase/Exceptions.h"

namespace QV
{
namespace
{
constexpr const WCHAR* LowRangeBoundsName = u"lowRangeBounds";
constexpr const WCHAR* HighRangeBoundsName = u"highRangeBounds";
constexpr const WCHAR* FillName = u"fill";
constexpr const WCHAR* CenteredStartMarkerName = u"thumbStart";
constexpr const WCHAR* CenteredEndMarkerName = u"thumbEnd";

// The error's text names the place the skin tools know it by.
constexpr const char* MissingThumbText =
    "Runtime Error : Null Pointer : Thumb Child was not created. : "
    "QV::LCenteredSlider::SetBoundsPosFromThumbPos : Device/ZEDidivuriv/Controls/CenteredSlider : Line 67";
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LCenteredSlider, LSlider)

LCenteredSlider::LCenteredSlider(const ControlRCPtr& parent, const WideString& name) : LSlider(parent, name) {}

LCenteredSlider::~LCenteredSlider()
{
    mLowRangeBounds = nullptr;
    mHighRangeBounds = nullptr;
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LCenteredSlider::Initialize()
{
    if (LSlider::Initialize() < 0)
        return E_FAIL;
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LCenteredSlider>>(new LNotificationHandler<LCenteredSlider>(this));
    mLowRangeBounds = GetChild(LowRangeBoundsName);
    mHighRangeBounds = GetChild(HighRangeBoundsName);
    // Presses go through the parts to the slider and its thumb.
    for (const ControlRCPtr& part : {mLowRangeBounds, mHighRangeBounds})
    {
        // A skin may leave out either part, or both.
        if (!part)
            continue;
        part->SetHitTestExcluded(true);
        if (const ControlRCPtr fill = part->GetChild(FillName))
            fill->SetHitTestExcluded(true);
    }
    if (const ControlRCPtr& thumb = GetThumb())
        mNotificationHandlerRCPtr->RegisterForNotification(&LCenteredSlider::OnThumbMove, thumb, NID_MOUSE_MOVE);
    // Values applied during the base initialisation found no handler and skipped the parts, so
    // they catch up here. A slider without a thumb raises its error from this call.
    SetBoundsPosFromThumbPos();
    return S_OK;
}

double LCenteredSlider::SetValueAndThumb(double value)
{
    const double held = LSlider::SetValueAndThumb(value);
    // A value from the create parameters comes before the thumb and the parts are made.
    if (mNotificationHandlerRCPtr)
        SetBoundsPosFromThumbPos();
    return held;
}

HRESULT LCenteredSlider::SetBoundsPosFromThumbPos()
{
    if (!GetThumb())
        ThrowRuntimeError(MissingThumbText);
    const ControlRCPtr end = GetChild(CenteredEndMarkerName);
    const ControlRCPtr start = GetChild(CenteredStartMarkerName);
    if (!end || !start)
        return S_OK;
    // Markers with equal y lie on a horizontal track: (0, 0) and (100, 0) choose axis 0, while (0,
    // 0) and (0, 100) choose axis 1. The comparison is exact, so markers that differ in both
    // coordinates move nothing.
    if (end->GetRect().y == start->GetRect().y)
        FollowOnAxis(0);
    if (end->GetRect().x == start->GetRect().x)
        FollowOnAxis(1);
    return S_OK;
}

void LCenteredSlider::FollowOnAxis(int axis)
{
    AxisPlacement thumb;
    if (GetThumb()->GetLayoutParams(axis, thumb) != S_OK)
        return;
    // A thumb at 40 that is 10 wide gives 40 + 0.5 * 10 = 45.
    const double centre = thumb.position.absOffset + 0.5 * thumb.size.absOffset;
    for (const ControlRCPtr& part : {mLowRangeBounds, mHighRangeBounds})
    {
        AxisPlacement placement;
        if (!part || part->GetLayoutParams(axis, placement) != S_OK)
            continue;
        // Only this field changes; the rest of the placement goes back as it was read.
        placement.position.absOffset = centre;
        part->SetLayoutParams(axis, placement);
    }
}

NHRESULT LCenteredSlider::OnThumbMove(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    SetBoundsPosFromThumbPos();
    return NH_FORWARD_TO_BASE;
}
} // namespace QV
