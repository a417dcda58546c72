/*
 * Checks the loader against a real library, whose path the build supplies as LOADER_TEST_LIBRARY,
 * and against the running test program's own file. The library exports a function with a known
 * answer and an event made by its static data, which show that symbols resolve and that static
 * data does not belong to the process that loaded it. The failing cases compare the last error as
 * well as the null result, so the order of checks inside LoadLibraryW is covered too.
 */
#include "Platform/Loader/Loader.h"

#include "Platform/Kernel/Format.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/Synchronization.h"
#include "Platform/Win32/Win32Machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace
{
std::u16string Wide(const std::string& s)
{
    return platform::Utf8ToUtf16(s);
}

std::u16string WithBackslashes(std::u16string path)
{
    for (char16_t& c : path)
        if (c == u'/')
            c = u'\\';
    return path;
}

using Answer = int (*)();

TEST(Loader, LoadsALibraryByItsFullPathWithEitherSeparatorAndFindsItsExport)
{
    // The second path is the same file spelled with backslashes, so both passes must reach the
    // same export.
    for (const std::u16string& path : {Wide(LOADER_TEST_LIBRARY), WithBackslashes(Wide(LOADER_TEST_LIBRARY))})
    {
        HMODULE module = LoadLibraryW(path.c_str());
        ASSERT_NE(module, nullptr);
        auto answer = reinterpret_cast<Answer>(GetProcAddress(module, "LoaderTestAnswer"));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer(), 42);
        EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
        EXPECT_TRUE(FreeLibrary(module));
    }
}

TEST(Loader, LoadingTwiceGivesTheSameModule)
{
    const std::u16string path = Wide(LOADER_TEST_LIBRARY);
    HMODULE first = LoadLibraryW(path.c_str());
    HMODULE second = LoadLibraryW(path.c_str());
    EXPECT_EQ(first, second);
    EXPECT_TRUE(FreeLibrary(second));
    // The first reference still holds it.
    EXPECT_NE(GetProcAddress(first, "LoaderTestAnswer"), nullptr);
    EXPECT_TRUE(FreeLibrary(first));
}

// On the platform each program that loads a library has its own copy of its static data; on the
// machine they share one, so what it makes while it loads must serve every program, and outlive
// the one that happened to load it first.
TEST(Loader, ALibrarysStaticDataServesEveryProcessAndOutlivesTheOneThatLoadedIt)
{
    auto first = std::make_unique<platform::Process>();
    HMODULE module = nullptr;
    {
        // The load happens while a process is current, so the event survives below only if the
        // loader steps outside that process before static data is made.
        const win32::ProcessScope in(*first);
        module = LoadLibraryW(Wide(LOADER_TEST_LIBRARY).c_str());
    }
    ASSERT_NE(module, nullptr);
    const auto eventOf = reinterpret_cast<HANDLE (*)()>(GetProcAddress(module, "LoaderTestEvent"));
    ASSERT_NE(eventOf, nullptr);
    const HANDLE event = eventOf();
    ASSERT_NE(event, nullptr);
    // Destroys the loading process while the module stays loaded; an event owned by that process
    // would not be usable after this.
    first.reset();

    platform::Process later;
    // The null entry stands for running with no process entered. The cast gives both entries one
    // type, which the braced list needs.
    for (platform::Process* process : {&later, static_cast<platform::Process*>(nullptr)})
    {
        SCOPED_TRACE(process ? "a later process" : "no process");
        // The optional lets the scope be entered on one pass only, and ends it with that pass.
        std::optional<win32::ProcessScope> in;
        if (process)
            in.emplace(*process);
        // The library makes its event manual-reset and unsignalled, so a successful wait does not
        // clear it. Only ResetEvent does, after which the zero wait times out, and the next pass
        // starts from the same state.
        EXPECT_TRUE(SetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    }
    const win32::ProcessScope in(later);
    EXPECT_TRUE(FreeLibrary(module));
}

// One row of the refusal table: the label shown on failure, the path to load and the last error
// expected.
struct Refused
{
    const char* name;
    std::u16string path;
    DWORD error;
};

TEST(Loader, RefusesWhatIsNoLibraryAtAFullPath)
{
    // The process id in the folder name keeps test runs at the same time from sharing or deleting
    // each other's files.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("loader-tests-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path text = folder / "NotALibrary.dll";
    std::ofstream(text) << "#!/bin/sh\necho run\n";
    // With the execute permission set, the script is refused for its content and not for its mode.
    std::filesystem::permissions(text, std::filesystem::perms::owner_all);
    const std::string library = LOADER_TEST_LIBRARY;
    // Keeps what follows the last slash, so /a/b/x.so gives x.so.
    const std::string name = library.substr(library.rfind('/') + 1);
    const Refused cases[] = {
        {"empty", u"", ERROR_INVALID_PARAMETER},
        {"bare name that a search path would find", Wide(name), ERROR_INVALID_PARAMETER},
        {"relative path", Wide("./" + name), ERROR_INVALID_PARAMETER},
        {"drive path the host has no drive for", u"C:\\Program Files\\Velnor.dll", ERROR_INVALID_PARAMETER},
        {"missing file", Wide(folder.string() + "/Missing.dll"), ERROR_MOD_NOT_FOUND},
        {"folder", Wide(folder.string()), ERROR_MOD_NOT_FOUND},
        {"executable script", Wide(text.string()), ERROR_BAD_EXE_FORMAT},
    };
    for (const Refused& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clears the error left by the previous row, since neighbouring rows expect the same code
        // and a stale one would pass.
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(c.path.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
    std::filesystem::remove_all(folder);
}

TEST(Loader, NullModulesAreRefused)
{
    EXPECT_EQ(GetProcAddress(nullptr, "LoaderTestAnswer"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(Loader, TheProgramsFileNameIsItsFullPathWithBackslashes)
{
    WCHAR buffer[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH + 1);
    // Built from the returned length, so the comparison below also fails if the count included the
    // terminator.
    const std::u16string path(buffer, length);
    char host[4096] = {};
    // readlink adds no terminator; the byte held back stays zero from the initializer and ends the
    // string.
    ASSERT_GT(readlink("/proc/self/exe", host, sizeof host - 1), 0);
    EXPECT_EQ(path, WithBackslashes(Wide(host)));
    EXPECT_EQ(path.find(u'/'), std::u16string::npos);
}

TEST(Loader, ATooSmallBufferGetsTheCutPathTerminated)
{
    WCHAR full[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(nullptr, full, MAX_PATH + 1);
    // A path of four characters or fewer would fit the small buffer whole, and nothing would be
    // cut.
    ASSERT_GT(length, 4u);
    WCHAR small[5];
    // The filler leaves no null in the buffer, so the terminator that ends the text below must
    // come from the call. Four characters and the null fill all five places.
    std::fill(std::begin(small), std::end(small), u'#');
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(small), std::u16string(full, 4));
}
} // namespace
