// The editor's panel for one look of a control: its client area (a part and its offsets from the
// control's edges), its non-client list and its label text (placement, colour and font). In base
// mode it edits the shared look description, and its owner makes a new look-list entry of it with
// CreateLookDescriptor; in override mode it edits the entry's three overrides, which its owner
// writes into an entry with ApplyToLookDescriptor. Each edit rebuilds the edited members and sends
// "NID_VALUE_CHANGE" (empty parameter); the copy button sends "NID_COPY_TEXT_DESCRIPTOR_REQ".
// A layout missing a child, or holding one of another class, leaves the panel inert: Initialize
// answers E_FAIL and so does every operation. User-interface thread only; nothing is locked.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/NumericUpDown.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ColorizerColorSelectorPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/FontSelectionPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/NonClientListEditPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PartEditPanel.h"

namespace QV
{
class LLookEditPanel : public LPanel
{
    QV_DECLARE_CONTROL_HANDLER(LLookEditPanel);

public:
    LLookEditPanel(const ControlRCPtr& parent, const WideString& name);

    HRESULT Initialize() override;
    // Shows the look (may be null) in base or override mode; the label text inherits
    // inheritedFont. Sends nothing.
    HRESULT LoadLook(const RCPtr<LLookDescriptor>& look, bool overrideMode,
                     const RCPtr<LFontDescriptor>& inheritedFont);
    // Base mode: a new entry over the registered description of the edited members, without
    // overrides. E_INVALIDARG in override mode, look untouched.
    HRESULT CreateLookDescriptor(RCPtr<LLookDescriptor>& look) const;
    // Override mode: the entry takes the edited overrides; its description stays. E_INVALIDARG for
    // a null entry or in base mode, nothing changed.
    HRESULT ApplyToLookDescriptor(const RCPtr<LLookDescriptor>& look) const;

protected:
    ~LLookEditPanel() override;

private:
    NHRESULT OnOverrideChange(const NotificationDistributorRCPtr& distributor,
                              const ConstNotificationRCPtr& notification);
    NHRESULT OnEditChange(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification);
    NHRESULT OnCopyToAllOtherLooks(const NotificationDistributorRCPtr& distributor,
                                   const ConstNotificationRCPtr& notification);

    bool FindChildren();
    void ShowText(const ConstRCPtr<LLookTextDescriptor>& text, const RCPtr<LFontDescriptor>& inheritedFont);

    // The edge containers' fields in the order top, left, bottom, right; absolute, then relative.
    enum TextField
    {
        TopAbsolute,
        TopRelative,
        LeftAbsolute,
        LeftRelative,
        BottomAbsolute,
        BottomRelative,
        RightAbsolute,
        RightRelative,
        TextFieldCount
    };

    ConstRCPtr<LDockedPart> mClientArea;
    ConstRCPtr<LNonClientList> mNonClientList;
    ConstRCPtr<LLookTextDescriptor> mText;
    bool mOverrideMode = false;
    ControlRCPtr mClientSection;
    ControlRCPtr mClientPosition;
    RCPtr<LPartEditPanel> mClientPart;
    ControlRCPtr mClientHeader;
    RCPtr<LButton> mClientOverride;
    RCPtr<LNumericUpDown> mClientBottom;
    RCPtr<LNumericUpDown> mClientLeft;
    RCPtr<LNumericUpDown> mClientRight;
    RCPtr<LNumericUpDown> mClientTop;
    RCPtr<LNonClientListEditPanel> mNonClientEditor;
    RCPtr<LButton> mTextOverride;
    RCPtr<LButton> mTextEnabled;
    RCPtr<LButton> mCopy;
    ControlRCPtr mTextSection;
    RCPtr<LPanel> mTextHeader;
    RCPtr<LPanel> mTextEditor;
    RCPtr<LColorizerColorSelectorPanel> mTextColor;
    RCPtr<LFontSelectionPanel> mTextFont;
    RCPtr<LNumericUpDown> mTextFields[TextFieldCount];
    RCPtr<LNumericUpDown> mHorizontalAlignment;
    RCPtr<LNumericUpDown> mVerticalAlignment;
    bool mLoading = true;
    bool mReady = false;
};
} // namespace QV
