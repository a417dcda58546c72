/*
 * Keeps regions as singly linked lists of rectangles and does set arithmetic on them by cutting
 * rectangles into pieces. SubtractRect is the core: AddRect calls it to make room before pushing,
 * SubtractList repeats it for each rectangle of another list, and Intersect keeps what it
 * collects. Nodes are drawn from one pool shared by the process and guarded by its own lock, with
 * the heap behind it when the slots run out. A node belongs to one list at a time and is either
 * moved to another list or freed.
 */
#include "Device/ZEDidivuriv/Utilities/Graphics/RectList.h"

#include "Device/ZEDidivuriv/ObjectBase/Locks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <new>
#include <vector>

namespace QV
{
namespace
{
constexpr ULONG PoolCapacity = 512;

// A node followed by the spare word that holds one ring entry.
struct RectSlot
{
    // Has to stay the first member: SlotIndex takes a node's address for that of its slot.
    RectNode node;
    ULONG spare;
};

// The free slots form a ring of slot indices: ring position p lives in the spare word of slot p,
// the ring starts at head and holds freeCount entries.
class RectNodePool
{
public:
    // Counts the node and takes a slot under the lock, but goes to the heap outside it, so a slow
    // allocation does not hold up other threads.
    RectNode* Alloc()
    {
        RectNode* node = nullptr;
        {
            Mutex::ScopedLock hold(mLock);
            // The block is made on the first call. If that allocation throws, no count has changed
            // yet and the next call tries again.
            if (mPeak == 0 && mBlock == nullptr)
            {
                mBlock = new RectSlot[PoolCapacity];
                for (ULONG i = 0; i < PoolCapacity; ++i)
                    mBlock[i].spare = i;
                mFreeCount = PoolCapacity;
                mHead = 0;
            }
            ++mInUse;
            mPeak = std::max(mPeak, mInUse);
            if (mFreeCount > 0)
            {
                // The spare word read here belongs to the ring position, not to the slot handed
                // out. After three calls on a new pool slots 0 to 2 are out, head is 3 and 509 are
                // free; freeing slot 1 then writes 1 at position (3 + 509) % 512 = 0, in the spare
                // word of slot 0, whose node is still in use and is not disturbed.
                const ULONG index = mBlock[mHead].spare;
                --mFreeCount;
                mHead = (mHead + 1) % PoolCapacity;
                node = &mBlock[index].node;
            }
        }
        if (node == nullptr)
        {
            try
            {
                node = new RectNode;
            }
            catch (...)
            {
                Mutex::ScopedLock hold(mLock);
                // No node exists that could reach Free, so the count made above is taken back
                // here.
                --mInUse;
                throw;
            }
        }
        *node = RectNode{};
        return node;
    }

    // Puts a pooled slot at the end of the ring, so the slot freed longest ago is reused first.
    // The node must not be null; FreeRectNode sees to that.
    void Free(RectNode* node)
    {
        bool pooled = false;
        {
            Mutex::ScopedLock hold(mLock);
            const ULONG_PTR index = SlotIndex(node);
            if (mFreeCount < PoolCapacity && index < PoolCapacity)
            {
                mBlock[(mHead + mFreeCount) % PoolCapacity].spare = static_cast<ULONG>(index);
                ++mFreeCount;
                pooled = true;
            }
            --mInUse;
        }
        if (!pooled)
            delete node;
    }

    bool IsPooled(const RectNode* node)
    {
        Mutex::ScopedLock hold(mLock);
        return SlotIndex(node) < PoolCapacity;
    }

    RectNodePoolStatistics Statistics()
    {
        Mutex::ScopedLock hold(mLock);
        return {PoolCapacity, mFreeCount, mInUse, mPeak};
    }

private:
    // Worked out on integers: a heap node's address is unrelated to the block, and its quotient
    // comes out at or above the capacity (below the block it wraps to a huge value).
    ULONG_PTR SlotIndex(const RectNode* node) const
    {
        // Before the block exists no node can be pooled; the largest value fails every test
        // against the capacity.
        if (mBlock == nullptr)
            return ULONG_PTR(-1);
        const auto offset = reinterpret_cast<ULONG_PTR>(node) - reinterpret_cast<ULONG_PTR>(mBlock);
        if (offset % sizeof(RectSlot) != 0)
            return ULONG_PTR(-1);
        return offset / sizeof(RectSlot);
    }

