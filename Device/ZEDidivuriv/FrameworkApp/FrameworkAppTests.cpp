/*
 * Runs LFrameworkApp through its public calls on a subclass whose platform-facing overrides write
 * to one shared list of strings, so tests can compare the order of events across the application,
 * settings, windows and probes. Input arrives by direct notification, by a post to a centre or by
 * an idle pass; results are read from the log, the recorded window requests and the settings map.
 * The first window in the application's list counts as the main one, so the order in which tests
 * add windows matters. The application registers itself globally while it lives, so a test that
 * needs another one drops the fixture's first.
 */
#include "Device/ZEDidivuriv/FrameworkApp/FrameworkApp.h"

#include "Device/ZEDidivuriv/ControlBase/Control/ControlRoles.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlClass.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindowTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/SkinDescriptor.h"
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControls.h"
#include "Device/ZEDidivuriv/Controls/Framework/StatusBar.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/Renderer/RecordingRendererTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace QV
{
namespace
{
using Testing::FakeWindowOSServices;
using Testing::LoggingClient;

// Settings kept in a map; every request logged.
class SettingsDouble : public IIniFileManager
{
public:
    // The vector is borrowed, so it has to outlive this object. In the fixture that holds because
    // log is declared before app and is therefore destroyed after it.
    explicit SettingsDouble(std::vector<std::string>* logValue) : log(logValue) {}
    // Apart from the two integer calls at the end, these requests fail without touching their out
    // parameters or the log. HasKey answers false even for a key that is in the map.
    LONG Initialize(const WideString&) override { return E_NOTIMPL; }
    LONG CloseAll() override { return E_NOTIMPL; }
    LONG OpenFile(const WideString&, const WideString&, const WideString&, IniFileHandle*) override
    {
        return E_NOTIMPL;
    }
    LONG SaveFile(IniFileHandle) override { return E_NOTIMPL; }
    bool HasKey(IniFileHandle, const WideString&) override { return false; }
    LONG CloseFile(IniFileHandle, bool) override { return E_NOTIMPL; }
    LONG GetString(IniFileHandle, const WideString&, WideString, WideString*) override { return E_NOTIMPL; }
    LONG SetString(IniFileHandle, const WideString&, WideString) override { return E_NOTIMPL; }
    LONG GetChildCount(IniFileHandle, const WideString&, LONG*) override { return E_NOTIMPL; }
    LONG GetChildKey(IniFileHandle, const WideString&, LONG, WideString*) override { return E_NOTIMPL; }
    LONG GetArraySize(IniFileHandle, const WideString&, LONG*) override { return E_NOTIMPL; }
    LONG SetArraySize(IniFileHandle, const WideString&, LONG) override { return E_NOTIMPL; }
    LONG GetArrayItemString(IniFileHandle, const WideString&, LONG, WideString*) override { return E_NOTIMPL; }
    LONG SetArrayItemString(IniFileHandle, const WideString&, LONG, WideString) override { return E_NOTIMPL; }
    LONG RemoveArrayItem(IniFileHandle, const WideString&, LONG) override { return E_NOTIMPL; }
    // The handle is ignored, so any non-zero file sees the same values. A key that is not in the
    // map gives the caller's default and still S_OK, and is not added to the map; the default is
    // logged so that a test can check which one was asked for.
    LONG GetInt(IniFileHandle, const WideString& key, LONG defaultValue, LONG* value) override
    {
        log->push_back("GetInt " + std::string(key.ToNarrow().GetBuffer()) + " default " +
                       std::to_string(defaultValue));
        auto found = values.find(std::u16string(key.GetBuffer()));
        *value = found != values.end() ? found->second : defaultValue;
        return S_OK;
    }
    // A write replaces an earlier value for the key. Since it is logged, an empty log proves that
    // nothing was stored.
    LONG SetInt(IniFileHandle, const WideString& key, LONG value) override
    {
        log->push_back("SetInt " + std::string(key.ToNarrow().GetBuffer()) + " " + std::to_string(value));
        values[std::u16string(key.GetBuffer())] = value;
        return S_OK;
    }

    std::vector<std::string>* log;
    // Tests also write here directly to preset a stored value, which leaves no log entry.
    std::map<std::u16string, LONG> values;
};

// The application under test with its surroundings replaced: cursor, clock, message box, font,
// settings and message loop answer from the public fields below, which a test sets before it makes
// the call it checks.
class TestApp : public LFrameworkApp
{
public:
    // The base constructor runs before log and settings exist, so nothing can be logged during it.
    // The settings double gets the same vector, which places its entries among the application's
    // in the order they happen.
    TestApp(const RCPtr<LControlFactory>& factory, const RCPtr<LStringTable>& builtins, std::vector<std::string>* logValue)
        : LFrameworkApp(factory, builtins, NarrowString("app")), log(logValue), settings(logValue)
    {
    }

    HCURSOR GetCursor(const WideString&) const override { return nullptr; }
    WideString GetMainControlName() const override { return u"Main"; }
    // Time stands still: the difference between two readings is 0.
    DWORD GetMilliseconds() const override { return 0; }
    HINSTANCE GetInstanceHandle() const override { return nullptr; }
    // Returns at once, so a test run cannot block on a dialog. The style is written in decimal.
    INT MessageBox(const WideString& text, const WideString& caption, UINT style) override
    {
        log->push_back("MessageBox " + std::string(caption.ToNarrow().GetBuffer()) + ": " +
                       text.ToNarrow().GetBuffer() + " style " + std::to_string(style));
        return 1;
    }

    // Records the request and makes no window.
    RCPtr<LRootWindow> CreateRootWindow(const RCPtr<LControlDescriptor>& descriptor, bool topLevel, bool systemMenu,
                                        bool minimizeBox, bool maximizeBox) override
    {
        std::string switches;
        // One digit per switch in parameter order: a top-level window with a minimize box but
        // neither system menu nor maximize box gives "1010".
        for (bool on : {topLevel, systemMenu, minimizeBox, maximizeBox})
            switches += on ? "1" : "0";
        createdFor.push_back({descriptor, switches});
        // Callers get null, so tests look at createdFor instead of the result.
        return nullptr;
    }

    struct CreateRequest
    {
        RCPtr<LControlDescriptor> descriptor;
        std::string switches;
    };

    std::vector<std::string>* log;
    SettingsDouble settings;
    // 0 means there is no settings file. Tests use 5 merely because it is not 0; the settings
    // double does not look at the handle.
    IniFileHandle settingsFile = 0;
    // What QueryDefaultFont returns. A failing value makes SetSkin throw and start-up return the
    // failure.
    HRESULT fontResult = S_OK;
    bool messageLoopThrows = false;
    // Compared by address and not dereferenced here; null matches no window.
    LRootWindow* editorWindow = nullptr;
    // The windows whose top control is an application editor, by name, and what it answers.
    std::map<const LRootWindow*, std::string> appEditorWindows;
    bool appEditorAnswer = true;
    std::vector<CreateRequest> createdFor;

protected:
    // The font values are filled in even when fontResult is a failure, so the return value alone
    // tells the application that the query failed.
    HRESULT QueryDefaultFont(WideString& family, float& size, LONG& style) override
    {
        family = u"Nunito";
        size = 9.0f;
        style = 0;
        return fontResult;
    }
    IIniFileManager* GetIniFileManager() override { return &settings; }
    IniFileHandle GetSettingsFile(LONG kind) override { return kind == 1 ? settingsFile : 0; }
    // Comes back immediately instead of waiting for messages, which lets RunMainLoop run to its
    // end inside a test. The entry is logged before the throw, so the log shows the loop was
    // reached in both cases.
    LONG RunMessageLoop() override
    {
        log->push_back("RunMessageLoop");
        if (messageLoopThrows)
            throw std::runtime_error("lost");
        return 0;
    }
    bool IsSkinEditorWindow(const LRootWindow& window) const override { return &window == editorWindow; }
    // The return value says whether the window holds an editor, and mayClose is the editor's
    // answer. For other windows mayClose stays untouched and nothing is logged, so the log names
    // exactly the editors that were asked.
    bool FindAppEditorAnswer(const LRootWindow& window, bool& mayClose) override
    {
        const auto found = appEditorWindows.find(&window);
        if (found == appEditorWindows.end())
            return false;
        log->push_back("asked " + found->second);
        mayClose = appEditorAnswer;
        return true;
    }
    void OpenAppEditor() override { log->push_back("OpenAppEditor"); }
};

// A dialog as the root window sees one: it logs its close.
class DialogProbe : public LControl, public IDialogRole
{
public:
    // The control itself is called "dialog" in every instance; nameValue is just the label for the
    // log.
    DialogProbe(const std::string& nameValue, std::vector<std::string>* logValue)
        : LControl(nullptr, WideString(u"dialog")), name(nameValue), log(logValue)
    {
    }
    using LControl::Close;
    // The using declaration above keeps the base's other Close overloads visible, which this
    // override would otherwise hide. The base is not called, so the probe stays in its window
    // after a close and the test has to take it out itself.
    bool Close(LONG result) override
    {
        log->push_back(name + " Close " + std::to_string(result));
        return true;
    }

    std::string name;
    std::vector<std::string>* log;
};

// A root window over logging OS services, whose idle notification is logged under its name.
struct Window
{
    explicit Window(std::vector<std::string>* log, const std::string& name)
        : client(new LoggingClient(log))
    {
        // The trailing dot separates what the services log, such as "w0.RedrawNow", from the idle
        // entry "w0 idle". The skin switch test relies on this prefix to pick out one window's
        // entries.
        services.name = name + ".";
        services.log = log;
        services.active = false;
        window = LRootWindow::Create(nullptr, &services);
        client->Watch(NotificationDistributorRCPtr(window.Get()), NID_IDLE);
        // Rewrites the newest log entry instead of adding one, so an idle step leaves a single
        // line. This needs a log that is not empty at that moment. The name is captured by value
        // because the parameter is gone when the lambda runs.
        client->onHeard = [log, name] { log->back() = name + " idle"; };
    }
    // The client stops listening before this reference to the window is dropped.
    ~Window()
    {
        client->UnregisterFromAll();
        window = nullptr;
    }

    // The window is created with this object's address, so a Window has to stay where it was
    // built.
    FakeWindowOSServices services;
    RCPtr<LRootWindow> window;
    RCPtr<LoggingClient> client;
};

// Gives each test a fresh application and an empty log. Every window and probe made in a test
// writes to this same log, so tests clear it after their set-up and before the call they check.
class FrameworkAppTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // No control factory and an empty string table: enough for windows, notifications and
        // settings. Tests about skins, texts or control creation replace this application with one
        // that has a factory.
        app = RCPtr<TestApp>(new TestApp(nullptr, RCPtr<LStringTable>(new LStringTable(StringTableEntries{})), &log));
    }
    void TearDown() override
    {
        windows.clear();
        app = nullptr;
    }
    // The first window added becomes the main one, and positions in windows match those in the
    // application's list until one is removed. The returned reference stays valid as more windows
    // are added, because the vector holds pointers and not the windows themselves.
    Window& AddWindow(const std::string& name)
    {
        windows.push_back(std::make_unique<Window>(&log, name));
        app->AddRootWindow(windows.back()->window);
        return *windows.back();
    }
    // Hands the notification straight to the application with no queue between, so its effect can
    // be checked as soon as this returns.
    void Send(const WCHAR* id)
    {
        app->ReceiveNotification(nullptr, LNotification::Create(id));
    }

    std::vector<std::string> log;
    RCPtr<TestApp> app;
    std::vector<std::unique_ptr<Window>> windows;
};

