// A run of the soak: cycles one after another, for a number of cycles or of minutes, each with its
// own seed drawn from the run's. A failing cycle is printed with its plan, what failed, its seed
// and the command that replays it.
#pragma once

#include "Simulation/Soak/SoakCycle.h"

#include <cstdint>
#include <cstdio>

namespace soak
{
struct RunOptions
{
    uint64_t seed = 1;
    uint64_t cycles = 100; // when minutes is 0
    double minutes = 0;
    CycleOptions cycle;
    bool keepGoing = false; // on after a failing cycle
    const char* program = "vantor_soak";
    std::FILE* log = stdout;
    unsigned progressEvery = 0; // cycles between progress lines; 0 for none
};

struct RunSummary
{
    uint64_t cycles = 0;
    uint64_t failed = 0;
    uint64_t firstFailedSeed = 0;
    uint64_t pulls[kPullPoints] = {};
    uint64_t halves = 0;
    uint64_t midiWrites = 0;
    uint64_t midiBytesRead = 0;
    double seconds = 0;
    long peakRssKb = 0;
};

RunSummary Run(const RunOptions& options);
// The process's peak resident memory so far, in KiB.
long PeakRssKb();
void PrintFailure(std::FILE* out, const char* program, uint64_t index, const CycleResult& result,
                  const CycleOptions& options);
} // namespace soak
