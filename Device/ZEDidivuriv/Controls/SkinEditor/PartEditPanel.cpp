/*
 * Edits one visual part through a set of child controls: a descriptor is spread over the fields,
 * and the fields are gathered into a descriptor again after an edit. Initialize finds the children
 * and registers for their changes; until it has succeeded, the setters and getters refuse with
 * E_FAIL. A child's change arrives in OnChildChanged, which corrects the dependent fields,
 * rebuilds or loads the descriptor and then sends the panel's own NID_VALUE_CHANGE. While
 * mUpdating is set, the fields are being filled by code, so such changes are neither read back nor
 * announced. The size and offset fields share ranges that follow the chosen image, and the expand
 * button decides which sections are open.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/PartEditPanel.h"

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/Controls/Framework/FlagScope.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorWindows.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBox.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PanelFields.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/RenamePrompt.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Bitmap.h"

#include <cmath>
#include <optional>

namespace QV
{
namespace
{
using EditorFields::Part;
using EditorFields::Show;
using EditorFields::Whole;
// The rename leaves the menu choice to whoever else listens.
constexpr NHRESULT NotHandled = 0;
// Upper bound of the size and offset fields while no image sets a tighter one.
constexpr double Limit = 9999;
// Used for both width and height, so the default part is 16 by 16.
constexpr LONG DefaultPartSize = 16;

// The text after the last slash or backslash.
WideString FileNameOf(const WideString& path)
{
    const std::u16string text(path.GetBuffer());
    // Whichever separator comes last counts: "a\b/c.png" gives "c.png". A text without any is
    // returned whole, and one that ends in a separator gives an empty name.
    const std::size_t slash = text.find_last_of(u"\\/");
    return slash == std::u16string::npos ? path : WideString(text.substr(slash + 1).c_str());
}

// Stands in for a null descriptor in SetPartDescriptor: a solid black tile without an image,
// created with the editor's own records rather than those of the edited skins.
ConstRCPtr<LVisualPartDescriptor> DefaultPart()
{
    const EditorOwnSkin own = FindEditorOwnSkin();
    const ConstRCPtr<LColorizer> black = LColorizer::CreateAnonymous(
        LColorizer::Solid, LColor(0, 0, 0, 1), LColor(0, 0, 0, 0), 0, 0, 0, 0, &own.records);
    return LVisualPartDescriptor::CreateFromColorizer(black, {DefaultPartSize, DefaultPartSize},
                                                      LVisualPartDescriptor::Tile, 1.0f, ImageRef(), &own.records);
}

// All names, as a rename must not take one; else those the edited skins may choose.
std::vector<WideString> PartNames(bool includeAnonymous)
{
    std::vector<WideString> names;
    GetPartNames(names, includeAnonymous);
    return includeAnonymous ? names : WithoutNamesOf(names, FindEditorOwnSkin().records.parts);
}
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LPartEditPanel, LPanel)

LPartEditPanel::LPartEditPanel(const ControlRCPtr& parent, const WideString& name) : LPanel(parent, name) {}

LPartEditPanel::~LPartEditPanel()
{
    // The handler was created with a plain pointer to this panel, so it is let go here, before the
    // child members are destroyed.
    mNotificationHandlerRCPtr = nullptr;
}

// Looks up the children from the outside in. Part passes a missing container on as null, so one
// gap makes everything inside it null instead of stopping the search, and the final test reports
// it. The other methods use these members without null checks, so a child added here belongs in
// that test too.
bool LPartEditPanel::FindChildren()
{
    mHeader = GetPart<LPanel>(u"panelHeader");
    mNameRow = GetPart<LPanel>(u"panelNameCollapseButton");
    mEditor = GetPart<LPanel>(u"panelPartEditor");
    mImageHeader = Part<LPanel>(mEditor, u"paneImageSettingsHeader");
    mUsesImage = Part<LButton>(mImageHeader, u"buttonUsesImageFile");
    mImageEditor = Part<LPanel>(mEditor, u"panelImageSettingsEditor");
    mSizePanel = Part<LPanel>(mEditor, u"panelPartSize");
    mResizePanel = Part<LPanel>(mEditor, u"panelResizeType");
    mAlphaMaskHeader = Part<LPanel>(mEditor, u"panelAlphaMaskSettingsHeader");
    // The name is a lookup key, so its spelling can change only together with the layout's.
    mAlphaMaskEditor = Part<LPanel>(mEditor, u"panelAlphaMaskSetingsEditor");
    mUsesAlphaMask = Part<LButton>(mAlphaMaskHeader, u"buttonUsesAlphaMask");
    mName = Part<LComboBox>(mNameRow, u"comboTextBoxPartName");
    mExpand = Part<LButton>(mNameRow, u"buttonExpandCollapse");
    mWidth = Part<LNumericUpDown>(mSizePanel, u"numericUpDownWidth");
    mHeight = Part<LNumericUpDown>(mSizePanel, u"numericUpDownHeight");
    mImageFile = Part<LComboBox>(mImageEditor, u"comboBoxImageFile");
    // The offset fields sit one level deeper than the rest. This panel is not part of the final
    // test, but without it mX and mY are null, which fails the test anyway.
    const ControlRCPtr offset = mImageEditor ? mImageEditor->GetChild(u"xyValuesPanelOffset") : nullptr;
    mX = Part<LNumericUpDown>(offset, u"numericUpDownX");
    mY = Part<LNumericUpDown>(offset, u"numericUpDownY");
    mResizeType = Part<LComboBox>(mResizePanel, u"comboBoxResizeType");
    mColorizer = Part<LColorizerEditPanel>(mEditor, u"colorizorPanel");
    return mHeader && mNameRow && mEditor && mImageHeader && mUsesImage && mImageEditor && mSizePanel &&
           mResizePanel && mAlphaMaskHeader && mAlphaMaskEditor && mUsesAlphaMask && mName && mExpand &&
           mWidth && mHeight && mImageFile && mX && mY && mResizeType && mColorizer;
}

HRESULT LPartEditPanel::Initialize()
{
    const HRESULT base = LPanel::Initialize();
    if (FAILED(base))
        return base;
    // Must exist before the registrations below, which all go through it.
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LPartEditPanel>>(new LNotificationHandler<LPartEditPanel>(this));
    mReady = FindChildren();
    if (!mReady)
        return E_FAIL;
    auto& handler = *mNotificationHandlerRCPtr;
    mExpand->SetAutoValueSet(true);
    handler.RegisterForNotification(&LPartEditPanel::OnExpandCollapse,
                                    NotificationDistributorRCPtr(mExpand.Get()), NID_VALUE_CHANGE);
    // Ranges, the file list and its first selection are set before OnChildChanged is registered,
    // so none of this setup is taken for an edit.
    for (LNumericUpDown* field : {mWidth.Get(), mHeight.Get(), mX.Get(), mY.Get()})
        field->SetValueRange(0, Limit, 0);
    if (LControlFactory* factory = EditorWindows::Factory())
        mImageFile->SetItemsFromCollection(factory->GetImageFileNames());
    // Gives ImagePath a file name to resolve as soon as the image button is turned on.
    mImageFile->SetSelectedIndex(0);
    // These ten children share one handler, which tells them apart by sender. The combo boxes
    // report a selection, the others a value; the expand button is not among them, as it changes
    // the view and not the part.
    const struct
    {
        LControl* child;
        const WCHAR* id;
    } edits[] = {{mName.Get(), NID_SELECTION_CHANGE},
                 {mX.Get(), NID_VALUE_CHANGE},
                 {mY.Get(), NID_VALUE_CHANGE},
                 {mWidth.Get(), NID_VALUE_CHANGE},
                 {mHeight.Get(), NID_VALUE_CHANGE},
                 {mResizeType.Get(), NID_SELECTION_CHANGE},
                 {mImageFile.Get(), NID_SELECTION_CHANGE},
                 {mColorizer.Get(), NID_VALUE_CHANGE},
                 {mUsesImage.Get(), NID_VALUE_CHANGE},
                 {mUsesAlphaMask.Get(), NID_VALUE_CHANGE}};
    for (const auto& edit : edits)
        handler.RegisterForNotification(&LPartEditPanel::OnChildChanged,
                                        NotificationDistributorRCPtr(edit.child), edit.id);
    LinkRenameMenu(*this, *mName, u"Rename Part...");
    mMenuLinked = true;
    handler.RegisterForNotification(&LPartEditPanel::OnRenameComponent, NID_RENAME_COMPONENT);
    // From here on a child's change counts as an edit.
    mUpdating = false;
    return S_OK;
}

HRESULT LPartEditPanel::ReleaseInternalReferences()
{
    // The flag is set only after the menu was linked and is cleared below, so a repeated call does
    // not unlink twice.
    if (mMenuLinked && mName)
        UnlinkRenameMenu(*this, *mName);
    mMenuLinked = false;
    return LPanel::ReleaseInternalReferences();
}

// An empty result means that the part has no image, and both GetPartDescriptor and
// UpdateImageRanges branch on it. That happens with the button off, and also with it on when
// neither the listed file nor the last shown part supplies a path.
WideString LPartEditPanel::ImagePath() const
{
    if (!EditorFields::IsOn(*mUsesImage))
        return WideString();
    LControlFactory* factory = EditorWindows::Factory();
    const WideString path = factory != nullptr ? factory->ResolveImagePath(mImageFile->GetText()) : WideString();
    // A skin read from the program's resources has no image folder to list: the part keeps its own
    // image rather than lose it, and the look with it, at the first edit.
    return path.IsEmpty() ? mShownImage : path;
}

void LPartEditPanel::SelectName(const WideString& name)
{
    // The row is looked up first because the order depends on it: for an unlisted name the
    // selection is cleared before the text is set, so the name stands in the box with no row
    // chosen; for a listed one the row is selected last.
    const ListBoxRCPtr& list = mName->GetListBox();
    const LONG index = list ? list->FindNextItemByText(name, -1, true) : -1;
    if (index < 0)
        mName->SetSelectedIndex(-1);
    mName->SetText(name);
    if (index >= 0)
        mName->SetSelectedIndex(index);
}

void LPartEditPanel::FillNames(const WideString& select)
{
    // The old selection goes first, as its index would point at some other name in the new list.
    // Callers set mUpdating around this, otherwise the selection changes would be taken for the
    // choice of another part.
    mName->SetSelectedIndex(-1);
    mName->SetItemsFromCollection(PartNames(false));
    SelectName(select);
}

void LPartEditPanel::SetCanDisableColorizer()
{
    // Without an image the colorizer is all the part has to draw, so it may be switched off only
    // while an image is used.
    mColorizer->SetCanDisable(EditorFields::IsOn(*mUsesImage));
}

HRESULT LPartEditPanel::SetPartDescriptor(const ConstRCPtr<LVisualPartDescriptor>& given)
{
    if (!mReady)
        return E_FAIL;
    // Setting the children runs notification handlers; this reference keeps the panel alive until
    // the method returns.
    const ControlRCPtr hold(this);
    // The changes below come back to OnChildChanged, which would otherwise build a part from
    // half-filled fields and announce it as an edit.
    const FlagScope updating(mUpdating);
    const ConstRCPtr<LVisualPartDescriptor> part = given ? given : DefaultPart();
    // No field is read for the mask, so it is kept here for GetPartDescriptor to pass on.
    mMask = part->GetMask();
    // The full path is kept because the file box shows only the name; ImagePath falls back on it.
    mShownImage = part->GetImage().fileName;
    // The ranges left by the previous image would clip this part's size before its own image, if
    // any, sets them again.
    if (mRangesFromImage)
        OpenRanges();
    EditorFields::SetValue(*mWidth, part->GetWidth());
    EditorFields::SetValue(*mHeight, part->GetHeight());
    FillNames(part->GetName());
    mResizeType->SetSelectedIndex(part->GetResizeMode());
    mColorizer->SetColorizer(part->GetColorizer(), part->GetAlphaModifier());
    const ImageRef& image = part->GetImage();
    if (image.fileName.IsEmpty())
        mUsesImage->SetChecked(false);
    else
    {
        // Under mUpdating this only opens or closes sections in OnChildChanged, so the ranges are
        // brought up to date by the explicit call further down.
        mUsesImage->SetChecked(true);
        EditorFields::SetValue(*mX, image.x);
        EditorFields::SetValue(*mY, image.y);
        const ListBoxRCPtr& files = mImageFile->GetListBox();
        // The list is searched by bare file name, while the descriptor may hold a whole path.
        const WideString fileName = FileNameOf(image.fileName);
        const LONG listed = files ? files->FindNextItemByText(fileName, -1, true) : -1;
        mImageFile->SetSelectedIndex(listed);
        // An image the list cannot offer is still the part's: the box names it, as it would
        // otherwise look as if the part had none.
        if (listed < 0)
            mImageFile->SetText(fileName);
        // Comes after the file, offset and size are in place, since it reads them all to work out
        // the ranges.
        UpdateImageRanges();
    }
    SetCanDisableColorizer();
    // Turning the button off sends the change that makes OnExpandCollapse close the editors. If it
    // is off already, nothing changes and nothing is sent, so they are closed directly.
    if (EditorFields::IsOn(*mExpand))
        mExpand->SetChecked(false);
    else
        ShowEditors(false);
    return S_OK;
}

// More than a getter: it creates a descriptor from the current fields and also writes that
// descriptor's name into the name box.
HRESULT LPartEditPanel::GetPartDescriptor(ConstRCPtr<LVisualPartDescriptor>& part)
{
    if (!mReady)
        return E_FAIL;
    const ControlRCPtr hold(this);
    const WideString path = ImagePath();
    const LONG width = Whole(*mWidth);
    const LONG height = Whole(*mHeight);
    // The row number is the resize mode itself, here and in SetPartDescriptor, so the order of the
    // rows must match the mode values.
    const LONG resize = mResizeType->GetSelectedIndex();
    float alphaMod = 1.0f;
    ConstRCPtr<LColorizer> colorizer;
    mColorizer->GetColorizer(colorizer, alphaMod);
    const EditorOwnSkin own = FindEditorOwnSkin();
    if (!path.IsEmpty())
    {
        ImageRef image;
        image.fileName = path;
        image.x = Whole(*mX);
        image.y = Whole(*mY);
        image.width = width;
        image.height = height;
        part = LVisualPartDescriptor::CreateFromImage(image, resize, colorizer, alphaMod, mMask, &own.records);
    }
    else
        part =
            LVisualPartDescriptor::CreateFromColorizer(colorizer, {width, height}, resize, alphaMod, mMask, &own.records);
    if (part)
    {
        // Changed values can yield a part with another name. The flag keeps the new text from
        // being treated as the user picking that name.
        const FlagScope updating(mUpdating);
        mName->SetText(part->GetName());
    }
    return S_OK;
}

// Keeps the part's rectangle inside its image, or opens the ranges when there is none, and then
// puts the numbers back as far as the new ranges admit them.
HRESULT LPartEditPanel::UpdateImageRanges()
{
    if (!mReady)
        return E_FAIL;
    using Disabler = CAutoNotificationDisabler<LPartEditPanel>;
    // OnChildChanged calls this method when one of these four fields changes, so their
    // notifications are held off while it sets them.
    const Disabler width(mNotificationHandlerRCPtr, NotificationDistributorRCPtr(mWidth.Get()),
                         NID_VALUE_CHANGE);
    const Disabler height(mNotificationHandlerRCPtr, NotificationDistributorRCPtr(mHeight.Get()),
                          NID_VALUE_CHANGE);
    const Disabler x(mNotificationHandlerRCPtr, NotificationDistributorRCPtr(mX.Get()), NID_VALUE_CHANGE);
    const Disabler y(mNotificationHandlerRCPtr, NotificationDistributorRCPtr(mY.Get()), NID_VALUE_CHANGE);
    const WideString path = ImagePath();
    // A field stores a fraction of its range, so the same fraction means another number once the
    // range changes. The numbers are therefore taken first and written back afterwards.
    const LONG left = Whole(*mX);
    const LONG top = Whole(*mY);
    LONG w = Whole(*mWidth);
    LONG h = Whole(*mHeight);
    if (!path.IsEmpty())
    {
        const ConstRCPtr<LBitmap> bitmap = LoadBitmapByName(path);
        const SizeT<LONG> size = bitmap ? bitmap->GetSize() : SizeT<LONG>{0, 0};
        // An image that cannot be read has no size: the empty ranges are refused and the old stay.
        mRangesFromImage = true;
        // In an image 64 wide, X runs from 0 to 63; with X at 10 the width runs from 1 to 54, so
        // the right edge cannot pass 64.
        mX->SetValueRange(0, size.width - 1, 0);
        mY->SetValueRange(0, size.height - 1, 0);
        mWidth->SetValueRange(1, size.width - left, 0);
        mHeight->SetValueRange(1, size.height - top, 0);
        EditorFields::SetValue(*mWidth, w);
        EditorFields::SetValue(*mHeight, h);
        // Read again to pick up the clipping: a width of 60 in a range ending at 54 comes back as
        // 54.
        w = Whole(*mWidth);
        h = Whole(*mHeight);
    }
    else
        OpenRanges();
    EditorFields::SetValue(*mWidth, w);
    EditorFields::SetValue(*mHeight, h);
    EditorFields::SetValue(*mX, left);
    EditorFields::SetValue(*mY, top);
    return S_OK;
}

// Changes only the ranges and not the numbers, so a caller that wants to keep or replace values
// sets them afterwards.
void LPartEditPanel::OpenRanges()
{
    mRangesFromImage = false;
    mWidth->SetValueRange(1, Limit, 0);
    mHeight->SetValueRange(1, Limit, 0);
    mX->SetValueRange(0, Limit, 0);
    mY->SetValueRange(0, Limit, 0);
}

HRESULT LPartEditPanel::ShowEditors(bool show)
{
    if (!mReady)
        return E_FAIL;
    for (LPanel* panel : {mImageHeader.Get(), mImageEditor.Get(), mResizePanel.Get(), mSizePanel.Get(),
                          mAlphaMaskHeader.Get(), mAlphaMaskEditor.Get()})
        Show(*panel, show);
    if (show)
    {
        // The loop above treated all sections alike; these two are then set by their own buttons.
        // When closing, the buttons do not matter and everything stays shut.
        Show(*mAlphaMaskEditor, EditorFields::IsOn(*mUsesAlphaMask));
        Show(*mImageEditor, EditorFields::IsOn(*mUsesImage));
    }
    mColorizer->SetCollapsed(!show);
    return S_OK;
}

HRESULT LPartEditPanel::SetHidden(bool hide)
{
    if (!mReady)
        return E_FAIL;
    if (hide)
    {
        for (LPanel* panel :
             {mHeader.Get(), mNameRow.Get(), mImageHeader.Get(), mImageEditor.Get(), mResizePanel.Get(),
              mSizePanel.Get(), mAlphaMaskEditor.Get(), mAlphaMaskHeader.Get()})
            Show(*panel, false);
        mColorizer->Hide();
        return S_OK;
    }
    Show(*mHeader, true);
    Show(*mNameRow, true);
    // The expand button keeps its state while the panel is hidden, so the editors return as open
    // or closed as they were.
    return ShowEditors(EditorFields::IsOn(*mExpand));
}

// Does not look at mUpdating, because SetPartDescriptor relies on it to close the editors.
NHRESULT LPartEditPanel::OnExpandCollapse(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    EditorFields::ShowWhetherOpen(*mExpand);
    ShowEditors(EditorFields::IsOn(*mExpand));
    return NH_HANDLED;
}

NHRESULT LPartEditPanel::OnChildChanged(const NotificationDistributorRCPtr& distributor,
                                        const ConstNotificationRCPtr&)
{
    // Listeners run before this returns and may drop their references to the panel.
    const ControlRCPtr hold(this);
    const LNotificationDistributor* sender = distributor.Get();
    SetCanDisableColorizer();
    if (sender == mUsesImage.Get() || sender == mUsesAlphaMask.Get())
    {
        // Done before the mUpdating test, since the sections must follow the buttons even while a
        // descriptor is being filled in.
        ShowEditors(EditorFields::IsOn(*mExpand));
        if (mUpdating)
            return NH_HANDLED;
        if (EditorFields::IsOn(*mUsesImage))
        {
            UpdateImageRanges();
            // A part that takes an image starts without a colorizer.
            const RCPtr<LButton> enabled =
                mColorizer->GetPart<LControl>(u"panelHeader")
                    ? mColorizer->GetPart<LControl>(u"panelHeader")->GetPart<LButton>(u"buttonEnabled")
                    : nullptr;
            if (enabled && enabled->IsEnabled(true))
                enabled->SetChecked(false);
        }
    }
    if (mUpdating)
        return NH_HANDLED;
    if (sender == mImageFile.Get())
    {
        using Disabler = CAutoNotificationDisabler<LPartEditPanel>;
        // Held off so that the new offset and size lead to one rebuilt part at the end, and not to
        // one for each field.
        const Disabler width(mNotificationHandlerRCPtr, NotificationDistributorRCPtr(mWidth.Get()),
                             NID_VALUE_CHANGE);
        const Disabler height(mNotificationHandlerRCPtr, NotificationDistributorRCPtr(mHeight.Get()),
                              NID_VALUE_CHANGE);
        const Disabler x(mNotificationHandlerRCPtr, NotificationDistributorRCPtr(mX.Get()), NID_VALUE_CHANGE);
        const Disabler y(mNotificationHandlerRCPtr, NotificationDistributorRCPtr(mY.Get()), NID_VALUE_CHANGE);
        EditorFields::SetValue(*mX, 0);
        EditorFields::SetValue(*mY, 0);
        const WideString path = ImagePath();
        const ConstRCPtr<LBitmap> bitmap = path.IsEmpty() ? nullptr : LoadBitmapByName(path);
        const SizeT<LONG> size = bitmap ? bitmap->GetSize() : SizeT<LONG>{0, 0};
        // A newly chosen image starts whole: one of 64 by 32 gets offset 0, 0, a width range of 1
        // to 64 set to 64, and a height range of 1 to 32 set to 32.
        mWidth->SetValueRange(1, size.width, 0);
        EditorFields::SetValue(*mWidth, size.width);
        mHeight->SetValueRange(1, size.height, 0);
        EditorFields::SetValue(*mHeight, size.height);
    }
    if (sender == mWidth.Get() || sender == mHeight.Get() || sender == mX.Get() || sender == mY.Get())
        UpdateImageRanges();
    if (sender == mName.Get())
    {
        // A name only the editor's own skin has is no part of the edited skins.
        ConstRCPtr<LVisualPartDescriptor> named = FindPartDescriptor(mName->GetText(), true);
        if (FindEditorOwnSkin().records.Holds(named.Get()))
            named = nullptr;
        // Choosing a name loads that part into the fields instead of reading them. With null, the
        // default part is shown.
        SetPartDescriptor(named);
    }
    else
    {
        // The result itself is not used; the call is made to create the part and show its name.
        ConstRCPtr<LVisualPartDescriptor> edited;
        GetPartDescriptor(edited);
    }
    // Sent last, when the fields and the name box agree, so a listener that reads the panel gets
    // the finished edit.
    Distribute(LNotification::Create(NID_VALUE_CHANGE));
    return NH_HANDLED;
}

NHRESULT LPartEditPanel::OnRenameComponent(const NotificationDistributorRCPtr&,
                                           const ConstNotificationRCPtr& notification)
{
    if (!mReady || !GetDescriptor())
        return NotHandled;
    const ControlRCPtr hold(this);
    const WideString oldName = mName->GetText();
    WideString newName;
    if (!PromptForMenuRename(notification, u"Visual Part", oldName, PartNames(true), newName))
        return NotHandled;
    const HRESULT renamed = RenamePartDescriptor(oldName, newName);
    {
        // Refilling the list selects the new name, which must not pass for the choice of another
        // part.
        const FlagScope updating(mUpdating);
        FillNames(newName);
    }
    // Reported only for a rename that succeeded, and after the list is refilled, so listeners
    // already find the new name in the box.
    if (SUCCEEDED(renamed))
        ReportComponentRename(*this);
    return NotHandled;
}
} // namespace QV
