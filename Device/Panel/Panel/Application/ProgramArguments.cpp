/*
 * Sorts the command line into recognised switches, a request for the usage and the first argument
 * that matches neither, and composes the usage text. Reading only fills a ProgramArguments: it
 * prints nothing, ends nothing and applies no switch, so acting on the result is left to the
 * caller. The usage text looks up both settings files at each call, and a place that cannot be
 * found becomes a note in the text.
 */
#include "Device/Panel/Panel/Application/ProgramArguments.h"

#include "Device/Panel/Panel/Application/Application.h"
#include "Platform/Win32/Folders.h"

#include <cctype>

namespace QV
{
namespace
{
// What the application's command line and the framework's debug switches read, in lower case.
constexpr const char* KnownSwitches[] = {"-renderer_gdi", "/renderer_gdi", "-debug_console"};
constexpr const char* DatagramSwitch = "-debug_console:";
constexpr const char* UsageSwitches[] = {"--help", "-h", "-?", "/?"};

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Falls back to a bracketed reason when no place is found, so the usage text can still be put
// together without a data folder.
std::string Place(LONG kind)
{
    const WideString place = LApplication::SettingsFilePlace(kind);
    if (!place.IsEmpty())
        return win32::HostName(place.GetBuffer());
    const std::string refusal = win32::UserDataHomeRefusal();
    return "(no data folder: " + (refusal.empty() ? std::string("it could not be found") : refusal) + ")";
}
} // namespace

ProgramArguments ReadProgramArguments(int argc, const char* const* argv)
{
    ProgramArguments read;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = Lower(argv[i]);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: "-DEBUG_CONSOLE:5000:host" is known, and the port and host are not checked here.
        bool known = argument.rfind(DatagramSwitch, 0) == 0;
        for (const char* name : KnownSwitches)
            known = known || argument == name;
        // A usage switch does not end the loop, so "--help -foo" sets usage and also reports
        // "-foo" as unknown.
        for (const char* name : UsageSwitches)
            if (argument == name)
            {
                read.usage = true;
                known = true;
            }
        // Keeps the spelling as typed, not the lower-case copy, and later unknown arguments do not
        // replace the first.
        if (!known && read.unknown.empty())
            read.unknown = argv[i];
    }
    return read;
}

std::string ProgramUsage()
{
    return "usage: Panel [-renderer_gdi] [-DEBUG_CONSOLE | -DEBUG_CONSOLE:port[:host]]\n"
           "       Panel --help\n"
           "\n"
           "The VANTOR 8 control panel. Its window opens on the X display named by DISPLAY, and the\n"
           "program ends when the window is closed; without a display it runs headless until Ctrl+C.\n"
           "\n"
           "Switches, in any case:\n"
           "  -renderer_gdi               draw with GDI+ from this start on (kept in AppSettings.ini;\n"
           "                              /renderer_gdi too)\n"
           "  -DEBUG_CONSOLE              the program's diagnostics on a console\n"
           "  -DEBUG_CONSOLE:port[:host]  its diagnostics as datagrams to the port, on this computer\n"
           "                              or the host\n"
           "  --help, -h                  this text\n"
           "\n"
           "Settings, written when the program ends and kept as .bak when unreadable:\n"
           "  AppSettings.ini   " + Place(MachineSettingsFile) + "\n"
           "                    (the machine's; written once one of them is set, as -renderer_gdi does)\n"
           "  UserSettings.ini  " + Place(UserSettingsFile) + "\n"
           "                    (the user's; written at the first end. Its SkinSourceFolder, set\n"
           "                    when the skin editor saves, is where the next start reads the skin)\n"
           "  Their data folder is $XDG_DATA_HOME, else ~/.local/share.\n"
           "\n"
           "Environment:\n"
           "  DISPLAY      the X display the window opens on\n"
           "  QV_BACKEND   x11 or headless, to choose whatever DISPLAY says\n";
}
} // namespace QV
