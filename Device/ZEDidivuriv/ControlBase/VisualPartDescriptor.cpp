/*
 * Keeps one shared, sorted registry of visual part descriptions, so that equal ones are reused
 * instead of made twice. The Create functions check their input, build a candidate and pass it to
 * RegisterNamed or RegisterAnonymous, which look for an equal entry beside the place where IsLess
 * would put it. That search works only while the values in the order stay unchanged after
 * registration and names change through RenameRegistered. GetVisualPart later builds the drawable
 * part on demand and caches it until ReleaseCachedPart lets it go.
 */
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"

#include "Device/ZEDidivuriv/ControlBase/SkinRecordSource.h"
#include "Device/ZEDidivuriv/ControlBase/SkinValues.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPart.h"
#include "Device/ZEDidivuriv/Utilities/Storage/ClassInstanceRegistry.h"

#include <cmath>
#include <cstdint>

namespace QV
{
namespace
{
constexpr float AlphaTolerance = 1.1920928955078125e-06f;

// Two missing colorizers are equal; a missing one never equals a present one.
bool ColorizersEqual(const ConstRCPtr<LColorizer>& a, const ConstRCPtr<LColorizer>& b)
{
    if (!a || !b)
        return !a && !b;
    return a->HasEqualValues(b.Get());
}

// -1, 0 or 1 as a goes before, beside or after b; 0 also for colorizers neither less nor equal.
int CompareColorizers(const ConstRCPtr<LColorizer>& a, const ConstRCPtr<LColorizer>& b, bool& undecided)
{
    undecided = false;
    // A missing colorizer goes first: with a missing and b present this gives 0 - 1 = -1.
    if (!a || !b)
        return (a ? 1 : 0) - (b ? 1 : 0);
    if (a->IsLess(b.Get()))
        return -1;
    // Neither less nor equal answers 1 with the flag set, and IsLess then reports false for that
    // pair.
    if (!a->HasEqualValues(b.Get()))
    {
        undecided = true;
        return 1;
    }
    return 0;
}

// The text after the last separator: a resource name ("::" and a name) stays whole.
std::u16string_view LastPathComponent(const WideString& path)
{
    const std::u16string_view text = TextOf(path);
    const std::size_t separator = text.find_last_of(u"\\/");
    return separator == std::u16string_view::npos ? text : text.substr(separator + 1);
}

// The equality and order of image references, given how their file names compare (order) and
// whether the first has a file at all.
bool ImagesEqualGivenNames(const ImageRef& a, bool aHasFile, const ImageRef& b, int order)
{
    // A reference without a file has no meaningful rectangle, so two such references are equal
    // whatever their numbers say.
    return order == 0 &&
           (!aHasFile || (a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height));
}

// Orders by file name, then by size, then by x and y. It must call two references unordered
// exactly when ImagesEqualGivenNames calls them equal, which is why the rectangle is skipped here
// too when there is no file.
bool ImageLessGivenNames(const ImageRef& a, bool aHasFile, const ImageRef& b, int order)
{
    if (order != 0)
        return order < 0;
    if (!aHasFile)
        return false;
    const SizeT<LONG> mine{a.width, a.height};
    const SizeT<LONG> theirs{b.width, b.height};
    if (mine == theirs)
        return a.x != b.x ? a.x < b.x : a.y < b.y;
    return IsSizeLess(mine, theirs);
}

// Folders are left out: skin\Button.png and other\button.png count as the same file name.
int CompareImageNames(const ImageRef& a, const ImageRef& b)
{
    return CompareIgnoringCase(LastPathComponent(a.fileName), LastPathComponent(b.fileName));
}
} // namespace

bool ImageRef::IsEqual(const ImageRef& other) const
{
    return ImagesEqualGivenNames(*this, !fileName.IsEmpty(), other, CompareImageNames(*this, other));
}

bool ImageRef::IsLess(const ImageRef& other) const
{
    return ImageLessGivenNames(*this, !fileName.IsEmpty(), other, CompareImageNames(*this, other));
}

// Prepares the name for comparison once, so that searches in the registry need not cut and fold
// the path each time. Only A to Z are folded. hasFile is stored separately because a path that
// ends in a separator has an empty last component and still is a file reference.
LVisualPartDescriptor::ImageKey LVisualPartDescriptor::KeyOf(const ImageRef& image)
{
    ImageKey key{std::u16string(LastPathComponent(image.fileName)), !image.fileName.IsEmpty()};
    for (char16_t& unit : key.file)
        if (unit >= u'A' && unit <= u'Z')
            unit = static_cast<char16_t>(unit + (u'a' - u'A'));
    return key;
}

bool LVisualPartDescriptor::ImagesEqual(const ImageRef& a, const ImageKey& aKey, const ImageRef& b,
                                        const ImageKey& bKey)
{
    return ImagesEqualGivenNames(a, aKey.hasFile, b, aKey.file.compare(bKey.file));
}

bool LVisualPartDescriptor::ImageLess(const ImageRef& a, const ImageKey& aKey, const ImageRef& b,
                                      const ImageKey& bKey)
{
    return ImageLessGivenNames(a, aKey.hasFile, b, aKey.file.compare(bKey.file));
}

// Writes the edges in the order top, left, bottom, right: skin\button.png at x 2, y 3, 10 wide and
// 20 high gives button.png:3:2:23:12.
WideString ImageRef::ToString() const
{
    const int start = fileName.GetLength() - static_cast<int>(LastPathComponent(fileName).size());
    return (start == 0 ? fileName : fileName.Mid(start)) +
           WideString::Format(u":%d:%d:%d:%d", y, x, y + height, x + width);
}

// Null without a bitmap service or a file name, so callers need no check for an unused mask.
ConstRCPtr<IPartBitmap> ImageRef::LoadBitmap(const ImageRef& image)
{
    IPartBitmapService* service = GetPartBitmapService();
    if (service == nullptr || image.fileName.IsEmpty())
        return nullptr;
    return service->Load(image.fileName, RectL{image.x, image.y, image.width, image.height});
}

// Orders by area, then width, then height: 2 by 6 goes before 3 by 5 (12 against 15), and 3 by 4
// before 4 by 3. Height decides only between sizes of width 0, as equal areas of equal nonzero
// width have equal heights.
bool IsSizeLess(SizeT<LONG> a, SizeT<LONG> b)
{
    if (a == b)
        return false;
    // Multiplied in 64 bits, since the product of two large sides does not fit in 32.
    const std::int64_t areaA = static_cast<std::int64_t>(a.width) * a.height;
    const std::int64_t areaB = static_cast<std::int64_t>(b.width) * b.height;
    if (areaA != areaB)
        return areaA < areaB;
    if (a.width != b.width)
        return a.width < b.width;
    return a.height < b.height;
}

// With an image file the size comes from the image rectangle and the size argument is ignored,
// which is why the image factories pass an empty one. Both keys are derived from the references
// here and have to stay in step with them.
LVisualPartDescriptor::LVisualPartDescriptor(const WideString& name, const ImageRef& image, bool fromBitmap,
                                             SizeT<LONG> size, LONG resizeMode,
                                             const ConstRCPtr<LColorizer>& colorizer, float alphaModifier,
                                             const ImageRef& mask,
                                             const ConstRCPtr<IPartBitmap>& sourceBitmap)
    : mName(name), mImage(image), mFromBitmap(fromBitmap),
      mWidth(image.fileName.IsEmpty() ? size.width : image.width),
      mHeight(image.fileName.IsEmpty() ? size.height : image.height), mResizeMode(resizeMode),
      mColorizer(colorizer), mAlphaModifier(alphaModifier), mMask(mask), mSourceBitmap(sourceBitmap),
      mImageKey(KeyOf(image)), mMaskKey(KeyOf(mask))
{
}

VisualPartDescriptorRegistry& LVisualPartDescriptor::Registry()
{
    // Built on first use, so registration works no matter which static objects are initialised
    // before it.
    static VisualPartDescriptorRegistry registry;
    return registry;
}

const VisualPartDescriptorRegistry& LVisualPartDescriptor::GetRegistry()
{
    return Registry();
}

// Compares what the part looks like and leaves the name out; that lets a named and an unnamed
// description of the same look share one entry.
bool LVisualPartDescriptor::HasEqualValues(const LVisualPartDescriptor* other) const
{
    if (other == nullptr)
        return false;
    if (!ImagesEqual(mImage, mImageKey, other->mImage, other->mImageKey) || mWidth != other->mWidth ||
        mHeight != other->mHeight || mResizeMode != other->mResizeMode ||
        !ImagesEqual(mMask, mMaskKey, other->mMask, other->mMaskKey))
        return false;
    if (!ColorizersEqual(mColorizer, other->mColorizer))
        return false;
    // The negated test makes a NaN alpha unequal to everything, itself included.
    if (!(std::fabs(mAlphaModifier - other->mAlphaModifier) < AlphaTolerance))
        return false;
    if (mFromBitmap != other->mFromBitmap)
        return false;
    // The bitmap counts by identity, and only for parts made from one; for image parts it is just
    // a cache of the loaded file.
    return !mFromBitmap || mSourceBitmap.Get() == other->mSourceBitmap.Get();
}

bool LVisualPartDescriptor::IsSame(const LVisualPartDescriptor* other) const
{
    return HasEqualValues(other) && EqualIgnoringCase(mName, other->mName);
}

// The sort order of the registry: image, size, resize mode, colorizer, alpha, mask, origin, source
// bitmap and last the name. With the name at the end, entries that differ in nothing else lie side
// by side, where the neighbour searches look for them.
bool LVisualPartDescriptor::IsLess(const LVisualPartDescriptor* other) const
{
    if (other == nullptr)
        return false;
    if (ImageLess(mImage, mImageKey, other->mImage, other->mImageKey))
        return true;
    // Not less and not equal means greater, so the later fields must not be consulted.
    if (!ImagesEqual(mImage, mImageKey, other->mImage, other->mImageKey))
        return false;
    const SizeT<LONG> mine{mWidth, mHeight};
    const SizeT<LONG> theirs{other->mWidth, other->mHeight};
    if (!(mine == theirs))
        return IsSizeLess(mine, theirs);
    if (mResizeMode != other->mResizeMode)
        return mResizeMode < other->mResizeMode;
    bool undecided = false;
    if (const int order = CompareColorizers(mColorizer, other->mColorizer, undecided); order != 0)
        return order < 0 && !undecided;
    if (mAlphaModifier != other->mAlphaModifier)
        return mAlphaModifier < other->mAlphaModifier;
    if (ImageLess(mMask, mMaskKey, other->mMask, other->mMaskKey))
        return true;
    if (!ImagesEqual(mMask, mMaskKey, other->mMask, other->mMaskKey))
        return false;
    // Parts made from a bitmap go after the others.
    if (mFromBitmap != other->mFromBitmap)
        return !mFromBitmap;
    // An image part's source bitmap fills on first use, after registration: only the bitmaps
    // parts were made from are part of their value, and so of the order.
    if (mFromBitmap && mSourceBitmap.Get() != other->mSourceBitmap.Get())
        return reinterpret_cast<std::uintptr_t>(mSourceBitmap.Get()) <
               reinterpret_cast<std::uintptr_t>(other->mSourceBitmap.Get());
    // Reached only when all values before it tie.
    return mName < other->mName;
}

// Spells out the values without the name, because RegisterAnonymous makes the name from this text.
// A part made from a bitmap is told apart by the address of that bitmap. Twenty digits keep
// neighbouring alpha values distinct: 0.1f is written as 0.10000000149011611938.
WideString LVisualPartDescriptor::ToString() const
{
    WideString first;
    if (mFromBitmap)
        first = WideString::Format(u"%I64X", static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(
                                                 static_cast<const void*>(mSourceBitmap.Get()))));
    else
        first = mImage.ToString();
    const WideString colorizer = mColorizer ? mColorizer->GetName() : WideString();
    return WideString::Format(u"%s:%d:%d:%d:%s:%.20g:%s", first, mWidth, mHeight, mResizeMode, colorizer,
                              static_cast<double>(mAlphaModifier), mMask.ToString());
}

