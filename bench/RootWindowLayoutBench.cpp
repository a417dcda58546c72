// A window's idle step laying out a top control's many sibling controls, as after they were
// created: each sibling queued its layout, and the step runs the queue in order. Goal: linear in
// the number of siblings (10,000 siblings took seconds while the queue was a vector taken from
// the front).
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
using namespace QV;

AxisPlacement Placed(double offset, LONG sizeKind, float relativeSize, double size)
{
    AxisPlacement placement;
    placement.position.referenceKind = PositionParent;
    placement.position.absOffset = offset;
    placement.size.referenceKind = sizeKind;
    placement.size.relOffset = relativeSize;
    placement.size.absOffset = size;
    return placement;
}

void BM_LayOutSiblings(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const RCPtr<LRootWindow> window = LRootWindow::Create(nullptr, nullptr);
    const ControlRCPtr top(new LControl(nullptr, u"top"));
    window->SetRootControl(top);
    // Rows of a column as wide as the top control.
    std::vector<ControlRCPtr> siblings;
    for (int i = 0; i < count; ++i)
    {
        const ControlRCPtr sibling(new LControl(top, WideString(("row" + std::to_string(i)).c_str())));
        sibling->SetLayoutParams(Placed(0, SizeParent, 1.0f, 0), Placed(i * 10.0, SizeSelf, 0, 10));
        siblings.push_back(sibling);
    }
    window->ProcessPendingLayouts(window->GetPendingLayoutCount());
    for (auto _ : state)
    {
        for (const ControlRCPtr& sibling : siblings)
            window->QueueLayout(sibling);
        benchmark::DoNotOptimize(window->ProcessPendingLayouts(count));
    }
    state.SetComplexityN(count);
    window->SetRootControl(nullptr);
}
BENCHMARK(BM_LayOutSiblings)->RangeMultiplier(10)->Range(100, 10000)->Complexity()->Unit(benchmark::kMillisecond);
} // namespace

namespace
{
using namespace QV;

AxisPlacement NamingMissing(double size)
{
    AxisPlacement placement;
    placement.position.referenceKind = PositionNamed;
    placement.position.referenceName = u"noSuchSibling";
    placement.size.referenceKind = SizeNamed;
    placement.size.referenceName = u"noSuchSibling";
    placement.size.absOffset = size;
    return placement;
}

// Siblings whose position and size name a sibling that does not exist, as a skin with a mistyped
// name gives them: each is added, then the window's idle step lays them all out. Goal: linear in
// the number of siblings (9,900 took over a minute while each reference scanned the siblings).
void BM_AddAndLayOutSiblingsNamingAMissingOne(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        const RCPtr<LRootWindow> window = LRootWindow::Create(nullptr, nullptr);
        const ControlRCPtr top(new LControl(nullptr, u"top"));
        window->SetRootControl(top);
        std::vector<ControlRCPtr> labels;
        for (int i = 0; i < count; ++i)
        {
            labels.emplace_back(new LControl(top, WideString(("label" + std::to_string(i)).c_str())));
            labels.back()->SetLayoutParams(NamingMissing(10), NamingMissing(10));
        }
        benchmark::DoNotOptimize(window->ProcessPendingLayouts(window->GetPendingLayoutCount()));
        window->SetRootControl(nullptr);
    }
    state.SetComplexityN(count);
}
BENCHMARK(BM_AddAndLayOutSiblingsNamingAMissingOne)
    ->RangeMultiplier(2)
    ->Range(1000, 8000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
} // namespace