TEST_F(FrameworkAppTest, TheApplicationIsTheFrameworkAppForItsLifetime)
{
    EXPECT_EQ(TheFrameworkApp, app.Get());
    // This drops the last reference, so the application is destroyed here and not at TearDown,
    // which then finds a null pointer.
    app = nullptr;
    EXPECT_EQ(TheFrameworkApp, nullptr);
}

TEST_F(FrameworkAppTest, AnIdlePassWithoutWindowsAnswersTheCentresAndDispatchesTheirPosts)
{
    EXPECT_FALSE(app->OnIdle(true));
    // Post only queues, so the request has no effect until the next idle pass, which here is given
    // false and dispatches all the same. The test registers nothing: the application listens to
    // the "application" centre by itself.
    LNotificationCenterManager::GetInstance()->GetCenter(u"application")->Post(
        LNotification::Create(u"NID_APP_EXIT_REQ"));
    EXPECT_FALSE(app->IsExitRequested());
    app->OnIdle(false);
    EXPECT_TRUE(app->IsExitRequested());
}

TEST_F(FrameworkAppTest, AnIdlePassRunsEveryWindowLastFirstAndAnyBusyWindowMakesItTrue)
{
    AddWindow("w0");
    Window& busy = AddWindow("w1");
    AddWindow("w2");
    // What w1 posts while it idles stays in its queue, so its step answers true.
    busy.client->onHeard = [&] {
        // This handler replaces the one set by the Window constructor, so it has to put the idle
        // entry in place itself.
        log.back() = "w1 idle";
        busy.window->Post(LNotification::Create(u"NID_TEST_LATER"));
    };
    log.clear();
    // w1 runs in the middle and is the one window with work left, yet the pass answers true: the
    // quiet step of w0 after it does not overwrite the result.
    EXPECT_TRUE(app->OnIdle(true));
    EXPECT_EQ(log, (std::vector<std::string>{"w2 idle", "w1 idle", "w0 idle"}));
}

