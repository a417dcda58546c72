#include "Device/ASIO/Common/BrevikAsio.h"
#include "Device/ASIO/Common/Guarded.h"
#include "Device/ASIO/Common/PackageRegistry.h"

#include <cstring>

namespace asiolink
{
namespace
{
// The panel's main window registers this class: the package GUID, then "_ControlPanel".
constexpr char kPanelWindowClass[] = "{cbd765d0-3e45-4fce-807f-207e980055d5}_ControlPanel";

// Module-wide: the panel program's full path, kept from the first lookup that finds it.
char gControlPanelCommand[kValueBytes + 1];
} // namespace

void ForgetControlPanelCommandForTests()
{
    gControlPanelCommand[0] = '\0';
}

ASIOError BrevikASIO::controlPanel()
{
    return Guarded(ASE_NotPresent, [&]() -> ASIOError {
        Desktop& desktop = *mEnvironment.desktop;
        if (HWND window = desktop.FindWindowByClass(kPanelWindowClass))
        {
            desktop.BringToFront(window);
            return ASE_OK;
        }
        if (gControlPanelCommand[0] == '\0')
        {
            char path[kValueBytes];
            if (!ReadControlPanelPath(*mEnvironment.registry, path))
                return ASE_NotPresent;
            std::memcpy(gControlPanelCommand, path, sizeof path);
        }
        // The program is started by its path alone, so a path with spaces cannot start another
        // program; one that does not start is reported rather than taken as shown.
        return desktop.StartProgram(gControlPanelCommand) ? ASE_OK : ASE_NotPresent;
    });
}
} // namespace asiolink
