/*
 * Runs the named data loaders on real files in a temporary folder and on resources held by the
 * win32 test layer. Each test starts with a fresh folder containing one small file and with a
 * count of the global memory blocks; the count is compared again at the end, so a leaked block
 * fails a test whose own checks passed. Failures that are hard to provoke, such as a refused
 * allocation or a denied file, are switched on through win32 hooks. The resources
 * "::Application.dsc" and "::a b.c" must already be present in the default module.
 */
#include "Device/ZEDidivuriv/ControlBase/NamedData.h"

#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Platform/Win32/Win32.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace QV::Testing
{
namespace
{
namespace fs = std::filesystem;

// Above anything these tests read.
constexpr std::uint64_t Limit = 1 << 20;

std::string Text(const Array<UCHAR>& bytes)
{
    // An empty array gives an empty text without its data pointer being used.
    return bytes.GetCount() == 0 ? std::string()
                                 : std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetCount());
}

std::string Text(const NamedGlobalMemory& record)
{
    // A block of size 0 cannot be locked, so it is answered before GlobalLock.
    if (record.memory == nullptr || record.size == 0)
        return std::string();
    const void* bytes = GlobalLock(record.memory);
    std::string text(static_cast<const char*>(bytes), record.size);
    GlobalUnlock(record.memory);
    return text;
}

WideString Wide(const std::string& text)
{
    return WideString(text.c_str());
}

// Gives each test its own folder and watches over the global memory blocks. A record that still
// holds a block must go through Free before the test ends, because NamedGlobalMemory has no
// destructor and TearDown would report the block.
class NamedData : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the test's name together keep test runs that overlap out of each
        // other's folders.
        mFolder =
            fs::temp_directory_path() / ("named-data-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same process id may have left.
        fs::remove_all(mFolder);
        fs::create_directories(mFolder);
        // Binary mode keeps the "\r\n" as two bytes on every platform, which makes the file 12
        // bytes long. The temporary stream closes at the end of the statement, so the file is
        // complete before a test reads it.
        std::ofstream(mFolder / "skin.json", std::ios::binary) << "{\"skin\":\r\n1}";
        // A baseline instead of an expected zero, so blocks that were there before the test do not
        // count against it.
        mBlocks = win32::GlobalBlockCount();
    }
    void TearDown() override
    {
        fs::remove_all(mFolder);
        EXPECT_EQ(win32::GlobalBlockCount(), mBlocks) << "a block was not freed";
    }

    WideString File(const std::string& name) const { return Wide((mFolder / name).string()); }

    static void Free(NamedGlobalMemory& record)
    {
        if (record.memory != nullptr)
            GlobalFree(record.memory);
        record = {};
    }

    fs::path mFolder;
    std::size_t mBlocks = 0;
};

TEST_F(NamedData, ResourceNamesAreUpperCaseWithUnderscores)
{
    const struct
    {
        const char16_t* name;
        const char16_t* resource;
    } cases[] = {
        {u"::Application.dsc", u"APPLICATION_DSC"},
        {u"::a b.c", u"A_B_C"},
        {u"::backgroundLarge.png", u"BACKGROUNDLARGE_PNG"},
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE(IsResourceName(c.name));
        EXPECT_EQ(ResourceNameOf(c.name), WideString(c.resource));
    }
    // Two units long, so it passes the length test and fails on its second unit.
    EXPECT_FALSE(IsResourceName(u":a"));
    EXPECT_FALSE(IsResourceName(u"C:\\skins\\a.png"));
}

TEST_F(NamedData, AResourceIsReadIntoABytesArray)
{
    Array<UCHAR> bytes;
    EXPECT_EQ(LoadDataFromResourceOrFile(u"::Application.dsc", u"QVJSON", bytes, Limit), S_OK);
    EXPECT_EQ(Text(bytes), "{\"application\": 1}");
    // The same array shrinks from 18 bytes to 3, so nothing of the longer text may remain behind
    // the new one.
    EXPECT_EQ(LoadDataFromResourceOrFile(u"::a b.c", u"GDIPLUS", bytes, Limit), S_OK);
    EXPECT_EQ(Text(bytes), "abc");
}