TEST_F(FrameworkAppTest, AWindowRemovedDuringTheIdlePassStillRunsItsStepAndNoneRunsTwice)
{
    AddWindow("w0");
    // w1 removes w0 and not itself. The pass goes w2, w1, w0, so w0 leaves the list just before
    // its turn; it still runs once, which means the pass cannot depend on the list as it stands
    // after the removal.
    Window& closing = AddWindow("w1");
    AddWindow("w2");
    closing.client->onHeard = [&] {
        log.back() = "w1 idle";
        app->RemoveRootWindow(windows[0]->window.Get());
    };
    log.clear();
    app->OnIdle(true);
    EXPECT_EQ(log, (std::vector<std::string>{"w2 idle", "w1 idle", "w0 idle"}));
    EXPECT_EQ(app->GetRootWindowCount(), 2u);
}

TEST_F(FrameworkAppTest, TheExitRequestClosesEveryWindowButTheMainOneLastFirst)
{
    for (const char* name : {"w0", "w1", "w2"})
    {
        Window& window = AddWindow(name);
        window.window->SetRootControl(ControlRCPtr(new DialogProbe(name, &log)));
    }
    log.clear();
    // w0 was added first and is the main window, so it gets no close. The exit flag is set
    // although the probes merely log their close and stay in place.
    Send(u"NID_APP_EXIT_REQ");
    EXPECT_TRUE(app->IsExitRequested());
    EXPECT_EQ(log, (std::vector<std::string>{"w2 Close 2", "w1 Close 2"}));
    // The probes are still the windows' root controls, so they are taken out by hand before the
    // fixture lets the windows go.
    for (auto& window : windows)
        window->window->SetRootControl(nullptr);
}

TEST_F(FrameworkAppTest, OnlyTheExactExitIDIsTheExitRequest)
{
    // One ID is longer than the real one, one is a character short and one differs only in case,
    // so neither a prefix comparison nor one that ignores case would pass.
    for (const WCHAR* id : {u"NID_APP_EXIT_REQUEST", u"NID_APP_EXIT_RE", u"nid_app_exit_req"})
    {
        Send(id);
        EXPECT_FALSE(app->IsExitRequested()) << WideString(id).ToNarrow().GetBuffer();
    }
}

TEST_F(FrameworkAppTest, TheRootWindowListKeepsOneEntryPerWindow)
{
    Window& first = AddWindow("w0");
    Window& second = AddWindow("w1");
    // Adding a window that is already listed returns its present position and leaves the count at
    // 2.
    EXPECT_EQ(app->AddRootWindow(first.window), 0);
    EXPECT_EQ(app->AddRootWindow(second.window), 1);
    EXPECT_EQ(app->GetRootWindowCount(), 2u);
    // The first removal returns 1 although the window stood at position 0, which agrees with the
    // one window that is left. A window no longer listed gives -1. The second window moves up to
    // position 0 and so becomes the main one.
    EXPECT_EQ(app->RemoveRootWindow(first.window.Get()), 1);
    EXPECT_EQ(app->RemoveRootWindow(first.window.Get()), -1);
    EXPECT_EQ(app->GetRootWindow(0).Get(), static_cast<IRootWindow*>(second.window.Get()));
}

TEST_F(FrameworkAppTest, TheActiveWindowFoundIsTheLastActiveOneAndIsCounted)
{
    Window& first = AddWindow("w0");
    Window& second = AddWindow("w1");
    AddWindow("w2");
    EXPECT_FALSE(app->FindActiveRootWindow());
    // w0 and w1 are both active while w2, added last, is not. The search must therefore skip w2
    // and stop at w1 before it gets to w0.
    first.services.active = true;
    second.services.active = true;
    const RCPtr<IRootWindow> found = app->FindActiveRootWindow();
    EXPECT_EQ(found.Get(), static_cast<IRootWindow*>(second.window.Get()));
    // The answer holds its own reference: it outlives the window's removal from the list.
    const LONG before = second.window->GetRefCount();
    // The count taken before includes the references held by the list, the fixture and found.
    // Removal gives up the list's alone, hence exactly one less.
    app->RemoveRootWindow(second.window.Get());
    EXPECT_EQ(second.window->GetRefCount(), before - 1);
    EXPECT_EQ(found->GetWindowHandle(), second.window->GetWindowHandle());
}

TEST_F(FrameworkAppTest, ThePointerIsTheActiveWindowsOnTheScreen)
{
    Window& inactive = AddWindow("w0");
    Window& active = AddWindow("w1");
    inactive.services.client = RectL{500, 500, 100, 100};
    inactive.services.cursor = PointL{1, 1};
    active.services.active = true;
    active.services.client = RectL{100, 200, 300, 300};
    active.services.cursor = PointL{7, 9};
    LONG x = 0;
    LONG y = 0;
    // The cursor is relative to the client area, so its origin is added: 100 + 7 = 107 and 200 + 9
    // = 209. The inactive main window would have given 501 for both, which shows that being first
    // in the list does not count here.
    app->GetCursorPosition(x, y);
    EXPECT_EQ(x, 107);
    EXPECT_EQ(y, 209);
}

TEST_F(FrameworkAppTest, TheStatusTextHasNoStatusBarToGoTo)
{
    AddWindow("w0");
    EXPECT_EQ(app->SetStatusText(u"text", true), E_FAIL);
    EXPECT_EQ(app->RefreshStatusText(false), E_FAIL);
}

