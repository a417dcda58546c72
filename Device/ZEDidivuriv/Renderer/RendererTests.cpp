/*
 * Checks the state stack, the context stack, range measuring and the choice of renderer, mostly
 * through a recording renderer that logs its calls. Painting sets up a renderer with one started
 * context, and tests then compare the live state in State() and the number of saved states after
 * each push or pop. Errors are checked by turning the exception into text with RaisedText and
 * comparing its beginning. Tests of behaviour without a context, or with several, build the
 * renderer by hand instead.
 */
#include "Device/ZEDidivuriv/Renderer/D3D9Renderer.h"
#include "Device/ZEDidivuriv/Renderer/RecordingRendererTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/Renderer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace QV;
using QV::Testing::LRecordingRenderer;

namespace
{
// A started context for the length of one test. The context has no window, so no device context is
// taken, and its state begins at the defaults of RenderState.
struct Painting
{
    RCPtr<LRecordingRenderer> renderer{new LRecordingRenderer};
    RCPtr<LRenderContextInfo> context;

    Painting()
    {
        renderer->InitRenderContextInfo({0, 0, 200, 100}, nullptr, false, context);
        renderer->RenderStart(context);
    }
    ~Painting()
    {
        // RenderFinish throws when the context is not the current one, and an exception leaving a
        // destructor ends the program. A test that has left another context on top, or none,
        // therefore skips it.
        if (renderer->GetCurrentContext() == context.Get())
            renderer->RenderFinish(context);
    }

    // Answers the live state, not a copy: a reference taken from it follows later pushes and pops,
    // so a test that compares with an earlier state has to copy that first.
    RenderState& State() { return context->current; }
};

// Runs the call and answers the text of the exception it threw. When it throws nothing, the fixed
// text returned matches none of the expected prefixes, so the test fails with a readable message.
template <class F> std::string RaisedText(F&& call)
{
    try
    {
        call();
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return "nothing raised";
}

// A text shorter than the prefix compares as unequal instead of raising. Only the beginning is
// compared because the error texts go on with the place they were raised at.
bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}
} // namespace

TEST(RenderState, StartsUntranslatedAndUnboundedWithoutStencil)
{
    const RenderState state;
    EXPECT_EQ(state.translation, PointD(0, 0));
    // Widening a float to double is exact, so the comparison needs no tolerance.
    EXPECT_EQ(state.clip.x, static_cast<double>(-5e15f));
    EXPECT_EQ(state.clip.width, static_cast<double>(1e16f));
    EXPECT_EQ(state.clip, RectD(-5000000136282112.0, -5000000136282112.0, 10000000272564224.0, 10000000272564224.0));
    EXPECT_FALSE(state.stencilActive);
    EXPECT_FALSE(state.stencil);
}

// Right and bottom are set from the size, while left and top stay 0.
TEST(LStencil, ExtentRunsFromTheOriginToTheSize)
{
    const LStencil stencil(30, 20);
    EXPECT_EQ(std::tie(stencil.width, stencil.height, stencil.left, stencil.top, stencil.right, stencil.bottom),
              std::make_tuple(30, 20, 0, 0, 30, 20));
}

// The first edge is the last double below 3 and still counts as 3, while 2.5 goes down to 2 and
// -2.5 down to -3: edges snap downwards, not to the nearest whole number.
TEST(Renderer, PushClipSnapsEdgesWithOneRoundingErrorOfTolerance)
{
    const struct
    {
        double edge;
        double snapped;
    } cases[] = {{2.9999999999999996, 3}, {2.5, 2}, {-2.5, -3}, {-3.0, -3}};
    for (const auto& c : cases)
    {
        Painting p;
        // The empty area at the origin gives no translation, and an absolute clip is not
        // intersected, so what is checked is the effect of Normalize alone.
        p.renderer->PushClip({0, 0, 0, 0}, {c.edge, c.edge, 10, 10}, nullptr, false);
        EXPECT_EQ(p.State().clip.x, c.snapped) << c.edge;
        EXPECT_EQ(p.State().clip.y, c.snapped) << c.edge;
        // The right edge is snapped from its own position, not derived by adding the width of 10
        // to the snapped left edge.
        EXPECT_EQ(p.State().clip.Right(), SnapEdge(c.edge + 10)) << c.edge;
    }
}