TEST_F(NamedData, AResourceComesFromTheApplicationsModule)
{
    ApplicationShellDouble shell;
    shell.mInstance = win32::CreateResourceModule();
    static const char own[] = "own";
    // The name and type match a resource of the default module but the bytes differ, so "own" can
    // only have come from the shell's module. The length of 3 leaves out the terminating zero.
    win32::AddResource(shell.mInstance, u"QVJSON", u"APPLICATION_DSC", own, 3);
    Array<UCHAR> bytes;
    EXPECT_EQ(LoadDataFromResourceOrFile(u"::Application.dsc", u"QVJSON", bytes, Limit), S_OK);
    EXPECT_EQ(Text(bytes), "own");
    win32::RemoveResourceModule(shell.mInstance);
}

TEST_F(NamedData, AZeroLengthResourceFailsAsAMissingOneDoes)
{
    for (const char16_t* name : {u"::empty.png", u"::missing.png"})
    {
        Array<UCHAR> bytes;
        // A marker byte: the array would lose it if the loader resized before it knew that the
        // lookup had failed.
        bytes.Add('x');
        EXPECT_EQ(LoadDataFromResourceOrFile(name, u"GDIPLUS", bytes, Limit), E_FAIL);
        EXPECT_EQ(Text(bytes), "x") << "untouched";

        const void* data = nullptr;
        // An arbitrary value that must survive, which shows that the size is not written on
        // failure.
        ULONG size = 7;
        EXPECT_EQ(LoadResourceData(ResourceNameOf(name), u"GDIPLUS", data, size), E_FAIL);
        EXPECT_EQ(size, 7u);

        NamedGlobalMemory record;
        EXPECT_EQ(LoadNamedDataToGlobalMemory(name, u"GDIPLUS", record, Limit), E_FAIL);
        EXPECT_EQ(record.memory, nullptr);
    }
}

TEST_F(NamedData, AFileIsReadAsRawBytes)
{
    Array<UCHAR> bytes;
    EXPECT_EQ(LoadDataFromResourceOrFile(File("skin.json"), u"QVJSON", bytes, Limit), S_OK);
    EXPECT_EQ(Text(bytes), "{\"skin\":\r\n1}");

    NamedGlobalMemory record;
    EXPECT_EQ(LoadNamedDataToGlobalMemory(File("skin.json"), u"QVJSON", record, Limit), S_OK);
    // The "\r\n" is counted as two bytes, so the line end was not translated on the way.
    EXPECT_EQ(record.size, 12u);
    EXPECT_EQ(GlobalSize(record.memory), 12u);
    EXPECT_EQ(Text(record), "{\"skin\":\r\n1}");
    Free(record);
}

TEST_F(NamedData, ANewBlockReplacesTheRecordsPreviousOne)
{
    NamedGlobalMemory record;
    ASSERT_EQ(LoadNamedDataToGlobalMemory(u"::Application.dsc", u"QVJSON", record, Limit), S_OK);
    // Kept only for comparing and for asking its size; the block behind it is freed by the next
    // load.
    HGLOBAL first = record.memory;
    EXPECT_EQ(LoadNamedDataToGlobalMemory(File("skin.json"), u"QVJSON", record, Limit), S_OK);
    EXPECT_NE(record.memory, first);
    // GlobalSize returns 0 for a handle that no longer names a block.
    EXPECT_EQ(GlobalSize(first), 0u) << "the previous block was freed";
    EXPECT_EQ(Text(record), "{\"skin\":\r\n1}");
    Free(record);
}

