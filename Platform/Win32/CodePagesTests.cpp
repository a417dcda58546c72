/*
 * Checks the conversions through CP_ACP, so the results depend on the process-wide system code
 * page; a test that changes it has to put it back before it ends.
 */
#include "Platform/Win32/CodePages.h"

#include "Platform/Win32/Errors.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct CodePageCase
{
    char16_t wide;
    unsigned char byte;
};

TEST(CodePagesTest, TheSystemCodePageIsWindows1252)
{
    EXPECT_EQ(GetACP(), CP_WINDOWS_1252);
}

TEST(CodePagesTest, CharactersOfTheCodePageRoundTrip)
{
    // The cases cover ASCII, the Latin-1 range with its upper end, both ends of the table (0x80
    // and 0x9F), and 0x81, a byte without an assigned character that must still survive the round
    // trip.
    const CodePageCase cases[] = {{u'A', 'A'}, {u'\u00E9', 0xE9}, {u'\u00FF', 0xFF}, {u'\u20AC', 0x80},
                                  {u'\u2122', 0x99}, {u'\u0178', 0x9F}, {u'\u0081', 0x81}};
    for (const CodePageCase& c : cases)
    {
        char byte = 0;
        ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, &c.wide, 1, &byte, 1, nullptr, nullptr), 1);
        EXPECT_EQ(static_cast<unsigned char>(byte), c.byte) << int(c.wide);
        WCHAR back = 0;
        ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, &byte, 1, &back, 1), 1);
        EXPECT_EQ(back, c.wide);
    }
}

TEST(CodePagesTest, CharactersOutsideTheCodePageBecomeTheDefaultCharacter)
{
    char out[4] = {};
    BOOL usedDefault = FALSE;
    // Three characters and the terminator make 4, which fills the buffer exactly.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\u4E2Db", -1, out, 4, nullptr, &usedDefault), 4);
    EXPECT_STREQ(out, "a?b");
    EXPECT_TRUE(usedDefault);
}

TEST(CodePagesTest, SizeQueriesAndShortBuffers)
{
    // -1 counts the terminator, hence 4; the explicit length 3 below does not.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", -1, nullptr, 0, nullptr, nullptr), 4);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, nullptr, 0), 3);
    char out[2];
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", -1, out, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(CodePagesTest, AnUnknownCodePageIsRefused)
{
    char out[4];
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"a", -1, out, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    const UINT previous = win32::SetSystemCodePage(932);
    // A known page would answer 2 here, so the 0 shows that CP_ACP follows the page just set.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", -1, nullptr, 0), 0);
    win32::SetSystemCodePage(previous);
}
} // namespace
