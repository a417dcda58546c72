/*
 * Exercises the clipboard through its public calls, with the win32 helpers standing in for other
 * programs and looking at the content. The clipboard is shared by the whole process, so the
 * fixture resets it around each test. Sequence numbers, block counts and registered formats
 * outlive a reset, which is why the tests compare them with a reading taken earlier or with each
 * other, not with fixed values.
 */
#include "Platform/Win32/Clipboard.h"

#include "Platform/Win32/Errors.h"
#include "Platform/Win32/GlobalMemory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
class ClipboardTest : public ::testing::Test
{
protected:
    void SetUp() override { win32::ResetClipboard(); }
    // Frees blocks a test left behind and closes the clipboard even if an assertion ended the test
    // early.
    void TearDown() override { win32::ResetClipboard(); }

    // Makes a block that includes the text's terminator. The caller owns it until SetClipboardData
    // accepts it.
    static HGLOBAL Block(const char* bytes)
    {
        const std::size_t size = std::strlen(bytes) + 1;
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
        std::memcpy(GlobalLock(memory), bytes, size);
        GlobalUnlock(memory);
        return memory;
    }
};

TEST_F(ClipboardTest, OnlyOneCallerHasItOpenAtATime)
{
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_FALSE(OpenClipboard(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard());
    EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
}

TEST_F(ClipboardTest, ChangesNeedTheClipboardOpen)
{
    EXPECT_FALSE(EmptyClipboard());
    // Null is also the answer to a successful announcement, so the last error and the empty format
    // list are what prove the refusal.
    EXPECT_EQ(SetClipboardData(CF_TEXT, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
    EXPECT_TRUE(win32::ClipboardFormats().empty());
}

TEST_F(ClipboardTest, EveryChangeMovesTheSequenceNumberOn)
{
    const DWORD start = GetClipboardSequenceNumber();
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    SetClipboardData(CF_TEXT, Block("a"));
    SetClipboardData(CF_PRIVATEFIRST, nullptr);
    CloseClipboard();
    // Emptying, setting and announcing count one each; opening and closing count nothing.
    EXPECT_EQ(GetClipboardSequenceNumber(), start + 3);
    win32::SetClipboardTextFromOtherProgram(u"x");
    // Only an increase is checked, because a replacement moves the number by more than one.
    EXPECT_GT(GetClipboardSequenceNumber(), start + 3);
}

TEST_F(ClipboardTest, TheClipboardOwnsItsBlocksAndFreesThemWhenEmptied)
{
    const std::size_t before = win32::GlobalBlockCount();
    ASSERT_TRUE(OpenClipboard(nullptr));
    HGLOBAL block = Block("text");
    EXPECT_EQ(SetClipboardData(CF_TEXT, block), block);
    EXPECT_EQ(GetClipboardData(CF_TEXT), block);
    EXPECT_TRUE(EmptyClipboard());
    CloseClipboard();
    // The test never frees the block itself, so an unchanged count shows that emptying did.
    EXPECT_EQ(win32::GlobalBlockCount(), before);
}

TEST_F(ClipboardTest, AFormatAnnouncedWithoutDataIsAvailableButReadsNull)
{
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    EXPECT_EQ(SetClipboardData(CF_PRIVATEFIRST, nullptr), nullptr);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_PRIVATEFIRST));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_EQ(GetClipboardData(CF_PRIVATEFIRST), nullptr);
    CloseClipboard();
}

TEST_F(ClipboardTest, AnotherProgramsTextReplacesTheContent)
{
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Put there so that the replacement has an earlier format to remove.
    SetClipboardData(CF_PRIVATEFIRST, nullptr);
    CloseClipboard();
    win32::SetClipboardTextFromOtherProgram(u"hi");
    EXPECT_EQ(win32::ClipboardFormats(), std::vector<UINT>{CF_UNICODETEXT});
    // Each unit is stored low byte first, and the terminator adds the last two zeros.
    const std::vector<unsigned char> expected = {'h', 0, 'i', 0, 0, 0};
    EXPECT_EQ(win32::ClipboardBlock(CF_UNICODETEXT), expected);
}

TEST_F(ClipboardTest, RegisteredFormatsAreNamedAndOutsideThePrivateRange)
{
    const UINT first = RegisterClipboardFormatW(u"Vantor Marker");
    EXPECT_GE(first, 0xC000u);
    EXPECT_EQ(RegisterClipboardFormatW(u"VANTOR marker"), first);
    EXPECT_NE(RegisterClipboardFormatW(u"Another"), first);
    // Refused names give 0, which is never a registered number.
    EXPECT_EQ(RegisterClipboardFormatW(u""), 0u);
    EXPECT_EQ(RegisterClipboardFormatW(nullptr), 0u);
}

TEST_F(ClipboardTest, AClipboardHeldByAnotherProgramCannotBeOpened)
{
    win32::HoldClipboardOpen(true);
    EXPECT_FALSE(OpenClipboard(nullptr));
    win32::HoldClipboardOpen(false);
    EXPECT_TRUE(OpenClipboard(nullptr));
    CloseClipboard();
}
} // namespace
