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

// Module-wide: the panel program's full path, kept from the first lookup that finds it. The
// lookup runs under its one-time initialisation, as hosts call from several threads.
INIT_ONCE gControlPanelCommandOnce = INIT_ONCE_STATIC_INIT;
char gControlPanelCommand[kValueBytes + 1];

BOOL FillControlPanelCommand(PINIT_ONCE, void* registry, void**)
{
    return Guarded(FALSE, [&] {
        char path[kValueBytes];
        if (!ReadControlPanelPath(*static_cast<PackageRegistry*>(registry), path))
            return FALSE;
        std::memcpy(gControlPanelCommand, path, sizeof path);
        return TRUE;
    });
}
} // namespace

void ForgetControlPanelCommandForTests()
{
    InitOnceInitialize(&gControlPanelCommandOnce);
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
        if (!InitOnceExecuteOnce(&gControlPanelCommandOnce, &FillControlPanelCommand, mEnvironment.registry, nullptr))
            return ASE_NotPresent;
        // The program is started by its path alone, so a path with spaces cannot start another
        // program; one that does not start is reported rather than taken as shown.
        return desktop.StartProgram(gControlPanelCommand) ? ASE_OK : ASE_NotPresent;
    });
}
} // namespace asiolink