TEST_F(FrameworkAppTest, StatusTextsGoToTheMainWindowsStatusBar)
{
    // Assigning the new application directly would build it while the old one still lived, and the
    // old one, destroyed last, would then reset the global TheFrameworkApp after the new one had
    // set it. The other tests that replace app drop it first in the same way.
    app = nullptr;
    const RCPtr<LControlFactory> factory =
        LControlFactory::Create(u"Test", std::make_unique<Testing::EmptyXmlSkinStorage>(),
                                std::make_unique<Testing::EmptyJsonSkinStorage>(), WideString());
    // This test does not run the start-up, which normally registers these classes, so it does so
    // itself; the factory needs them to create the status bar and its label by class name.
    RegisterFrameworkControls(*factory);
    app = RCPtr<TestApp>(new TestApp(factory, RCPtr<LStringTable>(new LStringTable(StringTableEntries{})), &log));
    Window& main = AddWindow("w0");
    const Testing::WindowProbeRCPtr top = Testing::WindowProbe::Make(nullptr, u"top", nullptr, {.width = 200, .height = 200});
    main.window->SetRootControl(top);
    Testing::ControlSpec status{.name = u"status", .className = u"Framework.StatusBar"};
    status.children.push_back({.name = u"label1", .className = u"Framework.Label", .strings = {{u"LABEL", u"Ready"}}});
    // The bar is created under the control that is already the main window's root. The test does
    // not pass it to the application, so SetStatusText has to find it there.
    const ControlRCPtr bar = factory->CreateControl(Testing::BuildDescriptor(status), top);
    ASSERT_TRUE(dynamic_cast<LStatusBar*>(bar.Get()));
    const ControlRCPtr label = bar->GetChild(u"label1");
    ASSERT_TRUE(label);

    // With true the text shows before the call returns; with false it waits for the next idle
    // pass. Both return S_OK, so the result does not tell whether the text is visible yet.
    EXPECT_EQ(app->SetStatusText(u"Busy", true), S_OK);
    EXPECT_EQ(label->GetText(), WideString(u"Busy"));
    EXPECT_EQ(app->SetStatusText(u"Later", false), S_OK);
    EXPECT_EQ(label->GetText(), WideString(u"Busy")) << "posted, shown at idle";
    app->OnIdle(true);
    EXPECT_EQ(label->GetText(), WideString(u"Later"));
    // Refreshing discards the text set last and brings back the label's own LABEL string, "Ready".
    EXPECT_EQ(app->RefreshStatusText(true), S_OK);
    EXPECT_EQ(label->GetText(), WideString(u"Ready"));
    main.window->SetRootControl(nullptr);
}

TEST_F(FrameworkAppTest, MouseButtonsWithoutAnActiveWindowComeFromTheKeyStates)
{
    struct Case
    {
        ULONG virtualKey;
        ULONG mask;
    };
    // Left is key 1, right key 2, middle key 4; the mask has middle at 2 and right at 4.
    const Case cases[] = {{1, 1}, {4, 2}, {2, 4}};
    for (const Case& c : cases)
    {
        class KeyApp : public TestApp
        {
        public:
            using TestApp::TestApp;
            // Reports exactly one key as down, so the expected mask has a single bit. Keys 2 and 4
            // swap places in the mask, so passing the key number through unchanged would fail for
            // both.
            void GetKeyState(ULONG key, bool& down, bool& toggled) const override
            {
                down = key == heldKey;
                toggled = false;
            }
            ULONG heldKey = 0;
        };
        app = nullptr;
        // This application lives for one round of the loop, so the next case starts with none
        // alive.
        RCPtr<KeyApp> keyApp(new KeyApp(nullptr, RCPtr<LStringTable>(new LStringTable(StringTableEntries{})), &log));
        keyApp->heldKey = c.virtualKey;
        EXPECT_EQ(keyApp->GetMouseButtons(), c.mask) << c.virtualKey;
    }
}

TEST_F(FrameworkAppTest, TheStoredSkinIndexComesFromTheSettingsFileWhenThereIsOne)
{
    // No factory: its index counts as -1, which passes unchanged without a settings file.
    EXPECT_EQ(app->GetCurrentSkinIndex(), -1);
    EXPECT_TRUE(log.empty());
    // With a file the index is read with a default of 0, so a missing entry gives 0 and not the -1
    // of the case above.
    app->settingsFile = 5;
    EXPECT_EQ(app->GetCurrentSkinIndex(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"GetInt CurrentSkinIndex default 0"}));
    app->settings.values[u"CurrentSkinIndex"] = 3;
    EXPECT_EQ(app->GetCurrentSkinIndex(), 3);
}

TEST_F(FrameworkAppTest, ASkinSwitchRefocusesAnActiveWindowAndLeavesTheEditorAlone)
{
    Window& editor = AddWindow("editor");
    Window& active = AddWindow("active");
    // Both windows are active, so the editor can be spared only because IsSkinEditorWindow names
    // it, not because it lacks the focus.
    editor.services.active = true;
    active.services.active = true;
    app->editorWindow = editor.window.Get();
    app->settingsFile = 5;
    active.services.logInvalidations = true;
    editor.services.logInvalidations = true;
    log.clear();
    EXPECT_EQ(app->SetSkin(1), S_OK);
    std::vector<std::string> editorEntries;
    for (const std::string& entry : log)
        if (entry.rfind("editor.", 0) == 0)
            editorEntries.push_back(entry);
    // front() is evaluated only if the check fails, when the list has an entry; on success the
    // vector is empty and the call is not made.
    EXPECT_TRUE(editorEntries.empty()) << editorEntries.front();
    ASSERT_FALSE(log.empty());
    // Storing the index is the last logged step of the switch, after the windows have been dealt
    // with.
    EXPECT_EQ(log.back(), "SetInt CurrentSkinIndex 1");
    ASSERT_TRUE(app->GetDefaultFontObject());
}

TEST_F(FrameworkAppTest, AFailingDefaultFontStopsTheSkinSwitchBeforeAnyChange)
{
    app->settingsFile = 5;
    app->fontResult = E_FAIL;
    // SetSkin reports the failed font query as an exception, not as its result. The empty log
    // shows that the query comes before the index is stored, so a failure leaves the old setting
    // as it was.
    EXPECT_THROW(app->SetSkin(1), FailedResultException);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(app->GetDefaultFontObject());
}

TEST_F(FrameworkAppTest, AnExceptionLeavingTheMessageLoopIsShownAndEndsInAnExitRequest)
{
    StringTableEntries entries;
    entries[u"STARTUP_ERROR"] = StringTableEntry{WideString(), {{LanguageEnglish, WideString(u"Start-up failed")}}};
    entries[u"STARTUP_ERROR_CAPTION"] = StringTableEntry{WideString(), {{LanguageEnglish, WideString(u"Panel")}}};
    RCPtr<LStringTable> builtins(new LStringTable(entries));
    app = nullptr;
    app = RCPtr<TestApp>(new TestApp(nullptr, builtins, &log));
    app->messageLoopThrows = true;
    // The exception does not leave RunMainLoop, which still returns 0. The box shows the two
    // built-in texts, and the exception's own text "lost" does not appear in it.
    EXPECT_EQ(app->RunMainLoop(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"RunMessageLoop", "MessageBox Panel: Start-up failed style 16"}));
    EXPECT_TRUE(app->IsExitRequested());
}

