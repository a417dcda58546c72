#include "Device/Panel/Panel/Application/Application.h"

#include "Device/ZEDidivuriv/Application/Program/FrameworkProgramTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditDlg.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/Renderer/Renderer.h"
#include "Platform/Win32/FifoTestSupport.h"
#include "Platform/Win32/Folders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <unistd.h>

namespace QV
{
namespace
{
using namespace Testing;

// The panel's application as the program makes it, asked to exit once its loop starts.
class SmokeApplication : public LApplication
{
public:
    using LApplication::LApplication;

    static inline bool sawMainControl = false;
    // Runs on the running panel before it is asked to exit.
    static inline std::function<void(LApplication&)> beforeExit;

protected:
    void BeforeMainLoop() override
    {
        if (beforeExit)
            beforeExit(*this);
        const RCPtr<IRootWindow> first = GetRootWindow(0);
        const auto* root = dynamic_cast<const LRootWindow*>(first.Get());
        sawMainControl = root != nullptr && root->GetRootControl() &&
                         root->GetRootControl()->GetName() == WideString(u"mainControl") &&
                         IsWindowVisible(root->GetWindowHandle());
        ProgramApplication::PostExitRequest();
    }
};

// The panel's application asked for the skin editor once its loop starts: what opened is recorded,
// then closed untouched, then the application exits.
class EditorRequestApplication : public LApplication
{
public:
    using LApplication::LApplication;

    static inline bool editorWindowShown = false;
    static inline std::u16string title;
    static inline bool closed = false;