// The area ends at (60, 60) and the clip at (205, 50), so the nearer edges win on each side: left
// and top come from the area, right from the area, bottom from the clip.
TEST(Renderer, RelativePushClipIntersectsWithTheCurrentClipAndTranslates)
{
    Painting p;
    p.renderer->SetClipRect({0, 0, 100, 80});
    // The area and the clip overlap the current clip in (10, 20)..(60, 50).
    p.renderer->PushClip({10, 20, 50, 40}, {5, 5, 200, 45}, nullptr, true);
    EXPECT_EQ(p.State().translation, PointD(10, 20));
    EXPECT_EQ(p.State().clip, RectD(0, 0, 50, 30)) << "the clip keeps its place on the surface";
    EXPECT_EQ(p.context->saved.size(), 1u);
}

TEST(Renderer, RelativePushClipWithoutCommonAreaTurnsNegativeExtentsAround)
{
    Painting p;
    p.renderer->SetClipRect({0, 0, 100, 100});
    // Right of the area (20) lies left of the clip's left (30): width -10 becomes 10 from 20.
    p.renderer->PushClip({0, 0, 20, 20}, {30, 40, 10, 10}, nullptr, true);
    EXPECT_EQ(p.State().clip, RectD(20, 20, 10, 20));
    EXPECT_EQ(p.State().translation, PointD(0, 0));
}

// The offset is the area's origin less the current translation, here (15, 25) - (15, 25). The clip
// is not shifted and stays (1, 2, 3, 4).
TEST(Renderer, AbsolutePushClipAtTheCurrentTranslationGivesAZeroOffset)
{
    Painting p;
    p.renderer->Translate({15, 25});
    p.renderer->PushClip({15, 25, 10, 10}, {1, 2, 3, 4}, nullptr, false);
    EXPECT_EQ(p.State().translation, PointD(15, 25));
    EXPECT_EQ(p.State().clip, RectD(1, 2, 3, 4));
}

// Two nested pushes with stencils are undone one at a time. The translation goes from (3, 4) to
// (13, 14) and (18, 19), then back the same way.
TEST(Renderer, PopRestoresTranslationClipAndStencil)
{
    Painting p;
    RCPtr<LStencil> first(new LStencil(10, 10));
    RCPtr<LStencil> second(new LStencil(40, 30));
    p.renderer->Translate({3, 4});
    p.renderer->SetClipRect({0, 0, 100, 100});
    // A copy, since State() changes with the pushes that follow.
    const RenderState before = p.State();

    p.renderer->PushClip({10, 10, 50, 50}, {10, 10, 50, 50}, first, true);
    EXPECT_TRUE(p.State().stencilActive);
    EXPECT_EQ(p.State().stencil.Get(), first.Get());
    const PointD middleTranslation = p.State().translation;
    const RectD middleClip = p.State().clip;

    // A second stencil replaces the active one by a new stencil of its size.
    p.renderer->PushClip({5, 5, 10, 10}, {5, 5, 10, 10}, second, true);
    ASSERT_TRUE(p.State().stencil);
    // The stack holds a stencil of its own here, so the one passed in is not shared with the
    // state.
    EXPECT_NE(p.State().stencil.Get(), second.Get());
    EXPECT_EQ(p.State().stencil->width, 40);
    EXPECT_EQ(p.State().stencil->height, 30);

    p.renderer->PopState();
    EXPECT_EQ(p.State().translation, middleTranslation);
    EXPECT_EQ(p.State().clip, middleClip);
    EXPECT_EQ(p.State().stencil.Get(), first.Get());
    EXPECT_TRUE(p.State().stencilActive);

    p.renderer->PopState();
    EXPECT_EQ(p.State().translation, before.translation);
    EXPECT_EQ(p.State().clip, before.clip);
    EXPECT_FALSE(p.State().stencil);
    EXPECT_FALSE(p.State().stencilActive);
    // The one reference left is the test's own: the pops have removed the saved copies, and the
    // current state holds no stencil again.
    EXPECT_EQ(first->GetRefCount(), 1) << "no saved state still holds the stencil";

    p.renderer->PopState();
    EXPECT_EQ(p.State().translation, before.translation) << "a pop with nothing saved changes nothing";
    EXPECT_EQ(p.State().clip, before.clip);
}

