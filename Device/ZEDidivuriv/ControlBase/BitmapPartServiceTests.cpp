/*
 * Runs the bitmap service against a small swatch image of known pixels, from loading and cutting
 * to drawing and colorizing. The first test goes through a visual part and so covers the default
 * service as well; the others call the service directly. Drawing is checked by the log of a
 * recording renderer.
 */
#include "Device/ZEDidivuriv/ControlBase/BitmapPartService.h"

#include "Device/ZEDidivuriv/ControlBase/Colorizer.h"
#include "Device/ZEDidivuriv/ControlBase/SkinTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPart.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"
#include "Device/ZEDidivuriv/Renderer/RecordingRendererTestSupport.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Bitmap.h"

#include <gtest/gtest.h>

namespace QV
{
namespace
{
// The swatch resource's pixels as 0xAARRGGBB, row by row.
constexpr ULONG Swatch[2][4] = {{0xFFFF0000u, 0x8000FF00u, 0xFF0000FFu, 0x40102030u},
                                {0xFFFFFFFFu, 0xFF000000u, 0xFFC86432u, 0x00010203u}};

TEST(BitmapPartService, PartsWithoutAnInstalledServiceCutTheirRectangleFromTheSharedDecode)
{
    // The checks below rely on the default service, so the test stops if another one is installed.
    ASSERT_NE(dynamic_cast<LBitmapPartService*>(GetPartBitmapService()), nullptr);
    // The rectangle starts at column 1 and is 2 by 2, which leaves out the swatch's first and last
    // columns.
    const ConstRCPtr<LVisualPartDescriptor> description =
        LVisualPartDescriptor::CreateFromImage(ImageRef{u"::swatch.png", 1, 0, 2, 2}, 0, nullptr, 1, ImageRef());
    const ConstRCPtr<LVisualPart> part = description->GetVisualPart();
    ASSERT_TRUE(part && part->GetBitmap());
    EXPECT_EQ(part->GetBitmap()->GetSize(), (SizeT<LONG>{2, 2}));
    EXPECT_EQ(part->GetBitmap()->GetRect(), (RectL{1, 0, 2, 2}));
    // Part coordinates start at the cut, so point (0,0) is column 1 of the swatch, 0x8000FF00.
    for (LONG y = 0; y < 2; ++y)
        for (LONG x = 0; x < 2; ++x)
            EXPECT_EQ(part->GetColorAtPoint(x, y), Swatch[y][x + 1]) << x << "," << y;

    // Loaded again in another case: the same object must come back, not merely an equal one.
    const ConstRCPtr<LBitmap> root = LoadBitmapByName(u"::SWATCH.PNG");
    EXPECT_EQ(LBitmapPartService::BitmapOf(part->GetBitmap())->GetParent().Get(), root.Get())
        << "the part is a sub-bitmap of the one decode every spelling shares";
}

// Tries an unknown resource name with a rectangle and a missing file without one, so both ways
// through Load meet the failed decode.
TEST(BitmapPartService, AnImageThatCannotBeLoadedGivesNoBitmap)
{
    LBitmapPartService service;
    EXPECT_FALSE(service.Load(u"::no-such-image.png", RectL{0, 0, 2, 2}));
    EXPECT_FALSE(service.Load(u"/no/such/folder/image.png", RectL{}));
}

TEST(BitmapPartService, APartDrawsItsOwnBitmapThroughTheRenderer)
{
    LBitmapPartService service;
    const ConstRCPtr<IPartBitmap> whole = service.Load(u"::swatch.png", RectL{});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->GetSize(), (SizeT<LONG>{4, 2}));
    RCPtr<Testing::LRecordingRenderer> renderer(new Testing::LRecordingRenderer);
    RCPtr<LRenderContextInfo> context;
    // The context made here is needed by the start and the finish that enclose the drawing.
    renderer->InitRenderContextInfo(RectL{0, 0, 20, 20}, nullptr, false, context);
    renderer->RenderStart(context);
    whole->Draw(*renderer, RectL{2, 3, 8, 4}, 1);
    renderer->RenderFinish(context);
    ASSERT_FALSE(renderer->mLog.empty());
    bool drawn = false;
    // Other lines may stand in the log, so each is searched for the call with its rectangle and
    // type; only the beginning of a line has to match.
    for (const std::string& line : renderer->mLog)
        drawn = drawn || line.rfind("DrawBitmap bitmap (2,3,8,4) type 1", 0) == 0;
    EXPECT_TRUE(drawn);
}

TEST(BitmapPartService, ColorizingKeepsTheShapeAndRefusesAnotherServicesImages)
{
    LBitmapPartService service;
    const ConstRCPtr<LColorizer> red =
        LColorizer::CreateAnonymous(LColorizer::Solid, LColor(1, 0, 0, 1), LColor(), 0, 0, 0, 0);
    const ConstRCPtr<IPartBitmap> image = service.Load(u"::swatch.png", RectL{});
    // With an image the requested 9 by 9 is not used: the result keeps the image's 4 by 2.
    const ConstRCPtr<IPartBitmap> colorized = service.ApplyColorizer(red, 1, {9, 9}, image, nullptr);
    ASSERT_TRUE(colorized);
    EXPECT_EQ(colorized->GetSize(), (SizeT<LONG>{4, 2}));
    EXPECT_EQ(colorized->GetColorizer().Get(), red.Get());

    // Without an image or a mask the requested size decides, so the result is 3 by 5.
    const ConstRCPtr<IPartBitmap> filled = service.ApplyColorizer(red, 1, {3, 5}, nullptr, nullptr);
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->GetSize(), (SizeT<LONG>{3, 5}));

    // Implements the same interface in another class, so BitmapOf finds no LBitmap in it and the
    // service answers null.
    const ConstRCPtr<IPartBitmap> foreign = Testing::PixelBitmap::Numbered(u"p.png", 2, 2);
    EXPECT_FALSE(service.ApplyColorizer(red, 1, {2, 2}, foreign, nullptr));
}
} // namespace
} // namespace QV
