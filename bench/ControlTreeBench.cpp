// A control tree of 2,000 controls (40 panels of 50 cells): finding the control under a point,
// invalidating one cell, laying the whole tree out after the window's size changed, and moving one
// cell. The search and the invalidation should visit only the branch concerned, the move only the
// cell's later siblings; the counters say how many controls each operation reached.
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using namespace QV;

constexpr int PanelCount = 40;
constexpr int CellsPerPanel = 50;
constexpr double CellSize = 20;

// Counts the controls a search or an invalidation reaches.
class CountedControl : public LControl
{
public:
    CountedControl(const ControlRCPtr& parent, const WideString& name, long* visits)
        : LControl(parent, name), mVisits(visits)
    {
    }
    void Place(double x, double y, double width, double height)
    {
        SetBounds({x, y}, {width, height});
        AddLook(nullptr);
        SetLookWeight(0, 1.0, false);
    }
    ULONG GetColorAtPoint(const PointL&, LONG) override { return 0xFF000000; }
    ControlRCPtr HitTest(const PointL& point, bool allowClipped, LONG& level, PointL& localPoint) override
    {
        ++*mVisits;
        return LControl::HitTest(point, allowClipped, level, localPoint);
    }
    HRESULT InvalidateArea(const RectD& rootRect, bool clip, const RectD& localRect) override
    {
        ++*mVisits;
        return LControl::InvalidateArea(rootRect, clip, localRect);
    }

private:
    long* mVisits;
};

class DirtyArea : public IRootWindow, public IInvalidationSink
{
public:
    HCURSOR SetCursor(HCURSOR) override { return nullptr; }
    void InvalidateClippedRect(const RectL&) override { ++count; }
    long count = 0;
};

RCPtr<CountedControl> MakeControl(const ControlRCPtr& parent, const char16_t* name, long* visits)
{
    RCPtr<CountedControl> control(new CountedControl(parent, name, visits));
    RCPtr<LControlDescriptor> descriptor = LControlDescriptor::Create(name, name, u"", u"");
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
        top->SetRootWindow(RCPtr<IRootWindow>(window.Get()));
        for (int p = 0; p < PanelCount; ++p)
        {
            const WideString panelName = WideString::Format(u"panel%d", p);
            RCPtr<CountedControl> panel = MakeControl(top, panelName.GetBuffer(), &visits);
            panel->Place(p * CellSize, 0, CellSize, CellsPerPanel * CellSize);
            for (int c = 0; c < CellsPerPanel; ++c)
            {
                const WideString cellName = WideString::Format(u"cell%d", c);
                RCPtr<CountedControl> cell = MakeControl(panel, cellName.GetBuffer(), &visits);
                cell->Place(0, c * CellSize, CellSize, CellSize);
                cells.push_back(cell);
            }
        }
        // Building the tree invalidated it; only the measured operations count.
        visits = 0;
    }
    ~Tree() { top->Close(); }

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
        x = (x + 37) % static_cast<LONG>(PanelCount * CellSize);
        LONG level = LControl::ClippedLevel;
        PointL local;
        benchmark::DoNotOptimize(tree.top->HitTest({x, (x * 7) % 1000}, true, level, local));
    }
    state.counters["controls visited"] =
        benchmark::Counter(static_cast<double>(tree.visits), benchmark::Counter::kAvgIterations);
}
BENCHMARK(HitTestInATreeOf2000);

void InvalidateOneCellInATreeOf2000(benchmark::State& state)
{
    Tree tree;
    const RCPtr<CountedControl>& cell = tree.cells[tree.cells.size() / 2];
    for (auto _ : state)
        cell->InvalidateRect(ControlArea{0, 0, CellSize, CellSize}, true);
    state.counters["controls visited"] =
        benchmark::Counter(static_cast<double>(tree.visits), benchmark::Counter::kAvgIterations);
}
BENCHMARK(InvalidateOneCellInATreeOf2000);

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
        top->SetBounds({0, 0}, {Width, Height});
        const float share = 1.0f / PanelCount;
        for (int p = 0; p < PanelCount; ++p)
        {
            RCPtr<LaidOutControl> panel = MakeLaidOut(
                top, WideString::Format(u"panel%d", p), &layouts,
                LayoutReference{0, PositionParent, WideString(), share * static_cast<float>(p), 0},
                LayoutReference{0, SizeParent, WideString(), share * static_cast<float>(p + 1), 0}, 0, Height);
            for (int c = 0; c < CellsPerPanel; ++c)
                cells.push_back(MakeLaidOut(panel, WideString::Format(u"cell%d", c), &layouts,
                                            LayoutReference{0, PositionClient, WideString(), 0, 0},
                                            LayoutReference{0, SizeClient, WideString(), 1.0f, 0}, c * CellSize,
                                            CellSize));
        }
        layouts = 0;
    }
    ~LaidOutTree() { top->Close(); }

    static constexpr double Width = PanelCount * CellSize;
    static constexpr double Height = CellsPerPanel * CellSize;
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
    const RCPtr<LaidOutControl>& cell = tree.cells[tree.cells.size() / 2];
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