// PushOffset returns before its PushState when nothing is saved, so neither the translation nor
// the stack changes.
TEST(Renderer, PushOffsetOnAnEmptyStackDoesNothing)
{
    Painting p;
    p.renderer->SetClipRect({0, 0, 100, 100});
    p.renderer->PushOffset({7, 8});
    EXPECT_EQ(p.State().translation, PointD(0, 0));
    EXPECT_TRUE(p.context->saved.empty());
}

TEST(Renderer, PushOffsetAfterAPushSavesTranslatesAndKeepsTheClipOnTheSurface)
{
    Painting p;
    p.renderer->SetClipRect({0, 0, 100, 100});
    // Needed for PushOffset to act at all; it then saves a second state of its own.
    p.renderer->PushState();
    p.renderer->PushOffset({7.5, -2.5});
    EXPECT_EQ(p.context->saved.size(), 2u);
    EXPECT_EQ(p.State().translation, PointD(8, -3)) << "rounded half away from zero";
    EXPECT_EQ(p.State().clip, RectD(-8, 3, 100, 100));
    // A single pop undoes the offset. The entry of the explicit PushState is still on the stack
    // and holds the same values.
    p.renderer->PopState();
    EXPECT_EQ(p.State().translation, PointD(0, 0));
    EXPECT_EQ(p.State().clip, RectD(0, 0, 100, 100));
}

// Each check in EnterContext and LeaveContext comes before the stack is changed, so after an error
// the depth and the current context are as they were.
TEST(Renderer, ReenteredAndMismatchedContextsRaiseWithTheStackUnchanged)
{
    RCPtr<LRecordingRenderer> renderer(new LRecordingRenderer);
    RCPtr<LRenderContextInfo> a, b;
    renderer->InitRenderContextInfo({0, 0, 10, 10}, nullptr, false, a);
    renderer->InitRenderContextInfo({0, 0, 10, 10}, nullptr, true, b);

    EXPECT_TRUE(StartsWith(RaisedText([&] { renderer->RenderStart(nullptr); }),
                           "Runtime Error : Render context is NULL : QV::LRenderer::EnterContext"));
    renderer->RenderStart(a);
    const std::string reentered = RaisedText([&] { renderer->RenderStart(a); });
    EXPECT_TRUE(StartsWith(reentered, "Runtime Error : Render context reentered.")) << reentered;
    EXPECT_NE(reentered.find("Renderer.h"), std::string::npos) << reentered;
    EXPECT_EQ(renderer->GetRenderContextDepth(), 1u);

    // Contexts nest: b becomes current while a stays started beneath it, and a can be finished
    // only after b.
    renderer->RenderStart(b);
    EXPECT_EQ(renderer->GetCurrentContext(), b.Get());
    const std::string mismatched = RaisedText([&] { renderer->RenderFinish(a); });
    EXPECT_TRUE(StartsWith(mismatched, "Runtime Error : RenderFinish context does not match RenderStart context"))
        << mismatched;
    EXPECT_EQ(renderer->GetRenderContextDepth(), 2u);
    EXPECT_EQ(renderer->GetCurrentContext(), b.Get());

    renderer->RenderFinish(b);
    EXPECT_EQ(renderer->GetCurrentContext(), a.Get());
    renderer->RenderFinish(a);
    EXPECT_EQ(renderer->GetCurrentContext(), nullptr);
    // A finished context may be started again, as only those still on the stack count as
    // reentered.
    renderer->RenderStart(a);
    renderer->RenderFinish(a);
    EXPECT_EQ(a->GetRefCount(), 1) << "the stack let go of its reference";
}

