/*
 * Loads, caches, cuts and recolours 32-bit ARGB bitmaps on top of GDI+. LoadBitmapByName keeps one
 * bitmap per normalized name, remembers the names that failed and holds the cached pixels to a
 * common limit; these three records are process-wide and have to change together. A sub-bitmap
 * owns no image, only a rectangle and a reference to its root, so pixel access goes through
 * GetSourceImage. Colouring leaves its source unchanged: it works on a new pixel buffer, which
 * OverPixels wraps in a GDI+ bitmap.
 */
#include "Device/ZEDidivuriv/Utilities/Graphics/Bitmap.h"

#include "Device/ZEDidivuriv/ControlBase/NamedData.h"
#include "Device/ZEDidivuriv/System/DebugStream.h"
#include "Platform/Win32/Folders.h"
#include "Platform/Win32/GlobalMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <set>

namespace QV
{
namespace
{
using NamedBitmapCache = std::map<WideString, ConstRCPtr<LBitmap>>;

NamedBitmapCache& NamedCache()
{
    // Never destroyed: at the process's end the bitmaps it still held would take themselves out
    // of it while it was being destroyed.
    static NamedBitmapCache* const cache = new NamedBitmapCache;
    return *cache;
}

// The keys of images that could not be loaded, so that every look naming one does not decode it
// again; forgotten when a new skin model is taken up.
std::set<WideString>& FailedNames()
{
    static std::set<WideString> names;
    return names;
}

// The pixels the images of the named cache hold together.
std::uint64_t& NamedPixels()
{
    // LoadBitmapByName adds to this and RemoveFromNamedCache subtracts. Both have to use the
    // bitmap's same rectangle, or the total drifts away from what the cache holds.
    static std::uint64_t pixels = 0;
    return pixels;
}

// Negative sides count as 0. The sides are widened before multiplying, as 65536 x 65536 would
// already overflow 32 bits.
std::uint64_t PixelsOf(const RectL& rect)
{
    return std::uint64_t(std::max<LONG>(rect.width, 0)) * std::uint64_t(std::max<LONG>(rect.height, 0));
}

// The size a PNG's header declares, read before anything is decoded; false for other data.
bool DeclaredPngSize(const std::uint8_t* bytes, std::size_t size, std::uint64_t& width, std::uint64_t& height)
{
    static constexpr std::uint8_t Signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                                 0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    // Asks for eight bytes beyond the matched start, so that the reads of width and height below
    // stay inside the data.
    if (bytes == nullptr || size < sizeof Signature + 8 || std::memcmp(bytes, Signature, sizeof Signature) != 0)
        return false;
    const auto bigEndian = [](const std::uint8_t* at) {
        // The highest byte comes first: 00 00 01 2C gives 300.
        return (std::uint64_t{at[0]} << 24) | (std::uint64_t{at[1]} << 16) | (std::uint64_t{at[2]} << 8) | at[3];
    };
    width = bigEndian(bytes + sizeof Signature);
    height = bigEndian(bytes + sizeof Signature + 4);
    return true;
}

// Whether an image of the size may be held, else says why not on the debug output.
bool ImageFits(const WideString& name, std::uint64_t width, std::uint64_t height, std::uint64_t pixelRoom)
{
    // Callers pass sides below 2^32, so the product below fits in 64 bits. An image that exactly
    // fills the remaining room is still accepted.
    const bool tooLong = width > std::uint64_t{MaxImageSide} || height > std::uint64_t{MaxImageSide};
    if (!tooLong && width * height <= pixelRoom)
        return true;
    std::ostream& out = DebugOut();
    out << "image \"" << name.ToNarrow().GetBuffer() << "\" (" << width << " x " << height << ") is not loaded: ";
    if (tooLong)
        out << "a side is longer than the " << MaxImageSide << " pixels a renderer can hold" << std::endl;
    else
        out << "with it the images loaded would hold more than " << MaxNamedImagePixels << " pixels" << std::endl;
    return false;
}

std::uint32_t Packed(const LColor& color)
{
    return static_cast<std::uint32_t>(color.ToPacked());
}

// Scales only the alpha of its own copy; the colour channels are not premultiplied.
LColor WithAlphaTimes(LColor color, float factor)
{
    color.alpha *= factor;
    return color;
}

// Brings different spellings of a name to one cache key. Resource names are only put in upper
// case; file paths are first expanded from their short form, so that both forms of a path find the
// same bitmap.
WideString KeyOfName(const WideString& name)
{
    if (IsResourceName(name))
        return name.ToUpper();
    WCHAR longPath[260];
    // A result of 260 or more is the size the buffer would need, not the length of a path written
    // to it, so it is handled like the 0 of a failure.
    const DWORD length = GetLongPathNameW(name.GetBuffer(), longPath, 260);
    // A path the system cannot lengthen (missing, or too long) is keyed as it was given.
    if (length == 0 || length >= 260)
        return name.ToUpper();
    return WideString(longPath).ToUpper();
}
} // namespace

// Without pixels the buffer starts zeroed, which is transparent black in ARGB, and a stride of 0
// lets it choose its own. With pixels the given stride is kept, and the source must hold stride
// times height bytes, since that many are copied.
template <class T>
LPixelBuffer<T>::LPixelBuffer(LONG width, LONG height, LONG stride, const void* pixels)
    : mWidth(std::max<LONG>(width, 0)), mHeight(std::max<LONG>(height, 0)), mStride(stride)
{
    if (pixels == nullptr && mStride == 0)
    {
        // Rounds a row up to a multiple of 16 bytes: 5 pixels of 4 bytes are 20, plus 15 is 35,
        // and the mask leaves 32. The sum is made in 64 bits and checked before it is narrowed to
        // the stride's type.
        const std::int64_t row = (std::int64_t{mWidth} * std::int64_t{sizeof(T)} + 15) & ~std::int64_t{15};
        if (row > std::int64_t{MaxPixelBufferBytes})
            ThrowBadAlloc(ErrorText(ErrorKind::BadAlloc, "pixel buffer too large").c_str());
        mStride = static_cast<LONG>(row);
    }
    // Multiplied in 64 bits, so that the limit is compared with the true size. A negative stride
    // counts as 0 and gives an empty buffer.
    const std::uint64_t size = std::uint64_t(std::max<LONG>(mStride, 0)) * std::uint64_t(mHeight);
    if (size > MaxPixelBufferBytes)
        ThrowBadAlloc(ErrorText(ErrorKind::BadAlloc, "pixel buffer too large").c_str());
    mSize = static_cast<std::size_t>(size);
    // Asks for at least one byte, so that an empty buffer still has an address. Memory from the
    // aligned operator new has to go back through the matching aligned delete.
    mBytes.reset(static_cast<std::uint8_t*>(::operator new[](std::max<std::size_t>(mSize, 1), std::align_val_t{16})));
    if (pixels != nullptr)
        std::memcpy(mBytes.get(), pixels, mSize);
    else
        std::memset(mBytes.get(), 0, mSize);
}

// Returns null for a negative coordinate or a pixel that does not lie wholly inside the buffer.
// The test is against the buffer's size and not the width: an x beyond the width can land in the
// padding or the next row, so callers keep x below the width.
template <class T> T* LPixelBuffer<T>::GetPixelAddress(LONG x, LONG y)
{
    if (x < 0 || y < 0)
        return nullptr;
    const std::size_t offset = static_cast<std::size_t>(y) * static_cast<std::size_t>(mStride) +
                               static_cast<std::size_t>(x) * sizeof(T);
    if (offset + sizeof(T) > mSize)
        return nullptr;
    return reinterpret_cast<T*>(mBytes.get() + offset);
}

// The members are defined in this source file, so a pixel type used by other sources needs its
// instantiation here.
template class LPixelBuffer<LONG>;
template class LPixelBuffer<std::uint8_t>;

// Takes either a bitmap, whose bits stay locked until the destructor runs, or a buffer; both
// together raise a domain error. A failed lock does not throw: the bitmap keeps the status,
// mLocked is false and GetPixelAddress returns null.
LBitmapData::LBitmapData(const ConstRCPtr<LBitmap>& bitmap, UINT lockMode, const ConstRCPtr<LPixelBuffer<LONG>>& buffer)
    : mBitmap(bitmap), mBuffer(buffer)
{
    if (bitmap && buffer)
        ThrowDomainError(ErrorText(ErrorKind::DomainError).c_str());
    if (!bitmap)
        return;
    const RectL& rect = bitmap->mRect;
    const GpRect area{rect.x, rect.y, rect.width, rect.height};
    const GpStatus status = GdipBitmapLockBits(bitmap->mImage, &area, lockMode, PixelFormat32bppARGB, &mData);
    if (status != Ok)
        bitmap->mLastStatus = status;
    mLocked = status == Ok;
}

// Makes data with a zeroed buffer of its own and no bitmap behind it, so nothing is locked. A
// stride of 0 gives rows padded to 16 bytes.
RCPtr<LBitmapData> LBitmapData::Create(LONG width, LONG height, LONG stride)
{
    return RCPtr<LBitmapData>(new LBitmapData(
        ConstRCPtr<LBitmap>(), 0, ConstRCPtr<LPixelBuffer<LONG>>(new LPixelBuffer<LONG>(width, height, stride))));
}

LBitmapData::~LBitmapData()
{
    if (mLocked)
        GdipBitmapUnlockBits(mBitmap->mImage, &mData);
}

LONG LBitmapData::GetWidth() const
{
    return mBuffer ? mBuffer->GetWidth() : static_cast<LONG>(mData.Width);
}

LONG LBitmapData::GetHeight() const
{
    return mBuffer ? mBuffer->GetHeight() : static_cast<LONG>(mData.Height);
}

LONG LBitmapData::GetStride() const
{
    return mBuffer ? mBuffer->GetStride() : mData.Stride;
}

// With a buffer, coordinates outside it give null. Locked bits are not range-checked, so the
// caller must stay within the width and height. The offset is signed because GDI+ may report a
// negative stride for a bottom-up image.
LONG* LBitmapData::GetPixelAddress(LONG x, LONG y)
{
    if (mBuffer)
        return const_cast<LPixelBuffer<LONG>*>(mBuffer.Get())->GetPixelAddress(x, y);
    if (!mLocked)
        return nullptr;
    return reinterpret_cast<LONG*>(static_cast<std::uint8_t*>(mData.Scan0) + static_cast<std::ptrdiff_t>(y) * mData.Stride +
                                   static_cast<std::ptrdiff_t>(x) * 4);
}

// Loads with no limit on the pixel count; the limit on the length of a side still holds.
LBitmap::LBitmap(const WideString& name, const WideString& key)
    : LBitmap(name, key, std::numeric_limits<std::uint64_t>::max())
{
}

// Reads the named data into global memory, checks the size, decodes, and frees the memory whether
// or not the decoding worked. A failed step leaves mImage unset, which is how LoadBitmapByName
// learns of it.
LBitmap::LBitmap(const WideString& name, const WideString& key, std::uint64_t pixelRoom) : mName(name), mKey(key)
{
    NamedGlobalMemory data;
    bool fits = SUCCEEDED(LoadNamedDataToGlobalMemory(name, u"GDIPLUS", data, MaxImageFileBytes)) && data.memory != nullptr;
    if (fits)
    {
        // Refused before decoding where the header tells the size, so a refused image never takes
        // its pixels' memory.
        std::uint64_t width = 0, height = 0;
        // Data that is not a PNG, or a lock that gave null, makes this false. Such an image goes
        // on to the second size check, made once GDI+ has opened it.
        if (DeclaredPngSize(static_cast<const std::uint8_t*>(GlobalLock(data.memory)), data.size, width, height))
            fits = ImageFits(name, width, height, pixelRoom);
        GlobalUnlock(data.memory);
    }
    if (fits)
    {
        IStream* stream = nullptr;
        // FALSE keeps the memory in this constructor's hands: releasing the stream does not free
        // it, and GlobalFree below does.
        if (SUCCEEDED(CreateStreamOnHGlobal(data.memory, FALSE, &stream)))
        {
            GpBitmap* image = nullptr;
            ARGB first = 0;
            // Reading a pixel decodes the whole image while the memory still exists.
            UINT width = 0, height = 0;
            // The order matters: the size is judged before the pixel read brings about the full
            // decode. An image that was opened but fails a later step is disposed of below.
            if (GdipCreateBitmapFromStream(stream, &image) == Ok && GdipGetImageWidth(image, &width) == Ok &&
                GdipGetImageHeight(image, &height) == Ok && ImageFits(name, width, height, pixelRoom) &&
                GdipBitmapGetPixel(image, 0, 0, &first) == Ok)
            {
                mImage = image;
                mRect = RectL{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
            }
            else if (image != nullptr)
                GdipDisposeImage(image);
            stream->Release();
        }
    }
    if (data.memory != nullptr)
        GlobalFree(data.memory);
}

// A sub-bitmap has no image and disposes of nothing. For a bitmap made by OverPixels, this body
// runs before mPixelData is released, so GDI+ lets go of the image while its pixels still exist.
LBitmap::~LBitmap()
{
    if (mImage != nullptr)
        GdipDisposeImage(mImage);
}

// Looks in the cache, then among the failed keys, and only then loads. A failure, even one only
// for lack of room, is remembered, and the name gives null until ForgetFailedBitmapNames is
// called.
ConstRCPtr<LBitmap> LoadBitmapByName(const WideString& name)
{
    const WideString key = KeyOfName(name);
    NamedBitmapCache& cache = NamedCache();
    if (auto found = cache.find(key); found != cache.end())
        return found->second;
    if (FailedNames().count(key) != 0)
        return ConstRCPtr<LBitmap>();
    // The min keeps the unsigned subtraction from wrapping: once the total reaches the limit, the
    // room left is 0.
    RCPtr<LBitmap> bitmap(new LBitmap(name, key, MaxNamedImagePixels - std::min(NamedPixels(), MaxNamedImagePixels)));
    UINT width = 0, height = 0;
    if (bitmap->mImage == nullptr || GdipGetImageWidth(bitmap->mImage, &width) != Ok ||
        GdipGetImageHeight(bitmap->mImage, &height) != Ok || static_cast<LONG>(width) != bitmap->mRect.width ||
        static_cast<LONG>(height) != bitmap->mRect.height)
    {
        // It never stood in the cache: nothing there to take out when it goes.
        bitmap->mKey = WideString();
        FailedNames().insert(key);
        return ConstRCPtr<LBitmap>();
    }
    // The cache holds its own reference. The internal count raised below marks it, and
    // RemoveFromNamedCache lowers that count when it drops the reference, so the two have to stay
    // paired.
    cache.emplace(key, ConstRCPtr<LBitmap>(bitmap));
    NamedPixels() += PixelsOf(bitmap->mRect);
    bitmap->IncrementInternalRefCount();
    return bitmap;
}

void ForgetFailedBitmapNames()
{
    FailedNames().clear();
}

// Returns S_OK only if no internal reference remains and the caller's reference is the last one. A
// bitmap that was not in the cache is judged by the same counts.
HRESULT LBitmap::RemoveFromNamedCache()
{
    if (!mKey.IsEmpty())
    {
        NamedBitmapCache& cache = NamedCache();
        auto found = cache.find(mKey);
        // The entry has to hold this very object, as a different bitmap could stand under the same
        // key.
        if (found != cache.end() && found->second.Get() == this)
        {
            // An empty key makes a later call skip the removal, so the pixels and the internal
            // count are not taken off twice.
            mKey = WideString();
            // Moves the reference out, so that erasing the entry releases nothing while the map is
            // changing. It is let go once the map and the pixel total are right. The caller must
            // hold a reference of its own, because the object is still used after that.
            ConstRCPtr<LBitmap> held = std::move(found->second);
            cache.erase(found);
            NamedPixels() -= std::min(NamedPixels(), PixelsOf(mRect));
            held = ConstRCPtr<LBitmap>();
            DecrementInternalRefCount();
        }
    }
    return GetInternalRefCount() == 0 && GetRefCount() == 1 ? S_OK : E_FAIL;
}

HRESULT LBitmap::ReleaseInternalReferences()
{
    return RemoveFromNamedCache();
}

ULONG LBitmap::GetNamedCacheCount()
{
    return static_cast<ULONG>(NamedCache().size());
}

// CreateSubBitmap points mParent at the root and not at another sub-bitmap, so this goes up one
// step. The result is null when neither has an image.
GpBitmap* LBitmap::GetSourceImage() const
{
    if (mImage != nullptr)
        return mImage;
    return mParent ? mParent->GetSourceImage() : nullptr;
}

std::uintptr_t LBitmap::GetHandle() const
{
    if (mImage != nullptr)
        return static_cast<std::uint32_t>(mImageHandle.Get());
    return mParent ? mParent->GetHandle() : 0;
}

WideString LBitmap::GetRootName() const
{
    return mParent ? mParent->mName : mName;
}

RectL LBitmap::GetRootRect() const
{
    return mParent ? mParent->mRect : mRect;
}

WideString LBitmap::ToString() const
{
    const WideString root = GetRootName();
    // A generated bitmap has no name of its own, so it is shown under that of its colorizer.
    if (root.IsEmpty() && mColorizer)
        return mColorizer->GetName();
    return root;
}

// The given rectangle is relative to this bitmap, the stored one to the root image: cutting at 5,
// 5 from a part that starts at 10, 20 gives 15, 25. A width or height of 0 or less selects the
// whole bitmap. Clipping is against the root image, so the result may reach beyond this bitmap's
// own rectangle.
RCPtr<LBitmap> LBitmap::CreateSubBitmap(const RectL& rect) const
{
    const RectL area = rect.width <= 0 || rect.height <= 0 ? RectL{0, 0, mRect.width, mRect.height} : rect;
    RCPtr<LBitmap> sub(new LBitmap());
    sub->mParent = mParent ? mParent : ConstRCPtr<LBitmap>(this);
    // A rectangle from a skin that reaches outside the image keeps only the part inside it.
    const std::int64_t left = static_cast<std::int64_t>(mRect.x) + area.x;
    const std::int64_t top = static_cast<std::int64_t>(mRect.y) + area.y;
    // The edges are summed in 64 bits, so a coordinate near the limit of LONG does not wrap before
    // it is clipped.
    std::int64_t right = left + area.width;
    std::int64_t bottom = top + area.height;
    std::int64_t clippedLeft = left, clippedTop = top;
    UINT width = 0, height = 0;
    if (GpBitmap* image = GetSourceImage(); image != nullptr && GdipGetImageWidth(image, &width) == Ok &&
                                            GdipGetImageHeight(image, &height) == Ok)
    {
        // Right and bottom are held at or beyond the clipped left and top, so a size cannot turn
        // negative. In an image 100 wide, left 90 with width 30 keeps 90 to 100, while left 120
        // ends up at 100 with width 0.
        clippedLeft = std::clamp<std::int64_t>(left, 0, width);
        clippedTop = std::clamp<std::int64_t>(top, 0, height);
        right = std::clamp<std::int64_t>(right, clippedLeft, width);
        bottom = std::clamp<std::int64_t>(bottom, clippedTop, height);
    }
    sub->mRect = RectL{static_cast<LONG>(clippedLeft), static_cast<LONG>(clippedTop),
                       static_cast<LONG>(right - clippedLeft), static_cast<LONG>(bottom - clippedTop)};
    return sub;
}

// Coordinates are relative to this bitmap's rectangle. A failed read gives transparent black and
// leaves its status in mLastStatus.
LColor LBitmap::GetPixel(LONG x, LONG y) const
{
    ARGB value = 0;
    const GpStatus status = GdipBitmapGetPixel(GetSourceImage(), mRect.x + x, mRect.y + y, &value);
    if (status != Ok)
    {
        mLastStatus = status;
        return LColor{0, 0, 0, 0};
    }
    LColor color;
    color.FromPacked(value);
    return color;
}

// GDI+ does not copy the pixels but goes on using the buffer it is given, so the bitmap holds a
// reference to the data for as long as it lives.
RCPtr<LBitmap> LBitmap::OverPixels(const RCPtr<LBitmapData>& data)
{
    RCPtr<LBitmap> bitmap(new LBitmap());
    bitmap->mRect = RectL{0, 0, data->GetWidth(), data->GetHeight()};
    bitmap->mPixelData = data;
    GpBitmap* image = nullptr;
    const GpStatus status =
        GdipCreateBitmapFromScan0(data->GetWidth(), data->GetHeight(), data->GetStride(), PixelFormat32bppARGB,
                                  reinterpret_cast<BYTE*>(data->GetPixelAddress(0, 0)), &image);
    if (status != Ok)
        ThrowRuntimeErrorString(ErrorText(ErrorKind::RuntimeError, "GDI+ bitmap over pixels"));
    bitmap->mImage = image;
    return bitmap;
}

// Copies only this bitmap's rectangle, so the result starts at 0, 0 even for a sub-bitmap, and
// drawing on it leaves the source alone. An empty rectangle or a missing image raises an error.
RCPtr<LBitmap> LBitmap::GetWriteable() const
{
    const LONG w = mRect.width;
    const LONG h = mRect.height;
    const GpRect area{mRect.x, mRect.y, w, h};
    BitmapData locked{};
    GpBitmap* source = GetSourceImage();
    if (source == nullptr || w <= 0 || h <= 0 ||
        GdipBitmapLockBits(source, &area, ImageLockModeRead, PixelFormat32bppARGB, &locked) != Ok)
        ThrowRuntimeErrorString(ErrorText(ErrorKind::RuntimeError));
    RCPtr<LBitmapData> data = LBitmapData::Create(w, h, 0);
    // Copied row by row because the strides may differ: the new buffer pads its rows to 16 bytes,
    // and the locked bits have the stride GDI+ chose.
    for (LONG y = 0; y < h; ++y)
        std::memcpy(data->GetPixelAddress(0, y), static_cast<const std::uint8_t*>(locked.Scan0) + static_cast<std::ptrdiff_t>(y) * locked.Stride,
                    static_cast<std::size_t>(w) * 4);
    GdipBitmapUnlockBits(source, &locked);
    return OverPixels(data);
}

// For a sub-bitmap this locks the root's whole rectangle, so the caller has to add the
// sub-bitmap's own offset to reach its pixels.
ConstRCPtr<LBitmapData> LBitmap::GetBitmapData() const
{
    if (mParent)
        return mParent->GetBitmapData();
    return ConstRCPtr<LBitmapData>(
        new LBitmapData(ConstRCPtr<LBitmap>(this), ImageLockModeRead, ConstRCPtr<LPixelBuffer<LONG>>()));
}

// Without a source it makes a plain coloured bitmap, the only case that uses size. With an image
// or a mask, which are treated alike, it tints a copy: a solid colour is mixed in pixel by pixel,
// a gradient is drawn on top. Passing both sources raises a domain error.
RCPtr<LBitmap> LBitmap::ApplyColorizer(const ConstRCPtr<LColorizer>& colorizer, float alpha, SizeT<LONG> size,
                                       const ConstRCPtr<LBitmap>& image, const ConstRCPtr<LBitmap>& mask)
{
    if (image && mask)
        ThrowDomainError(ErrorText(ErrorKind::DomainError).c_str());
    if (!image && !mask)
        return CreateColorizedBitmap(colorizer, alpha, size);
    if (!colorizer)
        ThrowRuntimeErrorString(ErrorText(ErrorKind::RuntimeError));
    RCPtr<LBitmap> copy = (image ? image : mask)->GetWriteable();
    copy->mColorizer = colorizer;
    const LColor& color = colorizer->GetColor();
    // A gradient between two equal colours has the same colour at each point, so it takes the
    // solid path.
    const bool solid = colorizer->GetType() == LColorizer::Solid || colorizer->GetColor() == colorizer->GetEndColor();
    if (solid)
    {
        const float m = alpha * color.alpha;
        const GpRect area{0, 0, copy->mRect.width, copy->mRect.height};
        BitmapData locked{};
        if (GdipBitmapLockBits(copy->mImage, &area, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB,
                               &locked) != Ok)
            ThrowRuntimeErrorString(ErrorText(ErrorKind::RuntimeError));
        // A 32-bit ARGB pixel lies in memory as blue, green, red, alpha, hence this order. The
        // loop below stops after three channels, so the copy keeps the source's alpha.
        const float target[3] = {color.blue, color.green, color.red};
        for (UINT y = 0; y < locked.Height; ++y)
        {
            std::uint8_t* pixel = static_cast<std::uint8_t*>(locked.Scan0) + static_cast<std::ptrdiff_t>(y) * locked.Stride;
            // m is the share of the new colour, and the 0.5 rounds to the nearest value. A channel
            // of 51 with target 1.0 and m 0.5 becomes (0.1 + 0.5) * 255 + 0.5 = 153.5, stored as
            // 153.
            for (UINT x = 0; x < locked.Width; ++x, pixel += 4)
                for (int c = 0; c < 3; ++c)
                    pixel[c] = static_cast<std::uint8_t>(
                        static_cast<int>((pixel[c] / 255.0f * (1.0f - m) + m * target[c]) * 255.0f + 0.5f));
        }
        GdipBitmapUnlockBits(copy->mImage, &locked);
        return copy;
    }
    // alpha is already multiplied into the gradient's colours here, so drawing it source-over
    // gives the right strength without a further factor.
    RCPtr<LBitmap> gradient = CreateColorizedBitmap(colorizer, alpha, copy->GetSize());
    GpGraphics* graphics = nullptr;
    if (GdipGetImageGraphicsContext(copy->mImage, &graphics) == Ok)
    {
        GdipSetSmoothingMode(graphics, SmoothingModeHighQuality);
        GdipSetInterpolationMode(graphics, InterpolationModeHighQualityBicubic);
        GdipSetPixelOffsetMode(graphics, PixelOffsetModeHighQuality);
        GdipSetCompositingMode(graphics, CompositingModeSourceOver);
        GdipDrawImageRectI(graphics, gradient->mImage, 0, 0, copy->mRect.width, copy->mRect.height);
        GdipDeleteGraphics(graphics);
    }
    return copy;
}

// Multiplies alpha into the colours and picks a flat or a gradient fill. The colorizer's points
// are fractions of the size: 0.25 of a width of 200 is 50.
RCPtr<LBitmap> LBitmap::CreateColorizedBitmap(const ConstRCPtr<LColorizer>& colorizer, float alpha, SizeT<LONG> size)
{
    if (size.width <= 0 || size.height <= 0 || !colorizer)
        ThrowRuntimeErrorString(ErrorText(ErrorKind::RuntimeError));
    RCPtr<LBitmap> result;
    if (colorizer->GetType() != LColorizer::Solid && !(colorizer->GetColor() == colorizer->GetEndColor()))
    {
        // The geometry comes from skin documents: a point far outside the bitmap is held at the
        // integer range instead of being converted past it.
        const auto at = [](LONG extent, float fraction) {
            const double point = double(extent) * double(fraction);
            // Only NaN differs from itself. The clamp would let it through, and converting it to
            // an integer is undefined, so it becomes 0.
            if (!(point == point))
                return LONG(0);
            return static_cast<LONG>(std::clamp(point, double(std::numeric_limits<LONG>::min()),
                                                double(std::numeric_limits<LONG>::max())));
        };
        result = CreateGradientFilledBitmap(
            size, WithAlphaTimes(colorizer->GetColor(), alpha), WithAlphaTimes(colorizer->GetEndColor(), alpha),
            PointL{at(size.width, colorizer->GetStartX()), at(size.height, colorizer->GetStartY())},
            PointL{at(size.width, colorizer->GetEndX()), at(size.height, colorizer->GetEndY())},
            colorizer->GetType() == LColorizer::RadialGradient);
    }
    else
        result = CreateFilledBitmap(size, WithAlphaTimes(colorizer->GetColor(), alpha));
    result->mColorizer = colorizer;
    return result;
}

// The colour is packed once. Each row is looked up by address, since padding may lie between the
// rows.
RCPtr<LBitmap> LBitmap::CreateFilledBitmap(SizeT<LONG> size, const LColor& color)
{
    if (size.width <= 0 || size.height <= 0)
        ThrowRuntimeErrorString(ErrorText(ErrorKind::RuntimeError));
    RCPtr<LBitmapData> data = LBitmapData::Create(size.width, size.height, 0);
    const std::uint32_t packed = Packed(color);
    for (LONG y = 0; y < size.height; ++y)
        std::fill_n(reinterpret_cast<std::uint32_t*>(data->GetPixelAddress(0, y)), size.width, packed);
    return OverPixels(data);
}

// The editor lets a user pick a radial colorizer, and a part filled with one is built while
// painting, where a raised error would end the paint: the fill runs from the start colour at the
// start point to the end colour at the end point's distance, and stays there beyond it.
RCPtr<LBitmap> LBitmap::CreateRadialFilledBitmap(SizeT<LONG> size, const LColor& start, const LColor& end, PointL from,
                                                 PointL to)
{
    if (size.width <= 0 || size.height <= 0)
        ThrowRuntimeErrorString(ErrorText(ErrorKind::RuntimeError));
    RCPtr<LBitmapData> data = LBitmapData::Create(size.width, size.height, 0);
    // When both points coincide the radius is 0 and t is set to 1 below, so the whole area takes
    // the end colour and nothing is divided by 0.
    const double radius = std::hypot(static_cast<double>(to.x) - from.x, static_cast<double>(to.y) - from.y);
    const auto mix = [](float a, float b, double t) { return static_cast<float>(a + (b - a) * t); };
    for (LONG y = 0; y < size.height; ++y)
    {
        auto* row = reinterpret_cast<std::uint32_t*>(data->GetPixelAddress(0, y));
        for (LONG x = 0; x < size.width; ++x)
        {
            // The 0.5 measures from the pixel's centre. With the start at 0, 0 and a radius of 10,
            // pixel 2, 3 lies about 4.3 away, so t is about 0.43.
            const double distance = std::hypot(x + 0.5 - from.x, y + 0.5 - from.y);
            const double t = radius > 0 ? std::min(distance / radius, 1.0) : 1.0;
            row[x] = Packed(LColor{mix(start.red, end.red, t), mix(start.green, end.green, t),
                                   mix(start.blue, end.blue, t), mix(start.alpha, end.alpha, t)});
        }
    }
    return OverPixels(data);
}

RCPtr<LBitmap> LBitmap::CreateGradientFilledBitmap(SizeT<LONG> size, const LColor& start, const LColor& end, PointL from,
                                                   PointL to, bool radial)
{
    if (radial)
        return CreateRadialFilledBitmap(size, start, end, from, to);
    // The solid colorizer leads to CreateFilledBitmap and not back here. If a GDI+ step below
    // fails, the caller still gets this fill in the start colour.
    RCPtr<LBitmap> bitmap = ApplyColorizer(LColorizer::CreateAnonymous(LColorizer::Solid, start, LColor{}, 0, 0, 0, 0),
                                           1.0f, size, ConstRCPtr<LBitmap>(), ConstRCPtr<LBitmap>());
    GpGraphics* graphics = nullptr;
    GpLineGradient* brush = nullptr;
    const GpPoint first{from.x, from.y};
    const GpPoint second{to.x, to.y};
    // With WrapModeTile the linear gradient repeats beyond its two points, unlike the radial fill,
    // which stays at the end colour.
    if (GdipGetImageGraphicsContext(bitmap->mImage, &graphics) == Ok &&
        GdipCreateLineBrushI(&first, &second, Packed(start), Packed(end), WrapModeTile, &brush) == Ok)
        GdipFillRectangleI(graphics, brush, 0, 0, size.width, size.height);
    if (brush != nullptr)
        GdipDeleteBrush(brush);
    if (graphics != nullptr)
        GdipDeleteGraphics(graphics);
    return bitmap;
}
} // namespace QV
