/*
 * Drives a scrolling log panel with a simulated window, clock, clipboard and renderer, and checks
 * what its rows show, which ring indices are selected and what is copied. The fixture builds the
 * panel from a descriptor holding one row, from which the panel makes the rest of its pool.
 * Appending leaves the rows as they are, so a test refreshes by hand or moves the clock and runs
 * an idle step before it reads them. Pointer input arrives either as events handed straight to the
 * panel, in its own coordinates, or through the window, whose coordinates lie 10 further right and
 * down.
 */
#include "Device/ZEDidivuriv/Controls/Framework/FiFoTextPanel.h"
#include "Device/ZEDidivuriv/Controls/Framework/TextBoxTestSupport.h"

#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/Renderer/RecordingRendererTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;
// The window points in the tests are written out for this height, so changing it alone would put
// the pointer on other lines than the expected ones.
constexpr double RowHeight = 20;

// Its panels sit at (10, 10) in the window. For a panel without border or scrolling, a window y
// therefore falls on row (y - 10) / 20 from the top: 35 gives 25 and so the second row, 75 gives
// 65 and so the fourth.
class FiFoPanels : public TextBoxWindow
{
protected:
    // A panel of the height whose first row is 20 high; its idle registration, which joining a
    // window runs, makes its rows.
    RCPtr<LFiFoTextPanel> MakePanel(double height, LONG border = 0, bool rowsTakeFocus = true)
    {
        const RCPtr<LControlDescriptor> descriptor = Describe(
            {.name = u"log", .className = u"Framework.FiFoTextPanel"},
            {.x = 10, .y = 10, .width = 100, .height = height, .looks = 1, .inset = border});
        ControlSpec rowSpec{.name = u"TextBox0000", .className = u"Framework.TextBox"};
        if (!rowsTakeFocus)
            rowSpec.params = {{u"NOT_FOCUSABLE", u"true"}};
        const RCPtr<LControlDescriptor> row = BuildDescriptor(rowSpec);
        row->SetLayout(ClientLayout(0, 0, 100, RowHeight));
        // The row must be in the descriptor before the control is created, since the pool starts
        // from the row of this name and its layout height decides how many rows fit.
        descriptor->GetSkinDescriptor()->SetChildren({row});
        // The cast gives null when the factory makes another class for the name; the null is
        // returned, and a test has to check for it before using the panel.
        const RCPtr<LFiFoTextPanel> panel(
            dynamic_cast<LFiFoTextPanel*>(kit.mFactory->CreateControl(descriptor, ControlRCPtr(top.Get())).Get()));
        if (panel)
            panel->RegisterIdleNotification();
        return panel;
    }

    // The rows' texts from the top row down.
    static std::vector<std::string> Shown(const LFiFoTextPanel& panel)
    {
        // Element 0 is the bottom row, so the walk runs from the back. The index is tested before
        // it is lowered, which keeps the unsigned value from wrapping in the body and yields an
        // empty list for an empty pool.
        std::vector<std::string> texts;
        for (size_t i = panel.GetRows().size(); i-- > 0;)
            texts.push_back(Narrow(panel.GetRows()[i]->GetText()));
        return texts;
    }

    void Append(LFiFoTextPanel& panel, std::initializer_list<const char16_t*> lines)
    {
        for (const char16_t* line : lines)
            panel.AppendLine(line);
    }
    // The clock moves on and the panel's idle step runs.
    void Tick(LFiFoTextPanel& panel, DWORD milliseconds)
    {
        // The time is an absolute clock reading, not a step. It must be set before the idle step,
        // which compares it with the times of the last change and the last refresh.
        kit.mShell.mMilliseconds = milliseconds;
        panel.OnIdleTick();
    }
    // A point in the middle of the row slot, counted from the top.
    static LMouseButtonParam* PressOn(int slot, ULONG modifiers = 0, bool doubleClick = false)
    {
        // The point is relative to the panel and ignores any border: slot 2 gives y 45. It fits
        // panels made without one.
        sPress = LMouseButtonParam::Create(MouseButton::Left, 5, static_cast<LONG>(slot * RowHeight + 5), modifiers,
                                           doubleClick, MouseButton::Left, 0);
        return sPress.Get();
    }

