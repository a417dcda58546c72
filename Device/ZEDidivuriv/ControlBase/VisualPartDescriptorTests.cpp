/*
 * Pins down how part descriptions are shared, named, looked up, renamed and released through the
 * one registry. Small helpers build image references and descriptions, and most tests then compare
 * raw pointers, because two requests of equal values must give one object, not merely equal ones.
 * The registry is process-wide state, so exact counts hold only when earlier descriptions have
 * been released; the tests keep theirs in locals that go at the end of scope. Where the skin
 * source or the bitmap service takes part, its double is declared first so that it outlives the
 * descriptions made with it.
 */
#include "Device/ZEDidivuriv/ControlBase/SkinTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPart.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"

#include <gtest/gtest.h>

namespace QV
{
namespace
{
using Testing::Text;

ImageRef Image(const char16_t* name, LONG x = 0, LONG y = 0, LONG width = 10, LONG height = 10)
{
    return ImageRef{WideString(name), x, y, width, height};
}

// Takes the alpha before the mode, the reverse of CreateFromImage, because more tests vary the
// alpha.
ConstRCPtr<LVisualPartDescriptor> Anonymous(const ImageRef& image, float alpha = 1.0f, LONG mode = 0)
{
    return LVisualPartDescriptor::CreateFromImage(image, mode, nullptr, alpha, ImageRef());
}

// Gives null when the creation is refused, so callers can test a refusal directly.
ConstRCPtr<LVisualPartDescriptor> Named(const char16_t* name, const ImageRef& image, float alpha = 1.0f)
{
    return LVisualPartDescriptor::CreateNamedFromImage(WideString(name), image, 0, nullptr, alpha, ImageRef());
}

TEST(PartDescriptions, IdentityTextNamesImageSizeModeColorizerAlphaAndMask)
{
    // Traced: x 1, y 2, width 10 and height 20 give top 2, left 1, bottom 2 + 20 = 22 and right 1
    // + 10 = 11. The size 10:20 and mode 1 follow, then an empty colorizer text, alpha 1, and a
    // mask of no name with four zeros.
    const ConstRCPtr<LVisualPartDescriptor> part = Anonymous(Image(u"a.png", 1, 2, 10, 20), 1.0f, 1);
    EXPECT_EQ(Text(part->ToString()), u"a.png:2:1:22:11:10:20:1::1::0:0:0:0");
    EXPECT_EQ(Text(part->GetName()), u"*a.png:2:1:22:11:10:20:1::1::0:0:0:0");
}

TEST(PartDescriptions, AlphaModifiersWithinOneFloatStepAreEqual)
{
    // The tolerance is about 1.19e-06: 1.000001 lies about 9.5e-07 from 1 and shares the first
    // description, while 1.00001 lies about 1e-05 away and gets its own.
    const struct
    {
        float other;
        bool shared;
    } cases[] = {{1.0f, true}, {1.000001f, true}, {1.00001f, false}};
    for (const auto& c : cases)
    {
        // Both descriptions go at the end of each pass, so a case never meets one registered by
        // the case before it.
        const ConstRCPtr<LVisualPartDescriptor> first = Anonymous(Image(u"a.png"), 1.0f);
        const ConstRCPtr<LVisualPartDescriptor> second = Anonymous(Image(u"a.png"), c.other);
        EXPECT_EQ(first.Get() == second.Get(), c.shared) << c.other;
        EXPECT_EQ(first->HasEqualValues(second.Get()), c.shared) << c.other;
    }
}

TEST(PartDescriptions, FileNamesDifferingInCaseGiveOnePart)
{
    const ConstRCPtr<LVisualPartDescriptor> lower = Anonymous(Image(u"frame.png"));
    const ConstRCPtr<LVisualPartDescriptor> upper = Anonymous(Image(u"FRAME.PNG"));
    EXPECT_EQ(lower.Get(), upper.Get());
    EXPECT_EQ(LVisualPartDescriptor::GetRegistry().GetCount(), 1u);
}

TEST(PartDescriptions, ANamedCreateWithOtherValuesUnderATakenNameGivesNull)
{
    const ConstRCPtr<LVisualPartDescriptor> first = Named(u"knob", Image(u"a.png"));
    ASSERT_TRUE(first);
    EXPECT_EQ(Named(u"knob", Image(u"a.png")).Get(), first.Get()) << "same name, same values";
    // The name is still held by the a.png description, so other values under it are refused
    // instead of replacing or renaming the holder.
    EXPECT_FALSE(Named(u"knob", Image(u"b.png")));
}

TEST(PartDescriptions, NamedCreationRefusesEmptyAndReservedNamesAndMissingSources)
{
    EXPECT_FALSE(Named(u"", Image(u"a.png")));
    EXPECT_FALSE(Named(u"*knob", Image(u"a.png")));
    EXPECT_FALSE(Named(u"knob", Image(u"")));
    EXPECT_FALSE(LVisualPartDescriptor::CreateNamedFromColorizer(u"fill", nullptr, {4, 4}, 0, 1, ImageRef()));
    EXPECT_FALSE(LVisualPartDescriptor::CreateFromColorizer(nullptr, {4, 4}, 0, 1, ImageRef()));
    EXPECT_FALSE(LVisualPartDescriptor::CreateFromBitmap(nullptr, 0, 1, ImageRef()));
    // A refused request must leave nothing behind, since a stray record would be found by later
    // requests of equal values.
    EXPECT_EQ(LVisualPartDescriptor::GetRegistry().GetCount(), 0u);
}

TEST(PartDescriptions, ANamedCreateTakesOverAnEqualAnonymousPartAndRenamesIt)
{
    const ConstRCPtr<LVisualPartDescriptor> anonymous = Anonymous(Image(u"a.png"));
    // The upper-case file name still counts as equal, so the anonymous object itself gets the
    // name; holders of the older pointer see its name change under them.
    const ConstRCPtr<LVisualPartDescriptor> named = Named(u"knob", Image(u"A.PNG"));
    EXPECT_EQ(named.Get(), anonymous.Get());
    EXPECT_EQ(Text(anonymous->GetName()), u"knob");
    EXPECT_EQ(LVisualPartDescriptor::GetRegistry().GetCount(), 1u);
}

// An anonymous request that keeps some records out takes another of equal values, or a new one of
// its own; the equal records that were there keep their names.
TEST(PartDescriptions, AnAnonymousRequestTakesNoPartItKeepsOut)
{
    const ConstRCPtr<LVisualPartDescriptor> kept = Named(u"aKept", Image(u"a.png"));
    // A named description is not taken over as an anonymous one would be, so equal values under a
    // second name give a second record.
    const ConstRCPtr<LVisualPartDescriptor> other = Named(u"bOther", Image(u"a.png"));
    ASSERT_TRUE(kept && other);
    EXPECT_EQ(Anonymous(Image(u"a.png")).Get(), kept.Get()) << "the first of equal values, whatever its name";
    SkinRecordSet keepOut;
    keepOut.parts.insert(kept.Get());
    EXPECT_EQ(LVisualPartDescriptor::CreateFromImage(Image(u"a.png"), 0, nullptr, 1.0f, ImageRef(), &keepOut).Get(),
              other.Get());
    // With both equal records kept out, nothing registered may be returned and a new record has to
    // be made.
    keepOut.parts.insert(other.Get());
    const ConstRCPtr<LVisualPartDescriptor> own =
        LVisualPartDescriptor::CreateFromImage(Image(u"a.png"), 0, nullptr, 1.0f, ImageRef(), &keepOut);
    ASSERT_TRUE(own);
    EXPECT_NE(own.Get(), kept.Get());
    EXPECT_NE(own.Get(), other.Get());
    EXPECT_EQ(Text(own->GetName()), u"*a.png:0:0:10:10:10:10:0::1::0:0:0:0");
    // The keep-out set is unchanged and does not contain the new record, so the same request now
    // finds it instead of adding a fourth.
    EXPECT_EQ(LVisualPartDescriptor::CreateFromImage(Image(u"a.png"), 0, nullptr, 1.0f, ImageRef(), &keepOut).Get(),
              own.Get())
        << "the new one is registered for the next request";
    EXPECT_EQ(Text(kept->GetName()), u"aKept");
    EXPECT_EQ(Text(other->GetName()), u"bOther");
}

TEST(PartDescriptions, ReleasingTheLastHolderTakesThePartOutOfTheRegistry)
{
    const LVisualPartDescriptor* before = nullptr;
    {
        const ConstRCPtr<LVisualPartDescriptor> part = Named(u"knob", Image(u"a.png"));
        // The raw pointer is compared only inside this scope, while the description is still
        // alive; it holds no reference and so does not delay the release.
        before = part.Get();
        EXPECT_EQ(FindPartDescriptor(u"knob", false).Get(), before);
    }
    EXPECT_EQ(LVisualPartDescriptor::GetRegistry().GetCount(), 0u);
    EXPECT_FALSE(FindPartDescriptor(u"knob", false));
}

TEST(PartDescriptions, FindMatchesNamesExactlyAndLoadsFromTheSourceOnlyWhenAsked)
{
    Testing::SkinRecordSourceDouble source;
    const ConstRCPtr<LVisualPartDescriptor> knob = Named(u"knob", Image(u"a.png"));
    // Loading is allowed here, yet a registered name is answered without asking the source, which
    // the empty list of asked names below confirms.
    EXPECT_EQ(FindPartDescriptor(u"knob", true).Get(), knob.Get());
    EXPECT_FALSE(FindPartDescriptor(u"Knob", false));
    EXPECT_TRUE(source.mAsked.empty());
    // The source answers with a part of another name, showing that its answer is handed back as it
    // is and not matched against the requested name.
    source.mPart = Named(u"slider", Image(u"b.png"));
    EXPECT_EQ(FindPartDescriptor(u"fader", true).Get(), source.mPart.Get());
    ASSERT_EQ(source.mAsked.size(), 1u);
    EXPECT_EQ(Text(source.mAsked[0]), u"fader");
    source.mPart = nullptr;
}

TEST(PartDescriptions, NamesAreListedSortedWithTheSourcesAndRenamedByTheRules)
{
    Testing::SkinRecordSourceDouble source;
    source.mNames = {u"zeta", u"knob"};
    const ConstRCPtr<LVisualPartDescriptor> knob = Named(u"knob", Image(u"a.png"));
    const ConstRCPtr<LVisualPartDescriptor> anonymous = Anonymous(Image(u"b.png"));
    std::vector<WideString> names;
    // The name knob comes from both the registry and the source but is listed once, and the
    // anonymous part is left out, hence 2.
    ASSERT_EQ(GetPartNames(names, false), 2);
    EXPECT_EQ(Text(names[0]), u"knob");
    EXPECT_EQ(Text(names[1]), u"zeta");
    // The vector still holds the two names of the first call, and the answer is 3: knob, zeta and
    // the anonymous part's starred name.
    EXPECT_EQ(GetPartNames(names, true), 3);

    // The rows run in order on one part, so each starts from the name the row before left. The
    // first three are refused and leave knob in place; zeta is refused although only the source
    // lists it. A change of case alone is accepted, after which the old name must be given as
    // Knob.
    const struct
    {
        const char16_t* from;
        const char16_t* to;
        HRESULT result;
    } renames[] = {
        {u"knob", u"", E_INVALIDARG},        {u"knob", u"*x", E_INVALIDARG}, {u"knob", u"zeta", E_INVALIDARG},
        {u"missing", u"new", E_FAIL},        {u"knob", u"Knob", 0},          {u"Knob", u"dial", 0},
    };
    for (const auto& r : renames)
        EXPECT_EQ(RenamePartDescriptor(r.from, r.to), r.result) << Testing::NarrowText(r.from) << " -> " << Testing::NarrowText(r.to);
    EXPECT_EQ(Text(knob->GetName()), u"dial");
}

TEST(PartDescriptions, APartMadeFromANamedBitmapIsItsImagePartWithTheBitmapKept)
{
    Testing::PartBitmapServiceDouble service;
    const RCPtr<Testing::PixelBitmap> sheet = Testing::PixelBitmap::Numbered(u"sheet.png", 20, 20);
    const ConstRCPtr<IPartBitmap> cut = sheet->Sub(RectL{5, 6, 4, 3});
    // The rectangle x 5, y 6, width 4, height 3 of the sheet gives top 6, left 5, bottom 9, right
    // 9 in the text. The bitmap passed in is kept as the source, so the description holds that
    // very object.
    const ConstRCPtr<LVisualPartDescriptor> part = LVisualPartDescriptor::CreateFromBitmap(cut, 2, 1, ImageRef());
    EXPECT_EQ(Text(part->ToString()), u"sheet.png:6:5:9:9:4:3:2::1::0:0:0:0");
    EXPECT_EQ(part->GetSourceBitmap().Get(), cut.Get());
    EXPECT_FALSE(part->IsFromBitmap());
}

TEST(PartDescriptions, APartMadeFromAnUnnamedBitmapIsNamedByTheBitmapAndShared)
{
    const RCPtr<Testing::PixelBitmap> made(new Testing::PixelBitmap(WideString(), 6, 5));
    const ConstRCPtr<LVisualPartDescriptor> part = LVisualPartDescriptor::CreateFromBitmap(made, 0, 1, ImageRef());
    ASSERT_TRUE(part->IsFromBitmap());
    EXPECT_EQ(part->GetWidth(), 6);
    EXPECT_EQ(part->GetHeight(), 5);
    // With no file name the address stands in as the identity. It is taken through IPartBitmap
    // because a base subobject may lie at another address than the whole object.
    const WideString address = WideString::Format(u"%I64X", static_cast<long long>(reinterpret_cast<std::intptr_t>(
                                                                 static_cast<const IPartBitmap*>(made.Get()))));
    EXPECT_EQ(Text(part->ToString()), Text(address + WideString(u":6:5:0::1::0:0:0:0")));
    EXPECT_EQ(LVisualPartDescriptor::CreateFromBitmap(made, 0, 1, ImageRef()).Get(), part.Get());
    // The first bitmap is still held here, so the second cannot be given its address; equal size
    // alone does not make two unnamed bitmaps one part.
    const RCPtr<Testing::PixelBitmap> other(new Testing::PixelBitmap(WideString(), 6, 5));
    EXPECT_NE(LVisualPartDescriptor::CreateFromBitmap(other, 0, 1, ImageRef()).Get(), part.Get());
}

TEST(PartDescriptions, TheVisualPartIsCachedWhileHeldAndLetGoWithItsLastHolder)
{
    Testing::PartBitmapServiceDouble service;
    service.Add(u"a.png", Testing::PixelBitmap::Numbered(u"a.png", 10, 10));
    const ConstRCPtr<LVisualPartDescriptor> description = Anonymous(Image(u"a.png"));
    {
        const ConstRCPtr<LVisualPart> part = description->GetVisualPart();
        EXPECT_EQ(description->GetVisualPart().Get(), part.Get());
        EXPECT_EQ(service.mLoads, 1) << "the image rectangle is loaded once";
    }
    // The two references left are the local one and the registry's; a part still alive would add
    // its own.
    EXPECT_EQ(description->GetRefCount(), 2) << "the part let go of its description";
    // A new part is built here, but from the rectangle the description already holds, so the load
    // count stays at 1.
    const ConstRCPtr<LVisualPart> again = description->GetVisualPart();
    EXPECT_EQ(service.mLoads, 1) << "the description keeps the loaded rectangle";
}
} // namespace
} // namespace QV
