#include "Platform/Window/ModalIdleHook.h"

#include <mutex>
#include <utility>

namespace window
{
namespace
{
std::mutex gLock;
ModalIdleHook gHook;
} // namespace

void SetModalIdleHook(ModalIdleHook hook)
{
    std::lock_guard hold(gLock);
    gHook = std::move(hook);
}

namespace detail
{
bool RunModalIdleHook(HWND modalWindow)
{
    ModalIdleHook hook;
    {
        std::lock_guard hold(gLock);
        hook = gHook;
    }
    // Called outside the lock: the hook may end the loop, run another one or replace itself.
    if (!hook)
        return false;
    hook(modalWindow);
    return true;
}
} // namespace detail
} // namespace window
