/*
 * Renames a child in its parent's list and converts a control's layout records between the
 * caller's scaled units and the unscaled units they are stored in. GetScaleFactor joins the two:
 * the getters multiply absolute offsets by it, while SetSizeParams divides by it, lays the control
 * out and reads the limits back to see whether they held. Relative parts and reference names pass
 * through unscaled. SetZoom hands a new own scale to SetScale.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

namespace QV
{
namespace
{
bool IsParamAxis(int axis)
{
    return axis == 0 || axis == 1;
}

// Exact comparison, with no tolerance: an offset that loses its last bit in the division and
// multiplication by the scale counts as different.
bool SameLimit(const LayoutLimit& a, const LayoutLimit& b)
{
    return a.relative == b.relative && a.referenceName == b.referenceName && a.relOffset == b.relOffset &&
           a.absOffset == b.absOffset;
}

void FollowRename(WideString& reference, const WideString& oldName, const WideString& newName)
{
    if (reference == oldName)
        reference = newName;
}
} // namespace

HRESULT LControl::ChildControlList::RenameChild(const ControlRCPtr& child, const WideString& name)
{
    if (!child)
        return E_INVALIDARG;
    if (child->mName == name)
        return S_FALSE;
    // This check and the search below come before the first change, so a refused rename leaves
    // list, index and siblings as they were.
    if (mByName.count(name) != 0)
        return E_FAIL;
    // The list size stands for not found, so a child of another parent ends in E_INVALIDARG.
    size_t position = mItems.size();
    for (size_t i = mItems.size(); i-- > 0;)
        if (mItems[i].Get() == child.Get())
            position = i;
    if (position == mItems.size())
        return E_INVALIDARG;
    const WideString oldName = child->mName;
    mByName.erase(oldName);
    child->mName = name;
    mByName.emplace(name, child.Get());
    // Lets a later absence of this name be reported again.
    mMissingNoted.erase(name);
    // Starts behind the child: earlier siblings are laid out before it, and their references keep
    // the old name.
    for (size_t i = position + 1; i < mItems.size(); ++i)
    {
        LLayoutDescriptor* layout = mItems[i]->mLayout.Get();
        if (layout == nullptr)
            continue;
        for (LayoutReference* reference : {&layout->xPosition, &layout->xSize, &layout->yPosition, &layout->ySize})
            FollowRename(reference->referenceName, oldName, name);
        // A limit that measures the renamed child must keep measuring it.
        for (LayoutLimit* limit : {&layout->xMinimum, &layout->xMaximum, &layout->yMinimum, &layout->yMaximum})
            FollowRename(limit->referenceName, oldName, name);
    }
    return S_OK;
}

bool LControl::IsScalable(bool recursive) const
{
    for (const LControl* control = this; control != nullptr; control = recursive ? control->mParent.Get() : nullptr)
        if (control->mLayout && !control->mLayout->scalable)
            return false;
    return true;
}

float LControl::GetScaleFactor() const
{
    // One unscalable ancestor cancels the whole product, not just its own share.
    if (!IsScalable(true))
        return 1.0f;
    const LControl* top = this;
    double factor = 1.0;
    for (const LControl* control = this; control != nullptr; control = control->mParent.Get())
    {
        // An own scale of 1.5 under a parent at 2 and a window at 1.5 gives 4.5.
        factor *= control->mScale;
        top = control;
    }
    if (!top->mRootWindow)
        return 1.0f;
    return static_cast<float>(factor * top->mRootWindow->GetScale());
}

HRESULT LControl::SetZoom(double zoom)
{
    // NaN fails the comparison too.
    if (!(zoom > 0))
        return E_INVALIDARG;
    const RCPtr<IRootWindow> rootWindow = GetRootWindowRef();
    const double windowScale = rootWindow ? rootWindow->GetScale() : 1.0;
    // Old and new window scale are equal, so the zoom is the one thing that changes.
    return SetScale(windowScale, windowScale, zoom);
}

HRESULT LControl::GetLayoutParams(int axis, LayoutReference& position, LayoutReference& size) const
{
    if (!IsParamAxis(axis))
        return E_INVALIDARG;
    if (!mLayout)
        return E_FAIL;
    const double scale = GetScaleFactor();
    position = axis == 0 ? mLayout->xPosition : mLayout->yPosition;
    size = axis == 0 ? mLayout->xSize : mLayout->ySize;
    position.absOffset *= scale;
    size.absOffset *= scale;
    return S_OK;
}

HRESULT LControl::GetSizeParams(int axis, LayoutLimit& minimum, LayoutLimit& maximum) const
{
    if (!IsParamAxis(axis))
        return E_INVALIDARG;
    if (!mLayout)
        return E_FAIL;
    const double scale = GetScaleFactor();
    minimum = axis == 0 ? mLayout->xMinimum : mLayout->yMinimum;
    maximum = axis == 0 ? mLayout->xMaximum : mLayout->yMaximum;
    minimum.absOffset *= scale;
    maximum.absOffset *= scale;
    return S_OK;
}

HRESULT LControl::SetSizeParams(int axis, const LayoutLimit& minimum, const LayoutLimit& maximum)
{
    // A bad axis is the caller's error, not a limit that failed to hold.
    if (!IsParamAxis(axis))
        return E_INVALIDARG;
    if (!mLayout)
        return E_FAIL;
    const double scale = GetScaleFactor();
    LayoutLimit storedMinimum = minimum;
    LayoutLimit storedMaximum = maximum;
    if (scale != 1.0)
    {
        // At a scale of 1.5 a minimum of 30 is stored as 20.
        storedMinimum.absOffset /= scale;
        storedMaximum.absOffset /= scale;
    }
    (axis == 0 ? mLayout->xMinimum : mLayout->yMinimum) = storedMinimum;
    (axis == 0 ? mLayout->xMaximum : mLayout->yMaximum) = storedMaximum;
    UpdateLayout();
    // The result of UpdateLayout does not decide the return value; S_FALSE means that the limits
    // read back differ from those asked for.
    LayoutLimit readMinimum;
    LayoutLimit readMaximum;
    GetSizeParams(axis, readMinimum, readMaximum);
    return SameLimit(readMinimum, minimum) && SameLimit(readMaximum, maximum) ? S_OK : S_FALSE;
}
} // namespace QV
