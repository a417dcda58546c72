/*
 * Draws a focused text box with a selection and a caret through the GDI renderer, then checks
 * single pixels and the whole surface against a stored golden image. The fixture lends its
 * renderer to the shell and lays a paper-coloured sheet over the 128 by 32 viewport; Paint then
 * brings the control tree onto the surface. Text, focus and selection have to be set before Paint,
 * and pixels read after it.
 */
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControlsTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/TextBox.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GdiRendererTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GoldenImageTestSupport.h"

#include <vector>

namespace QV
{
namespace
{
using namespace Testing;

const LColor TextBoxPaper(0.93f, 0.93f, 0.9f, 1);
const LColor Field(0.98f, 0.98f, 0.96f, 1);
const LColor Selection(0.55f, 0.7f, 0.95f, 1);
const LColor Frame(0.3f, 0.35f, 0.45f, 1);
const LColor TextBoxInk(0.1f, 0.1f, 0.15f, 1);
constexpr LONG Inset = 2;
// Room between the frame and the text.
constexpr LONG Margin = 4;

// Relative 1 stands for the far edge and the negative absolute part steps back from it, so the
// text keeps Margin on all four sides: a box of 120 by 24 leaves 112 by 16.
ConstRCPtr<LLookTextDescriptor> InsetTextArea()
{
    LookTextPlacement placement;
    placement.leftAbsolute = Margin;
    placement.topAbsolute = Margin;
    placement.rightRelative = 1;
    placement.rightAbsolute = -Margin;
    placement.bottomRelative = 1;
    placement.bottomAbsolute = -Margin;
    return ConstRCPtr<LLookTextDescriptor>(
        new LLookTextDescriptor(placement, SolidPart(TextBoxInk), nullptr));
}

std::vector<RCPtr<LLookDescriptor>> BoxLooks()
{
    std::vector<RCPtr<LLookDescriptor>> looks;
    for (LONG look = 0; look < 14; ++look)
    {
        // The position in the list is the look number. The two selected looks are laid over the
        // field, so they get no inset and a transparent frame and show nothing but the selection
        // colour.
        const bool overlay = look == LTextBox::SelectedFocusedLook || look == LTextBox::SelectedFocusedHoverLook;
        looks.push_back(SolidLookEntry(overlay ? Selection : Field, InsetTextArea(), overlay ? 0 : Inset,
                                       overlay ? LColor(0, 0, 0, 0) : Frame));
    }
    return looks;
}

class TextBoxGolden : public GdiRendererFixture, public FrameworkWindow
{
protected:
    TextBoxGolden() : GdiRendererFixture(128, 32), FrameworkWindow(200, 200)
    {
        kit.mShell.mMainRenderer = mRenderer.Get();
        sheet = Make({.name = u"sheet"}, {.width = static_cast<double>(mViewport.width),
                                          .height = static_cast<double>(mViewport.height),
                                          .lookEntries = {SolidLookEntry(TextBoxPaper)}});
    }
    // The body runs while both base classes still exist, so the shell lets go of the renderer
    // before the renderer is torn down.
    ~TextBoxGolden() override { kit.mShell.mMainRenderer = nullptr; }

    void Paint()
    {
        StartWhole();
        RectList dirty;
        dirty.AddRect(mViewport.x, mViewport.y, mViewport.x + mViewport.width, mViewport.y + mViewport.height);
        PaintTree(*top, RCPtr<LRenderer>(mRenderer.Get()), dirty);
        Finish();
    }

    RCPtr<LControl> sheet;
};

TEST_F(TextBoxGolden, AFocusedBoxWithASelectionAndACaret)
{
    RCPtr<LTextBox> box = Make<LTextBox>(
        {.name = u"box", .className = u"Framework.TextBox", .font = FontRequest(u"DejaVu Sans", 9, 0)},
        {.x = 4, .y = 4, .width = 120, .height = 24, .lookEntries = BoxLooks()}, sheet);
    ASSERT_TRUE(box);
    box->SetText(u"hello world");
    box->SetFocus(true);
    ASSERT_TRUE(box->HasFocus());
    box->SetCaretPosition(6, false);
    // Anchor 6 and end 11 take in characters 6 to 10, the word "world", which gives the length of
    // 5.
    box->ExtendSelectionTo(11);
    ASSERT_EQ(box->GetSelectionStart(), 6);
    ASSERT_EQ(box->GetSelectionLength(), 5);
    Paint();

    const RectF caret = box->GetCaretRect();
    EXPECT_EQ(caret.y, Margin);
    // The caret's rectangle counts from the corner of the box and already contains Margin, so only
    // the box's own offset of 4 is added.
    const LONG caretX = 4 + static_cast<LONG>(caret.x);
    const LONG caretY = 4 + static_cast<LONG>(caret.y + caret.height / 2);
    EXPECT_EQ(SurfacePixel(caretX, caretY) & 0x00FFFFFF, 0u) << "a black caret over the light field";
    const RectF first = box->GetCharRect(6);
    // A character's rectangle counts from the text area instead, so both the box's offset and
    // Margin are added.
    const LONG selectionX = 4 + Margin + SaturatedRound(first.x);
    EXPECT_EQ(SurfacePixel(selectionX, 4 + Margin), Selection.ToPacked())
        << "the overlay starts at the first selected character";
    EXPECT_EQ(SurfacePixel(selectionX - 1, 4 + Margin), Field.ToPacked())
        << "the unselected text keeps the field";
    ExpectMatchesGolden(Surface(), "text_box_focused_selection", AntialiasedPixels);
}
} // namespace
} // namespace QV