    // Keeps the last event alive while a handler uses the bare reference. The next PressOn
    // replaces it, so two results cannot be held side by side.
    static inline RCPtr<LMouseButtonParam> sPress;
};

TEST_F(FiFoPanels, ThePoolHoldsEnoughRowsToFillTheHeight)
{
    RCPtr<LFiFoTextPanel> panel = MakePanel(95);
    ASSERT_TRUE(panel);
    // 95 / 20 is 4.75, and the part row counts as a whole one, giving 5. The resizes below follow
    // the same rule: 130 gives 7 and 50 gives 3.
    ASSERT_EQ(panel->GetRows().size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(panel->GetRows()[i]->GetRect().y, (4 - static_cast<double>(i)) * RowHeight) << "row 0 sits lowest";
    ASSERT_EQ(panel->SetBounds(PointD(10, 10), PointD(100, 130)), S_OK);
    ASSERT_EQ(panel->GetRows().size(), 7u);
    EXPECT_EQ(Narrow(panel->GetRows()[5]->GetName()), "TextBox5");
    EXPECT_EQ(Narrow(panel->GetRows()[6]->GetName()), "TextBox6");
    EXPECT_TRUE(panel->GetRows()[6]->IsReadOnly());
    EXPECT_TRUE(panel->GetChild(u"TextBox6"));
    panel->SetBounds(PointD(10, 10), PointD(100, 50));
    EXPECT_EQ(panel->GetRows().size(), 3u);
    EXPECT_EQ(Narrow(panel->GetRows().back()->GetName()), "TextBox2") << "rows leave from the top";
}

TEST_F(FiFoPanels, FewLinesFillTheTopRowsAndManyLeaveTheBottomRowBlank)
{
    RCPtr<LFiFoTextPanel> panel = MakePanel(95);
    Append(*panel, {u"a", u"b", u"c"});
    ASSERT_EQ(panel->RefreshRows(), S_OK);
    EXPECT_EQ(Shown(*panel), (std::vector<std::string>{"a", "b", "c", "", ""}));

    // Eight lines no longer fit in five rows. At the end the rows read e, f, g, h and a blank one,
    // so the last line is never cut off by the part row at the bottom.
    Append(*panel, {u"d", u"e", u"f", u"g", u"h"});
    ASSERT_EQ(panel->RefreshRows(), S_OK);
    ASSERT_TRUE(panel->IsScrolledToEnd());
    const std::vector<std::string> shown = Shown(*panel);
    EXPECT_EQ(shown.back(), "") << "the bottom row is blank at the end";
    EXPECT_EQ(shown[3], "h") << "the newest line just above it";
    const LONG before = static_cast<LONG>(panel->GetSelection().size());
    panel->OnLeftButtonDown(*PressOn(4, 0, true));
    EXPECT_EQ(static_cast<LONG>(panel->GetSelection().size()), before) << "a click on the blank row does nothing";
}

TEST_F(FiFoPanels, AddToSelectionKeepsTheIndicesSortedAndOnce)
{
    RCPtr<LFiFoTextPanel> panel = MakePanel(95);
    // The panel holds no lines here: the selection is a plain set of ring indices and accepts them
    // without looking for a line. The second 2 must leave no trace.
    for (const ULONG ring : {5u, 2u, 9u, 2u})
        panel->AddToSelection(ring);
    EXPECT_EQ(panel->GetSelection(), (std::vector<ULONG>{2, 5, 9}));
    EXPECT_EQ(panel->RemoveFromSelection(4), E_INVALIDARG);
    EXPECT_EQ(panel->RemoveFromSelection(5), S_OK);
    panel->ToggleSelection(2);
    panel->ToggleSelection(3);
    EXPECT_EQ(panel->GetSelection(), (std::vector<ULONG>{3, 9}));
}

TEST_F(FiFoPanels, ClicksAndDragsSelectLines)
{
    RCPtr<LFiFoTextPanel> panel = MakePanel(95);
    Append(*panel, {u"a", u"b", u"c", u"d"});
    panel->RefreshRows();
    panel->AddToSelection(3);
    panel->OnLeftButtonDown(*PressOn(1));
    EXPECT_TRUE(panel->GetSelection().empty()) << "a plain click clears and selects nothing";
    // Slot 1 shows ring index 1, because nothing has wrapped or scrolled yet; the indices expected
    // below rest on that.
    panel->OnLeftButtonDown(*PressOn(1, 0, true));
    EXPECT_EQ(panel->GetSelection(), (std::vector<ULONG>{1}));
    panel->OnLeftButtonDown(*PressOn(2, KeyModifier::Ctrl, true));
    EXPECT_EQ(panel->GetSelection(), (std::vector<ULONG>{1, 2})) << "Ctrl+double click adds";
    panel->OnLeftButtonDown(*PressOn(1, KeyModifier::Ctrl));
    EXPECT_EQ(panel->GetSelection(), (std::vector<ULONG>{2})) << "Ctrl+click on a selected line deselects it";
    panel->OnLeftButtonUp(*PressOn(1));

    // From here the input goes through the window. The points fall on rows 0, 1 and 3, and row 2
    // is never touched, so its line is selected only because the drag takes the whole range.
    MoveTo(PointL{15, 15});
    Press(PointL{15, 15});
    MoveTo(PointL{15, 35});
    MoveTo(PointL{15, 75});
    EXPECT_EQ(panel->GetSelection(), (std::vector<ULONG>{0, 1, 2, 3})) << "dragging from a to d";
    Release(PointL{15, 75});
}

TEST_F(FiFoPanels, WithABorderTheRowUnderThePointerIsPickedAndHighlighted)
{
    // At (10, 10) with a border of 4: the rows start at 14 in the window.
    RCPtr<LFiFoTextPanel> panel = MakePanel(95, 4);
    Append(*panel, {u"a", u"b", u"c", u"d"});
    panel->RefreshRows();
    // Both points are chosen to tell whether the border counts. 32 - 14 is 18, the first row,
    // while leaving the border out gives 22, the second; likewise 52 gives 38 or 42. Ignoring it
    // would select 1 and 2.
    MoveTo(PointL{15, 32});
    Press(PointL{15, 32});
    MoveTo(PointL{15, 52});
    Release(PointL{15, 52});
    EXPECT_EQ(panel->GetSelection(), (std::vector<ULONG>{0, 1})) << "from a to b";

    RCPtr<LRecordingRenderer> renderer(new LRecordingRenderer);
    RCPtr<LRenderContextInfo> context;
    renderer->InitRenderContextInfo(RectL{0, 0, 200, 200}, nullptr, false, context);
    renderer->RenderStart(context);
    renderer->SetClipRect(RectD(0, 0, 200, 200));
    RectList dirty;
    dirty.AddRect(0, 0, 200, 200);
    PaintTree(*top, RCPtr<LRenderer>(renderer.Get()), dirty);
    renderer->RenderFinish(context);
    // In the panel's coordinates, which start at (10, 10) in the window.
    std::set<std::string> shades;
    // The set folds repeated paints of one rectangle into one, and cutting at the bar drops the
    // rest of the recorded call, so just the place, size and shade are compared.
    for (const std::string& call : renderer->Calls("FillRect "))
        if (call.find("#30ffffff blend") != std::string::npos)
            shades.insert(call.substr(0, call.find(" |")));
    EXPECT_EQ(shades, (std::set<std::string>{"FillRect (4,4,100,20) #30ffffff blend",
                                             "FillRect (4,24,100,20) #30ffffff blend"}));
}

TEST_F(FiFoPanels, ADoubleClickOnTheTopRowInsideAWideBorderSelectsIt)
{
    // At (10, 10) with a border of 8: the top row spans 18 to 38 in the window.
    RCPtr<LFiFoTextPanel> panel = MakePanel(95, 8);
    Append(*panel, {u"a", u"b", u"c", u"d"});
    panel->RefreshRows();
    // Both points lie close under the row's upper edge, 7 and 2 below it. Were the border of 8
    // subtracted twice, they would land at -1 and -6, above the row.
    for (const PointL point : {PointL{20, 25}, PointL{100, 20}})
    {
        panel->ClearSelection();
        MoveTo(point);
        Press(point);
        Release(point);
        // The double click is sent to the window directly, not through Press, so the button has to
        // be marked as held by hand first.
        services.buttons |= MouseButton::Left;
        window->OnMouseButton(MouseActionDoubleClick, MouseButton::Left, 0, point, 0);
        Release(point);
        EXPECT_EQ(panel->GetSelection(), (std::vector<ULONG>{0})) << point.x << "," << point.y;
    }
}

TEST_F(FiFoPanels, ShiftDragAddsTheRangeToTheSelection)
{
    RCPtr<LFiFoTextPanel> panel = MakePanel(95);
    Append(*panel, {u"a", u"b", u"c", u"d"});
    panel->RefreshRows();
    panel->AddToSelection(0);
    MoveTo(PointL{15, 55});
    Press(PointL{15, 55}, KeyModifier::Shift);
    kit.mShell.mKeyStates[VirtualKeyShift] = {true, false};
    window->OnMouseMove(PointL{15, 75}, KeyModifier::Shift, 0);
    window->OnMouseMove(PointL{15, 76}, KeyModifier::Shift, 0);
    EXPECT_EQ(panel->GetSelection(), (std::vector<ULONG>{0, 2, 3}));
    Release(PointL{15, 75});
}

TEST_F(FiFoPanels, CopyPutsEachSelectedLineWithALineFeed)
{
    RCPtr<LFiFoTextPanel> panel = MakePanel(95);
    Append(*panel, {u"a", u"x", u"b"});
    panel->PerformEdit(EditCopy);
    EXPECT_EQ(ClipboardText(), u"") << "an empty selection copies an empty text";
    // Added last line first, yet copied as a then b: the display order counts, not the order of
    // selecting. The unselected x between them is left out.
    panel->AddToSelection(2);
    panel->AddToSelection(0);
    EXPECT_TRUE(panel->CanPerformEditKind(EditCopy));
    EXPECT_FALSE(panel->CanPerformEditKind(EditCut));
    panel->PerformEdit(EditCopy);
    EXPECT_EQ(ClipboardText(), u"a\nb\n");
}

// Rows that take no focus: a press on the panel gives it the focus, so that the copy a person asks
// for takes its selected lines.
TEST_F(FiFoPanels, APressGivesThePanelTheFocusForCopying)
{
    RCPtr<LFiFoTextPanel> panel = MakePanel(95, 0, false);
    kit.mShell.mActiveRootWindow = RCPtr<IRootWindow>(window.Get());
    ASSERT_EQ(clipboard->Initialize(), S_OK);
    Append(*panel, {u"a", u"b", u"c"});
    panel->RefreshRows();
    MoveTo(PointL{15, 15});
    Press(PointL{15, 15});
    MoveTo(PointL{15, 35});
    Release(PointL{15, 35});
    ASSERT_EQ(panel->GetSelection(), (std::vector<ULONG>{0, 1}));
    EXPECT_TRUE(panel->HasFocus());
    // The request names no panel, so it finds its way by the focus, which the press above must
    // have given to the panel rather than to a row.
    LNotificationCenterManager::GetDefaultCenter()->Distribute(LNotification::Create(NID_EDIT_COPY_REQ));
    EXPECT_EQ(ClipboardText(), u"a\nb\n");
}

TEST_F(FiFoPanels, TheRingKeepsTheNewestThousandAndTwentyFourLines)
{
    RCPtr<LFiFoTextPanel> panel = MakePanel(95);
    EXPECT_EQ(panel->GetCapacity(), LFiFoTextPanel::DefaultCapacity);
    // 1030 lines into room for 1024 push out the first six, 0 to 5, so the oldest one left reads 6
    // and the newest 1029.
    for (int i = 0; i < 1030; ++i)
        panel->AppendLine(WideString::FromInt(i, 0));
    EXPECT_EQ(panel->GetLineCount(), 1024u);
    panel->AddToSelection(panel->RingIndex(0));
    panel->AddToSelection(panel->RingIndex(1023));
    panel->PerformEdit(EditCopy);
    EXPECT_EQ(ClipboardText(), u"6\n1029\n");
    EXPECT_EQ(panel->SetCapacity(0), E_INVALIDARG);
    ASSERT_EQ(panel->SetCapacity(2), S_OK);
    EXPECT_EQ(panel->GetLineCount(), 2u);
    panel->SelectAll();
    panel->PerformEdit(EditCopy);
    EXPECT_EQ(ClipboardText(), u"1028\n1029\n") << "the newest lines stay";
}

TEST_F(FiFoPanels, ASelectionAcrossTheRingsWrapRunsInDisplayOrder)
{
    RCPtr<LFiFoTextPanel> panel = MakePanel(95);
    ASSERT_EQ(panel->SetCapacity(4), S_OK);
    // Room for four lines means five slots, one being kept free, so the sixth line has to reuse a
    // slot from the start of the ring.
    Append(*panel, {u"1", u"2", u"3", u"4", u"5", u"6"});
    ASSERT_EQ(panel->GetLineCount(), 4u);
    // Shown: 3 4 5 6; the ring has wrapped, so "6" lies at a lower ring index than "3".
    const ULONG three = panel->RingIndex(0);
    const ULONG six = panel->RingIndex(3);
    ASSERT_LT(six, three);
    // The selection is stored sorted by ring index, which would put 6 before 3. The copy below
    // must go by display position instead to come out as 3, 4, 5, 6.
    panel->SelectRange(three, six);
    EXPECT_EQ(panel->GetSelection().size(), 4u) << "every shown line between them";
    panel->PerformEdit(EditCopy);
    EXPECT_EQ(ClipboardText(), u"3\n4\n5\n6\n");
    panel->ClearSelection();
    panel->SelectRange(panel->RingIndex(2), panel->RingIndex(3));
    panel->PerformEdit(EditCopy);
    EXPECT_EQ(ClipboardText(), u"5\n6\n");
}

TEST_F(FiFoPanels, ClearReleasesTheLinesAndTellsItsListeners)
{
    RCPtr<LFiFoTextPanel> panel = MakePanel(95);
    listener->Watch(ControlRCPtr(panel.Get()), {NID_ITEMS_CLEARED});
    Append(*panel, {u"a", u"b"});
    panel->AddToSelection(0);
    // The commands are posted as notifications, so this also covers the panel's command handling
    // and not just the methods behind it. In the listener's text, "log" is the panel's name.
    LControl::PostCommand(panel.Get(), NID_CLEAR_FIFO_PANEL_REQ, nullptr);
    EXPECT_EQ(listener->Take(), (std::vector<std::string>{"log NID_ITEMS_CLEARED"}));
    EXPECT_EQ(panel->GetLineCount(), 0u);
    EXPECT_TRUE(panel->GetSelection().empty());
    LControl::PostCommand(panel.Get(), NID_SELECT_ALL_FIFO_PANEL_REQ, nullptr);
    EXPECT_TRUE(panel->GetSelection().empty()) << "no cleared line comes back";
    LControl::PostCommand(panel.Get(), NID_COPY_SELECTION_FIFO_PANEL_REQ, nullptr);
    EXPECT_EQ(ClipboardText(), u"");
}

TEST_F(FiFoPanels, RefreshesWaitForQuietButNotForLong)
{
    RCPtr<LFiFoTextPanel> panel = MakePanel(95);
    // Gets the first refresh out of the way, so that both waits below count from 1000. Without it
    // the longest wait would already be over at 1099 and the refresh would not be held back.
    Tick(*panel, 1000);
    kit.mShell.mMilliseconds = 1000;
    panel->AppendLine(u"a");
    Tick(*panel, 1099);
    EXPECT_TRUE(panel->IsRefreshPending());
    Tick(*panel, 1100);
    EXPECT_FALSE(panel->IsRefreshPending()) << "100 ms of quiet";
    EXPECT_EQ(Shown(*panel).front(), "a");

    // A burst that never rests is still shown 250 ms after the last refresh.
    DWORD now = 1100;
    // Lines come at 1160, 1220, 1280, 1340 and 1400, too close together for 100 ms of quiet. At
    // 1340 only 240 ms have passed since the refresh at 1100; the tick at 1400 is the first one
    // past the limit of 250.
    for (int i = 0; i < 5; ++i)
    {
        now += 60;
        kit.mShell.mMilliseconds = now;
        panel->AppendLine(u"b");
        Tick(*panel, now);
    }
    EXPECT_EQ(now, 1400u);
    EXPECT_FALSE(panel->IsRefreshPending()) << "refreshed at 1350, 250 ms after 1100";
}

TEST_F(FiFoPanels, ARefusedRefreshStaysPending)
{
    RCPtr<LFiFoTextPanel> panel = MakePanel(95);
    panel->AppendLine(u"a");
    bool nested = false;
    HRESULT nestedResult = S_OK;
    // A row's text change that asks for a refresh again, as a listener might.
    class Reentry : public LNotificationClient
    {
    public:
        Reentry(LFiFoTextPanel& panel, bool& nested, HRESULT& result) : mPanel(panel), mNested(nested), mResult(result) {}
        void ReceiveNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) override
        {
            if (mNested)
                return;
            mNested = true;
            mResult = mPanel.RefreshRows();
        }

    private:
        LFiFoTextPanel& mPanel;
        bool& mNested;
        HRESULT& mResult;
    };
    const RCPtr<Reentry> reentry(new Reentry(*panel, nested, nestedResult));
    // The single line goes into the top row, the last element of the pool, so that is the row
    // whose text changes during the refresh.
    reentry->RegisterWithDistributor(NotificationDistributorRCPtr(panel->GetRows().back().Get()), NID_TEXTBOX_TEXT_CHANGE, 0);
    Tick(*panel, 5000);
    EXPECT_TRUE(nested);
    EXPECT_EQ(nestedResult, S_FALSE);
    EXPECT_TRUE(panel->IsRefreshPending()) << "the refused refresh waits for the next tick";
    reentry->UnregisterFromAll();
    Tick(*panel, 5001);
    EXPECT_FALSE(panel->IsRefreshPending());
}

