// The geometry records of drawing: integer and float rectangles (x, y, width, height), their
// double form, and points. Geometry is computed in doubles and rounded half away from zero where
// it meets whole pixels.
#pragma once

#include "Platform/Win32/Win32Types.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace QV
{
template <class T> struct PointT
{
    T x = 0;
    T y = 0;

    bool operator==(const PointT&) const = default;
};

template <class T> struct SizeT
{
    T width = 0;
    T height = 0;

    bool operator==(const SizeT&) const = default;
};

template <class T> struct RectT
{
    T x = 0;
    T y = 0;
    T width = 0;
    T height = 0;

    SizeT<T> GetSize() const { return {width, height}; }
    bool operator==(const RectT&) const = default;
};

using PointF = PointT<float>;
using PointL = PointT<LONG>;
using RectF = RectT<float>;
using RectL = RectT<LONG>;

// Beyond 2^52 a double no longer holds every half step, so integers are widened within it.
inline constexpr double IntegerWideningLimit = 4503599627370496.0;

inline double WidenInteger(std::int64_t value)
{
    return std::clamp(static_cast<double>(value), -IntegerWideningLimit, IntegerWideningLimit);
}

// Half away from zero, as every place where geometry meets whole pixels rounds.
inline double RoundHalfAway(double value)
{
    return std::round(value);
}

// A double brought to a whole LONG, half away from zero; what lies beyond the range, and NaN,
// saturates (NaN to the lowest value) rather than wrapping.
inline LONG SaturatedRound(double value)
{
    constexpr double Lowest = -2147483648.0;
    constexpr double Highest = 2147483647.0;
    if (std::isnan(value) || value < Lowest)
        return static_cast<LONG>(Lowest);
    if (value > Highest)
        return static_cast<LONG>(Highest);
    return static_cast<LONG>(value >= 0 ? std::trunc(value + 0.5) : std::trunc(value - 0.5));
}

// An edge snapped to a whole value with a tolerance of one rounding error, so that a value a hair
// below a whole number (2.9999999999999996) counts as that number while 2.5 still goes down.
inline double SnapEdge(double value)
{
    constexpr double Epsilon = 2.220446049250313e-16;
    if (value >= 0)
        return std::trunc(value + value * Epsilon);
    return std::trunc(value - (value * Epsilon + 1.0));
}

struct PointD
{
    double x = 0;
    double y = 0;

    PointD() = default;
    PointD(double xValue, double yValue) : x(xValue), y(yValue) {}
    static PointD FromIntegers(std::int64_t xValue, std::int64_t yValue)
    {
        return {WidenInteger(xValue), WidenInteger(yValue)};
    }

    // Each coordinate as SaturatedRound gives it.
    PointL ToPoint() const { return {SaturatedRound(x), SaturatedRound(y)}; }

    bool operator==(const PointD&) const = default;
};

struct RectD
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    RectD() = default;
    RectD(double xValue, double yValue, double widthValue, double heightValue)
        : x(xValue), y(yValue), width(widthValue), height(heightValue)
    {
    }
    static RectD FromIntegers(std::int64_t xValue, std::int64_t yValue, std::int64_t widthValue,
                              std::int64_t heightValue)
    {
        return {WidenInteger(xValue), WidenInteger(yValue), WidenInteger(widthValue), WidenInteger(heightValue)};
    }

    static RectD FromRect(const RectL& rect)
    {
        return FromIntegers(rect.x, rect.y, rect.width, rect.height);
    }
    // Each of the four values as SaturatedRound gives it.
    RectL ToRect() const { return {SaturatedRound(x), SaturatedRound(y), SaturatedRound(width), SaturatedRound(height)}; }

    double Right() const { return x + width; }
    double Bottom() const { return y + height; }

    // This becomes the common part of both; false when nothing of any width is left.
    bool Intersect(const RectD& other);

    // Width and height made non-negative (the origin moves by a negative extent), then the four
    // edges snapped to whole values.
    void Normalize();

    bool operator==(const RectD&) const = default;
};

// One axis of a point or rectangle: 0 is x, 1 is y.
inline double& Along(PointD& point, int axis)
{
    return axis == 0 ? point.x : point.y;
}

inline double Along(const PointD& point, int axis)
{
    return axis == 0 ? point.x : point.y;
}

inline double NearOf(const RectD& rect, int axis)
{
    return axis == 0 ? rect.x : rect.y;
}

inline double ExtentOf(const RectD& rect, int axis)
{
    return axis == 0 ? rect.width : rect.height;
}

inline bool RectD::Intersect(const RectD& other)
{
    constexpr double Epsilon = 2.220446049250313e-16;
    const double left = std::max(x, other.x);
    const double top = std::max(y, other.y);
    const double right = std::min(Right(), other.Right());
    const double bottom = std::min(Bottom(), other.Bottom());
    x = left;
    y = top;
    width = right - left;
    height = bottom - top;
    return width > Epsilon && height > Epsilon;
}

inline void RectD::Normalize()
{
    if (width < 0)
    {
        x += width;
        width = -width;
    }
    if (height < 0)
    {
        y += height;
        height = -height;
    }
    const double left = SnapEdge(x);
    const double top = SnapEdge(y);
    const double right = SnapEdge(x + width);
    const double bottom = SnapEdge(y + height);
    x = left;
    y = top;
    width = right - left;
    height = bottom - top;
}
} // namespace QV