TEST_F(NamedData, AMissingFileLeavesAFilledRecordAndArrayAlone)
{
    NamedGlobalMemory record;
    ASSERT_EQ(LoadNamedDataToGlobalMemory(u"::Application.dsc", u"QVJSON", record, Limit), S_OK);
    // Copies the handle, not the block, so equal handles afterwards mean that the record was not
    // given another block.
    const NamedGlobalMemory before = record;
    EXPECT_EQ(LoadNamedDataToGlobalMemory(File("missing.png"), u"GDIPLUS", record, Limit), E_FAIL);
    EXPECT_EQ(record.memory, before.memory);
    EXPECT_EQ(record.size, before.size);
    EXPECT_EQ(Text(record), "{\"application\": 1}");
    Free(record);

    Array<UCHAR> bytes;
    bytes.Add('x');
    // Here the folder is absent too, so the existence test meets another error code than for the
    // missing file above.
    EXPECT_EQ(LoadDataFromResourceOrFile(File("missing\\skin.json"), u"QVJSON", bytes, Limit), E_FAIL);
    EXPECT_EQ(Text(bytes), "x");
}

TEST_F(NamedData, AFailedAllocationFailsWithAnEmptyRecord)
{
    // One name of each kind, because the resource and the file branch each call ReplaceBlock
    // themselves.
    for (const WideString& name : {WideString(u"::Application.dsc"), File("skin.json")})
    {
        NamedGlobalMemory record;
        // Fills the record first, so that there is an old block to lose when the next allocation
        // fails.
        ASSERT_EQ(LoadNamedDataToGlobalMemory(u"::a b.c", u"GDIPLUS", record, Limit), S_OK);
        // Set after the first load, so the one failure hits the replacement block.
        win32::FailNextGlobalAllocs(1);
        EXPECT_EQ(LoadNamedDataToGlobalMemory(name, u"QVJSON", record, Limit), E_FAIL);
        // The record needs no Free: the old block went although no new one came, and the count in
        // TearDown confirms it.
        EXPECT_EQ(record.memory, nullptr);
        EXPECT_EQ(record.size, 0u);
    }
}

TEST_F(NamedData, ExistenceTreatsTheAbsentErrorsAsAbsentAndRaisesTheRest)
{
    EXPECT_TRUE(NamedFileExists(File("skin.json")));
    EXPECT_TRUE(NamedFileExists(Wide(mFolder.string())));
    // The numbers at the line ends are the Win32 error codes for a missing file, a missing folder,
    // an unreachable network path and an invalid name, the four that NamedFileExists turns into
    // false.
    EXPECT_FALSE(NamedFileExists(File("missing.json")));                   // 2
    EXPECT_FALSE(NamedFileExists(File("missing\\skin.json")));             // 3
    EXPECT_FALSE(NamedFileExists(u"\\\\server\\share\\skin.json"));        // 53
    EXPECT_FALSE(NamedFileExists(File("a|b.json")));                       // 123

    // The error stays attached to this path until it is set back to 0 at the end of the test, so
    // both the direct call and the loader below meet it.
    win32::SetFileAttributesError(File("skin.json").GetBuffer(), ERROR_ACCESS_DENIED);
    try
    {
        NamedFileExists(File("skin.json"));
        ADD_FAILURE() << "no exception";
    }
    catch (const std::filesystem::filesystem_error& error)
    {
        EXPECT_EQ(error.code().value(), static_cast<int>(ERROR_ACCESS_DENIED));
        EXPECT_NE(std::string(error.what()).find("exists"), std::string::npos);
    }
    Array<UCHAR> bytes;
    // The loader lets the exception through instead of turning it into E_FAIL.
    EXPECT_THROW(LoadDataFromResourceOrFile(File("skin.json"), u"QVJSON", bytes, Limit), std::filesystem::filesystem_error);
    win32::SetFileAttributesError(File("skin.json").GetBuffer(), 0);
}
} // namespace
} // namespace QV::Testing
