// The editor's colour chooser: one colour shown three ways and kept in step, a drop-down of 141
// named colours each with its swatch, an eight-digit hexadecimal text (alpha first) and red,
// green, blue and alpha up-downs of 0 to 255. A change the user makes in any of them goes out as
// "NID_VALUE_CHANGE" (empty parameter) once the others show it; SetColor sends nothing.
// The named colours and their swatches are made once and shared by every panel through
// NamedColorList, which the last panel to go empties. A layout missing a child, or holding one
// of another class, leaves the panel inert: Initialize answers E_FAIL, SetColor and GetColor
// too. User-interface thread only; nothing is locked.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/PartBitmap.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/NumericUpDown.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"
#include "Device/ZEDidivuriv/Controls/Framework/TextBox.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"
#include "Device/ZEDidivuriv/System/Color.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"

namespace QV
{
// A named colour's entry: its swatch, shown under the name of the swatch's colorizer.
class LNamedColorEntry : public LTaggableConstWrapper
{
public:
    static RCPtr<LNamedColorEntry> Create(const ConstRCPtr<IPartBitmap>& swatch);

    WideString ToString() const override;
    const ConstRCPtr<IPartBitmap>& GetSwatch() const { return mSwatch; }

protected:
    explicit LNamedColorEntry(const ConstRCPtr<IPartBitmap>& swatch);
    ~LNamedColorEntry() override = default;

private:
    ConstRCPtr<IPartBitmap> mSwatch;
};

using NamedColorArray = LRCPtrArray<LTaggableObject, 1, 0>;

class LColorizerColorSelectorPanel : public LPanel
{
    QV_DECLARE_CONTROL_HANDLER(LColorizerColorSelectorPanel);

public:
    // The named colours in their order: name and 0xAARRGGBB.
    struct NamedColor
    {
        const WCHAR* name;
        ULONG packed;
    };
    static const NamedColor NamedColors[141];

    // Shared by every panel: empty until a panel initialises, emptied when the last one goes.
    static const RCPtr<NamedColorArray>& NamedColorList();

    LColorizerColorSelectorPanel(const ControlRCPtr& parent, const WideString& name);

    HRESULT Initialize() override;

    // The colour the up-downs hold, each truncated to a whole byte. 0; E_FAIL, colour untouched,
    // for an inert panel.
    HRESULT GetColor(LColor& color) const;
    // Shows the colour in all three views and sends nothing. 0; E_FAIL for an inert panel.
    HRESULT SetColor(const LColor& color);

protected:
    ~LColorizerColorSelectorPanel() override;

private:
    NHRESULT OnChildChanged(const NotificationDistributorRCPtr& distributor,
                            const ConstNotificationRCPtr& notification);

    bool FindChildren();
    void FillNamedColorList();
    void ShowSwatch(const LColor& color);

    RCPtr<LCheckedComboBox> mNamedColors;
    RCPtr<LTextBox> mHexText;
    ControlRCPtr mHexPanel;
    ControlRCPtr mRgbPanel;
    RCPtr<LNumericUpDown> mRed;
    RCPtr<LNumericUpDown> mGreen;
    RCPtr<LNumericUpDown> mBlue;
    RCPtr<LNumericUpDown> mAlpha;
    // Held while the panel lives, so that the list's count tells when the last panel goes.
    RCPtr<NamedColorArray> mList;
    bool mBusy = true;
    bool mReady = false;
};
} // namespace QV
