/*
 * Gives a layout its defaults, makes independent copies of it and compares two layouts by value.
 * Clone and operator== list the fields by hand, so a field added to the class has to be added to
 * both, or copies lose it and differing layouts compare equal. Names get separate buffers in a
 * clone, while numbers and flags are plainly assigned.
 */
#include "Device/ZEDidivuriv/ControlBase/LayoutDescriptor.h"

#include <utility>

namespace QV
{
namespace
{
constexpr double DefaultWidth = 16.0;
constexpr double DefaultHeight = 40.0;

// Sizes pass false for withAnchor, so two sizes that differ in their anchor alone still compare
// equal.
bool SameReference(const LayoutReference& a, const LayoutReference& b, bool withAnchor)
{
    return (!withAnchor || a.anchor == b.anchor) && a.referenceKind == b.referenceKind &&
           a.referenceName == b.referenceName && a.relOffset == b.relOffset && a.absOffset == b.absOffset;
}

bool SameLimit(const LayoutLimit& a, const LayoutLimit& b)
{
    return a.relative == b.relative && a.referenceName == b.referenceName && a.relOffset == b.relOffset &&
           a.absOffset == b.absOffset;
}

// Own buffers, so that a clone's names can change without touching the source's.
WideString CopyOf(const WideString& text)
{
    return WideString(text.GetBuffer());
}
} // namespace

LLayoutDescriptor::LLayoutDescriptor()
{
    // A LayoutReference starts with PositionClient, whose value 1 would mean SizeClient in a size
    // record, so both sizes are set to SizeSelf here, 16 wide and 40 high.
    xSize.referenceKind = ySize.referenceKind = SizeSelf;
    xSize.absOffset = DefaultWidth;
    ySize.absOffset = DefaultHeight;
}

RCPtr<LLayoutDescriptor> LLayoutDescriptor::Clone() const
{
    RCPtr<LLayoutDescriptor> copy(new LLayoutDescriptor());
    copy->lOrder = lOrder;
    copy->tabStop = tabStop;
    copy->zOrder = zOrder;
    copy->clip = clip;
    copy->visible = visible;
    copy->enabled = enabled;
    copy->scalable = scalable;
    copy->xDocked = xDocked;
    copy->yDocked = yDocked;
    // The pairs hold pointers, so unpacking them by value still writes into the copy's own
    // records.
    for (auto [from, to] : {std::pair{&xPosition, &copy->xPosition}, std::pair{&yPosition, &copy->yPosition},
                            std::pair{&xSize, &copy->xSize}, std::pair{&ySize, &copy->ySize}})
    {
        *to = *from;
        // Replaces the name just assigned, which could otherwise share its buffer with the source.
        to->referenceName = CopyOf(from->referenceName);
    }
    for (auto [from, to] : {std::pair{&xMinimum, &copy->xMinimum}, std::pair{&yMinimum, &copy->yMinimum},
                            std::pair{&xMaximum, &copy->xMaximum}, std::pair{&yMaximum, &copy->yMaximum}})
    {
        *to = *from;
        to->referenceName = CopyOf(from->referenceName);
    }
    return copy;
}

bool LLayoutDescriptor::operator==(const LLayoutDescriptor& other) const
{
    // Offsets are compared exactly, without a tolerance, so a tiny rounding difference counts as
    // another layout.
    return lOrder == other.lOrder && tabStop == other.tabStop && zOrder == other.zOrder && clip == other.clip &&
           visible == other.visible && enabled == other.enabled && scalable == other.scalable &&
           xDocked == other.xDocked && yDocked == other.yDocked &&
           SameReference(xPosition, other.xPosition, true) && SameReference(yPosition, other.yPosition, true) &&
           SameReference(xSize, other.xSize, false) && SameReference(ySize, other.ySize, false) &&
           SameLimit(xMinimum, other.xMinimum) && SameLimit(yMinimum, other.yMinimum) &&
           SameLimit(xMaximum, other.xMaximum) && SameLimit(yMaximum, other.yMaximum);
}
} // namespace QV
