/*
 * Checks how wide and tall popup menus and their submenus become and where they lie, with sizes
 * worked out from the skin and from text measured separately. Tests that change fonts, limits or
 * looks edit the built descriptor before the popup is created from it; the others create it
 * straight from the skin specification. Setting a menu or a new skin lays the popup out at once,
 * whereas a new scale takes effect only at the next idle tick, so those tests tick before they
 * measure.
 */
#include "Device/ZEDidivuriv/Controls/Framework/PopupMenuTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/MeasurementRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace QV::Testing
{
namespace
{
// The descriptor of the named child, at any depth; null for none.
LControlDescriptor* FindDescriptor(const RCPtr<LControlDescriptor>& descriptor, const WideString& name)
{
    // A null descriptor or one without children ends the search here. The descriptor passed in is
    // not compared itself, only what lies below it.
    const ControlDescriptorList* children = descriptor ? descriptor->GetChildren() : nullptr;
    for (ULONG i = 0; children != nullptr && i < children->GetCount(); ++i)
    {
        // A child is compared before its own children, and the first match wins. The pointer
        // returned is borrowed, so the caller must keep the descriptor tree alive while using it.
        const RCPtr<LControlDescriptor>& child = children->GetData()[i];
        if (child->GetControlName() == name)
            return child.Get();
        if (LControlDescriptor* found = FindDescriptor(child, name))
            return found;
    }
    return nullptr;
}

// Starts from the default font and changes the size alone, so fonts made here differ in nothing
// else.
RCPtr<LFontDescriptor> FontOfSize(float size)
{
    RCPtr<LFontDescriptor> font = LFontDescriptor::CreateDefault();
    font->size = size;
    return font;
}

// The width stays unrounded, because the caller adds label and shortcut before rounding once.
float TextWidth(const WideString& text, const ConstRCPtr<LFont>& font)
{
    RectF bounds;
    GetMeasurementRenderer().MeasureString(bounds, text, font, 0, text.GetLength());
    return bounds.width;
}

class PopupMenuLayout : public PopupMenuTest
{
protected:
    // For tests that edit the descriptor between building and creation. The result is null when
    // the factory makes no popup, so callers assert it before use.
    PopupMenuRCPtr MakePopup(const RCPtr<LControlDescriptor>& descriptor)
    {
        return PopupMenuRCPtr(
            dynamic_cast<LPopupMenu*>(mFactory.mFactory->CreateControl(descriptor, mOwner).Get()));
    }
    // The pool control the popup measures its entries with.
    static RCPtr<LMenuListBoxItem> MeasureControl(LPopupMenu& popup)
    {
        // The size becomes signed before 1 is taken off, so an empty pool asks for index -1 and
        // not for a huge unsigned number.
        return RCPtr<LMenuListBoxItem>(
            dynamic_cast<LMenuListBoxItem*>(popup.GetItemControl(static_cast<LONG>(popup.GetPoolSize()) - 1).Get()));
    }
};

TEST_F(PopupMenuLayout, TheWidestEntryWidensTheMenuWithItsShortcutInTheShortcutLabelsFont)
{
    // Check column 1 + 12, shortcut column ending 10 before the item's right edge.
    SkinSpec spec = PopupSpec();
    // Replaces the last part of the item, itself the popup's last child. The label spans 50 to 90
    // of an item 100 wide, which leaves the 10 pixels after it.
    spec.children.back().children.back() = Spec(u"hotKeyLabel", u"Framework.Label", 50, 0, 40, ListRow, {LColor(0, 0, 0, 0)});
    const RCPtr<LControlDescriptor> descriptor = BuildSkin(spec);
    // The sizes are far apart so that a shortcut measured in the item's font would come out
    // clearly too narrow. They must be set before the popup is created from the descriptor.
    FindDescriptor(descriptor, u"templateItem")->font = FontOfSize(10);
    FindDescriptor(descriptor, u"hotKeyLabel")->font = FontOfSize(20);
    const PopupMenuRCPtr popup = MakePopup(descriptor);
    ASSERT_TRUE(popup);
    const WideString label(u"A rather long entry");
    const WideString shortcut(u"Ctrl+Shift+L");
    RCPtr<LMenuDescriptor> menu = Menu({{u"Short", u"NID_SHORT"}, {label.GetBuffer(), u"NID_LONG"}});
    // SetMenu shows a private copy, so the shortcut text has to be in the menu before the call.
    menu->GetItem(1)->hotKeyText = shortcut;
    ASSERT_EQ(popup->SetMenu(menu), S_OK);

    // 13 up to the check box's right edge, a gap of 20 and the 10 after the shortcut label make
    // 43.
    EXPECT_EQ(popup->GetItemMargin(), 13 + 20 + 10);
    const RCPtr<LMenuListBoxItem> measure = MeasureControl(*popup);
    ASSERT_TRUE(measure && measure->GetHotKeyLabel());
    const float labelWidth = TextWidth(label, measure->GetFont());
    const float shortcutWidth = TextWidth(shortcut, measure->GetHotKeyLabel()->GetFont());
    // Without a real difference between the fonts, the width check below would pass with the wrong
    // font too.
    ASSERT_GT(shortcutWidth, TextWidth(shortcut, measure->GetFont()) + 5) << "the two fonts differ";
    // The sum is rounded once: 80.4 and 60.4 give 141, while rounding each part first would give
    // 140.
    const LONG entry = static_cast<LONG>(std::round(labelWidth + shortcutWidth)) + 43;
    EXPECT_EQ(popup->MeasureItemWidth(1), entry);
    EXPECT_LT(popup->MeasureItemWidth(0), entry);
    EXPECT_EQ(popup->MeasureItemWidth(2), 0) << "beyond the entries";
    ASSERT_GT(entry, ListItemWidth + ListBarWidth) << "wider than the skin draws it";
    EXPECT_EQ(popup->GetRect().width, entry) << "the bar is hidden";

    // More entries than the window holds: the bar shows beside the widest entry.
    for (int i = 0; i < 30; ++i)
        menu->InsertNewItem(menu->GetItemCount(), u"x", u"NID_X", true, false);
    // The 30 entries added above reach the popup only through another SetMenu, since it holds its
    // own copy. 32 rows of 14 pixels need 448, more than the window's height of 300.
    ASSERT_EQ(popup->SetMenu(menu), S_OK);
    ASSERT_TRUE(popup->GetVerticalBar()->IsShown(false));
    EXPECT_EQ(popup->GetRect().width, entry + ListBarWidth);
}

TEST_F(PopupMenuLayout, AMenuOfShortEntriesKeepsTheSkinsWidthAndAnEmptyOneARow)
{
    const PopupMenuRCPtr popup = CreateAs<LPopupMenu>(PopupSpec(), mOwner);
    ASSERT_TRUE(popup);
    LayoutLimit minimum;
    LayoutLimit maximum;
    // No menu is set yet, so these limits come from the popup's size as made and from its row
    // height, not from entries.
    ASSERT_EQ(popup->GetSizeParams(0, minimum, maximum), S_OK);
    EXPECT_EQ(minimum.absOffset, ListItemWidth + ListBarWidth);
    EXPECT_EQ(maximum.absOffset, 0) << "no maximum is made up";
    ASSERT_EQ(popup->GetSizeParams(1, minimum, maximum), S_OK);
    EXPECT_EQ(minimum.absOffset, ListRow);

    ASSERT_EQ(popup->SetMenu(Menu({{u"A", u"NID_A"}})), S_OK);
    EXPECT_EQ(popup->GetRect().width, ListItemWidth + ListBarWidth);
    // A menu without entries is answered with S_FALSE, and the minimum height keeps the popup one
    // row tall instead of letting it collapse.
    EXPECT_EQ(popup->SetMenu(Menu({})), S_FALSE);
    EXPECT_EQ(popup->GetRect().height, ListRow);
}

TEST_F(PopupMenuLayout, ASkinsOwnMinimumSizeStays)
{
    SkinSpec spec = PopupSpec();
    const RCPtr<LControlDescriptor> descriptor = BuildSkin(spec);
    // 70 is less than the width as made and 30 is more than one row, so a default limit put in
    // place of either would be noticed.
    descriptor->GetLayout()->xMinimum.absOffset = 70;
    descriptor->GetLayout()->yMinimum.absOffset = 30;
    const PopupMenuRCPtr popup = MakePopup(descriptor);
    ASSERT_TRUE(popup);
    for (int axis : {0, 1})
    {
        LayoutLimit minimum;
        LayoutLimit maximum;
        ASSERT_EQ(popup->GetSizeParams(axis, minimum, maximum), S_OK);
        EXPECT_EQ(minimum.absOffset, axis == 0 ? 70 : 30) << axis;
    }
}

constexpr const WCHAR* SlimSeparatorClassName = u"Test.SlimSeparatorItem";
constexpr double SlimSeparator = 5;

// A menu item that stands lower while it shows a separator, as a skin may draw separators.
class SlimSeparatorItem : public LMenuListBoxItem
{
public:
    SlimSeparatorItem(const ControlRCPtr& parent, const WideString& name) : LMenuListBoxItem(parent, name) {}
    // Sets the height from the record at every binding. Item controls are reused, so one that
    // showed a separator must grow back to a full row when it is bound to a plain entry.
    HRESULT BindRecord(const ListBoxRecord& record, bool redraw) override
    {
        const HRESULT result = LMenuListBoxItem::BindRecord(record, redraw);
        const double height = record.separator ? SlimSeparator : ListRow;
        AxisPlacement y;
        // The layout is touched only when the height really changes; binding the same kind of
        // record again causes no new layout.
        if (GetLayoutParams(1, y) == S_OK && y.size.absOffset != height)
        {
            y.size.absOffset = height;
            SetLayoutParams(1, y);
        }
        return result;
    }

protected:
    ~SlimSeparatorItem() override = default;
};

TEST_F(PopupMenuLayout, OneSeparatorInFiveEntriesIsFourRowsAndOneSeparatorTall)
{
    // The class must be registered before the popup is created, because the skin refers to it by
    // name alone.
    mFactory.mFactory->RegisterControlClass(SlimSeparatorClassName, &LControl::Create<SlimSeparatorItem>);
    SkinSpec spec = PopupSpec();
    spec.children.back().className = SlimSeparatorClassName;
    const PopupMenuRCPtr popup = CreateAs<LPopupMenu>(spec, mOwner);
    ASSERT_TRUE(popup);
    ASSERT_EQ(popup->SetMenu(Menu({{u"A", u"NID_A"},
                                   {u"B", u"NID_B"},
                                   {u"-", u"", {}, true, true},
                                   {u"C", u"NID_C"},
                                   {u"D", u"NID_D"}})),
              S_OK);
    const LONG row = popup->GetRowHeight();
    const LONG separator = popup->GetSeparatorHeight();
    ASSERT_EQ(row, ListRow);
    EXPECT_EQ(separator, SlimSeparator) << "measured while the item shows a separator";
    // Four rows of 14 and one separator of 5 make 61; counting the separator as a full row would
    // give 70.
    EXPECT_EQ(popup->GetContentHeight(), 4 * row + separator);
    EXPECT_EQ(popup->GetRect().height, 4 * row + separator);
    const RectD afterSeparator = popup->GetItemRect(3);
    // Entry 3 follows two rows and the separator, so it starts at 2 * 14 + 5 = 33.
    EXPECT_EQ(afterSeparator.y, 2 * row + separator);
    EXPECT_EQ(afterSeparator.height, row);
    const RCPtr<LListBoxItem> measure = MeasureControl(*popup);
    // The measuring control belongs to the pool that shows entries. If it kept the separator it
    // was measured with, its own entry would be drawn as one.
    EXPECT_FALSE(measure->GetBoundRecord().separator) << "the measure shows its own entry again";
}
// The second entry sets the menu's width, so tests using this list measure index 1.
const std::vector<Entry> LongEntries = {{u"Short", u"NID_SHORT"}, {u"An entry long enough to widen", u"NID_LONG"}};

TEST_F(PopupMenuLayout, ARescaledMenuMeasuresItsEntriesAgainAtTheNextIdlePass)
{
    const PopupMenuRCPtr popup = CreateAs<LPopupMenu>(PopupSpec(), mOwner);
    ASSERT_TRUE(popup);
    ASSERT_EQ(popup->SetMenu(Menu(LongEntries)), S_OK);
    // Lets any pending layout finish first, so that the width kept here is a settled one to
    // compare with at the end.
    popup->OnIdleTick();
    const double width = popup->GetRect().width;
    ASSERT_EQ(width, popup->MeasureItemWidth(1)) << "the bar is hidden";
    ASSERT_EQ(popup->GetItemMargin(), 13 + 20);

    mTop->SetScale(1.0, 1.0, 2.0);
    EXPECT_EQ(popup->GetItemMargin(), 13 + 20) << "not before the idle pass";
    // The pending relayout holds an idle request; without one no idle pass would come to carry it
    // out.
    EXPECT_GT(popup->GetIdleUpdateCount(), 0);
    popup->OnIdleTick();
    EXPECT_EQ(popup->GetIdleUpdateCount(), 0) << "the relayout gave its idle request back";
    EXPECT_EQ(popup->GetItemMargin(), 2 * 13 + 20) << "the check column doubled, the gap stays";
    EXPECT_EQ(popup->GetRowHeight(), 2 * ListRow);
    // The new width is compared with a fresh measurement and not with twice the old width, since
    // the gap of 20 in the margin does not scale.
    EXPECT_EQ(popup->GetRect().width, popup->MeasureItemWidth(1));
    EXPECT_EQ(popup->GetRect().height, 2 * 2 * ListRow);

    // Going back shows whether rounding adds up: the margin and width must return to exactly the
    // first values.
    mTop->SetScale(1.0, 1.0, 1.0);
    popup->OnIdleTick();
    EXPECT_EQ(popup->GetItemMargin(), 13 + 20);
    EXPECT_EQ(popup->GetRect().width, width) << "and back: no pixel gained";
}

TEST_F(PopupMenuLayout, ANewSkinMeasuresTheEntriesAgainAndShowsThemInItsItems)
{
    const PopupMenuRCPtr popup = CreateAs<LPopupMenu>(PopupSpec(), mOwner);
    ASSERT_TRUE(popup);
    ASSERT_EQ(popup->SetMenu(Menu(LongEntries)), S_OK);
    // Something must be selected beforehand, or the check that the new skin clears the selection
    // would prove nothing.
    popup->SetSelectedIndex(0, -1, true);
    ASSERT_EQ(popup->GetItemMargin(), 13 + 20);

    // A wider popup whose items have a wider check box.
    SkinSpec wider = PopupSpec();
    wider.x.size.absOffset = 300;
    wider.children.back().children.front() =
        Spec(u"checkBox", u"Framework.Button", 1, 1, 30, 12, ItemLookColours());
    ASSERT_EQ(popup->ApplyDescriptor(BuildSkin(wider)), S_OK);
    // The new box runs from 1 to 31, so the margin becomes 31 + 20 = 51.
    EXPECT_EQ(popup->GetItemMargin(), 31 + 20);
    // The longest entry must need less than 300, so that the width checked next can come only from
    // the new skin.
    ASSERT_LT(popup->MeasureItemWidth(1), 300);
    EXPECT_EQ(popup->GetRect().width, 300) << "as wide as the new skin makes it";
    EXPECT_EQ(popup->GetCaretIndex(), -1) << "the selection is cleared";
    ASSERT_EQ(popup->GetItemCount(), 2u);
    EXPECT_EQ(ShownTexts(*popup)[1], "An entry long enough to widen");
}

// Items as wide as the menu whose looks place the text from their left edge, under the check box,
// as the panel's own menu items do.
RCPtr<LControlDescriptor> TextUnderTheCheckBox(SkinSpec spec)
{
    // The specification was passed by value, so changing the item's width here leaves the caller's
    // copy alone.
    spec.children.back().x.size = LayoutReference{0, SizeClient, WideString(), 1, 0};
    const RCPtr<LControlDescriptor> descriptor = BuildSkin(spec);
    const RCPtr<LookList> looks(new LookList);
    for (int i = 0; i < 14; ++i)
        looks->Add(SolidLookEntry(LookColor(i), WideTextArea()));
    // All 14 looks get the same text area, so the text would start under the check box whichever
    // look is active.
    FindDescriptor(descriptor, u"templateItem")->GetSkinDescriptor()->SetLookList(looks);
    return descriptor;
}

// Where the label of each shown entry begins and whether it is cut, against the right edge of the
// item's check box, all in the item's own pixels.
struct LabelBesideCheck
{
    std::string label;
    float textLeft = 0;
    double checkRight = 0;
    bool clipped = true;
};

std::vector<LabelBesideCheck> LabelsBesideChecks(LPopupMenu& popup)
{
    std::vector<LabelBesideCheck> seen;
    for (LONG i = 0; i < static_cast<LONG>(popup.GetItemCount()); ++i)
    {
        // Goes from entry to pool control, as the two indices differ once a list scrolls. Entries
        // without an item control, look or check box are skipped, and the caller notices them by
        // the count.
        auto* item = dynamic_cast<LMenuListBoxItem*>(popup.GetItemControl(popup.GetItemControlIndex(i)).Get());
        const RCPtr<LLook> look = item != nullptr ? item->GetLookAt(item->GetActiveLookIndex()) : nullptr;
        const RCPtr<LButton> check = item != nullptr ? item->GetCheckBox() : nullptr;
        if (!look || !check)
            continue;
        const RectD rect = item->GetRect();
        // The box's right edge is made relative to the item by taking off the item's window
        // position: a box 12 wide that starts 1 pixel into the item gives 13.
        seen.push_back({Narrow(item->GetText()),
                        look->GetTextRect(static_cast<float>(rect.width), static_cast<float>(rect.height)).x,
                        check->GetRootPosition().x - item->GetRootPosition().x + check->GetRect().width,
                        item->IsTextClipped()});
    }
    return seen;
}

// Each entry's label begins right of its check box and shows whole, whatever the skin's text area
// says, at another scale and with a new skin's wider check box too.
TEST_F(PopupMenuLayout, EachLabelBeginsBesideItsCheckBoxAndShowsWhole)
{
    const PopupMenuRCPtr popup = MakePopup(TextUnderTheCheckBox(PopupSpec()));
    ASSERT_TRUE(popup);
    ASSERT_EQ(popup->SetMenu(Menu(LongEntries)), S_OK);
    const auto expectBeside = [&popup](const char* state, double checkRight) {
        SCOPED_TRACE(state);
        const std::vector<LabelBesideCheck> seen = LabelsBesideChecks(*popup);
        // A failed assertion leaves only this lambda, so the test goes on to its next state; the
        // trace tells which state failed.
        ASSERT_EQ(seen.size(), LongEntries.size());
        for (const LabelBesideCheck& entry : seen)
        {
            EXPECT_EQ(entry.checkRight, checkRight) << entry.label;
            EXPECT_GT(entry.textLeft, entry.checkRight) << entry.label << ": the check box covers its start";
            EXPECT_FALSE(entry.clipped) << entry.label << ": cut at its end";
        }
    };
    expectBeside("as made", 13);

    mTop->SetScale(1.0, 1.0, 2.0);
    popup->OnIdleTick();
    expectBeside("at twice the scale", 26);

    // The scale goes back to 1 before the new skin comes, so its box must end at 31 and not at 62.
    mTop->SetScale(1.0, 1.0, 1.0);
    popup->OnIdleTick();
    SkinSpec wider = PopupSpec();
    wider.children.back().children.front() = Spec(u"checkBox", u"Framework.Button", 1, 1, 30, 12, ItemLookColours());
    ASSERT_EQ(popup->ApplyDescriptor(TextUnderTheCheckBox(wider)), S_OK);
    expectBeside("with a wider check box", 31);
}

TEST_F(PopupMenuLayout, ASubmenuIsNotHeldToItsParentsMaximumWidth)
{
    const RCPtr<LControlDescriptor> descriptor = BuildSkin(PopupSpec());
    // The second entry below is too long for this limit, so a parent exactly 150 wide shows that
    // the limit is in force before the submenu is compared with it.
    descriptor->GetLayout()->xMaximum.absOffset = 150;
    const PopupMenuRCPtr popup = MakePopup(descriptor);
    ASSERT_TRUE(popup);
    ASSERT_EQ(popup->SetMenu(Menu({{u"Sub", u"", {{u"A submenu entry long enough to pass the maximum", u"NID_LONG"}}},
                                   {u"An entry long enough to pass the maximum", u"NID_WIDE"}})),
              S_OK);
    EXPECT_EQ(popup->GetRect().width, 150);
    ASSERT_EQ(popup->OpenSubmenu(0), S_OK);
    const PopupMenuRCPtr submenu = popup->GetOpenSubmenu();
    ASSERT_TRUE(submenu);
    EXPECT_GT(submenu->GetRect().width, 150);
    // The submenu has one entry and hence no bar, so its width is that entry's measured width
    // exactly.
    EXPECT_EQ(submenu->GetRect().width, submenu->MeasureItemWidth(0));
}
// A menu, and a submenu, of more entries than the window holds, framed as the panel's menus are:
// each lies inside the window with its frame, and its last entry scrolls into the window's view.
TEST_F(PopupMenuLayout, AMenuTallerThanTheWindowLiesInsideItAndScrolls)
{
    const RCPtr<LControlDescriptor> descriptor = BuildSkin(PopupSpec());
    const RCPtr<LookList> framed(new LookList);
    // A frame of 8 pixels on each side, so a popup is 16 larger than its rows both ways.
    framed->Add(SolidLookEntry(LColor(1, 1, 1, 1), nullptr, 8));
    descriptor->GetSkinDescriptor()->SetLookList(framed);
    const PopupMenuRCPtr popup = MakePopup(descriptor);
    ASSERT_TRUE(popup);
    std::vector<Entry> many;
    // 40 rows of 14 pixels take 560, nearly twice the window's height.
    for (int i = 0; i < 40; ++i)
        many.push_back({u"x", u"NID_X"});
    ASSERT_EQ(popup->SetMenu(Menu({{u"More", u"", many}, {u"y", u"NID_Y"}})), S_OK);
    ASSERT_EQ(mOwner->AddOverlay(popup), S_OK);
    MoveTo({10, 10});
    popup->PlaceAtPointer();
    ASSERT_EQ(popup->OpenSubmenu(0), S_OK);
    const PopupMenuRCPtr submenu = popup->GetOpenSubmenu();
    ASSERT_TRUE(submenu);
    ASSERT_GT(submenu->GetContentHeight(), 300) << "more entries than the window holds";
    const RECT shows{0, 0, 400, 300};
    // Compares the outer rectangle, frame included, in window coordinates; touching an edge still
    // counts as inside.
    const auto inside = [&shows](LControl& control) {
        const PointD at = control.GetRootPosition();
        const RectD rect = control.GetRect();
        return at.x >= shows.left && at.y >= shows.top && at.x + rect.width <= shows.right &&
               at.y + rect.height <= shows.bottom;
    };
    EXPECT_TRUE(inside(*submenu)) << "at " << submenu->GetRootPosition().y << ", " << submenu->GetRect().height
                                  << " tall";
    submenu->SetSelectedIndex(39, -1, true);
    // The control is looked up after the selection has scrolled the list, because only entries in
    // view have an item control.
    const RCPtr<LListBoxItem> last = submenu->GetItemControl(submenu->GetItemControlIndex(39));
    ASSERT_TRUE(last) << "the last entry scrolled into the list's view";
    EXPECT_TRUE(inside(*last)) << "at " << last->GetRootPosition().y;
}

// A framed menu at the window's right edge, too wide for its submenu to open on either side, and a
// submenu the window could hold but not the rows under or above its entry: the submenu keeps to the
// larger of the two, whole rows of it, and leaves its entry in view; the bar it then shows makes it
// wider, and it still ends inside the window; it keeps that height when its entries are rebuilt,
// and its last entry scrolls into view.
TEST_F(PopupMenuLayout, ASubmenuWithNoRoomBesideItsMenuLeavesItsEntryInViewAndScrolls)
{
    const RCPtr<LControlDescriptor> descriptor = BuildSkin(PopupSpec());
    const RCPtr<LookList> framed(new LookList);
    framed->Add(SolidLookEntry(LColor(1, 1, 1, 1), nullptr, 8));
    descriptor->GetSkinDescriptor()->SetLookList(framed);
    const PopupMenuRCPtr popup = MakePopup(descriptor);
    ASSERT_TRUE(popup);
    const char16_t* wide = u"An entry too wide for room beside";
    std::vector<Entry> many;
    // 12 rows take 168 pixels, 184 with the frame: less than the window's 300, but more than
    // remains under or above the entry.
    for (int i = 0; i < 12; ++i)
        many.push_back({wide, u"NID_X"});
    ASSERT_EQ(
        popup->SetMenu(Menu(
            {{u"a", u"NID_A"}, {u"b", u"NID_B"}, {u"c", u"NID_C"}, {u"More", u"", many}, {wide, u"NID_Y"}})),
        S_OK);
    ASSERT_EQ(mOwner->AddOverlay(popup), S_OK);
    // As far right as the menu goes: the submenu ends at the window's right edge.
    MoveTo({400, 90});
    popup->PlaceAtPointer();
    ASSERT_EQ(popup->OpenSubmenu(3), S_OK);
    const PopupMenuRCPtr submenu = popup->GetOpenSubmenu();
    ASSERT_TRUE(submenu);
    const PointD menuAt = popup->GetRootPosition();
    // These three assertions secure the case under test: neither side of the menu holds the
    // submenu, yet the window's full height would. Texts or fonts that broke one of them would
    // test another placement.
    ASSERT_GT(menuAt.x + popup->GetRect().width + submenu->GetRect().width, 400) << "no room on the right";
    ASSERT_LT(menuAt.x - submenu->GetRect().width, 0) << "no room on the left";
    ASSERT_LT(submenu->GetContentHeight() + 16, 300) << "no taller than the window";

    const RCPtr<LListBoxItem> entry = popup->GetItemControl(popup->GetItemControlIndex(3));
    ASSERT_TRUE(entry);
    // The entry's edges are kept from before the rebuild and the scrolling, so both checks compare
    // the submenu with the same place.
    const double entryTop = entry->GetRootPosition().y;
    const double entryBottom = entryTop + entry->GetRect().height;
    const auto check = [&](const char* when)
    {
        SCOPED_TRACE(when);
        const PointD at = submenu->GetRootPosition();
        const RectD rect = submenu->GetRect();
        // The submenu must lie wholly under the entry or wholly above it; sharing an edge is
        // allowed.
        EXPECT_TRUE(at.y >= entryBottom || at.y + rect.height <= entryTop)
            << "over its entry: from " << at.y << ", " << rect.height << " tall";
        EXPECT_GE(at.x, 0);
        EXPECT_GE(at.y, 0);
        EXPECT_LE(at.x + rect.width, 400);
        EXPECT_LE(at.y + rect.height, 300);
        EXPECT_EQ(std::fmod(rect.height - 16, ListRow), 0) << "whole rows in the frame";
        // For an entry from 140 to 154 there are 146 pixels below and 140 above. 146 less the
        // frame's 16 holds 9 whole rows, so the submenu is 9 * 14 + 16 = 142 tall.
        EXPECT_EQ(rect.height,
                  16 + ListRow * std::trunc((std::max(300 - entryBottom, entryTop) - 16) / ListRow))
            << "as many rows as the larger side holds";
        EXPECT_EQ(rect.width, 16 + submenu->MeasureItemWidth(0) + ListBarWidth)
            << "the bar beside the entries";
    };
    check("opened");
    // A rebuild sizes the popup from its entries again; if the height limit were lost there, it
    // would grow to all 12 rows and cover its entry or leave the window.
    submenu->RebuildItems();
    check("rebuilt");
    submenu->SetSelectedIndex(11, -1, true);
    const RCPtr<LListBoxItem> last = submenu->GetItemControl(submenu->GetItemControlIndex(11));
    ASSERT_TRUE(last) << "the last entry scrolled into the submenu's view";
    // The 8 is the bottom frame: the last entry has to end above it, not merely inside the outer
    // rectangle.
    EXPECT_LE(last->GetRootPosition().y + last->GetRect().height,
              submenu->GetRootPosition().y + submenu->GetRect().height - 8);
}

TEST_F(PopupMenuLayout, AnEntryScrolledBeyondTheItemControlsWidensTheMenuToo)
{
    const PopupMenuRCPtr popup = CreateAs<LPopupMenu>(PopupSpec(), mOwner);
    ASSERT_TRUE(popup);
    RCPtr<LMenuDescriptor> menu(new LMenuDescriptor);
    for (int i = 0; i < 40; ++i)
        menu->InsertNewItem(menu->GetItemCount(), i == 35 ? u"The one long entry far down the menu" : u"x", u"NID_X",
                            true, false);
    ASSERT_EQ(popup->SetMenu(menu), S_OK);
    // With fewer than 35 controls in the pool, none is bound to entry 35 at first. A width taken
    // from the bound controls alone would miss it.
    ASSERT_LT(popup->GetPoolSize(), 35u) << "no item control shows the long entry";
    const LONG entry = popup->MeasureItemWidth(35);
    // The entry must pass the minimum width, or the popup would be wide enough without having
    // measured it.
    ASSERT_GT(entry, ListItemWidth + ListBarWidth);
    // 40 rows do not fit the window, so the bar shows and its width is added to the entry's.
    EXPECT_EQ(popup->GetRect().width, entry + ListBarWidth);
}
} // namespace
} // namespace QV::Testing
