/*
 * Fills the editor of one look from a descriptor and turns what the controls hold back into
 * descriptors. Initialize has to succeed first: it finds the children, sets their ranges and
 * attaches the listeners, and mReady gates loading, rebuilding and fetching. LoadLook shows a look
 * with mLoading set, so that notifications caused by its own setters rebuild nothing. After that
 * an edited field reaches OnEditChange, which rebuilds mClientArea, mNonClientList and mText from
 * the controls and sends NID_VALUE_CHANGE. The owner then fetches the result, which is made from
 * those members and not read from the fields again.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/LookEditPanel.h"

#include "Device/ZEDidivuriv/Application/StringTable.h"
#include "Device/ZEDidivuriv/Controls/Framework/FlagScope.h"
#include "Device/ZEDidivuriv/Controls/Framework/Label.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PanelFields.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

namespace QV
{
namespace
{
using EditorFields::Part;
using EditorFields::Show;
using EditorFields::Whole;
constexpr int HorizontalAxis = 0;
// Limits both the client offsets and the absolute text offsets, which may run from -9999 to 9999.
constexpr double OffsetLimit = 9999;
constexpr LONG RelativeDecimalPlaces = 4;
constexpr LONG AlignmentDecimalPlaces = 3;
// Going from 0 to 1 takes 200 of these steps. They need the three decimal places above: with two,
// the first step up from 0 could not be shown exactly.
constexpr double AlignmentStep = 0.005;
// Every edge of the control: the client area is placed by its four offsets.
constexpr LONG AllEdges = DockedPartPlacement::EdgeLeft | DockedPartPlacement::EdgeTop |
                          DockedPartPlacement::EdgeRight | DockedPartPlacement::EdgeBottom;
constexpr LONG TextPartSize = 4;

// Narrows the field's double to float for relative sizes and alignments; pixel offsets go through
// Whole instead.
float Fraction(const LControl& field)
{
    return static_cast<float>(EditorFields::GetValue(field));
}

// What a text shows when the look has none: a box 2 pixels inside the control, text at its start.
LookTextPlacement DefaultTextPlacement()
{
    // The members not set here, the relative sizes of top and left and both alignments, stay 0. In
    // a control 100 pixels wide the box runs from 2 to 100 - 2 = 98.
    LookTextPlacement placement;
    placement.topAbsolute = 2;
    placement.leftAbsolute = 2;
    placement.bottomAbsolute = -2;
    placement.bottomRelative = 1;
    placement.rightAbsolute = -2;
    placement.rightRelative = 1;
    return placement;
}
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LLookEditPanel, LPanel)

LLookEditPanel::LLookEditPanel(const ControlRCPtr& parent, const WideString& name) : LPanel(parent, name) {}

LLookEditPanel::~LLookEditPanel()
{
    // The handler was made with a plain pointer to this panel, so it is let go here, before the
    // child references are released after the destructor's body.
    mNotificationHandlerRCPtr = nullptr;
}

// Looks up every child before judging, so one that is missing does not stop the search. Members
// that were found stay set even when the result is false, which is why the other methods go by
// mReady and not by single pointers.
bool LLookEditPanel::FindChildren()
{
    mClientSection = GetChild(u"panelClientAreaDefinition");
    mClientHeader = mClientSection ? mClientSection->GetChild(u"panelHeader") : nullptr;
    mClientPosition = mClientSection ? mClientSection->GetChild(u"panelClientPosition") : nullptr;
    mClientPart = Part<LPartEditPanel>(mClientSection, u"panelPart");
    mNonClientEditor = GetPart<LNonClientListEditPanel>(u"panelNonClientList");
    mTextSection = GetChild(u"panelTextDescriptor");
    const ControlRCPtr partHeader = mClientPart ? mClientPart->GetChild(u"panelHeader") : nullptr;
    // The caption is optional: without the label, its string table or the entry, the header keeps
    // the text it has and the panel still counts as complete.
    if (const RCPtr<LLabel> label = Part<LLabel>(partHeader, u"labelPart"))
    {
        WideString caption;
        const RCPtr<LStringTable> table = label->GetStringTable();
        if (table && table->Lookup(u"LABEL_CLIENT_AREA_DEFINITION", caption))
            label->SetText(caption);
    }
    mClientOverride = Part<LButton>(mClientHeader, u"buttonOverrideClientAreaDefinition");
    const ControlRCPtr position = mClientPosition ? mClientPosition->GetChild(u"panelEditPosition") : nullptr;
    mClientBottom = Part<LNumericUpDown>(position, u"numericUpDownClientOffsetBottom");
    mClientLeft = Part<LNumericUpDown>(position, u"numericUpDownClientOffsetLeft");
    mClientRight = Part<LNumericUpDown>(position, u"numericUpDownClientOffsetRight");
    mClientTop = Part<LNumericUpDown>(position, u"numericUpDownClientOffsetTop");
    mTextHeader = Part<LPanel>(mTextSection, u"panelHeader");
    mTextEnabled = Part<LButton>(mTextHeader, u"buttonIsEnabled");
    mCopy = Part<LButton>(mTextHeader, u"buttonCopyToAllOtherLooks");
    mTextOverride = Part<LButton>(mTextHeader, u"buttonOverrideTextDescriptor");
    mTextEditor = Part<LPanel>(mTextSection, u"panelEditTextDescriptor");
    mTextColor = Part<LColorizerColorSelectorPanel>(mTextEditor, u"colorSelectorPanelFontPartColorizor");
    mTextFont = Part<LFontSelectionPanel>(mTextEditor, u"font");
    // These names must keep the order of the TextField enum, because the loop derives the indices
    // from it: edge 2 is the bottom, whose fields land at 4 (BottomAbsolute) and 5
    // (BottomRelative).
    const WCHAR* const edges[] = {u"relativeAbsolutePanelTextTop", u"relativeAbsolutePanelTextLeft",
                                  u"relativeAbsolutePanelTextBottom", u"relativeAbsolutePanelTextRight"};
    bool allFields = true;
    for (int edge = 0; edge < 4; ++edge)
    {
        const RCPtr<LPanel> container = Part<LPanel>(mTextEditor, edges[edge]);
        mTextFields[2 * edge] = Part<LNumericUpDown>(container, u"numericUpDownAbsSize");
        mTextFields[2 * edge + 1] = Part<LNumericUpDown>(container, u"numericUpDownRelativeSize");
        allFields = allFields && mTextFields[2 * edge] && mTextFields[2 * edge + 1];
    }
    mHorizontalAlignment = Part<LNumericUpDown>(mTextEditor, u"numericUpDownHAlignment");
    mVerticalAlignment = Part<LNumericUpDown>(mTextEditor, u"numericUpDownVAlignment");
    return allFields && mClientSection && mClientHeader && mClientPosition && mClientPart &&
           mNonClientEditor && mTextSection && mClientOverride && mClientBottom && mClientLeft &&
           mClientRight && mClientTop && mTextHeader && mTextEnabled && mCopy && mTextOverride &&
           mTextEditor && mTextColor && mTextFont && mHorizontalAlignment && mVerticalAlignment;
}

// mLoading starts out true and is cleared only as the last step, so a notification raised during
// the set-up rebuilds nothing. On either failure mReady is false and none of the listeners below
// has been attached.
HRESULT LLookEditPanel::Initialize()
{
    const HRESULT base = LPanel::Initialize();
    if (FAILED(base))
        return base;
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LLookEditPanel>>(new LNotificationHandler<LLookEditPanel>(this));
    mReady = FindChildren();
    if (!mReady)
        return E_FAIL;
    // Either way from each edge, as for any docked part: a stored offset outside a narrower range
    // would show as its limit and be written so with the next edit of the look, and a typed one
    // would silently become the limit.
    for (LNumericUpDown* offset :
         {mClientTop.Get(), mClientLeft.Get(), mClientBottom.Get(), mClientRight.Get()})
        offset->SetValueRange(-OffsetLimit, OffsetLimit, 0);
    // Even indices are absolute pixels, odd ones relative sizes: field 5, BottomRelative, leaves
    // remainder 1 and gets -1 to 1, while field 4 gets the full pixel range.
    for (int field = 0; field < TextFieldCount; ++field)
    {
        const bool relative = field % 2 == 1;
        mTextFields[field]->SetValueRange(relative ? -1 : -OffsetLimit, relative ? 1 : OffsetLimit, 0);
        if (relative)
            mTextFields[field]->SetDecimalPlaces(RelativeDecimalPlaces);
    }
    for (LNumericUpDown* alignment : {mHorizontalAlignment.Get(), mVerticalAlignment.Get()})
    {
        alignment->SetValueRange(0, 1, 0);
        alignment->SetDecimalPlaces(AlignmentDecimalPlaces);
        alignment->SetIncrement(AlignmentStep);
    }
    auto& handler = *mNotificationHandlerRCPtr;
    const auto listen = [&handler](LControl* child, const WCHAR* id, auto member)
    { handler.RegisterForNotification(member, NotificationDistributorRCPtr(child), id); };
    // The switches decide what is visible, so they go to OnOverrideChange, which passes the two
    // text ones on to OnEditChange itself. Adding them to the list below as well would report a
    // text switch twice.
    for (LButton* button : {mClientOverride.Get(), mTextOverride.Get(), mTextEnabled.Get()})
        listen(button, NID_VALUE_CHANGE, &LLookEditPanel::OnOverrideChange);
    // These ten children and the eight text fields make eighteen sources that lead to the same
    // full rebuild.
    std::vector<LControl*> edited = {
        mClientPart.Get(),          mNonClientEditor.Get(),  mTextColor.Get(),   mTextFont.Get(),
        mClientBottom.Get(),        mClientLeft.Get(),       mClientRight.Get(), mClientTop.Get(),
        mHorizontalAlignment.Get(), mVerticalAlignment.Get()};
    for (const RCPtr<LNumericUpDown>& field : mTextFields)
        edited.push_back(field.Get());
    for (LControl* child : edited)
        listen(child, NID_VALUE_CHANGE, &LLookEditPanel::OnEditChange);
    listen(mCopy.Get(), NID_LEFT_CLICK, &LLookEditPanel::OnCopyToAllOtherLooks);
    mLoading = false;
    return S_OK;
}

void LLookEditPanel::ShowText(const ConstRCPtr<LLookTextDescriptor>& text,
                              const RCPtr<LFontDescriptor>& inheritedFont)
{
    // GetNone is one shared instance, recognised by its address. It differs from null in what it
    // means for a look, but both show here as a disabled text with the default placement.
    const bool enabled = text && text.Get() != LLookTextDescriptor::GetNone().Get();
    mTextEnabled->SetChecked(enabled);
    const LookTextPlacement placement = enabled ? text->GetPlacement() : DefaultTextPlacement();
    // The order is that of TextField, so values[field] meets mTextFields[field]; two entries
    // swapped here would show one edge's offset at another.
    const double values[TextFieldCount] = {
        static_cast<double>(placement.topAbsolute),    placement.topRelative,
        static_cast<double>(placement.leftAbsolute),   placement.leftRelative,
        static_cast<double>(placement.bottomAbsolute), placement.bottomRelative,
        static_cast<double>(placement.rightAbsolute),  placement.rightRelative};
    for (int field = 0; field < TextFieldCount; ++field)
        EditorFields::SetValue(*mTextFields[field], values[field]);
    EditorFields::SetValue(*mHorizontalAlignment, placement.horizontalAlignment);
    EditorFields::SetValue(*mVerticalAlignment, placement.verticalAlignment);
    RCPtr<LFontDescriptor> font;
    if (enabled)
    {
        const ConstRCPtr<LVisualPartDescriptor>& part = text->GetForegroundPart();
        if (part && part->GetColorizer())
            mTextColor->SetColor(part->GetColorizer()->GetColor());
        // The font panel is given a clone and not the font object that the look's text itself
        // holds.
        if (text->GetFont())
            font = text->GetFont()->Clone();
    }
    // Covers a disabled text as well as an enabled one without a font, so the font panel gets a
    // font object in both cases.
    if (!font)
        font = LFontDescriptor::CreateDefault();
    mTextFont->SetFontDescriptor(font, inheritedFont, nullptr, false);
}

// Refills the three members together with the controls. The members then hold the loaded
// descriptions themselves, not copies rebuilt from the fields, so a result fetched before any edit
// gives back what was loaded.
HRESULT LLookEditPanel::LoadLook(const RCPtr<LLookDescriptor>& look, bool overrideMode,
                                 const RCPtr<LFontDescriptor>& inheritedFont)
{
    if (!mReady)
        return E_FAIL;
    const ControlRCPtr hold(this);
    // Must come before the first setter: the controls set below can notify, and while the flag is
    // up OnEditChange returns at once instead of overwriting the members and reporting a change.
    const FlagScope loading(mLoading);
    mClientArea = nullptr;
    mNonClientList = nullptr;
    mText = nullptr;
    mOverrideMode = overrideMode;
    // A plain pointer that relies on look to keep the description; its three parts are taken as
    // counted references.
    const LLookDescriptorBase* base = look ? look->GetBaseLook().Get() : nullptr;
    const ConstRCPtr<LDockedPart> baseClient = base != nullptr ? base->GetClientArea() : nullptr;
    const ConstRCPtr<LNonClientList> baseList = base != nullptr ? base->GetNonClientList() : nullptr;
    const ConstRCPtr<LLookTextDescriptor> baseText = base != nullptr ? base->GetTextPlacement() : nullptr;
    if (!overrideMode)
    {
        mClientArea = baseClient;
        mNonClientList = baseList;
        mText = baseText;
        mClientPart->SetPartDescriptor(mClientArea ? mClientArea->GetPart() : nullptr);
        // A description has nothing to inherit: both are always edited.
        for (LButton* button : {mClientOverride.Get(), mTextOverride.Get()})
        {
            // Checked even though collapsed, because OnEditChange asks these buttons in both modes
            // and would drop the client area and the text if they were off.
            button->SetChecked(true);
            button->StartCollapse(HorizontalAxis);
        }
        mNonClientEditor->SetNonClientList(mNonClientList, false, true);
    }
    else
    {
        const bool clientSet = look && look->clientPart;
        const bool listSet = look && look->nonClientList;
        const bool textSet = look && look->textPlacement;
        // What the look does not override is shown from its base description, so that switching an
        // override on starts from the inherited values.
        mClientArea = clientSet ? look->clientPart : baseClient;
        mNonClientList = listSet ? look->nonClientList : baseList;
        mText = textSet ? look->textPlacement : baseText;
        mClientPart->SetPartDescriptor(mClientArea ? mClientArea->GetPart() : nullptr);
        mClientOverride->SetChecked(clientSet);
        mTextOverride->SetChecked(textSet);
        mNonClientEditor->SetNonClientList(mNonClientList, true, listSet);
        // The inherited list was needed for display only. ApplyToLookDescriptor writes
        // mNonClientList without asking a switch, so keeping it would turn the inherited list into
        // an override. The client area and the text need no such reset, as their buttons are asked
        // there.
        if (!listSet)
            mNonClientList = nullptr;
    }
    if (mClientArea)
    {
        const DockedPartPlacement& placement = mClientArea->GetPlacement();
        EditorFields::SetValue(*mClientLeft, placement.left);
        EditorFields::SetValue(*mClientTop, placement.top);
        EditorFields::SetValue(*mClientRight, placement.right);
        EditorFields::SetValue(*mClientBottom, placement.bottom);
    }
    ShowText(mText, inheritedFont);
    // The null distributor matches neither text switch, so this call brings the visibility in line
    // without asking for a rebuild.
    OnOverrideChange(nullptr, nullptr);
    return S_OK;
}

// Shows the fields of whatever is switched on. The enabled button counts only together with the
// text override: if it is on while the override is off, the text editor and the copy button are
// hidden all the same.
NHRESULT LLookEditPanel::OnOverrideChange(const NotificationDistributorRCPtr& distributor,
                                          const ConstNotificationRCPtr& notification)
{
    if (!mReady)
        return NH_HANDLED;
    const ControlRCPtr hold(this);
    const bool client = mClientOverride->IsOn();
    Show(*mClientPosition, client);
    mClientPart->SetHidden(!client);
    const bool text = mTextOverride->IsOn();
    const bool editing = text && mTextEnabled->IsOn();
    mCopy->SetShown(editing);
    Show(*mTextEditor, editing);
    mTextEnabled->SetShown(text);
    // Only the text switches lead to a rebuild. The client switch leaves mClientArea as it is and
    // sends nothing; ApplyToLookDescriptor asks that button when it is called.
    if (distributor && (distributor.Get() == mTextOverride.Get() || distributor.Get() == mTextEnabled.Get()))
        OnEditChange(distributor, notification);
    return NH_HANDLED;
}

// Rebuilds all three members whichever control changed, so the parameters go unused. A change that
// arrives during loading, or before Initialize has finished, is dropped.
NHRESULT LLookEditPanel::OnEditChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    if (!mReady || mLoading)
        return NH_HANDLED;
    // Keeps the panel alive until the return, since a listener called by Distribute may let go of
    // the last other reference.
    const ControlRCPtr hold(this);
    mClientArea = nullptr;
    if (mClientOverride->IsOn())
    {
        ConstRCPtr<LVisualPartDescriptor> part;
        mClientPart->GetPartDescriptor(part);
        DockedPartPlacement placement;
        placement.edgeFlags = AllEdges;
        placement.left = Whole(*mClientLeft);
        placement.top = Whole(*mClientTop);
        placement.right = Whole(*mClientRight);
        placement.bottom = Whole(*mClientBottom);
        mClientArea = LDockedPart::Create(part, placement);
    }
    // Stays a local for the whole rebuild, because the colorizer and the part below are created
    // with the address of its records.
    const EditorOwnSkin own = FindEditorOwnSkin();
    mNonClientEditor->GetNonClientList(mNonClientList);
    // Null leaves the look its inherited text, while GetNone is an override that says there is no
    // text. Base mode has nothing to override, so a text switched off there is simply null.
    if (!mTextOverride->IsOn())
        mText = nullptr;
    else if (!mTextEnabled->IsOn())
        mText = mOverrideMode ? LLookTextDescriptor::GetNone() : nullptr;
    else
    {
        LColor color;
        mTextColor->GetColor(color);
        // The text colour travels as a part: a solid colorizer of the chosen colour, wrapped in a
        // stretched part of 4 by 4. ShowText takes the colour out again by the same route.
        const ConstRCPtr<LColorizer> colorizer =
            LColorizer::CreateAnonymous(LColorizer::Solid, color, LColor(0, 0, 0, 0), 0, 0, 0, 0, &own.records);
        const ConstRCPtr<LVisualPartDescriptor> part = LVisualPartDescriptor::CreateFromColorizer(
            colorizer, {TextPartSize, TextPartSize}, LVisualPartDescriptor::Stretch, 1.0f, ImageRef(), &own.records);
        RCPtr<LFontDescriptor> font;
        bool fromParent = false;
        mTextFont->GetFontDescriptor(font, fromParent);
        LookTextPlacement placement;
        placement.leftRelative = Fraction(*mTextFields[LeftRelative]);
        placement.leftAbsolute = Whole(*mTextFields[LeftAbsolute]);
        placement.rightRelative = Fraction(*mTextFields[RightRelative]);
        placement.rightAbsolute = Whole(*mTextFields[RightAbsolute]);
        placement.horizontalAlignment = Fraction(*mHorizontalAlignment);
        placement.topRelative = Fraction(*mTextFields[TopRelative]);
        placement.topAbsolute = Whole(*mTextFields[TopAbsolute]);
        placement.bottomRelative = Fraction(*mTextFields[BottomRelative]);
        placement.bottomAbsolute = Whole(*mTextFields[BottomAbsolute]);
        placement.verticalAlignment = Fraction(*mVerticalAlignment);
        mText = ConstRCPtr<LLookTextDescriptor>(new LLookTextDescriptor(placement, part, font));
    }
    // Sent last, so that a listener fetching the result at once gets the members rebuilt above.
    Distribute(LNotification::Create(NID_VALUE_CHANGE));
    return NH_HANDLED;
}

// Only a request: the panel holds a single look, so the listener has to carry the text to the
// others. No member changes here.
NHRESULT LLookEditPanel::OnCopyToAllOtherLooks(const NotificationDistributorRCPtr&,
                                               const ConstNotificationRCPtr&)
{
    const ControlRCPtr hold(this);
    Distribute(LNotification::Create(NID_COPY_TEXT_DESCRIPTOR_REQ));
    return NH_HANDLED;
}

// Passes on the members as last loaded or rebuilt, nulls included, and assigns look only after
// both checks have passed.
HRESULT LLookEditPanel::CreateLookDescriptor(RCPtr<LLookDescriptor>& look) const
{
    if (!mReady)
        return E_FAIL;
    if (mOverrideMode)
        return E_INVALIDARG;
    const EditorOwnSkin own = FindEditorOwnSkin();
    look = LLookDescriptor::CreateForLook(CreateLookDescriptorBase(mClientArea, mNonClientList, mText, &own.records));
    return S_OK;
}

HRESULT LLookEditPanel::ApplyToLookDescriptor(const RCPtr<LLookDescriptor>& look) const
{
    // Tested first, so an inert panel answers E_FAIL even for a null entry.
    if (!mReady)
        return E_FAIL;
    if (!look || !mOverrideMode)
        return E_INVALIDARG;
    // mClientArea may hold the inherited area that is only being shown, so the button decides
    // whether it is written. Null here also clears an override the entry had before.
    look->clientPart = mClientOverride->IsOn() ? mClientArea : nullptr;
    look->nonClientList = mNonClientList;
    look->textPlacement = mTextOverride->IsOn() ? mText : nullptr;
    return S_OK;
}
} // namespace QV