// Passes by getting through: each operation has to cope with a null current context.
TEST(Renderer, StateOperationsWithoutAContextChangeNothing)
{
    RCPtr<LRecordingRenderer> renderer(new LRecordingRenderer);
    renderer->PushState();
    renderer->PushClip({1, 2, 3, 4}, {1, 2, 3, 4}, nullptr, true);
    renderer->PushOffset({1, 1});
    renderer->PopState();
    renderer->Translate({1, 1});
    EXPECT_EQ(renderer->GetCurrentContext(), nullptr);
}

// The recorder measures 50 by 16 for five characters and places the second half at x 50, so the
// rectangles also show which start each range was measured from.
TEST(Renderer, MeasureCharacterRangesMeasuresEachRangeOrFails)
{
    RCPtr<LRecordingRenderer> renderer(new LRecordingRenderer);
    const WideString text(u"abcdefghij");
    Array<RectF> out;

    Array<int> halves;
    halves.Add(0);
    halves.Add(5);
    EXPECT_EQ(renderer->MeasureCharacterRanges(text, nullptr, halves, out), 2);
    ASSERT_EQ(out.GetCount(), 2u);
    EXPECT_EQ(*out.GetAt(0), (RectF{0, 0, 50, 16}));
    EXPECT_EQ(*out.GetAt(1), (RectF{50, 0, 50, 16}));

    const Array<int> none;
    // The array still holds two rectangles here, so the empty count afterwards shows that it is
    // cleared even when the call fails at once.
    EXPECT_EQ(renderer->MeasureCharacterRanges(text, nullptr, none, out), E_INVALIDARG);
    EXPECT_EQ(out.GetCount(), 0u);

    Array<int> backwards;
    backwards.Add(8);
    backwards.Add(4);
    // The first range would run from 8 to 4 and fails before anything is measured.
    EXPECT_EQ(renderer->MeasureCharacterRanges(text, nullptr, backwards, out), E_FAIL);
    EXPECT_EQ(out.GetCount(), 0u);

    Array<int> pastTheEnd;
    pastTheEnd.Add(2);
    pastTheEnd.Add(5);
    pastTheEnd.Add(12);
    // In ten characters, 2..5 is measured and 5..12 then fails, which leaves one rectangle.
    EXPECT_EQ(renderer->MeasureCharacterRanges(text, nullptr, pastTheEnd, out), E_FAIL);
    EXPECT_EQ(out.GetCount(), 1u) << "what was measured before the bad range stays";
}

// The fourth colour component is the alpha, and at 0 that part is left out. The order of the
// expected names matters as well: the fill comes before the frame.
TEST(Renderer, FillAndFrameRectSkipsAnInvisiblePart)
{
    const LColor visible(1, 0, 0, 1);
    const LColor invisible(0, 1, 0, 0);
    const struct
    {
        LColor fill;
        LColor frame;
        std::vector<std::string> calls;
    } cases[] = {
        {visible, visible, {"FillRect", "FrameRect"}},
        {invisible, visible, {"FrameRect"}},
        {visible, invisible, {"FillRect"}},
        {invisible, invisible, {}},
    };
    for (const auto& c : cases)
    {
        Painting p;
        // Drops whatever setting up the painting has logged, so only the calls of FillAndFrameRect
        // are compared.
        p.renderer->mLog.clear();
        p.renderer->FillAndFrameRect({1, 2, 3, 4}, c.fill, c.frame, 1.0f);
        std::vector<std::string> names;
        for (const std::string& line : p.renderer->mLog)
            names.push_back(line.substr(0, line.find(' ')));
        EXPECT_EQ(names, c.calls);
    }
}

