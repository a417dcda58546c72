/*
 * Turns a value between 0 and 1 into a bar width, a percentage text and a sentence for the time
 * left. Initialize must run first, because it looks up the parts and words that the other methods
 * use; a missing part is skipped. From then on each value change goes through OnValueChanged,
 * which updates the bar and label and, while estimating, calls UpdateEstimate. That divides the
 * remaining fraction by the average rate since the estimate was switched on and passes the seconds
 * to ShowTimeRemaining.
 */
#include "Device/ZEDidivuriv/Controls/Framework/ProgressBar.h"

#include "Device/ZEDidivuriv/Controls/Framework/SkinParts.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"
#include "Platform/Win32/Clock.h"

namespace QV
{
namespace
{
const WCHAR* const ProgressActiveOverlayName = u"activeOverlay";
const WCHAR* const TimeRemainingLabelName = u"timeRemainingLabel";
const WCHAR* const PercentCompleteLabelName = u"percentCompleteLabel";
constexpr LONG SecondsPerHour = 3600;
constexpr LONG SecondsPerMinute = 60;
// The reference point of the estimate moves at most this often.
constexpr double ReferenceInterval = 1.0;

double ProgressAppTime()
{
    const IApplicationShell* shell = GetApplicationShell();
    // Both sources must count in seconds, so the tick count in milliseconds is divided by 1000.
    return shell != nullptr ? shell->GetAppTime() : GetTickCount() / 1000.0;
}

WideString AppString(const WCHAR* key)
{
    const IApplicationShell* shell = GetApplicationShell();
    return shell != nullptr ? shell->LookupString(key) : WideString();
}

// "n word " with the singular for one.
WideString Count(LONG count, const WideString& singular, const WideString& plural)
{
    WideString text(count, -1);
    text += u" ";
    text += count == 1 ? singular : plural;
    text += u" ";
    return text;
}
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LProgressBar, LControl)

LProgressBar::LProgressBar(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

LProgressBar::~LProgressBar()
{
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LProgressBar::Initialize()
{
    const HRESULT result = LControl::Initialize();
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LProgressBar>>(new LNotificationHandler<LProgressBar>(this));
    mActiveOverlay = GetPart<LPanel>(ProgressActiveOverlayName);
    mTimeRemainingLabel = GetPart<LLabel>(TimeRemainingLabelName);
    // The label stays hidden until ShowTimeRemaining has a first sentence to put in it.
    if (mTimeRemainingLabel)
        mTimeRemainingLabel->SetShown(false);
    mPercentCompleteLabel = GetPart<LLabel>(PercentCompleteLabelName);

    struct Word
    {
        const WCHAR* key;
        WideString LProgressBar::*field;
    };
    static const Word Words[] = {
        {u"HOURS_SINGULAR", &LProgressBar::mHourSingular},     {u"HOURS_PLURAL", &LProgressBar::mHourPlural},
        {u"MINUTES_SINGULAR", &LProgressBar::mMinuteSingular}, {u"MINUTES_PLURAL", &LProgressBar::mMinutePlural},
        {u"SECONDS_SINGULAR", &LProgressBar::mSecondSingular}, {u"SECONDS_PLURAL", &LProgressBar::mSecondPlural},
        {u"REMAINING", &LProgressBar::mRemainingWord},
    };
    // The words are read once here, so a string table changed later does not reach an existing
    // bar.
    for (const Word& word : Words)
        this->*word.field = AppString(word.key);

    OnValueChange(0.0);
    SetValueRange(0.0, 100.0, LinearScale);
    return result;
}

HRESULT LProgressBar::PostInitialize()
{
    SetNotFocusable(true);
    OnValueChanged();
    return S_OK;
}

void LProgressBar::OnValueChanged()
{
    // Keeps the bar alive to the end of the method, even if a call below drops the last other
    // reference.
    const ControlRCPtr hold(this);
    const double percent = GetValue() * 100.0;
    if (mActiveOverlay)
    {
        // At a width of 200, a value of 0.004 gives 0.8, which rounds to one pixel; 0.002 gives
        // 0.4, which rounds to zero and hides the overlay.
        const LONG pixels = SaturatedRound(GetWidth() * percent / 100.0);
        if (pixels >= 1)
            ShowPartAtLength(*mActiveOverlay, 0, pixels);
        else
            mActiveOverlay->SetShown(false);
    }
    if (mPercentCompleteLabel)
        mPercentCompleteLabel->SetText(WideString(percent, 0));
    if (mEstimating)
        UpdateEstimate();
}

void LProgressBar::UpdateEstimate()
{
    const double now = ProgressAppTime();
    const double value = GetValue();
    // Both differences must be positive. The reference point never lies before the start in time
    // or fraction, so this also keeps the rate above zero and the divisions valid.
    if (value - mLastFraction > 0 && now - mLastTime > 0)
    {
        // From 0.2 at 10 s to 0.4 at 14 s the rate is 0.05 per second, so the remaining 0.6 takes
        // 12 seconds.
        const double rate = (value - mStartFraction) / (now - mStartTime);
        if (now - mLastTime > ReferenceInterval)
        {
            mLastFraction = value;
            mLastTime = now;
        }
        // A crawling rate gives more seconds than the sentence can count: it says the most it can.
        ShowTimeRemaining(SaturatedRound((1.0 - value) / rate));
    }
    if (value >= 1.0)
        mEstimating = false;
}

void LProgressBar::SetEstimateTimeRemaining(bool on)
{
    // Repeating the current state must not reset the start, or the average would lose the progress
    // made so far.
    if (on == mEstimating)
        return;
    mEstimating = on;
    if (!on)
        return;
    mStartTime = mLastTime = ProgressAppTime();
    mStartFraction = mLastFraction = GetValue();
}

HRESULT LProgressBar::ShowTimeRemaining(LONG seconds)
{
    if (!mTimeRemainingLabel)
        return E_FAIL;
    const ControlRCPtr label(mTimeRemainingLabel.Get());
    label->SetShown(true);
    label->SetText(TimeRemainingSentence(seconds));
    return S_OK;
}

WideString LProgressBar::TimeRemainingSentence(LONG seconds) const
{
    WideString text;
    if (seconds <= 0)
    {
        text = Count(0, mSecondSingular, mSecondPlural);
        text += mRemainingWord;
        return text;
    }
    const LONG hours = seconds / SecondsPerHour;
    // Evaluated left to right: 3725 % 3600 leaves 125, and 125 / 60 gives 2 minutes. The seconds
    // below are 3725 % 60, which is 5.
    const LONG minutes = seconds % SecondsPerHour / SecondsPerMinute;
    if (hours > 0)
    {
        text += Count(hours, mHourSingular, mHourPlural);
        // Zero minutes are spelled out only after hours, so 3600 reads "1 Hour 0 Minutes 0
        // Seconds" while 59 has no minutes at all.
        if (minutes == 0)
            text += Count(0, mMinuteSingular, mMinutePlural);
    }
    if (minutes > 0)
        text += Count(minutes, mMinuteSingular, mMinutePlural);
    text += Count(seconds % SecondsPerMinute, mSecondSingular, mSecondPlural);
    text += mRemainingWord;
    return text;
}
} // namespace QV
