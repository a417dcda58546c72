/*
 * Checks how a look turns its description into rectangles, drawing calls, colours and sizes. The
 * fixture makes a look from coloured parts through an anonymous base look and a look-list entry,
 * then draws it on a renderer that writes each call to a log. Layout tests read the rectangles,
 * drawing tests compare the log's calls and clips, and the last ones ask for colours and for the
 * size a text needs. Drawing must also leave the renderer's state stack as it found it, which
 * several tests check at the end.
 */
#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/Look.h"
#include "Device/ZEDidivuriv/ControlBase/SkinTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/RecordingRendererTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace QV
{
namespace
{
using Parts = std::vector<ConstRCPtr<LDockedPart>>;

const LColor KnobRed(1, 0, 0, 1);
const LColor Green(0, 1, 0, 1);

// The flags tie the part to edges of the look: 1 left, 2 top, 4 right, 8 bottom. The offsets come
// after the flags and default to 0, so Docked(1 | 2) puts a part in the upper left corner.
DockedPartPlacement Docked(LONG flags, LONG left = 0, LONG top = 0, LONG right = 0, LONG bottom = 0)
{
    DockedPartPlacement placement;
    placement.edgeFlags = flags;
    placement.left = left;
    placement.top = top;
    placement.right = right;
    placement.bottom = bottom;
    return placement;
}

// Looks over colour parts, drawn on a recording renderer that also measures their label texts.
class Looks : public ::testing::Test
{
protected:
    Looks()
    {
        // The shell's main renderer is the recording one, so label texts are measured by the same
        // object that logs the drawing.
        shell.mMainRenderer = renderer.Get();
        renderer->mBoldAdvance = 20;
        renderer->InitRenderContextInfo(RectL{0, 0, 200, 200}, nullptr, false, context);
        // Opens the rendering that the destructor finishes, so the tests can draw without starting
        // it themselves.
        renderer->RenderStart(context);
    }
    ~Looks() override { renderer->RenderFinish(context); }

    ConstRCPtr<LVisualPartDescriptor> ColourPart(const char16_t* name, const LColor& color, LONG width, LONG height,
                                                 LONG mode = 0)
    {
        return LVisualPartDescriptor::CreateNamedFromColorizer(
            name, LColorizer::CreateAnonymous(LColorizer::Solid, color, LColor(), 0, 0, 0, 0), {width, height}, mode,
            1, ImageRef());
    }

    ConstRCPtr<LDockedPart> ClientArea(LONG left = 0, LONG top = 0, LONG right = 0, LONG bottom = 0)
    {
        return LDockedPart::Create(face, Docked(0, left, top, right, bottom));
    }

    RCPtr<LLook> MakeLook(const ConstRCPtr<LDockedPart>& client, const Parts& docked,
                          const ConstRCPtr<LLookTextDescriptor>& text = nullptr)
    {
        // Without docked parts the list is null, not the empty list. The look is then described as
        // having no list.
        const ConstRCPtr<LNonClientList> list = docked.empty() ? ConstRCPtr<LNonClientList>() : InternNonClientList(docked);
        // The base look is anonymous, so tests that ask for the same values need no names of their
        // own.
        const ConstRCPtr<LLookDescriptorBase> base = CreateLookDescriptorBase(client, list, text);
        return LLook::Create(LLookDescriptor::CreateForLook(base), false);
    }

    ConstRCPtr<LLookTextDescriptor> TextBox(const ConstRCPtr<LVisualPartDescriptor>& ink)
    {
        LookTextPlacement placement;
        // The box runs from (4,2) to 4 left of the look's right edge and down to its bottom edge.
        // In a look of 100 by 30 that is 92 by 28.
        placement.leftAbsolute = 4;
        placement.topAbsolute = 2;
        placement.rightRelative = 1;
        placement.rightAbsolute = -4;
        placement.bottomRelative = 1;
        return ConstRCPtr<LLookTextDescriptor>(new LLookTextDescriptor(placement, ink, nullptr));
    }

    // The calls of the log without the state, those beginning with one of the prefixes.
    std::vector<std::string> Calls(std::initializer_list<const char*> prefixes) const
    {
        // A call counts when the prefix stands at the very start of its line, and the text from
        // the bar on is cut off. The order of the log is kept, so the results can be compared as a
        // sequence.
        std::vector<std::string> found;
        for (const std::string& line : renderer->mLog)
            for (const char* prefix : prefixes)
                if (line.rfind(prefix, 0) == 0)
                    found.push_back(line.substr(0, line.find(" |")));
        return found;
    }

    void ExpectBalanced() const
    {
        // As many pops as clips must be logged, and no saved state may be left. The second check
        // fits only tests that push nothing themselves.
        EXPECT_EQ(renderer->Calls("PushClip").size(), renderer->Calls("PopState").size());
        EXPECT_EQ(context->saved.size(), 0u);
    }

    static RectList Region(std::initializer_list<RectL> rects)
    {
        RectList region;
        // AddRect takes the right and bottom edges, while RectL holds a width and height, so the
        // far edges are worked out here.
        for (const RectL& r : rects)
            region.AddRect(r.x, r.y, r.x + r.width, r.y + r.height);
        return region;
    }

    Testing::PartBitmapServiceDouble service;
    Testing::ApplicationShellDouble shell;
    RCPtr<Testing::LRecordingRenderer> renderer{new Testing::LRecordingRenderer};
    RCPtr<LRenderContextInfo> context;
    // The sizes matter to the expected numbers: the client part is 8 by 8 and green, the docked
    // knob 10 by 6 and red.
    ConstRCPtr<LVisualPartDescriptor> face = ColourPart(u"face", Green, 8, 8);
    ConstRCPtr<LVisualPartDescriptor> knob = ColourPart(u"knob", KnobRed, 10, 6);
};

TEST_F(Looks, SetSizeLaysOutTheClientAreaAndTheDockedParts)
{
    // Centred, the knob starts at (100 - 10) / 2 = 45 and (50 - 6) / 2 = 22. Stretched at scale 2,
    // its left is 3 * 2 = 6, its right 100 - 4 * 2 = 92 and so its width 86, while its height is 6
    // * 2 = 12. Docked right and bottom, it starts at 100 - 10 - 1 = 89 and 50 - 6 - 2 = 42. In a
    // look of no size, centring gives -5 and -3, and the client area shrinks to nothing.
    const struct
    {
        const char* what;
        DockedPartPlacement placement;
        LONG clientLeft, clientRight;
        float scale;
        LONG width, height;
        RectL client, part;
    } cases[] = {
        {"a part without edge flags is centred", Docked(0), 0, 0, 1, 100, 50, {0, 0, 100, 50}, {45, 22, 10, 6}},
        {"left and right stretch between the scaled offsets", Docked(1 | 2 | 4, 3, 2, -4), 2, -2, 2, 100, 50,
         {4, 0, 92, 50}, {6, 4, 86, 12}},
        {"right and bottom dock to the far edges", Docked(4 | 8, 0, 0, -1, -2), 0, 0, 1, 100, 50, {0, 0, 100, 50},
         {89, 42, 10, 6}},
        {"a client offset beyond the look is clamped", Docked(0), 120, 0, 1, 100, 50, {100, 0, 0, 50},
         {45, 22, 10, 6}},
        {"a look of no size", Docked(0), 1, -1, 1, 0, 0, {0, 0, 0, 0}, {-5, -3, 10, 6}},
    };
    for (const auto& c : cases)
    {
        const RCPtr<LLook> look = MakeLook(ClientArea(c.clientLeft, 0, c.clientRight, 0),
                                           {LDockedPart::Create(knob, c.placement)});
        look->SetScale(c.scale);
        // Lays the look out at another size first, so that the next call is a real change in each
        // case, even the one of 0 by 0.
        look->SetSize(1, 1);
        EXPECT_TRUE(look->SetSize(c.width, c.height));
        EXPECT_EQ(look->GetClientRect(), c.client) << c.what;
        ASSERT_EQ(look->GetPartRects().size(), 1u);
        EXPECT_EQ(look->GetPartRects()[0], c.part) << c.what;
    }
}

TEST_F(Looks, TheCurrentSizeAndScaleChangeNothing)
{
    const RCPtr<LLook> look = MakeLook(ClientArea(1, 1, -1, -1), {});
    look->SetSize(40, 20);
    // Offsets of 1 on each side leave 40 - 2 = 38 by 20 - 2 = 18.
    EXPECT_EQ(look->GetClientRect(), (RectL{1, 1, 38, 18}));
    // The look starts at scale 1, so this call changes nothing and returns 1. A real change
    // returns 0, and the offsets then double to give 36 by 16.
    EXPECT_EQ(look->SetScale(1.0f), 1);
    EXPECT_EQ(look->SetScale(2.0f), 0);
    EXPECT_EQ(look->GetClientRect(), (RectL{2, 2, 36, 16})) << "a new scale lays out again";
    EXPECT_TRUE(look->SetSize(40, 20));
}

TEST_F(Looks, TheNoneTextPlacementAndTheEmptyListOverrideTheBase)
{
    const ConstRCPtr<LLookDescriptorBase> base = CreateLookDescriptorBase(
        ClientArea(), InternNonClientList({LDockedPart::Create(knob, Docked(0))}), TextBox(knob));
    // This entry has no overrides yet, so the first look shows the base's label placement and its
    // one docked part.
    const RCPtr<LLookDescriptor> entry = LLookDescriptor::CreateForLook(base);
    const RCPtr<LLook> full = LLook::Create(entry, false);
    EXPECT_TRUE(full->GetLabelText());
    EXPECT_EQ(full->GetParts().size(), 1u);

    // Null would mean taking the base's member, so leaving one out needs a value of its own. The
    // entry is changed before the second look is created from it.
    entry->textPlacement = LLookTextDescriptor::GetNone();
    entry->nonClientList = LNonClientList::GetEmpty();
    const RCPtr<LLook> bare = LLook::Create(entry, false);
    bare->SetSize(50, 20);
    EXPECT_FALSE(bare->GetLabelText());
    EXPECT_TRUE(bare->GetParts().empty());
    const RectList update = Region({{0, 0, 50, 20}});
    // Without a label the call returns 1, while drawing no parts still returns 0. Neither pushes a
    // clip.
    EXPECT_EQ(bare->DrawLabelText(renderer, update, PointD()), 1);
    EXPECT_EQ(bare->Draw(renderer, update), 0);
    EXPECT_TRUE(renderer->Calls("PushClip").empty());
}

TEST_F(Looks, EachPartIsDrawnOncePerOverlappingUpdateRectangleInsideBalancedClips)
{
    const RCPtr<LLook> look = MakeLook(ClientArea(), {LDockedPart::Create(knob, Docked(1 | 2, 0, 0))});
    look->SetSize(100, 50);
    // The control has moved the origin to the look.
    renderer->PushState();
    renderer->PushOffset(PointD(10, 20));
    // These rectangles are in the control's coordinates. Less the origin (10,20), the first two
    // become (0,0,5,50) and (5,0,30,3), which cut the knob at (0,0,10,6) to (0,0,5,6) and
    // (5,0,5,3). The third misses it.
    const RectList update = Region({{10, 20, 5, 50}, {15, 20, 30, 3}, {100, 100, 5, 5}});
    // Drops the calls logged while setting up, so that only those of Draw are compared.
    renderer->mLog.clear();
    EXPECT_EQ(look->Draw(renderer, update), 0);
    EXPECT_EQ(Calls({"PushClip", "FillRect", "PopState"}),
              (std::vector<std::string>{"PushClip (0,0,10,6) (5,0,5,3) relative", "FillRect (0,0,10,6) #ffff0000 blend",
                                        "PopState", "PushClip (0,0,10,6) (0,0,5,6) relative",
                                        "FillRect (0,0,10,6) #ffff0000 blend", "PopState"}));
    // The two saved states are those of the test's own PushState and PushOffset.
    EXPECT_EQ(context->saved.size(), 2u) << "the look popped what it pushed";
    EXPECT_NE(renderer->Calls("FillRect")[0].find("t=(10,20)"), std::string::npos) << renderer->Calls("FillRect")[0];
}

TEST_F(Looks, ADrawAreaRestrictsDrawingToItsRectangles)
{
    const RCPtr<LLook> look = MakeLook(ClientArea(), {});
    look->SetSize(100, 50);
    // The first update rectangle ends at 50 and does not meet this area. The second meets it from
    // 60 to 100, so one clip of 40 by 50 remains. The fill still covers the full client rectangle
    // and relies on the clip.
    look->GetDrawArea().AddRect(60, 0, 100, 50);
    const RectList update = Region({{0, 0, 50, 50}, {50, 0, 50, 50}});
    look->DrawClient(renderer, update);
    ExpectBalanced();
    EXPECT_EQ(Calls({"PushClip", "FillRect"}),
              (std::vector<std::string>{"PushClip (0,0,100,50) (60,0,40,50) relative",
                                        "FillRect (0,0,100,50) #ff00ff00 blend"}));
}

TEST_F(Looks, LabelRunsArePlacedInTheTextBoxInTheirColours)
{
    const RCPtr<LLook> look = MakeLook(ClientArea(), {}, TextBox(knob));
    look->SetSize(100, 30);
    const ConstRCPtr<LFont> font = LFont::GetFont(u"Sans", 10, 0);
    look->SetLabelFont(font);
    // The escape sequence turns on bold, so the label splits into a plain run a and a bold run b
    // with font style 1.
    look->SetLabelText(u"a\x1b[1mb");
    EXPECT_EQ(look->GetTextOrigin(), (PointL{4, 2}));
    const RectList update = Region({{0, 0, 100, 30}});
    EXPECT_EQ(look->DrawLabelText(renderer, update, PointD(0, 0)), 0);
    // The point is taken away from where the runs are drawn: b moves from (10,0) to (10 - 2, 0 +
    // 1) = (8,1).
    EXPECT_EQ(look->DrawLabelText(renderer, update, PointD(2, -1)), 0);
    ExpectBalanced();
    const std::vector<std::string> texts = renderer->Calls("DrawText");
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0].substr(0, texts[0].find(" |")), "DrawText \"a\" [Sans 10 0] at (0,0) #ffff0000");
    EXPECT_EQ(texts[1].substr(0, texts[1].find(" |")), "DrawText \"b\" [Sans 10 1] at (10,0) #ffff0000");
    EXPECT_EQ(texts[3].substr(0, texts[3].find(" |")), "DrawText \"b\" [Sans 10 1] at (8,1) #ffff0000");
    // The origin moves to the box's corner and the clip has the box's size, so the runs' positions
    // count from the box.
    EXPECT_NE(texts[0].find("t=(4,2) clip=(0,0,92,28)"), std::string::npos) << texts[0];
}

