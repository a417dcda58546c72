/*
 * Starts real shell scripts from a temporary folder to show which program runs and with how many
 * arguments. A script proves that it ran by writing its argument count into a marker file beside
 * it, which the test reads after waiting for the process. Starts that must fail are checked for
 * their last error.
 */
#include "Platform/Win32/Processes.h"

#include "Platform/Win32/Errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
class Processes : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the string holds the real folder name afterwards.
        std::string pattern = (fs::temp_directory_path() / "win32-process-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        mRoot = pattern;
        fs::create_directories(mRoot / "Program Files");
    }
    void TearDown() override { fs::remove_all(mRoot); }

    // A script that writes its argument count into `marker` beside it.
    void Script(const fs::path& at, const std::string& marker)
    {
        // In the script, $# is the number of arguments, without the program's name.
        std::ofstream(at) << "#!/bin/sh\necho $# > \"$(dirname \"$0\")/" << marker << "\"\n";
        fs::permissions(at, fs::perms::owner_all);
    }

    static int WaitFor(DWORD id)
    {
        int status = 0;
        waitpid(static_cast<pid_t>(id), &status, 0);
        return status;
    }

    fs::path mRoot;
};

TEST_F(Processes, APathWithSpacesStartsThatProgramWithNoArgumentsAndNothingSplitFromIt)
{
    // What a split at the first space would start instead.
    Script(mRoot / "Program", "decoy-ran");
    Script(mRoot / "Program Files" / "Panel App", "ran");
    std::string windowsPath = (mRoot / "Program Files").string() + "\\Panel App";

    // Asking for the id makes the test the one to wait, so the marker is complete before it is
    // read.
    DWORD id = 0;
    ASSERT_TRUE(StartProcessA(windowsPath.c_str(), &id));
    const int status = WaitFor(id);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::ifstream ran(mRoot / "Program Files" / "ran");
    // Read as text, so a missing marker leaves it empty and cannot pass for "0".
    std::string count;
    ran >> count;
    EXPECT_EQ(count, "0");
    EXPECT_FALSE(fs::exists(mRoot / "decoy-ran"));
}

TEST_F(Processes, AProgramThatCannotStartIsAFailureWithItsReason)
{
    // Created without execute permission, so the start is refused with EACCES.
    std::ofstream(mRoot / "plain") << "not a program";
    struct Case
    {
        std::string path;
        DWORD error;
    };
    const Case cases[] = {
        {"", ERROR_INVALID_PARAMETER},
        {(mRoot / "missing").string(), ERROR_FILE_NOT_FOUND},
        {(mRoot / "plain").string(), ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases)
    {
        SetLastError(0);
        DWORD id = 0;
        EXPECT_FALSE(StartProcessA(c.path.c_str(), &id)) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
}
} // namespace
