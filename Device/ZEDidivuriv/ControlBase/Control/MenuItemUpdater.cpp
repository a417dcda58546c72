/*
 * Keeps a counted reference to a control until ClearControl drops it, after which GetControl
 * returns null.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/MenuItemUpdater.h"

#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

namespace QV
{
LMenuItemUpdater::LMenuItemUpdater(LControl* control) : mControl(control) {}

LControl* LMenuItemUpdater::GetControl() const
{
    return mControl.Get();
}

void LMenuItemUpdater::ClearControl()
{
    mControl = nullptr;
}
} // namespace QV
