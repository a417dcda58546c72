/*
 * Checks the way of a key through a small tree of probe controls: top holds panel, and panel holds
 * focused and sibling. The probes write what they receive into one shared log, while two
 * CommandLog clients record what the window's and the application's hot-key managers send. A test
 * sends a key through OnKey or OnSiblingKey, then compares the result and the logs, whose order
 * shows who was asked before whom. Since the logs are shared, tests that send several keys clear
 * them in between.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/ControlInputTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using Testing::InputProbe;
using Testing::InputProbeRCPtr;
using Testing::InputWindow;
using Testing::Narrow;

// Hears what a hot-key manager sends, as "id text-of-the-key".
class CommandLog : public LNotificationClient
{
public:
    // An entry reads like "NID_APP_F6 VKEY_F6"; a notification without a parameter ends in "-" so
    // that it still shows up in the comparison.
    void ReceiveNotification(const NotificationDistributorRCPtr&,
                             const ConstNotificationRCPtr& notification) override
    {
        const RCPtr<LRefCountedObject>& parameter = notification->GetParameter();
        heard.push_back(Narrow(GetIDText(notification->GetID())) + " " +
                        (parameter ? Narrow(parameter->ToString()) : std::string("-")));
    }

    std::vector<std::string> heard;
};

class Keys : public testing::Test
{
protected:
    // The hot-key managers and the window have to exist before the controls, because top is given
    // its root window as soon as it is made. The shell and the window get plain pointers to the
    // managers; the fixture's own references keep those alive.
    void SetUp() override
    {
        windowKeys = RCPtr<LGlobalHotKeyManager>(new LGlobalHotKeyManager(windowCommands));
        appKeys = RCPtr<LGlobalHotKeyManager>(new LGlobalHotKeyManager(appCommands));
        shell.mHotKeyManager = appKeys.Get();
        window = RCPtr<InputWindow>(new InputWindow);
        window->hotKeys = windowKeys.Get();
        top = InputProbe::Make(nullptr, u"top", {.width = 200, .height = 200});
        top->SetRootWindow(window);
        window->top = top.Get();
        panel = Make(top, u"panel", {.width = 100, .height = 100});
        focused = Make(panel, u"focused", {.tabStop = 0});
        sibling = Make(panel, u"sibling", {.tabStop = 1});
        focused->SetFocus(true);
        // Setting up and focusing may already have written entries, so the log is emptied to let
        // each test start from nothing.
        log.clear();
    }
    // Closing top takes down the tree that SetUp built under it.
    void TearDown() override { top->Close(); }

    // Hooks the new probe to the fixture's log. A probe made directly with InputProbe::Make, as
    // top is, does not get this, which is why top is absent from the expected entries.
    InputProbeRCPtr Make(const ControlRCPtr& parent, const char16_t* name,
                         const Testing::ProbePlace& place = {})
    {
        const InputProbeRCPtr probe = InputProbe::Make(parent, name, place);
        probe->log = &log;
        return probe;
    }
    // Gives a new parameter with an empty path on each call. OnKey adds controls to the path, so a
    // reused key would arrive with the senders of an earlier run.
    static RCPtr<LKeyParam> Key(const char16_t* text)
    {
        return RCPtr<LKeyParam>(new LKeyParam(KeyCode::Parse(text), 1));
    }

    Testing::ApplicationShellDouble shell;
    RCPtr<CommandLog> windowCommands{new CommandLog};
    RCPtr<CommandLog> appCommands{new CommandLog};
    RCPtr<LGlobalHotKeyManager> windowKeys;
    RCPtr<LGlobalHotKeyManager> appKeys;
    RCPtr<InputWindow> window;
    InputProbeRCPtr top;
    InputProbeRCPtr panel;
    InputProbeRCPtr focused;
    InputProbeRCPtr sibling;
    std::vector<std::string> log;
};

TEST_F(Keys, AKeyPassesTheControlThenItsParentThenTheWindowsAndTheApplicationsHotKeys)
{
    // F5 is bound at both levels to show that the window wins over the application, F6 only for
    // the application, and F7 nowhere.
    windowKeys->GetBindings().AddBinding(KeyCode::Parse(u"VKEY_F5"), u"NID_WINDOW_F5");
    appKeys->GetBindings().AddBinding(KeyCode::Parse(u"VKEY_F5"), u"NID_APP_F5");
    appKeys->GetBindings().AddBinding(KeyCode::Parse(u"VKEY_F6"), u"NID_APP_F6");
    // The full way of an F5 that focused leaves alone: its own sibling-key notification, its key
    // press, then the parent's OnKeyDown, which asks the siblings before the hot keys.
    const std::vector<std::string> passed = {"focused received NID_SIBLING_KEY", "focused OnKeyPress VKEY_F5",
                                             "panel OnKeyDown", "panel OnSiblingKey"};
    const struct
    {
        const char* what;
        const char16_t* key;
        // What focused answers from OnKeyPress: 0 takes the key and stops it there, so panel has
        // no entry in that case; 1 lets it go on.
        LONG keyPress;
        LONG result;
        std::vector<std::string> log;
        std::vector<std::string> window;
        std::vector<std::string> application;
    } cases[] = {
        {"taken by the control",
         u"VKEY_F5",
         0,
         0,
         {"focused received NID_SIBLING_KEY", "focused OnKeyPress VKEY_F5"},
         {},
         {}},
        {"the window's", u"VKEY_F5", 1, 0, passed, {"NID_WINDOW_F5 VKEY_F5"}, {}},
        {"the application's",
         u"VKEY_F6",
         1,
         0,
         {"focused received NID_SIBLING_KEY", "focused OnKeyPress VKEY_F6", "panel OnKeyDown",
          "panel OnSiblingKey"},
         {},
         {"NID_APP_F6 VKEY_F6"}},
        {"nobody's",
         u"VKEY_F7",
         1,
         1,
         {"focused received NID_SIBLING_KEY", "focused OnKeyPress VKEY_F7", "panel OnKeyDown",
          "panel OnSiblingKey"},
         {},
         {}},
    };
    // All three logs are emptied per case, as entries left from the case before would break the
    // exact comparison.
    for (const auto& c : cases)
    {
        log.clear();
        windowCommands->heard.clear();
        appCommands->heard.clear();
        focused->keyPressResult = c.keyPress;
        EXPECT_EQ(focused->OnKey(Key(c.key)), c.result) << c.what;
        EXPECT_EQ(log, c.log) << c.what;
        EXPECT_EQ(windowCommands->heard, c.window) << c.what;
        EXPECT_EQ(appCommands->heard, c.application) << c.what;
    }
}

TEST_F(Keys, ATopControlOffersItsKeysToTheHotKeysDirectly)
{
    appKeys->GetBindings().AddBinding(KeyCode::Parse(u"Alt+VKEY_F4"), u"NID_APP_EXIT_REQ");
    // Without a parent, OnKey skips the OnKeyDown step and goes straight to the hot keys; the 0
    // comes from the application's binding being found.
    EXPECT_EQ(top->OnKey(Key(u"Alt+VKEY_F4")), 0);
    EXPECT_EQ(appCommands->heard, std::vector<std::string>{"NID_APP_EXIT_REQ Alt+VKEY_F4"});
}

TEST_F(Keys, AControlThatIsNotAvailableDropsItsKeys)
{
    appKeys->GetBindings().AddBinding(KeyCode::Parse(u"VKEY_F5"), u"NID_APP_F5");
    // Two ways of being unavailable: the first pass hides the control itself, the second disables
    // its parent, so the state of an ancestor has to count as well.
    for (bool hide : {true, false})
    {
        if (hide)
            focused->SetShown(false);
        else
            panel->SetEnabled(false);
        // Cleared after the change of state, so that whatever hiding or disabling wrote is not
        // mistaken for a key that got through.
        log.clear();
        EXPECT_EQ(focused->OnKey(Key(u"VKEY_F5")), 1);
        EXPECT_TRUE(log.empty());
        EXPECT_TRUE(appCommands->heard.empty());
        // Both states are put back, which leaves the second pass with a single cause to test.
        focused->SetShown(true);
        panel->SetEnabled(true);
    }
    // A null key is answered with 1 before anything of it is read.
    EXPECT_EQ(focused->OnKey(nullptr), 1);
}

TEST_F(Keys, TheControlsOwnSiblingKeyHandlingComesFirst)
{
    appKeys->GetBindings().AddBinding(KeyCode::Parse(u"VKEY_F5"), u"NID_APP_F5");
    // With the notification's result at 0, OnKey returns before OnKeyPress, so the log holds one
    // entry and the F5 binding stays silent.
    focused->ownSiblingKeyResult = 0;
    EXPECT_EQ(focused->OnKey(Key(u"VKEY_F5")), 0);
    EXPECT_EQ(log, std::vector<std::string>{"focused received NID_SIBLING_KEY"});
    EXPECT_TRUE(appCommands->heard.empty());
}

TEST_F(Keys, SiblingsHearAKeyInTurnFromTheOneBeforeTheSenderBackwards)
{
    std::vector<InputProbeRCPtr> siblings;
    for (LONG i = 0; i < 4; ++i)
    {
        const std::u16string name = u"s" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        siblings.push_back(Make(top, name.c_str(), {.tabStop = 10 + i}));
        // Siblings hear keys through a registration with their parent, which is the pool that
        // OnSiblingKey looks up.
        siblings.back()->RegisterWithDistributor(NotificationDistributorRCPtr(top.Get()), NID_SIBLING_KEY, 0);
    }
    // A sender or handler of -1 stands for none. In the first case s1 sends: s0 comes before it,
    // then the walk wraps round to s3 and s2, and s1 is left out. With no sender all four hear the
    // key from s3 down. In the last case s3 takes the key, so s2 is not asked.
    const struct
    {
        int sender;
        int handler;
        LONG result;
        std::vector<std::string> heard;
    } cases[] = {
        {1, -1, 1, {"s0 sibling key", "s3 sibling key", "s2 sibling key"}},
        {3, -1, 1, {"s2 sibling key", "s1 sibling key", "s0 sibling key"}},
        {0, -1, 1, {"s3 sibling key", "s2 sibling key", "s1 sibling key"}},
        {-1, -1, 1, {"s3 sibling key", "s2 sibling key", "s1 sibling key", "s0 sibling key"}},
        {1, 3, 0, {"s0 sibling key", "s3 sibling key"}},
    };
    for (const auto& c : cases)
    {
        // Reset for every case, or the handler of an earlier case would go on taking keys.
        for (const InputProbeRCPtr& s : siblings)
            s->siblingKeyResult = -1;
        if (c.handler >= 0)
            siblings[static_cast<size_t>(c.handler)]->siblingKeyResult = 0;
        const RCPtr<LKeyParam> key = Key(u"VKEY_F9");
        // Puts the sender at the end of the path by hand, as OnKey does before it calls the
        // parent.
        if (c.sender >= 0)
            key->mObjects.Add(RCPtr<LRefCountedObject>(siblings[static_cast<size_t>(c.sender)].Get()));
        log.clear();
        EXPECT_EQ(top->OnSiblingKey(key), c.result) << c.sender;
        EXPECT_EQ(log, c.heard) << c.sender;
    }
    for (const InputProbeRCPtr& s : siblings)
        s->UnregisterFromAll();
}

TEST_F(Keys, ASiblingsLocalBindingSendsItsCommandToItself)
{
    Testing::ControlFactoryFixture kit;
    kit.mFactory->RegisterControlClass(u"Test.Input", &LControl::Create<InputProbe>);
    kit.mShell.mHotKeyManager = appKeys.Get();
    // Built through the factory this time, because the binding comes from the LHK.NID_GO string in
    // the control's description.
    const ControlRCPtr group =
        kit.Create({.name = u"group",
                    .className = u"Test.Input",
                    .children = {{.name = u"typing", .className = u"Test.Input", .tabStop = 0},
                                 {.name = u"bound",
                                  .className = u"Test.Input",
                                  .tabStop = 1,
                                  .strings = {{u"LHK.NID_GO", u"Ctrl+G"}}}}});
    for (const ControlRCPtr& control : {group, group->GetChild(u"typing"), group->GetChild(u"bound")})
    {
        auto& probe = dynamic_cast<InputProbe&>(*control);
        probe.Place(0, 0, 10, 10);
        probe.log = &log;
    }
    EXPECT_TRUE(group->GetChild(u"bound")->HasKeyBinding(u"NID_GO"));
    EXPECT_EQ(KeyCode::ToText(group->GetChild(u"bound")->FindKeyBinding(u"NID_GO")), WideString(u"[71]"));
    EXPECT_TRUE(group->GetChild(u"bound")->FindKeyBinding(u"NID_OTHER").IsEmpty());
    // The application binds the same key, so an empty application log proves that the sibling was
    // asked first.
    appKeys->GetBindings().AddBinding(KeyCode::Parse(u"Ctrl+G"), u"NID_APP_G");

    const ControlRCPtr typing = group->GetChild(u"typing");
    const RCPtr<LKeyParam> key(new LKeyParam(KeyCode::FromCharacter(u'G', KeyModifier::Ctrl), 1));
    EXPECT_EQ(typing->OnKey(key), 0);
    EXPECT_NE(std::find(log.begin(), log.end(), "bound received NID_GO"), log.end());
    EXPECT_TRUE(appCommands->heard.empty()) << "the sibling took it";

    log.clear();
    // No binding matches this key: the sibling hears it once, leaves it, and it ends unhandled
    // with 1.
    const RCPtr<LKeyParam> other(new LKeyParam(KeyCode::FromCharacter(u'H', 0), 1));
    EXPECT_EQ(typing->OnKey(other), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "bound sibling key"), 1);
    group->Close();
}
} // namespace
} // namespace QV