    bool OnIdle(bool firstPass) override
    {
        LApplication::OnIdle(firstPass);
        if (done)
            return false;
        // Without an editor after many passes the test fails instead of hanging.
        if (const AppEditDlgRCPtr editor = GetOpenAppEditDialog(); editor || ++passes > 500)
        {
            if (editor)
            {
                const RCPtr<IRootWindow> window = editor->GetRootWindowRef();
                editorWindowShown = window && window.Get() != GetRootWindow(0).Get() &&
                                    IsWindowVisible(window->GetWindowHandle());
                WCHAR text[128] = {};
                if (window)
                    GetWindowTextW(window->GetWindowHandle(), text, 128);
                title = text;
                closed = editor->RequestClose();
            }
            done = true;
            ProgramApplication::PostExitRequest();
        }
        return true;
    }

protected:
    void BeforeMainLoop() override
    {
        LNotificationCenterManager::GetDefaultCenter()->Post(LNotification::Create(NID_OPEN_APP_EDITOR_REQ));
    }

private:
    int passes = 0;
    bool done = false;
};

std::string Contents(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(ProgramFixture, ThePanelStartsShowsItsMainControlSavesItsSettingsAndEndsNormally)
{
    // The panel's own descriptor, with its views.
    ASSERT_FALSE(ShippedDescriptor().empty());
    SetDescriptor(ShippedDescriptor());
    MFCFrameworkApp<SmokeApplication> program(u"Panel");
    SmokeApplication::sawMainControl = false;
    window::SetCommandLineText(u"\"/opt/vantor/Panel\" -renderer_gdi");

    EXPECT_EQ(RunEntry(), ProgramEndedNormally);

    EXPECT_TRUE(SmokeApplication::sawMainControl);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_FALSE(MFCFrameworkAppBase::GetApplication());
    // The switch went to the machine-wide settings, which the application's end wrote out.
    bool found = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.path().filename() == "AppSettings.ini")
        {
            found = true;
            EXPECT_NE(Contents(entry.path()).find("RendererType"), std::string::npos);
            EXPECT_NE(entry.path().string().find("{cbd765d0-3e45-4fce-807f-207e980055d5}"), std::string::npos);
        }
    EXPECT_TRUE(found);
}
TEST_F(ProgramFixture, WithoutADriverThePanelSaysTheDeviceIsNotAttached)
{
    SetDescriptor(ShippedDescriptor());
    MFCFrameworkApp<SmokeApplication> program(u"Panel");
    std::u16string shown;
    SmokeApplication::beforeExit = [&](LApplication& panel) {
        const RCPtr<IRootWindow> first = panel.GetRootWindow(0);
        const auto* root = dynamic_cast<const LRootWindow*>(first.Get());
        if (const ControlRCPtr label = root != nullptr ? FindControl(root->GetRootControl(), u"labelAttachedState")
                                                       : nullptr)
            shown = label->GetText().GetBuffer();
    };

    EXPECT_EQ(RunEntry(), ProgramEndedNormally);
    SmokeApplication::beforeExit = nullptr;

    EXPECT_EQ(shown, u"Hardware Not Connected");
}

// Starts of the panel with "RendererType" 0 (OpenGL, a valid choice) stored by an earlier one.
class StoredOpenGL : public ProgramFixture
{
protected:
    void TearDown() override
    {
        SmokeApplication::beforeExit = nullptr;
        win32::SetUserDataHome(u"");
        ProgramFixture::TearDown();
    }
    // One start; the renderer its main window drew with, -1 when it did not end normally with its
    // main control shown.
    int Start(std::function<void(LApplication&)> beforeExit = nullptr)
    {
        MFCFrameworkApp<SmokeApplication> program(u"Panel");
        SmokeApplication::sawMainControl = false;
        int renderer = -1;
        SmokeApplication::beforeExit = [&](LApplication& panel) {
            if (beforeExit)
                beforeExit(panel);
            const auto* drawing = dynamic_cast<const LRenderer*>(panel.GetRenderer().Get());
            renderer = drawing != nullptr ? drawing->GetRendererType() : -1;
        };
        const int code = RunEntry();
        return code == ProgramEndedNormally && SmokeApplication::sawMainControl ? renderer : -1;
    }
    LONG StoredType()
    {
        LONG type = -1;
        Start([&](LApplication& panel) {
            panel.GetIniFileManager()->GetInt(panel.GetSettingsFile(MachineSettingsFile), u"RendererType", -1, &type);
        });
        return type;
    }
    void StoreOpenGL()
    {
        ASSERT_EQ(Start([](LApplication& panel) { panel.SetRendererType(RendererTypeOpenGL); }), RendererTypeGdiPlus);
        Boxes();
    }
};

// Outside a machine the system's fonts are the host's, and the OpenGL renderer's text finds them.
TEST_F(StoredOpenGL, OutsideAMachineThePanelDrawsWithOpenGL)
{
    win32::SetMachineRoot(u"");
    win32::SetUserDataHome(root.u16string());
    SetDescriptor(ShippedDescriptor());
    StoreOpenGL();

    EXPECT_EQ(Start(), RendererTypeOpenGL);
    EXPECT_TRUE(Boxes().empty());
}

// A pipe among the fonts is no font, and is not waited on for a writer.
TEST_F(StoredOpenGL, APipeAmongTheFontsIsPassedOverAndThePanelDrawsWithOpenGL)
{
    win32::SetMachineRoot(u"");
    win32::SetUserDataHome(root.u16string());
    std::filesystem::create_directories(root / "Windows" / "Fonts");
    win32::test::StrayFifo pipe(root / "Windows" / "Fonts" / "aaa.ttf");
    ASSERT_TRUE(pipe.Made());
    SetDescriptor(ShippedDescriptor());
    StoreOpenGL();

    EXPECT_EQ(Start(), RendererTypeOpenGL);
    EXPECT_FALSE(pipe.ReaderWaited());
}

// A pipe where the fonts folder's record might be written holds no start: the record is written
// under a name of its own, and the pipe stays as it was.
TEST_F(StoredOpenGL, APipeAtTheFontRecordsTemporaryNameHoldsNoStart)
{
    win32::SetMachineRoot(u"");
    win32::SetUserDataHome(root.u16string());
    SetDescriptor(ShippedDescriptor());
    StoreOpenGL();
    // No record yet: the start makes every link, and writes the record.
    std::filesystem::remove_all(root / "Windows");
    std::filesystem::create_directories(root / "Windows" / "Fonts");
    const std::filesystem::path taken = root / "Windows" / "Fonts" / (".made-links." + std::to_string(getpid()) + ".new");
    win32::test::StrayFifoForWriters pipe(taken);
    ASSERT_TRUE(pipe.Made());

    EXPECT_EQ(Start(), RendererTypeOpenGL);

    EXPECT_FALSE(pipe.Released());
    EXPECT_TRUE(std::filesystem::is_fifo(taken));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(root / "Windows" / "Fonts" / ".made-links")));
}

