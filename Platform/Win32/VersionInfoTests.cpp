/*
 * Tests version blocks, language choice and the system version record through the public calls.
 * Most block tests register or pick a file, fetch its block with the size and copy calls, then
 * query values from that copy. Registered files, overrides and injected failures outlast a call,
 * so the fixture resets them after each test; the environment is handled by the one test that
 * changes it.
 */
#include "Platform/Win32/VersionInfo.h"

#include "Platform/Win32/Errors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
class VersionInfo : public testing::Test
{
protected:
    // Runs after a failed assertion as well, so no setting leaks into the next test.
    void TearDown() override
    {
        win32::ResetFileVersionResources();
        win32::FailVersionCall(win32::VersionCall::None);
        win32::SetDefaultLanguages(0, 0);
    }

    // Follows the order a caller needs: size first, then the copy. A file without a resource gives
    // an empty vector.
    static std::vector<unsigned char> Block(const std::u16string& file)
    {
        // Starts non-zero to show that the size call clears it.
        DWORD handle = 7;
        const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
        EXPECT_EQ(handle, 0u);
        std::vector<unsigned char> block(size);
        if (size != 0)
        {
            EXPECT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));
        }
        return block;
    }

    // The marker text keeps a missing value apart from one that is present but empty.
    static std::u16string Value(const std::vector<unsigned char>& block, const char16_t* path)
    {
        LPVOID value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block.data(), path, &value, &length))
            return u"<none>";
        // The reported length counts the terminator, which the string must not contain.
        return std::u16string(static_cast<const WCHAR*>(value), length - 1);
    }
};

TEST_F(VersionInfo, TheProgramFileCarriesTheConfiguredResource)
{
    const std::vector<unsigned char> block = Block(win32::ProgramFilePath());
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(Value(block, u"\\StringFileInfo\\040904b0\\CompanyName"), u"Quenmark");
    EXPECT_EQ(Value(block, u"\\StringFileInfo\\040904B0\\productname"), u"VANTOR 8 Control Panel") << "any case";
    EXPECT_FALSE(Value(block, u"\\StringFileInfo\\040904b0\\ProductVersion").empty());
    EXPECT_EQ(Value(block, u"\\StringFileInfo\\040904b0\\Comments"), u"<none>");
    // The language digits are part of the path, so a name held under 0409 is not found under 0407.
    EXPECT_EQ(Value(block, u"\\StringFileInfo\\040704b0\\CompanyName"), u"<none>");

    LPVOID table = nullptr;
    UINT bytes = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &table, &bytes));
    // One translation is two words, hence 4 bytes.
    ASSERT_EQ(bytes, 4u);
    const auto* entry = static_cast<const WORD*>(table);
    EXPECT_EQ(entry[0], 0x0409);
    EXPECT_EQ(entry[1], 0x04B0);
}

