#include "Simulation/Machine/Demos.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace demo
{
namespace
{
// The tours run one after another on the demo's main thread.
std::vector<std::string> gFailures;
} // namespace

void Fail(const char* format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::printf("  %s\n", text);
    gFailures.emplace_back(text);
}

std::vector<std::string> TakeFailures()
{
    return std::exchange(gFailures, {});
}
} // namespace demo