// A limit on the text's left edge moves the label's box and where its runs are drawn; a limit left
// of the placement, or none, leaves both where the placement puts them.
TEST_F(Looks, ALeftLimitMovesTheLabelsBoxRightOfIt)
{
    // The box starts at 4 and ends at 96. Limits of 0 and 3 lie left of it and change nothing, 18
    // leaves a width of 96 - 18 = 78, and 120 lies past the end, so the width stops at 0 and does
    // not turn negative.
    const struct
    {
        LONG limit;
        RectF box;
    } cases[] = {
        {0, {4, 2, 92, 28}},
        {3, {4, 2, 92, 28}},
        {18, {18, 2, 78, 28}},
        {120, {120, 2, 0, 28}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.limit);
        const RCPtr<LLook> look = MakeLook(ClientArea(), {}, TextBox(knob));
        look->SetSize(100, 30);
        look->SetLabelFont(LFont::GetFont(u"Sans", 10, 0));
        look->SetLabelText(u"a");
        // Set after the text and without a new SetSize, so the origin checked below must follow
        // from this call alone.
        look->SetTextLeftLimit(c.limit);
        const RectF box = look->GetTextRect(100, 30);
        EXPECT_EQ(box.x, c.box.x);
        EXPECT_EQ(box.width, c.box.width);
        EXPECT_EQ(look->GetTextOrigin().x, static_cast<LONG>(c.box.x)) << "the label follows at once";
    }
}

