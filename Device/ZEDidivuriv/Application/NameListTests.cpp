/*
 * Checks that BuildNameList copies each text into an item of its own, in order, and that
 * CreateTaggableArray starts with empty slots and no text.
 */
#include "Device/ZEDidivuriv/Application/NameList.h"

#include "Device/ZEDidivuriv/Utilities/Storage/StringArray.h"

#include <gtest/gtest.h>

namespace QV
{
namespace
{
TEST(NameList, EveryTextBecomesAnItemOfItsOwnInOrder)
{
    StringArray texts;
    texts.Add(WideString(u"Alpha"));
    // The empty text and the repeated one must keep their places: skipping or merging them would
    // shift the indexes by which a list box refers to its items.
    texts.Add(WideString(u""));
    texts.Add(WideString(u"Alpha"));
    const RCPtr<TaggableArray> list = BuildNameList(texts);
    ASSERT_EQ(list->GetCount(), 3u);
    EXPECT_TRUE(list->GetText().IsEmpty());
    const WideString expected[] = {u"Alpha", u"", u"Alpha"};
    for (ULONG i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(*list->GetAt(i)) << i;
        EXPECT_EQ((*list->GetAt(i))->ToString(), expected[i]) << i;
    }
    EXPECT_NE(list->GetAt(0)->Get(), list->GetAt(2)->Get()) << "equal texts are still two items";
    // The items hold copies: the list outlives a change of its source.
    *texts.GetAt(0) = WideString(u"Beta");
    EXPECT_EQ((*list->GetAt(0))->ToString(), WideString(u"Alpha"));
}

TEST(NameList, ANewArrayHasItsEmptySlotsAndNoText)
{
    const RCPtr<TaggableArray> array = CreateTaggableArray(2, 8);
    ASSERT_EQ(array->GetCount(), 2u);
    // Slots made by count hold null pointers until a caller fills them.
    EXPECT_FALSE(*array->GetAt(0));
    EXPECT_FALSE(*array->GetAt(1));
    EXPECT_TRUE(array->GetText().IsEmpty());
    EXPECT_EQ(BuildNameList(StringArray())->GetCount(), 0u);
}
} // namespace
} // namespace QV
