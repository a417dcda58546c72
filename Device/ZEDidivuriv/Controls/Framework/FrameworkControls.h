// The control library's "Framework." classes, registered with a control factory by name.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"

namespace QV
{
// Every class of the table under its name; stops at the first refusal and answers it, else 0.
HRESULT RegisterFrameworkControls(LControlFactory& factory);
} // namespace QV
