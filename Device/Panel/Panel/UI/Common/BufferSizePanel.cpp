/*
 * Keeps one position as the panel's state and turns it, through the buffer-size range, into a size
 * shown on a combo box or on a slider with step buttons and a label. Device values arrive through
 * SetRange and SetBufferSize, user choices through the notification handlers, and both end in
 * SetIndex, which moves the parts that are present. While mSettingIndex is set, the combo, button
 * and slider value handlers ignore what the parts send; mAnnouncing decides whether a user's
 * change is published. Initialize finds the parts before it registers any handler.
 */
#include "Device/Panel/Panel/UI/Common/BufferSizePanel.h"

#include "Device/ZEDidivuriv/Controls/Framework/FlagScope.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"

#include <cmath>
#include <stdexcept>

namespace QV
{
namespace
{
const char* const ClassName = "LBufferSizePanel";
// FindParts looks the parts up by these names, so a skin for this panel has to use the same ones.
const WCHAR* const ComboPart = u"comboBoxBuffer";
const WCHAR* const ValueLabelPart = u"labelValue";
const WCHAR* const CaptionLabelPart = u"labelBufferSize";
const WCHAR* const Pow2LabelPart = u"labelBufferSizePow2";
const WCHAR* const PlusPart = u"buttonInc";
const WCHAR* const MinusPart = u"buttonDec";
const WCHAR* const SliderPart = u"slider";
const WCHAR* const SizeFormat = u"%u";

// The step buttons repeat while held: seconds between repeats and before the first.
constexpr double RepeatInterval = 0.25;
// Together with the interval, a held button repeats 0.3, 0.55 and 0.8 seconds after the press, and
// so on.
constexpr double RepeatDelay = 0.3;

// Accepts a null part, because a search that ended early leaves some of them absent.
void Show(const ControlRCPtr& part, bool shown)
{
    if (part)
        part->SetShown(shown);
}
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LBufferSizePanel, LPanel)

LBufferSizePanel::LBufferSizePanel(const ControlRCPtr& parent, const WideString& name) : LPanel(parent, name) {}

LBufferSizePanel::~LBufferSizePanel()
{
    // The handler was built with a pointer to this panel, so it is released first, while the
    // panel's members still exist.
    mNotificationHandlerRCPtr = nullptr;
}

void LBufferSizePanel::FindParts()
{
    // Parts are found in a fixed order; the first one missing ends the search, and later parts
    // stay absent.
    mCombo = RequirePart<LComboBox>(ComboPart, ClassName);
    mValueLabel = RequirePart<LLabel>(ValueLabelPart, ClassName);
    mCaptionLabel = RequirePart<LLabel>(CaptionLabelPart, ClassName);
    mPow2Label = RequirePart<LLabel>(Pow2LabelPart, ClassName);
    for (RCPtr<LButton>* button : {&mPlusButton, &mMinusButton})
    {
        *button = RequirePart<LButton>(button == &mPlusButton ? PlusPart : MinusPart, ClassName);
        (*button)->SetAutoRepeat(true);
        (*button)->SetRepeating(false);
        (*button)->SetRepeatTiming(RepeatInterval, RepeatDelay);
    }
    mSlider = RequirePart<LSlider>(SliderPart, ClassName);
    mSlider->SetAnnounceAtRelease(true);
    mSlider->SetSquared(true);
    mSlider->UpdateThumbPosition();
}

HRESULT LBufferSizePanel::Initialize()
{
    // If the base class fails, no parts are searched, but the state below is still set and the
    // failure is returned.
    HRESULT result = LPanel::Initialize();
    if (result >= 0)
    {
        mNotificationHandlerRCPtr =
            RCPtr<LNotificationHandler<LBufferSizePanel>>(new LNotificationHandler<LBufferSizePanel>(this));
        try
        {
            // Comes before the first registration, so a missing part leaves none of the handlers
            // registered. The result then stays the success code of the base class.
            FindParts();
            auto& handler = *mNotificationHandlerRCPtr;
            VERIFY_SUCCEEDED(handler.RegisterForNotification(&LBufferSizePanel::OnComboSelectionChange, mCombo,
                                                             NID_SELECTION_CHANGE));
            // Both buttons share one handler, which tells them apart by the distributor it is
            // given.
            VERIFY_SUCCEEDED(handler.RegisterForNotification(&LBufferSizePanel::OnStepButton, mPlusButton,
                                                             NID_BUTTON_AUTOREPEAT));
            VERIFY_SUCCEEDED(handler.RegisterForNotification(&LBufferSizePanel::OnStepButton, mMinusButton,
                                                             NID_BUTTON_AUTOREPEAT));
            VERIFY_SUCCEEDED(handler.RegisterForNotification(&LBufferSizePanel::OnSliderValueChange, mSlider,
                                                             NID_VALUE_CHANGE));
            VERIFY_SUCCEEDED(handler.RegisterForNotification(&LBufferSizePanel::OnSliderCapture, mSlider,
                                                             NID_VALUE_CHANGE_CAPTURE));
            result = S_OK;
        }
        catch (const std::runtime_error&)
        {
            // A missing part: the parts found before it still show sizes, but no choice is heard.
        }
    }
    // Starts from the default range with a single position until the device reports its own.
    // Announcing is off around SetIndex, so this first position is not published.
    mRange = BufferSizeRange{};
    SetPositionCount(1);
    mAnnouncing = false;
    SetIndex(0);
    mAnnouncing = true;
    return result;
}

HRESULT LBufferSizePanel::PostInitialize()
{
    SetVisibleParts();
    return S_OK;
}

void LBufferSizePanel::SetVisibleParts()
{
    const bool stepMode = mRange.stepMode;
    Show(ControlRCPtr(mCombo.Get()), !stepMode);
    Show(ControlRCPtr(mCaptionLabel.Get()), !stepMode);
    for (const ControlRCPtr& part : {ControlRCPtr(mSlider.Get()), ControlRCPtr(mPlusButton.Get()),
                                     ControlRCPtr(mMinusButton.Get()), ControlRCPtr(mValueLabel.Get()),
                                     ControlRCPtr(mPow2Label.Get())})
        Show(part, stepMode);
}

void LBufferSizePanel::SetPositionCount(ULONG count)
{
    // Filling the combo or changing the slider's range can set off notifications; with the flag
    // held, the handlers don't take them for user choices.
    const FlagScope quiet(mSettingIndex);
    SetVisibleParts();
    if (!mRange.stepMode)
    {
        if (!mCombo)
            return;
        // An item's index is the position itself, which OnComboSelectionChange relies on.
        mCombo->SetItemCount(count);
        // The size each item stands for, as it will be applied.
        for (ULONG i = 0; i < count; ++i)
            mCombo->SetItemText(static_cast<LONG>(i), WideString::Format(SizeFormat, IndexToSize(i)));
        return;
    }
    if (!mSlider)
        return;
    // The count must be at least 1, as it is a divisor and count - 1 is unsigned. Five positions
    // give a page step of 0.2 and a range from 0 to 4.
    mSlider->SetPageStep(1.0 / count);
    mSlider->SetValueRange(0, static_cast<double>(count - 1), LinearScale);
}

HRESULT LBufferSizePanel::SetRange(const Array<LONG>& value)
{
    // Has to be read before mRange is replaced, because the old position has its meaning only in
    // the old range.
    const ULONG oldSize = IndexToSize(mPosition);
    if (value.GetCount() != 3)
        return E_INVALIDARG;
    const LONG minimum = *value.GetAtChecked(0);
    const LONG maximum = *value.GetAtChecked(1);
    const LONG step = *value.GetAtChecked(2);
    BufferSizeRange range;
    // Filled in a local copy, so a refused range leaves the present one as it was.
    if (const HRESULT checked = BufferSizeRange::FromDevice(minimum, maximum, step, range); checked < 0)
        return checked;
    // A doubling range is recognised by its mode, any other by its step: -1 matches when the panel
    // is not in step mode, 32 only when the present step is 32.
    const bool sameStep = step == BufferSizeRange::DoublingStep ? !mRange.stepMode
                                                                 : static_cast<ULONG>(step) == mRange.step;
    if (static_cast<ULONG>(minimum) == mRange.minimum && static_cast<ULONG>(maximum) == mRange.maximum &&
        sameStep)
        return S_FALSE;
    mRange = range;
    // The combo's items or the slider's limits must fit the new range before SetIndex selects a
    // position in it.
    SetPositionCount(mRange.PositionCount());
    mAnnouncing = false;
    SetIndex(SizeToIndex(oldSize));
    mAnnouncing = true;
    return S_OK;
}

HRESULT LBufferSizePanel::SetBufferSize(ULONG size)
{
    const ULONG index = SizeToIndex(size);
    // Positions are compared, not sizes: a different size that falls on the present position
    // changes nothing and gives S_FALSE.
    if (index == mPosition)
        return S_FALSE;
    mAnnouncing = false;
    SetIndex(index);
    mAnnouncing = true;
    return S_OK;
}

void LBufferSizePanel::SetIndex(ULONG index)
{
    // Keeps the panel alive to the end of the method, even if something set off by moving the
    // parts drops the last other reference.
    const ControlRCPtr hold(this);
    const FlagScope quiet(mSettingIndex);
    // Goes to a size and back, so the stored position is the one the range itself gives for that
    // size. OnStepButton passes mPosition + 1 without an upper check and afterwards looks whether
    // the position moved.
    mPosition = SizeToIndex(IndexToSize(index));
    // The slider takes a fraction of its travel, not a position, hence the conversion.
    if (mSlider)
        mSlider->OnValueChange(mSlider->ValueToFraction(static_cast<double>(mPosition)));
    if (mValueLabel)
        mValueLabel->SetText(WideString::Format(SizeFormat, IndexToSize(mPosition)));
    // During a drag of the thumb the combo keeps its selection; the slider and the label still
    // follow.
    if (mCombo && !(mSlider && mSlider->IsDraggingThumb()))
        mCombo->SetSelectedIndex(static_cast<LONG>(mPosition));
}

void LBufferSizePanel::PublishBufferSize(ULONG size)
{
    const RCPtr<LHolder<LONG>> holder(new LHolder<LONG>());
    holder->SetValue(static_cast<LONG>(size));
    Distribute(LNotification::Create(NID_BUFFER_SIZE_CHANGE, holder));
}

NHRESULT LBufferSizePanel::OnComboSelectionChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    // An absent combo gives -1 and so takes the same way out as a combo with nothing selected.
    const LONG selected = mCombo ? mCombo->GetSelectedIndex() : -1;
    if (mSettingIndex || selected < 0)
        return NH_HANDLED;
    SetIndex(static_cast<ULONG>(selected));
    if (mAnnouncing)
        PublishBufferSize(IndexToSize(mPosition));
    return NH_HANDLED;
}

