/*
 * Checks to the pixel where a text box puts its caret, selection and cue text, and which index a
 * point hits. The fixture installs a recording renderer whose fixed character size lets positions
 * be worked out by hand. Some tests read rectangles, look weights and draw regions back from the
 * box; those about drawing call Paint and then search the recorded calls. Time comes from the test
 * shell and is moved by the tests, so blinking needs no waiting.
 */
#include "Device/ZEDidivuriv/Controls/Framework/TextBoxTestSupport.h"

#include "Device/ZEDidivuriv/Renderer/RecordingRendererTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

// Every character is 10 pixels wide and a line 16 high on the recording renderer.
constexpr float Advance = 10;
constexpr float LineHeight = 16;

// The recorder stays between RenderStart and RenderFinish for the whole life of a test, so a box
// can be measured and painted at any point in it.
class TextBoxGeometry : public TextBoxWindow
{
protected:
    TextBoxGeometry()
    {
        kit.mShell.mMainRenderer = recorder.Get();
        recorder->InitRenderContextInfo(RectL{0, 0, 200, 200}, nullptr, false, context);
        recorder->RenderStart(context);
    }
    // Ends the frame the constructor began and detaches the renderer from the shell before the
    // recorder, a member, is released.
    ~TextBoxGeometry() override
    {
        recorder->RenderFinish(context);
        kit.mShell.mMainRenderer = nullptr;
    }

    // The log is emptied first, so the calls found afterwards belong to this painting alone. The
    // whole 200 by 200 area is marked dirty, whatever the box itself has invalidated.
    void Paint()
    {
        recorder->mLog.clear();
        RectList dirty;
        dirty.AddRect(0, 0, 200, 200);
        PaintTree(*top, RCPtr<LRenderer>(recorder.Get()), dirty);
    }

    // The bounds of a draw region as (x, y, width, height).
    static RectL Bounds(const RectList& region)
    {
        // The node holds edges, so the sizes are differences: left 10 and right 40 give a width of
        // 30.
        RectNode node;
        region.GetBounds(node);
        return RectL{node.left, node.top, node.right - node.left, node.bottom - node.top};
    }

    RCPtr<LRecordingRenderer> recorder{new LRecordingRenderer};
    RCPtr<LRenderContextInfo> context;
};

