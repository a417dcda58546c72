// Skin images from outside: any bytes as an image file, loaded by name the way a part loads its
// image, then cut by rectangles a skin may give (any position and size, inside the image or not).
//
// Input: a count byte, that many rectangles of four signed 16-bit numbers (x, y, width, height),
// then the file's bytes.
//
// Checked: a loaded image has the size its decoder reports and every pixel of it can be read; a
// part cut from it lies inside the image, shows the image's pixels at its offset and nothing
// outside itself, and its own copy holds the same pixels; the part service cuts the same; when
// everything is released the shared cache is empty again.
#include "Device/ZEDidivuriv/ControlBase/BitmapPartService.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Bitmap.h"

#include <random>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace QV;

namespace
{
[[noreturn]] void ImageFuzzFail(const char* what)
{
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

void ImageFuzzRequire(bool condition, const char* what)
{
    if (!condition)
        ImageFuzzFail(what);
}

class ImageFuzzInput
{
public:
    ImageFuzzInput(const std::uint8_t* data, std::size_t size) : mData(data), mSize(size) {}
    std::uint8_t Byte() { return mAt < mSize ? mData[mAt++] : 0; }
    std::int16_t Short()
    {
        const std::uint16_t low = Byte();
        return static_cast<std::int16_t>(low | static_cast<std::uint16_t>(Byte()) << 8);
    }
    std::string Rest()
    {
        const std::size_t at = std::min(mAt, mSize);
        mAt = mSize;
        return std::string(reinterpret_cast<const char*>(mData) + at, mSize - at);
    }

private:
    const std::uint8_t* mData;
    std::size_t mSize;
    std::size_t mAt = 0;
};

const std::filesystem::path& ImageFolder()
{
    static const std::filesystem::path folder = [] {
        static const auto path = std::filesystem::temp_directory_path() / ("skin-image-fuzz-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        });
        return path;
    }();
    return folder;
}

std::uint32_t Packed(const LColor& color)
{
    return static_cast<std::uint32_t>(color.ToPacked());
}

// Up to 17 places along a side of that length, both ends among them.
std::vector<LONG> Places(LONG length)
{
    std::vector<LONG> places;
    const LONG step = std::max<LONG>(1, length / 16);
    for (LONG at = 0; at < length; at += step)
        places.push_back(at);
    if (length > 0 && places.back() != length - 1)
        places.push_back(length - 1);
    return places;
}

// Pixels sampled on a grid, its edges included.
template <class Visit> void Sample(LONG width, LONG height, Visit visit)
{
    const std::vector<LONG> columns = Places(width);
    for (const LONG y : Places(height))
        for (const LONG x : columns)
            visit(x, y);
}

void CheckRoot(const ConstRCPtr<LBitmap>& root)
{
    UINT width = 0, height = 0;
    GpBitmap* image = root->GetSourceImage();
    ImageFuzzRequire(image != nullptr, "a loaded image has no source image");
    ImageFuzzRequire(GdipGetImageWidth(image, &width) == Ok && GdipGetImageHeight(image, &height) == Ok,
                     "the decoder cannot tell a loaded image's size");
    const RectL rect = root->GetRect();
    ImageFuzzRequire(rect == (RectL{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)}),
                     "the root's rectangle is not its image's size");
    ImageFuzzRequire(rect.width > 0 && rect.height > 0, "an empty image was loaded");

    // The image answers no pixel while its bits are locked: read the lock first, then the image.
    std::vector<std::uint32_t> locked;
    {
        const ConstRCPtr<LBitmapData> data = root->GetBitmapData();
        ImageFuzzRequire(data->GetWidth() == rect.width && data->GetHeight() == rect.height,
                         "the locked pixels are not the image's size");
        ImageFuzzRequire(data->GetStride() >= rect.width * 4, "the locked rows overlap");
        Sample(rect.width, rect.height, [&](LONG x, LONG y) {
            const LONG* pixel = data->GetPixelAddress(x, y);
            ImageFuzzRequire(pixel != nullptr, "a pixel of the image has no address");
            locked.push_back(static_cast<std::uint32_t>(*pixel));
        });
    }
    std::size_t next = 0;
    Sample(rect.width, rect.height, [&](LONG x, LONG y) {
        ImageFuzzRequire(locked[next++] == Packed(root->GetPixel(x, y)), "the locked pixel differs from the image's");
    });
    ImageFuzzRequire(Packed(root->GetPixel(-1, 0)) == 0 && Packed(root->GetPixel(rect.width, rect.height - 1)) == 0,
                     "a pixel outside the image has a colour");
}

// The part cut by the rectangle from a part at "from" of the image.
void CheckPart(const ConstRCPtr<LBitmap>& root, const ConstRCPtr<LBitmap>& part, const RectL& from, const RectL& asked)
{
    const RectL whole = root->GetRect();
    const RectL cut = part->GetRect();
    RectL expected = from;
    if (asked.width > 0 && asked.height > 0)
    {
        const std::int64_t left = std::clamp<std::int64_t>(std::int64_t{from.x} + asked.x, 0, whole.width);
        const std::int64_t top = std::clamp<std::int64_t>(std::int64_t{from.y} + asked.y, 0, whole.height);
        const std::int64_t right =
            std::clamp<std::int64_t>(std::int64_t{from.x} + asked.x + asked.width, left, whole.width);
        const std::int64_t bottom =
            std::clamp<std::int64_t>(std::int64_t{from.y} + asked.y + asked.height, top, whole.height);
        expected = RectL{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right - left),
                         static_cast<LONG>(bottom - top)};
    }
    ImageFuzzRequire(cut == expected, "a part is not the asked rectangle's share of the image");
    ImageFuzzRequire(cut.width >= 0 && cut.height >= 0 && cut.x >= 0 && cut.y >= 0 && cut.x <= whole.width &&
                         cut.y <= whole.height && cut.width <= whole.width - cut.x && cut.height <= whole.height - cut.y,
                     "a part reaches outside its image");
    ImageFuzzRequire(part->GetRootRect() == whole, "a part's root rectangle is not its image's");
    ImageFuzzRequire(part->GetSourceImage() == root->GetSourceImage(), "a part shows another image");
    ImageFuzzRequire(part->GetHandle() == root->GetHandle(), "a part's cache key is not its image's");

    Sample(cut.width, cut.height, [&](LONG x, LONG y) {
        ImageFuzzRequire(Packed(part->GetPixel(x, y)) == Packed(root->GetPixel(cut.x + x, cut.y + y)),
                         "a part's pixel is not the image's at its offset");
    });
    // Past the part's own edge lies either another part of the image or nothing; never memory
    // outside the image.
    part->GetPixel(cut.width, cut.height);
    part->GetPixel(-1, -1);

    if (cut.width > 0 && cut.height > 0)
    {
        const RCPtr<LBitmap> copy = part->GetWriteable();
        ImageFuzzRequire(copy->GetRect() == (RectL{0, 0, cut.width, cut.height}), "a part's copy has another size");
        Sample(cut.width, cut.height, [&](LONG x, LONG y) {
            ImageFuzzRequire(Packed(copy->GetPixel(x, y)) == Packed(part->GetPixel(x, y)),
                             "a part's copy holds other pixels");
        });
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ImageFuzzInput input(data, size);
    std::vector<RectL> rects(input.Byte() % 8);
    for (RectL& rect : rects)
        rect = RectL{input.Short(), input.Short(), input.Short(), input.Short()};
    const std::filesystem::path file = ImageFolder() / "Skin.png";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << input.Rest();
    }
    const WideString name(file.string().c_str());
    // Every input is a new image under the same name, which an input before may have failed.
    ForgetFailedBitmapNames();

    const ULONG cached = LBitmap::GetNamedCacheCount();
    {
        const ConstRCPtr<LBitmap> root = LoadBitmapByName(name);
        LBitmapPartService service;
        if (!root)
        {
            ImageFuzzRequire(LBitmap::GetNamedCacheCount() == cached, "an image that failed stays in the cache");
            ImageFuzzRequire(!service.Load(name, RectL{0, 0, 1, 1}), "the part service loads what failed");
            return 0;
        }
        ImageFuzzRequire(LoadBitmapByName(name).Get() == root.Get(), "one file decoded twice");
        CheckRoot(root);
        for (const RectL& rect : rects)
        {
            const ConstRCPtr<LBitmap> part = root->CreateSubBitmap(rect);
            CheckPart(root, part, root->GetRect(), rect);
            // A part of a part is cut against the same image.
            const RectL inner{rect.y, rect.x, rect.height, rect.width};
            CheckPart(root, part->CreateSubBitmap(inner), part->GetRect(), inner);

            const ConstRCPtr<IPartBitmap> served = service.Load(name, rect);
            ImageFuzzRequire(served.Get() != nullptr, "the part service cannot load a loaded image");
            const ConstRCPtr<LBitmap> servedBitmap = LBitmapPartService::BitmapOf(served);
            ImageFuzzRequire(servedBitmap && servedBitmap->GetRect() == part->GetRect() &&
                                 served->GetSize() == part->GetSize(),
                             "the part service cuts another rectangle");
        }
    }
    ImageFuzzRequire(LBitmap::GetNamedCacheCount() == cached, "a released image stays in the cache");
    return 0;
}
