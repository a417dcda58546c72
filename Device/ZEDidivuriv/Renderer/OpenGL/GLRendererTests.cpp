/*
 * Draws through the OpenGL renderer into a headless window and compares the pixels shown, the GL
 * state, the recorded message boxes and counts of GL work with expected values. A typical test
 * calls Start to make the renderer and the window's context, then Pass for each round of drawing,
 * and reads pixels once the pass has shown them. Changes to the pixel formats or functions on
 * offer have to come before the renderer is created, because it makes its choice then. The Take
 * functions return what has gathered since their last call and empty it, so a call whose result is
 * dropped starts a new count.
 */
#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/Application/BuiltinStrings.h"
#include "Device/ZEDidivuriv/Renderer/FontRenderer/FontFileTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/OpenGL/GLRenderer.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Bitmap.h"
#include "Platform/Window/Window.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace QV;
using namespace QV::Testing;

constexpr LONG Width = 160;
constexpr LONG Height = 100;
const LColor Red(1, 0, 0, 1);
const LColor White(1, 1, 1, 1);

// Cuts each UTF-16 unit down to one char, so ASCII alone comes through unchanged.
std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

class GLRendererTest : public FontsFolder
{
protected:
    void SetUp() override
    {
        FontsFolder::SetUp();
        Link("DejaVuSans.ttf", "DejaVuSans.ttf");
        mWindow = window::CreateHeadlessWindow(Width, Height);
        // Results dropped: what came before must not count towards this test.
        window::TakeMessageBoxes();
        wgl::TakeListCompilations();
        wgl::TakeDeletesWithoutContext();
    }
    void TearDown() override
    {
        // The context and the renderer go while their window still exists. The pixel formats are
        // reset last, so a list set by one test does not reach the next.
        mContext = nullptr;
        mRenderer = nullptr;
        DestroyWindow(mWindow);
        wgl::ResetPixelFormats();
        FontsFolder::TearDown();
    }

    // A failed ASSERT returns from this helper alone; the calling test runs on with whatever was
    // made so far.
    void Start()
    {
        mRenderer = LRenderer::Create(RendererTypeOpenGL, mWindow);
        ASSERT_EQ(mRenderer->InitRenderContextInfo(RectL{0, 0, Width, Height}, mWindow, false, mContext), S_OK);
    }
    // Raises std::bad_cast if the factory made another kind of renderer.
    LGLRenderer& GL() { return dynamic_cast<LGLRenderer&>(*mRenderer); }

    // The width the range measures in 20-pixel DejaVu Sans.
    float MeasuredWidth(const WideString& text, int start, int count)
    {
        const ConstRCPtr<LFont> font = LFont::GetFont(WideString(u"DejaVu Sans"), 20.0f, 0);
        RectF measured;
        mRenderer->MeasureString(measured, text, font, start, count);
        return measured.width;
    }

    // One pass over the window, its drawing shown at the end.
    void Pass(const std::function<void()>& draw)
    {
        // When the pass cannot start, draw is not run and no finish is attempted.
        ASSERT_EQ(mRenderer->RenderStart(mContext), S_OK);
        draw();
        ASSERT_EQ(mRenderer->RenderFinish(mContext), S_OK);
    }
    // Packed as alpha, red, green, blue from the top byte down: opaque red is 0xFFFF0000, a
    // cleared pixel 0. It reads what was last presented, so drawing shows up after the pass has
    // finished.
    std::uint32_t Pixel(LONG x, LONG y) const { return window::FrontBufferPixel(mWindow, x, y); }

    // Left, bottom, width and height, with rows counted from the bottom as GL does. It needs a
    // current context, so call it inside a pass.
    static std::array<GLint, 4> ScissorBox()
    {
        std::array<GLint, 4> box{};
        glGetIntegerv(GL_SCISSOR_BOX, box.data());
        return box;
    }

    // Supplies the clock that purging goes by and the texts of the message boxes; tests change
    // both through it. Declared ahead of the renderer so that it is destroyed after it.
    ApplicationShellDouble mShell;
    HWND mWindow = nullptr;
    RCPtr<LRenderer> mRenderer;
    RCPtr<LRenderContextInfo> mContext;
};

TEST_F(GLRendererTest, TheFactoryMakesTypeZeroWithTheDefaultFormat)
{
    Start();
    EXPECT_EQ(mRenderer->GetRendererType(), 0);
    EXPECT_EQ(GL().GetPixelFormat(), 1);
    EXPECT_TRUE(GL().IsDoubleBuffered());
    EXPECT_TRUE(GL().IsSwapCopy());
    EXPECT_GT(mContext->GetMaxSurfaceSize().width, 0);
    // Neither creating the renderer nor preparing a window's context leaves the GL context
    // current; that is left to each pass.
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
}

TEST_F(GLRendererTest, TheScissorBoxFollowsTheClipAndHidesAClipOutsideTheViewport)
{
    Start();
    struct Case
    {
        RectD clip;
        std::array<GLint, 4> box;
    };
    // Clips count rows from the top and boxes from the bottom: y = 20 with height 40 in a window
    // of 100 gives 100 - 20 - 40 = 40. Parts beyond the window are cut, so x = -10 with width 30
    // becomes 0 with width 20, and 2.5 rounds up to 3. A clip wholly outside becomes a single
    // pixel just right of the window, where nothing shows. The unbounded clip gives the largest
    // box an int can hold.
    const Case cases[] = {
        {RectD(10, 20, 30, 40), {10, 40, 30, 40}},
        {RectD(-10, 0, 30, 10), {0, 90, 20, 10}},
        {RectD(0, 90, 10, 20), {0, 0, 10, 10}},
        {RectD(2.5, 0, 10, 10), {3, 90, 10, 10}},
        {RectD(-50, 0, 30, 10), {Width, 0, 1, 1}},
        {RectD(0, 120, 10, 10), {Width, 0, 1, 1}},
        {RectD(RenderState::UnboundedOrigin, RenderState::UnboundedOrigin, RenderState::UnboundedExtent,
               RenderState::UnboundedExtent),
         {0, 0, 2147483647, 2147483647}},
    };
    Pass([&] {
        for (const Case& c : cases)
        {
            mRenderer->SetClipRect(c.clip);
            EXPECT_EQ(ScissorBox(), c.box) << c.clip.x << " " << c.clip.y;
        }
    });
}

