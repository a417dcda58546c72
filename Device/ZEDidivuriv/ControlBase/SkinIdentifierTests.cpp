/*
 * Pins how skin and control identifiers are interned: equal names must give the same object,
 * compared by address, and names that differ in letter case must not. The tests read the
 * process-wide registries by count and position, so they need them empty at the start. Each holds
 * its identifiers in local pointers, whose release empties the registries again.
 */
#include "Device/ZEDidivuriv/ControlBase/SkinIdentifier.h"
#include "Device/ZEDidivuriv/ControlBase/SkinTestSupport.h"

#include <gtest/gtest.h>

namespace QV
{
namespace
{
using Testing::Text;

TEST(SkinIdentifiers, OnePairIsOneObjectWithItsText)
{
    const ConstRCPtr<LSkinIdentifier> a = LSkinIdentifier::Get(u"Framework.Button", u"Default");
    const ConstRCPtr<LSkinIdentifier> b = LSkinIdentifier::Get(u"Framework.Button", u"Default");
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(Text(a->ToString()), u"Framework.Button:Default");
    EXPECT_EQ(Text(LSkinIdentifier::Get(u"", u"Default")->ToString()), u"-App-:Default");
    // The pointer a is still held, so its address cannot be reused and unequal addresses do mean
    // two objects.
    EXPECT_NE(LSkinIdentifier::Get(u"framework.button", u"Default").Get(), a.Get()) << "case makes another";
    EXPECT_NE(LSkinIdentifier::Get(u"Framework.Button", u"default").Get(), a.Get());
}

TEST(SkinIdentifiers, RegistryIsSortedByTextAndUnique)
{
    // Four requests with three distinct texts, as "a:x" is asked for twice. The array keeps them
    // registered until the checks below are done.
    const ConstRCPtr<LSkinIdentifier> held[] = {LSkinIdentifier::Get(u"b", u"x"), LSkinIdentifier::Get(u"a", u"x"),
                                               LSkinIdentifier::Get(u"B", u"x"), LSkinIdentifier::Get(u"a", u"x")};
    const SkinIdentifierRegistry& registry = LSkinIdentifier::GetRegistry();
    ASSERT_EQ(registry.GetCount(), 3u);
    // Code units decide the order: "B" is 0x42 and "a" is 0x61, so the capital comes first.
    EXPECT_EQ(Text(registry[0]->ToString()), u"B:x");
    EXPECT_EQ(Text(registry[1]->ToString()), u"a:x");
    EXPECT_EQ(Text(registry[2]->ToString()), u"b:x");
}

TEST(ControlIdentifiers, TextJoinsTheSkinIdentifierAndTheControlName)
{
    const ConstRCPtr<LControlIdentifier> id = LControlIdentifier::Get(u"", u"Default", u"main");
    EXPECT_EQ(Text(id->ToString()), u"-App-:Default:main");
    EXPECT_EQ(id.Get(), LControlIdentifier::Get(u"", u"Default", u"main").Get());
    EXPECT_EQ(id->GetSkinIdentifier().Get(), LSkinIdentifier::Get(u"", u"Default").Get());
    EXPECT_TRUE(id->GetClassName().IsEmpty());
    EXPECT_EQ(Text(id->GetSkinName()), u"Default");
    EXPECT_EQ(Text(id->GetControlName()), u"main");
}

TEST(ControlIdentifiers, AnEmptyControlNameInternsNothing)
{
    EXPECT_FALSE(LControlIdentifier::Get(u"Framework.Button", u"Default", u""));
    EXPECT_EQ(LControlIdentifier::GetRegistry().GetCount(), 0u);
    EXPECT_EQ(LSkinIdentifier::GetRegistry().GetCount(), 0u) << "not even the pair";
}

TEST(ControlIdentifiers, TheLastReleaseUnregistersAndALaterGetMakesANewObject)
{
    ConstRCPtr<LControlIdentifier> id = LControlIdentifier::Get(u"C", u"S", u"n");
    EXPECT_EQ(LControlIdentifier::GetRegistry().GetCount(), 1u);
    EXPECT_EQ(LSkinIdentifier::GetRegistry().GetCount(), 1u);
    // This was the one reference to the control identifier, which in turn held the one reference
    // to its skin identifier, so both counts fall from 1 to 0.
    id = nullptr;
    EXPECT_EQ(LControlIdentifier::GetRegistry().GetCount(), 0u);
    EXPECT_EQ(LSkinIdentifier::GetRegistry().GetCount(), 0u) << "its skin identifier goes with it";
    id = LControlIdentifier::Get(u"C", u"S", u"n");
    // Only the count is checked, since the new object may get the old one's address.
    EXPECT_EQ(LControlIdentifier::GetRegistry().GetCount(), 1u);
}
} // namespace
} // namespace QV
