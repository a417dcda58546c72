// The panel's own choosers under their "ControlPanel." class names.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"

namespace QV
{
// The first refused registration's result, else 0.
HRESULT RegisterControlPanelChoosers(LControlFactory& factory);
} // namespace QV
