/*
 * Exercises a list of rectangles and the node pool behind it, comparing results with values worked
 * out by hand or by a simpler model. Small helpers build a list from tuples of left, top, right
 * and bottom and read it back, as an ordered vector where order matters and as a multiset where
 * only the pieces do. The random test applies the same operation to a list and to a grid of cells
 * and compares the two after each step. The pool counters are shared by the whole process, so
 * checks that expect no node in use need the lists made earlier to be destroyed.
 */
#include "Device/ZEDidivuriv/Utilities/Graphics/RectList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>
#include <vector>

using namespace QV;

namespace
{
using Rect = std::tuple<LONG, LONG, LONG, LONG>;

std::vector<Rect> Contents(const RectList& list)
{
    std::vector<Rect> out;
    for (const RectNode* node = list.GetHead(); node != nullptr; node = node->next)
        out.emplace_back(node->left, node->top, node->right, node->bottom);
    return out;
}

// The multiset makes a comparison blind to list order, yet a rectangle held twice still counts
// twice.
std::multiset<Rect> Set(const RectList& list)
{
    const std::vector<Rect> c = Contents(list);
    return {c.begin(), c.end()};
}

// Goes through the vector backwards because PushRect puts each rectangle at the head, so the list
// reads in the order given. Overlapping rectangles stay whole, which AddRect would not allow.
RectList Make(const std::vector<Rect>& rects)
{
    RectList list;
    for (auto it = rects.rbegin(); it != rects.rend(); ++it)
        list.PushRect(std::get<0>(*it), std::get<1>(*it), std::get<2>(*it), std::get<3>(*it));
    return list;
}

// Right and bottom are exclusive, hence the strict comparisons: {0,0,5,5} and {5,0,10,5} fail on 5
// < 5 and merely touch.
bool Overlap(const Rect& a, const Rect& b)
{
    return std::get<0>(a) < std::get<2>(b) && std::get<0>(b) < std::get<2>(a) && std::get<1>(a) < std::get<3>(b) &&
           std::get<1>(b) < std::get<3>(a);
}
} // namespace

TEST(RectList, TheListedCasesGiveTheirRegions)
{
    enum Op
    {
        Add,
        Subtract,
        SubtractCollecting,
        Optimize
    };
    const struct
    {
        const char* name;
        std::vector<Rect> start;
        Op op;
        Rect argument;
        // The exact pieces matter, not just the area covered. Taking {0,0,4,4} from a 10 by 10
        // square must leave a full-width strip below (60 cells) and the rest of the top strip (24
        // cells), which is 100 - 16 = 84.
        std::multiset<Rect> expected;
        std::multiset<Rect> collected;
    } cases[] = {
        {"an empty rectangle is ignored", {}, Add, {10, 10, 10, 20}, {}, {}},
        {"an overlapping rectangle splits the older one",
         {{0, 0, 10, 10}},
         Add,
         {5, 5, 15, 15},
         {{5, 5, 15, 15}, {0, 0, 10, 5}, {0, 5, 5, 10}},
         {}},
        {"subtracting a corner leaves two pieces", {{0, 0, 10, 10}}, Subtract, {0, 0, 4, 4},
         {{0, 4, 10, 10}, {4, 0, 10, 4}}, {}},
        {"subtracting with a collect list moves the inside there", {{0, 0, 10, 10}}, SubtractCollecting, {0, 0, 4, 4},
         {{0, 4, 10, 10}, {4, 0, 10, 4}}, {{0, 0, 4, 4}}},
        {"rectangles sharing an edge do not overlap", {{0, 0, 5, 5}}, Add, {5, 0, 10, 5},
         {{0, 0, 5, 5}, {5, 0, 10, 5}}, {}},
        {"optimise joins spans that touch across", {{0, 0, 5, 5}, {5, 0, 10, 5}}, Optimize, {}, {{0, 0, 10, 5}}, {}},
        {"optimise joins equal spans that touch downwards", {{0, 0, 10, 10}, {0, 10, 10, 20}}, Optimize, {},
         {{0, 0, 10, 20}}, {}},
        {"a rectangle outside leaves the list", {{0, 0, 10, 10}}, Subtract, {20, 20, 30, 30}, {{0, 0, 10, 10}}, {}},
    };
    for (const auto& c : cases)
    {
        RectList list = Make(c.start);
        // Handed over by SubtractCollecting alone, so for the other operations it must compare
        // equal to an empty set.
        RectList collect;
        const auto [l, t, r, b] = c.argument;
        switch (c.op)
        {
        case Add:
            list.AddRect(l, t, r, b);
            break;
        case Subtract:
            list.SubtractRect(l, t, r, b);
            break;
        case SubtractCollecting:
            list.SubtractRect(l, t, r, b, &collect);
            break;
        case Optimize:
            list.Optimize();
            break;
        }
        EXPECT_EQ(Set(list), c.expected) << c.name;
        EXPECT_EQ(Set(collect), c.collected) << c.name;
    }
}