NHRESULT LBufferSizePanel::OnStepButton(const NotificationDistributorRCPtr& distributor,
                                        const ConstNotificationRCPtr&)
{
    if (mSettingIndex || !mRange.stepMode)
        return NH_HANDLED;
    const ULONG before = mPosition;
    // The sender is recognised by identity, with both sides brought to the distributor type first.
    // The test for a position above 0 keeps the unsigned value from wrapping round on the minus
    // button.
    if (distributor.Get() == NotificationDistributorRCPtr(mPlusButton.Get()).Get())
        SetIndex(mPosition + 1);
    else if (distributor.Get() == NotificationDistributorRCPtr(mMinusButton.Get()).Get() && mPosition > 0)
        SetIndex(mPosition - 1);
    // A button held at the end of the range no longer moves the position, so it publishes nothing
    // more.
    if (mPosition != before && mAnnouncing)
        PublishBufferSize(IndexToSize(mPosition));
    return NH_HANDLED;
}

NHRESULT LBufferSizePanel::OnSliderValueChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    if (mSettingIndex || !mSlider)
        return NH_HANDLED;
    const double user = mSlider->GetUserValue();
    const double rounded = std::round(user);
    // The slider moves freely between positions: 2.6 becomes 3, and 2.4 becomes 2, to which
    // SetIndex then moves the thumb. Zero and negative values become 0 before the conversion to
    // unsigned.
    SetIndex(rounded > 0 ? static_cast<ULONG>(rounded) : 0);
    // While the slider is captured or its thumb is dragged, the position and the label follow but
    // nothing is published.
    if (!mSliderCaptured && !mSlider->IsDraggingThumb() && mAnnouncing)
        PublishBufferSize(IndexToSize(mPosition));
    return NH_HANDLED;
}

NHRESULT LBufferSizePanel::OnSliderCapture(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    // A notification without a bool holder leaves the capture state as it was.
    const auto* captured =
        notification ? dynamic_cast<const LHolder<bool>*>(notification->GetParameter().Get()) : nullptr;
    if (captured != nullptr)
        mSliderCaptured = captured->GetValue();
    return NH_HANDLED;
}
} // namespace QV