    Mutex mLock;
    // All below are guarded by mLock.
    RectSlot* mBlock = nullptr;
    ULONG mFreeCount = 0;
    ULONG mHead = 0;
    // Pooled and heap nodes together, so it can exceed the capacity.
    ULONG mInUse = 0;
    ULONG mPeak = 0;
};

// Never destroyed: regions held by objects of static duration give their nodes back at exit.
RectNodePool& Pool()
{
    static RectNodePool* pool = new RectNodePool;
    return *pool;
}

bool IsEmptyRect(LONG left, LONG top, LONG right, LONG bottom)
{
    return left >= right || top >= bottom;
}

// The comparisons are strict because right and bottom are exclusive: 0..5 and 5..10 touch but do
// not overlap.
bool Overlaps(const RectNode& q, LONG left, LONG top, LONG right, LONG bottom)
{
    return q.left < right && left < q.right && q.top < bottom && top < q.bottom;
}

RectNode* NewNode(LONG left, LONG top, LONG right, LONG bottom)
{
    RectNode* node = AllocRectNode();
    node->left = left;
    node->top = top;
    node->right = right;
    node->bottom = bottom;
    return node;
}

void FreeChain(RectNode* node)
{
    while (node != nullptr)
    {
        // Read before the node is freed, since its memory may be reused or gone afterwards.
        RectNode* next = node->next;
        FreeRectNode(node);
        node = next;
    }
}

// A rectangle copied out of its node, so that a list can be changed or cleared while its former
// contents are worked on.
struct Span
{
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
} // namespace

RectNode* AllocRectNode()
{
    return Pool().Alloc();
}

void FreeRectNode(RectNode* node)
{
    if (node != nullptr)
        Pool().Free(node);
}

RectNodePoolStatistics GetRectNodePoolStatistics()
{
    return Pool().Statistics();
}

bool IsPooledRectNode(const RectNode* node)
{
    return Pool().IsPooled(node);
}

RectList& RectList::operator=(const RectList& other)
{
    // Without this test, Clear would empty the source before it is copied.
    if (this != &other)
    {
        Clear();
        AddList(other);
    }
    return *this;
}

void RectList::PushRect(LONG left, LONG top, LONG right, LONG bottom)
{
    RectNode* node = NewNode(left, top, right, bottom);
    node->next = mHead;
    mHead = node;
}

namespace
{
// trunc(value + 0.5) held within the LONG range, NaN as the lowest value.
std::int64_t HalfUpTruncated(double value)
{
    constexpr double Lowest = static_cast<double>(std::numeric_limits<LONG>::min());
    constexpr double Highest = static_cast<double>(std::numeric_limits<LONG>::max());
    // 2.5 gives 3, but -2.5 and -2.7 both give -2, as truncation goes towards zero; SaturatedRound
    // would give -3 for both.
    const double shifted = std::trunc(value + 0.5);
    if (std::isnan(shifted) || shifted < Lowest)
        return std::numeric_limits<LONG>::min();
    return static_cast<std::int64_t>(std::min(shifted, Highest));
}

LONG ClampToLong(std::int64_t value)
{
    return static_cast<LONG>(std::clamp<std::int64_t>(value, std::numeric_limits<LONG>::min(),
                                                      std::numeric_limits<LONG>::max()));
}
} // namespace

void RectList::AddRectD(const RectD& rect)
{
    const std::int64_t left = HalfUpTruncated(rect.x);
    const std::int64_t top = HalfUpTruncated(rect.y);
    // The right edge is the rounded origin plus the rounded extent, so x 0.6 with width 0.6 spans
    // 1..2, where rounding the edge 1.2 itself would leave nothing. The sums are made in 64 bits,
    // so they cannot overflow before being clamped.
    AddRect(ClampToLong(left), ClampToLong(top), ClampToLong(left + HalfUpTruncated(rect.width)),
            ClampToLong(top + HalfUpTruncated(rect.height)));
}

void RectList::AddRect(LONG left, LONG top, LONG right, LONG bottom)
{
    if (IsEmptyRect(left, top, right, bottom))
        return;
    SubtractRect(left, top, right, bottom, nullptr);
    PushRect(left, top, right, bottom);
}

void RectList::AddList(const RectList& other)
{
    // Taken first: adding a list to itself copies what it held before.
    std::vector<Span> spans;
    for (const RectNode* node = other.mHead; node != nullptr; node = node->next)
        spans.push_back({node->left, node->top, node->right, node->bottom});
    // Each push goes to the head, so the copies end up in reverse order before what the list
    // already held.
    for (const Span& s : spans)
        PushRect(s.left, s.top, s.right, s.bottom);
}

// Cuts up to four pieces off each overlapped rectangle until only the common part remains in its
// node. Taking (3, 3, 6, 6) from (0, 0, 10, 10) leaves (0, 0, 10, 3) above, (0, 6, 10, 10) below,
// (0, 3, 3, 6) on the left and (6, 3, 10, 6) on the right; the node itself shrinks to (3, 3, 6,
// 6).
void RectList::SubtractRect(LONG left, LONG top, LONG right, LONG bottom, RectList* collect)
{
    // The pieces are gathered apart and put before the list at the end, which leaves them where
    // putting each at the head would, and keeps them out of this pass.
    RectNode* pieces = nullptr;
    auto putPiece = [&pieces](LONG l, LONG t, LONG r, LONG b) {
        RectNode* node = NewNode(l, t, r, b);
        node->next = pieces;
        pieces = node;
    };

    // Points at the pointer that leads to the current node, so the head and later nodes are
    // unlinked alike. After an unlink it stays put, as it already leads to the next node.
    RectNode** link = &mHead;
    while (RectNode* q = *link)
    {
        if (!Overlaps(*q, left, top, right, bottom))
        {
            link = &q->next;
            continue;
        }
        // Above and below are cut first at full width, and the node is trimmed after each cut; the
        // side pieces then cover only the remaining height and no two pieces overlap.
        if (q->top < top)
        {
            putPiece(q->left, q->top, q->right, top);
            q->top = top;
        }
        if (bottom < q->bottom)
        {
            putPiece(q->left, bottom, q->right, q->bottom);
            q->bottom = bottom;
        }
        if (q->left < left)
        {
            putPiece(q->left, q->top, left, q->bottom);
            q->left = left;
        }
        if (right < q->right)
        {
            putPiece(right, q->top, q->right, q->bottom);
            q->right = right;
        }
        *link = q->next;
        // The node is moved, not copied, and collect owns it from here. It must be another list: a
        // node put back at this list's head could be met again by the same walk.
        if (collect != nullptr)
        {
            q->next = collect->mHead;
            collect->mHead = q;
        }
        else
            FreeRectNode(q);
    }

    if (pieces != nullptr)
    {
        RectNode* last = pieces;
        while (last->next != nullptr)
            last = last->next;
        last->next = mHead;
        mHead = pieces;
    }
}

void RectList::SubtractList(const RectList& other, RectList* collect)
{
    // SubtractRect frees or moves the nodes this loop would be walking, so the list is subtracted
    // from itself by way of a copy.
    if (&other == this)
    {
        const RectList copy(other);
        SubtractList(copy, collect);
        return;
    }
    for (const RectNode* node = other.mHead; node != nullptr; node = node->next)
        SubtractRect(node->left, node->top, node->right, node->bottom, collect);
}

// Subtracting moves the common parts into inside and leaves the remainder here, where Clear drops
// it. An empty other list therefore leaves this one empty.
void RectList::Intersect(const RectList& other)
{
    RectList inside;
    SubtractList(other, &inside);
    Clear();
    mHead = inside.mHead;
    // Gives up ownership, or the destructor of inside would free the nodes just taken over.
    inside.mHead = nullptr;
}

// Works on copies and rebuilds the list at the end. For example (0, 0, 10, 20), (10, 0, 20, 10)
// and (10, 10, 20, 20) are cut at 10 into four pieces, joined into two bands of 0..20, and merged
// into the single rectangle (0, 0, 20, 20).
void RectList::Optimize()
{
    std::vector<Span> rects;
    for (const RectNode* node = mHead; node != nullptr; node = node->next)
        rects.push_back({node->left, node->top, node->right, node->bottom});
    if (rects.size() < 2)
        return;

    // Bands: every rectangle is cut at every top and bottom that falls inside it, so that the
    // rectangles of one band share their top and their bottom.
    std::vector<LONG> edges;
    for (const Span& r : rects)
    {
        edges.push_back(r.top);
        edges.push_back(r.bottom);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    std::vector<Span> pieces;
    for (const Span& r : rects)
    {
        // Starts at the first edge below the top, so no piece of zero height is made.
        auto edge = std::upper_bound(edges.begin(), edges.end(), r.top);
        LONG top = r.top;
        for (; edge != edges.end() && *edge < r.bottom; ++edge)
        {
            pieces.push_back({r.left, top, r.right, *edge});
            top = *edge;
        }
        pieces.push_back({r.left, top, r.right, r.bottom});
    }
    // Neighbours within a band must be adjacent here, because the joining step compares a span
    // only with the one before it.
    std::stable_sort(pieces.begin(), pieces.end(), [](const Span& a, const Span& b) {
        return a.top != b.top ? a.top < b.top : a.left < b.left;
    });

    // Touching spans of a band become one.
    std::vector<Span> joined;
    for (const Span& p : pieces)
    {
        // Only exact contact joins: 0..6 and 4..10 in one band both stay as they are.
        if (!joined.empty() && joined.back().top == p.top && joined.back().right == p.left)
            joined.back().right = p.right;
        else
            joined.push_back(p);
    }

    // Equal spans of bands that touch become one column.
    std::vector<Span> merged;
    // Indices into merged rather than pointers, since merged may reallocate as it grows. open
    // holds the columns of the previous band, nextOpen those of the current one.
    std::vector<size_t> open;
    std::vector<size_t> nextOpen;
    // If the first band really starts at this value the swap is skipped, which changes nothing as
    // both lists are still empty.
    LONG bandTop = std::numeric_limits<LONG>::min();
    for (const Span& p : joined)
    {
        if (p.top != bandTop)
        {
            // Columns ending at the band just finished stay open for the next one.
            open.swap(nextOpen);
            nextOpen.clear();
            bandTop = p.top;
        }
        size_t target = merged.size();
        for (auto it = open.begin(); it != open.end(); ++it)
        {
            const Span& column = merged[*it];
            // The bottom is compared too, because the previous band may end above this one with a
            // gap between them.
            if (column.bottom == p.top && column.left == p.left && column.right == p.right)
            {
                target = *it;
                open.erase(it);
                break;
            }
        }
        if (target == merged.size())
            merged.push_back(p);
        else
            merged[target].bottom = p.bottom;
        nextOpen.push_back(target);
    }

    Clear();
    // Appending at the tail keeps the sorted order, which PushRect would reverse.
    RectNode** tail = &mHead;
    for (const Span& s : merged)
    {
        *tail = NewNode(s.left, s.top, s.right, s.bottom);
        tail = &(*tail)->next;
    }
}

bool RectList::GetBounds(RectNode& bounds) const
{
    bounds = RectNode{};
    if (mHead == nullptr)
        return false;
    // Starts from the first rectangle; starting from zeros would draw the origin into every
    // result.
    bounds.left = mHead->left;
    bounds.top = mHead->top;
    bounds.right = mHead->right;
    bounds.bottom = mHead->bottom;
    for (const RectNode* node = mHead->next; node != nullptr; node = node->next)
    {
        bounds.left = std::min(bounds.left, node->left);
        bounds.top = std::min(bounds.top, node->top);
        bounds.right = std::max(bounds.right, node->right);
        bounds.bottom = std::max(bounds.bottom, node->bottom);
    }
    return true;
}

// Walks the whole list; IsEmpty answers the simpler question without that.
int RectList::GetCount() const
{
    int count = 0;
    for (const RectNode* node = mHead; node != nullptr; node = node->next)
        ++count;
    return count;
}

// Moves the nodes in place, so rectangles that did not overlap still do not. The sums are not
// clamped as in AddRectD; the caller keeps the edges within the LONG range.
void RectList::Offset(LONG dx, LONG dy)
{
    if (dx == 0 && dy == 0)
        return;
    for (RectNode* node = mHead; node != nullptr; node = node->next)
    {
        node->left += dx;
        node->right += dx;
        node->top += dy;
        node->bottom += dy;
    }
}

bool RectList::Intersects(const RectD& rect, const PointD& offset) const
{
    constexpr double Epsilon = 2.220446049250313e-16;
    constexpr double Largest = 2147483647.0;
    const double left = std::max(0.0, rect.x + offset.x);
    // Measured from the clamped left edge, so a rectangle wholly below zero gets a negative width:
    // -10..-5 gives -5 - 0 = -5 and is rejected.
    const double width = std::min(Largest, rect.x + offset.x + rect.width) - left;
    if (!(width > Epsilon))
        return false;
    const double top = std::max(0.0, rect.y + offset.y);
    const double height = std::min(Largest, rect.y + offset.y + rect.height) - top;
    if (!(height > Epsilon))
        return false;

    // The edges are rounded, not the extent, so 2.5..4.4 is tested as 3..4. The clamping above
    // keeps the values within what a LONG can hold.
    const auto l = static_cast<LONG>(RoundHalfAway(left));
    const auto t = static_cast<LONG>(RoundHalfAway(top));
    const auto r = static_cast<LONG>(std::min(Largest, RoundHalfAway(left + width)));
    const auto b = static_cast<LONG>(std::min(Largest, RoundHalfAway(top + height)));
    for (const RectNode* node = mHead; node != nullptr; node = node->next)
        if (Overlaps(*node, l, t, r, b))
            return true;
    return false;
}

void RectList::Clear()
{
    RectNode* head = mHead;
    mHead = nullptr;
    FreeChain(head);
}
} // namespace QV
