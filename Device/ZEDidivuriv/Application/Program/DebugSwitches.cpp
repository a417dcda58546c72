/*
 * Finds the debug switches by text search in an upper-cased copy of the command line, starting
 * behind the program's path. The form with a port is looked for first, and only without it can the
 * bare switch turn the console on.
 */
#include "Device/ZEDidivuriv/Application/Program/DebugSwitches.h"

namespace QV
{
namespace
{
constexpr char ConsoleSwitch[] = "-DEBUG_CONSOLE";
constexpr char DatagramSwitch[] = "-DEBUG_CONSOLE:";
constexpr LONG HighestPort = 65535;

// Where the arguments start: after the program's path, quoted or not.
std::string::size_type ArgumentsStart(const std::string& text)
{
    if (!text.empty() && text[0] == '"')
    {
        const auto close = text.find('"', 1);
        return close == std::string::npos ? text.size() : close + 1;
    }
    const auto space = text.find(' ');
    return space == std::string::npos ? text.size() : space;
}

// Digits only, 1..65535; 0 otherwise.
LONG Port(const std::string& digits)
{
    LONG port = 0;
    for (const char c : digits)
    {
        if (c < '0' || c > '9')
            return 0;
        port = port * 10 + (c - '0');
        // Tested after each digit, so a long number cannot overflow: the largest value formed is
        // 65535 * 10 + 9 = 655359.
        if (port > HighestPort)
            return 0;
    }
    return port;
}
} // namespace

DebugSwitches ParseDebugSwitches(const WideString& commandLine)
{
    std::string text(commandLine.ToNarrow().GetBuffer());
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    DebugSwitches switches;
    const auto start = ArgumentsStart(text);
    const auto datagram = text.find(DatagramSwitch, start);
    if (datagram == std::string::npos)
    {
        switches.console = text.find(ConsoleSwitch, start) != std::string::npos;
        return switches;
    }
    // sizeof counts the terminating null, hence the - 1; s is the first character after the colon.
    const auto s = datagram + sizeof DatagramSwitch - 1;
    auto e = text.find(' ', s);
    if (e == std::string::npos)
        e = text.size();
    // A colon of a later argument is not this switch's.
    auto c = text.find(':', s);
    if (c == std::string::npos || c > e)
        c = e;
    // Fewer than two characters stand before the next colon or the argument's end.
    if (c <= s + 1)
        return switches;
    switches.port = Port(text.substr(s, c - s));
    if (switches.port == 0)
        return switches;
    if (c + 1 < e)
        switches.host = text.substr(c + 1, e - c - 1);
    return switches;
}
} // namespace QV
