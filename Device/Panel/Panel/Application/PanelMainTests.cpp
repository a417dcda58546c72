// The `Panel` program as a user starts it: its own process, on an X server of the test's own or on
// none.
#include "Platform/Win32/FifoTestSupport.h"
#include "Platform/Window/X11/FileDialogWindow.h"
#include "Platform/Window/X11/X11TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace
{
using namespace std::chrono_literals;
namespace xtest = window::x11::test;

// Guards against a program that never gets there; no measure of anything.
constexpr auto kPatience = 60s;
// The middle of the device page's support button, in the panel's window.
constexpr int kSupportX = 380;
constexpr int kSupportY = 73;

class PanelProgram : public testing::Test
{
protected:
    void SetUp() override
    {
        home = std::filesystem::temp_directory_path() /
               ("panel_main_" + std::to_string(getpid()) + "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
    }
    void TearDown() override
    {
        StopChild();
        xtest::CloseDisplay(watcher);
        std::filesystem::remove_all(home);
    }

    // Starts the program with the environment a user's session gives it: DISPLAY as given (none
    // when empty), the user's data folder in the test's own.
    void Start(const std::string& display, const std::vector<std::string>& extra = {},
               const std::vector<std::string>& arguments = {})
    {
        // The first of a name counts: what the test adds comes before the default.
        std::vector<std::string> environment(extra);
        environment.push_back("XDG_DATA_HOME=" + home.string());
        for (char** entry = environ; *entry != nullptr; ++entry)
        {
            const std::string text(*entry);
            if (text.rfind("DISPLAY=", 0) != 0 && text.rfind("QV_BACKEND=", 0) != 0 &&
                text.rfind("XDG_DATA_HOME=", 0) != 0 && text.rfind("VANTOR_MACHINE_ROOT=", 0) != 0)
                environment.push_back(text);
        }
        if (!display.empty())
            environment.push_back("DISPLAY=" + display);
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = PANEL_PROGRAM;
        std::vector<std::string> words{program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string errors = (home / "stderr.txt").string();
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string output = (home / "stdout.txt").string();
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    // The exit code, or -1 for a program killed by a signal or still running after the patience.
    int Ended()
    {
        int status = 0;
        if (!Until([&] { return waitpid(child, &status, WNOHANG) == child; }))
            return -1;
        child = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void StopChild()
    {
        if (child <= 0)
            return;
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        child = 0;
    }

    bool Until(const std::function<bool()>& done)
    {
        const auto giveUp = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < giveUp)
        {
            if (done())
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    std::string Said() const { return Contents(home / "stderr.txt"); }
    std::string Printed() const { return Contents(home / "stdout.txt"); }

    static std::string Contents(const std::filesystem::path& path)
    {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Headless copies of the program meet every other headless copy of the user's, a test's of
    // another run among them, and hand over to it: this copy meets only the test's own.
    std::string Alone() const { return "QV_INSTANCE_SCOPE=" + home.string(); }

    // Where the program keeps its settings files with the user's data folder in the test's own.
    std::filesystem::path SettingsFile(const std::string& name) const
    {
        const std::filesystem::path folder = name == "AppSettings.ini" ? home / "ProgramData" : home;
        return folder / "Quenmark" / "{cbd765d0-3e45-4fce-807f-207e980055d5}" / name;
    }

    // The program's window as the server shows it; 0 until there is one.
    unsigned long ShownWindow()
    {
        const std::vector<unsigned long> shown = xtest::MappedTopWindows(watcher);
        return shown.empty() ? 0 : shown.back();
    }

    bool StartServer(const std::string& screen = "640x480x24")
    {
        server = std::make_unique<xtest::Xvfb>(screen);
        if (server->Name().empty())
            return false;
        watcher = xtest::OpenDisplay(server->Name());
        return watcher != nullptr;
    }

    std::filesystem::path home;
    pid_t child = 0;
    std::unique_ptr<xtest::Xvfb> server;
    void* watcher = nullptr;
};

#define REQUIRE_SERVER()                                                                                     \
    if (!StartServer())                                                                                      \
    {                                                                                                        \
        if (std::getenv("CI") != nullptr)                                                                    \
            FAIL() << "Xvfb could not be started; scripts/deps installs it";                                 \
        GTEST_SKIP() << "Xvfb could not be started (scripts/deps installs it)";                              \
    }

TEST_F(PanelProgram, OpensItsWindowOnTheDisplayAndEndsWhenTheWindowIsClosed)
{
    REQUIRE_SERVER();
    Start(server->Name());
    ASSERT_TRUE(Until([&] { return ShownWindow() != 0; })) << Said();
    EXPECT_NE(Said().find("on the X display " + server->Name()), std::string::npos) << Said();

    xtest::SendCloseRequest(watcher, ShownWindow());

    EXPECT_EQ(Ended(), 0) << Said();
    EXPECT_TRUE(Until([&] { return ShownWindow() == 0; }));
    // The end saved the user's settings as any end of the program does.
    bool saved = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
        saved = saved || entry.path().filename() == "UserSettings.ini";
    EXPECT_TRUE(saved);
}

// A machine whose fonts folder is empty: the OpenGL renderer stored as the user's choice cannot
// measure text there.
TEST_F(PanelProgram, ARendererThatCannotStartGivesWayToGdiPlusSayingSoAndKeepsTheSetting)
{
    REQUIRE_SERVER();
    const std::filesystem::path machine = home / "machine";
    std::filesystem::create_directories(machine / "Windows" / "Fonts");
    const std::filesystem::path settings =
        machine / "ProgramData" / "Quenmark" / "{cbd765d0-3e45-4fce-807f-207e980055d5}" / "AppSettings.ini";
    std::filesystem::create_directories(settings.parent_path());
    const std::string stored = "<dict><key>Application</key><string>VANTOR 8 Control Panel</string><key>1_0_0</key>"
                               "<dict><key>RendererType</key><integer>0</integer></dict></dict>";
    std::ofstream(settings) << stored;
    Start(server->Name(), {"VANTOR_MACHINE_ROOT=" + machine.string()});
    // Said in a box of its own on the display, which waits until the user closes it.
    ASSERT_TRUE(Until([&] { return Said().find("draws with GDI+ this time") != std::string::npos; })) << Said();
    ASSERT_TRUE(Until([&] { return ShownWindow() != 0; })) << Said();
    const unsigned long box = ShownWindow();
    xtest::SendCloseRequest(watcher, box);
    ASSERT_TRUE(Until([&] { return ShownWindow() != 0 && ShownWindow() != box; })) << Said();

    xtest::SendCloseRequest(watcher, ShownWindow());

    EXPECT_EQ(Ended(), 0) << Said();
    std::ifstream file(settings);
    std::stringstream kept;
    kept << file.rdbuf();
    EXPECT_NE(kept.str().find("<key>RendererType</key><integer>0</integer>"), std::string::npos) << kept.str();
}

TEST_F(PanelProgram, EndsCleanlyWhenItsDisplayIsLost)
{
    REQUIRE_SERVER();
    Start(server->Name());
    ASSERT_TRUE(Until([&] { return ShownWindow() != 0; })) << Said();

    xtest::CloseDisplay(watcher);
    watcher = nullptr;
    server->Stop();

    EXPECT_EQ(Ended(), 0) << Said();
    EXPECT_NE(Said().find("The X display was lost"), std::string::npos) << Said();
}

// Two sessions of one user, each with its display: a copy in one is no reason for the copy in the
// other to stand down.
TEST_F(PanelProgram, CopiesOnTwoDisplaysEachOpenTheirOwnWindow)
{
    REQUIRE_SERVER();
    xtest::Xvfb otherServer;
    ASSERT_FALSE(otherServer.Name().empty());
    void* otherWatcher = xtest::OpenDisplay(otherServer.Name());
    ASSERT_NE(otherWatcher, nullptr);
    const std::filesystem::path firstHome = home;
    Start(server->Name());
    ASSERT_TRUE(Until([&] { return ShownWindow() != 0; })) << Said();

    const pid_t first = std::exchange(child, 0);
    home = firstHome / "other";
    std::filesystem::create_directories(home);
    Start(otherServer.Name());
    const bool otherShown = Until([&] { return !xtest::MappedTopWindows(otherWatcher).empty(); });
    EXPECT_TRUE(otherShown) << Said();
    if (otherShown)
    {
        xtest::SendCloseRequest(otherWatcher, xtest::MappedTopWindows(otherWatcher).back());
        EXPECT_EQ(Ended(), 0) << Said();
    }
    xtest::CloseDisplay(otherWatcher);
    StopChild();
    child = first;
    home = firstHome;
    EXPECT_NE(ShownWindow(), 0u) << "the first copy keeps its window";
    xtest::SendCloseRequest(watcher, ShownWindow());
    EXPECT_EQ(Ended(), 0) << Said();
}

TEST_F(PanelProgram, WithoutADisplayRunsHeadlessSayingSoAndEndsOnAnInterrupt)
{
    Start("", {Alone()});
    ASSERT_TRUE(Until([&] { return Said().find("headless") != std::string::npos; })) << Said();

    kill(child, SIGINT);

    EXPECT_EQ(Ended(), 0) << Said();
}

// Each start finds its settings file broken anew: the program's end keeps it beside the ones kept
// before and writes a file the next start reads.
TEST_F(PanelProgram, EachBrokenSettingsFileIsKeptAsideAndTheFileWrittenAnew)
{
    REQUIRE_SERVER();
    const auto run = [&] {
        Start(server->Name());
        if (!Until([&] { return ShownWindow() != 0; }))
            return -2;
        xtest::SendCloseRequest(watcher, ShownWindow());
        return Ended();
    };
    for (const std::string name : {"AppSettings.ini", "UserSettings.ini"})
    {
        SCOPED_TRACE(name);
        const std::filesystem::path file = SettingsFile(name);
        std::filesystem::create_directories(file.parent_path());
        const std::string broken[] = {"<dict><key>first</key>", "<dict><key>second</key><integer>2"};
        for (int start = 0; start < 2; ++start)
        {
            std::ofstream(file, std::ios::trunc) << broken[start];
            ASSERT_EQ(run(), 0) << Said();
            const std::string kept = file.string() + (start == 0 ? ".bak" : ".bak.1");
            EXPECT_NE(Said().find(file.string() + ": unreadable settings kept as " + kept), std::string::npos)
                << Said();
            EXPECT_EQ(Contents(kept), broken[start]);
            EXPECT_EQ(Contents(file.string() + ".bak"), broken[0]) << "the first one kept stays";

            ASSERT_EQ(run(), 0) << Said();
            EXPECT_EQ(Said().find(file.string()), std::string::npos) << "the file written reads: " << Said();
        }
    }
}

// A pipe in a settings file's place is not waited on: the program starts, names the file as no
// settings file, and at its end keeps the pipe aside as it keeps any unreadable settings file,
// then writes the file anew.
TEST_F(PanelProgram, APipeInASettingsFilesPlaceIsKeptAsideAndTheFileWrittenAnew)
{
    for (const std::string name : {"AppSettings.ini", "UserSettings.ini"})
    {
        SCOPED_TRACE(name);
        const std::filesystem::path file = SettingsFile(name);
        std::filesystem::create_directories(file.parent_path());
        std::filesystem::remove(file); // the start before wrote the user's settings
        win32::test::StrayFifo pipe(file);
        ASSERT_TRUE(pipe.Made());
        Start("", {Alone()});
        ASSERT_TRUE(Until([&] { return Said().find("Ctrl+C ends it") != std::string::npos; })) << Said();
        EXPECT_TRUE(Until([&] {
            return Said().find(file.string() + ":0: not a regular file (a pipe or a device)") != std::string::npos;
        })) << Said();

        kill(child, SIGINT);

        EXPECT_EQ(Ended(), 0) << Said();
        EXPECT_FALSE(pipe.ReaderWaited());
        const std::string kept = file.string() + ".bak";
        EXPECT_NE(Said().find(file.string() + ": unreadable settings kept as " + kept), std::string::npos) << Said();
        EXPECT_TRUE(std::filesystem::is_fifo(kept));
        EXPECT_TRUE(std::filesystem::is_regular_file(file));
    }
}

// Saves killed halfway left torn temporaries under every name older versions used: the program's
// end still saves, and takes them away.
TEST_F(PanelProgram, TemporariesOfKilledSavesNeitherStopTheSaveNorStay)
{
    const std::filesystem::path file = SettingsFile("UserSettings.ini");
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file.string() + ".new") << "<dict><key>torn";
    for (int i = 1; i <= 99; ++i)
        std::ofstream(file.string() + "." + std::to_string(i) + ".new") << "<dict><key>torn";

    Start("", {Alone()});
    ASSERT_TRUE(Until([&] { return Said().find("headless") != std::string::npos; })) << Said();
    kill(child, SIGINT);

    EXPECT_EQ(Ended(), 0) << Said();
    EXPECT_EQ(Said().find("could not be saved"), std::string::npos) << Said();
    EXPECT_NE(Contents(file).find("<plist"), std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path().filename(), file.filename()) << "nothing left beside it";
}

// Settings the program's end cannot write: it says so and ends with a failure.
TEST_F(PanelProgram, SettingsItCannotSaveAtItsEndEndItWithAFailure)
{
    const std::filesystem::path file = SettingsFile("UserSettings.ini");
    Start("", {Alone()});
    ASSERT_TRUE(Until([&] { return std::filesystem::is_directory(file.parent_path()); })) << Said();
    // Its folder taken away under it, and a file in its place.
    std::filesystem::remove_all(file.parent_path());
    std::ofstream(file.parent_path()) << "not a folder";
    kill(child, SIGINT);

    EXPECT_EQ(Ended(), 3) << Said();
    EXPECT_NE(Said().find(file.string() + ": settings could not be saved"), std::string::npos) << Said();
}

// A data folder named from the root with two slashes ("//srv/panel-data", or what HOME=/ gives) is
// the folder named: broken settings there are kept aside before the file is written anew.
TEST_F(PanelProgram, InADataFolderNamedWithTwoSlashesBrokenSettingsAreKeptAside)
{
    const std::filesystem::path file = SettingsFile("UserSettings.ini");
    std::filesystem::create_directories(file.parent_path());
    const std::string broken = "<dict><key>broken</key>";
    std::ofstream(file) << broken;

    Start("", {"XDG_DATA_HOME=/" + home.string(), Alone()});
    ASSERT_TRUE(Until([&] { return Said().find("headless") != std::string::npos; })) << Said();
    kill(child, SIGINT);

    EXPECT_EQ(Ended(), 0) << Said();
    EXPECT_EQ(Contents(file.string() + ".bak"), broken);
    EXPECT_NE(Contents(file).find("<plist"), std::string::npos);
    EXPECT_NE(Said().find("unreadable settings kept as /" + file.string() + ".bak"), std::string::npos) << Said();
}

// The settings written at the end keep their file's mode. A file that no one may write is left as
// it is: the program says its settings could not be saved and ends with code 3.
TEST_F(PanelProgram, ItsSaveKeepsTheSettingsFilesModeAndLeavesAReadOnlyOneAsItIs)
{
    namespace fs = std::filesystem;
    const fs::path file = SettingsFile("UserSettings.ini");
    fs::create_directories(file.parent_path());
    const std::string stored = "<dict><key>Application</key><string>VANTOR 8 Control Panel</string></dict>";
    const struct
    {
        fs::perms mode;
        int code;
    } cases[] = {
        {fs::perms::owner_read | fs::perms::owner_write, 0},
        {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.mode));
        fs::remove(file);
        std::ofstream(file) << stored;
        fs::permissions(file, c.mode);

        Start("", {Alone()});
        ASSERT_TRUE(Until([&] { return Said().find("headless") != std::string::npos; })) << Said();
        kill(child, SIGINT);

        EXPECT_EQ(Ended(), c.code) << Said();
        EXPECT_EQ(fs::status(file).permissions(), c.mode);
        if (c.code == 0)
        {
            EXPECT_NE(Contents(file).find("CurrentSkinIndex"), std::string::npos);
        }
        else
        {
            EXPECT_EQ(Contents(file), stored);
            EXPECT_NE(Said().find(file.string() + ": settings could not be saved"), std::string::npos) << Said();
        }
    }
}

// Settings that load, but that the program's own change would take past what a start reads: the
// change cannot be kept, and the program says so and ends with code 3.
TEST_F(PanelProgram, SettingsTooLargeToTakeItsChangeEndItWithAFailure)
{
    const std::filesystem::path file = SettingsFile("UserSettings.ini");
    std::filesystem::create_directories(file.parent_path());
    std::string stored = "<dict><key>Application</key><string>VANTOR 8 Control Panel</string><key>1_0_0</key><dict>";
    char key[16];
    for (int i = 0; i < 115000; ++i)
    {
        std::snprintf(key, sizeof key, "%05x", i);
        stored += std::string("<key>") + key + "</key><integer>0</integer>";
    }
    stored += "</dict></dict>";
    ASSERT_LT(stored.size(), std::size_t{4} << 20) << "a start reads it";
    std::ofstream(file) << stored;

    Start("", {Alone()});
    ASSERT_TRUE(Until([&] { return Said().find("headless") != std::string::npos; })) << Said();
    kill(child, SIGINT);

    EXPECT_EQ(Ended(), 3) << Said();
    EXPECT_NE(Said().find(file.string() + ": settings could not be saved"), std::string::npos) << Said();
    EXPECT_EQ(Contents(file), stored);
}

// A backslash in the data folder's name is a character of that name: the settings go into the
// folder named, and the help says where they are.
TEST_F(PanelProgram, ADataFolderNamedWithBackslashesIsTheOneWritten)
{
    const std::filesystem::path data = home / "a" / "b" / "x\\..\\..\\..\\victim";
    const std::filesystem::path settings = data / "Quenmark" / "{cbd765d0-3e45-4fce-807f-207e980055d5}";
    Start("", {"XDG_DATA_HOME=" + data.string()}, {"--help"});
    EXPECT_EQ(Ended(), 0) << Said();
    EXPECT_NE(Printed().find("UserSettings.ini  " + (settings / "UserSettings.ini").string() + "\n"), std::string::npos)
        << Printed();
    EXPECT_NE(Printed().find("AppSettings.ini   " + (data / "ProgramData").string()), std::string::npos) << Printed();

    Start("", {"XDG_DATA_HOME=" + data.string(), Alone()});
    ASSERT_TRUE(Until([&] { return Said().find("headless") != std::string::npos; })) << Said();
    kill(child, SIGINT);

    EXPECT_EQ(Ended(), 0) << Said();
    EXPECT_TRUE(std::filesystem::is_regular_file(settings / "UserSettings.ini"));
    EXPECT_TRUE(std::filesystem::is_directory(data / "ProgramData" / "Quenmark"));
    EXPECT_FALSE(std::filesystem::exists(home / "victim"));
    EXPECT_FALSE(std::filesystem::exists(home / "a" / "b" / "x"));
}

// A data folder whose name the platform's paths cannot hold is refused, and said to be.
TEST_F(PanelProgram, ADataFolderItCannotNameIsRefusedWithAMessage)
{
    const std::string data = (home / "bad").string() + "\xFF";
    Start("", {"XDG_DATA_HOME=" + data}, {"--help"});
    EXPECT_EQ(Ended(), 0) << Said();
    EXPECT_NE(Printed().find("UserSettings.ini  (no data folder: XDG_DATA_HOME names a folder"), std::string::npos)
        << Printed();

    Start("", {"XDG_DATA_HOME=" + data, Alone()});
    ASSERT_TRUE(Until([&] { return Said().find("headless") != std::string::npos; })) << Said();
    kill(child, SIGINT);

    EXPECT_EQ(Ended(), 0) << Said();
    EXPECT_NE(Said().find("Panel: no data folder: XDG_DATA_HOME names a folder"), std::string::npos) << Said();
    EXPECT_FALSE(std::filesystem::exists(data));
    EXPECT_FALSE(std::filesystem::exists(home / "Quenmark"));
}

TEST_F(PanelProgram, HelpPrintsTheUsageAndStartsNothing)
{
    Start("", {"DISPLAY=:99"}, {"--help"});

    EXPECT_EQ(Ended(), 0) << Said();
    const std::string usage = Printed();
    for (const std::string& said : {std::string("usage: Panel"), std::string("-renderer_gdi"),
                                   std::string("-DEBUG_CONSOLE"), std::string("DISPLAY"),
                                   SettingsFile("AppSettings.ini").string(), SettingsFile("UserSettings.ini").string()})
        EXPECT_NE(usage.find(said), std::string::npos) << said << " in " << usage;
    EXPECT_EQ(Said(), "");
    EXPECT_FALSE(std::filesystem::exists(home / "Quenmark")) << "no settings folder made";
    EXPECT_FALSE(std::filesystem::exists(home / "ProgramData"));
}

TEST_F(PanelProgram, AnArgumentItDoesNotKnowEndsItWithAMessage)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::string named;
    };
    const Case cases[] = {
        {{"--version"}, "--version"},
        {{"-renderer_gdi", "-rendrer_gdi"}, "-rendrer_gdi"},
        {{"extra"}, "extra"},
        {{"-DEBUG_CONSOLE", "-x"}, "-x"},
    };
    for (const Case& c : cases)
    {
        Start("", {}, c.arguments);
        EXPECT_EQ(Ended(), 2) << c.named << ": " << Said();
        EXPECT_NE(Said().find("Panel: unknown argument \"" + c.named + "\""), std::string::npos) << Said();
        EXPECT_NE(Said().find("Panel --help"), std::string::npos) << Said();
        EXPECT_FALSE(std::filesystem::exists(home / "Quenmark")) << c.named;
    }
}

// A second copy on the same display finds the first, brings its window to the front and says so.
TEST_F(PanelProgram, ASecondCopySaysThePanelRunsAlreadyAndBringsItsWindowToTheFront)
{
    REQUIRE_SERVER();
    Start(server->Name());
    ASSERT_TRUE(Until([&] { return ShownWindow() != 0; })) << Said();
    const unsigned long first = ShownWindow();
    const std::string firstSaid = Said();
    // Another program's window over the panel's.
    const unsigned long other = xtest::MapWindowOfOwn(watcher, 0, 0, 600, 400);
    ASSERT_TRUE(Until([&] { return ShownWindow() == other; }));

    const pid_t running = std::exchange(child, 0);
    const std::filesystem::path firstHome = home;
    home = firstHome / "second";
    std::filesystem::create_directories(home);
    Start(server->Name());
    EXPECT_EQ(Ended(), 0) << Said();
    EXPECT_NE(Said().find("a panel is already running"), std::string::npos) << Said();
    EXPECT_NE(Said().find("brought to the front"), std::string::npos) << Said();
    EXPECT_TRUE(Until([&] { return ShownWindow() == first; })) << "the running panel's window is on top";

    home = firstHome;
    child = running;
    xtest::SendCloseRequest(watcher, first);
    EXPECT_EQ(Ended(), 0) << Said();
}

// What --help says of the settings files is what a first start does: the user's are written when
// the program ends, the machine's only once one of them is set.
TEST_F(PanelProgram, TheSettingsFilesAreWrittenAsTheHelpSays)
{
    REQUIRE_SERVER();
    Start("", {}, {"--help"});
    ASSERT_EQ(Ended(), 0);
    const std::string usage = Printed();
    EXPECT_NE(usage.find("written once one of them is set"), std::string::npos) << usage;
    EXPECT_NE(usage.find("written at the first end"), std::string::npos) << usage;

    const auto run = [&](const std::vector<std::string>& arguments) {
        Start(server->Name(), {}, arguments);
        if (!Until([&] { return ShownWindow() != 0; }))
            return -2;
        xtest::SendCloseRequest(watcher, ShownWindow());
        return Ended();
    };
    ASSERT_EQ(run({}), 0) << Said();
    EXPECT_TRUE(std::filesystem::exists(SettingsFile("UserSettings.ini")));
    EXPECT_FALSE(std::filesystem::exists(SettingsFile("AppSettings.ini"))) << "nothing of the machine's was set";
    ASSERT_EQ(run({"-renderer_gdi"}), 0) << Said();
    EXPECT_TRUE(std::filesystem::exists(SettingsFile("AppSettings.ini")));
}

// The skin draws the window's caption: a drag there moves the window, on a bare server by the
// program itself.
TEST_F(PanelProgram, ItsWindowMovesByTheSkinsCaptionWhereNoWindowManagerRuns)
{
    REQUIRE_SERVER();
    Start(server->Name());
    ASSERT_TRUE(Until([&] { return ShownWindow() != 0; })) << Said();
    const unsigned long shown = ShownWindow();
    int x = 0;
    int y = 0;
    xtest::ReadPlace(watcher, shown, x, y);
    const int startX = x;
    const int startY = y;

    // Left of "_", above the device page.
    xtest::PointerTo(watcher, startX + 200, startY + 12);
    xtest::FirstButton(watcher, true);
    for (int step = 1; step <= 5; ++step)
    {
        std::this_thread::sleep_for(50ms);
        xtest::PointerTo(watcher, startX + 200 + 10 * step, startY + 12 + 6 * step);
    }
    EXPECT_TRUE(Until([&] {
        xtest::ReadPlace(watcher, shown, x, y);
        return x == startX + 50 && y == startY + 30;
    })) << "at " << x << ", " << y << " from " << startX << ", " << startY;
    xtest::FirstButton(watcher, false);

    // Its buttons are where it went: "x" ends the program.
    xtest::ClickAt(watcher, shown, 464, 16);
    EXPECT_EQ(Ended(), 0) << Said();
}

// Under a window manager the window has no second title bar of the manager's, and its size stays.
TEST_F(PanelProgram, UnderAWindowManagerItsWindowHasOnlyItsOwnCaptionAndAFixedSize)
{
    REQUIRE_SERVER();
    xtest::WindowManager manager(server->Name());
    if (!manager.Running())
    {
        if (std::getenv("CI") != nullptr)
            FAIL() << "openbox could not be started; scripts/deps installs it";
        GTEST_SKIP() << "openbox could not be started (scripts/deps installs it)";
    }
    Start(server->Name());
    unsigned long panel = 0;
    std::vector<long> extents;
    ASSERT_TRUE(Until([&] {
        // Openbox puts the window in a frame of its own: the panel's window is the frame's child.
        for (unsigned long frame : xtest::MappedTopWindows(watcher))
            for (unsigned long inside : xtest::ChildWindows(watcher, frame))
                if (!xtest::FrameExtents(watcher, inside).empty())
                {
                    panel = inside;
                    extents = xtest::FrameExtents(watcher, inside);
                }
        return panel != 0;
    })) << Said();
    EXPECT_EQ(extents, std::vector<long>(4, 0)) << "no frame of the window manager's";
    int width = 0;
    int height = 0;
    EXPECT_TRUE(xtest::ReadFixedSize(watcher, panel, width, height));
    EXPECT_EQ(width, 480);
    EXPECT_EQ(height, 300);

    xtest::SendCloseRequest(watcher, panel);
    EXPECT_EQ(Ended(), 0) << Said();
}

// The device page's support button hands its address to the desktop's opener, the one found on
// PATH; where there is none, a box says so and gives the address.
TEST_F(PanelProgram, ItsSupportButtonOpensThePageOrSaysWhyNot)
{
    REQUIRE_SERVER();
    const std::filesystem::path opener = home / "opener";
    const std::filesystem::path none = home / "none";
    std::filesystem::create_directories(opener);
    std::filesystem::create_directories(none);
    const std::filesystem::path record = home / "opened";
    std::ofstream(opener / "xdg-open") << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << record.string() << ".new'\n/bin/mv '"
                                       << record.string() << ".new' '" << record.string() << "'\n";
    std::filesystem::permissions(opener / "xdg-open", std::filesystem::perms::owner_all);
    const struct
    {
        const char* what;
        std::filesystem::path path;
        bool opens;
    } cases[] = {{"with an opener", opener, true}, {"without one", none, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Start(server->Name(), {"PATH=" + c.path.string()});
        ASSERT_TRUE(Until([&] { return ShownWindow() != 0; })) << Said();
        const unsigned long shown = ShownWindow();

        xtest::ClickAt(watcher, shown, kSupportX, kSupportY);

        if (c.opens)
        {
            ASSERT_TRUE(Until([&] { return std::filesystem::exists(record); })) << Said();
            EXPECT_EQ(Contents(record), std::string("https://support.quenmark.com/vantor-8") + '\0');
            std::filesystem::remove(record);
        }
        else
        {
            // Said on the terminal too, as every box shown on the display is.
            EXPECT_TRUE(Until([&] { return Said().find("(shown in a box of its own)") != std::string::npos; }))
                << Said();
            EXPECT_NE(Said().find("Support: The support page could not be opened: no program that opens web "
                                  "addresses (xdg-open) was found. Its address is "
                                  "https://support.quenmark.com/vantor-8."),
                      std::string::npos)
                << Said();
            EXPECT_FALSE(std::filesystem::exists(record));
        }
        StopChild();
    }
}

// On an X server without a window manager the skin's "_" cannot minimize: the window stays and the
// program says why. Its "x" then ends the program as Alt+F4 would.
TEST_F(PanelProgram, ItsWindowButtonsMinimizeWhereTheDisplayCanAndEndTheProgram)
{
    REQUIRE_SERVER();
    Start(server->Name());
    ASSERT_TRUE(Until([&] { return ShownWindow() != 0; })) << Said();
    const unsigned long shown = ShownWindow();

    // The buttons lie along the top of the window, 20 pixels square: "_" from 432, "x" from 454.
    xtest::ClickAt(watcher, shown, 442, 16);
    EXPECT_TRUE(Until([&] { return Said().find("The window cannot be minimized") != std::string::npos; })) << Said();
    EXPECT_NE(Said().find("no window manager"), std::string::npos) << Said();
    EXPECT_EQ(ShownWindow(), shown) << "the window stays";

    xtest::ClickAt(watcher, shown, 464, 16);
    EXPECT_EQ(Ended(), 0) << Said();
}

// The skin editor as a person at the display reaches it, on a bare server and then under openbox:
// a click on the panel's window gives it the keyboard, and Ctrl+Shift+E opens the editor. The
// editor's parts are where its skin puts them in its window.
class PanelEditorOnTheDisplay : public PanelProgram
{
protected:
    static constexpr int kControlsEditX = 107;
    static constexpr int kControlsEditY = 228;
    static constexpr int kEditMenuX = 89;
    static constexpr int kEditMenuY = 10;
    static constexpr int kExportItemX = 140;
    static constexpr int kExportItemY = 30;

    // Runs the session once on the bare server and once under openbox, each in a program of
    // its own started with its editor open.
    void EachDisplay(const std::function<void(bool managed, unsigned long editor)>& session)
    {
        // The editor and the file dialog over it want a screen of a desktop's size.
        if (!StartServer("1024x768x24"))
        {
            if (std::getenv("CI") != nullptr)
                FAIL() << "Xvfb could not be started; scripts/deps installs it";
            GTEST_SKIP() << "Xvfb could not be started (scripts/deps installs it)";
        }
        std::unique_ptr<xtest::WindowManager> manager;
        for (const bool managed : {false, true})
        {
            SCOPED_TRACE(managed ? "under openbox" : "bare");
            if (managed)
            {
                manager = std::make_unique<xtest::WindowManager>(server->Name());
                if (!manager->Running())
                {
                    if (std::getenv("CI") != nullptr)
                        FAIL() << "openbox could not be started; scripts/deps installs it";
                    GTEST_SKIP() << "openbox could not be started (scripts/deps installs it)";
                }
            }
            std::filesystem::remove_all(Person());
            std::filesystem::create_directories(Person() / "docs");
            Start(server->Name(), {"HOME=" + Person().string()});
            unsigned long panel = 0;
            ASSERT_TRUE(Until([&] { return (panel = Titled("VANTOR 8")) != 0; })) << Said();
            xtest::ClickAt(watcher, panel, 20, 280);
            // Openbox hands the keyboard over in its own time; a key struck before goes nowhere. It
            // may have given it already as the window came, and holds the click until it has looked
            // at it: a click let through after the key reaches the panel once the key has opened
            // the editor, and takes the keyboard back from it.
            ASSERT_TRUE(Until([&] {
                return xtest::ButtonsUp(watcher) && (!managed || xtest::FocusedWindow(watcher) == panel);
            })) << Said();
            xtest::StrikeKey(watcher, "E", xtest::KeyHeld::Control);
            unsigned long editor = 0;
            ASSERT_TRUE(Until([&] { return (editor = Titled("Edit Application")) != 0; })) << Said();
            if (managed)
            {
                ASSERT_TRUE(Until([&] { return xtest::FocusedWindow(watcher) == editor; })) << Said();
            }
            session(managed, editor);
            StopChild();
        }
    }

    unsigned long Titled(const std::string& title) const { return xtest::ShownWindowTitled(watcher, title); }
    // The editor's pixels where its Edit menu opens, 0 where one cannot be read.
    std::vector<std::uint32_t> MenuPlace(unsigned long editor) const
    {
        std::vector<std::uint32_t> pixels;
        for (int y = kEditMenuY + 12; y < kExportItemY + 30; y += 6)
            for (int x = kEditMenuX - 20; x < kExportItemX + 100; x += 6)
            {
                std::uint32_t pixel = 0;
                pixels.push_back(xtest::ReadPixel(watcher, editor, x, y, pixel) ? pixel & 0xffffffu : 0u);
            }
        return pixels;
    }
    // The home folder of the person at the display, where the program's file dialogs start.
    std::filesystem::path Person() const { return home / "person"; }
    // A window's pixel at a point of it; none where it cannot be read: the window gone, or the
    // point off the screen.
    std::optional<std::uint32_t> PixelOf(unsigned long window, POINT at) const
    {
        std::uint32_t pixel = 0;
        if (!xtest::ReadPixel(watcher, window, at.x, at.y, pixel))
            return std::nullopt;
        return pixel & 0xffffffu;
    }
    // What a folder holds, in every folder below it.
    static std::vector<std::string> Everything(const std::filesystem::path& folder)
    {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            found.push_back(entry.path().string());
        std::sort(found.begin(), found.end());
        return found;
    }
};

// Alt with a letter, and F10, are no text in the editor: Application Name keeps its name, so that
// Escape closes the editor with nothing to save.
TEST_F(PanelEditorOnTheDisplay, AltWithALetterTypesNothingIntoAField)
{
    EachDisplay([&](bool, unsigned long editor) {
        xtest::StrikeKey(watcher, "f", xtest::KeyHeld::Alt);
        xtest::StrikeKey(watcher, "e", xtest::KeyHeld::Alt);
        xtest::StrikeKey(watcher, "F10");
        xtest::StrikeKey(watcher, "Tab");
        xtest::StrikeKey(watcher, "Escape");
        std::string title;
        EXPECT_TRUE(Until([&] {
            if (const std::string now = xtest::WindowTitle(watcher, editor); !now.empty())
                title = now;
            return Titled("Edit Application") == 0 || title.find("(*)") != std::string::npos;
        })) << Said();
        EXPECT_EQ(title, "Edit Application: Application") << "the name is as it was";
        EXPECT_EQ(Titled("Edit Application"), 0u) << "Escape closed the editor, with nothing to save";
    });
}

// While the editor's modal dialog is open, a click on the editor, its close box and Escape leave
// the editor be: Escape closes the dialog only.
TEST_F(PanelEditorOnTheDisplay, WhileItsDialogIsOpenTheEditorTakesNoKeysAndNoClose)
{
    EachDisplay([&](bool managed, unsigned long editor) {
        xtest::ClickAt(watcher, editor, kControlsEditX, kControlsEditY);
        ASSERT_TRUE(Until([&] { return Titled("Edit Child Control") != 0; })) << Said();
        // Away from the dialog, which covers the editor's control list, on its string list;
        // openbox gives the editor the keyboard for it before anything else happens, and lets the
        // click reach the editor before the close and the key.
        xtest::WatchFocus(watcher, editor);
        xtest::ClickAt(watcher, editor, 100, 560);
        if (managed)
        {
            EXPECT_TRUE(xtest::AwaitFocusIn(watcher, editor, 10000)) << "openbox focused the editor";
        }
        EXPECT_TRUE(Until([&] { return xtest::ButtonsUp(watcher); })) << "the click let through";
        xtest::SendCloseRequest(watcher, editor);
        xtest::StrikeKey(watcher, "Escape");
        EXPECT_TRUE(Until([&] { return Titled("Edit Child Control") == 0 || Titled("Edit Application") == 0; }))
            << Said();
        EXPECT_EQ(Titled("Edit Child Control"), 0u) << "Escape closed the dialog";
        EXPECT_NE(Titled("Edit Application"), 0u) << "the editor stays";
    });
}

// The export's save dialog: a typed name replaces the proposed "Untitled", and Enter held on a
// highlighted folder opens it, writing nothing there or anywhere else.
TEST_F(PanelEditorOnTheDisplay, TheExportsSaveDialogTakesATypedNameAndEnterHeldOnAFolderWritesNothing)
{
    EachDisplay([&](bool, unsigned long editor) {
        const RECT name = window::FileDialogPlace(window::FileDialogPart::Name);
        const POINT rightOfTheName{name.right - 10, (name.top + name.bottom) / 2};
        const RECT docs = window::FileDialogRowPlace(0);
        const POINT onDocs{(docs.left + docs.right) / 2, (docs.top + docs.bottom) / 2};
        const auto exportSheet = [&] {
            // The item is clicked once the menu is drawn where it opens: a click before lands on
            // the editor. Nothing there is black once the editor has drawn itself.
            std::vector<std::uint32_t> before;
            EXPECT_TRUE(Until([&] {
                before = MenuPlace(editor);
                return std::find(before.begin(), before.end(), 0u) == before.end();
            })) << Said();
            xtest::ClickAt(watcher, editor, kEditMenuX, kEditMenuY);
            EXPECT_TRUE(Until([&] { return MenuPlace(editor) != before; })) << Said();
            xtest::ClickAt(watcher, editor, kExportItemX, kExportItemY);
            unsigned long dialog = 0;
            EXPECT_TRUE(Until([&] { return (dialog = Titled("Save Localization Spreadsheet")) != 0; })) << Said();
            // Its window comes black; the dialog draws it in its own loop, which holds the keyboard.
            if (dialog != 0)
            {
                EXPECT_TRUE(Until([&] {
                    const std::optional<std::uint32_t> shown = PixelOf(dialog, rightOfTheName);
                    return shown && *shown != 0u;
                })) << Said();
            }
            return dialog;
        };
        if (exportSheet() == 0)
            return;
        xtest::TypeText(watcher, "old");
        xtest::StrikeKey(watcher, "Return");
        EXPECT_TRUE(Until([&] {
            return std::filesystem::exists(Person() / "old.ts8") || std::filesystem::exists(Person() / "Untitledold.ts8");
        })) << Said();
        EXPECT_TRUE(std::filesystem::exists(Person() / "old.ts8")) << "the typed name replaced the proposed one";
        // The dialog leaves the display once the program waits again; the next one is another.
        EXPECT_TRUE(Until([&] { return Titled("Save Localization Spreadsheet") == 0; })) << Said();

        const std::vector<std::string> kept = Everything(Person());
        const unsigned long dialog = exportSheet();
        if (dialog == 0)
            return;
        const std::optional<std::uint32_t> plain = PixelOf(dialog, onDocs);
        ASSERT_TRUE(plain.has_value());
        xtest::ClickAt(watcher, dialog, onDocs.x, onDocs.y);
        // Enter struck before the click has highlighted docs takes the proposed name where the
        // dialog started.
        ASSERT_TRUE(Until([&] {
            const std::optional<std::uint32_t> shown = PixelOf(dialog, onDocs);
            return shown && *shown != *plain;
        })) << "docs highlighted by the click\n" << Said();
        EXPECT_TRUE(xtest::HoldKeyUntilRepeated(watcher, "Return", 10000)) << "the server repeated the key";
        // Opened, the empty docs shows no highlighted row, and the dialog waits for a name there.
        EXPECT_TRUE(Until([&] {
            const std::optional<std::uint32_t> shown = PixelOf(dialog, onDocs);
            return shown && *shown == *plain;
        })) << "Enter opened docs\n" << Said();
        xtest::StrikeKey(watcher, "Escape");
        EXPECT_TRUE(Until([&] { return Titled("Save Localization Spreadsheet") == 0; })) << Said();
        EXPECT_EQ(Everything(Person()), kept) << "nothing was written\n" << Said();
    });
}
} // namespace

#undef REQUIRE_SERVER