HRESULT LVisualPartDescriptor::ReleaseInternalReferences()
{
    return ReleaseRegisteredInstance(Registry(), *this);
}

// The place behind the entries that sort before the candidate or match it in values and name. An
// unnamed candidate therefore lands in front of the named entries of equal values, since an empty
// name sorts first.
ULONG LVisualPartDescriptor::InsertionPositionOf(const LVisualPartDescriptor& candidate)
{
    return InsertionPosition(Registry(), [&](const LVisualPartDescriptor& entry) {
        return entry.IsLess(&candidate) ||
               (entry.HasEqualValues(&candidate) && EqualIgnoringCase(entry.mName, candidate.mName));
    });
}

// Gives one description per name. A registered entry of that name is returned if its values agree,
// and null if they differ, so a name is never silently redefined.
ConstRCPtr<LVisualPartDescriptor> LVisualPartDescriptor::RegisterNamed(const RCPtr<LVisualPartDescriptor>& created)
{
    // Looks at registered entries only; passing false keeps this from asking the record source to
    // load the part.
    if (ConstRCPtr<LVisualPartDescriptor> existing = FindPartDescriptor(created->mName, false))
        return existing->HasEqualValues(created.Get()) ? existing : nullptr;
    const ULONG position = InsertionPositionOf(*created);
    // An equal entry under a reserved name takes over the new name, so those who already hold it
    // share the object with the new caller, and the candidate is dropped.
    if (const LVisualPartDescriptor* anonymous =
            NeighbourAt(Registry(), position, [&](const LVisualPartDescriptor& entry) {
                return IsReservedSkinName(entry.mName) && entry.HasEqualValues(created.Get());
            }))
    {
        // The name is part of the sort order, so the change goes through the registry helper
        // instead of a plain assignment.
        RenameRegistered(Registry(), *anonymous, const_cast<LVisualPartDescriptor*>(anonymous)->mName,
                         created->mName);
        return ConstRCPtr<LVisualPartDescriptor>(anonymous);
    }
    Register(Registry(), position, ConstRCPtr<LVisualPartDescriptor>(created));
    return created;
}