// Skins whose string tables each give "TITLE" the skin's own name; every skin has the main
// control but those named in noMain.
RCPtr<LControlFactory> FactoryWithSkins(const std::vector<const char16_t*>& names,
                                        const std::vector<std::u16string>& noMain = {})
{
    // Skins keep the order of names, so a position in that list is the index SetSkin takes. No
    // current skin is chosen here; callers that read texts or descriptors before a switch set it
    // themselves. An empty list gives an application descriptor without skins.
    RCPtr<LControlFactory> factory = LControlFactory::Create(u"Panel", WideString());
    std::vector<RCPtr<LAppSkin>> skins;
    for (const char16_t* name : names)
    {
        StringTableEntries entries;
        entries[u"TITLE"] = StringTableEntry{WideString(), {{LanguageEnglish, WideString(name)}}};
        std::vector<RCPtr<LControlDescriptor>> children;
        // "Main" is the name TestApp gives as its main control. A skin listed in noMain gets no
        // children at all, so looking up that control in it finds nothing.
        if (std::find(noMain.begin(), noMain.end(), std::u16string(name)) == noMain.end())
            children.push_back(LControlDescriptor::CreateForAppSkin(u"Framework.Panel", u"Main", AppSkinName(name, {})));
        skins.push_back(LAppSkin::Create(AppSkinName(name, {}), nullptr,
                                         RCPtr<LStringTable>(new LStringTable(entries)), children));
    }
    factory->SetApplicationDescriptor(LApplicationDescriptor::Create(u"app", skins));
    return factory;
}

TEST_F(FrameworkAppTest, TheApplicationTextsFollowTheSkin)
{
    const RCPtr<LControlFactory> factory = FactoryWithSkins({u"Day", u"Night"});
    factory->SetCurrentSkinIndex(0);
    app = nullptr;
    app = RCPtr<TestApp>(new TestApp(factory, RCPtr<LStringTable>(new LStringTable(StringTableEntries{})), &log));
    EXPECT_EQ(app->LookupString(u"TITLE"), WideString(u"Day"));
    // The switch alone changes the answer: the same application looks the text up in the new
    // skin's table. No settings file is set, so the choice is not stored.
    app->SetSkin(1);
    EXPECT_EQ(app->LookupString(u"TITLE"), WideString(u"Night"));
}

TEST_F(FrameworkAppTest, StartUpPicksTheStoredSkinWithinTheSkinsThereAre)
{
    struct Case
    {
        std::vector<const char16_t*> skins;
        LONG stored;
        LONG chosen;
        std::vector<std::u16string> noMain = {};
    };
    // The stored index is first limited to the last skin: 5 with three skins gives 2, while 1
    // stays 1. Without skins the result is -1. In the fourth case 5 becomes 2, but that skin lacks
    // the main control, so 0 is chosen; the last case shows the same for an index that was in
    // range.
    const Case cases[] = {
        {{u"A", u"B", u"C"}, 5, 2},
        {{u"A", u"B", u"C"}, 1, 1},
        {{}, 0, -1},
        // A skin the panel cannot start in gives way to the first.
        {{u"A", u"B", u"Framework.Skinning"}, 5, 0, {u"Framework.Skinning"}},
        {{u"A", u"B", u"C"}, 1, 0, {u"B"}},
    };
    for (const Case& c : cases)
    {
        app = nullptr;
        app = RCPtr<TestApp>(
            new TestApp(FactoryWithSkins(c.skins, c.noMain), RCPtr<LStringTable>(new LStringTable(StringTableEntries{})), &log));
        app->settingsFile = 5;
        app->settings.values[u"CurrentSkinIndex"] = c.stored;
        EXPECT_EQ(app->RunApplicationStartup(), S_OK);
        EXPECT_EQ(app->GetControlFactory()->GetCurrentSkinIndex(), c.chosen) << c.stored;
        // The index actually used is written back, so a stored 5 reads 2 after start-up and the
        // next start finds a valid value.
        EXPECT_EQ(app->settings.values[u"CurrentSkinIndex"], c.chosen);
    }
}

TEST_F(FrameworkAppTest, AThrowingStartUpStepFailsAndKeepsWhatRanBefore)
{
    app = nullptr;
    app = RCPtr<TestApp>(
        new TestApp(FactoryWithSkins({u"A"}), RCPtr<LStringTable>(new LStringTable(StringTableEntries{})), &log));
    app->fontResult = E_FAIL;
    // In contrast to SetSkin, start-up turns the failed font query into a return value and lets no
    // exception out.
    EXPECT_EQ(app->RunApplicationStartup(), E_FAIL);
    ControlCreateFunction create = nullptr;
    // The framework classes are registered before the font is asked for, and a failure does not
    // undo that. The same goes for notification pooling, checked below.
    EXPECT_EQ(app->GetControlFactory()->GetControlCreateFunction(u"Framework.Panel", create), S_OK);
    EXPECT_NE(create, nullptr);
    EXPECT_TRUE(LNotification::IsPoolingEnabled());
}

TEST_F(FrameworkAppTest, StartUpRegistersTheFrameworkClassesAndListsTheirClassNames)
{
    app = nullptr;
    app = RCPtr<TestApp>(
        new TestApp(FactoryWithSkins({u"A"}), RCPtr<LStringTable>(new LStringTable(StringTableEntries{})), &log));
    ASSERT_TRUE(app->GetFrameworkClassNames().empty());
    ASSERT_EQ(app->RunApplicationStartup(), S_OK);
    const std::vector<WideString>& names = app->GetFrameworkClassNames();
    // The list holds C++ class names such as "LPanel", while the factory is asked by registered
    // names such as "Framework.Panel"; the two forms are not interchangeable.
    const auto listed = [&](const char16_t* name) {
        return std::find(names.begin(), names.end(), WideString(name)) != names.end();
    };
    // Adding or removing a listed framework class means changing this number, and the two checks
    // below fix which names come first and last. This is an ASSERT because front() and back() need
    // a list that is not empty.
    ASSERT_EQ(names.size(), 38u);
    EXPECT_EQ(names.front(), WideString(u"LButton"));
    EXPECT_EQ(names.back(), WideString(u"LMultiStateButton"));
    EXPECT_TRUE(listed(u"LPanel"));
    EXPECT_TRUE(listed(u"LDialog"));
    EXPECT_FALSE(listed(u"LFiFoTextPanel"));
    EXPECT_FALSE(listed(u"LControl"));
    ControlCreateFunction create = nullptr;
    EXPECT_EQ(app->GetControlFactory()->GetControlCreateFunction(u"Framework.ScrollChannel", create), S_OK);
    // Names are case-sensitive, and an unknown one raises an exception instead of returning a
    // failure code.
    EXPECT_THROW(app->GetControlFactory()->GetControlCreateFunction(u"Framework.scrollChannel", create),
                 std::exception);
}

