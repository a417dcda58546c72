/*
 * Checks that a shared pair takes its text from its key, destroys its parts in a fixed order and
 * honours the unshareable mark.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/Pair.h"

#include "Device/ZEDidivuriv/Utilities/Storage/ArrayTestSupport.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"

#include <gtest/gtest.h>

#include <vector>

using namespace QV;
using QV::Testing::ConstItemRCPtr;
using QV::Testing::ItemRCPtr;
using QV::Testing::LItem;

namespace
{
using StringPair = LPair<WideString, WideString, &ToString<WideString>, LTaggableObject>;
using ItemPair = LPair<ConstItemRCPtr, ItemRCPtr, &ToString<ConstItemRCPtr>, LTaggableObject>;

TEST(SharedPair, IsNamedByItsKeyAlone)
{
    RCPtr<StringPair> pair(new StringPair(WideString(u"RATE"), WideString(u"44100")));
    EXPECT_EQ(pair->ToString(), u"RATE");
    // A new value must leave the text alone, as only the key goes into it.
    pair->value = WideString(u"48000");
    EXPECT_EQ(pair->ToString(), u"RATE");

    // A key without an object gives the empty text instead of being followed.
    RCPtr<ItemPair> empty(new ItemPair(ConstItemRCPtr(), ItemRCPtr(new LItem(1))));
    EXPECT_EQ(empty->ToString(), u"");
    RCPtr<ItemPair> keyed(new ItemPair(ConstItemRCPtr(new LItem(7)), ItemRCPtr()));
    EXPECT_EQ(keyed->ToString(), u"item 7");
}

TEST(SharedPair, ItsLastReleaseDestroysTheValueThenTheKeyThenTheTag)
{
    std::vector<int> destroyed;
    {
        RCPtr<ItemPair> pair(
            new ItemPair(ConstItemRCPtr(new LItem(1, &destroyed)), ItemRCPtr(new LItem(2, &destroyed))));
        // The pair is left as the only holder of the tag, so id 3 is logged when the pair lets go.
        pair->SetTag(ConstRCPtr<LRefCountedObject>(new LItem(3, &destroyed)));
    }
    EXPECT_EQ(destroyed, (std::vector<int>{2, 1, 3}));
}

TEST(SharedPair, MarkedUnshareableCannotBeStoredASecondTime)
{
    RCPtr<StringPair> pair(new StringPair(WideString(u"a"), WideString(u"b")));
    pair->SetUnshareable(true);
    RCPtrArray<StringPair, 1, 0> list;
    EXPECT_THROW(list.Add(pair), Exception<std::logic_error>);
    // Still only the local handle's reference: the refused Add left none behind.
    EXPECT_EQ(pair->GetRefCount(), 1);
}
} // namespace