TEST_F(VersionInfo, FilesAreNamedByTheirFullPathOnly)
{
    const std::u16string program = win32::ProgramFilePath();
    // Only the part after the last backslash: the same file without its directory, which must not
    // be found by that name.
    const std::u16string bare = program.substr(program.rfind(u'\\') + 1);
    const struct
    {
        std::u16string name;
        DWORD error;
    } cases[] = {
        {bare, ERROR_INVALID_PARAMETER},
        {u"", ERROR_INVALID_PARAMETER},
        {u"\\no\\such\\program", ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const auto& c : cases)
    {
        // Cleared each round, so an error left by the previous case cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeW(c.name.c_str(), nullptr), 0u);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(GetFileVersionInfoSizeW(nullptr, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(VersionInfo, TestsGiveAndTakeResources)
{
    const std::u16string file = u"C:\\Program Files\\Other\\other.exe";
    // The same name under two translations, so the answers show that the language and code page
    // choose between them.
    win32::SetFileVersionResource(file, win32::VersionResource{{{0x0407, 0x04E4, {{u"ProductName", u"Anders"}}},
                                                                {0x0409, 0x04B0, {{u"ProductName", u"Other"}}}}});
    const std::vector<unsigned char> block = Block(file);
    EXPECT_EQ(Value(block, u"\\StringFileInfo\\040704e4\\ProductName"), u"Anders");
    EXPECT_EQ(Value(block, u"\\StringFileInfo\\040904b0\\ProductName"), u"Other");
    LPVOID table = nullptr;
    UINT bytes = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &table, &bytes));
    // Two entries of 4 bytes each.
    EXPECT_EQ(bytes, 8u);

    // One byte short is the closest size that must still be refused.
    std::vector<unsigned char> small(block.size() - 1);
    EXPECT_FALSE(GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(small.size()), small.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    // An explicit nullopt hides even the resource the build configured for the program.
    win32::SetFileVersionResource(win32::ProgramFilePath(), std::nullopt);
    EXPECT_EQ(GetFileVersionInfoSizeW(win32::ProgramFilePath().c_str(), nullptr), 0u);
    // A resource with no translations still yields a block, just its 16-byte header, so the fetch
    // succeeds and only the query fails.
    win32::SetFileVersionResource(file, win32::VersionResource{});
    const std::vector<unsigned char> empty = Block(file);
    EXPECT_FALSE(VerQueryValueW(empty.data(), u"\\VarFileInfo\\Translation", &table, &bytes)) << "no translations";
}

TEST_F(VersionInfo, InjectedFailuresFailTheirCallOnly)
{
    const std::u16string program = win32::ProgramFilePath();
    // Fetched before any failure is set, so that the query checks below have a good block to work
    // on.
    const std::vector<unsigned char> block = Block(program);
    LPVOID value = nullptr;
    UINT length = 0;

    win32::FailVersionCall(win32::VersionCall::GetFileVersionInfoSize);
    EXPECT_EQ(GetFileVersionInfoSizeW(program.c_str(), nullptr), 0u);
    std::vector<unsigned char> copy(block.size());
    // The copy call looks the file up by itself and does not depend on the size call having
    // succeeded.
    EXPECT_TRUE(GetFileVersionInfoW(program.c_str(), 0, static_cast<DWORD>(copy.size()), copy.data()));

    win32::FailVersionCall(win32::VersionCall::GetFileVersionInfo);
    EXPECT_NE(GetFileVersionInfoSizeW(program.c_str(), nullptr), 0u);
    EXPECT_FALSE(GetFileVersionInfoW(program.c_str(), 0, static_cast<DWORD>(copy.size()), copy.data()));

    win32::FailVersionCall(win32::VersionCall::VerQueryValue);
    EXPECT_FALSE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
    win32::FailVersionCall(win32::VersionCall::None);
    // The same block answers again, so the refusal above came from the setting and not from the
    // data.
    EXPECT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
}

TEST_F(VersionInfo, ABlockThatIsNoneAnswersNothing)
{
    // Large enough to hold a header, but its first four bytes differ from the block mark, so the
    // query stops there.
    std::vector<unsigned char> junk(64, 0xAB);
    LPVOID value = nullptr;
    UINT length = 0;
    EXPECT_FALSE(VerQueryValueW(junk.data(), u"\\VarFileInfo\\Translation", &value, &length));
    EXPECT_FALSE(VerQueryValueW(nullptr, u"\\VarFileInfo\\Translation", &value, &length));
}

TEST_F(VersionInfo, LanguagesFollowTheLocaleUnlessATestSetsThem)
{
    const char* saved = std::getenv("LANG");
    // Copied into a string because setenv and unsetenv may invalidate the pointer getenv returned.
    const std::string kept = saved != nullptr ? saved : "";
    const char* savedAll = std::getenv("LC_ALL");
    const std::string keptAll = savedAll != nullptr ? savedAll : "";
    // Both come before LANG for the user's language, so either would mask the cases below.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    const struct
    {
        const char* locale;
        LANGID language;
    } cases[] = {
        {"en_US.UTF-8", 0x0409}, {"en_GB.UTF-8", 0x0809}, {"de_DE.UTF-8", 0x0407}, {"es_ES", 0x0C0A},
        {"fr_FR", 0x040C},       {"it_IT", 0x0410},       {"ja_JP", 0x0411},       {"ko_KR", 0x0412},
        {"zh_TW.UTF-8", 0x0404}, {"zh_CN.UTF-8", 0x0804}, {"C", 0x0409},           {"pt_BR", 0x0409},
    };
    // With only LANG set, both calls must agree. C and pt_BR match no prefix and fall back to
    // 0x0409, and zh_CN is caught by the plain zh row.
    for (const auto& c : cases)
    {
        setenv("LANG", c.locale, 1);
        EXPECT_EQ(GetUserDefaultLangID(), c.language) << c.locale;
        EXPECT_EQ(GetSystemDefaultLangID(), c.language) << c.locale;
    }
    setenv("LC_ALL", "de_DE", 1);
    EXPECT_EQ(GetUserDefaultLangID(), 0x0407) << "LC_ALL comes first for the user";
    // Overrides win over LC_ALL, which is still set here, and the two values differ to show that
    // they are kept apart.
    win32::SetDefaultLanguages(0x0809, 0x0411);
    EXPECT_EQ(GetUserDefaultLangID(), 0x0809);
    EXPECT_EQ(GetSystemDefaultLangID(), 0x0411);

    // A variable that was unset is removed again, not left as an empty text.
    if (saved != nullptr)
        setenv("LANG", kept.c_str(), 1);
    else
        unsetenv("LANG");
    if (savedAll != nullptr)
        setenv("LC_ALL", keptAll.c_str(), 1);
    else
        unsetenv("LC_ALL");
}
} // namespace

namespace
{
TEST_F(VersionInfo, TheSystemVersionFillsEitherRecordByItsSizeAndFailsWhenTold)
{
    struct Case
    {
        DWORD size;
        win32::VersionCall failing;
        BOOL answered;
        DWORD error;
    };
    // The size one byte above the short record shows that the match must be exact. The
    // GetVersionExExtended rows show the long form refused while the short one is still answered.
    const Case cases[] = {
        {sizeof(OSVERSIONINFOEXW), win32::VersionCall::None, TRUE, 0},
        {sizeof(OSVERSIONINFOW), win32::VersionCall::None, TRUE, 0},
        {sizeof(OSVERSIONINFOW) + 1, win32::VersionCall::None, FALSE, ERROR_INVALID_PARAMETER},
        {0, win32::VersionCall::None, FALSE, ERROR_INVALID_PARAMETER},
        {sizeof(OSVERSIONINFOEXW), win32::VersionCall::GetVersionExExtended, FALSE, ERROR_GEN_FAILURE},
        {sizeof(OSVERSIONINFOW), win32::VersionCall::GetVersionExExtended, TRUE, 0},
        {sizeof(OSVERSIONINFOW), win32::VersionCall::GetVersionEx, FALSE, ERROR_GEN_FAILURE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.size) + " failing " + std::to_string(static_cast<int>(c.failing)));
        win32::FailVersionCall(c.failing);
        OSVERSIONINFOEXW info{};
        // The fill shows which bytes the call wrote: cleared fields read 0, untouched ones 0xAB.
        std::memset(&info, 0xAB, sizeof info);
        info.dwOSVersionInfoSize = c.size;
        // A successful call leaves the last error as it was, so the expected 0 has to be put there
        // first.
        SetLastError(0);
        ASSERT_EQ(GetVersionExW(&info), c.answered);
        EXPECT_EQ(GetLastError(), c.error);
        if (!c.answered)
            continue;
        EXPECT_EQ(info.dwOSVersionInfoSize, c.size);
        EXPECT_EQ(info.dwMajorVersion, 10u);
        EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
        EXPECT_EQ(info.szCSDVersion[0], 0);
        // The short record's caller owns nothing past it.
        EXPECT_EQ(info.wProductType, c.size == sizeof(OSVERSIONINFOEXW) ? VER_NT_WORKSTATION : 0xAB);
    }
    EXPECT_FALSE(GetVersionExW(nullptr));
}
} // namespace
