/*
 * Runs the outside-file reader against real entries in a temporary folder: plain and oversized
 * files, a pipe, a folder, a self-referring link and missing names. A table test checks status,
 * contents and exact message for each, and a second test checks the bounds of reads at an offset.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/OutsideFile.h"

#include "Platform/Win32/FifoTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace QV
{
namespace
{
namespace fs = std::filesystem;

// The folder name joins process id and test name, so tests running side by side do not share
// files.
class OutsideFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mRoot = fs::temp_directory_path() / ("outside-file-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run under the same name may have left.
        fs::remove_all(mRoot);
        fs::create_directories(mRoot / "folder");
        // Each digit equals its offset, which makes the bytes read below easy to check. The
        // temporary stream closes, and so writes out, at the end of the statement.
        std::ofstream(mRoot / "small.txt", std::ios::binary) << "0123456789";
        // Sparse: as large as a padded file, without taking the disk.
        std::ofstream(mRoot / "huge.bin", std::ios::binary) << "x";
        // 5 << 30 is 5368709120, beyond 32 bits. Cut to 32 bits it would read 1073741824, and the
        // expected message would not match.
        fs::resize_file(mRoot / "huge.bin", std::uint64_t{5} << 30);
    }
    void TearDown() override { fs::remove_all(mRoot); }

    WideString Path(const std::string& name) const { return WideString((mRoot / name).string().c_str()); }

    fs::path mRoot;
};

TEST_F(OutsideFiles, OnlyAFileOnTheDiskWithinItsBoundIsReadAndEveryRefusalNamesTheFile)
{
    win32::test::StrayFifo pipe(mRoot / "pipe.txt");
    ASSERT_TRUE(pipe.Made());
    // The target is relative to the link's own folder, so the link points to itself.
    fs::create_symlink("loop.txt", mRoot / "loop.txt");
    struct Case
    {
        std::string name;
        std::uint64_t limit;
        OutsideFileStatus status;
        std::string bytes;
        std::string said; // in the problem, after the path; empty for no problem
    };
    // The first two rows stand on either side of the bound: 10 bytes pass a limit of 10 and fail
    // one of 9.
    const Case cases[] = {
        {"small.txt", 10, OutsideFileStatus::Opened, "0123456789", ""},
        {"small.txt", 9, OutsideFileStatus::TooLarge, "",
         ": 10 bytes, more than the 9 it may hold; it is not read"},
        {"huge.bin", std::uint64_t{16} << 20, OutsideFileStatus::TooLarge, "",
         ": 5368709120 bytes, more than the 16777216 it may hold; it is not read"},
        {"pipe.txt", 100, OutsideFileStatus::NotAFile, "",
         ": not a regular file (a pipe or a device); it is not read"},
        {"folder", 100, OutsideFileStatus::Folder, "", ": a folder, not a file"},
        {"loop.txt", 100, OutsideFileStatus::Unreadable, "",
         ": a link in a loop of links, which leads to no file"},
        {"missing.txt", 100, OutsideFileStatus::Missing, "", ""},
        {"missing/below.txt", 100, OutsideFileStatus::Missing, "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Filled beforehand, so an output that the call fails to reset shows up.
        std::string bytes = "left over";
        std::string problem = "left over";
        EXPECT_EQ(ReadOutsideFile(Path(c.name), c.limit, bytes, &problem), c.status);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(problem, c.said.empty() ? std::string() : (mRoot / c.name).string() + c.said);
        // For a message that names the file itself.
        std::string reason = "left over";
        EXPECT_EQ(ReadOutsideFile(Path(c.name), c.limit, bytes, nullptr, &reason), c.status);
        // The reason is the problem without the path and the ": " after it, hence the two
        // characters skipped.
        EXPECT_EQ(reason, c.said.empty() ? std::string() : c.said.substr(2));
    }
    // Asked after the loop, when both reads of the pipe's path have been tried.
    EXPECT_FALSE(pipe.ReaderWaited());
}

TEST_F(OutsideFiles, ReadsAtOffsetsOnlyInsideTheSizeItOpenedWith)
{
    OutsideFile file(Path("small.txt"), 100);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetSize(), 10u);
    char bytes[4] = {};
    // 6 + 4 ends exactly at the size of 10; starting at 7 would need one byte more.
    ASSERT_TRUE(file.ReadAt(6, bytes, 4));
    EXPECT_EQ(std::string(bytes, 4), "6789");
    EXPECT_FALSE(file.ReadAt(7, bytes, 4));
    // An offset past the end is refused even when no bytes are asked for.
    EXPECT_FALSE(file.ReadAt(11, bytes, 0));
    // A file that grows after it opened is read no further than it was.
    std::ofstream(mRoot / "small.txt", std::ios::app) << "more";
    // The file now has 14 bytes, but the recorded size is still 10, which leaves none at offset
    // 10.
    EXPECT_FALSE(file.ReadAt(10, bytes, 4));
}
} // namespace
} // namespace QV
