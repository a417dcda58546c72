/*
 * Checks the quoting and UTF-8 conversion of the command line, and that a failing start step
 * affects only itself. Both tests change state shared by the whole process, so they put it back
 * before they end.
 */
#include "Platform/Window/ProgramStart.h"

#include <gtest/gtest.h>

namespace
{
TEST(CommandLine, QuotesThePathAndTheArgumentsThatNeedIt)
{
    struct Case
    {
        std::vector<const char*> arguments;
        const char16_t* commandLine;
    };
    // The path is quoted even without a space. The trailing backslash is doubled so that it does
    // not escape the closing quote, and the last row covers a two-byte and a four-byte UTF-8
    // sequence, neither of which needs quotes.
    const Case cases[] = {
        {{"/opt/vantor/Panel"}, u"\"/opt/vantor/Panel\""},
        {{"/opt/Panel", "-renderer_gdi", "/x"}, u"\"/opt/Panel\" -renderer_gdi /x"},
        {{"/opt/Panel", "two words", ""}, u"\"/opt/Panel\" \"two words\" \"\""},
        {{"/opt/Panel", "say \"hi\""}, u"\"/opt/Panel\" \"say \\\"hi\\\"\""},
        {{"/opt/Panel", "C:\\dir with space\\"}, u"\"/opt/Panel\" \"C:\\dir with space\\\\\""},
        {{"/opt/Panel", "caf\xC3\xA9", "\xF0\x9F\x8E\xB5"}, u"\"/opt/Panel\" caf\u00e9 \U0001F3B5"},
    };
    for (const Case& c : cases)
    {
        window::SetCommandLine(static_cast<int>(c.arguments.size()), c.arguments.data());
        EXPECT_EQ(std::u16string(GetCommandLineW()), std::u16string(c.commandLine)) << c.arguments.back();
    }
    window::SetCommandLineText(u"");
}

TEST(ProgramSteps, FailOnlyWhileATestSaysSo)
{
    EXPECT_TRUE(AfxWinInit(nullptr, nullptr, nullptr, 0));
    EXPECT_TRUE(AfxOleInit());
    window::FailProgramStep(window::ProgramStep::FrameworkStart, true);
    EXPECT_FALSE(AfxWinInit(nullptr, nullptr, nullptr, 0));
    EXPECT_TRUE(AfxOleInit());
    window::FailProgramStep(window::ProgramStep::FrameworkStart, false);
    // The first switch is cleared before this one is set, so the next two results show the steps
    // are independent.
    window::FailProgramStep(window::ProgramStep::OleStart, true);
    EXPECT_TRUE(AfxWinInit(nullptr, nullptr, nullptr, 0));
    EXPECT_FALSE(AfxOleInit());
    window::FailProgramStep(window::ProgramStep::OleStart, false);
    EXPECT_TRUE(AfxOleInit());
}
} // namespace
