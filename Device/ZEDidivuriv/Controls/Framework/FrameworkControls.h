// The control library's "Framework." classes, registered with a control factory by name.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"

#include <vector>

namespace QV
{
// Every class of the table under its name; stops at the first refusal and answers it, else 0.
HRESULT RegisterFrameworkControls(LControlFactory& factory);
// The class names of the framework's general-purpose controls, all 38 of them, in the order the
// skin editor's source generator knows them; the editor's own classes are not among them.
const std::vector<WideString>& FrameworkControlClassNames();
} // namespace QV
