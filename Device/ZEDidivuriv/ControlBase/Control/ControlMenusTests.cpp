/*
 * Tests context menus from the skin popup to the delivered command, the menus built from string
 * tables, and the edit defaults of a control. Test doubles for the popup and its owner write to
 * one shared log, so the order of calls across both objects can be compared as a list. Two hot key
 * managers, one for the window and one for the application, each send to a sink of their own,
 * which shows where a chosen command went.
 */
#include "Device/ZEDidivuriv/ControlBase/Control/ControlRoles.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/KeyCode.h"
#include "Device/ZEDidivuriv/System/GlobalHotKeyManager.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace QV
{
namespace
{
using Testing::ControlFactoryFixture;
using Testing::ControlSpec;
using Testing::ProbeClassName;

constexpr const WCHAR* PopupClassName = u"Test.Popup";
constexpr const WCHAR* OwnerClassName = u"Test.MenuOwner";

// One log for all doubles in the process. The ContextMenus fixture clears it at the start of each
// test, or entries of an earlier test would show up.
std::vector<std::string>& MenuLog()
{
    static std::vector<std::string> log;
    return log;
}

std::string MenusNarrow(const WideString& text)
{
    // The narrow copy is a temporary, but the returned string is built from its buffer before that
    // copy goes away.
    return text.ToNarrow().GetBuffer();
}

// A popup menu that logs what its owner asks of it.
class PopupDouble : public LControl, public IPopupMenuRole
{
public:
    PopupDouble(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}
    HRESULT SetMenu(const RCPtr<LMenuDescriptor>& menu) override
    {
        // The log records the state at the moment of the call, which is how a test sees that the
        // popup was hidden before it was filled. A popup without a layout counts as visible.
        const bool hidden = GetLayout() && !GetLayout()->visible;
        MenuLog().push_back(std::string("SetMenu ") + (hidden ? "hidden" : "visible"));
        return S_OK;
    }
    void PlaceAtPointer() override { MenuLog().push_back("PlaceAtPointer"); }
    NotificationReceiverRCPtr GetCommandReceiver() const override { return mReceiver; }
    void SetCommandReceiver(const NotificationReceiverRCPtr& receiver) override
    {
        MenuLog().push_back("SetCommandReceiver");
        mReceiver = receiver;
    }

private:
    NotificationReceiverRCPtr mReceiver;
};

// Logs the owner's hook into the same list as the popup's calls, which fixes its place between
// filling and placing.
class MenuOwner : public LControl
{
public:
    MenuOwner(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}
    void OnContextMenuCreated(const ControlRCPtr& popupMenu) override
    {
        MenuLog().push_back("OnContextMenuCreated " + MenusNarrow(popupMenu->GetName()));
    }
};

// Logs the ids of the notifications handed to it.
class CommandSink : public LNotificationClient
{
public:
    void ReceiveNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification) override
    {
        // A parameter changes the logged text, so comparing with the bare id also proves that the
        // command came without one.
        heard.push_back(MenusNarrow(GetIDText(notification->GetID())) +
                        (notification->GetParameter() ? " with parameter" : ""));
    }
    std::vector<std::string> heard;
};

// Uses each string as both the text and the command of an item, added at the end so the order of
// the list is kept.
RCPtr<LMenuDescriptor> Menu(std::initializer_list<const char16_t*> commands)
{
    RCPtr<LMenuDescriptor> menu(new LMenuDescriptor);
    for (const char16_t* command : commands)
        menu->InsertNewItem(menu->GetItemCount(), command, command, true, false);
    return menu;
}

// Reads the top level only; items of sub-menus are not listed.
std::vector<std::string> Commands(const RCPtr<LMenuDescriptor>& menu)
{
    std::vector<std::string> commands;
    for (ULONG i = 0; i < menu->GetItemCount(); ++i)
        commands.push_back(MenusNarrow(menu->GetItem(i)->notification));
    return commands;
}

class ContextMenus : public ::testing::Test
{
protected:
    ContextMenus()
    {
        MenuLog().clear();
        factory.mFactory->RegisterControlClass(PopupClassName, &LControl::Create<PopupDouble>);
        factory.mFactory->RegisterControlClass(OwnerClassName, &LControl::Create<MenuOwner>);
        // The default skin offers a fitting popup. Tests that need another skin replace it before
        // they create the owner.
        factory.SetSkinControls({ControlSpec{u"contextMenu", PopupClassName}});
        factory.mShell.mHotKeyManager = &applicationKeys;
        // NID_APP is bound only for the application, and the other two only for the window, so the
        // sink that hears a command tells which manager was used.
        applicationKeys.GetBindings().AddBinding(KeyCode(0x41, 0), u"NID_APP");
        windowKeys.GetBindings().AddBinding(KeyCode(0x42, 0), u"NID_WINDOW");
        windowKeys.GetBindings().AddBinding(KeyCode(0x43, 0), u"NID_NESTED");
    }

    // A hosted control whose window binds "NID_WINDOW" and "NID_NESTED".
    ControlRCPtr HostedOwner()
    {
        const ControlRCPtr owner = factory.Create(ControlSpec{u"owner", OwnerClassName});
        // The window has no hot keys until this line, so a control hosted through here sees the
        // window's bindings from the start.
        window->hotKeys = &windowKeys;
        owner->SetRootWindow(RCPtr<IRootWindow>(window.Get()));
        return owner;
    }

    static bool HasCommandEntry(const ControlRCPtr& control, const WCHAR* command)
    {
        // Looks for an entry with a null sender, matching the null that RegisterMenuCommands
        // passes when it removes a handler.
        return control->GetNotificationHandler()->Find(nullptr, InternID(command)) != nullptr;
    }

    // The menu "NID_WINDOW", "NID_APP", "NID_NOWHERE" with a sub-menu holding "NID_NESTED".
    static RCPtr<LMenuDescriptor> BoundMenu()
    {
        // Covers each case of the binding check: bound by the window, bound by the application,
        // bound by neither, and bound but nested one level down.
        RCPtr<LMenuDescriptor> menu = Menu({u"NID_WINDOW", u"NID_APP", u"NID_NOWHERE"});
        // The item that holds the sub-menu has an empty command of its own, as only its children
        // are to be registered.
        RCPtr<LMenuItemDescriptor> sub(new LMenuItemDescriptor(u"More", WideString(), true, false, false));
        sub->InsertNewItem(0, u"Nested", u"NID_NESTED", true, false);
        menu->InsertItem(menu->GetItemCount(), sub);
        return menu;
    }

    // A window whose hot keys a test can set. While the pointer is null it acts as a window
    // without a manager.
    struct KeyWindow : public IRootWindow
    {
        HCURSOR SetCursor(HCURSOR cursor) override { return cursor; }
        LGlobalHotKeyManager* GetHotKeyManager() const override { return hotKeys; }
        LGlobalHotKeyManager* hotKeys = nullptr;
    };

    ControlFactoryFixture factory;
    // Members are built in the order they are declared, and the managers below take the sinks in
    // their initializers, so the sinks have to stand first.
    RCPtr<CommandSink> applicationSink{new CommandSink};
    RCPtr<CommandSink> windowSink{new CommandSink};
    LGlobalHotKeyManager applicationKeys{NotificationReceiverRCPtr(applicationSink.Get())};
    LGlobalHotKeyManager windowKeys{NotificationReceiverRCPtr(windowSink.Get())};
    RCPtr<KeyWindow> window{new KeyWindow};
};

TEST_F(ContextMenus, APopupMenuIsMadeHiddenFilledAndPlacedAtThePointer)
{
    const ControlRCPtr owner = HostedOwner();
    const RCPtr<CommandSink> target(new CommandSink);
    // The popup starts with a null receiver. A target that differs from it is what makes
    // SetCommandReceiver appear in the log.
    owner->SetContextMenuTarget(NotificationReceiverRCPtr(target.Get()));
    EXPECT_EQ(owner->CreateContextMenu(Menu({u"NID_X"})), S_OK);
    EXPECT_TRUE(owner->GetChild(u"contextMenu"));
    // The whole list is compared, so an extra call or a changed order fails as well as a missing
    // one.
    EXPECT_EQ(MenuLog(), (std::vector<std::string>{"SetCommandReceiver", "SetMenu hidden",
                                                   "OnContextMenuCreated contextMenu", "PlaceAtPointer"}));
}

TEST_F(ContextMenus, TheOpenedMenuIsAnOverlayThatItsOwnerCanTakeAway)
{
    const ControlRCPtr owner = HostedOwner();
    ASSERT_EQ(owner->CreateContextMenu(Menu({u"NID_X"})), S_OK);
    const ControlRCPtr menu = owner->GetChild(u"contextMenu");
    ASSERT_TRUE(menu);
    EXPECT_TRUE(owner->IsOverlay(menu.Get()));
    EXPECT_EQ(owner->RemoveOverlay(menu), S_OK);
    // The child is looked up only after the queued children have been closed.
    owner->CloseQueuedChildren();
    EXPECT_FALSE(owner->GetChild(u"contextMenu"));
}

TEST_F(ContextMenus, WithoutAPopupMenuFromTheSkinNothingOpens)
{
    struct Case
    {
        const char* what;
        const char16_t* skinClass; // null: the skin has no "contextMenu"
        HRESULT result;
    };
    // The two cases fail at different points. Without a descriptor nothing is created, while the
    // wrong class is created first and then has to be closed again, which the check for a
    // left-over child covers.
    const Case cases[] = {
        {"no context menu in the skin", nullptr, E_FAIL},
        {"the skin's context menu is of another class", ProbeClassName, E_FAIL},
    };
    for (const Case& c : cases)
    {
        factory.SetSkinControls(c.skinClass != nullptr
                                    ? std::vector<ControlSpec>{ControlSpec{u"contextMenu", c.skinClass}}
                                    : std::vector<ControlSpec>{});
        const ControlRCPtr owner = HostedOwner();
        EXPECT_EQ(owner->CreateContextMenu(Menu({u"NID_X"})), c.result) << c.what;
        EXPECT_FALSE(owner->GetChild(u"contextMenu")) << c.what << ": no child is left behind";
        EXPECT_TRUE(MenuLog().empty()) << c.what;
    }
    // A null menu is refused before the skin is asked, so the result is E_INVALIDARG even though
    // the skin of the last case has no fitting popup.
    EXPECT_EQ(HostedOwner()->CreateContextMenu(nullptr), E_INVALIDARG);
}

TEST_F(ContextMenus, OnlyCommandsBoundToAKeyGetAHandler)
{
    const ControlRCPtr owner = HostedOwner();
    EXPECT_EQ(owner->RegisterMenuCommands(BoundMenu(), true), S_OK);
    EXPECT_TRUE(HasCommandEntry(owner, u"NID_WINDOW"));
    EXPECT_TRUE(HasCommandEntry(owner, u"NID_APP"));
    EXPECT_TRUE(HasCommandEntry(owner, u"NID_NESTED")) << "sub-menus count too";
    // Bound by neither manager, so the menu item exists but no handler is made for it.
    EXPECT_FALSE(HasCommandEntry(owner, u"NID_NOWHERE"));

    // A second, freshly built menu removes the handlers of the first, since entries are found by
    // command text and not by menu object.
    EXPECT_EQ(owner->RegisterMenuCommands(BoundMenu(), false), S_OK);
    EXPECT_FALSE(HasCommandEntry(owner, u"NID_WINDOW"));
    EXPECT_FALSE(HasCommandEntry(owner, u"NID_APP"));
    EXPECT_FALSE(HasCommandEntry(owner, u"NID_NESTED"));
    EXPECT_EQ(owner->RegisterMenuCommands(nullptr, true), E_INVALIDARG);
}

TEST_F(ContextMenus, AChosenCommandGoesWhereItsKeyWouldSendIt)
{
    const ControlRCPtr owner = HostedOwner();
    // Registers the handlers; the notifications below then arrive as if an item had been chosen.
    owner->SetContextMenu(BoundMenu());
    owner->ReceiveNotification(nullptr, LNotification::Create(u"NID_WINDOW", nullptr));
    owner->ReceiveNotification(nullptr, LNotification::Create(u"NID_APP", nullptr));
    // Has no handler and no binding, so neither sink may hear it. Both lists are compared whole
    // and would show it.
    owner->ReceiveNotification(nullptr, LNotification::Create(u"NID_NOWHERE", nullptr));
    EXPECT_EQ(windowSink->heard, std::vector<std::string>{"NID_WINDOW"});
    EXPECT_EQ(applicationSink->heard, std::vector<std::string>{"NID_APP"});
}

TEST_F(ContextMenus, ReplacingTheContextMenuMovesTheHandlersToTheNewCommands)
{
    const ControlRCPtr owner = HostedOwner();
    owner->SetContextMenu(Menu({u"NID_WINDOW"}));
    owner->SetContextMenu(Menu({u"NID_APP"}));
    // The old command must be gone, not just joined by the new one.
    EXPECT_FALSE(HasCommandEntry(owner, u"NID_WINDOW"));
    EXPECT_TRUE(HasCommandEntry(owner, u"NID_APP"));
    // A null menu is a valid value: it takes the old handlers off and registers none.
    owner->SetContextMenu(nullptr);
    EXPECT_FALSE(HasCommandEntry(owner, u"NID_APP"));
    EXPECT_FALSE(owner->GetContextMenu());
}

class StringTableMenus : public ::testing::Test
{
protected:
    std::vector<RCPtr<LMenuDescriptor>> Build(std::vector<std::pair<std::u16string, std::u16string>> strings)
    {
        ControlSpec spec{u"owner"};
        spec.strings = std::move(strings);
        std::vector<RCPtr<LMenuDescriptor>> menus;
        // The result is 1 whatever was found, so the tests judge by the menus returned.
        EXPECT_EQ(factory.Create(spec)->BuildMenusFromStringTable(menus), 1);
        return menus;
    }

    ControlFactoryFixture factory;
};

TEST_F(StringTableMenus, KeysAfterTheDottedPrefixMakeTheOneMenu)
{
    // The dotted keys give the one menu, and the presence of those keys keeps the
    // CONTEXT_MENU_OTHER group from becoming a second.
    const auto menus = Build({{u"CONTEXT_MENU.0.NID_A", u"A"},
                              {u"CONTEXT_MENU.1.NID_B", u"B"},
                              {u"CONTEXT_MENU_OTHER.0.NID_C", u"C"}});
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(Commands(menus[0]), (std::vector<std::string>{"NID_A", "NID_B"}));
}

TEST_F(StringTableMenus, OtherwiseEachGroupMakesAMenuInSortedOrder)
{
    // Group B is listed before A to show that the menus are sorted. The key without a dot and the
    // key without the prefix must leave no trace.
    const auto menus = Build({{u"CONTEXT_MENU_B.0.NID_B", u"B"},
                              {u"CONTEXT_MENU_A.0.NID_A", u"A"},
                              {u"CONTEXT_MENU_A.1.NID_A2", u"A2"},
                              {u"CONTEXT_MENU_NODOT", u"ignored"},
                              {u"OTHER.0.NID_O", u"O"}});
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_EQ(Commands(menus[0]), (std::vector<std::string>{"NID_A", "NID_A2"}));
    EXPECT_EQ(Commands(menus[1]), (std::vector<std::string>{"NID_B"}));
}

TEST_F(StringTableMenus, AGroupTakesOnlyItsOwnKeysNotThoseOfALongerName)
{
    // "CONTEXT_MENU_LIST_1.0.NID_X" begins with "CONTEXT_MENU_LIST" but not with
    // "CONTEXT_MENU_LIST.", so the dot keeps NID_X out of the shorter group. The menus come out as
    // AB, LIST, LIST_1.
    const auto menus = Build({{u"CONTEXT_MENU_LIST.0.NID_A", u"A"},
                              {u"CONTEXT_MENU_LIST_1.0.NID_X", u"X"},
                              {u"CONTEXT_MENU_AB.0.NID_B", u"B"}});
    ASSERT_EQ(menus.size(), 3u);
    EXPECT_EQ(Commands(menus[0]), (std::vector<std::string>{"NID_B"}));
    EXPECT_EQ(Commands(menus[1]), (std::vector<std::string>{"NID_A"}));
    EXPECT_EQ(Commands(menus[2]), (std::vector<std::string>{"NID_X"}));
}

TEST_F(StringTableMenus, MenusOfMoreThanTenEntriesKeepThemAllInNumberOrder)
{
    // One lead for each way of building: the dotted prefix, then a named group.
    for (const std::u16string lead : {u"CONTEXT_MENU.", u"CONTEXT_MENU_LONG."})
    {
        const std::string where(lead.begin(), lead.end());
        std::vector<std::pair<std::u16string, std::u16string>> strings;
        std::vector<std::string> expected;
        // Twelve entries bring in the numbers 10 and 11, which in text order come before 2. With
        // ten or fewer, text order and number order would be the same.
        for (int n = 0; n < 12; ++n)
        {
            const std::string key = std::to_string(n) + ".NID_" + std::to_string(n);
            strings.emplace_back(lead + std::u16string(key.begin(), key.end()), u"entry");
            expected.push_back("NID_" + std::to_string(n));
        }
        const auto menus = Build(strings);
        // A menu cut off at a numbering gap would still be one menu, so the full list of commands
        // is compared next.
        ASSERT_EQ(menus.size(), 1u) << where;
        EXPECT_EQ(Commands(menus[0]), expected) << where;
    }
}

TEST_F(StringTableMenus, AControlWithoutAStringTableAddsNothing)
{
    std::vector<RCPtr<LMenuDescriptor>> menus;
    EXPECT_EQ(factory.Create(ControlSpec{u"bare"})->BuildMenusFromStringTable(menus), 1);
    EXPECT_TRUE(menus.empty());
}

TEST(ControlEdits, TheEditTargetIsTheNearestControlThatTakesEdits)
{
    // Says for itself whether it takes edits, so a chain of parents with mixed answers can be set
    // up.
    class Editor : public LControl
    {
    public:
        Editor(const ControlRCPtr& parent, const WideString& name, bool edits) : LControl(parent, name), mEdits(edits) {}
        bool CanPerformEdit() const override { return mEdits; }

    private:
        bool mEdits;
    };
    const ControlRCPtr top(new Editor(nullptr, u"top", true));
    const ControlRCPtr middle(new Editor(top, u"middle", false));
    const ControlRCPtr leaf(new Editor(middle, u"leaf", false));
    // Leaf and middle both refuse, so the search has to go two levels up.
    EXPECT_EQ(leaf->GetEditTarget().Get(), top.Get());
    const ControlRCPtr lone(new Editor(nullptr, u"lone", false));
    // With no willing control in the chain the answer is null.
    EXPECT_FALSE(lone->GetEditTarget());
    // Top says it can be edited in general, yet the base class still accepts no single kind of
    // edit.
    EXPECT_FALSE(top->CanPerformEditKind(EditPaste)) << "the base takes no kind";
    try
    {
        top->PerformEdit(EditCopy);
        // Reached only if PerformEdit returns, which turns a missing exception into a failure.
        ADD_FAILURE() << "no exception";
    }
    catch (const std::exception& error)
    {
        EXPECT_NE(std::string(error.what()).find("LControl::PerformEdit must be overridden"), std::string::npos)
            << error.what();
    }
    // Starts as true and must stay so, which shows that the base leaves the caller's value alone
    // and returns 1.
    bool enabled = true;
    EXPECT_EQ(top->QueryMenuItemEnabled(Menu({u"NID_A"}), 0, u"NID_A", enabled), 1);
    EXPECT_TRUE(enabled);
    // Takes the children off their parents, the lowest first, before the local references end.
    leaf->SetParent(nullptr);
    middle->SetParent(nullptr);
}
} // namespace
} // namespace QV