// A machine whose fonts folder is empty cannot run the OpenGL renderer's text.
TEST_F(StoredOpenGL, ARendererThatCannotStartGivesWayToGdiPlusForThisRunAndTheSettingStays)
{
    std::filesystem::create_directories(root / "Windows" / "Fonts");
    SetDescriptor(ShippedDescriptor());
    StoreOpenGL();

    EXPECT_EQ(Start(), RendererTypeGdiPlus);
    const std::vector<window::RecordedMessageBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(u"GDI+"), std::u16string::npos);
    EXPECT_EQ(StoredType(), RendererTypeOpenGL);
    EXPECT_EQ(Start(), RendererTypeGdiPlus) << "every later start";
}

// The fonts folder may hold the user's own links, or be a link to a folder of the user's: the
// panel draws with what is there and changes none of it.
TEST_F(StoredOpenGL, ThePanelDrawsWithTheUsersFontsAndChangesNoneOfThem)
{
    win32::SetMachineRoot(u"");
    // Where the host keeps the face every skin falls back on.
    win32::SetUserDataHome((root / "scratch").u16string());
    WCHAR scratch[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_FONTS, reinterpret_cast<HANDLE>(-1), SHGFP_TYPE_DEFAULT, scratch), S_OK);
    const std::filesystem::path face = std::filesystem::read_symlink(root / "scratch" / "Windows" / "Fonts" / "DejaVuSans.ttf");
    const auto entries = [](const std::filesystem::path& folder) {
        std::map<std::string, std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            found[entry.path().filename().string()] =
                entry.is_symlink() ? std::filesystem::read_symlink(entry.path()).string() : std::string();
        return found;
    };
    win32::SetUserDataHome(root.u16string());
    SetDescriptor(ShippedDescriptor());
    StoreOpenGL();
    for (const bool linked : {true, false})
    {
        SCOPED_TRACE(linked ? "a fonts folder that links elsewhere" : "a fonts folder of its own");
        std::filesystem::remove_all(root / "Windows");
        std::filesystem::remove_all(root / "elsewhere");
        const std::filesystem::path fonts = linked ? root / "elsewhere" : root / "Windows" / "Fonts";
        std::filesystem::create_directories(fonts / "sub");
        std::filesystem::create_symlink(face, fonts / "mine.ttf");
        std::filesystem::create_directory_symlink(fonts / "sub", fonts / "Folder");
        if (linked)
        {
            std::filesystem::create_directories(root / "Windows");
            std::filesystem::create_directory_symlink(fonts, root / "Windows" / "Fonts");
        }
        const auto before = entries(fonts);

        EXPECT_EQ(Start(), RendererTypeOpenGL);

        const auto after = entries(fonts);
        if (linked)
        {
            EXPECT_EQ(after, before);
        }
        for (const auto& [name, target] : before)
            EXPECT_TRUE(after.count(name) != 0 && after.at(name) == target) << name;
    }
}

