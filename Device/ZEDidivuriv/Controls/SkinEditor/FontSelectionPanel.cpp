/*
 * Lets the user edit a font descriptor, with an override button for each property that says
 * whether the font sets it or inherits it. Initialize finds the child controls, subscribes to
 * their changes and fills the lists; until it has found them all, loading and reading are refused.
 * SetFontDescriptor spreads a descriptor over the controls and remembers the app and parent
 * values, while GetFontDescriptor builds a new descriptor from what the controls show.
 * OnChildValueChange keeps each control in step with its override button and reports a value
 * change, except while the loading flag is set.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/FontSelectionPanel.h"

#include "Device/ZEDidivuriv/Controls/Framework/FlagScope.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBox.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PanelFields.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/Renderer/Font.h"

namespace QV
{
namespace
{
using EditorFields::Part;
// IsInsideAppEditor compares this with the names of the panel's ancestors, so it must match the
// dialog's name in the skin.
constexpr WCHAR AppEditorName[] = u"dialogAppSkinEditor";
constexpr double SizeMinimum = -10;
constexpr double SizeMaximum = 96;
constexpr LONG SizeDecimalPlaces = 2;
// With two decimal places the field can also hold values between these steps, such as 12.25.
constexpr double SizeStep = 0.5;

// The overflow names by axis, each index being the overflow code; text never wraps vertically.
constexpr const WCHAR* HorizontalOverflows[] = {u"Clip", u"Expand", u"Wrap"};
// Codes 0 and 1 mean the same on both axes. Code 2, Wrap, has no item here, so SelectCode leaves
// the vertical choice without a selection for it.
constexpr const WCHAR* VerticalOverflows[] = {u"Clip", u"Expand"};

// Tells which child sent a notification by comparing addresses. The control is converted to its
// distributor base first, so that both sides are pointers to the same type.
bool IsFrom(const NotificationDistributorRCPtr& distributor, const ControlRCPtr& control)
{
    return distributor.Get() == static_cast<const LNotificationDistributor*>(control.Get());
}
} // namespace

// clang-format off
const WCHAR* const LFontSelectionPanel::CandidateFamilies[241] = {
    u"Avenir Medium", u"Abadi MT Condensed Light", u"Aharoni", u"Aharoni Bold", u"Aldhabi", u"AlternateGothic2 BT",
    u"Andale Mono", u"Andalus", u"Angsana New", u"AngsanaUPC", u"Aparajita", u"Apple Chancery",
    u"Arabic Typesetting", u"Arial", u"Arial Black", u"Arial narrow", u"Arial Nova", u"Arial Rounded MT Bold",
    u"Arnoldboecklin", u"Avanta Garde", u"Bahnschrift", u"Bahnschrift Light", u"Bahnschrift SemiBold",
    u"Bahnschrift SemiLight", u"Baskerville", u"Batang", u"BatangChe", u"Big Caslon", u"BIZ UDGothic",
    u"BIZ UDMincho Medium", u"Blippo", u"Bodoni MT", u"Book Antiqua", u"Bookman", u"Bradley Hand", u"Browallia New",
    u"BrowalliaUPC", u"Brush Script MT", u"Brush Script Std", u"Brushstroke", u"Calibri", u"Calibri Light",
    u"Calisto MT", u"Cambodian", u"Cambria", u"Cambria Math", u"Candara", u"Century Gothic", u"Chalkduster",
    u"Cherokee", u"Comic Sans", u"Comic Sans MS", u"Consolas", u"Constantia", u"Copperplate",
    u"Copperplate Gothic Light", u"Copperplate Gothic Bold", u"Corbel", u"Cordia New", u"CordiaUPC",
    u"Coronetscript", u"Courier", u"Courier New", u"DaunPenh", u"David", u"DengXian", u"DFKai-SB", u"Didot",
    u"DilleniaUPC", u"DokChampa", u"Dotum", u"DotumChe", u"Ebrima", u"Estrangelo Edessa", u"EucrosiaUPC",
    u"Euphemia", u"FangSong", u"Florence", u"Franklin Gothic Medium", u"FrankRuehl", u"FreesiaUPC", u"Futara",
    u"Gabriola", u"Gadugi", u"Garamond", u"Gautami", u"Geneva", u"Georgia", u"Georgia Pro", u"Gill Sans",
    u"Gill Sans Nova", u"Gisha", u"Goudy Old Style", u"Gulim", u"GulimChe", u"Gungsuh", u"GungsuhChe", u"Hebrew",
    u"Hoefler Text", u"HoloLens MDL2 Assets", u"Impact", u"Ink Free", u"IrisUPC", u"Iskoola Pota",
    u"Instrument Sans", u"Instrument Sans SemiBold", u"Japanese", u"JasmineUPC", u"Javanese Text", u"Jazz LET",
    u"KaiTi", u"Kalinga", u"Kartika", u"Khmer UI", u"KodchiangUPC", u"Kokila", u"Korean", u"Lao UI", u"Latha",
    u"Leelawadee", u"Leelawadee UI", u"Leelawadee UI Semilight", u"Levenim MT", u"LilyUPC", u"Lucida Bright",
    u"Lucida Console", u"Lucida Handwriting", u"Lucida Sans", u"Lucida Sans Typewriter", u"Lucida Sans Unicode",
    u"Lucidatypewriter", u"Luminari", u"Malgun Gothic", u"Malgun Gothic Semilight", u"Mangal", u"Marker Felt",
    u"Marlett", u"Meiryo", u"Meiryo UI", u"Microsoft Himalaya", u"Microsoft JhengHei", u"Microsoft JhengHei UI",
    u"Microsoft New Tai Lue", u"Microsoft PhagsPa", u"Microsoft Sans Serif", u"Microsoft Tai Le",
    u"Microsoft Uighur", u"Microsoft YaHei", u"Microsoft YaHei UI", u"Microsoft Yi Baiti", u"MingLiU",
    u"MingLiU_HKSCS", u"MingLiU_HKSCS-ExtB", u"MingLiU-ExtB", u"Miriam", u"Monaco", u"Mongolian Baiti",
    u"Montserrat", u"Montserrat Medium", u"MoolBoran", u"MS Gothic", u"MS Mincho", u"MS PGothic", u"MS PMincho",
    u"MS UI Gothic", u"MV Boli", u"Myanmar Text", u"Narkisim", u"Neue Haas Grotesk Text Pro",
    u"New Century Schoolbook", u"News Gothic MT", u"Nirmala UI", u"No automatic language associations", u"Noto",
    u"NSimSun", u"Nyala", u"Nunito", u"Oldtown", u"Optima", u"Palatino", u"Palatino Linotype", u"papyrus",
    u"Parkavenue", u"Perpetua", u"Plantagenet Cherokee", u"PMingLiU", u"Raavi", u"Rockwell", u"Rockwell Extra Bold",
    u"Rockwell Nova", u"Rockwell Nova Cond", u"Rockwell Nova Extra Bold", u"Sakkal Majalla", u"Sanskrit Text",
    u"Segoe MDL2 Assets", u"Segoe Print", u"Segoe Script", u"Segoe UI", u"Segoe UI Emoji", u"Segoe UI Historic",
    u"Segoe UI Symbol", u"Shonar Bangla", u"Shruti", u"SimHei", u"SimKai", u"Simplified Arabic",
    u"Simplified Chinese", u"SimSun", u"SimSun-ExtB", u"Sitka", u"Snell Roundhan", u"Stencil Std", u"Sylfaen",
    u"Symbol", u"Tahoma", u"Thai", u"Times New Roman", u"Traditional Arabic", u"Traditional Chinese",
    u"Trattatello", u"Trebuchet MS", u"Tunga", u"UD Digi Kyokasho", u"UD Digi KyoKasho NK-R",
    u"UD Digi KyoKasho NP-R", u"UD Digi KyoKasho N-R", u"Urdu Typesetting", u"URW Chancery", u"Utsaah", u"Vani",
    u"Verdana", u"Verdana Pro", u"Vijaya", u"Vrinda", u"Webdings", u"Westminster", u"Wingdings", u"Yu Gothic",
    u"Yu Gothic UI", u"Yu Mincho", u"Zapf Chancery",
};

// The index is the style code, built from bits: 1 bold, 2 italic, 4 underline, 8 strikeout.
// STRIKEOUT_UNDERLINE_BOLD thus stands at 8 + 4 + 1 = 13. The order must not change, because the
// selected index is read back as the font's style.
const WCHAR* const LFontSelectionPanel::StyleNames[16] = {
    u"REGULAR", u"BOLD", u"ITALIC", u"BOLD_ITALIC", u"UNDERLINE", u"UNDERLINE_BOLD", u"UNDERLINE_ITALIC",
    u"UNDERLINE_BOLD_ITALIC", u"STRIKEOUT", u"STRIKEOUT_BOLD", u"STRIKEOUT_ITALIC", u"STRIKEOUT_BOLD_ITALIC",
    u"STRIKEOUT_UNDERLINE", u"STRIKEOUT_UNDERLINE_BOLD", u"STRIKEOUT_UNDERLINE_ITALIC",
    u"STRIKEOUT_UNDERLINE_BOLD_ITALIC",
};
// clang-format on

HRESULT LFontSelectionPanel::FillAvailableFontNames(std::vector<WideString>& names)
{
    // Probes the fixed candidates one by one, so the result keeps their order and holds no family
    // from outside that table. Old content of the vector is dropped first.
    names.clear();
    for (const WCHAR* candidate : CandidateFamilies)
        if (LFont::IsFamilyInstalled(candidate))
            names.emplace_back(candidate);
    // Finding nothing is reported as a failure, yet the vector is left valid and empty, so a
    // caller may ignore the code and fill a list from it.
    return names.empty() ? E_FAIL : S_OK;
}

HRESULT LFontSelectionPanel::GetTextOverflowNames(LONG axis, std::vector<WideString>& names)
{
    // Appends to the vector, unlike FillAvailableFontNames, which clears it. A caller that uses
    // one vector for both axes has to empty it in between, as Initialize does. An axis other than
    // 0 or 1 fails and leaves the vector as it was.
    if (axis == 0)
        names.insert(names.end(), std::begin(HorizontalOverflows), std::end(HorizontalOverflows));
    else if (axis == 1)
        names.insert(names.end(), std::begin(VerticalOverflows), std::end(VerticalOverflows));
    else
        return E_FAIL;
    return S_OK;
}

QV_IMPLEMENT_CONTROL_HANDLER(LFontSelectionPanel, LPanel)

LFontSelectionPanel::LFontSelectionPanel(const ControlRCPtr& parent, const WideString& name)
    : LPanel(parent, name)
{
}

LFontSelectionPanel::~LFontSelectionPanel()
{
    // The handler was made with a pointer to this panel, so the panel gives up its reference
    // before its members and base class are destroyed.
    mNotificationHandlerRCPtr = nullptr;
}

bool LFontSelectionPanel::FindChildren()
{
    // The names here must match the skin. A part that is not found leaves its pointer null and
    // makes the result false, so a true result promises that all these pointers are set. The other
    // methods rely on that when they dereference them without a check.
    mNameOverride = GetPart<LButton>(u"buttonOverrideFontName");
    mStyleOverride = GetPart<LButton>(u"buttonOverrideFontStyle");
    mSizeOverride = GetPart<LButton>(u"buttonOverrideFontSize");
    // The two source buttons sit one level deeper, in a panel of their own, and are looked up from
    // there.
    const ControlRCPtr inherits = GetChild(u"inheritsFromPanel");
    mFromParent = Part<LButton>(inherits, u"buttonFromParent");
    mFromApp = Part<LButton>(inherits, u"buttonFromApp");
    mRelativeSize = GetPart<LButton>(u"buttonIsRelative");
    mFamilyChoice = GetPart<LComboBox>(u"comboBoxFont");
    mStyleChoice = GetPart<LComboBox>(u"comboBoxStyle");
    mXOverflowChoice = GetPart<LComboBox>(u"comboBoxXTextOverflow");
    mYOverflowChoice = GetPart<LComboBox>(u"comboBoxYTextOverflow");
    mXOverflowOverride = GetPart<LButton>(u"buttonOverrideXTextOverflow");
    mYOverflowOverride = GetPart<LButton>(u"buttonOverrideYTextOverflow");
    mSizeField = GetPart<LNumericUpDown>(u"numericUpDownFontSize");
    return mNameOverride && mStyleOverride && mSizeOverride && mFromParent && mFromApp && mRelativeSize &&
           mFamilyChoice && mStyleChoice && mXOverflowChoice && mYOverflowChoice && mXOverflowOverride &&
           mYOverflowOverride && mSizeField;
}

void LFontSelectionPanel::Fill(LComboBox& choice, const std::vector<WideString>& names)
{
    // The list is sized first, so that each index exists when its text is written. Filling a
    // choice again replaces its texts and does not append to them.
    choice.SetItemCount(static_cast<ULONG>(names.size()));
    for (size_t i = 0; i < names.size(); ++i)
        choice.SetItemText(static_cast<LONG>(i), names[i]);
}

bool LFontSelectionPanel::IsInsideAppEditor() const
{
    // Starts at the parent, so the panel's own name does not count, and ends with null above the
    // topmost control.
    for (const LControl* ancestor = GetParent().Get(); ancestor != nullptr;
         ancestor = ancestor->GetParent().Get())
        if (ancestor->GetName() == AppEditorName)
            return true;
    return false;
}

HRESULT LFontSelectionPanel::Initialize()
{
    const HRESULT base = LPanel::Initialize();
    if (FAILED(base))
        return base;
    // Must exist before the registrations further down, which go through it.
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LFontSelectionPanel>>(new LNotificationHandler<LFontSelectionPanel>(this));
    // Covers the rest of the function: the family and style lists are filled after the
    // subscriptions, and a change raised by that must not be reported as a user's edit.
    const FlagScope loading(mLoading);
    // Kept in a member because SetFontDescriptor and GetFontDescriptor test it before they touch a
    // child.
    mReady = FindChildren();
    if (!mReady)
        return E_FAIL;
    std::vector<WideString> names;
    GetTextOverflowNames(0, names);
    Fill(*mXOverflowChoice, names);
    names.clear();
    GetTextOverflowNames(1, names);
    Fill(*mYOverflowChoice, names);

    // The size field is not subscribed yet, so changes caused by these three calls cannot reach
    // OnChildValueChange.
    mSizeField->SetValueRange(SizeMinimum, SizeMaximum, 0);
    mSizeField->SetDecimalPlaces(SizeDecimalPlaces);
    mSizeField->SetIncrement(SizeStep);

    // mFromApp is not in the list. The source is read from mFromParent alone, both in Inherited
    // and in GetFontDescriptor, so its changes are enough.
    for (const RCPtr<LControl>& child :
         {ControlRCPtr(mFromParent.Get()), ControlRCPtr(mRelativeSize.Get()), ControlRCPtr(mSizeField.Get()),
          ControlRCPtr(mNameOverride.Get()), ControlRCPtr(mStyleOverride.Get()),
          ControlRCPtr(mSizeOverride.Get()), ControlRCPtr(mXOverflowOverride.Get()),
          ControlRCPtr(mYOverflowOverride.Get())})
        mNotificationHandlerRCPtr->RegisterForNotification(&LFontSelectionPanel::OnChildValueChange,
                                                           NotificationDistributorRCPtr(child.Get()),
                                                           NID_VALUE_CHANGE);
    // Combo boxes are watched for a selection change instead of a value change but share the
    // handler. None of its branches matches a combo box, so such a change goes straight to the
    // report.
    for (const RCPtr<LComboBox>& choice : {mFamilyChoice, mStyleChoice, mXOverflowChoice, mYOverflowChoice})
        mNotificationHandlerRCPtr->RegisterForNotification(&LFontSelectionPanel::OnChildValueChange,
                                                           NotificationDistributorRCPtr(choice.Get()),
                                                           NID_SELECTION_CHANGE);

    // No family installed leaves the choice empty; the other choices are filled all the same.
    FillAvailableFontNames(names);
    // The shared vector held the vertical overflow names until FillAvailableFontNames cleared it,
    // so just families arrive here.
    Fill(*mFamilyChoice, names);
    // Each item's index equals its style code, so a selection can be stored without a lookup.
    Fill(*mStyleChoice, std::vector<WideString>(std::begin(StyleNames), std::end(StyleNames)));

    // Inside the app editor the three buttons take captions from the string table; elsewhere they
    // keep the ones they have. The search works on the parents present at this moment, so the
    // panel must already be in its place when Initialize runs.
    if (IsInsideAppEditor())
    {
        mNameOverride->SetText(mNameOverride->GetTableString(u"LABEL_APP_FONT_NAME"));
        mStyleOverride->SetText(mStyleOverride->GetTableString(u"LABEL_APP_FONT_STYLE"));
        mSizeOverride->SetText(mSizeOverride->GetTableString(u"LABEL_APP_FONT_SIZE"));
    }
    return S_OK;
}

void LFontSelectionPanel::SelectFamily(const WideString& family)
{
    const ListBoxRCPtr& list = mFamilyChoice->GetListBox();
    // A missing list is treated like a search without a match: the index is -1, the selection is
    // cleared, and the name goes into the box as text afterwards, where the selection change can
    // no longer overwrite it.
    const LONG found = list ? list->FindNextItemByText(family, -1, true) : -1;
    mFamilyChoice->SetSelectedIndex(found);
    // A family not installed here is still the one asked for: the box shows it, so that reading
    // the font back keeps it rather than the text an earlier font left.
    if (found < 0)
        mFamilyChoice->SetText(family);
}

void LFontSelectionPanel::SelectCode(LComboBox& choice, LONG code)
{
    const ListBoxRCPtr& list = choice.GetListBox();
    // The count is cast to a signed type so that the comparison is signed on both sides. A code
    // outside the list, such as -1 for an unset style, clears the selection and does not pick a
    // wrong item.
    const bool offered = list && code >= 0 && code < static_cast<LONG>(list->GetItemCount());
    choice.SetSelectedIndex(offered ? code : -1);
}

void LFontSelectionPanel::SetSize(double size)
{
    EditorFields::SetValue(*mSizeField, size);
}

const LFontSelectionPanel::InheritedFont& LFontSelectionPanel::Inherited() const
{
    // Asks the button at the time of the call, so after the user switches the source, the next
    // property that falls back takes its value from the new one.
    return EditorFields::IsOn(*mFromParent) ? mParentValues : mAppFont;
}

HRESULT LFontSelectionPanel::SetFontDescriptor(const RCPtr<LFontDescriptor>& font,
                                               const RCPtr<LFontDescriptor>& appFont,
                                               const RCPtr<LFontDescriptor>& parentFont,
                                               bool inheritsFromParent)
{
    // Readiness is checked first: a panel without its children answers E_FAIL even for a null
    // font, and E_INVALIDARG means that the panel was ready.
    if (!mReady || !font)
        return !mReady ? E_FAIL : E_INVALIDARG;
    // The setters below can call back into OnChildValueChange. The flag holds back its report but
    // not its adjustments, so each group sets the override button first and writes the value
    // afterwards, which lets the loaded value win.
    const FlagScope loading(mLoading);
    mParentFont = parentFont;
    // The source buttons are set as a pair, one the opposite of the other, and before the override
    // buttons, whose handling calls Inherited and so reads mFromParent.
    mFromParent->SetChecked(inheritsFromParent);
    mFromApp->SetChecked(!inheritsFromParent);
    // A change here makes the handler write a size into the field. The SetSize calls further down
    // put the final one there.
    mRelativeSize->SetChecked(font->sizeIsRelative);
    mFromParent->SetEnabled(static_cast<bool>(parentFont));
    // Without an app font the values of the previous load stay in use.
    if (appFont)
        mAppFont = {appFont->family, appFont->size, appFont->style, appFont->xOverflow, appFont->yOverflow};
    if (parentFont && inheritsFromParent)
    {
        // Overflow codes are not copied, because an inherited overflow is read from mAppFont
        // whichever source is chosen.
        mParentValues.family = parentFont->family;
        mParentValues.size = parentFont->size;
        mParentValues.style = parentFont->style;
    }
    const InheritedFont& inherited = inheritsFromParent ? mParentValues : mAppFont;

    // Each property has its own mark for unset: an empty family, style -1, a size of 0 or less,
    // and OverflowUnset. An unset property shows the inherited value in a disabled control with
    // its button off. A font of size 0 with an inherited size of 12, for example, shows a disabled
    // 12.
    const bool familySet = !font->family.IsEmpty();
    mNameOverride->SetChecked(familySet);
    SelectFamily(familySet ? font->family : inherited.family);
    mFamilyChoice->SetEnabled(familySet);

    const bool styleSet = font->style != -1;
    mStyleOverride->SetChecked(styleSet);
    SelectCode(*mStyleChoice, styleSet ? font->style : inherited.style);
    mStyleChoice->SetEnabled(styleSet);

    const bool sizeSet = font->size > 0;
    mSizeOverride->SetChecked(sizeSet);
    SetSize(font->size);
    mSizeField->SetEnabled(sizeSet);
    if (!sizeSet)
    {
        SetSize(inherited.size);
        // Without a size of its own the font has nothing to be relative, and GetFontDescriptor
        // reads this button just when the size override is on.
        mRelativeSize->SetEnabled(false);
    }
    else
        mRelativeSize->SetEnabled(font->sizeIsRelative);

    // Both axes take the same steps, so the table pairs each button with its choice by reference,
    // next to the font's code and the app font's code to fall back on.
    const struct
    {
        LButton& override;
        LComboBox& choice;
        LONG value;
        LONG inherited;
    } overflows[] = {{*mXOverflowOverride, *mXOverflowChoice, font->xOverflow, mAppFont.xOverflow},
                     {*mYOverflowOverride, *mYOverflowChoice, font->yOverflow, mAppFont.yOverflow}};
    for (const auto& overflow : overflows)
    {
        const bool set = overflow.value != LFontDescriptor::OverflowUnset;
        overflow.override.SetChecked(set);
        SelectCode(overflow.choice, set ? overflow.value : overflow.inherited);
        overflow.choice.SetEnabled(set);
    }
    return S_OK;
}

HRESULT LFontSelectionPanel::GetFontDescriptor(RCPtr<LFontDescriptor>& font, bool& fromParent) const
{
    if (!mReady)
        return E_FAIL;
    // Starting from the default descriptor means that a property whose override is off keeps the
    // default and does not pick up the inherited value displayed in its control.
    font = LFontDescriptor::CreateDefault();
    fromParent = EditorFields::IsOn(*mFromParent);
    if (EditorFields::IsOn(*mNameOverride))
        font->family = mFamilyChoice->GetText();
    if (EditorFields::IsOn(*mStyleOverride))
        font->style = mStyleChoice->GetSelectedIndex();
    if (EditorFields::IsOn(*mSizeOverride))
    {
        font->size = static_cast<float>(EditorFields::GetValue(*mSizeField));
        font->sizeIsRelative = EditorFields::IsOn(*mRelativeSize);
    }
    // Both overflows are written in either case, so the unset mark does not depend on what the
    // default descriptor holds.
    font->xOverflow = EditorFields::IsOn(*mXOverflowOverride) ? mXOverflowChoice->GetSelectedIndex()
                                                              : LONG(LFontDescriptor::OverflowUnset);
    font->yOverflow = EditorFields::IsOn(*mYOverflowOverride) ? mYOverflowChoice->GetSelectedIndex()
                                                              : LONG(LFontDescriptor::OverflowUnset);
    return S_OK;
}

NHRESULT LFontSelectionPanel::OnChildValueChange(const NotificationDistributorRCPtr& distributor,
                                                 const ConstNotificationRCPtr&)
{
    // Holds a reference to the panel while this runs, because a listener called by the report at
    // the end could release the last other one.
    const ControlRCPtr hold(this);
    // The children are kept consistent during a load too; only the report waits for the user.
    if (IsFrom(distributor, mNameOverride))
    {
        // Turning an override on just enables the control, with the inherited value still in it as
        // a starting point. Turning it off brings the inherited value back and drops the user's
        // choice.
        const bool on = EditorFields::IsOn(*mNameOverride);
        mFamilyChoice->SetEnabled(on);
        if (!on)
            SelectFamily(Inherited().family);
    }
    else if (IsFrom(distributor, mStyleOverride))
    {
        const bool on = EditorFields::IsOn(*mStyleOverride);
        mStyleChoice->SetEnabled(on);
        if (!on)
            SelectCode(*mStyleChoice, Inherited().style);
    }
    else if (IsFrom(distributor, mSizeOverride))
    {
        const bool on = EditorFields::IsOn(*mSizeOverride);
        mSizeField->SetEnabled(on);
        mRelativeSize->SetEnabled(on);
        if (!on)
        {
            // Unchecking can lead back into this method through the branch for mRelativeSize. With
            // the button off that branch writes the inherited size too, so the field ends at the
            // same value either way.
            mRelativeSize->SetChecked(false);
            SetSize(Inherited().size);
        }
    }
    else if (IsFrom(distributor, mRelativeSize))
        SetSize(EditorFields::IsOn(*mRelativeSize) ? 0.0 : double(Inherited().size));
    else if (IsFrom(distributor, mXOverflowOverride) || IsFrom(distributor, mYOverflowOverride))
    {
        // One branch serves both axes, and this flag picks the button, the choice and the fallback
        // together. The fallback is the app font even when the parent is the chosen source.
        const bool horizontal = IsFrom(distributor, mXOverflowOverride);
        LButton& override = horizontal ? *mXOverflowOverride : *mYOverflowOverride;
        LComboBox& choice = horizontal ? *mXOverflowChoice : *mYOverflowChoice;
        const bool on = EditorFields::IsOn(override);
        choice.SetEnabled(on);
        if (!on)
            SelectCode(choice, horizontal ? mAppFont.xOverflow : mAppFont.yOverflow);
    }
    // Senders without a branch above, such as the size field, the combo boxes and mFromParent,
    // arrive here directly. One action by the user may lead to several reports, since changes made
    // above to other subscribed children can come back through this method.
    if (!mLoading)
        Distribute(LNotification::Create(NID_VALUE_CHANGE));
    return NH_HANDLED;
}
} // namespace QV
