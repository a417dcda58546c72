// A number entry: a text box part to type a number in and two step buttons that add or take away
// an increment, repeating while held. The value is the control's value in its range; the box
// shows it with a fixed number of decimals, and every entry is checked and normalised through
// the box's validation before it becomes the value. A missing part turns its feature off.
// User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"
#include "Device/ZEDidivuriv/Controls/Framework/TextBox.h"

#include <functional>

namespace QV
{
class LCreateParamTable;

class LNumericUpDown : public LPanel
{
    QV_DECLARE_CONTROL_HANDLER(LNumericUpDown);

public:
    // More decimals than a double holds would only show noise.
    static constexpr LONG MaximumDecimalPlaces = 15;

    LNumericUpDown(const ControlRCPtr& parent, const WideString& name);

    // The text's leading number becomes the value, held within the range; the box follows. 0.
    HRESULT SetText(const WideString& text) override;
    void OnValueChanged() override;
    // E_FAIL unless minimum <= maximum; E_INVALIDARG for a bad scale kind; else 0.
    HRESULT SetValueRange(double minimum, double maximum, LONG scaleKind) override;
    // Up and Down without modifiers step once through the buttons.
    LONG OnKeyDown(const RCPtr<LKeyParam>& key) override;
    HRESULT Initialize() override;
    // The control's own and the up-down's; not the scroll view's.
    HRESULT ReadCreateParams() override;
    HRESULT PostInitialize() override;

    // A negative count is ignored; more than MaximumDecimalPlaces are held at it.
    void SetDecimalPlaces(LONG places);
    void SetIncrement(double increment) { mIncrement = increment; }
    LONG GetDecimalPlaces() const { return mDecimalPlaces; }
    double GetIncrement() const { return mIncrement; }
    // The value in user units with the decimals shown.
    WideString FormatValue(double value) const;
    const TextBoxRCPtr& GetTextBox() const { return mTextBox; }
    // The up-down's own create parameters ("DECIMAL_PLACES", "INCREMENT", "RANGE_MIN",
    // "RANGE_MAX", "RANGE_TYPE") taken from a table other than its descriptor's. 0.
    HRESULT ApplyCreateParamTable(const LCreateParamTable& table);

protected:
    ~LNumericUpDown() override;

private:
    void ApplyCreateParams();
    void ApplyCreateParams(const std::function<bool(const WCHAR*, WideString&)>& lookup);
    // 1 before the control is initialized or without a text box, else 0.
    HRESULT UpdateText();
    // The value as the box shows it, rounded to the decimals shown.
    double Shown(double value) const;
    void UpdateFilter();
    NHRESULT OnTextBoxValidating(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification);
    NHRESULT OnTextBoxValidated(const NotificationDistributorRCPtr& distributor,
                                const ConstNotificationRCPtr& notification);
    NHRESULT OnButtonAutoRepeat(const NotificationDistributorRCPtr& distributor,
                                const ConstNotificationRCPtr& notification);

    TextBoxRCPtr mTextBox;
    RCPtr<LButton> mUpButton;
    RCPtr<LButton> mDownButton;
    double mIncrement = 1.0;
    LONG mDecimalPlaces = 0;
};
} // namespace QV
