/*
 * Places controls and spreads the effects of a change. UpdateLayout works out bounds from the
 * records in mLayout and hands them to SetBounds, which stores them and passes the change on to
 * the looks, the children, the later siblings and the parent, or to the window for a top control.
 * S_FALSE from SetBounds means that nothing changed, and the walk over siblings relies on it.
 * mInLayout marks a pass under way, so nested changes do not start another. The placement setters
 * store unscaled records and then call UpdateLayout, while scrolling and rescaling reach the
 * children by calls of their own.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlPlacement.h"
#include "Device/ZEDidivuriv/ControlBase/Placement.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace QV
{
namespace
{
// Below this a size change is rounding noise and the children are not told.
constexpr double SizeChangeEpsilon = 2.220446049250313e-15;
constexpr double UnboundedScroll = 4503599627370496.0;

// Rounded to a whole pixel within the range where doubles hold whole numbers; a NaN leaves the
// coordinate as it is.
double ScrollCoordinate(double wanted, double current)
{
    // A NaN is unequal to everything, itself included, so it would get past the test for an
    // unchanged offset in SetScrollOffset and be stored.
    if (std::isnan(wanted))
        return current;
    return std::clamp(RoundHalfAway(wanted), -IntegerWideningLimit, IntegerWideningLimit);
}

bool IsAxis(int axis)
{
    return axis == 0 || axis == 1;
}

bool SameReference(const LayoutReference& a, const LayoutReference& b)
{
    return a.anchor == b.anchor && a.referenceKind == b.referenceKind && a.referenceName == b.referenceName &&
           a.relOffset == b.relOffset && a.absOffset == b.absOffset;
}

// The anchor is not part of what a read-back must match, and a name counts only for a position
// that names a control.
bool SamePosition(const AxisPlacement& a, const AxisPlacement& b)
{
    return a.position.referenceKind == b.position.referenceKind &&
           (a.position.referenceKind != PositionNamed || a.position.referenceName == b.position.referenceName) &&
           a.position.relOffset == b.position.relOffset && a.position.absOffset == b.position.absOffset &&
           a.docked == b.docked;
}

bool SamePlacement(const AxisPlacement& a, const AxisPlacement& b)
{
    return SamePosition(a, b) && SameReference(a.size, b.size);
}

// The entry's own text record, else its base look's.
ConstRCPtr<LLookTextDescriptor> LookTextOf(const LLook& look)
{
    const ConstRCPtr<LLookDescriptor>& entry = look.GetDescriptor();
    if (!entry)
        return nullptr;
    // The two records are not merged: an entry with a text record of its own hides the whole
    // record of its base look.
    if (entry->textPlacement)
        return entry->textPlacement;
    return entry->GetBaseLook() ? entry->GetBaseLook()->GetTextPlacement() : nullptr;
}

// The area starts at 0,0 and takes the look's whole-pixel size; the control's own, possibly
// fractional, size is used just where there is no look.
RectD LookArea(const RCPtr<LLook>& look, double width, double height)
{
    if (!look)
        return {0, 0, width, height};
    const SizeT<LONG> size = look->GetSize();
    return {0, 0, WidenInteger(size.width), WidenInteger(size.height)};
}
} // namespace

// Returns what SetBounds returns, so S_FALSE means the control already lay where its records put
// it. E_FAIL means there is no layout, or a top control has no window to be placed in.
HRESULT LControl::UpdateLayout()
{
    if (!mLayout)
        return E_FAIL;
    RectD placed;
    if (mParent)
    {
        const RCPtr<IPlacedControl> parent = PlacedView(mParent);
        EvaluatePlacement(mLayout.Get(), parent.Get(), PlacementArea(), GetScaleFactor(), placed);
    }
    else
    {
        IApplicationShell* shell = GetApplicationShell();
        RCPtr<IRootWindow> window = mRootWindow;
        // A top control still being made is placed in the window it is about to open in.
        if (!window && !mInitialized && shell != nullptr)
            window = shell->FindActiveRootWindow();
        if (!window)
            return E_FAIL;
        LONG clientX = 0, clientY = 0, clientWidth = 0, clientHeight = 0;
        window->GetClientArea(clientX, clientY, clientWidth, clientHeight);
        LONG screenX = 0, screenY = 0, screenWidth = 0, screenHeight = 0;
        LONG pointerX = 0, pointerY = 0;
        if (shell != nullptr)
        {
            shell->GetScreenRect(screenX, screenY, screenWidth, screenHeight);
            shell->GetCursorPosition(pointerX, pointerY);
        }
        PlacementArea area;
        // Screen and pointer are turned into coordinates of the client area. With the client at
        // 100,50 on a 1920 by 1080 screen, the outer area is -100,-50,1920,1080, and a pointer at
        // 300,200 becomes 200,150.
        area.outer = RectD(-WidenInteger(clientX), -WidenInteger(clientY), WidenInteger(screenWidth),
                           WidenInteger(screenHeight));
        area.clientExtent = PointD(WidenInteger(clientWidth), WidenInteger(clientHeight));
        // Widened to 64 bits before the subtraction, since the difference of two LONG values may
        // not fit a LONG.
        area.siblingOrigin = PointD(WidenInteger(std::int64_t{pointerX} - clientX),
                                    WidenInteger(std::int64_t{pointerY} - clientY));
        EvaluatePlacement(mLayout.Get(), nullptr, area, GetScaleFactor(), placed);
    }
    PointD position(placed.x, placed.y);
    PointD size(placed.width, placed.height);
    const RCPtr<IPlacedControl> self = PlacedView(ControlRCPtr(this));
    // The content and the extent of the children have their say after the placement and before the
    // bounds are stored, which is how a size that depends on them reaches SetBounds.
    EvaluateContentSize(*self, position, size);
    EvaluateChildrenExtent(*self, position, size);
    RectD bounds(position.x, position.y, size.x, size.y);
    bounds.Normalize();
    return SetBounds(PointD(bounds.x, bounds.y), PointD(bounds.width, bounds.height));
}

HRESULT LControl::SetBounds(const PointD& position, const PointD& size)
{
    // The comparison is exact, so even a tiny difference is stored; whether the children hear of
    // it is decided separately by SizeChangeEpsilon.
    if (position.x == mX && position.y == mY && size.x == mWidth && size.y == mHeight)
        return S_FALSE;
    // Held: a parent's or sibling's layout below may drop the last other reference.
    const ControlRCPtr self(this);
    // Paired with EndBoundsChange at the end. There is no return in between, and an early one
    // added here would leave the pair open.
    BeginBoundsChange();
    // Has to be worked out before the new size overwrites the old one. A pure move leaves it
    // false, and the children are not told.
    const bool resized =
        std::fabs(size.x - mWidth) >= SizeChangeEpsilon || std::fabs(size.y - mHeight) >= SizeChangeEpsilon;
    const bool clip = !IsUnclipped();
    // The area the control leaves is repainted here and the one it arrives at near the end;
    // without the first call its old picture would stay behind.
    InvalidateRect(ControlArea{0, 0, mWidth, mHeight}, clip);
    if (mUnclippedCount > 0)
        InvalidateUnclipped();

    mX = position.x;
    mY = position.y;
    mWidth = size.x;
    mHeight = size.y;
    const PointL rounded = PointD(mWidth, mHeight).ToPoint();
    const float scale = GetScaleFactor();
    for (const RCPtr<LLook>& look : mLooks)
    {
        if (!look)
            continue;
        look->SetScale(scale);
        look->SetSize(rounded.x, rounded.y);
    }

    // A nested change of the same pass is carried by the pass already under way.
    if (resized && !mInLayout)
    {
        mInLayout = true;
        for (ULONG i = 0; i < mChildren.GetCount(); ++i)
            mChildren.GetAt(i)->OnBoundsChanged(rounded);
        // Limits relative to the content can be settled once the children have their new places.
        // This call may enter SetBounds again, but mInLayout is still set, so the children are not
        // told a second time.
        if (mHasRelativeLimits)
            UpdateLayout();
        mInLayout = false;
    }

    if (mParent)
    {
        const ControlRCPtr parent = mParent;
        // Later children may be placed relative to earlier ones, so those after this one are laid
        // out again. With A, B, C and D, when A changes and B does not, the loop goes on to C; if
        // C changes, its own SetBounds sees to D and the loop stops. A failed layout stops it too.
        const LONG index = parent->GetChildInOrder(this, StoredOrder);
        // A sibling that changes continues the chain through its own SetBounds.
        if (index >= 0)
            for (ULONG i = static_cast<ULONG>(index) + 1; i < parent->mChildren.GetCount(); ++i)
                if (parent->mChildren.GetAt(i)->UpdateLayout() != S_FALSE)
                    break;
        parent->RequestLayout(this);
    }
    else
        SetTopWindowSize(PointD(mWidth, mHeight).ToPoint());

    // A control that can no longer be seen cannot keep the focus.
    if ((mWidth <= 0 || mHeight <= 0) && (HasFocus() || ContainsFocus()) && mParent)
        mParent->SetFocus(true);

    InvalidateRect(ControlArea{0, 0, mWidth, mHeight}, clip);
    if (mUnclippedCount > 0)
        InvalidateUnclipped();
    EndBoundsChange();
    return S_OK;
}

// Resizes the window around its top control and leaves the client position as it is. A window that
// is not an ILayoutHost is left alone.
void LControl::SetTopWindowSize(const PointL& size)
{
    auto* host = dynamic_cast<ILayoutHost*>(mRootWindow.Get());
    if (host == nullptr)
        return;
    LONG clientX = 0, clientY = 0, clientWidth = 0, clientHeight = 0;
    mRootWindow->GetClientArea(clientX, clientY, clientWidth, clientHeight);
    RectL client{clientX, clientY, size.x, size.y};
    // However large its content, the main window (the first root window) is no larger than the
    // work area, as its placement makes it; what lies beyond is clipped. Other windows are kept on
    // the screen where they are made.
    IApplicationShell* shell = GetApplicationShell();
    if (shell != nullptr && shell->GetRootWindowCount() > 0 && shell->GetRootWindow(0).Get() == mRootWindow.Get())
    {
        RectL work;
        shell->GetWorkAreaRect(work.x, work.y, work.width, work.height);
        // An empty work area is taken as unknown and sets no limit. Otherwise content of 3000 by
        // 500 in a work area of 1920 by 1040 gives a client area of 1920 by 500.
        if (work.width > 0 && work.height > 0)
        {
            client.width = std::min(client.width, work.width);
            client.height = std::min(client.height, work.height);
        }
    }
    host->SetWindowRect(client);
}

// A child is called from its parent's SetBounds. The size passed in matters for a top control
// alone, where it is compared with the control's own size.
HRESULT LControl::OnBoundsChanged(const PointL& parentSize)
{
    if (!mLayoutFollowsParent)
        return S_OK;
    const PointD before(mWidth, mHeight);
    UpdateLayout();
    // If the layout changed the size, SetBounds has already fitted the window. What remains is a
    // size that stayed the same: a window pulled to 800 by 600 around a fixed 640 by 480 control
    // is set back to 640 by 480.
    if (mParent || before.x != mWidth || before.y != mHeight)
        return S_OK;
    // The window was resized around a top control whose layout keeps its size.
    const PointL own = PointD(mWidth, mHeight).ToPoint();
    if (own.x != parentSize.x || own.y != parentSize.y)
        SetTopWindowSize(own);
    return S_OK;
}

// With a layout host the work is queued; without one it is done at once, so callers must expect
// bounds to change during this call.
void LControl::QueueOwnLayout()
{
    const RCPtr<IRootWindow> window = GetRootWindowRef();
    if (auto* host = dynamic_cast<ILayoutHost*>(window.Get()))
        host->QueueLayout(ControlRCPtr(this));
    else
        UpdateLayout();
}

HRESULT LControl::RequestLayout(LControl* child)
{
    // A change in a child matters to this control's size just when its limits are relative. During
    // its own pass nothing is queued, because SetBounds lays the control out again after the
    // children.
    if (mHasRelativeLimits && !mInLayout)
        QueueOwnLayout();
    Invalidate(child);
    return S_OK;
}

HRESULT LControl::ConditionalUpdateLayout(const PointD& oldOffset, const PointD& newOffset)
{
    // Undocked children keep their stored bounds while the parent scrolls; a child docked on
    // either axis is placed anew.
    if (mLayout && (mLayout->xDocked || mLayout->yDocked))
        UpdateLayout();
    return S_OK;
}

HRESULT LControl::SetScrollOffset(const PointD& offset)
{
    const PointD rounded(ScrollCoordinate(offset.x, mScrollX), ScrollCoordinate(offset.y, mScrollY));
    // Compared after rounding: with the offset at 10, a request for 10.4 rounds to 10 and gives
    // S_FALSE, with no repaint and no notification.
    if (rounded.x == mScrollX && rounded.y == mScrollY)
        return S_FALSE;
    const ControlRCPtr self(this);
    // Called while the old offset still holds, so that the parts drawn outside the control are
    // repainted where they are now.
    InvalidateUnclipped();
    const PointD old(mScrollX, mScrollY);
    mScrollX = rounded.x;
    mScrollY = rounded.y;
    for (ULONG i = 0; i < mChildren.GetCount(); ++i)
        mChildren.GetAt(i)->ConditionalUpdateLayout(old, rounded);
    InvalidateRect(ControlArea{0, 0, mWidth, mHeight}, !IsUnclipped());
    ApplyScrollOffset();
    Distribute(LNotification::Create(NID_SCROLL_OFFSET_CHANGE, nullptr));
    FollowHover();
    return S_OK;
}

// After scrolling, another child may lie under a pointer that has not moved. The host is asked to
// look up the control there again, provided it has a hover control and the pointer is inside this
// control.
void LControl::FollowHover()
{
    IInputHost* host = GetInputHost();
    if (host == nullptr || !host->HasHoverControl())
        return;
    const PointL pointer = host->GetCursorPos();
    const PointD local = ConvertPointFrom(*GetRootControl(), PointD(pointer.x, pointer.y));
    const PointL at = local.ToPoint();
    const PointL size = PointD(mWidth, mHeight).ToPoint();
    // The right and bottom edges are outside: at a width of 100, x = 99 counts and x = 100 does
    // not.
    if (at.x < 0 || at.y < 0 || at.x >= size.x || at.y >= size.y)
        return;
    PointL hitLocal;
    host->ControlAtPoint(pointer, hitLocal, true);
}

HRESULT LControl::GetLayoutParams(int axis, AxisPlacement& placement) const
{
    const HRESULT result = GetLayoutParams(axis, placement.position, placement.size);
    // The flag is read after a successful call; on failure the caller's docked value is left
    // untouched.
    if (result == S_OK)
        placement.docked = axis == 0 ? mLayout->xDocked : mLayout->yDocked;
    return result;
}

// The placement is stored in any case. S_FALSE tells the caller that reading it back gives
// something else, not that it was refused.
HRESULT LControl::SetLayoutParams(int axis, const AxisPlacement& placement)
{
    if (!IsAxis(axis))
        return E_INVALIDARG;
    if (!mLayout)
        return E_FAIL;
    // A null entry leaves that axis as it was.
    StorePlacements({axis == 0 ? &placement : nullptr, axis == 1 ? &placement : nullptr});
    AxisPlacement read;
    GetLayoutParams(axis, read);
    return SamePlacement(read, placement) ? S_OK : S_FALSE;
}

HRESULT LControl::SetLayoutParams(const AxisPlacement& x, const AxisPlacement& y)
{
    if (!mLayout)
        return E_FAIL;
    // Both axes go in together, which costs one layout pass and avoids a state in between with one
    // axis old and one new.
    StorePlacements({&x, &y});
    AxisPlacement readX;
    AxisPlacement readY;
    GetLayoutParams(0, readX);
    GetLayoutParams(1, readY);
    return SamePlacement(readX, x) && SamePlacement(readY, y) ? S_OK : S_FALSE;
}

void LControl::StorePlacements(const std::array<const AxisPlacement*, 2>& placements)
{
    const double scale = GetScaleFactor();
    bool dockingChanged = false;
    for (int axis = 0; axis < 2; ++axis)
    {
        if (placements[axis] == nullptr)
            continue;
        AxisPlacement stored = *placements[axis];
        // Callers give absolute offsets in scaled units and the records hold unscaled ones: at a
        // scale of 1.5, an offset of 150 is stored as 100. Relative offsets are stored unchanged.
        if (scale != 1.0)
        {
            stored.position.absOffset /= scale;
            stored.size.absOffset /= scale;
        }
        bool& docked = axis == 0 ? mLayout->xDocked : mLayout->yDocked;
        // Compared before the flag is overwritten in the next step, and gathered over both axes so
        // that the parent's order is renewed at most once.
        dockingChanged = dockingChanged || docked != stored.docked;
        docked = stored.docked;
        (axis == 0 ? mLayout->xPosition : mLayout->yPosition) = stored.position;
        (axis == 0 ? mLayout->xSize : mLayout->ySize) = stored.size;
    }
    // The parent draws its docked children in an order of their own.
    if (dockingChanged && mParent)
        mParent->mChildren.AdvanceOrderStamp();
    UpdateLayout();
}

// Starts from a default descriptor, lays the control's own font over it and then the looks from
// last to first, so the first look wins. An empty family, a style of -1, a size of 0 and
// OverflowUnset each leave the value as it stands.
RCPtr<LFontDescriptor> LControl::GetEffectiveFont() const
{
    RCPtr<LFontDescriptor> font = LFontDescriptor::CreateDefault();
    if (mFont)
    {
        font->family = mFont->GetFamily();
        font->size = mFont->GetSize();
        font->style = mFont->GetStyle();
    }
    font->xOverflow = mXOverflow;
    font->yOverflow = mYOverflow;
    for (size_t i = mLooks.size(); i-- > 0;)
    {
        const ConstRCPtr<LLookTextDescriptor> text = mLooks[i] ? LookTextOf(*mLooks[i]) : nullptr;
        const ConstRCPtr<LFontDescriptor> look = text ? text->GetFont() : nullptr;
        if (!look)
            continue;
        if (!look->family.IsEmpty())
            font->family = look->family;
        if (look->style != -1)
            font->style = look->style;
        // Relative sizes multiply what has been gathered so far: 12 with a relative 1.5 becomes
        // 18. An absolute size from a look with a lower index then replaces that.
        if (look->size != 0)
            font->size = look->sizeIsRelative ? font->size * look->size : look->size;
        if (look->xOverflow != LFontDescriptor::OverflowUnset)
            font->xOverflow = look->xOverflow;
        if (look->yOverflow != LFontDescriptor::OverflowUnset)
            font->yOverflow = look->yOverflow;
    }
    return font;
}

// The size the control would take by its own content. A fixed size with clipped overflow is
// returned directly; otherwise the control is really laid out at that size and then put back, so
// this is no plain read: parent, siblings and children may go through two passes.
double LControl::GetPreferredSize(int axis)
{
    AxisPlacement placement;
    LayoutLimit minimum;
    LayoutLimit maximum;
    if (GetLayoutParams(axis, placement) != S_OK || GetSizeParams(axis, minimum, maximum) != S_OK)
        return axis == 0 ? mWidth : mHeight;
    const RCPtr<LFontDescriptor> font = GetEffectiveFont();
    const LONG overflow = axis == 0 ? font->xOverflow : font->yOverflow;
    const bool measured = minimum.relative || placement.size.referenceKind == SizeNamed ||
                          placement.size.relOffset != 0 || overflow != LFontDescriptor::OverflowClip;
    if (!measured)
        return placement.size.absOffset;
    // The stored records are put back as they were, not through the scale a second time.
    LayoutReference& position = axis == 0 ? mLayout->xPosition : mLayout->yPosition;
    LayoutReference& size = axis == 0 ? mLayout->xSize : mLayout->ySize;
    const LayoutReference storedPosition = position;
    const LayoutReference storedSize = size;
    // Copied from the current placement so that position and docking stay the same during the
    // measurement; that is why the docked flag needs no restoring below.
    AxisPlacement own = placement;
    own.size = LayoutReference{};
    own.size.referenceKind = SizeSelf;
    SetLayoutParams(axis, own);
    // Must be read before the records are restored, as the next layout overwrites it.
    const double measuredSize = axis == 0 ? mWidth : mHeight;
    position = storedPosition;
    size = storedSize;
    UpdateLayout();
    return measuredSize;
}

double LControl::GetContentExtent(int axis)
{
    LayoutLimit minimum;
    LayoutLimit maximum;
    // An absolute maximum stands for the extent of the content; with a relative one, or when the
    // limits cannot be read, the present size is used.
    if (GetSizeParams(axis, minimum, maximum) == S_OK && !maximum.relative)
        return maximum.absOffset;
    return axis == 0 ? mWidth : mHeight;
}

RectD LControl::GetScrollLimits(LControl* child)
{
    // The base sets no practical upper limit and does not look at the child; offsets start at 0.
    return {0, 0, UnboundedScroll, UnboundedScroll};
}

RectD LControl::GetClientArea()
{
    return LookArea(GetLookAt(GetActiveLookIndex()), mWidth, mHeight);
}

RectD LControl::GetLayoutSize()
{
    const RectD area = LookArea(GetLookAt(GetActiveLookIndex()), mWidth, mHeight);
    // The same size as the client area, but starting at the scroll offset: a 100 by 80 look
    // scrolled down by 40 gives 0,40,100,80.
    return {mScrollX, mScrollY, area.width, area.height};
}

HRESULT LControl::SetScale(double oldFactor, double newFactor, double ownScale)
{
    const double previous = mScale;
    // An own scale of 0 or less means keep the present one, which is what RescaleFromParent asks
    // for.
    if (ownScale > 0)
        mScale = ownScale;
    const double oldTotal = previous * oldFactor;
    const double newTotal = mScale * newFactor;
    // The font follows the change of the total scale. With an own scale of 1 and a parent factor
    // going from 1 to 1.5, the ratio is 1.5 and a size of 12 becomes 18.
    const double ratio = newTotal / oldTotal;
    // A total of 0 or NaN gives no size to scale by; the font stays as it is.
    if (mFont && std::isfinite(ratio) && ratio > 0)
    {
        const ConstRCPtr<LFont> font = LFont::GetFont(mFont->GetFamily(),
                                                      static_cast<float>(mFont->GetSize() * ratio),
                                                      mFont->GetStyle());
        // If no font can be had at the new size, the control and its looks go on with the old one.
        if (font)
        {
            mFont = font;
            for (size_t i = mLooks.size(); i-- > 0;)
                if (mLooks[i])
                    mLooks[i]->SetLabelFont(font);
        }
    }
    QueueOwnLayout();
    // With the flag set, RequestLayout calls coming from the children do not queue this control
    // again and again; one request after the loop covers them all.
    mInLayout = true;
    for (ULONG i = 0; i < mChildren.GetCount(); ++i)
        mChildren.GetAt(i)->RescaleFromParent(oldTotal, newTotal);
    mInLayout = false;
    QueueOwnLayout();
    return S_OK;
}

HRESULT LControl::RescaleFromParent(double oldFactor, double newFactor)
{
    return SetScale(oldFactor, newFactor, 0);
}
} // namespace QV