TEST_F(FiFoPanels, DraggingBelowTheRowsScrollsALinePerTenthOfASecond)
{
    RCPtr<LFiFoTextPanel> panel = MakePanel(95);
    // The ring has wrapped: the oldest line shown does not sit at ring index 0.
    panel->SetCapacity(16);
    for (int i = 0; i < 20; ++i)
        panel->AppendLine(WideString::FromInt(i, 0));
    ASSERT_NE(panel->RingIndex(0), 0u);
    kit.mShell.mMilliseconds = 1000;
    panel->RefreshRows();
    // The first refresh followed the end of the log. Going back to offset 0 leaves room to scroll
    // down and puts the oldest line kept, 4 of 0 to 19, in the top row.
    panel->SetScrollOffset(PointD(0, 0));
    panel->RefreshRows();
    ASSERT_EQ(Shown(*panel).front(), "4");
    MoveTo(PointL{15, 15});
    Press(PointL{15, 15});
    MoveTo(PointL{15, 55});
    kit.mShell.mMilliseconds = 1000;
    // The panel ends at 105 in the window, so 150 is below it and starts the drag scrolling at
    // 1000.
    MoveTo(PointL{15, 150});
    Tick(*panel, 1100);
    EXPECT_EQ(panel->GetScrollOffset().y, 0) << "not before 100 ms";
    // A step needs more than 100 ms, so 1101 is the first that scrolls. The next wait counts from
    // there, and 1202 is again 101 later. Each step moves the offset by one row.
    Tick(*panel, 1101);
    EXPECT_EQ(panel->GetScrollOffset().y, RowHeight);
    Tick(*panel, 1202);
    EXPECT_EQ(panel->GetScrollOffset().y, 2 * RowHeight);
    Release(PointL{15, 150});
    Tick(*panel, 1400);
    EXPECT_EQ(panel->GetScrollOffset().y, 2 * RowHeight) << "the release stops it";
}
} // namespace
} // namespace QV
