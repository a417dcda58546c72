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
} // namespace window
