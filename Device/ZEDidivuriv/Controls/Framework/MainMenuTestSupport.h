// Tools for tests of the menu bar: a bar 200 by 20 along the top of the combo kit's window, its
// menu titles combo menus whose popups (three rows of the list kit) open below them.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/ComboBoxTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/MainMenu.h"

#include <string>
#include <utility>
#include <vector>

namespace QV::Testing
{
inline constexpr double MenuTitleWidth = 40;
using MenuStrings = std::vector<std::pair<std::u16string, std::u16string>>;

// A menu title 20 high at x, 40 across unless given, whose popup (three rows) opens below it.
inline SkinSpec MenuTitle(const char16_t* name, double x, double width = MenuTitleWidth)
{
    SkinSpec title = Spec(name, u"Framework.ComboMenu", x, 0, width, ComboHeight, ComboLookColours(4));
    SkinSpec item = ItemTemplateSpec(u"templateItem", ListRow, u"Framework.MenuItem");
    item.children.push_back(Spec(u"checkBox", u"Framework.Button", 1, 1, 12, 12, ItemLookColours()));
    SkinSpec popup = ListSpec(3, {item}, u"Framework.PopupMenu");
    popup.name = u"popupMenu";
    popup.y.position.absOffset = ComboHeight;
    title.children.push_back(popup);
    return title;
}

// Popups are drawn outside their titles.
inline void UnclipPopups(const RCPtr<LControlDescriptor>& descriptor)
{
    const ControlDescriptorList* children = descriptor->GetChildren();
    for (ULONG i = 0; children != nullptr && i < children->GetCount(); ++i)
    {
        const RCPtr<LControlDescriptor>& child = children->GetData()[i];
        if (child->GetControlName() == u"popupMenu")
            child->GetLayout()->clip = false;
        UnclipPopups(child);
    }
}

inline RCPtr<LControlDescriptor> BarSkin(std::vector<SkinSpec> titles, MenuStrings strings = {})
{
    SkinSpec bar =
        Spec(u"mainMenu", u"Framework.MainMenu", 0, 0, 200, ComboHeight, {LColor(0.9f, 0.9f, 0.9f, 1)});
    bar.children = std::move(titles);
    bar.strings = std::move(strings);
    const RCPtr<LControlDescriptor> descriptor = BuildSkin(bar);
    UnclipPopups(descriptor);
    return descriptor;
}

// A menu of entries (label, command).
inline RCPtr<LMenuDescriptor>
MenuOf(std::initializer_list<std::pair<const char16_t*, const char16_t*>> entries)
{
    RCPtr<LMenuDescriptor> menu(new LMenuDescriptor);
    ULONG index = 0;
    for (const auto& [label, command] : entries)
        menu->InsertNewItem(index++, label, command, true, false);
    return menu;
}
} // namespace QV::Testing
