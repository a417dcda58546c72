// Doubles for the skin model's tests: images held as pixel grids, a bitmap service that serves
// them by name, and the skin-source records a test hands out.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/DockedPart.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/PartBitmap.h"
#include "Device/ZEDidivuriv/ControlBase/SkinRecordSource.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"
#include "Device/ZEDidivuriv/Renderer/RecordingRendererTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/Renderer.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace QV::Testing
{
// A grid of packed colours; a sub-bitmap shares its root's grid.
class PixelBitmap : public IPartBitmap
{
public:
    // The grid is stored row by row with the width as its stride. Neither dimension may be
    // negative, because both are cast to size_t for the allocation.
    PixelBitmap(const WideString& name, LONG width, LONG height, ULONG fill = 0xFF000000)
        : mName(name), mRect{0, 0, width, height}, mGrid(new std::vector<ULONG>(size_t(width) * size_t(height), fill)),
          mStride(width)
    {
    }

    // Every pixel a different colour: 0xFF000000 | (x << 8) | y.
    static RCPtr<PixelBitmap> Numbered(const WideString& name, LONG width, LONG height)
    {
        RCPtr<PixelBitmap> bitmap(new PixelBitmap(name, width, height));
        for (LONG y = 0; y < height; ++y)
            for (LONG x = 0; x < width; ++x)
                bitmap->Set(x, y, Numbered(x, y));
        return bitmap;
    }
    // Pixel (2, 3) gives 0xFF000203. The colours stay distinct while y is below 256: (0, 256)
    // would give 0xFF000100, the same as (1, 0).
    static ULONG Numbered(LONG x, LONG y) { return 0xFF000000u | (ULONG(x) << 8) | ULONG(y); }

    // Takes coordinates of the root's grid, not of this bitmap's rectangle, and does not check
    // them. The change shows in every bitmap that shares the grid.
    void Set(LONG x, LONG y, ULONG packed) { (*mGrid)[size_t(y) * mStride + x] = packed; }

    SizeT<LONG> GetSize() const override { return {mRect.width, mRect.height}; }
    LColor GetPixel(LONG x, LONG y) const override
    {
        // The point is relative to this bitmap's rectangle. With the rectangle at (4, 2) in a grid
        // 10 wide, point (1, 1) is grid point (5, 3), index 35.
        const LONG gx = mRect.x + x;
        const LONG gy = mRect.y + y;
        LColor color;
        // The upper limits are those of the whole grid, so a point past a sub-bitmap's edge still
        // reads the root's pixel there. Outside the grid the answer is a default-constructed
        // colour.
        if (x < 0 || y < 0 || gx >= mStride || gy * mStride + gx >= LONG(mGrid->size()))
            return color;
        color.FromPacked((*mGrid)[size_t(gy) * mStride + gx]);
        return color;
    }
    WideString GetRootName() const override { return mName; }
    RectL GetRect() const override { return mRect; }
    ConstRCPtr<LColorizer> GetColorizer() const override { return mColorizer; }
    // Logged where a recording renderer logs its own calls.
    void Draw(LRenderer& renderer, const RectL& destination, int resizeType) const override
    {
        // With any other renderer the call does nothing.
        if (auto* recording = dynamic_cast<LRecordingRenderer*>(&renderer))
            recording->mLog.push_back("DrawBitmap " + LRecordingRenderer::Narrow(mName) + " " +
                                      LRecordingRenderer::Rect(destination) + " type " + std::to_string(resizeType) +
                                      " | " + recording->State());
    }

    RCPtr<PixelBitmap> Sub(const RectL& rect) const
    {
        RCPtr<PixelBitmap> sub(new PixelBitmap(*this));
        // An empty rectangle stands for the whole of this bitmap. Otherwise the origins add up, so
        // nesting works: {4, 2, 8, 8} and then {1, 1, 2, 2} within it gives {5, 3, 2, 2}. The
        // result is not clipped.
        sub->mRect = rect.width <= 0 || rect.height <= 0 ? mRect
                                                           : RectL{mRect.x + rect.x, mRect.y + rect.y, rect.width, rect.height};
        return sub;
    }

    ConstRCPtr<LColorizer> mColorizer;

private:
    // Default-constructs the reference-counted base, so that the copy starts a count of its own
    // instead of taking over the source's. The colorizer is not copied and stays null.
    PixelBitmap(const PixelBitmap& other)
        : LRefCountedObject(), IPartBitmap(), mName(other.mName), mRect(other.mRect), mGrid(other.mGrid),
          mStride(other.mStride)
    {
    }

    WideString mName;
    RectL mRect;
    std::shared_ptr<std::vector<ULONG>> mGrid;
    // The width of the root's grid. Indexing needs it because a sub-bitmap's own rectangle may be
    // narrower.
    LONG mStride;
};

// Serves the images a test adds, by name in any case; installs itself for its lifetime.
class PartBitmapServiceDouble : public IPartBitmapService
{
public:
    PartBitmapServiceDouble() { SetPartBitmapService(this); }
    // Leaves no service installed rather than the previous one, so the lifetimes of two doubles
    // must not overlap.
    ~PartBitmapServiceDouble() { SetPartBitmapService(nullptr); }

    void Add(const WideString& name, const RCPtr<PixelBitmap>& bitmap) { mImages[Key(name)] = bitmap; }

    ConstRCPtr<IPartBitmap> Load(const WideString& fileName, const RectL& rect) override
    {
        // Counts every request, including those that find no image.
        ++mLoads;
        auto found = mImages.find(Key(fileName));
        if (found == mImages.end())
            return nullptr;
        // Makes a new bitmap even for the whole image, so two loads differ by pointer while
        // sharing their pixels.
        return found->second->Sub(rect);
    }

    // The image's or mask's pixels, or a grid of the size, filled with the colorizer's colour.
    ConstRCPtr<IPartBitmap> ApplyColorizer(const ConstRCPtr<LColorizer>& colorizer, float alpha, SizeT<LONG> size,
                                           const ConstRCPtr<IPartBitmap>& image,
                                           const ConstRCPtr<IPartBitmap>& mask) override
    {
        ++mColorizings;
        LColor color = colorizer->GetColor();
        color.alpha *= alpha;
        // Only the size is taken from the image, or else from the mask; their pixels are not read.
        // A 3 by 2 image with a requested size of 10 by 10 gives a 3 by 2 grid in one colour.
        const ConstRCPtr<IPartBitmap> shape = image ? image : mask;
        const SizeT<LONG> made = shape ? shape->GetSize() : size;
        RCPtr<PixelBitmap> result(new PixelBitmap(WideString(), made.width, made.height, color.ToPacked()));
        result->mColorizer = colorizer;
        return result;
    }

    int mLoads = 0;
    int mColorizings = 0;

private:
    // The returned string copies the characters before the temporary upper-cased string is
    // destroyed.
    static std::u16string Key(const WideString& name) { return name.ToUpper().GetBuffer(); }

    std::map<std::u16string, RCPtr<PixelBitmap>> mImages;
};

// Hands out what the test put in; installs itself for its lifetime.
class SkinRecordSourceDouble : public ISkinRecordSource
{
public:
    SkinRecordSourceDouble() { SetSkinRecordSource(this); }
    ~SkinRecordSourceDouble() { SetSkinRecordSource(nullptr); }

    ConstRCPtr<LVisualPartDescriptor> LoadPart(const WideString& name) override
    {
        mAsked.push_back(name);
        // The same record is handed out for every name, and null until the test sets one.
        return mPart;
    }
    std::vector<WideString> GetPartNames() override { return mNames; }
    ConstRCPtr<LNonClientList> LoadNonClientList(const WideString& name) override
    {
        mAsked.push_back(name);
        return mList;
    }
    std::vector<WideString> GetNonClientListNames() override { return mNames; }
    ConstRCPtr<LLookDescriptorBase> LoadLook(const WideString& name) override
    {
        mAsked.push_back(name);
        // Looks are never found here, but the request is still recorded.
        return nullptr;
    }
    std::vector<WideString> GetLookNames() override { return mNames; }

    ConstRCPtr<LVisualPartDescriptor> mPart;
    ConstRCPtr<LNonClientList> mList;
    std::vector<WideString> mNames;
    // The names asked for in order of request, with parts, lists and looks in one sequence.
    std::vector<WideString> mAsked;
};

// Returns a copy, so it may be used on a temporary such as the result of ToString().
inline std::u16string Text(const WideString& text)
{
    return text.GetBuffer();
}

// For test messages.
inline std::string NarrowText(const WideString& text)
{
    return text.ToNarrow().GetBuffer();
}
} // namespace QV::Testing
