// One cycle of the soak: boot a machine, install and load the driver image, plug a virtual
// VANTOR 8, open an ASIO host and a MIDI client on it, stream for a while, pull the cable at one
// of the points a user could, keep the clients going on the lost device, close them, unload, and
// check that the machine holds nothing and the verifier saw nothing.
//
// Everything a cycle does follows from its seed, so that a failing cycle can be run again alone.
// With one processor and the clients run between the clock's steps the run is the same every
// time; with two processors and the clients on threads of their own it is as a real machine runs
// it, and the seed gives the same plan and the same placement of DPCs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace soak
{
enum class PullPoint
{
    BeforeStart,   // the clients are open and ready, the stream never starts
    WhileStarting, // the cable goes while the host's start runs
    MidStream,
    MidSend,   // while the engine still holds a system-exclusive write
    AfterStop, // the host stopped, its handles still open
};
constexpr unsigned kPullPoints = 5;
const char* PullPointName(PullPoint point);

struct CyclePlan
{
    uint64_t seed = 0;
    PullPoint pull = PullPoint::MidStream;
    bool asio32 = false; // the processes' bitness
    bool midi32 = false;
    unsigned bufferMultiple = 1; // of the smallest buffer size
    unsigned streamMs = 0;       // from the start to the pull, or to the stop
    unsigned afterPullMs = 0;    // the clients go on with the device gone
    unsigned raceSpins = 0;      // how long the cable waits for the host's start to begin
    unsigned midiEveryMs = 1;    // between the client's MIDI writes
    unsigned inputEveryMs = 1;   // between the device's MIDI input events
    unsigned sysExBytes = 0;     // of the write the cable interrupts at MidSend
    bool closeBeforeRemove = false;
    uint32_t machineSeed = 1;
};

// The plan of a cycle's seed.
CyclePlan PlanCycle(uint64_t seed);
// The seed of cycle `index` of a run.
uint64_t CycleSeed(uint64_t runSeed, uint64_t index);

struct CycleOptions
{
    unsigned processors = 2;
    // The clients run on threads of their own beside the DPCs; otherwise between clock steps.
    bool threadedClients = true;
    // Virtual time runs with the wall clock; the cycle then lasts as long as it streams.
    bool realTime = false;
};

// The options that replay a cycle exactly: one processor, clients between clock steps.
CycleOptions DeterministicOptions();

struct CycleResult
{
    CyclePlan plan;
    std::vector<std::string> failures; // broken checks and verifier reports
    uint64_t halves = 0;               // half events the host answered
    uint64_t midiWrites = 0;           // frames the MIDI render pin took
    uint64_t midiBytesRead = 0;        // read back on the spy port
    bool Ok() const { return failures.empty(); }
};

CycleResult RunCycle(const CyclePlan& plan, const CycleOptions& options);

// The command that runs the cycle again on its own.
std::string ReplayCommand(const char* program, uint64_t seed, const CycleOptions& options);
std::string Describe(const CyclePlan& plan);
} // namespace soak
