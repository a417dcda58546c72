#include "Device/ZEDidivuriv/Controls/Framework/Dropper.h"

namespace QV
{
namespace
{
// The control base moves a control of this mode with the pointer along the flagged axes.
constexpr LONG FreeMoveDragMode = 1;
constexpr LONG BothAxes = 0x1 | 0x2;
constexpr LONG FrontOrderIndex = 0;
} // namespace

HRESULT LDropperBase::PostInitialize()
{
    SetNotFocusable(true);
    SetShown(true);
    return S_OK;
}

void LDropperBase::SetNotFocusable(bool)
{
    LControl::SetNotFocusable(true);
}

void LDropperBase::OnConditionsChanged(const LConditionsParam& conditions)
{
    const ULONG set = conditions.mFlags & ~conditions.mPreviousFlags;
    if ((set & ConditionBit::LeftArmed) == 0)
        return;
    SetDragMode(FreeMoveDragMode, BothAxes);
    SetOrderIndex(FrontOrderIndex);
}

HRESULT LDropperBase::EndResize()
{
    const HRESULT result = LControl::EndResize();
    // The parent list holds the dropper; the hold keeps it while the parent queues it.
    const ControlRCPtr hold(this);
    if (const ControlRCPtr parent = GetParent())
        (void)parent->RemoveOverlay(hold);
    return result;
}
} // namespace QV
