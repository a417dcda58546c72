// The driver's standard properties ("ControlPanel.Panel.DriverStandardProperties"): clock source,
// sample rate and buffer size, the external clock's warnings and the latencies. On the model side
// it is the device's standard-properties module: the main control hands it every reported value
// of its seven parameters, which it shows on its two choosers and its clock combo; what the user
// picks there it writes back through the main control. A value the device reported is never
// written back. User-interface thread only.
#pragma once

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleInterface.h"
#include "Device/Panel/Panel/UI/Common/BufferSizePanel.h"
#include "Device/Panel/Panel/UI/Common/SampleRatePanel.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/Label.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"

#include <array>
#include <vector>

namespace QV
{
// A clock source's four-character type code, high byte first; 0 is the internal clock.
using ClockSourceType = ULONG;

// The string-table key of a clock source's name; null for a type the panel does not know.
const WCHAR* ClockSourceKey(ClockSourceType type);

class LDriverStandardPropertiesPanel : public LPanel, public IDriverStandardProperties
{
    QV_DECLARE_CONTROL_HANDLER(LDriverStandardPropertiesPanel);

public:
    // The module's parameters, by offset from its first ID.
    enum Offset : LONG
    {
        BufferSizeOffset = 0,
        BufferSizeRangeOffset = 1,
        SampleRateOffset = 2,
        SampleRateListOffset = 3,
        ClockSourceOffset = 4,
        ClockSourceListOffset = 5,
        ClockStatusOffset = 6,
        ParamCount = 7,
    };
    // Below the root's first ID: where the module starts, and the clock status read at start.
    static constexpr LONG ModuleOffset = 2;
    static constexpr LONG ClockStatusParamOffset = ModuleOffset + ClockStatusOffset;
    // The latencies: 8 bytes, input then output, each a little-endian signed 32-bit count.
    static constexpr LONG LatencyParamID = -244;

    LDriverStandardPropertiesPanel(const ControlRCPtr& parent, const WideString& name);

    // A missing part raises a runtime error that is dropped here: the parts found before it work.
    // The latency labels are hidden for good; their texts are still kept current.
    HRESULT Initialize() override;
    // ReadClockStatus, once.
    HRESULT PostInitialize() override;
    // Reads the clock status, then shows the buffer information.
    void ReadClockStatus();

    // One reported value of the module's parameters; "Logic Error" for another ID. 0.
    LONG SetParamValueLocal(const ParamDescriptor& descriptor, const VariantFast& value, bool fromDevice) override;

    // From the device page.
    void SetAttached(bool attached);
    // Fills the clock combo from [[type, x], ...]: 0, or E_FAIL at the first unknown type, the
    // entries before it applied.
    HRESULT SetClockSources(const VariantFast& list);
    // Selects a clock item the device reported; an index outside the items or types is ignored.
    void SelectClockSource(LONG index);
    // 0 external clock absent, 1 in order, 2 rate mismatch; any other leaves the warnings.
    void SetExternalClockStatus(LONG status);
    void UpdateLatencyLabels();

    const ComboBoxRCPtr& GetClockCombo() const { return mClockCombo; }
    const SampleRatePanelRCPtr& GetSampleRatePanel() const { return mSampleRatePanel; }
    const BufferSizePanelRCPtr& GetBufferSizePanel() const { return mBufferSizePanel; }
    const RCPtr<LLabel>& GetBufferInfoLabel() const { return mBufferInfoLabel; }
    const RCPtr<LLabel>& GetExternalAbsentLabel() const { return mExternalAbsentLabel; }
    const RCPtr<LLabel>& GetRateMismatchLabel() const { return mRateMismatchLabel; }
    // In the order input caption, input, output caption, output, round-trip caption, round trip.
    const RCPtr<LLabel>& GetLatencyLabel(size_t index) const { return mLatencyLabels[index]; }
    const std::vector<ClockSourceType>& GetClockTypes() const { return mClockTypes; }
    bool IsAttached() const { return mAttached; }

protected:
    ~LDriverStandardPropertiesPanel() override;

private:
    NHRESULT OnBufferSizeChange(const NotificationDistributorRCPtr& distributor,
                                const ConstNotificationRCPtr& notification);
    NHRESULT OnSampleRateChange(const NotificationDistributorRCPtr& distributor,
                                const ConstNotificationRCPtr& notification);
    NHRESULT OnClockSourceSelectionChange(const NotificationDistributorRCPtr& distributor,
                                          const ConstNotificationRCPtr& notification);
    void FindParts();
    void ApplyRateList(const VariantFast& list);
    void AnnounceSampleRate(double rate);
    // Through the main control, at its first ID plus the offset below the root: its result, or
    // E_FAIL without the main control.
    LONG Write(LONG rootOffset, const VariantFast& value);
    bool HasClockList() const;
    LONG ClockItemCount() const;

    ComboBoxRCPtr mClockCombo;
    RCPtr<LLabel> mBufferInfoLabel;
    RCPtr<LLabel> mExternalAbsentLabel;
    RCPtr<LLabel> mRateMismatchLabel;
    std::array<RCPtr<LLabel>, 6> mLatencyLabels;
    SampleRatePanelRCPtr mSampleRatePanel;
    BufferSizePanelRCPtr mBufferSizePanel;
    // A size or an index reported before the range or list it refers to.
    LONG mPendingBufferSize = 0;
    // The size the device reported last: the chooser goes back to it when a choice is refused.
    LONG mReportedBufferSize = 0;
    bool mRangeKnown = false;
    LONG mPendingClockIndex = -1;
    // The clock index the device reported last: the combo goes back to it when a choice is refused.
    LONG mReportedClockIndex = -1;
    bool mClockListKnown = false;
    bool mAttached = false;
    // True while the device's own clock choice is shown, so that it is not written back.
    bool mSelectingClock = false;
    std::vector<ClockSourceType> mClockTypes;
};

using DriverStandardPropertiesPanelRCPtr = RCPtr<LDriverStandardPropertiesPanel>;
} // namespace QV
