// The buffer sizes a device allows, {minimum, maximum, step}, as a list of positions: position 0
// holds the minimum, each further one the size before plus the step (or twice it when the device
// gives a step of -1), capped at the maximum; the list ends at the first size that reaches it.
// Sizes are unsigned sample-frame counts; the arithmetic runs in 64 bits so that no size wraps.
#pragma once

#include "Platform/Win32/Win32Types.h"

#include <cstdint>

namespace QV
{
struct BufferSizeRange
{
    // More positions than a chooser can offer: such a range is refused.
    static constexpr uint64_t MaximumPositions = 65536;
    // The step a device gives for sizes that double.
    static constexpr LONG DoublingStep = -1;

    ULONG minimum = 0;
    ULONG maximum = 0;
    // 0 when the sizes double.
    ULONG step = 0;
    bool stepMode = false;

    // The range a device reports. E_INVALIDARG, out untouched, for a step below -1, a minimum
    // above the maximum, sizes that never reach the maximum (a step of 0, or a doubling minimum
    // of 0) and more than MaximumPositions positions. A range of one position counts as doubling.
    static HRESULT FromDevice(LONG minimum, LONG maximum, LONG step, BufferSizeRange& out);

    ULONG PositionCount() const;
    // A position beyond the last reads the last size.
    ULONG IndexToSize(ULONG index) const;
    // A size between two positions maps to the higher one, one above the maximum to the last.
    ULONG SizeToIndex(ULONG size) const;
};
} // namespace QV
