/*
 * Checks what a drawable part answers for the colour at a point and what it sends to the renderer.
 * Most parts are built directly, without a description, over a numbered bitmap whose colours
 * identify the source pixel, so an expected colour proves the mapping from drawn point to image.
 * The drawing tests use a renderer that logs its calls and compare only the logged draw and fill
 * lines. Parts with a missing image or a gradient go through the bitmap service double, which must
 * exist before the part is made.
 */
#include "Device/ZEDidivuriv/ControlBase/SkinTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPart.h"
#include "Device/ZEDidivuriv/Renderer/RecordingRendererTestSupport.h"

#include <gtest/gtest.h>

namespace QV
{
namespace
{
using Testing::PixelBitmap;

constexpr ULONG NoPixel = LVisualPart::NoPixel;

ULONG At(LONG x, LONG y)
{
    return PixelBitmap::Numbered(x, y);
}

// A part over a numbered image: every pixel tells where it came from.
RCPtr<LVisualPart> ImagePart(LONG mode, LONG width = 10, LONG height = 10)
{
    return RCPtr<LVisualPart>(new LVisualPart(u"p", PixelBitmap::Numbered(u"p.png", width, height), mode, nullptr,
                                              {width, height}, 1, nullptr));
}

ConstRCPtr<LColorizer> Solid(const LColor& color)
{
    return LColorizer::CreateAnonymous(LColorizer::Solid, color, LColor(), 0, 0, 0, 0);
}

TEST(VisualParts, ColourAtAPointFollowsTheResizeMode)
{
    // The image is 10 x 10. At natural size the point is rounded, 2.4 and 3.5 giving 2 and 4.
    // Stretched to 20, 19.5 maps to 9.75 and answers column 9, not 10. Tiling takes remainders: 25
    // and 12 give 5 and 2. Centred in 20 the margin is (20 - 10) / 2 = 5, so 2 misses and 5 is
    // pixel 0. Fit into 30 x 10 keeps scale 1 with a side margin of 10, so x 12 gives 2.
    const struct
    {
        const char* what;
        LONG mode;
        float x, y, width, height;
        ULONG expected;
    } cases[] = {
        {"natural size, rounded point", 0, 2.4f, 3.5f, 10, 10, At(2, 4)},
        {"natural size, outside", 0, 10, 3, 10, 10, NoPixel},
        {"stretched twice", 0, 19.5f, 0, 20, 20, At(9, 0)},
        {"stretched, outside the drawn size", 0, 20, 0, 20, 20, NoPixel},
        {"tiled", 1, 25, 12, 30, 30, At(5, 2)},
        {"centred, in the margin", 2, 2, 2, 20, 20, NoPixel},
        {"centred, first pixel", 2, 5, 5, 20, 20, At(0, 0)},
        {"fit into a wide area", 3, 12, 4, 30, 10, At(2, 4)},
        {"fit into a tall area, letterboxed", 3, 4, 12, 10, 30, At(4, 2)},
        {"fit, same proportions", 3, 19.5f, 19.5f, 20, 20, At(9, 9)},
    };
    for (const auto& c : cases)
    {
        const RCPtr<LVisualPart> part = ImagePart(c.mode);
        EXPECT_EQ(part->GetColorAtPoint(c.x, c.y, c.width, c.height), c.expected) << c.what;
    }
}

TEST(VisualParts, AShrunkPartAnswersTheFirstOpaquePixelOfItsBlockColumnByColumn)
{
    const RCPtr<PixelBitmap> bitmap = PixelBitmap::Numbered(u"p.png", 10, 10);
    // The test keeps its own pointer to the bitmap and changes pixels after the part is built, so
    // the part has to read the bitmap at each question and not a copy taken earlier.
    const RCPtr<LVisualPart> part(new LVisualPart(u"p", bitmap, 0, nullptr, {10, 10}, 1, nullptr));
    // Drawn at 5 x 5, one point covers a 2 x 2 block. The second case fixes the order: with only
    // (0, 0) clear, going down the column answers (0, 1), where going along the row would answer
    // (1, 0).
    const struct
    {
        int clearCount;
        ULONG expected;
    } cases[] = {
        {0, At(0, 0)}, {1, At(0, 1)}, {2, At(1, 0)}, {3, At(1, 1)},
    };
    // Reading order of the 2 x 2 block: (0, 0), (0, 1), (1, 0), (1, 1).
    const PointL order[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (const auto& c : cases)
    {
        // A cleared pixel keeps colour bits and has only its alpha at 0, so a check for a zero
        // value instead of zero alpha would fail here. All four pixels are rewritten, so no case
        // depends on the last.
        for (int i = 0; i < 4; ++i)
            bitmap->Set(order[i].x, order[i].y, i < c.clearCount ? 0x00123456 : At(order[i].x, order[i].y));
        EXPECT_EQ(part->GetColorAtPoint(0.0f, 0.0f, 5.0f, 5.0f), c.expected) << c.clearCount;
    }
    for (int i = 0; i < 4; ++i)
        bitmap->Set(order[i].x, order[i].y, 0x00123456);
    EXPECT_EQ(part->GetColorAtPoint(0.0f, 0.0f, 5.0f, 5.0f) >> 24, 0u) << "a clear block answers alpha 0";
}

TEST(VisualParts, ATiledPartOfNoSizeHasNoPixel)
{
    // Tiling takes the remainder by the part's size, which has no meaning for a size of 0, so such
    // a part must answer before dividing.
    const RCPtr<LVisualPart> part(new LVisualPart(u"p", nullptr, 1, Solid(LColor(1, 0, 0, 1)), {0, 0}, 1, nullptr));
    EXPECT_EQ(part->GetColorAtPoint(3.0f, 4.0f, 30.0f, 30.0f), NoPixel);
}

TEST(VisualParts, ASolidColourPartAnswersItsColourWithTheModifiedAlpha)
{
    const RCPtr<LVisualPart> half(new LVisualPart(u"p", nullptr, 0, Solid(LColor(1, 0, 0, 1)), {4, 4}, 0.5f, nullptr));
    // The answer is laid out as alpha, red, green, blue: 0.5 * 255 = 127.5 is rounded up to 0x80.
    // The LONG casts select the overload that takes no drawn size.
    EXPECT_EQ(half->GetColorAtPoint(LONG(1), LONG(1)), 0x80FF0000u);
    const RCPtr<LVisualPart> clear(new LVisualPart(u"p", nullptr, 0, Solid(LColor(1, 0, 0, 1)), {4, 4}, 0.0f, nullptr));
    // Only the alpha byte is compared, which leaves the colour bits of a fully clear answer open.
    EXPECT_EQ(clear->GetColorAtPoint(8.0f, 8.0f, 10.0f, 10.0f) >> 24, 0u);
}

// Brackets each drawing test with one started and finished render pass of 100 x 100. The context
// has to be filled in before RenderStart can use it, and the destructor finishes the same context.
class VisualPartDrawing : public ::testing::Test
{
protected:
    VisualPartDrawing()
    {
        renderer->InitRenderContextInfo(RectL{0, 0, 100, 100}, nullptr, false, context);
        renderer->RenderStart(context);
    }
    ~VisualPartDrawing() override { renderer->RenderFinish(context); }

    std::vector<std::string> Drawn() const
    {
        std::vector<std::string> calls;
        // Keeps the order of the calls and cuts each line at its first " |"; a line without that
        // mark is kept whole, since substr accepts npos as a length.
        for (const std::string& line : renderer->mLog)
            if (line.rfind("Draw", 0) == 0 || line.rfind("Fill", 0) == 0)
                calls.push_back(line.substr(0, line.find(" |")));
        return calls;
    }

    // Declared before the context, so the renderer is destroyed after it.
    RCPtr<Testing::LRecordingRenderer> renderer{new Testing::LRecordingRenderer};
    RCPtr<LRenderContextInfo> context;
};

TEST_F(VisualPartDrawing, ABitmapIsHandedToTheRendererWithItsModeAtTheRoundedSize)
{
    // 29.5 rounds to 30 and 10.4 to 10, and the part's mode is passed on as the type, leaving the
    // tiling to the renderer.
    ImagePart(1)->Draw(*renderer, 29.5f, 10.4f);
    EXPECT_EQ(Drawn(), std::vector<std::string>{"DrawBitmap p.png (0,0,30,10) type 1"});
}

TEST_F(VisualPartDrawing, AColourPartFillsTheAreaOrInModeTwoItsCentredNaturalRectangle)
{
    const ConstRCPtr<LColorizer> red = Solid(LColor(1, 0, 0, 1));
    RCPtr<LVisualPart>(new LVisualPart(u"p", nullptr, 0, red, {4, 6}, 1, nullptr))->Draw(*renderer, 20, 20);
    // Centred, the natural 4 x 6 is kept: (21 - 4) / 2 = 8.5 is cut to 8, and (20 - 6) / 2 = 7.
    RCPtr<LVisualPart>(new LVisualPart(u"p", nullptr, 2, red, {4, 6}, 1, nullptr))->Draw(*renderer, 21, 20);
    EXPECT_EQ(Drawn(), (std::vector<std::string>{"FillRect (0,0,20,20) #ffff0000 blend",
                                                 "FillRect (8,7,4,6) #ffff0000 blend"}));
}

TEST_F(VisualPartDrawing, AColourPartWithAlphaZeroDrawsNothing)
{
    // The colour's own alpha is 0.5, but the modifier multiplies it to 0, and then no fill is sent
    // at all.
    RCPtr<LVisualPart>(new LVisualPart(u"p", nullptr, 0, Solid(LColor(1, 0, 0, 0.5f)), {4, 4}, 0, nullptr))
        ->Draw(*renderer, 20, 20);
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(VisualPartDrawing, APartWhoseImageIsMissingDrawsNothingAndHasNoPixels)
{
    Testing::PartBitmapServiceDouble service;
    const ConstRCPtr<LVisualPartDescriptor> description = LVisualPartDescriptor::CreateFromImage(
        ImageRef{u"gone.png", 0, 0, 8, 8}, 0, nullptr, 1, ImageRef());
    const ConstRCPtr<LVisualPart> part = description->GetVisualPart();
    ASSERT_TRUE(part);
    // Painting twice shows that a failed load also leaves later paints quiet and returning 0
    // rather than an error.
    for (int paint = 0; paint < 2; ++paint)
        EXPECT_EQ(part->Draw(*renderer, 8, 8), 0);
    EXPECT_TRUE(Drawn().empty());
    EXPECT_EQ(part->GetColorAtPoint(LONG(2), LONG(2)), NoPixel);
}

TEST(VisualParts, AColourPartWithAGradientOrAMaskIsColorizedIntoABitmap)
{
    Testing::PartBitmapServiceDouble service;
    const ConstRCPtr<LColorizer> gradient =
        LColorizer::CreateAnonymous(LColorizer::LinearGradient, LColor(1, 0, 0, 1), LColor(0, 0, 1, 1), 0, 0, 1, 1);
    const RCPtr<LVisualPart> part(new LVisualPart(u"p", nullptr, 0, gradient, {6, 3}, 1, nullptr));
    ASSERT_TRUE(part->GetBitmap());
    EXPECT_EQ(part->GetBitmap()->GetSize(), (SizeT<LONG>{6, 3}));
    const RCPtr<LVisualPart> plain(new LVisualPart(u"p", nullptr, 0, Solid(LColor(1, 0, 0, 1)), {6, 3}, 1, nullptr));
    EXPECT_FALSE(plain->GetBitmap()) << "a solid colour alone stays a plain colour part";
    // The gradient part accounts for the single colorizing; the plain one added none.
    EXPECT_EQ(service.mColorizings, 1);
}
} // namespace
} // namespace QV