// Returns an equal entry, named or not, unless keepOut rules it out; otherwise the candidate is
// registered under a star and its own values.
ConstRCPtr<LVisualPartDescriptor>
LVisualPartDescriptor::RegisterAnonymous(const RCPtr<LVisualPartDescriptor>& created, const SkinRecordSet* keepOut)
{
    if (const LVisualPartDescriptor* equal = EqualNeighbour(
            Registry(), InsertionPositionOf(*created),
            [&](const LVisualPartDescriptor& entry) { return entry.HasEqualValues(created.Get()); },
            [keepOut](const LVisualPartDescriptor& entry) { return !KeepsOut(keepOut, &entry); }))
        return ConstRCPtr<LVisualPartDescriptor>(equal);
    // Set before registration, while changing the name cannot disturb the order of the registry.
    created->mName = WideString(u"*") + created->ToString();
    // Named, it sorts after the unnamed candidate's place, behind any equal ones kept out.
    Register(Registry(), InsertionPositionOf(*created), ConstRCPtr<LVisualPartDescriptor>(created));
    return created;
}

ConstRCPtr<LVisualPartDescriptor> LVisualPartDescriptor::CreateNamedFromImage(
    const WideString& name, const ImageRef& image, LONG resizeMode, const ConstRCPtr<LColorizer>& colorizer,
    float alphaModifier, const ImageRef& mask)
{
    // Reserved names are refused because RegisterNamed takes an entry with such a name for an
    // unnamed one and would rename it.
    if (name.IsEmpty() || image.fileName.IsEmpty() || IsReservedSkinName(name))
        return nullptr;
    return RegisterNamed(RCPtr<LVisualPartDescriptor>(new LVisualPartDescriptor(
        name, image, false, {}, resizeMode, colorizer, alphaModifier, mask, nullptr)));
}

