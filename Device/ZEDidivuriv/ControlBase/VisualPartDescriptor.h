// Visual part descriptions: a rectangle of an image, or a rectangle filled by a colorizer, with an
// optional alpha mask, a resize mode and an alpha modifier. Descriptions are immutable values
// held in one process-wide registry sorted by value, so that equal descriptions are one shared
// object; one made without a name is named "*" followed by its identity text. Each description
// creates its drawable LVisualPart on first use and caches it. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Colorizer.h"
#include "Device/ZEDidivuriv/ControlBase/PartBitmap.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/InstanceRegistry.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <string>
#include <vector>

namespace QV
{
class LVisualPart;
class LVisualPartDescriptor;
using VisualPartDescriptorRegistry =
    InstanceRegistry<LVisualPartDescriptor, ConstRCPtr<LVisualPartDescriptor>, RegistryIndex::Name>;

// A rectangle of a named image; an empty file name means no image.
struct ImageRef
{
    WideString fileName;
    LONG x = 0;
    LONG y = 0;
    // 0 or less: the whole image.
    LONG width = 0;
    LONG height = 0;

    // The value of a reference names its file without the folder the file was found in, so that
    // a skin read from another folder keeps its part names: the last component of the file name,
    // ignoring case, then the numbers only when there is a file name.
    bool IsEqual(const ImageRef& other) const;
    // Last components ignoring case; then, for a file name, x and y at equal sizes, else the sizes.
    bool IsLess(const ImageRef& other) const;
    // "name:top:left:bottom:right", with the last component of the file name.
    WideString ToString() const;

    // The image cut to the rectangle; null when it cannot be loaded.
    static ConstRCPtr<IPartBitmap> LoadBitmap(const ImageRef& image);
};

// The largest width or height a skin document may declare for a part: a part is drawn through a
// bitmap of its size, which must stay within what a pixel buffer holds.
inline constexpr LONG MaxPartExtent = 8192;

// Equal sizes are not less; else the smaller area, then width, then height.
bool IsSizeLess(SizeT<LONG> a, SizeT<LONG> b);

class LVisualPartDescriptor : public virtual LRefCountedObject
{
public:
    enum ResizeMode : LONG
    {
        Stretch = 0,
        Tile = 1,
        Center = 2,
        Fit = 3,
    };

    // The null description for an empty or reserved name or no image file; the registered
    // description of that name when its values are equal, else null; else an anonymous
    // registered description of equal values, given the name; else a new registered one.
    static ConstRCPtr<LVisualPartDescriptor> CreateNamedFromImage(const WideString& name, const ImageRef& image,
                                                                  LONG resizeMode,
                                                                  const ConstRCPtr<LColorizer>& colorizer,
                                                                  float alphaModifier, const ImageRef& mask);
    static ConstRCPtr<LVisualPartDescriptor> CreateNamedFromColorizer(const WideString& name,
                                                                      const ConstRCPtr<LColorizer>& colorizer,
                                                                      SizeT<LONG> size, LONG resizeMode,
                                                                      float alphaModifier, const ImageRef& mask);
    // A registered description of equal values whatever its name, except those kept out, else a
    // new one named "*" and its identity text.
    static ConstRCPtr<LVisualPartDescriptor> CreateFromImage(const ImageRef& image, LONG resizeMode,
                                                             const ConstRCPtr<LColorizer>& colorizer,
                                                             float alphaModifier, const ImageRef& mask,
                                                             const SkinRecordSet* keepOut = nullptr);
    static ConstRCPtr<LVisualPartDescriptor> CreateFromColorizer(const ConstRCPtr<LColorizer>& colorizer,
                                                                 SizeT<LONG> size, LONG resizeMode,
                                                                 float alphaModifier, const ImageRef& mask,
                                                                 const SkinRecordSet* keepOut = nullptr);
    static ConstRCPtr<LVisualPartDescriptor> CreateFromBitmap(const ConstRCPtr<IPartBitmap>& bitmap,
                                                              LONG resizeMode, float alphaModifier,
                                                              const ImageRef& mask);

