/*
 * Lets the user edit one colour through a box of named colours, a hex text and four channel
 * up-downs, and keeps these views in step. A change in a child reaches OnChildChanged, which takes
 * the colour from the sender, writes it to all views through SetColor and then distributes
 * NID_VALUE_CHANGE. The channel up-downs hold the actual value, which GetColor reads back. Panels
 * share one list of named entries, filled by the first Initialize that finds it empty and emptied
 * when the last user is gone. Initialize has to succeed first; until then GetColor and SetColor
 * return E_FAIL.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/ColorizerColorSelectorPanel.h"

#include "Device/ZEDidivuriv/ControlBase/Colorizer.h"
#include "Device/ZEDidivuriv/Controls/Framework/CheckedListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/FlagScope.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PanelFields.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <cmath>

namespace QV
{
namespace
{
constexpr WCHAR HexDigits[] = u"0123456789ABCDEF";
// Two digits for each of alpha, red, green and blue, the same width that SetColor writes.
constexpr LONG HexLength = 8;
// Upper limit of the channel up-downs and the starting alpha.
constexpr double ByteMaximum = 255;
// Tiled: a swatch smaller than the box repeats rather than stretches.
constexpr LONG SwatchResizeMode = 1;

// Serves as the unused second colour of solid colorizers and as the starting value in
// OnChildChanged.
const LColor NoColor(0, 0, 0, 0);

// The name given here is what LNamedColorEntry::ToString can later read back through the swatch.
ConstRCPtr<LColorizer> SolidColorizer(const WideString& name, const LColor& color)
{
    return LColorizer::Create(name, LColorizer::Solid, color, NoColor, 0, 0, 0, 0);
}

// Makes the colorizer for a colour that may have no name. ShowSwatch compares it with the listed
// ones and, if none is the same, draws the swatch from it.
ConstRCPtr<LColorizer> UnnamedSolidColorizer(const LColor& color)
{
    const EditorOwnSkin own = FindEditorOwnSkin();
    return LColorizer::CreateAnonymous(LColorizer::Solid, color, NoColor, 0, 0, 0, 0, &own.records);
}

ConstRCPtr<IPartBitmap> MakeSwatch(const ConstRCPtr<LColorizer>& colorizer, SizeT<LONG> size)
{
    return GetPartBitmapService()->ApplyColorizer(colorizer, 1.0f, size, nullptr, nullptr);
}

// The low byte of the value truncated toward zero.
ULONG ByteOf(double value)
{
    // The step through a signed 64-bit integer matters for negative input, since converting a
    // negative double straight to an unsigned type is undefined. The mask wraps and does not
    // clamp: 255.9 gives 255, 256.0 gives 0 and -1.0 gives 255. The range set on the up-downs in
    // Initialize keeps user input clear of the wrap.
    return static_cast<ULONG>(static_cast<long long>(std::trunc(value))) & 0xFF;
}

LONG RoundedHalfAway(double value)
{
    // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    return static_cast<LONG>(std::round(value));
}
} // namespace

// ---- the named colours ----------------------------------------------------------------------

RCPtr<LNamedColorEntry> LNamedColorEntry::Create(const ConstRCPtr<IPartBitmap>& swatch)
{
    return RCPtr<LNamedColorEntry>(new LNamedColorEntry(swatch));
}

// The base class receives the swatch as a plain counted object, while mSwatch keeps the typed
// reference that GetSwatch and ToString need.
LNamedColorEntry::LNamedColorEntry(const ConstRCPtr<IPartBitmap>& swatch)
    : LTaggableConstWrapper(ConstRCPtr<LRefCountedObject>(swatch.Get())), mSwatch(swatch)
{
}

// The entry stores no name of its own. The bitmap's root name comes first, then the name of the
// colorizer it was made with; a missing swatch or colorizer gives an empty string.
WideString LNamedColorEntry::ToString() const
{
    if (!mSwatch)
        return WideString();
    if (!mSwatch->GetRootName().IsEmpty())
        return mSwatch->GetRootName();
    const ConstRCPtr<LColorizer> colorizer = mSwatch->GetColorizer();
    return colorizer ? colorizer->GetName() : WideString();
}

// clang-format off
const LColorizerColorSelectorPanel::NamedColor LColorizerColorSelectorPanel::NamedColors[141] = {
    {u"AliceBlue", 0xFFF0F8FF}, {u"AntiqueWhite", 0xFFFAEBD7}, {u"Aqua", 0xFF00FFFF},
    {u"Aquamarine", 0xFF7FFFD4}, {u"Azure", 0xFFF0FFFF}, {u"Beige", 0xFFF5F5DC},
    {u"Bisque", 0xFFFFE4C4}, {u"Black", 0xFF000000}, {u"BlanchedAlmond", 0xFFFFEBCD},
    {u"Blue", 0xFF0000FF}, {u"BlueViolet", 0xFF8A2BE2}, {u"Brown", 0xFFA52A2A},
    {u"BurlyWood", 0xFFDEB887}, {u"CadetBlue", 0xFF5F9EA0}, {u"Chartreuse", 0xFF7FFF00},
    {u"Chocolate", 0xFFD2691E}, {u"Coral", 0xFFFF7F50}, {u"CornflowerBlue", 0xFF6495ED},
    {u"Cornsilk", 0xFFFFF8DC}, {u"Crimson", 0xFFDC143C}, {u"Cyan", 0xFF00FFFF},
    {u"DarkBlue", 0xFF00008B}, {u"DarkCyan", 0xFF008B8B}, {u"DarkGoldenrod", 0xFFB8860B},
    {u"DarkGray", 0xFFA9A9A9}, {u"DarkGreen", 0xFF006400}, {u"DarkKhaki", 0xFFBDB76B},
    {u"DarkMagenta", 0xFF8B008B}, {u"DarkOliveGreen", 0xFF556B2F}, {u"DarkOrange", 0xFFFF8C00},
    {u"DarkOrchid", 0xFF9932CC}, {u"DarkRed", 0xFF8B0000}, {u"DarkSalmon", 0xFFE9967A},
    // The skins have always used this blue for it, not the 8F of the web's colour.
    {u"DarkSeaGreen", 0xFF8FBC8B},
    {u"DarkSlateBlue", 0xFF483D8B}, {u"DarkSlateGray", 0xFF2F4F4F}, {u"DarkTurquoise", 0xFF00CED1},
    {u"DarkViolet", 0xFF9400D3}, {u"DeepPink", 0xFFFF1493}, {u"DeepSkyBlue", 0xFF00BFFF},
    {u"DimGray", 0xFF696969}, {u"DodgerBlue", 0xFF1E90FF}, {u"Firebrick", 0xFFB22222},
    {u"FloralWhite", 0xFFFFFAF0}, {u"ForestGreen", 0xFF228B22}, {u"Fuchsia", 0xFFFF00FF},
    {u"Gainsboro", 0xFFDCDCDC}, {u"GhostWhite", 0xFFF8F8FF}, {u"Gold", 0xFFFFD700},
    {u"Goldenrod", 0xFFDAA520}, {u"Gray", 0xFF808080}, {u"Green", 0xFF008000},
    {u"GreenYellow", 0xFFADFF2F}, {u"Honeydew", 0xFFF0FFF0}, {u"HotPink", 0xFFFF69B4},
    {u"IndianRed", 0xFFCD5C5C}, {u"Indigo", 0xFF4B0082}, {u"Ivory", 0xFFFFFFF0},
    {u"Khaki", 0xFFF0E68C}, {u"Lavender", 0xFFE6E6FA}, {u"LavenderBlush", 0xFFFFF0F5},
    {u"LawnGreen", 0xFF7CFC00}, {u"LemonChiffon", 0xFFFFFACD}, {u"LightBlue", 0xFFADD8E6},
    {u"LightCoral", 0xFFF08080}, {u"LightCyan", 0xFFE0FFFF}, {u"LightGoldenrodYellow", 0xFFFAFAD2},
    {u"LightGray", 0xFFD3D3D3}, {u"LightGreen", 0xFF90EE90}, {u"LightPink", 0xFFFFB6C1},
    {u"LightSalmon", 0xFFFFA07A}, {u"LightSeaGreen", 0xFF20B2AA}, {u"LightSkyBlue", 0xFF87CEFA},
    {u"LightSlateGray", 0xFF778899}, {u"LightSteelBlue", 0xFFB0C4DE}, {u"LightYellow", 0xFFFFFFE0},
    {u"Lime", 0xFF00FF00}, {u"LimeGreen", 0xFF32CD32}, {u"Linen", 0xFFFAF0E6},
    {u"Magenta", 0xFFFF00FF}, {u"Maroon", 0xFF800000}, {u"MediumAquamarine", 0xFF66CDAA},
    {u"MediumBlue", 0xFF0000CD}, {u"MediumOrchid", 0xFFBA55D3}, {u"MediumPurple", 0xFF9370DB},
    {u"MediumSeaGreen", 0xFF3CB371}, {u"MediumSlateBlue", 0xFF7B68EE}, {u"MediumSpringGreen", 0xFF00FA9A},
    {u"MediumTurquoise", 0xFF48D1CC}, {u"MediumVioletRed", 0xFFC71585}, {u"MidnightBlue", 0xFF191970},
    {u"MintCream", 0xFFF5FFFA}, {u"MistyRose", 0xFFFFE4E1}, {u"Moccasin", 0xFFFFE4B5},
    {u"NavajoWhite", 0xFFFFDEAD}, {u"Navy", 0xFF000080}, {u"OldLace", 0xFFFDF5E6},
    {u"Olive", 0xFF808000}, {u"OliveDrab", 0xFF6B8E23}, {u"Orange", 0xFFFFA500},
    {u"OrangeRed", 0xFFFF4500}, {u"Orchid", 0xFFDA70D6}, {u"PaleGoldenrod", 0xFFEEE8AA},
    {u"PaleGreen", 0xFF98FB98}, {u"PaleTurquoise", 0xFFAFEEEE}, {u"PaleVioletRed", 0xFFDB7093},
    {u"PapayaWhip", 0xFFFFEFD5}, {u"PeachPuff", 0xFFFFDAB9}, {u"Peru", 0xFFCD853F},
    {u"Pink", 0xFFFFC0CB}, {u"Plum", 0xFFDDA0DD}, {u"PowderBlue", 0xFFB0E0E6},
    {u"Purple", 0xFF800080}, {u"Red", 0xFFFF0000}, {u"RosyBrown", 0xFFBC8F8F},
    {u"RoyalBlue", 0xFF4169E1}, {u"SaddleBrown", 0xFF8B4513}, {u"Salmon", 0xFFFA8072},
    {u"SandyBrown", 0xFFF4A460}, {u"SeaGreen", 0xFF2E8B57}, {u"SeaShell", 0xFFFFF5EE},
    {u"Sienna", 0xFFA0522D}, {u"Silver", 0xFFC0C0C0}, {u"SkyBlue", 0xFF87CEEB},
    {u"SlateBlue", 0xFF6A5ACD}, {u"SlateGray", 0xFF708090}, {u"Snow", 0xFFFFFAFA},
    {u"SpringGreen", 0xFF00FF7F}, {u"SteelBlue", 0xFF4682B4}, {u"Tan", 0xFFD2B48C},
    {u"Teal", 0xFF008080}, {u"Thistle", 0xFFD8BFD8}, {u"Tomato", 0xFFFF6347},
    {u"Transparent", 0x00FFFFFF}, {u"Turquoise", 0xFF40E0D0}, {u"Violet", 0xFFEE82EE},
    {u"Wheat", 0xFFF5DEB3}, {u"White", 0xFFFFFFFF}, {u"WhiteSmoke", 0xFFF5F5F5},
    {u"Yellow", 0xFFFFFF00}, {u"YellowGreen", 0xFF9ACD32},
};
// clang-format on

const RCPtr<NamedColorArray>& LColorizerColorSelectorPanel::NamedColorList()
{
    // Created on first use. This static reference keeps the array itself alive, so an otherwise
    // unused list has a reference count of 1, which the destructor tests for.
    static const RCPtr<NamedColorArray> list(new NamedColorArray);
    return list;
}

// ---- the panel ------------------------------------------------------------------------------

QV_IMPLEMENT_CONTROL_HANDLER(LColorizerColorSelectorPanel, LPanel)

LColorizerColorSelectorPanel::LColorizerColorSelectorPanel(const ControlRCPtr& parent, const WideString& name)
    : LPanel(parent, name)
{
}

LColorizerColorSelectorPanel::~LColorizerColorSelectorPanel()
{
    // The boxes still open keep their own references to the entries they show.
    mList = nullptr;
    // The panel's own reference has to be dropped before this test, or the count could not fall to
    // 1. At 1 no other panel holds the list, so its entries are released; a later panel finds the
    // count at 0 and builds them again.
    const RCPtr<NamedColorArray>& list = NamedColorList();
    if (list->GetRefCount() == 1)
        list->SetCount(0);
    mNotificationHandlerRCPtr = nullptr;
}

bool LColorizerColorSelectorPanel::FindChildren()
{
    mNamedColors = GetPart<LCheckedComboBox>(u"comboBoxColor");
    mHexPanel = GetChild(u"hexPanel");
    mHexText = mHexPanel ? mHexPanel->GetPart<LTextBox>(u"textBox") : nullptr;
    mRgbPanel = GetChild(u"rgbPanel");
    if (mRgbPanel)
    {
        mRed = mRgbPanel->GetPart<LNumericUpDown>(u"numericUpDownR");
        mGreen = mRgbPanel->GetPart<LNumericUpDown>(u"numericUpDownG");
        mBlue = mRgbPanel->GetPart<LNumericUpDown>(u"numericUpDownB");
        mAlpha = mRgbPanel->GetPart<LNumericUpDown>(u"numericUpDownA");
    }
    // All parts are required, including the checked list inside the combo box. The other methods
    // use them without null checks and rely on mReady, which stores this result.
    return mNamedColors && mNamedColors->GetCheckedList() && mHexText && mRed && mGreen && mBlue && mAlpha;
}

void LColorizerColorSelectorPanel::FillNamedColorList()
{
    // The swatches take the size of the box's check boxes, which an item control shows.
    mNamedColors->InsertItem(static_cast<LONG>(mNamedColors->GetCheckedList()->GetItemCount()),
                             CreateStringValue(WideString()));
    LONG width = 0;
    LONG height = 0;
    // The blank item inserted above exists only for this measurement and is removed again before
    // the real entries are made.
    mNamedColors->GetCheckBoxSize(width, height);
    mNamedColors->SetSelectedIndex(-1);
    mNamedColors->SetItemCount(0);
    for (const NamedColor& named : NamedColors)
    {
        LColor color;
        color.FromPacked(named.packed);
        // The swatch carries both picture and name, so the entry needs nothing else. Its size is
        // taken from the panel that fills the list; panels that find the list filled reuse these
        // bitmaps.
        const ConstRCPtr<IPartBitmap> swatch = MakeSwatch(SolidColorizer(named.name, color), {width, height});
        mList->Add(RCPtr<LTaggableObject>(LNamedColorEntry::Create(swatch).Get()));
    }
}

HRESULT LColorizerColorSelectorPanel::Initialize()
{
    const HRESULT base = LPanel::Initialize();
    if (FAILED(base))
        return base;
    mNotificationHandlerRCPtr = RCPtr<LNotificationHandler<LColorizerColorSelectorPanel>>(
        new LNotificationHandler<LColorizerColorSelectorPanel>(this));
    mList = NamedColorList();
    // On failure mReady stays false, and nothing below has touched a missing part.
    mReady = FindChildren();
    if (!mReady)
        return E_FAIL;
    // In this box the check boxes only show swatches.
    if (const RCPtr<LButton>& checkBox = mNamedColors->GetCheckBox())
        checkBox->SetReadOnly(true);
    mNamedColors->GetCheckedList()->SetCheckBoxesReadOnly(true);
    // Drawing a swatch for each named colour is needed only once, as the list is shared between
    // panels.
    if (mList->GetCount() == 0)
        FillNamedColorList();
    std::vector<ConstRCPtr<LTaggableObject>> values;
    // Items enter the box in list order, so an index into mList is also an index into the box.
    // ShowSwatch depends on that when it selects a match.
    for (ULONG i = 0; i < mList->GetCount(); ++i)
        values.emplace_back(mList->GetData()[i].Get());
    mNamedColors->SetItems(&values);
    // Icons are assigned by item index, so the items have to be in the box already.
    for (ULONG i = 0; i < mList->GetCount(); ++i)
        if (const auto* entry = dynamic_cast<const LNamedColorEntry*>(mList->GetData()[i].Get()))
            mNamedColors->GetCheckedList()->SetItemIcon(i, entry->GetSwatch());

    mHexText->SetCharacterFilter(HexDigits, true);
    mHexText->SetMaxTextLength(HexLength);
    for (const RCPtr<LNumericUpDown>& channel : {mRed, mGreen, mBlue, mAlpha})
        channel->SetValueRange(0, ByteMaximum, 0);
    // Makes the starting colour opaque; GetColor reads this alpha back further down.
    mAlpha->SetUserValue(ByteMaximum);

    // Each child reports to the same handler, which tells them apart by the distributor.
    const auto listen = [this](LControl& child, const WCHAR* id)
    {
        mNotificationHandlerRCPtr->RegisterForNotification(&LColorizerColorSelectorPanel::OnChildChanged,
                                                           NotificationDistributorRCPtr(&child), id);
    };
    listen(*mNamedColors, NID_SELECTION_CHANGE);
    listen(*mRed, NID_VALUE_CHANGE);
    listen(*mGreen, NID_VALUE_CHANGE);
    listen(*mBlue, NID_VALUE_CHANGE);
    listen(*mAlpha, NID_VALUE_CHANGE);
    // The hex text is taken up when validated, not at each text change. SetColor rewrites the box,
    // so reacting to a half-typed value would replace it under the user's hands.
    listen(*mHexText, NID_TEXTBOX_VALIDATED);

    LColor start;
    // Reading the up-downs and writing the result back brings the hex text and the swatch in line
    // with the starting channel values.
    GetColor(start);
    SetColor(start);
    mBusy = false;
    return S_OK;
}

HRESULT LColorizerColorSelectorPanel::GetColor(LColor& color) const
{
    if (!mReady)
        return E_FAIL;
    // Packs the bytes as alpha, red, green, blue from the top down: alpha 255, red 18, green 52
    // and blue 86 give 0xFF123456.
    const ULONG packed =
        ByteOf(EditorFields::GetValue(*mAlpha)) << 24 | ByteOf(EditorFields::GetValue(*mRed)) << 16 |
        ByteOf(EditorFields::GetValue(*mGreen)) << 8 | ByteOf(EditorFields::GetValue(*mBlue));
    color.FromPacked(packed);
    return S_OK;
}

HRESULT LColorizerColorSelectorPanel::SetColor(const LColor& color)
{
    if (!mReady)
        return E_FAIL;
    // Held while the fields are written, so that OnChildChanged returns at once for changes raised
    // by these writes. Otherwise the first channel written would lead back here with a mix of new
    // and old channels.
    const FlagScope busy(mBusy);
    EditorFields::SetValue(*mRed, color.red * 255.0f);
    EditorFields::SetValue(*mGreen, color.green * 255.0f);
    EditorFields::SetValue(*mBlue, color.blue * 255.0f);
    EditorFields::SetValue(*mAlpha, color.alpha * 255.0f);
    // Zero padding keeps the alpha digits in place: a packed value of 0x00FFFFFF is shown as
    // 00FFFFFF, not FFFFFF.
    mHexText->SetText(WideString::Format(u"%08X", static_cast<unsigned int>(color.ToPacked())));
    ShowSwatch(color);
    return S_OK;
}

// Selects the named colour equal to the given one, or clears the selection, and paints the box
// with the swatch. It changes the selection, so it relies on SetColor holding mBusy.
void LColorizerColorSelectorPanel::ShowSwatch(const LColor& color)
{
    const RectD look = mNamedColors->GetLookRect(-1);
    const SizeT<LONG> size{RoundedHalfAway(look.width), RoundedHalfAway(look.height)};
    // Without a visible area there is nothing to paint; the selection is left as it was, though
    // SetColor has already updated the other fields.
    if (size.width <= 0 || size.height <= 0)
        return;
    const ConstRCPtr<LColorizer> unnamed = UnnamedSolidColorizer(color);
    ConstRCPtr<IPartBitmap> swatch;
    for (ULONG i = 0; i < mList->GetCount() && !swatch; ++i)
    {
        const auto* entry = dynamic_cast<const LNamedColorEntry*>(mList->GetData()[i].Get());
        const ConstRCPtr<LColorizer> named =
            entry && entry->GetSwatch() ? entry->GetSwatch()->GetColorizer() : nullptr;
        // The first match ends the loop. Where names share a value, as Aqua and Cyan do with
        // 0xFF00FFFF, the one earlier in the table is selected.
        if (named && named->IsSame(unnamed.Get()))
        {
            mNamedColors->SetSelectedIndex(static_cast<LONG>(i));
            swatch = entry->GetSwatch();
        }
    }
    if (!swatch)
    {
        // A colour outside the list gets a swatch of the full look size, whereas a listed one
        // reuses its check-box-sized bitmap.
        swatch = MakeSwatch(unnamed, size);
        mNamedColors->SetSelectedIndex(-1);
        // Clears the text too, so that the name of a previously chosen colour does not stay beside
        // the new swatch.
        mNamedColors->SetText(WideString());
    }
    mNamedColors->SetAllLooksImage(swatch, SwatchResizeMode, false);
}

NHRESULT LColorizerColorSelectorPanel::OnChildChanged(const NotificationDistributorRCPtr& distributor,
                                                      const ConstNotificationRCPtr&)
{
    if (mBusy)
        return NH_HANDLED;
    // Listeners called by Distribute may release their references to the panel; this one keeps it
    // alive until the handler returns.
    const ControlRCPtr hold(this);
    LColor color = NoColor;
    const LNotificationDistributor* sender = distributor.Get();
    const LONG selected = mNamedColors->GetSelectedIndex();
    // If the box reports a change while nothing is selected, control falls to the last branch and
    // the colour is read from the up-downs.
    if (sender == static_cast<const LNotificationDistributor*>(mNamedColors.Get()) && selected >= 0)
    {
        const ConstRCPtr<LTaggableObject> value = mNamedColors->GetItemValue(selected);
        const auto* entry = dynamic_cast<const LNamedColorEntry*>(value.Get());
        const ConstRCPtr<LColorizer> named =
            entry && entry->GetSwatch() ? entry->GetSwatch()->GetColorizer() : nullptr;
        if (named)
            color = named->GetColor();
        // An alpha of its own set in the up-down wins over the named colour's.
        const ULONG alpha = ByteOf(EditorFields::GetValue(*mAlpha));
        // An alpha of 0 in the up-down counts as not set: Red then keeps its own alpha of 0xFF,
        // while 128 in the up-down replaces it.
        if (alpha != 0)
            color.alpha = static_cast<float>(alpha) * LColor::ByteScale;
    }
    else if (sender == static_cast<const LNotificationDistributor*>(mHexText.Get()))
        color.FromHexText(mHexText->GetText().ToNarrow().GetBuffer());
    else
        GetColor(color);
    // All views are updated before the notification goes out, so a listener that calls GetColor
    // reads the new colour. SetColor itself does not notify, so a colour set from code is not
    // announced.
    SetColor(color);
    Distribute(LNotification::Create(NID_VALUE_CHANGE));
    return NH_HANDLED;
}
} // namespace QV
