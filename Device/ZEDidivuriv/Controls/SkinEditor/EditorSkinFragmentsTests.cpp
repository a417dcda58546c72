/*
 * Parses the JSON skin fragments of the editor's dialogs and panels directly, without creating a
 * control or a window, and checks them against what the C++ classes look up by name. Cases() holds
 * the expectations, ReadFragment loads one file and Definition picks the class definition out of
 * it. The tests then compare names, classes and string table entries. Since Definition returns a
 * pointer into the parsed document, each test keeps that document alive while it uses the result.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditStringPropertyPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EntryDialogs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace QV
{
namespace
{
using Json = nlohmann::json;

// A file that does not open gives a null value and malformed text a discarded one. Neither is an
// object, so one is_object() check by the caller covers both.
Json ReadFragment(const std::string& name)
{
    std::ifstream in(std::string(VANTOR_EDITOR_SKIN_DIR) + "/" + name + ".json");
    if (!in)
        return Json();
    // The last argument turns exceptions off, so a syntax error fails an assertion that names the
    // fragment instead of throwing out of the test.
    return Json::parse(in, nullptr, false);
}

// The JSON strings are narrow and the class name constants wide, so these are converted before
// comparing. The result is built before the temporaries that own the buffer go away.
std::string Narrow(const WCHAR* text)
{
    return WideString(text).ToNarrow().GetBuffer();
}

// The class definition of that class in the fragment, null when there is none.
const Json* Definition(const Json& fragment, const std::string& className)
{
    // Turns away the null and discarded values of ReadFragment before at(), which would throw on
    // them.
    if (!fragment.is_object() || !fragment.contains("controls"))
        return nullptr;
    for (const Json& control : fragment.at("controls"))
        if (control.value("class", "") == className)
            return &control;
    return nullptr;
}

// (name, class) of each child a class looks for.
using Parts = std::vector<std::pair<std::string, std::string>>;

struct FragmentCase
{
    const char* fragment;
    // A std::string and not a pointer, because Narrow makes it at run time.
    std::string className;
    // The control the application skin places, empty for a class used inside other layouts.
    const char* placedName;
    // Children the fragment holds beyond these are no error.
    Parts parts;
};

std::vector<FragmentCase> Cases()
{
    const std::string button = "Framework.Button";
    const std::string combo = "Framework.ComboBox";
    const std::string textBox = "Framework.TextBox";
    // Names are compared case for case, so the small l counts.
    const std::string table = "Framework.listbox2ColumnSortable";
    return {
        {"dialogAddEditStringTableEntry",
         Narrow(StringTableEntryDialogClassName),
         "dialogAddEditStringTableEntry",
         {{"comboTextBoxStringTableEntryID", combo},
          {"textBoxStringTableEntryValue", textBox},
          {"textBoxStringTableEntryHelp", textBox},
          {"buttonOK", button},
          {"buttonCancel", button}}},
        {"dialogAddEditCreateParam",
         Narrow(CreateParamEntryDialogClassName),
         "dialogAddEditCreateParam",
         {{"comboTextBoxParamID", combo},
          {"textBoxParamValue", textBox},
          {"comboBoxParamValue", combo},
          {"numericUpDownParamValueInt", "Framework.NumericUpDown"},
          {"numericUpDownParamValueReal", "Framework.NumericUpDown"},
          {"comboBoxCreateParamType", combo},
          {"buttonOK", button}}},
        {"dialogAddEditChildControl",
         Narrow(ChildControlDialogClassName),
         "dialogAddEditChildControl",
         {{"comboTextBoxControlClassName", combo},
          {"textBoxControlName", textBox},
          {"listBoxSkinName", "Framework.ListBox"},
          {"buttonOK", button}}},
        {"panelCreateParamsEdit",
         Narrow(CreateParamsEditPanelClassName),
         "",
         {{"buttonAddCreateParam", button},
          {"buttonEditCreateParam", button},
          {"buttonRemoveCreateParam", button},
          {"listBox2ColumnSortableCreateParams", table}}},
        {"panelStringEdit",
         Narrow(StringEditPanelClassName),
         "",
         {{"buttonAddStringTableEntry", button},
          {"buttonEditStringTableEntry", button},
          {"buttonRemoveStringTableEntry", button},
          {"listBox2ColumnSortableStringTable", table},
          {"checkedComboBoxLanguage", "Framework.CheckedComboBox"}}},
        {"panelChildView",
         Narrow(ChildViewPanelClassName),
         "",
         {{"buttonAddChild", button},
          {"buttonEditChild", button},
          {"buttonRemoveChild", button},
          {"childViewMultiColumnListBox", Narrow(ChildViewListClassName)}}},
    };
}

// The assertions end the test at the first fragment that is unreadable or lacks its class, while
// wrong children are collected across the parts.
TEST(EditorSkinFragments, EachLayoutHoldsTheChildrenItsClassLooksFor)
{
    for (const FragmentCase& c : Cases())
    {
        const Json fragment = ReadFragment(c.fragment);
        ASSERT_TRUE(fragment.is_object()) << c.fragment << " is no JSON object";
        const Json* definition = Definition(fragment, c.className);
        ASSERT_NE(definition, nullptr) << c.fragment << " defines no " << c.className;
        for (const auto& [name, className] : c.parts)
        {
            // Counting catches duplicates too: 0 is a missing child, 2 an ambiguous name.
            int found = 0;
            for (const Json& child : definition->value("subControls", Json::array()))
                if (child.value("name", "") == name)
                {
                    ++found;
                    EXPECT_EQ(child.value("class", ""), className) << c.fragment << ": " << name;
                }
            EXPECT_EQ(found, 1) << c.fragment << ": " << name;
        }
        // An empty placedName has its terminator first, so the placement check is skipped.
        if (*c.placedName == 0)
            continue;
        bool placed = false;
        for (const Json& control : fragment.value("subControls", Json::array()))
            placed |= control.value("name", "") == c.placedName && control.value("class", "") == c.className;
        EXPECT_TRUE(placed) << c.fragment << " places no " << c.placedName;
    }
}

// The entry's id carries both its place in the menu, 0, and the notification it sends.
TEST(EditorSkinFragments, TheChildPanelsMenuOffersTheGoToChildEntry)
{
    const Json fragment = ReadFragment("panelChildView");
    const Json* definition = Definition(fragment, Narrow(ChildViewPanelClassName));
    ASSERT_NE(definition, nullptr);
    bool offered = false;
    for (const Json& entry : definition->value("stringTable", Json::array()))
        offered |= entry.value("id", "") == "CONTEXT_MENU.0.NID_MENU_GOTO_CHILD";
    EXPECT_TRUE(offered);
}

TEST(EditorSkinFragments, TheBooleanBoxListsFalseThenTrue)
{
    const Json fragment = ReadFragment("dialogAddEditCreateParam");
    const Json* definition = Definition(fragment, Narrow(CreateParamEntryDialogClassName));
    ASSERT_NE(definition, nullptr);
    // Each item joins id and first text, as in "ITEM.0=False", so one comparison checks order,
    // number and wording.
    std::vector<std::string> items;
    for (const Json& child : definition->value("subControls", Json::array()))
        if (child.value("name", "") == "comboBoxParamValue")
            for (const Json& entry : child.value("stringTable", Json::array()))
                items.push_back(entry.value("id", "") + "=" + entry.at("strings").at(0).value("text", ""));
    EXPECT_EQ(items, (std::vector<std::string>{"ITEM.0=False", "ITEM.1=True"}));
}
} // namespace
} // namespace QV
