// The type of the functions that create the controls of one class, as the control factory keeps
// them by class name (LControl::Create<LX>).
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"

namespace QV
{
class LControl;
class LControlDescriptor;

// Constructs the control of one class under the parent (none for a top control), applies the
// descriptor, creates its children and initialises it; answers out.
using ControlCreateFunction = RCPtr<LControl>& (*)(RCPtr<LControl>& out, const RCPtr<LControl>& parent,
                                                   const RCPtr<LControlDescriptor>& descriptor,
                                                   const RCPtr<IRootWindow>& rootWindow);
} // namespace QV