ConstRCPtr<LVisualPartDescriptor> LVisualPartDescriptor::CreateNamedFromColorizer(
    const WideString& name, const ConstRCPtr<LColorizer>& colorizer, SizeT<LONG> size, LONG resizeMode,
    float alphaModifier, const ImageRef& mask)
{
    // Without an image the colorizer is all there is to paint, so it is required here, while the
    // image factories accept null.
    if (name.IsEmpty() || !colorizer || IsReservedSkinName(name))
        return nullptr;
    return RegisterNamed(RCPtr<LVisualPartDescriptor>(new LVisualPartDescriptor(
        name, ImageRef(), false, size, resizeMode, colorizer, alphaModifier, mask, nullptr)));
}

ConstRCPtr<LVisualPartDescriptor> LVisualPartDescriptor::CreateFromImage(const ImageRef& image, LONG resizeMode,
                                                                         const ConstRCPtr<LColorizer>& colorizer,
                                                                         float alphaModifier, const ImageRef& mask,
                                                                         const SkinRecordSet* keepOut)
{
    if (image.fileName.IsEmpty())
        return nullptr;
    return RegisterAnonymous(RCPtr<LVisualPartDescriptor>(new LVisualPartDescriptor(
                                 WideString(), image, false, {}, resizeMode, colorizer, alphaModifier, mask, nullptr)),
                             keepOut);
}

