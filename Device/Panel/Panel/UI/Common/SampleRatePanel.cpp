/*
 * Offers a device's sample rates in a combo box and fixed-rate buttons and passes the user's picks
 * on as notifications. Initialize finds the parts and hooks up the two handlers; SetRates then
 * stores the device's list and selection and refreshes whichever parts exist. A pick only
 * announces a rate and leaves the stored selection alone, so the owner answers with a new
 * SetRates, or with ShowReportedRate to return to the old choice. While the panel changes the
 * combo box itself, mUpdating keeps the resulting selection changes from being announced.
 */
#include "Device/Panel/Panel/UI/Common/SampleRatePanel.h"

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/Controls/Framework/FlagScope.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBox.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"

#include <algorithm>
#include <stdexcept>

namespace QV
{
namespace
{
const WCHAR* const RateComboPart = u"comboBoxSampleRate";
const WCHAR* const ButtonParts[] = {u"button8000",  u"button22050",  u"button44100",  u"button48000",
                                    u"button88200", u"button96000", u"button176400", u"button192000"};
// Button names and rates are paired by index. The assertion compares only the lengths, so a new
// entry must go to the same place in both arrays.
static_assert(std::size(ButtonParts) == LSampleRatePanel::ButtonRates.size());

const WCHAR* const NotSupportedTitle = u"SAMPLE_RATE_NOT_SUPPORTED_TITLE";
const WCHAR* const NotSupportedStart = u"SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_1";
const WCHAR* const NotSupportedEnd = u"SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_2";
// A rate as the combo shows it, and as the error box writes it.
const WCHAR* const ShownRateFormat = u"%.0f";
const WCHAR* const ReportedRateFormat = u"%f";
// An OK button and the error icon.
constexpr UINT ErrorBoxStyle = 0x00000010;
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LSampleRatePanel, LPanel)

LSampleRatePanel::LSampleRatePanel(const ControlRCPtr& parent, const WideString& name) : LPanel(parent, name) {}

LSampleRatePanel::~LSampleRatePanel()
{
    // The handler was built with a pointer to this panel, so it is released first, while the
    // panel's members still exist.
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LSampleRatePanel::Initialize()
{
    const HRESULT result = LPanel::Initialize();
    if (result < 0)
        return result;
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LSampleRatePanel>>(new LNotificationHandler<LSampleRatePanel>(this));
    auto& handler = *mNotificationHandlerRCPtr;
    try
    {
        // The combo box is looked up before the buttons, and an exception ends the search. Parts
        // not reached stay null, which is why the other methods test each part before using it.
        mCombo = GetPart<LComboBox>(RateComboPart);
        if (mCombo)
            VERIFY_SUCCEEDED(handler.RegisterForNotification(&LSampleRatePanel::OnComboSelectionChange, mCombo,
                                                             NID_SELECTION_CHANGE));
        for (size_t i = 0; i < mButtons.size(); ++i)
        {
            mButtons[i] = GetPart<LButton>(ButtonParts[i]);
            if (mButtons[i])
                VERIFY_SUCCEEDED(handler.RegisterForNotification(&LSampleRatePanel::OnRateButtonClicked,
                                                                 mButtons[i], NID_LEFT_CLICK));
        }
    }
    catch (const std::runtime_error&)
    {
        // A part that cannot be looked up: the panel works with the parts found so far.
    }
    return result;
}

bool LSampleRatePanel::HasRateButtons() const
{
    return std::any_of(mButtons.begin(), mButtons.end(), [](const RCPtr<LButton>& button) { return bool(button); });
}

HRESULT LSampleRatePanel::SetRates(const Array<double>& rates, ULONG index, bool selectable)
{
    const ULONG count = rates.GetCount();
    // Both refusals come before the first assignment, so a rejected call leaves the stored list,
    // selection and rate as they were.
    if (count == 0 || index >= count)
        return E_INVALIDARG;
    if (!mCombo && !HasRateButtons())
        return E_NOTIMPL;
    // Keeps the panel alive until the call returns, even if a control update or the message box
    // leads its owner to let go of it.
    const ControlRCPtr hold(this);
    std::vector<double> list;
    for (ULONG i = 0; i < count; ++i)
        list.push_back(*rates.GetAtChecked(i));
    // Must be compared before the list is moved into mRates below.
    const bool listChanged = list != mRates;
    // A new list counts as a new selection even at the same index, since index 0 may have meant
    // 44100 and now mean 48000.
    const bool indexChanged = listChanged || index != mSelectedIndex;
    mRates = std::move(list);
    mSelectedIndex = index;
    // Under an external clock the current rate belongs to the clock and is kept. The exception is
    // 0.0, meaning no rate has been given yet, where the selected rate fills in.
    if (!mExternalClock || mCurrentRate == 0.0)
        mCurrentRate = mRates[index];
    if (mCombo)
    {
        if (listChanged)
        {
            // Clearing and refilling the list changes the selection, and the flag stops
            // OnComboSelectionChange from taking that for a user's choice.
            const FlagScope updating(mUpdating);
            mCombo->SetSelectedIndex(-1);
            if (const ListBoxRCPtr listBox = mCombo->GetListBox())
                listBox->RemoveAllItems();
            mCombo->SetItemCount(count);
            for (ULONG i = 0; i < count; ++i)
                mCombo->SetItemText(static_cast<LONG>(i), WideString::Format(ShownRateFormat, mRates[i]));
        }
        if (indexChanged)
        {
            const FlagScope updating(mUpdating);
            mCombo->SetSelectedIndex(static_cast<LONG>(index));
            // Shows the current rate, which can differ from the selected item's rate while an
            // external clock is followed.
            mCombo->SetText(WideString::Format(ShownRateFormat, mCurrentRate));
        }
        // With a single rate there is nothing to choose, so the combo box stays disabled even when
        // selectable.
        mCombo->SetEnabled(selectable && count >= 2);
    }
    // Runs even for an unchanged list and index, because selectable may have changed. That change
    // alone still returns S_FALSE.
    if (HasRateButtons())
        EnableAvailableRates(!selectable, listChanged);
    return listChanged || indexChanged ? S_OK : S_FALSE;
}

void LSampleRatePanel::EnableAvailableRates(bool locked, bool reportMissing)
{
    // Disabling everything first turns off the buttons whose rates have left the list; the loop
    // below enables only listed ones.
    for (const RCPtr<LButton>& button : mButtons)
        if (button)
            button->SetEnabled(false);
    for (size_t i = 0; i < mRates.size(); ++i)
    {
        // The position found in ButtonRates is also the button's index. A rate outside the eight,
        // such as 32000, is skipped without a message.
        const auto fixed = std::find(ButtonRates.begin(), ButtonRates.end(), mRates[i]);
        if (fixed == ButtonRates.end())
            continue;
        const RCPtr<LButton>& button = mButtons[static_cast<size_t>(fixed - ButtonRates.begin())];
        if (!button)
        {
            // The same list reported again has been reported already.
            if (reportMissing)
                ShowRateNotSupported(mRates[i]);
            continue;
        }
        const bool selected = i == mSelectedIndex;
        button->SetEnabled(!locked || selected);
        if (selected)
        {
            button->SetChecked(true);
            // Focus moves only within the panel, so a device report does not take it from a
            // control elsewhere.
            if (HasOrContainsFocus())
                button->SetFocus(true);
        }
    }
}

void LSampleRatePanel::ShowRateNotSupported(double rate)
{
    IApplicationShell* shell = GetApplicationShell();
    if (shell == nullptr)
        return;
    const WideString text = GetTableString(NotSupportedStart) + WideString(u" ") +
                            WideString::Format(ReportedRateFormat, rate) + WideString(u" ") +
                            GetTableString(NotSupportedEnd);
    shell->MessageBox(text, GetTableString(NotSupportedTitle), ErrorBoxStyle);
}

void LSampleRatePanel::ShowRateInCombo(double rate)
{
    if (!mCombo)
        return;
    const FlagScope updating(mUpdating);
    mCombo->SetText(WideString::Format(ShownRateFormat, rate));
}

HRESULT LSampleRatePanel::SetCurrentRate(double rate)
{
    // Stored before the part check, so the rate can be read back even when E_NOTIMPL is returned.
    // The combo box follows it only under an external clock and once a list exists.
    mCurrentRate = rate;
    if (!mCombo && !HasRateButtons())
        return E_NOTIMPL;
    if (mExternalClock && !mRates.empty())
        ShowRateInCombo(rate);
    return S_OK;
}

void LSampleRatePanel::ShowReportedRate()
{
    // Also covers the time before the first SetRates, when the list is empty and index 0 is out of
    // range.
    if (mSelectedIndex >= mRates.size())
        return;
    if (mCombo)
    {
        const FlagScope updating(mUpdating);
        mCombo->SetSelectedIndex(static_cast<LONG>(mSelectedIndex));
        mCombo->SetText(WideString::Format(ShownRateFormat, mCurrentRate));
    }
    const auto fixed = std::find(ButtonRates.begin(), ButtonRates.end(), mRates[mSelectedIndex]);
    if (fixed != ButtonRates.end())
        if (const RCPtr<LButton>& button = mButtons[static_cast<size_t>(fixed - ButtonRates.begin())])
            button->SetChecked(true);
}

void LSampleRatePanel::SetExternalClock(bool on)
{
    // On a panel with rate buttons a request to switch on falls through and switches off instead,
    // which also restores the selected rate.
    if (on && !HasRateButtons())
    {
        mExternalClock = true;
        return;
    }
    mExternalClock = false;
    if (mSelectedIndex < mRates.size())
    {
        mCurrentRate = mRates[mSelectedIndex];
        ShowRateInCombo(mCurrentRate);
    }
}

void LSampleRatePanel::AnnounceRate(double rate)
{
    const RCPtr<LHolder<double>> holder(new LHolder<double>());
    holder->SetValue(rate);
    Distribute(LNotification::Create(NID_SAMPLE_RATE_CHANGE, holder));
}

NHRESULT LSampleRatePanel::OnComboSelectionChange(const NotificationDistributorRCPtr& distributor,
                                                  const ConstNotificationRCPtr&)
{
    // Ignores the panel's own updates and notifications from a distributor other than the current
    // combo box.
    if (mUpdating || !mCombo || distributor.Get() != NotificationDistributorRCPtr(mCombo.Get()).Get())
        return NH_HANDLED;
    const LONG selected = mCombo->GetSelectedIndex();
    // A selection cleared, or one beyond the rates the device reported, is no choice.
    if (selected < 0 || static_cast<size_t>(selected) >= mRates.size())
        return NH_HANDLED;
    AnnounceRate(mRates[static_cast<size_t>(selected)]);
    return NH_HANDLED;
}

NHRESULT LSampleRatePanel::OnRateButtonClicked(const NotificationDistributorRCPtr& distributor,
                                               const ConstNotificationRCPtr&)
{
    for (size_t i = 0; i < mButtons.size(); ++i)
        if (mButtons[i] && distributor.Get() == NotificationDistributorRCPtr(mButtons[i].Get()).Get())
        {
            // The rate comes from the fixed table by the button's index and not from the device's
            // list. The checked button is left for the device's report to set.
            AnnounceRate(ButtonRates[i]);
            break;
        }
    return NH_HANDLED;
}
} // namespace QV
