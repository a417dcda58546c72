/*
 * Turns a level, a peak and a clip counter into the sizes and visibility of the skin's parts.
 * Initialize looks the parts up and PostInitialize measures them, so both must run, in that order,
 * before levels are shown. Value changes and SetLevels both lead to ShowLevels, which also updates
 * the meter's own value; mInUpdate stops that from coming round again. The click handler is
 * registered only while the clip light latches.
 */
#include "Device/ZEDidivuriv/Controls/Framework/LevelMeter.h"

#include "Device/ZEDidivuriv/Controls/Framework/SkinParts.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"

#include <algorithm>

namespace QV
{
namespace
{
const WCHAR* const ActiveOverlayName = u"activeOverlay";
const WCHAR* const PeakLoName = u"peakLo";
const WCHAR* const PeakHiName = u"peakHi";
const WCHAR* const ClipButtonName = u"clipButton";
constexpr double LitThreshold = 0.5;

// A level beyond the ends would size a bar past the meter; NaN counts as empty.
double Fraction(double value)
{
    // Any comparison with NaN is false, which sends it to the 0 branch; 1.7 becomes 1.
    return value > 0.0 ? std::min(value, 1.0) : 0.0;
}

// The part is hidden and kept out of the focus order.
void Retire(LControl& part)
{
    part.SetShown(false);
    part.SetNotFocusable(true);
}
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LLevelMeter, LControl)

LLevelMeter::LLevelMeter(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

LLevelMeter::~LLevelMeter()
{
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LLevelMeter::Initialize()
{
    const HRESULT result = LControl::Initialize();
    // Made in the same step that finds the clip button, so SetClipLatching has a handler whenever
    // it gets past its button check.
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LLevelMeter>>(new LNotificationHandler<LLevelMeter>(this));
    mPeakLo = GetPart<LPanel>(PeakLoName);
    if (mPeakLo)
        mPeakLo->SetUsesParentToolTip(true);
    mActiveOverlay = GetPart<LPanel>(ActiveOverlayName);
    if (mActiveOverlay)
        mActiveOverlay->SetUsesParentToolTip(true);
    mClipButton = GetChild(ClipButtonName);
    return result;
}

HRESULT LLevelMeter::PostInitialize()
{
    // A square meter counts as horizontal. The orientation is decided once and does not follow
    // later size changes.
    mVertical = GetHeight() > GetWidth() ? 1 : 0;
    if (mPeakLo)
    {
        Retire(*mPeakLo);
        mPeakLoOrigin = PointD{mPeakLo->GetRect().x, mPeakLo->GetRect().y};
        // The peak bar's length is measured between the two origins, so without "peakHi" the bar
        // is given up.
        if (const ControlRCPtr peakHi = GetChild(PeakHiName))
        {
            Retire(*peakHi);
            mPeakHiOrigin = PointD{peakHi->GetRect().x, peakHi->GetRect().y};
        }
        else
            mPeakLo = nullptr;
    }
    if (mActiveOverlay)
        Retire(*mActiveOverlay);
    if (mClipButton)
        mClipButton->SetNotFocusable(true);
    SetNotFocusable(true);
    // Comes last because showing the value needs the orientation and the origins recorded above.
    OnValueChanged();
    return S_OK;
}

void LLevelMeter::OnValueChanged()
{
    if (!mInUpdate)
        ShowLevels(GetValue(), 0.0, mClipCount);
}

void LLevelMeter::SetLevels(double level, double peak)
{
    ShowLevels(level, peak, mClipCount);
}

HRESULT LLevelMeter::ShowLevels(double level, double peak, LONG clipCount)
{
    const ControlRCPtr hold(this);
    if (mClipButton)
    {
        // Compared before the new count is stored. Any difference lights the light, a lower count
        // included.
        if (clipCount != mClipCount)
            mClipButton->OnValueChange(1.0);
        else if (!mLatching)
            mClipButton->OnValueChange(0.0);
    }
    mClipCount = clipCount;
    // Without the flag, OnValueChanged would call ShowLevels again with a peak of 0.
    mInUpdate = true;
    OnValueChange(level);
    mInUpdate = false;

    const int axis = Axis();
    if (mActiveOverlay)
    {
        // A vertical bar is the part of the height above the level.
        const double length = axis == 0 ? GetWidth() * Fraction(level) : GetHeight() * (1.0 - Fraction(level));
        // At level 0.25, a 200 wide meter gets 50 pixels and a 200 high one gets 150.
        const LONG pixels = SaturatedRound(length);
        if (pixels < 1)
            mActiveOverlay->SetShown(false);
        else
            ShowPartAtLength(*mActiveOverlay, axis, pixels);
    }
    if (mPeakLo)
    {
        // The span is negative when "peakHi" lies above or left of "peakLo": from 180 to 20 it is
        // -160, and a peak of 0.5 gives -80. Hence the test for exactly zero below.
        const double span = Along(mPeakHiOrigin, axis) - Along(mPeakLoOrigin, axis);
        const LONG pixels = SaturatedRound(span * Fraction(peak));
        if (pixels == 0)
            mPeakLo->SetShown(false);
        else
            ShowPartAtLength(*mPeakLo, axis, pixels);
    }
    return S_OK;
}

HRESULT LLevelMeter::SetClipLatching(bool on)
{
    if (!mClipButton)
        return E_FAIL;
    // Done even when the setting stays the same, so a repeated call still resets a lit light.
    mClipButton->OnValueChange(0.0);
    if (on == mLatching)
        return S_OK;
    mLatching = on;
    const NotificationDistributorRCPtr light(mClipButton.Get());
    if (on)
        mNotificationHandlerRCPtr->RegisterForNotification(&LLevelMeter::OnClipButtonClick, light, NID_LEFT_CLICK,
                                                           0);
    else
    {
        // Undoes both halves of the registration, at the distributor and in the handler.
        UnregisterFromDistributor(light, NID_LEFT_CLICK);
        mNotificationHandlerRCPtr->RemoveHandler(light.Get(), NID_LEFT_CLICK);
    }
    return S_OK;
}

bool LLevelMeter::IsClipLit() const
{
    return mClipButton && mClipButton->GetValue() >= LitThreshold;
}

NHRESULT LLevelMeter::OnClipButtonClick(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    // A click on an unlit light sends nothing. A lit one goes out first, so receivers already find
    // it unlit.
    if (IsClipLit())
    {
        mClipButton->OnValueChange(0.0);
        Distribute(LNotification::Create(NID_CLIPLIGHT_UNLATCHED, nullptr));
    }
    return NH_HANDLED;
}
} // namespace QV
