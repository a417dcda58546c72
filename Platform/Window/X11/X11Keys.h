// The keyboard and cursors of an X display in the system's terms: keysyms to virtual keys and
// back, and the system's cursor ids to the X cursor font's shapes.
#pragma once

#include <cstdint>

namespace window::x11
{
// 0 for a keysym without a virtual key. Letters of either case give their capital's key.
int VirtualKeyFromKeysym(unsigned long keysym);
// The keysym a key makes without modifiers; 0 for none.
unsigned long KeysymFromVirtualKey(int virtualKey);
// The cursor font's shape for a system cursor id; the arrow for ids it has no shape for.
unsigned int FontCursorShape(std::uint16_t cursorId);
} // namespace window::x11
