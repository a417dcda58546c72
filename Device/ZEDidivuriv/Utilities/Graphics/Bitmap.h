// Shared images. A root bitmap owns a GDI+ image, decoded from named data or made from pixels it
// keeps itself; a sub-bitmap shows a rectangle of its root's image. Bitmaps loaded by name are
// shared through one process-wide cache keyed by the upper-cased name (resources) or long path
// (files), so every part cut from one image file refers to one decode; a bitmap leaves the cache
// when the cache's reference is the last. Pixels are 32-bit ARGB, B, G, R, A in memory, not
// premultiplied, rows 16-byte aligned. Loading, cutting, colorizing and releasing named bitmaps
// happen on the user-interface thread: the cache is not locked.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Colorizer.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/System/Color.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/DrawingRecords.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"
#include "Platform/Gdiplus/Gdiplus.h"

#include <cstdint>
#include <memory>

namespace QV
{
// 32-bit or 8-bit pixel storage.
template <class T> class IPixelBuffer
{
public:
    virtual LONG GetWidth() const = 0;
    virtual LONG GetHeight() const = 0;
    // Bytes from one row to the next.
    virtual LONG GetStride() const = 0;
    const T* GetPixelAddress(LONG x, LONG y) const
    {
        return const_cast<IPixelBuffer*>(this)->GetPixelAddress(x, y);
    }
    virtual T* GetPixelAddress(LONG x, LONG y) = 0;

protected:
    ~IPixelBuffer() = default;
};

// The most bytes one pixel buffer holds (a 8192 x 8192 bitmap of 32-bit pixels).
inline constexpr std::size_t MaxPixelBufferBytes = std::size_t{256} << 20;

template <class T> class LPixelBuffer : public IPixelBuffer<T>, public LRefCountedObject
{
public:
    // With pixels, stride x height bytes are copied from them (the stride must be given); without,
    // a stride of 0 becomes the row's bytes rounded up to 16 and the storage is zero-filled.
    // Storage beyond MaxPixelBufferBytes raises the allocation error.
    LPixelBuffer(LONG width, LONG height, LONG stride, const void* pixels = nullptr);

    LONG GetWidth() const override { return mWidth; }
    LONG GetHeight() const override { return mHeight; }
    LONG GetStride() const override { return mStride; }
    using IPixelBuffer<T>::GetPixelAddress;
    // Null for a pixel outside the storage.
    T* GetPixelAddress(LONG x, LONG y) override;
    std::uint8_t* GetBytes() { return mBytes.get(); }

protected:
    ~LPixelBuffer() override = default;

private:
    struct AlignedDelete
    {
        void operator()(std::uint8_t* bytes) const { ::operator delete[](bytes, std::align_val_t{16}); }
    };

    LONG mWidth;
    LONG mHeight;
    LONG mStride;
    std::size_t mSize;
    std::unique_ptr<std::uint8_t[], AlignedDelete> mBytes;
};

extern template class LPixelBuffer<LONG>;
extern template class LPixelBuffer<std::uint8_t>;

class LBitmap;

// The pixels of a bitmap: a read lock on a root's GDI+ image, held until destroyed, or a pixel
// buffer of its own.
class LBitmapData : public IPixelBuffer<LONG>, public LRefCountedObject
{
public:
    // Locks the bitmap's rectangle of its image (bitmap given, buffer null) or takes the buffer
    // (bitmap null). A bitmap and a buffer together raise "Domain Error".
    LBitmapData(const ConstRCPtr<LBitmap>& bitmap, UINT lockMode, const ConstRCPtr<LPixelBuffer<LONG>>& buffer);
    // Over a new zero-filled buffer.
    static RCPtr<LBitmapData> Create(LONG width, LONG height, LONG stride);

    LONG GetWidth() const override;
    LONG GetHeight() const override;
    LONG GetStride() const override;
    using IPixelBuffer<LONG>::GetPixelAddress;
    LONG* GetPixelAddress(LONG x, LONG y) override;
    bool IsLocked() const { return mLocked; }

protected:
    ~LBitmapData() override;

private:
    ConstRCPtr<LBitmap> mBitmap;
    BitmapData mData{};
    bool mLocked = false;
    ConstRCPtr<LPixelBuffer<LONG>> mBuffer;
};

// The longest side a loaded image may have: the largest texture an OpenGL renderer makes.
constexpr LONG MaxImageSide = 16384;
// The decoded pixels that the images loaded by name may hold together (128 MiB of 32-bit pixels):
// the panel's skin holds about 151,000 and the skin editor's none, while a few images of a
// side near the limit would take gigabytes.
constexpr std::uint64_t MaxNamedImagePixels = std::uint64_t{32} << 20;

// The largest image file read: a file beyond it is refused before it is read. The images of the
// panel's skin are a few kilobytes each.
constexpr std::uint64_t MaxImageFileBytes = std::uint64_t{32} << 20;

class LBitmap : public LRefCountedObject
{
public:
    // Loads the named image ("::" a resource of type "GDIPLUS", else a file); a bitmap without
    // image when it cannot be read or decoded, or a side is longer than MaxImageSide (reported on
    // the debug output). Use LoadBitmapByName to share decodes.
    LBitmap(const WideString& name, const WideString& key);

    RCPtr<LBitmap> CreateSubBitmap(const RectL& rect) const;
    SizeT<LONG> GetSize() const { return {mRect.width, mRect.height}; }
    const RectL& GetRect() const { return mRect; }
    // (0, 0, 0, 0) outside the image.
    LColor GetPixel(LONG x, LONG y) const;
    // An independent copy of the bitmap's rectangle with pixels of its own.
    RCPtr<LBitmap> GetWriteable() const;
    // The root's pixels locked for reading.
    ConstRCPtr<LBitmapData> GetBitmapData() const;

    // The colorized form of an image or of a mask (not both), or a filled bitmap of the size when
    // there is neither.
    static RCPtr<LBitmap> ApplyColorizer(const ConstRCPtr<LColorizer>& colorizer, float alpha, SizeT<LONG> size,
                                         const ConstRCPtr<LBitmap>& image, const ConstRCPtr<LBitmap>& mask);
    static RCPtr<LBitmap> CreateColorizedBitmap(const ConstRCPtr<LColorizer>& colorizer, float alpha, SizeT<LONG> size);
    static RCPtr<LBitmap> CreateFilledBitmap(SizeT<LONG> size, const LColor& color);
    // A radial gradient is centred on the start point and reaches the end colour at the end point's
    // distance.
    static RCPtr<LBitmap> CreateGradientFilledBitmap(SizeT<LONG> size, const LColor& start, const LColor& end,
                                                     PointL from, PointL to, bool radial);

    // The image the bitmap shows: its own, else its root's; null for a failed load.
    GpBitmap* GetSourceImage() const;
    // The key under which renderers cache what they made of the source image, shared by every
    // sub-bitmap of one image; 0 without an image. Never reused, unlike the image's address, so a
    // new image cannot pick up the texture of a freed one.
    std::uintptr_t GetHandle() const;
    const WideString& GetName() const { return mName; }
    const WideString& GetKey() const { return mKey; }
    WideString GetRootName() const;
    RectL GetRootRect() const;
    const ConstRCPtr<LBitmap>& GetParent() const { return mParent; }
    const ConstRCPtr<LColorizer>& GetColorizer() const { return mColorizer; }
    // The last failure of a GDI+ read on the image, Ok when none.
    GpStatus GetLastStatus() const { return mLastStatus; }

    // Leaves the named cache; 0 when nothing else then holds the bitmap, else E_FAIL.
    HRESULT RemoveFromNamedCache();
    HRESULT ReleaseInternalReferences() override;
    // The root's name, else the colorizer's name.
    WideString ToString() const override;

    // Bitmaps in the named cache.
    static ULONG GetNamedCacheCount();

protected:
    ~LBitmap() override;

private:
    LBitmap() = default;
    // Also without image when it would hold more than pixelRoom pixels.
    LBitmap(const WideString& name, const WideString& key, std::uint64_t pixelRoom);
    // A root over pixel data of its own, the GDI+ image drawing in it.
    static RCPtr<LBitmap> OverPixels(const RCPtr<LBitmapData>& data);
    static RCPtr<LBitmap> CreateRadialFilledBitmap(SizeT<LONG> size, const LColor& start, const LColor& end,
                                                   PointL from, PointL to);

    friend class LBitmapData;
    friend ConstRCPtr<LBitmap> LoadBitmapByName(const WideString& name);

    RectL mRect;
    ConstRCPtr<LBitmap> mParent;
    WideString mName;
    WideString mKey;
    ConstRCPtr<LBitmapData> mPixelData;
    ConstRCPtr<LColorizer> mColorizer;
    GpBitmap* mImage = nullptr;
    DrawingRecordHandle mImageHandle;
    mutable GpStatus mLastStatus = Ok;
};

// The shared bitmap of a name, decoded at the first request while nothing holds it; null when the
// image cannot be loaded, and then nothing enters the cache and the name is not tried again until
// ForgetFailedBitmapNames.
ConstRCPtr<LBitmap> LoadBitmapByName(const WideString& name);

// Lets names that failed be tried again; run when a new skin model is taken up.
void ForgetFailedBitmapNames();
} // namespace QV
