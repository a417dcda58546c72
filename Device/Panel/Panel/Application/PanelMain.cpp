// The panel program: the one program object over the panel's application, and the entry.
#include "Device/Panel/Panel/Application/Application.h"
#include "Device/Panel/Panel/Application/ProgramArguments.h"
#include "Device/ZEDidivuriv/Application/Program/FrameworkProgram.h"
#include "Platform/Win32/Folders.h"
#include "Platform/Win32/Resources.h"
#include "Platform/Window/ProgramStart.h"
#include "Platform/Window/X11/ProgramDesktop.h"

#include <clocale>
#include <cstdio>

namespace
{
QV::MFCFrameworkApp<QV::LApplication> gProgram(u"Panel");
} // namespace

int main(int argc, char** argv)
{
    // The command line and every text the program reads from the system arrive as UTF-8.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    const QV::ProgramArguments arguments = QV::ReadProgramArguments(argc, argv);
    if (!arguments.unknown.empty())
    {
        std::fprintf(stderr, "Panel: unknown argument \"%s\"; Panel --help lists the switches\n",
                     arguments.unknown.c_str());
        return 2;
    }
    if (arguments.usage)
    {
        std::fputs(QV::ProgramUsage().c_str(), stdout);
        return 0;
    }
    if (win32::MachineRoot().empty() && !win32::UserDataHomeRefusal().empty())
        std::fprintf(stderr, "Panel: no data folder: %s; the settings keep their defaults and are not kept\n",
                     win32::UserDataHomeRefusal().c_str());
    window::SetCommandLine(argc, argv);
    // Where Windows would show the window, the desktop here shows it, or says why it cannot.
    const window::ProgramDesktop desktop;
    std::fprintf(stderr, "Panel: %s%s\n", desktop.Description().c_str(),
                 desktop.IsShown() ? "; it ends when its window is closed" : "; Ctrl+C ends it");
    const int code = QV::MFCFrameworkWinMain(GetModuleHandleW(nullptr), nullptr, GetCommandLineW(), SW_SHOWNORMAL);
    if (gProgram.HandedOver())
        std::fprintf(stderr, "Panel: a panel is already running %s; it was brought to the front\n",
                     desktop.IsShown() ? "on this display" : "headless");
    return code;
}
