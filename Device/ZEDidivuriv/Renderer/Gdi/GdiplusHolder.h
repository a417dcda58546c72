// Owns one GDI+ object and keeps the last failure a call on it reported, which goes no further:
// drawing with a failed object has no effect.
#pragma once

#include "Platform/Gdiplus/Gdiplus.h"

#include <utility>

namespace QV
{
template <class T, GpStatus (*Delete)(T*)> class GdiplusHolder
{
public:
    GdiplusHolder() = default;
    explicit GdiplusHolder(T* object) : mObject(object) {}
    ~GdiplusHolder() { Reset(); }
    GdiplusHolder(GdiplusHolder&& other) noexcept
        : mObject(std::exchange(other.mObject, nullptr)), mLastStatus(other.mLastStatus)
    {
    }
    GdiplusHolder& operator=(GdiplusHolder&& other) noexcept
    {
        if (this != &other)
        {
            Reset();
            mObject = std::exchange(other.mObject, nullptr);
            mLastStatus = other.mLastStatus;
        }
        return *this;
    }

    T* Get() const { return mObject; }
    explicit operator bool() const { return mObject != nullptr; }
    // The object's address for a creating call, the previous one deleted first.
    T** Out()
    {
        Reset();
        return &mObject;
    }
    void Reset()
    {
        if (mObject != nullptr)
            Delete(mObject);
        mObject = nullptr;
    }
    // Keeps a failed status; answers the status.
    GpStatus Check(GpStatus status) const
    {
        if (status != Ok)
            mLastStatus = status;
        return status;
    }
    GpStatus GetLastStatus() const { return mLastStatus; }

private:
    T* mObject = nullptr;
    mutable GpStatus mLastStatus = Ok;
};

using GraphicsHolder = GdiplusHolder<GpGraphics, &GdipDeleteGraphics>;
using ImageHolder = GdiplusHolder<GpImage, &GdipDisposeImage>;
using BrushHolder = GdiplusHolder<GpBrush, &GdipDeleteBrush>;
using PenHolder = GdiplusHolder<GpPen, &GdipDeletePen>;
using PathHolder = GdiplusHolder<GpPath, &GdipDeletePath>;
using MatrixHolder = GdiplusHolder<GpMatrix, &GdipDeleteMatrix>;
using FontHolder = GdiplusHolder<GpFont, &GdipDeleteFont>;
using FontFamilyHolder = GdiplusHolder<GpFontFamily, &GdipDeleteFontFamily>;
using StringFormatHolder = GdiplusHolder<GpStringFormat, &GdipDeleteStringFormat>;
using RegionHolder = GdiplusHolder<GpRegion, &GdipDeleteRegion>;
using CachedBitmapHolder = GdiplusHolder<GpCachedBitmap, &GdipDeleteCachedBitmap>;
} // namespace QV
