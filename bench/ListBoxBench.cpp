// A list box of 100,000 records shown in ten rows: scrolling one page near the top and near the
// end, sorting every record, and selecting all. Scrolling should cost in proportion to the rows
// shown, not to the records: the counters give the item controls the list keeps.
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxTestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace
{
using namespace QV;
using namespace QV::Testing;

constexpr ULONG RecordCount = 100000;

// The list in a window of its own, with the framework's classes and a factory.
class ListBench
{
public:
    ListBench()
    {
        RegisterFrameworkControls(*mFactory.mFactory);
        mFactory.mFactory->RegisterControlClass(ScrollButtonClassName, &LControl::Create<ScrollButtonDouble>);
        mWindow = LRootWindow::Create(nullptr, &mServices);
        mTop = mFactory.mFactory->CreateControl(BuildSkin(Spec(u"top", ProbeClassName, 0, 0, 200, 200, {LColor(1, 1, 1, 1)})),
                                                nullptr);
        mWindow->SetRootControl(mTop);
        list = ListBoxRCPtr(dynamic_cast<LListBox*>(mFactory.mFactory->CreateControl(BuildSkin(ListSpec()), mTop).Get()));
        Fill(false);
    }
    ~ListBench()
    {
        list = nullptr;
        mWindow->SetRootControl(nullptr);
    }
    ListBench(const ListBench&) = delete;
    ListBench& operator=(const ListBench&) = delete;

    // Texts that sort in a scattered order, or in reverse.
    void Fill(bool reversed)
    {
        std::vector<ConstRCPtr<LTaggableObject>> values;
        values.reserve(RecordCount);
        for (ULONG i = 0; i < RecordCount; ++i)
        {
            const ULONG key = reversed ? RecordCount - i : (i * 7919u) % RecordCount;
            values.push_back(CreateStringValue(WideString::Format(u"item %06u", key)));
        }
        list->SetItems(&values);
    }

    ListBoxRCPtr list;

private:
    ControlFactoryFixture mFactory;
    FakeWindowOSServices mServices;
    RCPtr<LRootWindow> mWindow;
    ControlRCPtr mTop;
};

void ScrollPage(benchmark::State& state)
{
    ListBench bench;
    const double row = bench.list->GetRowHeight();
    const double top = static_cast<double>(state.range(0)) * row;
    const double page = 10 * row;
    bool down = true;
    bench.list->SetScrollOffset(PointD(0, top));
    for (auto _ : state)
    {
        bench.list->SetScrollOffset(PointD(0, down ? top + page : top));
        down = !down;
    }
    state.counters["controls"] = bench.list->GetPoolSize();
    state.counters["first"] = bench.list->GetFirstVisibleIndex();
}
BENCHMARK(ScrollPage)->Arg(0)->Arg(RecordCount / 2)->Arg(RecordCount - 20)->Unit(benchmark::kMicrosecond);

void SortAll(benchmark::State& state)
{
    ListBench bench;
    for (auto _ : state)
    {
        state.PauseTiming();
        bench.list->RemoveAllItems();
        bench.Fill(false);
        state.ResumeTiming();
        benchmark::DoNotOptimize(bench.list->SortAll());
    }
    state.counters["records"] = bench.list->GetItemCount();
}
BENCHMARK(SortAll)->Unit(benchmark::kMillisecond)->Iterations(3);

void SelectAll(benchmark::State& state)
{
    ListBench bench;
    bench.list->SetMultipleSelection(true);
    for (auto _ : state)
    {
        bench.list->SetSelectedIndex(0, static_cast<LONG>(RecordCount) - 1, true);
        state.PauseTiming();
        bench.list->DeselectAll();
        state.ResumeTiming();
    }
    state.counters["selected"] = RecordCount;
}
BENCHMARK(SelectAll)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace
