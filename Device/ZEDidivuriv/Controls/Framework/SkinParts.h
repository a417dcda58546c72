// What the meters and bars do to the skin parts they size: a part shows at a whole length of its
// own along one axis, or hides when that length rounds below one pixel.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

namespace QV
{
// Shows the part at that many pixels of its own along the axis (0 across, 1 down); the length is
// written as given, a negative one included.
inline void ShowPartAtLength(LControl& part, int axis, LONG pixels)
{
    part.SetShown(true);
    AxisPlacement placement;
    if (part.GetLayoutParams(axis, placement) != S_OK)
        return;
    placement.size.referenceKind = SizeSelf;
    placement.size.relOffset = 0;
    placement.size.absOffset = pixels;
    part.SetLayoutParams(axis, placement);
}
} // namespace QV
