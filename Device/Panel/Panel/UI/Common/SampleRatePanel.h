// The sample-rate chooser ("ControlPanel.Panel.SampleRate"): it offers the rates the device
// reports in a combo box, in a row of buttons for eight fixed rates, or both (every part is
// optional), and shows the rate an external clock gives. A rate the user picks is announced as
// "NID_SAMPLE_RATE_CHANGE" with an LHolder<double>; the device's own reports never are. The
// panel's choice changes only when the device reports it. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Array.h"

#include <array>
#include <vector>

namespace QV
{
class LSampleRatePanel : public LPanel
{
    QV_DECLARE_CONTROL_HANDLER(LSampleRatePanel);

public:
    // The rates the buttons stand for, in the order of their parts "button8000" ... "button192000".
    static constexpr std::array<double, 8> ButtonRates = {8000, 22050, 44100, 48000, 88200, 96000, 176400, 192000};

    LSampleRatePanel(const ControlRCPtr& parent, const WideString& name);

    HRESULT Initialize() override;

    // The device's rates and the chosen one. 0 when the list or the index changed, 1 when
    // neither did, E_INVALIDARG (nothing changed) for an empty list or an index beyond it,
    // E_NOTIMPL for a panel with neither combo nor buttons.
    HRESULT SetRates(const Array<double>& rates, ULONG index, bool selectable);
    // The rate is kept in any case; E_NOTIMPL for a panel with neither combo nor buttons, else 0.
    HRESULT SetCurrentRate(double rate);
    double GetCurrentRate() const { return mCurrentRate; }
    // Back on the rate the device reported last, as after a choice nobody took; nothing is announced.
    void ShowReportedRate();
    // With rate buttons the panel never follows an external clock.
    void SetExternalClock(bool on);
    bool IsExternalClock() const { return mExternalClock; }
    bool HasRateButtons() const;

    const ComboBoxRCPtr& GetCombo() const { return mCombo; }
    // The button of ButtonRates[i], null when the skin has none.
    const RCPtr<LButton>& GetRateButton(size_t i) const { return mButtons[i]; }

protected:
    ~LSampleRatePanel() override;

private:
    NHRESULT OnComboSelectionChange(const NotificationDistributorRCPtr& distributor,
                                    const ConstNotificationRCPtr& notification);
    NHRESULT OnRateButtonClicked(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification);

    // Only the buttons of listed rates are enabled, all of them or, locked, the selected one's.
    // Listed fixed rates without a button are reported when reportMissing is set.
    void EnableAvailableRates(bool locked, bool reportMissing);
    void ShowRateNotSupported(double rate);
    void ShowRateInCombo(double rate);
    void AnnounceRate(double rate);

    ComboBoxRCPtr mCombo;
    std::array<RCPtr<LButton>, ButtonRates.size()> mButtons;
    std::vector<double> mRates;
    ULONG mSelectedIndex = 0;
    double mCurrentRate = 0.0;
    bool mExternalClock = true;
    // True while the panel changes the combo itself.
    bool mUpdating = false;
};

using SampleRatePanelRCPtr = RCPtr<LSampleRatePanel>;
} // namespace QV