TEST(RectList, AddRectPutsTheNewRectangleAtTheHead)
{
    RectList list;
    list.AddRect(0, 0, 10, 10);
    list.AddRect(5, 5, 15, 15);
    ASSERT_FALSE(list.IsEmpty());
    EXPECT_EQ(Contents(list).front(), (Rect{5, 5, 15, 15}));
}

// Width and height are rounded on their own and then added to the rounded origin. For x = 0.5 and
// width = 2.5 that gives 1 + 3 = 4, while rounding the sum 3.0 would give 3.
TEST(RectList, AddRectDRoundsTheOriginAndExtentsHalfUp)
{
    const struct
    {
        RectD in;
        Rect out;
    } cases[] = {
        {{0.5, 1.4, 2.5, 3.49}, {1, 1, 4, 4}},
        {{-2.5, -0.4, 5.0, 1.0}, {-2, 0, 3, 1}},
        {{2147483647.0, 0, 10, 10}, {2147483647, 0, 2147483647, 10}},
    };
    for (const auto& c : cases)
    {
        RectList list;
        list.AddRectD(c.in);
        // In the last row the right edge saturates at 2147483647 and so equals the left one. That
        // rectangle is empty, and the list must stay empty too.
        const std::vector<Rect> expected = std::get<0>(c.out) < std::get<2>(c.out) ? std::vector<Rect>{c.out} : std::vector<Rect>{};
        EXPECT_EQ(Contents(list), expected) << c.in.x << "," << c.in.y;
    }
}

TEST(RectList, AddListCopiesReversedAndKeepsOverlaps)
{
    const RectList other = Make({{0, 0, 10, 10}, {5, 5, 15, 15}});
    RectList list;
    list.AddList(other);
    EXPECT_EQ(Contents(list), (std::vector<Rect>{{5, 5, 15, 15}, {0, 0, 10, 10}}));
    // Appending a list to itself must end after the nodes it had at the start, doubling two to
    // four.
    list.AddList(list);
    EXPECT_EQ(list.GetCount(), 4);
}

TEST(RectList, BoundsCountAndOffset)
{
    RectList list;
    // Starts with values other than zero, so that the check below proves GetBounds clears its
    // output even when it returns false.
    RectNode bounds{1, 2, 3, 4};
    EXPECT_FALSE(list.GetBounds(bounds));
    EXPECT_EQ(std::tie(bounds.left, bounds.top, bounds.right, bounds.bottom), std::make_tuple(0, 0, 0, 0));

    list.AddRect(0, 0, 10, 10);
    list.AddRect(20, -5, 30, 3);
    EXPECT_TRUE(list.GetBounds(bounds));
    // Each edge may come from a different rectangle: the top -5 and right 30 from the second, the
    // left 0 and bottom 10 from the first.
    EXPECT_EQ(std::tie(bounds.left, bounds.top, bounds.right, bounds.bottom), std::make_tuple(0, -5, 30, 10));
    EXPECT_EQ(list.GetCount(), 2);

    list.Offset(3, -2);
    EXPECT_EQ(Set(list), (std::multiset<Rect>{{3, -2, 13, 8}, {23, -7, 33, 1}}));
}

