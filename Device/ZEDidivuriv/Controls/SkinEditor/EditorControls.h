// The skin editor's own control classes, registered with a control factory by the names the
// editor's skin uses for them. The framework's general-purpose classes, and the plain panels and
// lists of the editor's layouts, are the control library's table.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"

#include <vector>

namespace QV
{
// Every class of the table under its name; stops at the first refusal and answers it, else 0.
HRESULT RegisterEditorControls(LControlFactory& factory);
// The framework's classes, then the editor's: what a program that offers the skin editor registers
// at start-up. Stops at the first refusal and answers it, else 0.
HRESULT RegisterStartupControls(LControlFactory& factory);
// The names of the table, in its order.
std::vector<WideString> EditorControlClassNames();
} // namespace QV