ConstRCPtr<LVisualPartDescriptor> LVisualPartDescriptor::CreateFromColorizer(const ConstRCPtr<LColorizer>& colorizer,
                                                                             SizeT<LONG> size, LONG resizeMode,
                                                                             float alphaModifier,
                                                                             const ImageRef& mask,
                                                                             const SkinRecordSet* keepOut)
{
    if (!colorizer)
        return nullptr;
    return RegisterAnonymous(RCPtr<LVisualPartDescriptor>(new LVisualPartDescriptor(
                                 WideString(), ImageRef(), false, size, resizeMode, colorizer, alphaModifier, mask,
                                 nullptr)),
                             keepOut);
}

// Traces the bitmap back to its file where it can. One with a root name becomes an ordinary image
// part, equal to one made from the same file and rectangle; one without is registered by its
// identity. The colorizer is taken from the bitmap in both cases.
ConstRCPtr<LVisualPartDescriptor> LVisualPartDescriptor::CreateFromBitmap(const ConstRCPtr<IPartBitmap>& bitmap,
                                                                          LONG resizeMode, float alphaModifier,
                                                                          const ImageRef& mask)
{
    if (!bitmap)
        return nullptr;
    const ConstRCPtr<LColorizer> colorizer = bitmap->GetColorizer();
    const WideString name = bitmap->GetRootName();
    if (!name.IsEmpty())
    {
        const RectL rect = bitmap->GetRect();
        ConstRCPtr<LVisualPartDescriptor> result = CreateFromImage(
            ImageRef{name, rect.x, rect.y, rect.width, rect.height}, resizeMode, colorizer, alphaModifier, mask);
        // Spares a later load. The entry may already be registered, which does no harm to the
        // order because the source bitmap of an image part is not compared.
        if (result)
            result->mSourceBitmap = bitmap;
        return result;
    }
    // The description holds a reference to the bitmap, so the address used for ordering and naming
    // cannot pass to another bitmap while the entry lives.
    return RegisterAnonymous(RCPtr<LVisualPartDescriptor>(new LVisualPartDescriptor(
        WideString(), ImageRef(), true, bitmap->GetSize(), resizeMode, colorizer, alphaModifier, mask, bitmap)));
}

