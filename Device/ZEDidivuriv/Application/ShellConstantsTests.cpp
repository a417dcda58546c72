/*
 * Checks that the process-wide registries, pools and lists are empty when the program starts, and
 * that the shell constants hold their exact values. A global test environment takes the counts
 * before the first test runs and keeps them in a map; the test that judges them only reads that
 * map, so objects made by other tests cannot disturb it. The remaining tests look at the debug
 * stream and the constants directly.
 */
#include "Device/ZEDidivuriv/Application/ShellConstants.h"

#include "Device/ZEDidivuriv/Application/StringTable.h"
#include "Device/ZEDidivuriv/ControlBase/Colorizer.h"
#include "Device/ZEDidivuriv/ControlBase/ControlDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/DockedPart.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/SkinDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/SkinIdentifier.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"
#include "Device/ZEDidivuriv/Notification/Notification.h"
#include "Device/ZEDidivuriv/System/DebugStream.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Bitmap.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/RectList.h"
#include "Platform/Win32/Debug.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace QV
{
namespace
{
// What the process-wide objects hold when the program's entry runs, before any test.
std::map<std::string, ULONG>& CountsAtEntry()
{
    static std::map<std::string, ULONG> counts;
    return counts;
}

class EntryState : public testing::Environment
{
public:
    void SetUp() override
    {
        std::map<std::string, ULONG>& counts = CountsAtEntry();
        // Googletest can set an environment up again when tests are repeated. The first counts are
        // kept, because by then tests have run and the registries may no longer be as they were at
        // the entry.
        if (!counts.empty())
            return;
        counts["colorizers"] = LColorizer::GetRegistry().GetCount();
        counts["control descriptors"] = LControlDescriptor::GetRegistry().GetCount();
        counts["control identifiers"] = LControlIdentifier::GetRegistry().GetCount();
        counts["skin identifiers"] = LSkinIdentifier::GetRegistry().GetCount();
        counts["skin descriptors"] = LSkinDescriptor::GetRegistry().GetCount();
        counts["look descriptors"] = LLookDescriptorBase::GetRegistry().GetCount();
        counts["visual part descriptors"] = LVisualPartDescriptor::GetRegistry().GetCount();
        counts["non-client lists"] = LNonClientList::GetRegistry().GetCount();
        counts["docked parts"] = LDockedPart::GetRegistry().GetCount();
        counts["pooled notifications"] = LNotification::GetPooledCount();
        counts["named bitmaps"] = LBitmap::GetNamedCacheCount();
        counts["rectangle nodes in use"] = GetRectNodePoolStatistics().inUse;
        counts["string-table keys"] = GetStringTableKeyCatalogue().GetCount();
        // Turned into 0 or 1 so that the shared check for zero covers it too.
        counts["application shell"] = GetApplicationShell() != nullptr ? 1 : 0;
    }
};

// Registered while the file's globals are initialised, hence before the tests run. Googletest
// takes ownership and deletes the object, so nothing here may.
testing::Environment* const Entry = testing::AddGlobalTestEnvironment(new EntryState);

TEST(ProcessObjects, EveryRegistryPoolAndListIsEmptyAtTheEntry)
{
    ASSERT_NE(Entry, nullptr);
    // An empty map would let the loop below pass without checking anything.
    ASSERT_FALSE(CountsAtEntry().empty());
    for (const auto& [name, count] : CountsAtEntry())
        EXPECT_EQ(count, 0u) << name;
}

TEST(ProcessObjects, DebugTextGoesToTheDebuggerUntilAPortIsNamed)
{
    std::string seen;
    win32::SetDebugOutputSink([&](const std::string& text) { seen += text; });
    // The flush pushes the text through while the sink is still set; the sink refers to a local
    // string, so it is removed before the test returns.
    DebugOut() << "probe of the default destination" << std::flush;
    win32::SetDebugOutputSink({});
    EXPECT_NE(seen.find("probe of the default destination"), std::string::npos);
}

TEST(ShellConstants, NamedTextsHaveTheirValues)
{
    const struct
    {
        const WCHAR* constant;
        std::u16string value;
    } cases[] = {
        {ApplicationCenterName, u"application"},
        {DisplayVersionValueName, u"DisplayVersion"},
        {SpaceSeparator, u" "},
        {LineBreak, u"\n"},
        {TextStyleEscape, std::u16string{0x1B, 0x5B}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::u16string(c.constant), c.value);
    EXPECT_EQ(std::string(StandardBase64Alphabet).size(), 64u);
    // The end less one leaves out the closing zero. The set drops repeats, so 64 entries mean that
    // no character occurs twice.
    EXPECT_EQ(std::set<char>(std::begin(StandardBase64Alphabet), std::end(StandardBase64Alphabet) - 1).size(), 64u);
}

TEST(ShellConstants, TheCursorIdsAreTwentyTwoDistinctNames)
{
    std::set<std::u16string> names;
    for (const WCHAR* id : CursorIds)
    {
        const std::u16string name(id);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(name.rfind(u"UI_CURSOR_", 0), 0u);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 22u);
    EXPECT_EQ(names.count(u"UI_CURSOR_ARROW"), 1u);
    EXPECT_EQ(names.count(u"UI_CURSOR_SIZE_WE"), 1u);
    EXPECT_EQ(names.count(u"UI_CURSOR_WAIT"), 1u);
}

// Compares addresses, not just values: the template's static is one object per type, so the same
// type gives the same address and another type a different one. The casts are needed because
// pointers to unrelated types cannot be compared directly.
TEST(ShellConstants, EachTypeHasOneSharedNullPointer)
{
    const RCPtr<LStringTable>& first = NullRCPtr<LStringTable>();
    EXPECT_EQ(&first, &NullRCPtr<LStringTable>());
    EXPECT_FALSE(first);
    EXPECT_FALSE(NullRCPtr<LColorizer>());
    EXPECT_NE(static_cast<const void*>(&NullRCPtr<LColorizer>()), static_cast<const void*>(&first));
}
} // namespace
} // namespace QV
