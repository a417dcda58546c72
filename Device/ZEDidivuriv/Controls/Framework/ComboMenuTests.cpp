/*
 * Opens combo menus by call, click and drag inside a top control, and checks which popup is shown,
 * where it lies and which look its title has. Each menu is built from a skin by MakeComboMenu and
 * joins the same parent, which makes menus living at the same time siblings that can hand their
 * popup over. The drag tests send the press, the moves and the release one by one, because the
 * popup already opens on the press.
 */
#include "Device/ZEDidivuriv/Controls/Framework/ComboBoxTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboMenu.h"

#include <gtest/gtest.h>

#include <vector>

namespace QV::Testing
{
namespace
{
constexpr double TitleWidth = 40;
constexpr double PopupWidth = ListItemWidth + ListBarWidth;

class ComboMenuTest : public ComboFixture
{
protected:
    // A title 40 by 20 at x across; its popup (three rows of two entries) just below it, as wide
    // as the skin says.
    ComboMenuRCPtr MakeComboMenu(const char16_t* name, double x, double popupWidth = PopupWidth, bool popup = true)
    {
        // Four colours give the title four looks, one for each value of TitleLook.
        const RCPtr<LControlDescriptor> descriptor =
            BuildSkin(Spec(name, u"Framework.ComboMenu", x, 10, TitleWidth, ComboHeight, ComboLookColours(4)));
        if (popup)
        {
            SkinSpec item = ItemTemplateSpec(u"templateItem", ListRow, u"Framework.MenuItem");
            item.children.push_back(Spec(u"checkBox", u"Framework.Button", 1, 1, 12, 12, ItemLookColours()));
            SkinSpec list = ListSpec(3, {item}, u"Framework.PopupMenu");
            list.name = u"popupMenu";
            list.x.size.absOffset = popupWidth;
            // The popup is a child of the title, so an offset of one title height puts its top at
            // the title's lower edge.
            list.y.position.absOffset = ComboHeight;
            const RCPtr<LControlDescriptor> popupDescriptor = BuildSkin(list);
            popupDescriptor->GetLayout()->clip = false;
            // The popup has to be in the skin before the control is created, since the menu looks
            // for its part while it initialises.
            descriptor->GetSkinDescriptor()->SetChildren({popupDescriptor});
        }
        ComboMenuRCPtr made(dynamic_cast<LComboMenu*>(mFactory.mFactory->CreateControl(descriptor, mTop).Get()));
        // The entries are filled in afterwards, and only where there is a popup. The tests rely on
        // their order: "Open" is 0 and "Save" is 1.
        if (made && made->GetPopupMenu())
        {
            RCPtr<LMenuDescriptor> menu(new LMenuDescriptor);
            menu->InsertNewItem(0, u"Open", u"NID_OPEN", true, false);
            menu->InsertNewItem(1, u"Save", u"NID_SAVE", true, false);
            EXPECT_EQ(made->GetPopupMenu()->SetMenu(menu), S_OK);
        }
        return made;
    }
    // Full weight is demanded, so a look that is only partly blended in does not count as shown.
    static bool ShowsLook(const LControl& control, LONG look) { return control.GetLookWeight(look) == 1.0; }
};

TEST_F(ComboMenuTest, ThePopupMovesLeftToMeetTheRightEdgeAndStartsAtZeroWhenTooWide)
{
    // A title position and popup width with the left edge expected for the popup. The window is
    // 200 wide: the popup stays at the title's 10 if it fits, else moves left to 200 less its
    // width. For a width of 250 that would be -50, so it starts at 0 instead.
    struct Case
    {
        const char* name;
        double titleX;
        double popupWidth;
        double popupLeft;
    } cases[] = {
        {"room enough", 10, PopupWidth, 10},
        {"near the right edge", 150, PopupWidth, 200 - PopupWidth},
        {"wider than the window", 150, 250, 0},
    };
    for (const Case& c : cases)
    {
        const ComboMenuRCPtr combo = MakeComboMenu(u"menu", c.titleX, c.popupWidth);
        ASSERT_TRUE(combo && combo->GetPopupMenu()) << c.name;
        ASSERT_EQ(combo->ShowDropDown(true), S_OK) << c.name;
        EXPECT_TRUE(combo->IsDropDownShown()) << c.name;
        EXPECT_EQ(combo->GetPopupMenu()->GetRootPosition().x, c.popupLeft) << c.name;
        EXPECT_TRUE(ShowsLook(*combo, LComboMenu::OpenLook)) << c.name;
        combo->ShowDropDown(false);
        // Taken out of the parent, so that the next round's menu has no earlier one beside it.
        mTop->GetChildren().Remove(ControlRCPtr(combo.Get()));
    }
}

TEST_F(ComboMenuTest, PointingAtANeighbourWhileOpenHandsThePopupOver)
{
    const ComboMenuRCPtr file = MakeComboMenu(u"file", 10);
    const ComboMenuRCPtr edit = MakeComboMenu(u"edit", 60);
    ASSERT_TRUE(file && edit);
    MoveTo(CentreOf(*edit));
    EXPECT_FALSE(edit->IsDropDownShown()) << "pointing opens nothing while no neighbour is open";
    // The click also takes the pointer away from "edit", so the next move onto it counts as a new
    // arrival.
    ClickOn(*file);
    ASSERT_TRUE(file->IsDropDownShown());
    MoveTo(CentreOf(*edit));
    EXPECT_FALSE(file->IsDropDownShown());
    EXPECT_TRUE(edit->IsDropDownShown());
    EXPECT_TRUE(ShowsLook(*edit, LComboMenu::OpenLook));
    EXPECT_TRUE(ShowsLook(*file, LComboMenu::NormalLook));
    // The focus has to move with the popup; otherwise keys would still go to the menu just closed.
    EXPECT_TRUE(edit->GetPopupMenu()->HasOrContainsFocus());
}

TEST_F(ComboMenuTest, EscapeInTheOpenPopupDoesNothing)
{
    const ComboMenuRCPtr combo = MakeComboMenu(u"menu", 10);
    ASSERT_TRUE(combo);
    ClickOn(*combo);
    ASSERT_TRUE(combo->IsDropDownShown());
    EXPECT_FALSE(combo->GetPopupMenu()->ClosesOnActivation());
    // The key goes straight to the popup, so the test covers the popup's own answer to Escape and
    // not what the title or the focus would do.
    combo->GetPopupMenu()->OnKeyPress(
        RCPtr<LKeyParam>(new LKeyParam(KeyCode::FromKeyEvent(EscapeKey, true, false, 0), 0)));
    EXPECT_TRUE(combo->IsDropDownShown());
}

TEST_F(ComboMenuTest, AChosenEntryHidesThePopupAndTheTitleShowsThePointerOverIt)
{
    const ComboMenuRCPtr combo = MakeComboMenu(u"menu", 10);
    ASSERT_TRUE(combo);
    ClickOn(*combo);
    ASSERT_TRUE(combo->IsDropDownShown());
    // The entry is chosen by call and not with the mouse, so the pointer still rests on the title
    // from the click. That is why the title turns to its hover look and not to the normal one.
    combo->GetPopupMenu()->SetSelectedIndex(1, -1, true);
    combo->GetPopupMenu()->OnActivateItem();
    EXPECT_FALSE(combo->IsDropDownShown());
    EXPECT_TRUE(ShowsLook(*combo, LComboMenu::HoverLook));
}

TEST_F(ComboMenuTest, WithoutAPopupTheTitleIsInert)
{
    const ComboMenuRCPtr combo = MakeComboMenu(u"menu", 10, PopupWidth, false);
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->ShowDropDown(true), E_FAIL);
    EXPECT_FALSE(combo->IsDropDownShown());
    EXPECT_FALSE(combo->GetDropDownControl());
    // A click takes the path through the title's press handling, which must also manage without a
    // popup.
    ClickOn(*combo);
    EXPECT_FALSE(combo->IsDropDownShown());
}
TEST_F(ComboMenuTest, APressOnATitleDraggedOntoANeighbourOpensItsPopupForTheRelease)
{
    const ComboMenuRCPtr file = MakeComboMenu(u"file", 10);
    const ComboMenuRCPtr edit = MakeComboMenu(u"edit", 60);
    ASSERT_TRUE(file && edit);
    // The spy listens to the popup of "edit" alone and for activation alone, so anything heard at
    // the end means that one of its entries was chosen.
    mSpy->Watch(NotificationDistributorRCPtr(edit->GetPopupMenu().Get()), NID_ITEM_ACTIVATED);
    MoveTo(CentreOf(*file));
    // Pressed and not released: the button stays down through the moves, which sets this handover
    // apart from one by mere pointing.
    Press(CentreOf(*file));
    ASSERT_TRUE(file->IsDropDownShown());
    MoveTo(CentreOf(*edit));
    EXPECT_TRUE(edit->IsDropDownShown()) << "the drag went on to the neighbour";
    EXPECT_FALSE(file->IsDropDownShown());

    const PopupMenuRCPtr popup = edit->GetPopupMenu();
    // An entry's index and the index of the control that shows it are different numbers, so the
    // one is translated into the other first.
    const RCPtr<LListBoxItem> save = popup->GetItemControl(popup->GetItemControlIndex(1));
    ASSERT_TRUE(save);
    const PointD at = save->GetRootPosition();
    // Five units in from the row's corner, so that the point is inside the row and not on its
    // edge.
    const PointL onSave{static_cast<LONG>(at.x) + 5, static_cast<LONG>(at.y) + 5};
    MoveTo(onSave);
    MoveTo({onSave.x + 1, onSave.y});
    // The caret already follows the drag before the button is let go, and it marks the entry that
    // the release will choose.
    EXPECT_EQ(popup->GetCaretIndex(), 1);
    Release({onSave.x + 1, onSave.y});
    EXPECT_FALSE(mSpy->heard.empty()) << "released over the neighbour's entry, it is chosen";
    EXPECT_FALSE(edit->IsDropDownShown());
}
// The counterpart to the drag onto a neighbour: here the drag comes back to the title that opened
// the popup. That title must not treat the return as a handover, since the open menu it finds
// among its siblings is itself.
TEST_F(ComboMenuTest, APressDraggedIntoThePopupAndBackOntoItsTitleKeepsItOpen)
{
    const ComboMenuRCPtr file = MakeComboMenu(u"file", 10);
    ASSERT_TRUE(file);
    MoveTo(CentreOf(*file));
    Press(CentreOf(*file));
    ASSERT_TRUE(file->IsDropDownShown());
    const PopupMenuRCPtr popup = file->GetPopupMenu();
    const RCPtr<LListBoxItem> open = popup->GetItemControl(popup->GetItemControlIndex(0));
    ASSERT_TRUE(open);
    const PointD at = open->GetRootPosition();
    // Goes over the first entry on the way, so that there is an entry the release could choose by
    // mistake.
    MoveTo({static_cast<LONG>(at.x) + 5, static_cast<LONG>(at.y) + 5});
    MoveTo(CentreOf(*file));
    MoveTo({CentreOf(*file).x + 1, CentreOf(*file).y});
    EXPECT_TRUE(file->IsDropDownShown());
    // The button is let go over the title and not over an entry, so the popup stays open as after
    // a plain click.
    Release({CentreOf(*file).x + 1, CentreOf(*file).y});
    EXPECT_TRUE(file->IsDropDownShown()) << "released over the title, nothing is chosen";
}
} // namespace
} // namespace QV::Testing
