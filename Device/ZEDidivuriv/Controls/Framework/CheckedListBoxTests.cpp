/*
 * Drives the checked list with mouse clicks and direct calls, then compares the item records, the
 * pooled item controls that show them, and the notifications a spy has heard. Lists are built from
 * small skin descriptions whose item template has a check box by default; a test that needs an
 * item without one, or a list without a template, passes its own skin. Watching begins after the
 * list is built, so the spy hears only what the test does next. The icon test assembles a
 * descriptor by hand and creates its list through the factory.
 */
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"
#include "Device/ZEDidivuriv/Controls/Framework/CheckedListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxTestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace QV::Testing
{
namespace
{
// Differs from the list's default of 16, so the size test can tell a measured check box from the
// fallback.
constexpr double CheckBoxSide = 12;

// An image of its own size and name, so that no two icons of a test pass for the same one.
class IconDouble : public IPartBitmap
{
public:
    // The side is both size and name: 4 gives a 4 by 4 image called icon4, and 5 gives icon5.
    explicit IconDouble(LONG side = 4) : mSide(side) {}
    SizeT<LONG> GetSize() const override { return {mSide, mSide}; }
    LColor GetPixel(LONG, LONG) const override { return LColor(0, 0, 0, 1); }
    WideString GetRootName() const override { return WideString::Format(u"icon%d", static_cast<int>(mSide)); }
    RectL GetRect() const override { return RectL{0, 0, mSide, mSide}; }
    ConstRCPtr<LColorizer> GetColorizer() const override { return nullptr; }
    void Draw(LRenderer&, const RectL&, int) const override {}
    WideString ToString() const override { return GetRootName(); }

private:
    LONG mSide;
};
using PixelBitmap = IconDouble;

SkinSpec CheckedTemplateSpec(bool withCheckBox = true)
{
    SkinSpec item = ItemTemplateSpec(u"templateItem", ListRow, u"Framework.CheckedListBoxItem");
    if (withCheckBox)
        item.children.push_back(
            Spec(u"checkBox", u"Framework.Button", 1, 1, CheckBoxSide, CheckBoxSide, ItemLookColours()));
    return item;
}

SkinSpec CheckedListSpec(bool withCheckBox = true)
{
    return ListSpec(10, {CheckedTemplateSpec(withCheckBox)}, u"Framework.CheckedListBox");
}

// A point on the check box of a row of a list at the origin.
PointL CheckBoxPoint(int row)
{
    // Six in from the item's corner lies inside the check box, which starts at 1 and is 12 wide;
    // row 2 gives y = 2 * ListRow + 6.
    return PointL{6, static_cast<LONG>(row * ListRow + 6)};
}

class CheckedListBox : public ListFixture
{
protected:
    CheckedListBoxRCPtr MakeChecked(ULONG count, const SkinSpec& spec = CheckedListSpec())
    {
        return MakeNumberedList<LCheckedListBox>(count, spec);
    }
    // The pointer moves to the point first, so the control there is already under the mouse when
    // the press and release come.
    void ClickAt(const PointL& point)
    {
        MoveTo(point);
        Press(point);
        Release(point);
    }
};

TEST_F(CheckedListBox, AClickTogglesTheCheckSelectsTheItemAndReportsTheValue)
{
    const CheckedListBoxRCPtr list = MakeChecked(5);
    ASSERT_TRUE(list);
    // Without a check box the clicks below would only select the item, as the plain item test
    // shows.
    ASSERT_TRUE(list->GetCheckedItemControl(2)->GetCheckBox());
    Watch(list, {NID_ITEM_CHECK_CHANGE});
    ClickAt(CheckBoxPoint(2));
    EXPECT_TRUE(list->IsItemChecked(2));
    EXPECT_EQ(list->GetCheckedCount(), 1);
    EXPECT_TRUE(list->IsItemSelected(2));
    // The item is already selected now, so this click changes only the check and takes the count
    // from 1 back to 0.
    ClickAt(CheckBoxPoint(2));
    EXPECT_FALSE(list->IsItemChecked(2));
    EXPECT_EQ(list->GetCheckedCount(), 0);
    // The item's data has an empty text here, which leaves two spaces before Value. The value is
    // the new state: 1 after the first click, 0 after the second.
    EXPECT_EQ(mSpy->heard,
              (std::vector<std::string>{"list NID_ITEM_CHECK_CHANGE LIndexedDataParam: Index = 2, Data =  Value = 1.000000",
                                        "list NID_ITEM_CHECK_CHANGE LIndexedDataParam: Index = 2, Data =  Value = 0.000000"}));
}

TEST_F(CheckedListBox, WithoutAutoValueAClickIsOnlyReported)
{
    const CheckedListBoxRCPtr list = MakeChecked(5);
    EXPECT_EQ(list->SetAutoValueSet(false), S_OK);
    // S_FALSE tells a repeated setting from a real change.
    EXPECT_EQ(list->SetAutoValueSet(false), S_FALSE);
    // Both notifications are watched, so the single entry expected below also proves that no check
    // change was sent.
    Watch(list, {NID_ITEM_CHECK_CHANGE, NID_ITEM_CHECKBOX_CLICKED});
    ClickAt(CheckBoxPoint(1));
    EXPECT_FALSE(list->IsItemChecked(1));
    // The box keeps its value after the click, and the notification carries that unchanged 0
    // rather than the state a toggle would have given.
    EXPECT_EQ(list->GetCheckedItemControl(1)->GetCheckBox()->GetValue(), 0.0);
    EXPECT_EQ(mSpy->heard, (std::vector<std::string>{
                               "list NID_ITEM_CHECKBOX_CLICKED LIndexedDataParam: Index = 1, Data =  Value = 0.000000"}));
    mSpy->heard.clear();
    // In this mode the owner decides: its call sets the record, the visible box and the count
    // together.
    EXPECT_EQ(list->SetItemChecked(1, true), S_OK);
    EXPECT_EQ(list->SetItemChecked(1, true), S_FALSE);
    EXPECT_EQ(list->GetCheckedItemControl(1)->GetCheckBox()->GetValue(), 1.0);
    EXPECT_EQ(list->GetCheckedCount(), 1);
    EXPECT_TRUE(mSpy->heard.empty()) << "the owner's own change is not reported back";
}

TEST_F(CheckedListBox, ScrollingRebindsTheChecksWithoutReportingThem)
{
    const CheckedListBoxRCPtr list = MakeChecked(100);
    // Items 0, 3, 6 and so on to 99 are checked, so neighbouring rows differ and a control that
    // kept its former row's state can be caught.
    for (ULONG i = 0; i < 100; i += 3)
        list->SetItemChecked(i, true);
    Watch(list, {NID_ITEM_CHECK_CHANGE, NID_SELECTION_CHANGE});
    // The jumps go down, to the end, back to the top and into the middle, so that the controls are
    // bound to other records again and again.
    list->EnsureItemVisible(50);
    list->EnsureItemVisible(99);
    list->EnsureItemVisible(0);
    list->EnsureItemVisible(31);
    EXPECT_TRUE(mSpy->heard.empty());
    for (ULONG k = 0; k < list->GetPoolSize(); ++k)
    {
        const RCPtr<LCheckedListBoxItem> item = list->GetCheckedItemControl(static_cast<LONG>(k));
        // After scrolling, a control's place in the pool no longer tells its item, so the list is
        // asked: a control bound to item 33 must be checked, one bound to 31 must not.
        const LONG index = list->GetItemIndexOfControl(item.Get());
        EXPECT_EQ(item->GetCheckBox()->GetValue(), index % 3 == 0 ? 1.0 : 0.0) << index;
    }
}

TEST_F(CheckedListBox, ACheckBoxServesWithItsItemsToolTipAndFocus)
{
    const CheckedListBoxRCPtr list = MakeChecked(3);
    for (LONG k = 0; k < 3; ++k)
    {
        const RCPtr<LButton> box = list->GetCheckedItemControl(k)->GetCheckBox();
        ASSERT_TRUE(box) << k;
        EXPECT_TRUE(box->UsesParentToolTip()) << k;
        EXPECT_FALSE(box->CanFocus()) << k;
    }
}

TEST_F(CheckedListBox, ASpareControlShowsNoCheckBoxAndNoIcon)
{
    const CheckedListBoxRCPtr list = MakeChecked(2);
    const RCPtr<PixelBitmap> icon(new PixelBitmap());
    // The icon goes into the record and also reaches the control that already shows the item.
    list->SetItemIcon(1, ConstRCPtr<IPartBitmap>(icon.Get()));
    EXPECT_TRUE(list->GetCheckedItemControl(1)->GetCheckBox()->IsShown(false));
    EXPECT_EQ(list->GetCheckedItemControl(1)->GetIcon().Get(), icon.Get());
    list->RemoveItem(1);
    // The control outlives its record: it stays in the pool at the same place with nothing to
    // show, and must drop the box and icon of its former item.
    const RCPtr<LCheckedListBoxItem> spare = list->GetCheckedItemControl(1);
    EXPECT_FALSE(spare->GetCheckBox()->IsShown(false));
    EXPECT_FALSE(spare->GetIcon());
    EXPECT_TRUE(list->GetCheckedItemControl(0)->GetCheckBox()->IsShown(false));
}

TEST_F(CheckedListBox, RemovingRecordsRecountsTheChecks)
{
    const CheckedListBoxRCPtr list = MakeChecked(10);
    for (ULONG i : {1u, 4u, 8u})
        list->SetItemChecked(i, true);
    ASSERT_EQ(list->GetCheckedCount(), 3);
    // Takes one check with it; the remaining ones are now at 1 and 7.
    list->RemoveItem(4);
    EXPECT_EQ(list->GetCheckedCount(), 2);
    // Item 0 was unchecked, so the count stays while the checks move down to 0 and 6.
    list->RemoveItem(0);
    EXPECT_EQ(list->GetCheckedCount(), 2);
    EXPECT_TRUE(list->IsItemChecked(0));
    // Eight items are cut to three, which drops the check at 6 and keeps the one at 0.
    EXPECT_EQ(list->SetItemCount(3), 3);
    EXPECT_EQ(list->GetCheckedCount(), 1);
    list->RemoveAllItems();
    EXPECT_EQ(list->GetCheckedCount(), 0);
}

TEST_F(CheckedListBox, AnIconIsStoredEvenBeforeAnyControlShowsIt)
{
    // Without an item template the pool stays empty, so the record is the only place that can hold
    // the icon.
    const CheckedListBoxRCPtr list = MakeChecked(3, ListSpec(10, {}, u"Framework.CheckedListBox"));
    ASSERT_EQ(list->GetPoolSize(), 0u);
    const RCPtr<PixelBitmap> icon(new PixelBitmap());
    EXPECT_EQ(list->SetItemIcon(1, ConstRCPtr<IPartBitmap>(icon.Get())), S_OK);
    EXPECT_EQ(list->GetItemIcon(1).Get(), icon.Get());
    // Index 3 is one past the last of three items: writing fails, and reading gives null.
    EXPECT_EQ(list->SetItemIcon(3, nullptr), E_FAIL);
    EXPECT_FALSE(list->GetItemIcon(3));
}

TEST_F(CheckedListBox, TheCheckBoxSizeIsTheFirstControlsOrTheDefault)
{
    const CheckedListBoxRCPtr empty = MakeChecked(3, ListSpec(10, {}, u"Framework.CheckedListBox"));
    LONG width = 0;
    LONG height = 0;
    // The failing call still writes both sizes, so a caller can lay out with the default.
    EXPECT_EQ(empty->GetCheckBoxSize(width, height), E_FAIL);
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 16);
    empty->Close();
    const CheckedListBoxRCPtr list = MakeChecked(3);
    EXPECT_EQ(list->GetCheckBoxSize(width, height), S_OK);
    EXPECT_EQ(width, CheckBoxSide);
    EXPECT_EQ(height, CheckBoxSide);
}

TEST_F(CheckedListBox, AnItemWithoutCheckBoxStaysAPlainItem)
{
    const CheckedListBoxRCPtr list = MakeChecked(5, CheckedListSpec(false));
    ASSERT_GT(list->GetPoolSize(), 0u);
    EXPECT_FALSE(list->GetCheckedItemControl(0)->GetCheckBox());
    // The check state lives in the record and can be set with no box to show it.
    EXPECT_EQ(list->SetItemChecked(2, true), S_OK);
    EXPECT_TRUE(list->IsItemChecked(2));
    // The point where a check box would lie hits the item itself here, so the click selects and
    // checks nothing.
    ClickAt(CheckBoxPoint(3));
    EXPECT_TRUE(list->IsItemSelected(3));
    EXPECT_FALSE(list->IsItemChecked(3));
    LONG width = 0;
    LONG height = 0;
    EXPECT_EQ(list->GetCheckBoxSize(width, height), E_FAIL);
    // Scrolling and the change of mode run over items whose check box is null; the test asks only
    // that they get through.
    list->EnsureItemVisible(4);
    list->SetAutoValueSet(false);
}

// A fourth look with three parts, each with an image of its own.
RCPtr<LControlDescriptor> IconListDescriptor(const std::vector<RCPtr<PixelBitmap>>& icons)
{
    const RCPtr<LControlDescriptor> descriptor = BuildSkin(CheckedListSpec());
    std::vector<ConstRCPtr<LDockedPart>> parts;
    for (size_t i = 0; i < icons.size(); ++i)
    {
        DockedPartPlacement placement;
        placement.edgeFlags = DockedPartPlacement::EdgeLeft | DockedPartPlacement::EdgeTop;
        // The parts lie side by side, 4 wide: lefts 0, 4 and 8.
        placement.left = static_cast<LONG>(i) * 4;
        placement.hasWidth = placement.hasHeight = true;
        placement.width = placement.height = 4;
        parts.push_back(LDockedPart::Create(
            LVisualPartDescriptor::CreateFromBitmap(ConstRCPtr<IPartBitmap>(icons[i].Get()), 0, 1.0f, ImageRef()),
            placement));
    }
    const RCPtr<LookList> looks(new LookList);
    // These plain looks take indices 0 to 2, so the one added after them gets index 3, the list's
    // IconLook.
    for (int i = 0; i < 3; ++i)
        looks->Add(SolidLookDescriptor(LookColor(i)));
    DockedPartPlacement whole;
    looks->Add(LLookDescriptor::CreateForLook(CreateLookDescriptorBase(
        LDockedPart::Create(SolidPart(LookColor(3)), whole), InternNonClientList(parts), nullptr)));
    descriptor->GetSkinDescriptor()->SetLookList(looks);
    return descriptor;
}

TEST_F(CheckedListBox, AFourthLookGivesIconsByIndexRoundTheListAndReadOnlyChecks)
{
    std::vector<RCPtr<PixelBitmap>> icons;
    for (int i = 0; i < 3; ++i)
        icons.push_back(RCPtr<PixelBitmap>(new PixelBitmap(4 + i)));
    // The cast gives null if the factory built another class, which the assertion catches; the new
    // pointer takes its reference before the factory's temporary one ends.
    const CheckedListBoxRCPtr list(
        dynamic_cast<LCheckedListBox*>(mFactory.mFactory->CreateControl(IconListDescriptor(icons), mTop).Get()));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetIconCount(), 3u);
    EXPECT_TRUE(list->AreCheckBoxesReadOnly());
    const std::vector<ConstRCPtr<LTaggableObject>> values = TextValues({u"a", u"b", u"c", u"d", u"e", u"f", u"g"});
    list->SetItems(&values);
    // The skin may keep the parts in an order of its own; the icons go round the items in it.
    std::set<const IPartBitmap*> firstThree;
    for (ULONG i = 0; i < 3; ++i)
        firstThree.insert(list->GetItemIcon(i).Get());
    EXPECT_EQ(firstThree, (std::set<const IPartBitmap*>{icons[0].Get(), icons[1].Get(), icons[2].Get()}));
    // Seven items share three icons: 3 and 6 repeat the icon of 0, 4 that of 1, and 5 that of 2.
    for (ULONG i = 0; i < 7; ++i)
    {
        EXPECT_EQ(list->GetItemIcon(i).Get(), list->GetItemIcon(i % 3).Get()) << i;
        EXPECT_EQ(list->GetCheckedItemControl(static_cast<LONG>(i))->GetIcon().Get(), list->GetItemIcon(i).Get()) << i;
    }
    ClickAt(CheckBoxPoint(1));
    EXPECT_FALSE(list->IsItemChecked(1)) << "read-only check boxes take no clicks";
}

TEST_F(CheckedListBox, TheCheckBoxTextFlagIsTrueInAnyCase)
{
    const std::pair<const char16_t*, bool> cases[] = {
        {u"true", true}, {u"TRUE", true}, {u"True", true}, {u"yes", false}, {u"", false}, {u"1", false}};
    for (const auto& [value, expected] : cases)
    {
        SkinSpec item = CheckedTemplateSpec();
        item.params = {{u"SET_CHECKBOX_CONTROL_TEXT", value}};
        const CheckedListBoxRCPtr list = MakeChecked(2, ListSpec(10, {item}, u"Framework.CheckedListBox"));
        const RCPtr<LCheckedListBoxItem> control = list->GetCheckedItemControl(1);
        EXPECT_EQ(control->SetsCheckBoxText(), expected) << Narrow(WideString(value));
        // The second item of the numbered list has the text 1; without the flag the box's own text
        // stays empty.
        EXPECT_EQ(Narrow(control->GetCheckBox()->GetText()), expected ? "1" : "");
        list->Close();
    }
}
} // namespace
} // namespace QV::Testing