TEST(RectList, IntersectsClampsToPositiveCoordinatesAndRounds)
{
    RectList list;
    list.AddRect(0, 0, 10, 10);
    // The offset is added to the rectangle before the test. In the second row the span -20..5 is
    // clamped to 0..5, which still meets the list.
    const struct
    {
        RectD rect;
        PointD offset;
        bool expected;
    } cases[] = {
        {{-20, 0, 15, 5}, {0, 0}, false}, // entirely left of x = 0: clamped width 0
        {{-20, 0, 25, 5}, {0, 0}, true},
        {{5, 5, 1, 1}, {0, 0}, true},
        {{5, 5, 1, 1}, {10, 0}, false},   // moved past the right edge
        {{9.6, 0, 1, 1}, {0, 0}, false},  // rounds to 10..11
        {{9.4, 0, 1, 1}, {0, 0}, true},   // rounds to 9..10
        {{0, 0, 5, 0}, {0, 0}, false},    // no height
    };
    for (const auto& c : cases)
        EXPECT_EQ(list.Intersects(c.rect, c.offset), c.expected) << c.rect.x << "," << c.rect.y;
    RectList empty;
    EXPECT_FALSE(RectListIntersects(empty, {0, 0, 100, 100}, {0, 0}));
}

TEST(RectList, IntersectKeepsOnlyTheCommonArea)
{
    RectList list = Make({{0, 0, 10, 10}});
    const RectList other = Make({{5, 5, 20, 20}, {-5, -5, 2, 2}});
    list.Intersect(other);
    // Joins pieces that Intersect may have left split, so the expected set doesn't depend on how
    // the area was cut.
    list.Optimize();
    EXPECT_EQ(Set(list), (std::multiset<Rect>{{5, 5, 10, 10}, {0, 0, 2, 2}}));
}

namespace
{
constexpr int GridSize = 24;
using Grid = std::vector<bool>;

// Clips to the grid first, so a rectangle reaching outside it never writes past the cells.
void Paint(Grid& grid, const Rect& r, bool value)
{
    const auto [l, t, rr, b] = r;
    for (LONG y = std::max(t, 0); y < std::min<LONG>(b, GridSize); ++y)
        for (LONG x = std::max(l, 0); x < std::min<LONG>(rr, GridSize); ++x)
            grid[y * GridSize + x] = value;
}

Grid GridOf(const RectList& list)
{
    Grid grid(GridSize * GridSize, false);
    for (const Rect& r : Contents(list))
        Paint(grid, r, true);
    return grid;
}

// Cells covered by two rectangles are counted twice here but only once in the grid, so a
// difference between the two totals reveals an overlap.
long Area(const RectList& list)
{
    long area = 0;
    for (const auto& [l, t, r, b] : Contents(list))
        area += long(r - l) * (b - t);
    return area;
}

void ExpectNoOverlap(const RectList& list, const std::string& where)
{
    const std::vector<Rect> c = Contents(list);
    for (size_t i = 0; i < c.size(); ++i)
    {
        const auto [l, t, r, b] = c[i];
        EXPECT_TRUE(l < r && t < b) << where << ": an empty rectangle";
        // Starting after i visits each pair once and never compares a rectangle with itself.
        for (size_t j = i + 1; j < c.size(); ++j)
            EXPECT_FALSE(Overlap(c[i], c[j])) << where;
    }
}
} // namespace

