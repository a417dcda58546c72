// The panel's own control classes under their "ControlPanel." names: the views and the choosers
// they hold.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"

namespace QV
{
// All five classes. The first refused registration's result, else 0.
HRESULT RegisterControlPanelClasses(LControlFactory& factory);
} // namespace QV
