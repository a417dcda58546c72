// The debug switches of the command line: "-DEBUG_CONSOLE" opens a console for the diagnostics,
// "-DEBUG_CONSOLE:port[:host]" sends them as datagrams instead. Names match in any case.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <string>

namespace QV
{
struct DebugSwitches
{
    bool console = false;
    // 0 for no datagrams.
    LONG port = 0;
    // Upper case as the search read it; empty for this computer.
    std::string host;
};

// The program's path in front is never searched, so a folder named like the switch sets
// nothing. A port outside 1..65535, or one not written as digits of at least two places, voids
// the switch: the diagnostics then go nowhere rather than to a port the user did not mean.
DebugSwitches ParseDebugSwitches(const WideString& commandLine);
} // namespace QV