TEST_F(GLRendererTest, AnUnblendedFillClearsToTransparentAndRestoresTheScissor)
{
    Start();
    Pass([&] {
        mRenderer->FillRect(RectL{0, 0, Width, Height}, White, true);
        const RectD clip(0, 0, 100, 80);
        mRenderer->PushClip(clip, clip, RCPtr<LStencil>(), false);
        const std::array<GLint, 4> before = ScissorBox();
        // The colour does not matter here: an unblended fill leaves its rectangle transparent. So
        // (15, 15) reads 0, while (5, 5) and (35, 15), outside columns 10 to 29, keep the white.
        // The box read before and after shows that the pushed clip is still in force.
        mRenderer->FillRect(RectL{10, 10, 20, 20}, Red, false);
        EXPECT_EQ(ScissorBox(), before);
        mRenderer->PopState();
    });
    EXPECT_EQ(Pixel(15, 15), 0u);
    EXPECT_EQ(Pixel(5, 5), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(35, 15), 0xFFFFFFFFu);
}

TEST_F(GLRendererTest, ACacheablePolylineIsCompiledOnceUntilItChangesAndDroppedWhenNotCacheable)
{
    Start();
    PolylineT<float> line;
    line.mPoints = {{10, 10}, {100, 10}, {100, 60}};
    line.mLineWidth = 3;
    auto draw = [&](bool cacheable) {
        Pass([&] { mRenderer->DrawPolyline(line, Red, PointF{0, 0}, PointF{1, 1}, cacheable); });
    };
    draw(true);
    EXPECT_EQ(wgl::TakeListCompilations(), 1);
    // The line is 3 wide around y = 10, so row 10 lies in its middle. The red channel is the one
    // compared.
    EXPECT_EQ((Pixel(50, 10) >> 16) & 0xFF, 0xFFu);
    draw(true);
    EXPECT_EQ(wgl::TakeListCompilations(), 0);
    // A changed line has to be compiled again even though a list is cached under its handle.
    line.mChanged = true;
    draw(true);
    EXPECT_EQ(wgl::TakeListCompilations(), 1);
    // Drawing without the cache compiles nothing and also drops the cached list, which is why the
    // next cacheable draw compiles once more.
    draw(false);
    EXPECT_EQ(wgl::TakeListCompilations(), 0);
    draw(true);
    EXPECT_EQ(wgl::TakeListCompilations(), 1);
}

TEST_F(GLRendererTest, AFilledPolygonDropsItsOutlineWhenChanged)
{
    Start();
    PolylineT<float> shape;
    shape.mPoints = {{10, 10}, {60, 10}, {60, 60}, {10, 60}, {10, 10}};
    Pass([&] { mRenderer->DrawPolygon(shape, White, PointF{0, 0}, PointF{1, 1}, true); });
    // Outline and fill have separate caches but share this one flag. The fill that meets the
    // change must also drop the outline, or a later DrawPolygon could replay the old points.
    shape.mChanged = true;
    Pass([&] { mRenderer->FillPolygon(shape, Red, PointF{0, 0}, PointF{1, 1}, true); });
    EXPECT_EQ(Pixel(30, 30), 0xFFFF0000u);
    // Drops the fill's own compilation, so the count below is the outline's alone.
    wgl::TakeListCompilations();
    Pass([&] { mRenderer->DrawPolygon(shape, White, PointF{0, 0}, PointF{1, 1}, true); });
    EXPECT_EQ(wgl::TakeListCompilations(), 1);
}

TEST_F(GLRendererTest, ColoredRectanglesAreScaledAndTheFirstIsDrawnLast)
{
    Start();
    ColorRectListT<float> list;
    list.Add(RectT<float>{0, 0, 10, 10}, 0xFF00FF00u);
    list.Add(RectT<float>{0, 0, 20, 20}, 0xFFFF0000u);
    // Doubles the widths to 20 and 40. Unscaled, the second rectangle would end at x = 25, so red
    // at (30, 8) shows the scale at work. At (10, 8) both overlap and the first one's green is on
    // top.
    list.mHorizontalScale = 2;
    Pass([&] { mRenderer->FillColorRectList(list, PointD(5, 5), true); });
    EXPECT_EQ(Pixel(10, 8), 0xFF00FF00u);
    EXPECT_EQ(Pixel(30, 8), 0xFFFF0000u);
    EXPECT_EQ(Pixel(30, 30), 0u);
}

