/*
 * Exercises the colorizer rules by two routes: the factories, which share objects through the
 * process-wide registry, and bare construction through Make, which leaves the registry alone and
 * so allows equal or incomparable objects side by side. Tests that use the factories hold the
 * results they need in local references, since an entry goes with its last outside reference.
 * TearDown then checks that the registry is empty again, which also keeps one test's colorizers
 * from being shared with the next.
 */
#include "Device/ZEDidivuriv/ControlBase/Colorizer.h"

#include <gtest/gtest.h>

namespace QV
{
namespace
{
// Red packs to 0xffff0000 and Blue to 0xff0000ff, the numbers that the expected names and orders
// below are built from.
const LColor Red(1, 0, 0, 1);
const LColor Blue(0, 0, 1, 1);
const LColor None;

// The registry is process-wide: every test must have released what it made.
class Colorizers : public ::testing::Test
{
protected:
    void TearDown() override { EXPECT_EQ(LColorizer::GetRegistry().GetCount(), 0u) << "a colorizer outlived its test"; }

    static ConstRCPtr<LColorizer> Solid(const LColor& color)
    {
        return LColorizer::CreateAnonymous(LColorizer::Solid, color, None, 0, 0, 0, 0);
    }
    static ConstRCPtr<LColorizer> NamedSolid(const WideString& name, const LColor& color)
    {
        return LColorizer::Create(name, LColorizer::Solid, color, None, 0, 0, 0, 0);
    }
    // Unregistered, as the constructor makes them.
    template <class... Arguments> static ConstRCPtr<LColorizer> Make(Arguments... arguments)
    {
        // TearDown's count does not see these objects, so they serve the tests that only compare
        // values, names and texts.
        return ConstRCPtr<LColorizer>(new LColorizer(arguments...));
    }
    // Copied into a standard string, so that the expectations compare characters and not pointers.
    static std::u16string Text(const WideString& text) { return text.GetBuffer(); }
};

// An anonymous request that keeps some colorizers out takes another of equal values, or a new one
// of its own named by its identity.
TEST_F(Colorizers, AnAnonymousRequestTakesNoColorizerItKeepsOut)
{
    const ConstRCPtr<LColorizer> kept = NamedSolid(u"Kept.Red", Red);
    const ConstRCPtr<LColorizer> other = NamedSolid(u"Other.Red", Red);
    ASSERT_TRUE(kept && other);
    // The unnamed candidate sorts ahead of both names, so the bisection ends at index 0, where
    // Kept.Red stands before Other.Red.
    EXPECT_EQ(Solid(Red).Get(), kept.Get()) << "the first of equal values, whatever its name";
    SkinRecordSet keepOut;
    keepOut.colorizers.insert(kept.Get());
    // The entry at index 0 is now refused, and the search goes on through the value-hash
    // candidates to Other.Red at index 1.
    EXPECT_EQ(LColorizer::CreateAnonymous(LColorizer::Solid, Red, None, 0, 0, 0, 0, &keepOut).Get(), other.Get());
    keepOut.colorizers.insert(other.Get());
    // With both reds refused, a third one of equal values is registered under its identity name.
    const ConstRCPtr<LColorizer> own = LColorizer::CreateAnonymous(LColorizer::Solid, Red, None, 0, 0, 0, 0, &keepOut);
    ASSERT_TRUE(own);
    EXPECT_NE(own.Get(), kept.Get());
    EXPECT_NE(own.Get(), other.Get());
    EXPECT_EQ(own->GetName(), WideString(u"*0:0xffff0000"));
    // The new one is not in the set, so asking again shares it and makes no fourth red.
    EXPECT_EQ(LColorizer::CreateAnonymous(LColorizer::Solid, Red, None, 0, 0, 0, 0, &keepOut).Get(), own.Get());
}

TEST_F(Colorizers, IdentityTextsNameTypeColoursAndGeometry)
{
    const ConstRCPtr<LColorizer> solid = Make(u"x", LColorizer::Solid, Red, None, 0, 0, 0, 0);
    EXPECT_EQ(Text(solid->ToString()), u"0:0xffff0000");
    const ConstRCPtr<LColorizer> linear = Make(u"x", LColorizer::LinearGradient, Red, Blue, 0, 0, 1, 1);
    EXPECT_EQ(Text(linear->ToString()), u"1:0xffff0000:0xff0000ff:0.000000:0.000000:1.000000:1.000000");
    // Fractions show the fixed six decimals: 0.25 becomes 0.250000.
    const ConstRCPtr<LColorizer> radial = Make(u"x", LColorizer::RadialGradient, Red, Blue, 0.5f, 0.25f, 1, 0);
    EXPECT_EQ(Text(radial->ToString()), u"2:0xffff0000:0xff0000ff:0.500000:0.250000:1.000000:0.000000");
}

TEST_F(Colorizers, AnAnonymousColorizerIsNamedByItsIdentityAndShared)
{
    ConstRCPtr<LColorizer> red = Solid(Red);
    EXPECT_EQ(Text(red->GetName()), u"*0:0xffff0000");
    // The candidate of this second request is dropped and the temporary reference ends with the
    // statement, so the count stays at 1.
    EXPECT_EQ(Solid(Red).Get(), red.Get());
    EXPECT_EQ(LColorizer::GetRegistry().GetCount(), 1u);
}

TEST_F(Colorizers, ASolidColorizerDropsItsEndColourAndGeometry)
{
    // Blue and the coordinates 1 to 4 are given only to show that the constructor discards them
    // for a solid colour.
    const ConstRCPtr<LColorizer> given = Make(u"a", LColorizer::Solid, Red, Blue, 1, 2, 3, 4);
    const ConstRCPtr<LColorizer> plain = Make(u"b", LColorizer::Solid, Red, None, 0, 0, 0, 0);
    EXPECT_EQ(given->GetEndColor(), None);
    EXPECT_EQ(given->GetEndX(), 0.0f);
    EXPECT_TRUE(given->HasEqualValues(plain.Get()));
    EXPECT_FALSE(given->IsSame(plain.Get())) << "the names differ";
}

TEST_F(Colorizers, ANamedCreateTakesOverAnAnonymousOneOfEqualValues)
{
    ConstRCPtr<LColorizer> anonymous = Solid(Red);
    ConstRCPtr<LColorizer> named = NamedSolid(u"alarm", Red);
    // Create renames the registered object instead of adding one, so both variables point to it.
    EXPECT_EQ(named.Get(), anonymous.Get());
    EXPECT_EQ(Text(anonymous->GetName()), u"alarm");
    EXPECT_EQ(LColorizer::GetRegistry().GetCount(), 1u);
    EXPECT_EQ(NamedSolid(u"alarm", Red).Get(), named.Get()) << "the same name and values again";
    EXPECT_EQ(Solid(Red).Get(), named.Get()) << "an anonymous create finds it under its new name";
}

TEST_F(Colorizers, NamedCreationRefusesReservedNamesAndOtherValuesUnderATakenName)
{
    EXPECT_FALSE(NamedSolid(u"", Red));
    EXPECT_FALSE(NamedSolid(u"*mine", Red));
    ConstRCPtr<LColorizer> alarm = NamedSolid(u"alarm", Red);
    EXPECT_FALSE(NamedSolid(u"alarm", Blue));
    // Any colorizer made here is held by a temporary alone, so it leaves the registry at the end
    // of the statement, before TearDown counts.
    EXPECT_FALSE(NamedSolid(u"Alarm", Blue).Get() == alarm.Get()) << "names match case-sensitively";
}

TEST_F(Colorizers, TwoNamesForEqualValuesAreTwoColorizersInNameOrder)
{
    // The later name is made first, so that creation order and name order disagree.
    ConstRCPtr<LColorizer> b = NamedSolid(u"b", Red);
    ConstRCPtr<LColorizer> a = NamedSolid(u"a", Red);
    ASSERT_NE(a.Get(), b.Get());
    const auto& registry = LColorizer::GetRegistry();
    ASSERT_EQ(registry.GetCount(), 2u);
    EXPECT_EQ(registry[0].Get(), a.Get());
    EXPECT_EQ(registry[1].Get(), b.Get());
}

TEST_F(Colorizers, TheRegistryIsSortedByTypeThenPackedColour)
{
    // The three are made in the reverse of the expected order. Type 1 puts the gradient last
    // although its first colour is the same as the solid red's.
    ConstRCPtr<LColorizer> linear = LColorizer::CreateAnonymous(LColorizer::LinearGradient, Red, Blue, 0, 0, 1, 1);
    ConstRCPtr<LColorizer> red = Solid(Red);
    ConstRCPtr<LColorizer> blue = Solid(Blue);
    const auto& registry = LColorizer::GetRegistry();
    ASSERT_EQ(registry.GetCount(), 3u);
    EXPECT_EQ(registry[0].Get(), blue.Get()) << "0xff0000ff before 0xffff0000";
    EXPECT_EQ(registry[1].Get(), red.Get());
    EXPECT_EQ(registry[2].Get(), linear.Get());
}

TEST_F(Colorizers, ColoursThatPackAlikeAreNeitherLessNorEqual)
{
    const LColor nearlyRed(0.999f, 0, 0, 1);
    // The rest of the test depends on this: 0.999 of 255 is 254.745, which has to pack as 255.
    ASSERT_EQ(nearlyRed.ToPacked(), Red.ToPacked());
    const ConstRCPtr<LColorizer> a = Make(u"a", LColorizer::Solid, Red, None, 0, 0, 0, 0);
    const ConstRCPtr<LColorizer> b = Make(u"b", LColorizer::Solid, nearlyRed, None, 0, 0, 0, 0);
    EXPECT_FALSE(a->IsLess(b.Get()));
    EXPECT_FALSE(b->IsLess(a.Get()));
    EXPECT_FALSE(a->HasEqualValues(b.Get()));
}

TEST_F(Colorizers, TheRegistryFindsTheEqualOnePastAnIncomparableNeighbour)
{
    // Registered red, then nearly red: the second lands before the first, so a bisection for red
    // stops beside nearly red, which is neither less nor equal.
    ConstRCPtr<LColorizer> red = Solid(Red);
    ConstRCPtr<LColorizer> nearlyRed = Solid(LColor(0.999f, 0, 0, 1));
    ASSERT_EQ(LColorizer::GetRegistry()[0].Get(), nearlyRed.Get());

    // The bisection for an unnamed red tries index 1, then index 0, and ends at 0 beside nearly
    // red. Red itself, at index 1, is then reached through the value-hash candidates.
    EXPECT_EQ(Solid(Red).Get(), red.Get());
    // The name alarm sorts after the anonymous one, so this bisection ends at 2 and finds red as
    // the neighbour before it. Red is renamed and nothing is added.
    EXPECT_EQ(NamedSolid(u"alarm", Red).Get(), red.Get());
    EXPECT_EQ(LColorizer::GetRegistry().GetCount(), 2u) << "no second red";
}

TEST_F(Colorizers, GradientsCompareEndColourAndGeometryToo)
{
    // All three share one name, so that only values can decide. Against a, b differs in the last
    // coordinate alone and c in the end colour alone.
    const ConstRCPtr<LColorizer> a = Make(u"a", LColorizer::LinearGradient, Red, Blue, 0, 0, 1, 1);
    const ConstRCPtr<LColorizer> b = Make(u"a", LColorizer::LinearGradient, Red, Blue, 0, 0, 1, 0.5f);
    const ConstRCPtr<LColorizer> c = Make(u"a", LColorizer::LinearGradient, Red, Red, 0, 0, 1, 1);
    EXPECT_FALSE(a->HasEqualValues(b.Get()));
    EXPECT_TRUE(b->IsLess(a.Get()));
    EXPECT_FALSE(a->IsLess(b.Get()));
    EXPECT_TRUE(a->IsLess(c.Get())) << "the end colour before the geometry";
    EXPECT_FALSE(a->IsLess(nullptr));
    EXPECT_FALSE(a->HasEqualValues(nullptr));
}

TEST_F(Colorizers, TheLastOutsideReferenceTakesAColorizerOutOfTheRegistry)
{
    ConstRCPtr<LColorizer> red = Solid(Red);
    ConstRCPtr<LColorizer> again = Solid(Red);
    // The other variable still refers to the shared object. The registry's own reference does not
    // count as an outside one, so the next release empties the registry.
    red = nullptr;
    EXPECT_EQ(LColorizer::GetRegistry().GetCount(), 1u);
    again = nullptr;
    EXPECT_EQ(LColorizer::GetRegistry().GetCount(), 0u);
}
} // namespace
} // namespace QV
