// The buffer-size chooser ("ControlPanel.Panel.BufferSize"): it turns the device's range of sizes
// into positions and offers them either in a combo box (sizes that double) or on a slider with
// repeating + and - buttons and a label (sizes that grow by a step). A size the user picks is
// announced once per action as "NID_BUFFER_SIZE_CHANGE" with an LHolder<LONG>; a size the device
// reports is shown and never announced. User-interface thread only.
#pragma once

#include "Device/Panel/Panel/UI/Common/BufferSizeRange.h"
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/Label.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"
#include "Device/ZEDidivuriv/Controls/Framework/Slider.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Array.h"

namespace QV
{
class LBufferSizePanel : public LPanel
{
    QV_DECLARE_CONTROL_HANDLER(LBufferSizePanel);

public:
    LBufferSizePanel(const ControlRCPtr& parent, const WideString& name);

    // A missing part raises a runtime error that is dropped here: the parts found before it
    // still show sizes, without listening for choices.
    HRESULT Initialize() override;
    // Shows the parts of the present mode.
    HRESULT PostInitialize() override;

    // {minimum, maximum, step} from the device, step -1 for sizes that double. 0 when applied, 1
    // when it equals the present range, E_INVALIDARG (nothing changed) when refused. The size
    // shown stays as far as the new positions allow; nothing is announced.
    HRESULT SetRange(const Array<LONG>& value);
    // A size the device reports: shown, never announced. 1 when the position stays, else 0.
    HRESULT SetBufferSize(ULONG size);

    ULONG IndexToSize(ULONG index) const { return mRange.IndexToSize(index); }
    ULONG SizeToIndex(ULONG size) const { return mRange.SizeToIndex(size); }
    ULONG GetPosition() const { return mPosition; }
    ULONG GetPositionCount() const { return mRange.PositionCount(); }
    bool IsStepMode() const { return mRange.stepMode; }

    const ComboBoxRCPtr& GetCombo() const { return mCombo; }
    const SliderRCPtr& GetSlider() const { return mSlider; }
    const RCPtr<LButton>& GetPlusButton() const { return mPlusButton; }
    const RCPtr<LButton>& GetMinusButton() const { return mMinusButton; }
    const RCPtr<LLabel>& GetValueLabel() const { return mValueLabel; }

protected:
    ~LBufferSizePanel() override;

private:
    NHRESULT OnComboSelectionChange(const NotificationDistributorRCPtr& distributor,
                                    const ConstNotificationRCPtr& notification);
    NHRESULT OnStepButton(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification);
    NHRESULT OnSliderValueChange(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification);
    NHRESULT OnSliderCapture(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);

    void FindParts();
    // The parts of the present mode shown, the others hidden.
    void SetVisibleParts();
    // The combo's items or the slider's range for the present positions.
    void SetPositionCount(ULONG count);
    // Shows a position on every part. The parts' own notifications that this sets off are not
    // taken for user choices.
    void SetIndex(ULONG index);
    void PublishBufferSize(ULONG size);

    ULONG mPosition = 0;
    BufferSizeRange mRange;
    ComboBoxRCPtr mCombo;
    SliderRCPtr mSlider;
    RCPtr<LButton> mPlusButton;
    RCPtr<LButton> mMinusButton;
    RCPtr<LLabel> mValueLabel;
    RCPtr<LLabel> mPow2Label;
    RCPtr<LLabel> mCaptionLabel;
    // False while a size from the device is shown.
    bool mAnnouncing = false;
    // True while SetIndex moves the parts.
    bool mSettingIndex = false;
    // True from the slider's capture to its release, so that only the drag's last value is
    // announced.
    bool mSliderCaptured = false;
};

using BufferSizePanelRCPtr = RCPtr<LBufferSizePanel>;
} // namespace QV
