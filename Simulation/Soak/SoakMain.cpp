// The soak on the command line:
//   vantor_soak [--cycles N | --minutes M] [--seed S] [--processors P] [--keep-going] [--progress N]
//   vantor_soak --replay SEED [--deterministic | --processors P]
// Exits 0 when every cycle passed.
#include "Simulation/Soak/SoakRun.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace
{
// Returns the exit code for a bad command line, 2, which keeps it apart from the 1 of a failed
// cycle.
int Usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [--cycles N | --minutes M] [--seed S] [--processors P] [--keep-going] [--progress N]\n"
                 "       %s --replay SEED [--deterministic | --processors P]\n",
                 program, program);
    return 2;
}

// Base 0 lets the prefix decide: 0x1234 is read as hexadecimal, the form in which replay commands
// print a seed, 42 as decimal and 010 as octal 8. Text that doesn't start with a number gives 0.
uint64_t Number(const char* text)
{
    return std::strtoull(text, nullptr, 0);
}
} // namespace

int main(int argc, char** argv)
{
    // Each line as it is written, also into a pipe: a soak runs for minutes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    soak::RunOptions options;
    options.program = argv[0];
    options.seed = 0;
    bool replay = false;
    uint64_t replaySeed = 0;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Takes the argument after the option and moves i onto it, so the loop doesn't read the
        // value as an option. When nothing follows, the process ends here with code 2.
        auto value = [&]() -> const char*
        {
            if (i + 1 >= argc)
            {
                Usage(argv[0]);
                std::exit(2);
            }
            return argv[++i];
        };
        // Options apply from left to right. --deterministic replaces the whole cycle options, so a
        // --processors before it is overwritten, while one after it changes the processor count
        // and leaves the clients between clock steps.
        if (a == "--cycles")
            options.cycles = Number(value());
        else if (a == "--minutes")
            options.minutes = std::atof(value());
        else if (a == "--seed")
            options.seed = Number(value());
        else if (a == "--processors")
            options.cycle.processors = static_cast<unsigned>(Number(value()));
        else if (a == "--deterministic")
            options.cycle = soak::DeterministicOptions();
        else if (a == "--keep-going")
            options.keepGoing = true;
        else if (a == "--progress")
            options.progressEvery = static_cast<unsigned>(Number(value()));
        else if (a == "--replay")
            replay = true, replaySeed = Number(value());
        else
            return Usage(argv[0]);
    }

    // A replay takes the seed of one cycle, not that of a run, and leaves the run's own options
    // such as --cycles and --seed unused.
    if (replay)
    {
        const soak::CyclePlan plan = soak::PlanCycle(replaySeed);
        std::printf("replaying seed 0x%016" PRIx64 " on %u processor(s): %s\n", replaySeed,
                    options.cycle.processors, soak::Describe(plan).c_str());
        const soak::CycleResult result = soak::RunCycle(plan, options.cycle);
        if (!result.Ok())
        {
            // The index is 0 because a replayed cycle has no place in a run; the seed identifies
            // it.
            soak::PrintFailure(stdout, argv[0], 0, result, options.cycle);
            return 1;
        }
        std::printf("passed: %" PRIu64 " halves answered, %" PRIu64 " MIDI writes, %" PRIu64 " MIDI bytes read\n",
                    result.halves, result.midiWrites, result.midiBytesRead);
        return 0;
    }

    // Zero, whether left as the default or given with --seed 0, asks for a random run seed.
    // Setting the lowest bit keeps the draw from being 0 itself: a draw of 6 becomes 7. The seed
    // is printed next, so the run can be repeated with --seed.
    if (options.seed == 0)
        options.seed = std::random_device{}() | 1u;
    std::printf("soak: seed %" PRIu64 ", %s, %u processor(s), clients %s\n", options.seed,
                options.minutes > 0 ? (std::to_string(options.minutes) + " minute(s)").c_str()
                                    : (std::to_string(options.cycles) + " cycle(s)").c_str(),
                options.cycle.processors, options.cycle.threadedClients ? "on threads" : "between clock steps");
    std::fflush(stdout);
    const soak::RunSummary s = soak::Run(options);
    std::printf("%" PRIu64 " cycles, %" PRIu64 " failed, in %.1f s: %.1f cycles/s, peak RSS %ld KiB\n", s.cycles,
                s.failed, s.seconds, s.seconds > 0 ? s.cycles / s.seconds : 0.0, s.peakRssKb);
    std::printf("pulls:");
    // The index is the numeric value of the pull point, the same one Run counts under, so
    // kPullPoints must match the number of enumerators.
    for (unsigned p = 0; p < soak::kPullPoints; ++p)
        std::printf(" %s %" PRIu64, soak::PullPointName(static_cast<soak::PullPoint>(p)), s.pulls[p]);
    std::printf("\ntraffic: %" PRIu64 " halves answered, %" PRIu64 " MIDI writes taken, %" PRIu64 " MIDI bytes read\n",
                s.halves, s.midiWrites, s.midiBytesRead);
    return s.failed ? 1 : 0;
}
