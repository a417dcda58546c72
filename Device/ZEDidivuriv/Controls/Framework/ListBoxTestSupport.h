// Tools for tests of list boxes: a skin of a list with a vertical bar and an item template whose
// looks are solid colours (look i in LookColor(i)), in a root window on fake OS services.
#pragma once

#include "Device/ZEDidivuriv/Application/NameList.h"
#include "Device/ZEDidivuriv/ControlBase/FontDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/SkinDescriptor.h"
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControlsTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxItem.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollViewTestSupport.h"

#include <string>
#include <vector>

namespace QV::Testing
{
inline constexpr double ListRow = 14;
inline constexpr double ListItemWidth = 100;
inline constexpr double ListBarWidth = 10;

inline std::vector<LColor> ItemLookColours(int count = 14)
{
    std::vector<LColor> colours;
    for (int i = 0; i < count; ++i)
        colours.push_back(LookColor(i));
    return colours;
}

inline SkinSpec ItemTemplateSpec(const char16_t* name = u"templateItem", double height = ListRow,
                                 const char16_t* className = u"Framework.ListBoxItem")
{
    return Spec(name, className, 0, 0, ListItemWidth, height, ItemLookColours());
}

// A list as tall as the rows, with its vertical bar along the right edge and the given children
// (the template by default).
inline SkinSpec ListSpec(double rows = 10, std::vector<SkinSpec> children = {ItemTemplateSpec()},
                         const char16_t* className = u"Framework.ListBox")
{
    const double height = rows * ListRow;
    SkinSpec list = Spec(u"list", className, 0, 0, ListItemWidth + ListBarWidth, height, {LColor(1, 1, 1, 1)});
    SkinSpec bar = BarSpec(u"vBar", true, ListItemWidth, 0, height, ListBarWidth);
    bar.x.docked = bar.y.docked = true;
    list.children.push_back(bar);
    for (SkinSpec& child : children)
        list.children.push_back(std::move(child));
    return list;
}

// The list's skin with the template's text widening it ("expand" overflow across).
inline RCPtr<LControlDescriptor> ExpandingListSkin(const SkinSpec& spec)
{
    const RCPtr<LControlDescriptor> list = BuildSkin(spec);
    const ControlDescriptorList* children = list->GetChildren();
    for (ULONG i = 0; children != nullptr && i < children->GetCount(); ++i)
    {
        LControlDescriptor* child = children->GetData()[i].Get();
        if (child->GetControlName() == u"templateItem")
        {
            const RCPtr<LFontDescriptor> font = LFontDescriptor::CreateDefault();
            font->xOverflow = LFontDescriptor::OverflowExpand;
            child->font = font;
        }
    }
    return list;
}

// A combo box as an item's editor, a row high, whose list part shows three rows below it; with a
// text box part when asked.
inline SkinSpec ComboEditorSpec(double width = ListItemWidth, bool textBox = false)
{
    SkinSpec combo = Spec(u"editable", u"Framework.ComboBox", 0, 0, width, ListRow,
                          std::vector<LColor>(7, LColor(0, 0, 0, 1)));
    SkinSpec list = ListSpec(3);
    list.name = u"listBox";
    list.y.position.absOffset = ListRow;
    combo.children.push_back(std::move(list));
    if (textBox)
        combo.children.push_back(Spec(u"textBox", u"Framework.TextBox", 0, 0, width, ListRow,
                                      std::vector<LColor>(12, LColor(1, 1, 1, 1))));
    return combo;
}

// A record value offering choices to a combo editor and showing the text given.
inline ConstRCPtr<LTaggableObject> ChoiceList(std::initializer_list<const char16_t*> choices,
                                              const char16_t* shown)
{
    const RCPtr<TaggableArray> list(new TaggableArray());
    for (const char16_t* choice : choices)
        list->Add(RCPtr<LTaggableObject>(new StringValue(WideString(choice))));
    list->SetText(WideString(shown));
    return ConstRCPtr<LTaggableObject>(list.Get());
}

inline std::vector<ConstRCPtr<LTaggableObject>> TextValues(std::initializer_list<const char16_t*> texts)
{
    std::vector<ConstRCPtr<LTaggableObject>> values;
    for (const char16_t* text : texts)
        values.push_back(CreateStringValue(WideString(text)));
    return values;
}

inline std::vector<std::string> ItemTexts(LListBox& list)
{
    std::vector<std::string> texts;
    for (ULONG i = 0; i < list.GetItemCount(); ++i)
        texts.push_back(Narrow(ValueText(list.GetItemValue(i))));
    return texts;
}

// The records the pool controls show, "-" for a control showing none.
inline std::vector<std::string> ShownTexts(LListBox& list)
{
    std::vector<std::string> texts;
    for (ULONG k = 0; k < list.GetPoolSize(); ++k)
    {
        const RCPtr<LListBoxItem> item = list.GetItemControl(static_cast<LONG>(k));
        texts.push_back(item && item->GetBoundRecord().value ? Narrow(item->GetText()) : std::string("-"));
    }
    return texts;
}

class ListFixture : public FrameworkFixture
{
protected:
    ListFixture() { Host(); }

    template <class T = LListBox> RCPtr<T> MakeList(const SkinSpec& spec = ListSpec())
    {
        return CreateAs<T>(spec, mTop);
    }
    // A list of records "0", "1", ... 
    template <class T = LListBox> RCPtr<T> MakeNumberedList(ULONG count, const SkinSpec& spec = ListSpec())
    {
        RCPtr<T> list = MakeList<T>(spec);
        std::vector<ConstRCPtr<LTaggableObject>> values;
        for (ULONG i = 0; i < count; ++i)
            values.push_back(CreateStringValue(WideString::Format(u"%u", i)));
        list->SetItems(&values);
        return list;
    }
    RCPtr<LListBox> MakeExpandingList(const SkinSpec& spec = ListSpec())
    {
        return RCPtr<LListBox>(
            dynamic_cast<LListBox*>(mFactory.mFactory->CreateControl(ExpandingListSkin(spec), mTop).Get()));
    }
    void Watch(const ControlRCPtr& control, std::initializer_list<const WCHAR*> names)
    {
        for (const WCHAR* name : names)
            mSpy->RegisterWithDistributor(NotificationDistributorRCPtr(control.Get()), name, 0);
    }
};
} // namespace QV::Testing
