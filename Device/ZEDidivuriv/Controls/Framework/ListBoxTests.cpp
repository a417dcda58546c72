#include "Device/ZEDidivuriv/Controls/Framework/ListBoxTestSupport.h"

#include <gtest/gtest.h>

namespace QV::Testing
{
namespace
{
class ListBoxPool : public ListFixture
{
};

TEST_F(ListBoxPool, ThousandRecordsInTenRowsUseAboutElevenControls)
{
    const ListBoxRCPtr list = MakeNumberedList(1000);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->GetItemCount(), 1000u);
    EXPECT_EQ(list->GetRowHeight(), 14);
    EXPECT_GE(list->GetPoolSize(), 10u);
    EXPECT_LE(list->GetPoolSize(), 11u);
    EXPECT_EQ(ShownTexts(*list).front(), "0");
}

TEST_F(ListBoxPool, ScrolledToTheEndTheControlsShowTheLastRecords)
{
    const ListBoxRCPtr list = MakeNumberedList(1000);
    const ULONG pool = list->GetPoolSize();
    ASSERT_EQ(list->EnsureItemVisible(999), S_OK);
    EXPECT_EQ(list->GetFirstVisibleIndex(), 990);
    const std::vector<std::string> shown = ShownTexts(*list);
    EXPECT_EQ(shown[0], "990");
    EXPECT_EQ(shown[9], "999");
    EXPECT_EQ(list->GetPoolSize(), pool) << "scrolling rebinds, it makes no controls";
}
} // namespace
} // namespace QV::Testing
