// The panel program's own arguments, read before anything starts: the switches the panel knows,
// a request for the usage, or an argument nothing reads, which ends the program before it starts
// rather than being passed over in silence.
#pragma once

#include <string>

namespace QV
{
struct ProgramArguments
{
    bool usage = false;
    // The first argument no switch reads; empty when every one is known.
    std::string unknown;
};

// argv[0] is the program.
ProgramArguments ReadProgramArguments(int argc, const char* const* argv);
// The switches, where the settings files lie (found without making any folder) and the
// environment the program reads.
std::string ProgramUsage();
} // namespace QV
