// The soak in the release preset: cycles per second, and the peak resident memory once a number
// of cycles have run (1,000 unless VANTOR_SOAK_BENCH_CYCLES says otherwise), which must stay flat
// from 1,000 to 10,000 cycles.
#include "Simulation/Soak/SoakRun.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
uint64_t gNext = 0;

void BM_SoakCycle(benchmark::State& state)
{
    uint64_t failed = 0;
    for (auto _ : state)
        failed += !soak::RunCycle(soak::PlanCycle(soak::CycleSeed(1, gNext++)), soak::CycleOptions{}).Ok();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["failed"] = static_cast<double>(failed);
    state.counters["peak_rss_kb"] = static_cast<double>(soak::PeakRssKb());
}
BENCHMARK(BM_SoakCycle)->Unit(benchmark::kMillisecond)->MinTime(5)->UseRealTime();

void BM_SoakPeakRss(benchmark::State& state)
{
    const char* asked = std::getenv("VANTOR_SOAK_BENCH_CYCLES");
    soak::RunOptions options;
    options.seed = 2;
    options.cycles = asked ? std::strtoull(asked, nullptr, 0) : 1000;
    options.log = nullptr;
    options.keepGoing = true;
    soak::RunSummary summary;
    for (auto _ : state)
        summary = soak::Run(options);
    state.counters["cycles"] = static_cast<double>(summary.cycles);
    state.counters["failed"] = static_cast<double>(summary.failed);
    state.counters["cycles_per_s"] = summary.seconds > 0 ? summary.cycles / summary.seconds : 0;
    state.counters["peak_rss_kb"] = static_cast<double>(summary.peakRssKb);
}
BENCHMARK(BM_SoakPeakRss)->Unit(benchmark::kSecond)->Iterations(1);
} // namespace
