/*
 * Lets placement read a control through IPlacedControl by forwarding each question to the control.
 * Parent and children are wrapped in turn by PlacedView, so placement can walk the tree without
 * meeting the control class. Views are made on demand and keep no copied state, so an answer
 * reflects the control at the time of the call.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/ControlPlacement.h"
#include "Device/ZEDidivuriv/System/DebugStream.h"

namespace QV
{
namespace
{
class LPlacedControlView : public IPlacedControl
{
public:
    explicit LPlacedControlView(const ControlRCPtr& control) : mControl(control) {}

    WideString GetName() const override { return mControl->GetName(); }
    RectD GetBounds() const override { return mControl->GetRect(); }
    PointD GetOrigin() const override { return mControl->GetScrollOffset(); }
    ConstRCPtr<LLayoutDescriptor> GetLayout() const override
    {
        return ConstRCPtr<LLayoutDescriptor>(mControl->GetLayout().Get());
    }
    RCPtr<IPlacedControl> GetPlacedParent() const override { return PlacedView(mControl->GetParent()); }
    ULONG GetChildCount() const override { return mControl->GetChildren().GetCount(); }
    RCPtr<IPlacedControl> GetChildAt(ULONG index) const override
    {
        return PlacedView(mControl->GetChildren().GetAt(index));
    }
    RCPtr<IPlacedControl> FindChild(const WideString& name, LONG* index) const override
    {
        // The lookup yields a control, while the caller may also want its index in stored order;
        // -1 tells that no child has the name. A missing name is written to the debug stream when
        // NoteMissingName returns true, and the result is then null.
        LControl::ChildControlList& children = mControl->GetChildren();
        LControl* const child = children.FindByName(name);
        if (index != nullptr)
            *index = child != nullptr ? mControl->GetChildInOrder(child, StoredOrder) : -1;
        if (child == nullptr && children.NoteMissingName(name))
            DebugOut() << "no child \"" << name.ToNarrow().GetBuffer() << "\" of \""
                       << mControl->GetName().ToNarrow().GetBuffer()
                       << "\" for a layout reference; it counts as empty." << std::endl;
        return PlacedView(ControlRCPtr(child));
    }
    RCPtr<LLook> GetCurrentLook() const override { return mControl->GetLookAt(mControl->GetActiveLookIndex()); }
    double GetScaleFactor() const override { return mControl->GetScaleFactor(); }
    LONG GetTextOverflow(int axis) const override
    {
        return axis == 0 ? mControl->GetXOverflow() : mControl->GetYOverflow();
    }

protected:
    ~LPlacedControlView() override = default;

private:
    const ControlRCPtr mControl;
};
} // namespace

RCPtr<IPlacedControl> PlacedView(const ControlRCPtr& control)
{
    // Null passes through, which is how a control without a parent and a failed child lookup both
    // come out as null. Each call makes a new view, so two views of one control differ in address.
    return control ? RCPtr<IPlacedControl>(new LPlacedControlView(control)) : nullptr;
}
} // namespace QV