TEST_F(GLRendererTest, TheArbPathReplacesAFormatWithoutSwapCopy)
{
    // Lacks swap copy, so a format made of this and double buffering is one the renderer tries to
    // replace.
    constexpr DWORD Base = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
    // A generic format that offers swap copy. The cases below use it under two indices, of which
    // 14 alone is accepted.
    constexpr DWORD CompositionGeneric =
        Base | PFD_DOUBLEBUFFER | PFD_SWAP_COPY | PFD_SUPPORT_COMPOSITION | PFD_GENERIC_FORMAT;
    struct Case
    {
        const char* name;
        std::vector<wgl::PixelFormat> formats;
        int format;
        bool swapCopy;
    };
    const Case cases[] = {
        {"a swap-copy format is taken", {{1, Base | PFD_DOUBLEBUFFER}, {3, Base | PFD_DOUBLEBUFFER | PFD_SWAP_COPY}}, 3, true},
        {"the generic index 14 counts as accelerated", {{1, Base | PFD_DOUBLEBUFFER}, {14, CompositionGeneric}}, 14, true},
        {"another generic format is not taken", {{1, Base | PFD_DOUBLEBUFFER}, {15, CompositionGeneric}}, 1, false},
        {"nothing offered keeps the first", {{1, Base | PFD_DOUBLEBUFFER}}, 1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Windows lets a window's pixel format be set just once, so each case needs a window of
        // its own.
        HWND window = window::CreateHeadlessWindow(Width, Height);
        wgl::SetPixelFormats(c.formats);
        RCPtr<LRenderer> renderer = LRenderer::Create(RendererTypeOpenGL, window);
        auto& gl = dynamic_cast<LGLRenderer&>(*renderer);
        EXPECT_EQ(gl.GetPixelFormat(), c.format);
        EXPECT_EQ(gl.IsSwapCopy(), c.swapCopy);
        EXPECT_TRUE(gl.IsDoubleBuffered());
        RCPtr<LRenderContextInfo> context;
        EXPECT_EQ(renderer->InitRenderContextInfo(RectL{0, 0, Width, Height}, window, false, context), S_OK);
        ASSERT_EQ(renderer->RenderStart(context), S_OK);
        // Drawing a little and reading it back shows that the chosen format works, not just that
        // it was reported.
        renderer->FillRect(RectL{0, 0, 10, 10}, Red, true);
        ASSERT_EQ(renderer->RenderFinish(context), S_OK);
        EXPECT_EQ(window::FrontBufferPixel(window, 5, 5), 0xFFFF0000u);
        // Released before the window they belong to, as in TearDown.
        context = nullptr;
        renderer = nullptr;
        DestroyWindow(window);
    }
    // Falling back to the first format is no error and shows no box.
    EXPECT_TRUE(window::TakeMessageBoxes().empty());
}

TEST_F(GLRendererTest, AWithdrawnExtensionFunctionShowsTheRecordedBoxAndKeepsTheFirstContext)
{
    // Without swap copy in the first format, the renderer goes on to look for a better one through
    // the WGL extensions, which is where the withdrawn function is missed.
    wgl::SetPixelFormats({{1, PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER}});
    wgl::WithdrawFunction("wglGetExtensionsStringARB", true);
    EXPECT_NO_THROW(Start());
    // Put back before the first ASSERT, which could otherwise leave the test early with the
    // function still withdrawn for later ones.
    wgl::WithdrawFunction("wglGetExtensionsStringARB", false);
    EXPECT_EQ(GL().GetPixelFormat(), 1);
    const std::vector<window::RecordedMessageBox> boxes = window::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(Narrow(boxes[0].caption), "OpenGL Error");
    EXPECT_EQ(boxes[0].type, MB_OK);
    // rfind with position 0 tests how the text begins. The rest of the advice on updating the
    // driver is left open.
    EXPECT_EQ(Narrow(boxes[0].text).rfind("wglGetProcAddress(\"wglGetExtensionsStringARB\") failed with error 127: "
                                          "The specified procedure could not be found.Updating your video card",
                                          0),
              0u)
        << Narrow(boxes[0].text);
}

TEST_F(GLRendererTest, NoPixelFormatShowsABoxAndRaises)
{
    // With no formats to choose from the renderer cannot work at all, so creation raises after its
    // box. A missing extension function lets creation go on, and its box has no warning icon.
    wgl::SetPixelFormats({});
    EXPECT_THROW(LRenderer::Create(RendererTypeOpenGL, mWindow), std::runtime_error);
    const std::vector<window::RecordedMessageBox> boxes = window::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Narrow(boxes[0].text).rfind("ChoosePixelFormat failed.Updating", 0), 0u);
    EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONWARNING);
}

TEST_F(GLRendererTest, AContextThatCannotBeMadeCurrentFailsItsPassWithABox)
{
    Start();
    HWND gone = window::CreateHeadlessWindow(10, 10);
    RCPtr<LRenderContextInfo> context;
    // Preparing the context succeeds because the window still exists. Destroying it afterwards
    // makes wglMakeCurrent fail on an invalid handle, error 6.
    ASSERT_EQ(mRenderer->InitRenderContextInfo(RectL{0, 0, 10, 10}, gone, false, context), S_OK);
    DestroyWindow(gone);
    window::TakeMessageBoxes();
    EXPECT_EQ(mRenderer->RenderStart(context), E_FAIL);
    // A pass that fails to start leaves no context on the stack, so it must not be finished
    // either.
    EXPECT_EQ(mRenderer->GetRenderContextDepth(), 0u);
    const std::vector<window::RecordedMessageBox> boxes = window::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Narrow(boxes[0].text).rfind("wglMakeCurrent failed with error 6: The handle is invalid.Updating", 0), 0u);
}

TEST_F(GLRendererTest, TableTextsInABoxFillOnlyTheNumberAndTheSystemTextAndKeepEveryOtherPercent)
{
    struct Case
    {
        std::u16string message;
        std::u16string updateDriver;
        // The texts are filled by replacement, not by printf, which would read arguments nobody
        // passed for %n or %x. In the message %d becomes 6 and %s the system's text; "100%%" keeps
        // both percent signs. The driver text is appended as it stands, even where it contains %s
        // or %d.
        std::string shown;
    } cases[] = {
        {u"%s%n", u" Update.", "The handle is invalid%n Update."},
        {u"%n%x%p", u" Update.", "%n%x%p Update."},
        {u"100%% %x failed %d: %s.", u" Update.", "100%% %x failed 6: The handle is invalid. Update."},
        {u"failed %d: %s.", u" Update %s%d%n.", "failed 6: The handle is invalid. Update %s%d%n."},
    };
    Start();
    for (const Case& c : cases)
    {
        // One renderer serves all the cases, so the texts have to be looked up when the box is
        // shown, not when the renderer is made.
        mShell.mStrings[u"GL_ERROR_MESSAGE_MAKE_CONTEXT_CURRENT"] = c.message;
        mShell.mStrings[u"GL_ERROR_UPDATE_DRIVER"] = c.updateDriver;
        // Each case destroys its own window to provoke the failure, and the fixture's window stays
        // intact.
        HWND gone = window::CreateHeadlessWindow(10, 10);
        RCPtr<LRenderContextInfo> context;
        ASSERT_EQ(mRenderer->InitRenderContextInfo(RectL{0, 0, 10, 10}, gone, false, context), S_OK);
        DestroyWindow(gone);
        window::TakeMessageBoxes();
        EXPECT_EQ(mRenderer->RenderStart(context), E_FAIL);
        const std::vector<window::RecordedMessageBox> boxes = window::TakeMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(Narrow(boxes[0].text), c.shown) << Narrow(c.message);
    }
}

