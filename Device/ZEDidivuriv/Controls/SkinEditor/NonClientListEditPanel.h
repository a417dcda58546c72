// The editor's panel for the non-client list of a look: the parts docked around its client part,
// each a visual part placed against chosen edges with offsets and an optional fixed size. A host
// hands a list in with SetNonClientList, hears "NID_VALUE_CHANGE" (empty parameter) after a
// choice or an edit and takes the list with GetNonClientList. A look with something to inherit
// may override its list or not (the override switch); one that overrides with no list has the
// shared empty list. The panel never changes a registered list or docked part: an edit yields the
// registered list of equal parts, or registers a new unnamed one; only a rename from the name
// box's context menu renames the registered list itself, which the control edit dialog holding the
// panel then counts among its edits. A layout missing a child, or holding one of another class,
// leaves the panel inert: Initialize answers E_FAIL and so does every operation.
// User-interface thread only; nothing is locked.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/DockedPart.h"
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/Label.h"
#include "Device/ZEDidivuriv/Controls/Framework/NumericUpDown.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PartEditPanel.h"

#include <vector>

namespace QV
{
class LNonClientListEditPanel : public LPanel
{
    QV_DECLARE_CONTROL_HANDLER(LNonClientListEditPanel);

public:
    // The name box's first item, which stands for no list.
    static constexpr const WCHAR* NoListText = u"<No NonClientList defined>";

    LNonClientListEditPanel(const ControlRCPtr& parent, const WideString& name);

    HRESULT Initialize() override;
    // Shows the list: null, the empty list or a registered one. Without anything to inherit
    // (canOverride false) the override switch stays on and out of reach. Sends nothing. 0.
    HRESULT SetNonClientList(const ConstRCPtr<LNonClientList>& list, bool canOverride, bool overrideOn);
    // The list shown; null while the look inherits its list.
    HRESULT GetNonClientList(ConstRCPtr<LNonClientList>& list) const;
    // A copy of the last docked part the box shows joins the list, after it in the box, and the
    // box keeps its docked part; E_FAIL, nothing changed, for a list without one.
    virtual HRESULT AddDockedPart();
    // The selected docked part leaves the list, and the box shows the one in its place (the one
    // before it for the last); E_FAIL, nothing changed, without a selection or when it is the
    // last one. Both send "NID_VALUE_CHANGE" when they change the list.
    virtual HRESULT RemoveDockedPart();
    // The name box's context menu holds the panel as its receiver.
    HRESULT ReleaseInternalReferences() override;

protected:
    ~LNonClientListEditPanel() override;

private:
    NHRESULT UpdateSections(const NotificationDistributorRCPtr& distributor,
                            const ConstNotificationRCPtr& notification);
    NHRESULT ApplyListChoice(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
    NHRESULT ShowSelectedDockedPart(const NotificationDistributorRCPtr& distributor,
                                    const ConstNotificationRCPtr& notification);
    NHRESULT OnDockingChanged(const NotificationDistributorRCPtr& distributor,
                              const ConstNotificationRCPtr& notification);
    NHRESULT OnAddRemoveClick(const NotificationDistributorRCPtr& distributor,
                              const ConstNotificationRCPtr& notification);
    NHRESULT OnRenameComponent(const NotificationDistributorRCPtr& distributor,
                               const ConstNotificationRCPtr& notification);

    bool FindChildren();
    void FillNames();
    void ShowName(const WideString& name);
    HRESULT ShowEdited(const std::vector<ConstRCPtr<LDockedPart>>& dockedParts);
    bool IsOverrideOn() const;

    RCPtr<LPanel> mHeader;
    RCPtr<LPanel> mNameRow;
    RCPtr<LPanel> mEditArea;
    RCPtr<LPanel> mDockedPartRow;
    RCPtr<LButton> mOverride;
    RCPtr<LButton> mExpand;
    RCPtr<LComboBox> mName;
    RCPtr<LButton> mAdd;
    RCPtr<LComboBox> mDockedPart;
    RCPtr<LLabel> mCount;
    RCPtr<LButton> mRemove;
    RCPtr<LPanel> mDocking;
    RCPtr<LPartEditPanel> mPart;
    RCPtr<LButton> mBottomOn;
    RCPtr<LButton> mHeightOn;
    RCPtr<LButton> mLeftOn;
    RCPtr<LButton> mRightOn;
    RCPtr<LButton> mTopOn;
    RCPtr<LButton> mWidthOn;
    RCPtr<LNumericUpDown> mBottom;
    RCPtr<LNumericUpDown> mHeight;
    RCPtr<LNumericUpDown> mLeft;
    RCPtr<LNumericUpDown> mRight;
    RCPtr<LNumericUpDown> mTop;
    RCPtr<LNumericUpDown> mWidth;
    bool mCanOverride = false;
    ConstRCPtr<LNonClientList> mCurrent;
    // The current list's docked parts in the order the box numbers them.
    std::vector<ConstRCPtr<LDockedPart>> mShown;
    bool mUpdating = true;
    bool mPartLoaded = false;
    bool mReady = false;
    bool mMenuLinked = false;
};
} // namespace QV
