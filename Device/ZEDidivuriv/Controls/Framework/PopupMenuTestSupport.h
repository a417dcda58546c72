// Tools for tests of popup menus: menus written as tables of entries, the skin of a popup whose
// item template has a check box and a shortcut label, and a window with an owner control that
// logs the commands it is handed and may disable one.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/ListBoxTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/PopupMenu.h"

#include <string>
#include <vector>

namespace QV::Testing
{
inline constexpr const WCHAR* OwnerClassName = u"Test.PopupOwner";
inline constexpr ULONG MenuEnterKey = 0x0D;
inline constexpr ULONG MenuEscapeKey = 0x1B;
inline constexpr ULONG MenuLeftKey = 0x25;
inline constexpr ULONG MenuUpKey = 0x26;
inline constexpr ULONG MenuRightKey = 0x27;
inline constexpr ULONG MenuDownKey = 0x28;

// The control that opens the menus: it logs the commands handed to it and may disable one.
class PopupOwner : public LControl
{
public:
    PopupOwner(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}
    void ReceiveNotification(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification) override
    {
        if (distributor)
            return LControl::ReceiveNotification(distributor, notification);
        const auto* chosen = dynamic_cast<const LMenuActivationParam*>(notification->GetParameter().Get());
        commands.push_back(Narrow(GetIDText(notification->GetID())) + " " +
                           std::to_string(chosen != nullptr ? chosen->mIndex : -2));
    }
    LONG QueryMenuItemEnabled(const RCPtr<LMenuDescriptor>&, ULONG, const WideString& command, bool& enabled) override
    {
        if (command != disabledCommand)
            return 1;
        enabled = false;
        return 0;
    }
    std::vector<std::string> commands;
    WideString disabledCommand;
};

// Logs the commands handed to it as an explicit receiver.
class CommandSink : public LNotificationClient
{
public:
    void ReceiveNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification) override
    {
        commands.push_back(Narrow(GetIDText(notification->GetID())));
    }
    std::vector<std::string> commands;
};

struct Entry
{
    const char16_t* label;
    const char16_t* command;
    std::vector<Entry> sub = {};
    bool enabled = true;
    bool separator = false;
};

inline void AddEntries(LMenuDescriptor& menu, const std::vector<Entry>& entries)
{
    for (const Entry& e : entries)
    {
        if (e.separator)
        {
            menu.InsertSeparator(menu.GetItemCount());
            continue;
        }
        menu.InsertNewItem(menu.GetItemCount(), e.label, e.command, e.enabled, false);
        AddEntries(*menu.GetItem(menu.GetItemCount() - 1), e.sub);
    }
}

inline RCPtr<LMenuDescriptor> Menu(const std::vector<Entry>& entries)
{
    RCPtr<LMenuDescriptor> menu(new LMenuDescriptor);
    AddEntries(*menu, entries);
    return menu;
}

// The centre of the item control showing the entry, in the window; (-1, -1) when none shows it.
inline PointL MenuEntryCentre(LPopupMenu& popup, LONG index)
{
    const RCPtr<LListBoxItem> item = popup.GetItemControl(popup.GetItemControlIndex(index));
    if (!item)
        return {-1, -1};
    const PointD origin = item->GetRootPosition();
    const RectD rect = item->GetRect();
    return {static_cast<LONG>(origin.x + rect.width / 2), static_cast<LONG>(origin.y + rect.height / 2)};
}

inline SkinSpec MenuItemSpec()
{
    SkinSpec item = ItemTemplateSpec(u"templateItem", ListRow, u"Framework.MenuItem");
    item.children.push_back(Spec(u"checkBox", u"Framework.Button", 1, 1, 12, 12, ItemLookColours()));
    item.children.push_back(Spec(u"hotKeyLabel", u"Framework.Label", 60, 0, 40, ListRow, {LColor(0, 0, 0, 0)}));
    return item;
}

inline SkinSpec PopupSpec()
{
    return ListSpec(6, {MenuItemSpec()}, u"Framework.PopupMenu");
}

class PopupMenuTest : public FrameworkFixture
{
protected:
    PopupMenuTest()
    {
        mFactory.mFactory->RegisterControlClass(OwnerClassName, &LControl::Create<PopupOwner>);
        mServices.client = RectL{0, 0, 400, 300};
        Host(Spec(u"top", ProbeClassName, 0, 0, 400, 300, {LColor(1, 1, 1, 1)}));
        mOwner = CreateAs<PopupOwner>(Spec(u"owner", OwnerClassName, 0, 0, 400, 300, {LColor(1, 1, 1, 1)}), mTop);
    }

    // A popup of the owner showing the menu at the pointer, as a context menu opens.
    PopupMenuRCPtr Open(const std::vector<Entry>& entries, const PointL& pointer = {0, 0})
    {
        return Open(Menu(entries), pointer);
    }
    PopupMenuRCPtr Open(const RCPtr<LMenuDescriptor>& menu, const PointL& pointer = {0, 0})
    {
        PopupMenuRCPtr popup = CreateAs<LPopupMenu>(PopupSpec(), mOwner);
        EXPECT_TRUE(popup);
        if (!popup)
            return popup;
        EXPECT_EQ(popup->SetMenu(menu), S_OK);
        EXPECT_EQ(mOwner->AddOverlay(popup), S_OK);
        MoveTo(pointer);
        popup->PlaceAtPointer();
        // Keys and hover then work as they do with the pointer elsewhere.
        const RectD rect = popup->GetRect();
        const double beside = rect.x + rect.width + 5 < 400 ? rect.x + rect.width + 5 : rect.x - 5;
        MoveTo({static_cast<LONG>(beside), static_cast<LONG>(rect.y + 1)});
        return popup;
    }
    static LONG KeyTo(LControl& control, ULONG virtualKey)
    {
        return control.OnKeyPress(
            RCPtr<LKeyParam>(new LKeyParam(KeyCode::FromKeyEvent(virtualKey, true, false, 0), 0)));
    }
    // Whether the popup is gone from its owner, closed or queued for closing.
    bool Closed(const PopupMenuRCPtr& popup)
    {
        return !mOwner->IsOverlay(popup.Get()) && !popup->IsShown(false);
    }

    RCPtr<PopupOwner> mOwner;
};
} // namespace QV::Testing