// The state printed is the one at the time of the call: the offset (5, 6) moves the clip to (-5,
// -6), and the two saved states are those of PushState and of PushOffset.
TEST(Renderer, TheLogShowsEachCallWithItsState)
{
    Painting p;
    p.renderer->SetClipRect({0, 0, 100, 100});
    p.renderer->PushState();
    p.renderer->PushOffset({5, 6});
    p.renderer->FillRect({1, 2, 3, 4}, LColor(1, 0, 0, 1), true);
    EXPECT_EQ(p.renderer->Calls("FillRect"),
              std::vector<std::string>{"FillRect (1,2,3,4) #ffff0000 blend | t=(5,6) clip=(-5,-6,100,100) stencil=off saved=2"});
}

// The scopes close from the inside out, each guard popping once. The offset guard relies on the
// outer ones: with nothing saved, PushOffset would do nothing. Translations add up to (11, 11) and
// are gone at the end.
TEST(CAutoClip, EachFlavorPushesAndTheGuardPops)
{
    Painting p;
    p.renderer->SetClipRect({0, 0, 100, 100});
    {
        ClipDescription state;
        CAutoClip outer(p.renderer, state);
        EXPECT_EQ(p.context->saved.size(), 1u);
        {
            ClipDescription clip;
            clip.flavor = ClipFlavorClip;
            clip.area = {10, 10, 20, 20};
            clip.clip = {10, 10, 20, 20};
            clip.relative = true;
            CAutoClip middle(p.renderer, clip);
            EXPECT_EQ(p.State().translation, PointD(10, 10));
            {
                ClipDescription offset;
                offset.flavor = ClipFlavorOffset;
                offset.offset = {1, 1};
                CAutoClip inner(p.renderer, offset);
                EXPECT_EQ(p.State().translation, PointD(11, 11));
                EXPECT_EQ(p.context->saved.size(), 3u);
            }
        }
        EXPECT_EQ(p.context->saved.size(), 1u);
    }
    EXPECT_TRUE(p.context->saved.empty());
    EXPECT_EQ(p.State().translation, PointD(0, 0));
    EXPECT_EQ(p.State().clip, RectD(0, 0, 100, 100));
}

// The constructor throws before it is complete, so the destructor does not run and there is no
// PopState without a push.
TEST(CAutoClip, AnUnknownFlavorRaisesAndPushesNothing)
{
    Painting p;
    ClipDescription unknown;
    unknown.flavor = 3;
    const std::string text = RaisedText([&] { CAutoClip guard(p.renderer, unknown); });
    EXPECT_TRUE(StartsWith(text, "Runtime Error : Unknown PushClip flavor : QV::CAutoClip::CAutoClip")) << text;
    EXPECT_TRUE(p.context->saved.empty());
}

// Types missing from the table raise, whether just past the last code, negative or far out. No
// detail was given to ErrorText, so the place follows the kind directly.
TEST(LRendererCreate, TypeTwoDrawsNothingAndOtherTypesRaiseDomainError)
{
    const RCPtr<LRenderer> renderer = LRenderer::Create(RendererTypeDirect3D9, nullptr);
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->GetRendererType(), 2);
    for (int type : {3, -1, 100})
    {
        const std::string text = RaisedText([&] { LRenderer::Create(type, nullptr); });
        EXPECT_TRUE(StartsWith(text, "Domain Error : QV::LRenderer::Create")) << text;
        EXPECT_NE(text.find("Renderer.cpp"), std::string::npos) << text;
    }
}

