/*
 * Turns a device's minimum, maximum and step into numbered buffer sizes and converts between
 * position and size. FromDevice checks the values first, and the conversions build on that: an
 * accepted stepped range has a step above 0 to divide by. Counting and both conversions share
 * Advance for doubling, so they agree on the sizes.
 */
#include "Device/Panel/Panel/UI/Common/BufferSizeRange.h"

#include <algorithm>

namespace QV
{
namespace
{
// Doubling reaches any 32-bit maximum from a minimum of 1 within this many steps.
constexpr uint64_t MaximumDoublings = 33;

uint64_t Advance(const BufferSizeRange& range, uint64_t size)
{
    const uint64_t next = range.stepMode ? size + range.step : size * 2;
    return std::min<uint64_t>(next, range.maximum);
}

uint64_t CountPositions(const BufferSizeRange& range)
{
    if (range.minimum >= range.maximum)
        return 1;
    const uint64_t span = uint64_t{range.maximum} - range.minimum;
    // Rounds up so that a shortened last step counts: 64 to 1000 by 64 gives (936 + 63) / 64 = 15,
    // plus the minimum makes 16.
    if (range.stepMode)
        return (span + range.step - 1) / range.step + 1;
    uint64_t count = 1;
    for (uint64_t size = range.minimum; size < range.maximum; size = Advance(range, size))
        ++count;
    return count;
}
} // namespace

HRESULT BufferSizeRange::FromDevice(LONG minimum, LONG maximum, LONG step, BufferSizeRange& out)
{
    if (step < DoublingStep)
        return E_INVALIDARG;
    BufferSizeRange range;
    range.minimum = static_cast<ULONG>(minimum);
    range.maximum = static_cast<ULONG>(maximum);
    range.stepMode = step != DoublingStep;
    range.step = range.stepMode ? static_cast<ULONG>(step) : 0;
    if (range.minimum > range.maximum)
        return E_INVALIDARG;
    // Sizes that never grow would never reach the maximum.
    const bool grows = range.stepMode ? range.step > 0 : range.minimum > 0;
    if (range.minimum < range.maximum && !grows)
        return E_INVALIDARG;
    // Counting must follow the growth check: a step of 0 would divide by zero, and doubling from 0
    // would loop forever.
    const uint64_t count = CountPositions(range);
    if (count > MaximumPositions)
        return E_INVALIDARG;
    if (count == 1)
    {
        range.stepMode = false;
        range.step = 0;
    }
    out = range;
    return S_OK;
}

ULONG BufferSizeRange::PositionCount() const
{
    // The clamp matters for a range filled in by hand: 0 to 0xFFFFFFFF by 1 counts 2^32, which
    // would wrap to 0 in a ULONG.
    return static_cast<ULONG>(std::min(CountPositions(*this), MaximumPositions));
}

ULONG BufferSizeRange::IndexToSize(ULONG index) const
{
    if (minimum >= maximum || index == 0)
        return minimum;
    if (stepMode)
        return static_cast<ULONG>(std::min<uint64_t>(minimum + uint64_t{index} * step, maximum));
    uint64_t size = minimum;
    for (uint64_t k = 0; k < std::min<uint64_t>(index, MaximumDoublings) && size < maximum; ++k)
        size = Advance(*this, size);
    return static_cast<ULONG>(size);
}

ULONG BufferSizeRange::SizeToIndex(ULONG size) const
{
    if (minimum >= maximum || size <= minimum)
        return 0;
    if (size >= maximum)
        return PositionCount() - 1;
    // Rounds up to the next position: for 100 in 64 to 1000 by 64, (36 + 63) / 64 = 1, which is
    // 128.
    if (stepMode)
        return static_cast<ULONG>((uint64_t{size} - minimum + step - 1) / step);
    ULONG index = 0;
    for (uint64_t x = minimum; size > x && x < maximum; x = Advance(*this, x))
        ++index;
    return index;
}
} // namespace QV