// What a user or another program may have left as "RendererType": only a number a renderer here
// draws with is taken, anything else starts the panel with GDI+ and no word.
TEST_F(StoredOpenGL, AStoredRendererTypeIsTakenOnlyWhenItIsARendererHere)
{
    win32::SetMachineRoot(u"");
    win32::SetUserDataHome(root.u16string());
    SetDescriptor(ShippedDescriptor());
    ASSERT_EQ(Start(), RendererTypeGdiPlus);
    std::filesystem::path file;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.path().filename() == "{cbd765d0-3e45-4fce-807f-207e980055d5}" &&
            entry.path().parent_path().parent_path().filename() == "ProgramData")
            file = entry.path() / "AppSettings.ini";
    ASSERT_FALSE(file.empty());
    struct Case
    {
        const char* stored;
        int drawnWith;
    };
    const Case cases[] = {
        {"<integer>0</integer>", RendererTypeOpenGL},
        {"<real>0.0</real>", RendererTypeOpenGL},
        {"<integer>1</integer>", RendererTypeGdiPlus},
        // Direct3D 9 has no drawing here: a blank window.
        {"<integer>2</integer>", RendererTypeGdiPlus},
        {"<integer>-1</integer>", RendererTypeGdiPlus},
        {"<string>abc</string>", RendererTypeGdiPlus},
        {"<string>0</string>", RendererTypeGdiPlus},
        {"<string></string>", RendererTypeGdiPlus},
        {"<real>nan</real>", RendererTypeGdiPlus},
    };
    for (const Case& c : cases)
    {
        std::ofstream(file) << "<dict><key>Application</key><string>VANTOR 8 Control Panel</string><key>1_0_0</key>"
                               "<dict><key>RendererType</key>"
                            << c.stored << "</dict></dict>";
        EXPECT_EQ(Start(), c.drawnWith) << c.stored;
        EXPECT_TRUE(Boxes().empty()) << c.stored;
    }
}

// A value that an earlier run or another program left in the settings.
struct StoredSetting
{
    LONG file;
    const char16_t* key;
    LONG value;
    // What the next start reads back once it has run.
    LONG readBack;
};

class StoredSettings : public ProgramFixture, public testing::WithParamInterface<StoredSetting>
{
protected:
    void TearDown() override
    {
        SmokeApplication::beforeExit = nullptr;
        ProgramFixture::TearDown();
    }
    // One start of the panel with `beforeExit` on its loop; false unless it ends normally
    // having shown its main control and no box.
    bool Start(std::function<void(LApplication&)> beforeExit)
    {
        MFCFrameworkApp<SmokeApplication> program(u"Panel");
        SmokeApplication::sawMainControl = false;
        SmokeApplication::beforeExit = std::move(beforeExit);
        const int code = RunEntry();
        return code == ProgramEndedNormally && SmokeApplication::sawMainControl && Boxes().empty();
    }
};

TEST_P(StoredSettings, AValueOutsideWhatThePanelHasStartsItWithItsDefault)
{
    SetDescriptor(ShippedDescriptor());
    const StoredSetting stored = GetParam();
    ASSERT_TRUE(Start([&](LApplication& panel) {
        panel.GetIniFileManager()->SetInt(panel.GetSettingsFile(stored.file), stored.key, stored.value);
    }));
    LONG readBack = stored.value;
    EXPECT_TRUE(Start([&](LApplication& panel) {
        panel.GetIniFileManager()->GetInt(panel.GetSettingsFile(stored.file), stored.key, -1000, &readBack);
    })) << "every later start";
    EXPECT_EQ(readBack, stored.readBack);
}

INSTANTIATE_TEST_SUITE_P(
    ThePanel, StoredSettings,
    testing::Values(StoredSetting{UserSettingsFile, u"CurrentSkinIndex", -1, 0},
                    StoredSetting{MachineSettingsFile, u"RendererType", 7, 7}));

TEST_F(ProgramFixture, ThePanelOpensTheApplicationEditorOnRequestAndClosesItUntouchedWithoutAsking)
{
    SetDescriptor(ShippedDescriptor());
    MFCFrameworkApp<EditorRequestApplication> program(u"Panel");
    EditorRequestApplication::editorWindowShown = false;
    EditorRequestApplication::title.clear();
    EditorRequestApplication::closed = false;

    EXPECT_EQ(RunEntry(), ProgramEndedNormally);

    EXPECT_TRUE(EditorRequestApplication::editorWindowShown);
    EXPECT_EQ(EditorRequestApplication::title, u"Edit Application: Application");
    EXPECT_TRUE(EditorRequestApplication::closed);
    EXPECT_FALSE(GetOpenAppEditDialog());
    EXPECT_TRUE(Boxes().empty());
}
} // namespace
} // namespace QV
