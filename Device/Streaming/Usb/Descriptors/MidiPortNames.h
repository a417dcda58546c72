// Friendly names of MIDI ports. All returned texts are pool blocks the caller frees with
// ExFreePool; null when the pool is exhausted.
#pragma once

#include "Platform/Kernel/NtTypes.h"

namespace descriptors
{
// Leading white space dropped, each run of white space (space and the control characters 9 to
// 13) made one space, one trailing space dropped. Normalising also counts the underscore as
// white space and lowers A to Z.
PWSTR CleanText(PCWSTR text, bool normalise);

// The port's name from the device's texts: the jack's own text when it already begins with
// the device's name (or with the manufacturer and product names together), else the device's
// name, a space and the jack's text ("Port n" when the jack has none).
PWSTR CompositeMidiPortName(PCWSTR product, PCWSTR manufacturer, PCWSTR jack, ULONG port);

// "MIDIOUT<n> (<product>)" for render, "MIDIIN<n> (<product>)" for capture, n = port + 1, at
// most 64 units with the terminator.
PWSTR NumberedMidiPortName(ULONG direction, ULONG port, PCWSTR product);
} // namespace descriptors
