// The editor's panel for one colorizer of a visual part: an on/off switch, the fill type
// (solid, linear or radial gradient), the colour, and for a gradient the end colour and the start
// and end points as fractions of the coloured bitmap, with the part's alpha modulation beside
// them. The owner loads a colorizer with SetColorizer, hears "NID_VALUE_CHANGE" (empty
// parameter) after each change the user makes, and builds the edited colorizer with
// GetColorizer; equal edits give the same registered colorizer. A layout missing a child, or
// holding one of another class, leaves the panel inert: Initialize answers E_FAIL and every
// other operation too. User-interface thread only; nothing is locked.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Colorizer.h"
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/NumericUpDown.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ColorizerColorSelectorPanel.h"

namespace QV
{
class LColorizerEditPanel : public LPanel
{
    QV_DECLARE_CONTROL_HANDLER(LColorizerEditPanel);

public:
    LColorizerEditPanel(const ControlRCPtr& parent, const WideString& name);

    HRESULT Initialize() override;

    // Null while the switch is off, alphaMod then untouched. A fill type that is not a gradient's,
    // none chosen included, gives a solid colorizer.
    HRESULT GetColorizer(ConstRCPtr<LColorizer>& colorizer, float& alphaMod) const;
    // Null switches the colorizer off and leaves the other views as they are. Sends nothing.
    HRESULT SetColorizer(const ConstRCPtr<LColorizer>& colorizer, float alphaMod);
    // True collapses the header and the editors; false opens the header, and the editors as the
    // switch says. The alpha modulation shows while the switch is on.
    HRESULT SetCollapsed(bool collapsed);
    // Collapses the alpha modulation too, until the next SetCollapsed: for a part panel that is
    // hidden, whose fields would take edits that nothing reads.
    HRESULT Hide();
    // False switches the colorizer on for good: the switch is then disabled.
    HRESULT SetCanDisable(bool canDisable);
    // Opens the colour and fill-type editors, and the gradient's when a gradient is chosen, or
    // collapses them all; the alpha modulation follows the switch.
    void UpdateSubPanels(bool enabled);

protected:
    ~LColorizerEditPanel() override;

private:
    NHRESULT OnEnableOrFillTypeChanged(const NotificationDistributorRCPtr& distributor,
                                       const ConstNotificationRCPtr& notification);
    NHRESULT OnEditChanged(const NotificationDistributorRCPtr& distributor,
                           const ConstNotificationRCPtr& notification);

    bool FindChildren();
    bool IsOn() const;

    RCPtr<LColorizerColorSelectorPanel> mColor;
    RCPtr<LColorizerColorSelectorPanel> mEndColor;
    RCPtr<LPanel> mAlphaModPanel;
    RCPtr<LNumericUpDown> mAlphaMod;
    RCPtr<LNumericUpDown> mStartX;
    RCPtr<LNumericUpDown> mStartY;
    RCPtr<LNumericUpDown> mEndX;
    RCPtr<LNumericUpDown> mEndY;
    RCPtr<LComboBox> mFillType;
    RCPtr<LButton> mEnabled;
    RCPtr<LPanel> mEditorPanel;
    RCPtr<LPanel> mGradientPanel;
    RCPtr<LPanel> mHeaderPanel;
    RCPtr<LPanel> mFillTypePanel;
    bool mBusy = true;
    bool mHidden = false;
    bool mReady = false;
};
} // namespace QV