TEST_F(Looks, ABitmapTextForegroundDrawsNothingAndKeepsTheStackBalanced)
{
    service.Add(u"ink.png", Testing::PixelBitmap::Numbered(u"ink.png", 4, 4));
    // The text's foreground is an image here and not a colour, so there is no single colour to
    // draw the runs in.
    const ConstRCPtr<LVisualPartDescriptor> ink =
        LVisualPartDescriptor::CreateFromImage(ImageRef{u"ink.png", 0, 0, 4, 4}, 0, nullptr, 1, ImageRef());
    const RCPtr<LLook> look = MakeLook(ClientArea(), {}, TextBox(ink));
    look->SetSize(100, 30);
    const ConstRCPtr<LFont> font = LFont::GetFont(u"Sans", 10, 0);
    look->SetLabelFont(font);
    look->SetLabelText(u"text");
    // The call still returns 0, unlike a look without a label, though no text is logged.
    EXPECT_EQ(look->DrawLabelText(renderer, Region({{0, 0, 100, 30}}), PointD()), 0);
    EXPECT_TRUE(renderer->Calls("DrawText").empty());
    ExpectBalanced();
}

// A client image whose drawing fails, as a broken renderer or image would.
class ThrowingPart : public LVisualPart
{
public:
    ThrowingPart() : LVisualPart(u"broken", nullptr, 0, nullptr, {4, 4}, 1, nullptr) {}
    // Throws from inside the look's drawing, when the look may already have pushed its clip.
    int Draw(LRenderer&, float, float) const override { throw std::runtime_error("broken"); }
};