TEST_F(FrameworkAppTest, TheEditorOpensOnItsRequestAndIsNoExit)
{
    Send(u"NID_OPEN_APP_EDITOR_REQ");
    EXPECT_EQ(log, (std::vector<std::string>{"OpenAppEditor"}));
    EXPECT_FALSE(app->IsExitRequested());
}

// The skin editor as the application sees it once installed: it logs its opening and answers for
// the one window it calls its own.
class EditorHooksDouble : public ISkinEditorHooks
{
public:
    explicit EditorHooksDouble(std::vector<std::string>* logValue) : log(logValue) {}
    void OpenAppEditor() override { log->push_back("hooks open"); }
    bool IsSkinEditorWindow(const LRootWindow& window) const override { return &window == editor; }
    bool FindAppEditorAnswer(const LRootWindow& window, bool& mayClose) override
    {
        if (&window != editor)
            return false;
        log->push_back("hooks asked");
        mayClose = answer;
        return true;
    }

    std::vector<std::string>* log;
    // Null until a test sets it, and so equal to no window's address: an installed double without
    // an editor window answers for none.
    const LRootWindow* editor = nullptr;
    bool answer = false;

protected:
    // Being protected, the destructor rules out an instance on the stack or a plain delete from
    // outside the class; the test holds its instance in an RCPtr.
    ~EditorHooksDouble() override = default;
};

// The application's own editor part: what the installed hooks answer.
class HookedApp : public TestApp
{
public:
    using TestApp::TestApp;

protected:
    // TestApp overrides these three calls with logging versions. The qualified calls go past them
    // to LFrameworkApp, whose implementations consult the installed hooks.
    bool IsSkinEditorWindow(const LRootWindow& window) const override
    {
        return LFrameworkApp::IsSkinEditorWindow(window);
    }
    bool FindAppEditorAnswer(const LRootWindow& window, bool& mayClose) override
    {
        return LFrameworkApp::FindAppEditorAnswer(window, mayClose);
    }
    void OpenAppEditor() override { LFrameworkApp::OpenAppEditor(); }
};

TEST_F(FrameworkAppTest, TheInstalledEditorOpensOnRequestAndAnswersForItsWindow)
{
    // One application at a time: each puts back the one before it when it goes.
    app = nullptr;
    app = RCPtr<TestApp>(new HookedApp(nullptr, RCPtr<LStringTable>(new LStringTable(StringTableEntries{})), &log));
    AddWindow("w0");
    // The editor has to be in the second window, because one in the main window is not asked.
    Window& editorWindow = AddWindow("w1");
    log.clear();
    // Without an editor nothing opens and nothing keeps the application from exiting.
    Send(u"NID_OPEN_APP_EDITOR_REQ");
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(app->CanCloseAppEditor());

    const RCPtr<EditorHooksDouble> hooks(new EditorHooksDouble(&log));
    hooks->editor = editorWindow.window.Get();
    // The hooks are installed through a free function and not on this application, so they would
    // outlast the test; the call with null below takes them out again. After that the application
    // may close, although the double would still refuse.
    SetSkinEditorHooks(hooks);
    Send(u"NID_OPEN_APP_EDITOR_REQ");
    EXPECT_FALSE(app->CanCloseAppEditor());
    EXPECT_EQ(log, (std::vector<std::string>{"hooks open", "hooks asked"}));
    SetSkinEditorHooks(nullptr);
    EXPECT_TRUE(app->CanCloseAppEditor());
}

TEST_F(FrameworkAppTest, OnlyTheLastEditorOutsideTheMainWindowIsAskedToClose)
{
    struct Case
    {
        const char* what;
        std::vector<int> editorsAt;
        bool answer;
        bool mayClose;
        std::vector<std::string> asked;
    };
    // editorsAt holds window positions, with 0 as the main window. In the first two cases the
    // answer is set to refuse, yet closing is allowed, because nobody is asked. With editors at 1
    // and 2 the search goes from the last window down and stops at w2, so w1 has no say.
    const Case cases[] = {
        {"no editor", {}, false, true, {}},
        {"the editor in the main window is never asked", {0}, false, true, {}},
        {"an editor that refuses", {1}, false, false, {"asked w1"}},
        {"an editor that agrees", {2}, true, true, {"asked w2"}},
        {"the last of two editors answers alone", {1, 2}, false, false, {"asked w2"}},
    };
    AddWindow("w0");
    AddWindow("w1");
    AddWindow("w2");
    for (const Case& c : cases)
    {
        // All cases share one application and its three windows, so the editors and the log of the
        // previous case have to be cleared.
        app->appEditorWindows.clear();
        for (int index : c.editorsAt)
            app->appEditorWindows[windows[static_cast<std::size_t>(index)]->window.Get()] =
                "w" + std::to_string(index);
        app->appEditorAnswer = c.answer;
        log.clear();
        EXPECT_EQ(app->CanCloseAppEditor(), c.mayClose) << c.what;
        EXPECT_EQ(log, c.asked) << c.what;
    }
}

// A top control that logs when it takes and drops the focus and when a skin is applied to it.
class FocusProbe : public LControl
{
public:
    // The control is named "Main" like the main control of the skins from FactoryWithSkins, so a
    // skin switch has a descriptor to apply to it.
    explicit FocusProbe(std::vector<std::string>* logValue) : LControl(nullptr, WideString(u"Main")), log(logValue) {}
    // Logs before it calls the base, so whatever the base sets off appears after this entry. The
    // real focus handling still runs, as it does in the two overrides below.
    HRESULT SetFocus(bool focus) override
    {
        log->push_back(focus ? "take focus" : "leave focus");
        return LControl::SetFocus(focus);
    }
    LONG DropFocus() override
    {
        log->push_back("drop focus");
        return LControl::DropFocus();
    }
    HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override
    {
        log->push_back("reskin");
        return LControl::ApplyDescriptor(descriptor);
    }
    std::vector<std::string>* log;
};

