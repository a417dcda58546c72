// The layout page's editor of one record of one axis of a control's layout: the position, the
// size, or the minimum or maximum size. The owner loads a record with the sibling names the
// choice may offer, hears "NID_VALUE_CHANGE" (empty parameter) after each change the user makes,
// and reads the record back; the panel never holds the record itself. One class serves all three
// kinds: a panel with a position choice is a position panel for good, any other one turns into a
// size or a minimum/maximum panel with the load the owner calls. A layout missing a child the
// panel's kind needs, or holding one of another class, leaves the panel inert: Initialize answers
// E_FAIL and every load and read-back too. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/LayoutDescriptor.h"
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/NumericUpDown.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"

#include <vector>

namespace QV
{
class LSizeOrPositionPanel : public LPanel
{
    QV_DECLARE_CONTROL_HANDLER(LSizeOrPositionPanel);

public:
    enum Mode : LONG
    {
        PositionMode = 0,
        SizeMode = 1,
        MinMaxMode = 2,
    };

    LSizeOrPositionPanel(const ControlRCPtr& parent, const WideString& name);

    HRESULT Initialize() override;

    // Each answers 0, or E_FAIL, changing nothing, for a panel of another kind or an inert one.
    // A top-level control (one directly in an application skin) has no siblings to refer to.
    HRESULT SetPosition(const LayoutReference& position, bool docked,
                        const std::vector<WideString>& siblingNames, bool topLevel);
    HRESULT SetSize(const LayoutReference& size, const std::vector<WideString>& siblingNames, bool topLevel);
    HRESULT SetMinMaxSize(const LayoutLimit& limit);

    // Each fills the record and answers 0, or answers E_FAIL and leaves the record as it was when
    // the panel is not in that mode. The absolute offset reads back rounded, halves away from 0.
    HRESULT GetPosition(LayoutReference& position, bool& docked) const;
    HRESULT GetSize(LayoutReference& size) const;
    HRESULT GetMinMaxSize(LayoutLimit& limit) const;

    LONG GetMode() const { return mMode; }

protected:
    ~LSizeOrPositionPanel() override;

private:
    NHRESULT OnChildValueChange(const NotificationDistributorRCPtr& distributor,
                                const ConstNotificationRCPtr& notification);

    bool FindChildren();
    void SetOffsets(double absolute, float relative);
    // The last item bearing the name exactly, else the first.
    LONG IndexOfName(const WideString& name) const;
    void ShowSiblingTypes(bool show);
    bool IsSiblingTypeButton(const LControl* control) const;
    double ReadAbsolute() const;
    float ReadRelative() const;

    LONG mMode = SizeMode;
    RCPtr<LComboBox> mReferenceChoice;
    RCPtr<LNumericUpDown> mAbsolute;
    RCPtr<LNumericUpDown> mRelative;
    RCPtr<LButton> mDocked;
    RCPtr<LNumericUpDown> mAnchor;
    bool mLoading = false;
    LONG mFixedCount = 0;
    RCPtr<LPanel> mSiblingTypePanel;
    RCPtr<LButton> mToLayout;
    RCPtr<LButton> mToWidth;
    RCPtr<LButton> mToHeight;
    // Every child this kind of panel needs was found with its class.
    bool mReady = false;
};
} // namespace QV
