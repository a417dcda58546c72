#include "Device/ZEDidivuriv/Application/Program/DebugSwitches.h"

#include <gtest/gtest.h>

namespace QV
{
namespace
{
struct SwitchCase
{
    const char16_t* commandLine;
    bool console;
    LONG port;
    const char* host;
};

TEST(DebugSwitches, AreReadFromTheArgumentsInAnyCase)
{
    const SwitchCase cases[] = {
        {u"Panel.exe -debug_console:9000:myhost", false, 9000, "MYHOST"},
        {u"\"C:\\Panel\\Panel.exe\" -DEBUG_CONSOLE:9000", false, 9000, ""},
        {u"Panel.exe -x -Debug_Console:65535:h -y", false, 65535, "H"},
        {u"Panel.exe -DEBUG_CONSOLE", true, 0, ""},
        {u"Panel.exe -debug_console -other", true, 0, ""},
        {u"Panel.exe", false, 0, ""},
        // One digit is too short to be a port.
        {u"Panel.exe -DEBUG_CONSOLE:5", false, 0, ""},
        {u"Panel.exe -DEBUG_CONSOLE::h", false, 0, ""},
        // Ports the system has no such number for, or not numbers at all.
        {u"Panel.exe -DEBUG_CONSOLE:70000:h", false, 0, ""},
        {u"Panel.exe -DEBUG_CONSOLE:00:h", false, 0, ""},
        {u"Panel.exe -DEBUG_CONSOLE:9x0:h", false, 0, ""},
        {u"Panel.exe -DEBUG_CONSOLE:99999999999999999999:h", false, 0, ""},
        // The colon of the next argument belongs to it.
        {u"Panel.exe -DEBUG_CONSOLE:9000 -other:x", false, 9000, ""},
        // The program's path is not an argument.
        {u"\"/opt/-DEBUG_CONSOLE/Panel\"", false, 0, ""},
        {u"/opt/-debug_console:9000:evil/Panel -x", false, 0, ""},
    };
    for (const SwitchCase& c : cases)
    {
        const DebugSwitches switches = ParseDebugSwitches(WideString(c.commandLine));
        const std::string text = WideString(c.commandLine).ToNarrow().GetBuffer();
        EXPECT_EQ(switches.console, c.console) << text;
        EXPECT_EQ(switches.port, c.port) << text;
        EXPECT_EQ(switches.host, c.host) << text;
    }
}
} // namespace
} // namespace QV