TEST_F(FrameworkAppTest, AnActiveWindowLosesTheFocusBeforeTheSkinSwitchAndRegainsItAfter)
{
    struct Case
    {
        bool active;
        std::vector<std::string> seen;
    };
    // Losing the focus passes it to the top control first, which then drops it.
    const Case cases[] = {
        {true, {"take focus", "drop focus", "reskin", "take focus"}},
        {false, {"reskin"}},
    };
    for (const Case& c : cases)
    {
        windows.clear();
        app = nullptr;
        app = RCPtr<TestApp>(new TestApp(FactoryWithSkins({u"Day", u"Night"}),
                                         RCPtr<LStringTable>(new LStringTable(StringTableEntries{})), &log));
        Window& window = AddWindow("w0");
        // Both fields follow the case, so the fake system agrees that an active window has the
        // focus and an inactive one does not. In the inactive case the control is reskinned
        // without any focus call.
        window.services.active = c.active;
        window.services.focused = c.active;
        const ControlRCPtr top(new FocusProbe(&log));
        // Only a focusable control with an area takes the focus.
        top->SetNotFocusable(false);
        top->SetBounds(PointD(0, 0), PointD(100, 100));
        window.window->SetRootControl(top);
        log.clear();
        app->SetSkin(1);
        std::vector<std::string> seen;
        // Keeps the probe's own entries in their order and drops what the window services and the
        // settings logged in between.
        for (const std::string& entry : log)
            if (entry == "take focus" || entry == "drop focus" || entry == "reskin")
                seen.push_back(entry);
        EXPECT_EQ(seen, c.seen) << (c.active ? "active" : "inactive");
        window.window->SetRootControl(nullptr);
    }
}

TEST_F(FrameworkAppTest, TheMainLoopRepaintsTheMainWindowWholeAtOnceBeforeItsFirstIdlePass)
{
    Window& main = AddWindow("w0");
    AddWindow("w1");
    main.services.client = RectL{50, 60, 320, 200};
    main.services.logInvalidations = true;
    log.clear();
    app->RunMainLoop();
    const std::vector<std::string> expected = {"w0.InvalidateRect 0,0 320x200", "w0.RedrawNow", "w1 idle",
                                               "w0 idle", "RunMessageLoop"};
    // Guards the slice below, which would run past the end of a shorter log. Only the first five
    // entries are compared; what follows them does not matter.
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(expected.size())),
              expected);
    // The window lies at 50,60 on the screen, yet the rectangle to repaint starts at 0,0, because
    // it is relative to the client area. This check shows that the position itself was kept.
    EXPECT_EQ(main.window->GetClientRect().x, 50);
}

TEST_F(FrameworkAppTest, TheRendererIsTheMainWindows)
{
    EXPECT_EQ(app->GetMainRenderer(), nullptr);
    EXPECT_FALSE(app->GetRenderer());
    const RCPtr<LRenderer> renderer(new Testing::LRecordingRenderer);
    // The renderer is given at creation, so these windows are built by hand and not with
    // AddWindow. The services are declared before the windows and so outlive them when the test
    // ends.
    FakeWindowOSServices mainServices;
    FakeWindowOSServices otherServices;
    const RCPtr<LRootWindow> other = LRootWindow::Create(nullptr, &otherServices);
    const RCPtr<LRootWindow> main = LRootWindow::Create(renderer, &mainServices);
    // The main window was created second but is added first; the order of adding decides.
    app->AddRootWindow(main);
    app->AddRootWindow(other);
    EXPECT_EQ(app->GetMainRenderer(), renderer.Get());
    EXPECT_EQ(app->GetRenderer().Get(), static_cast<const LMeasurementRenderer*>(renderer.Get()));
    app->RemoveRootWindow(main.Get());
    EXPECT_EQ(app->GetMainRenderer(), nullptr) << "the window that is first now has none";
    // The fake services are local to this test, so the list must not keep this window after it
    // returns.
    app->RemoveRootWindow(other.Get());
}

TEST_F(FrameworkAppTest, AWindowForANamedControlGetsTheDescriptorOfTheNamedOrCurrentSkin)
{
    const RCPtr<LControlFactory> factory = FactoryWithSkins({u"Day", u"Night"});
    factory->SetCurrentSkinIndex(0);
    app = nullptr;
    app = RCPtr<TestApp>(new TestApp(factory, RCPtr<LStringTable>(new LStringTable(StringTableEntries{})), &log));
    // Finds the expected descriptor by skin position. The cases compare addresses, so the
    // application has to pass on the very object the factory holds and not an equal one.
    const auto mainOf = [&](LONG skin) {
        return factory->FindControlDescriptor(u"Main", factory->GetApplicationDescriptor()->GetSkins().GetData()[skin]);
    };
    struct Case
    {
        const char16_t* control;
        const char16_t* skin;
        RCPtr<LControlDescriptor> expected;
    };
    // An empty skin name means the current skin, here "Day". An unknown skin does not fall back to
    // the current one: like an unknown control it gives a null descriptor, and the window is still
    // requested.
    const Case cases[] = {
        {u"Main", u"", mainOf(0)},
        {u"Main", u"Night", mainOf(1)},
        {u"Main", u"Dusk", nullptr},
        {u"Menu", u"", nullptr},
    };
    for (const Case& c : cases)
    {
        app->createdFor.clear();
        app->CreateRootWindowFor(c.control, c.skin, true, false, true, false);
        ASSERT_EQ(app->createdFor.size(), 1u);
        EXPECT_EQ(app->createdFor[0].descriptor.Get(), c.expected.Get())
            << WideString(c.control).ToNarrow().GetBuffer() << " " << WideString(c.skin).ToNarrow().GetBuffer();
        EXPECT_EQ(app->createdFor[0].switches, "1010");
    }
    app->createdFor.clear();
    // The overload without a skin name uses the current skin. The switches are the reverse of
    // those above, so a fixed or swapped flag would show in one of the two checks.
    app->CreateRootWindowFor(u"Main", false, true, false, true);
    ASSERT_EQ(app->createdFor.size(), 1u);
    EXPECT_EQ(app->createdFor[0].descriptor.Get(), mainOf(0).Get());
    EXPECT_EQ(app->createdFor[0].switches, "0101");
}

