// A control tree of 2,000 controls (40 panels of 50 cells): painting it whole, repainting one
// cell, finding the control under a point, invalidating one cell, laying the whole tree out after
// the window's size changed, and moving one cell. All but the whole paint and the whole layout
// should visit only the branch concerned (the move only the cell's later siblings); the counters
// say how many controls each operation reached and, for paints, how many painted.
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Device/ZEDidivuriv/ControlBase/DockedPart.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using namespace QV;

// 40 panels of 50 cells make 2,000 cells; with the panels and the top control the tree holds
// 2,041. At 20 units a cell the grid is 800 wide and 1,000 high. Those two sizes also stand as
// plain numbers in the hit test's y range and in the paint viewport, so a change here has to be
// carried over to them.
constexpr int PanelCount = 40;
constexpr int CellsPerPanel = 50;
constexpr double CellSize = 20;

// One solid look over the whole control, shared by every control.
RCPtr<LLook> SolidLook()
{
    // The descriptor is built on the first call and kept for the whole run; later calls only wrap
    // it in a look, so building a tree does not create the colorizer 2,041 times.
    static const ConstRCPtr<LLookDescriptorBase> base = CreateLookDescriptorBase(
        LDockedPart::Create(LVisualPartDescriptor::CreateFromColorizer(
                                LColorizer::CreateAnonymous(LColorizer::Solid, LColor(0.5f, 0.5f, 0.5f, 1), LColor(),
                                                            0, 0, 0, 0),
                                {1, 1}, 0, 1.0f, ImageRef()),
                            DockedPartPlacement()),
        nullptr, nullptr);
    return LLook::Create(LLookDescriptor::CreateForLook(base), false);
}

// Keeps the render state and draws nothing, so that a paint measures the walk of the tree.
class NullRenderContext : public LRenderContextInfo
{
public:
    NullRenderContext(const RectL& viewport) : LRenderContextInfo(viewport, nullptr, false) {}
    SizeT<LONG> GetMaxSurfaceSize() const override { return {4096, 4096}; }
};

class NullRenderer : public LRenderer
{
public:
    HRESULT GetFontMetrics(const ConstRCPtr<LFont>&, int&, int&, int&) override { return S_OK; }
    // Text is not measured: the rectangle goes back just as the caller passed it in.
    RectF& MeasureString(RectF& out, const WideString&, const ConstRCPtr<LFont>&, int, int) override { return out; }
    int GetRendererType() const override { return RendererTypeDirect3D9; }
    HRESULT InitRenderContextInfo(const RectL& viewport, HWND, bool, RCPtr<LRenderContextInfo>& out) override
    {
        out = RCPtr<LRenderContextInfo>(new NullRenderContext(viewport));
        return S_OK;
    }
    // Start and finish go to the base class, which keeps the current context between them. They
    // have to stay paired, since Paint enters the same context again on each iteration.
    HRESULT RenderStart(const RCPtr<LRenderContextInfo>& context) override { return EnterContext(context); }
    HRESULT RenderFinish(const RCPtr<LRenderContextInfo>& context) override { return LeaveContext(context); }
    void DrawText(const WideString&, const ConstRCPtr<LFont>&, const PointL&, const LColor&) override {}
    void FrameRect(const RectL&, const LColor&, float) override {}
    // The "controls painted" counter is this count. It equals the number of painted controls only
    // while each control carries one look that ends in one FillRect; a second look per control
    // would double it.
    void FillRect(const RectL&, const LColor&, bool) override { ++fills; }
    void FillColorRectList(const ColorRectListT<float>&, const PointD&, bool) override {}
    void DrawLine(const PointF&, const PointF&, const LColor&, float) override {}
    void DrawLineSegments(const PolylineT<float>&, const LColor&, const PointF&, const PointF&, bool) override {}
    void DrawPolyline(const PolylineT<float>&, const LColor&, const PointF&, const PointF&, bool) override {}
    void DrawPolygon(const PolylineT<float>&, const LColor&, const PointF&, const PointF&, bool) override {}
    void FillPolygon(const PolylineT<float>&, const LColor&, const PointF&, const PointF&, bool) override {}
    void DrawBitmap(const ConstRCPtr<LBitmap>&, const RectL&, int) override {}
    HRESULT DrawOffscreenSurfacePart(const RCPtr<LRenderContextInfo>&, const PointL&, const RectL&) override
    {
        return E_NOTIMPL;
    }
    HRESULT DrawOffscreenSurface(const RCPtr<LRenderContextInfo>&, const PointL&) override { return E_NOTIMPL; }