TEST_F(GLRendererTest, WithoutAnApplicationTextTheBoxShowsTheFrameworksEnglishText)
{
    // The shell is given no texts here, so those in the box have to come from the built-in table.
    wgl::SetPixelFormats({});
    EXPECT_THROW(LRenderer::Create(RendererTypeOpenGL, mWindow), std::runtime_error);
    const std::vector<window::RecordedMessageBox> boxes = window::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    WideString message, update, caption;
    ASSERT_TRUE(GetBuiltinStringTable()->Lookup(WideString(u"GL_ERROR_MESSAGE_CHOOSE_PIXEL_FORMAT"), message));
    ASSERT_TRUE(GetBuiltinStringTable()->Lookup(WideString(u"GL_ERROR_UPDATE_DRIVER"), update));
    ASSERT_TRUE(GetBuiltinStringTable()->Lookup(WideString(u"GL_ERROR_CAPTION"), caption));
    // The two texts are joined with nothing between them, which is why other tests expect
    // "failed.Updating".
    EXPECT_EQ(boxes[0].text, std::u16string((message + update).GetBuffer()));
    EXPECT_EQ(boxes[0].caption, std::u16string(caption.GetBuffer()));
}

TEST_F(GLRendererTest, GLObjectsAreDeletedWithTheContextCurrent)
{
    Start();
    PolylineT<float> line;
    line.mPoints = {{10, 10}, {100, 10}};
    // Fills two caches with one GL object each: a display list for the line and an atlas for the
    // font.
    Pass([&] {
        mRenderer->DrawPolyline(line, Red, PointF{0, 0}, PointF{1, 1}, true);
        mRenderer->DrawText(WideString(u"Hi"), LFont::GetFont(WideString(u"DejaVu Sans"), 12.0f, 0), PointL{10, 20},
                            White);
    });
    // Emptied after the pass, so the counts below cover the teardown and nothing else.
    wgl::TakeDeletesWithoutContext();
    wgl::TakeDeletes();
    // No pass is running, so no context is current at this point. The renderer has to make its own
    // current before it empties its caches, since GL deletes nothing without one.
    mContext = nullptr;
    mRenderer = nullptr;
    // The polyline's list and the font's atlas.
    EXPECT_EQ(wgl::TakeDeletes(), 2);
    EXPECT_EQ(wgl::TakeDeletesWithoutContext(), 0);
}

TEST_F(GLRendererTest, TextIsDrawnInItsColourBelowTheOrigin)
{
    Start();
    const ConstRCPtr<LFont> font = LFont::GetFont(WideString(u"DejaVu Sans"), 30.0f, 0);
    // U+2588 is the full block: it fills its cell, so its inside is pure red without the blended
    // edges of a letter.
    Pass([&] { mRenderer->DrawText(WideString(u"\x2588"), font, PointL{20, 10}, Red); });
    // Scans 30 by 50 pixels right of and below the origin, 1500 in all. Asking for more than 200
    // leaves room for the font's metrics and for soft edges.
    int red = 0;
    for (LONG y = 10; y < 60; ++y)
        for (LONG x = 20; x < 50; ++x)
            red += Pixel(x, y) == 0xFFFF0000u ? 1 : 0;
    EXPECT_GT(red, 200);
    EXPECT_EQ(Pixel(5, 5), 0u);
    EXPECT_EQ(Pixel(100, 30), 0u);
}

TEST_F(GLRendererTest, MeasuringARangeMeasuresOnlyItsCharacters)
{
    Start();
    // Four narrow letters, then four wide ones. If start were ignored, both halves would measure
    // the same, and the factor of 2 below would fail.
    const WideString text(u"iiiiWWWW");
    const float narrow = MeasuredWidth(text, 0, 4);
    const float wide = MeasuredWidth(text, 4, 4);
    EXPECT_LT(narrow * 2, wide);
    EXPECT_LT(wide, MeasuredWidth(text, 0, 8));
}

// A measure reaches the pixel past the last advance: two halves measured apart are a pixel wider
// together than the whole, and nothing measures one pixel wide.
TEST_F(GLRendererTest, AMeasureTakesInThePixelPastTheLastAdvance)
{
    Start();
    const WideString text(u"xxxx");
    const float half = MeasuredWidth(text, 0, 2);
    // Rules out a font that measures nothing: a half of 1 would pass the next check, as 2 * 1 - 1
    // is 1.
    ASSERT_GT(half, 1.0f);
    // With an advance of a, the half measures 2a + 1 and the whole 4a + 1, which is twice the half
    // less 1.
    EXPECT_EQ(MeasuredWidth(text, 0, 4), 2 * half - 1);
    EXPECT_EQ(MeasuredWidth(WideString(), 0, 0), 1.0f);
}

TEST_F(GLRendererTest, CachesArePurgedOfEntriesUnusedSinceThePreviousPurgeEveryFiveMinutes)
{
    Start();
    PolylineT<float> idle;
    idle.mPoints = {{10, 10}, {100, 10}};
    PolylineT<float> busy;
    busy.mPoints = {{10, 20}, {100, 20}};
    auto draw = [&](PolylineT<float>& line) {
        Pass([&] { mRenderer->DrawPolyline(line, Red, PointF{0, 0}, PointF{1, 1}, true); });
    };
    draw(idle);
    EXPECT_EQ(wgl::TakeListCompilations(), 1);
    // Just past PurgeInterval, so a purge can fall due. The idle line was drawn a moment ago and
    // the busy one is drawn for the first time.
    mShell.mMilliseconds = 300001;
    draw(busy);
    mShell.mMilliseconds = 500000;
    draw(busy); // too soon for a purge
    // Again 300001 ms after the time of the first jump. The busy line has been drawn in between
    // and the idle one has not, which is what decides who stays.
    mShell.mMilliseconds = 600002;
    draw(busy);
    mShell.mMilliseconds = 900003;
    draw(busy);
    // The single compilation is the busy line's first. Its list has outlived every purge since.
    EXPECT_EQ(wgl::TakeListCompilations(), 1);
    draw(busy);
    // The busy line is still replayed, so the one compilation counted below is the idle line's,
    // whose list was purged.
    draw(idle);
    EXPECT_EQ(wgl::TakeListCompilations(), 1);
}

