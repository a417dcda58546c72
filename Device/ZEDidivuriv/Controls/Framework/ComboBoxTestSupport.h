// Tools for tests of the drop-down controls: a combo box skin (a box with a list part of the
// list-box kit's rows, optionally a text box and a check box), the list unclipped so that it
// opens outside the box, in a window whose height a test may choose.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/ComboBox.h"
#include "Device/ZEDidivuriv/Controls/Framework/ListBoxTestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

namespace QV::Testing
{
inline constexpr double ComboWidth = ListItemWidth + ListBarWidth;
inline constexpr double ComboHeight = 20;

// Seven looks, one colour each.
inline std::vector<LColor> ComboLookColours(int count = 7)
{
    std::vector<LColor> colours;
    for (int i = 0; i < count; ++i)
        colours.push_back(LookColor(i));
    return colours;
}

struct ComboSkin
{
    const char16_t* className = u"Framework.ComboBox";
    double x = 10;
    double y = 10;
    // The list's height in rows before the box sizes it; its items in the string table.
    double rows = 10;
    int items = 0;
    // 0 opens below by preference, 1 above.
    float anchor = 0;
    double maximumHeight = 0;
    // The list's width in the skin; 0 for the box's.
    double listWidth = 0;
    bool textBox = false;
    // The checked combo box's parts: a checked list and a check box of that many states (0: a
    // plain button).
    bool checked = false;
    int checkStates = 0;
    std::vector<std::pair<std::u16string, std::u16string>> params;
};

inline RCPtr<LControlDescriptor> BuildComboSkin(const ComboSkin& skin)
{
    SkinSpec box =
        Spec(u"combo", skin.className, skin.x, skin.y, ComboWidth, ComboHeight, ComboLookColours(14));
    box.params = skin.params;
    for (int i = 0; i < skin.items; ++i)
        box.strings.push_back({u"ITEM." + std::u16string(WideString::Format(u"%d", i).GetBuffer()),
                               std::u16string(1, static_cast<char16_t>(u'a' + i % 26))});
    std::vector<RCPtr<LControlDescriptor>> parts;
    SkinSpec itemTemplate = skin.checked
                                ? ItemTemplateSpec(u"templateItem", ListRow, u"Framework.CheckedListBoxItem")
                                : ItemTemplateSpec();
    if (skin.checked)
        itemTemplate.children.push_back(
            Spec(u"checkBox", u"Framework.Button", 2, 2, 10, 10, ItemLookColours()));
    SkinSpec list = ListSpec(skin.rows, {itemTemplate},
                             skin.checked ? u"Framework.CheckedListBox" : u"Framework.ListBox");
    list.name = u"listBox";
    list.y.position.absOffset = ComboHeight;
    const RCPtr<LControlDescriptor> listDescriptor = BuildSkin(list);
    listDescriptor->GetLayout()->clip = false;
    listDescriptor->GetLayout()->yPosition.anchor = skin.anchor;
    listDescriptor->GetLayout()->yMaximum.absOffset = skin.maximumHeight;
    if (skin.listWidth > 0)
        listDescriptor->GetLayout()->xSize.absOffset = skin.listWidth;
    parts.push_back(listDescriptor);
    if (skin.textBox)
        parts.push_back(BuildSkin(
            Spec(u"textBox", u"Framework.TextBox", 0, 0, ListItemWidth, ComboHeight, ComboLookColours(12))));
    if (skin.checked)
    {
        SkinSpec checkBox =
            Spec(u"checkBox", skin.checkStates > 0 ? u"Framework.MultiStateButton" : u"Framework.Button",
                 ListItemWidth, 4, 10, 10, ItemLookColours(21));
        if (skin.checkStates > 0)
            checkBox.params.push_back(
                {u"NUMBER_OF_STATES",
                 std::u16string(WideString::Format(u"%d", skin.checkStates).GetBuffer())});
        parts.push_back(BuildSkin(checkBox));
    }
    const RCPtr<LControlDescriptor> descriptor = BuildSkin(box);
    descriptor->GetSkinDescriptor()->SetChildren(parts);
    return descriptor;
}

// A window of 200 pixels across and the chosen height, its top control filling it.
class ComboFixture : public FrameworkFixture
{
protected:
    explicit ComboFixture(LONG windowHeight = 200) { HostWindow(windowHeight); }