    // Not reset anywhere. PaintOnly makes a new renderer for each run, so the count starts at zero
    // there.
    long fills = 0;
};

// Counts the controls a search, an invalidation or a paint reaches.
class CountedControl : public LControl
{
public:
    // The counter belongs to the tree and is shared by all its controls, so it has to outlive
    // them.
    CountedControl(const ControlRCPtr& parent, const WideString& name, long* visits)
        : LControl(parent, name), mVisits(visits)
    {
    }
    void Place(double x, double y, double width, double height)
    {
        SetBounds({x, y}, {width, height});
        // The look has to be added before the next two calls, which address it by index 0. Place
        // is meant to run once per control: another call would add another look while still sizing
        // only index 0.
        AddLook(SolidLook());
        SetLookWeight(0, 1.0, false);
        GetLookAt(0)->SetSize(static_cast<LONG>(width), static_cast<LONG>(height));
    }
    // The same value for any point and level, so no look is sampled during a hit test.
    ULONG GetColorAtPoint(const PointL&, LONG) override { return 0xFF000000; }
    ControlRCPtr HitTest(const PointL& point, bool allowClipped, LONG& level, PointL& localPoint) override
    {
        // Counted before the base class decides, so a control that is asked and turns the point
        // away still counts as visited.
        ++*mVisits;
        return LControl::HitTest(point, allowClipped, level, localPoint);
    }
    HRESULT InvalidateArea(const RectD& rootRect, bool clip, const RectD& localRect) override
    {
        ++*mVisits;
        return LControl::InvalidateArea(rootRect, clip, localRect);
    }
    HRESULT Draw(const DrawContext& context) override
    {
        // Counts controls reached, whether or not they go on to paint; the renderer's fills tell
        // the two apart.
        ++*mVisits;
        return LControl::Draw(context);
    }

private:
    long* mVisits;
};

class DirtyArea : public IRootWindow, public IInvalidationSink
{
public:
    HCURSOR SetCursor(HCURSOR) override { return nullptr; }
    void InvalidateClippedRect(const RectL& rect) override
    {
        ++count;
        // Only the latest rectangle is kept, not a union, so a reader has to take it right after
        // the invalidation it is interested in.
        last = rect;
    }
    long count = 0;
    RectL last;
};

RCPtr<CountedControl> MakeControl(const ControlRCPtr& parent, const char16_t* name, long* visits)
{
    RCPtr<CountedControl> control(new CountedControl(parent, name, visits));
    RCPtr<LControlDescriptor> descriptor = LControlDescriptor::Create(name, name, u"", u"");
    // The layout descriptor keeps its defaults because Place sets the bounds afterwards.
    descriptor->SetLayout(RCPtr<LLayoutDescriptor>(new LLayoutDescriptor()));
    control->ApplyDescriptor(descriptor);
    return control;
}

struct Tree
{
    Tree()
    {
        top = MakeControl(nullptr, u"top", &visits);
        top->Place(0, 0, PanelCount * CellSize, CellsPerPanel * CellSize);
        // The window is attached to the top control alone. Wrapping the raw pointer again relies
        // on the reference count living in the object, as the member holds the same window.
        top->SetRootWindow(RCPtr<IRootWindow>(window.Get()));
        for (int p = 0; p < PanelCount; ++p)
        {
            const WideString panelName = WideString::Format(u"panel%d", p);
            RCPtr<CountedControl> panel = MakeControl(top, panelName.GetBuffer(), &visits);
            // Panels are columns: panel 3 starts at x = 60 and is 20 wide and 1,000 high.
            panel->Place(p * CellSize, 0, CellSize, CellsPerPanel * CellSize);
            for (int c = 0; c < CellsPerPanel; ++c)
            {
                const WideString cellName = WideString::Format(u"cell%d", c);
                RCPtr<CountedControl> cell = MakeControl(panel, cellName.GetBuffer(), &visits);
                // The position is relative to the panel, so x is 0 in each column and cell 7 lies
                // at y = 140.
                cell->Place(0, c * CellSize, CellSize, CellSize);
                // Cells are stored panel by panel, so cell c of panel p has index p * 50 + c.
                cells.push_back(cell);
            }
        }
        // Building the tree invalidated it; only the measured operations count.
        visits = 0;
    }
    ~Tree() { top->Close(); }

    // The order of the members matters. They are destroyed from last to first, so the cells and
    // the top control go before the window and the counter they point to.
    long visits = 0;
    RCPtr<DirtyArea> window{new DirtyArea};
    RCPtr<CountedControl> top;
    std::vector<RCPtr<CountedControl>> cells;
};

