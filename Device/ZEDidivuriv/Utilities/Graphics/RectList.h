// Regions as lists of integer rectangles (left and top inclusive, right and bottom exclusive):
// dirty regions, update regions and the draw areas of looks. Nodes come from one process-wide
// pool of 512 slots, so that building and clearing regions on every paint rarely reaches the heap.
// A single list is not locked: it belongs to one thread at a time.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"
#include "Platform/Win32/Win32Types.h"

namespace QV
{
struct RectNode
{
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
    RectNode* next = nullptr;
};

// A zeroed node, from the pool's ring while it has free slots, else from the heap.
RectNode* AllocRectNode();
// Back to the pool when it came from there, else to the heap.
void FreeRectNode(RectNode* node);

struct RectNodePoolStatistics
{
    ULONG capacity;
    ULONG freeCount;
    ULONG inUse;
    ULONG peak;
};

// For inspection: counts taken under the pool's lock.
RectNodePoolStatistics GetRectNodePoolStatistics();
// Whether a node handed out by AllocRectNode sits in one of the pool's slots.
bool IsPooledRectNode(const RectNode* node);

class RectList
{
public:
    RectList() = default;
    ~RectList() { Clear(); }
    RectList(const RectList& other) { AddList(other); }
    RectList& operator=(const RectList& other);

    // An empty rectangle is ignored; otherwise what the list holds under it is taken out first,
    // so that rectangles added this way never overlap.
    void AddRect(LONG left, LONG top, LONG right, LONG bottom);
    // The rectangle of doubles with its origin and extents each rounded half up and truncated,
    // then added as AddRect does; edges beyond the LONG range saturate.
    void AddRectD(const RectD& rect);
    // A copy of every rectangle of the other list, each put at the head; overlaps stay.
    void AddList(const RectList& other);
    // A new node at the head, as it is: no empty check, no subtraction.
    void PushRect(LONG left, LONG top, LONG right, LONG bottom);
    // Takes the rectangle out of every rectangle it overlaps; the parts inside go to collect when
    // one is given, else back to the pool.
    void SubtractRect(LONG left, LONG top, LONG right, LONG bottom, RectList* collect = nullptr);
    void SubtractList(const RectList& other, RectList* collect = nullptr);
    // Keeps only what lies inside the other list.
    void Intersect(const RectList& other);
    // Sorted into bands by top; touching spans of a band joined; equal spans of touching bands
    // joined into columns. The area stays the same.
    void Optimize();

    // False and an all-zero rectangle for an empty list; else the smallest rectangle holding all,
    // as (left, top, right, bottom).
    bool GetBounds(RectNode& bounds) const;
    int GetCount() const;
    void Offset(LONG dx, LONG dy);
    // Whether the rectangle moved by the offset, clamped to 0..2147483647 and rounded, overlaps a
    // rectangle of the list.
    bool Intersects(const RectD& rect, const PointD& offset) const;
    void Clear();

    bool IsEmpty() const { return mHead == nullptr; }
    const RectNode* GetHead() const { return mHead; }

private:
    RectNode* mHead = nullptr;
};

// The same test as RectList::Intersects, under the name the control base calls.
inline bool RectListIntersects(const RectList& list, const RectD& rect, const PointD& offset)
{
    return list.Intersects(rect, offset);
}
} // namespace QV
