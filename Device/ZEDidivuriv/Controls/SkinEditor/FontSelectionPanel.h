// The editor's panel for one font request: family, style, size and the two text overflows, each
// either set in the request or left to what the font inherits, from the parent control's font
// or from the application's. The owner loads a request with the inherited fonts, hears
// "NID_VALUE_CHANGE" (empty parameter) after each change the user makes, and reads the request
// back. The families offered are the installed ones of a fixed list of candidates. A layout
// missing a child, or holding one of another class, leaves the panel inert: Initialize answers
// E_FAIL and every other operation too. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/FontDescriptor.h"
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/NumericUpDown.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"

#include <vector>

namespace QV
{
class LFontSelectionPanel : public LPanel
{
    QV_DECLARE_CONTROL_HANDLER(LFontSelectionPanel);

public:
    // The candidates in the order offered, and the style names by style code.
    static const WCHAR* const CandidateFamilies[241];
    static const WCHAR* const StyleNames[16];

    // Empties the list and fills it with the installed candidates in candidate order: 0, or
    // E_FAIL when none is installed.
    static HRESULT FillAvailableFontNames(std::vector<WideString>& names);
    // Appends the overflow names of axis 0 (horizontal) or 1 (vertical), their index being the
    // overflow code: 0; E_FAIL, the list unchanged, for another axis.
    static HRESULT GetTextOverflowNames(LONG axis, std::vector<WideString>& names);

    LFontSelectionPanel(const ControlRCPtr& parent, const WideString& name);

    HRESULT Initialize() override;

    // Loads a request; the application and parent fonts may be null. Sends nothing.
    HRESULT SetFontDescriptor(const RCPtr<LFontDescriptor>& font, const RCPtr<LFontDescriptor>& appFont,
                              const RCPtr<LFontDescriptor>& parentFont, bool inheritsFromParent);
    // A new request of the values set in the panel, the others left unset; fromParent tells
    // whether the font inherits from the parent's.
    HRESULT GetFontDescriptor(RCPtr<LFontDescriptor>& font, bool& fromParent) const;

protected:
    ~LFontSelectionPanel() override;

private:
    struct InheritedFont
    {
        WideString family;
        float size = 0;
        LONG style = -1;
        LONG xOverflow = LFontDescriptor::OverflowUnset;
        LONG yOverflow = LFontDescriptor::OverflowUnset;
    };

    NHRESULT OnChildValueChange(const NotificationDistributorRCPtr& distributor,
                                const ConstNotificationRCPtr& notification);

    bool FindChildren();
    static void Fill(LComboBox& choice, const std::vector<WideString>& names);
    // The first item bearing the family exactly, case included; none when no item does, the box
    // then showing the family all the same.
    void SelectFamily(const WideString& family);
    static void SelectCode(LComboBox& choice, LONG code);
    void SetSize(double size);
    // The parent's values while the from-parent button is on, else the application's.
    const InheritedFont& Inherited() const;
    bool IsInsideAppEditor() const;

    RCPtr<LButton> mNameOverride;
    RCPtr<LButton> mStyleOverride;
    RCPtr<LButton> mSizeOverride;
    RCPtr<LButton> mFromParent;
    RCPtr<LButton> mFromApp;
    RCPtr<LButton> mRelativeSize;
    RCPtr<LComboBox> mFamilyChoice;
    RCPtr<LComboBox> mStyleChoice;
    RCPtr<LNumericUpDown> mSizeField;
    InheritedFont mAppFont;
    InheritedFont mParentValues;
    bool mLoading = false;
    RCPtr<LButton> mXOverflowOverride;
    RCPtr<LButton> mYOverflowOverride;
    RCPtr<LComboBox> mXOverflowChoice;
    RCPtr<LComboBox> mYOverflowChoice;
    RCPtr<LFontDescriptor> mParentFont;
    bool mReady = false;
};
} // namespace QV