TEST(RectList, RandomOperationsMatchAPixelGrid)
{
    std::mt19937 random(1234);
    // GridSize itself can be drawn because right and bottom are exclusive; without it the last row
    // and column would never be covered. Equal draws give empty rectangles, which the operations
    // must cope with as well.
    std::uniform_int_distribution<LONG> coordinate(0, GridSize);
    auto randomRect = [&] {
        LONG a = coordinate(random), b = coordinate(random), c = coordinate(random), d = coordinate(random);
        return Rect{std::min(a, b), std::min(c, d), std::max(a, b), std::max(c, d)};
    };

    for (int round = 0; round < 200; ++round)
    {
        RectList list;
        Grid grid(GridSize * GridSize, false);
        for (int step = 0; step < 12; ++step)
        {
            const Rect r = randomRect();
            const auto [l, t, rr, b] = r;
            const int op = static_cast<int>(random() % 4);
            const std::string where = "round " + std::to_string(round) + " step " + std::to_string(step) + " op " +
                                      std::to_string(op);
            if (op == 0)
            {
                list.AddRect(l, t, rr, b);
                Paint(grid, r, true);
            }
            else if (op == 1)
            {
                list.SubtractRect(l, t, rr, b);
                Paint(grid, r, false);
            }
            else if (op == 2)
            {
                RectList other;
                other.AddRect(l, t, rr, b);
                const Rect s = randomRect();
                other.AddRect(std::get<0>(s), std::get<1>(s), std::get<2>(s), std::get<3>(s));
                // Taken from the finished list, so the mask is the union of both rectangles,
                // including where the second one cut the first.
                const Grid keep = GridOf(other);
                list.Intersect(other);
                for (size_t i = 0; i < grid.size(); ++i)
                    grid[i] = grid[i] && keep[i];
            }
            else
            {
                const long before = Area(list);
                list.Optimize();
                EXPECT_EQ(Area(list), before) << where;
                const std::vector<Rect> c = Contents(list);
                // Looks for a rectangle whose bottom is the top of another with the same left and
                // right, a pair Optimize should have joined. Comparing a rectangle with itself is
                // harmless, since its bottom equals its top only when it is empty.
                for (const Rect& upper : c)
                    for (const Rect& lower : c)
                        EXPECT_FALSE(std::get<3>(upper) == std::get<1>(lower) && std::get<0>(upper) == std::get<0>(lower) &&
                                     std::get<2>(upper) == std::get<2>(lower))
                            << where << ": an equal column left unmerged";
            }
            // Stops the test at the first mismatch, because later steps would start from a list
            // and a grid that already differ.
            ASSERT_EQ(GridOf(list), grid) << where;
            long cells = std::count(grid.begin(), grid.end(), true);
            EXPECT_EQ(Area(list), cells) << where;
            ExpectNoOverlap(list, where);
        }
    }
    EXPECT_EQ(GetRectNodePoolStatistics().inUse, 0u);
}

TEST(RectNodePool, NodesBeyondThePoolComeFromTheHeapAndAllReturn)
{
    const RectNodePoolStatistics before = GetRectNodePoolStatistics();
    // The exact counts below only hold when the pool starts with no node in use.
    ASSERT_EQ(before.inUse, 0u) << "every list of the other tests is gone";

    std::vector<RectNode*> nodes;
    int fromHeap = 0;
    for (int i = 0; i < 600; ++i)
    {
        RectNode* node = AllocRectNode();
        EXPECT_EQ(std::tie(node->left, node->top, node->right, node->bottom), std::make_tuple(0, 0, 0, 0));
        EXPECT_EQ(node->next, nullptr);
        node->left = i;
        fromHeap += IsPooledRectNode(node) ? 0 : 1;
        nodes.push_back(node);
    }
    // The pool has 512 slots, so 600 - 512 = 88 nodes must come from the heap.
    EXPECT_EQ(fromHeap, 88);
    EXPECT_EQ(GetRectNodePoolStatistics().inUse, 600u);
    // The peak covers the whole process and may have been higher earlier, so only a lower bound
    // can be checked.
    EXPECT_GE(GetRectNodePoolStatistics().peak, 600u);
    EXPECT_EQ(GetRectNodePoolStatistics().freeCount, 0u);

    std::mt19937 random(99);
    // Returns nodes in an order unrelated to their allocation, with heap and pooled ones mixed.
    std::shuffle(nodes.begin(), nodes.end(), random);
    for (RectNode* node : nodes)
        FreeRectNode(node);
    RectNodePoolStatistics after = GetRectNodePoolStatistics();
    EXPECT_EQ(after.inUse, 0u);
    // Heap nodes must not join the free slots, or this would be 600.
    EXPECT_EQ(after.freeCount, 512u);

    // The ring hands out every slot once again, and only then the heap.
    std::set<RectNode*> second;
    for (int i = 0; i < 512; ++i)
    {
        RectNode* node = AllocRectNode();
        EXPECT_TRUE(IsPooledRectNode(node));
        // A set drops repeated addresses, so its size shows whether a slot was handed out twice.
        second.insert(node);
    }
    EXPECT_EQ(second.size(), 512u) << "no slot handed out twice";
    RectNode* extra = AllocRectNode();
    EXPECT_FALSE(IsPooledRectNode(extra));
    FreeRectNode(extra);
    for (RectNode* node : second)
        FreeRectNode(node);
    EXPECT_EQ(GetRectNodePoolStatistics().inUse, 0u);
    EXPECT_EQ(GetRectNodePoolStatistics().freeCount, 512u);
}