    void HostWindow(LONG height)
    {
        mServices.client = RectL{0, 0, 200, height};
        Host(Spec(u"top", ProbeClassName, 0, 0, 200, static_cast<double>(height), {LColor(1, 1, 1, 1)}));
    }
    // The window's client area changes size; the top control follows.
    void ResizeWindow(LONG height)
    {
        mServices.client = RectL{0, 0, 200, height};
        mWindow->OnClientResized(PointL{200, height});
    }

    template <class T = LComboBox> RCPtr<T> MakeCombo(const ComboSkin& skin = {})
    {
        const ControlRCPtr made = mFactory.mFactory->CreateControl(BuildComboSkin(skin), mTop);
        return RCPtr<T>(dynamic_cast<T*>(made.Get()));
    }
    // A combo box whose items are "a", "b", ... through SetItems.
    template <class T = LComboBox> RCPtr<T> MakeComboWithItems(int count, ComboSkin skin = {})
    {
        RCPtr<T> combo = MakeCombo<T>(skin);
        std::vector<ConstRCPtr<LTaggableObject>> values;
        for (int i = 0; i < count; ++i)
            values.push_back(CreateStringValue(
                WideString(std::u16string(1, static_cast<char16_t>(u'a' + i % 26)).c_str())));
        if (combo)
            combo->SetItems(&values);
        return combo;
    }

    void Watch(const ControlRCPtr& control, std::initializer_list<const WCHAR*> names)
    {
        for (const WCHAR* name : names)
            mSpy->RegisterWithDistributor(NotificationDistributorRCPtr(control.Get()), name, 0);
    }
    // How often the notification was heard from the named sender since the last call.
    size_t Heard(const std::string& sender, const std::string& id)
    {
        const std::string prefix = sender + " " + id + " ";
        const size_t count = static_cast<size_t>(std::count_if(mSpy->heard.begin(), mSpy->heard.end(),
                                                               [&](const std::string& entry)
                                                               { return entry.rfind(prefix, 0) == 0; }));
        return count;
    }
    void Key(ULONG virtualKey, ULONG modifiers = 0)
    {
        mWindow->DeliverKey(
            RCPtr<LKeyParam>(new LKeyParam(KeyCode::FromKeyEvent(virtualKey, true, false, modifiers), 0)));
    }
    // The centre of a control, in the window's client coordinates.
    static PointL CentreOf(const LControl& control)
    {
        const PointD at = control.GetRootPosition();
        const RectD rect = control.GetRect();
        return PointD(at.x + rect.width / 2, at.y + rect.height / 2).ToPoint();
    }
    // A point inside row i of an open list, in the window's client coordinates.
    static PointL RowOf(const LListBox& list, int row)
    {
        const PointD at = list.GetRootPosition();
        return PointD(at.x + 20, at.y + row * ListRow + ListRow / 2).ToPoint();
    }
    // A press on the control and the release at the same point.
    void ClickOn(const LControl& control)
    {
        const PointL at = CentreOf(control);
        MoveTo(at);
        Press(at);
        Release(at);
    }
    void RightPress(const PointL& point)
    {
        mServices.buttons |= MouseButton::Right;
        mServices.cursor = point;
        mWindow->OnMouseButton(MouseActionDown, MouseButton::Right, 0, point, 0);
    }
    void RightRelease(const PointL& point)
    {
        mServices.buttons &= ~static_cast<ULONG>(MouseButton::Right);
        mWindow->OnMouseButton(MouseActionUp, MouseButton::Right, 0, point, 0);
    }
};

inline std::string TextOfControl(const LControl& control)
{
    return control.GetText().ToNarrow().GetBuffer();
}
inline constexpr ULONG EnterKey = 0x0D;
inline constexpr ULONG EscapeKey = 0x1B;
inline constexpr ULONG DownKey = 0x28;

// The keys a focused drop-down answers, and whether each opens its part.
struct DropDownKeyCase
{
    const char* name;
    ULONG key;
    ULONG modifiers;
    bool opens;
};
inline constexpr DropDownKeyCase DropDownKeyCases[] = {
    {"Down", DownKey, 0, true},
    {"Enter", EnterKey, 0, true},
    {"Shift+Down", DownKey, KeyModifier::Shift, false},
    {"Escape", EscapeKey, 0, false},
};

} // namespace QV::Testing
