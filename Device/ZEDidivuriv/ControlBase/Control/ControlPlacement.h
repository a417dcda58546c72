// Placement reads controls through IPlacedControl; the control's own GetName and GetLayout answer
// other types, so a small view stands between them.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Device/ZEDidivuriv/ControlBase/PlacedControl.h"

namespace QV
{
// A view of the control for placement, holding it while the view lives; null for null.
RCPtr<IPlacedControl> PlacedView(const ControlRCPtr& control);
} // namespace QV