ConstRCPtr<LVisualPart> LVisualPartDescriptor::GetVisualPart() const
{
    // The caller's reference is taken before the creator's goes: the cache alone would be an
    // internal reference only, and the part would let itself go at once.
    ConstRCPtr<LVisualPart> part = mVisualPart;
    if (!part)
    {
        // Create calls back into LoadSourceBitmap of this description and stores a reference to it
        // in the part.
        const RCPtr<LVisualPart> created = LVisualPart::Create(ConstRCPtr<LVisualPartDescriptor>(this));
        if (!created)
            return nullptr;
        part = created;
        mVisualPart = created;
        // Marks the cache's reference as internal; ReleaseCachedPart takes the mark back. Without
        // it LVisualPart::ReleaseInternalReferences would answer 1 and never empty the cache.
        created->IncrementInternalRefCount();
    }
    return part;
}

// Loads an image part's bitmap on first need. While the result is null, the next call tries again;
// a part without a file name just returns what it was made with.
const ConstRCPtr<IPartBitmap>& LVisualPartDescriptor::LoadSourceBitmap() const
{
    if (!mImage.fileName.IsEmpty() && !mSourceBitmap)
        mSourceBitmap = ImageRef::LoadBitmap(mImage);
    return mSourceBitmap;
}

bool LVisualPartDescriptor::ReleaseCachedPart(const LVisualPart& part) const
{
    // A part that is not the cached one, such as one made by calling LVisualPart::Create directly,
    // leaves the cache alone.
    if (mVisualPart.Get() != &part)
        return false;
    part.DecrementInternalRefCount();
    ConstRCPtr<LVisualPart> taken;
    // The cache is emptied before the reference goes. Dropping it may destroy the part and with it
    // the part's hold on this description, so no member is used after that.
    ExchangeReferences(taken, mVisualPart);
    taken = nullptr;
    return true;
}

// Registered entries go first; the record source is asked only if load is set and a source exists.
// Null means the name was not found.
ConstRCPtr<LVisualPartDescriptor> FindPartDescriptor(const WideString& name, bool load)
{
    if (const LVisualPartDescriptor* found = LVisualPartDescriptor::GetRegistry().FindByName(name))
        return ConstRCPtr<LVisualPartDescriptor>(found);
    ISkinRecordSource* source = GetSkinRecordSource();
    if (load && source != nullptr)
        return source->LoadPart(name);
    return nullptr;
}

// Combines the names of registered parts with those the record source offers, so parts not loaded
// yet are listed too.
LONG GetPartNames(std::vector<WideString>& names, bool includeAnonymous)
{
    const VisualPartDescriptorRegistry& registry = LVisualPartDescriptor::GetRegistry();
    std::vector<WideString> registered;
    for (ULONG i = 0; i < registry.GetCount(); ++i)
        registered.push_back(registry[i]->GetName());
    ISkinRecordSource* source = GetSkinRecordSource();
    return CollectSkinNames(names, registered, includeAnonymous,
                            source != nullptr ? source->GetPartNames() : std::vector<WideString>());
}

// The new name is judged before the old one is looked up, so a bad or taken name gives
// E_INVALIDARG even if the old part does not exist.
HRESULT RenamePartDescriptor(const WideString& oldName, const WideString& newName)
{
    std::vector<WideString> names;
    // Names known to the record source count as taken too; otherwise a part loaded later could
    // meet the renamed one.
    GetPartNames(names, false);
    if (newName.IsEmpty() || IsReservedSkinName(newName))
        return E_INVALIDARG;
    for (const WideString& name : names)
        if (name == newName)
            return E_INVALIDARG;
    // Only a registered part can be renamed; one that still waits in the record source gives
    // E_FAIL.
    const ConstRCPtr<LVisualPartDescriptor> found = FindPartDescriptor(oldName, false);
    if (!found)
        return E_FAIL;
    LVisualPartDescriptor& renamed = const_cast<LVisualPartDescriptor&>(*found);
    RenameRegistered(LVisualPartDescriptor::Registry(), renamed, renamed.mName, newName);
    return 0;
}
} // namespace QV
