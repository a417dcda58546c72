/*
 * Pins down the value semantics of docked parts and non-client lists: equal values resolve to one
 * registered object, so most checks compare raw pointers rather than contents. Each test builds
 * its parts through the two helpers below and then drives the factories, the ordering predicates
 * or the rename and find functions. The exact registry counts expected here hold only while
 * nothing from an earlier test is still registered.
 */
#include "Device/ZEDidivuriv/ControlBase/DockedPart.h"
#include "Device/ZEDidivuriv/ControlBase/SkinTestSupport.h"

#include <gtest/gtest.h>

namespace QV
{
namespace
{
using Testing::Text;
using Parts = std::vector<ConstRCPtr<LDockedPart>>;

ConstRCPtr<LVisualPartDescriptor> Part(const char16_t* file)
{
    // The file name doubles as the part's name, which is why the docked-part texts expected below
    // begin with it, as in "cap:1:0:0:0:0".
    return LVisualPartDescriptor::CreateNamedFromImage(WideString(file), ImageRef{WideString(file), 0, 0, 4, 4}, 0,
                                                       nullptr, 1, ImageRef());
}

DockedPartPlacement DockedPlacement(LONG flags, LONG left = 0)
{
    // Fields not set here keep their defaults of 0 and false, so a flag can be set while its
    // offset stays 0.
    DockedPartPlacement placement;
    placement.edgeFlags = flags;
    placement.left = left;
    return placement;
}

TEST(DockedParts, PlacementTextGivesAllOffsetsAndTheSizesThatAreSet)
{
    // Flags 3 is EdgeLeft (1) plus EdgeTop (2). The text still carries all four offsets.
    DockedPartPlacement placement = DockedPlacement(3);
    placement.hasWidth = true;
    placement.width = 12;
    EXPECT_EQ(Text(placement.ToString()), u"3:0:0:0:0:W12");
    placement.hasHeight = true;
    // A placement takes a negative height as it is, and the bottom offset of 7 is printed although
    // bit 8, EdgeBottom, is not in the flags.
    placement.height = -2;
    placement.bottom = 7;
    EXPECT_EQ(Text(placement.ToString()), u"3:0:0:0:7:W12:H-2");
}

TEST(DockedParts, TheSameValuesGiveOneObjectAndASizeCountsOnlyWithItsFlag)
{
    const ConstRCPtr<LVisualPartDescriptor> part = Part(u"cap");
    DockedPartPlacement a = DockedPlacement(1);
    DockedPartPlacement b = DockedPlacement(1);
    a.width = 5;
    b.width = 9;
    // The widths are 5 and 9 here, but neither has its flag, so both calls must reach the same
    // registered object.
    const ConstRCPtr<LDockedPart> first = LDockedPart::Create(part, a);
    EXPECT_EQ(LDockedPart::Create(part, b).Get(), first.Get()) << "no width flag: the width is ignored";
    b.hasWidth = true;
    const ConstRCPtr<LDockedPart> sized = LDockedPart::Create(part, b);
    EXPECT_NE(sized.Get(), first.Get());
    EXPECT_EQ(Text(sized->ToString()), u"cap:1:0:0:0:0:W9");
    // The two entries are the part without a width and the one with W9.
    EXPECT_EQ(LDockedPart::GetRegistry().GetCount(), 2u);
}

TEST(NonClientLists, TheListOrderIsTheDockedPartOrderWhateverTheOrderGiven)
{
    const ConstRCPtr<LVisualPartDescriptor> part = Part(u"edge");
    const ConstRCPtr<LDockedPart> a = LDockedPart::Create(part, DockedPlacement(1));
    const ConstRCPtr<LDockedPart> b = LDockedPart::Create(part, DockedPlacement(2));
    // Built directly, because the create functions may hand back an existing list; this way two
    // lists of the same parts but different names exist side by side.
    const RCPtr<LNonClientList> ba(new LNonClientList(u"x", {b, nullptr, a}));
    const RCPtr<LNonClientList> ab(new LNonClientList(u"y", {a, b}));
    ASSERT_EQ(ba->GetDockedParts().GetCount(), 2u) << "null entries are left out";
    EXPECT_EQ(ba->GetDockedParts().GetData()[0].Get(), a.Get());
    EXPECT_EQ(ba->GetDockedParts().GetData()[1].Get(), b.Get());
    EXPECT_EQ(Text(ba->ToString()), Text(ab->ToString()));
    EXPECT_EQ(Text(ab->ToString()), u"edge:1:0:0:0:0edge:2:0:0:0:0");
    // IsEqual compares position by position, so it holds only because both lists were brought into
    // the same order.
    EXPECT_TRUE(ab->IsEqual(ba.Get()));
    EXPECT_FALSE(ab->Equals(ba.Get())) << "the names differ";
}

TEST(NonClientLists, CreateRefusesAndReusesByTheRules)
{
    const ConstRCPtr<LVisualPartDescriptor> part = Part(u"edge");
    const Parts one{LDockedPart::Create(part, DockedPlacement(1))};
    const Parts other{LDockedPart::Create(part, DockedPlacement(4))};
    const ConstRCPtr<LNonClientList> frame = CreateNonClientList(u"frame", one);
    ASSERT_TRUE(frame);

    // The cases run against a registry that already holds "frame" with the first part. A null
    // parts pointer stands for no docked parts.
    const struct
    {
        const char16_t* name;
        const Parts* parts;
        const LNonClientList* expected;
    } cases[] = {
        {u"*frame", &one, nullptr},
        {u"", &one, nullptr},
        {u"", nullptr, LNonClientList::GetEmpty().Get()},
        {u"frame", &one, frame.Get()},
        {u"frame", &other, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CreateNonClientList(c.name, c.parts != nullptr ? *c.parts : Parts()).Get(), c.expected)
            << Testing::NarrowText(c.name);
    // Neither a refusal nor a reuse adds an entry, and the empty list is not registered.
    EXPECT_EQ(LNonClientList::GetRegistry().GetCount(), 1u);
}

TEST(NonClientLists, AnInternedListIsNamedByItsPartsAndTakenOverByANamedCreate)
{
    const ConstRCPtr<LVisualPartDescriptor> part = Part(u"edge");
    const Parts parts{LDockedPart::Create(part, DockedPlacement(1))};
    const ConstRCPtr<LNonClientList> interned = InternNonClientList(parts);
    EXPECT_EQ(InternNonClientList(parts).Get(), interned.Get());
    EXPECT_EQ(Text(interned->GetName()), u"*edge:1:0:0:0:0");

    std::vector<WideString> names;
    // The generated name starts with "*" and is left out unless asked for; the result is the
    // number of names.
    EXPECT_EQ(GetNonClientListNames(names, false), 0);
    EXPECT_EQ(GetNonClientListNames(names, true), 1);

    // The named create renames the interned object in place, so everyone who already holds it sees
    // the new name.
    EXPECT_EQ(CreateNonClientList(u"frame", parts).Get(), interned.Get());
    EXPECT_EQ(Text(interned->GetName()), u"frame");
    EXPECT_EQ(LNonClientList::GetRegistry().GetCount(), 1u);
}

TEST(NonClientLists, RenameRefusesReservedEmptyAndUsedNamesAndUnknownLists)
{
    Testing::SkinRecordSourceDouble source;
    // This name belongs to no registered list, yet a rename to it is refused because the source
    // lists it.
    source.mNames = {u"fromFile"};
    const ConstRCPtr<LVisualPartDescriptor> part = Part(u"edge");
    const ConstRCPtr<LNonClientList> frame =
        CreateNonClientList(u"frame", {LDockedPart::Create(part, DockedPlacement(1))});
    const ConstRCPtr<LNonClientList> bar =
        CreateNonClientList(u"bar", {LDockedPart::Create(part, DockedPlacement(2))});
    // The successful rename has to come last, since afterwards no list is called "frame". It also
    // shows that used names are compared by case: "Bar" is accepted beside "bar".
    const struct
    {
        const char16_t* from;
        const char16_t* to;
        LONG result;
    } cases[] = {
        {u"frame", u"*x", E_INVALIDARG}, {u"frame", u"", E_INVALIDARG},   {u"frame", u"bar", E_INVALIDARG},
        {u"frame", u"fromFile", E_INVALIDARG}, {u"nothing", u"new", E_FAIL}, {u"frame", u"Bar", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RenameNonClientList(c.from, c.to), c.result) << Testing::NarrowText(c.from) << " -> " << Testing::NarrowText(c.to);
    EXPECT_EQ(Text(frame->GetName()), u"Bar");
}

TEST(NonClientLists, FewerPartsOrderFirstAndEqualPartsOrderByNameIgnoringCase)
{
    const ConstRCPtr<LVisualPartDescriptor> part = Part(u"edge");
    const ConstRCPtr<LDockedPart> a = LDockedPart::Create(part, DockedPlacement(1));
    const ConstRCPtr<LDockedPart> b = LDockedPart::Create(part, DockedPlacement(2));
    // Both the part and the name of this list would order it after the pair, so only the smaller
    // count can put it first.
    const RCPtr<LNonClientList> single(new LNonClientList(u"z", {b}));
    const RCPtr<LNonClientList> pair(new LNonClientList(u"a", {a, b}));
    EXPECT_TRUE(single->IsLess(pair.Get()));
    EXPECT_FALSE(pair->IsLess(single.Get()));
    const RCPtr<LNonClientList> lower(new LNonClientList(u"alpha", {a}));
    const RCPtr<LNonClientList> upper(new LNonClientList(u"BETA", {a}));
    // Differs from the first name by case alone, so neither orders before the other and Equals
    // holds.
    const RCPtr<LNonClientList> same(new LNonClientList(u"ALPHA", {a}));
    EXPECT_TRUE(lower->IsLess(upper.Get()));
    EXPECT_FALSE(upper->IsLess(lower.Get()));
    EXPECT_FALSE(lower->IsLess(same.Get()));
    EXPECT_TRUE(lower->Equals(same.Get()));
}

TEST(NonClientLists, FindLoadsAMissingListFromTheSourceOnlyWhenAsked)
{
    // The double has no such list to give, so both calls answer null; its record of requests shows
    // that only the second one reached it.
    Testing::SkinRecordSourceDouble source;
    EXPECT_FALSE(FindNonClientList(u"frame", false));
    EXPECT_TRUE(source.mAsked.empty());
    EXPECT_FALSE(FindNonClientList(u"frame", true));
    EXPECT_EQ(source.mAsked.size(), 1u);
}
} // namespace
} // namespace QV
