// A hook that a headless program (a test) sets to act inside a window's modal loop: the loop runs
// it each time it has finished its idle passes and finds its queue empty, where a loop on a
// screen would wait for the user. The hook may post, send, end the loop or do nothing; it runs on
// the loop's thread. Setting and running it are guarded, but a hook is meant for one thread.
#pragma once

#include "Platform/Window/WindowObjects.h"

#include <functional>

namespace window
{
using ModalIdleHook = std::function<void(HWND modalWindow)>;

// Replaces the hook; an empty one removes it, and the loops wait again.
void SetModalIdleHook(ModalIdleHook hook);

namespace detail
{
// Runs the hook for the loop of the window; false when none is set.
bool RunModalIdleHook(HWND modalWindow);
} // namespace detail
} // namespace window
