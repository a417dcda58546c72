#include "Device/ZEDidivuriv/FrameworkApp/FrameworkApp.h"

#include "Device/ZEDidivuriv/ControlBase/Control/ControlRoles.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindowTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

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
    explicit SettingsDouble(std::vector<std::string>* logValue) : log(logValue) {}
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
    LONG GetInt(IniFileHandle, const WideString& key, LONG defaultValue, LONG* value) override
    {
        log->push_back("GetInt " + std::string(key.ToNarrow().GetBuffer()) + " default " +
                       std::to_string(defaultValue));
        auto found = values.find(std::u16string(key.GetBuffer()));
        *value = found != values.end() ? found->second : defaultValue;
        return S_OK;
    }
    LONG SetInt(IniFileHandle, const WideString& key, LONG value) override
    {
        log->push_back("SetInt " + std::string(key.ToNarrow().GetBuffer()) + " " + std::to_string(value));
        values[std::u16string(key.GetBuffer())] = value;
        return S_OK;
    }

    std::vector<std::string>* log;
    std::map<std::u16string, LONG> values;
};

class TestApp : public LFrameworkApp
{
public:
    TestApp(const RCPtr<LControlFactory>& factory, const RCPtr<LStringTable>& builtins, std::vector<std::string>* logValue)
        : LFrameworkApp(factory, builtins, NarrowString("app")), log(logValue), settings(logValue)
    {
    }

    HCURSOR GetCursor(const WideString&) const override { return nullptr; }
    WideString GetMainControlName() const override { return u"Main"; }
    LRenderer* GetMainRenderer() const override { return nullptr; }
    DWORD GetMilliseconds() const override { return 0; }
    HINSTANCE GetInstanceHandle() const override { return nullptr; }
    INT MessageBox(const WideString& text, const WideString& caption, UINT style) override
    {
        log->push_back("MessageBox " + std::string(caption.ToNarrow().GetBuffer()) + ": " +
                       text.ToNarrow().GetBuffer() + " style " + std::to_string(style));
        return 1;
    }

    std::vector<std::string>* log;
    SettingsDouble settings;
    IniFileHandle settingsFile = 0;
    HRESULT fontResult = S_OK;
    bool messageLoopThrows = false;
    LRootWindow* editorWindow = nullptr;

protected:
    HRESULT QueryDefaultFont(WideString& family, float& size, LONG& style) override
    {
        family = u"Nunito";
        size = 9.0f;
        style = 0;
        return fontResult;
    }
    IIniFileManager* GetIniFileManager() override { return &settings; }
    IniFileHandle GetSettingsFile(LONG kind) override { return kind == 1 ? settingsFile : 0; }
    LONG RunMessageLoop() override
    {
        log->push_back("RunMessageLoop");
        if (messageLoopThrows)
            throw std::runtime_error("lost");
        return 0;
    }
    bool IsSkinEditorWindow(const LRootWindow& window) const override { return &window == editorWindow; }
};

// A dialog as the root window sees one: it logs its close.
class DialogProbe : public LControl, public IDialogRole
{
public:
    DialogProbe(const std::string& nameValue, std::vector<std::string>* logValue)
        : LControl(nullptr, WideString(u"dialog")), name(nameValue), log(logValue)
    {
    }
    using LControl::Close;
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
        services.name = name + ".";
        services.log = log;
        services.active = false;
        window = LRootWindow::Create(nullptr, &services);
        client->Watch(NotificationDistributorRCPtr(window.Get()), NID_IDLE);
        client->onHeard = [log, name] { log->back() = name + " idle"; };
    }
    ~Window()
    {
        client->UnregisterFromAll();
        window = nullptr;
    }

    FakeWindowOSServices services;
    RCPtr<LRootWindow> window;
    RCPtr<LoggingClient> client;
};

class FrameworkAppTest : public testing::Test
{
protected:
    void SetUp() override
    {
        app = RCPtr<TestApp>(new TestApp(nullptr, RCPtr<LStringTable>(new LStringTable(StringTableEntries{})), &log));
    }
    void TearDown() override
    {
        windows.clear();
        app = nullptr;
    }
    Window& AddWindow(const std::string& name)
    {
        windows.push_back(std::make_unique<Window>(&log, name));
        app->AddRootWindow(windows.back()->window);
        return *windows.back();
    }
    void Send(const WCHAR* id)
    {
        app->ReceiveNotification(nullptr, LNotification::Create(id));
    }

    std::vector<std::string> log;
    RCPtr<TestApp> app;
    std::vector<std::unique_ptr<Window>> windows;
};

TEST_F(FrameworkAppTest, AnIdlePassWithoutWindowsAnswersTheCentresAndDispatchesTheirPosts)
{
    EXPECT_FALSE(app->OnIdle(true));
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
        log.back() = "w1 idle";
        busy.window->Post(LNotification::Create(u"NID_TEST_LATER"));
    };
    log.clear();
    EXPECT_TRUE(app->OnIdle(true));
    EXPECT_EQ(log, (std::vector<std::string>{"w2 idle", "w1 idle", "w0 idle"}));
}