TEST_F(TextBoxGeometry, CharIndexAtPointTakesTheNearerEdgeOfTheCharacter)
{
    RCPtr<LTextBox> box = MakeBox(u"ab");
    struct Case
    {
        double x;
        LONG index;
    };
    // The switch lies at the middle of a character: 4 still gives 0 and 5 gives 1, 14 gives 1 and
    // 15 gives 2. Points beyond either end are held to 0 and to the text length, 2.
    const Case cases[] = {{-5, 0}, {0, 0}, {4, 0}, {5, 1}, {14, 1}, {15, 2}, {19, 2}, {25, 2}, {99, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(box->CharIndexAtPoint(PointD(c.x, 5)), c.index) << c.x;
}

TEST_F(TextBoxGeometry, APointLeftOfTheSecondLineGivesItsFirstIndex)
{
    // The line break counts as a character: a is 0, b 1, the break 2, c 3, d 4, and 5 is the end
    // of the text. The second line therefore starts at 3.
    RCPtr<LTextBox> box = MakeBox(u"ab\ncd", {}, {.x = 10, .y = 10, .width = 100, .height = 40, .textArea = true});
    box->SetMultiLine(true);
    // A y of 18 is 2 pixels into the second line, so a point left of the text gives that line's
    // start, not index 0.
    EXPECT_EQ(box->CharIndexAtPoint(PointD(-5, LineHeight + 2)), 3);
    EXPECT_EQ(box->CharIndexAtPoint(PointD(-5, 2)), 0);
    EXPECT_EQ(box->CharIndexAtPoint(PointD(99, LineHeight + 2)), 5);
    EXPECT_EQ(box->GetCharRect(4).x, Advance);
    EXPECT_EQ(box->GetCharRect(4).y, LineHeight);
    // Both -1 and 6 lie outside 0 to 5, so they give an empty rectangle instead of the nearest
    // character's.
    EXPECT_EQ(box->GetCharRect(-1).width, 0);
    EXPECT_EQ(box->GetCharRect(6).width, 0);
}

TEST_F(TextBoxGeometry, TheCaretIsAPixelFurtherRightOnGdiPlus)
{
    struct Case
    {
        int type;
        float x;
    };
    // A caret at index 2 stands after two characters, at 2 * 10 = 20, and at 21 on GDI+.
    const Case cases[] = {{RendererTypeGdiPlus, 2 * Advance + 1}, {RendererTypeOpenGL, 2 * Advance},
                          {RendererTypeDirect3D9, 2 * Advance}};
    RCPtr<LTextBox> box = MakeBox(u"abc");
    for (const Case& c : cases)
    {
        recorder->mType = c.type;
        // From the second case on the caret is at 2 already. Forcing the call has the rectangle
        // worked out again for the new renderer type, where the previous one could otherwise
        // remain.
        box->SetCaretPosition(2, true);
        const RectF caret = box->GetCaretRect();
        EXPECT_EQ(caret.x, c.x) << c.type;
        EXPECT_EQ(caret.y, 0);
        EXPECT_EQ(caret.width, 1);
        EXPECT_EQ(caret.height, LineHeight);
    }
}

TEST_F(TextBoxGeometry, TheCaretContrastsWithTheLookBehindIt)
{
    struct Case
    {
        LColor background;
        const char* frame;
        const char* fill;
    };
    // A light background calls for a black caret, a dark one for a white caret. The colours are
    // logged with alpha first: the frame is opaque, ff, and the fill is cc, 204 of 255 or 0.8.
    const Case cases[] = {
        {LColor(0.9f, 0.9f, 0.9f, 1), "#ff000000", "#cc000000"},
        {LColor(0.1f, 0.2f, 0.3f, 1), "#ffffffff", "#ccffffff"},
    };
    for (const Case& c : cases)
    {
        std::vector<RCPtr<LLookDescriptor>> looks;
        // Fourteen entries cover the indices 0 to 13, beyond the box's highest look, 11, so the
        // background is the same whichever look is active.
        for (int i = 0; i < 14; ++i)
            looks.push_back(SolidLookEntry(c.background, WideTextArea()));
        RCPtr<LTextBox> box =
            MakeBox(u"abc", {.tabStop = 1}, {.x = 10, .y = 10, .width = 100, .height = 20, .lookEntries = looks});
        box->SetFocus(true);
        ASSERT_TRUE(box->HasFocus());
        box->SetCaretPosition(1, false);
        Paint();
        // One character of 10 plus one pixel puts the caret at 11, giving (11,0,1,16) in the box's
        // own coordinates.
        const std::string rect = "(" + std::to_string(static_cast<int>(Advance) + 1) + ",0,1,16)";
        const std::vector<std::string> frames = recorder->Calls("FrameRect " + rect + " " + c.frame + " width 1");
        const std::vector<std::string> fills = recorder->Calls("FillRect " + rect + " " + c.fill + " blend");
        EXPECT_EQ(frames.size(), 1u) << c.frame;
        EXPECT_EQ(fills.size(), 1u) << c.fill;
        // The next round puts its box in the same place, so this one must be gone before that is
        // painted.
        box->Close();
    }
}

// Boxes are built before their window has a renderer to measure with, so the caret is measured
// again when the focus arrives; a box left before shows its caret at once on its return.
TEST_F(TextBoxGeometry, ABoxReachedByTabShowsAFullHeightCaretAfterItsText)
{
    // The x of each caret drawn in the box at (10, 40): one pixel wide and a line high.
    const auto caretsDrawn = [this] {
        std::vector<int> xs;
        for (const std::string& call : recorder->Calls("FillRect ("))
        {
            int x = -1, y = -1, width = -1, height = -1;
            // The offset (10,40) in the logged call singles out the second box. The sizes are
            // compared only after all four numbers have been read, so a line of another form is
            // skipped.
            if (call.find("t=(10,40)") != std::string::npos &&
                std::sscanf(call.c_str(), "FillRect (%d,%d,%d,%d)", &x, &y, &width, &height) == 4 && width == 1 &&
                height == static_cast<int>(LineHeight))
                xs.push_back(x);
        }
        return xs;
    };
    // In password mode the mask is what gets laid out, so the caret must be right after it as
    // well.
    for (const bool password : {false, true})
    {
        // The renderer is absent while both boxes are built and is back before the focus first
        // moves, so a caret placed without measurements has to be put right when the focus
        // arrives.
        kit.mShell.mMainRenderer = nullptr;
        RCPtr<LTextBox> first = MakeBox(u"abc", {.name = u"first", .tabStop = 1});
        RCPtr<LTextBox> help =
            MakeBox(u"ab", {.name = u"help", .tabStop = 2}, {.x = 10, .y = 40, .width = 100, .height = 20, .textArea = true});
        help->SetPasswordMode(password);
        kit.mShell.mMainRenderer = recorder.Get();
        first->SetFocus(true);
        // Shift+Tab at the end of a visit returns to the first box, so the second Tab reaches a
        // box that has been left once.
        for (const int visit : {1, 2})
        {
            SCOPED_TRACE(std::string(password ? "password" : "plain") + " visit " + std::to_string(visit));
            Key(Vk::Tab);
            ASSERT_TRUE(help->HasFocus());
            EXPECT_TRUE(help->IsCaretShown());
            Paint();
            const std::vector<int> xs = caretsDrawn();
            ASSERT_EQ(xs.size(), 1u);
            // A caret in front of the text would be at 0, or at 1 with the extra pixel, so
            // anything above 1 lies further in.
            EXPECT_GT(xs[0], 1) << "after the text, not before it";
            Key(Vk::Tab, KeyModifier::Shift);
            ASSERT_TRUE(first->HasFocus());
        }
        first->Close();
        help->Close();
    }
}

TEST_F(TextBoxGeometry, TheCaretBlinksHalfASecondShownAndThreeTenthsHidden)
{
    RCPtr<LTextBox> box = MakeBox(u"abc", {.tabStop = 1});
    // The clock is set before the focus and the caret move, so the blinking counts from 100.0.
    kit.mShell.mAppTime = 100.0;
    box->SetFocus(true);
    box->SetCaretPosition(1, false);
    ASSERT_TRUE(box->IsCaretShown());
    struct Step
    {
        double time;
        bool shown;
    };
    // Shown until 100.5, hidden until 100.8, shown until 101.3; the change happens on the boundary
    // itself. The times must rise, as each tick continues from the state the one before it left.
    const Step steps[] = {{100.49, true}, {100.5, false}, {100.79, false}, {100.8, true}, {101.29, true}, {101.3, false}};
    for (const Step& step : steps)
    {
        TickAt(*box, step.time);
        EXPECT_EQ(box->IsCaretShown(), step.shown) << step.time;
    }
    // The last step left the caret hidden, so the move has to show it. The next change is then due
    // at 102.0 + 0.5 = 102.5.
    kit.mShell.mAppTime = 102.0;
    box->SetCaretPosition(2, false);
    EXPECT_TRUE(box->IsCaretShown()) << "a move shows the caret";
    EXPECT_DOUBLE_EQ(box->GetNextBlinkTime(), 102.5);
}

TEST_F(TextBoxGeometry, TheCueTextShowsInItsOwnRegionWhileTheBoxIsEmptyAndUnfocused)
{
    RCPtr<LTextBox> box = MakeBox(WideString(), {.strings = {{u"LABEL", u"Find"}}});
    ASSERT_TRUE(box);
    EXPECT_EQ(TextOf(*box), u"") << "the label does not become the text";
    EXPECT_EQ(std::u16string(box->GetCueText().GetBuffer()), u"Find");
    RCPtr<LTextBox> other = MakeBox(WideString(), {.name = u"other"}, {.y = 40, .width = 50, .height = 20, .textArea = true});
    // Focusing another box makes sure that the first one is unfocused, without which the cue text
    // would not show.
    other->SetFocus(true);
    ASSERT_FALSE(box->HasFocus());
    // Two looks share the work: the active one is the empty box's own, while the other carries the
    // cue text at full weight, limited to its draw region.
    EXPECT_EQ(box->GetActiveLookIndex(), LTextBox::CueTextLook);
    EXPECT_EQ(box->GetLookWeight(LTextBox::CueTextTextLook), 1.0);
    const RCPtr<LLook> cue = box->GetLookAt(LTextBox::CueTextTextLook);
    ASSERT_TRUE(cue);
    EXPECT_EQ(cue->GetLabelText()->GetSource(), WideString(u"Find"));
    const RectList& region = cue->GetDrawArea();
    ASSERT_FALSE(region.IsEmpty());
    const RectL bounds = Bounds(region);
    EXPECT_EQ(bounds.x, 0);
    EXPECT_EQ(bounds.width, static_cast<LONG>(4 * Advance)) << "as wide as the cue text";
    EXPECT_EQ(bounds.height, 20);

    box->SetFocus(true);
    EXPECT_EQ(box->GetActiveLookIndex(), LTextBox::FocusedLook);
    box->SetText(u"x");
    box->SetFocus(false);
}

TEST_F(TextBoxGeometry, TheSelectionOverlayCoversTheSelectedCharacters)
{
    RCPtr<LTextBox> box = MakeBox(u"abcdef", {.tabStop = 1});
    box->SetFocus(true);
    // Characters 1 to 3, both included, are b, c and d: the overlay starts at 10 and is 30 wide.
    box->SelectRange(1, 3);
    // The selection does not replace the focused look; a second look goes on top at weight 1 and
    // is limited to the selected area by its draw region.
    EXPECT_EQ(box->GetActiveLookIndex(), LTextBox::FocusedLook);
    EXPECT_EQ(box->GetLookWeight(LTextBox::SelectedFocusedLook), 1.0);
    const RectL bounds = Bounds(box->GetLookAt(LTextBox::SelectedFocusedLook)->GetDrawArea());
    EXPECT_EQ(bounds.x, static_cast<LONG>(Advance));
    EXPECT_EQ(bounds.width, static_cast<LONG>(3 * Advance));
    box->ClearSelection();
    EXPECT_EQ(box->GetLookWeight(LTextBox::SelectedFocusedLook), 0.0);
}

TEST_F(TextBoxGeometry, ADoubleClickOrACtrlClickSelectsTheWordWithoutItsBlank)
{
    for (const bool ctrl : {false, true})
    {
        RCPtr<LTextBox> box = MakeBox(u"ab cde", {.tabStop = 1});
        // The box starts at x 10, so this is 42 inside it, 2 pixels into the d at index 4. The
        // press puts the caret there, and the word is taken from the caret.
        const PointL inSecondWord{10 + static_cast<LONG>(4.2 * Advance), 15};
        MoveTo(inSecondWord);
        Press(inSecondWord);
        Release(inSecondWord);
        EXPECT_EQ(box->GetSelectionLength(), 0) << "a plain click selects nothing";
        // Handed straight to the box, in its own coordinates. Each round sets either Ctrl or the
        // double-click flag, never both, so each is shown to be enough by itself.
        box->OnLeftClick(LMouseButtonParam::Create(MouseButton::Left, 42, 5, ctrl ? KeyModifier::Ctrl : 0, !ctrl, 0, 0)
                             .Get());
        // The word "cde" covers 3 to 5, so the caret ends behind it at 6.
        EXPECT_EQ(box->GetSelectionStart(), 3) << ctrl;
        EXPECT_EQ(box->GetSelectionLength(), 3) << ctrl;
        EXPECT_EQ(box->GetCaretPosition(), 6) << ctrl;
        box->Close();
    }
    RCPtr<LTextBox> box = MakeBox(u"ab  cde", {.tabStop = 1});
    // Index 1 lies inside "ab"; the range has to stop before the blanks at 2 and 3.
    box->SetCaretPosition(1, false);
    box->OnLeftClick(LMouseButtonParam::Create(MouseButton::Left, 5, 5, 0, true, 0, 0).Get());
    EXPECT_EQ(box->GetSelectionStart(), 0);
    EXPECT_EQ(box->GetSelectionLength(), 2) << "the blanks after the first word stay out";
}

TEST_F(TextBoxGeometry, DraggingAcrossTheTextExtendsTheSelection)
{
    RCPtr<LTextBox> box = MakeBox(u"abcdef", {.tabStop = 1});
    // 11 inside the box is just past the left edge of b, so the press sets caret and anchor to 1.
    MoveTo(PointL{10 + 11, 15});
    Press(PointL{10 + 11, 15});
    EXPECT_EQ(box->GetCaretPosition(), 1);
    // 45 is the exact middle of the e, which counts as its right edge, 5. From the anchor 1 that
    // makes four characters.
    MoveTo(PointL{10 + 45, 15});
    EXPECT_EQ(box->GetSelectionStart(), 1);
    EXPECT_EQ(box->GetSelectionLength(), 4);
    EXPECT_EQ(box->GetCaretPosition(), 5);
    Release(PointL{10 + 45, 15});
    // 21 gives index 2. The anchor 1 outlives the release, so the selection shrinks from four
    // characters to one instead of starting anew.
    Press(PointL{10 + 21, 15}, KeyModifier::Shift);
    EXPECT_EQ(box->GetSelectionStart(), 1) << "Shift+press extends from the drag's anchor";
    EXPECT_EQ(box->GetSelectionLength(), 1);
    EXPECT_EQ(box->GetCaretPosition(), 2);
    Release(PointL{10 + 21, 15});
}
} // namespace
} // namespace QV