TEST(LD3D9Renderer, MeasuresNothingAndDrawsNothing)
{
    const RCPtr<LRenderer> renderer = LRenderer::Create(RendererTypeDirect3D9, nullptr);
    // Distinct values that are not zero, so that an output written to by mistake would show.
    int height = 7, ascent = 8, descent = 9;
    EXPECT_EQ(renderer->GetFontMetrics(nullptr, height, ascent, descent), S_OK);
    EXPECT_EQ(std::tie(height, ascent, descent), std::make_tuple(7, 8, 9)) << "the outputs are left alone";
    RectF measured{1, 2, 3, 4};
    EXPECT_EQ(renderer->MeasureString(measured, WideString(u"abc"), nullptr, 0, 3), (RectF{}));

    // Any handle other than null makes the context ask for a device context.
    HWND window = reinterpret_cast<HWND>(0x4000);
    RCPtr<LRenderContextInfo> context;
    EXPECT_EQ(renderer->InitRenderContextInfo({1, 2, 30, 40}, window, true, context), S_OK);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->viewport, (RectL{1, 2, 30, 40}));
    EXPECT_EQ(context->window, window);
    EXPECT_EQ(context->offscreen, 1u);
    EXPECT_NE(context->deviceContext, nullptr) << "the window's device context is taken";
    EXPECT_EQ(context->GetMaxSurfaceSize(), (SizeT<LONG>{0, 0}));

    EXPECT_EQ(renderer->RenderStart(context), S_OK);
    EXPECT_EQ(renderer->GetCurrentContext(), nullptr) << "no stack is touched";
    ClipDescription clip;
    clip.flavor = ClipFlavorClip;
    {
        // RenderStart has made no context current, so both the push and the pop have to get by
        // without one.
        CAutoClip guard(renderer, clip);
    }
    renderer->FillRect({0, 0, 10, 10}, LColor(1, 1, 1, 1), true);
    EXPECT_EQ(renderer->DrawOffscreenSurface(context, {1, 1}), E_NOTIMPL);
    EXPECT_EQ(renderer->DrawOffscreenSurfacePart(context, {1, 1}, {0, 0, 1, 1}), E_NOTIMPL);
    EXPECT_EQ(renderer->RenderFinish(context), S_OK);
}

TEST(LRenderContextInfo, AWindowlessContextHasNoDeviceContext)
{
    RCPtr<LRecordingRenderer> renderer(new LRecordingRenderer);
    RCPtr<LRenderContextInfo> context;
    renderer->InitRenderContextInfo({0, 0, 5, 5}, nullptr, false, context);
    EXPECT_EQ(context->deviceContext, nullptr);
    EXPECT_EQ(context->offscreen, 0u);
    EXPECT_TRUE(context->updateRegion.IsEmpty());
}

TEST(Renderer, OpacityIsPartOfTheStateAPopRestores)
{
    Painting p;
    EXPECT_EQ(p.renderer->GetOpacity(), 1.0f);
    p.renderer->PushState();
    p.renderer->SetOpacity(0.5f);
    p.renderer->PushClip({10, 10, 20, 20}, {10, 10, 20, 20}, nullptr, true);
    EXPECT_EQ(p.State().opacity, 0.5f) << "a push keeps the opacity it finds";
    p.renderer->SetOpacity(p.renderer->GetOpacity() * 0.5f);
    EXPECT_EQ(p.renderer->GetOpacity(), 0.25f);
    p.renderer->PopState();
    EXPECT_EQ(p.renderer->GetOpacity(), 0.5f);
    p.renderer->PopState();
    EXPECT_EQ(p.renderer->GetOpacity(), 1.0f);
}

// SetOpacity overwrites instead of multiplying, so the cases can share one painting. NaN fails
// both comparisons and ends at 0.
TEST(Renderer, OpacityOutsideZeroToOneIsHeldAtTheNearerEnd)
{
    const struct
    {
        float given;
        float kept;
    } cases[] = {{0.75f, 0.75f}, {1.5f, 1.0f}, {-0.25f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    Painting p;
    for (const auto& c : cases)
    {
        p.renderer->SetOpacity(c.given);
        EXPECT_EQ(p.renderer->GetOpacity(), c.kept) << c.given;
    }
}

// The value has no state to be stored in, so GetOpacity answers its default.
TEST(Renderer, OpacityWithoutAContextIsOneAndCannotBeSet)
{
    RCPtr<LRecordingRenderer> renderer(new LRecordingRenderer);
    renderer->SetOpacity(0.5f);
    EXPECT_EQ(renderer->GetOpacity(), 1.0f);
}
