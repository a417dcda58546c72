#include "Platform/Win32/Win32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace
{
ULONG_PTR Answer(HINSTANCE result)
{
    return reinterpret_cast<ULONG_PTR>(result);
}

class Shell : public ::testing::Test
{
protected:
    void SetUp() override { win32::ClearShellExecuteCalls(); }
    void TearDown() override
    {
        win32::SetShellExecuteAnswer(std::nullopt);
        win32::ClearShellExecuteCalls();
    }
};

TEST_F(Shell, EveryCallIsRecordedWithItsArguments)
{
    ShellExecuteW(nullptr, u"open", u"https://example.org/", nullptr, u"C:\\", SW_SHOWNORMAL);
    const auto calls = win32::ShellExecuteCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].owner, nullptr);
    EXPECT_EQ(calls[0].verb, u"open");
    EXPECT_EQ(calls[0].file, u"https://example.org/");
    EXPECT_FALSE(calls[0].parameters.has_value());
    EXPECT_EQ(calls[0].directory, u"C:\\");
    EXPECT_EQ(calls[0].showCommand, SW_SHOWNORMAL);
}

TEST_F(Shell, AnswersAsTheShellWouldForTheFile)
{
    const auto file = std::filesystem::temp_directory_path() / "win32-shell-document.txt";
    std::ofstream(file) << "x";
    const std::string name = file.string();
    const std::u16string existing(name.begin(), name.end());

    EXPECT_GT(Answer(ShellExecuteW(nullptr, u"open", existing.c_str(), nullptr, nullptr, SW_SHOWNORMAL)), 32u);
    EXPECT_GT(Answer(ShellExecuteW(nullptr, nullptr, u"mailto:someone@example.org", nullptr, nullptr, SW_SHOWNORMAL)), 32u);
    EXPECT_EQ(Answer(ShellExecuteW(nullptr, u"open", u"C:\\no\\such\\file.pdf", nullptr, nullptr, SW_SHOWNORMAL)),
              SE_ERR_FNF);
    EXPECT_EQ(Answer(ShellExecuteW(nullptr, u"print", existing.c_str(), nullptr, nullptr, SW_SHOWNORMAL)),
              SE_ERR_NOASSOC);
    std::filesystem::remove(file);
}

TEST_F(Shell, AForcedAnswerOverridesTheShell)
{
    win32::SetShellExecuteAnswer(SE_ERR_ACCESSDENIED);
    EXPECT_EQ(Answer(ShellExecuteW(nullptr, u"open", u"https://example.org/", nullptr, nullptr, SW_SHOWNORMAL)),
              SE_ERR_ACCESSDENIED);
}
} // namespace
