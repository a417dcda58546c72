/*
 * Checks the command-line switch, the stored settings, the data folders, the cursors and the
 * start-up of the application object. One application made and released stands for one run of the
 * program, so a test that looks at stored values releases its application and then makes the next,
 * or reads the ini text from disk. The runs share the fixture's root folder and control factory,
 * and the tests that change the folder settings, the environment or the debug output work on state
 * that outlives a single application. The renderer tests lean on 1 being the default, and so store
 * 0 wherever a switch must be seen to act or not.
 */
#include "Device/Panel/Panel/Application/Application.h"

#include "Device/Panel/Panel/UI/PanelEngine.h"
#include "Device/ZEDidivuriv/Application/ApplicationBase/ApplicationBaseTestSupport.h"
#include "Device/ZEDidivuriv/Application/ShellConstants.h"
#include "Platform/Win32/Debug.h"
#include "Platform/Win32/Folders.h"
#include "Platform/Window/Input.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace QV
{
namespace
{
using namespace Testing;

// The last folder of both data paths, braces included, compared literally with what GetFolder
// answers and used to find the ini files on disk.
constexpr char16_t PackageGuid[] = u"{cbd765d0-3e45-4fce-807f-207e980055d5}";

class PanelApplicationTest : public ApplicationFixture
{
protected:
    void SetUp() override
    {
        ApplicationFixture::SetUp();
        // The descriptor has exactly one skin, so index 0 below is the only valid choice and must
        // come after the list is in place.
        factory->SetApplicationDescriptor(LApplicationDescriptor::Create(
            u"Test", {LAppSkin::Create(AppSkinName(TestSkinName, {}), nullptr, nullptr, {})}));
        factory->SetCurrentSkinIndex(0);
    }
    void TearDown() override
    {
        // The application goes before the base fixture takes down what it was made with, such as
        // the factory.
        panel = nullptr;
        ApplicationFixture::TearDown();
    }
    // Each call makes a new application with an empty string table. The caller must have released
    // the previous one, and a temporary Make() ends with its full expression. The command line is
    // only handed over here; tests of the switch call ParseCommandLine themselves.
    RCPtr<LApplication> Make(const WideString& commandLine = WideString(u"Panel.exe"),
                             const ApplicationHost& host = ApplicationHost())
    {
        return RCPtr<LApplication>(new LApplication(
            factory, RCPtr<LStringTable>(new LStringTable(StringTableEntries{})), commandLine, host));
    }
    // Stores a renderer type as an earlier run would have left it.
    void StoreRendererType(LONG type)
    {
        // The local reference ends with this function, so the earlier run is over before the
        // caller makes its own application. For the same reason the caller must not hold one when
        // it calls this.
        RCPtr<LApplication> earlier = Make();
        ASSERT_TRUE(earlier->SetRendererType(type));
    }
    std::filesystem::path MachineSettingsPath()
    {
        // Made only while no other application lives.
        const std::string company = ToText(MakeValidFileName(Make()->GetCompanyName()));
        return root / "ProgramData" / company / ToText(PackageGuid) / "AppSettings.ini";
    }
    // A file that can't be opened yields an empty string, so a search in the result fails its
    // expectation with no separate check for existence.
    static std::string Contents(const std::filesystem::path& path)
    {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    RCPtr<LApplication> panel;
};

TEST(RendererGdiSwitch, IsOneSwitchOfTheArgumentsInAnyCase)
{
    struct Case
    {
        const char16_t* commandLine;
        bool found;
    };
    // The switch name must follow "-" or "/" directly and must end there: "-renderer_gdi/next"
    // counts because the slash ends it, "-renderer_gdix" does not. The path cases hold
    // "/renderer_gdi/", which would match if the program's path were searched. In the quoted ones
    // the path runs to the closing quote; cut at the first blank, "programs/renderer_gdi/Panel"
    // would be searched and found.
    const Case cases[] = {
        {u"Panel.exe -RENDERER_GDI", true},
        {u"Panel.exe /renderer_gdi", true},
        {u"\"C:\\Program Files\\Panel.exe\" -other /Renderer_Gdi -x", true},
        {u"Panel.exe -renderer_gdi/next", true},
        {u"Panel.exe -renderer_gdix", false},
        {u"Panel.exe -xrenderer_gdi", false},
        {u"Panel.exe renderer_gdi", false},
        {u"Panel.exe", false},
        {u"", false},
        // The program's path is no switch, however it reads.
        {u"/opt/renderer_gdi/Panel", false},
        {u"/opt/renderer_gdi/Panel -other", false},
        {u"\"/opt/my programs/renderer_gdi/Panel\"", false},
        {u"\"/opt/my programs/renderer_gdi/Panel\" -renderer_gdi", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HasRendererGdiSwitch(c.commandLine), c.found) << ToText(c.commandLine);
}

TEST_F(PanelApplicationTest, TheGdiSwitchStoresGdiPlusAndTheSameStartUsesIt)
{
    for (const char16_t* commandLine : {u"Panel.exe -RENDERER_GDI", u"Panel.exe /renderer_gdi"})
    {
        // With nothing stored the answer would be 1 anyway, so 0 is stored first; the 1 read below
        // can then come only from the switch. It also wipes the 1 that the first round left
        // behind.
        StoreRendererType(0);
        panel = Make(commandLine);
        // Parsing has to come before the first GetRendererType, because that call fixes the type
        // for the rest of the run.
        EXPECT_EQ(panel->ParseCommandLine(commandLine), 0);
        EXPECT_EQ(panel->GetRendererType(), 1) << ToText(commandLine);
        panel = nullptr;
        EXPECT_EQ(Make()->GetRendererType(), 1) << "stored";
    }
}

TEST_F(PanelApplicationTest, OtherSwitchesAndTheProgramsPathChangeNothing)
{
    for (const char16_t* commandLine : {u"Panel.exe -renderer_gdix", u"/opt/renderer_gdi/Panel"})
    {
        // The application of the previous round is released first, since StoreRendererType makes
        // one of its own.
        panel = nullptr;
        StoreRendererType(0);
        panel = Make(commandLine);
        EXPECT_EQ(panel->ParseCommandLine(commandLine), 0);
        EXPECT_EQ(panel->GetRendererType(), 0) << ToText(commandLine);
    }
}

TEST_F(PanelApplicationTest, WithoutASettingsFileTheRendererIsGdiPlusAndIsReadOnce)
{
    panel = Make();
    EXPECT_EQ(panel->GetRendererType(), 1);
    // The first read has already fixed 1, so this 0 reaches the file but not the running
    // application.
    EXPECT_TRUE(panel->SetRendererType(0));
    EXPECT_EQ(panel->GetRendererType(), 1) << "fixed for the process";
    panel = nullptr;
    EXPECT_EQ(Make()->GetRendererType(), 0) << "the next process reads what was stored";
}

TEST_F(PanelApplicationTest, TheSettingsFilesLieInTheDataFoldersUnderThePackageGuid)
{
    panel = Make();
    const std::u16string company(MakeValidFileName(panel->GetCompanyName()).GetBuffer());
    EXPECT_EQ(std::u16string(panel->GetFolder(FolderMachineData).GetBuffer()),
              root.u16string() + u"\\ProgramData\\" + company + u"\\" + PackageGuid);
    EXPECT_EQ(std::u16string(panel->GetFolder(FolderUserData).GetBuffer()),
              root.u16string() + u"\\Users\\User\\AppData\\Local\\" + company + u"\\" + PackageGuid);
    EXPECT_EQ(ToText(panel->GetFolder(FolderResources)), "::");

    const IniFileHandle machine = panel->GetSettingsFile(MachineSettingsFile);
    const IniFileHandle user = panel->GetSettingsFile(UserSettingsFile);
    EXPECT_NE(machine, 0u);
    EXPECT_NE(user, 0u);
    EXPECT_NE(machine, user);
    EXPECT_EQ(panel->GetSettingsFile(MachineSettingsFile), machine) << "opened once";
    // The kinds are 0 and 1; 2 and -1 lie just outside them on either side and must give the null
    // handle, not an index past the two stored files.
    EXPECT_EQ(panel->GetSettingsFile(2), 0u);
    EXPECT_EQ(panel->GetSettingsFile(-1), 0u);

    ASSERT_TRUE(panel->SetRendererType(0));
    // Released before the path is worked out, as MachineSettingsPath makes an application to learn
    // the company name.
    panel = nullptr;
    const std::filesystem::path path = MachineSettingsPath();
    const std::string saved = Contents(path);
    EXPECT_NE(saved.find("RendererType"), std::string::npos) << saved;
    EXPECT_NE(saved.find("1_0_0"), std::string::npos) << saved;
}

// Started by a user outside a machine, the panel keeps its settings in the user's data folder.
TEST_F(PanelApplicationTest, OutsideAMachineTheSettingsAreKeptInTheUsersDataFolderAcrossStarts)
{
    // Without a machine root the machine-wide file moves below the user's data home, in a
    // ProgramData folder of its own: share/ProgramData/company/GUID/AppSettings.ini. The user's
    // file lies at share/company/GUID/UserSettings.ini, so the two kinds stay apart.
    win32::SetMachineRoot(u"");
    const std::filesystem::path home = root / "share";
    win32::SetUserDataHome(home.u16string());
    panel = Make(u"Panel.exe -renderer_gdi");
    panel->ParseCommandLine(u"Panel.exe -renderer_gdi");
    ASSERT_NE(panel->GetSettingsFile(UserSettingsFile), 0u);
    ASSERT_GE(panel->GetIniFileManager()->SetInt(panel->GetSettingsFile(UserSettingsFile), u"CurrentSkinIndex", 3), 0);
    panel = nullptr;

    const std::string company = ToText(MakeValidFileName(Make()->GetCompanyName()));
    EXPECT_NE(Contents(home / "ProgramData" / company / ToText(PackageGuid) / "AppSettings.ini").find("RendererType"),
              std::string::npos);
    EXPECT_NE(Contents(home / company / ToText(PackageGuid) / "UserSettings.ini").find("CurrentSkinIndex"),
              std::string::npos);
    panel = Make();
    // Both the start value and the default passed below are 0, so a 3 can come only from the file.
    LONG skin = 0;
    panel->GetIniFileManager()->GetInt(panel->GetSettingsFile(UserSettingsFile), u"CurrentSkinIndex", 0, &skin);
    EXPECT_EQ(skin, 3) << "the next start reads what was kept";
    EXPECT_EQ(panel->GetRendererType(), 1);
    panel = nullptr;
    win32::SetUserDataHome(u"");
}

TEST_F(PanelApplicationTest, WithoutAnyDataFolderNoSettingsFileIsOpenedAndTheDefaultsApply)
{
    win32::SetMachineRoot(u"");
    win32::SetUserDataHome(u"");
    // Takes away both variables a user data folder could be found through and puts them back on
    // leaving the scope. The values are copied to strings before unsetenv, as the pointers from
    // getenv may not outlive it. A variable that was not set is not kept, and so stays unset
    // afterwards.
    struct Unset
    {
        Unset()
        {
            for (const char* name : {"XDG_DATA_HOME", "HOME"})
                if (const char* value = std::getenv(name))
                    kept.emplace_back(name, value);
            ::unsetenv("XDG_DATA_HOME");
            ::unsetenv("HOME");
        }
        ~Unset()
        {
            for (const auto& [name, value] : kept)
                ::setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<std::pair<std::string, std::string>> kept;
    } unset;
    std::vector<std::string> debug;
    struct Sink
    {
        explicit Sink(std::vector<std::string>& lines)
        {
            win32::SetDebugOutputSink([&lines](const std::string& text) { lines.push_back(text); });
        }
        ~Sink() { win32::SetDebugOutputSink(nullptr); }
    };
    // Declared after the vector it writes to, so it is destroyed first. The optional lets the test
    // detach it early, once the application is gone, so that lines written during its release are
    // still collected.
    std::optional<Sink> sink(std::in_place, debug);
    panel = Make(u"Panel.exe -renderer_gdi");
    panel->ParseCommandLine(u"Panel.exe -renderer_gdi");
    EXPECT_EQ(panel->GetSettingsFile(MachineSettingsFile), 0u);
    EXPECT_EQ(panel->GetSettingsFile(UserSettingsFile), 0u);
    EXPECT_FALSE(panel->SetRendererType(0));
    EXPECT_EQ(panel->GetRendererType(), 1);
    panel = nullptr;
    sink.reset();
    EXPECT_TRUE(std::filesystem::is_empty(root)) << "nothing written";
    // An empty folder joined with the file name would give this path at the top of the file
    // system, outside the root checked above.
    EXPECT_FALSE(std::filesystem::exists("/AppSettings.ini"));
    bool said = false;
    for (const std::string& line : debug)
        said = said || line.find("AppSettings.ini") != std::string::npos;
    EXPECT_TRUE(said);
}

TEST_F(PanelApplicationTest, TheProgramsCursorsComeBeforeTheSystemOnes)
{
    panel = Make();
    struct Case
    {
        const WCHAR* name;
        bool present;
        bool program;
        std::uint16_t id;
    };
    // For a name that is not present the last two columns are not compared. The system cursors are
    // known by their Win32 ids: 32649 is IDC_HAND, and 32512 is IDC_ARROW, which an unknown name
    // falls back to. The six names marked absent give null instead of that arrow.
    const Case cases[] = {
        {UI_CURSOR_DROP_MOVE, true, true, 102},  {UI_CURSOR_DROP_COPY, true, true, 103},
        {UI_CURSOR_ROTATE, false, false, 0},     {UI_CURSOR_MAG, false, false, 0},
        {UI_CURSOR_MAG_PLUS, false, false, 0},   {UI_CURSOR_MAG_MINUS, false, false, 0},
        {UI_CURSOR_SPLIT_V, false, false, 0},    {UI_CURSOR_SPLIT_H, false, false, 0},
        {UI_CURSOR_HAND, true, false, 32649},    {u"UI_CURSOR_UNKNOWN", true, false, 32512},
    };
    for (const Case& c : cases)
    {
        const HCURSOR cursor = panel->GetCursor(c.name);
        EXPECT_EQ(cursor != nullptr, c.present) << ToText(c.name);
        if (!c.present)
            continue;
        window::CursorIdentity identity{};
        ASSERT_TRUE(window::IdentifyCursor(cursor, identity)) << ToText(c.name);
        EXPECT_EQ(identity.program, c.program) << ToText(c.name);
        EXPECT_EQ(identity.id, c.id) << ToText(c.name);
    }
}

TEST_F(PanelApplicationTest, StartUpMakesTheDeviceControlEngineAndTheMainControlMayClose)
{
    panel = Make();
    EXPECT_EQ(panel->GetSettingsVersion(), WideString(u"1_0_0"));
    EXPECT_EQ(panel->GetMainControlName(), WideString(u"mainControl"));
    EXPECT_FALSE(panel->GetEngine());
    ASSERT_EQ(panel->RunApplicationStartup(), S_OK);
    ASSERT_TRUE(panel->GetEngine());
    EXPECT_EQ(panel->GetEngine()->GetConnectionState(), LRootModuleEngine::Disconnected);
    // The close is allowed here with the engine made but still disconnected.
    EXPECT_TRUE(panel->CanCloseMainControl());
    // The views reach the engine, and the factory makes them.
    EXPECT_EQ(GetPanelEngine(), panel->GetEngine().Get());
    for (const char16_t* name : {u"ControlPanel.MainControl", u"ControlPanel.Panel.BufferSize",
                                 u"ControlPanel.Panel.DriverStandardProperties", u"ControlPanel.Panel.SampleRate",
                                 u"ControlPanel.View.Device"})
    {
        // Reset for each name; only the look-up is tested, and the create function is never
        // called.
        ControlCreateFunction create = nullptr;
        EXPECT_EQ(factory->GetControlCreateFunction(name, create), S_OK);
    }
    panel->ReleaseServices();
    panel = nullptr;
    EXPECT_EQ(GetPanelEngine(), nullptr) << "the engine goes with the application";
}

TEST_F(PanelApplicationTest, ThePanelKeepsWhatTheProgramObjectHandsOver)
{
    // The application writes through this pointer both when it is made and when it is released, so
    // the token must outlive it. As panel is a member and would last beyond this function, it is
    // released explicitly below while the token still exists.
    ULONG_PTR token = 0;
    const GdiplusStartupInput input;
    panel = Make(WideString(u"Panel.exe"),
                 ApplicationHost{.hosted = true, .gdiplusInput = &input, .gdiplusToken = &token, .userLanguage = 0x0407});
    EXPECT_TRUE(panel->IsHosted());
    EXPECT_EQ(panel->GetLanguageId(), 0x0407);
    // GDI+ is already started by the constructor, without RunApplicationStartup, and the token
    // returns to 0 when the application goes.
    EXPECT_NE(token, 0u);
    panel = nullptr;
    EXPECT_EQ(token, 0u);
}
} // namespace
} // namespace QV
