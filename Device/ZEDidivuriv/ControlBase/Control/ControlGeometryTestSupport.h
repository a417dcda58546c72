// A control for tests of geometry, hit testing and invalidation: placed by hand, with looks that
// each paint one colour everywhere.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

#include <vector>

namespace QV::Testing
{
inline constexpr ULONG Opaque = 0xFF102030;
inline constexpr ULONG Clear = 0x00102030;

struct Placing
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool clip = true;
    LONG zOrder = 0;
    LONG lOrder = 0;
    bool docked = false;
};

// A control whose looks each paint one colour everywhere, or fall back to the base query when
// none is given.
class Target : public LControl
{
public:
    Target(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

    void Place(const Placing& p) { SetBounds({p.x, p.y}, {p.width, p.height}); }
    void ScrollTo(double x, double y) { SetScrollOffset({x, y}); }
    // One empty look per colour, each at the weight given.
    void Paint(const std::vector<ULONG>& lookColours, const std::vector<double>& weights)
    {
        colours = lookColours;
        for (size_t i = 0; i < weights.size(); ++i)
        {
            AddLook(nullptr);
            SetLookWeight(static_cast<LONG>(i), weights[i], false);
        }
    }

    ULONG GetColorAtPoint(const PointL& point, LONG lookIndex) override
    {
        if (lookIndex >= 0 && static_cast<size_t>(lookIndex) < colours.size())
            return colours[static_cast<size_t>(lookIndex)];
        return LControl::GetColorAtPoint(point, lookIndex);
    }
    bool AcceptsDrop(LControl*) override { return acceptsDrops; }
    HRESULT InvalidateRect(const ControlArea& area, bool clip) override
    {
        ++invalidations;
        return LControl::InvalidateRect(area, clip);
    }

    std::vector<ULONG> colours;
    HRESULT UpdateLayout() override
    {
        ++layouts;
        return S_OK;
    }

    bool acceptsDrops = false;
    int layouts = 0;
    int invalidations = 0;

protected:
    ~Target() override = default;
};

using TargetRCPtr = RCPtr<Target>;

inline TargetRCPtr MakeTarget(const ControlRCPtr& parent, const char16_t* name, const Placing& p, bool opaque = true)
{
    TargetRCPtr control(new Target(parent, name));
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    layout->clip = p.clip;
    layout->zOrder = p.zOrder;
    layout->lOrder = p.lOrder;
    layout->xDocked = layout->yDocked = p.docked;
    RCPtr<LControlDescriptor> descriptor = LControlDescriptor::Create(name, name, u"", u"");
    descriptor->SetLayout(layout);
    control->ApplyDescriptor(descriptor);
    control->Place(p);
    if (opaque)
        control->Paint({Opaque}, {1.0});
    else
        control->Paint({}, {1.0});
    return control;
}

} // namespace QV::Testing
