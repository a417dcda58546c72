/*
 * Exercises the drop-down base class through combo boxes, whose list is the part that opens. The
 * first group opens lists in windows of chosen heights and compares their edges with the free
 * room. The second sends presses, keys and focus changes and follows the list, the selection and
 * the look. The third puts a box on a scrolling page and checks when an open list must close
 * because its box moves. Boxes here are 20 high and list rows 14, which the worked numbers below
 * rely on.
 */
#include "Device/ZEDidivuriv/Controls/Framework/ComboBoxTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace QV::Testing
{
namespace
{

class DropDownPlacement : public ComboFixture
{
protected:
    // The list's top and height in the window once the box has opened it.
    struct Opened
    {
        double top = 0;
        double height = 0;
    };
    // Opens the list before measuring, since opening is what places and sizes it. The checks are
    // EXPECT because an ASSERT cannot be used in a function that returns a value.
    Opened Open(LComboBox& combo)
    {
        EXPECT_EQ(combo.ShowDropDown(true), S_OK);
        const LListBox& list = *combo.GetListBox();
        return {list.GetRootPosition().y, list.GetRect().height};
    }
};

TEST_F(DropDownPlacement, TheListOpensOnTheSideItsHeightFits)
{
    struct Case
    {
        const char* name;
        LONG windowHeight;
        double boxY;
        int items;
        float anchor;
        bool below;
    };
    // Free room: above = box top - 5, below = window - box bottom - 5.
    const Case cases[] = {
        {"room below", 200, 10, 10, 0, true},
        {"50 below and 120 above, 8 rows wanted", 200, 125, 8, 0, false},
        {"a tie opens below", 200, 90, 10, 0, true},
        {"preferring above with room there", 200, 150, 8, 1, false},
        {"preferring above without room there", 200, 10, 8, 1, true},
    };
    for (const Case& test : cases)
    {
        // Each case gets a window of its own height before its box is made.
        HostWindow(test.windowHeight);
        const ComboBoxRCPtr combo = MakeComboWithItems(test.items, {.y = test.boxY, .anchor = test.anchor});
        ASSERT_TRUE(combo) << test.name;
        const Opened opened = Open(*combo);
        // The list touches the box on either side: its top is at the box's bottom, or its bottom
        // at the box's top.
        if (test.below)
            EXPECT_EQ(opened.top, test.boxY + ComboHeight) << test.name;
        else
            EXPECT_EQ(opened.top + opened.height, test.boxY) << test.name;
        EXPECT_GE(opened.top, 0) << test.name;
        EXPECT_LE(opened.top + opened.height, test.windowHeight) << test.name;
    }
}

TEST_F(DropDownPlacement, AListTallerThanEitherSideIsCutToWholeRowsOfTheRoom)
{
    // 100 pixels free above and below; 30 items would take 420.
    HostWindow(230);
    // The box spans 105 to 125, leaving 230 - 125 - 5 = 100 below. Seven rows take 98 and an
    // eighth would not fit; the equal room above makes it a tie, which opens below.
    const ComboBoxRCPtr combo = MakeComboWithItems(30, {.y = 105});
    const Opened opened = Open(*combo);
    EXPECT_EQ(opened.top, 125);
    EXPECT_EQ(opened.height, 7 * ListRow);
}

TEST_F(DropDownPlacement, TheSkinsMaximumHeightHoldsWithMoreRoom)
{
    HostWindow(400);
    // The room below is 400 - 30 - 5 = 365, so the skin's limit of 80 decides: five rows take 70
    // and six would take 84.
    const ComboBoxRCPtr combo = MakeComboWithItems(30, {.y = 10, .maximumHeight = 80});
    const Opened opened = Open(*combo);
    EXPECT_EQ(opened.top, 30);
    EXPECT_EQ(opened.height, 5 * ListRow) << "at most 80, in whole rows";
}

TEST_F(DropDownPlacement, AnOpeningIsNotHeldToThePreviousOnesRoom)
{
    HostWindow(230);
    const ComboBoxRCPtr combo = MakeComboWithItems(30, {.y = 105});
    ASSERT_EQ(Open(*combo).height, 7 * ListRow);
    combo->ShowDropDown(false);
    // The room below grows from 100 to 600 - 125 - 5 = 470, enough for all 30 rows at 420. Had the
    // first opening's cut height been kept as a limit, the list would stay at seven rows.
    ResizeWindow(600);
    EXPECT_EQ(Open(*combo).height, 30 * ListRow);
}

TEST_F(DropDownPlacement, AShortListIsAsTallAsItsItems)
{
    const ComboBoxRCPtr combo = MakeComboWithItems(3);
    EXPECT_EQ(Open(*combo).height, 3 * ListRow);
}

TEST_F(DropDownPlacement, ABoxWithNoRoomLeftStillOpensARow)
{
    // The box fills a window 20 high: the margins leave less than nothing on either side.
    HostWindow(20);
    const ComboBoxRCPtr combo = MakeComboWithItems(5, {.y = 0});
    const Opened opened = Open(*combo);
    // Both sides have -5 free, a tie, so the list goes below. One row is the least it shows, even
    // though it then lies outside the window.
    EXPECT_EQ(opened.top, ComboHeight);
    EXPECT_EQ(opened.height, ListRow);
}

TEST_F(DropDownPlacement, AnOpenListFollowsANewItemCount)
{
    const ComboBoxRCPtr combo = MakeComboWithItems(10);
    ASSERT_EQ(Open(*combo).height, 10 * ListRow);
    // The count changes while the list is open, so the list has to be fitted again without being
    // closed.
    EXPECT_EQ(combo->SetItemCount(3), 3);
    EXPECT_TRUE(combo->IsDropDownShown());
    EXPECT_EQ(combo->GetListBox()->GetRect().height, 3 * ListRow);
}

TEST_F(DropDownPlacement, AWindowGrownToFitBelowOpensBelowAgain)
{
    HostWindow(200);
    const ComboBoxRCPtr combo = MakeComboWithItems(8, {.y = 125});
    Opened opened = Open(*combo);
    EXPECT_EQ(opened.top + opened.height, 125) << "above first";
    combo->ShowDropDown(false);
    // The first opening went above and rewrote the part's anchor to its bottom. After the resize
    // 400 - 145 - 5 = 250 is free below, and the list returns there only because the preference is
    // read from the skin.
    ResizeWindow(400);
    opened = Open(*combo);
    EXPECT_EQ(opened.top, 145) << "below once the window grew";
}

// The window is 200 across: an open list lies inside it, from the box's left edge where it fits.
TEST_F(DropDownPlacement, TheListStaysInsideTheWindowAcross)
{
    struct Case
    {
        const char* name;
        double boxX;
        double listWidth;
        double left;
        double width;
    };
    // A listWidth of 0 gives the list the box's width. Near the right edge the list moves left
    // until it ends at 200, and the list of 300 is cut to the window's 200 and starts at 0.
    const Case cases[] = {
        {"room to the right", 10, 0, 10, ComboWidth},
        {"a box near the right edge", 150, 0, 200 - ComboWidth, ComboWidth},
        {"a list wider than the window", 10, 300, 0, 200},
    };
    for (const Case& test : cases)
    {
        const ComboBoxRCPtr combo = MakeComboWithItems(3, {.x = test.boxX, .listWidth = test.listWidth});
        ASSERT_TRUE(combo) << test.name;
        Open(*combo);
        const LListBox& list = *combo->GetListBox();
        EXPECT_EQ(list.GetRootPosition().x, test.left) << test.name;
        EXPECT_EQ(list.GetRect().width, test.width) << test.name;
        // All the boxes share one window, so this list is closed before the next case opens its
        // own.
        combo->Close();
    }
}

TEST_F(DropDownPlacement, PlacementWithoutAPartFailsAndAnOddAnchorLeavesItAlone)
{
    HostWindow(200);
    ComboSkin skin;
    // Halfway between the two anchors that name a side, so no side can be chosen and the part
    // stays where it is.
    skin.anchor = 0.5f;
    const ComboBoxRCPtr combo = MakeComboWithItems(5, skin);
    const double before = combo->GetListBox()->GetRect().y;
    EXPECT_EQ(combo->PlaceDropDown(), S_FALSE);
    EXPECT_EQ(combo->GetListBox()->GetRect().y, before);

    // This box is built from a skin without children, so it has no list to place.
    const ComboBoxRCPtr bare(dynamic_cast<LComboBox*>(
        Create(Spec(u"bare", u"Framework.ComboBox", 0, 0, 50, 20, ComboLookColours()), mTop).Get()));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->PlaceDropDown(), E_FAIL);
}

class DropDownOpening : public ComboFixture
{
};

TEST_F(DropDownOpening, APressOpensAndAPressOnTheOpenBoxClosesWithoutReopening)
{
    const ComboBoxRCPtr combo = MakeComboWithItems(5);
    ClickOn(*combo);
    EXPECT_TRUE(combo->IsDropDownShown());
    EXPECT_TRUE(combo->GetListBox()->HasFocus()) << "the open list takes the keys";
    // This press moves the focus from the list back to the box, which closes the list and marks
    // the press to be skipped. The mark is used up by that same press, so the third click opens
    // again.
    ClickOn(*combo);
    EXPECT_FALSE(combo->IsDropDownShown()) << "the press that closed it does not open it again";
    ClickOn(*combo);
    EXPECT_TRUE(combo->IsDropDownShown()) << "the next press opens it";
}

TEST_F(DropDownOpening, ARightPressThatClosesTheListLeavesTheNextLeftPressToOpenIt)
{
    const ComboBoxRCPtr combo = MakeComboWithItems(5);
    ClickOn(*combo);
    ASSERT_TRUE(combo->IsDropDownShown());
    const PointL at = CentreOf(*combo);
    // Closes the list through the focus like a left press, but must set no skip: nothing would use
    // it up until the next left press, which would then fail to open the list.
    RightPress(at);
    RightRelease(at);
    EXPECT_FALSE(combo->IsDropDownShown());
    ClickOn(*combo);
    EXPECT_TRUE(combo->IsDropDownShown());
}

TEST_F(DropDownOpening, KeysOpenAndCloseTheList)
{
    for (const DropDownKeyCase& test : DropDownKeyCases)
    {
        // A new box for each key, so that no state of an earlier case decides whether the list
        // opens.
        const ComboBoxRCPtr combo = MakeComboWithItems(5);
        ASSERT_EQ(combo->SetFocus(true), S_OK) << test.name;
        ASSERT_TRUE(combo->HasFocus()) << test.name;
        Key(test.key, test.modifiers);
        EXPECT_EQ(combo->IsDropDownShown(), test.opens) << test.name;
        combo->Close();
    }
}

TEST_F(DropDownOpening, EscapeInTheOpenListClosesIt)
{
    const ComboBoxRCPtr combo = MakeComboWithItems(5);
    combo->SetFocus(true);
    Key(DownKey);
    // Confirms that Escape is sent while the list, not the box, holds the focus.
    ASSERT_TRUE(combo->GetListBox()->HasFocus());
    Key(EscapeKey);
    EXPECT_FALSE(combo->IsDropDownShown());
}

TEST_F(DropDownOpening, TheFocusMovingElsewhereClosesTheList)
{
    const ComboBoxRCPtr combo = MakeComboWithItems(5);
    const ControlRCPtr other =
        Create(Spec(u"other", ProbeClassName, 150, 150, 20, 20, {LColor(0, 0, 0, 1)}), mTop);
    ClickOn(*combo);
    ASSERT_TRUE(combo->IsDropDownShown());
    ASSERT_EQ(other->SetFocus(true), S_OK);
    EXPECT_FALSE(combo->IsDropDownShown());
    EXPECT_TRUE(other->HasFocus());
    // Closing a list normally hands the focus back to the box; here it must stay with the control
    // that took it.
    EXPECT_FALSE(combo->HasOrContainsFocus());
}

TEST_F(DropDownOpening, TheTextBoxTakingTheFocusClosesTheList)
{
    const ComboBoxRCPtr combo =
        MakeComboWithItems(5, {.className = u"Framework.ComboTextBox", .textBox = true});
    ASSERT_TRUE(combo->HasTextBox());
    combo->ShowDropDown(true);
    ASSERT_TRUE(combo->IsDropDownShown());
    // The text box is inside the combo box, so the focus moves within the control and still closes
    // the list.
    combo->GetTextBox()->SetFocus(true);
    EXPECT_FALSE(combo->IsDropDownShown());
}

TEST_F(DropDownOpening, OpeningHighlightsTheItemOfTheShownTextElseTheFirst)
{
    const ComboBoxRCPtr combo = MakeComboWithItems(5);
    ASSERT_EQ(combo->SetText(u"c"), S_OK);
    ASSERT_EQ(combo->GetSelectedIndex(), 2);
    // Watching starts after SetText, so its own selection change is not counted below.
    Watch(combo, {NID_SELECTION_CHANGE});
    combo->ShowDropDown(true);
    EXPECT_EQ(combo->GetListBox()->GetSelectedIndices(), std::vector<ULONG>{2});
    combo->ShowDropDown(false);

    // The text matches no item, so the list falls back to highlighting its first row, while the
    // box keeps index 2 from "c".
    combo->ChangeText(u"none of them", true);
    combo->ShowDropDown(true);
    EXPECT_EQ(combo->GetListBox()->GetSelectedIndices(), std::vector<ULONG>{0});
    EXPECT_EQ(combo->GetSelectedIndex(), 2) << "the box's own choice waits for an activation";
    EXPECT_EQ(Heard("combo", "NID_SELECTION_CHANGE"), 0u);
}

TEST_F(DropDownOpening, OpeningIsAnnouncedFirst)
{
    const ComboBoxRCPtr combo = MakeComboWithItems(5);
    Watch(combo, {NID_DROPDOWN_OPENING});
    ClickOn(*combo);
    EXPECT_EQ(Heard("combo", "NID_DROPDOWN_OPENING"), 1u);
}

TEST_F(DropDownOpening, PressDragAndReleaseOverAnItemChoosesIt)
{
    const ComboBoxRCPtr combo = MakeComboWithItems(5);
    Watch(combo, {NID_SELECTION_CHANGE});
    const PointL start = CentreOf(*combo);
    MoveTo(start);
    Press(start);
    // The button is still down: the press alone has opened the list, and the release further down
    // makes the choice.
    const ListBoxRCPtr list = combo->GetListBox();
    ASSERT_TRUE(combo->IsDropDownShown());
    MoveTo(RowOf(*list, 1));
    // Passing over row 1 first shows that the highlight moves along with the pointer and does not
    // add up.
    MoveTo(RowOf(*list, 3));
    EXPECT_EQ(list->GetSelectedIndices(), std::vector<ULONG>{3})
        << "the row under the pointer is highlighted";
    Release(RowOf(*list, 3));
    EXPECT_FALSE(combo->IsDropDownShown());
    EXPECT_EQ(combo->GetSelectedIndex(), 3);
    EXPECT_EQ(TextOfControl(*combo), "d");
    EXPECT_EQ(Heard("combo", "NID_SELECTION_CHANGE"), 1u);
}

TEST_F(DropDownOpening, TheOpeningPressReachesTheListWhereThePointerIs)
{
    const ComboBoxRCPtr combo = MakeComboWithItems(5, {.x = 10, .y = 10});
    const PointL at{25, 17};
    MoveTo(at);
    Press(at);
    const ListBoxRCPtr list = combo->GetListBox();
    // The pointer is over the box, not the list, yet the list must count as pressed so that a drag
    // can go on in it.
    ASSERT_TRUE(list->IsPressed());
    // The list's press point, in its parent's (the box's) content.
    const RCPtr<LConditionsParam>& pressed = list->GetConditions();
    // The press at 25,17 less the box's corner at 10,10 gives 15,7.
    EXPECT_EQ(pressed->mPointX, 15);
    EXPECT_EQ(pressed->mPointY, 7);
    Release(at);
}

TEST_F(DropDownOpening, AReleaseJustBesideABorderedBoxIsOutsideIt)
{
    // The list stands in the box's client area, which the border moves 4 pixels in.
    const RCPtr<LControlDescriptor> descriptor = BuildComboSkin({});
    // Every look gets the 4 pixel border, so the client area is shifted whichever look is active.
    const RCPtr<LookList> looks(new LookList);
    for (int i = 0; i < 14; ++i)
        looks->Add(SolidLookEntry(LookColor(i), nullptr, 4));
    descriptor->GetSkinDescriptor()->SetLookList(looks);
    const ComboBoxRCPtr combo(
        dynamic_cast<LComboBox*>(mFactory.mFactory->CreateControl(descriptor, mTop).Get()));
    ASSERT_TRUE(combo);
    const std::vector<ConstRCPtr<LTaggableObject>> values = TextValues({u"a", u"b"});
    combo->SetItems(&values);
    const PointL start = CentreOf(*combo);
    MoveTo(start);
    Press(start);
    ASSERT_TRUE(combo->IsDropDownShown());
    // One pixel right of the box, level with its lower part, past the items' width.
    const PointD box = combo->GetRootPosition();
    // One pixel past the box's edge is less than the 4 of the border, so a position taken without
    // regard to the border could still count as inside.
    const PointL beside{static_cast<LONG>(box.x + combo->GetRect().width) + 1,
                        static_cast<LONG>(box.y + combo->GetRect().height) - 2};
    MoveTo(beside);
    Release(beside);
    EXPECT_FALSE(combo->IsDropDownShown());
}

TEST_F(DropDownOpening, AClickOnAnItemOfTheOpenListChoosesIt)
{
    const ComboBoxRCPtr combo = MakeComboWithItems(5);
    ClickOn(*combo);
    const ListBoxRCPtr list = combo->GetListBox();
    const PointL row = RowOf(*list, 2);
    MoveTo(row);
    Press(row);
    Release(row);
    EXPECT_FALSE(combo->IsDropDownShown());
    EXPECT_EQ(combo->GetSelectedIndex(), 2);
}

TEST_F(DropDownOpening, TheLookFollowsTheListFocusAndHover)
{
    const ComboBoxRCPtr combo = MakeComboWithItems(5);
    const ControlRCPtr other = Create(Spec(u"other", ProbeClassName, 150, 150, 20, 20, {LColor(0, 0, 0, 1)}), mTop);
    // Takes the focus away from the box first, so that the sequence starts at the plain closed
    // look, 0.
    ASSERT_EQ(other->SetFocus(true), S_OK);
    EXPECT_EQ(combo->GetActiveLookIndex(), 0);
    MoveTo(CentreOf(*combo));
    EXPECT_EQ(combo->GetActiveLookIndex(), 2) << "hover";
    // Opening gives the focus to the list, and the look is 5 while the pointer is still over the
    // box, then 4 once it has moved away.
    Press(CentreOf(*combo));
    EXPECT_EQ(combo->GetActiveLookIndex(), 5) << "open under the pointer";
    Release(CentreOf(*combo));
    MoveTo(PointL{190, 190});
    EXPECT_EQ(combo->GetActiveLookIndex(), 4) << "open";
    combo->ShowDropDown(false);
    // Closing returns the focus to the box, which gives the closed look plus the focus offset, 0 +
    // 1.
    EXPECT_EQ(combo->GetActiveLookIndex(), 1) << "closed with the focus back";
    combo->SetEnabled(false);
    EXPECT_EQ(combo->GetActiveLookIndex(), 6);
}
// A page of the window's height that scrolls its content of 400 pixels, with a box on it.
class DropDownOnAPage : public ComboFixture
{
protected:
    DropDownOnAPage()
    {
        SkinSpec page = ViewSpec(u"Framework.ScrollView", 0, 0, 200, 200);
        page.name = u"page";
        // The page takes its parent's full height, so resizing the window resizes the page as
        // well.
        page.y.size = LayoutReference{0, SizeParent, WideString(), 1.0f, 0};
        page.params.push_back({u"AUTO_CLIENT_EXTENT_Y", u"true"});
        // Ends at 380 + 20 = 400, which sets how far the content reaches and gives the page
        // something to scroll.
        page.children.push_back(Spec(u"end", ProbeClassName, 0, 380, 20, 20, {LColor(0, 0, 0, 1)}));
        mPage = CreateAs<LScrollView>(page, mTop);
    }
    ~DropDownOnAPage() override
    {
        if (mCombo)
            mCombo->Close();
    }

    // A box at y on the page at its top, with its items "a", "b", ..., opened by a click; the one
    // before goes.
    LComboBox& OpenBox(int items, double y)
    {
        if (mCombo)
            mCombo->Close();
        // With the page at its top, y on the page is also y in the window. The returned reference
        // is good until the next call replaces the box.
        mPage->SetScrollOffset(PointD(0, 0));
        mCombo = ComboBoxRCPtr(dynamic_cast<LComboBox*>(
            mFactory.mFactory->CreateControl(BuildComboSkin({.y = y}), mPage).Get()));
        EXPECT_TRUE(mCombo);
        std::vector<ConstRCPtr<LTaggableObject>> values;
        // The letters start again after "z", so with 30 items the 27th is "a" once more.
        for (int i = 0; i < items; ++i)
            values.push_back(CreateStringValue(
                WideString(std::u16string(1, static_cast<char16_t>(u'a' + i % 26)).c_str())));
        mCombo->SetItems(&values);
        ClickOn(*mCombo);
        EXPECT_TRUE(mCombo->IsDropDownShown());
        return *mCombo;
    }
    double Offset() const { return mPage->GetScrollOffset().y; }

    ScrollViewRCPtr mPage;
    ComboBoxRCPtr mCombo;
};

TEST_F(DropDownOnAPage, TheWheelOverAnOpenListMovesNothingBeneathIt)
{
    // The page must be able to scroll, or its staying still would prove nothing.
    ASSERT_TRUE(LScrollView::IsBarUsable(mPage->GetVerticalBar().Get()));
    const struct
    {
        const char* name;
        int items;
        bool listScrolls;
    } cases[] = {
        {"three rows, nothing to scroll", 3, false},
        {"thirty rows, more than it shows", 30, true},
    };
    for (const auto& c : cases)
    {
        // With the box at 40, 200 - 60 - 5 = 135 is free below. Three rows take 42 and all show;
        // of thirty only nine fit, so the list has something to scroll.
        LComboBox& combo = OpenBox(c.items, 40);
        const ListBoxRCPtr list = combo.GetListBox();
        const PointD before = list->GetRootPosition();
        mWindow->OnMouseWheel(RowOf(*list, 1), 0, 0);
        EXPECT_EQ(Offset(), 0) << c.name << ": the page stays";
        EXPECT_TRUE(combo.IsDropDownShown()) << c.name;
        EXPECT_EQ(list->GetRootPosition().y, before.y) << c.name << ": the list stays by its box";
        EXPECT_EQ(list->GetScrollOffset().y > 0, c.listScrolls) << c.name;
    }
}

TEST_F(DropDownOnAPage, AnOpenListClosesWhenThePageScrollsByAnyMeans)
{
    const struct
    {
        const char* name;
        // Each way of scrolling is kept as a function, so that the same checks run after the
        // wheel, the bar and a direct call.
        std::function<void()> scroll;
    } means[] = {
        {"the wheel over the page beside the list",
         [this] { mWindow->OnMouseWheel(PointL{160, 100}, 0, 0); }},
        {"a press on the page's bar below its thumb",
         [this]
         {
             Press(PointL{195, 150});
             Release(PointL{195, 150});
         }},
        {"the program", [this] { mPage->SetScrollOffset(PointD(0, 30)); }},
    };
    for (const auto& m : means)
    {
        LComboBox& combo = OpenBox(3, 40);
        m.scroll();
        // Confirms that the page really moved, which makes the scroll the cause of the close
        // checked next.
        EXPECT_GT(Offset(), 0) << m.name;
        EXPECT_FALSE(combo.IsDropDownShown()) << m.name;
    }
}

TEST_F(DropDownOnAPage, AnOpenListClosesWhenItsBoxLeavesTheView)
{
    // Too little room below the box: the list opens above it.
    LComboBox& combo = OpenBox(3, 150);
    ResizeWindow(190);
    EXPECT_TRUE(combo.IsDropDownShown()) << "the box still shows whole";
    // The box spans 150 to 170, whole in a page of 190 but entirely past the end of one of 120.
    // The offset stays 0, so the change of size closes the list and not a scroll.
    ResizeWindow(120);
    EXPECT_EQ(Offset(), 0);
    EXPECT_FALSE(combo.IsDropDownShown()) << "the box is below the page's end";
}
} // namespace
} // namespace QV::Testing
