// The editor's panel for one visual part: a rectangle of an image, or a colour area painted by a
// colorizer, with its size and resize type. A host hands a part in with SetPartDescriptor, hears
// "NID_VALUE_CHANGE" (empty parameter) after each edit and takes the edited part with
// GetPartDescriptor. The panel never changes a registered part: each edit yields the registered
// part of equal values, or registers a new unnamed one, so equal edits share one part; only a
// rename from the name box's context menu renames the registered part itself, which the control
// edit dialog holding the panel then counts among its edits. The part's alpha mask has no fields
// here and passes through unchanged. A layout missing a child, or holding one of another class,
// leaves the panel inert: Initialize answers E_FAIL and so does every operation.
// User-interface thread only; nothing is locked.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/NumericUpDown.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ColorizerEditPanel.h"

namespace QV
{
class LPartEditPanel : public LPanel
{
    QV_DECLARE_CONTROL_HANDLER(LPartEditPanel);

public:
    LPartEditPanel(const ControlRCPtr& parent, const WideString& name);

    HRESULT Initialize() override;
    // Shows the part, or for null a 16 by 16 tiled opaque black colour part; the editors collapse.
    // Sends nothing.
    HRESULT SetPartDescriptor(const ConstRCPtr<LVisualPartDescriptor>& part);
    // The registered part the fields describe, with the mask of the part shown last; its name goes
    // to the name box.
    HRESULT GetPartDescriptor(ConstRCPtr<LVisualPartDescriptor>& part);
    // True collapses the whole panel; false opens the header and name row, and the editors as the
    // expand button says.
    HRESULT SetHidden(bool hide);
    HRESULT ShowEditors(bool show);
    // Bounds the offset and size to the chosen image, or to 0..9999 and 1..9999 without one.
    HRESULT UpdateImageRanges();
    // The name box's context menu holds the panel as its receiver.
    HRESULT ReleaseInternalReferences() override;

protected:
    ~LPartEditPanel() override;

private:
    // Sizes and offsets free up to the largest a part may have.
    void OpenRanges();

    NHRESULT OnChildChanged(const NotificationDistributorRCPtr& distributor,
                            const ConstNotificationRCPtr& notification);
    NHRESULT OnExpandCollapse(const NotificationDistributorRCPtr& distributor,
                              const ConstNotificationRCPtr& notification);
    NHRESULT OnRenameComponent(const NotificationDistributorRCPtr& distributor,
                               const ConstNotificationRCPtr& notification);

    bool FindChildren();
    WideString ImagePath() const;
    void FillNames(const WideString& select);
    void SelectName(const WideString& name);
    void SetCanDisableColorizer();

    RCPtr<LPanel> mHeader;
    RCPtr<LPanel> mNameRow;
    RCPtr<LButton> mExpand;
    RCPtr<LComboBox> mName;
    RCPtr<LPanel> mEditor;
    RCPtr<LPanel> mAlphaMaskHeader;
    RCPtr<LPanel> mAlphaMaskEditor;
    RCPtr<LButton> mUsesAlphaMask;
    RCPtr<LColorizerEditPanel> mColorizer;
    RCPtr<LPanel> mImageHeader;
    RCPtr<LPanel> mImageEditor;
    RCPtr<LButton> mUsesImage;
    RCPtr<LNumericUpDown> mX;
    RCPtr<LNumericUpDown> mY;
    RCPtr<LPanel> mSizePanel;
    RCPtr<LNumericUpDown> mWidth;
    RCPtr<LNumericUpDown> mHeight;
    RCPtr<LPanel> mResizePanel;
    RCPtr<LComboBox> mResizeType;
    RCPtr<LComboBox> mImageFile;
    // The mask of the part shown last, which no field edits.
    ImageRef mMask;
    // The image file of the part shown last, kept while the file box offers none in its place.
    WideString mShownImage;
    bool mUpdating = true;
    bool mReady = false;
    bool mMenuLinked = false;
    // The size and offset ranges are an image's, not the open ones.
    bool mRangesFromImage = false;
};
} // namespace QV
