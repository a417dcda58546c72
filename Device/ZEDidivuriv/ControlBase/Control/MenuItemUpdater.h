// Answers for a control whether its menu commands are enabled. It holds its control, and that
// reference counts as one of the control's internal references: the control's last outside
// release makes the updater let go.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"

namespace QV
{
class LControl;

class LMenuItemUpdater : public virtual LRefCountedObject
{
public:
    explicit LMenuItemUpdater(LControl* control);

    LControl* GetControl() const;
    // Drops the reference to the control; the control lowers its internal count for it.
    void ClearControl();

private:
    RCPtr<LControl> mControl;
};
} // namespace QV
