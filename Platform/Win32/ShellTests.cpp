/*
 * Runs ShellExecuteW against a scripted xdg-open and checks its answers, last errors, recorded
 * calls and the exact arguments that reach the opener. The script leaves its arguments in a record
 * file; Opened waits for that file, parses it and deletes it. A test that starts the opener calls
 * Opened after each start, so that one record is not taken for the next. PATH, the recorded calls
 * and the forced answer belong to the whole process, so TearDown resets them.
 */
#include "Platform/Win32/Win32.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

ULONG_PTR Answer(HINSTANCE result)
{
    return reinterpret_cast<ULONG_PTR>(result);
}

// Widens byte by byte, which is right for ASCII text only.
std::u16string WideTarget(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// The desktop's opener on PATH, and PATH nothing else: a script that writes the arguments it was
// given, each ended by a zero byte, to a file beside it.
class Shell : public ::testing::Test
{
protected:
    void SetUp() override
    {
        win32::ClearShellExecuteCalls();
        // The process id and the test's name keep test runs side by side out of each other's
        // files.
        folder = std::filesystem::temp_directory_path() / ("win32-shell-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder / "opener");
        std::filesystem::create_directories(folder / "empty");
        record = folder / "opened";
        const auto opener = folder / "opener" / "xdg-open";
        // The script writes a .new file and then renames it, so Opened never reads half a record.
        // It calls mv by its full path because PATH leads only to the opener's folder.
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << record.string() << ".new'\n/bin/mv '"
                              << record.string() << ".new' '" << record.string() << "'\n";
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        // Copied, since setenv may invalidate the text that getenv points to. An unset PATH is
        // kept as nullopt, so that TearDown can unset it again.
        savedPath = path != nullptr ? std::optional<std::string>(path) : std::nullopt;
        setenv("PATH", (folder / "opener").c_str(), 1);
    }
    void TearDown() override
    {
        if (savedPath)
            setenv("PATH", savedPath->c_str(), 1);
        else
            unsetenv("PATH");
        // Without this, a forced answer would carry over to later tests in the process.
        win32::SetShellExecuteAnswer(std::nullopt);
        win32::ClearShellExecuteCalls();
        std::filesystem::remove_all(folder);
    }

    // The arguments the opener was started with; empty when it did not run (within a guard that
    // measures nothing).
    std::optional<std::vector<std::string>> Opened()
    {
        // ShellExecuteW returns before the opener has finished, so the record may appear later.
        // After 20 seconds without one, the opener counts as not run.
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(5ms);
        std::ifstream file(record, std::ios::binary);
        if (!file)
            return std::nullopt;
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<std::string> arguments;
        // For the bytes a, zero, b, zero, start and end are 0 and 1, then 2 and 3; the search from
        // 4 finds nothing and ends the loop with "a" and "b".
        for (std::size_t start = 0, end = 0; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
            arguments.push_back(bytes.substr(start, end - start));
        // Removed so that the next wait cannot end on this record.
        std::filesystem::remove(record);
        return arguments;
    }

    std::filesystem::path folder;
    std::filesystem::path record;
    std::optional<std::string> savedPath;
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
    // The wait also keeps TearDown from deleting the folder while the script still writes there.
    EXPECT_EQ(Opened(), std::vector<std::string>{"https://example.org/"});
}

TEST_F(Shell, AnswersAsTheShellWouldForTheFile)
{
    // Lies outside the fixture's folder, so the test removes it itself at the end.
    const auto file = std::filesystem::temp_directory_path() /
                      ("win32-shell-document-" + std::to_string(getpid()) + ".txt");
    std::ofstream(file) << "x";
    const std::string name = file.string();
    const std::u16string existing(name.begin(), name.end());

    EXPECT_GT(Answer(ShellExecuteW(nullptr, u"open", existing.c_str(), nullptr, nullptr, SW_SHOWNORMAL)), 32u);
    EXPECT_EQ(Opened(), std::vector<std::string>{name});
    // A missing verb counts as "open", and a link is not looked up as a file.
    EXPECT_GT(Answer(ShellExecuteW(nullptr, nullptr, u"mailto:someone@example.org", nullptr, nullptr, SW_SHOWNORMAL)), 32u);
    EXPECT_EQ(Opened(), std::vector<std::string>{"mailto:someone@example.org"});
    EXPECT_EQ(Answer(ShellExecuteW(nullptr, u"open", u"C:\\no\\such\\file.pdf", nullptr, nullptr, SW_SHOWNORMAL)),
              SE_ERR_FNF);
    // The file exists, so the look-up passes and the verb is what fails.
    EXPECT_EQ(Answer(ShellExecuteW(nullptr, u"print", existing.c_str(), nullptr, nullptr, SW_SHOWNORMAL)),
              SE_ERR_NOASSOC);
    std::filesystem::remove(file);
}

TEST_F(Shell, OpenGivesTheAddressOrTheFileToTheDesktopsOpenerAsItsOneArgument)
{
    // A shell would split this name at the spaces, expand $HOME and run x; it has to arrive byte
    // for byte.
    const auto file = folder / "a document; rm -rf $HOME `x` 'y'.txt";
    std::ofstream(file) << "x";
    const auto dashed = folder / "-x";
    std::ofstream(dashed) << "x";
    struct Case
    {
        const char16_t* verb;
        std::u16string target;
        std::string opened;
    };
    // The third and fourth targets are full host paths, expected back unchanged. The dash stands
    // in the last part of its path, not at the start of the argument.
    const Case cases[] = {
        {u"open", u"https://example.org/support?a=1&b=2;$(id) x", "https://example.org/support?a=1&b=2;$(id) x"},
        {nullptr, u"mailto:someone@example.org", "mailto:someone@example.org"},
        {u"open", WideTarget(file.string()), file.string()},
        {u"open", WideTarget(dashed.string()), dashed.string()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.opened);
        EXPECT_GT(Answer(ShellExecuteW(nullptr, c.verb, c.target.c_str(), nullptr, nullptr, SW_SHOWNORMAL)), 32u);
        EXPECT_EQ(Opened(), std::vector<std::string>{c.opened});
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "x")) << "no shell read the address";
}

TEST_F(Shell, WithoutAnOpenerOpenFailsWithItsErrorAndStartsNothing)
{
    // No xdg-open can be found here, so the spawn itself fails and StartOpener gives the answer.
    setenv("PATH", (folder / "empty").c_str(), 1);
    // Cleared first, so that the error read below must come from this call.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(Answer(ShellExecuteW(nullptr, u"open", u"https://example.org/", nullptr, nullptr, SW_SHOWNORMAL)),
              SE_ERR_NOASSOC);
    EXPECT_EQ(GetLastError(), ERROR_NO_ASSOCIATION);

    // Another verb, or a file that is not there, never reaches the opener.
    setenv("PATH", (folder / "opener").c_str(), 1);
    // The opener is on PATH again and a link skips the file look-up, so the verb alone makes this
    // fail.
    EXPECT_EQ(Answer(ShellExecuteW(nullptr, u"print", u"https://example.org/", nullptr, nullptr, SW_SHOWNORMAL)),
              SE_ERR_NOASSOC);
    EXPECT_EQ(GetLastError(), ERROR_NO_ASSOCIATION);
    EXPECT_EQ(Answer(ShellExecuteW(nullptr, u"open", u"C:\\no\\such\\file.pdf", nullptr, nullptr, SW_SHOWNORMAL)),
              SE_ERR_FNF);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Checked without a wait, as both calls fail before a process is started.
    EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(Shell, AForcedAnswerOverridesTheShell)
{
    // The opener is on PATH and the address is a link, so without the forced value this call would
    // answer above 32.
    win32::SetShellExecuteAnswer(SE_ERR_ACCESSDENIED);
    EXPECT_EQ(Answer(ShellExecuteW(nullptr, u"open", u"https://example.org/", nullptr, nullptr, SW_SHOWNORMAL)),
              SE_ERR_ACCESSDENIED);
}
} // namespace
