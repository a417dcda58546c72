#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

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

bool LControl::IsAvailable() const
{
    for (const LControl* control = this; control != nullptr; control = control->mParent.Get())
        if (!control->mShown ||
            (control->mLayout && (!control->mLayout->visible || !control->mLayout->enabled)))
            return false;
    return true;
}

NHRESULT LControl::OnSiblingKeyNotification(const NotificationDistributorRCPtr& distributor,
                                            const ConstNotificationRCPtr& notification)
{
    auto* key = dynamic_cast<LSiblingKeyParam*>(notification->GetParameter().Get());
    if (key == nullptr || !IsAvailable())
        return NH_HANDLED;
    const WideString command = mKeyBindings.FindCommand(key->mKey);
    if (command.IsEmpty())
        return NH_HANDLED;
    key->mResult = 0;
    ReceiveNotification(nullptr, LNotification::Create(command.GetBuffer(), notification->GetParameter()));
    return NH_HANDLED;
}

HRESULT LControl::SetText(const WideString& text)
{
    return ChangeText(text, true) ? S_OK : S_FALSE;
}

bool LControl::ChangeText(const WideString& text, bool relayout)
{
    if (text == mText)
        return false;
    CarryOutTextChange(text, relayout);
    return true;
}

void LControl::CarryOutTextChange(const WideString& text, bool relayout)
{
    mText = text;
    for (size_t i = mLooks.size(); i-- > 0;)
        if (mLooks[i])
            mLooks[i]->SetLabelText(mText);
    const bool followsTextAcross = mLayout && !mLayout->xMinimum.relative && mXOverflow != 0;
    const bool followsTextDown = mLayout && !mLayout->yMinimum.relative && mYOverflow != 0;
    if (relayout && (followsTextAcross || followsTextDown))
        UpdateLayout();
    InvalidateRect(ControlArea{0, 0, mWidth, mHeight}, !IsUnclipped());
}

HRESULT LControl::OnValueChange(double value)
{
    mValue = value;
    return S_OK;
}

HRESULT LControl::SetValueRange(double minimum, double maximum, LONG scaleKind)
{
    mRangeMin = minimum;
    mRangeMax = maximum;
    mScaleKind = scaleKind;
    return S_OK;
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
    ThrowLogicErrorString(ErrorText(ErrorKind::LogicError, "PerformEdit() not implemented for this control"));
}

HRESULT LControl::SetDragMode(LONG mode, LONG edges)
{
    mDragMode = mode;
    mDragEdges = edges;
    return S_OK;
}

void LControl::SetNotFocusable(bool notFocusable)
{
    const bool tabStopAgrees = !mLayout || (mLayout->tabStop < 0) == notFocusable;
    if (mNotFocusable == notFocusable && tabStopAgrees)
        return;
    mNotFocusable = notFocusable;
    if (!tabStopAgrees)
        mLayout->tabStop = mLayout->tabStop == 0 ? -1 : -mLayout->tabStop;
    if (mParent)
        mParent->mChildren.AdvanceOrderStamp();
}

bool LControl::CanFocus()
{
    if (mNotFocusable || !mShown || (mLayout && !mLayout->enabled))
        return false;
    for (ULONG i = mChildren.GetCount(); i-- > 0;)
        if (mChildren.GetAt(i)->CanFocus())
            return true;
    return false;
}

void LControl::SetShown(bool shown)
{
    mShown = shown;
    if (mLayout)
        mLayout->visible = shown;
}

void LControl::SetEnabled(bool enabled)
{
    if (mLayout && mLayout->enabled == enabled)
        return;
    if (mLayout)
        mLayout->enabled = enabled;
    InvalidateRect(ControlArea{0, 0, mWidth, mHeight}, !IsUnclipped());
}

WideString LControl::GetLookName(ULONG index)
{
    const WCHAR* format = index < mLooks.size() ? u"Look Index %02u:" : u"Undefined Look Index %02u:";
    return WideString::Format(format, index);
}

HRESULT LControl::AddLook(const RCPtr<LLook>& look)
{
    mLooks.push_back(look);
    mLookWeights.push_back(0.0);
    return S_OK;
}

HRESULT LControl::SetLookWeight(LONG index, double weight, bool exclusive)
{
    if (index < 0 || static_cast<size_t>(index) >= mLookWeights.size())
        return E_INVALIDARG;
    if (!(weight >= 0.0 && weight <= 1.0))
        return S_FALSE;
    bool changed = false;
    for (size_t i = 0; i < mLookWeights.size(); ++i)
    {
        const bool isTarget = i == static_cast<size_t>(index);
        if (!isTarget && !exclusive)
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
    return mParent ? mParent->OnDropFiles(paths, point) : E_FAIL;
}
} // namespace QV
