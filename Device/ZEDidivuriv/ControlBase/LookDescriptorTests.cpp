/*
 * Checks the values that looks are made of and the rules of their registry. The first tests cover
 * the text form, order and equality of fonts and label placements, since a look's own text and
 * order are built from those of its members. The fixture tests then create, share, take over and
 * rename looks, and end with look-list entries. The registry and the pending entry belong to the
 * whole process, so a test that leaves either changed can affect the ones after it.
 */
#include "Device/ZEDidivuriv/ControlBase/FontDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/LookTextDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/SkinTestSupport.h"

#include <gtest/gtest.h>

namespace QV
{
namespace
{
using Testing::Text;

TEST(FontDescriptors, DefaultsTextAndCloning)
{
    const RCPtr<LFontDescriptor> font = LFontDescriptor::CreateDefault();
    // The fields are family, style, size, the relative flag, a second text, then the horizontal
    // and vertical overflow. A default font has two empty texts, size and flag 0, and -1 for the
    // rest.
    EXPECT_EQ(Text(font->ToString()), u":-1:0:0::-1:-1");
    font->family = u"Nunito";
    font->size = 9.5f;
    font->sizeIsRelative = true;
    font->xOverflow = LFontDescriptor::OverflowWrap;
    const RCPtr<LFontDescriptor> copy = font->Clone();
    EXPECT_EQ(Text(copy->ToString()), u"Nunito:-1:9.5:1::2:-1");
    copy->family = u"Other";
    EXPECT_EQ(Text(font->family), u"Nunito") << "a clone has its own texts";
}

TEST(FontDescriptors, TheRelativeFlagCountsOnlyForASizeOtherThanZero)
{
    const RCPtr<LFontDescriptor> a = LFontDescriptor::CreateDefault();
    const RCPtr<LFontDescriptor> b = LFontDescriptor::CreateDefault();
    // With both sizes 0 the flag is ignored by equality and by the order in both directions. Once
    // the sizes are 2 it counts, and the font without it comes first.
    b->sizeIsRelative = true;
    EXPECT_TRUE(a->IsEqual(b.Get()));
    EXPECT_FALSE(a->IsLess(b.Get()));
    EXPECT_FALSE(b->IsLess(a.Get()));
    a->size = b->size = 2;
    EXPECT_FALSE(a->IsEqual(b.Get()));
    EXPECT_TRUE(a->IsLess(b.Get()));
    EXPECT_FALSE(a->IsEqual(nullptr));
}

TEST(FontDescriptors, OrderGoesFamilyStyleSizeFlagSecondTextThenOverflows)
{
    // Each font starts from the defaults and gets only the four keys being compared.
    const auto make = [](const char16_t* family, LONG style, float size, LONG y) {
        RCPtr<LFontDescriptor> font = LFontDescriptor::CreateDefault();
        font->family = family;
        font->style = style;
        font->size = size;
        font->yOverflow = y;
        return font;
    };
    // In the first three checks the left font is smaller in one key and larger in the keys after
    // it, so they pass only if the earlier key decides. The last check makes sure that equal fonts
    // are not less than each other.
    EXPECT_TRUE(make(u"A", 9, 9, 9)->IsLess(make(u"B", 0, 0, 0).Get()));
    EXPECT_TRUE(make(u"A", 1, 9, 9)->IsLess(make(u"A", 2, 0, 0).Get()));
    EXPECT_TRUE(make(u"A", 1, 1, 9)->IsLess(make(u"A", 1, 2, 0).Get()));
    EXPECT_TRUE(make(u"A", 1, 1, 0)->IsLess(make(u"A", 1, 1, 1).Get()));
    EXPECT_FALSE(make(u"A", 1, 1, 1)->IsLess(make(u"A", 1, 1, 1).Get()));
}

TEST(LookTextDescriptors, TextIsThePlacementInBase64ThePartNameAndAFontThatIsNotDefault)
{
    LookTextPlacement placement;
    placement.leftAbsolute = 1;
    const ConstRCPtr<LLookTextDescriptor> plain(new LLookTextDescriptor(placement, nullptr, nullptr));
    // Without a part the name after the colon is empty, and without a font nothing follows it.
    EXPECT_EQ(Text(plain->ToString()), u"AAAAAAEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==:");

    const ConstRCPtr<LVisualPartDescriptor> ink = LVisualPartDescriptor::CreateNamedFromColorizer(
        u"ink", LColorizer::CreateAnonymous(0, LColor(0, 0, 0, 1), LColor(), 0, 0, 0, 0), {1, 1}, 0, 1, ImageRef());
    RCPtr<LFontDescriptor> font = LFontDescriptor::CreateDefault();
    // A style of 1 is enough to make the font differ from the default, so its text is added after
    // the part's name.
    font->style = 1;
    const ConstRCPtr<LLookTextDescriptor> styled(new LLookTextDescriptor(placement, ink, font));
    EXPECT_EQ(Text(styled->ToString()),
              u"AAAAAAEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==:ink::1:0:0::-1:-1");
    EXPECT_NE(styled->GetFont().Get(), font.Get()) << "the font is cloned";
}

TEST(LookTextDescriptors, EqualityNeedsTheSamePartNameIgnoringCaseAndAnEqualFont)
{
    const ConstRCPtr<LColorizer> black = LColorizer::CreateAnonymous(0, LColor(0, 0, 0, 1), LColor(), 0, 0, 0, 0);
    const ConstRCPtr<LVisualPartDescriptor> ink =
        LVisualPartDescriptor::CreateNamedFromColorizer(u"ink", black, {1, 1}, 0, 1, ImageRef());
    const ConstRCPtr<LVisualPartDescriptor> inkCopy =
        LVisualPartDescriptor::CreateNamedFromColorizer(u"INK", black, {1, 1}, 0, 1, ImageRef());
    // Makes sure that ink and INK are two objects. Otherwise the equality of a and b below could
    // come from the shared pointer and would say nothing about the names.
    ASSERT_NE(inkCopy.Get(), ink.Get());
    LookTextPlacement centred;
    centred.horizontalAlignment = 0.5f;
    const ConstRCPtr<LLookTextDescriptor> a(new LLookTextDescriptor(centred, ink, nullptr));
    const ConstRCPtr<LLookTextDescriptor> b(new LLookTextDescriptor(centred, inkCopy, nullptr));
    const ConstRCPtr<LLookTextDescriptor> left(new LLookTextDescriptor(LookTextPlacement(), ink, nullptr));
    const ConstRCPtr<LLookTextDescriptor> none(new LLookTextDescriptor(centred, nullptr, nullptr));
    EXPECT_TRUE(a->HasEqualValues(b.Get()));
    EXPECT_FALSE(a->HasEqualValues(left.Get()));
    EXPECT_TRUE(left->IsLess(a.Get())) << "alignment 0 before 0.5";
    EXPECT_TRUE(none->IsLess(a.Get())) << "no part before a part";
    EXPECT_FALSE(a->HasEqualValues(none.Get()));
}

class LookDescriptions : public ::testing::Test
{
protected:
    // Insets the client area by the same amount on the four sides. The right and bottom offsets
    // are negative because they count back from the far edges, so ClientArea(1) has offsets 1, 1,
    // -1, -1.
    ConstRCPtr<LDockedPart> ClientArea(LONG inset)
    {
        DockedPartPlacement placement;
        placement.left = placement.top = inset;
        placement.right = placement.bottom = -inset;
        return LDockedPart::Create(part, placement);
    }