TEST_F(Looks, AStepThatThrowsLeavesNoPushBehind)
{
    const RCPtr<LLook> look = MakeLook(ClientArea(), {});
    look->SetSize(20, 20);
    look->SetClientImage(ConstRCPtr<LVisualPart>(new ThrowingPart), true);
    // The exception must reach the caller, and what was pushed before it must be popped on the way
    // out.
    EXPECT_THROW(look->DrawClient(renderer, Region({{0, 0, 20, 20}})), std::runtime_error);
    ExpectBalanced();
}

TEST_F(Looks, ColourAtAPointTakesTheFirstOpaquePartThenTheClient)
{
    // Has an alpha of 0 and covers the whole look, so it lies under each point asked for inside it
    // but must not hide the client area.
    const ConstRCPtr<LVisualPartDescriptor> clear = ColourPart(u"clear", LColor(0, 0, 1, 0), 100, 50);
    const RCPtr<LLook> look = MakeLook(ClientArea(0, 0, 0, -10), {LDockedPart::Create(knob, Docked(1 | 2)),
                                                                  LDockedPart::Create(clear, Docked(1 | 2, 0, 0))});
    look->SetSize(100, 50);
    EXPECT_EQ(look->GetColorAtPoint(PointL{2, 2}), 0xFFFF0000u);
    // The knob ends at 10 by 6, so this point meets only the clear part and the green client area.
    EXPECT_EQ(look->GetColorAtPoint(PointL{50, 20}), 0xFF00FF00u) << "through the clear part to the client";
    // The client area ends 10 above the bottom, at 40. The shift keeps only the alpha, which is 0
    // as in the clear part.
    EXPECT_EQ(look->GetColorAtPoint(PointL{50, 45}) >> 24, 0u) << "only the clear part is there";
    // The point lies outside the look, where there is no part at all. That answer differs from a
    // clear pixel.
    EXPECT_EQ(look->GetColorAtPoint(PointL{150, 45}), LVisualPart::NoPixel);
}