TEST_F(GLRendererTest, AnOffscreenSurfaceShowsWhatItsPassDrew)
{
    Start();
    RCPtr<LRenderContextInfo> surface;
    ASSERT_EQ(mRenderer->InitRenderContextInfo(RectL{0, 0, 40, 30}, mWindow, true, surface), S_OK);
    // A window's context is not an offscreen surface and is refused as a source.
    EXPECT_EQ(mRenderer->DrawOffscreenSurfacePart(mContext, PointL{0, 0}, RectL{0, 0, 1, 1}), E_INVALIDARG);
    Pass([&] {
        // Drawn inside the window's pass, which has moved its origin.
        mRenderer->Translate(PointD(7, 7));
        // The surface has to start from its own origin. If the window's shift by 7 carried over,
        // its corner would stay empty and (100, 50) would show blue below.
        ASSERT_EQ(mRenderer->RenderStart(surface), S_OK);
        // Clears the whole surface to transparent, whatever the colour. The next fill then makes
        // the upper 15 rows red.
        mRenderer->FillRect(RectL{0, 0, 40, 30}, Red, false);
        mRenderer->FillRect(RectL{0, 0, 40, 15}, Red, true);
        ASSERT_EQ(mRenderer->RenderFinish(surface), S_OK);
        mRenderer->Translate(PointD(-7, -7));
    });
    Pass([&] {
        mRenderer->FillRect(RectL{0, 0, Width, Height}, LColor(0, 0, 1, 1), true);
        EXPECT_EQ(mRenderer->DrawOffscreenSurfacePart(surface, PointL{100, 50}, RectL{0, 0, 40, 30}), S_OK);
    });
    // Placed at (100, 50), the surface covers columns 100 to 139. Rows 50 to 64 are its red half
    // and rows 65 to 79 its transparent one.
    EXPECT_EQ(Pixel(100, 50), 0xFFFF0000u);
    EXPECT_EQ(Pixel(139, 64), 0xFFFF0000u);
    EXPECT_EQ(Pixel(110, 55), 0xFFFF0000u);
    EXPECT_EQ(Pixel(110, 75), 0xFF0000FFu); // the transparent half lets the window show
    EXPECT_EQ(Pixel(90, 55), 0xFF0000FFu);
}
TEST_F(GLRendererTest, AnOffscreenPassInsideAWindowPassLeavesWhatTheWindowDrew)
{
    Start();
    const LColor blue(0, 0, 1, 1);
    RCPtr<LRenderContextInfo> surface;
    ASSERT_EQ(mRenderer->InitRenderContextInfo(RectL{0, 0, 40, 30}, mWindow, true, surface), S_OK);
    Pass([&] {
        mRenderer->FillRect(RectL{0, 0, Width, Height}, blue, true);
        ASSERT_EQ(mRenderer->RenderStart(surface), S_OK);
        // Red goes into the left half only. GL counts rows from the bottom, so a surface sharing
        // the window's buffer would land on window rows 70 to 99, where two of the points below
        // look for damage.
        mRenderer->FillRect(RectL{0, 0, 20, 30}, Red, true);
        ASSERT_EQ(mRenderer->RenderFinish(surface), S_OK);
    });
    // Every corner of the window, the surface's place in a shared buffer among them.
    for (const auto& [x, y] : {std::pair<LONG, LONG>{0, 0}, {Width - 1, 0}, {0, Height - 1}, {Width - 1, Height - 1},
                               {10, Height - 10}, {30, Height - 10}})
        EXPECT_EQ(Pixel(x, y), 0xFF0000FFu) << x << "," << y;

    // The surface holds its own drawing only: its undrawn half is transparent, not the window's blue.
    Pass([&] {
        mRenderer->FillRect(RectL{0, 0, Width, Height}, White, true);
        EXPECT_EQ(mRenderer->DrawOffscreenSurfacePart(surface, PointL{100, 50}, RectL{0, 0, 40, 30}), S_OK);
    });
    // Surface column 5, which was drawn.
    EXPECT_EQ(Pixel(105, 55), 0xFFFF0000u);
    // Surface column 30, which was not: the white beneath has to show through.
    EXPECT_EQ(Pixel(130, 55), 0xFFFFFFFFu);
}

TEST_F(GLRendererTest, AnOffscreenPassInsideAClippedWindowPassLeavesTheClipInForce)
{
    Start();
    RCPtr<LRenderContextInfo> surface;
    ASSERT_EQ(mRenderer->InitRenderContextInfo(RectL{0, 0, 40, 30}, mWindow, true, surface), S_OK);
    Pass([&] {
        mRenderer->FillRect(RectL{0, 0, Width, Height}, White, true);
        const RectD inside(10, 10, 50, 40);
        // Covers columns 10 to 59 and rows 10 to 49. The surface's whole pass runs while this clip
        // is pushed.
        mRenderer->PushClip(inside, inside, RCPtr<LStencil>(), false);
        ASSERT_EQ(mRenderer->RenderStart(surface), S_OK);
        mRenderer->FillRect(RectL{0, 0, 40, 30}, Red, true);
        ASSERT_EQ(mRenderer->RenderFinish(surface), S_OK);
        // Asks for the entire window, so the clip alone holds it back. If the surface's pass had
        // left its own scissor behind, or none, the points checked outside the clip would turn
        // red.
        mRenderer->FillRect(RectL{0, 0, Width, Height}, Red, true);
        mRenderer->PopState();
    });
    EXPECT_EQ(Pixel(30, 30), 0xFFFF0000u);
    for (const auto& [x, y] : {std::pair<LONG, LONG>{5, 5}, {70, 30}, {30, 60}, {Width - 1, Height - 1}})
        EXPECT_EQ(Pixel(x, y), 0xFFFFFFFFu) << x << "," << y;
}

