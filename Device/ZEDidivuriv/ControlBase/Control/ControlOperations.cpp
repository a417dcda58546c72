/*
 * Keeps a control's text, value, look weights and drag settings, and passes some requests to its
 * parent. A text change runs from SetText through ChangeText to CarryOutTextChange, which brings
 * the window title, looks, layout and repaint in line. The value is held as a fraction from 0 to
 * 1; range and scale kind convert it to and from user units, so SetUserValue is two conversions
 * around OnValueChange. Edit and file-drag requests climb the parent chain until a control answers
 * or the chain ends.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace QV
{
void LControl::ReceiveNotification(const NotificationDistributorRCPtr& distributor,
                                   const ConstNotificationRCPtr& notification)
{
    // The end of every class's chain: what no class handled goes nowhere.
    if (mHandler && mInitialized)
        mHandler->Handle(distributor, notification);
}

HRESULT LControl::OnDistributorClosing(const NotificationDistributorRCPtr& distributor, NotificationID id)
{
    if (mHandler)
        mHandler->RemoveHandler(distributor.Get(), id);
    return LNotificationClient::OnDistributorClosing(distributor, id);
}

HRESULT LControl::SetText(const WideString& text)
{
    return ChangeText(text, true) ? S_OK : S_FALSE;
}

bool LControl::ChangeText(const WideString& text, bool relayout)
{
    // Equal text stops here, so it costs no layout or repaint, and SetText reports S_FALSE.
    if (text == mText)
        return false;
    CarryOutTextChange(text, relayout);
    return true;
}

void LControl::CarryOutTextChange(const WideString& text, bool relayout)
{
    if (mRootWindow)
        mRootWindow->SetTitle(text);
    mText = text;
    for (size_t i = mLooks.size(); i-- > 0;)
        if (mLooks[i])
            mLooks[i]->SetLabelText(mText);
    // The size counts as following the text on an axis with an absolute minimum and a nonzero text
    // overflow. The text and the looks are updated before this, so the layout run below works with
    // the new text.
    const bool followsTextAcross = mLayout && !mLayout->xMinimum.relative && mXOverflow != 0;
    const bool followsTextDown = mLayout && !mLayout->yMinimum.relative && mYOverflow != 0;
    if (relayout && (followsTextAcross || followsTextDown))
        UpdateLayout();
    // The size is read after the layout, so the repaint covers the new extent.
    InvalidateRect(ControlArea{0, 0, mWidth, mHeight}, !IsUnclipped());
}

double LControl::OnValueChange(double value)
{
    // A NaN carries no position: the value stays, and no receiver hears of it.
    if (std::isnan(value))
        return mValue;
    // Clamping comes before the comparison: with the value already at 1, an input of 1.7 becomes 1
    // and nobody is notified.
    const double fraction = value > 0.0 ? (value < 1.0 ? value : 1.0) : 0.0;
    if (fraction == mValue)
        return mValue;
    // Stored before the hook and the notification run, so both work from the new value.
    mValue = fraction;
    OnValueChanged();
    Distribute(LNotification::Create(NID_VALUE_CHANGE, LValueParam::Create(mValue, FractionToValue(mValue))));
    return mValue;
}

HRESULT LControl::SetValueRange(double minimum, double maximum, LONG scaleKind)
{
    const bool accepted = scaleKind == LinearScale || (scaleKind == LogarithmicScale && minimum > 0.0 && maximum > 0.0);
    if (!accepted)
        return E_INVALIDARG;
    mRangeMin = minimum;
    mRangeMax = maximum;
    mScaleKind = scaleKind;
    return S_OK;
}

double LControl::FractionToValue(double fraction) const
{
    // Equal steps of the fraction multiply the value by equal factors: in a range of 10 to 1000,
    // 0.5 gives 10 * 100^0.5 = 100.
    if (mScaleKind == LogarithmicScale)
        return mRangeMin * std::pow(mRangeMax / mRangeMin, fraction);
    return mRangeMin + (mRangeMax - mRangeMin) * fraction;
}

double LControl::ValueToFraction(double value) const
{
    const double high = std::max(mRangeMin, mRangeMax);
    const double low = std::min(mRangeMin, mRangeMax);
    if (value > high || std::isnan(value))
        value = high;
    if (value < low)
        value = low;
    // An empty range would divide by zero below, on either scale.
    if (mRangeMin == mRangeMax)
        return 0.0;
    if (mScaleKind == LogarithmicScale)
        return std::log(value / mRangeMin) / std::log(mRangeMax / mRangeMin);
    // A reversed linear range works too: from 100 to 0, the value 25 gives -75 / -100 = 0.75.
    return (value - mRangeMin) / (mRangeMax - mRangeMin);
}

double LControl::SetUserValue(double value)
{
    return FractionToValue(OnValueChange(ValueToFraction(value)));
}

PointD LControl::GetPreferredSizes()
{
    return {GetPreferredSize(0), GetPreferredSize(1)};
}

PointD LControl::GetContentSize()
{
    return {GetContentExtent(0), GetContentExtent(1)};
}

ControlRCPtr LControl::GetEditTarget()
{
    if (CanPerformEdit())
        return ControlRCPtr(this);
    return mParent ? mParent->GetEditTarget() : nullptr;
}

void LControl::PerformEdit(LONG kind)
{
    ThrowLogicErrorString(ErrorText(ErrorKind::LogicError, "LControl::PerformEdit must be overridden"));
}

HRESULT LControl::SetDragMode(LONG mode, LONG edges)
{
    mDragMode = mode;
    mDragEdges = edges;
    return S_OK;
}

WideString LControl::GetLookName(ULONG index)
{
    const WCHAR* format = index < mLooks.size() ? u"Look Index %02u:" : u"Undefined Look Index %02u:";
    return WideString::Format(format, index);
}

HRESULT LControl::AddLook(const RCPtr<LLook>& look)
{
    mLooks.push_back(look);
    // Each look gets a weight at the same index; SetLookWeight checks its index against the
    // weights alone.
    mLookWeights.push_back(0.0);
    return S_OK;
}

HRESULT LControl::SetLookWeight(LONG index, double weight, bool exclusive)
{
    if (index < 0 || static_cast<size_t>(index) >= mLookWeights.size())
        return E_INVALIDARG;
    // A weight outside 0 to 1 leaves the target as it is but still clears the others when
    // exclusive. With weights 0.2 and 0.7, index 1 and weight -1, the result is 0 and 0.7.
    const bool stored = weight >= 0.0 && weight <= 1.0;
    bool changed = false;
    for (size_t i = 0; i < mLookWeights.size(); ++i)
    {
        const bool isTarget = i == static_cast<size_t>(index);
        if ((isTarget && !stored) || (!isTarget && !exclusive))
            continue;
        const double wanted = isTarget ? weight : 0.0;
        changed = changed || mLookWeights[i] != wanted;
        mLookWeights[i] = wanted;
    }
    if (changed)
        InvalidateWhole();
    return S_OK;
}

bool LControl::OnDragFilesOver(const std::vector<WideString>& paths, const PointD& point)
{
    return mParent ? mParent->OnDragFilesOver(paths, point) : false;
}

HRESULT LControl::OnDropFiles(const std::vector<WideString>& paths, const PointD& point)
{
    return mParent ? mParent->OnDropFiles(paths, point) : S_FALSE;
}
} // namespace QV
