// Tools for tests of the editor's entry dialogs: each dialog's layout built in code with the
// children its class looks for, hosted as the top control of a window on fake OS services, and
// a few helpers to type into a box, pick an item and press a standard button.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/ComboBoxTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorControls.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EntryDialogs.h"

#include <string>
#include <vector>

namespace QV::Testing
{
inline RCPtr<LControlDescriptor> Named(const RCPtr<LControlDescriptor>& descriptor, const char16_t* name)
{
    descriptor->SetControlName(WideString(name));
    return descriptor;
}

inline RCPtr<LControlDescriptor> TextBoxPart(const char16_t* name, double y)
{
    return BuildSkin(Spec(name, u"Framework.TextBox", 0, y, 120, 20, ComboLookColours(12)));
}

inline RCPtr<LControlDescriptor> ComboPart(const char16_t* name, double y, bool textBox, int items = 0)
{
    ComboSkin skin;
    skin.x = 0;
    skin.y = y;
    skin.rows = 4;
    skin.textBox = textBox;
    skin.items = items;
    return Named(BuildComboSkin(skin), name);
}

inline RCPtr<LControlDescriptor> NumberPart(const char16_t* name, double y, const char16_t* decimals = u"0")
{
    SkinSpec updown = Spec(name, u"Framework.NumericUpDown", 0, y, 80, 20, ComboLookColours(7));
    updown.params = {{u"DECIMAL_PLACES", decimals}};
    updown.children = {Spec(u"textBox", u"Framework.TextBox", 0, 0, 60, 20, ComboLookColours(12)),
                       Spec(u"buttonUp", u"Framework.Button", 60, 0, 20, 10, ComboLookColours(7)),
                       Spec(u"buttonDown", u"Framework.Button", 60, 10, 20, 10, ComboLookColours(7))};
    return BuildSkin(updown);
}

inline RCPtr<LControlDescriptor> ListPart(const char16_t* name, double y)
{
    SkinSpec list = ListSpec(4);
    list.name = name;
    list.y.position.absOffset = y;
    return BuildSkin(list);
}

// The dialog's own table holds its caption key.
inline RCPtr<LControlDescriptor> DialogSkin(const char16_t* className,
                                            std::vector<RCPtr<LControlDescriptor>> parts,
                                            const char16_t* captionKey, const char16_t* caption)
{
    SkinSpec dialog = Spec(u"dialog", className, 0, 0, 200, 200, {LColor(1, 1, 1, 1)});
    if (captionKey != nullptr)
        dialog.strings = {{captionKey, caption}};
    const RCPtr<LControlDescriptor> descriptor = BuildSkin(dialog);
    parts.push_back(BuildSkin(Spec(u"buttonOK", u"Framework.Button", 130, 170, 30, 20, ComboLookColours(7))));
    parts.push_back(
        BuildSkin(Spec(u"buttonCancel", u"Framework.Button", 165, 170, 30, 20, ComboLookColours(7))));
    descriptor->GetSkinDescriptor()->SetChildren(parts);
    return descriptor;
}

inline RCPtr<LControlDescriptor> StringTableEntryDialogSkin(const char16_t* caption = u"Edit String")
{
    return DialogSkin(StringTableEntryDialogClassName,
                      {ComboPart(u"comboTextBoxStringTableEntryID", 0, true),
                       TextBoxPart(u"textBoxStringTableEntryValue", 30),
                       TextBoxPart(u"textBoxStringTableEntryHelp", 60)},
                      u"LABEL_EDIT_STRING_TABLE_ENTRY", caption);
}

// The Boolean box lists "a" (false) and "b" (true); the integer editor keeps a decimal, so that it
// can hold a value between two whole numbers.
inline RCPtr<LControlDescriptor> CreateParamDialogSkin()
{
    return DialogSkin(
        CreateParamEntryDialogClassName,
        {ComboPart(u"comboTextBoxParamID", 0, true), TextBoxPart(u"textBoxParamValue", 30),
         ComboPart(u"comboBoxParamValue", 30, false, 2), NumberPart(u"numericUpDownParamValueInt", 30, u"1"),
         NumberPart(u"numericUpDownParamValueReal", 30), ComboPart(u"comboBoxCreateParamType", 60, false)},
        u"LABEL_EDIT_CREATE_PARAM", u"Edit Param");
}

inline RCPtr<LControlDescriptor> ChildControlDialogSkin()
{
    return DialogSkin(ChildControlDialogClassName,
                      {ComboPart(u"comboTextBoxControlClassName", 0, true),
                       TextBoxPart(u"textBoxControlName", 30), ListPart(u"listBoxSkinName", 60)},
                      u"LABEL_EDIT_CHILD_DIALOG", u"Edit Child");
}

class EntryDialogFixture : public ComboFixture
{
protected:
    EntryDialogFixture() { RegisterEditorControls(*mFactory.mFactory); }

    // The dialog as the top control of the window.
    template <class T> RCPtr<T> HostDialog(const RCPtr<LControlDescriptor>& skin)
    {
        mTop = mFactory.mFactory->CreateControl(skin, nullptr);
        mWindow->SetRootControl(mTop);
        return RCPtr<T>(dynamic_cast<T*>(mTop.Get()));
    }

    // Typed over the box's whole text, then validated as leaving the box does.
    static void TypeInto(LTextBox& box, const WideString& text)
    {
        box.ReplaceText(text, false);
        box.Validate();
    }
    static std::string Text(const WideString& text) { return text.ToNarrow().GetBuffer(); }
    static std::vector<std::string> Items(LListBox& list)
    {
        std::vector<std::string> items;
        for (ULONG i = 0; i < list.GetItemCount(); ++i)
            items.push_back(list.GetItemValue(i) ? Text(list.GetItemValue(i)->ToString()) : std::string());
        return items;
    }
};
} // namespace QV::Testing
