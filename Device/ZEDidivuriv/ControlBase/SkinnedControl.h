// A control as the control factory sees it: what it is named, and the two steps the factory takes
// on a control it has created (attach a top control to its root window, re-apply a descriptor on
// re-skin), with the type of the functions that create controls of one class.
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"

namespace QV
{
class LControlDescriptor;
class LStringTable;

class ISkinnedControl : public virtual LRefCountedObject
{
public:
    virtual WideString GetName() const = 0;
    // E_FAIL for a control that has a parent.
    virtual HRESULT SetRootWindow(const RCPtr<IRootWindow>& rootWindow) = 0;
    virtual HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) = 0;
    // The direct child of exactly that name, searched from the last child; null for none.
    virtual RCPtr<ISkinnedControl> GetChild(const WideString& name) const
    {
        (void)name;
        return nullptr;
    }
    // The control's own string table; null for none.
    virtual RCPtr<LStringTable> GetStringTable() const { return nullptr; }
};

// Constructs the control of one class under the parent (none for a top control), applies the
// descriptor, creates its children and initialises it; answers out.
using ControlCreateFunction = RCPtr<ISkinnedControl>& (*)(RCPtr<ISkinnedControl>& out,
                                                            const RCPtr<ISkinnedControl>& parent,
                                                            const RCPtr<LControlDescriptor>& descriptor,
                                                            const RCPtr<IRootWindow>& rootWindow);
} // namespace QV