TEST_F(GLRendererTest, TranslucentDrawingKeepsOpaquePixelsOpaqueInWindowsAndSurfaces)
{
    Start();
    const LColor halfRed(1, 0, 0, 0.5f);
    const LColor halfWhite(1, 1, 1, 0.5f);
    RCPtr<LRenderContextInfo> surface;
    ASSERT_EQ(mRenderer->InitRenderContextInfo(RectL{0, 0, 40, 30}, mWindow, true, surface), S_OK);
    // A surface can also be drawn on its own, outside any window's pass.
    ASSERT_EQ(mRenderer->RenderStart(surface), S_OK);
    mRenderer->FillRect(RectL{0, 0, 20, 30}, LColor(0, 0, 1, 1), true);
    mRenderer->FillRect(RectL{0, 0, 20, 30}, halfWhite, true);
    mRenderer->FillRect(RectL{20, 0, 20, 30}, halfRed, true);
    ASSERT_EQ(mRenderer->RenderFinish(surface), S_OK);
    Pass([&] {
        mRenderer->FillRect(RectL{0, 0, Width, Height}, White, true);
        mRenderer->FillRect(RectL{0, 0, 40, 40}, halfRed, true);
        // Columns 60 to 159 turn opaque black, so the surface drawn on them shows its own colours
        // at their exact strength.
        mRenderer->FillRect(RectL{60, 0, 100, Height}, LColor(0, 0, 0, 1), true);
        EXPECT_EQ(mRenderer->DrawOffscreenSurfacePart(surface, PointL{100, 50}, RectL{0, 0, 40, 30}), S_OK);
    });
    // Each channel within one step of the exact half.
    const auto near = [](std::uint32_t seen, std::uint32_t wanted) {
        for (int shift = 0; shift < 32; shift += 8)
            if (std::abs(static_cast<int>((seen >> shift) & 0xFF) - static_cast<int>((wanted >> shift) & 0xFF)) > 1)
                return false;
        return true;
    };
    // Half red over white keeps red full and halves green and blue. The alpha is 0.5 + 1 * 0.5 =
    // 1; blended the way the colour is, it would be 0.5 * 0.5 + 1 * 0.5 = 0.75 and the window
    // would turn translucent.
    EXPECT_PRED2(near, Pixel(10, 10), 0xFFFF7F7Fu);
    EXPECT_PRED2(near, Pixel(110, 60), 0xFF7F7FFFu) << "half white over opaque blue, over black";
    // The surface already holds the red multiplied by its alpha, 0.5. Multiplying again when it is
    // drawn on the window would leave a quarter, about 0x40, in place of 0x7F.
    EXPECT_PRED2(near, Pixel(130, 60), 0xFF7F0000u) << "half red over a transparent surface, over black";
}

TEST_F(GLRendererTest, AnAtlasOfAFontEvictedWhileMeasuringGoesAtTheNextPass)
{
    Start();
    std::vector<ConstRCPtr<LFont>> fonts;
    // One font more than the sixteen drawn below. The last is just measured, and that pushes the
    // first one out.
    for (int i = 0; i < 17; ++i)
        fonts.push_back(LFont::GetFont(WideString(u"DejaVu Sans"), 10.0f + static_cast<float>(i), 0));
    Pass([&] {
        for (int i = 0; i < 16; ++i)
            mRenderer->DrawText(WideString(u"x"), fonts[static_cast<std::size_t>(i)], PointL{0, 0}, Red);
    });
    wgl::TakeDeletes();
    RectF measured;
    // Measuring happens outside a pass, so no context is current and the evicted font's atlas
    // cannot be deleted yet. It has to wait.
    mRenderer->MeasureString(measured, WideString(u"x"), fonts[16], 0, 1);
    EXPECT_EQ(wgl::TakeDeletes(), 0);
    // An empty pass is enough: the context becomes current and the waiting atlas goes.
    Pass([] {});
    EXPECT_EQ(wgl::TakeDeletes(), 1) << "the first font's atlas";
    EXPECT_EQ(wgl::TakeDeletesWithoutContext(), 0);
}

TEST_F(GLRendererTest, OnePixelFramesAndLinesOnWholePixelsCoverOneRowInTheirColour)
{
    Start();
    Pass([&] {
        mRenderer->FillRect(RectL{0, 0, Width, Height}, White, true);
        // The edges lie on rows 10 and 40 and columns 10 and 50, so the frame covers 41 by 31
        // pixels. A line on a whole coordinate runs along the border between two pixels; moved by
        // half a pixel it fills one row and leaves rows 9 and 11 white.
        mRenderer->FrameRect(RectL{10, 10, 40, 30}, Red, 1);
        mRenderer->DrawLine(PointF{60, 20}, PointF{100, 20}, Red, 1);
    });
    // Starts and stops short of the corners, where the edges meet.
    for (LONG x = 12; x < 48; x += 5)
    {
        EXPECT_EQ(Pixel(x, 10), 0xFFFF0000u) << x;
        EXPECT_EQ(Pixel(x, 9), 0xFFFFFFFFu) << x;
        EXPECT_EQ(Pixel(x, 11), 0xFFFFFFFFu) << x;
        EXPECT_EQ(Pixel(x, 40), 0xFFFF0000u) << x;
    }
    EXPECT_EQ(Pixel(10, 25), 0xFFFF0000u);
    EXPECT_EQ(Pixel(50, 25), 0xFFFF0000u);
    EXPECT_EQ(Pixel(80, 20), 0xFFFF0000u);
    EXPECT_EQ(Pixel(80, 19), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(80, 21), 0xFFFFFFFFu);
}

TEST_F(GLRendererTest, WithoutPixelBuffersAnOffscreenSurfaceIsRefusedAndCannotDrawOverItsWindow)
{
    Start();
    Pass([&] { mRenderer->FillRect(RectL{0, 0, Width, Height}, White, true); });
    // Ten rows above the bottom, where a surface sharing the window's buffer would be drawn. The
    // last line of the test looks at the same pixel again.
    ASSERT_EQ(Pixel(10, Height - 10), 0xFFFFFFFFu);
    // Lacking a single one of these is enough to refuse the surface, so they are withdrawn one at
    // a time.
    for (const char* name : {"wglCreatePbufferARB", "wglGetPbufferDCARB", "wglReleasePbufferDCARB",
                             "wglDestroyPbufferARB"})
    {
        SCOPED_TRACE(name);
        wgl::WithdrawFunction(name, true);
        RCPtr<LRenderer> renderer = LRenderer::Create(RendererTypeOpenGL, mWindow);
        // Put back right after creation: the renderer looked its functions up when it was made, so
        // their return does not help it.
        wgl::WithdrawFunction(name, false);
        RCPtr<LRenderContextInfo> surface;
        EXPECT_EQ(renderer->InitRenderContextInfo(RectL{0, 0, 40, 30}, mWindow, true, surface), E_FAIL);
        // The call fails but still hands out a context, so a caller that ignores the result can go
        // on to start a pass with it. That start has to fail too.
        ASSERT_TRUE(surface);
        window::TakeMessageBoxes();
        EXPECT_EQ(renderer->RenderStart(surface), E_FAIL);
        EXPECT_EQ(window::TakeMessageBoxes().size(), 1u);
        // With no context current, later GL calls have nothing to draw on, the window included.
        EXPECT_EQ(wglGetCurrentContext(), nullptr);
    }
    EXPECT_EQ(Pixel(10, Height - 10), 0xFFFFFFFFu);
}

