// Where a new top-level window opens and whether its frame lets the user resize it, both from the
// layout of its control descriptor, and which string table gives its title. They read the
// application's root windows and change nothing; user-interface thread.
#pragma once

#include "Device/ZEDidivuriv/Application/StringTable.h"
#include "Device/ZEDidivuriv/ControlBase/LayoutDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/SkinnedControl.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"

namespace QV
{
// The window's (x, y, width, height), x and y on the screen, placed against the active root
// window (else the first one): a parent reference is the screen, a client reference that
// window's client area, a sibling reference the pointer. E_FAIL, rect untouched, without any root
// window; E_INVALIDARG without a layout.
HRESULT ComputeInitialWindowRect(const LLayoutDescriptor* layout, RectL& rect);

// False for equal, non-zero minimum and maximum sizes, or for limits that all come from children.
bool IsRootWindowResizable(const LLayoutDescriptor& layout);

// The string table of the control's direct child of that name; null without the child or control.
void GetChildStringTable(RCPtr<LStringTable>& table, const RCPtr<LControl>& control,
                         const WideString& childName);
} // namespace QV