TEST_F(Looks, ATextBoxOfAbsoluteOffsetsAloneGivesAFiniteSizeForItsText)
{
    // With the relative values left alone, the box keeps its size however large the look is.
    // Dividing by its relative span of 0 would give no finite size, so the offsets must decide.
    LookTextPlacement placement;
    placement.leftAbsolute = 3;
    placement.rightAbsolute = 40;
    placement.topAbsolute = 2;
    placement.bottomAbsolute = 18;
    const RCPtr<LLook> look =
        MakeLook(ClientArea(), {}, ConstRCPtr<LLookTextDescriptor>(new LLookTextDescriptor(placement, knob, nullptr)));
    // The box is 18 - 2 = 16 high and 40 - 3 = 37 wide, just enough for the texts asked about. The
    // look must reach the box's far edges at 18 and 40, plus one.
    EXPECT_EQ(look->GetHeightForTextHeight(16), 19);
    EXPECT_EQ(look->GetWidthForTextWidth(37), 41);
}

TEST_F(Looks, SizesForTextFollowTheRelativeSpan)
{
    const RCPtr<LLook> look = MakeLook(ClientArea(), {}, TextBox(knob));
    // The box grows one for one with the look. The width is the text plus the offsets of 4 on both
    // sides, plus one, which makes 59. The height has only the top offset of 2 to add and comes to
    // 19.
    EXPECT_EQ(look->GetWidthForTextWidth(50), 50 + 4 + 4 + 1);
    EXPECT_EQ(look->GetHeightForTextHeight(16), 16 + 2 + 1);
}
} // namespace
} // namespace QV