    // Created anew for each test, because gtest builds a fixture object per test. Its name, face,
    // begins the looks' texts.
    ConstRCPtr<LVisualPartDescriptor> part = LVisualPartDescriptor::CreateNamedFromImage(
        u"face", ImageRef{u"face.png", 0, 0, 8, 8}, 0, nullptr, 1, ImageRef());
};

TEST_F(LookDescriptions, IdentityTextIsTheClientAreaTheListNameAndThePlacement)
{
    const ConstRCPtr<LNonClientList> frame = CreateNonClientList(u"frame", {ClientArea(2)});
    const ConstRCPtr<LLookDescriptorBase> look = CreateLookDescriptorBase(ClientArea(1), frame, nullptr);
    EXPECT_EQ(Text(look->ToString()), u"face:0:1:1:-1:-1:frame");
    // An anonymous look is named by a star and its own text, so the name shows its values.
    EXPECT_EQ(Text(look->GetName()), u"*face:0:1:1:-1:-1:frame");
}

TEST_F(LookDescriptions, AnonymousLooksAreSharedAndANamedCreateTakesThemOver)
{
    const ConstRCPtr<LLookDescriptorBase> anonymous = CreateLookDescriptorBase(ClientArea(1), nullptr, nullptr);
    // The second request names the same values and must return the first object, not another one
    // like it.
    EXPECT_EQ(CreateLookDescriptorBase(ClientArea(1), nullptr, nullptr).Get(), anonymous.Get());
    const ConstRCPtr<LLookDescriptorBase> named = CreateNamedLookDescriptorBase(u"Button", ClientArea(1), nullptr, nullptr);
    EXPECT_EQ(named.Get(), anonymous.Get());
    EXPECT_EQ(Text(named->GetName()), u"Button");
    // A count of 1 shows that the named creation renamed the entry and added none. It also needs
    // the looks of earlier tests to have left the registry by now.
    EXPECT_EQ(LLookDescriptorBase::GetRegistry().GetCount(), 1u);
}

TEST_F(LookDescriptions, NamedCreationRefusals)
{
    const ConstRCPtr<LLookDescriptorBase> button =
        CreateNamedLookDescriptorBase(u"Button", ClientArea(1), nullptr, nullptr);
    // The checks below need Button to be registered, so the test stops here if it is not.
    ASSERT_TRUE(button);
    EXPECT_FALSE(CreateNamedLookDescriptorBase(u"Button", ClientArea(2), nullptr, nullptr)) << "other values";
    // The values equal those of Button, so only the star at the start of the name can cause the
    // refusal.
    EXPECT_FALSE(CreateNamedLookDescriptorBase(u"*Button", ClientArea(1), nullptr, nullptr));
    EXPECT_FALSE(CreateNamedLookDescriptorBase(u"", ClientArea(1), nullptr, nullptr));
    EXPECT_FALSE(CreateNamedLookDescriptorBase(u"Empty", nullptr, nullptr, nullptr));
    EXPECT_FALSE(CreateLookDescriptorBase(nullptr, nullptr, nullptr));
    // Asking again with the same name and values is no error and returns the registered object.
    EXPECT_EQ(CreateNamedLookDescriptorBase(u"Button", ClientArea(1), nullptr, nullptr).Get(), button.Get());
}

TEST_F(LookDescriptions, RenameRules)
{
    const ConstRCPtr<LLookDescriptorBase> button =
        CreateNamedLookDescriptorBase(u"Button", ClientArea(1), nullptr, nullptr);
    const ConstRCPtr<LLookDescriptorBase> panel = CreateNamedLookDescriptorBase(u"Panel", ClientArea(2), nullptr, nullptr);
    // The cases run in order on the same two looks. The only successful rename comes last, because
    // after it there is no Button left for the others to start from.
    const struct
    {
        const char16_t* from;
        const char16_t* to;
        HRESULT result;
    } cases[] = {
        {u"Button", u"Panel", E_INVALIDARG}, {u"Button", u"*B", E_INVALIDARG}, {u"Button", u"", E_INVALIDARG},
        {u"Missing", u"New", E_FAIL},        {u"Button", u"panel", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RenameLookDescriptorBase(c.from, c.to), c.result) << Testing::NarrowText(c.from) << " -> " << Testing::NarrowText(c.to);
    // The handle taken before the rename shows the new name, so the look was changed in place. It
    // now differs from Panel only by case, and both are listed.
    EXPECT_EQ(Text(button->GetName()), u"panel");
    std::vector<WideString> names;
    ASSERT_EQ(GetLookNames(names, false), 2);
    EXPECT_EQ(Text(names[0]), u"Panel");
    EXPECT_EQ(Text(names[1]), u"panel");
}

TEST_F(LookDescriptions, ALookListEntryIsRefusedWithoutABaseAndWhileAnEntryIsPending)
{
    const ConstRCPtr<LLookDescriptorBase> base = CreateLookDescriptorBase(ClientArea(1), nullptr, nullptr);
    EXPECT_FALSE(LLookDescriptor::CreateForLook(nullptr));
    const RCPtr<LLookDescriptor> entry = LLookDescriptor::CreateForLook(base);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->GetBaseLook().Get(), base.Get());
    // The three overrides start as null, so the entry takes its members from the base look.
    EXPECT_FALSE(entry->clientPart || entry->nonClientList || entry->textPlacement);
    EXPECT_EQ(Text(entry->ToString()), Text(base->ToString()));
    // While this entry is pending, even a valid base look is refused.
    SetPendingLookDescriptor(entry);
    EXPECT_FALSE(LLookDescriptor::CreateForLook(base));
    // Clears the slot again, both for the check below and because it would otherwise stay set for
    // later tests.
    SetPendingLookDescriptor(nullptr);
    EXPECT_TRUE(LLookDescriptor::CreateForLook(base));
}
} // namespace
} // namespace QV