    // Values, not names; alpha modifiers within 1.1920928955078125e-06 are equal.
    bool HasEqualValues(const LVisualPartDescriptor* other) const;
    // Equal values and names equal ignoring case.
    bool IsSame(const LVisualPartDescriptor* other) const;
    // The registry's order. Alpha modifiers order exactly while they compare equal within a
    // tolerance, so the order is not total: never hand it to a standard sort.
    bool IsLess(const LVisualPartDescriptor* other) const;

    WideString ToString() const override;
    HRESULT ReleaseInternalReferences() override;

    // The drawable part, created on first use and cached while anybody holds it.
    ConstRCPtr<LVisualPart> GetVisualPart() const;

    const WideString& GetName() const { return mName; }
    const ImageRef& GetImage() const { return mImage; }
    bool IsFromBitmap() const { return mFromBitmap; }
    LONG GetWidth() const { return mWidth; }
    LONG GetHeight() const { return mHeight; }
    LONG GetResizeMode() const { return mResizeMode; }
    const ConstRCPtr<LColorizer>& GetColorizer() const { return mColorizer; }
    float GetAlphaModifier() const { return mAlphaModifier; }
    const ImageRef& GetMask() const { return mMask; }
    const ConstRCPtr<IPartBitmap>& GetSourceBitmap() const { return mSourceBitmap; }

    static const VisualPartDescriptorRegistry& GetRegistry();

protected:
    ~LVisualPartDescriptor() override = default;

private:
    friend class LVisualPart;

    LVisualPartDescriptor(const WideString& name, const ImageRef& image, bool fromBitmap, SizeT<LONG> size,
                          LONG resizeMode, const ConstRCPtr<LColorizer>& colorizer, float alphaModifier,
                          const ImageRef& mask, const ConstRCPtr<IPartBitmap>& sourceBitmap);

    static VisualPartDescriptorRegistry& Registry();
    static ConstRCPtr<LVisualPartDescriptor> RegisterNamed(const RCPtr<LVisualPartDescriptor>& created);
    static ConstRCPtr<LVisualPartDescriptor> RegisterAnonymous(const RCPtr<LVisualPartDescriptor>& created,
                                                               const SkinRecordSet* keepOut = nullptr);
    static ULONG InsertionPositionOf(const LVisualPartDescriptor& candidate);

    // An image reference's file as descriptions compare it: its last component, lower-cased once
    // rather than at each of the comparisons every registration makes.
    struct ImageKey
    {
        std::u16string file;
        bool hasFile = false;
    };
    static ImageKey KeyOf(const ImageRef& image);
    static bool ImagesEqual(const ImageRef& a, const ImageKey& aKey, const ImageRef& b, const ImageKey& bKey);
    static bool ImageLess(const ImageRef& a, const ImageKey& aKey, const ImageRef& b, const ImageKey& bKey);

    // The image rectangle, loaded once for every part of this description.
    const ConstRCPtr<IPartBitmap>& LoadSourceBitmap() const;
    // The part lets go of the cache when its last outside holder goes.
    bool ReleaseCachedPart(const LVisualPart& part) const;

    WideString mName;
    ImageRef mImage;
    bool mFromBitmap;
    LONG mWidth;
    LONG mHeight;
    LONG mResizeMode;
    ConstRCPtr<LColorizer> mColorizer;
    float mAlphaModifier;
    ImageRef mMask;
    mutable ConstRCPtr<LVisualPart> mVisualPart;
    mutable ConstRCPtr<IPartBitmap> mSourceBitmap;
    ImageKey mImageKey;
    ImageKey mMaskKey;

    friend HRESULT RenamePartDescriptor(const WideString& oldName, const WideString& newName);
};

// The registered description of that exact name; else, when asked to load, the skin source's.
ConstRCPtr<LVisualPartDescriptor> FindPartDescriptor(const WideString& name, bool load);
LONG GetPartNames(std::vector<WideString>& names, bool includeAnonymous);
// E_INVALIDARG for an empty, reserved or listed new name; E_FAIL when no description has the old
// name; else 0.
HRESULT RenamePartDescriptor(const WideString& oldName, const WideString& newName);
} // namespace QV