void HitTestInATreeOf2000(benchmark::State& state)
{
    Tree tree;
    LONG x = 0;
    for (auto _ : state)
    {
        // 37 shares no factor with 800, so x passes through all 800 columns before it repeats, and
        // successive points fall in different panels. The first point is (37, 259), in panel 1 and
        // cell 12; the second is (74, 518), in panel 3 and cell 25.
        x = (x + 37) % static_cast<LONG>(PanelCount * CellSize);
        // Set again for each search because HitTest takes it by reference and may change it.
        LONG level = LControl::ClippedLevel;
        PointL local;
        benchmark::DoNotOptimize(tree.top->HitTest({x, (x * 7) % 1000}, true, level, local));
    }
    // The total is divided by the number of iterations, which gives the controls reached by one
    // search. The tree is built outside the timed loop.
    state.counters["controls visited"] =
        benchmark::Counter(static_cast<double>(tree.visits), benchmark::Counter::kAvgIterations);
}
BENCHMARK(HitTestInATreeOf2000);

void InvalidateOneCellInATreeOf2000(benchmark::State& state)
{
    Tree tree;
    // Index 1000 is cell 0 of panel 20, in the middle of the tree's width.
    const RCPtr<CountedControl>& cell = tree.cells[tree.cells.size() / 2];
    for (auto _ : state)
        cell->InvalidateRect(ControlArea{0, 0, CellSize, CellSize}, true);
    state.counters["controls visited"] =
        benchmark::Counter(static_cast<double>(tree.visits), benchmark::Counter::kAvgIterations);
}
BENCHMARK(InvalidateOneCellInATreeOf2000);

// One paint of the dirty rectangle, clipped to it as a window clips its paint.
void Paint(Tree& tree, NullRenderer& renderer, const RCPtr<LRenderContextInfo>& context, const RectList& dirty,
           const RectL& bounds)
{
    renderer.RenderStart(context);
    // The clip is set after RenderStart because it is part of the state of the context entered
    // there.
    renderer.SetClipRect(RectD::FromRect(bounds));
    std::vector<ControlRCPtr> deferred;
    // The temporary pointer takes and drops a reference, so the renderer must already be owned by
    // a counted pointer, as it is in PaintOnly. A renderer on the stack would be deleted when the
    // temporary goes.
    tree.top->Draw(DrawContext{RCPtr<LRenderer>(&renderer), &dirty, &deferred, false});
    renderer.RenderFinish(context);
}

void PaintOnly(benchmark::State& state, Tree& tree, const RectL& dirtyRect)
{
    RCPtr<NullRenderer> renderer(new NullRenderer);
    RCPtr<LRenderContextInfo> context;
    renderer->InitRenderContextInfo(RectL{0, 0, 800, 1000}, nullptr, false, context);
    RectList dirty;
    // AddRect takes edges while the rectangle holds a position and a size: one at (400, 0) of 20
    // by 20 goes in as 400, 0, 420, 20.
    dirty.AddRect(dirtyRect.x, dirtyRect.y, dirtyRect.x + dirtyRect.width, dirtyRect.y + dirtyRect.height);
    // The caller may have invalidated a control to find its rectangle, and those visits are not
    // part of the paint.
    tree.visits = 0;
    for (auto _ : state)
        Paint(tree, *renderer, context, dirty, dirtyRect);
    state.counters["controls visited"] =
        benchmark::Counter(static_cast<double>(tree.visits), benchmark::Counter::kAvgIterations);
    state.counters["controls painted"] =
        benchmark::Counter(static_cast<double>(renderer->fills), benchmark::Counter::kAvgIterations);
}

void PaintATreeOf2000Whole(benchmark::State& state)
{
    Tree tree;
    // The dirty rectangle covers the full 800 by 1,000 grid, so no branch can be passed over for
    // lying outside it.
    PaintOnly(state, tree,
              RectL{0, 0, static_cast<LONG>(PanelCount * CellSize), static_cast<LONG>(CellsPerPanel * CellSize)});
}
BENCHMARK(PaintATreeOf2000Whole);

void RepaintOneCellInATreeOf2000(benchmark::State& state)
{
    Tree tree;
    // The rectangle comes from a real invalidation, in the form the window receives it. PaintOnly
    // gets it by reference, so an invalidation during the paint would alter the clip of the
    // following iterations.
    tree.cells[tree.cells.size() / 2]->InvalidateRect(ControlArea{0, 0, CellSize, CellSize}, true);
    PaintOnly(state, tree, tree.window->last);
}
BENCHMARK(RepaintOneCellInATreeOf2000);