// Each pixel tells where it lies: green is x, blue is y.
RCPtr<LBitmap> PositionBitmap(LONG width, LONG height)
{
    // Each coordinate has 8 bits, so keep both sides to 256 at most; a larger y would spill into
    // green and a larger x into red.
    RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap({width, height}, LColor{0, 0, 0, 1});
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x)
            GdipBitmapSetPixel(bitmap->GetSourceImage(), x, y, 0xFF000000u | static_cast<ARGB>(x) << 8 | static_cast<ARGB>(y));
    return bitmap;
}

// What PositionBitmap put at this pixel: (3, 4) gives 0xFF000304.
std::uint32_t Position(LONG x, LONG y)
{
    return 0xFF000000u | static_cast<std::uint32_t>(x) << 8 | static_cast<std::uint32_t>(y);
}

// Empty when nothing was raised, so a search in the result then fails the test. Anything not
// derived from std::exception passes through.
std::string RaisedText(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return {};
}

TEST_F(GLRendererTest, ColoursAtHalfOpacityDrawAsIfTheirAlphaWereHalved)
{
    Start();
    PolylineT<float> triangle;
    triangle.mPoints = {{4, 4}, {40, 8}, {12, 40}};
    ColorRectListT<float> list;
    list.Add(RectT<float>{0, 0, 10, 10}, 0xFF2080E0u);
    const struct
    {
        const char* what;
        std::function<void(const LColor&)> draw;
    } cases[] = {
        {"fill", [&](const LColor& c) { mRenderer->FillRect(RectL{4, 4, 30, 20}, c, true); }},
        {"frame", [&](const LColor& c) { mRenderer->FrameRect(RectL{4, 4, 30, 20}, c, 3); }},
        {"line", [&](const LColor& c) { mRenderer->DrawLine(PointF{2, 2}, PointF{60, 40}, c, 2); }},
        {"polygon", [&](const LColor& c) { mRenderer->FillPolygon(triangle, c, {}, {1, 1}, false); }},
    };
    const LColor opaque(0.2f, 0.6f, 0.9f, 1);
    const LColor half(0.2f, 0.6f, 0.9f, 0.5f);
    // The half-alpha drawing on the left, the faded one on the right of one pass.
    constexpr LONG Shift = Width / 2;
    for (const auto& c : cases)
    {
        // Both drawings share one pass: the half-alpha colour in the left half, then the opaque
        // one at opacity 0.5, moved 80 pixels to the right. Each pixel on the left should match
        // the one 80 further on.
        Pass([&] {
            mRenderer->SetClipRect(RectD(0, 0, Width, Height));
            // Clears both halves to transparent, so alpha is compared as well as colour and
            // nothing of the previous case remains.
            mRenderer->FillRect(RectL{0, 0, Width, Height}, Red, false);
            c.draw(half);
            mRenderer->PushState();
            mRenderer->PushOffset(PointD(Shift, 0));
            mRenderer->SetOpacity(0.5f);
            c.draw(opaque);
            // Two pops, one for PushOffset and one for PushState.
            mRenderer->PopState();
            mRenderer->PopState();
        });
        int drawn = 0;
        // Samples every second pixel each way. The count of drawn ones keeps a case that draws
        // nothing from passing, since two empty halves match perfectly.
        for (LONG y = 0; y < Height; y += 2)
            for (LONG x = 0; x < Shift; x += 2)
            {
                drawn += Pixel(x, y) != 0 ? 1 : 0;
                // Blending rounds where segments overlap.
                for (int shift = 0; shift < 32; shift += 8)
                    ASSERT_NEAR(static_cast<int>((Pixel(x + Shift, y) >> shift) & 0xFF),
                                static_cast<int>((Pixel(x, y) >> shift) & 0xFF), 1)
                        << c.what << " at " << x << "," << y;
            }
        EXPECT_GT(drawn, 0) << c.what;
    }
}

TEST_F(GLRendererTest, AFadedColourListOrBitmapLeavesTheCachedOneAtFullOpacity)
{
    Start();
    ColorRectListT<float> list;
    list.Add(RectT<float>{0, 0, 10, 10}, 0xFF00FF00u);
    const RCPtr<LBitmap> tile = PositionBitmap(10, 10);
    // Draws the same list and bitmap at each opacity, both cacheable. Opacity has to be applied on
    // replay: stored with the cached object, it would show up in the next round.
    const auto draw = [&](float opacity) {
        Pass([&] {
            mRenderer->SetClipRect(RectD(0, 0, Width, Height));
            mRenderer->FillRect(RectL{0, 0, Width, Height}, Red, false);
            mRenderer->PushState();
            mRenderer->SetOpacity(opacity);
            mRenderer->FillColorRectList(list, PointD(0, 0), true);
            mRenderer->DrawBitmap(tile, RectL{20, 0, 10, 10}, ResizeStretch);
            mRenderer->PopState();
        });
    };
    draw(1.0f);
    const std::uint32_t fullList = Pixel(5, 5);
    const std::uint32_t fullBitmap = Pixel(23, 4);
    // The bitmap starts at x = 20, so window pixel (23, 4) shows its pixel (3, 4).
    EXPECT_EQ(fullBitmap, Position(3, 4));
    draw(0.5f);
    const std::uint32_t fadedList = Pixel(5, 5);
    const std::uint32_t fadedBitmap = Pixel(23, 4);
    // Over a cleared background a lower opacity leaves a lower alpha, so the top byte is enough to
    // compare.
    EXPECT_LT(fadedList >> 24, fullList >> 24);
    EXPECT_LT(fadedBitmap >> 24, fullBitmap >> 24);
    draw(1.0f);
    EXPECT_EQ(Pixel(5, 5), fullList) << "the faded drawing left the cached list as it was";
    EXPECT_EQ(Pixel(23, 4), fullBitmap);
    draw(0.5f);
    EXPECT_EQ(Pixel(5, 5), fadedList) << "the cached list is not replayed at full opacity";
    EXPECT_EQ(Pixel(23, 4), fadedBitmap);
}

