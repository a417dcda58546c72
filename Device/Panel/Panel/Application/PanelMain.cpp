// The panel program: the one program object over the panel's application, and the entry.
#include "Device/Panel/Panel/Application/Application.h"
#include "Device/ZEDidivuriv/Application/Program/FrameworkProgram.h"
#include "Platform/Win32/Resources.h"
#include "Platform/Window/ProgramStart.h"

#include <clocale>

namespace
{
QV::MFCFrameworkApp<QV::LApplication> gProgram(u"Panel");
} // namespace

int main(int argc, char** argv)
{
    // The command line and every text the program reads from the system arrive as UTF-8.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    window::SetCommandLine(argc, argv);
    return QV::MFCFrameworkWinMain(GetModuleHandleW(nullptr), nullptr, GetCommandLineW(), SW_SHOWNORMAL);
}