TEST_F(FrameworkAppTest, AWindowRemovedDuringTheIdlePassStillRunsItsStepAndNoneRunsTwice)
{
    AddWindow("w0");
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
    Send(u"NID_APP_EXIT_REQ");
    EXPECT_TRUE(app->IsExitRequested());
    EXPECT_EQ(log, (std::vector<std::string>{"w2 Close 2", "w1 Close 2"}));
    for (auto& window : windows)
        window->window->SetRootControl(nullptr);
}

TEST_F(FrameworkAppTest, OnlyTheExactExitIDIsTheExitRequest)
{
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
    EXPECT_EQ(app->AddRootWindow(first.window), 0);
    EXPECT_EQ(app->AddRootWindow(second.window), 1);
    EXPECT_EQ(app->GetRootWindowCount(), 2u);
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
    first.services.active = true;
    second.services.active = true;
    const RCPtr<IRootWindow> found = app->FindActiveRootWindow();
    EXPECT_EQ(found.Get(), static_cast<IRootWindow*>(second.window.Get()));
    // The answer holds its own reference: it outlives the window's removal from the list.
    const LONG before = second.window->GetRefCount();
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
    app->GetCursorPosition(x, y);
    EXPECT_EQ(x, 107);
    EXPECT_EQ(y, 209);
}

TEST_F(FrameworkAppTest, TheStatusTextHasNoStatusBarToGoTo)
{
    AddWindow("w0");
    EXPECT_EQ(app->SetStatusText(u"text", true), E_FAIL);
    EXPECT_EQ(app->RestoreStatusText(false), E_FAIL);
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
            void GetKeyState(ULONG key, bool& down, bool& toggled) const override
            {
                down = key == heldKey;
                toggled = false;
            }
            ULONG heldKey = 0;
        };
        app = nullptr;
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
    EXPECT_TRUE(editorEntries.empty()) << editorEntries.front();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "SetInt CurrentSkinIndex 1");
    ASSERT_TRUE(app->GetDefaultFontObject());
}

TEST_F(FrameworkAppTest, AFailingDefaultFontStopsTheSkinSwitchBeforeAnyChange)
{
    app->settingsFile = 5;
    app->fontResult = E_FAIL;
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
    EXPECT_EQ(app->RunMainLoop(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"RunMessageLoop", "MessageBox Panel: Start-up failed style 16"}));
    EXPECT_TRUE(app->IsExitRequested());
}

// Skins whose string tables each give "TITLE" the skin's own name; every skin has the main
// control but those named in noMain.
RCPtr<LControlFactory> FactoryWithSkins(const std::vector<const char16_t*>& names,
                                        const std::vector<std::u16string>& noMain = {})
{
    RCPtr<LControlFactory> factory = LControlFactory::Create(u"Panel", WideString());
    std::vector<RCPtr<LAppSkin>> skins;
    for (const char16_t* name : names)
    {
        StringTableEntries entries;
        entries[u"TITLE"] = StringTableEntry{WideString(), {{LanguageEnglish, WideString(name)}}};
        std::vector<RCPtr<LControlDescriptor>> children;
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
        EXPECT_EQ(app->settings.values[u"CurrentSkinIndex"], c.chosen);
    }
}

TEST_F(FrameworkAppTest, AThrowingStartUpStepFailsAndKeepsWhatRanBefore)
{
    app = nullptr;
    app = RCPtr<TestApp>(
        new TestApp(FactoryWithSkins({u"A"}), RCPtr<LStringTable>(new LStringTable(StringTableEntries{})), &log));
    app->fontResult = E_FAIL;
    EXPECT_EQ(app->RunApplicationStartup(), E_FAIL);
    ControlCreateFunction create = nullptr;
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
    const auto listed = [&](const char16_t* name) {
        return std::find(names.begin(), names.end(), WideString(name)) != names.end();
    };
    ASSERT_EQ(names.size(), 38u);
    EXPECT_EQ(names.front(), WideString(u"LButton"));
    EXPECT_EQ(names.back(), WideString(u"LMultiStateButton"));
    EXPECT_TRUE(listed(u"LPanel"));
    EXPECT_TRUE(listed(u"LDialog"));
    EXPECT_FALSE(listed(u"LFiFoTextPanel"));
    EXPECT_FALSE(listed(u"LControl"));
    ControlCreateFunction create = nullptr;
    EXPECT_EQ(app->GetControlFactory()->GetControlCreateFunction(u"Framework.ScrollChannel", create), S_OK);
    EXPECT_THROW(app->GetControlFactory()->GetControlCreateFunction(u"Framework.scrollChannel", create),
                 std::exception);
}

TEST_F(FrameworkAppTest, TheApplicationIsTheShellForItsLifetime)
{
    EXPECT_EQ(GetApplicationShell(), static_cast<IApplicationShell*>(app.Get()));
    app = nullptr;
    EXPECT_EQ(GetApplicationShell(), nullptr);
}
} // namespace
} // namespace QV