// Counts its layouts.
class LaidOutControl : public LControl
{
public:
    LaidOutControl(const ControlRCPtr& parent, const WideString& name, long* layouts)
        : LControl(parent, name), mLayouts(layouts)
    {
    }
    HRESULT UpdateLayout() override
    {
        // Counts each call, including one in which the base class finds nothing to change.
        ++*mLayouts;
        return LControl::UpdateLayout();
    }

private:
    long* mLayouts;
};

RCPtr<LaidOutControl> MakeLaidOut(const ControlRCPtr& parent, const WideString& name, long* layouts,
                                  const LayoutReference& x, const LayoutReference& width, double y,
                                  double height)
{
    RCPtr<LaidOutControl> control(new LaidOutControl(parent, name, layouts));
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    layout->xPosition = x;
    layout->xSize = width;
    // Vertical position and size are fixed amounts with a share of 0, so only the horizontal
    // references passed in tie a control to the width of another.
    layout->yPosition = LayoutReference{0, PositionClient, WideString(), 0, y};
    layout->ySize = LayoutReference{0, SizeSelf, WideString(), 0, height};
    RCPtr<LControlDescriptor> descriptor = LControlDescriptor::Create(name, name, u"", u"");
    descriptor->SetLayout(layout);
    control->ApplyDescriptor(descriptor);
    return control;
}

// Panels share the top control's width; cells fill their panel's width.
struct LaidOutTree
{
    LaidOutTree()
    {
        top = MakeLaidOut(nullptr, u"top", &layouts, {}, {0, SizeSelf, WideString(), 0, Width}, 0, Height);
        // The top control has no parent to size it, so its bounds are set by hand.
        top->SetBounds({0, 0}, {Width, Height});
        const float share = 1.0f / PanelCount;
        for (int p = 0; p < PanelCount; ++p)
        {
            RCPtr<LaidOutControl> panel = MakeLaidOut(
                top, WideString::Format(u"panel%d", p), &layouts,
                LayoutReference{0, PositionParent, WideString(), share * static_cast<float>(p), 0},
                LayoutReference{0, SizeParent, WideString(), share * static_cast<float>(p + 1), 0}, 0, Height);
            // Each cell takes the full client width of its panel (a share of 1.0) at a fixed
            // height and offset, so a change of the panel's width concerns all 50 cells while
            // their y positions stay.
            for (int c = 0; c < CellsPerPanel; ++c)
                cells.push_back(MakeLaidOut(panel, WideString::Format(u"cell%d", c), &layouts,
                                            LayoutReference{0, PositionClient, WideString(), 0, 0},
                                            LayoutReference{0, SizeClient, WideString(), 1.0f, 0}, c * CellSize,
                                            CellSize));
        }
        // Layouts run while the tree was being built are dropped from the count.
        layouts = 0;
    }
    ~LaidOutTree() { top->Close(); }

    static constexpr double Width = PanelCount * CellSize;
    static constexpr double Height = CellsPerPanel * CellSize;
    // Declared before the controls so that it is destroyed after them; they hold its address.
    long layouts = 0;
    RCPtr<LaidOutControl> top;
    std::vector<RCPtr<LaidOutControl>> cells;
};

void LayOutATreeOf2000AfterAResize(benchmark::State& state)
{
    LaidOutTree tree;
    bool wide = false;
    for (auto _ : state)
    {
        // The width alternates between 1,600 and 800. The tree starts at 800, so the first
        // iteration already changes it, and no iteration sets the bounds that are already there.
        wide = !wide;
        tree.top->SetBounds({0, 0}, {LaidOutTree::Width * (wide ? 2 : 1), LaidOutTree::Height});
    }
    state.counters["controls laid out"] =
        benchmark::Counter(static_cast<double>(tree.layouts), benchmark::Counter::kAvgIterations);
}
BENCHMARK(LayOutATreeOf2000AfterAResize);

void MoveOneCellInATreeOf2000(benchmark::State& state)
{
    LaidOutTree tree;
    // Index 1000 is the first cell of panel 20, so 49 siblings come after it, the most a cell can
    // have.
    const RCPtr<LaidOutControl>& cell = tree.cells[tree.cells.size() / 2];
    // A copy taken before the loop: the cell swings between its starting x and one unit to the
    // right instead of drifting further with each iteration.
    const RectD at = cell->GetRect();
    bool moved = false;
    for (auto _ : state)
    {
        moved = !moved;
        cell->SetBounds({at.x + (moved ? 1 : 0), at.y}, {at.width, at.height});
    }
    state.counters["controls laid out"] =
        benchmark::Counter(static_cast<double>(tree.layouts), benchmark::Counter::kAvgIterations);
}
BENCHMARK(MoveOneCellInATreeOf2000);
} // namespace
