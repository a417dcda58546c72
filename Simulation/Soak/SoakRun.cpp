/*
 * Drives cycles one after another and adds their results into one summary, on the calling thread.
 * For each index Run derives a seed, plans the cycle, runs it and counts it, then either stops at
 * a failure or carries on. A failure is printed with commands that need only the cycle's seed and
 * options, so nothing from earlier cycles is required to repeat it.
 */
#include "Simulation/Soak/SoakRun.h"

#include <chrono>
#include <cinttypes>

#include <sys/resource.h>

namespace soak
{
// Linux reports ru_maxrss in KiB. It is a high-water mark for the whole process, so it doesn't
// fall when a cycle frees its memory; a figure that keeps climbing between progress lines hints at
// a leak.
long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void PrintFailure(std::FILE* out, const char* program, uint64_t index, const CycleResult& result,
                  const CycleOptions& options)
{
    std::fprintf(out, "cycle %" PRIu64 " FAILED, seed 0x%016" PRIx64 ": %s\n", index, result.plan.seed,
                 Describe(result.plan).c_str());
    for (const std::string& f : result.failures)
        std::fprintf(out, "  %s\n", f.c_str());
    std::fprintf(out, "  replay: %s\n", ReplayCommand(program, result.plan.seed, options).c_str());
    std::fprintf(out, "  replay on one processor, clients between clock steps: %s\n",
                 ReplayCommand(program, result.plan.seed, DeterministicOptions()).c_str());
    // Flushed at once, so that the report survives if a later cycle brings the process down.
    std::fflush(out);
}

RunSummary Run(const RunOptions& options)
{
    using Clock = std::chrono::steady_clock;
    RunSummary summary;
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(options.minutes * 60));
    for (uint64_t i = 0;; ++i)
    {
        // With minutes set, the cycle count is ignored. The clock is read between cycles, so a
        // cycle begun just before the deadline still runs to its end.
        if (options.minutes > 0 ? Clock::now() >= until : i >= options.cycles)
            break;
        const CyclePlan plan = PlanCycle(CycleSeed(options.seed, i));
        const CycleResult result = RunCycle(plan, options.cycle);
        // A failed cycle is counted here too, before its result is checked, so the totals include
        // its traffic.
        ++summary.cycles;
        ++summary.pulls[static_cast<unsigned>(plan.pull)];
        summary.halves += result.halves;
        summary.midiWrites += result.midiWrites;
        summary.midiBytesRead += result.midiBytesRead;
        if (!result.Ok())
        {
            if (summary.failed++ == 0)
                summary.firstFailedSeed = plan.seed;
            if (options.log)
                PrintFailure(options.log, options.program, i, result, options.cycle);
            if (!options.keepGoing)
                break;
        }
        if (options.log && options.progressEvery && summary.cycles % options.progressEvery == 0)
        {
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            std::fprintf(options.log, "%" PRIu64 " cycles, %" PRIu64 " failed, %.1f s, %.1f cycles/s, peak RSS %ld KiB\n",
                         summary.cycles, summary.failed, s, summary.cycles / s, PeakRssKb());
            std::fflush(options.log);
        }
    }
    summary.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    summary.peakRssKb = PeakRssKb();
    return summary;
}
} // namespace soak
