// The framework's control classes, registered with a control factory under their class names.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"

namespace QV
{
// Registers every framework class name; a name already registered keeps its function. Answers
// the first failure, else 0.
HRESULT RegisterFrameworkControls(LControlFactory& factory);
} // namespace QV
