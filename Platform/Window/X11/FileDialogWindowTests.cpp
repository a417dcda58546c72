// The open and save dialogs used as a person uses them on a display: the pointer and the keys come
// from the X server (XTest) while the program's call waits for the dialog's answer.
#include "Platform/Window/X11/FileDialogWindow.h"
#include "Platform/Window/X11/MessageBoxWindow.h"
#include "Platform/Window/X11/ProgramDesktop.h"
#include "Platform/Window/X11/X11TestSupport.h"

#include "Platform/Win32/Clock.h"
#include "Platform/Win32/CommonDialogs.h"
#include "Platform/Win32/Folders.h"
#include "Platform/Win32/Threads.h"
#include "Platform/Window/BackEnd.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/Messages.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace file_dialog_tests
{
namespace
{
namespace x11test = window::x11::test;

using window::x11::test::ScopedVariable;

// A person at the display, on a connection and in a thread of their own. Their script starts once
// a window comes onto the display and may wait for more (a question the dialog asks); whatever
// the script leaves up is put away with Escape, so that a dialog that did not end as the script
// meant cannot hold the test.
class PersonAtTheDisplay
{
public:
    explicit PersonAtTheDisplay(const std::string& display) : mConnection(x11test::OpenDisplay(display))
    {
        if (mConnection != nullptr)
            mKnown = x11test::MappedTopWindows(mConnection);
    }
    ~PersonAtTheDisplay()
    {
        mCallReturned = true;
        if (mThread.joinable())
            mThread.join();
        x11test::CloseDisplay(mConnection);
    }
    PersonAtTheDisplay(const PersonAtTheDisplay&) = delete;
    PersonAtTheDisplay& operator=(const PersonAtTheDisplay&) = delete;

    bool IsThere() const { return mConnection != nullptr; }

    // Called before the dialog's call; the call has returned when the next one is made.
    void Act(std::function<void(PersonAtTheDisplay&, unsigned long dialog)> script)
    {
        mCallReturned = true;
        if (mThread.joinable())
            mThread.join();
        mCallReturned = false;
        mThread = std::thread([this, script] {
            const unsigned long dialog = AwaitNewWindow();
            if (dialog == 0)
                return;
            x11test::GiveFocus(mConnection, dialog);
            script(*this, dialog);
            for (int tries = 0; tries < 5 && StillWaiting(dialog); ++tries)
                x11test::StrikeKey(mConnection, "Escape");
        });
    }

    // The topmost window mapped since the last one seen; 0 when none comes within the limit.
    unsigned long AwaitNewWindow()
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < giveUp)
        {
            std::vector<unsigned long> fresh;
            for (const unsigned long mapped : x11test::MappedTopWindows(mConnection))
                if (std::find(mKnown.begin(), mKnown.end(), mapped) == mKnown.end())
                    fresh.push_back(mapped);
            if (!fresh.empty())
            {
                mKnown.insert(mKnown.end(), fresh.begin(), fresh.end());
                return fresh.back();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    // Waits until the window has left the display: what the person does next is then the
    // dialog's again.
    void AwaitGone(unsigned long xWindow) { EXPECT_FALSE(StillWaiting(xWindow)) << "the window went"; }

    void Click(unsigned long xWindow, const RECT& place)
    {
        x11test::ClickAt(mConnection, xWindow, (place.left + place.right) / 2, (place.top + place.bottom) / 2);
    }
    void DoubleClick(unsigned long xWindow, const RECT& place)
    {
        Click(xWindow, place);
        Click(xWindow, place);
    }
    void Key(const char* name, x11test::KeyHeld held = x11test::KeyHeld::None)
    {
        x11test::StrikeKey(mConnection, name, held);
    }
    void Type(const std::string& text) { x11test::TypeText(mConnection, text); }
    bool HoldUntilRepeated(const char* name) { return x11test::HoldKeyUntilRepeated(mConnection, name, 10000); }

private:
    // Whether the window still waits for the person after the limit. The program takes a window
    // off the display when its loop next waits, so a dialog that ended its call may stay mapped
    // until the next call: it waits for no one, and a key struck for it then could reach the next
    // dialog once the display has taken this one away.
    bool StillWaiting(unsigned long xWindow)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < giveUp)
        {
            if (mCallReturned)
                return false;
            const std::vector<unsigned long> mapped = x11test::MappedTopWindows(mConnection);
            if (std::find(mapped.begin(), mapped.end(), xWindow) == mapped.end())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    void* mConnection;
    std::vector<unsigned long> mKnown;
    std::atomic<bool> mCallReturned{false};
    std::thread mThread;
};

constexpr char16_t kFilter[] = u"Text (*.txt)\0*.txt\0Spreadsheet (*.ts8)\0*.ts8\0All Files (*.*)\0*.*\0";

std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// A folder of the test's own: docs/inner.txt, a.txt, b.ts8, c.txt. Listed with the filter's
// first entry, its rows are docs, a.txt, c.txt.
class FileDialogOnTheDisplay : public testing::Test
{
protected:
    static void SetUpTestSuite() { server = new x11test::Xvfb; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        if (server->Name().empty())
        {
            if (std::getenv("CI") != nullptr)
                FAIL() << "Xvfb could not be started; scripts/deps installs it";
            GTEST_SKIP() << "Xvfb could not be started (scripts/deps installs it)";
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "file-dialog-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        std::filesystem::create_directory(folder + "/docs");
        for (const char* name : {"docs/inner.txt", "a.txt", "b.ts8", "c.txt"})
            std::ofstream(folder + "/" + name) << "x";
        display.emplace("DISPLAY", server->Name());
        backEnd.emplace(window::kBackEndVariable, "x11");
        window::ResetInput();
        win32::ClearFileDialogs();
        window::TakeMessageBoxes();
        desktop.emplace();
        ASSERT_TRUE(desktop->IsShown()) << desktop->Description();
        // The display is smaller than the stand-in's screen: the dialog is centred over a window
        // that fills the display, which comes onto it first.
        person.emplace(server->Name());
        ASSERT_TRUE(person->IsThere());
        owner = CreateWindowExW(0, u"STATIC", u"Owner", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                                nullptr, nullptr);
        // The loop runs, and so shows the owner, until the person has looked for it: another
        // message may come before the person's.
        bool seen = false;
        std::atomic<bool> looked = false;
        std::thread waiter([this, &seen, &looked, thread = GetCurrentThreadId()] {
            seen = person->AwaitNewWindow() != 0;
            looked = true;
            PostThreadMessageW(thread, WM_NULL, 0, 0);
        });
        MSG message{};
        while (!looked && GetMessageW(&message, nullptr, 0, 0) > 0)
        {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        waiter.join();
        ASSERT_TRUE(seen) << "the owner is on the display";
    }
    void TearDown() override
    {
        person.reset();
        if (owner != nullptr)
            DestroyWindow(owner);
        desktop.reset();
        backEnd.reset();
        display.reset();
        window::TakeMessageBoxes();
        win32::ClearFileDialogs();
        window::ResetInput();
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }

    OPENFILENAMEW Request(const std::u16string& startIn, const std::u16string& defaultExtension = u".txt")
    {
        mStart = Wide(startIn == u"docs" ? folder + "/docs" : folder);
        mFile.fill(0);
        mTitle.fill(0);
        OPENFILENAMEW request{};
        request.lStructSize = OPENFILENAMEW_SIZE;
        request.hwndOwner = owner;
        request.lpstrFilter = kFilter;
        request.lpstrFile = mFile.data();
        request.nMaxFile = static_cast<DWORD>(mFile.size());
        request.lpstrFileTitle = mTitle.data();
        request.nMaxFileTitle = static_cast<DWORD>(mTitle.size());
        request.lpstrInitialDir = mStart.c_str();
        request.lpstrDefExt = defaultExtension.empty() ? nullptr : mDefaultExtension.assign(defaultExtension).c_str();
        request.lpstrTitle = u"Load Localization Spreadsheet";
        request.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
        return request;
    }

    void Propose(const std::u16string& name) { std::copy(name.begin(), name.end(), mFile.begin()); }

    // The chosen file as the host names it.
    std::string Chosen() const { return win32::HostName(std::u16string(mFile.data())); }
    std::u16string ChosenTitle() const { return std::u16string(mTitle.data()); }

    static inline x11test::Xvfb* server = nullptr;
    std::string folder;
    std::optional<ScopedVariable> display;
    std::optional<ScopedVariable> backEnd;
    std::optional<window::ProgramDesktop> desktop;
    std::optional<PersonAtTheDisplay> person;
    HWND owner = nullptr;

private:
    std::u16string mStart;
    std::u16string mDefaultExtension;
    std::array<WCHAR, 2600> mFile{};
    std::array<WCHAR, 2600> mTitle{};
};

using window::FileDialogPart;

TEST_F(FileDialogOnTheDisplay, APersonMovesThroughFoldersWithThePointerAndPicksAFile)
{
    person->Act([](PersonAtTheDisplay& p, unsigned long dialog) {
        p.DoubleClick(dialog, window::FileDialogRowPlace(0)); // into docs
        p.Click(dialog, window::FileDialogPlace(FileDialogPart::Up));
        p.Click(dialog, window::FileDialogRowPlace(2)); // c.txt
        p.Click(dialog, window::FileDialogPlace(FileDialogPart::Confirm));
    });
    OPENFILENAMEW request = Request(u"");
    ASSERT_TRUE(GetOpenFileNameW(&request)) << "error " << CommDlgExtendedError();
    EXPECT_EQ(Chosen(), folder + "/c.txt");
    EXPECT_EQ(ChosenTitle(), u"c.txt");

    person->Act([](PersonAtTheDisplay& p, unsigned long dialog) {
        p.DoubleClick(dialog, window::FileDialogRowPlace(0)); // into docs
        p.DoubleClick(dialog, window::FileDialogRowPlace(0)); // inner.txt, taken at once
    });
    request = Request(u"");
    ASSERT_TRUE(GetOpenFileNameW(&request)) << "error " << CommDlgExtendedError();
    EXPECT_EQ(Chosen(), folder + "/docs/inner.txt");

    person->Act([](PersonAtTheDisplay& p, unsigned long dialog) {
        p.Click(dialog, window::FileDialogRowPlace(1));
        p.Click(dialog, window::FileDialogPlace(FileDialogPart::Cancel));
    });
    request = Request(u"");
    EXPECT_FALSE(GetOpenFileNameW(&request));
    EXPECT_EQ(CommDlgExtendedError(), 0u) << "cancelled, not failed";
    EXPECT_EQ(win32::FileDialogRequests().size(), 3u);
}

TEST_F(FileDialogOnTheDisplay, TheFiltersEntriesAreShownAndTheOnePickedChoosesWhatIsListed)
{
    OPENFILENAMEW request = Request(u"");
    const win32::FileDialogRequest asked{false, 0, nullptr, {{u"Text (*.txt)", u"*.txt"}, {u"Spreadsheet (*.ts8)", u"*.ts8"}, {u"All Files (*.*)", u"*.*"}}};
    person->Act([&](PersonAtTheDisplay& p, unsigned long dialog) {
        p.Click(dialog, window::FileDialogPlace(FileDialogPart::Type));
        p.Click(dialog, window::FileDialogTypeEntryPlace(asked, 1)); // Spreadsheet: docs, b.ts8
        p.Click(dialog, window::FileDialogRowPlace(1));
        p.Key("Return");
    });
    ASSERT_TRUE(GetOpenFileNameW(&request));
    EXPECT_EQ(Chosen(), folder + "/b.ts8");

    // By the keys: Tab to the type, Down twice to All Files, whose list ends with c.txt.
    person->Act([&](PersonAtTheDisplay& p, unsigned long) {
        p.Key("Tab");
        p.Key("Down");
        p.Key("Down");
        p.Key("Tab", x11test::KeyHeld::Shift);
        p.Key("Tab", x11test::KeyHeld::Shift);
        p.Key("End");
        p.Key("Return");
    });
    request = Request(u"");
    ASSERT_TRUE(GetOpenFileNameW(&request));
    EXPECT_EQ(Chosen(), folder + "/c.txt");
}

TEST_F(FileDialogOnTheDisplay, KeysTypeANameOrAFolderMoveThroughTheListGoUpAndCancel)
{
    struct Case
    {
        const char* what;
        std::u16string startIn;
        std::function<void(PersonAtTheDisplay&)> keys;
        // Empty for a cancelled dialog.
        std::string chosen;
    };
    const Case cases[] = {
        {"a folder's name opens it; a name without an extension takes the default one",
         u"",
         [](PersonAtTheDisplay& p) {
             p.Type("docs");
             p.Key("Return");
             p.Type("inner");
             p.Key("Return");
         },
         "/docs/inner.txt"},
        {"the list by the arrows",
         u"",
         [](PersonAtTheDisplay& p) {
             p.Key("Tab", x11test::KeyHeld::Shift);
             p.Key("Down");
             p.Key("Return");
         },
         "/a.txt"},
        {"Alt+Up to the folder above, then a name with a typing slip mended",
         u"docs",
         [](PersonAtTheDisplay& p) {
             p.Key("Up", x11test::KeyHeld::Alt);
             p.Type("cx");
             p.Key("BackSpace");
             p.Type(".txt");
             p.Key("Return");
         },
         "/c.txt"},
        {"a path from the folder shown",
         u"",
         [](PersonAtTheDisplay& p) {
             p.Type("docs/../docs/inner.txt");
             p.Key("Return");
         },
         "/docs/inner.txt"},
        {"Escape", u"", [](PersonAtTheDisplay& p) { p.Key("Escape"); }, ""},
    };
    for (const Case& c : cases)
    {
        person->Act([&c](PersonAtTheDisplay& p, unsigned long) { c.keys(p); });
        OPENFILENAMEW request = Request(c.startIn);
        const BOOL chosen = GetOpenFileNameW(&request);
        EXPECT_EQ(chosen != FALSE, !c.chosen.empty()) << c.what;
        if (chosen)
        {
            EXPECT_EQ(Chosen(), folder + c.chosen) << c.what;
        }
    }
    EXPECT_EQ(win32::FileDialogRequests().size(), std::size(cases)) << "each shown once";
}

TEST_F(FileDialogOnTheDisplay, AFileThatMustExistAndDoesNotIsToldAndTheDialogStays)
{
    person->Act([](PersonAtTheDisplay& p, unsigned long dialog) {
        p.Type("missing.txt");
        p.Key("Return");
        const unsigned long box = p.AwaitNewWindow();
        ASSERT_NE(box, 0u) << "the dialog tells";
        p.Key("Return"); // OK
        p.AwaitGone(box);
        p.Click(dialog, window::FileDialogRowPlace(1));
        p.Click(dialog, window::FileDialogPlace(FileDialogPart::Confirm));
    });
    OPENFILENAMEW request = Request(u"");
    ASSERT_TRUE(GetOpenFileNameW(&request));
    EXPECT_EQ(Chosen(), folder + "/a.txt");
    const std::vector<window::RecordedMessageBox> boxes = window::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"missing.txt\nFile not found.\nCheck the file name and try again.");
    EXPECT_EQ(boxes[0].caption, u"Load Localization Spreadsheet");
}

TEST_F(FileDialogOnTheDisplay, TheSaveDialogProposesItsNameAndAsksBeforeItReplacesAFile)
{
    const std::u16string question = u"b.ts8 already exists.\nDo you want to replace it?";
    const UINT questionType = MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2;
    const RECT no =
        window::MessageBoxButtonPlace(window::RecordedMessageBox{nullptr, question, u"Confirm Save As", questionType}, IDNO);
    person->Act([&](PersonAtTheDisplay& p, unsigned long) {
        for (int i = 0; i < 8; ++i) // "Untitled"
            p.Key("BackSpace");
        p.Type("b");
        p.Key("Return");
        const unsigned long box = p.AwaitNewWindow();
        p.Click(box, no);
        p.AwaitGone(box);
        // Still in the dialog: another name.
        p.Key("BackSpace");
        p.Type("fresh");
        p.Key("Return");
    });
    OPENFILENAMEW request = Request(u"", u".ts8");
    Propose(u"Untitled");
    request.Flags = OFN_OVERWRITEPROMPT;
    ASSERT_TRUE(GetSaveFileNameW(&request));
    EXPECT_EQ(Chosen(), folder + "/fresh.ts8");
    const std::vector<window::RecordedMessageBox> asked = window::TakeMessageBoxes();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, question);
    EXPECT_EQ(asked[0].type, questionType);

    // Yes replaces; without the flag nothing is asked.
    person->Act([](PersonAtTheDisplay& p, unsigned long) {
        p.Key("End");
        for (int i = 0; i < 8; ++i)
            p.Key("BackSpace");
        p.Type("b");
        p.Key("Return");
        p.AwaitNewWindow();
        p.Type("y");
    });
    request = Request(u"", u".ts8");
    Propose(u"Untitled");
    request.Flags = OFN_OVERWRITEPROMPT;
    ASSERT_TRUE(GetSaveFileNameW(&request));
    EXPECT_EQ(Chosen(), folder + "/b.ts8");
    EXPECT_EQ(window::TakeMessageBoxes().size(), 1u);
    person->Act([](PersonAtTheDisplay& p, unsigned long) {
        p.Type("a.txt");
        p.Key("Return");
    });
    request = Request(u"", u".ts8");
    request.Flags = 0;
    ASSERT_TRUE(GetSaveFileNameW(&request));
    EXPECT_EQ(Chosen(), folder + "/a.txt");
    EXPECT_TRUE(window::TakeMessageBoxes().empty());
    EXPECT_EQ(win32::FileDialogRequests().at(0).proposedName, u"Untitled");
}
// The system ends the program (SIGTERM) while the save dialog asks whether to replace a file: the
// question is left with No, the dialog with nothing chosen, and a save dialog asked for while the
// program ends chooses nothing without coming onto the display. The clock is held so that the
// end's grace never runs out on the test.
TEST_F(FileDialogOnTheDisplay, TheProgramsEndWhileItAsksToReplaceAFileChoosesNoFile)
{
    const win32::ManualClock clock;
    person->Act([](PersonAtTheDisplay& p, unsigned long) {
        for (int i = 0; i < 8; ++i) // "Untitled"
            p.Key("BackSpace");
        p.Type("b");
        p.Key("Return");
        const unsigned long box = p.AwaitNewWindow();
        kill(getpid(), SIGTERM);
        p.AwaitGone(box);
    });
    OPENFILENAMEW request = Request(u"", u".ts8");
    Propose(u"Untitled");
    request.Flags = OFN_OVERWRITEPROMPT;
    EXPECT_FALSE(GetSaveFileNameW(&request));
    EXPECT_EQ(Chosen(), "Untitled") << "the proposed name, nothing chosen";
    const std::vector<window::RecordedMessageBox> asked = window::TakeMessageBoxes();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caption, u"Confirm Save As");

    request = Request(u"", u".ts8");
    Propose(u"b");
    request.Flags = OFN_OVERWRITEPROMPT;
    EXPECT_FALSE(GetSaveFileNameW(&request));
    EXPECT_TRUE(window::TakeMessageBoxes().empty());
    // The desktop ends its grace before the clock goes.
    person.reset();
    desktop.reset();
}

// The proposed name is selected whenever the name field takes the keyboard from the keys, and
// Ctrl+A selects it all: what is typed then replaces it, as in the system's dialog.
TEST_F(FileDialogOnTheDisplay, TheSaveDialogsNameIsSelectedSoThatWhatIsTypedReplacesIt)
{
    const RECT nameField = window::FileDialogPlace(FileDialogPart::Name);
    const struct
    {
        const char* what;
        std::function<void(PersonAtTheDisplay&, unsigned long)> keys;
        std::string chosen;
    } cases[] = {
        {"typed at once", [](PersonAtTheDisplay& p, unsigned long) { p.Type("old"); }, "/old.ts8"},
        {"Ctrl+A after a click in the field",
         [&](PersonAtTheDisplay& p, unsigned long dialog) {
             p.Click(dialog, RECT{nameField.left + 20, nameField.top, nameField.left + 24, nameField.bottom});
             p.Key("a", x11test::KeyHeld::Control);
             p.Type("new");
         },
         "/new.ts8"},
        {"Tab back to the field after a file was picked in the list",
         [](PersonAtTheDisplay& p, unsigned long dialog) {
             p.Click(dialog, window::FileDialogRowPlace(1)); // a.txt
             p.Key("Tab");
             p.Type("tabbed");
         },
         "/tabbed.ts8"},
        {"Shift+Home from the end selects it too",
         [](PersonAtTheDisplay& p, unsigned long) {
             p.Key("End");
             p.Key("Home", x11test::KeyHeld::Shift);
             p.Type("home");
         },
         "/home.ts8"},
    };
    for (const auto& c : cases)
    {
        person->Act([&c](PersonAtTheDisplay& p, unsigned long dialog) {
            c.keys(p, dialog);
            p.Key("Return");
        });
        OPENFILENAMEW request = Request(u"", u".ts8");
        Propose(u"Untitled");
        EXPECT_TRUE(GetSaveFileNameW(&request)) << c.what;
        EXPECT_EQ(Chosen(), folder + c.chosen) << c.what;
    }
}

// Enter held on a highlighted folder opens it, and its repeats choose nothing there: the dialog
// stays, in that folder, for the name typed next.
TEST_F(FileDialogOnTheDisplay, EnterHeldOnAFolderOpensItAndChoosesNothingThere)
{
    bool repeated = false;
    person->Act([&](PersonAtTheDisplay& p, unsigned long dialog) {
        p.Click(dialog, window::FileDialogRowPlace(0)); // docs
        repeated = p.HoldUntilRepeated("Return");
        p.Key("Tab");
        p.Type("typed");
        p.Key("Return");
    });
    OPENFILENAMEW request = Request(u"", u".ts8");
    Propose(u"Untitled");
    ASSERT_TRUE(GetSaveFileNameW(&request));

    EXPECT_TRUE(repeated) << "the server repeated the key";
    EXPECT_EQ(Chosen(), folder + "/docs/typed.ts8");
}
} // namespace
} // namespace file_dialog_tests
