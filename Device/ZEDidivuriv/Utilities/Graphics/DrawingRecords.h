// Records the renderers draw from: polylines and lists of coloured rectangles. Each carries a
// handle unique to the object, the key under which a renderer caches what it built from it, and a
// changed flag that editors set and the renderer reads and clears.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"
#include "Platform/Win32/Win32Types.h"

#include <vector>

namespace QV
{
// A new handle each call, never 0 and never reused within the process, so that a cache keyed by
// handle cannot confuse a new record with a freed one that happened to share its address.
int NewDrawingRecordHandle();

// Holds its handle for its own life; a copy is another object and gets a handle of its own.
class DrawingRecordHandle
{
public:
    DrawingRecordHandle() : mValue(NewDrawingRecordHandle()) {}
    DrawingRecordHandle(const DrawingRecordHandle&) : mValue(NewDrawingRecordHandle()) {}
    DrawingRecordHandle& operator=(const DrawingRecordHandle&) { return *this; }

    int Get() const { return mValue; }

private:
    int mValue;
};

template <class T> class PolylineT
{
public:
    using Point = PointT<T>;

    ULONG GetCount() const { return static_cast<ULONG>(mPoints.size()); }
    // The points packed (x, y), null for none.
    const Point* GetPoints() const { return mPoints.empty() ? nullptr : mPoints.data(); }
    int GetHandle() const { return mHandle.Get(); }

    std::vector<Point> mPoints;
    float mLineWidth = 1.0f;
    bool mChanged = true;

private:
    DrawingRecordHandle mHandle;
};

template <class T> class ColorRectListT
{
public:
    using Rect = RectT<T>;

    ULONG GetCount() const { return static_cast<ULONG>(mRects.size()); }
    // The caller keeps the index below the count.
    const Rect& GetAt(ULONG index) const { return mRects[index]; }
    // 0xAARRGGBB of the rectangle at the same index.
    ULONG GetColorAt(ULONG index) const { return mColors[index]; }
    int GetHandle() const { return mHandle.Get(); }

    void Add(const Rect& rect, ULONG color)
    {
        mRects.push_back(rect);
        mColors.push_back(color);
    }

    std::vector<Rect> mRects;
    std::vector<ULONG> mColors;
    float mHorizontalScale = 1.0f;
    float mVerticalScale = 1.0f;
    bool mChanged = true;

private:
    DrawingRecordHandle mHandle;
};
} // namespace QV
