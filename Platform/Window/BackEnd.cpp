/*
 * Chooses the window back end from the environment, headless unless the variable is exactly "x11".
 */
#include "Platform/Window/BackEnd.h"

#include <cstdlib>
#include <string_view>

namespace window
{
BackEndKind BackEndFromEnvironment()
{
    const char* chosen = std::getenv(kBackEndVariable);
    return chosen != nullptr && std::string_view(chosen) == "x11" ? BackEndKind::X11 : BackEndKind::Headless;
}

bool WantsX11Display()
{
    // A variable that is set, even to nothing, decides alone. DISPLAY counts only without it.
    if (std::getenv(kBackEndVariable) != nullptr)
        return BackEndFromEnvironment() == BackEndKind::X11;
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != 0;
}
} // namespace window
