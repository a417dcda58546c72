/*
 * Checks which file's version resource is read, which translation is chosen, and what callers get
 * for missing values and for failures. The tests arrange resources, default languages and forced
 * failures in the win32 test layer, build a Version and look at its strings or at the text of the
 * error raised. That arrangement is shared state, so the fixture resets it after each test. The
 * error tests also set up an application shell double to supply the table text.
 */
#include "Device/ZEDidivuriv/Application/Version.h"

#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Platform/Win32/Resources.h"
#include "Platform/Win32/VersionInfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace QV
{
namespace
{
// Holds the arranging helpers and puts the shared win32 state back, so that no test sees another's
// resources or languages.
class VersionTest : public testing::Test
{
protected:
    // Also called by hand between the cases of the failure test, so it must stay safe to run more
    // than once.
    void TearDown() override
    {
        win32::ResetFileVersionResources();
        win32::FailVersionCall(win32::VersionCall::None);
        win32::SetDefaultLanguages(0, 0);
    }

    static void GiveProgram(std::optional<win32::VersionResource> resource)
    {
        // Filed under the full path, the same key the constructor looks up; no value takes the
        // program's resource away.
        win32::SetFileVersionResource(win32::ProgramFilePath(), std::move(resource));
    }

    static win32::VersionTranslation Translation(WORD language, const char16_t* product)
    {
        // Every translation made here has the code page 0x04B0 and a value that is present but
        // empty.
        return {language, 0x04B0, {{u"ProductName", product}, {u"Empty", u""}}};
    }

    // The runtime error's text, or "" when nothing was raised.
    static std::string Raised(const std::function<void()>& step)
    {
        // Catches runtime errors only; an exception of another type leaves the helper and fails
        // the test.
        try
        {
            step();
        }
        catch (const std::runtime_error& error)
        {
            return error.what();
        }
        return "";
    }
};

TEST_F(VersionTest, TheProgramsOwnResourceIsReadByItsFullPath)
{
    // A same-named file elsewhere must not stand in for the program.
    const std::u16string program = win32::ProgramFilePath();
    // Shares only the last path component with the program, so a lookup by bare name could find it
    // and answer "Impostor".
    win32::SetFileVersionResource(u"\\elsewhere" + program.substr(program.rfind(u'\\')),
                                  win32::VersionResource{{Translation(0x0409, u"Impostor")}});
    // The constructor turns the program's own handle into null, so both must lead to the same
    // resource.
    for (HINSTANCE module : {HINSTANCE(nullptr), GetModuleHandleW(nullptr)})
    {
        Version version(module);
        EXPECT_TRUE(version.GetString(u"CompanyName") == u"Quenmark");
        EXPECT_TRUE(version.GetString(u"ProductName") == u"VANTOR 8 Control Panel");
        EXPECT_FALSE(version.GetString(u"ProductVersion").IsEmpty());
    }
}

TEST_F(VersionTest, TheTranslationFollowsTheFirstRuleThatFindsOne)
{
    const struct
    {
        LANGID user;
        LANGID system;
        std::vector<WORD> table;
        // The language expected to win, as four lower-case hex digits.
        const char16_t* chosen;
    } cases[] = {
        {0x0809, 0x0409, {0x0407, 0x0409}, u"0409"},          // English (UK) takes US English
        {0x0407, 0x0409, {0x0409, 0x0C07, 0x0407}, u"0c07"}, // the first German entry
        {0x0411, 0x040C, {0x0409, 0x040C}, u"040c"},          // the system's language
        {0x0411, 0x0412, {0x0407, 0x0409}, u"0409"},          // then English
        {0x0409, 0x0409, {0x0407}, u"0407"},                  // German only: the first entry
        {0x0411, 0x0411, {0x0410, 0x0407}, u"0410"},
    };
    for (const auto& c : cases)
    {
        // Set before the Version is built, since the choice is made once, in the constructor.
        win32::SetDefaultLanguages(c.user, c.system);
        win32::VersionResource resource;
        for (WORD language : c.table)
        {
            std::u16string hex;
            for (int shift = 12; shift >= 0; shift -= 4)
                hex += static_cast<char16_t>(u"0123456789abcdef"[(language >> shift) & 0xF]);
            // The product text carries its language, so the string read back shows which entry was
            // chosen. Language 0x0C07 gives "product 0c07".
            resource.translations.push_back(Translation(language, (u"product " + hex).c_str()));
        }
        GiveProgram(resource);
        Version version(nullptr);
        EXPECT_EQ(std::u16string(version.GetString(u"ProductName").GetBuffer()), std::u16string(u"product ") + c.chosen)
            << std::hex << c.user << " " << c.system;
        EXPECT_EQ(version.GetCodePage(), 0x04B0);
    }
}

// Covers a name the resource lacks, a name whose value is empty, and an empty name, which leaves
// the lookup path ending in its separator.
TEST_F(VersionTest, AbsentOrEmptyValuesGiveTheEmptyText)
{
    GiveProgram(win32::VersionResource{{Translation(0x0409, u"Panel")}});
    Version version(nullptr);
    EXPECT_TRUE(version.GetString(u"NoSuchName").IsEmpty());
    EXPECT_TRUE(version.GetString(u"Empty").IsEmpty());
    EXPECT_TRUE(version.GetString(u"").IsEmpty());
}

// Each case breaks one step of the constructor and leaves the steps before it working, so its code
// can only come from that step. Every failure is raised twice, first without an application and
// then with one whose table has the text.
TEST_F(VersionTest, EachFailureRaisesItsCodeInTheDefaultOrTheTableText)
{
    // This module is the one for which no file path is expected, which stops the constructor at
    // its first step.
    const HMODULE unknownModule = win32::CreateResourceModule();
    const struct
    {
        LONG code;
        std::function<void()> arrange;
        HINSTANCE module;
    } cases[] = {
        {903, [] {}, unknownModule},
        {902, [] { GiveProgram(std::nullopt); }, nullptr},
        {901, [] { win32::FailVersionCall(win32::VersionCall::GetFileVersionInfo); }, nullptr},
        {900, [] { GiveProgram(win32::VersionResource{}); }, nullptr},
    };
    for (const auto& c : cases)
    {
        c.arrange();
        const std::string code = std::to_string(c.code);
        const std::string before = Raised([&] { Version version(c.module); });
        // Finding the text at position 0 compares the beginning only; the place of the error
        // follows and may vary.
        EXPECT_EQ(before.rfind("Runtime Error : The application encountered problems during startup and will now "
                               "close.  (Error code = " + code + ") : QV::Version::Version : ",
                               0),
                  0u)
            << before;
        // The place must name the Version source, which shows that it was taken where Fail was
        // called.
        EXPECT_NE(before.find("Application/Version"), std::string::npos) << before;
        {
            // Lives in its own block, so that the next case's first error is raised without an
            // application again.
            Testing::ApplicationShellDouble shell;
            shell.mStrings[u"EXCEPTION_ID"] = u"Fehler-ID %d.  Bitte den Support anrufen.";
            const std::string after = Raised([&] { Version version(c.module); });
            EXPECT_EQ(after.rfind("Runtime Error : Fehler-ID " + code + ".  Bitte den Support anrufen. : ", 0), 0u)
                << after;
        }
        // Without this the resource removed for 902 would still be absent in the next case, which
        // would then report 902 in place of 901.
        TearDown();
    }
    win32::RemoveResourceModule(unknownModule);
}

TEST_F(VersionTest, ATableTextIsNeverUsedAsAFormat)
{
    Testing::ApplicationShellDouble shell;
    // Used as a format, "%s" and "%n" would reach for arguments that nobody passes. Only the "%d"
    // may be replaced; the rest must come through as plain text.
    shell.mStrings[u"EXCEPTION_ID"] = u"%s%n %d";
    EXPECT_EQ(std::u16string(Version::ErrorText(902).GetBuffer()), u"%s%n 902");
    GiveProgram(std::nullopt);
    // The second check follows the text through the raised error, where it is joined with the
    // prefix and the place.
    const std::string raised = Raised([] { Version version(nullptr); });
    EXPECT_EQ(raised.rfind("Runtime Error : %s%n 902 : ", 0), 0u) << raised;
}

// The double has no strings here, so the lookup gives an empty text and ErrorText falls back to
// its fixed sentence.
TEST_F(VersionTest, AShellWithoutTheTextGivesTheDefault)
{
    Testing::ApplicationShellDouble shell;
    EXPECT_EQ(std::u16string(Version::ErrorText(900).GetBuffer()),
              u"The application encountered problems during startup and will now close.  (Error code = 900)");
}
} // namespace
} // namespace QV
