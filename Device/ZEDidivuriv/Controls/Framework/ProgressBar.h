// A progress bar: the fraction done as a bar growing from the left, the percentage in a label and,
// on request, an estimate of the time left written out in words. Like the level meter it draws
// nothing of its own; it sizes and fills the skin's parts "activeOverlay", "percentCompleteLabel"
// and "timeRemainingLabel". The estimate moves only when the value does, on the application's
// clock. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/ControlClass.h"
#include "Device/ZEDidivuriv/Controls/Framework/Label.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"

namespace QV
{
class LProgressBar : public LControl
{
    QV_DECLARE_CONTROL_HANDLER(LProgressBar);

public:
    LProgressBar(const ControlRCPtr& parent, const WideString& name);

    // Sizes the bar, writes the percentage and, while estimating, the time left.
    void OnValueChanged() override;
    // Finds the parts, reads the time words from the application's strings, and starts at 0 of a
    // range of 0..100, so that value notifications carry percent. The result of the base's.
    HRESULT Initialize() override;
    // Never focusable; shows the empty bar. 0.
    HRESULT PostInitialize() override;

    // The time label shows the sentence for that many seconds; E_FAIL without the label.
    HRESULT ShowTimeRemaining(LONG seconds);
    // Switched on, the estimate starts from now and the current value; on again while on keeps the
    // first start. Switched off, the time label stays as last set.
    void SetEstimateTimeRemaining(bool on);
    bool IsEstimating() const { return mEstimating; }
    // "1 Hour 2 Minutes 5 Seconds Remaining" in the words read at Initialize.
    WideString TimeRemainingSentence(LONG seconds) const;

protected:
    ~LProgressBar() override;

private:
    void UpdateEstimate();

    PanelRCPtr mActiveOverlay;
    RCPtr<LLabel> mTimeRemainingLabel;
    RCPtr<LLabel> mPercentCompleteLabel;
    WideString mHourSingular;
    WideString mHourPlural;
    WideString mMinuteSingular;
    WideString mMinutePlural;
    WideString mSecondSingular;
    WideString mSecondPlural;
    WideString mRemainingWord;
    // Seconds of application time and fractions done: where the estimate began, and the reference
    // point that moves at most once a second.
    double mStartTime = 0;
    double mStartFraction = 0;
    double mLastTime = 0;
    double mLastFraction = 0;
    bool mEstimating = false;
};

using ProgressBarRCPtr = RCPtr<LProgressBar>;
} // namespace QV
