/*
 * Checks the rounding rules of the geometry records and the identity rules of the drawing records.
 * Most geometry cases sit in tables of input and expected output, chosen at halves, at a value one
 * rounding error from a whole number, and at range limits. The record tests hold that copying and
 * assignment never share a handle, and that colours stay paired with their rectangles.
 */
#include "Device/ZEDidivuriv/Utilities/Graphics/DrawingRecords.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

using namespace QV;

// For 2.9999999999999996 the added tolerance is about 6.7e-16, enough to bring the sum to 3.
// Negative values go down as well, so -2.5 becomes -3, while -3.0 must stay where it is.
TEST(Geometry, EdgesSnapWithAToleranceOfOneRoundingError)
{
    const struct
    {
        double value;
        double snapped;
    } cases[] = {
        {2.9999999999999996, 3}, {2.5, 2}, {-2.5, -3}, {-3.0, -3}, {0.0, 0}, {7.0, 7}, {-0.5, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SnapEdge(c.value), c.snapped) << c.value;
}

// The edges are snapped, not the extents: x -2.5 with width 5 has edges -2.5 and 2.5, which snap
// to -3 and 2, so the width is still 5.
TEST(Geometry, NormalizeMakesExtentsPositiveThenSnapsTheEdges)
{
    const struct
    {
        RectD in;
        RectD out;
    } cases[] = {
        {{10, 20, -4, -6}, {6, 14, 4, 6}},
        {{0.5, 0.5, 2.0, 2.0}, {0, 0, 2, 2}},
        {{-2.5, 1, 5, 1.9999999999999998}, {-3, 1, 5, 2}},
        {{1, 1, 0, 0}, {1, 1, 0, 0}},
        {{10, 10, -4, 5}, {6, 10, 4, 5}},
        {{0.9999999999999999, 0, 1, 1}, {1, 0, 1, 1}},
    };
    for (const auto& c : cases)
    {
        RectD r = c.in;
        r.Normalize();
        EXPECT_EQ(r, c.out) << c.in.x << "," << c.in.y << "," << c.in.width << "," << c.in.height;
    }
}

TEST(Geometry, IntegersWidenClampedToTwoToTheFiftySecond)
{
    const RectD r = RectD::FromIntegers(INT64_MAX, INT64_MIN, 5, -7);
    EXPECT_EQ(r.x, 4503599627370496.0);
    EXPECT_EQ(r.y, -4503599627370496.0);
    EXPECT_EQ(r.width, 5);
    EXPECT_EQ(r.height, -7);
    EXPECT_EQ(PointD::FromIntegers(1LL << 60, 3), PointD(4503599627370496.0, 3));
}

TEST(DrawingRecords, EveryRecordAndEveryCopyHasAHandleOfItsOwn)
{
    std::set<int> handles;
    PolylineT<float> line;
    ColorRectListT<float> rects;
    const PolylineT<float> lineCopy = line;
    ColorRectListT<float> rectsCopy;
    // Assignment copies the rectangles but keeps the target's own handle, because
    // DrawingRecordHandle's assignment leaves its value alone.
    rectsCopy = rects;
    for (int handle : {line.GetHandle(), rects.GetHandle(), lineCopy.GetHandle(), rectsCopy.GetHandle()})
    {
        EXPECT_NE(handle, 0);
        handles.insert(handle);
    }
    EXPECT_EQ(handles.size(), 4u);

    // A record made where a freed one stood still has a new handle.
    auto* first = new PolylineT<float>;
    const int firstHandle = first->GetHandle();
    delete first;
    auto* second = new PolylineT<float>;
    EXPECT_NE(second->GetHandle(), firstHandle);
    delete second;
}

TEST(DrawingRecords, ColorRectListKeepsAColourPerRectangle)
{
    ColorRectListT<float> list;
    list.Add({1, 2, 3, 4}, 0xFF112233);
    list.Add({5, 6, 7, 8}, 0x80445566);
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.GetAt(1), (RectF{5, 6, 7, 8}));
    EXPECT_EQ(list.GetColorAt(0), 0xFF112233u);
}

// Sign matters at halves: -2.5 - 0.5 truncates to -3, while -0.4 - 0.5 truncates to 0. Each value
// is tried in several fields, since every field is converted separately.
TEST(Geometry, ToRectRoundsHalfAwayFromZeroAndSaturates)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        double value;
        LONG rounded;
    } cases[] = {
        {-2.5, -3}, {2.5, 3}, {2.4999, 2}, {-0.4, 0}, {3e9, 2147483647}, {-3e9, -2147483647 - 1},
        {nan, -2147483647 - 1}, {2147483647.4, 2147483647},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(RectD(c.value, 0, 0, 0).ToRect(), (RectL{c.rounded, 0, 0, 0})) << c.value;
        EXPECT_EQ(RectD(0, 0, 0, c.value).ToRect(), (RectL{0, 0, 0, c.rounded})) << c.value;
        EXPECT_EQ(PointD(0, c.value).ToPoint(), (PointL{0, c.rounded})) << c.value;
    }
}

TEST(Geometry, FromRectKeepsIntegersWithinTheWideningLimit)
{
    EXPECT_EQ(RectD::FromRect(RectL{-5, 7, 2147483647, -2147483647 - 1}),
              RectD(-5, 7, 2147483647.0, -2147483648.0));
    // 2^53 is above the limit and comes back as 2^52, while the small height passes unchanged.
    EXPECT_EQ(RectD::FromIntegers(INT64_MAX, INT64_MIN, 1LL << 53, 3),
              RectD(IntegerWideningLimit, -IntegerWideningLimit, IntegerWideningLimit, 3));
}
