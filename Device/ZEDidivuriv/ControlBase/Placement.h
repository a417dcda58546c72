// Turns a control's layout into its rectangle: the position and size from the references, then
// the minimum (fixed, from the label text or from the children), then the maximum. A layout pass
// calls the three steps in that order and sets the bounds from the result.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/PlacedControl.h"

namespace QV
{
// Where a control without a parent is placed: a top-level window passes the area it opens in.
struct PlacementArea
{
    RectD outer;
    PointD clientExtent;
    PointD siblingOrigin;
};

// E_INVALIDARG without a layout, result untouched. With a parent the area is ignored.
HRESULT EvaluatePlacement(const LLayoutDescriptor* layout, const IPlacedControl* parent,
                          const PlacementArea& area, double scale, RectD& result);

// 1 when something changed, E_FAIL when an anchor could not grow an axis by reference (that axis
// is left as it was and nothing changed elsewhere), else 0.
HRESULT EvaluateContentSize(const IPlacedControl& control, PointD& position, PointD& size);
// 1 when something changed, else 0.
HRESULT EvaluateChildrenExtent(const IPlacedControl& control, PointD& position, PointD& size);

// The outer extent (axis 0 width, 1 height) that holds the children first..last in stored order;
// 0 for an empty or invalid range.
double GetChildrenExtent(const IPlacedControl& control, LONG first, LONG last, int axis);
} // namespace QV