// A control that tries its own handler from every creation step and logs when it runs.
class HandlerProbe : public LControl
{
    QV_DECLARE_CONTROL_HANDLER(HandlerProbe);

public:
    HandlerProbe(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}
    // The handler was built on this control, so it is released while the HandlerProbe part still
    // exists.
    ~HandlerProbe() override { mNotificationHandlerRCPtr = nullptr; }
    // The base comes first, and its failure leaves the probe without a handler. The ping goes out
    // after registration, so if it is not handled, a missing registration cannot be the cause.
    HRESULT Initialize() override
    {
        const HRESULT result = LControl::Initialize();
        if (result < 0)
            return result;
        mNotificationHandlerRCPtr =
            RCPtr<LNotificationHandler<HandlerProbe>>(new LNotificationHandler<HandlerProbe>(this));
        mNotificationHandlerRCPtr->RegisterForNotification(&HandlerProbe::OnPing, u"NID_TEST_PING");
        Ping("Initialize");
        return S_OK;
    }
    HRESULT PostInitialize() override
    {
        Ping("PostInitialize");
        return S_OK;
    }
    // The step is stored before the notification is sent, because OnPing reads it to log where the
    // ping came from. Delivery is direct, so a handled ping is in the list when this returns.
    void Ping(const char* step)
    {
        mStep = step;
        ReceiveNotification(nullptr, LNotification::Create(u"NID_TEST_PING"));
    }
    NHRESULT OnPing(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
    {
        Handled().push_back(mStep);
        return NH_HANDLED;
    }
    // A static list, because the factory creates the probe and the test has no instance to ask
    // until creation is over. It is shared by all probes, so a test has to clear it first.
    static std::vector<std::string>& Handled()
    {
        static std::vector<std::string> handled;
        return handled;
    }

private:
    std::string mStep;
};
QV_IMPLEMENT_CONTROL_HANDLER(HandlerProbe, LControl)

TEST_F(FrameworkAppTest, AControlHandlesNothingUntilItsPostInitializeHasReturned)
{
    app = nullptr;
    app = RCPtr<TestApp>(
        new TestApp(FactoryWithSkins({u"A"}), RCPtr<LStringTable>(new LStringTable(StringTableEntries{})), &log));
    ASSERT_EQ(app->RunApplicationStartup(), S_OK);
    app->GetControlFactory()->RegisterControlClass(u"Test.HandlerProbe", &LControl::Create<HandlerProbe>);
    HandlerProbe::Handled().clear();
    const RCPtr<LControl> made = app->GetControlFactory()->CreateControl(
        LControlDescriptor::Create(u"Test.HandlerProbe", u"probe", u"Test.HandlerProbe", u"A"), nullptr);
    ASSERT_TRUE(made);
    // Both pings sent during creation went unhandled. They are not kept for later either: after
    // the one below, "after" is the sole entry.
    EXPECT_TRUE(HandlerProbe::Handled().empty()) << HandlerProbe::Handled().front();
    static_cast<HandlerProbe*>(made.Get())->Ping("after");
    EXPECT_EQ(HandlerProbe::Handled(), std::vector<std::string>{"after"});
    made->Close();
}

// A panel of the skin "A" at the layout order, with its children.
RCPtr<LControlDescriptor> PanelDescriptor(const char16_t* name, LONG order,
                                          const std::vector<RCPtr<LControlDescriptor>>& children = {})
{
    RCPtr<LControlDescriptor> descriptor = LControlDescriptor::Create(u"Framework.Panel", name, u"Framework.Panel", u"A");
    // The skin descriptor has to be attached before the children are set, since they belong to it
    // and are reached through GetSkinDescriptor.
    descriptor->AttachSkinDescriptor(LSkinDescriptor::Create(u"A", u"Framework.Panel", u"Framework.Panel", u"A", name));
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    layout->lOrder = order;
    descriptor->SetLayout(layout);
    descriptor->GetSkinDescriptor()->SetChildren(children);
    return descriptor;
}

TEST_F(FrameworkAppTest, ChildrenEndInLayoutOrderWhateverOrderTheDescriptorListsThem)
{
    struct Case
    {
        std::vector<LONG> orders;
        std::vector<std::string> stored;
    };
    // Each child whose order is below the last one's sorts the list: 3, 1, 2 sorts twice.
    const Case cases[] = {
        {{3, 1, 2}, {"c1", "c2", "c0"}},
        {{1, 2, 3}, {"c0", "c1", "c2"}},
        {{2, 2, 2}, {"c0", "c1", "c2"}},
    };
    app = nullptr;
    app = RCPtr<TestApp>(
        new TestApp(FactoryWithSkins({u"A"}), RCPtr<LStringTable>(new LStringTable(StringTableEntries{})), &log));
    ASSERT_EQ(app->RunApplicationStartup(), S_OK);
    const char16_t* const names[] = {u"c0", u"c1", u"c2"};
    for (const Case& c : cases)
    {
        std::vector<RCPtr<LControlDescriptor>> children;
        for (std::size_t i = 0; i < c.orders.size(); ++i)
            children.push_back(PanelDescriptor(names[i], c.orders[i]));
        const ControlRCPtr top = app->GetControlFactory()->CreateControl(PanelDescriptor(u"top", 0, children), nullptr);
        ASSERT_TRUE(top);
        std::vector<std::string> stored;
        for (ULONG i = 0; i < top->GetChildren().GetCount(); ++i)
            stored.push_back(top->GetChildren().GetAt(i)->GetName().ToNarrow().GetBuffer());
        EXPECT_EQ(stored, c.stored) << c.orders[0] << c.orders[1] << c.orders[2];
        top->Close();
    }
}

TEST_F(FrameworkAppTest, AClassTheApplicationRegisteredBeforeStartUpKeepsItsName)
{
    const RCPtr<LControlFactory> factory = FactoryWithSkins({u"A"});
    // Start-up registers its own class under this name later. The first registration has to win,
    // or an application could not replace a framework control by registering early.
    factory->RegisterControlClass(u"Framework.Panel", &LControl::Create<HandlerProbe>);
    app = nullptr;
    app = RCPtr<TestApp>(new TestApp(factory, RCPtr<LStringTable>(new LStringTable(StringTableEntries{})), &log));
    ASSERT_EQ(app->RunApplicationStartup(), S_OK);
    ControlCreateFunction create = nullptr;
    factory->GetControlCreateFunction(u"Framework.Panel", create);
    EXPECT_EQ(create, &LControl::Create<HandlerProbe>);
    // The framework's own name registered by the application afterwards keeps the framework's class.
    factory->RegisterControlClass(u"Framework.Label", &LControl::Create<HandlerProbe>);
    // create still holds the application's function from the lookup above, so the check below
    // passes only if this call really writes the framework's function into it.
    factory->GetControlCreateFunction(u"Framework.Label", create);
    EXPECT_NE(create, &LControl::Create<HandlerProbe>);
}

TEST_F(FrameworkAppTest, TheApplicationIsTheShellForItsLifetime)
{
    // The shell is the application object itself seen through its interface. The cast to that base
    // makes both sides the same pointer type.
    EXPECT_EQ(GetApplicationShell(), static_cast<IApplicationShell*>(app.Get()));
    app = nullptr;
    EXPECT_EQ(GetApplicationShell(), nullptr);
}
} // namespace
} // namespace QV
