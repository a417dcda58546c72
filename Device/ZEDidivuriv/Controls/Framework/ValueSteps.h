// The user-unit steps that the arrow keys and the wheel give the value controls (slider, knob).
#pragma once

#include "Device/ZEDidivuriv/ControlBase/KeyCode.h"

namespace QV::ValueSteps
{
struct ArrowKey
{
    ULONG virtualKey;
    double step;
};
inline constexpr ArrowKey ArrowKeys[] = {
    {0x25, -1.0}, // Left
    {0x26, +1.0}, // Up
    {0x27, +1.0}, // Right
    {0x28, -1.0}, // Down
};

// The arrow key's step whatever the modifiers and the key's state; 0 for any other key.
inline double ArrowStep(const KeyCode& key)
{
    if (key.IsEmpty())
        return 0;
    for (const ArrowKey& arrow : ArrowKeys)
        if (arrow.virtualKey == key.GetVirtualKey())
            return arrow.step;
    return 0;
}

// An arrow key let go, with any modifiers.
inline bool IsArrowRelease(const KeyCode& key)
{
    return ArrowStep(key) != 0 && (key.code & KeyCode::KeyDownBit) == 0;
}

// The step of an arrow key pressed without modifiers; 0 for every other key.
inline double PlainArrowStep(const KeyCode& key)
{
    const double step = ArrowStep(key);
    return step != 0 && KeyCode(key.GetVirtualKey(), 0).Matches(key) ? step : 0;
}

struct WheelStep
{
    LONG direction;
    double step;
};
// Directions 1 and 0 turn the vertical wheel up and down, 3 and 2 tilt the horizontal one.
inline constexpr WheelStep WheelSteps[] = {{1, +1.0}, {0, -1.0}, {3, +1.0}, {2, -1.0}};

// 0 for a direction of neither axis.
inline double WheelStepFor(LONG direction)
{
    for (const WheelStep& entry : WheelSteps)
        if (entry.direction == direction)
            return entry.step;
    return 0;
}
} // namespace QV::ValueSteps
