// What the skin editor's generated "ControlClassRegistrations.h" names: the control factory by its
// counted reference, the controls' create functions and the platform's text macro. A program
// includes this header before the generated one, inside namespace QV.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Platform/Win32/TChar.h"

namespace QV
{
using ControlFactoryRCPtr = RCPtr<LControlFactory>;
} // namespace QV