TEST_F(GLRendererTest, BitmapsAreStretchedTiledToTheDestinationAndCentred)
{
    Start();
    const RCPtr<LBitmap> tile = PositionBitmap(10, 10);
    const RCPtr<LBitmap> large = PositionBitmap(40, 40);
    Pass([&] {
        // 25 is not a multiple of 10, so the last column and row are cut to 5 pixels. At (24, 0)
        // the image's pixel (4, 0) shows, and from 25 on nothing.
        mRenderer->DrawBitmap(tile, RectL{0, 0, 25, 25}, ResizeTile);
        // The image is 20 pixels larger than its place each way, so it starts 10 to the left and
        // 10 above. Window pixel (40, 0) therefore shows the image's (10, 10).
        mRenderer->DrawBitmap(large, RectL{40, 0, 20, 20}, ResizeCenter);
        // Twice as wide and four times as high as the image.
        mRenderer->DrawBitmap(tile, RectL{80, 0, 20, 40}, ResizeStretch);
    });
    for (LONG y = 0; y < 30; y += 2)
        for (LONG x = 0; x < 30; x += 2)
            EXPECT_EQ(Pixel(x, y), x < 25 && y < 25 ? Position(x % 10, y % 10) : 0u) << x << "," << y;
    for (LONG y = 0; y < 20; y += 3)
        for (LONG x = 0; x < 20; x += 3)
            EXPECT_EQ(Pixel(40 + x, y), Position(10 + x, 10 + y)) << x << "," << y;
    EXPECT_EQ(Pixel(79, 20), 0u);
    // Linear filtering blends neighbours, but never with a border beyond the image's edge.
    for (const auto& [x, y] : {std::pair<LONG, LONG>{80, 0}, {99, 0}, {80, 39}, {99, 39}, {82, 37}, {97, 2}})
        EXPECT_EQ(Pixel(x, y) >> 24, 0xFFu) << x << "," << y;
    // The pixel's centre lies a quarter of an image pixel in from the left and an eighth from the
    // top, before the first pixel's own centre. Filtering that stays within the image therefore
    // gives that first pixel unmixed.
    EXPECT_EQ(Pixel(80, 0), Position(0, 0));
    EXPECT_EQ(Pixel(100, 0), 0u);
    EXPECT_EQ(Pixel(85, 40), 0u);
    EXPECT_GT(Pixel(97, 37) & 0xFF, Pixel(82, 2) & 0xFF); // stretched down the rows
}

TEST_F(GLRendererTest, ABitmapOfTheDestinationsSizeIsDrawnOnceWhateverTheType)
{
    Start();
    const RCPtr<LBitmap> bitmap = PositionBitmap(8, 6);
    // 5 is no resize type and raises at other sizes. Here the sizes match, so DrawBitmap settles
    // on stretching before it looks at the type.
    for (int type : {0, 1, 2, 3, 5})
    {
        SCOPED_TRACE(type);
        Pass([&] {
            // Clears what the previous type drew, so each round is judged on its own pixels.
            mRenderer->FillRect(RectL{0, 0, Width, Height}, Red, false);
            mRenderer->DrawBitmap(bitmap, RectL{4, 4, 8, 6}, type);
        });
        EXPECT_EQ(Pixel(4, 4), Position(0, 0));
        // The image's last column and row, at 4 + 7 and 4 + 5. One column further right nothing is
        // drawn.
        EXPECT_EQ(Pixel(11, 9), Position(7, 5));
        EXPECT_EQ(Pixel(12, 9), 0u);
    }
}

TEST_F(GLRendererTest, FitOrAnUnknownResizeTypeOrANullBitmapRaises)
{
    Start();
    // RaisedText catches inside the pass, so the pass still gets its finish after each error.
    Pass([&] {
        for (int type : {static_cast<int>(ResizeFit), 5})
        {
            SCOPED_TRACE(type);
            // 4 by 4 into 8 by 8: the sizes must differ, or the type would not be looked at.
            const std::string invalid =
                RaisedText([&] { mRenderer->DrawBitmap(PositionBitmap(4, 4), RectL{0, 0, 8, 8}, type); });
            EXPECT_NE(invalid.find("Logic Error"), std::string::npos) << invalid;
            EXPECT_NE(invalid.find("Invalid ResizeType passed to DrawBitmap!"), std::string::npos) << invalid;
            EXPECT_NE(invalid.find("LGLRenderer::DrawBitmap"), std::string::npos) << invalid;
        }
        // The null bitmap is refused before the type is considered, so the 0 plays no part.
        const std::string null = RaisedText([&] { mRenderer->DrawBitmap(ConstRCPtr<LBitmap>(), RectL{0, 0, 8, 8}, 0); });
        EXPECT_NE(null.find("Failed Result"), std::string::npos) << null;
    });
}

TEST_F(GLRendererTest, AnEmptyPartTiledDrawsNothingAndReturns)
{
    Start();
    const RCPtr<LBitmap> image = PositionBitmap(10, 10);
    // Lies wholly outside the 10 by 10 image, so the part has no width. Tiling with a step of 0
    // would loop for good; a mistake here shows as a test that hangs.
    const RCPtr<LBitmap> outside = image->CreateSubBitmap(RectL{20, 20, 5, 5});
    ASSERT_EQ(outside->GetSize().width, 0);
    Pass([&] { mRenderer->DrawBitmap(outside, RectL{0, 0, 30, 30}, ResizeTile); });
    EXPECT_EQ(Pixel(5, 5), 0u);
}

TEST_F(GLRendererTest, ABitmapIsUploadedOnceAndItsPartsShareTheTexture)
{
    Start();
    const RCPtr<LBitmap> image = PositionBitmap(16, 16);
    const RCPtr<LBitmap> part = image->CreateSubBitmap(RectL{8, 4, 4, 4});
    wgl::TakeTextureDefinitions();
    Pass([&] {
        mRenderer->DrawBitmap(image, RectL{0, 0, 16, 16}, ResizeStretch);
        // Same handle as the whole image, so this draw must find the texture that the first one
        // uploaded.
        mRenderer->DrawBitmap(part, RectL{20, 0, 4, 4}, ResizeStretch);
    });
    Pass([&] { mRenderer->DrawBitmap(image, RectL{0, 0, 16, 16}, ResizeStretch); });
    // Three draws over two passes, one upload.
    EXPECT_EQ(wgl::TakeTextureDefinitions(), 1);
    // The part starts at (8, 4) in the image, so its last pixel, shown at (23, 3), is the image's
    // (11, 7).
    EXPECT_EQ(Pixel(20, 0), Position(8, 4));
    EXPECT_EQ(Pixel(23, 3), Position(11, 7));
}
} // namespace
