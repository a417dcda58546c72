// The placement of a control: its orders and flags, and per axis where it lies, how large it is
// and what bounds its size. Shared read-only by the descriptors; a control that changes its
// layout works on its own clone.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

namespace QV
{
enum LayoutPositionKind : LONG
{
    PositionParent = 0,
    PositionClient = 1,
    PositionNamed = 2,
};

enum LayoutSizeKind : LONG
{
    SizeParent = 0,
    SizeClient = 1,
    SizeSelf = 2,
    SizeNamed = 3,
    SizeNamedWidth = 4,
    SizeNamedHeight = 5,
};

// A position or size record; the anchor counts for positions only.
struct LayoutReference
{
    float anchor = 0;
    LONG referenceKind = PositionClient;
    WideString referenceName;
    float relOffset = 0;
    double absOffset = 0;
};

// A minimum or maximum: relative when it refers to the children or a named child, else absOffset.
struct LayoutLimit
{
    bool relative = false;
    WideString referenceName;
    float relOffset = 0;
    double absOffset = 0;
};

class LLayoutDescriptor : public virtual LRefCountedObject
{
public:
    LLayoutDescriptor();

    RCPtr<LLayoutDescriptor> Clone() const;
    // Floats compare as numbers, so a NaN makes two layouts unequal.
    bool operator==(const LLayoutDescriptor& other) const;

    LONG lOrder = 0;
    LONG tabStop = 0;
    LONG zOrder = 0;
    bool clip = true;
    bool visible = true;
    bool enabled = true;
    bool scalable = true;
    bool xDocked = false;
    bool yDocked = false;
    LayoutReference xPosition;
    LayoutReference yPosition;
    LayoutReference xSize;
    LayoutReference ySize;
    LayoutLimit xMinimum;
    LayoutLimit yMinimum;
    LayoutLimit xMaximum;
    LayoutLimit yMaximum;

protected:
    ~LLayoutDescriptor() override = default;
};
} // namespace QV
